// DSK image loader.
//
// A DSK file is a 256-byte disk information block followed by one track block
// per track and side (track 0 side 0, track 0 side 1, track 1 side 0, ...).
// Each track block is a 256-byte "Track-Info" header with the sector
// information list, followed by the sector data. The standard layout gives one
// block size for every track and one sector size per track; the extended
// layout has a table of block sizes (in 256-byte units, 0 = unformatted) and
// stores the real length of each sector, which may hold several copies of a
// sector whose data reads differently every time.
//
// Nothing in the file is trusted: a block or sector that would lie beyond the
// end of the file is cut to what the file holds (a track whose header is
// missing stays unformatted).
#include "disk/dsk.h"

#include <cstdlib>
#include <cstring>

#include "app/util.h"
#include "disk/upd765.h"
#include "disk/saved.h"

static uint8_t* image;
static size_t image_size;
static fdc_drive_t scratch;  // the image is parsed here and only then put into drive A

void dsk_release(void) {
    free(image);
    image = nullptr;
    image_size = 0;
}

const uint8_t* dsk_image(size_t* length) {
    if (length) *length = image_size;
    return image;
}

static int code_size(int n) { return 128 << (n > 8 ? 8 : n); }

static int parse(uint8_t* img, size_t len, fdc_drive_t* d) {
    if (len < 8) return 22;
    bool extended = memcmp(img, "EXTENDED", 8) == 0;
    if (!extended && memcmp(img, "MV - CPC", 8) != 0) return 22;
    if (len < 256) return 22;  // the information block itself is cut short

    d->tracks = img[0x30] > (int)FDC_MAX_TRACKS ? (int)FDC_MAX_TRACKS : img[0x30];
    int sides = extended ? (img[0x31] & 3) : img[0x31];
    if (sides > 2 || (extended && sides == 3)) return 23;
    d->extra_sides = sides > 0 ? sides - 1 : 0;
    int nsides = d->extra_sides + 1;
    size_t std_block = img[0x32] | (img[0x33] << 8);

    size_t pos = 0x100;
    bool truncated = false;
    for (int t = 0; t < d->tracks && !truncated; t++) {
        for (int side = 0; side < nsides; side++) {
            fdc_track_t* tr = &d->track[t][side];
            size_t block = std_block;
            if (extended) {
                block = (size_t)img[0x34 + t * nsides + side] * 256;
                if (block == 0) continue;  // unformatted: no block in the file
            }
            if (pos + 0x100 > len) {
                truncated = true;
                break;
            }
            const uint8_t* h = img + pos;
            if (memcmp(h, "Track-Info", 10) != 0) return 22;
            int count = h[0x15];
            if (count > FDC_MAX_SECTORS) return 24;

            size_t avail = len - pos - 0x100;
            size_t dsize = block > 0x100 ? block - 0x100 : 0;
            if (dsize > avail) dsize = avail;
            tr->sector_count = count;
            tr->data = img + pos + 0x100;
            tr->data_size = (int32_t)dsize;

            size_t off = 0;
            for (int k = 0; k < count; k++) {
                const uint8_t* e = h + 0x18 + 8 * k;
                fdc_sector_t* s = &tr->sectors[k];
                memcpy(s->id, e, 4);
                s->st[0] = e[4];
                s->st[1] = e[5];
                size_t stored;
                if (extended) {
                    s->size = e[3] ? code_size(e[3]) : 256;
                    stored = e[6] | (e[7] << 8);
                } else {
                    s->size = code_size(h[0x14] & 31);
                    stored = (size_t)s->size;
                    off = (size_t)k * s->size;
                }
                s->copies = stored >= (size_t)s->size ? (int32_t)(stored / s->size) : 1;
                s->next_copy = 0;
                if (off >= dsize) {
                    s->data = tr->data;  // nothing stored: reads wrap within the track
                    s->stored_size = 0;
                    s->copies = 1;
                } else {
                    s->data = tr->data + off;
                    if (stored > dsize - off) stored = dsize - off;
                    s->stored_size = (int32_t)stored;
                    if ((size_t)s->copies * s->size > stored)
                        s->copies = stored >= (size_t)s->size ? (int32_t)(stored / s->size) : 1;
                }
                if (extended) off += e[6] | (e[7] << 8);
            }
            pos += block;
        }
    }
    if (truncated) putx("disk image truncated: missing tracks left unformatted");
    return 0;
}

int dsk_load(const uint8_t* src, size_t len) {
    uint8_t* img = (uint8_t*)malloc(len ? len : 1);
    if (!img) return 22;
    if (len) memcpy(img, src, len);
    memset((void*)&scratch, 0, sizeof scratch);
    int rc = parse(img, len, &scratch);
    if (rc) {
        putx("invalid disk");
        free(img);
        return rc;
    }
    // A transfer in progress must not go on into the old image.
    if (fdc.phase != 0) fdc_abort();
    disk_keep(DISK_PLUS3);   // the disk going out keeps its changes
    int cur = driveA.cur_track;
    fdc_drive_clear(&driveA, 0);
    dsk_release();
    memcpy((void*)&driveA, (const void*)&scratch, sizeof driveA);
    driveA.cur_track = cur;
    driveA.cur_sector = 0;
    driveA.modified = false;
    driveA.write_protect = 0;
    image = img;
    image_size = len;
    disk_inserted(DISK_PLUS3);
    active_track = nullptr;
    fdc_forget_last_read();
    return 0;
}
