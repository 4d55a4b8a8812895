// The ALSA device layer against ALSA's own file and null plugins, selected
// through a private configuration, so no sound card is needed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "app/config.h"
#include "app/util.h"
#include "sound/beeper.h"
#include "sound/mixer.h"
#include "sound/output_alsa.h"
#include "sound/saudio.h"

namespace {

struct Alsa : ::testing::Test {
    std::string dir, conf, out;
    void SetUp() override {
        saudio_output = alsa_output;
        char tmpl[] = "/tmp/orbelune_alsa_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        conf = dir + "/asound.conf";
        out = dir + "/out.raw";
    }
    void TearDown() override {
        audio_quit();
        saudio_output = {};
        unlink(conf.c_str());
        unlink(out.c_str());
        rmdir(dir.c_str());
    }
    // Plays a beeper square wave for a while through the device; returns the
    // bytes the device wrote to its file.
    std::vector<uint8_t> play_through(const std::string& config) {
        FILE* f = fopen(conf.c_str(), "w");
        fputs(config.c_str(), f);
        fclose(f);
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
        audio_init();
        EXPECT_TRUE(saudio_isvalid());
        EXPECT_EQ(saudio_sample_rate(), 44100);
        EXPECT_EQ(saudio_channels(), 2);
        ZX = 48;
        ZX_AY = 1;
        ZX_STEREO = 0;
        sound_boot(3500000);
        sound_reset();
        // A 175 Hz square wave; at least 0.4 s of real time for the device to
        // take frames, and at least one emulated second of them.
        uint64_t until = time_ns() + 400000000ULL, give_up = time_ns() + 20000000000ULL;
        for (int i = 0; (time_ns() < until || i < 3500) && time_ns() < give_up; i++) {
            spk = (i / 10) & 1 ? 0x10 : 0;
            for (int t = 0; t < 1000; t++) sys_audio();
            if ((i & 15) == 0) usleep(1000);
        }
        audio_quit();
        EXPECT_FALSE(saudio_isvalid());
        size_t size = 0;
        char* data = readfile(out.c_str(), &size);
        std::vector<uint8_t> bytes(data, data + (data ? size : 0));
        free(data);
        return bytes;
    }
};

TEST_F(Alsa, FloatFrames) {
    std::vector<uint8_t> raw = play_through(
        "pcm.!default { type file slave.pcm { type null } file \"" + out + "\" format \"raw\" }\n");
    ASSERT_GT(raw.size(), 8u * 4096);
    ASSERT_EQ(raw.size() % 8, 0u);
    const float* f = (const float*)raw.data();
    size_t n = raw.size() / 4, loud = 0;
    for (size_t i = 0; i < n; i++) loud += f[i] > 0.1f && f[i] < 0.2f;
    EXPECT_GT(loud, 1000u);
}

// A device that refuses floats gets 16-bit samples.
TEST_F(Alsa, SixteenBitFallback) {
    std::vector<uint8_t> raw = play_through(
        "pcm.!default { type linear slave { pcm { type file slave.pcm { type null } file \"" + out +
        "\" format \"raw\" } format S16_LE } }\n");
    ASSERT_GT(raw.size(), 4u * 4096);
    const int16_t* s = (const int16_t*)raw.data();
    size_t n = raw.size() / 2, loud = 0;
    for (size_t i = 0; i < n; i++) loud += s[i] > 3000 && s[i] < 7000;
    EXPECT_GT(loud, 1000u);
}

TEST_F(Alsa, NoDeviceRunsSilently) {
    FILE* f = fopen(conf.c_str(), "w");
    fputs("# no playback device defined\n", f);
    fclose(f);
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    audio_init();
    EXPECT_FALSE(saudio_isvalid());
    EXPECT_EQ(saudio_expect(), 0);
    float frame[2] = {0.5f, 0.5f};
    EXPECT_EQ(saudio_push(frame, 1), 0);
    for (int t = 0; t < 100000; t++) sys_audio();  // queues into the ring only
}

}  // namespace
