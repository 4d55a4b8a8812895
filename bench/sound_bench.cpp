// Cost of the per-T-state audio step: beeper alone (48K), the fast AY core and
// the accurate core (128K), each with and without TurboSound. Prints the ratio
// of emulated to real time for the sound step by itself.
#include <stdio.h>
#include <initializer_list>
#include "app/config.h"
#include "app/util.h"
#include "sound/ay.h"
#include "sound/beeper.h"
#include "sound/mixer.h"

static void run(const char* name, int model, int core, int turbo) {
    const int freq = 3546894;
    ZX = model;
    ZX_AY = core;
    ZX_TURBOSOUND = turbo;
    ZX_STEREO = 1;
    sound_boot(freq);
    sound_reset();
    for (int chip : {0xFF, 0xFE}) {
        port_0xfffd((uint8_t)chip);
        const int regs[][2] = {{0, 100}, {2, 150}, {4, 211}, {6, 7}, {7, 0x30}, {8, 15}, {9, 12}, {10, 0x10}, {11, 40}, {13, 14}};
        for (const auto& r : regs) port_0xfffd((uint8_t)r[0]), port_0xbffd((uint8_t)r[1]);
    }
    // Best of five runs of two emulated seconds, as other work on the host
    // only ever makes a run slower.
    const int seconds = 2;
    double wall = 1e30;
    for (int run = 0; run < 5; run++) {
        uint64_t t0 = time_ns();
        for (int s = 0; s < seconds; s++)
            for (int t = 0; t < freq; t++) {
                if ((t & 255) == 0) spk ^= 0x10;
                sys_audio();
                // Keep the ring draining as a device would.
                if ((t & 4095) == 0) push_audio((audio_write - audio_read + AUDIO_RING) % AUDIO_RING);
            }
        double w = (time_ns() - t0) / 1e9;
        if (w < wall) wall = w;
    }
    printf("%-28s %6.2f ns/T-state  %7.1fx real time\n", name, wall * 1e9 / ((double)seconds * freq), seconds / wall);
}

int main() {
    run("48K beeper", 48, 1, 0);
    run("128K fast AY", 128, 1, 0);
    run("128K fast AY + TurboSound", 128, 1, 1);
    run("128K accurate AY", 128, 2, 0);
    run("128K accurate + TurboSound", 128, 2, 1);
    run("128K muted", 128, 0, 0);
    return 0;
}
