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
    // The levels are small multiples of a power of two, so keeping the sum
    // running (add the new entry, take the old one out) is exact.
    if (pending >= 128) {
        for (float& v : b->filter_buf) v = level;
        b->filter_sum = level * 128;
    } else {
        float sum = b->filter_sum;
        for (int i = 0; i < pending; i++) {
            float& v = b->filter_buf[(pos + (uint32_t)i) & 127];
            sum += level - v;
            v = level;
        }
        b->filter_sum = sum;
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
