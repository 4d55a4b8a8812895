// The game browser in the real program on a private Xvfb display: Escape
// opens it on a folder of games, Down and Return start the second one, and
// the grid view shows the games' own loading screens.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "../app_desktop/x11_harness.h"
#include "library_fixture.h"

namespace {

using x11::slurp;
using x11::spit;
using x11::tap_block;
using x11::tap_header;

// A tape: "10 BORDER b" that runs by itself, followed by a loading screen
// whose paper is colour paper (bright) all over.
std::string game_tap(int b, int paper) {
    std::string prog = {0x00, 0x0A, 0x09, 0x00, (char)0xE7, (char)('0' + b), 0x0E, 0x00, 0x00, (char)b, 0x00, 0x00, 0x0D};
    std::string scr(6144, '\0');
    scr += std::string(768, (char)(0x40 | paper << 3));
    return tap_block(tap_header(0, "game", (int)prog.size(), 10, (int)prog.size())) + tap_block("\xFF" + prog) +
           tap_block(tap_header(3, "screen", 6912, 16384, 32768)) + tap_block("\xFF" + scr);
}

struct Colours {
    int blue = 0, red = 0, green = 0;
};
Colours count(const x11::Shot& s) {
    Colours c;
    for (uint32_t p : s.px) {
        int r = p & 255, g = (p >> 8) & 255, b = (p >> 16) & 255;
        c.blue += b > 180 && r < 60 && g < 60;
        c.red += r > 180 && g < 60 && b < 60;
        c.green += g > 180 && r < 60 && b < 60;
    }
    return c;
}

// With ORBELUNE_SHOTS set, the window's pixels go to that folder as NAME.ppm
// (to look at by hand).
void keep_shot(const x11::Shot& s, const char* name) {
    const char* folder = getenv("ORBELUNE_SHOTS");
    if (!folder || !s.w) return;
    std::string out = "P6\n" + std::to_string(s.w) + " " + std::to_string(s.h) + "\n255\n";
    for (uint32_t p : s.px) out += {(char)(p & 255), (char)(p >> 8 & 255), (char)(p >> 16 & 255)};
    spit(std::string(folder) + "/" + name + ".ppm", out);
}

double red_share(uint32_t p) {
    int r = p & 255, g = (p >> 8) & 255, b = (p >> 16) & 255;
    return (r + 1.0) / (g + b + 2.0);
}

class BrowserX11 : public x11::ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (!ready()) return;
        mkdir((dir + "/games").c_str(), 0755);
        spit(dir + "/games/alpha.tap", game_tap(1, 1));  // blue border, blue screen
        spit(dir + "/games/bravo.tap", game_tap(2, 2));  // red
        spit(dir + "/games/charlie.tap", game_tap(4, 4));  // green
        spit(dir + "/.Orbelune/Orbelune.ini",
             "ZX=48\nZX_ZOOM=1\nZX_RF=0\nZX_CRT=0\nZX_BLUR=0\nZX_BLOOM=0\nZX_GRAIN=0\nZX_ULAPLUS=0\nZX_CONSOLE=1\n"
             "ZX_RESUME=0\nZX_PAUSE=0\nZX_BROWSER=0\nZX_FOLDER=" + dir + "/games\n");
    }
    bool wait_for(const std::function<bool()>& done, int timeout_ms = 60000) {
        for (int t = 0; t < timeout_ms; t += 100) {
            if (done()) return true;
            x11::sleep_ms(100);
        }
        return done();
    }
    // A left click at window pixel (x, y).
    void click(int x, int y) {
        int rx, ry;
        Window child;
        XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(dpy, -1, rx, ry, CurrentTime);
        XSync(dpy, False);
        x11::sleep_ms(200);
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XSync(dpy, False);
        x11::sleep_ms(5);   // a quick click counts: the program takes it from the X events
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XSync(dpy, False);
        x11::sleep_ms(200);
    }
    // The window's pixels, once two grabs a little apart agree.
    x11::Shot steady() {
        x11::Shot last = x11::grab(dpy, win), now;
        wait_for([&] {
            x11::sleep_ms(300);
            now = x11::grab(dpy, win);
            bool same = now.w > 0 && now.px == last.px;
            last = now;
            return same;
        });
        return now;
    }
};

}  // namespace

TEST_F(BrowserX11, EscapeOpensTheFolderDownAndReturnStartTheSecondGameTheGridShowsTheirScreens) {
    launch();
    // the start screen: white paper in the middle
    uint32_t paper = 0;
    ASSERT_TRUE(wait_for([&] {
        x11::Shot s = x11::grab(dpy, win);
        paper = s.w ? s.at(s.w / 2, s.h / 2) : 0;
        return (paper & 0xFF) > 0x80;
    })) << "no start screen";
    x11::tap(dpy, XK_Escape);
    // the page darkens the machine's picture behind the list
    ASSERT_TRUE(wait_for([&] {
        x11::Shot s = x11::grab(dpy, win);
        return s.w && (s.at(s.w / 2, s.h - 20) & 0xFF) < (paper & 0xFF) * 3 / 4;
    })) << "the browser did not open";
    x11::tap(dpy, XK_Down);
    x11::tap(dpy, XK_Return);
    // bravo.tap runs: a red border
    uint32_t border = 0;
    EXPECT_TRUE(wait_for([&] {
        x11::Shot s = x11::grab(dpy, win);
        border = s.w ? s.at(4, 4) : 0;
        return red_share(border) > 2.0;
    })) << "the second game did not start: border " << std::hex << border << "\n" << slurp(dir + "/stdout.txt");
    // open again, switch to the grid of loading screens
    x11::tap(dpy, XK_Escape);
    x11::sleep_ms(500);
    x11::Shot s = steady();
    click(s.w - 30, 17);  // the view switch, at the right of the header row
    Colours c;
    EXPECT_TRUE(wait_for([&] {
        c = count(x11::grab(dpy, win));
        // the border's own red is in the picture as well: blue and green come only from the thumbnails
        return c.blue > 5000 && c.green > 5000 && c.red > 5000;
    })) << "blue " << c.blue << " red " << c.red << " green " << c.green;
}

// A catalogue title not in the cache yet is fetched while frames run: the
// web server holds its answer until the machine has booted to its start
// screen under the download's bar, and the game starts once the file is in.
// Picked as the browser does (the "ZXDB" command), or the medium of the last
// session, resumed at start-up after the cache was cleared.
class TitleFetchX11 : public BrowserX11 {
protected:
    void fetch_while_running(const std::vector<std::string>& args, const std::string& settings) {
        if (!library_test::have_python()) GTEST_SKIP() << "python3 with http.server is not installed";
        std::string web = dir + "/web";
        library_test::put(web + "/pub/sinclair/games/l/LunarDrift.tzx.zip",
                          library_test::zip_of("LunarDrift.tap", game_tap(1, 1)));  // a blue border
        library_test::Server http;
        ASSERT_TRUE(http.start(web));
        spit(dir + "/Orbelune.db", library_test::gzip(library_test::catalogue_text(), "Orbelune.db"));
        spit(dir + "/.Orbelune/Orbelune.ini", slurp(dir + "/.Orbelune/Orbelune.ini") + "ZX_AUTOLOAD=1\nZX_ARCHIVE=" +
                                                 http.base() + "/held\n" + settings);
        launch(args);
        std::string out;
        ASSERT_TRUE(wait_for([&] { return (out = slurp(dir + "/stdout.txt")).find("in the background") != std::string::npos; }))
            << "the title was not fetched in the background:\n" << out;
        // the bar near the foot of the window, drawn by running frames
        auto bar_shown = [&] {
            x11::Shot s = x11::grab(dpy, win);
            if (!s.w) return false;
            int light = 0;
            for (int x = s.w / 4; x < s.w * 3 / 4; ++x) light += (s.at(x, s.h - 45) & 0xFF) > 200;
            return light > s.w / 3;
        };
        EXPECT_TRUE(wait_for(bar_shown)) << "no download bar";
        // the server holds on while the machine boots to its start screen (white
        // paper in the middle), the bar still there
        EXPECT_TRUE(wait_for([&] {
            x11::Shot s = x11::grab(dpy, win);
            return s.w && (s.at(s.w / 2, s.h / 2) & 0xFF) > 0x80;
        })) << "the machine did not run on";
        keep_shot(x11::grab(dpy, win), "fetching");
        EXPECT_TRUE(bar_shown()) << "the bar went away while the server held the file";
        library_test::put(web + "/release", "");
        ASSERT_TRUE(wait_for([&] { return (out = slurp(dir + "/stdout.txt")).find("background fetch of") != std::string::npos; }))
            << out;
        int frames = 0;
        double longest = 0;
        ASSERT_EQ(sscanf(out.c_str() + out.find("background fetch of"),
                         "background fetch of %*s done: %d frames ran meanwhile, the longest took %lf ms", &frames, &longest),
                  2)
            << out;
        EXPECT_GE(frames, 10) << "the main loop waited for the download";
        printf("held download: %d frames meanwhile, the longest %.1f ms\n", frames, longest);
        // the game runs: a blue border
        uint32_t border = 0;
        EXPECT_TRUE(wait_for([&] {
            x11::Shot s = x11::grab(dpy, win);
            border = s.w ? s.at(4, 4) : 0;
            int r = border & 255, g = (border >> 8) & 255, b = (border >> 16) & 255;
            return b > 150 && r < 80 && g < 80;
        })) << "the title did not start: border " << std::hex << border << "\n" << slurp(dir + "/stdout.txt");
        keep_shot(x11::grab(dpy, win), "started");
        EXPECT_FALSE(bar_shown()) << "the bar stays after the download";
    }
};

TEST_F(TitleFetchX11, PickedTitleDownloadsWhileFramesRunThenTheGameStarts) { fetch_while_running({"--zxdb=#1234"}, ""); }

TEST_F(TitleFetchX11, ResumedTitleDownloadsWhileFramesRunThenTheGameStarts) {
    fetch_while_running({}, "ZX_RESUME=1\nZX_MEDIA=#1234\n");
}
