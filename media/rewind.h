// Rewind: a ring of machine states, one a second (compressed quick-save
// records), and stepping back through them.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Frames between two states of the ring.
enum { REWIND_EVERY = 50 };
// Memory the ring may hold, in bytes: ZX_REWIND_MB (MiB) from the
// environment, 64 when unset or not a number from 1 to 4096.
size_t rewind_budget(void);
// Once per emulated frame, after it ran: keeps a state every REWIND_EVERY frames.
void rewind_frame(void);
// One second back: restores the state before the one shown (at the first
// step, the newest at least a frame old). False when there is none older.
// The caller shows the picture (one frame run from the state, then the state
// restored again: rewind_show).
bool rewind_step(void);
// Runs one frame from the restored state for its picture, then puts the
// state back, so that resuming starts from it exactly.
void rewind_show(void (*run_frame)(void));
// Resumes from the state restored last: the states newer than it go.
void rewind_release(void);
// Forgets every state (a new machine, a new medium).
void rewind_clear(void);
// States held and the bytes they take.
size_t rewind_count(void);
size_t rewind_bytes(void);
bool rewind_active(void);  // between the first step and the release
// Set by the toolbar while its rewind button is held; the main loop steps.
extern int rewind_button;
