// The dialogs and option menus drawn on a window-sized layer without a
// display: where their rows, boxes and bars land, and what their entries do.
// With ORBELUNE_SHOTS set to a folder, every rendered dialog is also written
// there as a PNG for a look by eye.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "app/commands.h"
#include "app/config.h"
#include "app/mainloop.h"
#include "app/hooks.h"
#include "app/util.h"
#include "machine/machine.h"
#include "machine/palettes.h"
#include "media/state.h"
#include "tape/deck.h"
#include "library/zxdb.h"
#include "machine/memory.h"
#include "machine/models.h"
#include "machine/ports.h"
#include "machine/ula.h"
#include "ui/menus.h"
#include "ui/overlay.h"
#include "ui/record.h"
#include "ui/toolkit.h"
#include "ui/window.h"

#include "dialog_layout.h"

namespace {

// The overlay meets the program through the hooks it installs at start-up.
struct ProgramHooks : ::testing::Environment {
    void SetUp() override { install_hooks(); }
};
const auto* program_hooks = ::testing::AddGlobalTestEnvironment(new ProgramHooks);

// A window bitmap and its dialog layer at zoom 2.
struct Screen {
    // The bitmaps are created once and shared by the tests, so pixels stay from one test to the
    // next. The pointer is parked at -100, outside the layer, so that no entry is hovered or
    // clicked unless a test moves it.
    Screen() {
        if (!app) app = tigrBitmap(768, 606);
        if (!dialog) dialog = tigrBitmap(app->w, app->h);
        ui_mx = ui_my = -100, ui_lmb = ui_rmb = ui_click = 0;
        ui_esc = 0;
    }
};

// Renders the open dialog until its opening animation has settled.
void settle(const char* shot = nullptr) {
    // Positions are read from the drawn pixels, so a test has to settle a dialog before it
    // measures one; an earlier frame would show rows that are still moving.
    for (int i = 0; i < 60; i++) ui_dialog_render(dialog, 0);
    if (const char* dir = getenv("ORBELUNE_SHOTS"); dir && shot) tigrSaveImage(va("%s/%s.png", dir, shot), dialog);
}

// Pixels of the layer that are opaque and bright (drawn text or lines).
bool lit(int x, int y) {
    if (x < 0 || y < 0 || x >= dialog->w || y >= dialog->h) return false;
    // Alpha is the top byte and red the lowest. One bright channel is enough, so coloured text
    // counts as well as white, while a translucent background does not.
    Pixel p = dialog->pix[(size_t)y * dialog->w + x];
    return (p >> 24) > 0xF0 && ((p & 0xFF) > 0x80 || ((p >> 8) & 0xFF) > 0x80 || ((p >> 16) & 0xFF) > 0x80);
}

// Leftmost and rightmost lit columns between two rows (inclusive); -1 when none.
void lit_span(int y0, int y1, int* left, int* right) {
    *left = *right = -1;
    for (int y = y0; y <= y1; y++)
        for (int x = 0; x < dialog->w; x++)
            if (lit(x, y)) {
                // Both results stay -1 if nothing is lit and are set together by the first lit
                // pixel, so testing one of them is enough.
                if (*left < 0 || x < *left) *left = x;
                if (x > *right) *right = x;
            }
}

struct Placed {
    int x, y;
};
// Gives one position per dialog row, used with the same index as options[]. x is a placeholder of
// 0; the tests find columns with lit_span() instead.
std::vector<Placed> layout() {
    std::vector<Placed> out;
    for (int y : dialog_layout::rows(dialog)) out.push_back({0, y});
    return out;
}

// A part of the label is enough: "Modern" finds the entry whose label is "\x05Modern". Callers
// check for a negative index before they use the result.
int find_option(const char* text) { return dialog_layout::find(text); }

TEST(PaletteMenu, NamesWithoutBloomDigitsInRows) {
    Screen s;
    dispatch((int)cmd_key("PAL0"), "3");
    settle("pal0");
    int rows = 0, modern = find_option("Modern"), pcw = find_option("PCW");
    ASSERT_GE(modern, 0);
    ASSERT_GE(pcw, 0);
    EXPECT_STREQ(options[modern].label, "\x05Modern") << "the current palette is marked, without digits";
    EXPECT_STREQ(options[pcw].label, "PCW");
    // Sums the end-of-row flags, which gives the number of rows. A menu with one name per row
    // would reach the limit of 20.
    for (int i = 0; i < num_options; i++) rows += options[i].ends_row;
    EXPECT_LT(rows, 20) << "rows end only at names that end in a line feed";
    // the whole dialog fits the window
    std::vector<Placed> at = layout();
    EXPECT_GT(at.front().y, 0);
    // A text row is 8 pixels high, so its top plus 8 must still lie inside the layer.
    EXPECT_LT(at.back().y + 8, dialog->h);
    ui_dialog_new(nullptr);
    cmdkey = 0;
    // The command changed the global palette, so the default is put back for the tests that
    // compare colours later.
    palette_use(0, 1);
    ZX_PALETTE = 0;
}

TEST(JoystickMenu, ComboBarStaysInsideAndCheckSitsInItsBox) {
    Screen s;
    int saved = ZX_JOYSTICKS[0];
    // A known setting makes sure that the Kempston box is the checked one, which the tick test
    // below depends on.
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
    // Entries without a label or with a bare line feed draw no text. They are skipped, because the
    // bar may lie in that gap but not on the next written row.
    for (int i = combo + 1; i < num_options; i++)
        if (options[i].label && strcmp(options[i].label, "\n")) {
            next_text = at[i].y;
            break;
        }
    ASSERT_GT(next_text, 0);
    // The bar is measured over two pixel rows, bar_y and bar_y + 1, so it is the lower one that
    // has to stay above the text.
    EXPECT_LT(bar_y + 1, next_text) << "the bar is drawn across the next row";
    int left, right;
    lit_span(bar_y, bar_y + 1, &left, &right);
    // the widest row is "Interface II/Sinclair 1" with its box
    int widest = find_option("Sinclair 1");
    ASSERT_GT(widest, 0);
    int wl, wr;
    lit_span(at[widest].y, at[widest].y + 7, &wl, &wr);
    ASSERT_GE(left, 0);
    // The bar is held to the width of the widest row, with a small tolerance: 2 pixels on the left
    // and 4 on the right.
    EXPECT_GE(left, wl - 2) << "bar from " << left << " to " << right;
    EXPECT_LE(right, wr + 4) << "bar from " << left << " to " << right << ", rows end at " << wr;
    // the tick: the checked box's row has its cyan pixels within the box's columns
    int kempston = find_option("Kempston\n");
    ASSERT_GT(kempston, 0);
    // A checkbox is an entry of its own directly before its name. That is why the name's index has
    // to be greater than 0 above.
    int box = kempston - 1;
    ASSERT_EQ(std::string(options[box].label), std::string(ui_box_checked));
    int y0 = at[box].y;
    int cyan_l = -1, cyan_r = -1, white_l = -1, white_r = -1;
    for (int y = y0; y < y0 + 8; y++)
        for (int x = 0; x < dialog->w; x++) {
            Pixel p = dialog->pix[(size_t)y * dialog->w + x];
            if ((p >> 24) < 0xF0) continue;
            // Red is the low byte, so cyan is a low byte near 0 with the other two high. This
            // separates the tick from the white box around it.
            bool cyan = (p & 0xFF) < 0x40 && ((p >> 8) & 0xFF) > 0xC0 && ((p >> 16) & 0xFF) > 0xC0;
            bool white = (p & 0xFFFFFF) == 0xFFFFFF;
            if (cyan) {
                if (cyan_l < 0 || x < cyan_l) cyan_l = x;
                if (x > cyan_r) cyan_r = x;
            }
            // The leftmost white pixel of the row is taken as the left edge of the box. The tick
            // then has to lie between one pixel before that edge and eight after it.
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

// ---- the overlay's pieces ---------------------------------------------------

TEST(Panels, SlideLevelApproachesOneNearTheEdgeAndFadesAway) {
    float s = 0;
    std::vector<float> in;
    // Each step covers a quarter of the distance to 1: 0 gives 0.25, then 0.25 + 0.75 / 4 =
    // 0.4375. After 12 steps the level is 1 - 0.75^12, about 0.968, so it comes close to 1 without
    // reaching it.
    for (int i = 0; i < 12; i++) in.push_back(s = panel_slide(s, true));
    EXPECT_FLOAT_EQ(in[0], 0.25f);
    EXPECT_FLOAT_EQ(in[1], 0.4375f);
    for (size_t i = 1; i < in.size(); i++) EXPECT_GT(in[i], in[i - 1]);
    EXPECT_GT(s, 0.95f);
    EXPECT_LT(s, 1.0f);
    int frames = 0;
    while (s > 0.1f) s = panel_slide(s, false), frames++;
    // The fade starts at 0.968, not at 1. Seven steps leave 0.129 and eight leave 0.097; from a
    // full 1 the eighth would give 0.1001 and a ninth would be needed.
    EXPECT_EQ(frames, 8) << "0.75^n below 0.1";
}

TEST(TapeCounter, ValueAndDigitRoll) {
    EXPECT_DOUBLE_EQ(tape_counter_value(2887.5 * 10 + 100, 100), 10.0);
    EXPECT_NEAR(tape_counter_value(100 + 5775 * 501, 100), 2.0, 1e-9) << "modulo 1000";
    EXPECT_NEAR(tape_counter_value(0, 1000), 1000.0 - 1000 / 2887.5, 1e-9) << "before the zero it counts down from 999";
    struct Case {
        double v;
        int d0, d1, d2, s0, s1, s2;
    } cases[] = {
        {123.0, 3, 2, 1, 0, 0, 0},
        {129.0, 9, 2, 1, 0, 0, 0},    // units at 9, no tenths: nothing moves yet
        {129.5, 9, 2, 1, 0, 3, 0},    // tens move by 5/9 x 7 while the units show 9
        {129.96, 9, 2, 1, 4, 7, 0},   // units roll with the hundredths (tenths at 9), tens nearly there
        {199.99, 9, 9, 1, 7, 7, 7},   // every digit rolls at once
        {999.99, 9, 9, 9, 7, 7, 7},
        {5.92, 5, 0, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        counter_roll r = tape_counter_roll(c.v);
        EXPECT_EQ(r.digit[0], c.d0) << c.v;
        EXPECT_EQ(r.digit[1], c.d1) << c.v;
        EXPECT_EQ(r.digit[2], c.d2) << c.v;
        EXPECT_EQ(r.shift[0], c.s0) << c.v;
        EXPECT_EQ(r.shift[1], c.s1) << c.v;
        EXPECT_EQ(r.shift[2], c.s2) << c.v;
    }
}

TEST(Deck, WheelSpacingAndSlots) {
    float s = 1.0f;
    for (int i = 0; i < 200; i++) s = deck_wheel(s, -1);
    EXPECT_NEAR(s, 0.1f, 1e-3) << "wheel down collapses towards 0.1";
    float once = deck_wheel(0.1f, 1);
    EXPECT_FLOAT_EQ(once, 0.95f * 0.1f + 0.05f);
    for (int i = 0; i < 200; i++) s = deck_wheel(s, 1);
    EXPECT_NEAR(s, 1.0f, 1e-3);
    EXPECT_FLOAT_EQ(deck_wheel(0.5f, 0), 0.5f);
    EXPECT_EQ(deck_slot_y(3, 1.0f) - deck_slot_y(0, 1.0f), 3 * DECK_H);
    EXPECT_EQ(deck_slot_y(3, 0.5f) - deck_slot_y(0, 0.5f), 3 * DECK_H / 2);
}

TEST(Deck, SaveGoesToSlotOneAndOlderSavesMoveDown) {
    boot(48, 0);
    // One byte in RAM bank 5 marks which state was saved: 0xA1 for the first save and 0xB2 for the
    // second.
    mem[5 * 0x4000 + 100] = 0xA1;
    deck_save();
    ASSERT_EQ(quicksave_model(1), 48);
    mem[5 * 0x4000 + 100] = 0xB2;
    deck_save();
    // Cleared so that the values read back below must come from the loads and not from memory left
    // as it was.
    mem[5 * 0x4000 + 100] = 0x00;
    ASSERT_NE(quickload(2), nullptr);
    EXPECT_EQ(mem[5 * 0x4000 + 100], 0xA1) << "the first save moved to slot 2";
    ASSERT_NE(quickload(1), nullptr);
    EXPECT_EQ(mem[5 * 0x4000 + 100], 0xB2) << "the newest save is in slot 1";
}

TEST(Screenmate, FallsLandsWalksAndJumps) {
    // a picture of background with a floor at row 120 (x 0-199) and a ledge at row 80 (x 100-139)
    Bitmap* pic = tigrBitmap(200, 150);
    // Paper and border are passed as the background colours, so the ink lines are what the figure
    // can stand on.
    const Pixel paper = 0xFFC0C0C0, border = 0xFF202020, ink = 0xFF0000FF;
    tigrClear(pic, paper);
    for (int x = 0; x < 20; x++) tigrLine(pic, x, 0, x, 149, border);
    tigrLine(pic, 0, 120, 199, 120, ink);
    tigrLine(pic, 100, 80, 139, 80, ink);
    // Each channel differs from the paper by 8, which has to pass as background. The dot also lies
    // in the path of the fall below, at x 56 to 63, and must not stop it.
    tigrPlot(pic, 60, 100, 0xFFC8C8C8);   // close to the paper: not solid
    Pixel bg[2] = {border, paper};
    EXPECT_FALSE(mate_solid(pic, 60, 100, bg, 2));
    EXPECT_TRUE(mate_solid(pic, 60, 120, bg, 2));
    mate_t m{56, -10, 0, 1, 0, 0};
    // The figure starts above the picture at y = -10. The step limit keeps the loop finite if it
    // never lands, and the check after it reports that.
    for (int i = 0; i < 200 && !m.grounded; i++) mate_step(&m, pic, bg, 2, 0, 0, 0);
    EXPECT_TRUE(m.grounded);
    // y is the row of the feet, one above the solid row: 119 over the floor at 120, and later 79
    // over the ledge at 80.
    EXPECT_FLOAT_EQ(m.y, 119) << "stands on the first solid row under it";
    // gravity: after landing it stays
    for (int i = 0; i < 10; i++) mate_step(&m, pic, bg, 2, 0, 0, 0);
    EXPECT_FLOAT_EQ(m.y, 119);
    // walking right 2 pixels a frame, facing right, frames by x / 6
    float x0 = m.x;
    // The last three arguments are left, right and jump. Five frames at 2 pixels each move the
    // figure by 10.
    for (int i = 0; i < 5; i++) mate_step(&m, pic, bg, 2, 0, 1, 0);
    EXPECT_FLOAT_EQ(m.x, x0 + 10);
    EXPECT_EQ(m.facing, 1);
    mate_step(&m, pic, bg, 2, 1, 0, 0);
    EXPECT_EQ(m.facing, -1);
    // The frame is x / 6 modulo 4: 6 gives 1, 23 gives 3, and 24 starts again at 0.
    EXPECT_EQ(mate_frame(0), 0);
    EXPECT_EQ(mate_frame(6), 1);
    EXPECT_EQ(mate_frame(23), 3);
    EXPECT_EQ(mate_frame(24), 0);
    // a jump from under the ledge lands on it: up, then right into x 104
    m.x = 96;
    // At x = 96 the figure covers columns 96 to 103 and the ledge starts at 100, so the way up
    // leads through the ledge. It must not block a jump from below.
    mate_step(&m, pic, bg, 2, 0, 0, 1);
    EXPECT_FLOAT_EQ(m.vy, -5.5f) << "-5.75 plus one frame of gravity";
    float top = m.y;
    // The i > 2 keeps a grounded flag from the first frames of the jump from ending the loop
    // before the figure has flown.
    for (int i = 0; i < 100 && !(m.grounded && i > 2); i++) {
        mate_step(&m, pic, bg, 2, 0, m.x < 104, 0);
        if (m.y < top) top = m.y;
    }
    // With gravity at 0.25 the rises 5.5, 5.25 and so on down to 0.25 add up to 63.25. From row
    // 119 that peaks near 55.75, between the two limits.
    EXPECT_LT(top, 65) << "jump height";
    EXPECT_GE(top, 55) << "never above row 55";
    EXPECT_FLOAT_EQ(m.y, 79) << "landed on the ledge";
    // walking off the right side of the picture stops at its edge
    for (int i = 0; i < 200; i++) mate_step(&m, pic, bg, 2, 0, 1, 0);
    // The picture is 200 wide and the figure 8, so 192 is the last x at which it fits. On the way
    // it walks off the ledge at column 139 and drops back to row 119.
    EXPECT_FLOAT_EQ(m.x, 192);
    EXPECT_FLOAT_EQ(m.y, 119) << "fell back to the floor";
    tigrFree(pic);
}

TEST(KeyIcons, LabelsOfKeyCodes) {
    // The table is indexed by key code. Codes without a label hold a null pointer, as checked for
    // F1 and 31, so code that draws labels has to test for it.
    const char* const* t = keyicons();
    EXPECT_STREQ(t['A'], "A");
    EXPECT_STREQ(t['7'], "7");
    EXPECT_STREQ(t[' '], " ");
    EXPECT_STREQ(t[170], "\xE2\xAD\xA0");
    EXPECT_STREQ(t[173], "\xE2\xAD\xA3");
    EXPECT_STREQ(t[TK_SPACE], "\xE2\x96\xA1");
    EXPECT_STREQ(t[TK_RETURN], "\xE2\x86\xB2");
    EXPECT_STREQ(t[TK_TAB], "\x13");
    EXPECT_EQ(t[TK_F1], nullptr);
    EXPECT_EQ(t[31], nullptr);
}

// A tape of one standard block of n bytes in the deck.
void insert_tape(int bytes) {
    // The reset comes first, so the deck holds this block and nothing of an earlier tape. bytes
    // must be at least 1, because the first byte is overwritten with the flag 0xFF.
    tape_reset();
    std::vector<uint8_t> block(bytes, 0x55);
    block[0] = 0xFF;
    tape_render_standard(block.data(), block.size(), 3223);
    tape_finish();
}

TEST(TapeBar, PlayedPartSolidAndHoldingSeeks) {
    Screen s;
    if (!ui) ui = tigrBitmap(app->w, app->h);
    insert_tape(8000);
    ASSERT_TRUE(tape_inserted());
    voc_pos = voc_len / 4;
    tigrClear(ui, 0);
    ui_mx = ui_my = -100, ui_lmb = 0;
    draw_ui();
    int H = tape_bar_bottom(ui->h), W = ui->w;
    Pixel early = ui->pix[(size_t)(H - 1) * W + W / 8], late = ui->pix[(size_t)(H - 1) * W + W * 3 / 4];
    EXPECT_EQ(early >> 24, 0xFFu) << "the played part is solid";
    EXPECT_GT(late >> 24, 0u) << "the rest is shown";
    EXPECT_LT(late >> 24, 0xFFu) << "the rest is not solid";
    // holding the left button on the bar seeks to the pointer's fraction, release plays
    cmdkey = 0;
    ui_mx = W * 3 / 5, ui_my = H - 1, ui_lmb = 1;
    tigrClear(ui, 0);
    draw_ui();
    EXPECT_NEAR((double)voc_pos / (voc_len - 1), 0.6, 0.01);
    EXPECT_EQ(cmdkey, 0) << "nothing posted while held";
    ui_lmb = 0;
    tigrClear(ui, 0);
    draw_ui();
    EXPECT_EQ(cmdkey, (int)cmd_key("PLAY"));
    cmdkey = 0;
    // with the CRT look the bar stays clear of the tube's faded last 1 % and
    // its bent-in corners; without it, it runs along the bottom row
    for (int crt : {0, 1}) {
        int saved = ZX_CRT;
        ZX_CRT = crt;
        tigrClear(ui, 0);
        draw_ui();
        int lowest = -1;
        for (int y = 0; y < ui->h; y++)
            if (ui->pix[(size_t)y * W + 2] >> 24) lowest = y;
        ZX_CRT = saved;
        if (crt) EXPECT_LT(lowest, ui->h * 97 / 100) << "under the CRT's faded edge";
        else EXPECT_EQ(lowest, ui->h - 1);
    }
    tape_reset();
}

TEST(TapeCounter, DrawnAtTheBottomCentreWhileATapeIsIn) {
    Screen s;
    if (!ui) ui = tigrBitmap(app->w, app->h);
    ZX_TAPECOUNTER = 1;
    insert_tape(20000);
    auto digits = [&] {
        std::string look;
        int y0 = app->h * 13 / 14, x0 = app->w / 2 - 10;
        for (int y = y0; y < y0 + 8; y++)
            for (int x = x0; x < x0 + 21; x++) look += (ui->pix[(size_t)y * ui->w + x] >> 24) == 0xFF ? '#' : '.';
        return look;
    };
    ui_mx = ui_my = -100;
    tape_counter = 0;
    voc_pos = 0;
    tigrClear(ui, 0);
    draw_ui();
    std::string zero = digits();
    EXPECT_NE(zero.find('#'), std::string::npos) << "no counter drawn";
    voc_pos = (int)(2887.5 * 12.5);
    tigrClear(ui, 0);
    draw_ui();
    EXPECT_NE(digits(), zero) << "the counter did not move";
    ZX_TAPECOUNTER = 0;
    tigrClear(ui, 0);
    draw_ui();
    EXPECT_EQ(digits().find('#'), std::string::npos) << "drawn with the setting off";
    ZX_TAPECOUNTER = 1;
    // the machine's readout keeps off the pages drawn over the machine
    struct {
        uint8_t* flag8;
        int* flag;
        const char* what;
    } over[] = {{&browser, nullptr, "the browser"}, {nullptr, &ZX_DEBUG, "the debugger"}, {nullptr, nullptr, "a dialog"}};
    for (auto& o : over) {
        if (o.flag8) *o.flag8 = 1;
        if (o.flag) *o.flag = 1;
        if (!o.flag8 && !o.flag) help();
        tigrClear(ui, 0);
        draw_ui();
        EXPECT_EQ(digits().find('#'), std::string::npos) << "drawn over " << o.what;
        if (o.flag8) *o.flag8 = 0;
        if (o.flag) *o.flag = 0;
        ui_dialog_new(nullptr);
    }
    tape_reset();
}

// At the window's smallest size a two-line tooltip reaches up to the tape
// counter: the notification line lies over it, not the digits over the text.
TEST(TapeCounter, TheNotificationLineLiesOverIt) {
    Screen s;
    Bitmap *keep_app = app, *keep_ui = ui, *keep_dialog = dialog;
    app = tigrBitmap(384, 303), ui = tigrBitmap(384, 303), dialog = tigrBitmap(384, 303);
    int horace = ZX_HORACE, lobby = ZX_LOBBY, debug = ZX_DEBUG;
    ZX_HORACE = ZX_LOBBY = ZX_DEBUG = 0;
    ZX_TAPECOUNTER = 1;
    insert_tape(20000);
    auto look = [&](int counter) {
        ZX_TAPECOUNTER = counter;
        for (int f = 0; f < 20; f++) {
            tigrClear(app, 0xFF000000);
            tigrClear(ui, 0);
            ui_notify("- Quicksave -\n(Mouse w\fheel collapses deck)");
            ui_mx = ui_my = -100;
            gui("");
        }
        std::vector<Pixel> out;
        int y0 = app->h * 13 / 14, x0 = app->w / 2 - 24;
        for (int y = y0; y < y0 + 8; y++)
            for (int x = x0; x < x0 + 36; x++) out.push_back(app->pix[(size_t)y * app->w + x]);
        return out;
    };
    std::vector<Pixel> without = look(0), with = look(1);
    // through the line's dark strip the digits may show dimly, never bright over it
    auto bright = [](Pixel p) { return ((p & 255) + ((p >> 8) & 255) + ((p >> 16) & 255)) / 3 > 160; };
    int over = 0;
    for (size_t i = 0; i < with.size(); i++) over += bright(with[i]) && !bright(without[i]);
    EXPECT_EQ(over, 0) << "the counter is drawn over the notification";
    tape_reset();
    tigrFree(app), tigrFree(ui), tigrFree(dialog);
    app = keep_app, ui = keep_ui, dialog = keep_dialog;
    ZX_HORACE = horace, ZX_LOBBY = lobby, ZX_DEBUG = debug;
    ZX_TAPECOUNTER = 1;
}

// Deck thumbnails: the average of the block each pixel covers (a point
// sample of a fine pattern is a field of dots), and the deck inside its panel.
TEST(Deck, ThumbnailsAreAveragedAndStayInsideThePanel) {
    std::vector<Pixel> pic((size_t)CANVAS_W * CANVAS_H);
    for (int y = 0; y < CANVAS_H; y++)
        for (int x = 0; x < CANVAS_W; x++) pic[(size_t)y * CANVAS_W + x] = ((x + y) & 1) ? 0xFFFFFFFF : 0xFF000000;
    Pixel out[DECK_W * DECK_H];
    deck_reduce(pic.data(), 55, out);
    for (Pixel p : out) {
        int v = p & 255;
        ASSERT_GT(v, 100) << "a dot";
        ASSERT_LT(v, 156) << "a dot";
    }
    Screen s;
    if (!ui) ui = tigrBitmap(app->w, app->h);
    Pixel* keep = canvas_pixels;
    canvas_pixels = pic.data();
    int W = ui->w;
    for (int f = 0; f < 40; f++) {  // the toolbar slides in
        tigrClear(ui, 0);
        ui_mx = W - 10, ui_my = ui->h - 20;
        draw_ui();
    }
    int outside = 0, grey = 0;
    for (int y = 220; y < ui->h; y++)
        for (int x = 0; x < W; x++) {
            Pixel p = ui->pix[(size_t)y * W + x];
            bool deck = (p >> 24) >= 0xF8;  // the strip and its edge are fainter
            if (x < W - 62) outside += deck;
            else grey += deck && (p & 255) > 100 && (p & 255) < 156;
        }
    EXPECT_GT(grey, DECK_W * 10) << "the live thumbnail is not the averaged picture";
    EXPECT_EQ(outside, 0) << "the deck sticks out of the panel";
    canvas_pixels = keep;
    ui_mx = ui_my = -100;
    for (int f = 0; f < 40; f++) draw_ui();
    tigrClear(ui, 0);
}

// ---- the option menus -------------------------------------------------------------

using dialog_layout::Bar;
Bar bar_of(int i) { return dialog_layout::bar(dialog, i); }

// Drags the combo labelled with text from its middle to fraction f of its
// bar and lets go; returns the commands posted on the way (one per frame at most).
std::vector<std::pair<int, std::string>> drag(const char* text, float f) {
    std::vector<std::pair<int, std::string>> posted;
    int i = find_option(text);
    EXPECT_GE(i, 0) << text;
    // The EXPECT above reports a missing combo but does not leave the function, and ASSERT cannot
    // be used in a function that returns a value. The return keeps bar_of() from getting a
    // negative index.
    if (i < 0) return posted;
    Bar b = bar_of(i);
    // One emulated window frame: set the pointer, render the dialog, let menu_watch() see the
    // button, then collect and clear the command. The command is not dispatched, so a drag posts
    // without changing the machine.
    auto frame = [&](int x, int lmb) {
        ui_mx = x, ui_my = b.y, ui_lmb = lmb;
        ui_dialog_render(dialog, 0);
        menu_watch(ui_lmb);
        if (cmdkey) posted.push_back({cmdkey, cmdarg ? cmdarg : ""});
        cmdkey = 0;
    };
    int mid = (b.x0 + b.x1) / 2, end = b.x0 + (int)(f * (b.x1 - b.x0));
    // Eleven frames with the button down go from the middle to the target, for example 150 to 199
    // on a bar from 100 to 200 with f = 0.99. Of the two frames after the release, the second
    // catches a command posted twice.
    for (int k = 0; k <= 10; k++) frame(mid + (end - mid) * k / 10, 1);
    frame(end, 0);
    frame(end, 0);
    ui_mx = ui_my = -100;
    return posted;
}

TEST(ModelMenu, DraggingTheCpuSpeedPostsOneCommandOnRelease) {
    Screen s;
    ZX = 48, ZX_PENTAGON = 0;
    ZX_FPSMUL = 100;
    cmdkey = 0;
    menu_model();
    settle("menu_model");
    auto posted = drag("CPU speed", 0.99f);
    // menu_watch() has to hold the value back while the button is down. A command per step would
    // change the speed or restart the model many times in one drag.
    ASSERT_EQ(posted.size(), 1u) << "a command for every step of the drag";
    EXPECT_EQ(posted[0].first, (int)cmd_key("CPU"));
    EXPECT_EQ(posted[0].second, "400");
    // and the model combo the same way: one "MODE" with the model code
    posted = drag("ZX Spectrum", 0.01f);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].first, (int)cmd_key("MODE"));
    EXPECT_EQ(posted[0].second, "16");
    // the ROM button names the model and posts its index
    int rom = find_option("\x17 ");
    ASSERT_GE(rom, 0);
    EXPECT_STREQ(options[rom].tooltip, "-Change 48K ROM-\n(Click, then cancel dialog to use default ROM)");
    EXPECT_EQ(options[rom].command, cmd_key("ROM"));
    EXPECT_STREQ(options[rom].argument, "3");
    ui_dialog_new(nullptr);
}

TEST(LoadingMenu, TurboSetsBothRealTimeClearsBoth) {
    Screen s;
    ZX_FASTTAPE = ZX_TURBOROM = 0;
    menu_loading();
    settle("menu_loading");
    // The bar has three positions: the right end sets both flags, the middle sets FASTTAPE alone,
    // and the left end clears both. The drags visit them in that order, so each one has to change
    // something.
    drag("Real-time", 0.99f);
    EXPECT_EQ(ZX_FASTTAPE, 1);
    EXPECT_EQ(ZX_TURBOROM, 1);
    drag("Turbo", 0.5f);
    EXPECT_EQ(ZX_FASTTAPE, 1);
    EXPECT_EQ(ZX_TURBOROM, 0);
    drag("Faster", 0.01f);
    EXPECT_EQ(ZX_FASTTAPE, 0);
    EXPECT_EQ(ZX_TURBOROM, 0);
    // opened again, the combo starts from the settings
    ZX_FASTTAPE = ZX_TURBOROM = 1;
    menu_loading();
    settle();
    int combo = find_option("Real-time");
    ASSERT_GE(combo, 0);
    // Both flags set mean position 2. The menu works this out when it is built, so the flags have
    // to be set before menu_loading() is called.
    EXPECT_EQ(*options[combo].variable, 2);
    ui_dialog_new(nullptr);
    ZX_FASTTAPE = 1, ZX_TURBOROM = 0;
}

// Insert: the media list of a catalogue title, the browser for a file, and
// the open dialog when nothing is inserted.
TEST(LoadingMenu, InsertAsksForAFileWhenNothingIsIn) {
    Screen s;
    char* keep = ZX_MEDIA ? strdup(ZX_MEDIA) : nullptr;
    struct {
        const char* media;
        const char* command;
    } cases[] = {{nullptr, "OPEN"}, {"", "OPEN"}, {"/games/a.tap", "GAME"}, {"#1234", "LIST"}};
    for (auto& c : cases) {
        set_text(&ZX_MEDIA, c.media);
        menu_loading();
        int insert = find_option("Insert");
        ASSERT_GE(insert, 0);
        EXPECT_EQ(options[insert].command, cmd_key(c.command)) << (c.media ? c.media : "(none)");
    }
    ui_dialog_new(nullptr);
    set_text(&ZX_MEDIA, keep);
    free(keep);
}

// What leaves a file says so on the notification line, with the file's name.
TEST(Notifications, AScreenshotAndARecordingNameTheirFiles) {
    Screen s;
    char tmpl[] = "/tmp/orbelune_shot_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(tmpl), 0);
    Bitmap* pic = tigrBitmap(CANVAS_W, CANVAS_H);
    rec_command(cmd_key("PIC2"));
    rec(pic);
    std::string said = ui_notify_shown();
    ASSERT_EQ(said.rfind("Saved screenshot ", 0), 0u) << said;
    std::string file = said.substr(17);
    EXPECT_EQ(access(file.c_str(), F_OK), 0) << "no " << file;
    EXPECT_EQ(file.size() > 4 ? file.substr(file.size() - 4) : "", ".png");
    for (const char* ext : {".png", ".scr"}) unlink((file.substr(0, file.size() - 4) + ext).c_str());
    // a recording names its video (ffmpeg's, or the built-in writer's with a warning)
    auto keep_hook = alert_hook;
    alert_hook = [](const char*) {};
    rec_command(cmd_key("REC2"));
    rec(pic);
    said = ui_notify_shown();
    EXPECT_EQ(said.rfind("Recording to ", 0), 0u) << said;
    rec_command(cmd_key("REC2"));  // stop
    rec(pic);
    alert_hook = keep_hook;
    if (said.size() > 13) {
        EXPECT_EQ(access(said.substr(13).c_str(), F_OK), 0) << "no " << said.substr(13);
        unlink(said.substr(13).c_str());
    }
    tigrFree(pic);
    ASSERT_EQ(chdir(cwd), 0);
    rmdir(tmpl);
    ui_notify_done("");
}

TEST(KeyboardMenu, FunctionKeysShowTheirBindingOrTheAssignHint) {
    Screen s;
    int saved[13];
    // ZX_FN is indexed by the key's number, 1 to 12, hence 13 entries. All are cleared so that F3
    // is the one bound key, and the saved bindings are copied back at the end.
    memcpy(saved, ZX_FN, sizeof saved);
    memset(ZX_FN, 0, sizeof ZX_FN);
    ZX_FN[3] = (int)cmd_key("PIC");
    menu_keyboard();
    settle("menu_keyboard");
    int f3 = find_option("F3"), f5 = find_option("F5"), f12 = find_option("F12");
    ASSERT_GE(f3, 0);
    ASSERT_GE(f5, 0);
    ASSERT_GE(f12, 0);
    // A bound key differs from a free one by the \x16 at the end of its label and by a tooltip
    // that names its command.
    EXPECT_STREQ(options[f3].label, "\b\bF3\x16");
    EXPECT_STREQ(options[f3].tooltip, "Screenshot");
    EXPECT_STREQ(options[f5].label, "\b\bF5");
    EXPECT_STREQ(options[f5].tooltip, "-Click to assign action to this FN key-");
    EXPECT_EQ(options[f5].command, cmd_key("F05"));
    // The key number is added to the character '0' in the command code. For 12 that gives code 48
    // + 12 = 60, which is '<'.
    EXPECT_EQ(options[f12].command, cmd_key("F0<"));
    EXPECT_EQ(options[f5].flags, 1);
    ui_dialog_new(nullptr);
    memcpy(ZX_FN, saved, sizeof saved);
}

// Clicks option i of the open dialog (one rendered frame with the button released).
void choose(int i) {
    std::vector<int> rows = dialog_layout::rows(dialog);
    ui_mx = dialog_layout::x_of(dialog, i) + options[i].width / 2, ui_my = rows[i] + 3;
    ui_click = 1;
    ui_dialog_render(dialog, 0);
    ui_click = 0;
    ui_mx = ui_my = -100;
}

TEST(KeyboardMenu, ChoosingAnActionForAKeyReturnsToTheMenu) {
    Screen s;
    int saved[13];
    memcpy(saved, ZX_FN, sizeof saved);
    menu_keyboard();
    settle();
    int f5 = find_option("F5");
    ASSERT_GE(f5, 0);
    choose(f5);
    ASSERT_EQ(cmdkey, (int)cmd_key("F05"));
    dispatch_pending();  // the list of actions for F5
    settle();
    int shot = find_option("PIC ");
    ASSERT_GE(shot, 0) << "no action list";
    choose(shot);
    EXPECT_EQ(ZX_FN[5], (int)cmd_key("PIC"));
    ASSERT_GT(num_options, 0) << "the menus closed";
    EXPECT_STREQ(options[0].label, "- Keyboard options and bindings -\n");
    EXPECT_STREQ(options[find_option("F5")].label, "\b\bF5\x16") << "the menu shows the new binding";
    // an F key held down opens the list on its own: choosing there closes it
    dispatch((int)cmd_key("F06"), nullptr);
    settle();
    choose(find_option("Reset"));
    EXPECT_EQ(num_options, 0);
    ui_dialog_new(nullptr);
    cmdkey = 0;
    memcpy(ZX_FN, saved, sizeof saved);
}

TEST(JoystickMenu, TheBoxesFormOneColumn) {
    Screen s;
    int saved = ZX_JOYSTICKS[0];
    ZX_JOYSTICKS[0] = 2;
    ZX_PLAYERNUM = 0;
    dispatch((int)cmd_key("JOY0"), nullptr);
    settle();
    std::vector<int> xs;
    for (int i = 0; i < num_options; i++)
        if (!strcmp(options[i].label, ui_box_checked) || !strcmp(options[i].label, ui_box_unchecked))
            xs.push_back(dialog_layout::x_of(dialog, i));
    ASSERT_EQ(xs.size(), 6u);
    for (int x : xs) EXPECT_EQ(x, xs[0]) << "a box out of the column";
    ui_dialog_new(nullptr);
    cmdkey = 0;
    ZX_JOYSTICKS[0] = saved;
}

// Every character the menus print has a glyph in the UI font.
TEST(Menus, EveryCharacterTheyShowIsInTheFont) {
    Screen s;
    struct {
        void (*open)(void);
        const char* name;
    } menus[] = {{menu_model, "model"}, {menu_loading, "loading"}, {menu_extras, "extras"}, {menu_tv, "tv"},
                 {menu_sound, "sound"}, {menu_mouse, "mouse"},     {menu_keyboard, "keyboard"}, {help, "about"}};
    for (auto& m : menus) {
        m.open();
        for (int i = 0; i < num_options; i++) {
            std::vector<std::string> texts = {options[i].label ? options[i].label : ""};
            // a combo shows each of its values in turn
            if (options[i].kind == UI_SLID && (options[i].flags & 8)) {
                std::string all = options[i].label, one;
                texts.clear();
                for (char c : all + "|")
                    if (c == '|') texts.push_back(one), one.clear();
                    else one += c;
            }
            for (const std::string& t : texts)
                for (size_t k = 0; k < t.size();) {
                    uint32_t cp = (unsigned char)t[k];
                    int n = cp < 0x80 ? 1 : cp < 0xE0 ? 2 : cp < 0xF0 ? 3 : 4;
                    if (n > 1) {
                        cp &= 0x3F >> (n - 1);
                        for (int j = 1; j < n && k + j < t.size(); j++) cp = cp << 6 | ((unsigned char)t[k + j] & 0x3F);
                    }
                    k += n;
                    if (cp < 32 || cp == 127) continue;
                    EXPECT_GE(ui_find_index(cp), 0) << m.name << " menu, \"" << t << "\": no glyph for U+" << std::hex << cp;
                }
        }
        ui_dialog_new(nullptr);
    }
}

TEST(TvMenu, ZoomShowsTheWindowsZoomNotTheSetting) {
    Screen s;
    int saved = ZX_ZOOM, saved_use = app_zoom_in_use;
    ZX_ZOOM = 4;           // asked for, but the screen holds x3
    app_zoom_in_use = 3;
    menu_tv();
    EXPECT_EQ(menu_zoom_index, 3);
    app_zoom_in_use = 0;   // no window: the setting
    menu_tv();
    EXPECT_EQ(menu_zoom_index, 4);
    ui_dialog_new(nullptr);
    ZX_ZOOM = saved, app_zoom_in_use = saved_use;
}

TEST(Menus, EveryMenuFitsTheWindowAndIsRebuiltFromTheSettings) {
    Screen s;
    struct Menu {
        void (*build)(void);
        const char* name;
        const char* title;
    } menus[] = {{menu_model, "model", "- Toggle Model -"},
                 {menu_loading, "loading", "- Loading options -"},
                 {menu_extras, "extras", "- Extra options and tools -"},
                 {menu_tv, "tv", "- Toggle TV mode -"},
                 {menu_sound, "sound", "- Toggle AY core -"},
                 {menu_mouse, "mouse", "- Toggle Mouse -"},
                 {menu_keyboard, "keyboard", "- Keyboard options and bindings -"}};
    for (const Menu& m : menus) {
        m.build();
        settle(va("menu_%s", m.name));
        // The rows are measured from index 2 on, so a menu needs more than two entries before
        // at[2] may be read.
        ASSERT_GT(num_options, 2) << m.name;
        EXPECT_EQ(std::string(options[0].label), std::string(m.title) + "\n");
        // every row inside the 384-pixel window of zoom 1
        int left, right;
        std::vector<Placed> at = layout();
        lit_span(at[2].y, at.back().y + 8, &left, &right);
        // The layer is 768 wide and the dialog centred on 384, so the text has to stay between
        // columns 192 and 576.
        EXPECT_GE(left, dialog->w / 2 - 192) << m.name;
        EXPECT_LE(right, dialog->w / 2 + 192) << m.name;
        EXPECT_EQ(std::string(options[num_options - 1].label), "OK\n") << m.name;
    }
    // a checkbox edits its setting directly
    ZX_WAVES = 0;
    menu_sound();
    int waves = find_option("Display waveforms");
    ASSERT_GE(waves, 0);
    // The entry points at the setting itself, so a click takes effect at once and needs no
    // command.
    EXPECT_EQ(options[waves].variable, &ZX_WAVES);
    ui_dialog_new(nullptr);
}

TEST(LeftOpenCommands, FireGunsAndPolarity) {
    // FIRE cycles player 0's autofire rate, an argument sets it
    ZX_JOYSTICKS_AUTOFIRE[0] = 0;
    const int cycle[] = {1, 2, 3, 0};
    // Four calls without an argument go through 1, 2 and 3 and wrap to 0, which is also where the
    // cycle started.
    for (int want : cycle) {
        dispatch((int)cmd_key("FIRE"), nullptr);
        EXPECT_EQ(ZX_JOYSTICKS_AUTOFIRE[0], want);
    }
    dispatch((int)cmd_key("FIRE"), "2");
    EXPECT_EQ(ZX_JOYSTICKS_AUTOFIRE[0], 2);
    EXPECT_NE(strstr(ui_notify_text, "Autofire: 2"), nullptr) << ui_notify_text;
    ZX_JOYSTICKS_AUTOFIRE[0] = 0;
    // GUNS: the light gun and Gunstick on (mouse 2, first joystick off) or off
    int joy = ZX_JOYSTICKS[0];
    // Starts with the first joystick on, so the check below shows that switching the guns on also
    // turns it off. The old joystick setting is restored at the end of this part.
    ZX_MOUSE = 0, ZX_JOYSTICKS[0] = 2;
    dispatch((int)cmd_key("GUNS"), nullptr);
    EXPECT_EQ(ZX_MOUSE, 2);
    EXPECT_EQ(ZX_JOYSTICKS[0], 0);
    dispatch((int)cmd_key("GUNS"), nullptr);
    EXPECT_EQ(ZX_MOUSE, 0);
    dispatch((int)cmd_key("GUNS"), "1");
    EXPECT_EQ(ZX_MOUSE, 2);
    EXPECT_NE(strstr(ui_notify_text, "Lightgun: 1"), nullptr) << ui_notify_text;
    ZX_MOUSE = 0, ZX_JOYSTICKS[0] = joy;
    // POLR: the tape's levels upside down, once per toggle; a new tape starts upright
    insert_tape(100);
    std::vector<uint8_t> before;
    for (int i = 0; i < voc_len; i++) before.push_back(voc[i].polarity);
    int level = mic;
    dispatch((int)cmd_key("POLR"), nullptr);
    EXPECT_EQ(tape_inverted, 1);
    // Inverting must also flip the level that is on the line now, bit 6 of mic, and not just the
    // elements still to be played.
    EXPECT_EQ(mic, level ^ 0x40);
    for (int i = 0; i < voc_len; i++) {
        // Polarities of 2 and above swap in pairs by their lowest bit, so 2 becomes 3 and 3
        // becomes 2. Values 0 and 1 are no fixed levels to turn over and stay as they are.
        uint8_t want = before[i] >= 2 ? before[i] ^ 1 : before[i];
        ASSERT_EQ(voc[i].polarity, want) << "element " << i;
    }
    EXPECT_NE(strstr(ui_notify_text, "inverted"), nullptr) << ui_notify_text;
    dispatch((int)cmd_key("POLR"), "1");
    EXPECT_EQ(tape_inverted, 1) << "an argument sets, it does not toggle";
    dispatch((int)cmd_key("POLR"), nullptr);
    EXPECT_EQ(tape_inverted, 0);
    EXPECT_EQ(mic, level);
    // Toggling back has to restore every element exactly. This also shows that the "1" above,
    // given while the tape was already inverted, did not flip it a second time.
    for (int i = 0; i < voc_len; i++) ASSERT_EQ(voc[i].polarity, before[i]);
    dispatch((int)cmd_key("POLR"), nullptr);
    insert_tape(100);
    EXPECT_EQ(tape_inverted, 0);
    tape_reset();
}

TEST(Screenmate, LandsOnTheStartScreensTextAndIsDrawn) {
    Screen s;
    app_resize();
    boot(48, 0);
    for (int i = 0; i < 150; i++) frame(1, 1);   // the start screen's copyright line
    // With no offset, canvas and window coordinates are the same, so the figure's position can be
    // compared with canvas rows directly.
    canvas_ox = canvas_oy = 0;
    ZX_HORACE = 1;
    ui_mx = ui_my = -100, ui_lmb = 0;
    mate_reset(CANVAS_W);
    mate.x = 100;   // above the copyright line's letters
    // Wraps the canvas pixels in a bitmap without copying them. The memory belongs to the canvas,
    // so this bitmap must not be given to tigrFree().
    Bitmap pic{};
    pic.w = CANVAS_W, pic.h = CANVAS_H, pic.cw = pic.ch = -1, pic.pix = canvas_pixels;
    for (int i = 0; i < 120; i++) {
        // The picture is drawn afresh before each gui() call, which wipes the figure of the frame
        // before. Without it, old copies would stay in the window.
        tigrClear(app, 0xFF000000);
        tigrBlit(app, &pic, 0, 0, 0, 0, CANVAS_W, CANVAS_H);
        gui("");
    }
    if (const char* dir = getenv("ORBELUNE_SHOTS")) tigrSaveImage(va("%s/screenmate.png", dir), app);
    EXPECT_TRUE(mate.grounded);
    // the copyright line is the paper's last character row (canvas rows 239-246)
    EXPECT_GE(mate.y, 55 + 183);
    EXPECT_LT(mate.y, 55 + 191);
    // its pixels: white body with a black shadow over the light paper
    int white = 0;
    // Looks at the 16 rows and 8 columns that end at the feet, the space the figure takes up.
    for (int y = (int)mate.y - 15; y <= (int)mate.y; y++)
        for (int x = (int)mate.x; x < (int)mate.x + 8; x++) white += app->pix[(size_t)y * app->w + x] == 0xFFFFFFFF;
    EXPECT_GT(white, 10);
    ZX_HORACE = 0;
}

TEST(LeftPanel, CatalogueEntryLabelsShowItsFieldsAndOfferItsMedia) {
    Screen s;
    if (!ui) ui = tigrBitmap(app->w, app->h);
    ASSERT_TRUE(zxdb_new(&ZXDB, "4321|1984|Knight Lore|Knightlore|Ultimate Play The Game|48K|8.5|12Arcade: Maze|"
                                "Isometric\n@CChris Stamper\n"));
    // the panel slides in at the left edge
    panel_left = 0;
    ui_mx = 5, ui_my = 150, ui_lmb = ui_click = 0;
    // The pointer rests at the left edge for 20 frames, so the panel has slid in before the rows
    // are probed.
    for (int i = 0; i < 20; i++) tigrClear(ui, 0), draw_ui();
    // each row's tooltip, from hovering it
    std::vector<std::pair<int, std::string>> tips;
    for (int y = 0; y < 220; y++) {
        // Cleared before each probe, so a tip found afterwards comes from this pixel row and not
        // from the one above.
        ui_notify_text[0] = 0;
        ui_mx = 10, ui_my = y;
        tigrClear(ui, 0);
        draw_ui();
        // Neighbouring pixel rows with the same tip are merged, so the list holds the first y of
        // each label in order from top to bottom.
        if (ui_notify_text[0] && (tips.empty() || tips.back().second != ui_notify_text)) tips.push_back({y, ui_notify_text});
    }
    auto row_of = [&](const std::string& tip) {
        for (auto& t : tips)
            if (t.second == tip) return t.first;
        return -1;
    };
    EXPECT_GE(row_of("- 4321 -"), 0);
    EXPECT_GE(row_of("Knight Lore"), 0);
    EXPECT_GE(row_of("Knightlore"), 0);
    EXPECT_GE(row_of("1984"), 0);
    EXPECT_GE(row_of("Ultimate Play The Game"), 0);
    EXPECT_GE(row_of("Arcade: Maze"), 0) << "the genre without its leading digits";
    EXPECT_GE(row_of("8.5"), 0);
    EXPECT_GE(row_of("Chris Stamper"), 0) << "a single credit shows as the author";
    EXPECT_GE(row_of("Isometric"), 0);
    int media = row_of("- Select media -");
    ASSERT_GE(media, 0);
    // a click on "Media" offers the entry's media list
    cmdkey = 0;
    // The click lasts for one draw_ui() call and is cleared right after it, as a click held longer
    // could post the command again.
    ui_mx = 10, ui_my = media, ui_click = 1;
    tigrClear(ui, 0);
    draw_ui();
    ui_click = 0;
    EXPECT_EQ(cmdkey, (int)cmd_key("LIST"));
    EXPECT_STREQ(cmdarg, "#4321");
    cmdkey = 0;
    zxdb_free(&ZXDB);
    tigrClear(ui, 0);
    ui_notify_text[0] = 0;
    // The position comes from the list gathered while the entry was loaded, so the pointer is
    // exactly where the title used to be.
    ui_mx = 10, ui_my = row_of("Knight Lore");
    draw_ui();
    EXPECT_STREQ(ui_notify_text, "") << "no entry, no labels";
    ui_mx = ui_my = -100;
}

TEST(DebuggerLayer, OpaquePanelWithRegistersListingAndMemory) {
    Screen s;
    app_resize();
    boot(48, 0);
    ZX_DEBUG = 1;
    tigrClear(app, 0xFFFFFFFF);
    gui("status line");
    // Every pixel of the layer is opaque: nothing of the window shows through
    // (the picture comes back at half size in the top right corner).
    size_t see_through = 0, white = 0;
    for (int y = 0; y < dbg->h; y++)
        for (int x = 0; x < dbg->w; x++) {
            see_through += (dbg->pix[(size_t)y * dbg->w + x] >> 24) != 0xFF;
            bool picture = x >= canvas_ox + 191 && y < canvas_oy + 153;
            if (!picture && x < app->w && y < app->h) white += app->pix[(size_t)y * app->w + x] == 0xFFFFFFFFu;
        }
    EXPECT_EQ(see_through, 0u);
    EXPECT_EQ(white, 0u) << "the white window shows through";
    auto ink_in = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = canvas_oy + y0; y < canvas_oy + y1; y++)
            for (int x = canvas_ox + x0; x < canvas_ox + x1; x++) n += dbg->pix[(size_t)y * dbg->w + x] == 0xFFF0F0F0u;
        return n;
    };
    EXPECT_GT(ink_in(0, 0, 120, 70), 300) << "registers";
    EXPECT_GT(ink_in(0, 165, 165, 285), 300) << "listing";
    EXPECT_GT(ink_in(172, 165, 384, 285), 300) << "memory";
    ZX_DEBUG = 0;
}
