// The catalogue's commands: the media list, the failure dialog, the music
// tracks (MP3 made by ffmpeg at test time) and the guarded "MP3P".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>

#include "app/commands.h"
#include "app/commands_zxdb.h"
#include "app/config.h"
#include "app/util.h"
#include "app/hooks.h"
#include "library/download.h"
#include "library/music.h"
#include "library/zxdb.h"
#include "machine/machine.h"
#include "media/loader.h"
#include "media/pok.h"
#include "library_fixture.h"
#include "sound/mixer.h"
#include "ui/toolkit.h"

using namespace library_test;

namespace {

// Files are numbered from 0 in the order of these lines, and the handles use that number: the disk
// image is "#500#2" wherever its row ends up. The master tape and the instructions are there to be
// left out, so six files give four rows.
const char* media_catalogue =
    "500|1990|Media Test||Acme|1,ZX-Spectrum 128K|5|1x|\n"
    "/pub/m/MediaTest.tzx.zip|0|8|Tape image|\n"
    "/pub/m/MediaTest (MasterTape).tzx.zip|0|8|Tape image|\n"
    "/pub/m/MediaTest.dsk.zip|0|11|Disk image|\n"
    "/pub/m/MediaTest.txt|0|28|Instructions|\n"
    "/pub/m/MediaTest-Side2.tzx.zip|0|8|Tape image|\n"
    "/pub/m/MediaTest (1990)(Acme)(Some very long release name for the list).tap.zip|0|8|Tape|\n";

// A null label becomes an empty string, since building a std::string from a null pointer is
// undefined.
std::string label_text(int i) { return options[i].label ? options[i].label : ""; }

struct Commands : Folder {
    // The archive's files of title 1234 (a tape and its cheat file) under
    // dir/web, which is returned.
    std::string lunar_drift_site() {
        std::string web = dir + "/web";
        put(web + "/pub/sinclair/games/l/LunarDrift.tzx.zip", zip_of("LunarDrift.tap", as_string(basic_tape())));
        put(web + "/zxdb/sinclair/pokes/l/LunarDrift.pok", "NInfinite lives\nZ 8 35136 0 53\nY\n");
        return web;
    }
};

// The program's hooks join the layers as at start-up, and the catalogue of
// this program has one more title for the list.
struct WithMediaTitle : ::testing::Environment {
    void SetUp() override {
        install_hooks();
        std::string text = std::string(catalogue_text()) + media_catalogue;
        std::string gz = gzip(text, "Orbelune.db");
        ASSERT_EQ(zxdb_initmem(gz.data(), gz.size()), 1);
    }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so it must not be deleted here.
const auto* environment = ::testing::AddGlobalTestEnvironment(new WithMediaTitle);

// Runs frames and the main loop's between-frames step until the background
// fetch has ended and its command has gone on (a generous deadline).
bool settle(int frames_at_least = 0) {
    for (int i = 0; i < 20000; ++i) {
        if (i >= frames_at_least && !zxdb_fetch_progress(nullptr, nullptr, nullptr)) {
            zxdb_fetch_frame();
            return true;
        }
        frame(-1, 1);
        usleep(1000);
    }
    return false;
}

}  // namespace

TEST(CatalogueCommands, MediaListRowsAreGroupedAndNumbered) {
    zxdb_media_row rows[16];
    int n = zxdb_media_rows("#500", rows, 16);
    ASSERT_EQ(n, 4);
    // Rows come sorted by type: DSK, TAP, then the two TZX files. Only the first row of a type
    // shows the type's name; the next one shows its number instead.
    EXPECT_STREQ(rows[0].type, "DSK");
    EXPECT_STREQ(rows[0].label, "DSK");
    EXPECT_STREQ(rows[0].handle, "#500#2");
    EXPECT_STREQ(rows[1].type, "TAP");
    // The leading "MediaTest " is cut from the long name, while the shorter names below are kept
    // whole.
    EXPECT_STREQ(rows[1].name, "(1990)(Acme)(Some very long release name for the list).tap.zip");
    EXPECT_STREQ(rows[2].label, "TZX");
    EXPECT_STREQ(rows[2].name, "MediaTest-Side2.tzx.zip");
    EXPECT_STREQ(rows[3].label, "\xF0\x9C\xB3\xB2");  // U+1CCF2, the small 2
    EXPECT_STREQ(rows[3].name, "MediaTest.tzx.zip");
    EXPECT_STREQ(rows[3].handle, "#500#0");
    EXPECT_EQ(zxdb_media_rows("#3", rows, 16), 0);
    EXPECT_EQ(zxdb_media_rows("#77777", rows, 16), 0);

    ui_dialog_new(nullptr);
    dispatch((int)cmd_key("LIST"), "#500");
    ASSERT_GT(num_options, 8);
    EXPECT_EQ(label_text(0), "- Select media -\n");
    // Headings come before the rows, so the first row is found by its ZXDB command. Each row takes
    // two options in succession, the type and then the file name.
    int first = 0;
    while (first < num_options && options[first].command != cmd_key("ZXDB")) first++;
    ASSERT_LT(first, num_options);
    EXPECT_EQ(label_text(first), "DSK ");
    EXPECT_STREQ(options[first].argument, "#500#2");
    EXPECT_EQ(label_text(first + 1), "MediaTest.dsk.zip\n");
    bool change = false;
    for (int i = 0; i < num_options; ++i) change |= label_text(i) == "-Change media-\n";
    EXPECT_TRUE(change);
    ui_dialog_new(nullptr);
    dispatch((int)cmd_key("LIST"), "#3");  // nothing to offer: no dialog
    EXPECT_EQ(num_options, 0);
}

TEST_F(Commands, FailedTitleShowsDistributionDenied) {
    set_text(&ZX_ARCHIVE, "http://127.0.0.1:9");  // nobody listens there
    boot(48, 0);
    ui_dialog_new(nullptr);
    dispatch((int)cmd_key("ZXDB"), "#1234");
    ASSERT_TRUE(settle());
    ASSERT_GT(num_options, 0);
    EXPECT_NE(label_text(0).find("Cannot load media. Distribution denied?"), std::string::npos) << label_text(0);
    ui_dialog_new(nullptr);
    // Cheats of a title without a cheat file: the same message.
    zxdb_search(&ZXDB, "#3", false);
    dispatch((int)cmd_key("POKE"), nullptr);
    ASSERT_TRUE(settle());
    ASSERT_GT(num_options, 0);
    EXPECT_NE(label_text(0).find("Distribution denied?"), std::string::npos);
    zxdb_release_current();
    ui_dialog_new(nullptr);
}

TEST_F(Commands, TitleLoadsThenOffersItsMediaAndCheats) {
    if (!have_python()) GTEST_SKIP() << "python3 with http.server is not installed";
    std::string web = lunar_drift_site();
    Server server;
    ASSERT_TRUE(server.start(web));
    set_text(&ZX_ARCHIVE, server.base().c_str());
    ZX_AUTOLOAD = 1;
    boot(48, 0);
    ui_dialog_new(nullptr);
    on_cmd(0, nullptr);
    dispatch((int)cmd_key("ZXDB"), "#1234");
    ASSERT_TRUE(settle());
    EXPECT_STREQ(ZX_MEDIA, "#1234");
    EXPECT_STREQ(ZX_TITLE, "Lunar Drift");
    EXPECT_STREQ(guessnam_, "LunarDrift.tap");
    // The title's media are offered next.
    EXPECT_EQ(cmdkey, (int)cmd_key("LIST"));
    EXPECT_STREQ(cmdarg, "#1234");
    // "Cheats": the title's cheat file opens the cheat menu.
    dispatch((int)cmd_key("POKE"), nullptr);
    ASSERT_TRUE(settle());
    ASSERT_EQ(pok_count, 1);
    EXPECT_STREQ(pok_trainers[0].name, "Infinite lives");
    // A file of the title ("#id#n") does not offer the list again.
    on_cmd(0, nullptr);
    dispatch((int)cmd_key("ZXDB"), "#1234#0");
    EXPECT_STREQ(ZX_MEDIA, "#1234#0");
    EXPECT_EQ(cmdkey, 0);
    server.stop();
    set_text(&ZX_ARCHIVE, nullptr);
    set_text(&ZX_MEDIA, nullptr);
    ui_dialog_new(nullptr);
}

// A title that is not in the cache yet is fetched while the machine runs on:
// the server holds its answer until the test has run frames, and the title
// starts once the file is in. Then it comes from the cache alone.
TEST_F(Commands, TitleIsFetchedWhileFramesRunAndStartsWhenItArrives) {
    if (!have_python()) GTEST_SKIP() << "python3 with http.server is not installed";
    std::string web = lunar_drift_site();
    Server server;
    ASSERT_TRUE(server.start(web));
    set_text(&ZX_ARCHIVE, (server.base() + "/held").c_str());
    ZX_AUTOLOAD = 1;
    boot(48, 0);
    set_text(&ZX_MEDIA, nullptr);
    ui_dialog_new(nullptr);
    on_cmd(0, nullptr);
    uint64_t asked = time_ns();
    dispatch((int)cmd_key("ZXDB"), "#1234");
    // The pick returns at once, with the server still holding the file.
    EXPECT_FALSE(is_file((web + "/release").c_str()));
    EXPECT_EQ(ZX_MEDIA, nullptr) << "the title was fetched before the pick returned, after "
                                 << (time_ns() - asked) / 1000000 << " ms";
    const char* name = nullptr;
    ASSERT_TRUE(zxdb_fetch_progress(&name, nullptr, nullptr))
        << "no fetch runs in the background: the pick took " << (time_ns() - asked) / 1000000 << " ms";
    EXPECT_STREQ(name, "LunarDrift.tzx.zip");
    // Frames run meanwhile.
    uint64_t before = ticks;
    for (int i = 0; i < 50; ++i) frame(-1, 1);
    EXPECT_GE(ticks - before, 50u * 69888u);
    EXPECT_TRUE(zxdb_fetch_progress(nullptr, nullptr, nullptr));
    // A second fetch while this one runs is refused with a word in the window.
    zxdb_search(&ZXDB, "#1234", false);
    dispatch((int)cmd_key("POKE"), nullptr);
    EXPECT_STREQ(ui_notify_shown(), "- A download runs already -");
    // The answer comes: the title starts and its media list follows.
    put(web + "/release", "");
    ASSERT_TRUE(settle());
    EXPECT_STREQ(ZX_MEDIA, "#1234");
    EXPECT_STREQ(guessnam_, "LunarDrift.tap");
    EXPECT_EQ(cmdkey, (int)cmd_key("LIST"));
    // In the cache now: with the server gone the title loads at once.
    server.stop();
    set_text(&ZX_ARCHIVE, "http://127.0.0.1:9");
    on_cmd(0, nullptr);
    set_text(&ZX_MEDIA, nullptr);
    dispatch((int)cmd_key("ZXDB"), "#1234");
    EXPECT_FALSE(zxdb_fetch_progress(nullptr, nullptr, nullptr));
    EXPECT_STREQ(ZX_MEDIA, "#1234");
    set_text(&ZX_ARCHIVE, nullptr);
    set_text(&ZX_MEDIA, nullptr);
    zxdb_release_current();
    ui_dialog_new(nullptr);
}

TEST_F(Commands, TracksDecodeToMono22050AndOnlyRegisteredOnesPlay) {
    const char* check[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-encoders", nullptr};
    char encoders[65536];
    if (!on_path("ffmpeg")) GTEST_SKIP() << "needs ffmpeg (with an MP3 encoder)";
    ASSERT_EQ(run_program(check, encoders, sizeof encoders), 0) << "ffmpeg -encoders failed: " << encoders;
    if (!strstr(encoders, "libmp3lame")) GTEST_SKIP() << "needs an ffmpeg with the libmp3lame encoder";
    struct Case {
        const char* rate;
        const char* channels;
        bool playable;
    } cases[] = {{"44100", "2", true}, {"22050", "1", true}, {"48000", "2", false}};
    for (auto& c : cases) {
        std::string out = std::string("tone") + c.rate + ".mp3";
        std::string tone = std::string("sine=frequency=440:sample_rate=") + c.rate + ":duration=1";
        const char* make[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", tone.c_str(),
                              "-ac", c.channels, "-c:a", "libmp3lame", "-b:a", "64k", out.c_str(), nullptr};
        ASSERT_EQ(run_program(make), 0);
        size_t len = 0;
        char* mp3 = readfile(out.c_str(), &len);
        ASSERT_NE(mp3, nullptr);
        size_t samples = 0;
        int ch = 0, rate = 0;
        float* pcm = mp3_track(mp3, len, &samples, &ch, &rate);
        EXPECT_EQ(ch, atoi(c.channels));
        EXPECT_EQ(rate, atoi(c.rate));
        if (c.playable) {
            ASSERT_NE(pcm, nullptr);
            // About a second at 22,050 Hz (the encoder pads a little), a 440 Hz tone.
            EXPECT_GT(samples, 21000u);
            EXPECT_LT(samples, 24000u);
            float peak = 0;
            for (size_t i = 0; i < samples; ++i) peak = std::max(peak, std::fabs(pcm[i]));
            EXPECT_GT(peak, 0.05f);
        } else {
            EXPECT_EQ(pcm, nullptr);
        }
        free(pcm);
        free(mp3);
    }
    // "MP3P" plays tracks by their number in the dialog, nothing else.
    size_t len = 0;
    char* mp3 = readfile("tone44100.mp3", &len);
    mp3_tracks_clear();
    mp3_tracks_add(mp3, len);
    free(mp3);
    const uint32_t id = VOICE_ID(0, 'm', 'p', '3');
    for (const char* bad : {"1", "-1", "0x1000 20", "0 12", ""}) {
        dispatch((int)cmd_key("MP3P"), bad);
        EXPECT_EQ(play_findvoice(id), nullptr) << bad;
    }
    dispatch((int)cmd_key("MP3P"), "0");
    voice_t* v = play_findvoice(id);
    ASSERT_NE(v, nullptr);
    dispatch((int)cmd_key("MP3M"), nullptr);
    EXPECT_EQ(play_findvoice(id), nullptr);
    // Unsupported streams are refused with the message.
    len = 0;
    mp3 = readfile("tone48000.mp3", &len);
    mp3_tracks_clear();
    mp3_tracks_add(mp3, len);
    free(mp3);
    dispatch((int)cmd_key("MP3P"), "0");
    ASSERT_FALSE(alerts().empty());
    EXPECT_EQ(alerts().back(), "Unsupported MP3 audio stream, 2ch 48000Hz");
    EXPECT_EQ(play_findvoice(id), nullptr);
}
