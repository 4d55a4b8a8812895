// TR-DOS disk images in the FDI layout.
//
// FDI: a 14-byte header ("FDI", write protect, cylinders, heads, offset of a
// text area, offset of the data area, length of extra header bytes), then one
// track header per track (4-byte data offset, 2 reserved bytes, sector count)
// each followed by 7-byte sector headers (C, H, R, N, flags, 2-byte offset of
// the sector within the track's data).
//
// TRD is a plain dump of 2 sides x 80 tracks x 16 sectors of 256 bytes. SCL
// is a list of TR-DOS files (catalogue entries followed by their sectors);
// Hobeta is one TR-DOS file with a 17-byte header. TR-DOS keeps its
// catalogue in the first 8 sectors of track 0 (16 bytes per file) and the
// disk description in sector 9.
#include "disk/fdi.h"
#include "disk/saved.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/util.h"

fdd_t fdd[4];

static const int SecSizes[5] = {128, 256, 512, 1024, 4096};

int fdi_sec_size(int code) {
    if (code < 0) code = 0;
    return SecSizes[code > 4 ? 4 : code];
}

static unsigned rd16(const uint8_t* p) { return p[0] | (p[1] << 8); }
static uint32_t rd32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}
static void wr16(uint8_t* p, unsigned v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static void wr32(uint8_t* p, uint32_t v) {
    wr16(p, v & 0xFFFF);
    wr16(p + 2, v >> 16);
}

void fdi_eject(fdd_t* d) {
    if (!d) return;
    if (d >= fdd && d < fdd + 4) disk_keep(DISK_BETA + (int)(d - fdd));   // its changes are kept first
    free(d->image);
    memset(d, 0, sizeof *d);
}

// Builds a blank image into d without looking at what d held.
static uint8_t* build_blank(fdd_t* d, int sides, int tracks, int sectors, int size) {
    int code = -1;
    for (int i = 0; i < 5; i++)
        if (SecSizes[i] == size) code = i;
    if (code < 0 || sides < 1 || tracks < 1 || sectors < 0 || sectors > 255 || sides > 0xFFFF ||
        tracks > 0xFFFF)
        return nullptr;
    size_t T = (size_t)sides * tracks;
    size_t text = 14 + 7 * (T + T * sectors);
    size_t data = text + 48;
    // The header keeps both offsets, and every sector's place in its track, in 16 bits.
    if (data > 0xFFFF || (size_t)(sectors ? sectors - 1 : 0) * size > 0xFFFF) return nullptr;
    size_t total = data + T * sectors * size;
    if (total > 0x7FFFFFFF) return nullptr;
    uint8_t* img = (uint8_t*)calloc(total, 1);
    if (!img) return nullptr;
    memcpy(img, "FDI", 3);
    wr16(img + 4, tracks);
    wr16(img + 6, sides);
    wr16(img + 8, (unsigned)text);
    wr16(img + 10, (unsigned)data);
    uint8_t* p = img + 14;
    for (size_t t = 0; t < T; t++) {
        wr32(p, (uint32_t)(t * sectors * size));
        p[6] = (uint8_t)sectors;
        p += 7;
        for (int k = 1; k <= sectors; k++, p += 7) {
            p[0] = (uint8_t)(t / sides);
            p[1] = (uint8_t)(t % sides);
            p[2] = (uint8_t)k;
            p[3] = (uint8_t)code;
            p[4] = (uint8_t)(1 << code);
            wr16(p + 5, (unsigned)((k - 1) * size));
        }
    }
    static const char note[48] = "Blank disk image created by Orbelune.";
    memcpy(img + text, note, 48);
    memset(d, 0, sizeof *d);
    d->format = FDI_FDI;
    d->disk_sides = sides;
    d->disk_tracks = tracks;
    d->disk_sectors = sectors;
    d->sec_size = size;
    d->image = img;
    d->image_size = (int32_t)total;
    return img + data;
}

uint8_t* NewFDI(fdd_t* d, int sides, int tracks, int sectors, int size) {
    if (!d) return nullptr;
    fdd_t fresh;
    uint8_t* data = build_blank(&fresh, sides, tracks, sectors, size);
    if (!data) return nullptr;
    fdi_eject(d);
    *d = fresh;
    return data;
}

// Offset of the header of a physical track, its sector headers included
// within the image; 0 when there is none.
static size_t track_header(const fdd_t* d, int side, int track) {
    if (!d || !d->image || d->format < 1 || d->format > 14 || d->disk_sides <= 0) return 0;
    if (side < 0 || track < 0) return 0;
    const uint8_t* img = d->image;
    size_t n = (size_t)d->image_size;
    if (n < 14) return 0;
    size_t ntracks = (size_t)rd16(img + 4) * rd16(img + 6);
    size_t want = (size_t)track * d->disk_sides + (size_t)(side % d->disk_sides);
    if (want >= ntracks) return 0;
    size_t p = 14 + rd16(img + 12);
    for (size_t i = 0; i < want; i++) {
        if (p + 7 > n) return 0;
        p += (size_t)(img[p + 6] + 1) * 7;
    }
    if (p + 7 > n || p + 7 + 7 * (size_t)img[p + 6] > n) return 0;
    return p;
}

uint8_t* SeekFDI(fdd_t* d, int side, int track, int side_id, int track_id, int sector_id) {
    size_t p = track_header(d, side, track);
    if (!p) return nullptr;
    const uint8_t* img = d->image;
    size_t n = (size_t)d->image_size;
    int count = img[p + 6];
    uint64_t base = (uint64_t)rd16(img + 10) + rd32(img + p);
    for (int k = 0; k < count; k++) {
        const uint8_t* q = img + p + 7 + 7 * k;
        if (track_id >= 0 && q[0] != track_id) continue;
        if (side_id >= 0 && q[1] != side_id) continue;
        if (sector_id >= 0 && q[2] != sector_id) continue;
        if (q[4] & 0x80) continue;  // deleted data
        int size = fdi_sec_size(q[3]);
        uint64_t off = base + rd16(q + 5);
        if (off + size > n) continue;
        d->header[0] = q[0];
        d->header[1] = q[1];
        d->header[2] = q[2];
        d->header[3] = q[3] > 3 ? 3 : q[3];
        d->header[4] = q[4];
        d->header[5] = 0;
        d->disk_sectors = count;
        d->sec_size = size;
        return d->image + off;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Raw tracks (double density, IBM System/34 layout)

static uint16_t crc_ccitt(uint16_t crc, uint8_t b) {
    crc ^= (uint16_t)(b << 8);
    for (int i = 0; i < 8; i++) crc = (uint16_t)(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    return crc;
}

size_t fdi_read_track(fdd_t* d, int side, int track, uint8_t* out, size_t cap) {
    if (!out || !cap) return 0;
    memset(out, 0x4E, cap);
    size_t at = 0;
    auto put = [&](uint8_t b, size_t times) {
        while (times-- && at < cap) out[at++] = b;
    };
    uint16_t crc = 0;
    auto put_crc = [&](const uint8_t* p, size_t len) {
        crc = 0xFFFF;
        for (int i = 0; i < 3; i++) crc = crc_ccitt(crc, 0xA1);
        for (size_t i = 0; i < len; i++) crc = crc_ccitt(crc, p[i]);
        put((uint8_t)(crc >> 8), 1);
        put((uint8_t)crc, 1);
    };
    put(0x4E, 80), put(0x00, 12), put(0xC2, 3), put(0xFC, 1), put(0x4E, 50);
    size_t p = track_header(d, side, track);
    if (!p) return cap;  // no such track: nothing but gap
    const uint8_t* img = d->image;
    size_t n = (size_t)d->image_size;
    int count = img[p + 6];
    uint64_t base = (uint64_t)rd16(img + 10) + rd32(img + p);
    size_t fixed = 0;
    for (int k = 0; k < count; k++) fixed += 62 + (size_t)fdi_sec_size(img[p + 7 + 7 * k + 3]);
    size_t room = cap > 146 + fixed ? cap - 146 - fixed : 0;
    size_t gap3 = count ? room / count : 0;
    if (gap3 > 54) gap3 = 54;
    if (gap3 < 1) gap3 = 1;
    for (int k = 0; k < count && at < cap; k++) {
        const uint8_t* q = img + p + 7 + 7 * k;
        uint8_t id[5] = {0xFE, q[0], q[1], q[2], q[3]};
        put(0x00, 12), put(0xA1, 3);
        for (uint8_t b : id) put(b, 1);
        put_crc(id, 5);
        put(0x4E, 22), put(0x00, 12), put(0xA1, 3);
        size_t size = (size_t)fdi_sec_size(q[3]);
        uint64_t off = base + rd16(q + 5);
        uint8_t field[1 + 4096];
        field[0] = (q[4] & 0x80) ? 0xF8 : 0xFB;
        if (off + size <= n)
            memcpy(field + 1, img + off, size);
        else
            memset(field + 1, 0, size);  // data outside the image reads as nothing
        for (size_t i = 0; i <= size; i++) put(field[i], 1);
        put_crc(field, size + 1);
        put(0x4E, gap3);
    }
    return cap;
}

int fdi_write_track(fdd_t* d, int side, int track, uint8_t* raw, const uint8_t* mark, size_t len) {
    size_t p = track_header(d, side, track);
    if (!p || !raw || !mark) return 0;
    // The CRC generator starts afresh at the first sync byte of a run and
    // covers everything up to the CRC bytes.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < len; i++) {
        if (mark[i] == TRACK_CRC) {
            raw[i] = (uint8_t)(crc >> 8);
            if (i + 1 < len && mark[i + 1] == TRACK_CRC) raw[++i] = (uint8_t)crc;
            continue;
        }
        if (mark[i] == TRACK_SYNC && (i == 0 || mark[i - 1] != TRACK_SYNC)) crc = 0xFFFF;
        crc = crc_ccitt(crc, raw[i]);
    }
    // The address marks follow sync bytes: FE an ID, F8..FB a data field.
    auto mark_after_sync = [&](size_t i) { return i > 0 && mark[i - 1] == TRACK_SYNC && mark[i] == TRACK_DATA; };
    struct Sector {
        uint8_t c, h, r, n, flags;
        const uint8_t* data;
    } found[255];
    int count = 0;
    for (size_t i = 0; i + 6 < len; i++) {
        if (!mark_after_sync(i) || raw[i] != 0xFE) continue;
        if (mark[i + 5] != TRACK_CRC) continue;  // an ID without its CRC is never found
        if (count == 255) return 0;
        Sector s = {raw[i + 1], raw[i + 2], raw[i + 3], raw[i + 4], 0x80, nullptr};
        size_t size = (size_t)fdi_sec_size(s.n);
        for (size_t j = i + 7; j < len && j < i + 7 + 60; j++) {
            if (!mark_after_sync(j)) continue;
            if (raw[j] == 0xFE) break;  // the next ID came first: no data field
            if (raw[j] < 0xF8 || raw[j] > 0xFB) continue;
            if (j + size >= len) break;  // cut off by the index hole
            s.data = raw + j + 1;
            bool good = j + 1 + size < len && mark[j + 1 + size] == TRACK_CRC;
            // Bit 7 marks deleted data (F8); the bit of the size code, a good CRC.
            s.flags = (uint8_t)((raw[j] == 0xF8 ? 0x80 : 0) | (good ? 1 << (s.n < 4 ? s.n : 4) : 0));
            i = j + size;
            break;
        }
        found[count++] = s;
    }
    // The image keeps the layout it was built with: the same number of
    // sectors on the track, each no larger than the one it replaces.
    uint8_t* img = d->image;
    size_t n = (size_t)d->image_size;
    if (count != img[p + 6]) return 0;
    uint64_t base = (uint64_t)rd16(img + 10) + rd32(img + p);
    for (int k = 0; k < count; k++) {
        const uint8_t* q = img + p + 7 + 7 * k;
        size_t size = (size_t)fdi_sec_size(found[k].n);
        if (size > (size_t)fdi_sec_size(q[3]) || base + rd16(q + 5) + size > n) return 0;
    }
    for (int k = 0; k < count; k++) {
        uint8_t* q = img + p + 7 + 7 * k;
        const Sector& s = found[k];
        q[0] = s.c, q[1] = s.h, q[2] = s.r, q[3] = s.n, q[4] = s.flags;
        if (s.data) memcpy(img + base + rd16(q + 5), s.data, (size_t)fdi_sec_size(s.n));
    }
    return 1;
}

// TR-DOS disk description in sector 9 of track 0.
static void write_system_sector(uint8_t* data, int first_free, int files, int sides, int tracks) {
    uint8_t* s = data + 0x800;
    s[0xE1] = (uint8_t)(first_free % 16);
    s[0xE2] = (uint8_t)(first_free / 16);
    s[0xE3] = (uint8_t)(0x16 + (tracks <= 40 ? 1 : 0) + (sides == 1 ? 2 : 0));
    s[0xE4] = (uint8_t)files;
    wr16(s + 0xE5, (unsigned)(sides * tracks * 16 - first_free));
    s[0xE7] = 0x10;
    s[0xE8] = s[0xE9] = 0;
    memset(s + 0xEA, ' ', 9);
    s[0xF3] = s[0xF4] = 0;
    memcpy(s + 0xF5, "SPECCY\0\0", 8);
}

enum { TRD_SIDES = 2, TRD_TRACKS = 80, TRD_SECTORS = 16, TRD_TOTAL = TRD_SIDES * TRD_TRACKS * TRD_SECTORS };

static int load_img(fdd_t* t, const uint8_t* data, size_t len) {
    uint8_t* base = build_blank(t, 2, 80, 10, 512);
    if (!base) return 0;
    // Side 0 of every cylinder first, then side 1.
    for (size_t b = 0; b < 160; b++) {
        size_t off = b * 5120;
        if (off >= len) break;
        size_t n = len - off < 5120 ? len - off : 5120;
        size_t track = b < 80 ? 2 * b : 2 * (b - 80) + 1;
        memcpy(base + track * 5120, data + off, n);
        if (n < 5120) break;
    }
    return FDI_IMG;
}

static int load_raw(fdd_t* t, const uint8_t* data, size_t len) {
    static const struct {
        size_t len;
        int sides, tracks, sectors, size, code;
    } known[] = {
        {163840, 1, 40, 8, 512, 11}, {262144, 1, 32, 16, 512, 12}, {655360, 2, 80, 16, 256, 3},
        {737280, 2, 80, 9, 512, 7},  {819200, 2, 80, 10, 512, 10},
    };
    int sides = 0, tracks = 0, sectors = 0, size = 0, code = FDI_MGT;
    for (const auto& k : known)
        if (k.len == len) {
            sides = k.sides, tracks = k.tracks, sectors = k.sectors, size = k.size, code = k.code;
        }
    for (int s = 1; s <= 2 && !sides; s++)
        for (int tr = 40; tr <= 80 && !sides; tr += 40)
            for (int se = 8; se <= 16 && !sides; se++)
                for (int sz = 256; sz <= 512 && !sides; sz += 256)
                    if ((size_t)s * tr * se * sz == len) sides = s, tracks = tr, sectors = se, size = sz;
    if (!sides) return 0;
    uint8_t* base = build_blank(t, sides, tracks, sectors, size);
    if (!base) return 0;
    memcpy(base, data, len);
    return code;
}

static int load_trd(fdd_t* t, const uint8_t* data, size_t len) {
    uint8_t* base = build_blank(t, TRD_SIDES, TRD_TRACKS, TRD_SECTORS, 256);
    if (!base) return 0;
    memcpy(base, data, len < 655360 ? len : 655360);
    return FDI_TRD;
}

// An FDI file is taken as it is, once every track and sector it describes is
// known to lie inside it.
static int load_fdi(fdd_t* t, const uint8_t* data, size_t len) {
    if (len < 14 || memcmp(data, "FDI", 3) != 0 || len > 0x7FFFFFFF) return 0;
    unsigned cyl = rd16(data + 4), heads = rd16(data + 6), doff = rd16(data + 10);
    if (!cyl || !heads) return 0;
    size_t p = 14 + rd16(data + 12);
    size_t T = (size_t)cyl * heads;
    int first_count = -1, first_code = -1;
    bool uniform = true;
    for (size_t i = 0; i < T; i++) {
        if (p + 7 > len) return 0;
        uint32_t toff = rd32(data + p);
        int count = data[p + 6];
        if (p + 7 + 7 * (size_t)count > len) return 0;
        if (first_count < 0)
            first_count = count;
        else if (count != first_count)
            uniform = false;
        for (int k = 0; k < count; k++) {
            const uint8_t* q = data + p + 7 + 7 * k;
            if ((uint64_t)doff + toff + rd16(q + 5) + fdi_sec_size(q[3]) > len) return 0;
            int code = q[3] > 4 ? 4 : q[3];
            if (first_code < 0)
                first_code = code;
            else if (code != first_code)
                uniform = false;
        }
        p += 7 + 7 * (size_t)count;
    }
    uint8_t* img = (uint8_t*)malloc(len);
    if (!img) return 0;
    memcpy(img, data, len);
    memset(t, 0, sizeof *t);
    t->image = img;
    t->image_size = (int32_t)len;
    t->disk_sides = (int32_t)heads;
    t->disk_tracks = (int32_t)cyl;
    t->disk_sectors = uniform ? first_count : 0;
    t->sec_size = uniform && first_code >= 0 ? fdi_sec_size(first_code) : 0;
    return FDI_FDI;
}

static int load_scl(fdd_t* t, const uint8_t* data, size_t len) {
    if (!is_scl(data, len)) return 0;
    size_t n = data[8];
    size_t pos = 9 + 14 * n;
    if (pos > len) return 0;  // the catalogue itself is cut short
    uint8_t* base = build_blank(t, TRD_SIDES, TRD_TRACKS, TRD_SECTORS, 256);
    if (!base) return 0;
    int free_sector = 16, files = 0;
    uint8_t* slot_of[128];
    for (size_t i = 0; i < n; i++) {
        const uint8_t* e = data + 9 + 14 * i;
        slot_of[i] = nullptr;
        if (free_sector + e[13] > TRD_TOTAL) continue;  // no room: the file is left out
        uint8_t* slot = base + 16 * files++;
        memcpy(slot, e, 14);
        slot[14] = (uint8_t)(free_sector % 16);
        slot[15] = (uint8_t)(free_sector / 16);
        free_sector += e[13];
        slot_of[i] = slot;
    }
    write_system_sector(base, free_sector, files, TRD_SIDES, TRD_TRACKS);
    for (size_t i = 0; i < n; i++) {
        size_t bytes = (size_t)data[9 + 14 * i + 13] * 256;
        if (slot_of[i] && pos < len) {
            size_t have = len - pos < bytes ? len - pos : bytes;
            memcpy(base + (size_t)(slot_of[i][15] * 16 + slot_of[i][14]) * 256, data + pos, have);
        }
        pos += bytes;
    }
    return FDI_SCL;
}

// Hobeta: the first 13 bytes of the TR-DOS catalogue entry, then the length in
// sectors as a 16-bit value at bytes 13-14 (written by most tools as 0 and the
// sector count, i.e. sectors x 256), then a checksum.
static int load_hobeta(fdd_t* t, const uint8_t* data, size_t len) {
    if (len < 17) return 0;
    uint8_t* base = build_blank(t, TRD_SIDES, TRD_TRACKS, TRD_SECTORS, 256);
    if (!base) return 0;
    int count = data[13] ? (int)rd16(data + 13) : data[14];
    if (count > TRD_TOTAL - 16) count = TRD_TOTAL - 16;
    memcpy(base, data, 17);
    write_system_sector(base, 16 + count, 1, TRD_SIDES, TRD_TRACKS);
    size_t bytes = (size_t)count * 256;
    if (bytes > len - 17) bytes = len - 17;
    memcpy(base + 16 * 256, data + 17, bytes);
    base[13] = (uint8_t)(count > 255 ? 255 : count);
    base[14] = 0;
    base[15] = 1;
    base[16] = 0;
    return FDI_HOBETA;
}

int LoadFDI_mem(fdd_t* d, const uint8_t* data, size_t len, int format) {
    if (!d || !data || len == 0) return 0;
    fdd_t fresh;
    memset(&fresh, 0, sizeof fresh);
    int code = 0;
    switch (format) {
        case FDI_IMG: code = load_img(&fresh, data, len); break;
        case FDI_MGT: code = load_raw(&fresh, data, len); break;
        case FDI_TRD: code = load_trd(&fresh, data, len); break;
        case FDI_FDI: code = load_fdi(&fresh, data, len); break;
        case FDI_SCL: code = load_scl(&fresh, data, len); break;
        case FDI_HOBETA: code = load_hobeta(&fresh, data, len); break;
        default: break;
    }
    if (!code) {
        free(fresh.image);
        return 0;
    }
    fresh.format = code;
    fdi_eject(d);
    *d = fresh;
    if (d >= fdd && d < fdd + 4) disk_inserted(DISK_BETA + (int)(d - fdd));
    return code;
}

int LoadFDI(fdd_t* d, const char* path, int format) {
    if (!d) return 0;
    if (!path) {
        fdi_eject(d);
        return 0;
    }
    size_t len = 0;
    char* buf = readfile(path, &len);
    if (!buf) return 0;
    int code = LoadFDI_mem(d, (const uint8_t*)buf, len, format);
    free(buf);
    return code;
}

// ---------------------------------------------------------------------------
// Content checks

bool is_scl(const uint8_t* p, size_t len) {
    return len >= 9 && memcmp(p, "SINCLAIR", 8) == 0 && p[8] <= 128;
}

bool is_fdi(const uint8_t* p, size_t len) { return len >= 3 && memcmp(p, "FDI", 3) == 0; }

bool is_trd(const uint8_t* p, size_t len) {
    if (len < 256) return false;
    size_t limit = len < 8192 ? len : 8192;
    for (size_t off = 0; off + 16 <= limit; off += 16) {
        const uint8_t* s = p + off;
        bool name = true;
        for (int i = 0; i < 8; i++)
            if (s[i] < 0x20 || s[i] > 0x7F) name = false;
        if (!name) continue;
        if (s[8] != 'B' && s[8] != 'C' && s[8] != 'D' && s[8] != '#') continue;
        if (rd16(s + 9) == 0 || s[13] > 15 || s[14] > 79) continue;
        return true;
    }
    if (len > 8447) return p[0x2008] != 0 && p[0x2009] <= 0x80 && rd16(p + 0x200A) <= 5088;
    return false;
}

bool is_img(const uint8_t* p, size_t len) {
    return len >= 8192 && len <= 1000000 && len % 256 == 0 && is_trd(p, len);
}

bool is_hobeta(const uint8_t* p, size_t len) {
    if (len < 17 || len > 100000 || p[15] != 0) return false;
    unsigned sum = 0;
    for (int i = 0; i < 16; i++) sum += p[i];
    return p[16] == (sum & 0xFF) && rd16(p + 11) + 17 == len;
}

bool is_mgt(const uint8_t* p, size_t len) {
    if (len < 256) return false;
    for (int i = 0; i < 256; i += 32)
        if (p[i] > 15 && p[i] != 255) return false;
    return true;
}

const char* identify_disk(const uint8_t* p, size_t len) {
    if (!p || len < 3) return nullptr;
    if (is_scl(p, len)) return "SCL";
    if (is_fdi(p, len)) return "FDI";
    return nullptr;
}

const char* identify_headerless_disk(const uint8_t* p, size_t len) {
    if (!p) return nullptr;
    if (const char* kind = identify_disk(p, len)) return kind;
    if (is_trd(p, len)) return "TRD";
    if (is_hobeta(p, len)) return "Hobeta";
    if (is_mgt(p, len)) return "MGT";
    return nullptr;
}
