// The emulated machine: frame timing, memory and paging, ULA video, ports and
// the models with their ROMs. Everything is global and runs on the main thread.
#pragma once
#include <cstdint>
#include "z80.h"
#include "memory.h"
#include "ula.h"
#include "ports.h"
#include "models.h"
#include "palettes.h"
#include "../app/config.h"
#include "../app/keys.h"

extern z80_t cpu;
extern uint64_t pins;         // CPU pin word, carried from one T-state to the next
extern uint64_t ticks;        // T-states since reset (held T-states included)
extern uint64_t tape_ticks;   // T-states with the tape motor on
extern int ZX_TS;             // nominal T-states per frame: 69888, 70908 or 71680
extern int ZX_FREQ;           // CPU clock in Hz
extern uint8_t zx_int;        // raise the frame interrupt at the next T-state
extern int int_counter;       // T-states until the interrupt line drops (at once when the CPU acknowledges it)
extern uint8_t* floating_bus; // byte the ULA fetches in this T-state, or null
extern uint8_t fetch[4];      // last bitmap, attribute, bitmap, attribute bytes fetched
extern int border_phase;      // T-states of border segments since the interrupt
extern uint64_t frame_int_ticks; // ticks when the current frame's interrupt was raised

// Pin bits of the CPU (see machine/z80.h for the full layout).
enum : uint64_t {
    ZXPIN_M1 = 1ull << 24,
    ZXPIN_MREQ = 1ull << 25,
    ZXPIN_IORQ = 1ull << 26,
    ZXPIN_RD = 1ull << 27,
    ZXPIN_WR = 1ull << 28,
    ZXPIN_HALT = 1ull << 29,
    ZXPIN_INT = 1ull << 30,
    ZXPIN_NMI = 1ull << 32,
};

// One frame: render < 0 draws nothing, >= 0 draws the canvas, >= 1 adds the post
// steps; running = 0 only redraws the canvas from memory.
void frame(int render, int running);
// Runs ts T-states of one segment; y is its canvas row, x its first column.
uint64_t run(int running, int raise_int, int ts, int x, int y, uint32_t* pixels);
uint64_t transact(uint64_t pins);
// Non-zero: every segment runs T-state by T-state in the reference loop
// instead of inside the CPU's loop (for tests: both give the same machine).
extern int machine_stepwise;
void frame_new(void);
// T-states since the current frame's interrupt.
static inline uint64_t frame_ticks(void) { return ticks - frame_int_ticks; }
// Total T-states of one frame of the current model.
int frame_length(void);
// T-states of the interrupt pulse of the current model.
int frame_interrupt_length(void);
// T-states of the coming frame that already ran before the machine state was
// taken (a snapshot made part-way through a frame): the next running frame
// runs only the rest, the interrupt line up for what is left of its pulse.
// 0: the next frame starts with its interrupt.
extern int frame_resume;
// Resume the coming frame at T-state t (0 .. frame_length() - 1, clamped).
// Ignored while a frame runs: a state loaded then (a replay's snapshot at an
// interrupt) carries on in that frame.
void frame_resume_at(long t);
// T-states of the current frame that have run (0 .. frame_length() - 1): the
// T-state counter a snapshot taken now stores.
int frame_position(void);

// Beta 128 disk interface as the port decoder sees it (register 0-3 of the
// WD1793, 4 the system register).
uint8_t beta_read(int reg);
void beta_write(int reg, uint8_t value);
void beta_reset(void);
