// The program's shell on a private Xvfb display: the window title after a
// resumed start, quitting by signal as by the window's close button, and the
// pause rule under the focus set-ups of window managers (or of none).
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <csignal>
#include <string>

#include "x11_harness.h"

namespace {

using x11::ini_value;
using x11::slurp;
using x11::spit;

class Shell : public x11::ProgramTest {
protected:
    // A plain look, so the window shows the machine's own pixels.
    const std::string plain_ini =
        "ZX=48\nZX_ZOOM=1\nZX_RF=0\nZX_CRT=0\nZX_BLUR=0\nZX_BLOOM=0\nZX_GRAIN=0\nZX_ULAPLUS=0\nZX_CONSOLE=1\n"
        "ZX_RESUME=1\n";
    void SetUp() override {
        ProgramTest::SetUp();
        if (!ready()) return;
        spit(dir + "/.Orbelune/Orbelune.ini", plain_ini + "ZX_PAUSE=0\n");
    }
    // The window's name as XFetchName reads it (WM_NAME).
    std::string title() {
        char* s = nullptr;
        std::string t;
        if (XFetchName(dpy, win, &s) && s) t = s;
        if (s) XFree(s);
        return t;
    }
};

// The title names the game after a resume too (it once showed the freed text
// of the last session's title, as did the screenshots named after it).
TEST_F(Shell, ResumedStartIsTitledWithTheGame) {
    std::string tap = dir + "/border.tap";
    spit(tap, x11::border_tap());
    launch({tap});
    const std::string want = "Orbelune 48 - border.tap";
    EXPECT_TRUE(x11::wait_until([&] { return title() == want; }, 30000)) << title();
    quit();
    EXPECT_EQ(ini_value(slurp(dir + "/.Orbelune/Orbelune.ini"), "ZX_TITLE"), "border.tap");
    launch();
    EXPECT_TRUE(x11::wait_until([&] { return title() == want; }, 30000)) << "after the resume: " << title();
    quit();
    EXPECT_EQ(ini_value(slurp(dir + "/.Orbelune/Orbelune.ini"), "ZX_TITLE"), "border.tap");
}

// SIGTERM (logout, kill), SIGINT (Ctrl+C) and SIGHUP end the program as a
// quit does: the state file and the settings are written, the exit status is 0.
TEST_F(Shell, SignalsQuitAsTheCloseButtonDoes) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        unlink((dir + "/Orbelune.sav").c_str());
        spit(dir + "/.Orbelune/Orbelune.ini", plain_ini + "ZX_PAUSE=0\n");
        launch();
        ASSERT_EQ(kill(program.pid, sig), 0);
        ASSERT_TRUE(program.wait(30000)) << "still running after the signal";
        EXPECT_EQ(program.status, 0) << slurp(dir + "/stderr.txt");
        std::string sav = slurp(dir + "/Orbelune.sav");
        ASSERT_GT(sav.size(), 4u) << "no state file";
        EXPECT_EQ(sav.substr(0, 4), std::string("\x58\x70\x31\x1A", 4));
        // written by the program: it holds every setting, not only the few above
        EXPECT_EQ(ini_value(slurp(dir + "/.Orbelune/Orbelune.ini"), "ZX_TAPECOUNTER"), "1");
        win = 0;
    }
}

// With pausing on, the machine runs while the keys come to the window and
// pauses (the window darkens) while they go elsewhere: the focus on the
// window itself, or, where the keyboard follows the pointer (pointer-root
// focus, the focus on the root window or a frame around the window), the
// pointer inside the window.
TEST_F(Shell, PauseFollowsTheKeyboardFocus) {
    spit(dir + "/.Orbelune/Orbelune.ini", plain_ini + "ZX_PAUSE=1\n");
    launch();
    Window root = DefaultRootWindow(dpy);
    Window other = XCreateSimpleWindow(dpy, root, 900, 700, 60, 60, 0, 0, 0);
    XMapWindow(dpy, other);
    XSync(dpy, False);
    ASSERT_TRUE(x11::wait_until(
        [&] {
            XWindowAttributes a;
            return XGetWindowAttributes(dpy, other, &a) && a.map_state == IsViewable;
        },
        10000));
    // the 48K's white border, or a darkened one
    auto running = [&] { return (x11::pixel(dpy, win, 4, 4) >> 8 & 255) > 0x80; };
    auto paused = [&] { return (x11::pixel(dpy, win, 4, 4) >> 8 & 255) < 0x40; };
    struct Case {
        const char* what;
        Window focus;
        bool pointer_inside, runs;
    } cases[] = {
        {"the focus on the window", win, false, true},
        {"the focus on another window", other, true, false},
        {"pointer-root focus, the pointer inside", (Window)PointerRoot, true, true},
        {"pointer-root focus, the pointer outside", (Window)PointerRoot, false, false},
        {"the focus on the root window, the pointer inside", root, true, true},
        {"the focus on the root window, the pointer outside", root, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.pointer_inside) x11::pointer(dpy, win, 100, 100);
        else x11::pointer(dpy, root, 1200, 1000);
        XSetInputFocus(dpy, c.focus, RevertToPointerRoot, CurrentTime);
        XSync(dpy, False);
        if (c.runs) EXPECT_TRUE(x11::wait_until(running, 30000)) << "paused";
        else EXPECT_TRUE(x11::wait_until(paused, 30000)) << "not paused";
    }
    XDestroyWindow(dpy, other);
    quit();
}

}  // namespace
