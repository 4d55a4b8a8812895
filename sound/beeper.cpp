#include "sound/beeper.h"
#include <string.h>

beeper_t buzz;

void beeper_init(beeper_t* b, int tick_hz, int sound_hz, float base_volume) {
    memset(b, 0, sizeof(*b));
    b->period = (int32_t)((int64_t)tick_hz * 16 / sound_hz);
    b->magnitude = base_volume;
    b->volume = 1.0f;
}

void beeper_flush(beeper_t* b) {
    int pending = (b->period - b->counter) / 16;
    if (pending <= 0) return;
    float level = (float)b->state * b->volume * b->magnitude;
    uint32_t pos = b->filter_pos & 127;
    if (pending >= 128) {
        for (float& v : b->filter_buf) v = level;
    } else {
        uint32_t first = 128 - pos < (uint32_t)pending ? 128 - pos : (uint32_t)pending;
        for (uint32_t i = 0; i < first; i++) b->filter_buf[pos + i] = level;
        for (uint32_t i = 0; i < (uint32_t)pending - first; i++) b->filter_buf[i] = level;
    }
    b->filter_pos = (pos + (uint32_t)pending) & 127;
    // The levels are small multiples of a power of two, so this sum is exact
    // whatever the order.
    float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 128; i += 8)
        for (int j = 0; j < 8; j++) acc[j] += b->filter_buf[i + j];
    b->filter_sum = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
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
