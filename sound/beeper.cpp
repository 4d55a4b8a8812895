#include "sound/beeper.h"
#include <string.h>

// Set up for a 3.5 MHz machine until a model is built.
beeper_t buzz = {.state = 0, .period = 3500000, .step = 44100, .counter = 3500000, .magnitude = 0.25f,
                 .volume = 1.0f, .sample = 0, .filter_sum = 0, .run_pos = 0, .run_count = 0, .run_level = {},
                 .run_length = {}};

void beeper_init(beeper_t* b, int tick_hz, int sound_hz, float base_volume) {
    memset(b, 0, sizeof(*b));
    // The countdown runs in units of 1/sound_hz T-states, so a sample period
    // of tick_hz / sound_hz T-states is kept exactly (no fraction is cut).
    b->period = tick_hz;
    b->step = sound_hz > 0 ? sound_hz : 1;
    b->magnitude = base_volume;
    b->volume = 1.0f;
}

void beeper_flush(beeper_t* b) {
    if (b->step <= 0) return;
    int pending = (b->period - b->counter) / b->step;
    if (pending <= 0) return;
    float level = (float)b->state * b->volume * b->magnitude;
    uint32_t pos = b->run_pos & 127;
    if (pending >= 128) {
        pos = 0;
        b->run_count = 1;
        b->run_level[0] = level;
        b->run_length[0] = 128;
    } else if (b->run_count && b->run_level[pos] == level) {
        int32_t n = b->run_length[pos] + pending;
        b->run_length[pos] = n < 128 ? n : 128;
    } else {
        pos = (pos + 1) & 127;
        b->run_level[pos] = level;
        b->run_length[pos] = pending;
        if (b->run_count < 128) b->run_count++;
    }
    b->run_pos = pos;
    // The sum of the window, newest run first; the runs past it are dropped.
    // The levels are small multiples of a power of two and at most 128 of
    // them are added, so the sum is exact whatever the order.
    float sum = 0;
    int32_t covered = 0;
    uint32_t kept = b->run_count;
    for (uint32_t i = 0; i < b->run_count; i++) {
        uint32_t slot = (pos - i) & 127;
        int32_t take = b->run_length[slot] < 128 - covered ? b->run_length[slot] : 128 - covered;
        sum += b->run_level[slot] * (float)take;
        covered += take;
        if (covered == 128) {
            b->run_length[slot] = take;
            kept = i + 1;
            break;
        }
    }
    b->run_count = kept;
    b->filter_sum = sum;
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
