// What sound costs inside a whole emulated 128K frame: the same program (screen
// writes, beeper output and AY register writes) run unpaced with the AY muted,
// the fast core, the accurate core, and both with TurboSound. Prints each
// ratio to real time and the extra frame time over the muted run.
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include "app/config.h"
#include "app/util.h"
#include "machine/machine.h"
#include "sound/mixer.h"

static void poke(uint16_t addr, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
        MEMw[addr >> 14][addr & 0x3FFF] = b;
        addr++;
    }
}

// Processor time of this thread in seconds: other work on the host then
// matters less than it does for wall time.
static double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// One run of `frames` frames; returns processor seconds per frame.
static double run(int ay_core, int turbo, int frames) {
    ZX_ULAPLUS = 0;
    ZX_AY = ay_core;
    ZX_TURBOSOUND = turbo;
    {
        boot(128, 1);
        poke(0x8000, {
            0xFB,                    // EI
            0x21, 0x00, 0x40,        // loop: LD HL,0x4000
            0x01, 0x00, 0x18,        // LD BC,0x1800
            0x7E,                    // fill: LD A,(HL)
            0x2F,                    // CPL
            0x77,                    // LD (HL),A
            0x23,                    // INC HL
            0xE6, 0x17,              // AND 0x17
            0xD3, 0xFE,              // OUT (0xFE),A
            0x0B,                    // DEC BC
            0x78,                    // LD A,B
            0xB1,                    // OR C
            0x20, 0xF3,              // JR NZ,fill
            0x01, 0xFD, 0xFF,        // LD BC,0xFFFD
            0x3E, 0x08,              // LD A,8 (channel A volume)
            0xED, 0x79,              // OUT (C),A
            0x06, 0xBF,              // LD B,0xBF
            0xED, 0x79,              // OUT (C),A
            0x18, 0xDD,              // JR loop
        });
        cpu.SP = 0x7F00;
        cpu.IM = 1;
        pins = z80_prefetch(&cpu, 0x8000);
        double t0 = cpu_seconds();
        for (int f = 0; f < frames; f++) {
            frame(0, 1);
            // Drain the ring as a device would.
            push_audio((audio_write - audio_read + AUDIO_RING) % AUDIO_RING);
        }
        return (cpu_seconds() - t0) / frames;
    }
}

int main() {
    audio_capture(nullptr);
    const int frames = 250;
    struct { const char* name; int core, turbo; double best; } cases[] = {
        {"muted", 0, 0, 1e30}, {"fast", 1, 0, 1e30}, {"fast + TurboSound", 1, 1, 1e30},
        {"accurate", 2, 0, 1e30}, {"accurate + TurboSound", 2, 1, 1e30},
    };
    // Round robin, best of seven: a burst of load then hits all cases alike.
    for (int rep = 0; rep < 7; rep++)
        for (auto& c : cases) {
            double t = run(c.core, c.turbo, frames);
            if (t < c.best) c.best = t;
        }
    for (const auto& c : cases) {
        double ratio = (double)frame_length() / ZX_FREQ / c.best;
        printf("128K %-22s ratio=%.1f  frame %+.0f%% over muted\n", c.name, ratio, (c.best / cases[0].best - 1) * 100);
    }
    return 0;
}
