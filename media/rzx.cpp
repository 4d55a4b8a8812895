// RZX playback. The recording is kept in memory; input blocks whose frames
// are compressed are inflated on demand through one zlib stream.
#include "media/rzx.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/util.h"
#include "machine/machine.h"
#include "media/loader.h"
#include "media/rzx_record.h"

// Plays back an RZX recording held in memory: snapshots inside it go to an event handler, and the
// recorded port values are served one frame at a time. Starting checks the block chain, then walks
// it to the first input block, mounting snapshots on the way. After that each RZX_tick has
// rzx_update fetch one frame into a buffer, which rzx_port_read drains until the next tick. The
// position, the zlib stream and the buffer are globals, so one replay exists at a time, and its
// end or an error goes through rzx_close.
int rzx;
int rzx_status;
uint32_t rzx_frame;
uint64_t rzx_counter;
uint16_t rzx_icount;
uint32_t rzx_tstates;
uint8_t rzx_last_port;
int rzx_protected;
char rzx_creator[20];

namespace {
std::vector<uint8_t> file;       // the whole recording
std::string file_folder;          // folder of the recording (external snapshots)
// While a compressed block is open this stays at the start of its data, since zlib keeps its own
// position in zs; it moves on when the block is left.
size_t pos;                       // read position in file
size_t block_end;                 // end of the open input block
uint32_t frames_left;
uint8_t input[32768];
// prev_count keeps the length of the last list read into input, for frames that repeat it.
int input_count, input_pos, prev_count;
z_stream zs;
bool zs_open;
// Above zero, RZX_load refuses, so that mounting a snapshot cannot replace the recording being
// walked.
int loading_depth;                // snapshot loads nested inside a replay
int (*handler)(int, const void*);

// Borrowed pointers, valid only during the handler call: the name and bytes belong to
// snapshot_block and are released when it returns.
struct snapshot_event {
    const char* name;
    const uint8_t* bytes;
    size_t len;
};

// The casts come before the shifts because a top byte of 0x80 or more shifted left by 24 would not
// fit a signed int.
uint32_t le32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

// May be called at any time: zs_open keeps inflateEnd from running on a stream that was not set
// up.
void stream_end() {
    if (zs_open) inflateEnd(&zs);
    zs_open = false;
}

// Reads n bytes of the open input block (inflating when compressed).
bool block_read(void* dst, size_t n) {
    if (n == 0) return true;
    if (rzx_status & 8) {
        if (!zs_open) return false;
        zs.next_out = (Bytef*)dst;
        zs.avail_out = (uInt)n;
        while (zs.avail_out) {
            int rc = inflate(&zs, Z_NO_FLUSH);
            // The stream may end exactly on the last byte wanted; ending with output still owed
            // means the block holds fewer frames than it declares.
            if (rc == Z_STREAM_END && zs.avail_out) return false;
            if (rc != Z_OK && rc != Z_STREAM_END) return false;
            if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out) return false;
        }
        return true;
    }
    if (pos > block_end || block_end - pos < n) return false;
    memcpy(dst, &file[pos], n);
    pos += n;
    return true;
}

// Without a handler events are dropped and 0 is returned. RZX_play and RZX_load install it before
// parsing starts.
int report(int event, const void* data) { return handler ? handler(event, data) : 0; }

// Embedded or external snapshot block at file[at], length blen.
void snapshot_block(size_t at, size_t blen) {
    if (blen < 17) return;
    const uint8_t* b = &file[at];
    uint32_t flags = le32(b + 5);
    char ext[5];
    memcpy(ext, b + 9, 4);
    ext[4] = 0;
    // The extension becomes part of the name given to the handler, so anything but letters and
    // digits is replaced by an underscore.
    for (char& c : ext) if (c && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
    uint32_t ulen = le32(b + 13);
    if (flags & 1) {
        // External snapshot: checksum, then the file name.
        if (blen < 21) return;
        std::string name((const char*)b + 21, blen - 21);
        name = name.c_str();  // cut at the first zero
        if (name.empty()) return;
        size_t size = 0;
        char* data = readfile(name.c_str(), &size);
        // The name is tried as written first, then relative to the recording's folder, which is
        // empty for recordings opened from memory.
        if (!data && name[0] != '/' && !file_folder.empty()) data = readfile((file_folder + name).c_str(), &size);
        if (!data) return;
        snapshot_event ev = {basename_of(name.c_str()), (const uint8_t*)data, size};
        report(2, &ev);
        free(data);
        return;
    }
    const uint8_t* body = b + 17;
    size_t body_len = blen - 17;
    std::vector<uint8_t> unpacked;
    if (flags & 2) {
        // A snapshot is at most a few hundred KiB; refuse sizes no zlib stream
        // of this length can produce.
        if (ulen == 0 || (uint64_t)ulen > (uint64_t)body_len * 1040 + 1024) return;
        unpacked.resize(ulen);
        uLongf out_len = ulen;
        if (uncompress(unpacked.data(), &out_len, body, (uLong)body_len) != Z_OK) return;
        // The stream may unpack to less than declared; the handler gets the real length.
        unpacked.resize(out_len);
        body = unpacked.data();
        body_len = unpacked.size();
    }
    std::string name = std::string("rzxtemp.") + ext;
    snapshot_event ev = {name.c_str(), body, body_len};
    report(2, &ev);
}

// From pos: walks blocks, loading snapshots, up to the next input block.
int seek_irb() {
    for (;;) {
        if (pos + 5 > file.size()) return RZX_FINISHED;
        uint8_t id = file[pos];
        uint32_t blen = le32(&file[pos + 1]);
        // The length counts the 5 bytes of id and length, so a smaller one is malformed, and 0
        // would keep the walk on the same block for ever.
        if (blen < 5) return RZX_INVALID;
        // A last block cut short is used as far as it goes: at 1000 with length 500 in a file of
        // 1200 bytes, end is 1200.
        size_t end = pos + blen > file.size() ? file.size() : pos + blen;
        if (id == 0x30) {
            snapshot_block(pos, end - pos);
            pos = end;
            continue;
        }
        if (id == 0x80) {
            if (end - pos < 18) return RZX_INVALID;
            const uint8_t* b = &file[pos];
            frames_left = le32(b + 5);
            rzx_tstates = le32(b + 10);
            uint32_t flags = le32(b + 14);
            rzx_status = (rzx_status | 2) & ~8;
            if (flags & 2) rzx_status |= 8;
            pos += 18;
            block_end = end;
            report(3, &rzx_tstates);
            stream_end();
            if (rzx_status & 8) {
                memset(&zs, 0, sizeof zs);
                if (inflateInit(&zs) != Z_OK) return RZX_NOMEMORY;
                zs_open = true;
                // zlib reads straight from file, so its storage must not change while the stream
                // is open; rzx_close ends the stream before clearing it.
                zs.next_in = &file[pos];
                zs.avail_in = (uInt)(block_end - pos);
            }
            return RZX_OK;
        }
        pos = end;
    }
}
}  // namespace

// Walks the blocks without touching the playback state. Stricter than playback: a block running
// past the end gives 0 instead of being cut to fit.
int rzx_snapshot_model(const uint8_t* bytes, size_t len) {
    if (!bytes || len < 10 || memcmp(bytes, "RZX!", 4) != 0) return 0;
    // A recording held inside the recording's own snapshot is no snapshot.
    static int depth;
    if (depth) return 0;
    for (size_t p = 10; p + 5 <= len;) {
        const uint8_t* b = bytes + p;
        uint32_t blen = le32(b + 1);
        if (blen < 5 || blen > len - p) return 0;
        if (b[0] == 0x80) return 0;  // input before any snapshot
        if (b[0] != 0x30) {
            p += blen;
            continue;
        }
        if (blen < 17) return 0;
        uint32_t flags = le32(b + 5), ulen = le32(b + 13);
        if (flags & 1) return 0;  // an external file: not known from here
        const uint8_t* body = b + 17;
        size_t body_len = blen - 17;
        std::vector<uint8_t> unpacked;
        if (flags & 2) {
            if (ulen == 0 || (uint64_t)ulen > (uint64_t)body_len * 1040 + 1024) return 0;
            unpacked.resize(ulen);
            uLongf out_len = ulen;
            if (uncompress(unpacked.data(), &out_len, body, (uLong)body_len) != Z_OK) return 0;
            body = unpacked.data();
            body_len = out_len;
        }
        ++depth;
        int model = guess_v1(body, body_len);
        --depth;
        return model;
    }
    return 0;
}

const char* rzx_result_name(int code) {
    switch (code) {
        case RZX_OK: return "RZX_OK";
        case RZX_NOTFOUND: return "RZX_NOTFOUND";
        case RZX_INVALID: return "RZX_INVALID";
        case RZX_FINISHED: return "RZX_FINISHED";
        case RZX_UNSUPPORTED: return "RZX_UNSUPPORTED";
        case RZX_NOMEMORY: return "RZX_NOMEMORY";
        case RZX_SYNCLOST: return "RZX_SYNCLOST";
    }
    return "RZX_UNKNOWN";
}

void rzx_close(void) {
    stream_end();
    file.clear();
    file.shrink_to_fit();
    if (rzx == 1) rzx = 0;  // a recording goes on
    rzx_status = 0;
    frames_left = 0;
    input_count = input_pos = prev_count = 0;
}

int rzx_playback_mem(const uint8_t* bytes, size_t len) {
    // This empties file, so bytes must not point into it.
    rzx_close();
    if (!bytes || len < 10 || memcmp(bytes, "RZX!", 4) != 0) return RZX_INVALID;
    file.assign(bytes, bytes + len);
    rzx_protected = 0;
    memset(rzx_creator, 0, sizeof rzx_creator);
    // First pass: validate the block chain and note creator and security.
    for (size_t p = 10; p + 5 <= file.size();) {
        uint32_t blen = le32(&file[p + 1]);
        if (blen == 0 || blen < 5) { rzx_close(); return RZX_INVALID; }
        // A creator block cut short by the end of the file keeps what is there.
        if (file[p] == 0x10 && blen >= 25) memcpy(rzx_creator, &file[p + 5], std::min<size_t>(19, file.size() - p - 5));
        if (file[p] == 0x20) rzx_protected = 1;
        if (blen > file.size() - p) break;
        p += blen;
    }
    pos = 10;
    report(1, rzx_creator);
    rzx = 1;
    rzx_status = 0;
    // Mounts the snapshots ahead of the first input block, so the machine is already in its
    // starting state when this returns.
    int rc = seek_irb();
    if (rc != RZX_OK) { rzx_close(); return rc; }
    input_count = input_pos = prev_count = 0;
    return RZX_OK;
}

int rzx_playback(const char* path) {
    size_t len = 0;
    char* data = readfile(path, &len);
    if (!data) return RZX_NOTFOUND;
    const char* base = basename_of(path);
    // Keeps the trailing separator, as snapshot_block appends the name directly. It must be set
    // before parsing, which already loads external snapshots.
    file_folder.assign(path, (size_t)(base - path));
    int rc = rzx_playback_mem((const uint8_t*)data, len);
    free(data);
    return rc;
}

int RZX_callback(int event, const void* data) {
    switch (event) {
        case 1: return 0;
        case 2: {
            const snapshot_event* ev = (const snapshot_event*)data;
            if (!ev || !ev->bytes || ev->len == 0) return 0;
            // A snapshot inside a recording never starts another replay.
            ++loading_depth;
            mount(ev->name, ev->bytes, ev->len, false);
            --loading_depth;
            return 0;
        }
        case 3:
            // Taken after the block's snapshot was mounted, so the count starts from the machine
            // as it now stands.
            rzx_counter = cpu.m1_count;
            rzx_tstates = data ? *(const uint32_t*)data : 0;
            return 0;
    }
    return -2;
}

static void reset_counters() {
    rzx_frame = 0;
    rzx_counter = 0;
    rzx_last_port = 0;
}

bool RZX_play(const char* path, int mode) {
    (void)mode;
    // Comes before parsing, because the first input block sets rzx_counter again through the
    // handler.
    reset_counters();
    handler = RZX_callback;
    file_folder.clear();
    if (rzx_playback(path) != RZX_OK) {
        alert("Unable to start playback");
        return false;
    }
    return true;
}

bool RZX_load(const uint8_t* bytes, size_t len) {
    if (!bytes || len < 4 || memcmp(bytes, "RZX!", 4) != 0) return false;
    if (loading_depth) return false;
    reset_counters();
    handler = RZX_callback;
    file_folder.clear();
    ++loading_depth;
    int rc = rzx_playback_mem(bytes, len);
    --loading_depth;
    if (rc != RZX_OK) {
        alert("Unable to start playback");
        return false;
    }
    return true;
}

// Loads the next frame: a fetch count and a value count, 16 bits each, then the values. When the
// block's frames are used up it first moves to the next input block, which may mount a snapshot.
int rzx_update(uint16_t* fetch_count) {
    if (!(rzx_status & 2) || frames_left == 0) {
        stream_end();
        rzx_status &= ~(2 | 8);
        // Skips what is left of the old block, including all the data of a compressed one, so that
        // seek_irb starts on a block header.
        if (block_end > pos) pos = block_end;
        int rc = seek_irb();
        if (rc != RZX_OK) return rc;
    }
    uint8_t head[4];
    if (!block_read(head, 4)) return RZX_INVALID;
    rzx_icount = le16(head);
    uint16_t count = le16(head + 2);
    if (fetch_count) *fetch_count = rzx_icount;
    if (count != 0 && count != 0xFFFF) {
        if (count > sizeof input) return RZX_INVALID;
        if (!block_read(input, count)) return RZX_INVALID;
        input_count = prev_count = count;
    } else {
        // For 0xFFFF the buffer still holds the previous list, so rewinding input_pos is enough:
        // after a frame of 3 values, the same 3 are served again.
        input_count = prev_count;
    }
    input_pos = 0;
    --frames_left;
    return RZX_OK;
}

void RZX_tick(void) {
    if (rzx != 1) {
        if (rzx == 2) rzx_record_tick();
        return;
    }
    rzx_counter = cpu.m1_count;
    // A snapshot between two input blocks is loaded here, as the interrupt
    // that starts the block's first frame is raised: it still applies to it.
    const uint64_t int_line = pins & ZXPIN_INT;
    int rc = rzx_update(&rzx_icount);
    pins |= int_line;
    // The normal end of a recording arrives here too, as RZX_FINISHED (-3). rzx_frame is left
    // alone and still tells how many frames were played.
    if (rc != RZX_OK) {
        rzx_close();
        alert(va("rzx playback err: %d", rc));
        return;
    }
    ++rzx_frame;
}

uint8_t rzx_port_read(void) {
    // Reads past the end do not advance input_pos: a list of 2 gives both values, then 0xFA until
    // rzx_update brings the next frame.
    uint8_t v = input_pos < input_count ? input[input_pos++] : 0xFA;
    rzx_last_port = v;
    return v;
}

void RZX_stop(void) {
    rzx_close();
    reset_counters();
}

void RZX_reset(void) { RZX_stop(); }
