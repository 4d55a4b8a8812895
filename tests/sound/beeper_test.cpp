#include <gtest/gtest.h>
#include <algorithm>
#include "sound/beeper.h"

namespace {

struct Beeper : ::testing::Test {
    beeper_t b;
    void SetUp() override {
        spk = 0;
        ear = 0;
        beeper_init(&b, 3546894, 44100, 0.25f);
        beeper_reset(&b);
    }
    // Steps until the next sample; returns the number of steps taken.
    int next_sample() {
        int n = 1;
        while (!beeper_tick(&b)) n++;
        return n;
    }
};

// Samples come at exactly 44,100 per emulated second of every model's clock
// (3.5 MHz: 16K, 48K, Pentagon; 3,546,894 Hz: the 128K family): ten seconds
// of T-states give 441,000 samples, each 80 or 81 T-states after the last
// at 3,546,894 Hz (80.43 on average), 79 or 80 at 3.5 MHz (79.37).
TEST_F(Beeper, SampleClockFollowsTheMachineClock) {
    struct Case { int hz, first, shortest, longest; } cases[] = {{3546894, 81, 80, 81}, {3500000, 80, 79, 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        beeper_init(&b, c.hz, 44100, 0.25f);
        beeper_reset(&b);
        EXPECT_EQ(next_sample(), c.first);
        long long t = c.first, samples = 1, last = c.first;
        int lo = 1 << 30, hi = 0;
        for (const long long end = 10LL * c.hz; t < end;) {
            ++t;
            if (!beeper_tick(&b)) continue;
            ++samples;
            lo = std::min(lo, (int)(t - last));
            hi = std::max(hi, (int)(t - last));
            last = t;
        }
        EXPECT_EQ(samples, 441000);
        EXPECT_EQ(lo, c.shortest);
        EXPECT_EQ(hi, c.longest);
    }
}

// Settled level for each combination of speaker bit, MIC bit and EAR input.
TEST_F(Beeper, LevelTable) {
    struct Case { uint8_t spk, ear; float level; } cases[] = {
        {0x00, 0x00, 0.0f},  {0x08, 0x00, 0.0625f}, {0x00, 0x40, 0.0625f}, {0x08, 0x40, 0.0f},
        {0x10, 0x00, 0.25f}, {0x18, 0x00, 0.5f},    {0x10, 0x40, 0.5f},    {0x18, 0x40, 0.25f},
        {0x17, 0x00, 0.25f},  // border bits do not matter
    };
    for (const Case& c : cases) {
        SetUp();
        spk = c.spk;
        ear = c.ear;
        for (int i = 0; i < 4; i++) next_sample();
        EXPECT_FLOAT_EQ(b.sample, c.level) << "spk " << int(c.spk) << " ear " << int(c.ear);
    }
}

// The level changes only at a sample boundary and the sample is the mean of
// the last 128 T-states, so a change shows as a ramp over 128 T-states.
TEST_F(Beeper, MovingAverageRamp) {
    next_sample();
    spk = 0x10;
    next_sample();  // latched here: the level is 0.25 from now on
    EXPECT_FLOAT_EQ(b.sample, 0.0f);
    int n = next_sample();
    EXPECT_FLOAT_EQ(b.sample, 0.25f * n / 128);
    next_sample();
    EXPECT_FLOAT_EQ(b.sample, 0.25f);
}

TEST_F(Beeper, WriteUndoneBeforeBoundaryIsNotHeard) {
    next_sample();
    for (int i = 0; i < 40; i++) beeper_tick(&b);
    spk = 0x18;
    for (int i = 0; i < 30; i++) beeper_tick(&b);
    spk = 0x00;
    for (int i = 0; i < 20; i++) {
        next_sample();
        ASSERT_EQ(b.sample, 0.0f);
    }
}

TEST_F(Beeper, ResetKeepsTheFilterHistory) {
    spk = 0x10;
    for (int i = 0; i < 5; i++) next_sample();
    beeper_reset(&b);
    EXPECT_EQ(b.state, 0);
    EXPECT_EQ(b.counter, b.period);
    spk = 0;
    next_sample();  // still averages the loud T-states before the reset
    EXPECT_GT(b.sample, 0.0f);
    EXPECT_LT(b.sample, 0.25f);
}

}  // namespace
