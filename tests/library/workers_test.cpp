// Thumbnail workers: screen dump conversion, picture slots in both flash
// phases, the placeholder, routing by path hash, bounded queues, and a real
// fetch of a loading screen from the local web archive through the cache.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/config.h"
#include "library/download.h"
#include "library/workers.h"
#include "library_fixture.h"
#include "machine/palettes.h"
#include "ui/toolkit.h"
#include "ui/window.h"

using namespace library_test;

namespace {

// Checks how screen dumps and pictures become scaled thumbnails, and how worker queues make them
// in the background. The direct tests build a dump with dump() and compare the converter's pixels
// with expected(), a separate model of the same rules over this fixed palette. The queue tests ask
// with zxdb_screen_async(), which returns null on the first request, and then wait for screens_len
// to pass 1. Holding the workers keeps jobs in place while they are counted, and teardown releases
// them again before the working folder goes away.
const uint32_t palette16[16] = {0xFF000000, 0xFF0000C0, 0xFFC00000, 0xFFC000C0, 0xFF00C000, 0xFF00C0C0,
                                0xFFC0C000, 0xFFC0C0C0, 0xFF000000, 0xFF0000FF, 0xFFFF0000, 0xFFFF00FF,
                                0xFF00FF00, 0xFF00FFFF, 0xFFFFFF00, 0xFFFFFFFF};

// The Spectrum bitmap is stored in thirds of 2048 bytes, within them by pixel row of a cell (256
// bytes), then by cell row (32 bytes). For y = 65 and col = 3 that is 2048 + 256 + 0 + 3 = 2307.
int bitmap_offset(int y, int col) { return (y & 0xC0) * 32 + (y & 7) * 256 + ((y >> 3) & 7) * 32 + col; }

// A dump whose pixel (x, y) is ink exactly when set(x, y); every cell has its
// own attribute so that wrong cell addressing shows.
template <class F>
std::vector<uint8_t> dump(F set, size_t length = 6912) {
    std::vector<uint8_t> s(length, 0);
    for (int y = 0; y < 192; y++)
        for (int x = 0; x < 256; x++)
            if (set(x, y)) s[bitmap_offset(y, x / 8)] |= (uint8_t)(0x80 >> (x & 7));
    // Ink runs from 1 to 7, paper from 0 to 7, and bright alternates, while the flash bit stays
    // clear. Cell 10 gets ink 4, paper 1, not bright: 0x0C. The length must be at least 6912 for
    // these writes to fit.
    for (int c = 0; c < 768; c++) s[6144 + c] = (uint8_t)((c % 7 + 1) | ((c / 7) % 8) << 3 | (c & 1) << 6);
    return s;
}

uint32_t expected(const std::vector<uint8_t>& s, int x, int y, bool inverted = false) {
    uint8_t a = s[6144 + (y / 8) * 32 + x / 8];
    // Bit 7 is the leftmost pixel of a byte, so column x sits at bit 7 - (x & 7).
    bool ink = s[bitmap_offset(y, x / 8)] >> (7 - (x & 7)) & 1;
    // The second flash phase swaps ink and paper only in cells whose flash bit is set.
    if (inverted && (a & 0x80)) ink = !ink;
    int bright = (a >> 6) & 1;
    // Bright selects the upper half of the palette: attribute 0x44 has ink 4 and bright, so an ink
    // pixel takes entry 12.
    return palette16[ink ? (a & 7) + 8 * bright : ((a >> 3) & 7) + 8 * bright];
}

// A length of 0 means not requested and 1 means under way, so anything larger is a finished
// picture. The acquire load is there so that pictures stored before the length was published can
// be read afterwards. The time limit turns a stuck worker into a failed test.
bool wait_done(int id) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (screens_len[id].load(std::memory_order_acquire) <= 1) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool wait_empty() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (worker_queued(1) || worker_queued(2)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A path that goes to the given queue.
std::string path_for(int which, int n) {
    // The queue follows from a hash of the path, so names are tried until one fits: for n = 5
    // first "5_0", then "5_1". Different n give different paths.
    for (int i = 0;; i++) {
        std::string p = "/pub/test/" + std::to_string(n) + "_" + std::to_string(i) + ".scr";
        if (worker_queue_of(p.c_str()) == which) return p;
    }
}

}  // namespace

TEST(Thumbnails, EveryStepSamplesTheRightBitsOfEveryCell) {
    // The second condition makes the top-left pixel of every cell ink, which the step 8 check
    // below relies on.
    auto s = dump([](int x, int y) { return ((x * 7 + y * 13) % 5) == 0 || (x % 8 == 0 && y % 8 == 0); });
    for (int step : {1, 2, 4, 8}) {
        int w = 256 / step, h = 192 / step;
        // The fill value is not in the palette, so a pixel that was never written counts as wrong.
        std::vector<uint32_t> px((size_t)w * h, 0x12345678);
        thumbnail_inplace(s.data(), s.size(), step, 0, px.data(), palette16);
        int wrong = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) wrong += px[(size_t)y * w + x] != expected(s, x * step, y * step);
        EXPECT_EQ(wrong, 0) << "step " << step;
    }
    // step 8: one pixel per cell, the top-left one (all ink in this dump)
    std::vector<uint32_t> cells(32 * 24);
    thumbnail_inplace(s.data(), s.size(), 8, 0, cells.data(), palette16);
    for (int c = 0; c < 768; c++) {
        uint8_t a = s[6144 + c];
        ASSERT_EQ(cells[c], palette16[(a & 7) + 8 * ((a >> 6) & 1)]) << "cell " << c;
    }
}

TEST(Thumbnails, OnlyScreenDumpLengthsAreConverted) {
    for (size_t len : {6912u, 6976u, 9216u, 12288u, 6911u, 6913u, 0u, 49179u}) {
        // The buffer holds at least 12288 bytes whatever length is claimed, so a wrongly accepted
        // length fails the check instead of reading past the end.
        std::vector<uint8_t> s(len < 12288 ? 12288 : len, 0xFF);
        std::vector<uint32_t> px(256 * 192, 7);
        thumbnail_inplace(s.data(), len, 1, 0, px.data(), palette16);
        // Every palette entry has its top byte set, so a pixel still at 7 proves that nothing was
        // converted. The converter must agree with is_screen_dump_length() on each length.
        EXPECT_EQ(px[0] != 7, is_screen_dump_length(len)) << len;
    }
    std::vector<uint32_t> px(256 * 192, 7);
    std::vector<uint8_t> s(6912, 0xFF);
    thumbnail_inplace(s.data(), 6912, 3, 0, px.data(), palette16);  // not a step
    EXPECT_EQ(px[0], 7u);
    EXPECT_EQ(thumbnail(s.data(), 100, 1, 0), nullptr);
}

TEST(Thumbnails, AFlashingCellGivesTwoPhases) {
    auto s = dump([](int x, int) { return x < 4; });
    for (int c = 0; c < 768; c++) s[6144 + c] &= 0x7F;
    // Slots 0 to 3 belong to one flash phase and 4 to 7 to the other. Within each group the first
    // is the raw data, followed by pictures of 128x96, 64x48 and 32x24.
    void* plain[8];
    screen_decode(s.data(), s.size(), plain);
    EXPECT_EQ(plain[0], (void*)s.data());
    EXPECT_EQ(plain[4], (void*)s.data());
    for (int i = 1; i < 4; i++) EXPECT_EQ(plain[i], plain[i + 4]) << "no flash: one picture for both phases";

    s[6144] |= 0x80;  // the top-left cell flashes
    void* fl[8];
    screen_decode(s.data(), s.size(), fl);
    ASSERT_NE(fl[1], nullptr);
    ASSERT_NE(fl[5], nullptr);
    EXPECT_NE(memcmp(fl[1], fl[5], 128 * 96 * 4), 0);
    // only the flashing cell differs: in 32x24 that is pixel (0, 0)
    const uint32_t *a = (const uint32_t*)fl[3], *b = (const uint32_t*)fl[7];
    int differ = 0;
    for (int i = 0; i < 32 * 24; i++) differ += a[i] != b[i];
    EXPECT_EQ(differ, 1);
    EXPECT_NE(a[0], b[0]);
}

TEST(Thumbnails, APngIsScaledWithoutTheAttributeRules) {
    // 256 x 192 in colours no Spectrum palette has, 6912 bytes or not
    Bitmap* bmp = tigrBitmap(256, 192);
    for (int y = 0; y < 192; y++)
        for (int x = 0; x < 256; x++) bmp->pix[y * 256 + x] = tigrRGB(x, y, 77);
    char tmpl[] = "/tmp/orbelune_png_XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(tigrSaveImage(tmpl, bmp));
    size_t n = 0;
    uint8_t* png = (uint8_t*)readfile(tmpl, &n);
    unlink(tmpl);
    ASSERT_NE(png, nullptr);
    void* slots[8];
    screen_decode(png, n, slots);
    EXPECT_EQ(slots[0], (void*)png);
    const uint32_t* small = (const uint32_t*)slots[2];  // 64 x 48, point sampled
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small[0], tigrRGB(0, 0, 77));
    // Pixel (10, 5) at a quarter of the size comes from (40, 20).
    EXPECT_EQ(small[5 * 64 + 10], tigrRGB(40, 20, 77));
    EXPECT_EQ(slots[2], slots[6]);
    tigrFree(bmp);
}

TEST(Thumbnails, APictureOverSixteenMegapixelsIsRefused) {
    // a valid, all-black PNG of 4097 x 4097 pixels (small once compressed)
    const uint32_t w = 4097, h = 4097;
    auto be = [](std::string& s, uint32_t v) {
        for (int i = 3; i >= 0; i--) s += (char)(v >> (8 * i));
    };
    // The length field counts the data alone, but the CRC covers the type name as well.
    auto chunk = [&](std::string& out, const char* type, const std::string& data) {
        be(out, (uint32_t)data.size());
        std::string body = type + data;
        out += body;
        be(out, (uint32_t)::crc32(0, (const Bytef*)body.data(), (uInt)body.size()));
    };
    std::string ihdr;
    be(ihdr, w), be(ihdr, h);
    ihdr += std::string("\x08\x06\0\0\0", 5);
    // Each row is one filter byte and four bytes per pixel, about 67 million zero bytes in all.
    std::string raw((size_t)h * (1 + w * 4), '\0');
    uLongf zlen = compressBound((uLong)raw.size());
    std::string z(zlen, '\0');
    ASSERT_EQ(compress2((Bytef*)&z[0], &zlen, (const Bytef*)raw.data(), (uLong)raw.size(), 9), Z_OK);
    z.resize(zlen);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", ihdr), chunk(png, "IDAT", z), chunk(png, "IEND", "");
    int iw = 0, ih = 0;
    // The header must be readable, so that the placeholder below is due to the size and not to a
    // malformed file.
    ASSERT_TRUE(ui_image_info(png.data(), (int)png.size(), &iw, &ih));
    EXPECT_EQ(iw, (int)w);
    void* slots[8];
    screen_decode((const uint8_t*)png.data(), png.size(), slots);
    EXPECT_EQ(slots[0], (void*)question_mark);
}

TEST(Thumbnails, ThePlaceholderIsAScreenWithAQuestionMark) {
    int ink = 0;
    for (int i = 0; i < 6144; i++) ink += __builtin_popcount(question_mark[i]);
    // The bounds, 640 and 24576 ink pixels, rule out an empty screen and one that is mostly ink.
    EXPECT_GT(ink, 64 * 10);
    EXPECT_LT(ink, 256 * 192 / 2);
    void* slots[8];
    std::vector<uint8_t> junk(5000, 0x42);
    screen_decode(junk.data(), junk.size(), slots);  // neither a picture nor a dump
    EXPECT_EQ(slots[0], (void*)question_mark);
    EXPECT_NE(slots[1], nullptr);
}

struct Workers : Folder {
    void TearDown() override {
        // The hold is lifted first, or the queues would never drain. The wait comes before
        // Folder::TearDown() because running jobs may still use the cache in the working folder.
        workers_hold(false);
        EXPECT_TRUE(wait_empty());
        Folder::TearDown();
    }
};

TEST_F(Workers, ATitleWithoutScreensGetsThePlaceholderFromTheSecondQueue) {
    EXPECT_EQ(worker_queue_of(nullptr), 2);
    size_t len = 0;
    EXPECT_EQ(zxdb_screen_async("#2", &len, 1), nullptr);  // Moon Base II: a tape only
    // A fast worker may already be done, so the length can be 1 or more at this point.
    EXPECT_GE(screens_len[2].load(), 1);
    ASSERT_TRUE(wait_done(2));
    EXPECT_EQ(zxdb_screen_async("#2", &len, 0), (const void*)question_mark);
    EXPECT_EQ(len, 6912u);
    EXPECT_EQ(screens_len[2].load(), 6912);
    const uint32_t* pic = (const uint32_t*)zxdb_screen_async("#2", &len, 3);
    ASSERT_NE(pic, nullptr);
    std::vector<uint32_t> want(256 * 192);
    // Background pictures use the currently selected emulator palette, not the test's own, so the
    // expected picture does too.
    thumbnail_inplace(question_mark, 6912, 1, 0, want.data(), ZXPalettes[ZX_PALETTE]);
    // Pixel (16, 12) of the 32x24 picture stands for (128, 96) of the full screen.
    EXPECT_EQ(pic[12 * 32 + 16], want[(12 * 8) * 256 + 16 * 8]);
}

TEST_F(Workers, AskingTwiceWhileQueuedQueuesOneJob) {
    // Without the hold a worker could take the first job before the count is read.
    workers_hold(true);
    record_view v{};
    ASSERT_TRUE(zxdb_search(&v, "#3", false));
    int which = worker_queue_of(zxdb_url("screen", &v));  // no screen: null path
    zxdb_free(&v);
    int before = worker_queued(which);
    EXPECT_EQ(zxdb_screen_async("#3", nullptr, 1), nullptr);
    EXPECT_EQ(zxdb_screen_async("#3", nullptr, 1), nullptr);
    EXPECT_EQ(worker_queued(which), before + 1);
    EXPECT_EQ(screens_len[3].load(), 1);
    workers_hold(false);
    EXPECT_TRUE(wait_done(3));
}

TEST_F(Workers, AFullQueueRefusesThe145thJob) {
    workers_hold(true);
    for (int i = 0; i < QUEUE_JOBS; i++) ASSERT_EQ(worker_push(path_for(1, i).c_str(), 1, nullptr), 1) << i;
    EXPECT_EQ(worker_queued(1), QUEUE_JOBS);
    EXPECT_FLOAT_EQ(worker_progress(), 0.0f);
    // A push onto a full queue returns 0 at once instead of waiting for room.
    EXPECT_EQ(worker_push(path_for(1, 999).c_str(), 1, nullptr), 0);
    EXPECT_EQ(worker_push(path_for(2, 999).c_str(), 1, nullptr), 1);  // the other queue has room
    // a title refused for a full queue stays unrequested, so it is asked again later
    record_view v{};
    ASSERT_TRUE(zxdb_search(&v, "#1234", false));
    // The hash decides where this title's screen goes, so the refusal can only be checked if that
    // is the full queue.
    bool first = worker_queue_of(zxdb_url("screen", &v)) == 1;
    zxdb_free(&v);
    if (first) {
        EXPECT_EQ(zxdb_screen_async("#1234", nullptr, 1), nullptr);
        EXPECT_EQ(screens_len[1234].load(), 0);
    }
    workers_hold(false);
    EXPECT_TRUE(wait_empty());
    EXPECT_FLOAT_EQ(worker_progress(), 1.0f);
}

TEST_F(Workers, ALoadingScreenIsFetchedThroughTheCacheOnce) {
    if (!have_python()) GTEST_SKIP() << "python3 with http.server is not installed";
    std::string web = dir + "/web";
    auto s = dump([](int x, int y) { return (x ^ y) & 8; });
    // This cell has ink 6 and paper 4. A cell with equal ink and paper would look the same in both
    // phases and prove nothing.
    s[6144 + 33] |= 0x80;
    put(web + "/pub/sinclair/screens/load/l/scr/LunarDrift.scr", std::string(s.begin(), s.end()));
    Server server;
    ASSERT_TRUE(server.start(web));
    set_text(&ZX_ARCHIVE, server.base().c_str());
    // a name, as the media loader has it, finds the title
    EXPECT_EQ(zxdb_screen_async("Lunar Drift (1984)(Virevize).tzx", nullptr, 1), nullptr);
    ASSERT_TRUE(wait_done(1234));
    size_t len = 0;
    const uint8_t* raw = (const uint8_t*)zxdb_screen_async("#1234", &len, 0);
    // The length is asserted first because the comparison below reads 6912 bytes.
    ASSERT_EQ(len, 6912u);
    EXPECT_EQ(memcmp(raw, s.data(), 6912), 0);
    EXPECT_TRUE(is_file(".Orbelune/L/LunarDrift[1234].zip"));
    const void* a = zxdb_screen_async("#1234", nullptr, 1);
    // The global flash flag selects which of the two stored phases the same request returns. It is
    // put back right after, since other tests share it.
    ZXFlashFlag = 1;
    const void* b = zxdb_screen_async("#1234", nullptr, 1);
    ZXFlashFlag = 0;
    EXPECT_NE(a, b);
    EXPECT_NE(memcmp(a, b, 128 * 96 * 4), 0);
    size_t n = 0;
    char* count = download((server.base() + "/__count/pub/sinclair/screens/load/l/scr/LunarDrift.scr").c_str(), &n);
    ASSERT_NE(count, nullptr);
    // All sizes and both phases were served from one transfer.
    EXPECT_EQ(atoi(count), 1);
    free(count);
    server.stop();
}
