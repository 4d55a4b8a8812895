// A ZXDB dump dropped on the real program's window (private Xvfb): it is
// imported while frames keep running, the new catalogue is loaded without a
// restart and the browser lists its titles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "../app_desktop/x11_harness.h"
#include "app/util.h"
#include "media/archives.h"
#include "zxdb_import_dump.h"

namespace {

using x11::slurp;
using x11::spit;

// Writes the window's pixels as a PPM when ORBELUNE_SHOTS names a folder (to look at by hand).
void keep_shot(const x11::Shot& s, const char* name) {
    const char* folder = getenv("ORBELUNE_SHOTS");
    if (!folder || !s.w) return;
    std::ofstream f(std::string(folder) + "/" + name + ".ppm", std::ios::binary);
    f << "P6\n" << s.w << " " << s.h << "\n255\n";
    for (uint32_t p : s.px) f << (char)(p & 255) << (char)((p >> 8) & 255) << (char)((p >> 16) & 255);
}

// Pixel rows that hold bright text in the middle of the window.
int text_rows(const x11::Shot& s) {
    int rows = 0;
    for (int y = 20; y < s.h - 20; y++) {
        int bright = 0;
        for (int x = 0; x < s.w; x++) {
            uint32_t p = s.at(x, y);
            bright += (p & 255) > 200 && ((p >> 8) & 255) > 200 && ((p >> 16) & 255) > 200;
        }
        rows += bright >= 8 && bright < s.w / 2;  // a line of text, not the machine's bright paper
    }
    return rows;
}

class ImportX11 : public x11::ProgramTest {};

}  // namespace

TEST_F(ImportX11, DroppedDumpImportsWhileFramesRunThenTheBrowserListsItsTitles) {
    if (!ready()) return;
    // downloads go nowhere: no test reaches another address
    spit(dir + "/.Orbelune/Orbelune.ini",
         "ZX=48\nZX_ZOOM=1\nZX_RF=0\nZX_CRT=0\nZX_BLUR=0\nZX_BLOOM=0\nZX_GRAIN=0\nZX_ULAPLUS=0\nZX_CONSOLE=1\n"
         "ZX_RESUME=0\nZX_PAUSE=0\nZX_BROWSER=1\nZX_TABS=2\nZX_ARCHIVE=http://127.0.0.1:1\nZX_MIRROR=http://127.0.0.1:1/\n");
    // the dump as it is published: a zip of ZXDB_mysql.sql, here of 60,000 entries
    mkdir((dir + "/dl").c_str(), 0755);
    std::string zip = dir + "/dl/ZXDB_mysql.sql.zip";
    {
        std::string sql = import_test::synthetic_dump(60000, true);
        zip_t* z = zip_open(zip.c_str(), "w");
        ASSERT_NE(z, nullptr);
        ASSERT_EQ(zip_append_mem(z, "ZXDB_mysql.sql", nullptr, sql.data(), sql.size(), 6), 1);
        zip_close(z);
    }
    launch();
    ASSERT_TRUE(x11::wait_until([&] {
        x11::Shot s = x11::grab(dpy, win);
        return s.w && (s.at(s.w / 2, s.h / 2) & 0xFF) > 0x80;
    }, 60000)) << "no start screen";
    ASSERT_TRUE(x11::drop_file(dpy, win, zip)) << "the window did not take the drop";
    // the progress bar while it runs (kept for a look by hand; the import may be done first)
    for (int i = 0; i < 20; i++) {
        x11::Shot s = x11::grab(dpy, win);
        if (slurp(dir + "/stdout.txt").find("catalogue import:") != std::string::npos) break;
        keep_shot(s, "import_running");
        x11::sleep_ms(50);
    }
    std::string out;
    ASSERT_TRUE(x11::wait_until([&] { return (out = slurp(dir + "/stdout.txt")).find("catalogue import:") != std::string::npos; },
                                120000))
        << out << slurp(dir + "/stderr.txt");
    EXPECT_NE(out.find("60000 titles"), std::string::npos) << out;
    EXPECT_NE(out.find("ZXDB entries"), std::string::npos) << "the catalogue was loaded: " << out;
    // frames went on while the import ran
    size_t at = out.find("catalogue import:");
    int frames = 0;
    double longest = 0;
    ASSERT_EQ(sscanf(out.c_str() + at, "catalogue import: %d frames ran meanwhile, the longest took %lf ms", &frames, &longest), 2)
        << out.substr(at);
    EXPECT_GE(frames, 3) << "the main loop waited for the import";
    printf("import of 60,000 entries: %d frames meanwhile, the longest %.1f ms\n", frames, longest);
    RecordProperty("longest_frame_ms", (int)longest);
    EXPECT_GT(slurp(dir + "/Orbelune.db").size(), 1000u);
    // Escape opens the browser on the new catalogue's "A" page: rows of titles
    x11::focus(dpy, win);
    x11::tap(dpy, XK_Escape);
    int rows = 0;
    x11::Shot s;
    EXPECT_TRUE(x11::wait_until([&] {
        s = x11::grab(dpy, win);
        return (rows = text_rows(s)) > 100;
    }, 30000)) << "text rows: " << rows;
    keep_shot(s, "browser_after_import");
    // a second dump replaces the catalogue in use, the browser open or not
    std::string second = dir + "/dl2/ZXDB_mysql.sql";
    mkdir((dir + "/dl2").c_str(), 0755);
    spit(second, import_test::synthetic_dump(500, true));
    size_t seen = out.size();
    ASSERT_TRUE(x11::drop_file(dpy, win, second));
    ASSERT_TRUE(x11::wait_until([&] {
        out = slurp(dir + "/stdout.txt");
        return out.find("catalogue import:", seen) != std::string::npos;
    }, 120000)) << out.substr(seen);
    EXPECT_NE(out.find("500 titles", seen), std::string::npos) << out.substr(seen);
    EXPECT_NE(out.find("1000 ZXDB entries", seen), std::string::npos) << "500 ids and titles: " << out.substr(seen);
    // the list is made again from the new catalogue: a page of its titles
    EXPECT_TRUE(x11::wait_until([&] {
        s = x11::grab(dpy, win);
        return (rows = text_rows(s)) > 100;
    }, 30000)) << "text rows: " << rows;
    keep_shot(s, "browser_after_second_import");
    quit();
}

// A cut dump dropped on the window: the reason shows, the catalogue file and
// the machine go on as they were.
TEST_F(ImportX11, CutDumpDroppedIsRefusedWithItsReason) {
    if (!ready()) return;
    spit(dir + "/.Orbelune/Orbelune.ini",
         "ZX=48\nZX_ZOOM=2\nZX_RF=0\nZX_CRT=0\nZX_BLUR=0\nZX_BLOOM=0\nZX_GRAIN=0\nZX_ULAPLUS=0\nZX_CONSOLE=1\n"
         "ZX_RESUME=0\nZX_PAUSE=0\nZX_ARCHIVE=http://127.0.0.1:1\nZX_MIRROR=http://127.0.0.1:1/\n");
    std::string sql = import_test::small_dump();
    mkdir((dir + "/dl").c_str(), 0755);
    spit(dir + "/dl/ZXDB_mysql.sql", sql.substr(0, sql.find("INSERT INTO `entries`") + 60));
    launch();
    ASSERT_TRUE(x11::wait_until([&] {
        x11::Shot s = x11::grab(dpy, win);
        return s.w && (s.at(s.w / 2, s.h / 2) & 0xFF) > 0x80;
    }, 60000)) << "no start screen";
    ASSERT_TRUE(x11::drop_file(dpy, win, dir + "/dl/ZXDB_mysql.sql"));
    std::string out;
    ASSERT_TRUE(x11::wait_until([&] { return (out = slurp(dir + "/stdout.txt")).find("catalogue import:") != std::string::npos; },
                                60000))
        << out;
    EXPECT_NE(out.find("Cannot import ZXDB: ZXDB_mysql.sql: unterminated string in table `entries` at byte"),
              std::string::npos)
        << out;
    EXPECT_EQ(slurp(dir + "/Orbelune.db"), "") << "no catalogue file is written";
    // the message in the window (kept for a look by hand)
    x11::Shot s;
    x11::wait_until([&] {
        s = x11::grab(dpy, win);
        return text_rows(s) > 10;
    }, 5000);
    keep_shot(s, "refused_drop");
    quit();
}
