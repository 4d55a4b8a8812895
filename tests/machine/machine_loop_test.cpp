// The segments run inside the CPU's loop count quiet T-states in one go and
// draw the picture in catch-ups; the reference loop does everything T-state
// by T-state. A busy program must leave exactly the same machine either way.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>
#include "app/util.h"
#include "machine_test_util.h"
#include "sound/mixer.h"

namespace {

uint64_t sound_hash;
void capture(const int16_t* frames, int n) {
    for (int i = 0; i < 2 * n; i++) sound_hash = (sound_hash + uint16_t(frames[i])) * 0x100000001B3ull;
}

struct outcome {
    uint32_t ram, regs, picture, floating;
    uint64_t ticks, sound;
    int border_phase;
    uint8_t page;
};

// The busy program for 25 frames (the contended screen reads and writes
// included); resume: the T-state of the first frame to start at (a snapshot
// taken then).
outcome run_busy(int model, int stepwise, int resume = 0) {
    load_busy_program(model);
    sound_hash = 0;
    audio_capture(capture);
    machine_stepwise = stepwise;
    frame_resume_at(resume);
    for (int f = 0; f < 25; f++) frame(0, 1);
    machine_stepwise = 0;
    audio_flush();
    audio_capture(nullptr);
    outcome o;
    o.ram = crc32(0, mem, 8 * 0x4000);
    o.regs = crc32(0, &cpu, sizeof cpu);
    o.picture = crc32(0, canvas_pixels, CANVAS_W * CANVAS_H * 4);
    o.floating = crc32(0, mem + 2 * 0x4000 + 0x2000, 256);
    o.ticks = ticks;
    o.sound = sound_hash;
    o.border_phase = border_phase;
    o.page = page128;
    return o;
}

TEST(MachineLoop, SameMachineAsTheStepwiseLoop) {
    const int ay_core = ZX_AY;
    // Every model with the fast AY core, and the 128K with the accurate one.
    // Late-timing ULAs (ZX_LATE) for the two contention patterns.
    for (int model : {48, 128, 210, 300, 129, -128, 1048, 1300}) {
        SCOPED_TRACE(model);
        ZX_AY = model < 0 ? 2 : 1;
        model = model < 0 ? -model : model;
        ZX_LATE = model > 1000;
        model %= 1000;
        outcome ref = run_busy(model, 1);
        outcome fast = run_busy(model, 0);
        EXPECT_EQ(fast.ticks, ref.ticks);
        EXPECT_EQ(fast.regs, ref.regs);
        EXPECT_EQ(fast.ram, ref.ram);
        EXPECT_EQ(fast.floating, ref.floating);
        EXPECT_EQ(fast.picture, ref.picture);
        EXPECT_EQ(fast.sound, ref.sound);
        EXPECT_EQ(fast.border_phase, ref.border_phase);
        EXPECT_EQ(fast.page, ref.page);
        // The program did what it is meant to: interrupts taken, the bus read.
        EXPECT_GT(peek_word(0x9100), 20);
    }
    ZX_LATE = 0;
    ZX_AY = ay_core;
    // The first frame resumed part-way: in a paper row, inside the interrupt,
    // just before the paper.
    struct Resume { int model, t; };
    for (Resume r : {Resume{48, 20000}, Resume{128, 20}, Resume{210, 14400}}) {
        SCOPED_TRACE(std::to_string(r.model) + " from " + std::to_string(r.t));
        outcome ref = run_busy(r.model, 1, r.t);
        outcome fast = run_busy(r.model, 0, r.t);
        EXPECT_EQ(fast.ticks, ref.ticks);
        EXPECT_EQ(fast.regs, ref.regs);
        EXPECT_EQ(fast.ram, ref.ram);
        EXPECT_EQ(fast.picture, ref.picture);
        EXPECT_EQ(fast.sound, ref.sound);
        EXPECT_EQ(fast.border_phase, ref.border_phase);
        EXPECT_EQ(ref.ticks, 25ull * frame_length() - (uint64_t)r.t);
    }
}

// A frame resumed at T-state t draws the rest of the picture as a whole frame
// does (a still screen: the CPU halted with interrupts off), and leaves the
// ULA where a whole frame leaves it.
void still_screen(int model) {
    boot_model(model);
    for (int a = 0; a < 6144; a++) MEMw[1][a] = uint8_t(a * 13 + (a >> 8));
    for (int a = 0; a < 768; a++) MEMw[1][0x1800 + a] = uint8_t((a * 5) & 0x7F);
    port_0x00fe(5);
    poke_bytes(0x8000, {0x76});  // HALT
    start_at(0x8000);
    std::fill(canvas_pixels, canvas_pixels + CANVAS_W * CANVAS_H, 0u);
}

TEST(MachineLoop, ResumedFrameDrawsTheRestOfAWholeFrame) {
    const size_t n = (size_t)CANVAS_W * CANVAS_H;
    // Frame layouts: interrupt segment, first line's row, first paper row, line length.
    struct Layout { int model, first, top, paper, line; };
    for (Layout l : {Layout{48, 193, -8, 55, 224}, Layout{128, 195, -7, 55, 228}, Layout{210, 199, -7, 55, 228},
                     Layout{129, 36, -17, 63, 224}}) {
        for (int t : {20000, 20003, 20100, 60000, 14300, 100}) {
            SCOPED_TRACE(std::to_string(l.model) + " from " + std::to_string(t));
            still_screen(l.model);
            frame(0, 1);
            const std::vector<uint32_t> whole(canvas_pixels, canvas_pixels + n);
            const int phase = border_phase;
            const uint8_t fetched[4] = {fetch[0], fetch[1], fetch[2], fetch[3]};
            still_screen(l.model);
            const uint64_t t0 = ticks;
            frame_resume_at(t);
            frame(0, 1);
            EXPECT_EQ((long)(ticks - t0), frame_length() - t);
            EXPECT_EQ(border_phase, phase);
            EXPECT_EQ(0, memcmp(fetch, fetched, 4));
            // The first pixel surely drawn by the T-states from t on (two
            // pixels a T-state; blocks of 8 and 16 drawn at once).
            size_t from = 0;
            if (t >= l.first) {
                const int y = l.top + (t - l.first) / l.line, k = (t - l.first) % l.line;
                const bool paper = y >= l.paper && y < l.paper + 192;
                const int x = !paper || k < 32 ? 2 * k : k < 160 ? 64 + 2 * (k - 32) : 320 + 2 * (k - 160);
                from = (size_t)(y < 0 ? 0 : y) * CANVAS_W + (size_t)x + 16;
            }
            ASSERT_LT(from, n);
            size_t differ = 0;
            for (size_t i = from; i < n; i++) differ += whole[i] != canvas_pixels[i];
            EXPECT_EQ(differ, 0u) << "from pixel " << from;
            // ...and nothing of what ran before t.
            if (from > 2 * (size_t)CANVAS_W) {
                EXPECT_EQ(canvas_pixels[from - 2 * CANVAS_W], 0u);
            }
        }
    }
}

}  // namespace
