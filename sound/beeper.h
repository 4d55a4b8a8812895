// The one-bit beeper: turns the ULA's speaker and MIC outputs and the EAR
// input into 44100 Hz samples through a 128-T-state moving average.
#pragma once
#include <stdint.h>

struct beeper_t {
    int32_t state;        // output state latched at the last sample boundary (0/1)
    int32_t period;       // T-states per sample, fixed point with 4 fraction bits
    int32_t counter;      // fixed-point countdown to the next sample boundary
    float magnitude;      // base volume
    float volume;         // level factor latched at the last sample boundary
    float sample;         // last finished sample
    float filter_sum;     // running sum of filter_buf
    uint32_t filter_pos;  // next slot of filter_buf to overwrite (0..127)
    float filter_buf[128];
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

// Writes the per-T-state levels of the current sample period into the
// filter ring. The level is constant between sample boundaries, so the ring is
// filled once per period instead of once per T-state; the T-states not yet
// written follow from `counter`: (period - counter) / 16 of them.
void beeper_flush(beeper_t* b);

// A sample boundary: fill the ring, take the mean, latch the inputs.
void beeper_boundary(beeper_t* b);

// One T-state; true when a new `sample` is ready (the mean of the levels of
// the last 128 T-states), after which the port 0xFE inputs are latched.
static inline bool beeper_tick(beeper_t* b) {
    b->counter -= 16;
    if (b->counter > 0) return false;
    beeper_boundary(b);
    return true;
}
