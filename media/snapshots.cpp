// Snapshot loaders. Lengths and signatures are the only checks on the
// content, but no read goes past the image and no write past a bank.
#include "media/snapshots.h"

#include <string.h>
#include <zlib.h>

#include "app/util.h"
#include "machine/machine.h"
#include "sound/ay.h"

// Turns whole snapshot images into machine state by writing registers, RAM banks and port latches
// directly. The model has to be running already: z80_guess derives it from a header, and z80_load
// then uses ZX to decide which pages and ports apply. SNA, Z80 and SCR loads hand their start
// address to cpu_restart, while szx_load takes the program counter and frame position from the
// blocks it walks. Nothing is rolled back, so a truncated image leaves whatever was written before
// its data ran out.
static inline uint16_t w16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
// In the 48K layout banks 5, 2 and 0 sit at 0x4000, 0x8000 and 0xC000, hence the order in which
// the loaders fill them.
static inline uint8_t* bank(int n) { return mem + (size_t)n * 0x4000; }

// Machine-wide finish of SNA and Z80 loads: a fresh fetch at PC, idle pins;
// the coming frame starts with its interrupt unless the loader says otherwise.
static void cpu_restart(uint16_t pc) {
    z80_prefetch(&cpu, pc);
    pins = 0;
    frame_resume_at(0);
}

// Quarters are numbered 3, 0, 1, 2 in time order, so adding one modulo 4 gives the position, and
// lo changes from a countdown into an offset. For 69888 T-states a quarter is 17472: hi 3 with lo
// 17471 gives 0, and hi 2 with lo 0 gives 3 * 17472 + 17471 = 69887. z80_save does the reverse.
long z80_counter_tstates(uint16_t lo, uint8_t hi, int frame_len) {
    const long quarter = frame_len / 4;
    if (quarter <= 0 || hi > 3) return -1;
    if (lo >= quarter) lo = (uint16_t)(quarter - 1);
    return (long)((hi + 1) & 3) * quarter + (quarter - 1 - lo);
}

// A 48K image on a 128K-family machine runs as the machine's own 48 BASIC
// mode leaves it: the 48 BASIC ROM paged in (ROM 1; ROM 3 of the +2A/+3),
// bank 0 at 0xC000 and paging locked until the next reset. The program never
// expects the 128 editor ROM under its interrupts.
static void page_48k_locked(void) {
    if (ZX < 128) return;
    page128 = 0;
    if (ZX >= 210) port_0x1ffd(0x04);
    port_0x7ffd(0x30);
}

// A 128K image's paging starts from the standard map (no +2A/+3 special
// configuration, ROM select from 0x7FFD alone) unless the file says more.
static void page_128k(uint8_t latch) {
    page128 = 0;
    if (ZX >= 210) port_0x1ffd(0);
    port_0x7ffd(latch);
}

// Follows the current paging, so the latch and banks must be set first: 0xFF40 is slot 3, offset
// 0x3F40.
static uint8_t read_mapped(uint16_t a) { return MEMr[a >> 14][a & 0x3FFF]; }
static void write_mapped(uint16_t a, uint8_t v) { MEMw[a >> 14][a & 0x3FFF] = v; }

int sna_load(const uint8_t* d, size_t len) {
    if (!d || (len != 49179 && len != 131103 && len != 147487)) return 0;
    if (len == 49179) page_48k_locked();
    else page_128k(0x30);  // bank 0 at 0xC000 while the RAM is copied
    cpu.I = d[0];
    cpu.HL2 = w16(d + 1);
    cpu.DE2 = w16(d + 3);
    cpu.BC2 = w16(d + 5);
    cpu.AF2 = w16(d + 7);
    cpu.HL = w16(d + 9);
    cpu.DE = w16(d + 11);
    cpu.BC = w16(d + 13);
    cpu.IY = w16(d + 15);
    cpu.IX = w16(d + 17);
    cpu.IFF1 = cpu.IFF2 = (d[19] >> 2) & 1;
    cpu.R = d[20];
    cpu.AF = w16(d + 21);
    cpu.SP = w16(d + 23);
    cpu.IM = d[25] & 3;
    if (cpu.IM == 3) cpu.IM = 2;
    uint8_t border = d[26] & 7;
    memcpy(bank(5), d + 27, 0x4000);
    memcpy(bank(2), d + 27 + 0x4000, 0x4000);
    memcpy(bank(0), d + 27 + 0x8000, 0x4000);
    uint16_t pc;
    if (len == 49179) {
        uint16_t sp = cpu.SP;
        pc = (uint16_t)(read_mapped(sp) | read_mapped((uint16_t)(sp + 1)) << 8);
        if (sp > 0x3FFF) {
            write_mapped(sp, 0);
            write_mapped((uint16_t)(sp + 1), 0);
            if (sp < 0xFFFE) cpu.SP = (uint16_t)(sp + 2);
        } else {
            cpu.SP = (uint16_t)(sp + 2);
        }
    } else {
        pc = w16(d + 49179);
        uint8_t latch = d[49181];
        page_128k(latch);
        int paged = latch & 7;
        if (paged != 0) memcpy(bank(paged), bank(0), 0x4000);
        size_t at = 49183;
        static const int order[6] = {0, 1, 3, 4, 6, 7};
        for (int b : order) {
            if (b == paged) continue;
            if (at + 0x4000 > len) break;
            memcpy(bank(b), d + at, 0x4000);
            at += 0x4000;
        }
        if (d[49182]) MEMr[0] = rom + 0x8000;
    }
    port_0x00fe(border);
    cpu_restart(pc);
    return 1;
}

// Types 0 and 3 leave the rest of dst untouched when the source is short, so z80_load clears the
// target before using them.
size_t z80_unrle(int type, uint8_t* dst, const uint8_t* src, size_t src_len) {
    if (!dst || (!src && src_len)) return 0;
    if (type == 0 || type == 3) {
        size_t n = type == 0 ? 49152 : 16384;
        if (src_len < n) n = src_len;
        memcpy(dst, src, n);
        return n;
    }
    size_t cap = type == 1 ? 49152 : 16384;
    memset(dst, 0, cap);
    size_t in = 0, out = 0;
    while (in < src_len && out < cap) {
        if (src[in] == 0xED && in + 1 < src_len && src[in + 1] == 0xED) {
            // A marker cut off by the end of the input, such as the closing ED ED 00 of a version
            // 1 stream, ends the expansion. A complete ED ED 05 00 writes five zeros, and a lone
            // ED is a literal.
            if (in + 3 >= src_len) break;
            size_t n = src[in + 2];
            uint8_t b = src[in + 3];
            in += 4;
            if (n > cap - out) n = cap - out;
            memset(dst + out, b, n);
            out += n;
        } else {
            dst[out++] = src[in++];
        }
    }
    return out;
}

// The model a Z80 header was taken on (as z80_guess, without the warnings).
static int z80_model(const uint8_t* h, size_t len) {
    if (!h || len < 30) return 0;
    if (w16(h + 6) != 0) return 48;
    int extra = len >= 32 ? w16(h + 30) : 0;
    bool v2 = extra == 23;
    int mode = len > 34 ? h[34] : 0;
    bool m = len > 37 && (h[37] & 0x80);
    switch (mode) {
        case 0: case 1: case 2: return m ? 16 : 48;
        case 3: return v2 ? (m ? 200 : 128) : (m ? 16 : 48);
        case 4: return m ? 200 : 128;
        case 5: case 6: return v2 ? 48 : (m ? 200 : 128);
        case 7: case 8: return m ? 210 : 300;
        case 9: return 129;
        case 12: return 200;
        case 13: return 210;
        case 10: case 11: case 14: case 15: case 16: return 0;
        default: return 48;
    }
}

int z80_guess(const uint8_t* h, size_t len) {
    if (!h || len < 30) return 0;
    if (w16(h + 6) == 0) {
        int extra = len >= 32 ? w16(h + 30) : 0;
        if (extra != 23 && extra != 54 && extra != 55) alert(va(".z80 unknown version: %d\n", extra));
        int mode = len > 34 ? h[34] : 0;
        if (mode == 10 || mode == 11 || (mode >= 14 && mode <= 16)) {
            alert(va(".z80 submodel not supported: %d", mode));
            return 0;
        }
    }
    return z80_model(h, len);
}

bool z80_plausible(const uint8_t* d, size_t len) {
    if (!d || len < 30) return false;
    if (w16(d + 6) != 0) {
        uint8_t b12 = d[12] == 0xFF ? 1 : d[12];
        if (!(b12 & 0x20)) return len >= 30 + 49152;
        // Compressed: ED ED n b stands for n copies of b; the rest is literal.
        size_t out = 0;
        // Measures the expanded size without storing it, stopping as soon as 48 KiB is reached.
        for (size_t i = 30; i < len && out < 49152;) {
            if (i + 3 < len && d[i] == 0xED && d[i + 1] == 0xED) out += d[i + 2], i += 4;
            else out++, i++;
        }
        return out >= 49152;
    }
    if (len < 32) return false;
    size_t extra = w16(d + 30);
    if (extra != 23 && extra != 54 && extra != 55) return false;
    // Asks for one page's three-byte header, not its data: 32 + 55 + 3 = 90 bytes for the longest
    // header.
    return 32 + extra + 3 <= len;
}

int z80_load(const uint8_t* d, size_t len) {
    if (!d || len < 30) return 0;
    uint8_t b12 = d[12] == 0xFF ? 1 : d[12];
    uint16_t pc = w16(d + 6);
    static uint8_t buf[49152];
    // Taken on a 16K or 48K: its pages are those of the 48K map, whatever
    // the machine it goes into.
    const int taken_on = z80_model(d, len);
    const bool image48 = taken_on == 16 || taken_on == 48;
    if (pc != 0) {
        page_48k_locked();
        size_t n = len - 30;
        if (b12 & 0x20) z80_unrle(1, buf, d + 30, n);
        else { memset(buf, 0, sizeof buf); z80_unrle(0, buf, d + 30, n); }
        memcpy(bank(5), buf, 0x4000);
        memcpy(bank(2), buf + 0x4000, 0x4000);
        memcpy(bank(0), buf + 0x8000, 0x4000);
    } else if (len >= 32) {
        size_t extra = w16(d + 30);
        pc = len >= 34 ? w16(d + 32) : 0;
        // Fields beyond the image read as 0.
        auto at = [&](size_t i) -> uint8_t { return i < len ? d[i] : 0; };
        if (ZX > 127 && extra >= 23) {
            for (int r = 0; r < 16; ++r) {
                port_0xfffd((uint8_t)r);
                port_0xbffd(at(39 + r));
            }
            port_0xfffd(at(38) & 0x0F);
            if (!image48) {
                page_128k(0);
                if (extra == 55 && ZX > 209) port_0x1ffd(at(86));
                page128 = 0;
                port_0x7ffd(at(35));
            }
        }
        if (image48) page_48k_locked();
        size_t p = 32 + extra;
        for (int pages = 0; pages < 16 && p + 3 <= len; ++pages) {
            size_t stored = w16(d + p);
            int page = d[p + 2];
            size_t body = p + 3, avail = len - body;
            size_t n = stored == 0xFFFF ? 16384 : stored;
            if (n > avail) n = avail;
            int b = -1;
            if (ZX < 128 || image48) b = page == 8 ? 5 : page == 4 ? 2 : page == 5 ? 0 : -1;
            else if (page >= 3 && page <= 10) b = page - 3;
            if (b >= 0) {
                if (stored == 0xFFFF) {
                    memset(bank(b), 0, 0x4000);
                    z80_unrle(3, bank(b), d + body, n);
                } else {
                    z80_unrle(4, bank(b), d + body, n);
                }
            }
            p = body + (stored == 0xFFFF ? 16384 : stored);
        }
    }
    cpu.A = d[0];
    cpu.F = d[1];
    cpu.BC = w16(d + 2);
    cpu.HL = w16(d + 4);
    cpu.SP = w16(d + 8);
    cpu.I = d[10];
    cpu.R = (uint8_t)((d[11] & 0x7F) | (b12 & 1) << 7);
    cpu.DE = w16(d + 13);
    cpu.BC2 = w16(d + 15);
    cpu.DE2 = w16(d + 17);
    cpu.HL2 = w16(d + 19);
    cpu.AF2 = (uint16_t)(d[21] << 8 | d[22]);
    cpu.IY = w16(d + 23);
    cpu.IX = w16(d + 25);
    cpu.IFF1 = d[27] ? 1 : 0;
    cpu.IFF2 = d[28] ? 1 : 0;
    uint8_t im = d[29] == 0xFF ? 1 : d[29] & 3;
    cpu.IM = im == 3 ? 2 : im;
    port_0x00fe((b12 >> 1) & 7);
    cpu_restart(pc);
    // Version 3: where in the frame the state was taken.
    if (w16(d + 6) == 0 && len >= 58 && w16(d + 30) >= 54) {
        const uint16_t lo = w16(d + 55);
        const uint8_t hi = d[57];
        const long quarter = frame_length() / 4;
        long t = z80_counter_tstates(lo, hi, frame_length());
        if (t < 0)
            printfx(".z80 T-state counter %u/%u outside the frame: resumed at the interrupt\n", hi, lo);
        else if (lo >= quarter)
            printfx(".z80 T-state counter %u/%u outside its quarter of the frame: resumed at T-state %ld\n", hi, lo, t);
        frame_resume_at(t < 0 ? 0 : t);
    }
    return 1;
}

int szx_load(const uint8_t* d, size_t len) {
    if (!d || len <= 8 || memcmp(d, "ZXST", 4) != 0) return 0;
    bool swapped_af = false;
    // Machine ids 0 (16K), 1 (48K) and 15 (48K NTSC): a 48K image.
    const bool image48 = d[6] == 0 || d[6] == 1 || d[6] == 15;
    frame_resume_at(0);
    size_t p = 8;
    while (p + 8 <= len) {
        const uint8_t* id = d + p;
        uint32_t blen = (uint32_t)d[p + 4] | (uint32_t)d[p + 5] << 8 | (uint32_t)d[p + 6] << 16 | (uint32_t)d[p + 7] << 24;
        const uint8_t* b = d + p + 8;
        if (blen > len - p - 8) break;
        if (!memcmp(id, "CRTR", 4)) {
            static const char old[] = "libspectrum: 0.";
            size_t n = sizeof old - 1;
            swapped_af = blen >= n + 1 ? memcmp(b, old, n) == 0 && b[n] == 0 : blen == n && memcmp(b, old, n) == 0;
        } else if (!memcmp(id, "Z80R", 4) && blen >= 29) {
            cpu.AF = swapped_af ? (uint16_t)(b[0] << 8 | b[1]) : w16(b + 0);
            cpu.BC = w16(b + 2);
            cpu.DE = w16(b + 4);
            cpu.HL = w16(b + 6);
            cpu.AF2 = swapped_af ? (uint16_t)(b[8] << 8 | b[9]) : w16(b + 8);
            cpu.BC2 = w16(b + 10);
            cpu.DE2 = w16(b + 12);
            cpu.HL2 = w16(b + 14);
            cpu.IX = w16(b + 16);
            cpu.IY = w16(b + 18);
            cpu.SP = w16(b + 20);
            // a fresh fetch there: no step of the instruction that ran before
            z80_prefetch(&cpu, w16(b + 22));
            pins = 0;
            cpu.I = b[24];
            cpu.R = b[25];
            cpu.IFF1 = b[26] ? 1 : 0;
            cpu.IFF2 = b[27] ? 1 : 0;
            cpu.IM = b[28] > 2 ? 2 : b[28];
            if (blen >= 33) {
                // T-states since the frame's interrupt.
                uint32_t t = (uint32_t)b[29] | (uint32_t)b[30] << 8 | (uint32_t)b[31] << 16 | (uint32_t)b[32] << 24;
                if (t >= (uint32_t)frame_length())
                    printfx(".szx T-state counter %u outside the frame of %d: resumed at its last T-state\n", t,
                            frame_length());
                frame_resume_at(t >= (uint32_t)frame_length() ? frame_length() - 1 : (long)t);
            }
            if (blen >= 37) cpu.WZ = w16(b + 35);
        } else if (!memcmp(id, "SPCR", 4) && blen >= 4) {
            // 0x1FFD first: a locked 0x7FFD would refuse it.
            page128 = 0;
            port_0x1ffd(b[2]);
            page128 = 0;
            port_0x7ffd(b[1]);
            port_0x00fe(b[3]);
            ZXBorderColor = b[0] & 7;
        } else if (!memcmp(id, "AY\0\0", 4) && blen >= 18 && ZX >= 128) {
            for (int r = 0; r < 16; r++) {
                port_0xfffd((uint8_t)r);
                port_0xbffd(b[2 + r]);
            }
            port_0xfffd(b[1] & 15);
        } else if (!memcmp(id, "RAMP", 4) && blen >= 3) {
            int flags = w16(b), n = b[2];
            if (n <= 7) {
                uint8_t* dst = bank(n);
                if (flags & 1) {
                    uLongf out = 0x4000;
                    uncompress(dst, &out, b + 3, blen - 3);
                } else {
                    memcpy(dst, b + 3, blen - 3 < 0x4000 ? blen - 3 : 0x4000);
                }
            }
        }
        p += 8 + (size_t)blen;
    }
    if (image48) page_48k_locked();
    // A fresh fetch at PC: nothing of the previous machine's instruction in
    // flight, nor its interrupt sampling, carries over.
    z80_prefetch(&cpu, cpu.PC);
    cpu.last_pins = 0;
    cpu.interrupt_latch = 0;
    pins = 0;
    return 1;
}

int scr_load(const uint8_t* d, size_t len) {
    if (!d || len != 6912) return 0;
    // DI, two NOPs, HALT: with interrupts off the CPU stays halted and the screen remains as
    // loaded. The patch goes into the ROM buffer itself and outlasts this call.
    static const uint8_t halt[7] = {0xF3, 0x00, 0x00, 0x76, 0x00, 0x00, 0x00};
    memcpy(rom, halt, sizeof halt);
    // The ROM paged in at 0x0000 may be another one of the buffer (ROM 1 of
    // a 128K in 48 BASIC): it must halt too, or the CPU would run that ROM.
    if (MEMr[0] >= rom && MEMr[0] < rom + 0x10000) memcpy(MEMr[0], halt, sizeof halt);
    port_0x00fe(0);
    memcpy(memory_screen(), d, 6912);
    cpu_restart(0);
    return 1;
}
