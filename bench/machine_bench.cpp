// Runs 3,000 frames of a busy 48K program and of a 128K program unpaced, with
// sound and disk stepping in, and prints the ratio to real time, with a
// fingerprint of the run (RAM, CPU registers, T-state count, picture and the
// sound captured) so that a change made for speed can be checked to leave
// the emulation exactly as it was.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include "app/util.h"
#include "machine/machine.h"
#include "sound/mixer.h"

static void poke(uint16_t addr, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
        MEMw[addr >> 14][addr & 0x3FFF] = b;
        addr++;
    }
}

static uint32_t sound_crc;
static void capture(const int16_t* frames, int n) { sound_crc = crc32(sound_crc, frames, size_t(n) * 4); }

static double bench(int model, const char* name, int frames) {
    ZX_ULAPLUS = 0;
    boot(model, 1);
    // A busy program: screen writes, contended reads, border and beeper
    // output, AY writes on the 128K, with interrupts on (IM 1 through the ROM).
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
        0x3E, 0x08,              // LD A,8
        0xED, 0x79,              // OUT (C),A
        0x06, 0xBF,              // LD B,0xBF
        0xED, 0x79,              // OUT (C),A
        0x18, 0xDD,              // JR loop
    });
    cpu.SP = 0x7F00;
    cpu.IM = 1;
    pins = z80_prefetch(&cpu, 0x8000);
    sound_crc = 0;
    uint64_t t0 = time_ns();
    for (int f = 0; f < frames; f++) frame(0, 1);
    double wall = double(time_ns() - t0) / 1e9;
    double emulated = double(frames) * frame_length() / ZX_FREQ;
    double ratio = emulated / wall;
    uint32_t state = crc32(0, mem, 8 * 0x4000);
    state = crc32(state, &cpu.PC, sizeof cpu - offsetof(z80_t, PC));
    state = crc32(state, &ticks, sizeof ticks);
    uint32_t picture = crc32(0, canvas_pixels, CANVAS_W * CANVAS_H * 4);
    printf("%-5s %d frames: %.3f s wall, %.1f s emulated, ratio=%.1f (state %08x picture %08x sound %08x)\n", name,
           frames, wall, emulated, ratio, state, picture, sound_crc);
    return ratio;
}

int main(int argc, char** argv) {
    // An optional argument gives another frame count (for profiling runs).
    int frames = argc > 1 ? atoi(argv[1]) : 3000;
    if (frames < 1) frames = 3000;
    audio_capture(capture);
    bench(48, "48K", frames);
    bench(128, "128K", frames);
    return 0;
}
