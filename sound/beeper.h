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

// One T-state; true when a new `sample` is ready.
static inline bool beeper_tick(beeper_t* b) {
    float level = (float)b->state * b->volume * b->magnitude;
    b->filter_sum = b->filter_sum - b->filter_buf[b->filter_pos] + level;
    b->filter_buf[b->filter_pos] = level;
    b->filter_pos = (b->filter_pos + 1) & 127;
    b->counter -= 16;
    if (b->counter > 0) return false;
    b->counter += b->period;
    b->sample = b->filter_sum * 0.0078125f;
    beeper_latch(b);
    return true;
}
