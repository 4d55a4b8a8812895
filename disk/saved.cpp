// Saved copies of modified disks.
#include "disk/saved.h"
#include "disk/upd765.h"
#include "disk/fdi.h"
#include "media/savefile.h"
#include "app/util.h"

#include <cstring>
#include <string>
#include <sys/stat.h>

// Saves changed disks as "-saved" files in the folder of the file they came from. The origin given
// to disk_origin_pending is tied to a drive by disk_inserted, which also clears the modified flag.
// disk_keep must then run while the drive still holds its image: it rebuilds the disk as extended
// DSK or TRD bytes and hands them to save_async. Before a load, disk_newer_copy tells whether such
// a copy exists and differs from the original.
static int take_copy(const char*, const char*) { return 1; }
int (*disk_offer_copy)(const char* original, const char* copy) = take_copy;

namespace {
struct origin {
    std::string path, name;
};
// Stays set after an insertion, so each load needs its own disk_origin_pending call first; an
// empty path means the disk is not saved.
origin pending;
origin drives[5];   // +3 drive A, Beta drives 0-3

// Gives the format written, not the one read: an SCL comes back as a full TRD sector dump. Null
// means no copy can be made.
const char* kind_ext(const std::string& name) {
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (!strcasecmp(ext.c_str(), "dsk")) return "dsk";
    if (!strcasecmp(ext.c_str(), "trd") || !strcasecmp(ext.c_str(), "scl")) return "trd";
    return nullptr;
}

// A file that stat cannot reach counts as read-only; otherwise one write bit for owner, group or
// others is enough.
bool read_only(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) != 0 || (st.st_mode & 0222) == 0;
}

// The folder comes from path, the stem and type from name: "/d/x.zip" with "Game.scl" gives
// "/d/Game-saved.trd".
std::string copy_name(const std::string& path, const std::string& name) {
    const char* ext = kind_ext(name);
    if (!ext || path.empty()) return "";
    std::string base = basename_of(name.c_str());
    std::string stem = base.substr(0, base.rfind('.'));
    // Without this, saving a saved copy would give "Game-saved-saved.dsk"; instead
    // "Game-saved.dsk" maps to itself.
    if (stem.size() > 6 && !strcasecmp(stem.c_str() + stem.size() - 6, "-saved")) stem.resize(stem.size() - 6);
    size_t slash = path.find_last_of("/\\");
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    return folder + stem + "-saved." + ext;
}

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}
}  // namespace

std::vector<char> disk_copy_name(const char* path, const char* name) {
    std::string s = copy_name(path ? path : "", name ? name : "");
    return std::vector<char>(s.c_str(), s.c_str() + s.size() + 1);
}

void disk_origin_pending(const char* path, const char* name) {
    pending.path = path ? path : "";
    pending.name = name ? name : "";
}

// Overwrites the drive's origin, so the outgoing disk must have gone through disk_keep already.
void disk_inserted(int drive) {
    if (drive < 0 || drive > 4) return;
    drives[drive] = pending;
    if (drive == DISK_PLUS3) driveA.modified = false;
    else fdd[drive - DISK_BETA].modified = 0;
}

std::vector<uint8_t> dsk_extended_image(void) {
    const fdc_drive_t& d = driveA;
    int sides = d.extra_sides + 1, tracks = d.tracks;
    if (tracks <= 0 || tracks > FDC_MAX_TRACKS || sides > 2) return {};
    std::vector<uint8_t> out(256, 0);
    static const char sig[] = "EXTENDED CPC DSK File\r\nDisk-Info\r\n";
    memcpy(out.data(), sig, 34);
    memcpy(out.data() + 0x22, "Orbelune      ", 14);
    out[0x30] = (uint8_t)tracks;
    out[0x31] = (uint8_t)sides;
    for (int t = 0; t < tracks; t++)
        for (int s = 0; s < sides; s++) {
            const fdc_track_t& tr = d.track[t][s];
            if (tr.sector_count <= 0) continue;   // unformatted: size 0 in the table
            // Kept as an offset because growing the vector can move its bytes.
            size_t start = out.size();
            out.resize(start + 256, 0);
            memcpy(out.data() + start, "Track-Info\r\n", 12);
            out[start + 0x10] = (uint8_t)t;
            out[start + 0x11] = (uint8_t)s;
            // With 29 sectors the list ends at 0x18 + 29 * 8 = 256, exactly the end of the header.
            int n = tr.sector_count > FDC_MAX_SECTORS ? FDC_MAX_SECTORS : tr.sector_count;
            out[start + 0x14] = tr.sectors[0].id[3];
            out[start + 0x15] = (uint8_t)n;
            out[start + 0x16] = 0x4E;
            out[start + 0x17] = 0xE5;
            for (int i = 0; i < n; i++) {
                const fdc_sector_t& sec = tr.sectors[i];
                size_t e = start + 0x18 + (size_t)i * 8;
                memcpy(out.data() + e, sec.id, 4);
                out[e + 4] = sec.st[0];
                out[e + 5] = sec.st[1];
                // The stored length covers all copies of a sector: three copies of 512 bytes are
                // written as 1536.
                int32_t len = sec.data ? sec.stored_size : 0;
                put16(out, e + 6, (uint32_t)len);
                if (len > 0) out.insert(out.end(), sec.data, sec.data + len);
            }
            // Pads the block to whole 256-byte units: 556 bytes become 768, entered in the table
            // as 3.
            out.resize(start + (out.size() - start + 255) / 256 * 256, 0);
            size_t size = out.size() - start;
            if (size / 256 > 255) return {};   // cannot be described
            out[0x34 + t * sides + s] = (uint8_t)(size / 256);
        }
    return out;
}

std::vector<uint8_t> trd_image(int beta_drive) {
    if (beta_drive < 0 || beta_drive > 3) return {};
    fdd_t* d = &fdd[beta_drive];
    if (!d->image || d->disk_tracks <= 0) return {};
    int sides = d->disk_sides > 1 ? 2 : 1, tracks = d->disk_tracks;
    std::vector<uint8_t> out((size_t)tracks * sides * 16 * 256, 0);
    size_t at = 0;
    for (int t = 0; t < tracks; t++)
        for (int s = 0; s < sides; s++)
            for (int r = 1; r <= 16; r++, at += 256) {
                // SeekFDI also sets sec_size for the sector it finds, so the size test must follow
                // the call. A missing or differently sized sector leaves zeros, and later sectors
                // keep their place.
                const uint8_t* sec = SeekFDI(d, s, t, -1, -1, r);
                if (sec && d->sec_size == 256) memcpy(out.data() + at, sec, 256);
            }
    return out;
}

void disk_keep(int drive) {
    if (drive < 0 || drive > 4) return;
    origin& o = drives[drive];
    bool modified = drive == DISK_PLUS3 ? driveA.modified && driveA.tracks > 0 : fdd[drive - DISK_BETA].modified;
    if (!modified || o.path.empty()) return;
    // Cleared before the checks below, so a read-only file is reported once and not again until
    // the next write.
    if (drive == DISK_PLUS3) driveA.modified = false;
    else fdd[drive - DISK_BETA].modified = 0;
    std::string copy = copy_name(o.path, o.name);
    if (copy.empty()) return;
    if (drive == DISK_PLUS3 && driveA.write_protect) return;
    if (read_only(o.path)) {
        printfx("%s is read-only: its changes are not kept\n", o.path.c_str());
        return;
    }
    // The bytes are copied out of the drive here, so the caller may release the image as soon as
    // this returns.
    std::vector<uint8_t> image = drive == DISK_PLUS3 ? dsk_extended_image() : trd_image(drive - DISK_BETA);
    if (image.empty()) return;
    save_async(copy.c_str(), std::move(image), va("Disk changes saved to %s", basename_of(copy.c_str())),
               va("Cannot write %s: the disk changes are lost", copy.c_str()));
}

void disk_keep_all(void) {
    for (int d = 0; d < 5; d++) disk_keep(d);
    save_wait();
}

const char* disk_newer_copy(const char* path) {
    if (!path) return nullptr;
    std::string copy = copy_name(path, basename_of(path));
    // A "-saved" file is its own copy, so there is nothing newer to offer.
    if (copy.empty() || copy == path) return nullptr;
    struct stat a, b;
    if (stat(path, &a) != 0 || stat(copy.c_str(), &b) != 0) return nullptr;
    // File times are as coarse as the kernel's clock tick, and a restore or a
    // copy keeps them: a copy written just after the original, or restored with
    // it, carries the same time. It counts when it is not older and differs.
    bool older = b.st_mtim.tv_sec < a.st_mtim.tv_sec ||
                 (b.st_mtim.tv_sec == a.st_mtim.tv_sec && b.st_mtim.tv_nsec < a.st_mtim.tv_nsec);
    if (older) return nullptr;
    // Different sizes already prove a difference; only equal sizes need the bytes read. If either
    // read fails, the copy counts as different.
    if (a.st_size == b.st_size) {
        size_t na = 0, nb = 0;
        char* da = readfile(path, &na);
        char* db = readfile(copy.c_str(), &nb);
        bool same = da && db && na == nb && !memcmp(da, db, na);
        free(da);
        free(db);
        if (same) return nullptr;
    }
    return va("%s", copy.c_str());
}
