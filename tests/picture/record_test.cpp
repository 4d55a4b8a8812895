// Video recording: the built-in MPEG-1 writer decoded back by ffmpeg and
// compared with the pictures it was given, recordings through ffmpeg and
// through the built-in writer as ffprobe sees them, and the runner's --rec.
#include "media/record.h"
#include "app/util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool have(const char* tool) {
    const char* argv[] = {"which", tool, nullptr};
    char out[256];
    return run_program(argv, out, sizeof out) == 0;
}

// A fresh working folder per test.
struct TempDir {
    std::string path, old;
    TempDir() {
        char tmpl[] = "/tmp/orbelune-rec-XXXXXX";
        path = mkdtemp(tmpl);
        char cwd[4096];
        old = getcwd(cwd, sizeof cwd) ? cwd : "/";
        EXPECT_EQ(chdir(path.c_str()), 0);
    }
    ~TempDir() {
        if (chdir(old.c_str()) != 0) return;
        const char* argv[] = {"rm", "-rf", path.c_str(), nullptr};
        run_program(argv);
    }
};

// ffprobe's view of the first video stream: codec_name, width, height,
// r_frame_rate, nb_read_frames.
std::map<std::string, std::string> probe(const std::string& file) {
    std::map<std::string, std::string> m;
    const char* argv[] = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                          "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of",
                          "default=noprint_wrappers=1", file.c_str(), nullptr};
    static char out[4096];
    out[0] = 0;
    if (run_program(argv, out, sizeof out) != 0) return m;
    for (char* line = strtok(out, "\n"); line; line = strtok(nullptr, "\n"))
        if (char* eq = strchr(line, '=')) *eq = 0, m[line] = eq + 1;
    return m;
}

// Decodes every frame to planar 4:2:0 (Y, then Cb, then Cr).
std::vector<uint8_t> decode_yuv(const std::string& file) {
    const char* argv[] = {"ffmpeg", "-v", "error", "-i", file.c_str(), "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                          "-y", "decoded.yuv", nullptr};
    std::vector<uint8_t> v;
    if (run_program(argv) != 0) return v;
    size_t n = 0;
    char* d = readfile("decoded.yuv", &n);
    if (d) v.assign(d, d + n);
    free(d);
    return v;
}

uint32_t rgb(int r, int g, int b) { return 0xFF000000u | (uint32_t)b << 16 | (uint32_t)g << 8 | (uint32_t)r; }

// A test card: Spectrum-coloured bars with a sharp checker (as text and
// sprites look), a smooth gradient and a block of noise, shifted by `phase`.
std::vector<uint32_t> card(int w, int h, int phase) {
    static const uint32_t spectrum[8] = {rgb(0, 0, 0),     rgb(0, 0, 215),   rgb(215, 0, 0),   rgb(215, 0, 215),
                                         rgb(0, 215, 0),   rgb(0, 215, 215), rgb(215, 215, 0), rgb(215, 215, 215)};
    std::vector<uint32_t> p((size_t)w * h);
    uint32_t seed = 12345u + (uint32_t)phase;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t c;
            if (y < h / 3) c = ((x / 4 + y / 4 + phase) & 1) ? spectrum[(x * 8 / w + phase) & 7] : spectrum[0];
            else if (y < 2 * h / 3) c = rgb(x * 255 / w, y * 255 / h, (x + y + phase * 8) & 255);
            else {
                seed = seed * 1103515245u + 12345u;
                int v = (int)(seed >> 16) & 255;
                c = rgb(v, (v * 7 + x) & 255, (v * 13 + y) & 255);
            }
            p[(size_t)y * w + x] = c;
        }
    return p;
}

// The writer's own 4:2:0 conversion, to compare the decoder's planes with.
void reference_yuv(const std::vector<uint32_t>& p, int w, int h, std::vector<uint8_t>& out) {
    out.clear();
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t c = p[(size_t)y * w + x];
            int r = c & 255, g = (c >> 8) & 255, b = (c >> 16) & 255;
            out.push_back((uint8_t)(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16));
        }
    for (int plane = 0; plane < 2; plane++)
        for (int y = 0; y < (h + 1) / 2; y++)
            for (int x = 0; x < (w + 1) / 2; x++) {
                int r = 0, g = 0, b = 0;
                for (int k = 0; k < 4; k++) {
                    int sx = std::min(2 * x + (k & 1), w - 1), sy = std::min(2 * y + (k >> 1), h - 1);
                    uint32_t c = p[(size_t)sy * w + sx];
                    r += c & 255, g += (c >> 8) & 255, b += (c >> 16) & 255;
                }
                int v = plane == 0 ? ((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128
                                   : ((112 * r - 94 * g - 18 * b + 512) >> 10) + 128;
                out.push_back((uint8_t)std::clamp(v, 0, 255));
            }
}

double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; i++) se += (double)(a[i] - b[i]) * (a[i] - b[i]);
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * (double)n / se);
}

#define NEED_FFMPEG()                                                              \
    if (!have("ffmpeg") || !have("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe not installed"

TEST(Mpeg1Writer, DecodesBackToThePicturesAtEveryQuantiser) {
    NEED_FFMPEG();
    TempDir dir;
    // Odd sizes exercise the padding to whole macroblocks; quantiser 1 gives
    // large levels, 31 long runs of zeros, so most of the code table is used.
    struct Case { int w, h, quant; double min_psnr; } cases[] = {
        {384, 303, 4, 33}, {100, 37, 1, 36}, {64, 48, 31, 18}, {17, 17, 2, 36}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " q" << c.quant);
        FILE* f = fopen("t.mpg", "wb");
        ASSERT_TRUE(f);
        mpeg1_writer m;
        ASSERT_TRUE(mpeg1_open(&m, f, c.w, c.h, 50));
        m.quant = c.quant;
        std::vector<std::vector<uint32_t>> frames;
        for (int i = 0; i < 3; i++) {
            frames.push_back(card(c.w, c.h, i));
            ASSERT_TRUE(mpeg1_frame(&m, frames.back().data()));
        }
        ASSERT_TRUE(mpeg1_close(&m));
        fclose(f);
        std::vector<uint8_t> dec = decode_yuv("t.mpg");
        const size_t cw = (size_t)(c.w + 1) / 2, ch = (size_t)(c.h + 1) / 2;
        const size_t ysize = (size_t)c.w * c.h, fsize = ysize + 2 * cw * ch;
        ASSERT_EQ(dec.size(), 3 * fsize);
        for (int i = 0; i < 3; i++) {
            std::vector<uint8_t> ref;
            reference_yuv(frames[i], c.w, c.h, ref);
            const uint8_t* d = dec.data() + i * fsize;
            EXPECT_GT(psnr(ref.data(), d, ysize), c.min_psnr) << "luma, frame " << i;
            EXPECT_GT(psnr(ref.data() + ysize, d + ysize, 2 * cw * ch), c.min_psnr) << "chroma, frame " << i;
        }
    }
}

TEST(Mpeg1Writer, RefusesSizesTheStreamCannotCarry) {
    mpeg1_writer m;
    EXPECT_FALSE(mpeg1_open(&m, stdout, 0, 10, 50));
    EXPECT_FALSE(mpeg1_open(&m, stdout, 4096, 10, 50));
    EXPECT_TRUE(mpeg1_open(&m, stdout, 4095, 1, 50));
    // Rates map onto the nearest MPEG-1 frame rate code.
    struct { int fps, code; } rates[] = {{24, 2}, {25, 3}, {30, 5}, {50, 6}, {60, 8}, {49, 6}, {1, 1}};
    for (auto r : rates) {
        ASSERT_TRUE(mpeg1_open(&m, stdout, 16, 16, r.fps));
        EXPECT_EQ(m.rate_code, r.code) << r.fps;
    }
}

TEST(Recorder, CountersAndCleanNames) {
    unsigned a = file_counter(5), b = file_counter(5), c = file_counter(5 + 16);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);   // kinds are taken modulo 16
    for (int i = 0; i < 65536 - 3; i++) file_counter(5);
    EXPECT_EQ(file_counter(5), a);   // 16-bit wrap
    char name[] = "a<b>c:d\"e/f\\g|h?i*j.k";
    record_clean_name(name);
    EXPECT_STREQ(name, "a-b-c-d-e-f-g-h-i-j.k");
}

// One recording of `frames` frames of 384 x 303 at 50 per second.
void record_cards(const char* path, int expect_mode, int frames, int w = 384, int h = 303) {
    ASSERT_EQ(record_start(path, w, h, 50), expect_mode);
    EXPECT_TRUE(record_enabled());
    for (int i = 0; i < frames; i++) {
        std::vector<uint32_t> p = card(w, h, i);
        record_frame(p.data(), w, h);
    }
    record_stop();
    EXPECT_FALSE(record_enabled());
}

TEST(Recorder, ThroughFfmpegAndThroughTheBuiltInWriter) {
    NEED_FFMPEG();
    TempDir dir;
    record_ffmpeg_found = -1;
    ASSERT_TRUE(record_has_ffmpeg());
    // A name that ffmpeg would read as an option or a protocol if it were not
    // passed as a plain file.
    record_cards("-ffmpeg:0000.mp4", 2, 20);
    auto p = probe("./-ffmpeg:0000.mp4");
    EXPECT_EQ(p["codec_name"], "h264");
    EXPECT_EQ(p["width"], "384");
    EXPECT_EQ(p["height"], "304");   // padded to an even size for 4:2:0
    EXPECT_EQ(p["r_frame_rate"], "50/1");
    EXPECT_EQ(p["nb_read_frames"], "20");

    record_ffmpeg_found = 0;   // as on a machine without ffmpeg
    record_cards("builtin-0000.mp4", 1, 12);
    EXPECT_FALSE(is_file("builtin-0000.mp4.part"));
    p = probe("builtin-0000.mp4");
    EXPECT_EQ(p["codec_name"], "mpeg1video");
    EXPECT_EQ(p["width"], "384");
    EXPECT_EQ(p["height"], "303");
    EXPECT_EQ(p["r_frame_rate"], "50/1");
    EXPECT_EQ(p["nb_read_frames"], "12");
    record_ffmpeg_found = -1;
}

TEST(Recorder, FramesOfAnotherSizeAreFittedAndFailuresReported) {
    NEED_FFMPEG();
    TempDir dir;
    record_ffmpeg_found = 0;
    ASSERT_EQ(record_start("fit.mp4", 64, 48, 25), 1);
    std::vector<uint32_t> big = card(100, 60, 0), small = card(10, 10, 1);
    record_frame(big.data(), 100, 60);
    record_frame(small.data(), 10, 10);
    record_stop();
    auto p = probe("fit.mp4");
    EXPECT_EQ(p["width"], "64");
    EXPECT_EQ(p["nb_read_frames"], "2");
    // An output that cannot be opened: nothing records.
    EXPECT_EQ(record_start("no/such/folder/x.mp4", 64, 48, 25), 0);
    EXPECT_FALSE(record_enabled());
    record_ffmpeg_found = -1;
}

// The headless runner records the frames it runs.
TEST(Recorder, RunnerRecordsItsFrames) {
    NEED_FFMPEG();
    TempDir dir;
    std::string runner = std::string(ORBELUNE_BINARY_DIR) + "/orbelune-run";
    ASSERT_EQ(access(runner.c_str(), X_OK), 0) << "no runner at " << runner;
    const char* argv[] = {runner.c_str(), "--frames=30", "--rec=run.mp4", nullptr};
    char out[4096];
    ASSERT_EQ(run_program(argv, out, sizeof out), 0) << out;
    auto p = probe("run.mp4");
    EXPECT_EQ(p["width"], "384");
    EXPECT_EQ(p["height"], "304");
    EXPECT_EQ(p["r_frame_rate"], "50/1");
    EXPECT_EQ(p["nb_read_frames"], "30");
    // Without ffmpeg on the PATH the built-in writer takes over.
    const char* bare[] = {"env", "PATH=/nonexistent", runner.c_str(), "--frames=10", "--rec=bare.mp4", nullptr};
    ASSERT_EQ(run_program(bare, out, sizeof out), 0) << out;
    p = probe("bare.mp4");
    EXPECT_EQ(p["codec_name"], "mpeg1video");
    EXPECT_EQ(p["nb_read_frames"], "10");
}

}  // namespace
