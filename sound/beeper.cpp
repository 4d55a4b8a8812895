#include "sound/beeper.h"
#include <string.h>

// Set up for a 3.5 MHz machine until a model is built.
beeper_t buzz = {.state = 0, .period = 3500000, .step = 44100, .counter = 3500000, .magnitude = 0.25f,
                 .volume = 1.0f, .sample = 0, .filter_sum = 0, .filter_pos = 0, .filter_buf = {}};

void beeper_init(beeper_t* b, int tick_hz, int sound_hz, float base_volume) {
    memset(b, 0, sizeof(*b));
    // The countdown runs in units of 1/sound_hz T-states, so a sample period
    // of tick_hz / sound_hz T-states is kept exactly (no fraction is cut).
    b->period = tick_hz;
    b->step = sound_hz > 0 ? sound_hz : 1;
    b->magnitude = base_volume;
    b->volume = 1.0f;
}

// Sets n entries to `level` and returns the sum of what they held, four at a
// time (the sums are exact, see below, so their order does not matter).
typedef float beeper_v4 __attribute__((vector_size(16)));
static inline float beeper_overwrite(float* v, uint32_t n, float level) {
    beeper_v4 acc = {0, 0, 0, 0};
    const beeper_v4 fill = {level, level, level, level};
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        beeper_v4 x;
        memcpy(&x, v + i, sizeof x);
        acc += x;
        memcpy(v + i, &fill, sizeof fill);
    }
    float g = 0;
    for (; i < n; i++) {
        g += v[i];
        v[i] = level;
    }
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + g;
}

void beeper_flush(beeper_t* b) {
    if (b->step <= 0) return;
    int pending = (b->period - b->counter) / b->step;
    if (pending <= 0) return;
    float level = (float)b->state * b->volume * b->magnitude;
    uint32_t pos = b->filter_pos & 127;
    // The levels are small multiples of a power of two, so keeping the sum
    // running (add the new entry, take the old one out) is exact.
    if (pending >= 128) {
        for (float& v : b->filter_buf) v = level;
        b->filter_sum = level * 128;
    } else {
        // The entries overwritten, summed in two runs (the ring may wrap),
        // leave the sum; the new ones enter it together.
        uint32_t first = (uint32_t)pending < 128 - pos ? (uint32_t)pending : 128 - pos;
        float gone = beeper_overwrite(b->filter_buf + pos, first, level) +
                     beeper_overwrite(b->filter_buf, (uint32_t)pending - first, level);
        b->filter_sum = b->filter_sum + level * (float)pending - gone;
    }
    b->filter_pos = (pos + (uint32_t)pending) & 127;
}

void beeper_boundary(beeper_t* b) {
    beeper_flush(b);
    b->counter += b->period;
    b->sample = b->filter_sum * 0.0078125f;
    beeper_latch(b);
}

void beeper_reset(beeper_t* b) {
    beeper_flush(b);  // the T-states before the reset keep their level
    b->state = 0;
    b->sample = 0;
    b->counter = b->period;
}
