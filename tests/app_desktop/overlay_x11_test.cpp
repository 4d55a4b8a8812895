// The overlay of the real program on a private Xvfb display, driven with the
// pointer: the toolbar sliding in, its screenshot, About and reset buttons,
// Escape closing a dialog, the deck of quick saves, the tape counter and bar,
// and the window fitting a 1280 x 1024 screen at the default zoom.
// With ORBELUNE_SHOTS set to a folder, the grabbed windows are written there.
#include "data/roms.h"
#include <gtest/gtest.h>

#include <dirent.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <fstream>
#include <set>
#include <sstream>

#include "app/config.h"
#include "app/commands.h"
#include "ui/menus.h"
#include "ui/overlay.h"
#include "ui/toolkit.h"
#include "ui/window.h"

#include "dialog_layout.h"
#include "x11_harness.h"

namespace {

using x11::ini_value;
using x11::slurp;
using x11::spit;

// A TAP of a BASIC loader and a 6912-byte screen: long enough for the tape
// counter to roll while it plays.
std::string screen_tap() {
    std::string data(1, (char)0xFF);
    for (int i = 0; i < 6912; i++) data += (char)(i * 37 + (i >> 5));
    return x11::tap_block(x11::tap_header(3, "picture", 6912, 0x4000, 0x8000)) + x11::tap_block(data);
}

// Pixels as 0xAABBGGRR.
inline int luma(uint32_t p) { return ((p & 255) + ((p >> 8) & 255) + ((p >> 16) & 255)) / 3; }

class Overlay : public x11::ProgramTest {
protected:
    // A plain look at zoom 1 (the window shows the machine's own pixels), plus extra settings.
    void settings(const std::string& extra = "", bool zoom1 = true) {
        spit(dir + "/.Orbelune/Orbelune.ini",
             std::string(zoom1 ? "ZX_ZOOM=1\n" : "") +
                 "ZX=48\nZX_RF=0\nZX_CRT=0\nZX_BLUR=0\nZX_BLOOM=0\nZX_GRAIN=0\nZX_ULAPLUS=0\nZX_CONSOLE=1\n"
                 "ZX_RESUME=0\nZX_PAUSE=0\n" +
                 extra);
    }
    x11::Shot shot(const char* name = nullptr) {
        x11::Shot s = x11::grab(dpy, win);
        if (const char* d = getenv("ORBELUNE_SHOTS"); d && name)
            stbi_write_png((std::string(d) + "/" + name + ".png").c_str(), s.w, s.h, 4, s.px.data(), s.w * 4);
        return s;
    }
    // The 48K start screen is up: the copyright line at the bottom of the paper.
    void wait_for_start_screen() {
        ASSERT_TRUE(x11::wait_until(
            [&] {
                x11::Shot s = shot();
                if (s.w < 384) return false;
                return start_screen(s);
            },
            15000))
            << "the start screen did not appear";
    }
    // The 48K start screen: light paper and the copyright line at its bottom
    // (Sinclair's or the substitute ROM's).
    static bool start_screen(const x11::Shot& s) {
        int ink = 0, light = 0;
        for (int y = 55 + 184; y < 55 + 192; y++)
            for (int x = 64; x < 64 + 200; x++) ink += luma(s.at(x, y)) < 64;
        for (int x = 64; x < 64 + 200; x++) light += luma(s.at(x, 55 + 100)) > 150;
        return light == 200 && ink > 100 && ink < 1000;
    }
    // The editor after ENTER: light paper, no copyright line. The first cell
    // of the bottom row may hold the cursor (the Sinclair ROM's flashing K,
    // the substitute ROM's solid block); its line starts one cell further in.
    static bool editor_screen(const x11::Shot& s) {
        int ink = 0, light = 0;
        for (int y = 55 + 184; y < 55 + 192; y++)
            for (int x = 64 + 8; x < 64 + 200; x++) ink += luma(s.at(x, y)) < 64;
        for (int x = 64; x < 64 + 200; x++) light += luma(s.at(x, 55 + 100)) > 150;
        return light == 200 && ink < 20;
    }
    // Columns of row y, counted from the right edge, darker than the border.
    static int dark_columns(const x11::Shot& s, int y) {
        int n = 0;
        int border = luma(s.at(10, y));
        for (int x = s.w - 1; x >= 0 && luma(s.at(x, y)) < border - 40; x--) n++;
        return n;
    }
    void toolbar_open() {
        x11::pointer(dpy, win, 383, 150);
        ASSERT_TRUE(x11::wait_until([&] { return dark_columns(shot(), 1) >= 60; }, 30000)) << "the toolbar did not open";
    }
    void click(int x, int y, unsigned b = 1) {
        x11::pointer(dpy, win, x, y);
        x11::sleep_ms(60);
        // A quick click (the program takes one that ends between two polls
        // from the X events); the pointer stays where it clicked for a few
        // frames after.
        x11::button(dpy, b, true);
        x11::sleep_ms(5);
        x11::button(dpy, b, false);
        x11::sleep_ms(400);
    }
    std::vector<std::string> files_ending(const std::string& suffix) {
        std::vector<std::string> out;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                    out.push_back(n);
            }
            closedir(d);
        }
        return out;
    }
};

// Row of toolbar button i (no quit button in a window): y of its middle.
int button_y(int i) { return 4 + 11 * i + 4; }
const int kButtonX = 384 - 62 + 6 + 3;

TEST_F(Overlay, ToolbarSlidesInAtTheRightEdgeOnly) {
    settings();
    launch();
    wait_for_start_screen();
    x11::pointer(dpy, win, 192, 151);
    x11::sleep_ms(300);
    x11::Shot centre = shot("centre");
    EXPECT_EQ(dark_columns(centre, 1), 0) << "a panel is drawn with the pointer at the centre";
    int left = 0, border = luma(centre.at(192, 1));
    while (left < 100 && luma(centre.at(left, 1)) < border - 40) left++;
    EXPECT_EQ(left, 0) << "the left panel is drawn with the pointer at the centre";
    // at the right edge the strip widens frame by frame up to 62 pixels
    x11::pointer(dpy, win, 382, 151);
    std::set<int> widths;
    int last = 0;
    bool shrank = false;
    x11::wait_until(
        [&] {
            int w = dark_columns(shot(), 1);
            if (w < last) shrank = true;
            last = w;
            widths.insert(w);
            return w >= 60;
        },
        5000);
    shot("toolbar");
    EXPECT_GE(last, 60);
    EXPECT_LE(last, 63);
    EXPECT_FALSE(shrank);
    EXPECT_GE(widths.size(), 3u) << "the toolbar appeared at once instead of sliding in";
    quit();
}

TEST_F(Overlay, ScreenshotButtonLeftIsTheMachineRightTheWindow) {
    settings();
    launch();
    wait_for_start_screen();
    toolbar_open();
    click(kButtonX, button_y(1));
    ASSERT_TRUE(x11::wait_until([&] { return files_ending("-0000.png").size() == 1; }, 30000)) << "no screenshot";
    x11::sleep_ms(200);
    click(kButtonX, button_y(1), 3);
    ASSERT_TRUE(x11::wait_until([&] { return files_ending("-0001.png").size() == 1; }, 30000)) << "no UI screenshot";
    x11::sleep_ms(200);
    auto column_luma = [&](const std::string& name) {
        int w, h, n;
        unsigned char* px = stbi_load((dir + "/" + name).c_str(), &w, &h, &n, 4);
        EXPECT_NE(px, nullptr) << name;
        if (!px) return -1;
        EXPECT_EQ(w, 384);
        EXPECT_EQ(h, 303);
        unsigned char* p = px + (2 * w + w - 20) * 4;   // row 2, inside the toolbar's strip
        int l = (p[0] + p[1] + p[2]) / 3;
        stbi_image_free(px);
        return l;
    };
    int machine = column_luma(files_ending("-0000.png")[0]);
    int with_ui = column_luma(files_ending("-0001.png")[0]);
    EXPECT_GT(machine, with_ui + 40) << "the left click's picture has the toolbar, or the right click's has not";
    EXPECT_EQ(files_ending("-0000.scr").size(), 1u);
    quit();
}

TEST_F(Overlay, AboutDialogOpensAndEscapeClosesIt) {
    settings();
    launch();
    wait_for_start_screen();
    toolbar_open();
    int border = luma(shot().at(100, 151));
    click(kButtonX, button_y(14));   // "i"
    ASSERT_TRUE(x11::wait_until([&] { return luma(shot().at(100, 151)) < border - 80; }, 30000))
        << "no dialog band after the About button";
    x11::Shot about = shot("about");
    // the band holds text: bright pixels in the middle rows
    int text = 0;
    for (int y = 100; y < 200; y++)
        for (int x = 40; x < 340; x++) text += luma(about.at(x, y)) > 200;
    EXPECT_GT(text, 200);
    x11::pointer(dpy, win, 192, 20);
    x11::tap(dpy, XK_Escape);
    EXPECT_TRUE(x11::wait_until([&] { return luma(shot().at(100, 151)) > border - 20; }, 30000))
        << "Escape did not close the dialog";
    quit();
}

TEST_F(Overlay, HeldResetGlitchesAndReleaseResets) {
    settings();
    launch();
    wait_for_start_screen();
    // the machine types: ENTER leaves the start screen for the editor
    x11::tap(dpy, XK_Return);
    ASSERT_TRUE(x11::wait_until([&] { return editor_screen(shot()); }, 30000)) << "ENTER did not leave the start screen";
    toolbar_open();
    x11::pointer(dpy, win, kButtonX, button_y(3));
    x11::sleep_ms(100);
    x11::button(dpy, 1, true);
    bool noise = x11::wait_until(
        [&] {
            x11::Shot s = shot();
            std::set<uint32_t> greys;
            for (int x = 0; x < 300; x++) greys.insert(s.at(x, 100));
            return greys.size() > 60;
        },
        5000);
    shot("glitch");
    x11::button(dpy, 1, false);
    EXPECT_TRUE(noise) << "no grey noise while the reset button is held";
    x11::pointer(dpy, win, 192, 151);
    wait_for_start_screen();   // the reset brought the start screen back
    quit();
}

TEST_F(Overlay, DeckSavesIntoItsFirstSlotAndLoadsItBack) {
    settings();
    launch();
    wait_for_start_screen();
    toolbar_open();
    // slot 0 (live) sits below the 19 buttons, slot 1 under it
    int deck_top = 4 + 19 * 11 + 6, x = 384 - 30;
    x11::Shot before = shot("deck_before");
    // slot 1 ends at the window's foot; its lowest rows show beside the
    // two-line hint there, which leaves the open panel uncovered
    int y1 = deck_top + 2 * DECK_H - 3;
    ASSERT_EQ(y1, 303 - 3) << "the deck moved: slot 1 no longer ends at the window's foot";
    click(x, deck_top + 20);
    // the thumbnail of the start screen: its light paper where the strip was dark
    ASSERT_TRUE(x11::wait_until([&] { return luma(shot().at(x, y1)) > luma(before.at(x, y1)) + 60; }, 30000))
        << "no thumbnail in slot 1";
    shot("deck_saved");
    // leave the start screen, then load slot 1
    x11::pointer(dpy, win, 192, 151);
    x11::tap(dpy, XK_Return);
    ASSERT_TRUE(x11::wait_until([&] { return editor_screen(shot()); }, 30000)) << "ENTER did not leave the start screen";
    toolbar_open();
    shot("deck_edited");
    click(x, y1);
    x11::pointer(dpy, win, 192, 151);
    x11::sleep_ms(300);
    shot("deck_loaded");
    wait_for_start_screen();
    quit();
}

TEST_F(Overlay, TapeCounterRollsAndTheBarSeeks) {
    settings("ZX_FLASHLOAD=0\nZX_FASTTAPE=0\nZX_TAPECOUNTER=1\nZX_AUTOLOAD=1\n");
    spit(dir + "/picture.tap", screen_tap());
    launch({dir + "/picture.tap"});
    x11::pointer(dpy, win, 192, 100);
    // three digits at the bottom centre, changing as the tape plays
    int cy = 303 * 13 / 14, cx = 384 / 2 - 10;
    std::set<std::string> looks;
    x11::wait_until(
        [&] {
            x11::Shot s = shot();
            std::string look;
            for (int y = cy; y < cy + 8; y++)
                for (int x = cx; x < cx + 21; x++) look += luma(s.at(x, y)) > 200 ? '#' : '.';
            if (look.find('#') != std::string::npos) looks.insert(look);
            return looks.size() >= 3;
        },
        30000);
    shot("counter");
    EXPECT_GE(looks.size(), 3u) << "the tape counter did not show or roll";
    // the bar: the played part is solid in the block's colour, the rest is
    // blended over the picture; pressing on the bottom row seeks there
    const int played = 384 / 10, probe = 384 * 6 / 10;
    auto press_bar = [&](int x) {
        x11::pointer(dpy, win, x, 302);
        x11::sleep_ms(60);
        x11::button(dpy, 1, true);
        x11::sleep_ms(200);
        x11::button(dpy, 1, false);
        x11::sleep_ms(100);
    };
    // back to a fifth of the tape: from there the probe is seconds of tape away
    press_bar(384 / 5);
    x11::Shot before = shot();
    ASSERT_NE(before.at(probe, 302), before.at(played, 302)) << "the bar is solid beyond the played part";
    press_bar(384 * 7 / 10);
    EXPECT_TRUE(x11::wait_until(
        [&] {
            x11::Shot s = shot();
            return s.at(probe, 302) == s.at(played, 302) && s.at(probe, 301) == s.at(played, 301);
        },
        3000))
        << "the played part of the bar did not reach the pointer";
    shot("seeked");
    quit();
}

// Where a menu's combo lies in the 384 x 303 window: the menu is built here
// the same way the program builds it, and its bar measured.
dialog_layout::Bar combo_bar(void (*menu)(void), const char* text) {
    if (!app) app = tigrBitmap(384, 303);
    if (!dialog) dialog = tigrBitmap(384, 303);
    ZX = 48, ZX_PENTAGON = 0;
    menu();
    int i = dialog_layout::find(text);
    EXPECT_GE(i, 0) << text;
    dialog_layout::Bar b = dialog_layout::bar(dialog, i < 0 ? 0 : i);
    ui_dialog_new(nullptr);
    return b;
}

TEST_F(Overlay, MenuCombosSetCpuSpeedAndTurboLoading) {
    settings("ZX_FPSMUL=100\nZX_FASTTAPE=0\nZX_TURBOROM=0\n");
    launch();
    wait_for_start_screen();
    auto drag_right = [&](dialog_layout::Bar b) {
        x11::pointer(dpy, win, (b.x0 + b.x1) / 2, b.y);
        x11::sleep_ms(100);
        x11::button(dpy, 1, true);
        for (int k = 1; k <= 10; k++) {
            x11::pointer(dpy, win, (b.x0 + b.x1) / 2 + (b.x1 - 2 - (b.x0 + b.x1) / 2) * k / 10, b.y);
            x11::sleep_ms(40);
        }
        x11::sleep_ms(100);
        x11::button(dpy, 1, false);
        x11::sleep_ms(300);
    };
    int border = luma(shot().at(100, 151));
    auto menu_open = [&] { return luma(shot().at(5, 151)) < border - 80; };
    // the Model menu's CPU speed to 400%, the Loading menu's combo to Turbo
    toolbar_open();
    click(kButtonX + 10, button_y(4));   // " 48K": its leading space is no part of it
    ASSERT_TRUE(x11::wait_until(menu_open, 30000)) << "the Model menu did not open";
    x11::sleep_ms(500);
    shot("model_menu");
    drag_right(combo_bar(menu_model, "CPU speed"));
    shot("model_menu_400");
    x11::tap(dpy, XK_Escape);
    ASSERT_TRUE(x11::wait_until([&] { return !menu_open(); }, 30000));
    toolbar_open();
    click(kButtonX, button_y(5));
    ASSERT_TRUE(x11::wait_until(menu_open, 30000)) << "the Loading menu did not open";
    x11::sleep_ms(500);
    drag_right(combo_bar(menu_loading, "Real-time"));
    shot("loading_menu_turbo");
    x11::tap(dpy, XK_Escape);
    ASSERT_TRUE(x11::wait_until([&] { return !menu_open(); }, 30000));
    quit();
    std::string ini = slurp(dir + "/.Orbelune/Orbelune.ini");
    EXPECT_EQ(ini_value(ini, "ZX_FPSMUL"), "400");
    EXPECT_EQ(ini_value(ini, "ZX_FASTTAPE"), "1");
    EXPECT_EQ(ini_value(ini, "ZX_TURBOROM"), "1");
}

TEST_F(Overlay, UnboundFunctionKeyShowsTheAssignHint) {
    settings();   // no function key is bound by default
    launch();
    wait_for_start_screen();
    // where F5 sits in the Keyboard menu
    if (!app) app = tigrBitmap(384, 303);
    if (!dialog) dialog = tigrBitmap(384, 303);
    menu_keyboard();
    int f5 = dialog_layout::find("F5");
    ASSERT_GE(f5, 0);
    int fx = dialog_layout::x_of(dialog, f5) + options[f5].width / 2, fy = dialog_layout::rows(dialog)[f5] + 4;
    ui_dialog_new(nullptr);
    toolbar_open();
    int border = luma(shot().at(100, 151));
    click(kButtonX, button_y(11));
    ASSERT_TRUE(x11::wait_until([&] { return luma(shot().at(5, 151)) < border - 80; }, 30000))
        << "the Keyboard menu did not open";
    // the notification rises from the bottom with the hint
    x11::pointer(dpy, win, fx, fy);
    // the hint is far wider than any toolbar tooltip: its text spans most of the window
    auto text_width = [&](const x11::Shot& s) {
        int left = 384, right = -1;
        for (int y = 303 - 24; y < 303; y++) {
            int n = 0;
            for (int x = 0; x < 384; x++) n += luma(s.at(x, y)) > 200;
            if (n > 300) continue;   // the strip's edge line
            for (int x = 0; x < 384; x++)
                if (luma(s.at(x, y)) > 200) left = x < left ? x : left, right = x > right ? x : right;
        }
        return right - left;
    };
    EXPECT_TRUE(x11::wait_until([&] { return text_width(shot()) > 230; }, 30000))
        << "no assign hint while over F5 at " << fx << "," << fy;
    shot("f5_hint");
    quit();
}

TEST_F(Overlay, DefaultZoomWindowFitsTheScreen) {
    settings("", false);
    launch();
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(dpy, win, &a));
    EXPECT_LE(a.width, 1280);
    EXPECT_LE(a.height, 1024);
    EXPECT_EQ(a.width % 384, 0);
    EXPECT_GE(a.width, 384 * 3) << "not the largest zoom that fits";
    quit();
    EXPECT_EQ(ini_value(slurp(dir + "/.Orbelune/Orbelune.ini"), "ZX_ZOOM"), "4") << "the setting was changed";
}

// ---- a first start, messages and dialogs that leave the machine running ------------

// A 48K snapshot whose program steps the border colour once a frame (its own
// IM 2 handler, so it runs the same on any ROM).
std::string border_cycle_sna() {
    std::string mem(49152, '\0');
    auto at = [&](int addr) -> char& { return mem[addr - 0x4000]; };
    const unsigned char code[] = {0xFB, 0x76, 0x3C, 0xE6, 0x07, 0xD3, 0xFE, 0x18, 0xF7};  // EI HALT INC A AND 7 OUT JR
    for (size_t i = 0; i < sizeof code; i++) at(0x8000 + (int)i) = (char)code[i];
    for (int i = 0; i < 257; i++) at(0x9000 + i) = (char)0x95;  // the IM 2 table
    at(0x9595) = (char)0xFB, at(0x9596) = (char)0xC9;            // EI RET
    at(0xFF00) = 0x00, at(0xFF01) = (char)0x80;                   // PC on the stack
    std::string h(27, '\0');
    h[0] = (char)0x90;   // I
    h[19] = 0x04;        // IFF2
    h[23] = 0x00, h[24] = (char)0xFF;  // SP
    h[25] = 2;           // IM 2
    h[26] = 1;           // border
    return h + mem;
}

class FirstStart : public Overlay {
protected:
    // The border colours seen at the window's top-left corner within ms.
    std::set<uint32_t> border_colours(int ms) {
        std::set<uint32_t> seen;
        x11::wait_until(
            [&] {
                seen.insert(x11::pixel(dpy, win, 4, 4) & 0xFFFFFF);
                return seen.size() >= 4;
            },
            ms);
        return seen;
    }
    // Red pixels in the paper area (the snapshot's screen is all black).
    int red_in_paper(const x11::Shot& s) {
        int n = 0;
        for (int y = 55; y < 55 + 192; y++)
            for (int x = 64; x < 64 + 256; x++) {
                uint32_t p = s.at(x, y);
                n += (p & 255) > 150 && ((p >> 8) & 255) < 80 && ((p >> 16) & 255) < 80;
            }
        return n;
    }
    // Cyan pixels in a rectangle.
    static int cyan(const x11::Shot& s, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1 && y < s.h; y++)
            for (int x = x0; x < x1 && x < s.w; x++) {
                uint32_t p = s.at(x, y);
                n += (p & 255) < 100 && ((p >> 8) & 255) > 180 && ((p >> 16) & 255) > 180;
            }
        return n;
    }
    // A stand-in dialog tool that waits for the file "go", then answers.
    void waiting_tool(const std::string& name, const std::string& answer) {
        spit(stubs + "/" + name, "#!/bin/sh\necho \"$@\" >> \"" + dir + "/" + name + ".log\"\nwhile [ ! -e \"" + dir +
                                     "/go\" ]; do sleep 0.05; done\necho '" + answer + "'\n");
        chmod((stubs + "/" + name).c_str(), 0755);
    }
};

TEST_F(FirstStart, EscapeInAFreshFolderShowsTheBrowserWithItsOpenFolderButton) {
    settings();
    launch();
    wait_for_start_screen();
    x11::Shot before = shot("first_start");
    int cyan_before = cyan(before, 0, 10, 200, 30);
    x11::pointer(dpy, win, 192, 151);
    x11::tap(dpy, XK_Escape);
    // the local page: "[ Open folder ]" in cyan under the tabs
    ASSERT_TRUE(x11::wait_until([&] { return cyan(shot(), 0, 10, 200, 30) > cyan_before + 100; }, 30000))
        << "Escape did not open the browser on its Open folder button";
    shot("first_browser");
    // the button asks for a folder, in a dialog of the desktop's tool
    waiting_tool("zenity", dir + "/games");
    mkdir((dir + "/games").c_str(), 0755);
    spit(dir + "/games/border.tap", x11::border_tap());
    click(30, 18);
    ASSERT_TRUE(x11::wait_until([&] { return !slurp(dir + "/zenity.log").empty(); }, 30000)) << "no folder dialog";
    EXPECT_NE(slurp(dir + "/zenity.log").find("--directory"), std::string::npos);
    spit(dir + "/go", "");
    // the chosen folder is listed: border.tap with its number
    EXPECT_TRUE(x11::wait_until([&] { return slurp(dir + "/stdout.txt").find("scanning `" + dir + "/games` folder") !=
                                             std::string::npos; },
                                30000))
        << slurp(dir + "/stdout.txt");
    shot("first_folder");
    quit();
    EXPECT_EQ(ini_value(slurp(dir + "/.Orbelune/Orbelune.ini"), "ZX_BROWSER"), "1") << "the catalogue setting was switched off";
}

TEST_F(FirstStart, AMessageLeavesTheMachineRunning) {
    settings();
    // an xmessage that stays until the test lets it go, as a person would
    spit(stubs + "/xmessage", "#!/bin/sh\necho \"$@\" >> \"" + dir + "/xmessage.log\"\nwhile [ ! -e \"" + dir +
                                  "/go\" ]; do sleep 0.05; done\n");
    spit(dir + "/cycle.sna", border_cycle_sna());
    launch({dir + "/cycle.sna", dir + "/missing.tap"});
    // the message: a red "Oops!" over the machine's black paper
    ASSERT_TRUE(x11::wait_until([&] { return red_in_paper(shot()) > 20; }, 30000))
        << "no message in the window; xmessage: " << slurp(dir + "/xmessage.log");
    shot("message");
    std::set<uint32_t> seen = border_colours(10000);
    EXPECT_GE(seen.size(), 4u) << "the frames stopped while the message is open";
    EXPECT_EQ(slurp(dir + "/xmessage.log"), "") << "the message went to xmessage";
    EXPECT_NE(slurp(dir + "/stderr.txt").find("missing.tap"), std::string::npos);
    spit(dir + "/go", "");
    quit();
}

TEST_F(FirstStart, TheOpenButtonAsksForAFileWhileTheMachineRuns) {
    settings("ZX_PAUSE=1\n");  // paused without the focus, as by default
    spit(dir + "/cycle.sna", border_cycle_sna());
    spit(dir + "/border.tap", x11::border_tap());
    waiting_tool("zenity", dir + "/border.tap");
    launch({dir + "/cycle.sna"});
    ASSERT_GE(border_colours(15000).size(), 4u) << "the snapshot does not run";
    toolbar_open();
    shot("toolbar_open");
    click(kButtonX, button_y(16));   // "Open"
    ASSERT_TRUE(x11::wait_until([&] { return !slurp(dir + "/zenity.log").empty(); }, 30000)) << "no file dialog";
    EXPECT_NE(slurp(dir + "/zenity.log").find("--file-selection"), std::string::npos);
    // the dialog's window takes the focus, as a real one would: the machine runs on
    Window other = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 500, 500, 50, 50, 0, 0, 0);
    XMapWindow(dpy, other);
    XSync(dpy, False);
    x11::wait_until([&] {
        XWindowAttributes a;
        return XGetWindowAttributes(dpy, other, &a) && a.map_state == IsViewable;
    }, 10000);
    x11::focus(dpy, other);
    x11::pointer(dpy, other, 10, 10);
    EXPECT_GE(border_colours(10000).size(), 4u) << "the frames stopped while the file dialog is open";
    x11::focus(dpy, win);
    spit(dir + "/go", "");
    EXPECT_TRUE(x11::wait_until([&] { return x11::window_name(dpy, win).find("border.tap") != std::string::npos; },
                                30000))
        << "the chosen file was not opened; title " << x11::window_name(dpy, win);
    quit();
}

}  // namespace
