// The dialogs and option menus drawn on a window-sized layer without a
// display: where their rows, boxes and bars land, and what their entries do.
// With ORBELUNE_SHOTS set to a folder, every rendered dialog is also written
// there as a PNG for a look by eye.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/config.h"
#include "app/util.h"
#include "machine/machine.h"
#include "machine/palettes.h"
#include "ui/menus.h"
#include "ui/toolkit.h"
#include "ui/window.h"

namespace {

// A window bitmap and its dialog layer at zoom 2.
struct Screen {
    Screen() {
        if (!app) app = tigrBitmap(768, 606);
        if (!dialog) dialog = tigrBitmap(app->w, app->h);
        ui_mx = ui_my = -100, ui_lmb = ui_rmb = ui_click = 0;
        ui_esc = 0;
    }
};

// Renders the open dialog until its opening animation has settled.
void settle(const char* shot = nullptr) {
    for (int i = 0; i < 60; i++) ui_dialog_render(dialog, 0);
    if (const char* dir = getenv("ORBELUNE_SHOTS"); dir && shot) tigrSaveImage(va("%s/%s.png", dir, shot), dialog);
}

// Pixels of the layer that are opaque and bright (drawn text or lines).
bool lit(int x, int y) {
    if (x < 0 || y < 0 || x >= dialog->w || y >= dialog->h) return false;
    Pixel p = dialog->pix[(size_t)y * dialog->w + x];
    return (p >> 24) > 0xF0 && ((p & 0xFF) > 0x80 || ((p >> 8) & 0xFF) > 0x80 || ((p >> 16) & 0xFF) > 0x80);
}

// Leftmost and rightmost lit columns between two rows (inclusive); -1 when none.
void lit_span(int y0, int y1, int* left, int* right) {
    *left = *right = -1;
    for (int y = y0; y <= y1; y++)
        for (int x = 0; x < dialog->w; x++)
            if (lit(x, y)) {
                if (*left < 0 || x < *left) *left = x;
                if (x > *right) *right = x;
            }
}

// The dialog's layout as render lays it out: x and y of every option.
struct Placed {
    int x, y;
};
std::vector<Placed> layout() {
    std::vector<Placed> out;
    int I = 19;
    for (int i = 0; i < num_options; i++)
        if (options[i].ends_row) I += options[i].height;
    int y = dialog->h / 2 - I / 2 + 12;
    for (int i = 0; i < num_options; i++) {
        out.push_back({0, y});
        if (options[i].ends_row) y += options[i].height;
    }
    return out;
}

int find_option(const char* text) {
    for (int i = 0; i < num_options; i++)
        if (options[i].label && strstr(options[i].label, text)) return i;
    return -1;
}

TEST(PaletteMenu, NamesWithoutBloomDigitsInRows) {
    Screen s;
    dispatch((int)cmd_key("PAL0"), "3");
    settle("pal0");
    int rows = 0, modern = find_option("Modern"), pcw = find_option("PCW");
    ASSERT_GE(modern, 0);
    ASSERT_GE(pcw, 0);
    EXPECT_STREQ(options[modern].label, "\x05Modern") << "the current palette is marked, without digits";
    EXPECT_STREQ(options[pcw].label, "PCW");
    for (int i = 0; i < num_options; i++) rows += options[i].ends_row;
    EXPECT_LT(rows, 20) << "rows end only at names that end in a line feed";
    // the whole dialog fits the window
    std::vector<Placed> at = layout();
    EXPECT_GT(at.front().y, 0);
    EXPECT_LT(at.back().y + 8, dialog->h);
    ui_dialog_new(nullptr);
    cmdkey = 0;
    palette_use(0, 1);
    ZX_PALETTE = 0;
}

TEST(JoystickMenu, ComboBarStaysInsideAndCheckSitsInItsBox) {
    Screen s;
    int saved = ZX_JOYSTICKS[0];
    ZX_JOYSTICKS[0] = 2;  // Kempston
    ZX_PLAYERNUM = 0;
    dispatch((int)cmd_key("JOY0"), nullptr);
    settle("joy0");
    std::vector<Placed> at = layout();
    int combo = find_option("Player 1");
    ASSERT_GE(combo, 0);
    // the player combo's bar: below its text, above the next row with text
    int bar_y = at[combo].y + options[combo].height;
    int next_text = -1;
    for (int i = combo + 1; i < num_options; i++)
        if (options[i].label && strcmp(options[i].label, "\n")) {
            next_text = at[i].y;
            break;
        }
    ASSERT_GT(next_text, 0);
    EXPECT_LT(bar_y + 1, next_text) << "the bar is drawn across the next row";
    int left, right;
    lit_span(bar_y, bar_y + 1, &left, &right);
    // the widest row is "Interface II/Sinclair 1" with its box
    int widest = find_option("Sinclair 1");
    ASSERT_GT(widest, 0);
    int wl, wr;
    lit_span(at[widest].y, at[widest].y + 7, &wl, &wr);
    ASSERT_GE(left, 0);
    EXPECT_GE(left, wl - 2) << "bar from " << left << " to " << right;
    EXPECT_LE(right, wr + 4) << "bar from " << left << " to " << right << ", rows end at " << wr;
    // the tick: the checked box's row has its cyan pixels within the box's columns
    int kempston = find_option("Kempston\n");
    ASSERT_GT(kempston, 0);
    int box = kempston - 1;
    ASSERT_EQ(std::string(options[box].label), std::string(ui_box_checked));
    int y0 = at[box].y;
    int cyan_l = -1, cyan_r = -1, white_l = -1, white_r = -1;
    for (int y = y0; y < y0 + 8; y++)
        for (int x = 0; x < dialog->w; x++) {
            Pixel p = dialog->pix[(size_t)y * dialog->w + x];
            if ((p >> 24) < 0xF0) continue;
            bool cyan = (p & 0xFF) < 0x40 && ((p >> 8) & 0xFF) > 0xC0 && ((p >> 16) & 0xFF) > 0xC0;
            bool white = (p & 0xFFFFFF) == 0xFFFFFF;
            if (cyan) {
                if (cyan_l < 0 || x < cyan_l) cyan_l = x;
                if (x > cyan_r) cyan_r = x;
            }
            if (white && x < dialog->w / 2 && (white_l < 0 || x < white_l)) white_l = x;
        }
    (void)white_r;
    ASSERT_GE(cyan_l, 0) << "no tick drawn";
    ASSERT_GE(white_l, 0);
    EXPECT_GE(cyan_l, white_l - 1) << "tick left of its box";
    EXPECT_LE(cyan_r, white_l + 8) << "tick beside its box";
    ui_dialog_new(nullptr);
    cmdkey = 0;
    ZX_JOYSTICKS[0] = saved;
}

}  // namespace
