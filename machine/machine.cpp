// The T-state loop: one television frame of the selected model, built from
// segments of T-states laid out line by line. Every T-state steps the ULA
// (screen fetch or border), the sound and the floppy controller, applies
// memory contention by holding the CPU, drives the frame interrupt, clocks the
// CPU once and performs the bus transaction it asks for.
#include <cstdlib>
#include "machine.h"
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

// ---- bus transaction ----

static inline uint64_t transact_(uint64_t p) {
    if (p & ZXPIN_MREQ) {
        unsigned a = (unsigned)(p & 0xFFFF);
        unsigned page = a >> 14;
        if (p & ZXPIN_RD) {
            if (ZX_PENTAGON) {
                // Beta 128 automatic paging: the TR-DOS ROM appears while code
                // runs at 0x3Dxx with the 48 BASIC ROM paged, and leaves as soon
                // as code runs outside the ROM area.
                uint16_t pc = cpu.PC;
                if ((pc & 0xFF00) == 0x3D00 && MEMr[0] == rom + 0x4000)
                    MEMr[0] = rom + 0x8000;
                else if (pc > 0x3FFF && MEMr[0] == rom + 0x8000)
                    MEMr[0] = rom + ((page128 & 0x10) ? 0x4000 : 0);
            }
            p = (p & ~0xFF0000ull) | ((uint64_t)MEMr[page][a & 0x3FFF] << 16);
        } else if (p & ZXPIN_WR) {
            MEMw[page][a & 0x3FFF] = (uint8_t)(p >> 16);
        }
    } else if (p & ZXPIN_IORQ) {
        if (p & ZXPIN_M1) {
            p |= 0xFF0000ull;  // interrupt acknowledge: the bus floats to 0xFF
        } else if (p & ZXPIN_RD) {
            p = (p & ~0xFF0000ull) | ((uint64_t)inport(p) << 16);
        } else if (p & ZXPIN_WR) {
            outport((uint16_t)p, (uint8_t)(p >> 16));
        }
    }
    return p;
}

uint64_t transact(uint64_t p) { return transact_(p); }

// ---- contention ----

// Whether the access on the previous T-state's pins waits for the ULA.
static inline bool contended_access(uint64_t p, int late_models) {
    unsigned a = (unsigned)(p & 0xFFFF);
    if (late_models) {
        if (!(p & ZXPIN_MREQ)) return false;
    } else if (p & ZXPIN_IORQ) {
        if (!(a & 1)) return true;
    } else if (!(p & ZXPIN_MREQ)) {
        if (floating_bus) return false;
    }
    if ((a & 0xC000) == 0x4000) return true;
    if ((a & 0xC000) == 0xC000) return (page128 & 7) & (late_models ? 4 : 1);
    return false;
}

// The steps of a T-state after the video step, for a CPU that is not held:
// tape motor time, the interrupt line, one CPU clock and the bus transaction.
// `p` is the pin word kept in a register for the segment; the global `pins`
// is written back whenever someone else may look at it.
template <bool INTERRUPT>
static inline uint64_t cpu_step(uint64_t p) {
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
    return transact_(p);
}

static inline int paper_row_offset(void) { return ZX_PENTAGON ? 63 : 55; }

// Paper: bitmap, attribute, bitmap, attribute, then four idle T-states; the
// CPU waits on contended accesses.
template <bool RUNNING, bool INTERRUPT>
static uint64_t run_paper(int ts, int p, uint32_t* out, uint32_t* end) {
    uint8_t* scr = memory_screen();
    const uint8_t* bmp = scr + ((((p & 0xC0) + ((p & 7) << 3) + ((p >> 3) & 7))) << 5);
    const uint8_t* att = scr + 0x1800 + ((p << 2) & 0x3E0);
    const int late = ZX > 200;
    const unsigned held_positions = late ? 0xFDu : 0x3Fu;  // bit n: position n waits
    const bool contend = RUNNING && !ZX_PENTAGON && !(ZX_TURBOROM && tape_feeding());
    uint64_t pin = pins;
    uint64_t t = ticks;
    const uint64_t start = t;
    for (int i = 0; i < ts; i++) {
        switch (i & 7) {
        case 0: fetch[0] = *bmp++; floating_bus = &fetch[0]; break;
        case 1: fetch[1] = *att++; floating_bus = &fetch[1]; break;
        case 2: fetch[2] = *bmp++; floating_bus = &fetch[2]; break;
        case 3:
            fetch[3] = *att++;
            floating_bus = &fetch[3];
            if (out) {
                draw_8_pixels(out, ZXPalette, nullptr, end, fetch[0], fetch[1]);
                draw_8_pixels(out + 8, ZXPalette, nullptr, end, fetch[2], fetch[3]);
                out += 16;
            }
            break;
        case 4: floating_bus = nullptr; break;
        default: break;
        }
        if (!RUNNING) continue;
        ticks = ++t;
        sys_audio();
        fdc_tick(1);
        if (contend && ((held_positions >> ((t - start) & 7)) & 1) && contended_access(pin, late))
            continue;
        pin = cpu_step<INTERRUPT>(pin);
    }
    floating_bus = nullptr;
    if (RUNNING) pins = pin;
    return pins;
}

// Border: the colour is sampled every 4 T-states, 8 pixels at a time.
template <bool RUNNING, bool INTERRUPT>
static uint64_t run_border(int ts, uint32_t* out, uint32_t* end) {
    floating_bus = nullptr;
    uint64_t pin = pins;
    uint64_t t = ticks;
    // The phase lives in a register; only the interrupt raise (INTERRUPT
    // segments) touches the global in between.
    int phase = border_phase;
    for (int i = 0; i < ts; i++) {
        if (INTERRUPT) phase = border_phase;
        if ((phase++ & 3) == 1 && out) {
            draw_8_pixels(out, ZXPalette, nullptr, end, 0xFF, ZXBorderColor);
            out += 8;
        }
        if (INTERRUPT) border_phase = phase;
        if (!RUNNING) continue;
        ticks = ++t;
        sys_audio();
        fdc_tick(1);
        pin = cpu_step<INTERRUPT>(pin);
    }
    if (INTERRUPT) phase = border_phase;
    border_phase = phase;
    if (RUNNING) pins = pin;
    return pins;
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
        if (!running) return run_paper<false, false>(ts, p, out, end);
        return irq ? run_paper<true, true>(ts, p, out, end) : run_paper<true, false>(ts, p, out, end);
    }
    if (!running) return run_border<false, false>(ts, out, end);
    return irq ? run_border<true, true>(ts, out, end) : run_border<true, false>(ts, out, end);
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
