// The real program on a private Xvfb display: start screen, typing into
// BASIC, a dropped tape, Alt+Return, --help, the command line, and resuming
// where the last session stopped.
#include "data/roms.h"
#include <gtest/gtest.h>

#include <stb_image.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "x11_harness.h"
#include "../tools/ircd_server.h"

namespace {

using x11::slurp;
using x11::spit;

using x11::ini_value;

using x11::border_tap;

class Desktop : public x11::ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (!ready()) return;
        // a plain look, so the window shows the machine's own pixels
        spit(dir + "/.Orbelune/Orbelune.ini",
             "ZX=48\nZX_ZOOM=1\nZX_RF=0\nZX_CRT=0\nZX_BLUR=0\nZX_BLOOM=0\nZX_GRAIN=0\nZX_ULAPLUS=0\nZX_CONSOLE=1\n"
             "ZX_RESUME=1\nZX_PAUSE=0\n");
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
    // Waits for a condition, polling every 100 ms, for at most a minute: a
    // loaded host makes the test slower, never red.
    bool wait_for(const std::function<bool()>& done, int timeout_ms = 60000) {
        for (int t = 0; t < timeout_ms; t += 100) {
            if (done()) return true;
            x11::sleep_ms(100);
        }
        return done();
    }
    // The 48K start screen as the headless runner draws it after 200 frames.
    x11::Shot runner_start_screen() {
        x11::Shot ref;
        std::string png = dir + "/runner.png";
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
        int w, h, n;
        unsigned char* px = stbi_load(png.c_str(), &w, &h, &n, 4);
        if (!px) return ref;
        ref.w = w, ref.h = h;
        ref.px.resize((size_t)w * h);
        for (int i = 0; i < w * h; i++)
            ref.px[i] = px[i * 4] | px[i * 4 + 1] << 8 | px[i * 4 + 2] << 16 | 0xFF000000u;
        stbi_image_free(px);
        return ref;
    }
    // Waits until the window shows the same picture for half a second.
    bool wait_steady() {
        x11::Shot last = canvas();
        return wait_for([&] {
            x11::sleep_ms(400);
            x11::Shot now = canvas();
            bool same = now.w > 0 && now.px == last.px;
            last = now;
            return same;
        });
    }
};

// Pixels two pictures of one size have in common (0 for pictures of
// different sizes).
int same_pixels(const x11::Shot& a, const x11::Shot& b) {
    if (a.w != b.w || a.h != b.h) return 0;
    int n = 0;
    for (size_t i = 0; i < a.px.size(); i++) n += a.px[i] == b.px[i];
    return n;
}

// The window shows the reference picture, but for the blinking cursor.
bool shows(const x11::Shot& now, const x11::Shot& ref) { return ref.w && same_pixels(now, ref) > ref.w * ref.h * 99 / 100; }

// A text row of the 48K BASIC screen in the window (zoom 1, the paper at 64,55),
// read with the ROM's own character set; cells showing no glyph read as '?'.
std::string screen_row_text(const x11::Shot& s, int row) {
    const uint8_t* font = builtin_rom48 + 0x3D00;
    std::string text;
    if (s.w < 384 || s.h < 303) return text;
    for (int col = 0; col < 32; col++) {
        int x0 = 64 + col * 8, y0 = 55 + row * 8;
        uint32_t paper = s.at(x0, y0);  // the top line of every glyph is blank
        uint8_t cell[8];
        for (int line = 0; line < 8; line++) {
            cell[line] = 0;
            for (int b = 0; b < 8; b++) cell[line] |= (s.at(x0 + b, y0 + line) != paper) << (7 - b);
        }
        char got = '?';
        for (int g = 0; g < 96 && got == '?'; g++)
            if (memcmp(cell, font + g * 8, 8) == 0) got = (char)(32 + g);
        text += got;
    }
    return text;
}

// The 48K editor's line (the bottom row) starts with text, the cursor after it.
bool edit_line_starts(const x11::Shot& s, const std::string& text) {
    std::string row = screen_row_text(s, 23);
    return row.compare(0, text.size(), text) == 0;
}

bool screen_shows_text(const x11::Shot& s, const std::string& text) {
    for (int row = 0; row < 24; row++)
        if (screen_row_text(s, row).find(text) != std::string::npos) return true;
    return false;
}

using x11::red_share;

int differing_pixels(const x11::Shot& a, const x11::Shot& b) {
    if (a.w != b.w || a.h != b.h) return -1;
    int n = 0;
    for (size_t i = 0; i < a.px.size(); i++) n += a.px[i] != b.px[i];
    return n;
}

TEST_F(Desktop, StartScreenMatchesTheHeadlessRunner) {
    x11::Shot ref = runner_start_screen();
    ASSERT_EQ(ref.w, 384) << "the runner wrote no picture";
    ASSERT_EQ(ref.h, 303);
    launch();
    // The 48K ROM's start-up takes about 2 s of emulated time.
    x11::Shot s;
    wait_for([&] { return shows(s = canvas(), ref); });
    ASSERT_EQ(s.w, 384);
    ASSERT_EQ(s.h, 303);
    // the cursor may blink differently; everything else is the same picture
    int same = same_pixels(s, ref);
    EXPECT_GT(same, 384 * 303 * 99 / 100) << "window and runner pictures differ in " << 384 * 303 - same << " pixels";
    quit();
    std::string out = slurp(dir + "/stdout.txt");
    size_t at = out.find("first frame after");
    ASSERT_NE(at, std::string::npos) << out;
    RecordProperty("figures", out.substr(at));
    printf("%s", out.substr(at).c_str());
}

TEST_F(Desktop, KeysTypeIntoBasicAndTheStateFileKeepsThem) {
    // E gives the REM keyword only on the Sinclair BASIC; the free substitute
    // spells keywords out.
    if (builtin_rom_is_substitute("128") != 0) GTEST_SKIP() << "needs the Sinclair 128K ROMs";
    if (builtin_rom_is_substitute("48") != 0) GTEST_SKIP() << "needs the Sinclair 48K ROM";
    launch();
    // The ROM takes keys once its start screen is up (a loaded host can take
    // a while to get there).
    ASSERT_TRUE(wait_for([&] { return screen_shows_text(canvas(), "1982 Sinclair Research Ltd"); }))
        << "the start screen never came";
    // Each key is held until the editor echoes it on the edit line, so a
    // host too busy to run a frame during a short tap does not lose the key.
    const std::pair<KeySym, const char*> keys[] = {
        {XK_1, "1"}, {XK_0, "10"}, {XK_e, "10 REM"},  // E is the REM keyword in K mode
        {XK_h, "10 REM h"}, {XK_e, "10 REM he"}, {XK_l, "10 REM hel"}, {XK_l, "10 REM hell"}, {XK_o, "10 REM hello"}};
    for (const auto& [sym, echo] : keys) {
        x11::key(dpy, sym, true);
        bool seen = wait_for([&] { return edit_line_starts(canvas(), echo); }, 30000);
        x11::key(dpy, sym, false);
        ASSERT_TRUE(seen) << "the editor never showed \"" << echo << "\": " << screen_row_text(canvas(), 23);
        // the ROM takes the next key (or the same one again) once it has seen this one released
        x11::sleep_ms(150);
    }
    x11::tap(dpy, XK_Return);
    ASSERT_TRUE(wait_for([&] { return screen_shows_text(canvas(), "REM hello"); }))
        << "the entered line is not listed";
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
    x11::Shot start = runner_start_screen();
    ASSERT_EQ(start.w, 384) << "the runner wrote no picture";
    launch();
    ASSERT_TRUE(wait_for([&] { return shows(canvas(), start); })) << "the start screen never came";
    ASSERT_TRUE(x11::drop_file(dpy, win, tap)) << "the window never asked for the dropped data";
    uint32_t b = 0;
    for (int t = 0; t < 60000; t += 250) {
        b = border();
        if (red_share(b) > 2.0) break;
        x11::sleep_ms(250);
    }
    EXPECT_GT(red_share(b), 2.0) << "the border never turned red: " << std::hex << b;
    ASSERT_TRUE(wait_steady()) << "the program never came to rest";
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
    x11::Shot after;
    wait_for([&] {
        after = canvas();
        int d = differing_pixels(before, after);
        return d >= 0 && d < 384 * 303 / 100;
    });
    int diff = differing_pixels(before, after);
    ASSERT_GE(diff, 0) << "the window changed its size across the restart";
    EXPECT_LT(diff, 384 * 303 / 100) << "the next start does not show the same screen; both runs' output:\n"
                                     << slurp(dir + "/stdout.txt");
    // ... and that is the loaded program's, not a fresh start screen.
    EXPECT_LT(same_pixels(after, start), 384 * 303 / 2) << "the next start shows the start screen";
    EXPECT_GT(red_share(after.at(4, 4)), 2.0);
    quit();
    std::string ini2 = slurp(dir + "/.Orbelune/Orbelune.ini");
    EXPECT_EQ(ini_value(ini2, "ZX_MEDIA"), media) << "the tape position changed across the restart";
}

TEST_F(Desktop, AltReturnTogglesFullscreenWithoutTypingReturn) {
    x11::Shot start = runner_start_screen();
    ASSERT_EQ(start.w, 384) << "the runner wrote no picture";
    launch();
    // The keys go in once the program draws its start screen (a loaded host
    // can take a while to get there), and are held long enough to span
    // several frames.
    ASSERT_TRUE(wait_for([&] { return shows(canvas(), start); })) << "the start screen never came";
    // With no window manager on the display the request to the root window
    // is the sign that the program switched.
    Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);
    Atom state = XInternAtom(dpy, "_NET_WM_STATE", False), full = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
    x11::key(dpy, XK_Alt_L, true);
    x11::sleep_ms(300);
    x11::tap(dpy, XK_Return, 5, 300);
    x11::key(dpy, XK_Alt_L, false);
    bool asked = wait_for([&] {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == ClientMessage && e.xclient.message_type == state && (Atom)e.xclient.data.l[1] == full)
                return true;
        }
        return false;
    });
    XSelectInput(dpy, root, NoEventMask);
    EXPECT_TRUE(asked) << "the program never asked for fullscreen";
    quit();
    EXPECT_EQ(ini_value(slurp(dir + "/.Orbelune/Orbelune.ini"), "ZX_FULLSCREEN"), "1");
}

TEST_F(Desktop, HelpWritesReadmeAndTheProgramStillRuns) {
    launch({"--help"});
    std::string readme;
    wait_for([&] { return !(readme = slurp(dir + "/README.txt")).empty(); });
    int lines = 0;
    for (char c : readme) lines += c == '\n';
    EXPECT_EQ(lines, 4 + 34 + 1);
    EXPECT_EQ(readme.substr(0, 15), "Orbelune v1.16\n");
    EXPECT_NE(readme.find("  --ay=X    Toggle AY core (0:off, 1:fast, 2:accurate)\n"), std::string::npos);
    EXPECT_NE(readme.find("\n  --symbols=FILE  "), std::string::npos);
    // shown in a dialog of the window (its dark band over the white paper), not by xmessage
    EXPECT_TRUE(wait_for([&] {
        x11::Shot s = canvas();
        uint32_t p = s.w ? s.at(192, 151) : 0xFFFFFFFF;
        return s.w && (p & 255) < 100 && ((p >> 8) & 255) < 100;
    })) << "the text was not shown";
    EXPECT_EQ(slurp(dir + "/xmessage.log"), "");
    quit();
}

TEST_F(Desktop, EveryOptionRuns) {
    launch({"--grain=3", "--ay=2", "--zoom=2"});  // the zoom last: once it shows, all ran
    // The zoom makes a new window: look for it again each time (the old one
    // may go between the look and the question).
    XErrorHandler was = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes a{};
    EXPECT_TRUE(wait_for([&] {
        XSync(dpy, False);
        win = x11::find_window(dpy, DefaultRootWindow(dpy), "orbelune");
        return win && XGetWindowAttributes(dpy, win, &a) && a.width == 768;
    })) << "--zoom=2 did not run (the window is " << a.width << " wide)";
    XSync(dpy, False);
    XSetErrorHandler(was);
    quit();
    std::string ini = slurp(dir + "/.Orbelune/Orbelune.ini");
    EXPECT_EQ(ini_value(ini, "ZX_AY"), "2");
    EXPECT_EQ(ini_value(ini, "ZX_ZOOM"), "2");
    EXPECT_EQ(ini_value(ini, "ZX_GRAIN"), "3");
}

// Red pixels (chat text in colour 2) in the rows above the picture's paper.
int red_pixels_on_top(const x11::Shot& s) {
    int n = 0;
    for (int y = 0; y < 40 && y < s.h; y++)
        for (int x = 0; x < s.w; x++) {
            uint32_t p = s.at(x, y);
            n += (p & 255) > 180 && ((p >> 8) & 255) < 80 && ((p >> 16) & 255) < 80;
        }
    return n;
}

TEST_F(Desktop, LobbyChatJoinsTheServerAndShowsItsLines) {
    if (NgircdServer::binary().empty()) GTEST_SKIP() << "ngircd is not installed";
    NgircdServer irc;
    ASSERT_TRUE(irc.start()) << irc.log_text();
    // a sender whose own colour is not red
    std::string name = "bob";
    for (const char* n : {"bob", "amy", "eve", "joe"})
        if (fnv1a(n, strlen(n)) % 6 + 1 != 2) name = n;
    IrcPeer peer;
    ASSERT_TRUE(peer.login(irc.port, name, "#orbelune112")) << peer.seen << irc.log_text();
    peer.idle = [] { x11::sleep_ms(20); };
    launch({"--set=ZX_LOBBY_PORT=" + std::to_string(irc.port), "--chat"});
    std::string join;
    ASSERT_TRUE(peer.wait_for(" JOIN ", &join, 20)) << peer.seen << slurp(dir + "/stdout.txt");
    EXPECT_EQ(join.rfind(":zx", 0), 0u) << join;
    EXPECT_EQ(red_pixels_on_top(canvas()), 0);
    peer.send_line("PRIVMSG #orbelune112 :hello ~2lobby");
    int red = 0;
    for (int t = 0; t < 10000 && red < 10; t += 100) {
        x11::sleep_ms(100);
        red = red_pixels_on_top(canvas());
    }
    EXPECT_GE(red, 10) << "the message is not shown above the picture";
    quit();
    EXPECT_EQ(ini_value(slurp(dir + "/.Orbelune/Orbelune.ini"), "ZX_LOBBY"), "1");
}

// Light red pixels (the chat row's colour while the connection is down) at the top.
int light_red_on_top(const x11::Shot& s) {
    int n = 0;
    for (int y = 0; y < 16 && y < s.h; y++)
        for (int x = 0; x < s.w; x++) {
            uint32_t p = s.at(x, y);
            int r = p & 255, g = (p >> 8) & 255, b = (p >> 16) & 255;
            n += r > 200 && g > 90 && g < 170 && b > 90 && b < 170;
        }
    return n;
}

TEST_F(Desktop, LobbyChatWithoutAServerSaysWhyInItsRowAndStaysOn) {
    launch({"--set=ZX_LOBBY_PORT=" + std::to_string(free_port()), "--chat"});
    EXPECT_TRUE(wait_for([&] { return slurp(dir + "/stdout.txt").find("cannot connect: Connection refused") != std::string::npos; }))
        << slurp(dir + "/stdout.txt");
    EXPECT_TRUE(wait_for([&] { return light_red_on_top(canvas()) > 20; })) << "the chat row does not say it";
    quit();
    EXPECT_EQ(slurp(dir + "/xmessage.log"), "") << "a message box was shown";
    EXPECT_EQ(ini_value(slurp(dir + "/.Orbelune/Orbelune.ini"), "ZX_LOBBY"), "1");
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
