// What sound costs inside a whole emulated 128K frame: the same program (screen
// writes, beeper output and AY register writes) run unpaced with the AY muted,
// the fast core, the accurate core, and both with TurboSound. Prints each
// ratio to real time and the extra frame time over the muted run.
#include <cstdio>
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

// Best of three runs of `frames` frames; returns wall seconds per frame.
static double run(int ay_core, int turbo, int frames) {
    ZX_ULAPLUS = 0;
    ZX_AY = ay_core;
    ZX_TURBOSOUND = turbo;
    double best = 1e30;
    for (int r = 0; r < 3; r++) {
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
        uint64_t t0 = time_ns();
        for (int f = 0; f < frames; f++) {
            frame(0, 1);
            // Drain the ring as a device would.
            push_audio((audio_write - audio_read + AUDIO_RING) % AUDIO_RING);
        }
        double wall = double(time_ns() - t0) / 1e9 / frames;
        if (wall < best) best = wall;
    }
    return best;
}

int main() {
    audio_capture(nullptr);
    const int frames = 1000;
    struct { const char* name; int core, turbo; } cases[] = {
        {"muted", 0, 0}, {"fast", 1, 0}, {"fast + TurboSound", 1, 1},
        {"accurate", 2, 0}, {"accurate + TurboSound", 2, 1},
    };
    double base = 0;
    for (const auto& c : cases) {
        double per_frame = run(c.core, c.turbo, frames);
        if (!base) base = per_frame;
        double ratio = (double)frame_length() / ZX_FREQ / per_frame;
        printf("128K %-22s ratio=%.1f  frame %+.0f%% over muted\n", c.name, ratio, (per_frame / base - 1) * 100);
    }
    return 0;
}
