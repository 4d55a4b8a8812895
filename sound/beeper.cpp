#include "sound/beeper.h"
#include <string.h>

beeper_t buzz;

void beeper_init(beeper_t* b, int tick_hz, int sound_hz, float base_volume) {
    memset(b, 0, sizeof(*b));
    b->period = (int32_t)((int64_t)tick_hz * 16 / sound_hz);
    b->magnitude = base_volume;
    b->volume = 1.0f;
}

void beeper_reset(beeper_t* b) {
    b->state = 0;
    b->sample = 0;
    b->counter = b->period;
}
