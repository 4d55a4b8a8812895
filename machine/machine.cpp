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
        p |= 0xFF0000ull;  // interrupt acknowledge: the bus floats to 0xFF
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

// Whether the bank paged at 0xC000 is a contended one (odd banks on the
// 128K/+2, banks 4-7 on the +2A/+3).
static inline bool c000_contended_now(void) { return (page128 & 7) & (ZX > 200 ? 4 : 1); }

// Whether the access on the previous T-state's pins waits for the ULA.
// late: +2A/+3 rules (memory requests only); fetching: the ULA fetches in
// this T-state (floating_bus is set); c000: c000_contended_now().
[[gnu::always_inline]] static inline bool contended_access(uint64_t p, bool late, bool fetching, bool c000) {
    unsigned a = (unsigned)(p & 0xFFFF);
    if (late) {
        if (!(p & ZXPIN_MREQ)) return false;
    } else if (p & ZXPIN_IORQ) {
        if (!(a & 1)) return true;
    } else if (!(p & ZXPIN_MREQ)) {
        if (fetching) return false;
    }
    if ((a & 0xC000) == 0x4000) return true;
    return (a & 0xC000) == 0xC000 && c000;
}

// The steps of a T-state after the video step, for a CPU that is not held:
// tape motor time, the interrupt line, one CPU clock and the bus transaction.
// `p` is the pin word kept in a register for the segment; the global `pins`
// is written back whenever someone else may look at it.
template <bool INTERRUPT, bool PENT>
[[gnu::always_inline]] static inline uint64_t cpu_step(uint64_t p) {
    if (mic_on) tape_ticks++;
    if (INTERRUPT) {
        if (int_counter > 0 && --int_counter == 0) p &= ~ZXPIN_INT;
        if (zx_int) {
            zx_int = 0;
            p |= ZXPIN_INT;
            border_phase = 0;
            int_counter = (ZX == 128 || ZX == 200 || ZX_PENTAGON) ? 37 : 32;
            frame_int_ticks = ticks;
            pins = p;
            RZX_tick();
            p = pins;  // the replay may change it
        }
    }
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

// 16 paper pixels from two bitmap/attribute pairs, the colours chosen as
// draw_8_pixels chooses them, four pixels per vector operation. For rows
// known to lie inside the canvas.
typedef uint32_t zx_v4u __attribute__((vector_size(16)));
typedef int32_t zx_v4i __attribute__((vector_size(16)));
[[gnu::always_inline]] static inline void draw_8_inside(uint32_t* out, uint8_t bits, uint8_t attr) {
    uint32_t ink, paper;
    if (ulaplus_enabled) {
        int g = (attr >> 6) << 4;
        ink = ZXPalette[g + (attr & 7)];
        paper = ZXPalette[g + 8 + ((attr >> 3) & 7)];
    } else {
        int b = (attr & 0x40) >> 3;
        ink = ZXPalette[(attr & 7) + b];
        paper = ZXPalette[((attr >> 3) & 7) + b];
        if ((attr & 0x80) && ZXFlashFlag) bits = (uint8_t)~bits;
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
        draw_8_inside(out, fetch[0], fetch[1]);
        draw_8_inside(out + 8, fetch[2], fetch[3]);
    } else {
        draw_8_pixels(out, ZXPalette, nullptr, end, fetch[0], fetch[1]);
        draw_8_pixels(out + 8, ZXPalette, nullptr, end, fetch[2], fetch[3]);
    }
    out += 16;
}

// Paper segments. The ULA's 8-T-state cycle: bitmap, attribute, bitmap,
// attribute (then 16 pixels), four idle T-states. The cycle is unrolled so that
// every T-state's phase, and so its contention position, is a constant:
// position = (phase + 1) AND 7, as the segment's first T-state is position 1.
struct paper_state {
    const uint8_t* bmp;
    const uint8_t* att;
    uint32_t* out;
    uint32_t* end;
    uint64_t pin;
    uint64_t t;
    bool inside;  // every pixel of the segment lies before `end`
};

template <int PH, bool INTERRUPT, bool CONTEND, bool LATE, bool PENT>
[[gnu::always_inline]] static inline void paper_tstate(paper_state& s) {
    switch (PH) {
    case 0: fetch[0] = *s.bmp++; floating_bus = &fetch[0]; break;
    case 1: fetch[1] = *s.att++; floating_bus = &fetch[1]; break;
    case 2: fetch[2] = *s.bmp++; floating_bus = &fetch[2]; break;
    case 3:
        fetch[3] = *s.att++;
        floating_bus = &fetch[3];
        draw_paper_16(s.out, s.end, s.inside);
        break;
    case 4: floating_bus = nullptr; break;
    default: break;
    }
    clock_devices(s.t);
    constexpr int pos = (PH + 1) & 7;
    constexpr bool held_position = LATE ? pos != 1 : pos <= 5;
    if (CONTEND && held_position && contended_access(s.pin, LATE, floating_bus, c000_contended_now())) return;
    s.pin = cpu_step<INTERRUPT, PENT>(s.pin);
}

template <bool INTERRUPT, bool CONTEND, bool LATE, bool PENT>
static void run_paper_running(paper_state& s, int ts) {
    int i = 0;
    for (; i + 8 <= ts; i += 8) {
        paper_tstate<0, INTERRUPT, CONTEND, LATE, PENT>(s);
        paper_tstate<1, INTERRUPT, CONTEND, LATE, PENT>(s);
        paper_tstate<2, INTERRUPT, CONTEND, LATE, PENT>(s);
        paper_tstate<3, INTERRUPT, CONTEND, LATE, PENT>(s);
        paper_tstate<4, INTERRUPT, CONTEND, LATE, PENT>(s);
        paper_tstate<5, INTERRUPT, CONTEND, LATE, PENT>(s);
        paper_tstate<6, INTERRUPT, CONTEND, LATE, PENT>(s);
        paper_tstate<7, INTERRUPT, CONTEND, LATE, PENT>(s);
    }
    // Paper segments are 128 T-states; a shorter tail is never laid out.
    for (; i < ts; i++) {
        switch (i & 7) {
        case 0: paper_tstate<0, INTERRUPT, CONTEND, LATE, PENT>(s); break;
        case 1: paper_tstate<1, INTERRUPT, CONTEND, LATE, PENT>(s); break;
        case 2: paper_tstate<2, INTERRUPT, CONTEND, LATE, PENT>(s); break;
        case 3: paper_tstate<3, INTERRUPT, CONTEND, LATE, PENT>(s); break;
        case 4: paper_tstate<4, INTERRUPT, CONTEND, LATE, PENT>(s); break;
        case 5: paper_tstate<5, INTERRUPT, CONTEND, LATE, PENT>(s); break;
        case 6: paper_tstate<6, INTERRUPT, CONTEND, LATE, PENT>(s); break;
        default: paper_tstate<7, INTERRUPT, CONTEND, LATE, PENT>(s); break;
        }
    }
}

template <bool INTERRUPT>
static void run_paper_dispatch(paper_state& s, int ts) {
    if (ZX_PENTAGON) return run_paper_running<INTERRUPT, false, false, true>(s, ts);
    const bool contend = !(ZX_TURBOROM && tape_feeding());
    const bool late = ZX > 200;
    if (!contend) {
        if (late) return run_paper_running<INTERRUPT, false, true, false>(s, ts);
        return run_paper_running<INTERRUPT, false, false, false>(s, ts);
    }
    if (late) return run_paper_running<INTERRUPT, true, true, false>(s, ts);
    return run_paper_running<INTERRUPT, true, false, false>(s, ts);
}

static uint64_t run_paper(int running, bool irq, int ts, int p, uint32_t* out, uint32_t* end) {
    uint8_t* scr = memory_screen();
    paper_state s;
    s.bmp = scr + paper_bitmap_offset(p);
    s.att = scr + paper_attr_offset(p);
    s.out = out;
    s.end = end;
    s.inside = out && end - out >= 2 * (long)ts;
    s.pin = pins;
    s.t = ticks;
    if (!running) {
        // Redraw only: the fetches and pixels, nothing that runs.
        for (int i = 0; i < ts; i++) {
            switch (i & 7) {
            case 0: fetch[0] = *s.bmp++; break;
            case 1: fetch[1] = *s.att++; break;
            case 2: fetch[2] = *s.bmp++; break;
            case 3:
                fetch[3] = *s.att++;
                draw_paper_16(s.out, end, false);
                break;
            default: break;
            }
        }
        floating_bus = nullptr;
        return pins;
    }
    if (irq) run_paper_dispatch<true>(s, ts);
    else run_paper_dispatch<false>(s, ts);
    floating_bus = nullptr;
    pins = s.pin;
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

static uint64_t run_border(int running, bool irq, int ts, uint32_t* out, uint32_t* end) {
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
    int contend;          // contention rules (see machine_system)
    bool c000_contended;  // the bank at 0xC000 is a contended one
};

// The video steps of the T-states drawn .. upto - 1.
static void video_catch_up(segment_state* s, int upto) {
    if (upto > s->ts) upto = s->ts;
    int k = s->drawn;
    if (k >= upto) return;
    if (s->paper) {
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
        for (; k + 8 <= upto; k += 8) {  // whole ULA cycles
            fetch[0] = s->bmp[0];
            fetch[1] = s->att[0];
            fetch[2] = s->bmp[1];
            fetch[3] = s->att[1];
            s->bmp += 2;
            s->att += 2;
            draw_paper_16(s->out, s->end, s->inside);
        }
        for (; k < upto; k++) step(k);
        int ph = (upto - 1) & 7;
        floating_bus = ph < 4 ? &fetch[ph] : nullptr;
    } else if (s->out) {
        // A block at every T-state whose border phase is 1 mod 4.
        for (k += (1 - (s->border0 + k)) & 3; k < upto; k += 4) {
            draw_border_8(s->out, s->end);
            s->out += 8;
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
[[gnu::noinline]] static slow_result segment_io(segment_state* s, uint64_t p, int k, int held) {
    clocks_catch_up(s, k, k - held);
    video_catch_up(s, k);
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

// The machine around the CPU for z80_run. Contention (s->contend): 0 none
// (border segments; paper on the Pentagon or while the turbo loader feeds the
// tape), 1 the 16K/48K/128K/+2 rules, 2 the +2A/+3 rules. Held T-states are
// run inside tick(), which returns at the first one in which the CPU clocks.
struct machine_system {
    segment_state* s;
    int n;     // quiet T-states left
    int k;     // T-states of the segment begun
    int held;  // of them with the CPU held
    [[gnu::always_inline]] bool tick(uint64_t& p) {
        for (;;) {
            if (n) {
                n--;
            } else {
                slow_result r = segment_slow(s, p, k, held);
                if (r.quiet < 0) return false;
                p = r.pins;
                n = (int)r.quiet;
            }
            unsigned ph = (unsigned)k++ & 7;  // ULA phase; contention position = phase + 1
            if (!s->contend || !is_held(ph, p)) return true;
            held++;
        }
    }
    [[gnu::always_inline]] bool is_held(unsigned ph, uint64_t p) const {
        const bool late = s->contend == 2;
        if (late ? ph == 0 : ph - 5 < 2) return false;  // free positions: 1 (late), 6 and 7
        return contended_access(p, late, ph < 4, s->c000_contended);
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
                if ((uintptr_t)w - s->screen < 0x1B00) [[unlikely]] segment_screen_write(s, k);
                *w = (uint8_t)(p >> 16);
            }
        } else if (p & ZXPIN_IORQ) {
            slow_result r = segment_io(s, p, k, held);
            p = r.pins;
            n = (int)r.quiet;
        }
        return p;
    }
};

static void run_segment(int contend, bool paper, int ts, int p, uint32_t* out, uint32_t* end) {
    segment_state s;
    s.ts = ts;
    s.synced = s.synced_run = 0;
    s.contend = contend;
    s.paper = paper;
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
    machine_system sys{&s, 0, 0, 0};
    pins = z80_run(&cpu, pins, sys);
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

    int p = y - paper_row_offset();
    if (ts == 128 && p >= 0 && p < 192) {
        if (out && ZX_RF) {
            // RF picture jitter: now and then a paper row lands one pixel right.
            *out = ZXPalette[ZXBorderColor];
            if (rand() < (ZX_FASTCPU ? 0x3FFFFFFF : 0x3FFFFFF)) out++;
        }
        if (!running || irq || machine_stepwise) return run_paper(running, irq, ts, p, out, end);
        int contend = ZX_PENTAGON || (ZX_TURBOROM && tape_feeding()) ? 0 : ZX > 200 ? 2 : 1;
        run_segment(contend, true, ts, p, out, end);
        return pins;
    }
    if (!running || machine_stepwise) return run_border(running, irq, ts, out, end);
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
    run_segment(0, false, ts, 0, out, end);
    return pins;
}

void frame_new(void) { tape_frame_automation(); }

struct frame_layout {
    int first;        // interrupt segment
    int top;          // first line row
    int paper;        // first paper row
    int bottom_end;   // last line row
    int line;         // T-states per line
    int last;         // closing segment
};

static const frame_layout layout48 = {196, -8, 55, 302, 224, 32};
static const frame_layout layout128 = {201, -7, 55, 302, 228, 29};
static const frame_layout layoutpent = {36, -17, 63, 301, 224, 188};

static inline const frame_layout& current_layout(void) {
    if (ZX_PENTAGON) return layoutpent;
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
    run(running, 1, l.first, 0, nodraw, px);
    for (int y = l.top; y < l.paper; y++) run(running, 0, l.line, 0, y, px);
    for (int y = l.paper; y < l.paper + 192; y++) {
        run(running, 0, 32, 0, y, px);
        run(running, 0, 128, 64, y, px);
        run(running, 0, l.line - 160, 320, y, px);
    }
    for (int y = l.paper + 192; y <= l.bottom_end; y++) run(running, 0, l.line, 0, y, px);
    run(running, 0, l.last, 0, nodraw, px);
    if (running) {
        ula_diagnostics();
    } else {
        border_phase = saved_phase;
        for (int i = 0; i < 4; i++) fetch[i] = saved_fetch[i];
    }
    if (render >= 1) ula_post();
}
