#include <gtest/gtest.h>
#include <math.h>
#include <vector>
#include "app/config.h"
#include "sound/ay.h"
#include "sound/beeper.h"
#include "sound/mixer.h"
#include "sound/saudio.h"

// A device the test controls: it grants what `fake_rate`/`fake_channels` say,
// takes `fake_expect` frames and records every push.
static bool fake_open = false;
// start() leaves fake_rate alone, so a test that changes it in this process would affect the tests
// after it.
static int fake_expect = 0, fake_rate = 44100;
// Keeps the pointer that was pushed, not a copy, so a test can compare it with a slot of
// audio_mixed. The samples behind it are valid for checking just until that slot is written again.
// n counts stereo frames, so there are 2 * n floats.
struct Push { const float* at; int n; };
static std::vector<Push> pushes;

static bool fake_setup(const saudio_desc*) { return fake_open; }
static bool fake_isvalid(void) { return fake_open; }
static int fake_sample_rate(void) { return fake_open ? fake_rate : 0; }
static int fake_channels(void) { return fake_open ? 2 : 0; }
static int fake_expect_frames(void) { return fake_expect; }
static int fake_push(const float* f, int n) {
    pushes.push_back({f, n});
    return n;
}
static void fake_shutdown(void) {}
static const saudio_device fake_device = {fake_setup,         fake_isvalid, fake_sample_rate, fake_channels,
                                          fake_expect_frames, fake_push,    fake_shutdown};

namespace {

std::vector<int16_t> captured;
void capture(const int16_t* f, int n) { captured.insert(captured.end(), f, f + 2 * n); }

struct Mixer : ::testing::Test {
    void SetUp() override { start(false); }
    void start(bool device) {
        saudio_output = fake_device;
        fake_open = device;
        fake_expect = 0;
        ZX = 128;
        ZX_AY = 1;
        ZX_STEREO = 0;
        ZX_TURBOSOUND = 0;
        do_audio = 1;
        spk = ear = 0;
        audio_capture(nullptr);
        audio_init();
        sound_boot(3546894);
        sound_reset();
        for (float& o : output) o = 0;
        ay_sample = 0;
        pushes.clear();
        captured.clear();
        audio_overruns_total = audio_underruns_total = 0;
    }
    void TearDown() override {
        audio_capture(nullptr);
        fake_open = false;
        audio_init();
    }
    int filled() { return (audio_write - audio_read + AUDIO_RING) % AUDIO_RING; }
    const float* last_frame() { return audio_mixed[(audio_write + AUDIO_RING - 1) % AUDIO_RING]; }
    void tone_on_channel_a() {
        port_0xfffd(0), port_0xbffd(100);
        port_0xfffd(7), port_0xbffd(0x3E);
        port_0xfffd(8), port_0xbffd(15);
    }
};

TEST_F(Mixer, ResetQueuesSilence) {
    EXPECT_EQ(filled(), 4096);
    EXPECT_EQ(audio_write, 4096);
    EXPECT_EQ(audio_read, 0);
    EXPECT_TRUE(pushes.empty());  // no device: nothing pushed
    start(true);
    // Not counted by start(): the device took 4 blocks of 1024 silent frames
    // when the device was opened, and the ring holds another 4096.
    EXPECT_EQ(filled(), 4096);
}

TEST_F(Mixer, ResetPushesSilenceToTheDevice) {
    fake_open = true;
    audio_init();
    // Drops what audio_init may have pushed, so the four blocks counted below come from
    // audio_reset.
    pushes.clear();
    audio_reset();
    ASSERT_EQ(pushes.size(), 4u);
    for (const Push& p : pushes) {
        EXPECT_EQ(p.n, 1024);
        for (int i = 0; i < 2048; i++) ASSERT_EQ(p.at[i], 0.0f);
    }
}

TEST_F(Mixer, DeviceWithAnotherRateStopsTheProgram) {
    // The statement runs in a child process, so the changed rate and the removed DISPLAY variable
    // do not reach the other tests.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");  // the alert then cannot wait for a click
            fake_open = true;
            fake_rate = 48000;
            audio_init();
        },
        ::testing::ExitedWithCode(255), "Cannot initialize audio \\[48000Hz,2ch\\]");
}

// Channel weights of the two stereo layouts, with the beeper silent.
TEST_F(Mixer, StereoWeights) {
    struct Case { int mode, channel; float left, right; } cases[] = {
        {1, 1, 1.0f, 0.0f}, {1, 2, 0.5f, 0.5f}, {1, 3, 0.0f, 1.0f},  // ABC
        {2, 1, 1.0f, 0.0f}, {2, 3, 0.5f, 0.5f}, {2, 2, 0.0f, 1.0f},  // ACB
    };
    // The third argument, 0.1, is the ready-made mono mix. The expected values hold no trace of
    // it, because the stereo layouts build both sides from out[] instead.
    for (const Case& c : cases) {
        ZX_STEREO = c.mode;
        float out[7] = {0, 0, 0, 0, 0, 0, 0};
        out[c.channel] = 0.6f;
        audio_queue(out, 1, 0.1f);
        const float* f = last_frame();
        // One channel at 0.6 gives 0.6 / 1.5 * 0.5 * 0.98 = 0.196 at full weight, and 0.098 on
        // each side when it sits in the middle.
        float unit = 0.6f / 1.5f * 0.5f * 0.98f;
        EXPECT_FLOAT_EQ(f[0], c.left * unit) << c.mode << " " << c.channel;
        EXPECT_FLOAT_EQ(f[1], c.right * unit) << c.mode << " " << c.channel;
    }
    // Both chips add up; the beeper goes to both sides; mono is exact.
    ZX_STEREO = 1;
    // Slot 0 is the beeper, 1 to 3 are the channels of the first chip and 4 to 6 those of the
    // second. Left gets 0.3 + 0.3 from both A channels plus half of the beeper's 0.2; right gets
    // the beeper's 0.1 alone, before the 0.98 scale.
    float out[7] = {0.2f, 0.3f, 0, 0, 0.3f, 0, 0};
    audio_queue(out, 1, 0.1f);
    EXPECT_FLOAT_EQ(last_frame()[0], (0.6f / 1.5f * 0.5f + 0.1f) * 0.98f);
    EXPECT_FLOAT_EQ(last_frame()[1], 0.1f * 0.98f);
    ZX_STEREO = 0;
    audio_queue(out, 1, 0.123f);
    EXPECT_EQ(last_frame()[0], 0.123f);
    EXPECT_EQ(last_frame()[1], 0.123f);
    // These buffers keep the unscaled channel values, out[1] and out[4], at the same index as the
    // mixed frame.
    EXPECT_EQ(audio_buffer2[(audio_write + AUDIO_RING - 1) % AUDIO_RING], 0.3f);
    EXPECT_EQ(audio_buffer5[(audio_write + AUDIO_RING - 1) % AUDIO_RING], 0.3f);
}

// A held chord through the stereo path: two square waves on the side
// channels and the middle channel held at full level, so that neither side is
// ever silent. The mono AY value has its DC taken out and passes through
// exactly 0 many times a second; that must not silence the stereo frame.
TEST_F(Mixer, HeldChordHasNoHolesInStereo) {
    // ABC: B held, A and C sound; ACB: C held, A and B sound.
    struct Case { int mode, mixer_reg; } cases[] = {{1, 0x3A}, {2, 0x3C}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode == 1 ? "ABC" : "ACB");
        start(false);
        ZX_STEREO = c.mode;
        const int regs[][2] = {{0, 100}, {2, 151}, {4, 151}, {7, c.mixer_reg}, {8, 15}, {9, 15}, {10, 15}};
        for (const auto& r : regs) port_0xfffd((uint8_t)r[0]), port_0xbffd((uint8_t)r[1]);
        int frames = 0, holes = 0, mono_zero = 0;
        double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
        int w = audio_write;
        for (int t = 0; t < 2 * 3546894; t++) {
            sys_audio();
            if (audio_write == w) continue;
            const float* f = audio_mixed[w];
            w = audio_write;
            if (++frames < 1024) continue;  // the chip's DC stage settles
            holes += f[0] == 0 && f[1] == 0;
            mono_zero += ay_sample == 0;
            double x = f[0] + f[1], y = ay_sample;
            sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
        }
        const double n = frames - 1023;
        const double r = (sxy - sx * sy / n) / sqrt((sxx - sx * sx / n) * (syy - sy * sy / n));
        EXPECT_GT(mono_zero, 100) << "the chord's mono value did not pass through 0";
        EXPECT_EQ(holes, 0) << "of " << n << " frames";
        // Both sides together follow the mono sum's shape.
        EXPECT_GT(r, 0.99);
    }
}

// Beeper, AY tone and a voice all run before the mute, so none of the three sources may leak
// through in any layout or model.
TEST_F(Mixer, MutedIsExactSilence) {
    audio_capture(capture);
    tone_on_channel_a();
    spk = 0x18;
    ASSERT_EQ(play(VOICE_ID('s', 'e', 'e', 'k'), 5), 1);
    for (int mode : {0, 1, 2}) {
        ZX_STEREO = mode;
        for (int model : {48, 128}) {
            ZX = model;
            ZX_AY = 1;
            for (int i = 0; i < 20000; i++) sys_audio();  // sound is playing
            ZX_AY = 0;
            captured.clear();
            for (int i = 0; i < 300000; i++) sys_audio();
            audio_flush();
            ASSERT_GT(captured.size(), 3000u);
            size_t loud = 0;
            for (size_t i = 8192; i < captured.size(); i++) loud += captured[i] != 0;
            EXPECT_EQ(loud, 0u) << "stereo " << mode << " model " << model;
        }
    }
}

TEST_F(Mixer, Model48DoesNotClockTheAy) {
    ZX = 48;
    tone_on_channel_a();
    spk = 0x10;
    for (int i = 0; i < 100000; i++) sys_audio();
    EXPECT_EQ(ay[0].tick, 0u);
    EXPECT_EQ(ay_sample, 0.0f);
    // The speaker bit alone settles at 0.25, which the mono mix scales to 0.25 * 0.75 * 0.98 =
    // 0.18375.
    EXPECT_FLOAT_EQ(last_frame()[0], 0.25f * 0.75f * 0.98f);
}

TEST_F(Mixer, FastAndAccurateCoresAreHeard) {
    tone_on_channel_a();
    for (int core : {1, 2}) {
        ZX_AY = core;
        float lo = 1, hi = -1, out_lo = 1, out_hi = -1;
        for (int i = 0; i < 200000; i++) {
            sys_audio();
            lo = fminf(lo, ay_sample), hi = fmaxf(hi, ay_sample);
            out_lo = fminf(out_lo, output[1]), out_hi = fmaxf(out_hi, output[1]);
        }
        EXPECT_GT(hi - lo, 0.5f) << core;
        // and the tone reaches the mixer's right channel
        EXPECT_GT(out_hi - out_lo, 0.1f) << core;
    }
    // TurboSound off: the second chip is not clocked and copies the first.
    EXPECT_EQ(ay[1].tick, 0u);
    EXPECT_EQ(ay_chip_sample[1], ay_chip_sample[0]);
    ZX_TURBOSOUND = 1;
    ZX_AY = 1;
    for (int i = 0; i < 1000; i++) sys_audio();
    audio_sync_ay();  // ticks run in batches; bring the record up to date
    EXPECT_EQ(ay[1].tick, 500u);
}

// Square waves on all three channels of both chips at full level through the
// accurate core: the mono frames keep clear of full scale and carry no DC.
TEST_F(Mixer, AccurateCoreNeverClips) {
    audio_capture(capture);
    ZX_AY = 2;
    ZX_TURBOSOUND = 1;
    for (int chip : {0xFF, 0xFE}) {
        port_0xfffd((uint8_t)chip);
        // 0x38 turns on the three tones and turns off noise. The periods differ, so the waves
        // drift against each other and also pass through the moments when they add up.
        const int regs[][2] = {{0, 100}, {2, 150}, {4, 211}, {7, 0x38}, {8, 15}, {9, 15}, {10, 15}};
        for (const auto& r : regs) port_0xfffd((uint8_t)r[0]), port_0xbffd((uint8_t)r[1]);
    }
    // One second of the machine clock, which makes about 44,100 frames or 88,200 captured values.
    for (int i = 0; i < 3546894; i++) sys_audio();
    audio_flush();
    ASSERT_GT(captured.size(), 2u * 40000);
    int peak = 0;
    double sum = 0;
    // The first half is left out because it holds the silence queued by the reset and the time the
    // DC level needs to settle.
    size_t from = captured.size() / 2;
    for (size_t i = from; i < captured.size(); i++) {
        peak = std::max(peak, abs(captured[i]));
        sum += captured[i];
    }
    EXPECT_LT(peak, 32000);
    // The lower bound proves that the tones were really playing; silence would pass the other two
    // checks.
    EXPECT_GT(peak, 8000);
    EXPECT_NEAR(sum / (captured.size() - from), 0.0, 40.0);
}

TEST_F(Mixer, RunAheadFramesAreNotQueued) {
    do_audio = 0;
    int before = audio_write;
    // With do_audio set, 10,000 steps would queue about 124 frames at 80.375 steps each.
    for (int i = 0; i < 10000; i++) sys_audio();
    EXPECT_EQ(audio_write, before);
}

TEST_F(Mixer, OverrunDropsFrames) {
    start(true);  // a device that takes nothing: the ring fills up
    float out[7] = {};
    // The reset left 4096 frames, and 4095 more make 8191. One slot must stay free, or a full ring
    // would look like an empty one.
    for (int i = 0; i < 4095; i++) audio_queue(out, 1, 0.5f);
    EXPECT_EQ(filled(), 8191);
    EXPECT_EQ(audio_overruns_total, 0u);
    int w = audio_write;
    audio_queue(out, 1, 0.25f);
    audio_queue(out, 1, 0.25f);
    EXPECT_EQ(audio_write, w);
    EXPECT_EQ(audio_overruns_total, 2u);
    EXPECT_EQ(audio_mixed[w][0], 0.0f);  // the slot kept for the full mark is untouched
}

const uint32_t MOTO = VOICE_ID('m', 'o', 't', 'o'), SEEK = VOICE_ID('s', 'e', 'e', 'k'),
               READ = VOICE_ID('r', 'e', 'a', 'd'), CAM = VOICE_ID(0, 'c', 'a', 'm'),
               MP3 = VOICE_ID(0, 'm', 'p', '3');

TEST_F(Mixer, WithoutADeviceTheRingDrainsAndVoicesEnd) {
    // "cam" is 11,222 samples at 22050 Hz: one pass lasts 22,444 frames at 44100 Hz.
    ASSERT_EQ(play(CAM, 1), 1);
    ASSERT_EQ(play(SEEK, -1), 1);
    float out[7] = {};
    // 4096 + 5000 is more than the ring can hold, so it must already have drained during this
    // loop, while the 22,444-frame voice is still playing.
    for (int i = 0; i < 5000; i++) audio_queue(out, 1, 0.5f);
    EXPECT_NE(play_findvoice(CAM), nullptr) << "the voice ended before its length";
    for (int i = 5000; i < 30000; i++) audio_queue(out, 1, 0.5f);
    EXPECT_EQ(audio_overruns_total, 0u);
    EXPECT_LT(filled(), 8191);
    EXPECT_EQ(play_findvoice(CAM), nullptr) << "a one-pass voice never ended without a device";
    voice_t* looping = play_findvoice(SEEK);
    ASSERT_NE(looping, nullptr) << "a voice played forever ended";
    EXPECT_GT(looping->position, 0.0) << "the voices were not stepped";
}

TEST_F(Mixer, UnderrunAndSplitPush) {
    start(true);
    float out[7] = {};
    fake_expect = 5000;  // more than the ring holds
    // The ring now holds 4097 frames, fewer than the 5000 wanted. The request is counted as an
    // underrun and nothing is pushed, not even the part that is there.
    audio_queue(out, 1, 0.5f);
    EXPECT_EQ(audio_underruns_total, 1u);
    EXPECT_TRUE(pushes.empty());
    fake_expect = 3000;
    audio_queue(out, 1, 0.5f);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].at, audio_mixed[0]);
    EXPECT_EQ(pushes[0].n, 3000);
    EXPECT_EQ(audio_read, 3000);
    fake_expect = 0;
    for (int i = 0; i < 6000; i++) audio_queue(out, 1, 0.5f);
    EXPECT_EQ(filled(), 4096 + 2 + 6000 - 3000);
    pushes.clear();
    // Reading starts at slot 3000, so 8192 - 3000 = 5192 frames reach the end of the ring and the
    // other 808 come from its start, in a second push.
    fake_expect = 6000;
    audio_queue(out, 1, 0.5f);
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes[0].at, audio_mixed[3000]);
    EXPECT_EQ(pushes[0].n, AUDIO_RING - 3000);  // up to index 8191
    EXPECT_EQ(pushes[1].at, audio_mixed[0]);
    EXPECT_EQ(pushes[1].n, 6000 - (AUDIO_RING - 3000));
    EXPECT_EQ(audio_read, 6000 - (AUDIO_RING - 3000));
}

TEST_F(Mixer, CaptureGetsEveryFrameOnce) {
    audio_capture(capture);
    float out[7] = {};
    // The ramp repeats every 100 frames, so a lost or doubled frame shifts all later values. The
    // 5000 frames also carry the write index past the end of the ring.
    for (int i = 0; i < 5000; i++) audio_queue(out, 1, (float)(i % 100) / 100.0f - 0.5f);
    audio_flush();
    ASSERT_EQ(captured.size(), 2u * (4096 + 5000));
    for (int i = 0; i < 4096 * 2; i++) ASSERT_EQ(captured[i], 0);
    for (int i = 0; i < 5000; i++) {
        // lrintf rounds to nearest, with ties going to even in the default mode: -0.5 becomes
        // -16383.5 and then -16384.
        int16_t want = (int16_t)lrintf(((float)(i % 100) / 100.0f - 0.5f) * 32767.0f);
        ASSERT_EQ(captured[2 * (4096 + i)], want) << i;
        ASSERT_EQ(captured[2 * (4096 + i) + 1], want) << i;
    }
    // Out-of-range frames are clipped, not wrapped.
    captured.clear();
    audio_queue(out, 1, 3.0f);
    audio_queue(out, 1, -3.0f);
    audio_flush();
    ASSERT_EQ(captured.size(), 4u);
    EXPECT_EQ(captured[0], 32767);
    // The limit is applied before scaling by 32767, so the lowest value is -32767, not -32768.
    EXPECT_EQ(captured[2], -32767);
}

// --- voices ---

TEST_F(Mixer, BuiltInClips) {
    EXPECT_EQ(MOTO, 0x6D6F746Fu);
    EXPECT_EQ(CAM, 0x0063616Du);
    struct Case { uint32_t id; uint32_t length; } cases[] = {{MOTO, 1134}, {SEEK, 8076}, {READ, 1646}, {CAM, 11222}};
    for (const Case& c : cases) {
        // Empties the voice table, so each clip is looked up and measured as the sole voice.
        mixer_reset();
        ASSERT_EQ(play(c.id, 1), 1);
        voice_t* v = play_findvoice(c.id);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->length, c.length);
        float peak = 0, sum2 = 0;
        for (uint32_t i = 0; i < v->length; i++) {
            peak = fmaxf(peak, fabsf(v->samples[i]));
            sum2 += v->samples[i] * v->samples[i];
        }
        EXPECT_GT(peak, 0.1f) << c.length;  // audible after the clip's gain
        EXPECT_LT(peak, 1.0f) << c.length;
        EXPECT_GT(sum2, 0.0f);
    }
    EXPECT_EQ(play(VOICE_ID('t', 'a', 'p', 'e'), 1), 0);
    EXPECT_EQ(play_findvoice(VOICE_ID('t', 'a', 'p', 'e')), nullptr);
}

TEST_F(Mixer, VoicesExtendAverageAndRunOut) {
    static const float loud[4] = {0.4f, 0.4f, 0.4f, 0.4f}, quiet[4] = {0.2f, 0.2f, 0.2f, 0.2f};
    ASSERT_EQ(play_stream(MP3, loud, 4, 1), 1);
    EXPECT_FLOAT_EQ(mix(0.5f), 0.4f);
    ASSERT_EQ(play_stream(VOICE_ID('b', 'e', 'e', 'p'), quiet, 4, 1), 1);
    EXPECT_FLOAT_EQ(mix(0.5f), 0.3f);  // averaged, not summed
    ZX_AY = 0;
    EXPECT_EQ(mix(0.5f), 0.0f);
    ZX_AY = 1;
    // A repeated request keeps the position and sets the new loop count.
    voice_t* v = play_findvoice(MP3);
    double pos = v->position;
    ASSERT_EQ(play_stream(MP3, loud, 4, 3), 1);
    EXPECT_EQ(v->position, pos);
    EXPECT_EQ(v->loops, 3);
    // Two more fill the table; a fifth is refused and not heard.
    ASSERT_EQ(play(SEEK, 1), 1);
    ASSERT_EQ(play(READ, 1), 1);
    EXPECT_EQ(play(CAM, 1), 0);
    EXPECT_EQ(play_findvoice(CAM), nullptr);
    // Stopping a stream frees its slot.
    EXPECT_EQ(play_stream(MP3, loud, 4, 0), 1);
    EXPECT_EQ(play_stream(MP3, loud, 4, 0), 0);
    EXPECT_EQ(play(CAM, 1), 1);
    // A one-pass voice ends after its length in 0.5 steps.
    mixer_reset();
    play_stream(MP3, loud, 4, 1);
    int heard = 0;
    // Four samples at 0.5 a step are eight steps. The eighth reaches the length and is already
    // silent, so seven are heard. The constant 0.4 in the buffer ensures that an audible step is
    // never counted as silent.
    for (int i = 0; i < 20; i++) heard += mix(0.5f) != 0;
    EXPECT_EQ(heard, 7);
    EXPECT_EQ(play_findvoice(MP3), nullptr);
}

TEST_F(Mixer, StreamsSurviveOddInput) {
    static const float a[2] = {0.5f, 0.5f}, b[3] = {-0.5f, -0.5f, -0.5f};
    // An empty stream is accepted, and the next mix() removes it even though it was asked to loop
    // forever.
    EXPECT_EQ(play_stream(MP3, a, 0, -1), 1);  // nothing to play
    EXPECT_EQ(mix(0.5f), 0.0f);
    EXPECT_EQ(play_findvoice(MP3), nullptr);
    // A new buffer under a playing id is the one heard afterwards.
    play_stream(MP3, a, 2, -1);
    mix(0.5f);
    // The new buffer differs in sign and length from the old one, so the sign of the next sample
    // shows which of them is being read.
    play_stream(MP3, b, 3, -1);
    EXPECT_FLOAT_EQ(mix(0.5f), -0.5f);
}

TEST_F(Mixer, VoicesReachTheFrames) {
    audio_capture(capture);
    ASSERT_EQ(play(CAM, 1), 1);
    float out[7] = {};
    // Channels and mono mix are all zero, so every non-zero captured value comes from the voice.
    // Its 22,444 frames fit into the 30,000 queued here.
    for (int i = 0; i < 30000; i++) audio_queue(out, 1, 0.0f);
    audio_flush();
    int loud = 0;
    for (int16_t s : captured) loud += s != 0;
    EXPECT_GT(loud, 10000);
    EXPECT_EQ(play_findvoice(CAM), nullptr);  // one pass, then done
}

}  // namespace
