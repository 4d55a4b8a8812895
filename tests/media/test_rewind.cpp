// The rewind ring: after ten seconds of a program that changes the screen
// every frame, three steps back show the screen of three seconds ago, and
// the machine resumes from there exactly as that state runs on.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "app/util.h"
#include "machine/machine.h"
#include "media/loader.h"
#include "media/rewind.h"
#include "media/state.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes state_now(void) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    EXPECT_NE(export_state(f), 0);
    fclose(f);
    bytes b(buf, buf + len);
    free(buf);
    return b;
}

bytes screen_now(void) { return bytes(memory_screen(), memory_screen() + 6912); }

// 48K: DI, then forever: R XOR two counters written over the screen.
bytes moving_screen_sna(void) {
    bytes s(49179, 0);
    s[25] = 1;
    const uint8_t code[] = {
        0xF3,              // di
        0x21, 0x00, 0x40,  // ld hl,0x4000
        0x1C,              // loop: inc e
        0xED, 0x5F,        // ld a,r
        0xAB,              // xor e
        0xAA,              // xor d
        0x77,              // ld (hl),a
        0x23,              // inc hl
        0x7C,              // ld a,h
        0xFE, 0x58,        // cp 0x58
        0x20, 0xF4,        // jr nz,loop
        0x26, 0x40,        // ld h,0x40
        0x14,              // inc d: the next pass writes other bytes
        0x18, 0xEF,        // jr loop
    };
    // Memory above the program holds noise, as a game's data would.
    uint32_t x = 12345;
    for (size_t i = 27 + 0x5000; i < s.size(); ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = (uint8_t)(x >> 24);
    }
    memcpy(&s[27 + 0x4000], code, sizeof code);  // at 0x8000
    s[27 + 0x3FFE] = 0x00;  // (0x7FFE): the address the load returns to, 0x8000
    s[27 + 0x3FFF] = 0x80;
    s[23] = 0xFE, s[24] = 0x7F;  // SP 0x7FFE: RETN pops 0x8000
    return s;
}

struct taken {
    bytes state, screen;
};

TEST(Rewind, ThreeStepsShowThreeSecondsAgoAndResumeExactly) {
    setenv("ZX_REWIND_MB", "64", 1);
    rewind_clear();
    bytes sna = moving_screen_sna();
    // The run without the ring, for comparison.
    boot(48, 0);
    ASSERT_EQ(loadbin(sna.data(), sna.size(), false), 1);
    for (int f = 0; f < 500; ++f) frame(-1, 1);
    bytes without = state_now();
    boot(48, 0);
    ASSERT_EQ(loadbin(sna.data(), sna.size(), false), 1);
    std::vector<taken> captures;
    for (int f = 0; f < 500; ++f) {
        frame(-1, 1);
        size_t before = rewind_count();
        rewind_frame();
        if (rewind_count() != before) captures.push_back({state_now(), screen_now()});
    }
    ASSERT_EQ(captures.size(), 10u);
    EXPECT_TRUE(state_now() == without) << "keeping the ring changed the run";
    EXPECT_GT(rewind_bytes(), 0u);
    EXPECT_LT(rewind_bytes(), 10u * 300 * 1024) << "the states are kept compressed";
    bytes now = screen_now();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rewind_step());
    rewind_show([] { frame(-1, 1); });
    const taken& back = captures[captures.size() - 3];
    EXPECT_TRUE(screen_now() == back.screen) << "not the screen of 3 s ago";
    EXPECT_FALSE(screen_now() == now);
    EXPECT_TRUE(state_now() == back.state);
    rewind_release();
    EXPECT_EQ(rewind_count(), captures.size() - 2);
    // Resumed: 100 frames on it is the machine the first run had then.
    for (int f = 0; f < 100; ++f) frame(-1, 1);
    EXPECT_TRUE(state_now() == captures[captures.size() - 1].state) << "resuming ran differently";
    EXPECT_TRUE(screen_now() == captures[captures.size() - 1].screen);
    rewind_clear();
}

TEST(Rewind, TheRingKeepsToItsBudgetAndStopsAtItsOldestState) {
    setenv("ZX_REWIND_MB", "1", 1);
    EXPECT_EQ(rewind_budget(), 1u << 20);
    rewind_clear();
    boot(48, 0);
    bytes sna = moving_screen_sna();
    ASSERT_EQ(loadbin(sna.data(), sna.size(), false), 1);
    for (int f = 0; f < 50 * 40; ++f) {
        frame(-1, 1);
        rewind_frame();
    }
    EXPECT_LE(rewind_bytes(), 1u << 20);
    size_t held = rewind_count();
    EXPECT_GT(held, 1u);
    EXPECT_LT(held, 40u);
    size_t steps = 0;
    while (rewind_step()) ++steps;
    EXPECT_EQ(steps, held) << "every state once (the newest is older than now), then no further";
    rewind_release();
    for (const char* bad : {"0", "x", "99999", ""}) {
        setenv("ZX_REWIND_MB", bad, 1);
        EXPECT_EQ(rewind_budget(), 64u << 20) << bad;
    }
    unsetenv("ZX_REWIND_MB");
    rewind_clear();
}

}  // namespace
