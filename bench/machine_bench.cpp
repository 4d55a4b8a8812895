// Runs 3,000 frames of a busy 48K program and of a 128K program unpaced, with
// sound and disk stepping in, and prints the ratio to real time, with a
// fingerprint of the run (RAM, CPU registers, T-state count, picture and the
// sound captured) so that a change made for speed can be checked to leave
// the emulation exactly as it was: the default run compares its fingerprints
// with bench/fingerprints.txt and fails when they differ.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include "app/util.h"
#include "machine/machine.h"
#include "sound/mixer.h"
#include "media/rewind.h"

static void poke(uint16_t addr, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
        MEMw[addr >> 14][addr & 0x3FFF] = b;
        addr++;
    }
}

// The sound fingerprint: a multiply-add hash of the 16-bit stereo frames,
// cheap enough not to weigh on the timing.
static uint64_t sound_hash;
static void capture(const int16_t* frames, int n) {
    for (int i = 0; i < n; i++) {
        uint32_t f = uint16_t(frames[2 * i]) | uint32_t(uint16_t(frames[2 * i + 1])) << 16;
        sound_hash = (sound_hash + f) * 0x100000001B3ull;
    }
}

struct Fingerprint {
    uint32_t state, picture, sound;
};

// The line of bench/fingerprints.txt for a model; false when there is none.
static bool expected_fingerprint(const char* name, Fingerprint* fp) {
    FILE* f = fopen(ORBELUNE_BENCH_DIR "/fingerprints.txt", "r");
    if (!f) return false;
    char line[256], model[32];
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) {
        if (line[0] == '#') continue;
        found = sscanf(line, "%31s %x %x %x", model, &fp->state, &fp->picture, &fp->sound) == 4 &&
                strcmp(model, name) == 0;
    }
    fclose(f);
    return found;
}

// With `ring`, the rewind ring keeps its state a second as in the program.
static double bench(int model, const char* name, int frames, Fingerprint* got, bool ring = false) {
    ZX_ULAPLUS = 0;
    boot(model, 1);
    // Colours and varied attributes (ink, paper, bright, flash), so that the
    // picture fingerprint sees what the program writes.
    palette_use(0, 0);
    for (int a = 0; a < 768; a++) MEMw[1][0x1800 + a] = uint8_t(a * 7);
    // A busy program: screen writes, contended reads, border and beeper
    // output, AY writes on the 128K, with interrupts on. The interrupt runs a
    // handler of its own through IM 2, so the run does not depend on the ROM.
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
    // IM 2 vector table at 0x9200-0x9300 (every entry 0x9090), handler at
    // 0x9090: count the interrupts at 0x9100, then EI; RETI.
    for (int a = 0x9200; a <= 0x9300; a++) poke(uint16_t(a), {0x90});
    poke(0x9090, {
        0xF5,                    // PUSH AF
        0xE5,                    // PUSH HL
        0x2A, 0x00, 0x91,        // LD HL,(0x9100)
        0x23,                    // INC HL
        0x22, 0x00, 0x91,        // LD (0x9100),HL
        0xE1,                    // POP HL
        0xF1,                    // POP AF
        0xFB,                    // EI
        0xED, 0x4D,              // RETI
    });
    cpu.SP = 0x7F00;
    cpu.I = 0x92;
    cpu.IM = 2;
    pins = z80_prefetch(&cpu, 0x8000);
    sound_hash = 0;
    uint64_t t0 = time_ns();
    rewind_clear();
    uint64_t in_ring = 0;
    for (int f = 0; f < frames; f++) {
        frame(0, 1);
        if (ring) {
            uint64_t r0 = time_ns();
            rewind_frame();
            in_ring += time_ns() - r0;
        }
    }
    double wall = double(time_ns() - t0) / 1e9;
    double emulated = double(frames) * frame_length() / ZX_FREQ;
    double ratio = emulated / wall;
    uint32_t state = crc32(0, mem, 8 * 0x4000);
    state = crc32(state, &cpu.PC, sizeof cpu - offsetof(z80_t, PC));
    state = crc32(state, &ticks, sizeof ticks);
    uint32_t picture = crc32(0, canvas_pixels, CANVAS_W * CANVAS_H * 4);
    *got = {state, picture, uint32_t(sound_hash ^ (sound_hash >> 32))};
    printf("%-5s %d frames%s: %.3f s wall, %.1f s emulated, ratio=%.1f (state %08x picture %08x sound %08x)\n", name,
           frames, ring ? " with the rewind ring" : "", wall, emulated, ratio, got->state, got->picture, got->sound);
    if (ring && rewind_count())
        printf("      rewind ring: %zu states, %.0f KiB each, %.2f ms a state = %.2f %% of a 20 ms frame on average\n",
               rewind_count(), rewind_bytes() / 1024.0 / (double)rewind_count(), in_ring / 1e6 / (double)rewind_count(),
               in_ring / 1e6 / frames / 20.0 * 100.0);
    rewind_clear();
    return ratio;
}

// Compares a default run with bench/fingerprints.txt; returns whether it matches.
static bool check(const char* name, const Fingerprint& got) {
    Fingerprint want;
    if (!expected_fingerprint(name, &want)) {
        printf("%-5s fingerprint: no line for it in %s\n", name, ORBELUNE_BENCH_DIR "/fingerprints.txt");
        return false;
    }
    if (want.state == got.state && want.picture == got.picture && want.sound == got.sound) {
        printf("%-5s fingerprint matches\n", name);
        return true;
    }
    printf("%-5s fingerprint differs: expected state %08x picture %08x sound %08x, got state %08x picture %08x sound %08x\n",
           name, want.state, want.picture, want.sound, got.state, got.picture, got.sound);
    return false;
}

int main(int argc, char** argv) {
    // An optional argument gives another frame count (for profiling runs).
    // Only the default run has fingerprints to compare with.
    int frames = argc > 1 ? atoi(argv[1]) : 3000;
    if (frames < 1) frames = 3000;
    audio_capture(capture);
    Fingerprint f48, f128;
    bench(48, "48K", frames, &f48);
    bench(128, "128K", frames, &f128);
    // The cost of the rewind ring (these runs carry the counters of the runs
    // before them, so their fingerprints are not compared).
    Fingerprint r48, r128;
    bench(48, "48K", frames, &r48, true);
    bench(128, "128K", frames, &r128, true);
    if (frames != 3000) return 0;
    bool ok = check("48K", f48);
    ok = check("128K", f128) && ok;
    return ok ? 0 : 1;
}
