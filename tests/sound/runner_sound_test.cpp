// End to end through the headless runner: programs typed into BASIC or loaded
// from a tape made here play notes, and the WAV file the runner writes carries
// them at the right pitch.
#include <gtest/gtest.h>
#include <cmath>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>

extern char** environ;
int builtin_rom_is_substitute(const char* slot);

namespace {

struct Wav {
    std::vector<int16_t> left, right;
};

struct RunnerSound : ::testing::Test {
    std::string dir, runner = ORBELUNE_BINARY_DIR "/orbelune-run", log;
    void SetUp() override {
        // The key sequences and the ROM's own timing below are those of the
        // Sinclair ROMs.
        if (builtin_rom_is_substitute("48") || builtin_rom_is_substitute("128"))
            GTEST_SKIP() << "built with substitute ROM images";
        prepare();
    }
    void prepare() {
        // The runner is built with the tests: its absence is a failure.
        ASSERT_EQ(access(runner.c_str(), X_OK), 0) << "no runner at " << runner;
        char tmpl[] = "/tmp/orbelune_sound_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        if (!dir.empty()) {
            std::vector<std::string> files = {"out.wav", "log.txt", "beep.tap", "tone.sna"};
            for (auto& f : files) unlink((dir + "/" + f).c_str());
            rmdir(dir.c_str());
        }
    }
    // Runs the runner with these arguments (plus --wav); returns its exit status.
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), runner);
        args.push_back("--wav=" + dir + "/out.wav");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        std::string logpath = dir + "/log.txt";
        posix_spawn_file_actions_addopen(&fa, 1, logpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        pid_t pid;
        int rc = posix_spawn(&pid, runner.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        log.clear();
        if (FILE* f = fopen(logpath.c_str(), "r")) {
            char buf[512];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) log.append(buf, n);
            fclose(f);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Reads the WAV the runner wrote, checking its format.
    Wav read_wav() {
        Wav w;
        FILE* f = fopen((dir + "/out.wav").c_str(), "rb");
        EXPECT_NE(f, nullptr);
        if (!f) return w;
        std::vector<uint8_t> d;
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
        fclose(f);
        EXPECT_GE(d.size(), 44u);
        if (d.size() < 44) return w;
        auto u32 = [&](size_t o) { return d[o] | d[o + 1] << 8 | d[o + 2] << 16 | (uint32_t)d[o + 3] << 24; };
        auto u16 = [&](size_t o) { return (uint16_t)(d[o] | d[o + 1] << 8); };
        EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "RIFF");
        EXPECT_EQ(std::string(d.begin() + 8, d.begin() + 12), "WAVE");
        EXPECT_EQ(u16(20), 1);  // PCM
        EXPECT_EQ(u16(22), 2);  // stereo
        EXPECT_EQ(u32(24), 44100u);
        EXPECT_EQ(u16(34), 16);
        EXPECT_EQ(u32(40), d.size() - 44);
        for (size_t o = 44; o + 4 <= d.size(); o += 4) {
            w.left.push_back((int16_t)u16(o));
            w.right.push_back((int16_t)u16(o + 2));
        }
        return w;
    }
};

// The longest stretch of a channel in which the level keeps changing (no
// pause of 10 ms or more): the note, not the editor's key clicks. With
// `last`, the last such stretch instead.
std::vector<int16_t> sounding(const std::vector<int16_t>& x, bool last = false) {
    size_t best_a = 0, best_b = 0, a = 0, prev = 0;
    auto close = [&](size_t b) {
        if (last || b - a > best_b - best_a) best_a = a, best_b = b;
    };
    for (size_t i = 1; i < x.size(); i++) {
        if (x[i] == x[i - 1]) continue;
        if (!prev || i - prev > 441) {
            if (prev) close(prev);
            a = i;
        }
        prev = i;
    }
    if (prev) close(prev);
    return std::vector<int16_t>(x.begin() + best_a, x.begin() + best_b);
}

double mean(const std::vector<int16_t>& x) {
    double m = 0;
    for (int16_t v : x) m += v;
    return x.empty() ? 0 : m / x.size();
}

// Pitch from the rising crossings of the mean.
double dominant_hz(const std::vector<int16_t>& x) {
    double m = mean(x);
    long first = -1, last = -1, rises = 0;
    for (size_t i = 1; i < x.size(); i++)
        if (x[i - 1] < m && x[i] >= m) {
            if (first < 0) first = (long)i;
            else rises++;
            last = (long)i;
        }
    return rises > 0 ? rises * 44100.0 / (last - first) : 0;
}

// Down to "128 BASIC" in the start-up menu and ENTER, before typing at frame 150.
const char* const kMenu128Basic = "--keys=100:CAPS+6,120:ENTER";

// The ROM times BEEP for a 3.5 MHz clock, so on the 128K (3546894 Hz) it
// sounds 1.3 % sharp, as on the real machine.
TEST_F(RunnerSound, BeepTypedInto128Basic) {
    ASSERT_EQ(run({"--model=128", "--frames=450", kMenu128Basic, "--type=BEEP 1,9\n"}), 0) << log;
    Wav w = read_wav();
    std::vector<int16_t> s = sounding(w.left);
    ASSERT_GT(s.size(), 40000u) << "about one second of sound";
    EXPECT_NEAR(dominant_hz(s), 440.0 * 3546894 / 3500000, 440.0 * 0.01);
    EXPECT_EQ(w.left, w.right);  // the beeper is in the middle
}

// The last sound's span [a, b) in frames, as sounding() finds it.
std::pair<size_t, size_t> span_of(const std::vector<int16_t>& x, const std::vector<int16_t>& part) {
    for (size_t i = 0; i + part.size() <= x.size(); i++)
        if (std::equal(part.begin(), part.end(), x.begin() + i)) return {i, i + part.size()};
    return {0, 0};
}

// PLAY "9a" (the A above middle C, a minim) sounds on AY channel A: at the
// chip's pitch, with either core, and on the left side only in ABC stereo.
// BORDER 7 first clears the MIC bit that the ROM's key click leaves set, which
// the beeper would otherwise sound as a constant quiet level.
TEST_F(RunnerSound, PlayTypedInto128Basic) {
    for (const char* core : {"--set=ZX_AY=1", "--set=ZX_AY=2"}) {
        ASSERT_EQ(run({"--model=128", "--frames=450", kMenu128Basic, core, "--set=ZX_STEREO=1", "--type=BORDER 7: PLAY \"9a\"\n"}), 0)
            << log;
        Wav w = read_wav();
        std::vector<int16_t> s = sounding(w.left);
        ASSERT_GT(s.size(), 44100u) << core << ": about two seconds of sound";
        EXPECT_NEAR(dominant_hz(s), 440.0, 4.4) << core;
        auto [a, b] = span_of(w.left, s);
        size_t right = 0;
        for (size_t i = a + 441; i + 441 < b; i++) right += w.right[i] != 0;  // key click ends at a
        EXPECT_EQ(right, 0u) << core;
    }
}

// The accurate core in mono with the note on all three channels at full
// volume: no DC offset and well clear of clipping.
TEST_F(RunnerSound, AccurateCoreHasNoDcAndNeverClips) {
    ASSERT_EQ(run({"--model=128", "--frames=450", kMenu128Basic, "--set=ZX_AY=2", "--set=ZX_STEREO=0",
                   "--type=BORDER 7: PLAY \"9a\",\"9a\",\"9a\"\n"}),
              0)
        << log;
    Wav w = read_wav();
    std::vector<int16_t> s = sounding(w.left);
    ASSERT_GT(s.size(), 44100u);
    std::vector<int16_t> tail(s.begin() + s.size() / 4, s.end());  // DC stage settled
    int peak = 0;
    for (int16_t v : s) peak = std::max(peak, abs((int)v));
    EXPECT_GT(peak, 8000);
    EXPECT_LT(peak, 32000);
    EXPECT_NEAR(mean(tail), 0.0, peak * 0.01);
    // The three channels start a little apart, so their square waves may
    // cancel much of the fundamental (as on the chip): the strongest tone is
    // 440 Hz or one of its odd harmonics.
    const double hz = dominant_hz(tail);
    const double harmonic = std::round(hz / 440.0);
    EXPECT_EQ(std::fmod(harmonic, 2.0), 1.0) << hz;
    EXPECT_NEAR(hz, 440.0 * harmonic, 4.4 * harmonic);
}

// A 48K BASIC program on a tape made here: 10 BEEP 1,9, started by itself.
TEST_F(RunnerSound, BeepFrom48KTape) {
    auto block = [](uint8_t flag, std::vector<uint8_t> data) {
        data.insert(data.begin(), flag);
        uint8_t x = 0;
        for (uint8_t b : data) x ^= b;
        data.push_back(x);
        size_t n = data.size();
        data.insert(data.begin(), (uint8_t)(n >> 8));
        data.insert(data.begin(), (uint8_t)n);
        return data;
    };
    auto number = [](std::vector<uint8_t>& v, uint8_t n) {
        v.push_back('0' + n);
        for (uint8_t b : {0x0E, 0, 0, (int)n, 0, 0}) v.push_back(b);
    };
    std::vector<uint8_t> line = {0xD7};  // BEEP
    number(line, 1);
    line.push_back(',');
    number(line, 9);
    line.push_back(0x0D);
    std::vector<uint8_t> prog = {0, 10, (uint8_t)line.size(), 0};
    prog.insert(prog.end(), line.begin(), line.end());
    std::vector<uint8_t> header = {0, 'b', 'e', 'e', 'p', ' ', ' ', ' ', ' ', ' ', ' ',
                                   (uint8_t)prog.size(), 0, 10, 0, (uint8_t)prog.size(), 0};
    std::vector<uint8_t> tap = block(0, header), data = block(0xFF, prog);
    tap.insert(tap.end(), data.begin(), data.end());
    std::string path = dir + "/beep.tap";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(tap.data(), 1, tap.size(), f);
    fclose(f);

    int rc = run({"--model=48", "--frames=1500", path});
    ASSERT_EQ(rc, 0) << log;
    Wav w = read_wav();
    // Whatever the tape sounds while it loads, the note is the last sound.
    std::vector<int16_t> note = sounding(w.left, true);
    ASSERT_GT(note.size(), 40000u) << "about one second of sound";
    EXPECT_NEAR(dominant_hz(note), 440.0, 4.4);
}

// A program of our own that needs no ROM: any build runs it.
struct RunnerTone : RunnerSound {
    void SetUp() override { prepare(); }
};

// Power of the signal x[from, from + n) at hz (one DFT bin, by Goertzel).
double power_at(const std::vector<int16_t>& x, size_t from, size_t n, double hz) {
    const double w = 2 * M_PI * hz / 44100.0, k = 2 * cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + n; i++) {
        double s0 = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// Ten seconds of a 1 kHz square wave from the beeper: the WAV holds it in
// 441,000 samples and its pitch reads 1,000.0 Hz. The Pentagon has no
// contention, so the loop's T-states are the instruction set's own: 1,750
// per half period at 3.5 MHz, 20,001 edges 35,000,000 T-states apart.
TEST_F(RunnerTone, TenSecondsOfOneKilohertz) {
    static const uint8_t prog[] = {
        0xF3,              // DI
        0x31, 0x00, 0x7F,  // LD SP,0x7F00
        0x21, 0x21, 0x4E,  // LD HL,20001
        0x3E, 0x10,        // LD A,0x10
        0xD3, 0xFE,        // loop: OUT (0xFE),A     11
        0xEE, 0x10,        // XOR 0x10               7
        0x06, 0x82,        // LD B,130               7
        0x10, 0xFE,        // DJNZ $                 129 * 13 + 8
        0x00, 0x00,        // NOP; NOP               8
        0x2B,              // DEC HL                 6
        0x4F, 0x7C, 0xB5,  // LD C,A; LD A,H; OR L   12
        0x79,              // LD A,C                 4
        0xC2, 0x09, 0x80,  // JP NZ,loop             10: 1,750 in all
        0x76};             // HALT (interrupts off: for good)
    // A 128K SNA: 27-byte header, banks 5, 2 and 0, PC, 0x7FFD, TR-DOS flag, the other banks.
    std::vector<uint8_t> sna(131103, 0);
    sna[23] = 0x00, sna[24] = 0x7F;  // SP
    sna[25] = 1;                     // IM 1
    memcpy(&sna[27 + 0x4000], prog, sizeof prog);
    sna[49179] = 0x00, sna[49180] = 0x80;  // PC
    sna[49181] = 0x10;                     // ROM 1, bank 0
    std::string path = dir + "/tone.sna";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(sna.data(), 1, sna.size(), f);
    fclose(f);
    ASSERT_EQ(run({"--model=129", "--frames=520", path}), 0) << log;
    Wav w = read_wav();
    const std::vector<int16_t>& x = w.left;
    // Each edge starts a ramp (the beeper's 128-T-state average) after a
    // steady stretch.
    std::vector<size_t> edges;
    for (size_t i = 2; i < x.size(); i++)
        if (x[i] != x[i - 1] && x[i - 1] == x[i - 2]) edges.push_back(i);
    ASSERT_EQ(edges.size(), 20001u);
    const long span = (long)(edges.back() - edges.front());
    EXPECT_NEAR(span, 441000, 1) << "samples in 10 s of the tone";
    // The pitch, to a tenth of a hertz (the resolution of 10 s): the
    // strongest bin around 1 kHz, then the peak between its neighbours.
    const size_t from = edges.front(), n = 441000;
    ASSERT_GE(x.size(), from + n);
    double best = 0, best_hz = 0;
    for (int tenth = 9980; tenth <= 10020; tenth++) {
        double p = power_at(x, from, n, tenth / 10.0);
        if (p > best) best = p, best_hz = tenth / 10.0;
    }
    const double a = sqrt(power_at(x, from, n, best_hz - 0.1)), b = sqrt(best),
                 c = sqrt(power_at(x, from, n, best_hz + 0.1));
    const double peak = best_hz + 0.1 * 0.5 * (a - c) / (a - 2 * b + c);
    EXPECT_DOUBLE_EQ(best_hz, 1000.0);
    EXPECT_NEAR(peak, 1000.0, 0.02);
}

}  // namespace
