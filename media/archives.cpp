// ZIP, gzip, RAR and folder access. All readers treat their input as hostile:
// every offset and length read from a file is checked against the file.
#include "media/archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/util.h"

// ---------------------------------------------------------------------------
// raw deflate

size_t deflate_bounds(size_t len) {
    // Takes the larger of two estimates. Up to about 50 input bytes the first wins, so empty input
    // gives 133; above that the 10 % margin wins, so 100000 bytes give 110128 against 100148.
    size_t a = len + 5 * (len / 31744) + 133;
    size_t b = (size_t)(len * 1.1) + 128;
    return a > b ? a : b;
}

size_t deflate_encode(const void* in, size_t len, void* out, size_t cap, int level) {
    if (level < 0 || level > 10 || !out || cap == 0) return 0;
    // Callers may ask for levels up to 10, but zlib stops at 9, so 10 is mapped down before
    // deflateInit2 could refuse it.
    if (level == 10) level = 9;
    z_stream s;
    memset(&s, 0, sizeof(s));
    // level 0 is handled by callers as "store"; zlib's level 0 emits stored
    // deflate blocks, which is still a valid stream.
    if (deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
    s.next_in = (Bytef*)in;
    s.avail_in = (uInt)len;
    s.next_out = (Bytef*)out;
    // zlib counts in 32 bits, so a larger capacity is clamped; a plain cast would turn exactly 4
    // GiB into 0.
    s.avail_out = (uInt)(cap > 0xFFFFFFFFu ? 0xFFFFFFFFu : cap);
    int rc = deflate(&s, Z_FINISH);
    size_t n = s.total_out;
    deflateEnd(&s);
    // The whole input goes through one Z_FINISH call, so anything but Z_STREAM_END means that the
    // output did not fit or the call failed. Returning 0 then keeps a partial stream from being
    // taken as complete.
    return rc == Z_STREAM_END ? n : 0;
}

size_t deflate_decode(const void* in, size_t len, void* out, size_t cap) {
    if (!in || !out) return 0;
    z_stream s;
    memset(&s, 0, sizeof(s));
    // Negative window bits select raw deflate without the zlib header and checksum, the form that
    // ZIP members and gzip bodies carry. Damage that still decodes is therefore not noticed here.
    if (inflateInit2(&s, -15) != Z_OK) return 0;
    s.next_in = (Bytef*)in;
    s.avail_in = (uInt)(len > 0xFFFFFFFFu ? 0xFFFFFFFFu : len);
    s.next_out = (Bytef*)out;
    s.avail_out = (uInt)(cap > 0xFFFFFFFFu ? 0xFFFFFFFFu : cap);
    int rc = inflate(&s, Z_FINISH);
    size_t n = s.total_out;
    inflateEnd(&s);
    // A stream that ends exactly, or fills the buffer exactly, is accepted.
    if (rc == Z_STREAM_END) return n;
    if (rc == Z_BUF_ERROR && s.avail_out == 0) return n;
    // Corrupt data, or input that runs out with room left, gives 0 even though out may already
    // hold some decoded bytes.
    return 0;
}

// Deflate can expand at most about 1032:1; a stated size beyond that cannot
// come from the stored data and marks a damaged or hostile entry.
// No medium of the machine comes near this size: a member that unpacks to
// more is refused, so that archives nested in archives cannot multiply the
// ratio level by level into gigabytes.
static const uint64_t MEMBER_LIMIT = (uint64_t)256 << 20;

static bool plausible_ratio(uint64_t packed, uint64_t unpacked) {
    // The extra 1024 gives very small inputs some slack. For example, 1000 packed bytes may claim
    // up to 1041024 bytes, and the fixed limit takes over once the packed size passes roughly 258
    // KB.
    return unpacked <= packed * 1040 + 1024 && unpacked <= MEMBER_LIMIT;
}

// ---------------------------------------------------------------------------
// ZIP

namespace {
// Holds one central directory record field by field, so that an archive opened for appending can
// have its old entries written back by zip_close. The data_offset field is not part of that
// record.
struct zip_entry {
    uint16_t made_by, needed, flags, method, time, date;
    uint32_t crc, csize, usize;
    uint16_t disk, iattr;
    uint32_t eattr, header_offset;
    std::string name, extra, comment;
    // Absolute position of the first packed byte. For entries read from a file it comes from the
    // local header.
    uint64_t data_offset;
};
}  // namespace

// After a successful zip_open exactly one of in and out is set, and that decides what the handle
// can do: decoding needs in, while appending and writing the directory need out.
struct zip_t {
    FILE* in = nullptr;   // reading
    FILE* out = nullptr;  // writing / appending
    uint64_t file_size = 0;
    // Where the next local header goes, and at close the central directory. It moves only after a
    // member has been written completely.
    uint64_t write_pos = 0;
    std::vector<zip_entry> entries;
};

// Values are put together byte by byte in little-endian order, so p needs no alignment and the
// host's byte order does not matter: 34 12 reads as 0x1234.
static uint16_t rd16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before shifting, since a top byte of 0x80 or more shifted as
// int would run into the sign bit.
static uint32_t rd32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
static void wr16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
static void wr32(uint8_t* p, uint32_t v) { wr16(p, (uint16_t)v); wr16(p + 2, (uint16_t)(v >> 16)); }

// A short read counts as failure, so on success dst is completely filled. The file position moves,
// so code sharing the handle has to seek for itself.
static bool read_at(FILE* f, uint64_t off, void* dst, size_t n) {
    if (fseeko(f, (off_t)off, SEEK_SET) != 0) return false;
    return fread(dst, 1, n, f) == n;
}

// Leaves the file position at the end. An error is reported as length 0, which zip_read_directory
// rejects as too short.
static uint64_t file_length(FILE* f) {
    if (fseeko(f, 0, SEEK_END) != 0) return 0;
    off_t n = ftello(f);
    return n < 0 ? 0 : (uint64_t)n;
}

// Reads the central directory; returns false for anything damaged.
static bool zip_read_directory(zip_t* z, FILE* f, uint64_t* dir_start) {
    uint64_t size = file_length(f);
    z->file_size = size;
    // The end record alone takes 22 bytes, so an archive consisting of nothing else, without any
    // entry, is refused too.
    if (size <= 22) return false;
    // The end record may be followed by a comment of up to 65535 bytes, so it has to start within
    // this tail of the file.
    size_t tail = (size_t)std::min<uint64_t>(size, 65536 + 22);
    std::vector<uint8_t> buf(tail);
    if (!read_at(f, size - tail, buf.data(), tail)) return false;
    long eocd = -1;
    // Scans backwards so that the record nearest the end of the file is taken. Starting 22 bytes
    // before the end keeps all of its fixed fields inside buf.
    for (long i = (long)tail - 22; i >= 0; --i)
        if (buf[i] == 0x50 && buf[i + 1] == 0x4B && buf[i + 2] == 5 && buf[i + 3] == 6) { eocd = i; break; }
    if (eocd < 0) return false;
    const uint8_t* e = &buf[eocd];
    uint16_t disk = rd16(e + 4), cd_disk = rd16(e + 6), n_here = rd16(e + 8), n_total = rd16(e + 10);
    uint32_t cd_size = rd32(e + 12), cd_off = rd32(e + 16);
    // Archives split over several disks are refused, because all offsets below are taken as
    // positions in this one file.
    if (disk != 0 || cd_disk != 0 || n_here != n_total) return false;
    // The sum is made in 64 bits, as two large 32-bit values could wrap round and pass. It also
    // bounds the allocation of cd by the file's own size.
    if ((uint64_t)cd_off + cd_size > size) return false;
    std::vector<uint8_t> cd(cd_size);
    if (cd_size && !read_at(f, cd_off, cd.data(), cd_size)) return false;
    size_t p = 0;
    z->entries.clear();
    // The count is the file's word: reserve no more than the directory can hold.
    z->entries.reserve(std::min<size_t>(n_total, cd.size() / 46));
    for (unsigned i = 0; i < n_total; ++i) {
        // The fixed 46 bytes must fit before any of them is read; the variable part is checked
        // separately once its three lengths are known.
        if (p + 46 > cd.size()) return false;
        const uint8_t* r = &cd[p];
        if (rd32(r) != 0x02014B50) return false;
        zip_entry en;
        en.made_by = rd16(r + 4); en.needed = rd16(r + 6); en.flags = rd16(r + 8);
        en.method = rd16(r + 10); en.time = rd16(r + 12); en.date = rd16(r + 14);
        en.crc = rd32(r + 16); en.csize = rd32(r + 20); en.usize = rd32(r + 24);
        uint16_t nl = rd16(r + 28), xl = rd16(r + 30), cl = rd16(r + 32);
        en.disk = rd16(r + 34); en.iattr = rd16(r + 36); en.eattr = rd32(r + 38);
        en.header_offset = rd32(r + 42);
        // zip_append_mem_timeinfo applies the same limit to the names it writes.
        if (nl > 21845) return false;
        if (p + 46 + (size_t)nl + xl + cl > cd.size()) return false;
        en.name.assign((const char*)r + 46, nl);
        en.extra.assign((const char*)r + 46 + nl, xl);
        en.comment.assign((const char*)r + 46 + nl + xl, cl);
        p += 46 + (size_t)nl + xl + cl;
        uint8_t lh[30];
        // Each entry's local header is visited already at open, so one bad header makes the whole
        // archive fail here and not later during extraction.
        if ((uint64_t)en.header_offset + 30 > size) return false;
        if (!read_at(f, en.header_offset, lh, 30) || rd32(lh) != 0x04034B50) return false;
        // The local header has its own name and extra lengths, which may differ from those in the
        // directory, so these must be used. With a header at 100, an 8-byte name and 28 extra
        // bytes, the data starts at 166.
        en.data_offset = (uint64_t)en.header_offset + 30 + rd16(lh + 26) + rd16(lh + 28);
        // zip_decode reads at data_offset without checking again and relies on this test.
        if (en.data_offset + en.csize > size) return false;
        z->entries.push_back(std::move(en));
    }
    // Set only after every entry has passed, so the append mode has a position to cut at only for
    // a directory that was read completely.
    if (dir_start) *dir_start = cd_off;
    return true;
}

// Only the first letter of mode counts. The handle belongs to the caller and must go through
// zip_close, which is also what writes the directory in the "w" and "a" modes.
zip_t* zip_open(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    zip_t* z = new zip_t;
    if (mode[0] == 'r') {
        z->in = fopen(path, "rb");
        // zip_close copes with a handle whose file did not open, and since out is still null it
        // writes nothing.
        if (!z->in || !zip_read_directory(z, z->in, nullptr)) { zip_close(z); return nullptr; }
        return z;
    }
    if (mode[0] == 'w') {
        z->out = fopen(path, "wb");
        if (!z->out) { delete z; return nullptr; }
        return z;
    }
    if (mode[0] == 'a') {
        FILE* f = fopen(path, "r+b");
        // If the file cannot be opened for update, append mode falls back to creating it, and
        // write_pos stays 0.
        if (!f) {
            z->out = fopen(path, "wb");
            if (!z->out) { delete z; return nullptr; }
            return z;
        }
        uint64_t dir_start = 0;
        if (file_length(f) == 0) {
            z->out = f;
            return z;
        }
        // The order matters: the file is cut only after its directory has been read in full, so a
        // damaged archive is left untouched. After the cut the old directory exists only in
        // z->entries until zip_close writes it back behind the new members.
        if (!zip_read_directory(z, f, &dir_start) || ftruncate(fileno(f), (off_t)dir_start) != 0) {
            fclose(f);
            delete z;
            return nullptr;
        }
        // The out field is set only once the cut has succeeded. Until then f is closed separately,
        // so the failure path writes no directory into the file.
        z->out = f;
        z->write_pos = dir_start;
        fseeko(f, (off_t)dir_start, SEEK_SET);
        return z;
    }
    delete z;
    return nullptr;
}

void zip_close(zip_t* z) {
    if (!z) return;
    // Without entries no end record is written, so a file opened with "w" and closed at once stays
    // empty. Append mode accepts such an empty file.
    if (z->out && !z->entries.empty()) {
        // A failed append may have left the file position and some bytes beyond write_pos; seeking
        // back puts the directory right after the last complete member.
        fseeko(z->out, (off_t)z->write_pos, SEEK_SET);
        uint64_t cd_start = z->write_pos, cd_size = 0;
        for (const zip_entry& e : z->entries) {
            uint8_t r[46];
            wr32(r, 0x02014B50);
            wr16(r + 4, e.made_by); wr16(r + 6, e.needed); wr16(r + 8, e.flags);
            wr16(r + 10, e.method); wr16(r + 12, e.time); wr16(r + 14, e.date);
            wr32(r + 16, e.crc); wr32(r + 20, e.csize); wr32(r + 24, e.usize);
            wr16(r + 28, (uint16_t)e.name.size()); wr16(r + 30, (uint16_t)e.extra.size());
            wr16(r + 32, (uint16_t)e.comment.size());
            wr16(r + 34, e.disk); wr16(r + 36, e.iattr); wr32(r + 38, e.eattr);
            wr32(r + 42, e.header_offset);
            fwrite(r, 1, 46, z->out);
            fwrite(e.name.data(), 1, e.name.size(), z->out);
            fwrite(e.extra.data(), 1, e.extra.size(), z->out);
            fwrite(e.comment.data(), 1, e.comment.size(), z->out);
            // Must match the bytes written above, as readers use this size to load the directory.
            // An entry with a 9-byte name and neither extra data nor comment adds 55.
            cd_size += 46 + e.name.size() + e.extra.size() + e.comment.size();
        }
        uint8_t end[22];
        // The fields not set below, the disk numbers and the length of the archive comment, have
        // to be zero.
        memset(end, 0, sizeof end);
        wr32(end, 0x06054B50);
        wr16(end + 8, (uint16_t)z->entries.size());
        wr16(end + 10, (uint16_t)z->entries.size());
        wr32(end + 12, (uint32_t)cd_size);
        wr32(end + 16, (uint32_t)cd_start);
        fwrite(end, 1, 22, z->out);
    }
    if (z->in) fclose(z->in);
    if (z->out) fclose(z->out);
    delete z;
}

// Bounds check shared by the accessors below. The pointer, and any text taken from it, belongs to
// z: appending a member may move the entries, and zip_close frees them.
static const zip_entry* zip_at(zip_t* z, int i) {
    if (!z || i < 0 || i >= (int)z->entries.size()) return nullptr;
    return &z->entries[i];
}

int zip_count(zip_t* z) { return z ? (int)z->entries.size() : 0; }
const char* zip_name(zip_t* z, int i) { auto e = zip_at(z, i); return e ? e->name.c_str() : nullptr; }
size_t zip_size(zip_t* z, int i) { auto e = zip_at(z, i); return e ? e->usize : 0; }
const char* zip_comment(zip_t* z, int i) { auto e = zip_at(z, i); return e ? e->comment.c_str() : nullptr; }
uint32_t zip_hash(zip_t* z, int i) { auto e = zip_at(z, i); return e ? e->crc : 0; }
size_t zip_offset(zip_t* z, int i) { auto e = zip_at(z, i); return e ? (size_t)e->data_offset : 0; }
int zip_codec(zip_t* z, int i) { auto e = zip_at(z, i); return e ? e->method : 0; }
// With the date in the upper half, a later time compares as a larger number. Midnight on 2 January
// 2024 gives 0x58220000.
uint32_t zip_modt(zip_t* z, int i) { auto e = zip_at(z, i); return e ? ((uint32_t)e->date << 16 | e->time) : 0; }
int zip_file(zip_t* z, int i) {
    auto e = zip_at(z, i);
    if (!e) return 0;
    if (!e->name.empty() && e->name.back() == '/') return 0;
    // 0x10 is the DOS directory attribute. It is tested besides the trailing slash because an
    // archive may mark a folder in either way.
    return (e->eattr & 0x10) ? 0 : 1;
}

// Searches from the end, so among members of the same name the one appended last wins. The
// comparison is exact, including case.
int zip_find(zip_t* z, const char* name) {
    if (!z || !name) return -1;
    for (int i = (int)z->entries.size() - 1; i >= 0; --i)
        if (z->entries[i].name == name) return i;
    return -1;
}

// Only stored and deflated members that are not encrypted are read, and only
// when their sizes can be true: decided before anything is allocated for them.
static bool member_readable(const zip_entry* e) {
    // Bit 0 of the flags marks encryption. Empty members are turned away as well, so extracting
    // one gives the same result as a failure.
    if (e->usize == 0 || e->usize > MEMBER_LIMIT || (e->flags & 1)) return false;
    if (e->method == 0) return e->csize == e->usize;
    if (e->method == 8) return plausible_ratio(e->csize, e->usize);
    return false;
}

// Decodes entry i into buf (cap bytes); returns the size or 0.
static size_t zip_decode(zip_t* z, const zip_entry* e, void* buf, size_t cap) {
    // An archive opened for writing or appending has no in, so its members cannot be decoded
    // through the same handle.
    if (!z->in || !member_readable(e) || cap < e->usize) return 0;
    size_t n = 0;
    if (e->method == 0) {
        n = read_at(z->in, e->data_offset, buf, e->usize) ? e->usize : 0;
    } else {
        std::vector<uint8_t> packed(e->csize);
        if (e->csize && !read_at(z->in, e->data_offset, packed.data(), e->csize)) return 0;
        // The output is limited to the stated size, not to cap, so a stream that holds more cannot
        // write past e->usize even when the caller's buffer is larger.
        n = deflate_decode(packed.data(), packed.size(), buf, e->usize);
    }
    // A damaged offset or size can still decode to the right length: the
    // member's CRC tells its bytes from others.
    if (n != e->usize || (uint32_t)crc32(0, (const Bytef*)buf, (uInt)n) != e->crc) return 0;
    return n;
}

// Returns a malloc buffer that the caller must free, or null. One extra zero byte follows the data
// so that text can be used as a C string; zip_size does not count it.
char* zip_extract(zip_t* z, int i) {
    auto e = zip_at(z, i);
    if (!e || !z->in || !member_readable(e)) return nullptr;
    char* out = (char*)malloc((size_t)e->usize + 1);
    if (!out) return nullptr;
    if (zip_decode(z, e, out, e->usize) != e->usize) { free(out); return nullptr; }
    out[e->usize] = 0;
    return out;
}

// Adds no terminating zero, unlike zip_extract. When it returns 0, buf may already hold bytes that
// failed the CRC check.
size_t zip_extract_inplace(zip_t* z, int i, void* buf, size_t cap) {
    auto e = zip_at(z, i);
    if (!e || !buf) return 0;
    return zip_decode(z, e, buf, cap);
}

// The member is decoded and checked completely in memory first, so a damaged one writes nothing to
// out.
int zip_extract_file(zip_t* z, int i, FILE* out) {
    if (!out) return 0;
    char* data = zip_extract(z, i);
    if (!data) return 0;
    size_t n = zip_size(z, i);
    int ok = fwrite(data, 1, n, out) == n;
    free(data);
    return ok;
}

int zip_test(zip_t* z, int i) {
    char* data = zip_extract(z, i);
    free(data);
    return data != nullptr;
}

// Packs time and date into 16 bits each. 13:45:30 becomes 13*2048 + 45*32 + 15 = 28079, and 5
// March 2024 becomes 44*512 + 3*32 + 5 = 22629. Seconds are halved, so odd ones are rounded down.
static void dos_time(const struct tm* t, uint16_t* time, uint16_t* date) {
    int year = t->tm_year + 1900;
    // The format counts years from 1980, and an earlier year would turn negative and wrap. Only
    // the year is raised; month and day stay.
    if (year < 1980) year = 1980;
    *time = (uint16_t)(t->tm_hour * 2048 + t->tm_min * 32 + t->tm_sec / 2);
    *date = (uint16_t)((year - 1980) * 512 + (t->tm_mon + 1) * 32 + t->tm_mday);
}

// Compresses into memory first, then writes local header, name and body, and records the entry
// last. Returns 1 on success and 0 on failure. The member becomes findable in the file only when
// zip_close writes the directory.
int zip_append_mem_timeinfo(zip_t* z, const char* name, const char* comment, const void* data, size_t len,
                            int level, const struct tm* when) {
    if (!z || !z->out || !name || (!data && len) || level < 0 || level > 10) return 0;
    size_t nl = strlen(name), cl = comment ? strlen(comment) : 0;
    // Name and comment lengths are stored in 16 bits and the size in 32, so larger values could
    // not be written truthfully.
    if (nl > 21845 || cl > 0xFFFF || len > 0xFFFFFFFFu) return 0;
    zip_entry e;
    e.made_by = 10; e.needed = 10; e.flags = 0; e.method = 0;
    struct tm now_tm;
    // now_tm is declared outside this block because when still points to it afterwards.
    if (!when) { time_t now = time(nullptr); localtime_r(&now, &now_tm); when = &now_tm; }
    dos_time(when, &e.time, &e.date);
    e.crc = crc32(0u, data, len);
    e.usize = (uint32_t)len;
    e.disk = 0; e.iattr = 0; e.eattr = 32;
    e.header_offset = (uint32_t)z->write_pos;
    e.name.assign(name, nl);
    if (comment) e.comment.assign(comment, cl);
    std::vector<uint8_t> packed;
    const void* body = data;
    size_t body_len = len;
    if (level > 0 && len > 0) {
        packed.resize(deflate_bounds(len));
        // A failed compression returns 0 and simply leaves the member stored, so it does not fail
        // the append.
        size_t n = deflate_encode(data, len, packed.data(), packed.size(), level);
        // Keep the deflated form only when it is below 98 % of (size + 8)
        // bytes and actually smaller than the data itself.
        if (n > 0 && (double)n < 0.98 * (double)(len + 8) && n < len) {
            // Method, body and length must change together, or readers would decode the wrong
            // form. For 1000 bytes the limit is 987.84, so 987 deflated bytes are kept while 988
            // lead to plain storage; below 392 bytes the test against len is the stricter one.
            e.method = 8;
            body = packed.data();
            body_len = n;
        }
    }
    e.csize = (uint32_t)body_len;
    uint8_t lh[30];
    wr32(lh, 0x04034B50);
    wr16(lh + 4, e.needed); wr16(lh + 6, e.flags); wr16(lh + 8, e.method);
    wr16(lh + 10, e.time); wr16(lh + 12, e.date);
    wr32(lh + 14, e.crc); wr32(lh + 18, e.csize); wr32(lh + 22, e.usize);
    wr16(lh + 26, (uint16_t)nl); wr16(lh + 28, 0);
    // Seeking each time lets a new append overwrite whatever an earlier failed one left behind.
    if (fseeko(z->out, (off_t)z->write_pos, SEEK_SET) != 0) return 0;
    if (fwrite(lh, 1, 30, z->out) != 30 || fwrite(name, 1, nl, z->out) != nl) return 0;
    if (body_len && fwrite(body, 1, body_len, z->out) != body_len) return 0;
    e.data_offset = z->write_pos + 30 + nl;
    // Reached only when all writes succeeded, so a failure changes neither write_pos nor entries.
    // From position 0, a 5-byte name and a 100-byte body give data at 35 and the next header at
    // 135.
    z->write_pos += 30 + nl + body_len;
    z->entries.push_back(std::move(e));
    return 1;
}

static bool mtime_of(const char* name, struct tm* out) {
    struct stat st;
    if (stat(name, &st) != 0) return false;
    localtime_r(&st.st_mtime, out);
    return true;
}

// The member name doubles as a path on disk: if a file of that name exists, its modification time
// is used, otherwise the current time.
int zip_append_mem(zip_t* z, const char* name, const char* comment, const void* data, size_t len, int level) {
    struct tm t;
    return zip_append_mem_timeinfo(z, name, comment, data, len, level, name && mtime_of(name, &t) ? &t : nullptr);
}

// Appends to out from the stream's current position and leaves the stream open. fread returns 0
// both at the end and on an error, so ferror has to tell them apart.
static bool slurp(FILE* in, std::vector<uint8_t>* out) {
    if (!in) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) out->insert(out->end(), buf, buf + n);
    return !ferror(in);
}

int zip_append_file_timeinfo(zip_t* z, const char* name, const char* comment, FILE* in, int level, const struct tm* when) {
    std::vector<uint8_t> data;
    if (!slurp(in, &data)) return 0;
    return zip_append_mem_timeinfo(z, name, comment, data.data(), data.size(), level, when);
}

// The time stamp is looked up through name, not through the open stream in.
int zip_append_file(zip_t* z, const char* name, const char* comment, FILE* in, int level) {
    struct tm t;
    return zip_append_file_timeinfo(z, name, comment, in, level, name && mtime_of(name, &t) ? &t : nullptr);
}

// ---------------------------------------------------------------------------
// gzip

char* gunzip_ex(const void* bytes, size_t len, size_t* out_size, char** out_name) {
    if (out_size) *out_size = 0;
    if (out_name) *out_name = nullptr;
    const uint8_t* p = (const uint8_t*)bytes;
    // Ten header bytes and eight trailer bytes make 18 the minimum, which also keeps end from
    // falling below pos in the next lines. The third byte must name deflate.
    if (!p || len < 18 || p[0] != 0x1F || p[1] != 0x8B || p[2] != 8) return nullptr;
    uint8_t flags = p[3];
    size_t pos = 10, end = len - 8;
    if (flags & 4) {
        if (pos + 2 > end) return nullptr;
        // The extra field states its own length in two bytes: a length of 6 moves pos from 10 to
        // 18. The sum is checked afterwards, before anything is read there.
        pos += 2 + rd16(p + pos);
        if (pos > end) return nullptr;
    }
    const char* name = nullptr;
    size_t name_len = 0;
    if (flags & 8) {
        name = (const char*)p + pos;
        while (pos < end && p[pos]) ++pos, ++name_len;
        // The name needs its zero byte before the trailer; without this test a missing one would
        // let pos run into the checksum.
        if (pos >= end) return nullptr;
        ++pos;
    }
    if (flags & 16) {
        while (pos < end && p[pos]) ++pos;
        if (pos >= end) return nullptr;
        ++pos;
    }
    if (flags & 2) pos += 2;
    if (pos > end) return nullptr;
    // The last four bytes give the unpacked size, which must be plausible for the packed length
    // before memory is taken for it.
    uint32_t usize = rd32(p + len - 4);
    if (!plausible_ratio(end - pos, usize)) return nullptr;
    char* out = (char*)malloc((size_t)usize + 1);
    if (!out) return nullptr;
    size_t n = usize ? deflate_decode(p + pos, end - pos, out, usize) : 0;
    // The decoded length must equal the stated one, and a stated size of zero gives null as well.
    if (usize == 0 || n != usize) { free(out); return nullptr; }
    out[usize] = 0;
    if (out_size) *out_size = usize;
    // The name is handed out only on success, as a separate buffer for the caller to free. It
    // stays null if the header has none or its allocation fails; the data is returned all the
    // same.
    if (out_name && name) {
        *out_name = (char*)malloc(name_len + 1);
        if (*out_name) { memcpy(*out_name, name, name_len); (*out_name)[name_len] = 0; }
    }
    return out;
}

char* gunzip(const void* bytes, size_t len, size_t* out_size) { return gunzip_ex(bytes, len, out_size, nullptr); }

// ---------------------------------------------------------------------------
// RAR through libarchive. The listing is read once at open; extraction
// reopens the archive and skips to the member (libarchive reads sequentially).

namespace {
struct rar_member {
    std::string name;
    uint64_t size;
    bool sized;   // the header states the size
    bool dir;
    time_t mtime;
};
}  // namespace

// A non-empty image selects memory as the source, otherwise path is used. The position in members
// is the member's index in header order, which rar_extract counts through again.
struct rar_t {
    std::string path;
    std::vector<uint8_t> image;  // archive held in memory (when opened from memory)
    std::vector<rar_member> members;
};

// Opens a fresh reader at the start of the archive, which the caller must release with
// archive_read_free. In the memory case libarchive reads straight from r->image, so that must stay
// unchanged meanwhile.
static struct archive* rar_reader(rar_t* r) {
    struct archive* a = archive_read_new();
    if (!a) return nullptr;
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    int rc = r->image.empty() ? archive_read_open_filename(a, r->path.c_str(), 65536)
                              : archive_read_open_memory(a, r->image.data(), r->image.size());
    if (rc != ARCHIVE_OK) { archive_read_free(a); return nullptr; }
    return a;
}

static bool rar_scan(rar_t* r) {
    struct archive* a = rar_reader(r);
    if (!a) return false;
    struct archive_entry* e;
    int rc;
    while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
        rar_member m;
        const char* n = archive_entry_pathname(e);
        // A member without a usable name is still listed, since dropping it would shift the index
        // of those behind it.
        m.name = n ? n : "";
        m.sized = archive_entry_size_is_set(e);
        m.size = m.sized ? (uint64_t)std::max<la_int64_t>(0, archive_entry_size(e)) : 0;
        m.dir = archive_entry_filetype(e) == AE_IFDIR;
        m.mtime = archive_entry_mtime(e);
        r->members.push_back(std::move(m));
        if (r->members.size() > 1000000) break;
    }
    archive_read_free(a);
    // An error halfway keeps the members listed so far. The open fails only if the listing broke
    // off before the first one; a proper archive without members is accepted.
    return rc == ARCHIVE_EOF || !r->members.empty();
}

rar_t* rar_open(const char* path, const char* mode) {
    if (!path || !mode || (mode[0] != 'r' && mode[0] != 'R')) return nullptr;
    rar_t* r = new rar_t;
    r->path = path;
    if (!rar_scan(r)) { delete r; return nullptr; }
    return r;
}

rar_t* rar_open_mem(const void* bytes, size_t len) {
    // An empty image would make rar_reader fall back to the path, so zero length is refused here.
    // Other input is copied, and the caller may release its buffer after the call.
    if (!bytes || len == 0) return nullptr;
    rar_t* r = new rar_t;
    r->image.assign((const uint8_t*)bytes, (const uint8_t*)bytes + len);
    if (!rar_scan(r)) { delete r; return nullptr; }
    return r;
}

void rar_close(rar_t* r) { delete r; }
int rar_count(rar_t* r) { return r ? (int)r->members.size() : 0; }

static const rar_member* rar_at(rar_t* r, int i) {
    if (!r || i < 0 || i >= (int)r->members.size()) return nullptr;
    return &r->members[i];
}

// Length of the longest prefix of s that is valid UTF-8.
static size_t utf8_valid_prefix(const unsigned char* s) {
    size_t i = 0;
    while (s[i]) {
        unsigned c = s[i], n;
        if (c < 0x80) n = 0;
        else if ((c & 0xE0) == 0xC0 && c >= 0xC2) n = 1;
        else if ((c & 0xF0) == 0xE0) n = 2;
        else if ((c & 0xF8) == 0xF0 && c <= 0xF4) n = 3;
        else break;
        size_t k = 1;
        // The terminating zero is not a continuation byte either, so a sequence cut off by the end
        // of the string stops here without reading past it.
        for (; k <= n; ++k) if ((s[i + k] & 0xC0) != 0x80) break;
        if (k <= n) break;
        i += n + 1;
    }
    return i;
}

const char* rar_name(rar_t* r, int i) {
    // One buffer serves all calls, so each call overwrites the text returned by the one before;
    // callers that need two names must copy.
    static char shared[4096];
    auto m = rar_at(r, i);
    if (!m) return nullptr;
    size_t n = std::min(m->name.size(), sizeof(shared) - 1);
    memcpy(shared, m->name.data(), n);
    shared[n] = 0;
    // Cutting at 4095 bytes can split a character, so the broken rest is dropped. Names are also
    // cut at their first invalid byte, while rar_find compares the full stored name, so a
    // shortened one may not be found there.
    shared[utf8_valid_prefix((const unsigned char*)shared)] = 0;
    return shared;
}

size_t rar_size(rar_t* r, int i) { auto m = rar_at(r, i); return m ? (size_t)m->size : 0; }
int rar_file(rar_t* r, int i) { auto m = rar_at(r, i); return m && !m->dir; }

// Takes the first of several equal names, whereas zip_find takes the last.
int rar_find(rar_t* r, const char* name) {
    if (!r || !name) return -1;
    for (size_t i = 0; i < r->members.size(); ++i)
        if (r->members[i].name == name) return (int)i;
    return -1;
}

// Gives local time in a static buffer that the next call overwrites. A bad index gives an empty
// string, not null as in rar_name.
const char* rar_modt(rar_t* r, int i) {
    static char text[32];
    auto m = rar_at(r, i);
    if (!m) return "";
    struct tm t;
    localtime_r(&m->mtime, &t);
    strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &t);
    return text;
}

char* rar_extract(rar_t* r, int i, size_t* out_size) {
    if (out_size) *out_size = 0;
    auto m = rar_at(r, i);
    if (!m || m->dir) return nullptr;
    struct archive* a = rar_reader(r);
    if (!a) return nullptr;
    struct archive_entry* e;
    char* out = nullptr;
    // libarchive unpacks as it reads, so the data grows only as it really
    // arrives; a member stated (or found) beyond any medium's size is refused.
    if (m->size > MEMBER_LIMIT) { archive_read_free(a); return nullptr; }
    // Counts one header per step in the order used by rar_scan, so k reaches the listed index.
    // Moving to the next header skips the data of unwanted members, and the cost grows with i.
    for (int k = 0; archive_read_next_header(a, &e) == ARCHIVE_OK; ++k) {
        if (k != i) continue;
        std::vector<char> data;
        char buf[65536];
        la_ssize_t n;
        while ((n = archive_read_data(a, buf, sizeof buf)) > 0) {
            // A member may not deliver more than its header states, or more than the general limit
            // if it states nothing. Setting n to -1 sends this case down the same path as a read
            // error, and the partial data is dropped.
            if (data.size() + (size_t)n > (m->sized ? m->size : MEMBER_LIMIT)) { n = -1; break; }
            data.insert(data.end(), buf, buf + n);
        }
        if (n < 0 || data.empty()) break;
        out = (char*)malloc(data.size() + 1);
        if (out) {
            memcpy(out, data.data(), data.size());
            out[data.size()] = 0;
            if (out_size) *out_size = data.size();
        }
        break;
    }
    archive_read_free(a);
    return out;
}

char* unrar_mem(const void* bytes, size_t len, size_t* out_size) {
    if (out_size) *out_size = 0;
    rar_t* r = rar_open_mem(bytes, len);
    if (!r) return nullptr;
    char* out = nullptr;
    // Goes on past folders and members that yield nothing, and returns the first one with data.
    // rar_extract resets out_size on each try, so it fits the returned buffer.
    for (int i = 0; i < rar_count(r) && !out; ++i)
        if (rar_file(r, i)) out = rar_extract(r, i, out_size);
    rar_close(r);
    return out;
}

// ---------------------------------------------------------------------------
// folders

namespace {
// The path includes the folder given to dir_open. Folders end in a slash and have size 0.
struct dir_member {
    std::string path;
    uint64_t size;
    bool dir;
};
}  // namespace

struct dir_t {
    std::vector<dir_member> entries;
    bool recursive = false;
};

static void dir_scan(dir_t* d, const std::string& folder, int depth) {
    // stat follows symbolic links, so a link back to a parent would recurse without end; the depth
    // limit stops that.
    if (depth > 64) return;
    DIR* h = opendir(folder.c_str());
    if (!h) return;
    // Subfolders are collected first and visited after closedir, so deep trees do not keep one
    // directory handle open per level.
    std::vector<std::string> subfolders;
    while (struct dirent* de = readdir(h)) {
        const char* n = de->d_name;
        if (!strcmp(n, ".") || !strcmp(n, "..")) continue;
        std::string full = folder + "/" + n;
        struct stat st;
        if (stat(full.c_str(), &st) != 0) continue;
        bool is_dir = S_ISDIR(st.st_mode);
        // These names are skipped with everything below them, but only for folders; a plain file
        // with such a name is listed.
        if (is_dir && (!strcmp(n, ".Orbelune") || !strcmp(n, ".DS_Store") || !strcmp(n, ".git") ||
                       !strcmp(n, ".github") || !strcmp(n, ".svn")))
            continue;
        d->entries.push_back({is_dir ? full + "/" : full, is_dir ? 0 : (uint64_t)st.st_size, is_dir});
        if (is_dir) subfolders.push_back(full);
    }
    closedir(h);
    if (d->recursive)
        for (const std::string& s : subfolders) dir_scan(d, s, depth + 1);
}

dir_t* dir_open(const char* path, const char* mode) {
    if (!path || !mode || (mode[0] != 'r' && mode[0] != 'R')) return nullptr;
    std::string p = path;
    // Brings the path into one form before the slash is added in dir_scan: "data\maps\" becomes
    // "data/maps", and its files "data/maps/name".
    std::replace(p.begin(), p.end(), '\\', '/');
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    dir_t* d = new dir_t;
    // "r" lists one level and "R" the whole tree, so here the case of the letter matters.
    d->recursive = mode[0] == 'R';
    dir_scan(d, p, 0);
    // readdir gives no fixed order, so sorting makes the indices predictable. A folder comes
    // before its contents, as its path is a prefix of theirs.
    std::sort(d->entries.begin(), d->entries.end(),
              [](const dir_member& a, const dir_member& b) { return strcasecmp(a.path.c_str(), b.path.c_str()) < 0; });
    return d;
}

void dir_close(dir_t* d) { delete d; }
int dir_count(dir_t* d) { return d ? (int)d->entries.size() : 0; }
static const dir_member* dir_at(dir_t* d, int i) {
    if (!d || i < 0 || i >= (int)d->entries.size()) return nullptr;
    return &d->entries[i];
}
const char* dir_name(dir_t* d, int i) { auto e = dir_at(d, i); return e ? e->path.c_str() : nullptr; }
size_t dir_size(dir_t* d, int i) { auto e = dir_at(d, i); return e ? (size_t)e->size : 0; }
int dir_file(dir_t* d, int i) { auto e = dir_at(d, i); return e && !e->dir; }
// Needs the full path as listed, with the trailing slash for folders, and compares case although
// the sorting does not.
int dir_find(dir_t* d, const char* name) {
    if (!d || !name) return -1;
    for (size_t i = 0; i < d->entries.size(); ++i)
        if (d->entries[i].path == name) return (int)i;
    return -1;
}
// Reads the file at the time of the call, so out_size may differ from the size seen by dir_open.
// An empty file gives a valid buffer with size 0, unlike zip_extract and rar_extract, which return
// null.
char* dir_read(dir_t* d, int i, size_t* out_size) {
    if (out_size) *out_size = 0;
    auto e = dir_at(d, i);
    if (!e || e->dir) return nullptr;
    FILE* f = fopen(e->path.c_str(), "rb");
    std::vector<uint8_t> data;
    bool ok = f && slurp(f, &data);
    if (f) fclose(f);
    if (!ok) return nullptr;
    char* out = (char*)malloc(data.size() + 1);
    if (!out) return nullptr;
    if (!data.empty()) memcpy(out, data.data(), data.size());
    out[data.size()] = 0;
    if (out_size) *out_size = data.size();
    return out;
}

// ---------------------------------------------------------------------------
// member paths

// Splits "x.zip/member" at the first ".zip/" (or ".rar/"), any case.
static bool split_member(const char* path, const char* ext, std::string* archive, std::string* member) {
    if (!path) return false;
    size_t n = strlen(path);
    // The five compared characters include the slash, which goes to neither part:
    // "a/x.zip/in/b.txt" gives "a/x.zip" and "in/b.txt". Only the first match counts, so a nested
    // "y.zip/z" stays one member name.
    for (size_t i = 0; i + 5 <= n; ++i)
        if (strncasecmp(path + i, ext, 5) == 0) {
            archive->assign(path, i + 4);
            member->assign(path + i + 5);
            return true;
        }
    return false;
}

// Picks the member index for a member part, given the names in order.
// prefer_last: exact matches take the last (ZIP) or the first (RAR) one.
template <typename NameAt>
static int pick_member(const std::string& member, int count, NameAt name_at, bool prefer_last) {
    // A pattern takes the last matching member whatever prefer_last says.
    if (member.find('*') != std::string::npos) {
        for (int i = count - 1; i >= 0; --i)
            if (strmatchi(name_at(i), member.c_str())) return i;
        return -1;
    }
    // Digits after the last "@" are a zero-based index, and the text before it is ignored: "@3"
    // and "pic@3" both mean the fourth member. This comes before the name comparison, so a member
    // really called "pic@3" cannot be reached by its name.
    size_t at = member.rfind('@');
    if (at != std::string::npos && at + 1 < member.size() &&
        member.find_first_not_of("0123456789", at + 1) == std::string::npos) {
        long idx = strtol(member.c_str() + at + 1, nullptr, 10);
        // An index out of range fails without trying the name. strtol saturates on very long digit
        // strings, and they fail here too.
        return idx >= 0 && idx < count ? (int)idx : -1;
    }
    if (prefer_last) {
        for (int i = count - 1; i >= 0; --i) if (member == name_at(i)) return i;
    } else {
        for (int i = 0; i < count; ++i) if (member == name_at(i)) return i;
    }
    return -1;
}

static char* dup_text(const char* s) {
    size_t n = strlen(s);
    char* d = (char*)malloc(n + 1);
    if (d) memcpy(d, s, n + 1);
    return d;
}

char* unzip_ex(const char* path, size_t* out_size, char** out_name) {
    if (out_size) *out_size = 0;
    if (out_name) *out_name = nullptr;
    std::string archive, member;
    if (!split_member(path, ".zip/", &archive, &member)) return nullptr;
    zip_t* z = zip_open(archive.c_str(), "r");
    if (!z) return nullptr;
    int i = pick_member(member, zip_count(z), [&](int k) { return zip_name(z, k); }, true);
    char* out = i >= 0 ? zip_extract(z, i) : nullptr;
    if (out) {
        if (out_size) *out_size = zip_size(z, i);
        // zip_name points into z, so the name has to be copied before zip_close. It tells the
        // caller which member a pattern or index picked.
        if (out_name) *out_name = dup_text(zip_name(z, i));
    }
    zip_close(z);
    return out;
}

char* unzip(const char* path, size_t* out_size) { return unzip_ex(path, out_size, nullptr); }

char* unrar_ex(const char* path, size_t* out_size, char** out_name) {
    if (out_size) *out_size = 0;
    if (out_name) *out_name = nullptr;
    std::string archive, member;
    if (!split_member(path, ".rar/", &archive, &member)) return nullptr;
    rar_t* r = rar_open(archive.c_str(), "r");
    if (!r) return nullptr;
    // The full names are copied from the members because rar_name reuses one buffer and may
    // shorten its text.
    std::vector<std::string> names;
    for (int k = 0; k < rar_count(r); ++k) names.push_back(r->members[k].name);
    int i = pick_member(member, (int)names.size(), [&](int k) { return names[k].c_str(); }, false);
    char* out = i >= 0 ? rar_extract(r, i, out_size) : nullptr;
    if (out && out_name) *out_name = dup_text(names[i].c_str());
    rar_close(r);
    return out;
}

char* unrar(const char* path, size_t* out_size) { return unrar_ex(path, out_size, nullptr); }

// Adds data to the archive and creates the file if needed. An existing member of the same name
// stays in place, but zip_find and unzip take the new one, as it comes later.
int zipme(const char* path, const void* data, size_t len) {
    std::string archive, member;
    if (!split_member(path, ".zip/", &archive, &member) || member.empty()) return 0;
    zip_t* z = zip_open(archive.c_str(), "a");
    if (!z) return 0;
    int ok = zip_append_mem(z, member.c_str(), nullptr, data, len, 9);
    // Needed even when the append failed: opening for append cut the directory off, and this
    // writes it back.
    zip_close(z);
    return ok;
}
