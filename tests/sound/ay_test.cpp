#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <vector>
#include "app/config.h"
#include "sound/ay.h"
#include "sound/ayumi.h"

namespace {

const int kMachineHz = 3546894;
const int kAyHz = kMachineHz / 2;

struct Ay : ::testing::Test {
    float out[3];
    void SetUp() override {
        ZX_TURBOSOUND = 0;
        ZX_MOUSE = 0;
        ay_setup(kMachineHz);
        ay_reset();
    }
    void TearDown() override { ZX_TURBOSOUND = 0; }
    void write(int r, int v) {
        port_0xfffd((uint8_t)r);
        port_0xbffd((uint8_t)v);
    }
    uint8_t read(int r) {
        port_0xfffd((uint8_t)r);
        return inport_0xfffd();
    }
};

// The level an envelope shows `t` steps after it starts, from the shape
// register's four bits (hold, alternate, attack, continue); `top` is the last
// step of a ramp (15 for the AY's 16 steps, 31 for the YM's 32).
int envelope_model(int shape, int t, int top) {
    int len = top + 1, cycle = t / len, pos = t % len;
    bool hold = shape & 1, alt = shape & 2, att = shape & 4, cont = shape & 8;
    if (cycle == 0) return att ? pos : top - pos;
    if (!cont) return 0;
    if (hold) {
        int end = att ? top : 0;
        return alt ? top - end : end;
    }
    bool up = att != (alt && (cycle & 1));
    return up ? pos : top - pos;
}

// Zero-crossing frequency of a sampled signal (mean removed).
double dominant_hz(const std::vector<double>& x, double rate) {
    double mean = 0;
    for (double v : x) mean += v;
    mean /= x.size();
    int first = -1, last = -1, rises = 0;
    for (size_t i = 1; i < x.size(); i++)
        if (x[i - 1] - mean < 0 && x[i] - mean >= 0) {
            if (first < 0) first = (int)i;
            else rises++;
            last = (int)i;
        }
    if (rises == 0) return 0;
    return rises * rate / (last - first);
}

TEST_F(Ay, RegisterMasksAndReadBack) {
    for (int r = 0; r < 16; r++) write(r, 0xFF);
    for (int r = 0; r < 16; r++) {
        EXPECT_EQ(ay[0].reg[r], _ay38910_reg_mask[r]) << r;
        EXPECT_EQ(ay_registers[0][r], 0xFF) << r;  // the shadow keeps the byte as written
    }
    for (int r = 0; r < 14; r++) EXPECT_EQ(read(r), _ay38910_reg_mask[r]) << r;
    // Port A/B: register 7 bits 6 and 7 set them to output.
    write(14, 0x5A);
    EXPECT_EQ(read(14), 0x1A);
    write(15, 0x33);
    EXPECT_EQ(read(15), 0x33);
    write(7, 0x00);  // both ports input
    EXPECT_EQ(read(14), 0xBF);
    EXPECT_EQ(read(15), 0xFF);
    // Selects use only the low four bits.
    port_0xfffd(0x31);
    EXPECT_EQ(ay_current_reg[0], 1);
    EXPECT_EQ(ay[0].addr, 1);
}

TEST_F(Ay, TurboSoundSelection) {
    write(2, 0x11);
    port_0xfffd(0xFE);  // TurboSound off: selects register 14 of chip 0
    EXPECT_EQ(ay_current_reg[0], 14);
    EXPECT_EQ(turbosound, 0);
    port_0xfffd(0xFF);
    EXPECT_EQ(ay_current_reg[0], 15);

    ZX_TURBOSOUND = 1;
    port_0xfffd(3);
    port_0xfffd(0xFE);  // chip 1, register selection untouched
    EXPECT_EQ(turbosound, 1);
    EXPECT_EQ(ay_current_reg[0], 3);
    EXPECT_EQ(ay_current_reg[1], 0);
    write(2, 0x22);
    EXPECT_EQ(ay_registers[1][2], 0x22);
    EXPECT_EQ(ay_registers[0][2], 0x11);
    EXPECT_EQ(ayumi[1].channels[1].tone_period, 0x22);
    EXPECT_EQ(ayumi[0].channels[1].tone_period, 0x11);
    port_0xfffd(0xFF);
    EXPECT_EQ(turbosound, 0);
    EXPECT_EQ(ay_current_reg[0], 3);
    EXPECT_EQ(read(2), 0x11);
}

TEST_F(Ay, FastCoreToneFrequency) {
    struct Case { int period; double hz; } cases[] = {
        {0, kAyHz / 16.0}, {1, kAyHz / 16.0}, {253, kAyHz / (16.0 * 253)}, {0xFFF, kAyHz / (16.0 * 0xFFF)},
    };
    for (const Case& c : cases) {
        SetUp();
        write(0, c.period & 0xFF);
        write(1, c.period >> 8);
        uint32_t flips = 0, last = ay[0].tone[0].tone_bit;
        const int ticks = kAyHz * 4;
        for (int i = 0; i < ticks; i++) {
            ay38910_tick(&ay[0], out);
            flips += ay[0].tone[0].tone_bit != last;
            last = ay[0].tone[0].tone_bit;
        }
        EXPECT_NEAR(flips / 2.0 / 4, c.hz, c.hz * 0.01 + 0.5) << c.period;
    }
    // Heard at 44100 Hz: A4 from channel A alone, DC removed.
    SetUp();
    write(0, 252);  // 1773447 / (16 * 252) = 439.8 Hz
    write(7, 0x3E);
    write(8, 15);
    std::vector<double> s;
    for (int i = 0; i < kAyHz; i++)
        if (ay38910_tick(&ay[0], out)) s.push_back(ay[0].sample);
    // One second of the chip's clock: 44,100 samples, in step with the
    // beeper's stream.
    EXPECT_NEAR(s.size(), 44100.0, 1.0);
    EXPECT_NEAR(dominant_hz(s, 44100.0), 439.8, 4.4);
    EXPECT_FLOAT_EQ(out[0] + out[1] + out[2], out[0]);  // B and C are silent
}

// The chip's noise is a 17-bit shift register of maximal length: it runs
// through all 2^17 - 1 non-zero states before it repeats, and its output bit
// is 1 in exactly 2^16 of them. Counted on each core's own register as the
// chip steps it.
template <class Step, class Reg>
void expect_maximal_noise(Step step, Reg reg) {
    const uint32_t start = reg();
    uint32_t shifts = 0, ones = 0, last = start;
    for (long i = 0; i < 40000000L && (shifts == 0 || last != start); i++) {
        step();
        if (reg() != last) {
            last = reg();
            shifts++;
            ones += last & 1;
        }
    }
    EXPECT_EQ(shifts, 131071u);
    EXPECT_EQ(ones, 65536u);
}

TEST_F(Ay, FastCoreNoise) {
    write(6, 0);
    expect_maximal_noise([&] { ay38910_tick(&ay[0], out); }, [&] { return (uint32_t)ay[0].noise_rng; });

    // Period 0 acts as 1: the register shifts once every 16 input ticks.
    for (int period : {0, 1, 5}) {
        SetUp();
        write(6, period);
        int p = period ? period : 1, shifts = 0;
        uint32_t last = ay[0].noise_rng;
        for (int i = 0; i < 16 * p * 100; i++) {
            ay38910_tick(&ay[0], out);
            shifts += ay[0].noise_rng != last;
            last = ay[0].noise_rng;
        }
        EXPECT_NEAR(shifts, 100, 1) << period;
    }
}

TEST_F(Ay, FastCoreEnvelopeShapes) {
    for (int shape = 0; shape < 16; shape++) {
        SetUp();
        write(11, 0);  // period 0 acts as 1: one step every 16 ticks
        write(12, 0);
        write(13, shape);
        for (int t = 1; t <= 80; t++) {
            for (int i = 0; i < 16; i++) ay38910_tick(&ay[0], out);
            ASSERT_EQ(ay[0].env_level, envelope_model(shape, t, 15)) << "shape " << shape << " step " << t;
        }
    }
    // Period 3: a step every 48 ticks.
    write(11, 3);
    write(13, 12);
    int steps = 0, last = ay[0].env_level;
    for (int i = 0; i < 48 * 20; i++) {
        ay38910_tick(&ay[0], out);
        steps += ay[0].env_level != last;
        last = ay[0].env_level;
    }
    EXPECT_NEAR(steps, 20, 1);
}

TEST_F(Ay, AccurateCoreNoise) {
    write(6, 0);
    expect_maximal_noise([&] { ayumi_process(&ayumi[0], out); }, [&] { return (uint32_t)ayumi[0].noise_rng; });
}

TEST_F(Ay, AccurateCoreEnvelopeShapes) {
    for (int shape = 0; shape < 16; shape++) {
        SetUp();
        write(11, 0);
        write(12, 0);
        write(13, shape);
        EXPECT_EQ(ayumi[0].env_value, envelope_model(shape, 0, 31)) << shape;
        for (int t = 1; t <= 140; t++) {
            ayumi_process(&ayumi[0], out);  // one chip update per call at 3546894 Hz
            ASSERT_EQ(ayumi[0].env_value, envelope_model(shape, t, 31)) << "shape " << shape << " step " << t;
        }
    }
}

TEST_F(Ay, Register13Value255) {
    write(11, 0);
    write(13, 10);
    for (int i = 0; i < 40; i++) ayumi_process(&ayumi[0], out);
    for (int i = 0; i < 16 * 7; i++) ay38910_tick(&ay[0], out);
    int value = ayumi[0].env_value, count = ayumi[0].env_count;
    write(13, 255);
    EXPECT_EQ(ay[0].reg[13], 15);  // restarted with shape 15
    EXPECT_EQ(ay[0].env_step, 0);
    EXPECT_FALSE(ay[0].env_holding);
    EXPECT_TRUE(ay[0].env_hold);
    EXPECT_EQ(ayumi[0].env_shape, 10);  // untouched
    EXPECT_EQ(ayumi[0].env_value, value);
    EXPECT_EQ(ayumi[0].env_count, count);
}

TEST_F(Ay, VolumeRegisterBit5) {
    write(8, 0x20);
    EXPECT_EQ(ay[0].reg[8], 0x00);  // fixed volume 0
    EXPECT_NE(ayumi[0].channels[0].env_on, 0);
    EXPECT_EQ(ayumi[0].channels[0].volume, 0);
}

TEST_F(Ay, PeriodZeroInTheAccurateCore) {
    write(0, 0);
    write(6, 0);
    write(11, 0);
    EXPECT_EQ(ayumi[0].channels[0].tone_period, 1);
    EXPECT_EQ(ayumi[0].noise_period, 1);
    EXPECT_EQ(ayumi[0].env_period, 1);
    write(1, 0x10);  // only 12 bits of tone period
    EXPECT_EQ(ayumi[0].channels[0].tone_period, 1);
}

TEST(AyumiFilter, TapsAreASymmetricLowPass) {
    ay_setup(kMachineHz);
    const double* c = ayumi_fir_taps;
    for (int k = 0; k < 96; k += 8) EXPECT_EQ(c[k], 0.0) << k;
    EXPECT_DOUBLE_EQ(c[1], -4.618311399205194e-6);
    EXPECT_DOUBLE_EQ(c[95], 0.12176343577287731);
    // The designed taps run smoothly into the reference ones beside them.
    EXPECT_NEAR(c[92] / c[93], 0.85, 0.05);
    EXPECT_NEAR(c[10] / c[9], 1.9, 0.3);
    // Frequency response in cycles per sub-sample: pass band up to 1/16,
    // stop band from a little above it.
    auto gain = [&](double f) {
        double h = 0.125;
        for (int k = 1; k < 96; k++) h += 2 * c[k] * cos(2 * M_PI * f * (96 - k));
        return fabs(h);
    };
    EXPECT_NEAR(gain(0), 1.0, 1e-3);
    EXPECT_NEAR(gain(0.03), 1.0, 1e-3);
    EXPECT_NEAR(gain(0.0625), 0.5, 0.05);
    for (double f = 0.09; f <= 0.5; f += 0.01) EXPECT_LT(gain(f), 1e-3) << f;
}

TEST(AyumiFilter, ConfigureRejectsTooFastAClock) {
    ayumi_t a;
    EXPECT_TRUE(ayumi_configure(&a, true, 352800, 44100));
    EXPECT_DOUBLE_EQ(a.step, 0.125);
    EXPECT_FALSE(ayumi_configure(&a, true, 44100 * 64, 44100));
}

// The accurate core's output: the tone's pitch and no DC once the filter
// has settled.
TEST_F(Ay, AccurateCoreOutput) {
    write(0, 252);
    write(2, 0);
    write(4, 0);
    write(7, 0x3E);
    write(8, 15);
    std::vector<double> s;
    const int steps = kMachineHz / 16;  // one second
    for (int i = 0; i < steps; i++) {
        ayumi_process(&ayumi[0], out);
        ayumi_remove_dc(&ayumi[0]);
        s.push_back(ayumi[0].left + ayumi[0].right);
    }
    EXPECT_NEAR(dominant_hz(s, steps), 439.8, 4.4);
    double mean = 0;
    for (int i = steps / 2; i < steps; i++) mean += s[i];
    mean /= steps / 2;
    EXPECT_NEAR(mean, 0.0, 1e-3);

    // A constant level (tone and noise off) is removed by the DC stage.
    double tail = 0;
    SetUp();
    write(7, 0x3F);
    write(8, 12);
    for (int i = 0; i < 4096; i++) {
        ayumi_process(&ayumi[0], out);
        ayumi_remove_dc(&ayumi[0]);
        tail = ayumi[0].left;
    }
    EXPECT_NEAR(tail, 0.0, 1e-9);
    EXPECT_GT(out[0], 0.0f);  // the channel itself does sound a level
}

// Running ticks in batches gives exactly the tick-by-tick results.
TEST_F(Ay, FastCoreBatchesMatchSingleTicks) {
    const int regs[][2] = {{0, 37}, {2, 5}, {3, 1}, {6, 3}, {7, 0x30}, {8, 15}, {9, 0x10}, {10, 9}, {11, 2}, {13, 10}};
    for (const auto& r : regs) write(r[0], r[1]);
    ay38910_t one = ay[0], many = ay[0];
    float out_one[3] = {}, out_many[3] = {};
    int batch = 1;
    for (int round = 0; round < 3000; round++) {
        for (int i = 0; i < batch; i++) ay38910_tick(&one, out_one);
        ay38910_run(&many, batch, out_many);
        ASSERT_EQ(memcmp(&one, &many, sizeof one), 0) << "round " << round;
        ASSERT_EQ(memcmp(out_one, out_many, sizeof out_one), 0);
        batch = batch % 97 + 1;
    }
}

// Records that were never set up, or come back from a file damaged, must not
// hang the step or send it outside its tables.
TEST(AyRecords, DamagedRecordsStaySafe) {
    ay38910_t a;
    memset(&a, 0, sizeof a);  // no sample period
    float out[3];
    EXPECT_TRUE(ay38910_run(&a, 1000, out));
    memset(&a, 0xFF, sizeof a);
    a.sample_period = 643;
    a.sample_count = 100;
    ay38910_run(&a, 1000, out);

    static ayumi_t y;
    ayumi_configure(&y, true, 352800, 44100);
    y.fir_index = 1000;
    y.dc_index = -5;
    y.env_shape = 99;
    y.env_segment = 7;
    y.env_value = 500;
    y.channels[0].env_on = 1;
    y.dac_table = reinterpret_cast<const double*>(16);  // a pointer of another run
    for (int i = 0; i < 100; i++) {
        ayumi_process(&y, out);
        ayumi_remove_dc(&y);
    }
    EXPECT_TRUE(y.fir_index >= 0 && y.fir_index < 23);
    EXPECT_TRUE(y.dc_index >= 0 && y.dc_index < 1024);
}

TEST_F(Ay, FastCoreRemovesAConstantLevel) {
    write(7, 0x3F);
    write(8, 12);
    int samples = 0;
    while (samples < 600)
        if (ay38910_tick(&ay[0], out)) samples++;
    EXPECT_NEAR(out[0], _ay38910_volumes[12], 1e-6);
    EXPECT_NEAR(ay[0].sample, 0.0f, 1e-5);
}

}  // namespace
