// The debugger's engine, above the machine: breakpoints on PC (with hit
// counts), watchpoints on memory and ports, stops at the next interrupt or
// frame, stepping, a trace of every instruction, and symbols. It installs the
// CPU's boundary hook while there is something to watch, and runs frames on a
// stack of their own, so that a stop leaves the frame in progress exactly
// where it was and continuing picks it up again: a stopped and continued run
// gives the machine of a run that never stopped, T-state for T-state.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum { DBG_READ = 1, DBG_WRITE = 2 };

// ---- running frames ---------------------------------------------------------

// Runs, or continues, one frame (frame(render, running)) under the debugger.
// 1: the frame ran to its end; 0: the machine is stopped (it stopped in this
// call or was stopped already). With nothing to watch it is a plain frame().
int dbg_run_frame(int render, int running);
// The machine is stopped: frames do not run until a step or continue.
bool dbg_stopped(void);
// A frame is held part-way (stopped inside it).
bool dbg_suspended(void);
// Ends the frame held part-way without stopping again (the machine stays
// stopped, at the frame's end): for anything that changes the machine
// otherwise (a load, a reset, a state file).
void dbg_settle(void);
// Why the machine stopped ("break at 8000 after 1234 T-states"), "" while it runs.
const char* dbg_reason(void);
// The engine watches only while enabled (the desktop program: while the
// debugger panel is open; the runner: always).
void dbg_enable(bool on);
bool dbg_enabled(void);
// Forgets every breakpoint, watch, pending step and stop (not the symbols).
void dbg_clear(void);

// ---- what stops the machine -------------------------------------------------

// A breakpoint at addr: hits 0 or 1 stops at every pass, N at the Nth pass
// and every one after it.
void dbg_break_set(uint16_t addr, unsigned hits = 0);
void dbg_break_clear(uint16_t addr);
bool dbg_break_at(uint16_t addr);
void dbg_break_toggle(uint16_t addr);
// Memory watch on lo..hi (inclusive), kind DBG_READ, DBG_WRITE or both:
// stops just after the instruction that read or wrote a byte of the range.
void dbg_watch(uint16_t lo, uint16_t hi, int kind);
// Port watch: an I/O cycle with (port & mask) == (value & mask).
void dbg_watch_port(uint16_t port, uint16_t mask, int kind);
// Stops at the first instruction of the next interrupt's handler / the
// first instruction boundary of the next frame.
void dbg_stop_at_interrupt(void);
void dbg_stop_at_frame(void);
// Stops at the next instruction boundary (a pause from a running machine).
void dbg_pause(void);

// ---- stepping (from a stopped machine; they continue it) -------------------

void dbg_continue(void);
void dbg_step_into(void);
// A CALL, RST or repeating block instruction runs to its return or end; any
// other instruction is one step.
void dbg_step_over(void);
// Runs until the current routine returns (a return that takes SP above its
// level at the start).
void dbg_step_out(void);
void dbg_run_to(uint16_t addr);

// ---- the trace ----------------------------------------------------------------

// One line per instruction into path (written to a temporary name, renamed
// by dbg_trace_close): T-state, PC, the instruction, AF BC DE HL IX IY SP.
bool dbg_trace_open(const char* path);
// Lines are written only while on (the runner: for the frame range asked for).
void dbg_trace_on(bool on);
bool dbg_trace_close(void);

// ---- state shown by the panel ---------------------------------------------------

// The T-states the machine has run since reset: while stopped at a boundary
// the T-state in progress has not run yet.
uint64_t dbg_tstates(void);
// T-states since the current frame's interrupt.
long dbg_frame_tstate(void);
// The stop count (each stop adds one), for views that follow the machine.
unsigned dbg_stops(void);

// ---- symbols --------------------------------------------------------------------

struct dbg_symbol {
    std::string name;
    uint16_t addr;
};
// Reads "NAME = $ADDR", "NAME: EQU ADDR", "NAME EQU ADDR" lines (z88dk and
// sjasmplus symbol and map files; ADDR as $8000, #8000, 0x8000, 8000h or
// decimal; ";" starts a comment). The text is a symbol file when at least one
// line defines a symbol and no line is anything but symbols, comments or
// blank (a map file's section lines are passed over). Returns the count, 0
// when it is not a symbol file.
int dbg_symbols_parse(const char* text, size_t len, std::vector<dbg_symbol>* out);
// Loads a symbol file into the table (replacing it); the count, 0 when the
// file is not one (the table is kept then).
int dbg_symbols_load(const char* path);
int dbg_symbols_count(void);
// The symbol at addr (null when none); several at one address: the first.
const char* dbg_symbol_at(uint16_t addr);
// An address from a symbol name (exact, then ignoring case) or a hex number
// ($, #, 0x or h forms); -1 when it is neither.
long dbg_address(const char* text);
