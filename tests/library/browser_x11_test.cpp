// The game browser in the real program on a private Xvfb display: Escape
// opens it on a folder of games, Down and Return start the second one, and
// the grid view shows the games' own loading screens.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "../app_desktop/x11_harness.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void spit(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

std::string block(const std::string& body) {
    uint8_t x = 0;
    for (char c : body) x ^= (uint8_t)c;
    size_t n = body.size() + 1;
    return std::string(1, (char)(n & 255)) + (char)(n >> 8) + body + (char)x;
}

std::string header(int type, const char* name, int len, int p1, int p2) {
    std::string h = {0x00, (char)type};
    std::string n = name;
    n.resize(10, ' ');
    h += n;
    for (int v : {len, p1, p2}) h += (char)(v & 255), h += (char)(v >> 8);
    return h;
}

// A tape: "10 BORDER b" that runs by itself, followed by a loading screen
// whose paper is colour paper (bright) all over.
std::string game_tap(int b, int paper) {
    std::string prog = {0x00, 0x0A, 0x09, 0x00, (char)0xE7, (char)('0' + b), 0x0E, 0x00, 0x00, (char)b, 0x00, 0x00, 0x0D};
    std::string scr(6144, '\0');
    scr += std::string(768, (char)(0x40 | paper << 3));
    return block(header(0, "game", (int)prog.size(), 10, (int)prog.size())) + block("\xFF" + prog) +
           block(header(3, "screen", 6912, 16384, 32768)) + block("\xFF" + scr);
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

double red_share(uint32_t p) {
    int r = p & 255, g = (p >> 8) & 255, b = (p >> 16) & 255;
    return (r + 1.0) / (g + b + 2.0);
}

class BrowserX11 : public ::testing::Test {
protected:
    x11::Server server;
    Display* dpy = nullptr;
    std::string dir, stubs;
    x11::Program program;
    Window win = 0;

    void SetUp() override {
        if (!x11::have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(server.start()) << "Xvfb did not start";
        dpy = XOpenDisplay(server.display.c_str());
        ASSERT_NE(dpy, nullptr);
        int ev, er, maj, min;
        if (!XTestQueryExtension(dpy, &ev, &er, &maj, &min)) GTEST_SKIP() << "no XTest on the display";
        char tmpl[] = "/tmp/obbXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::string exe = slurp(ORBELUNE_EXE);
        ASSERT_FALSE(exe.empty());
        spit(dir + "/orbelune", exe);
        chmod((dir + "/orbelune").c_str(), 0755);
        mkdir((dir + "/.Orbelune").c_str(), 0755);
        mkdir((dir + "/games").c_str(), 0755);
        spit(dir + "/games/alpha.tap", game_tap(1, 1));  // blue border, blue screen
        spit(dir + "/games/bravo.tap", game_tap(2, 2));  // red
        spit(dir + "/games/charlie.tap", game_tap(4, 4));  // green
        spit(dir + "/.Orbelune/Orbelune.ini",
             "ZX=48\nZX_ZOOM=1\nZX_RF=0\nZX_CRT=0\nZX_BLUR=0\nZX_BLOOM=0\nZX_GRAIN=0\nZX_ULAPLUS=0\nZX_CONSOLE=1\n"
             "ZX_RESUME=0\nZX_PAUSE=0\nZX_BROWSER=0\nZX_FOLDER=" + dir + "/games\n");
        stubs = dir + "/stubs";
        mkdir(stubs.c_str(), 0755);
        spit(stubs + "/xmessage", "#!/bin/sh\necho \"$@\" >> \"" + dir + "/xmessage.log\"\n");
        chmod((stubs + "/xmessage").c_str(), 0755);
    }
    void TearDown() override {
        if (program.pid > 0) {
            kill(program.pid, SIGKILL);
            waitpid(program.pid, nullptr, 0);
            program.pid = -1;
        }
        if (dpy) XCloseDisplay(dpy);
        if (!dir.empty() && !HasFailure()) {
            const char* argv[] = {"rm", "-rf", dir.c_str(), nullptr};
            pid_t p = fork();
            if (p == 0) execvp("rm", (char**)argv), _exit(1);
            waitpid(p, nullptr, 0);
        }
    }
    void launch() {
        ASSERT_TRUE(program.start(dir, server.display, {}, stubs));
        for (int t = 0; t < 60000 && !win; t += 50) {
            win = x11::find_window(dpy, DefaultRootWindow(dpy), "orbelune");
            if (!win) x11::sleep_ms(50);
        }
        ASSERT_NE(win, 0u) << "no window; stderr: " << slurp(dir + "/stderr.txt");
        x11::focus(dpy, win);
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
        x11::sleep_ms(150);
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
    click(s.w - 30, 4);
    Colours c;
    EXPECT_TRUE(wait_for([&] {
        c = count(x11::grab(dpy, win));
        // the border's own red is in the picture as well: blue and green come only from the thumbnails
        return c.blue > 5000 && c.green > 5000 && c.red > 5000;
    })) << "blue " << c.blue << " red " << c.red << " green " << c.green;
}
