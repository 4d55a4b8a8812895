// The T-state loop: one television frame of the selected model, built from
// segments of T-states laid out line by line. Every T-state steps the ULA
// (screen fetch or border), the sound and the floppy controller, applies
// memory contention by holding the CPU, drives the frame interrupt, clocks the
// CPU once and performs the bus transaction it asks for.
#include <cstdlib>
#include "machine.h"
#include "z80_run.h"
#include "../app/util.h"
#include "../disk/upd765.h"
#include "../media/rzx.h"
#include "../sound/mixer.h"
#include "../tape/deck.h"

z80_t cpu;
uint64_t pins;
uint64_t ticks;
uint64_t tape_ticks;
int ZX_TS = 69888;
int ZX_FREQ = 3500000;
uint8_t zx_int;
int int_counter;
uint8_t* floating_bus;
uint8_t fetch[4];
int border_phase;
uint64_t frame_int_ticks;
int machine_stepwise;
int frame_resume;
static bool frame_running;  // frame() is running the machine

// ---- bus transaction ----

// The Pentagon's Beta 128 automatic paging, on every memory read: the TR-DOS
// ROM appears while code runs at 0x3Dxx with the 48 BASIC ROM paged, and
// leaves as soon as code runs outside the ROM area. Out of line: the CPU's
// loop reaches it from every step.
[[gnu::noinline]] static void trdos_autopage(void) {
    uint16_t pc = cpu.PC;
    if ((pc & 0xFF00) == 0x3D00 && MEMr[0] == rom + 0x4000)
        MEMr[0] = rom + 0x8000;
    else if (pc > 0x3FFF && MEMr[0] == rom + 0x8000)
        MEMr[0] = rom + ((page128 & 0x10) ? 0x4000 : 0);
}

// The I/O side of the bus transaction (IORQ set).
static uint64_t transact_io(uint64_t p) {
    if (p & ZXPIN_M1) {
        // Interrupt acknowledge: the bus floats to 0xFF. The frame interrupt
        // is taken once: a handler that returns with EI before the pulse is
        // over (the 36 T-states of the 128K/+2 outlast EI; RET from IM 2)
        // does not take it again.
        p |= 0xFF0000ull;
        p &= ~ZXPIN_INT;
        int_counter = 0;
    } else if (p & ZXPIN_RD) {
        p = (p & ~0xFF0000ull) | ((uint64_t)inport(p) << 16);
    } else if (p & ZXPIN_WR) {
        outport((uint16_t)p, (uint8_t)(p >> 16));
    }
    return p;
}

// PENT: the machine is a Pentagon (a template parameter so that the T-state
// loop does not test it on every memory read).
template <bool PENT>
[[gnu::always_inline]] static inline uint64_t transact_(uint64_t p) {
    if (p & ZXPIN_MREQ) {
        unsigned a = (unsigned)(p & 0xFFFF);
        unsigned page = a >> 14;
        if (p & ZXPIN_RD) {
            if (PENT) trdos_autopage();
            p = (p & ~0xFF0000ull) | ((uint64_t)MEMr[page][a & 0x3FFF] << 16);
        } else if (p & ZXPIN_WR) {
            MEMw[page][a & 0x3FFF] = (uint8_t)(p >> 16);
        }
    } else if (p & ZXPIN_IORQ) {
        p = transact_io(p);
    }
    return p;
}

uint64_t transact(uint64_t p) { return ZX_PENTAGON ? transact_<true>(p) : transact_<false>(p); }

// ---- contention ----
//
// A paper segment begins with the first T-state in which the ULA can hold
// the CPU; positions below count from there. The ULA holds the CPU in the
// T-states after a clock whose pins show a contended access, as long as the
// position is a held one: on the 16K/48K/128K/+2 six of every eight (the
// published delays 6, 5, 4, 3, 2, 1, 0, 0), on the +2A/+3 seven of eight
// (1, 0, 7, 6, 5, 4, 3, 2), over the 128 T-states of the line's fetches. An
// opcode fetch and an internal cycle show their address in the cycle's first
// T-state; a memory read or write shows it one T-state later, so its window
// lies one position later. A late-timing ULA (ZX_LATE) shifts every window
// and fetch by one more.

// Contention rules: 0 none, 1 the 16K/48K/128K/+2 (internal cycles and I/O
// wait too), 2 the +2A/+3 (memory requests only).
static inline int contention_rules(void) {
    if (ZX_PENTAGON || (ZX_TURBOROM && tape_feeding())) return 0;
    return ZX > 200 ? 2 : 1;
}
static inline int ula_late(void) { return !ZX_PENTAGON && ZX_LATE ? 1 : 0; }
// The position of a paper segment's first screen fetch.
static inline int fetch_offset(void) { return ZX_PENTAGON ? 0 : 3 + ula_late(); }

// Whether the bank paged at 0xC000 is a contended one (odd banks on the
// 128K/+2, banks 4-7 on the +2A/+3).
static inline bool c000_contended_now(void) { return (page128 & 7) & (ZX > 200 ? 4 : 1); }

[[gnu::always_inline]] static inline bool address_contended(unsigned a, bool c000) {
    return (a & 0xC000) == 0x4000 || ((a & 0xC000) == 0xC000 && c000);
}

// Whether position q of an access's window (its position in the segment less
// the window's offset) is a held one.
[[gnu::always_inline]] static inline bool held_at(int rules, int q) {
    if ((unsigned)q >= 128) return false;
    return rules == 2 ? (q & 7) != 1 : (q & 7) < 6;
}

// The T-states held from position `pos` on for an access whose window lies
// `shift` positions later (within a segment of ts T-states).
static int hold_run(int rules, int late, int pos, int shift, int ts) {
    int n = 0;
    while (pos + n < ts && held_at(rules, pos + n - shift - late)) n++;
    return n;
}

// How the pins of the CPU's last clock wait for the ULA: -1 not at all, else
// the offset of their window. The CPU marks its internal T-states (Z80_ICYC),
// which keep the address of the cycle before them on the bus: each one is
// checked like the first T-state of an opcode fetch, on the 16K/48K/128K/+2.
[[gnu::always_inline]] static inline int access_shift(uint64_t p, int rules, bool c000) {
    if (!address_contended((unsigned)(p & 0xFFFF), c000)) return -1;
    if (p & ZXPIN_MREQ) return (p & Z80_RFSH) ? -1 : (p & ZXPIN_M1) ? 0 : 1;
    return (p & Z80_ICYC) && rules == 1 ? 0 : -1;  // I/O waits by its own pattern (io_holds)
}

// The T-states an I/O cycle of the 16K/48K/128K/+2 waits, by the port's high
// byte (contended or not) and bit 0: N:4; N:1, C:3; C:1, C:1, C:1, C:1;
// C:1, C:3 (C: the contention delay at that T-state). c: position of the
// clock with the request (the third T-state of a read, the second of a write).
// *first: how many of them come before the port is read or written: the
// first delay when the high byte is contended; all four of C:1 x 4 for a
// read, which samples the data bus in the cycle's last T-state, kIoLateRead
// T-states after the reads of the other patterns (*late_read set: what the
// ULA fetches then is what a port nobody answers returns).
constexpr int kIoLateRead = 2;
static int io_holds(int late, int c, uint64_t p, bool c000, int* first, bool* late_read = nullptr) {
    unsigned port = (unsigned)(p & 0xFFFF);
    const bool high = address_contended(port, c000);
    const bool ula = !(port & 1);
    // The delay for a cycle starting at x, on the scale of the window of an
    // access shown in the T-state after it.
    auto d = [late](int x) { return hold_run(1, late, x + 2, 0, 1 << 20); };
    int x = c - ((p & ZXPIN_WR) ? 2 : 3);
    *first = high ? d(x) : 0;
    if (high && !ula) {
        int total = 0;
        for (int i = 0; i < 4; i++) {
            int w = d(x);
            total += w;
            x += w + 1;
        }
        if (!(p & ZXPIN_WR)) {
            *first = total;
            if (late_read) *late_read = true;
        }
        return total;
    }
    if (high) {
        int w = d(x);
        return w + d(x + w + 1);
    }
    return ula ? d(x + 1) : 0;
}

// The interrupt pulse: 36 T-states on the 128K/+2, 37 on the Pentagon, 32 on
// the others.
static inline int int_pulse(void) { return ZX_PENTAGON ? 37 : (ZX == 128 || ZX == 200) ? 36 : 32; }
int frame_interrupt_length(void) { return int_pulse(); }

// The steps of a T-state after the video step, for a CPU that is not held:
// tape motor time, the interrupt line, one CPU clock and the bus transaction.
// `p` is the pin word kept in a register for the segment; the global `pins`
// is written back whenever someone else may look at it.
// The border phase of the frame's first T-state. The border is sampled in
// blocks of 8 pixels every 4 T-states, at a phase of 1 mod 4: the 16K/48K
// ULA samples 2 T-states later in its line than the others (a change shows
// from the pixel of its T-state on both, with their own line lengths).
static inline int border_origin(void) { return ZX < 128 && !ZX_PENTAGON ? 2 : 0; }

// The interrupt line in a T-state the CPU receives: released when its count
// runs out, raised by the frame's first T-state.
[[gnu::always_inline]] static inline uint64_t interrupt_line(uint64_t p) {
    if (int_counter > 0 && --int_counter == 0) p &= ~ZXPIN_INT;
    if (zx_int) {
        zx_int = 0;
        p |= ZXPIN_INT;
        border_phase = border_origin();
        int_counter = int_pulse();
        frame_int_ticks = ticks;
        pins = p;
        RZX_tick();
        p = pins;  // the replay may change it
    }
    return p;
}

template <bool INTERRUPT, bool PENT>
[[gnu::always_inline]] static inline uint64_t cpu_step(uint64_t p) {
    if (mic_on) tape_ticks++;
    if (INTERRUPT) p = interrupt_line(p);
    p = z80_tick(&cpu, p);
    return transact_<PENT>(p);
}

// The clocks of sound and disk, once per running T-state.
[[gnu::always_inline]] static inline void clock_devices(uint64_t& t) {
    ticks = ++t;
    sys_audio();
    fdc_tick(1);
}

static inline int paper_row_offset(void) { return ZX_PENTAGON ? 63 : 55; }
// Where paper row p (0-191) starts in the screen bank's bitmap and attributes.
static inline int paper_bitmap_offset(int p) { return ((p & 0xC0) + ((p & 7) << 3) + ((p >> 3) & 7)) << 5; }
static inline int paper_attr_offset(int p) { return 0x1800 + ((p << 2) & 0x3E0); }

// The 8 pixels of the border colour (bitmap 0xFF: all ink).
static inline void draw_border_8(uint32_t* out, uint32_t* end) {
    uint32_t c = ZXPalette[ZXBorderColor];
    long room = end - out;
    if (room >= 8) {
        for (int i = 0; i < 8; i++) out[i] = c;
    } else {
        for (long i = 0; i < room; i++) out[i] = c;
    }
}

// 8 paper pixels from a bitmap/attribute pair, the colours chosen as
// draw_8_pixels chooses them (from the colour table pal, ULAplus on or not,
// the flash phase), four pixels per vector operation. For rows known to lie
// inside the canvas.
typedef uint32_t zx_v4u __attribute__((vector_size(16)));
typedef int32_t zx_v4i __attribute__((vector_size(16)));
[[gnu::always_inline]] static inline void draw_8_inside(uint32_t* __restrict out, const uint32_t* __restrict pal,
                                                        bool plus, bool flash, uint8_t bits, uint8_t attr) {
    uint32_t ink, paper;
    if (plus) {
        int g = (attr >> 6) << 4;
        ink = pal[g + (attr & 7)];
        paper = pal[g + 8 + ((attr >> 3) & 7)];
    } else {
        int b = (attr & 0x40) >> 3;
        ink = pal[(attr & 7) + b];
        paper = pal[((attr >> 3) & 7) + b];
        if ((attr & 0x80) && flash) bits = (uint8_t)~bits;
    }
    const zx_v4u left = {0x80, 0x40, 0x20, 0x10}, right = {0x08, 0x04, 0x02, 0x01};
    const zx_v4u b = {bits, bits, bits, bits};
    const zx_v4u vi = {ink, ink, ink, ink}, vp = {paper, paper, paper, paper};
    const zx_v4u m0 = (zx_v4u)((zx_v4i)(b & left) != 0);
    const zx_v4u m1 = (zx_v4u)((zx_v4i)(b & right) != 0);
    const zx_v4u r0 = (vi & m0) | (vp & ~m0);
    const zx_v4u r1 = (vi & m1) | (vp & ~m1);
    __builtin_memcpy(out, &r0, 16);
    __builtin_memcpy(out + 4, &r1, 16);
}

// The 16 pixels of the fetched bytes at out, which then advances; inside: the
// row lies before `end`.
[[gnu::always_inline]] static inline void draw_paper_16(uint32_t*& out, uint32_t* end, bool inside) {
    if (!out) return;
    if (inside) {
        draw_8_inside(out, ZXPalette, ulaplus_enabled, ZXFlashFlag, fetch[0], fetch[1]);
        draw_8_inside(out + 8, ZXPalette, ulaplus_enabled, ZXFlashFlag, fetch[2], fetch[3]);
    } else {
        draw_8_pixels(out, ZXPalette, nullptr, end, fetch[0], fetch[1]);
        draw_8_pixels(out + 8, ZXPalette, nullptr, end, fetch[2], fetch[3]);
    }
    out += 16;
}

// The T-states an I/O cycle begun at the end of the border segment just
// before a paper segment waits in that paper segment.
static int io_carry;

// An I/O transaction in the reference loop at video phase v of a paper
// segment (bmp, att: the ULA's next bitmap and attribute bytes); a late read
// sees what the ULA fetches kIoLateRead T-states on.
static uint64_t transact_io_at(uint64_t p, bool late_read, const uint8_t* bmp, const uint8_t* att, int v) {
    if (!late_read) return transact_io(p);
    uint8_t* now = floating_bus;
    uint8_t ahead;
    const int w = v + kIoLateRead;
    floating_bus = nullptr;
    if (w >= 0 && w < 128 && (w & 7) < 4) {
        ahead = (w & 1) ? *att : *bmp;  // the next bytes not yet fetched
        floating_bus = &ahead;
    }
    p = transact_io(p);
    floating_bus = now;
    return p;
}

// Paper segments, T-state by T-state (the reference loop; also frames that
// only redraw and segments while the interrupt line is up). The ULA's
// 8-T-state cycle from the segment's first fetch: bitmap, attribute,
// bitmap, attribute (then 16 pixels), four idle T-states. `from`: the
// T-states of the segment that ran before the machine state was taken (their
// fetches are made again, nothing else of them).
template <bool INTERRUPT, bool PENT>
static void run_paper_running(int ts, const uint8_t* bmp, const uint8_t* att, uint32_t* out, uint32_t* end,
                              int carry, int from = 0) {
    const bool inside = out && end - out >= 2 * (long)ts;
    const int rules = contention_rules(), late = ula_late(), f = fetch_offset();
    for (int i = 0; i < from && i < ts; i++) {
        const int v = i - f;
        if (v < 0) continue;
        switch (v & 7) {
        case 0: fetch[0] = *bmp++; floating_bus = &fetch[0]; break;
        case 1: fetch[1] = *att++; floating_bus = &fetch[1]; break;
        case 2: fetch[2] = *bmp++; floating_bus = &fetch[2]; break;
        case 3: fetch[3] = *att++; floating_bus = &fetch[3]; if (out) out += 16; break;
        case 4: floating_bus = nullptr; break;
        default: break;
        }
    }
    uint64_t p = pins;
    uint64_t t = ticks;
    int forced = rules ? carry : 0;  // T-states an I/O cycle still waits
    int io_wait = 0;          // of them before its transaction
    bool late_read = false;   // the transaction samples what the ULA fetches kIoLateRead T-states on
    uint8_t* pending = nullptr;  // a write held back until the CPU runs again
    uint8_t pending_value = 0;
    int pending_wait = 0;
    for (int i = from; i < ts; i++) {
        if (pending) {
            if (pending_wait == 0) {
                *pending = pending_value;
                pending = nullptr;
            } else {
                pending_wait--;
            }
        }
        const int v = i - f;
        if (v >= 0) {
            switch (v & 7) {
            case 0: fetch[0] = *bmp++; floating_bus = &fetch[0]; break;
            case 1: fetch[1] = *att++; floating_bus = &fetch[1]; break;
            case 2: fetch[2] = *bmp++; floating_bus = &fetch[2]; break;
            case 3:
                fetch[3] = *att++;
                floating_bus = &fetch[3];
                draw_paper_16(out, end, inside);
                break;
            case 4: floating_bus = nullptr; break;
            default: break;
            }
        }
        clock_devices(t);
        if (rules) {
            if (forced) {
                forced--;
                if (io_wait && --io_wait == 0) p = transact_io_at(p, late_read, bmp, att, i - f);
                continue;
            }
            const bool c000 = c000_contended_now();
            int shift = access_shift(p, rules, c000);
            if (shift >= 0 && held_at(rules, i - shift - late)) continue;
        }
        // The CPU runs: cpu_step with the bus transaction taken apart.
        if (mic_on) tape_ticks++;
        if (INTERRUPT) p = interrupt_line(p);
        p = z80_tick(&cpu, p);
        if (rules == 1 && (p & ZXPIN_IORQ) && !(p & ZXPIN_M1)) {
            late_read = false;
            forced = io_holds(late, i, p, c000_contended_now(), &io_wait, &late_read);
            if (io_wait) continue;  // the port is reached after the first wait
            if (late_read) {
                p = transact_io_at(p, true, bmp, att, i - f);
                continue;
            }
        } else if (rules && (p & ZXPIN_MREQ) && (p & ZXPIN_WR) && address_contended((unsigned)(p & 0xFFFF), c000_contended_now())) {
            int h = hold_run(rules, late, i + 1, 1, ts);
            if (h) {
                // The ULA sees the byte once the CPU goes on.
                unsigned a = (unsigned)(p & 0xFFFF);
                pending = &MEMw[a >> 14][a & 0x3FFF];
                pending_value = (uint8_t)(p >> 16);
                pending_wait = h;
                continue;
            }
        }
        p = transact_<PENT>(p);
    }
    if (pending) *pending = pending_value;
    if (io_wait) p = transact_io_at(p, late_read, bmp, att, ts - 1 - f);  // the segment ended first
    pins = p;
}

static uint64_t run_paper(int running, bool irq, int ts, int p, uint32_t* out, uint32_t* end, int carry) {
    uint8_t* scr = memory_screen();
    const uint8_t* bmp = scr + paper_bitmap_offset(p);
    const uint8_t* att = scr + paper_attr_offset(p);
    if (!running) {
        // Redraw only: the fetches and pixels, nothing that runs.
        const int f = fetch_offset();
        for (int i = 0; i + f < ts; i++) {
            switch (i & 7) {
            case 0: fetch[0] = *bmp++; break;
            case 1: fetch[1] = *att++; break;
            case 2: fetch[2] = *bmp++; break;
            case 3:
                fetch[3] = *att++;
                draw_paper_16(out, end, false);
                break;
            default: break;
            }
        }
        floating_bus = nullptr;
        return pins;
    }
    if (irq) {
        if (ZX_PENTAGON) run_paper_running<true, true>(ts, bmp, att, out, end, carry);
        else run_paper_running<true, false>(ts, bmp, att, out, end, carry);
    } else {
        if (ZX_PENTAGON) run_paper_running<false, true>(ts, bmp, att, out, end, carry);
        else run_paper_running<false, false>(ts, bmp, att, out, end, carry);
    }
    floating_bus = nullptr;
    return pins;
}

// Border: the colour is sampled every 4 T-states, 8 pixels at a time, when
// the border phase read is 1 mod 4.
template <bool PENT>
static void run_border_interrupt(int ts, uint32_t* out, uint32_t* end) {
    // The interrupt raise resets the global phase, so it is re-read each time.
    uint64_t pin = pins;
    uint64_t t = ticks;
    for (int i = 0; i < ts; i++) {
        int phase = border_phase++;
        if ((phase & 3) == 1 && out) {
            draw_border_8(out, end);
            out += 8;
        }
        clock_devices(t);
        pin = cpu_step<true, PENT>(pin);
    }
    pins = pin;
}

template <bool PENT>
[[gnu::always_inline]] static inline void border_tstate(uint64_t& pin, uint64_t& t) {
    clock_devices(t);
    pin = cpu_step<false, PENT>(pin);
}

template <bool PENT>
static void run_border_plain(int ts, uint32_t* out, uint32_t* end) {
    uint64_t pin = pins;
    uint64_t t = ticks;
    int phase = border_phase;
    int i = 0;
    // Single T-states up to a phase of 0 mod 4, then groups of four with the
    // draw in their second T-state, then the rest.
    for (; i < ts && (phase & 3) != 0; i++, phase++) {
        if ((phase & 3) == 1 && out) {
            draw_border_8(out, end);
            out += 8;
        }
        border_tstate<PENT>(pin, t);
    }
    for (; i + 4 <= ts; i += 4, phase += 4) {
        border_tstate<PENT>(pin, t);
        if (out) {
            draw_border_8(out, end);
            out += 8;
        }
        border_tstate<PENT>(pin, t);
        border_tstate<PENT>(pin, t);
        border_tstate<PENT>(pin, t);
    }
    for (; i < ts; i++, phase++) {
        if ((phase & 3) == 1 && out) {
            draw_border_8(out, end);
            out += 8;
        }
        border_tstate<PENT>(pin, t);
    }
    border_phase = phase;
    pins = pin;
}

// The paper row whose segment follows a lead-in border segment.
static int lead_in_row;

// What the ULA fetches at position `pos` of the segment of paper row `row`
// (nullptr: nothing). A late read begun in the lead-in segment samples the
// bus in the paper segment, where nothing has been fetched yet: the byte
// comes from the screen itself, which nothing writes in between.
static uint8_t* paper_fetch_at(int row, int pos) {
    static uint8_t byte;
    const int v = pos - fetch_offset();
    if (v < 0 || v >= 128 || (v & 7) >= 4) return nullptr;
    const int col = (v >> 3) * 2 + ((v & 7) >> 1);
    const uint8_t* scr = memory_screen();
    byte = (v & 1) ? scr[paper_attr_offset(row) + col] : scr[paper_bitmap_offset(row) + col];
    return &byte;
}

// The border segment before a paper segment, in the reference loop: an I/O
// cycle at its end waits in the paper segment.
template <bool PENT>
static void run_border_lead_in(int ts, uint32_t* out, uint32_t* end) {
    uint64_t pin = pins;
    uint64_t t = ticks;
    int phase = border_phase;
    for (int i = 0; i < ts; i++, phase++) {
        if ((phase & 3) == 1 && out) {
            draw_border_8(out, end);
            out += 8;
        }
        clock_devices(t);
        if (mic_on) tape_ticks++;
        pin = z80_tick(&cpu, pin);
        if ((pin & ZXPIN_IORQ) && !(pin & ZXPIN_M1)) {
            int first;
            bool late_read = false;
            io_carry = io_holds(ula_late(), i - ts, pin, c000_contended_now(), &first, &late_read);
            if (late_read) floating_bus = paper_fetch_at(lead_in_row, i - ts + io_carry + kIoLateRead);
        }
        pin = transact_<PENT>(pin);
        floating_bus = nullptr;
    }
    border_phase = phase;
    pins = pin;
}

static uint64_t run_border(int running, bool irq, int ts, uint32_t* out, uint32_t* end, bool lead_in) {
    floating_bus = nullptr;
    if (!running) {
        int phase = border_phase;
        for (int i = 0; i < ts; i++)
            if ((phase++ & 3) == 1 && out) {
                draw_border_8(out, end);
                out += 8;
            }
        border_phase = phase;
        return pins;
    }
    if (irq) {
        if (ZX_PENTAGON) run_border_interrupt<true>(ts, out, end);
        else run_border_interrupt<false>(ts, out, end);
    } else if (lead_in) {
        run_border_lead_in<false>(ts, out, end);
    } else {
        if (ZX_PENTAGON) run_border_plain<true>(ts, out, end);
        else run_border_plain<false>(ts, out, end);
    }
    return pins;
}

// ---- segments run inside the CPU's loop ----
//
// Most T-states of a segment do nothing but count: the sound's dividers,
// `ticks`, the tape motor time. The loops below run the CPU through z80_run
// with the system's work inlined, and keep that counting in a countdown: the
// quiet T-states are only counted, and the work is done in one go when the
// countdown runs out (a "slow" T-state: a beeper sample or AY step falls due,
// the floppy controller is busy, the interrupt line is up, the segment ends)
// and before every I/O transaction, the only way the CPU can look at or
// change the machine around it. The picture is drawn the same way: the ULA's
// fetches and the border are caught up before any I/O, before a write into
// the screen bank's picture area, and at the end of the segment, so that
// every byte is fetched and every border block sampled as it would have been
// in its own T-state.
//
// Not run this way (they take the T-state loops above): the segment that
// raises the frame interrupt (only its first T-state), paper segments while
// the interrupt line is up, and frames that only redraw.

struct segment_state {
    int ts;               // length of the segment
    int synced;           // T-states whose clocks (ticks, sound, disk) are done
    int synced_run;       // T-states the CPU was not held, counted for the tape motor
    // Picture: paper (pointers into the screen bank) or border.
    bool paper;
    int drawn;            // T-states whose video step is done
    const uint8_t* bmp;
    const uint8_t* att;
    uint32_t* out;
    uint32_t* end;
    bool inside;          // every pixel of the segment lies before `end`
    int border0;          // border phase at the segment's start
    uintptr_t screen;     // address of the screen bank (paper), or 0
    int contend;          // contention rules (contention_rules())
    int late;             // ula_late()
    int fetch0;           // position of the first screen fetch (paper)
    bool c000_contended;  // the bank at 0xC000 is a contended one
    bool lead_in;         // a border segment just before a contended paper segment
};

// `n` ULA cycles of paper pixels (16 each) from bmp/att, two bytes of each
// per cycle, at out. The colour table and the flash phase do not change
// while the picture is caught up (no port is written in between), and the
// canvas is no table's storage: both are read once.
[[gnu::always_inline]] static inline void draw_paper_cycles(uint32_t* __restrict out, uint32_t* end, bool inside,
                                                            const uint8_t* __restrict bmp,
                                                            const uint8_t* __restrict att, int n) {
    const uint32_t* __restrict pal = ZXPalette;
    const bool plus = ulaplus_enabled;
    const bool flash = ZXFlashFlag;
    if (inside) {
        for (int i = 0; i < n; i++, out += 16) {
            draw_8_inside(out, pal, plus, flash, bmp[2 * i], att[2 * i]);
            draw_8_inside(out + 8, pal, plus, flash, bmp[2 * i + 1], att[2 * i + 1]);
        }
    } else {
        for (int i = 0; i < n; i++, out += 16) {
            draw_8_pixels(out, pal, nullptr, end, bmp[2 * i], att[2 * i]);
            draw_8_pixels(out + 8, pal, nullptr, end, bmp[2 * i + 1], att[2 * i + 1]);
        }
    }
}

// The video steps of the T-states drawn .. upto - 1.
static void video_catch_up(segment_state* s, int upto) {
    if (upto > s->ts) upto = s->ts;
    int k = s->drawn;
    if (k >= upto) return;
    if (s->paper) {
        // Video phases count from the first fetch; the T-states before it fetch nothing.
        const int f = s->fetch0;
        if (k < f) k = f;
        k -= f;
        upto -= f;
        auto step = [s](int t) {
            switch (t & 7) {
            case 0: fetch[0] = *s->bmp++; break;
            case 1: fetch[1] = *s->att++; break;
            case 2: fetch[2] = *s->bmp++; break;
            case 3: fetch[3] = *s->att++; draw_paper_16(s->out, s->end, s->inside); break;
            default: break;
            }
        };
        for (; k < upto && (k & 7); k++) step(k);
        if (k + 8 <= upto) {  // whole ULA cycles: the latches keep the last cycle's bytes
            const int n = (upto - k) >> 3;
            const uint8_t* bmp = s->bmp;
            const uint8_t* att = s->att;
            if (s->out) {
                draw_paper_cycles(s->out, s->end, s->inside, bmp, att, n);
                s->out += 16 * n;
            }
            fetch[0] = bmp[2 * n - 2];
            fetch[1] = att[2 * n - 2];
            fetch[2] = bmp[2 * n - 1];
            fetch[3] = att[2 * n - 1];
            s->bmp = bmp + 2 * n;
            s->att = att + 2 * n;
            k += 8 * n;
        }
        for (; k < upto; k++) step(k);
        int ph = (upto - 1) & 7;
        floating_bus = upto > 0 && ph < 4 ? &fetch[ph] : nullptr;
        upto += f;
    } else if (s->out) {
        // A block at every T-state whose border phase is 1 mod 4.
        k += (1 - (s->border0 + k)) & 3;
        if (k < upto) {
            const int blocks = (upto - k + 3) >> 2;
            uint32_t* out = s->out;
            long words = 8L * blocks;
            if (words > s->end - out) words = s->end - out > 0 ? s->end - out : 0;
            const uint32_t c = ZXPalette[ZXBorderColor];
            for (long i = 0; i < words; i++) out[i] = c;
            s->out = out + 8 * blocks;
        }
    }
    s->drawn = upto;
}

// The clocks of the T-states up to `begun`: quiet ones, counted in one go.
// `ran`: how many of the segment's T-states so far the CPU was not held.
[[gnu::always_inline]] static inline void clocks_catch_up(segment_state* s, int begun, int ran) {
    int e = begun - s->synced;
    if (e > 0) {
        ticks += (uint64_t)e;
        audio_skip(e);
        s->synced = begun;
    }
    if (mic_on) tape_ticks += (uint64_t)(ran - s->synced_run);
    s->synced_run = ran;
}

// A slow T-state: T-state `k` of the segment begins (k T-states begun
// before it, `held` of them with the CPU held). Returns the pins (the
// interrupt line may drop) and how many quiet T-states follow, or -1 when
// the segment is over (nothing of T-state k is run then).
// How many T-states from T-state `next` of the segment on have nothing but
// counting to do: none while the interrupt line is up (every T-state then
// counts it down) or the floppy controller transfers; else up to the next
// sound work or the segment's end.
static inline int quiet_from(const segment_state* s, int next) {
    if (int_counter > 0 || fdc.phase == 1) return 0;
    int q = s->ts - next;
    int a = audio_quiet();
    return a < q ? a : q;
}

struct slow_result {
    uint64_t pins;
    int64_t quiet;
};
[[gnu::noinline]] static slow_result segment_slow(segment_state* s, uint64_t p, int k, int held) {
    clocks_catch_up(s, k, k - held);
    if (k >= s->ts) return {p, -1};
    ticks++;
    sys_audio();
    fdc_tick(1);
    s->synced = k + 1;
    // The interrupt line is only up in uncontended segments here (see run()),
    // so every T-state counts as one the CPU receives.
    if (int_counter > 0 && --int_counter == 0) p &= ~ZXPIN_INT;
    return {p, quiet_from(s, k + 1)};
}

// An I/O transaction (or interrupt acknowledge) in the T-state the CPU has
// just begun (k T-states begun, `held` of them held): everything is brought
// up to now first, as the port handlers may read or change it.
// A late read (see io_holds) sees the ULA's fetch kIoLateRead T-states on:
// the picture can be caught up that far, the CPU writes nothing before.
[[gnu::noinline]] static slow_result segment_io(segment_state* s, uint64_t p, int k, int held, bool late_read = false) {
    clocks_catch_up(s, k, k - held);
    video_catch_up(s, late_read ? k + kIoLateRead : k);
    p = transact_io(p);
    // Paging may have changed the bank at 0xC000. (The ULA goes on fetching
    // from the bank it started the segment with, so `screen` stays.)
    s->c000_contended = c000_contended_now();
    // The handlers may have started the disk or changed the sound: the
    // quiet T-states that follow are counted again.
    return {p, quiet_from(s, k)};
}

// A write that lands in the picture area of the screen bank: the fetches up
// to this T-state see the old byte.
[[gnu::noinline]] static void segment_screen_write(segment_state* s, int k) { video_catch_up(s, k); }

// An instruction boundary while the debugger's hook is armed (k T-states of
// the segment begun, `held` of them held): the counted clocks and the picture
// are brought up to the T-state in progress, as the stepwise loop has them.
[[gnu::noinline]] static void segment_boundary(segment_state* s, int k, int held, const z80_t* c, uint64_t p) {
    clocks_catch_up(s, k, k - held);
    video_catch_up(s, k);
    z80_debug.boundary(c, p);
}

// The machine around the CPU for z80_run. Contention (s->contend): 0 none
// (border segments; paper on the Pentagon or while the turbo loader feeds the
// tape), 1 the 16K/48K/128K/+2 rules, 2 the +2A/+3 rules. Held T-states are
// run inside tick(), which returns at the first one in which the CPU clocks.
struct machine_system {
    segment_state* s;
    int n;     // quiet T-states left
    int top;   // T-states of the segment begun once they are: top - n are begun now
    int held;  // of them with the CPU held
    int contend;      // s->contend, kept here for the test in every T-state
    int forced = 0;   // T-states an I/O cycle still waits
    int io_wait = 0;  // of them before its transaction
    bool late_read = false;  // it samples the bus kIoLateRead T-states later
    // T-states of the segment begun.
    [[gnu::always_inline]] int k() const { return top - n; }
    // A new count of quiet T-states from now on.
    [[gnu::always_inline]] void quiet(int64_t q) {
        const int begun = top - n;
        n = (int)q;
        top = begun + n;
    }
    [[gnu::always_inline]] bool tick(uint64_t& p) {
        for (;;) {
            if (n) {
                n--;
            } else {
                slow_result r = segment_slow(s, p, top, held);
                if (r.quiet < 0) return false;
                p = r.pins;
                n = (int)r.quiet;
                top += n + 1;
            }
            if (!contend) return true;
            const int pos = top - n - 1;
            if (forced) {
                forced--;
                if (io_wait && --io_wait == 0) {
                    slow_result r = segment_io(s, p, top - n, ++held, late_read);
                    p = r.pins;
                    quiet(r.quiet);
                    continue;
                }
            } else if (!is_held(pos, p)) {
                return true;
            }
            held++;
        }
    }
    // The debugger looks at the machine as of the T-state in progress.
    [[gnu::always_inline]] void at_boundary(const z80_t* c, uint64_t p) { segment_boundary(s, k(), held, c, p); }
    [[gnu::always_inline]] bool is_held(int pos, uint64_t p) const {
        int shift = access_shift(p, contend, s->c000_contended);
        return shift >= 0 && held_at(contend, pos - shift - s->late);
    }
    [[gnu::always_inline]] uint64_t bus(uint64_t p) {
        if (p & ZXPIN_MREQ) {
            unsigned a = (unsigned)(p & 0xFFFF);
            unsigned page = a >> 14;
            if (p & ZXPIN_RD) {
                if (ZX_PENTAGON) [[unlikely]] trdos_autopage();
                p = (p & ~0xFF0000ull) | ((uint64_t)MEMr[page][a & 0x3FFF] << 16);
            } else if (p & ZXPIN_WR) {
                uint8_t* w = &MEMw[page][a & 0x3FFF];
                if ((uintptr_t)w - s->screen < 0x1B00) [[unlikely]] {
                    // The ULA sees the byte once the CPU goes on after its wait.
                    const int k = this->k();
                    int h = contend && address_contended(a, s->c000_contended)
                                ? hold_run(contend, s->late, k, 1, s->ts) : 0;
                    segment_screen_write(s, k + h);
                }
                *w = (uint8_t)(p >> 16);
            }
        } else if (p & ZXPIN_IORQ) {
            const int k = this->k();
            late_read = false;
            if (contend == 1 && !(p & ZXPIN_M1)) {
                forced = io_holds(s->late, k - 1, p, s->c000_contended, &io_wait, &late_read);
                if (io_wait) return p;  // the port is reached after the first wait
            } else if (s->lead_in && !(p & ZXPIN_M1)) {
                int first;
                bool read_in_paper = false;
                io_carry = io_holds(s->late, k - 1 - s->ts, p, s->c000_contended, &first, &read_in_paper);
                if (read_in_paper) floating_bus = paper_fetch_at(lead_in_row, k - 1 - s->ts + io_carry + kIoLateRead);
            }
            slow_result r = segment_io(s, p, k, held, late_read);
            if (!s->paper) floating_bus = nullptr;
            p = r.pins;
            quiet(r.quiet);
        }
        return p;
    }
};

static void run_segment(int contend, bool paper, int ts, int p, uint32_t* out, uint32_t* end, bool lead_in = false,
                        int carry = 0) {
    segment_state s;
    s.ts = ts;
    s.synced = s.synced_run = 0;
    s.contend = contend;
    s.late = ula_late();
    s.fetch0 = fetch_offset();
    s.paper = paper;
    s.lead_in = lead_in;
    s.drawn = 0;
    s.out = out;
    s.end = end;
    s.inside = out && end - out >= 2 * (long)ts;
    s.border0 = border_phase;
    s.screen = 0;
    s.c000_contended = c000_contended_now();
    if (paper) {
        uint8_t* scr = memory_screen();
        s.bmp = scr + paper_bitmap_offset(p);
        s.att = scr + paper_attr_offset(p);
        s.screen = (uintptr_t)scr;
    }
    machine_system sys{&s, 0, 0, 0, contend};
    if (contend == 1) sys.forced = carry;
    pins = z80_run(&cpu, pins, sys);
    if (sys.io_wait) pins = segment_io(&s, pins, s.ts, sys.held, sys.late_read).pins;  // the segment ended first
    video_catch_up(&s, s.ts);
    if (!paper) border_phase = s.border0 + s.ts;
    floating_bus = nullptr;
}

uint64_t run(int running, int raise_int, int ts, int x, int y, uint32_t* pixels) {
    if (ts < 1) {
        printfx("error in scanline, TS=%d\n", ts);
        return pins;
    }
    uint32_t* out = nullptr;
    uint32_t* end = nullptr;
    if (pixels && y >= 0 && y < CANVAS_H) {
        out = pixels + y * CANVAS_W + x;
        end = pixels + CANVAS_W * CANVAS_H;
    }
    if (running && raise_int) zx_int = 1;
    const bool irq = zx_int || int_counter > 0;
    const int carry = io_carry;
    io_carry = 0;

    int p = y - paper_row_offset();
    if (ts == 128 && p >= 0 && p < 192) {
        if (out && ZX_RF) {
            // RF picture jitter: now and then a paper row lands one pixel right.
            *out = ZXPalette[ZXBorderColor];
            if (rand() < (ZX_FASTCPU ? 0x3FFFFFFF : 0x3FFFFFF)) out++;
        }
        if (!running || irq || machine_stepwise) return run_paper(running, irq, ts, p, out, end, carry);
        run_segment(contention_rules(), true, ts, p, out, end, false, carry);
        return pins;
    }
    // The border segment before a contended paper segment.
    const bool lead_in = running && !irq && ts == 32 && x == 0 && p >= 0 && p < 192 && contention_rules() == 1;
    if (lead_in) lead_in_row = p;
    if (!running || machine_stepwise) return run_border(running, irq, ts, out, end, lead_in);
    if (zx_int) {
        // The T-state that raises the interrupt (with the replay's hook) runs
        // on its own, the rest of the segment in the CPU's loop.
        floating_bus = nullptr;
        const bool draws = out && (border_phase & 3) == 1;
        if (ZX_PENTAGON) run_border_interrupt<true>(1, out, end);
        else run_border_interrupt<false>(1, out, end);
        if (draws) out += 8;
        if (--ts == 0) return pins;
    }
    run_segment(0, false, ts, 0, out, end, lead_in);
    return pins;
}

void frame_new(void) { tape_frame_automation(); }

static inline bool paper_segment(int ts, int y) {
    const int p = y - paper_row_offset();
    return ts == 128 && p >= 0 && p < 192;
}

// T-states skip .. ts - 1 of a segment whose first `skip` ran before the
// machine state was taken, in the T-state loops. border_phase is the phase
// at the segment's start.
static void run_rest(int skip, int ts, int x, int y, uint32_t* pixels) {
    uint32_t* out = nullptr;
    uint32_t* end = nullptr;
    if (pixels && y >= 0 && y < CANVAS_H) {
        out = pixels + y * CANVAS_W + x;
        end = pixels + CANVAS_W * CANVAS_H;
    }
    const bool irq = int_counter > 0;
    const int carry = io_carry;
    io_carry = 0;
    const int p = y - paper_row_offset();
    if (paper_segment(ts, y)) {
        uint8_t* scr = memory_screen();
        const uint8_t* bmp = scr + paper_bitmap_offset(p);
        const uint8_t* att = scr + paper_attr_offset(p);
        if (irq) {
            if (ZX_PENTAGON) run_paper_running<true, true>(ts, bmp, att, out, end, carry, skip);
            else run_paper_running<true, false>(ts, bmp, att, out, end, carry, skip);
        } else {
            if (ZX_PENTAGON) run_paper_running<false, true>(ts, bmp, att, out, end, carry, skip);
            else run_paper_running<false, false>(ts, bmp, att, out, end, carry, skip);
        }
        floating_bus = nullptr;
        return;
    }
    // Border: the blocks of the T-states that ran before are passed over.
    floating_bus = nullptr;
    for (int k = 0; k < skip; k++, border_phase++)
        if ((border_phase & 3) == 1 && out) out += 8;
    const bool lead_in = !irq && ts == 32 && x == 0 && p >= 0 && p < 192 && contention_rules() == 1;
    if (lead_in) lead_in_row = p;
    if (irq) {
        if (ZX_PENTAGON) run_border_interrupt<true>(ts - skip, out, end);
        else run_border_interrupt<false>(ts - skip, out, end);
    } else if (lead_in) {
        run_border_lead_in<false>(ts - skip, out, end);
    } else {
        if (ZX_PENTAGON) run_border_plain<true>(ts - skip, out, end);
        else run_border_plain<false>(ts - skip, out, end);
    }
}

void frame_resume_at(long t) {
    if (frame_running) return;
    const long len = frame_length();
    frame_resume = (int)(t < 0 ? 0 : t >= len ? len - 1 : t);
    // At a frame's start: the interrupt comes with the next T-state.
    if (frame_resume == 0) frame_int_ticks = ticks + 1;
}

int frame_position(void) {
    if (frame_resume) return frame_resume;
    return (int)((frame_ticks() + 1) % (uint64_t)frame_length());
}

// The machine as it is `s` T-states into a frame (1 .. frame length - 1):
// the interrupt raised s T-states ago, its line up for what is left of the
// pulse, and the ULA's border phase as the border segments left it (the
// frame's first T-state sets it to its origin).
static void resume_in_frame(int s) {
    const int pulse = int_pulse();
    zx_int = 0;
    frame_int_ticks = ticks + 1 - (uint64_t)s;
    if (s <= pulse) {
        int_counter = pulse + 1 - s;
        pins |= ZXPIN_INT;
    } else {
        int_counter = 0;
        pins &= ~ZXPIN_INT;
    }
    border_phase = border_origin() - 1;
    io_carry = 0;
    // A replay that starts here: its first frame is the rest of this one.
    RZX_tick();
}

struct frame_layout {
    int first;        // interrupt segment
    int top;          // first line row
    int paper;        // first paper row
    int bottom_end;   // last line row
    int line;         // T-states per line
    int last;         // closing segment
};

// Frames of 69,888 (312 lines of 224), 70,908 (311 of 228) and 71,680 (320 of
// 224) T-states. The paper segments begin with the first T-state the ULA can
// hold the CPU in: 14,337 on the 16K/48K, 14,363 on the 128K/+2, 14,367 on the
// +2A/+3 (the published first contended T-states 14,335, 14,361 and 14,365
// count from the first instruction boundary that takes the interrupt, one
// T-state after the line goes up, and the ULA holds the clock after the one
// that shows the address).
static const frame_layout layout48 = {193, -8, 55, 302, 224, 31};
static const frame_layout layout128 = {195, -7, 55, 302, 228, 33};
static const frame_layout layoutplus3 = {199, -7, 55, 302, 228, 29};
static const frame_layout layoutpent = {36, -17, 63, 301, 224, 188};

static inline const frame_layout& current_layout(void) {
    if (ZX_PENTAGON) return layoutpent;
    if (ZX > 200) return layoutplus3;
    return ZX > 127 ? layout128 : layout48;
}

int frame_length(void) {
    const frame_layout& l = current_layout();
    return l.first + (l.bottom_end - l.top + 1) * l.line + l.last;
}

void frame(int render, int running) {
    if (running) frame_new();
    // A redraw without running leaves the ULA's own state as it was.
    const int saved_phase = border_phase;
    uint8_t saved_fetch[4] = {fetch[0], fetch[1], fetch[2], fetch[3]};
    uint32_t* px = render >= 0 ? canvas_pixels : nullptr;
    const frame_layout& l = current_layout();
    const int nodraw = -1000;
    // T-states of this frame that ran before the machine state was taken.
    int skip = 0;
    if (running && frame_resume > 0) {
        skip = frame_resume < frame_length() ? frame_resume : frame_length() - 1;
        resume_in_frame(skip);
    }
    frame_resume = running ? 0 : frame_resume;
    frame_running = running;
    auto seg = [&](int raise, int ts, int x, int y) {
        if (skip) [[unlikely]] {
            if (skip >= ts) {
                if (!paper_segment(ts, y)) border_phase += ts;
                skip -= ts;
            } else {
                run_rest(skip, ts, x, y, px);
                skip = 0;
            }
            return;
        }
        run(running, raise, ts, x, y, px);
    };
    seg(1, l.first, 0, nodraw);
    for (int y = l.top; y < l.paper; y++) seg(0, l.line, 0, y);
    for (int y = l.paper; y < l.paper + 192; y++) {
        seg(0, 32, 0, y);
        seg(0, 128, 64, y);
        seg(0, l.line - 160, 320, y);
    }
    for (int y = l.paper + 192; y <= l.bottom_end; y++) seg(0, l.line, 0, y);
    seg(0, l.last, 0, nodraw);
    frame_running = false;
    if (running) {
        ula_diagnostics();
    } else {
        border_phase = saved_phase;
        for (int i = 0; i < 4; i++) fetch[i] = saved_fetch[i];
    }
    if (render >= 1) ula_post();
}
