// The real program on a private Xvfb display: start screen, typing into
// BASIC, a dropped tape, Alt+Return, --help, the command line, and resuming
// where the last session stopped.
#include "data/roms.h"
#include <gtest/gtest.h>

#include <stb_image.h>

#include <fstream>
#include <sstream>

#include "x11_harness.h"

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

std::string ini_value(const std::string& ini, const std::string& key) {
    size_t p = ini.find("\n" + key + "=");
    if (p == std::string::npos) return "";
    p += key.size() + 2;
    return ini.substr(p, ini.find('\n', p) - p);
}

// A TAP with a BASIC program "10 BORDER 2" that runs by itself.
std::string border_tap() {
    std::string prog = {0x00, 0x0A, 0x09, 0x00, (char)0xE7, '2', 0x0E, 0x00, 0x00, 0x02, 0x00, 0x00, 0x0D};
    auto block = [](const std::string& body) {
        std::string b;
        uint8_t x = 0;
        for (char c : body) x ^= (uint8_t)c;
        size_t n = body.size() + 1;
        b += (char)(n & 255), b += (char)(n >> 8);
        b += body;
        b += (char)x;
        return b;
    };
    std::string header = {0x00, 0x00};
    header += "border    ";
    header += (char)prog.size(), header += (char)0;
    header += (char)10, header += (char)0;  // LINE 10
    header += (char)prog.size(), header += (char)0;
    return block(header) + block(std::string(1, (char)0xFF) + prog);
}

class Desktop : public ::testing::Test {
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
        char tmpl[] = "/tmp/obXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::string exe = slurp(ORBELUNE_EXE);
        ASSERT_FALSE(exe.empty());
        spit(dir + "/orbelune", exe);
        chmod((dir + "/orbelune").c_str(), 0755);
        mkdir((dir + "/.Orbelune").c_str(), 0755);
        // a plain look, so the window shows the machine's own pixels
        spit(dir + "/.Orbelune/Orbelune.ini",
             "ZX=48\nZX_ZOOM=1\nZX_RF=0\nZX_CRT=0\nZX_BLUR=0\nZX_BLOOM=0\nZX_GRAIN=0\nZX_ULAPLUS=0\nZX_CONSOLE=1\n"
             "ZX_RESUME=1\nZX_PAUSE=0\n");
        // messages are recorded instead of waiting for a person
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

    // Starts the program and waits for its window; the window gets the focus.
    void launch(const std::vector<std::string>& args = {}) {
        ASSERT_TRUE(program.start(dir, server.display, args, stubs));
        for (int t = 0; t < 15000 && !win; t += 50) {
            win = x11::find_window(dpy, DefaultRootWindow(dpy), "orbelune");
            if (!win) x11::sleep_ms(50);
        }
        ASSERT_NE(win, 0u) << "no window; stderr: " << slurp(dir + "/stderr.txt");
        x11::focus(dpy, win);
    }
    // Closes the window as a window manager would and waits for the exit.
    void quit() {
        x11::focus(dpy, win);
        x11::close_window(dpy, win);
        ASSERT_TRUE(program.wait(10000)) << "the program did not end after the close request";
        EXPECT_EQ(program.status, 0) << slurp(dir + "/stderr.txt");
        win = 0;
    }
    x11::Shot canvas() {
        x11::Shot s = x11::grab(dpy, win);
        return s;
    }
    // A pixel of the border (top-left corner of the picture).
    uint32_t border() {
        x11::Shot s = canvas();
        return s.w ? s.at(4, 4) : 0;
    }
    int type_text(const char* text) {
        int n = 0;
        for (const char* c = text; *c; c++, n++) {
            KeySym sym = *c == '\n' ? XK_Return : *c == ' ' ? XK_space : (KeySym)*c;
            x11::tap(dpy, sym);
        }
        return n;
    }
};

double red_share(uint32_t p) {
    int r = p & 255, g = (p >> 8) & 255, b = (p >> 16) & 255;
    return (r + 1.0) / (g + b + 2.0);
}

int differing_pixels(const x11::Shot& a, const x11::Shot& b) {
    if (a.w != b.w || a.h != b.h) return -1;
    int n = 0;
    for (size_t i = 0; i < a.px.size(); i++) n += a.px[i] != b.px[i];
    return n;
}

TEST_F(Desktop, StartScreenMatchesTheHeadlessRunner) {
    launch();
    x11::sleep_ms(4000);  // the 48K ROM's start-up takes about 2 s
    x11::Shot s = canvas();
    ASSERT_EQ(s.w, 384);
    ASSERT_EQ(s.h, 303);
    std::string png = dir + "/runner.png";
    {
        pid_t p = fork();
        if (p == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            std::string arg = "--png=" + png;
            execl(ORBELUNE_RUNNER, ORBELUNE_RUNNER, "--model=48", "--frames=200", "--set=ZX_RF=0",
                  "--set=ZX_GRAIN=0", "--set=ZX_ULAPLUS=0", arg.c_str(), (char*)nullptr);
            _exit(127);
        }
        int st;
        waitpid(p, &st, 0);
    }
    int w, h, n;
    unsigned char* ref = stbi_load(png.c_str(), &w, &h, &n, 4);
    ASSERT_NE(ref, nullptr) << "the runner wrote no picture";
    ASSERT_EQ(w, 384);
    ASSERT_EQ(h, 303);
    int same = 0;
    for (int i = 0; i < w * h; i++) {
        uint32_t r = ref[i * 4] | ref[i * 4 + 1] << 8 | ref[i * 4 + 2] << 16 | 0xFF000000u;
        same += r == s.px[i];
    }
    stbi_image_free(ref);
    // the cursor may blink differently; everything else is the same picture
    EXPECT_GT(same, w * h * 99 / 100) << "window and runner pictures differ in " << w * h - same << " pixels";
    quit();
    std::string out = slurp(dir + "/stdout.txt");
    EXPECT_NE(out.find("first frame after"), std::string::npos) << out;
    RecordProperty("figures", out.substr(out.find("first frame")));
    printf("%s", out.substr(out.find("first frame")).c_str());
}

TEST_F(Desktop, KeysTypeIntoBasicAndTheStateFileKeepsThem) {
    // E gives the REM keyword only on the Sinclair BASIC; the free substitute
    // spells keywords out.
    if (builtin_rom_is_substitute("128") != 0) GTEST_SKIP() << "needs the Sinclair 128K ROMs";
    launch();
    // The 128K's start-up runs once frames come (a loaded host can take a
    // while to get there); then the editor is ready for keys.
    for (int t = 0; t < 10000 && !border(); t += 100) x11::sleep_ms(100);
    x11::sleep_ms(3500);
    type_text("10");
    x11::tap(dpy, XK_e);  // the REM keyword in K mode
    type_text("hello\n");
    x11::sleep_ms(500);
    quit();
    std::string sav = slurp(dir + "/Orbelune.sav");
    ASSERT_GT(sav.size(), 4u);
    EXPECT_EQ(sav.substr(0, 4), std::string("\x58\x70\x31\x1A", 4));
    std::string line = std::string("\x00\x0A", 2) + std::string("\x07\x00", 2) + "\xEA" "hello\r";
    EXPECT_NE(sav.find(line), std::string::npos) << "the typed BASIC line is not in the saved RAM";
}

TEST_F(Desktop, DroppedTapeLoadsAndRunsThenResumesAtTheSamePlace) {
    std::string tap = dir + "/border.tap";
    spit(tap, border_tap());
    launch();
    x11::sleep_ms(3000);
    ASSERT_TRUE(x11::drop_file(dpy, win, tap)) << "the window never asked for the dropped data";
    uint32_t b = 0;
    for (int t = 0; t < 20000; t += 250) {
        b = border();
        if (red_share(b) > 2.0) break;
        x11::sleep_ms(250);
    }
    EXPECT_GT(red_share(b), 2.0) << "the border never turned red: " << std::hex << b;
    x11::sleep_ms(1000);
    x11::Shot before = canvas();
    quit();
    std::string ini = slurp(dir + "/.Orbelune/Orbelune.ini");
    std::string media = ini_value(ini, "ZX_MEDIA");
    // kept relative to the program's folder when the file lies inside it
    std::string stored = media.substr(0, media.rfind('@'));
    EXPECT_TRUE(stored == tap || stored == "border.tap") << ini;
    EXPECT_NE(media.find('@'), std::string::npos);
    ASSERT_GT(slurp(dir + "/Orbelune.sav").size(), 1000u);

    launch();
    x11::sleep_ms(2000);
    x11::Shot after = canvas();
    int diff = differing_pixels(before, after);
    EXPECT_GE(diff, 0);
    EXPECT_LT(diff, 384 * 303 / 100) << "the next start does not show the same screen";
    EXPECT_GT(red_share(after.at(4, 4)), 2.0);
    quit();
    std::string ini2 = slurp(dir + "/.Orbelune/Orbelune.ini");
    EXPECT_EQ(ini_value(ini2, "ZX_MEDIA"), media) << "the tape position changed across the restart";
}

TEST_F(Desktop, AltReturnTogglesFullscreenWithoutTypingReturn) {
    launch();
    // The keys go in once the program draws frames (a loaded host can take a
    // while to get there), and are held long enough to span several frames.
    for (int t = 0; t < 10000 && !border(); t += 100) x11::sleep_ms(100);
    x11::sleep_ms(1000);
    x11::key(dpy, XK_Alt_L, true);
    x11::sleep_ms(300);
    x11::tap(dpy, XK_Return, 300, 300);
    x11::key(dpy, XK_Alt_L, false);
    x11::sleep_ms(1000);
    quit();
    EXPECT_EQ(ini_value(slurp(dir + "/.Orbelune/Orbelune.ini"), "ZX_FULLSCREEN"), "1");
}

TEST_F(Desktop, HelpWritesReadmeAndTheProgramStillRuns) {
    launch({"--help"});
    std::string readme;
    for (int t = 0; t < 5000 && readme.empty(); t += 100) {
        readme = slurp(dir + "/README.txt");
        if (readme.empty()) x11::sleep_ms(100);
    }
    int lines = 0;
    for (char c : readme) lines += c == '\n';
    EXPECT_EQ(lines, 4 + 34);
    EXPECT_EQ(readme.substr(0, 15), "Orbelune v1.16\n");
    EXPECT_NE(readme.find("  --ay=X    Toggle AY core (0:off, 1:fast, 2:accurate)\n"), std::string::npos);
    x11::sleep_ms(500);
    EXPECT_NE(slurp(dir + "/xmessage.log").find("-center -file"), std::string::npos) << "the text was not shown";
    quit();
}

TEST_F(Desktop, OnlyTheLastOptionRuns) {
    launch({"--zoom=2", "--ay=2"});
    x11::sleep_ms(1500);
    XWindowAttributes a;
    XGetWindowAttributes(dpy, win, &a);
    EXPECT_EQ(a.width, 384) << "--zoom=2 ran although a later option followed";
    quit();
    std::string ini = slurp(dir + "/.Orbelune/Orbelune.ini");
    EXPECT_EQ(ini_value(ini, "ZX_AY"), "2");
    EXPECT_EQ(ini_value(ini, "ZX_ZOOM"), "1");
}

// Pacing figures over a longer run (a minute unless ORBELUNE_PACING_SECONDS
// says otherwise); it prints them and asserts nothing about time. Run with
// --gtest_also_run_disabled_tests.
TEST_F(Desktop, DISABLED_PacingFigures) {
    int seconds = getenv("ORBELUNE_PACING_SECONDS") ? atoi(getenv("ORBELUNE_PACING_SECONDS")) : 60;
    launch();
    x11::sleep_ms(seconds * 1000);
    quit();
    std::string out = slurp(dir + "/stdout.txt");
    size_t at = out.find("first frame");
    ASSERT_NE(at, std::string::npos) << out;
    printf("%s", out.substr(at).c_str());
}

}  // namespace
