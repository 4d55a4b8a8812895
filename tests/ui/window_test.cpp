// The real window under a private Xvfb with Mesa's software OpenGL: size and
// scale, the presented picture read back from the root window, the default
// shader's parameters, keys through XTest, Xdnd drops from a sender of our
// own and the CLIPBOARD owned by another client.
#include "app/config.h"
#include "ui/shaders.h"
#include "ui/window.h"
#include "tests/ui/xvfb.h"

#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#ifdef HAVE_XTEST
#include <X11/extensions/XTest.h>
#endif
#include <chrono>
#include <cstring>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One server per test process: the window layer keeps its display connection
// for the whole run, as the program does.
PrivateXvfb* server = nullptr;
// Holds the result of the single start() call. Once server is set, later tests skip the start, so
// a failed start makes each of them fail at the ASSERT in SetUp instead of trying again.
bool server_up = false;
// GoogleTest runs this TearDown once, after the last test. The pointer is still null if no fixture
// was set up, and delete accepts that.
struct ServerEnd : ::testing::Environment {
    void TearDown() override { delete server, server = nullptr; }
};
// Registered during static initialisation, so it is in place before the tests run. GoogleTest
// takes ownership of the object, so nothing here deletes it; the variable is there to make the
// call happen.
const auto* server_end = ::testing::AddGlobalTestEnvironment(new ServerEnd);

// Each test gets a new window in the global app, plus a second X connection. The two connections
// are not ordered against each other, so a test calls XSync on peer before it lets tigrUpdate look
// for the effect of a request.
class Window : public ::testing::Test {
  protected:
    Display* peer = nullptr;   // a second client: screenshots, XTest, drag source
    struct { std::string display; } x;
    void SetUp() override {
        if (!server) {
            server = new PrivateXvfb;
            server_up = server->start();
        }
        if (!PrivateXvfb::available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(server_up) << "Xvfb is installed but did not start";
        x.display = server->display;
        // A fatal failure in SetUp skips the test body but still runs TearDown, which is why
        // TearDown checks both peer and app for null.
        peer = XOpenDisplay(x.display.c_str());
        ASSERT_NE(peer, nullptr);
        ASSERT_TRUE(app_create("Orbelune test", 0, 2));
        // These tests look at the window layer itself: its own default post
        // shader with neutral parameters, not the program's picture looks.
        tigrSetPostShader(app, tigr_default_fx, (int)strlen(tigr_default_fx));
        // Neutral means no smoothing and contrast 1. With the last value at 0 the picture turns
        // mid grey, as DefaultShaderParameters shows.
        tigrSetPostFX(app, 0, 0, 0, 1);
        tigrSetPostFX2(app, 0, 0, 0, 0);
    }
    void TearDown() override {
        // app has to go back to null here: app_create keeps an existing window when the zoom is
        // the same, so a stale pointer would reach the next test's SetUp.
        if (app) tigrFree(app), app = nullptr;
        if (peer) XCloseDisplay(peer);
    }
    ::Window win() { return (::Window)tigrWindowId(app); }
    // Pixel of the root window as 0xRRGGBB.
    unsigned long screen(int sx, int sy, XImage** img) {
        // The coordinates are relative to the grabbed image, not to the root window. The mask
        // drops whatever lies above the 24 colour bits, so the result compares directly with
        // rgb().
        return XGetPixel(*img, sx, sy) & 0xFFFFFF;
    }
    // Copies w by h screen pixels starting at the window's top left corner and leaves that
    // corner's root coordinates in ox and oy, which the mouse tests use to aim the pointer. The
    // caller frees the image with XDestroyImage. The rectangle must lie within the root window, or
    // the X server refuses the request.
    XImage* grab(int& ox, int& oy, int w, int h) {
        XSync(peer, False);
        ::Window child;
        XTranslateCoordinates(peer, win(), DefaultRootWindow(peer), 0, 0, &ox, &oy, &child);
        return XGetImage(peer, DefaultRootWindow(peer), ox, oy, w, h, AllPlanes, ZPixmap);
    }
    // The server delivers XTest key events according to the input focus, so the tests that type
    // must call this first.
    void focus() {
        XSetInputFocus(peer, win(), RevertToParent, CurrentTime);
        XSync(peer, False);
    }
};

// Runs step until done() holds, for at most ten seconds (a loaded host only
// makes it slower); returns done() at the end.
template <class Step, class Done>
bool poll_until(Step step, Done done) {
    // The steady clock keeps the limit at ten seconds even if the system time is changed during
    // the run.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // done() is asked before the first step, so a condition that already holds runs no step. It is
    // called several times per round and must therefore have no side effects; work that consumes
    // something belongs in step.
    while (!done() && std::chrono::steady_clock::now() < end) {
        step();
        if (!done()) usleep(2000);
    }
    return done();
}

// 0xAABBGGRR -> 0xRRGGBB
unsigned long rgb(Pixel p) { return (p & 255) << 16 | (p & 0xFF00) | ((p >> 16) & 255); }

// 384 by 303 bitmap pixels at scale 2 have to fill a window of 768 by 606 screen pixels.
TEST_F(Window, OpensAtScaleAndPresentsPixelForPixel) {
    EXPECT_EQ(app->w, 384);
    EXPECT_EQ(app->h, 303);
    EXPECT_EQ(tigrWindowScale(app), 2);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->w, 384);
    EXPECT_EQ(dialog->h, 303);
    EXPECT_GT(desktop_w, 0);
    // Each channel follows its own formula, so a shifted, mirrored or channel-swapped picture is
    // noticed. At x = 60, y = 100 red is 300 & 255 = 44, green is also 44 and blue is 60 ^ 100 =
    // 88: the bitmap holds 0xFF582C2C and the screen must show 0x2C2C58.
    for (int y = 0; y < app->h; y++)
        for (int x = 0; x < app->w; x++)
            app->pix[y * app->w + x] = 0xFF000000u | (uint32_t)(x * 5 & 255) | (uint32_t)(y * 3 & 255) << 8 |
                                       (uint32_t)((x ^ y) & 255) << 16;
    tigrUpdate(app);
    tigrUpdate(app);
    XWindowAttributes wa;
    XGetWindowAttributes(peer, win(), &wa);
    EXPECT_EQ(wa.width, 768);
    EXPECT_EQ(wa.height, 606);
    int ox, oy;
    XImage* img = grab(ox, oy, 768, 606);
    ASSERT_NE(img, nullptr);
    // Stops the scan after five wrong pixels, so a wholly wrong picture does not flood the log.
    int bad = 0;
    for (int y = 0; y < 303 && bad < 5; y++)
        for (int x = 0; x < 384 && bad < 5; x++) {
            unsigned long want = rgb(app->pix[y * 384 + x]);
            for (int k = 0; k < 4; k++) {
                // The two bits of k pick one of the four screen pixels that a bitmap pixel covers
                // at scale 2. For bitmap pixel 10,20 and k = 3 that is 21,41.
                unsigned long got = screen(2 * x + (k & 1), 2 * y + (k >> 1), &img);
                if (got != want) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " shows " << std::hex << got << " want " << want;
                    bad++;
                    // One wrong screen pixel is enough to report the bitmap pixel, so its other
                    // copies are not counted again.
                    break;
                }
            }
        }
    XDestroyImage(img);
    EXPECT_STREQ(tigrTitle(app, nullptr), "Orbelune test");
}

// 1001 by 801 is odd on purpose: at scale 2 it holds 500 by 400 bitmap pixels and leaves one
// screen pixel over in each direction.
TEST_F(Window, GrowingWindowKeepsScaleAndCentres) {
    XResizeWindow(peer, win(), 1001, 801);
    XSync(peer, False);
    tigrUpdate(app);
    EXPECT_EQ(tigrWindowScale(app), 2);
    EXPECT_EQ(app->w, 500);
    EXPECT_EQ(app->h, 400);
    int pos[4];
    tigrWindowPos(app, pos);
    // pos holds left, top, right and bottom. The spare column, halved in whole numbers, gives a
    // left edge of 0, and 500 * 2 puts the right edge at 1000.
    EXPECT_EQ(pos[0], 0);
    EXPECT_EQ(pos[2], 1000);
    EXPECT_EQ(pos[3] - pos[1], 800);
    // the grown window shows the whole bitmap at the new size, to its last row
    // and column
    for (int y = 0; y < app->h; y++)
        for (int x = 0; x < app->w; x++)
            app->pix[y * app->w + x] = 0xFF000000u | (uint32_t)(x & 255) | (uint32_t)(y & 255) << 8 |
                                       (uint32_t)((x * 3 + y) & 255) << 16;
    tigrUpdate(app);
    int ox, oy;
    XImage* img = grab(ox, oy, 1001, 801);
    ASSERT_NE(img, nullptr);
    const int probes[][2] = {{0, 0}, {499, 0}, {0, 399}, {499, 399}, {250, 200}, {123, 321}};
    // The + 1 samples the lower right screen pixel of each 2 by 2 block. Bitmap pixel 499,399 is
    // thus read 999 across and 799 down from the picture's corner, its very last column and row.
    for (auto& p : probes)
        EXPECT_EQ(screen(pos[0] + 2 * p[0] + 1, pos[1] + 2 * p[1] + 1, &img), rgb(app->pix[p[1] * app->w + p[0]]))
            << "bitmap pixel " << p[0] << "," << p[1];
    XDestroyImage(img);
}

TEST_F(Window, DefaultShaderParameters) {
    // vertical stripes of black and white, one pixel each
    for (int y = 0; y < app->h; y++)
        for (int x = 0; x < app->w; x++) app->pix[y * app->w + x] = x & 1 ? 0xFFFFFFFF : 0xFF000000;
    // Redraws, then counts the different values along one screen row; 64 columns cover 32 stripes.
    // The picture is black, white or grey, so the low byte stands for the whole colour. grey
    // receives the most frequent value, the lowest one on a tie.
    auto distinct = [&](int& grey) {
        tigrUpdate(app);
        int ox, oy;
        XImage* img = grab(ox, oy, 64, 8);
        int values[256] = {0};
        for (int i = 0; i < 64; i++) values[XGetPixel(img, i, 4) & 255]++;
        XDestroyImage(img);
        int n = 0;
        grey = 0;
        for (int v = 0; v < 256; v++)
            if (values[v]) n++, grey = values[v] > values[grey] ? v : grey;
        return n;
    };
    int g;
    EXPECT_EQ(distinct(g), 2);             // nearest: only black and white
    tigrSetPostFX(app, 1, 1, 0, 1);
    EXPECT_GT(distinct(g), 2);             // linear: blended steps in between
    tigrSetPostFX(app, 0, 0, 0, 0);
    EXPECT_EQ(distinct(g), 1);             // no contrast: all mid grey
    // Half of 255 is 127.5, which may round either way, hence the tolerance of one.
    EXPECT_NEAR(g, 128, 1);
    // a shader text of our own replaces it
    const char* red = "void fxShader(out vec4 color, in vec2 coord) { color = vec4(1.0, 0.0, 0.0, 1.0); }";
    // The text supplies only the function fxShader; the declarations and main around it are not
    // part of what the caller passes.
    tigrSetPostShader(app, red, (int)strlen(red));
    tigrUpdate(app);
    int ox, oy;
    XImage* img = grab(ox, oy, 4, 4);
    EXPECT_EQ(XGetPixel(img, 1, 1) & 0xFFFFFF, 0xFF0000u);
    XDestroyImage(img);
}

// On the software renderer an update draws only the part of the picture that
// depends on what changed. Whatever the change, the window must then show
// exactly what a whole redraw of the same bitmap and parameters shows.
TEST_F(Window, APartialUpdateShowsWhatAWholeRedrawShows) {
    const int W = app->w, H = app->h, ww = 2 * W, wh = 2 * H;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            app->pix[y * W + x] = 0xFF000000u | (uint32_t)(x * 7 & 255) | (uint32_t)(y * 5 & 255) << 8 |
                                  (uint32_t)((x * y) & 255) << 16;
    struct Step {
        const char* what;
        // x1 and y1 are exclusive: 150, 120, 170, 130 repaints 20 by 10 pixels. All zeros repaints
        // nothing and leaves the clock as the only possible change.
        int x0, y0, x1, y1;  // bitmap rectangle repainted (none when empty)
        float time;          // the refresh band's clock (parameters.x)
    };
    // The steps build on each other: each starts from the bitmap and the time the one before it
    // left. The first four keep the clock at 3.0, the value set before the first update, so they
    // test changed pixels alone; later ones move the clock, with or without pixels.
    const Step steps[] = {
        {"a block in the middle", 150, 120, 170, 130, 3.0f},
        {"one pixel in the top left corner", 0, 0, 1, 1, 3.0f},
        {"one pixel in the bottom right corner", W - 1, H - 1, W, H, 3.0f},
        {"a column at the left edge", 0, 0, 2, H, 3.0f},
        {"the band moves a frame", 0, 0, 0, 0, 3.02f},
        {"the band moves over a changed row", 10, 200, 300, 203, 3.04f},
        {"the band jumps", 0, 0, 0, 0, 9.5f},
        {"the band wraps from the top to the bottom", 0, 0, 0, 0, 12.49f},
        {"the band wraps again", 60, 60, 61, 61, 12.52f},
        {"a row at the bottom edge", 0, H - 1, W, H, 12.52f},
    };
    // Each shader text is paired with its own damage function. The two must agree on how far a
    // changed pixel reaches, since a damage area that is too small leaves old pixels on the
    // screen; the different blur strengths test that reach.
    struct Look {
        const char* name;
        const char* text;
        TigrDamageFn damage;
        float blur;
        // Decides what a step without repainted pixels must do: a shader that reads the clock has
        // to draw something, one that does not has to draw nothing.
        bool reads_time;  // the refresh band
    } looks[] = {
        {"CRT", shader_orbelune, shader_crt_damage, 0.5f, true},
        {"CRT, no blur", shader_orbelune, shader_crt_damage, 0.0f, true},
        {"CRT, full blur", shader_orbelune, shader_crt_damage, 1.0f, true},
        {"plain", shader_tigr, shader_plain_damage, 0.5f, false},
        {"plain, full blur", shader_tigr, shader_plain_damage, 1.0f, false},
    };
    // ASSERT_NE can only be used in a function that returns void, so the pixels go out through the
    // parameter.
    auto grab_all = [&](std::vector<unsigned long>& out) {
        int ox, oy;
        XImage* img = grab(ox, oy, ww, wh);
        ASSERT_NE(img, nullptr);
        out.resize((size_t)ww * wh);
        for (int y = 0; y < wh; y++)
            for (int x = 0; x < ww; x++) out[(size_t)y * ww + x] = XGetPixel(img, x, y) & 0xFFFFFF;
        XDestroyImage(img);
    };
    // The fixed start value gives the same pixels on every run. It is not reset between looks, so
    // a later look does not simply repaint the colours that are already in the bitmap.
    unsigned seed = 1;
    for (const Look& look : looks) {
        tigrSetPostShader(app, look.text, (int)strlen(look.text));
        tigrSetPostDamage(app, look.damage);
        // The clock starts at the first step's time. Otherwise that step would change both the
        // pixels and the clock.
        tigrSetPostFX(app, 3.0f, 0, 0, 0);
        tigrSetPostFX2(app, 1.0f, look.blur, 0, 0);
        tigrUpdate(app);
        // For a window of 768 by 606 this is 465408 pixels. It also proves that the counter
        // reports whole redraws, which the later checks depend on.
        EXPECT_EQ(tigrPixelsDrawn(app), (long)ww * wh) << look.name << ": the first update draws everything";
        for (const Step& st : steps) {
            SCOPED_TRACE(std::string(look.name) + ": " + st.what);
            for (int y = st.y0; y < st.y1; y++)
                for (int x = st.x0; x < st.x1; x++) {
                    seed = seed * 1103515245u + 12345u;
                    // The low eight bits of the generator are dropped and the other 24 fill the
                    // colour channels, with alpha left at 255. The first seed becomes 0x41C67EA6
                    // and the pixel 0xFF41C67E.
                    app->pix[y * W + x] = 0xFF000000u | (seed >> 8);
                }
            tigrSetPostFX(app, st.time, 0, 0, 0);
            tigrUpdate(app);
            long drawn = tigrPixelsDrawn(app);
            if (st.x0 < st.x1 || look.reads_time) EXPECT_GT(drawn, 0);
            else EXPECT_EQ(drawn, 0) << "the time does not reach this shader";
            // A partial update must be smaller than the window; if it drew everything, the
            // comparison below would pass without testing anything.
            EXPECT_LT(drawn, (long)ww * wh) << "the update drew the whole window";
            std::vector<unsigned long> partial, whole;
            // This has to be taken before the shader is set again, because the redraw replaces
            // what the partial update left on the screen.
            grab_all(partial);
            // the same bitmap and parameters drawn whole: a new program
            // forgets what the window showed
            tigrSetPostShader(app, look.text, (int)strlen(look.text));
            tigrSetPostDamage(app, look.damage);
            tigrUpdate(app);
            // Makes sure the reference picture really was drawn whole. Without this, two partial
            // results could agree on the same mistake.
            ASSERT_EQ(tigrPixelsDrawn(app), (long)ww * wh);
            grab_all(whole);
            int bad = 0;
            for (int y = 0; y < wh && bad < 3; y++)
                for (int x = 0; x < ww && bad < 3; x++)
                    if (partial[(size_t)y * ww + x] != whole[(size_t)y * ww + x]) {
                        ADD_FAILURE() << "window pixel " << x << "," << y << " shows " << std::hex
                                      << partial[(size_t)y * ww + x] << " where a whole redraw shows "
                                      << whole[(size_t)y * ww + x];
                        bad++;
                    }
        }
    }
    // nothing changed: nothing drawn
    tigrUpdate(app);
    EXPECT_EQ(tigrPixelsDrawn(app), 0);
}

// EXPECT_EXIT runs the block in a child process, so the exit does not end the test run and this
// process still has its window for TearDown. The text is valid GLSL but has no fxShader, so the
// error is expected at linking. The message is matched against the child's stderr.
TEST_F(Window, ShaderWithoutEntryPointIsFatal) {
    EXPECT_EXIT(
        {
            const char* bad = "void other() {}";
            tigrSetPostShader(app, bad, (int)strlen(bad));
        },
        ::testing::ExitedWithCode(1), "tigr fatal error: shader link error");
}

#ifdef HAVE_XTEST
TEST_F(Window, KeysAndTypedCharactersThroughXTest) {
    int ev, er, maj, min;
    if (!XTestQueryExtension(peer, &ev, &er, &maj, &min)) GTEST_SKIP() << "no XTEST on this server";
    focus();
    // Sends one key change and makes the window poll once. The XSync makes the server handle the
    // fake event before tigrUpdate looks for it.
    auto key = [&](KeySym k, bool down) {
        XTestFakeKeyEvent(peer, XKeysymToKeycode(peer, k), down, 0);
        XSync(peer, False);
        tigrUpdate(app);
    };
    key(XK_a, true);
    // Key codes use the capital letter whatever the shift state, while tigrReadChar returns the
    // character typed, here a small a.
    EXPECT_TRUE(tigrKeyDown(app, 'A'));
    EXPECT_EQ(tigrReadChar(app), 'a');
    EXPECT_EQ(tigrReadChar(app), 0);   // read once
    tigrUpdate(app);
    EXPECT_FALSE(tigrKeyDown(app, 'A'));
    // tigrKeyDown reports the change and lasts for one update; tigrKeyHeld reports the state and
    // stays true until the release is polled.
    EXPECT_TRUE(tigrKeyHeld(app, 'A'));
    key(XK_a, false);
    EXPECT_TRUE(tigrKeyUp(app, 'A'));

    key(XK_Shift_L, true);
    // A shift key sets two codes, one for its side and one for shift in general, and the release
    // must clear the general one too.
    EXPECT_TRUE(tigrKeyHeld(app, TK_LSHIFT));
    EXPECT_TRUE(tigrKeyHeld(app, TK_SHIFT));
    key(XK_b, true);
    EXPECT_EQ(tigrReadChar(app), 'B');
    key(XK_b, false);
    key(XK_Shift_L, false);
    EXPECT_FALSE(tigrKeyHeld(app, TK_SHIFT));

    struct { KeySym sym; int code; } table[] = {
        {XK_F5, TK_F1 + 4}, {XK_Escape, TK_ESCAPE}, {XK_space, TK_SPACE}, {XK_Left, TK_LEFT},
        {XK_KP_Enter, TK_PADENTER}, {XK_bracketright, TK_RSQUARE}, {XK_7, '7'},
    };
    for (auto& t : table) {
        key(t.sym, true);
        EXPECT_TRUE(tigrKeyHeld(app, t.code)) << t.code;
        key(t.sym, false);
    }

    // Alt+Return switches fullscreen and is never a Return press; Return alone is
    int flags = tigrWindowFlags(app);
    key(XK_Alt_L, true);
    EXPECT_TRUE(tigrKeyHeld(app, TK_ALT));
    key(XK_Return, true);
    EXPECT_FALSE(tigrKeyHeld(app, TK_RETURN));
    // Compared with the flags read before Alt went down, so the test holds whichever state the
    // window started in.
    EXPECT_NE(tigrWindowFlags(app) & TIGR_FULLSCREEN, flags & TIGR_FULLSCREEN);
    key(XK_Return, false);
    key(XK_Alt_L, false);
    // The same key without Alt must now register, which shows that the earlier Return was held
    // back because of Alt and that releasing Alt ended this.
    key(XK_Return, true);
    EXPECT_TRUE(tigrKeyDown(app, TK_RETURN));
    key(XK_Return, false);
}

// A key or a button pressed and released between two polls (a quick tap, a
// key sent by a tool, a slow frame) counts as held for one pass, and every
// character typed in between is read, in order.
TEST_F(Window, TapsAndClicksBetweenTwoPollsAreSeen) {
    int ev, er, maj, min;
    if (!XTestQueryExtension(peer, &ev, &er, &maj, &min)) GTEST_SKIP() << "no XTEST on this server";
    focus();
    tigrUpdate(app);
    // Six events are queued without an update in between, so the single tigrUpdate below meets
    // each press together with its release.
    for (KeySym k : {XK_a, XK_b, XK_c}) {
        XTestFakeKeyEvent(peer, XKeysymToKeycode(peer, k), True, 0);
        XTestFakeKeyEvent(peer, XKeysymToKeycode(peer, k), False, 0);
    }
    XSync(peer, False);
    tigrUpdate(app);
    for (int k : {'A', 'B', 'C'}) {
        EXPECT_TRUE(tigrKeyDown(app, k)) << (char)k;
        EXPECT_TRUE(tigrKeyHeld(app, k)) << (char)k;
    }
    EXPECT_EQ(tigrReadChar(app), 'a');
    EXPECT_EQ(tigrReadChar(app), 'b');
    EXPECT_EQ(tigrReadChar(app), 'c');
    EXPECT_EQ(tigrReadChar(app), 0);
    // A tap runs through three updates: down and held in the first, up in the second, nothing in
    // the third.
    tigrUpdate(app);
    EXPECT_FALSE(tigrKeyHeld(app, 'A'));
    EXPECT_TRUE(tigrKeyUp(app, 'A'));
    tigrUpdate(app);
    EXPECT_FALSE(tigrKeyUp(app, 'A'));

    int ox, oy;
    // The picture itself is not used; the call is made for the window's position on the screen in
    // ox and oy.
    XImage* img = grab(ox, oy, 1, 1);
    XDestroyImage(img);
    // 101 and 51 screen pixels from the window's corner divide by the scale of 2 to bitmap pixel
    // 50,25. The odd values also check that the half pixel is cut off.
    XTestFakeMotionEvent(peer, -1, ox + 101, oy + 51, 0);
    XSync(peer, False);
    tigrUpdate(app);
    XTestFakeButtonEvent(peer, 1, True, 0);
    XTestFakeButtonEvent(peer, 1, False, 0);
    XSync(peer, False);
    tigrUpdate(app);
    int mx, my, b;
    tigrMouse(app, &mx, &my, &b);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(mx, 50);
    EXPECT_EQ(my, 25);
    tigrUpdate(app);
    // Outputs that are not wanted may be passed as null.
    tigrMouse(app, nullptr, nullptr, &b);
    EXPECT_EQ(b, 0);
}

TEST_F(Window, MouseButtonsAndWheel) {
    int ev, er, maj, min;
    if (!XTestQueryExtension(peer, &ev, &er, &maj, &min)) GTEST_SKIP() << "no XTEST on this server";
    focus();
    int ox, oy;
    XImage* img = grab(ox, oy, 1, 1);
    XDestroyImage(img);
    XTestFakeMotionEvent(peer, -1, ox + 101, oy + 51, 0);
    XTestFakeButtonEvent(peer, 1, True, 0);
    XSync(peer, False);
    tigrUpdate(app);
    int mx, my, b;
    tigrMouse(app, &mx, &my, &b);
    EXPECT_EQ(mx, 50);
    EXPECT_EQ(my, 25);
    EXPECT_EQ(b, 1);
    // released outside the window: not seen until the next change inside it
    XTestFakeMotionEvent(peer, -1, ox + 900, oy + 700, 0);
    XTestFakeButtonEvent(peer, 1, False, 0);
    XSync(peer, False);
    tigrUpdate(app);
    // Coming back brings pointer motion but no button event, so the window still reports button 1
    // as held although it is up.
    XTestFakeMotionEvent(peer, -1, ox + 101, oy + 51, 0);
    XSync(peer, False);
    tigrUpdate(app);
    tigrMouse(app, nullptr, nullptr, &b);
    EXPECT_EQ(b, 1);
    XTestFakeButtonEvent(peer, 3, True, 0);
    XSync(peer, False);
    tigrUpdate(app);
    tigrMouse(app, nullptr, nullptr, &b);
    // X button 3 is reported as bit value 2. The result is 2 and not 3, so this press also cleared
    // the outdated button 1.
    EXPECT_EQ(b, 2);
    XTestFakeButtonEvent(peer, 3, False, 0);
    // X reports a wheel notch as a press and release of button 4. Two notches follow the release
    // of button 3, and none of them may show up in the button bits.
    XTestFakeButtonEvent(peer, 4, True, 0);
    XTestFakeButtonEvent(peer, 4, False, 0);
    XTestFakeButtonEvent(peer, 4, True, 0);
    XTestFakeButtonEvent(peer, 4, False, 0);
    XSync(peer, False);
    tigrUpdate(app);
    tigrMouse(app, nullptr, nullptr, &b);
    EXPECT_EQ(b, 0);
}
#endif

// The sending side of an Xdnd (version 5) drag, driven step by step.
struct DragSource {
    // Borrowed from the test: the destructor destroys the window but leaves the connection open.
    Display* d;
    ::Window w;
    Atom enter, position, status, drop, finished, selection, textplain, aware;
    bool got_status = false, got_finished = false, accepted = false;
    std::string data;
    DragSource(Display* dd, const std::string& text) : d(dd), data(text) {
        // This window is not mapped. It serves as the address for the target's replies and as the
        // owner of the selection.
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
        enter = XInternAtom(d, "XdndEnter", False);
        position = XInternAtom(d, "XdndPosition", False);
        status = XInternAtom(d, "XdndStatus", False);
        drop = XInternAtom(d, "XdndDrop", False);
        finished = XInternAtom(d, "XdndFinished", False);
        selection = XInternAtom(d, "XdndSelection", False);
        textplain = XInternAtom(d, "text/plain", False);
        aware = XInternAtom(d, "XdndAware", False);
        // The target fetches the dropped data by converting XdndSelection, and the server sends
        // that request to the owner, so ownership must be taken before the drop.
        XSetSelectionOwner(d, selection, w, CurrentTime);
    }
    ~DragSource() { XDestroyWindow(d, w); }
    void send(::Window to, Atom type, long l1, long l2, long l3, long l4) {
        XEvent ev;
        memset(&ev, 0, sizeof ev);
        ev.xclient.type = ClientMessage;
        ev.xclient.window = to;
        ev.xclient.message_type = type;
        ev.xclient.format = 32;
        // Xdnd messages from the source carry its window in the first slot, which tells the target
        // where to send its status and finished replies.
        ev.xclient.data.l[0] = (long)w;
        ev.xclient.data.l[1] = l1, ev.xclient.data.l[2] = l2, ev.xclient.data.l[3] = l3, ev.xclient.data.l[4] = l4;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events that client selected.
        XSendEvent(d, to, False, NoEventMask, &ev);
        XSync(d, False);
    }
    // Handles what has already arrived and returns without waiting. Source and target run in the
    // same thread, so blocking here would stop the target from ever answering.
    void pump() {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == ClientMessage && ev.xclient.message_type == status) {
                got_status = true;
                // Bit 0 of the second slot is the target's answer whether it would accept a drop
                // at this position.
                accepted = ev.xclient.data.l[1] & 1;
            } else if (ev.type == ClientMessage && ev.xclient.message_type == finished) {
                got_finished = true;
            } else if (ev.type == SelectionRequest) {
                XSelectionRequestEvent& r = ev.xselectionrequest;
                // The data must be stored on the requestor's window before the SelectionNotify
                // goes out, since that event tells the requestor to read the property. The same
                // bytes are served for any target type asked for.
                XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                (const unsigned char*)data.data(), (int)data.size());
                XEvent n;
                memset(&n, 0, sizeof n);
                n.xselection.type = SelectionNotify;
                n.xselection.requestor = r.requestor;
                n.xselection.selection = r.selection;
                n.xselection.target = r.target;
                n.xselection.property = r.property;
                n.xselection.time = r.time;
                XSendEvent(d, r.requestor, False, NoEventMask, &n);
                XSync(d, False);
            }
        }
    }
};

TEST_F(Window, DroppedFilesComeBackWithoutScheme) {
    focus();
    const char** none = tigrDropFiles(app, nullptr, nullptr);   // announces drop support
    ASSERT_NE(none, nullptr);
    // With nothing dropped the result is an empty list ended by null, not a null pointer.
    EXPECT_EQ(none[0], nullptr);
    XSync(peer, False);
    DragSource src(peer, "file:///tmp/one%20game.tap\r\nfile:///tmp/two.z80\r\n");
    // the target says it takes drops, version 5
    Atom type;
    int fmt;
    unsigned long n, after;
    unsigned char* prop = nullptr;
    ASSERT_EQ(XGetWindowProperty(peer, win(), src.aware, 0, 1, False, XA_ATOM, &type, &fmt, &n, &after, &prop),
              Success);
    ASSERT_NE(prop, nullptr);
    // Xlib returns format 32 properties as an array of long, even where long has 64 bits, so the
    // cast must be to long.
    EXPECT_EQ(*(long*)prop, 5);
    XFree(prop);

    // The top byte of this slot is the protocol version. Bit 0 stays clear, which means that the
    // offered types fit in the three slots after it; here there is one.
    src.send(win(), src.enter, 5L << 24, (long)src.textplain, 0, 0);
    // The position packs x into the high and y into the low 16 bits: 120 and 80 give 7864400. The
    // same two numbers are expected back from tigrDropFiles below.
    src.send(win(), src.position, 0, (120L << 16) | 80, CurrentTime, 0);
    EXPECT_TRUE(poll_until([&] { tigrUpdate(app), src.pump(); }, [&] { return src.got_status; }));
    EXPECT_TRUE(src.accepted);
    src.send(win(), src.drop, 0, CurrentTime, 0, 0);
    const char** files = nullptr;
    poll_until(
        [&] {
            tigrUpdate(app);
            src.pump();
            // Fetched in the step and kept, because a call hands over the list and forgets it. If
            // the condition made the call itself, a second check would find the list empty.
            files = tigrDropFiles(app, nullptr, nullptr);
        },
        [&] { return files && files[0]; });
    ASSERT_NE(files, nullptr);
    ASSERT_NE(files[0], nullptr);
    EXPECT_STREQ(files[0], "/tmp/one game.tap");
    ASSERT_NE(files[1], nullptr);
    EXPECT_STREQ(files[1], "/tmp/two.z80");
    EXPECT_EQ(files[2], nullptr);
    int dx, dy;
    EXPECT_EQ(tigrDropFiles(app, &dx, &dy)[0], nullptr);   // forgotten after one call
    // The position outlives the list: it is still reported by the call that returns no more files.
    EXPECT_EQ(dx, 120);
    EXPECT_EQ(dy, 80);
    EXPECT_TRUE(poll_until([&] { src.pump(); }, [&] { return src.got_finished; }));
}

TEST_F(Window, ClipboardOwnedByAnotherClient) {
    focus();
    // Without an owner the result is null, not an empty string.
    EXPECT_EQ(tigrGetClipboard(app), nullptr);   // nobody owns it
    // The child writes one byte here once it owns CLIPBOARD. Without that signal the parent could
    // ask before there is an owner.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // tigrGetClipboard is a single call that needs the owner's answer before it can return the
    // text, so the owner has to run in another process.
    pid_t pid = fork();
    if (pid == 0) {
        // the other client: owns CLIPBOARD and answers UTF8_STRING requests
        Display* d = XOpenDisplay(x.display.c_str());
        // _exit skips the exit handlers and static destructors copied from the parent, so the
        // child does not touch the parent's resources. Each failing step has its own code, which
        // the check after waitpid shows.
        if (!d) _exit(2);
        ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        Atom clip = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
        XSetSelectionOwner(d, clip, w, CurrentTime);
        // Waits until the server has processed the ownership, so the byte written next is not sent
        // too early.
        XSync(d, False);
        if (write(ready[1], "k", 1) != 1) _exit(3);
        const char* text = "10 PRINT \"h\xC3\xA9llo\"";
        // Ends after one UTF8_STRING request has been served. Requests for other types are
        // answered but not counted, so the window may ask for those first.
        for (int served = 0; served < 1;) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type != SelectionRequest) continue;
            XSelectionRequestEvent& r = ev.xselectionrequest;
            XEvent n;
            memset(&n, 0, sizeof n);
            n.xselection.type = SelectionNotify;
            n.xselection.requestor = r.requestor;
            n.xselection.selection = r.selection;
            n.xselection.target = r.target;
            n.xselection.time = r.time;
            // None tells the requestor that the conversion was refused; it is replaced below once
            // the text has been stored.
            n.xselection.property = None;
            if (r.target == utf8) {
                XChangeProperty(d, r.requestor, r.property, utf8, 8, PropModeReplace, (const unsigned char*)text,
                                (int)strlen(text));
                n.xselection.property = r.property;
                served++;
            }
            XSendEvent(d, r.requestor, False, NoEventMask, &n);
            XSync(d, False);
        }
        XCloseDisplay(d);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    char* got = tigrGetClipboard(app);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "10 PRINT \"h\xC3\xA9llo\"");
    // The caller owns the returned text and releases it with free.
    free(got);
    int st;
    waitpid(pid, &st, 0);
    // Collects the child and proves that it got through to the end, having served the text as
    // UTF8_STRING.
    EXPECT_EQ(WEXITSTATUS(st), 0);
    close(ready[0]);
    close(ready[1]);
}

// Sends the message a window manager sends when the user clicks the close button, so the test
// needs no window manager.
TEST_F(Window, CloseRequestDestroysTheWindow) {
    Atom del = XInternAtom(peer, "WM_DELETE_WINDOW", False), proto = XInternAtom(peer, "WM_PROTOCOLS", False);
    focus();
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win();
    ev.xclient.message_type = proto;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)del;
    XSendEvent(peer, win(), False, NoEventMask, &ev);
    XSync(peer, False);
    // The request is already at the server, but the window counts as open until an update has read
    // it.
    EXPECT_FALSE(tigrClosed(app));
    EXPECT_TRUE(poll_until([&] { tigrUpdate(app); }, [&] { return tigrClosed(app) != 0; }));
    tigrUpdate(app);   // harmless once closed
    EXPECT_EQ(tigrDropFiles(app, nullptr, nullptr)[0], nullptr);
}

TEST_F(Window, CursorsAndOverlay) {
    EXPECT_EQ(tigrGetMouseCursor(app), 1);
    EXPECT_EQ(tigrSetMouseCursor(app, 2), 2);
    EXPECT_EQ(tigrSetMouseCursor(app, 7), 2);    // modulo 5: the current one, no change
    EXPECT_EQ(tigrSetMouseCursor(app, -1), 2);
    // 5 modulo 5 is 0, the cursor that hides the pointer.
    EXPECT_EQ(tigrSetMouseCursor(app, 5), 0);    // hidden
    EXPECT_EQ(tigrGetMouseCursor(app), 0);
    Pixel px[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(load_overlay_rgba(nullptr, 3, 2));
    ASSERT_TRUE(load_overlay_rgba(px, 3, 2));
    EXPECT_EQ(overlay->w, 3);
    // Column 2 of row 1 in a picture 3 wide is index 1 * 3 + 2 = 5, which holds the value 6.
    EXPECT_EQ(tigrGet(overlay, 2, 1), 6u);
    EXPECT_FALSE(load_overlay("not a picture", 13));
    EXPECT_EQ(overlay->w, 3);   // a refused picture keeps the old one
    // re-creating with the same zoom keeps the window; a new zoom makes a new one
    ZX_ZOOM = 2;
    ZX_FULLSCREEN = 0;
    Bitmap* before = app;
    EXPECT_TRUE(app_create("again", 0, 2));
    // The same pointer means the window was kept, so bitmaps and state that belong to it remain in
    // use.
    EXPECT_EQ(app, before);
    EXPECT_TRUE(app_create("again", 0, 3));
    tigrUpdate(app);
    EXPECT_EQ(tigrWindowScale(app), 3);
    EXPECT_EQ(overlay->w, 384);   // layers re-made at the window's size
}

}  // namespace
