// PZX and CSW parsing into the deck's pulse elements.
#include "tape/pzx.h"
#include "tape/deck.h"
#include "app/config.h"
#include "app/util.h"
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

// Both loaders check the signature, empty the deck, bound it by the image's size and then append
// pulses in file order through the deck's render calls, finishing with tape_finish and returning
// 1. The PZX loader walks tagged blocks and hands pulse and data blocks to helpers, while the CSW
// loader unpacks its run lengths first if they are compressed and renders them in one loop. The
// loops stop once tape_overflow is set, and the load then ends in tape_refuse_overflow instead of
// tape_finish.
inline uint32_t rd16(const uint8_t* p) { return p[0] | p[1] << 8; }
inline uint32_t rd32(const uint8_t* p) { return rd16(p) | rd16(p + 2) << 16; }

void pzx_puls(const uint8_t* d, size_t size) {
    size_t i = 0;
    // Reads without a bounds check, so each call must follow a test that two bytes remain.
    auto word = [&]() -> uint32_t { uint32_t w = rd16(d + i); i += 2; return w; };
    while (i + 2 <= size && !tape_overflow) {
        uint32_t count = 1, dur = word();
        // A first word above 0x8000 is a repeat count: 0x8003 then 0x0878 gives three pulses of
        // 2168. Exactly 0x8000 is not a count and falls through to the long form below.
        if (dur > 0x8000) {
            count = dur & 0x7FFF;
            if (i + 2 > size) break;
            dur = word();
        }
        // Long durations carry their upper 15 bits here and the lower 16 in the next word: after a
        // count word, 0x8001 then 0x0000 gives 65536.
        if (dur > 0x7FFF) {
            if (i + 2 > size) break;
            dur = ((dur & 0x7FFF) << 16) | word();
        }
        if (dur != 2168 && dur != 667 && dur != 735) tape_has_turbo = 1;
        // Durations are stretched by 5 percent and the fraction is dropped, so 2168 becomes 2276.
        uint64_t len = (uint64_t)(float)((double)dur * 1.05);
        tape_render_pulses(len, count, tape_level, 'l');
    }
}

void pzx_data(const uint8_t* d, size_t size) {
    if (size < 8) return;
    uint32_t bits = rd32(d), tail = rd16(d + 4), p0 = d[6], p1 = d[7];
    int level = bits >> 31;
    bits &= 0x7FFFFFFF;
    size_t need = 8 + 2 * (size_t)(p0 + p1);
    if (size < need) return;
    // The pulse counts are single bytes, so at most 255 entries of each table are filled.
    uint32_t s0[256], s1[256];
    for (uint32_t k = 0; k < p0; k++) s0[k] = rd16(d + 8 + 2 * k);
    for (uint32_t k = 0; k < p1; k++) s1[k] = rd16(d + 8 + 2 * p0 + 2 * k);
    if (p0 != 2 || p1 != 2 || (p0 && s0[0] != 855) || (p1 && s1[0] != 1710)) tape_has_turbo = 1;
    const uint8_t* data = d + need;
    uint64_t have_bits = (uint64_t)(size - need) * 8;
    // A bit count larger than the block holds is cut to the bytes present, which keeps the loop
    // inside the data.
    if (bits > have_bits) bits = (uint32_t)have_bits;
    for (uint32_t b = 0; b < bits && !tape_overflow; b++) {
        bool one = (data[b >> 3] << (b & 7)) & 0x80;
        const uint32_t* list = one ? s1 : s0;
        uint32_t n = one ? p1 : p0;
        for (uint32_t k = 0; k < n; k++) {
            // With the list 500, 0, 300 this yields one pulse of 800 and a single level flip. A
            // zero in last place has no successor to join and is not merged.
            uint64_t v = list[k];
            // A zero-length pulse means no edge: it joins its neighbours.
            while (k + 2 < n && list[k + 1] == 0) { v += list[k + 2]; k += 2; }
            // The code takes effect when the pulse ends, so a pulse played at level 1 gets code 2
            // (low) and one at level 0 gets code 3 (high). The level carries over from bit to bit
            // and into the tail pulse.
            tape_render_pulses(v, 1, 3 - level, 'L');
            level = 1 - level;
        }
    }
    tape_render_pulses(tail, 1, 3 - level, 'L');
}

}  // namespace

int pzx_load(const uint8_t* data, size_t len) {
    if (!data || len < 4 || memcmp(data, "PZXT", 4)) return 0;
    tape_reset();
    tape_limit(len);
    tape_has_turbo = 1;
    for (size_t pos = 0; pos + 8 <= len && !tape_overflow; ) {
        const uint8_t* tag = data + pos;
        uint64_t size = rd32(data + pos + 4);
        uint64_t left = len - pos - 8;
        bool cut = size > left;   // a block running past the end is the last one read
        if (cut) size = left;
        const uint8_t* d = data + pos + 8;
        if (!memcmp(tag, "PZXT", 4)) {
            if (size >= 1 && d[0] > 1) {
                alert(va("invalid pzx version found (%d,%d)", d[0], size >= 2 ? d[1] : 0));
                return 0;
            }
        } else if (!memcmp(tag, "PULS", 4)) {
            pzx_puls(d, (size_t)size);
        } else if (!memcmp(tag, "DATA", 4)) {
            pzx_data(d, (size_t)size);
        } else if (!memcmp(tag, "PAUS", 4)) {
            if (size >= 4) {
                uint32_t v = rd32(d);
                // The top bit picks the forced level, 2 or 3, and the rest is a duration in
                // T-states cut to whole milliseconds: 0x80000000 + 7000 gives 2 ms with code 3.
                tape_render_pause2((int)((v & 0x7FFFFFFF) / 3500), 2 | (int)(v >> 31));
            }
        } else if (!memcmp(tag, "STOP", 4)) {
            uint32_t flags = size >= 2 ? rd16(d) : 0;
            // Flag 1 makes the stop conditional: it is left out when ZX is above 127. A block too
            // short for flags counts as 0 and stops on every model.
            if (!(flags == 1 && ZX > 127)) tape_render_stop();
        } else if (!memcmp(tag, "BRWS", 4)) {
            printfx("pzx: %s\n", std::string((const char*)d, (size_t)size).c_str());
        }
        if (cut) break;
        pos += 8 + (size_t)size;
    }
    if (tape_overflow) return tape_refuse_overflow();
    tape_finish();
    return 1;
}

// Inflates a zlib stream, growing the output as needed up to `limit` bytes.
static bool inflate_all(const uint8_t* src, size_t n, size_t hint, size_t limit, std::vector<uint8_t>& out) {
    z_stream zs;
    // Zeroed allocator fields make zlib use its own allocation functions.
    memset(&zs, 0, sizeof(zs));
    if (inflateInit(&zs) != Z_OK) return false;
    // The stated size is only a hint: the first buffer never exceeds what the
    // stream can unpack to.
    size_t first = hint < 65536 ? 65536 : hint;
    out.resize(first > limit ? limit : first);
    zs.next_in = (Bytef*)src;
    zs.avail_in = (uInt)(n > 0xFFFFFFFFu ? 0xFFFFFFFFu : n);
    size_t used = 0;
    int r = Z_OK;
    for (;;) {
        // Recomputed on each pass because the resize below may move the buffer.
        zs.next_out = out.data() + used;
        zs.avail_out = (uInt)(out.size() - used);
        r = inflate(&zs, Z_NO_FLUSH);
        used = out.size() - zs.avail_out;
        if (r == Z_STREAM_END) break;
        if (r != Z_OK && r != Z_BUF_ERROR) break;
        if (zs.avail_out) { r = Z_DATA_ERROR; break; }   // input ended before the stream did
        if (out.size() >= limit) { r = Z_MEM_ERROR; break; }
        // Doubles up to the limit, so the next pass has room to continue the same stream.
        out.resize(out.size() * 2 > limit ? limit : out.size() * 2);
    }
    inflateEnd(&zs);
    out.resize(used);
    return r == Z_STREAM_END;
}

int csw_load(const uint8_t* data, size_t len) {
    if (!data || len <= 31 || memcmp(data, "Compressed Square Wave\x1A", 23)) return 0;
    // Major and minor join into one number: 1.1 becomes 101, 2.0 becomes 200.
    int version = data[23] * 100 + data[24];
    if (version != 101 && version != 200) {
        alert("error: unknown .csw version");
        return 0;
    }
    uint32_t rate, total = 0;
    int compression, flags;
    size_t start;
    if (version == 101) {
        rate = rd16(data + 25);
        compression = data[27];
        flags = data[28];
        start = 32;
    } else {
        // The longer header is read up to byte 35, beyond what the first length test covers.
        if (len < 36) { alert("error: cant decompress csw2 file"); return 0; }
        rate = rd32(data + 25);
        total = rd32(data + 29);
        compression = data[33];
        flags = data[34];
        start = 52 + (size_t)data[35];
    }
    // Keeps len - start from wrapping around; a header reaching past the end leaves no runs.
    if (start > len) start = len;
    if (compression != 1 && compression != 2) {
        alert(va("error: unsupported .csw compression method (%d)", compression));
        return 0;
    }
    if (!rate) {
        alert("error: invalid .csw sample rate (0 Hz)");
        return 0;
    }
    std::vector<uint8_t> unpacked;
    const uint8_t* rle = data + start;
    size_t rle_len = len - start;
    if (compression == 2) {
        // Each pulse takes one byte, five when long; more than that never fits the
        // deck, and zlib cannot unpack more than about 1032 bytes from one.
        const size_t limit = std::min<size_t>((size_t)TAPE_CAPACITY * 5, rle_len * 1040 + 1024);
        if (!inflate_all(rle, rle_len, total, limit, unpacked)) {
            alert("error: cant decompress csw2 file");
            return 0;
        }
        rle = unpacked.data();
        rle_len = unpacked.size();
    }

    // T-states per sample, rounded down: 44100 Hz gives 79.
    uint32_t tps = 3483900 / rate;
    // The header checks and the unpacking come before this, so an image they reject leaves the
    // deck as it was.
    tape_reset();
    // Each unpacked byte of run lengths describes at most one pulse run; zlib
    // packs a steady tone a thousand to one, real tapes average far below the
    // runs per file byte credited for it.
    tape_limit(len, compression == 2 ? rle_len : 0);
    tape_has_turbo = 1;
    int c = flags ? 3 : 2;
    for (size_t i = 0; i < rle_len && !tape_overflow; ) {
        uint32_t n = rle[i++];
        // A zero byte announces a 32-bit run length: 00 10 27 00 00 is a run of 10000 samples.
        if (!n) {
            if (i + 4 > rle_len) break;
            n = rd32(rle + i);
            i += 4;
        }
        // One pulse per sample, all with the same forced level: at 44100 Hz a run of 20 is 20
        // pulses of 79 T-states. The first sets the level at its end and the others hold it.
        tape_render_pulses(tps, n, c, 'L');
        c = c == 2 ? 3 : 2;
    }
    if (tape_overflow) return tape_refuse_overflow();
    tape_finish();
    return 1;
}
