// The one-bit beeper: turns the ULA's speaker and MIC outputs and the EAR
// input into 44100 Hz samples through a 128-T-state moving average.
#pragma once
#include <stdint.h>

struct beeper_t {
    int32_t state;        // output state latched at the last sample boundary (0/1)
    int32_t period;       // the machine clock (Hz): added to `counter` at each sample boundary
    int32_t step;         // the sample rate (Hz): taken from `counter` at each T-state
    int32_t counter;      // countdown to the next sample boundary, in 1/step T-states
    float magnitude;      // base volume
    float volume;         // level factor latched at the last sample boundary
    float sample;         // last finished sample
    float filter_sum;     // sum of the levels of the last 128 T-states
    // The levels of the last 128 T-states as runs of one level (the level
    // only changes at sample boundaries, so a period is one run): a ring of
    // run_count runs, the newest in slot run_pos. T-states older than the runs
    // cover count as level 0 (a new beeper starts silent).
    uint32_t run_pos, run_count;
    float run_level[128];
    int32_t run_length[128];
};

extern beeper_t buzz;

// Port 0xFE state, owned by the machine's port decoder: `spk` is the last byte
// written (bit 4 speaker, bit 3 MIC), `ear` the tape level of the last read.
extern uint8_t spk;
extern uint8_t ear;

void beeper_init(beeper_t* b, int tick_hz, int sound_hz, float base_volume);
void beeper_reset(beeper_t* b);

// Latch the port 0xFE inputs into state/volume (done at each sample boundary).
static inline void beeper_latch(beeper_t* b) {
    static const float volumes[4] = {0.25f, 0.25f, 1.0f, 2.0f};
    int s = (spk >> 4) & 1;
    int m = (ear != 0) ^ ((spk >> 3) & 1);
    b->state = s | m;
    b->volume = volumes[m + 2 * s];
}

// Adds the T-states of the current sample period to the runs and brings
// filter_sum up to date. The level is constant between sample boundaries, so
// this is done once per period instead of once per T-state; the T-states not
// yet counted follow from `counter`: (period - counter) / step of them.
void beeper_flush(beeper_t* b);

// A sample boundary: fill the ring, take the mean, latch the inputs.
void beeper_boundary(beeper_t* b);

// One T-state; true when a new `sample` is ready (the mean of the levels of
// the last 128 T-states), after which the port 0xFE inputs are latched.
// Samples fall due at exactly step per period T-states: the remainder of each
// boundary stays in `counter`, so the stream keeps the exact rate.
static inline bool beeper_tick(beeper_t* b) {
    b->counter -= b->step;
    if (b->counter > 0) return false;
    beeper_boundary(b);
    return true;
}
