// A standalone player built by the real program (--make) and run on a
// private Xvfb display: it starts straight into its game, titled with its
// own name, Escape pauses it, and it leaves no state or settings behind.
#include <gtest/gtest.h>

#include "x11_harness.h"

namespace {

// A window grabbed while it is being re-created answers with an error; the
// next grab tries again.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

class PlayerX11 : public ::testing::Test {
protected:
    x11::Server server;
    Display* dpy = nullptr;
    std::string dir, stubs;

    void SetUp() override {
        if (!x11::have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        // A player takes no settings, so its window has the default zoom.
        ASSERT_TRUE(server.start("2048x1600x24")) << "Xvfb did not start";
        dpy = XOpenDisplay(server.display.c_str());
        ASSERT_NE(dpy, nullptr);
        XSetErrorHandler(ignore_x_errors);
        // A held key must not repeat: the paused player looks at the keys
        // only twice a second, so Escape is held across one look.
        XAutoRepeatOff(dpy);
        XSync(dpy, False);
        int ev, er, maj, min;
        if (!XTestQueryExtension(dpy, &ev, &er, &maj, &min)) GTEST_SKIP() << "no XTest on the display";
        char tmpl[] = "/tmp/obplayXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::string exe = x11::slurp(ORBELUNE_EXE);
        ASSERT_FALSE(exe.empty());
        x11::spit(dir + "/orbelune", exe);
        chmod((dir + "/orbelune").c_str(), 0755);
        stubs = dir + "/stubs";
        mkdir(stubs.c_str(), 0755);
        x11::spit(stubs + "/xmessage", "#!/bin/sh\necho \"$@\" >> \"" + dir + "/xmessage.log\"\n");
        chmod((stubs + "/xmessage").c_str(), 0755);
    }
    void TearDown() override {
        if (dpy) XCloseDisplay(dpy);
        if (!dir.empty() && !HasFailure()) {
            const char* argv[] = {"rm", "-rf", dir.c_str(), nullptr};
            pid_t p = fork();
            if (p == 0) execvp("rm", (char**)argv), _exit(1);
            waitpid(p, nullptr, 0);
        }
    }

    // Runs the program without a display; returns its exit status.
    int run_headless(const std::vector<std::string>& args) {
        pid_t p = fork();
        if (p == 0) {
            int out = open((dir + "/make.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1), dup2(out, 2);
            unsetenv("DISPLAY");
            std::string exe = dir + "/orbelune";
            std::vector<char*> argv{exe.data()};
            std::vector<std::string> copy = args;
            for (auto& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        int st = 0;
        waitpid(p, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    }

    // Starts a program of the folder and waits for its window (title
    // containing part) to show the machine's picture in its middle; returns
    // the window and the time that took.
    Window launch(x11::Program& program, const std::string& exe, const char* part, double* ms) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(program.start(dir, server.display, {}, stubs, exe));
        Window win = 0;
        for (int t = 0; t < 15000; t += 10) {
            if (!win) win = x11::find_window(dpy, DefaultRootWindow(dpy), part);
            XWindowAttributes a;
            if (win && XGetWindowAttributes(dpy, win, &a) && (x11::pixel(dpy, win, a.width / 2, a.height / 2) & 0xFFFFFF))
                break;
            x11::sleep_ms(10);
        }
        *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return win;
    }

    uint32_t border(Window win) { return x11::pixel(dpy, win, 4, 4); }
};

TEST_F(PlayerX11, BuiltPlayerStartsIntoItsGameUnderItsOwnName) {
    std::string game = dir + "/border.tap";
    x11::spit(game, x11::border_tap());
    ASSERT_EQ(run_headless({"--make=" + game}), 0) << x11::slurp(dir + "/make.txt");
    std::string player = dir + "/border.tap.linux";
    ASSERT_EQ(access(player.c_str(), X_OK), 0) << "the player is not executable";

    // The plain program first, for the time to its first picture.
    double plain_ms = 0, player_ms = 0;
    {
        x11::Program plain;
        Window w = launch(plain, "orbelune", "orbelune", &plain_ms);
        ASSERT_NE(w, 0u) << x11::slurp(dir + "/stderr.txt");
        x11::close_window(dpy, w);
        ASSERT_TRUE(plain.wait(10000));
        unlink((dir + "/Orbelune.sav").c_str());
        const char* rm[] = {"rm", "-rf", ".Orbelune", nullptr};
        pid_t p = fork();
        if (p == 0) chdir(dir.c_str()), execvp("rm", (char**)rm), _exit(1);
        waitpid(p, nullptr, 0);
    }

    x11::Program program;
    Window win = launch(program, "border.tap.linux", "border.tap", &player_ms);
    ASSERT_NE(win, 0u) << "no player window; stderr: " << x11::slurp(dir + "/stderr.txt");
    EXPECT_EQ(x11::window_name(dpy, win), "border.tap");

    // Straight into the game: the tape loads and its program turns the border red.
    uint32_t b = 0;
    for (int t = 0; t < 30000; t += 100) {
        b = border(win);
        if (x11::red_share(b) > 2.0) break;
        x11::sleep_ms(100);
    }
    ASSERT_GT(x11::red_share(b), 2.0) << "the game never ran: border " << std::hex << b;

    // Escape pauses (the picture darkens) and Escape resumes.
    x11::focus(dpy, win);
    x11::tap(dpy, XK_Escape);
    uint32_t dark = b;
    for (int t = 0; t < 10000 && (dark & 255) > (b & 255) / 4; t += 100) x11::sleep_ms(100), dark = border(win);
    EXPECT_LE(dark & 255, (b & 255) / 4) << "Escape did not pause the player";
    // The paused loop looks at the keys twice a second: the release of the
    // first press must be seen before the second press counts.
    x11::sleep_ms(1200);
    x11::tap(dpy, XK_Escape);
    uint32_t again = dark;
    for (int t = 0; t < 10000 && (again & 255) <= (b & 255) / 2; t += 100) x11::sleep_ms(100), again = border(win);
    EXPECT_GT(again & 255, (b & 255) / 2) << "a second Escape did not resume the player";

    x11::close_window(dpy, win);
    ASSERT_TRUE(program.wait(10000)) << "the player did not end after the close request";
    EXPECT_EQ(program.status, 0);
    EXPECT_NE(access((dir + "/Orbelune.sav").c_str(), F_OK), 0) << "a player keeps no state file";
    EXPECT_NE(access((dir + "/.Orbelune/Orbelune.ini").c_str(), F_OK), 0) << "a player keeps no settings";

    printf("first picture: plain program %.0f ms, player %.0f ms\n", plain_ms, player_ms);
    RecordProperty("first_picture_ms", std::to_string(plain_ms) + " plain, " + std::to_string(player_ms) + " player");
}

}  // namespace
