// TAP and TZX parsing. Every field read is bounds-checked: bytes beyond the
// image read as zero and data blocks are clipped to the bytes present.
#include "tape/tzx.h"
#include "tape/deck.h"
#include "app/config.h"
#include "app/util.h"
#include <string.h>
#include <strings.h>
#include <algorithm>
#include <string>

namespace {

struct Image {
    const uint8_t* p;
    size_t len;
    uint32_t u8(uint64_t off) const { return off < len ? p[off] : 0; }
    uint32_t u16(uint64_t off) const { return u8(off) | u8(off + 1) << 8; }
    uint32_t u24(uint64_t off) const { return u16(off) | u8(off + 2) << 16; }
    uint32_t u32(uint64_t off) const { return u16(off) | u16(off + 2) << 16; }
    // Number of bytes of [off, off + want) that lie inside the image.
    size_t avail(uint64_t off, uint64_t want) const {
        if (off >= len) return 0;
        uint64_t left = len - off;
        return (size_t)(want < left ? want : left);
    }
    const uint8_t* at(uint64_t off) const { return off < len ? p + off : p + len; }
};

void render_silence(int ms) { tape_render_pause(ms); }

bool text_starts_multipart(const std::string& t) {
    const char* s = t.c_str();
    return !strncasecmp(s, "SIDE", 4) || strcasestr(s, "SIDE ") || !strncasecmp(s, "LEVEL", 5) ||
           strcasestr(s, "LEVEL ") || t == "B" || t == "2";
}

// Generalized data (block 0x19). Returns the offset of the next block.
uint64_t render_generalized(const Image& im, uint64_t pos, bool& warn) {
    // nonzero: how many of the symbol's pulses are not 0; last: the last of
    // those; lead: how many come before the first 0.
    struct Symbol { uint8_t flags; uint16_t nonzero, last, lead; uint16_t pulse[256]; };
    static Symbol table[256];
    static const Symbol silent{};
    uint32_t defined = 0;   // symbols of the table in use that the image holds

    uint32_t pause = im.u16(pos + 5);
    uint32_t totp = im.u32(pos + 7), npp = im.u8(pos + 11), asp = im.u8(pos + 12);
    uint32_t totd = im.u32(pos + 13), npd = im.u8(pos + 17), asd = im.u8(pos + 18);
    if (!asp) asp = 256;
    if (!asd) asd = 256;
    uint64_t off = pos + 19;
    int saved_level = tape_level;

    // Reads only what the image holds: a 19-byte header may announce 256
    // symbols of 255 pulses. Symbols past its end are silent (see sym_at).
    auto read_table = [&](uint32_t count, uint32_t npulses) {
        uint64_t end = off + (uint64_t)count * (1 + 2 * npulses);
        defined = 0;
        for (uint32_t s = 0; s < count && off < im.len; s++, defined++) {
            Symbol& sym = table[s];
            sym.flags = (uint8_t)im.u8(off++);
            sym.nonzero = sym.last = 0;
            sym.lead = (uint16_t)npulses;
            for (uint32_t k = 0; k < npulses; k++, off += 2) {
                sym.pulse[k] = (uint16_t)im.u16(off);
                if (sym.pulse[k]) { sym.nonzero++; sym.last = sym.pulse[k]; }
                else if (sym.lead == npulses) sym.lead = (uint16_t)k;
            }
        }
        off = end;
    };
    auto sym_at = [&](uint32_t s) -> const Symbol& { return s < defined ? table[s] : silent; };

    if (totp > 0) {
        read_table(asp, npp);
        // The stream cannot hold more entries than the bytes present.
        uint64_t entries = totp, room = im.avail(off, (uint64_t)totp * 3) / 3;
        if (entries > room) entries = room;
        for (uint64_t i = 0; i < entries && !tape_overflow; i++, off += 3) {
            const Symbol& sym = sym_at(im.u8(off));
            uint32_t reps = im.u16(off + 1);
            int pulses = sym.nonzero, single = sym.last;
            tape_render_polarity(sym.flags);
            // Refused before rendering: three bytes can ask for 16 million pulses.
            if (pulses > 1 && (uint64_t)reps * (uint64_t)pulses > tape_room()) { tape_overflow = 1; break; }
            if (pulses == 1) {
                tape_render_pilot((int)reps, single);
            } else if (pulses > 1 && reps) {
                // One repetition rendered, the others copied from it.
                int32_t from = voc_len;
                for (uint32_t k = 0; k < npp; k++)
                    if (sym.pulse[k]) tape_render_pilot(1, sym.pulse[k]);
                tape_repeat(from, reps - 1);
            }
        }
        off = pos + 19 + (uint64_t)asp * (1 + 2 * npp) + (uint64_t)totp * 3;
    }

    if (totd > 0) {
        read_table(asd, npd);
        uint32_t nb = 0;
        while ((1u << nb) < asd) nb++;   // ceil(log2(asd))
        if (nb != 1 && nb != 8) warn = true;
        uint64_t ds = ((uint64_t)nb * totd + 7) / 8;
        uint64_t symbols = totd;
        // Symbols of no pulses, or one silent symbol repeated: nothing to render.
        if (!npd || (!nb && !sym_at(0).lead)) symbols = 0;
        if (nb) {
            uint64_t room = (uint64_t)im.avail(off, ds) * 8 / nb;
            if (symbols > room) symbols = room;
        }
        uint64_t bit = 0;
        for (uint64_t i = 0; i < symbols && !tape_overflow; i++) {
            uint32_t s = 0;
            for (uint32_t b = 0; b < nb; b++, bit++)
                s = s << 1 | ((im.u8(off + (bit >> 3)) >> (7 - (bit & 7))) & 1);
            const Symbol& sym = sym_at(s);
            tape_render_polarity(sym.flags);
            tape_render_sequence(sym.pulse, sym.lead);
        }
        off += ds;
    }

    tape_render_polarity(saved_level);
    tape_render_pause((int)pause);
    return off;
}

}  // namespace

int tap_load(const uint8_t* data, size_t len) {
    Image im{data, len};
    if (!data || len < 2 || im.u16(0) != 19) return 0;
    tape_reset();
    tape_limit(len);
    if (ZX_FLASHLOAD) {
        TAP_sof = TAP_pof = data;
        TAP_eof = data + len;
    }
    for (uint64_t pos = 0; pos < len && !tape_overflow; ) {
        uint32_t n = im.u16(pos);
        if (n <= 2) break;
        size_t have = im.avail(pos + 2, n);
        if (!have) break;
        uint8_t flag = data[pos + 2];
        tape_render_standard(data + pos + 2, have, flag < 0x80 ? 8063 : 3223);
        pos += 2 + (uint64_t)n;
    }
    if (tape_overflow) return tape_refuse_overflow();
    tape_finish();
    return 1;
}

int tzx_load(const uint8_t* data, size_t len) {
    if (!data || len < 8 || memcmp(data, "ZXTape!\x1A", 8)) return 0;
    Image im{data, len};
    tape_reset();
    tape_limit(len);

    bool warn = false, ok = true;
    uint64_t pos = 10;
    int index = 0;
    // One open loop at a time, as the format defines them.
    bool loop_open = false, repeating = false;
    int loop_left = 0, loop_index = 0;
    int32_t loop_mark = 0;
    int loop_stops = 0;
    uint64_t loop_pos = 0;
    // Bound on the blocks walked, so loops over blocks that render little end
    // soon; like the elements, it grows with the image. A tape that needs more
    // is refused.
    uint64_t steps = 0;
    bool walked_too_far = false;
    const uint64_t max_steps = std::min<uint64_t>(50000000, 131072 + 8 * (uint64_t)len);

    while (pos < len && !tape_overflow) {
        if (++steps > max_steps) { walked_too_far = true; break; }
        uint32_t id = im.u8(pos);
        uint64_t next;
        if (id >= 0x11 && id <= 0x1F) tape_has_turbo = 1;
        switch (id) {
        case 0x10: {
            uint32_t pause = im.u16(pos + 1), l = im.u16(pos + 3);
            const uint8_t* d = im.at(pos + 5);
            size_t have = im.avail(pos + 5, l);
            uint32_t count = (have && d[0] >= 0x80) ? 3223 : 8063;
            if (have >= 2 && d[0] == 0x00 && d[1] == 0x00) {
                // A later program header on a multi-part tape: wait for the user there.
                if (len > 10 && (double)(pos - 10) / (double)(len - 10) >= 0.015) render_silence(50000);
                if (index <= 1) pause = 0;
            }
            tape_render_full(d, have, 8, 2168, 667, 735, (int)count, 855, 1710, (int)pause);
            next = pos + 5 + l;
            break;
        }
        case 0x11: {
            uint32_t l = im.u24(pos + 16);
            tape_render_full(im.at(pos + 19), im.avail(pos + 19, l), (int)im.u8(pos + 13), (int)im.u16(pos + 1),
                             (int)im.u16(pos + 3), (int)im.u16(pos + 5), (int)im.u16(pos + 11), (int)im.u16(pos + 7),
                             (int)im.u16(pos + 9), (int)im.u16(pos + 14));
            next = pos + 19 + l;
            break;
        }
        case 0x12:
            tape_render_pilot((int)im.u16(pos + 3), (int)im.u16(pos + 1));
            next = pos + 5;
            break;
        case 0x13: {
            uint32_t n = im.u8(pos + 1);
            for (uint32_t i = 0; i < n && pos + 2 + 2 * i < len; i++) tape_render_sync((int)im.u16(pos + 2 + 2 * i));
            next = pos + 2 + 2 * (uint64_t)n;
            break;
        }
        case 0x14: {
            uint32_t l = im.u24(pos + 8);
            tape_render_data(im.at(pos + 11), im.avail(pos + 11, l), (int)im.u8(pos + 5), (int)im.u16(pos + 1),
                             (int)im.u16(pos + 3), 2);
            tape_render_pause((int)im.u16(pos + 6));
            next = pos + 11 + l;
            break;
        }
        case 0x15: {
            uint32_t tps = im.u16(pos + 1), used = im.u8(pos + 5), l = im.u24(pos + 6);
            size_t have = im.avail(pos + 9, l);
            const uint8_t* d = im.at(pos + 9);
            if (used > 8) used = 8;
            for (size_t i = 0; i < have && !tape_overflow; i++) {
                uint32_t bits = i + 1 == have && have == l ? used : 8;
                for (uint32_t b = 0; b < bits; b++) tape_render_bit((d[i] << b) & 0x80, (int)tps);
            }
            tape_render_stop();
            next = pos + 9 + l;
            break;
        }
        case 0x16: case 0x17: case 0x18:
            next = pos + 5 + (uint64_t)im.u32(pos + 1);
            break;
        case 0x19:
            next = render_generalized(im, pos, warn);
            break;
        case 0x20: {
            uint32_t ms = im.u16(pos + 1);
            if (ms) tape_render_pause((int)ms);
            else { tape_render_stop(); render_silence(50000); }
            next = pos + 3;
            break;
        }
        case 0x21: next = pos + 2 + im.u8(pos + 1); break;
        case 0x22: next = pos + 1; break;
        case 0x23: next = pos + 3; break;
        case 0x24:
            loop_open = true;
            repeating = false;
            loop_left = (int)im.u16(pos + 1);
            loop_pos = pos + 3;
            loop_mark = voc_len;
            loop_index = index + 1;
            next = pos + 3;
            break;
        case 0x25:
            next = pos + 1;
            if (loop_open) {
                // A pass that rendered nothing once past the first blocks renders nothing
                // again: the remaining repetitions can be dropped.
                bool idle = voc_len == loop_mark && loop_index >= 2;
                if (--loop_left > 0 && !idle && repeating) {
                    // The second pass began where every later one begins, past
                    // the first two blocks and with its messages already shown:
                    // the passes left render what it rendered. Copied, not walked.
                    int stops = tape_num_stops - loop_stops;
                    tape_repeat(loop_mark, (uint64_t)loop_left);
                    if (!tape_overflow) tape_num_stops += stops * loop_left;
                    loop_open = repeating = false;
                } else if (loop_left > 0 && !idle) {
                    next = loop_pos;
                    loop_stops = tape_num_stops;
                    loop_mark = voc_len;
                    loop_index = index + 1;
                    repeating = true;
                } else {
                    loop_open = repeating = false;
                }
            }
            break;
        case 0x26: next = pos + 3 + 2 * (uint64_t)im.u16(pos + 1); break;
        case 0x27: next = pos + 1; break;
        case 0x28: next = pos + 3 + im.u16(pos + 1); break;
        case 0x2A:
            if (ZX < 128) tape_render_stop();
            render_silence(50000);
            next = pos + 5;
            break;
        case 0x2B:
            tape_render_pulses(1, 1, im.u8(pos + 5) ? 3 : 2, 'n');
            next = pos + 5 + (uint64_t)im.u32(pos + 1);
            break;
        case 0x30: {
            // The text test costs several times a plain block's step: counted so,
            // a loop over thousands of texts ends as soon as one over groups.
            steps += 7;
            uint32_t n = im.u8(pos + 1);
            std::string t((const char*)im.at(pos + 2), im.avail(pos + 2, n));
            if (index >= 2 && text_starts_multipart(t)) render_silence(50000);
            next = pos + 2 + n;
            break;
        }
        case 0x31: {
            uint32_t n = im.u8(pos + 2);
            // Shown once: a message inside a repeated loop would otherwise pop up again each pass.
            if (!repeating) {
                std::string t((const char*)im.at(pos + 3), im.avail(pos + 3, n));
                alert(t.c_str());
            }
            next = pos + 3 + n;
            break;
        }
        case 0x32: next = pos + 3 + im.u16(pos + 1); break;
        case 0x33: next = pos + 2 + 3 * (uint64_t)im.u8(pos + 1); break;
        case 0x34: next = pos + 9; break;
        case 0x35: next = pos + 21 + (uint64_t)im.u32(pos + 17); break;
        case 0x40: next = pos + 5 + im.u24(pos + 2); break;
        case 0x5A:
            if (index > 1) render_silence(50000);
            next = pos + 10;
            break;
        default:
            printfx("tzx: unknown block id 0x%02X at offset %llu\n", id, (unsigned long long)pos);
            ok = false;
            next = len;
            break;
        }
        if (!ok) break;
        index++;
        pos = next;
    }
    if (walked_too_far) return tape_refuse_damaged();
    if (tape_overflow) return tape_refuse_overflow();
    tape_finish();
    if (warn) alert("Report this tape: TZX block $19 not fully supported.");
    return ok ? 1 : 0;
}
