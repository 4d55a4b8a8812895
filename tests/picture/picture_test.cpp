// The picture: palettes and the external palette file, the palette editor,
// screenshots and the recorder's commands, user shader files, and under a
// private Xvfb the shaders compiled and drawn, the shader choice, the TV-mode
// cycle and a broken user shader refused now and at the next start.
#include "ui/dialogs.h"
#include "ui/palette_editor.h"
#include "ui/record.h"
#include "ui/shaders.h"
#include "ui/toolkit.h"
#include "ui/window.h"
#include "app/commands.h"
#include "app/config.h"
#include "app/hooks.h"
#include "app/util.h"
#include "machine/machine.h"
#include "machine/palettes.h"
#include "media/record.h"
#include "tests/ui/xvfb.h"

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> alerts;
void catch_alert(const char* text) { alerts.push_back(text ? text : ""); }

// Each test runs in a fresh working folder with a ".Orbelune" sub-folder.
class Picture : public ::testing::Test {
  protected:
    std::string dir, old;
    void SetUp() override {
        char tmpl[] = "/tmp/orbelune-pic-XXXXXX";
        dir = mkdtemp(tmpl);
        char cwd[4096];
        old = getcwd(cwd, sizeof cwd) ? cwd : "/";
        ASSERT_EQ(chdir(dir.c_str()), 0);
        make_folder(".Orbelune");
        install_hooks();  // the layers meet as in the program
        alerts.clear();
        alert_hook = catch_alert;
    }
    void TearDown() override {
        alert_hook = nullptr;
        if (chdir(old.c_str()) != 0) return;
        const char* argv[] = {"rm", "-rf", dir.c_str(), nullptr};
        run_program(argv);
    }
    std::string file(const char* path) {
        size_t n = 0;
        char* d = readfile(path, &n);
        std::string s = d ? std::string(d, n) : std::string("<missing>");
        free(d);
        return s;
    }
};

// ---- palettes ---------------------------------------------------------------

TEST_F(Picture, PaletteChoiceSetsBloomAndExternalFilesAreChecked) {
    ZX_BLOOM = 0;
    palette_use(26, 1);   // PCW
    EXPECT_EQ(ZX_BLOOM, 90);
    EXPECT_FLOAT_EQ(1 + (ZX_BLOOM / 100.f) * (ZX_BLOOM / 100.f), 1.81f);

    uint8_t zeros[48] = {0};
    ASSERT_TRUE(pal_loadbin(zeros, sizeof zeros));
    for (int i = 0; i < 16; i++) EXPECT_EQ(ZXPalettes[33][i], 0xFF000000u) << i;
    EXPECT_EQ(file(".Orbelune/Orbelune.pal"), std::string(48, '\0'));

    uint8_t short_pal[47];
    memset(short_pal, 0x55, sizeof short_pal);
    EXPECT_FALSE(pal_loadbin(short_pal, sizeof short_pal));
    EXPECT_EQ(file(".Orbelune/Orbelune.pal"), std::string(48, '\0')) << "the saved file is left alone";
    EXPECT_EQ(ZXPalettes[33][0], 0xFF000000u);
}

// ---- the palette editor -------------------------------------------------------

struct EditorInput {
    Bitmap* bmp;
    int cx;
    // One UI frame with the pointer at (x, y) and the given buttons.
    int frame(int x, int y, int lmb, int rmb = 0) {
        ui_mx = x, ui_my = y, ui_lmb = lmb, ui_rmb = rmb;
        return draw_palette(bmp, ZXPalettes[ZX_PALETTE], ZXPaletteNames[ZX_PALETTE]);
    }
    int click(int x, int y) {
        int r = frame(x, y, 1);
        frame(x, y, 0);
        return r;
    }
    int swatch_x(int i) { return cx - 64 + 16 * (i & 7) + 8; }
    int swatch_y(int i) { return i < 8 ? 4 : 31; }   // clear of the texts
};

Pixel chosen_colour;
std::vector<Pixel> chooser_calls;
bool fake_chooser(const char*, Pixel* c) {
    chooser_calls.push_back(*c);
    *c = chosen_colour;
    return true;
}

TEST_F(Picture, PaletteEditorSwapsRecoloursAndSetsTheBorder) {
    Bitmap* bmp = tigrBitmap(384, 303);
    EditorInput in{bmp, 192};
    ZX_PALETTE = 19;   // Vivid
    uint32_t saved[16];
    memcpy(saved, ZXPalettes[19], sizeof saved);
    palette_sel[0] = palette_sel[1] = -1;
    ZXFlashFlag = 0;
    machine_browser_shown = 0;
    in.frame(0, 100, 0);

    // The swatches show the slot's colours, 0-7 above and 8-15 below.
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(tigrGet(bmp, in.swatch_x(i), in.swatch_y(i)), ZXPalettes[19][i]) << "swatch " << i;

    // Two different swatches swap.
    EXPECT_EQ(in.click(in.swatch_x(1), in.swatch_y(1)), 0);
    EXPECT_EQ(palette_sel[0], 1);
    EXPECT_EQ(in.click(in.swatch_x(10), in.swatch_y(10)), 1);
    EXPECT_EQ(ZXPalettes[19][1], saved[10]);
    EXPECT_EQ(ZXPalettes[19][10], saved[1]);
    EXPECT_EQ(palette_sel[0], -1);

    // A selected swatch blinks with colour 15 while the flash phase is on.
    in.click(in.swatch_x(2), in.swatch_y(2));
    ZXFlashFlag = 1;
    in.frame(0, 100, 0);
    EXPECT_EQ(tigrGet(bmp, in.swatch_x(2), in.swatch_y(2)), ZXPalettes[19][15]);
    ZXFlashFlag = 0;

    // The same swatch twice opens the colour chooser on its colour.
    palette_choose_colour = fake_chooser;
    chooser_calls.clear();
    chosen_colour = 0xFF123456;
    EXPECT_EQ(in.click(in.swatch_x(2), in.swatch_y(2)), 1);
    ASSERT_EQ(chooser_calls.size(), 1u);
    EXPECT_EQ(chooser_calls[0], saved[2]);
    EXPECT_EQ(ZXPalettes[19][2], 0xFF123456u);

    // A first selection and a press outside the swatches: border colour.
    ZXBorderColor = 0;
    in.click(in.swatch_x(13), in.swatch_y(13));
    EXPECT_EQ(in.click(300, 200), 0);
    EXPECT_EQ(ZXBorderColor, 13 & 7);
    EXPECT_EQ(palette_sel[0], -1);

    // Presses are ignored while the game browser is open.
    machine_browser_shown = 1;
    in.click(in.swatch_x(3), in.swatch_y(3));
    EXPECT_EQ(palette_sel[0], -1);
    machine_browser_shown = 0;

    // A right press over a swatch opens the palette menu.
    cmdkey = 0;
    in.frame(in.swatch_x(4), in.swatch_y(4), 0, 1);
    in.frame(in.swatch_x(4), in.swatch_y(4), 0, 0);
    EXPECT_EQ((uint32_t)cmdkey, cmd_key("PAL0"));

    memcpy(ZXPalettes[19], saved, sizeof saved);
    palette_choose_colour = nullptr;
    tigrFree(bmp);
}

TEST_F(Picture, PaletteEditorButtonsStepAndWrapAndTheLogListsColours) {
    Bitmap* bmp = tigrBitmap(384, 303);
    EditorInput in{bmp, 192};
    palette_sel[0] = palette_sel[1] = -1;
    ZX_PALETTE = 0;
    // With a name, the buttons sit on the colour line at y = 18.
    EXPECT_EQ(in.click(192 - 72 + 2, 18 + 3), 1);
    EXPECT_EQ(ZX_PALETTE, 33);
    EXPECT_EQ(in.click(192 + 64 + 2, 18 + 3), 1);
    EXPECT_EQ(ZX_PALETTE, 0);
    EXPECT_EQ(in.click(192 + 64 + 2, 18 + 3), 1);
    EXPECT_EQ(ZX_PALETTE, 1);

    ZX_PALETTE = 0;
    int console = ZX_CONSOLE;
    ZX_CONSOLE = 1;
    testing::internal::CaptureStdout();
    in.frame(300, 200, 1);
    in.frame(300, 200, 0);
    std::string log = testing::internal::GetCapturedStdout();
    ZX_CONSOLE = console;
    EXPECT_EQ(log.rfind("// Orbelune\n", 0), 0u) << log;
    EXPECT_NE(log.find("rgb(  18,  16,  18),rgb(   0,   0, 172),"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
    tigrFree(bmp);
}

// ---- screenshots and recordings --------------------------------------------------

TEST_F(Picture, ScreenshotsCountUpAndCleanTheirNames) {
    Bitmap* bmp = tigrBitmap(384, 303);
    for (int i = 0; i < 384 * 303; i++) bmp->pix[i] = 0xFF000000u | (uint32_t)(i * 2654435761u >> 8);
    uint8_t* screen = memory_screen();
    for (int i = 0; i < 6912; i++) screen[i] = (uint8_t)(i * 7);
    ASSERT_TRUE(screenshot("T", bmp));
    screen[0] ^= 0xFF;
    ASSERT_TRUE(screenshot("T", bmp));
    ASSERT_TRUE(screenshot("a:b/c<d>e\"f\\g|h?i*j", bmp));
    EXPECT_EQ(file("T-0000.scr"), std::string((char*)screen, 6912).replace(0, 1, 1, (char)(screen[0] ^ 0xFF)));
    EXPECT_EQ(file("T-0001.scr"), std::string((char*)screen, 6912));
    EXPECT_TRUE(is_file("a-b-c-d-e-f-g-h-i-j-0002.png"));
    EXPECT_TRUE(is_file("a-b-c-d-e-f-g-h-i-j-0002.scr"));
    Bitmap* back = tigrLoadImage("T-0001.png");
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->w, 384);
    ASSERT_EQ(back->h, 303);
    EXPECT_EQ(memcmp(back->pix, bmp->pix, 384 * 303 * 4), 0);
    tigrFree(back);
    // A screenshot that cannot be written reports it.
    EXPECT_FALSE(screenshot(std::string(300, 'x').c_str(), bmp));
    tigrFree(bmp);
}

TEST_F(Picture, RecordCommandStartsAndStopsWithCountedNames) {
    if (access("/usr/bin/ffprobe", X_OK) != 0) GTEST_SKIP() << "ffprobe not installed";
    record_ffmpeg_found = 0;   // the built-in writer, and its warning
    Bitmap* bmp = tigrBitmap(384, 303);
    Bitmap* whole = tigrBitmap(500, 400);
    rec_command(ui_cmd("REC2"));
    rec(bmp);
    EXPECT_TRUE(record_enabled());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "FFMPEG not installed.\nUsing suboptimal MPEG1 encoder.\n");
    for (int i = 0; i < 4; i++) rec(bmp);
    rec_command(ui_cmd("REC2"));
    rec(bmp);
    EXPECT_FALSE(record_enabled());
    // The next one, of the whole window, gets the next number and its size.
    rec_command(ui_cmd("REC2"));
    rec(whole);
    rec(whole);
    rec_command(ui_cmd("REC2"));
    rec(whole);
    record_ffmpeg_found = -1;
    auto probe = [](const char* f) {
        const char* argv[] = {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                              "stream=width,height,nb_read_frames", "-of", "csv=p=0", f, nullptr};
        static char out[256];
        out[0] = 0;
        run_program(argv, out, sizeof out);
        return std::string(out);
    };
    EXPECT_EQ(probe("Orbelune-0000.mp4"), "384,303,5\n");
    EXPECT_EQ(probe("Orbelune-0001.mp4"), "500,400,2\n");
    // A picture request writes a screenshot under the title.
    rec_command(ui_cmd("PIC2"));
    rec(bmp);
    bool found = false;
    for (int n = 0; n < 16 && !found; n++) found = is_file(va("Orbelune-%04x.png", n));
    EXPECT_TRUE(found);
    tigrFree(bmp);
    tigrFree(whole);
}

// ---- user shader files (no window) --------------------------------------------

const char good_fx[] = "void fxShader(out vec4 color, in vec2 coord) { color = vec4(0.0, 1.0, 0.0, 1.0); }\n";
const char broken_fx[] = "void fxShader(out vec4 color, in vec2 coord) { color = nonsense; }\n";

TEST_F(Picture, ShaderFilesNeedTheEntryPoint) {
    ASSERT_EQ(app, nullptr);
    EXPECT_FALSE(load_shaderbin(nullptr, 0));
    const char no_space[] = "void\nfxShader(out vec4 c, in vec2 u) {}";
    EXPECT_FALSE(load_shaderbin(no_space, sizeof no_space - 1));
    EXPECT_FALSE(is_file(".Orbelune/Orbelune.fx"));
    ASSERT_TRUE(load_shaderbin(good_fx, sizeof good_fx - 1));
    EXPECT_EQ(file(".Orbelune/Orbelune.fx"), good_fx);
    ASSERT_NE(shader, nullptr);
    EXPECT_STREQ(shader, good_fx);
    // Start-up keeps the saved text without writing it again.
    unlink(".Orbelune/Orbelune.fx");
    EXPECT_TRUE(config_load_shaderbin(broken_fx, sizeof broken_fx - 1));
    EXPECT_STREQ(shader, broken_fx);
    EXPECT_FALSE(is_file(".Orbelune/Orbelune.fx"));
}

// ---- under a private X server --------------------------------------------------

// One server for the whole test program (the window layer keeps its display
// connection); it is ended when the program exits.
PrivateXvfb* private_server(void) {
    static PrivateXvfb server;
    static bool up = server.start();
    return up ? &server : nullptr;
}

class Screen : public Picture {
  protected:
    Display* peer = nullptr;
    void SetUp() override {
        Picture::SetUp();
        PrivateXvfb* x = private_server();
        if (!PrivateXvfb::available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(x, nullptr) << "Xvfb is installed but did not start";
        peer = XOpenDisplay(x->display.c_str());
        ASSERT_NE(peer, nullptr);
        ZX_SHADED = ZX_CRT = ZX_RF = 0;
        ZX_BLOOM = ZX_BLUR = 0;
        free(shader);
        shader = nullptr;
        ASSERT_TRUE(app_create("Picture test", 0, 1));
    }
    void TearDown() override {
        if (app) tigrFree(app), app = nullptr;
        if (peer) XCloseDisplay(peer);
        Picture::TearDown();
    }
    // Presents app (with the shader parameters the main loop would hand over)
    // and reads the window back as 0xRRGGBB values.
    std::vector<uint32_t> show() {
        tigrSetPostFX(app, 0, 0, 0, 0);
        tigrSetPostFX2(app, 1 + (ZX_BLOOM / 100.f) * (ZX_BLOOM / 100.f), ZX_BLUR / 100.f, 0, 0);
        tigrUpdate(app);
        tigrUpdate(app);
        XSync(peer, False);
        ::Window child;
        int ox, oy;
        XTranslateCoordinates(peer, (::Window)tigrWindowId(app), DefaultRootWindow(peer), 0, 0, &ox, &oy, &child);
        XImage* img = XGetImage(peer, DefaultRootWindow(peer), ox, oy, 384, 303, AllPlanes, ZPixmap);
        std::vector<uint32_t> v;
        if (!img) return v;
        for (int y = 0; y < 303; y++)
            for (int xx = 0; xx < 384; xx++) v.push_back((uint32_t)(XGetPixel(img, xx, y) & 0xFFFFFF));
        XDestroyImage(img);
        return v;
    }
    void fill(uint32_t rgb) {   // 0xRRGGBB
        Pixel p = 0xFF000000u | (rgb >> 16 & 255) | (rgb & 0xFF00) | (rgb & 255) << 16;
        for (int i = 0; i < app->w * app->h; i++) app->pix[i] = p;
    }
    static int channel(uint32_t rgb, int shift) { return (int)(rgb >> shift & 255); }
};

TEST_F(Screen, BuiltInShadersCompileAndBrokenTextIsExplained) {
    char log[2300];
    EXPECT_TRUE(shader_check(shader_tigr, strlen(shader_tigr), log, sizeof log)) << log;
    EXPECT_TRUE(shader_check(shader_orbelune, strlen(shader_orbelune), log, sizeof log)) << log;
    EXPECT_FALSE(shader_check(broken_fx, strlen(broken_fx), log, sizeof log));
    EXPECT_NE(strstr(log, "shader compile error : "), nullptr) << log;
    const char no_entry[] = "void other() {}";
    EXPECT_FALSE(shader_check(no_entry, strlen(no_entry), log, sizeof log));
    EXPECT_NE(strstr(log, "shader link error : "), nullptr) << log;
}

TEST_F(Screen, PlainShaderShowsPixelsWithBloomAndTheCrtBendsThePicture) {
    ASSERT_EQ(shader_in_use, SHADER_PLAIN);
    // A grey picture with a white frame one pixel wide.
    fill(0x646464);
    for (int x = 0; x < 384; x++) app->pix[x] = app->pix[302 * 384 + x] = 0xFFFFFFFF;
    for (int y = 0; y < 303; y++) app->pix[y * 384] = app->pix[y * 384 + 383] = 0xFFFFFFFF;
    std::vector<uint32_t> plain = show();
    ASSERT_EQ(plain.size(), 384u * 303u);
    EXPECT_EQ(plain[0], 0xFFFFFFu);
    EXPECT_EQ(plain[383], 0xFFFFFFu);
    EXPECT_EQ(plain[151 * 384 + 192], 0x646464u);
    EXPECT_EQ(plain[1 * 384 + 1], 0x646464u);

    ZX_BLOOM = 90;   // factor 1.81: 100 becomes 181
    std::vector<uint32_t> bright = show();
    EXPECT_NEAR(channel(bright[151 * 384 + 192], 8), 181, 1);
    ZX_BLOOM = 0;

    ZX_CRT = 1;
    app_apply_shader();
    ASSERT_EQ(shader_in_use, SHADER_CRT);
    std::vector<uint32_t> tube = show();
    // The corners fall outside the curved picture and fade to black; the
    // frame is pushed out of the edges; the centre keeps its grey.
    EXPECT_EQ(tube[0], 0u);
    EXPECT_EQ(tube[302 * 384 + 383], 0u);
    EXPECT_LT(channel(tube[151 * 384 + 0], 8), 0x64);
    EXPECT_NEAR(channel(tube[151 * 384 + 192], 8), 0x64, 2);
    ZX_CRT = 0;
    app_apply_shader();
    EXPECT_EQ(shader_in_use, SHADER_PLAIN);
}

TEST_F(Screen, CrtBendFindsWhereTheCurvedPictureShowsAPoint) {
    ZX_CRT = 1;
    app_apply_shader();
    ASSERT_EQ(shader_in_use, SHADER_CRT);
    // Small white squares near the corners, where the curvature moves the
    // picture most, and at the middle of two edges, where it does not; each is
    // found on the screen and its centre bent back into the bitmap.
    struct { int x, y; bool moved; } spots[] = {{6, 6, true},    {376, 6, true},  {6, 295, true},
                                                {376, 295, true}, {190, 6, false}, {6, 150, false}};
    for (auto sp : spots) {
        SCOPED_TRACE(testing::Message() << "square at " << sp.x << "," << sp.y);
        fill(0x000000);
        for (int dy = 0; dy < 2; dy++)
            for (int dx = 0; dx < 2; dx++) app->pix[(sp.y + dy) * 384 + sp.x + dx] = 0xFFFFFFFF;
        std::vector<uint32_t> v = show();
        double sx = 0, sy = 0;
        int n = 0;
        for (int y = 0; y < 303; y++)
            for (int x = 0; x < 384; x++)
                if (channel(v[y * 384 + x], 8) > 0x80) sx += x + 0.5, sy += y + 0.5, n++;
        ASSERT_GT(n, 0);
        sx /= n, sy /= n;
        // The picture really is moved at the corners...
        if (sp.moved) {
            EXPECT_GT(std::hypot(sx - (sp.x + 1), sy - (sp.y + 1)), 1.0);
        }
        // ...and the bend finds the square again.
        crt_bend(&sx, &sy, 384, 303);
        EXPECT_NEAR(sx, sp.x + 1, 0.75);
        EXPECT_NEAR(sy, sp.y + 1, 0.75);
    }
    ZX_CRT = 0;
}

TEST_F(Screen, ShaderChoiceAndTheTvCycle) {
    // Both asked for: both off, a warning, the plain shader.
    ZX_CRT = ZX_SHADED = 1;
    ASSERT_TRUE(load_shaderbin(good_fx, sizeof good_fx - 1));
    app_apply_shader();
    EXPECT_EQ(ZX_CRT + ZX_SHADED, 0);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "Both internal+external shaders are not yet supported.");
    EXPECT_EQ(shader_in_use, SHADER_PLAIN);

    // The TV cycle with a user shader on file: off, crt, rf, rf+crt, user.
    set_text(&ZX_SHADER, "green.fx");
    tv_mode = -1;
    struct { int rf, crt, shaded, in_use; } steps[] = {
        {0, 1, 0, SHADER_CRT}, {1, 0, 0, SHADER_PLAIN}, {1, 1, 0, SHADER_CRT},
        {0, 0, 1, SHADER_EXTERNAL}, {0, 0, 0, SHADER_PLAIN}};
    for (auto s : steps) {
        dispatch((int)cmd_key("TV"), nullptr);
        SCOPED_TRACE(testing::Message() << "mode " << tv_mode);
        EXPECT_EQ(ZX_RF, s.rf);
        EXPECT_EQ(ZX_CRT, s.crt);
        EXPECT_EQ(ZX_SHADED, s.shaded);
        EXPECT_EQ(shader_in_use, s.in_use);
    }
    dispatch((int)cmd_key("TV"), "4");
    fill(0x000000);
    std::vector<uint32_t> v = show();
    EXPECT_EQ(v[151 * 384 + 192], 0x00FF00u) << "the user shader draws";
    // Without a user shader on record the cycle has four modes.
    set_text(&ZX_SHADER, nullptr);
    dispatch((int)cmd_key("TV"), "3");
    dispatch((int)cmd_key("TV"), nullptr);
    EXPECT_EQ(tv_mode, 0);
    ZX_RF = 0;
}

TEST_F(Screen, BrokenUserShaderIsReportedAndChangesNothingAlsoAtTheNextStart) {
    ASSERT_TRUE(load_shaderbin(good_fx, sizeof good_fx - 1));
    ZX_SHADED = 1;
    app_apply_shader();
    ASSERT_EQ(shader_in_use, SHADER_EXTERNAL);
    alerts.clear();

    // Loading a broken one: the driver's log is shown; the file, the text in
    // use, the setting and the picture stay as they were.
    EXPECT_FALSE(load_shaderbin(broken_fx, sizeof broken_fx - 1));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("shader compile error : "), std::string::npos) << alerts[0];
    EXPECT_EQ(file(".Orbelune/Orbelune.fx"), good_fx);
    EXPECT_STREQ(shader, good_fx);
    EXPECT_EQ(ZX_SHADED, 1);
    EXPECT_EQ(shader_in_use, SHADER_EXTERNAL);
    // Dropped on the window, the loader's hook refuses it the same way.
    ZX_SHADED = 0;
    EXPECT_FALSE(config_load_shaderbin(broken_fx, sizeof broken_fx - 1));
    EXPECT_EQ(ZX_SHADED, 0);
    EXPECT_EQ(file(".Orbelune/Orbelune.fx"), good_fx);
    fill(0x000000);
    EXPECT_EQ(show()[151 * 384 + 192], 0x00FF00u);

    // The next start finds a saved shader that no longer compiles: it is
    // reported once and skipped, and the program goes on with the plain one.
    tigrFree(app);
    app = nullptr;
    ASSERT_TRUE(writefile(".Orbelune/Orbelune.fx", broken_fx, sizeof broken_fx - 1));
    ZX_SHADED = 1;
    alerts.clear();
    ASSERT_TRUE(config_load_shaderbin(broken_fx, sizeof broken_fx - 1));
    ASSERT_TRUE(app_create("Picture test", 0, 1));
    app_apply_shader();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("shader compile error : "), std::string::npos);
    EXPECT_EQ(ZX_SHADED, 0);
    EXPECT_EQ(shader_in_use, SHADER_PLAIN);
    fill(0x646464);
    EXPECT_EQ(show()[151 * 384 + 192], 0x646464u);
}

}  // namespace
