// UI toolkit: text sizes and inline codes, buttons, notifications, dialog
// layout, option flags, checkboxes, sliders and combos.
#include "ui/overlay.h"
#include "ui/toolkit.h"
#include "ui/window.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

// Pointer and commands are the test's own: it installs them as the program's.
static int t_mx, t_my, t_buttons, t_escape;
static void test_pointer(int* mx, int* my, int* buttons, int* escape) {
    *mx = t_mx, *my = t_my, *buttons = t_buttons, *escape = t_escape;
}
static std::vector<std::pair<int, std::string>> posted;
static void test_command(int key, const char* arg) { posted.push_back({key, arg ? arg : "(null)"}); }
struct TestProgram : ::testing::Environment {
    void SetUp() override {
        ui_program.pointer = test_pointer;
        ui_program.command = test_command;
    }
};
static const auto* test_program = ::testing::AddGlobalTestEnvironment(new TestProgram);

namespace {

struct Layer {
    Bitmap* b;
    Layer(int w, int h) : b(tigrBitmap(w, h)) {}
    ~Layer() { tigrFree(b); }
    operator Bitmap*() { return b; }
};

void frame(int mx, int my, int buttons, int esc = 0) {
    t_mx = mx, t_my = my, t_buttons = buttons, t_escape = esc;
    ui_frame_begin();
}

class Toolkit : public ::testing::Test {
  protected:
    void SetUp() override {
        posted.clear();
        ui_dialog_new(nullptr);
        frame(-100, -100, 0);
        frame(-100, -100, 0);
        ui_colors[0] = 0xFF000000, ui_colors[1] = 0xFFFFFFFF;
        ui_layer = nullptr;
        ui_notify_text[0] = 0;
    }
};

TEST_F(Toolkit, PrintSizes) {
    struct Case { const char* text; int mono; int h, w; } cases[] = {
        {"AB", 1, 8, 14},
        {"A\nB", 1, 16, 7},
        {"ABC\n", 1, 8, 21},         // a trailing line feed adds no row
        {"A\x0c", 1, 8, 8},          // form feed: one pixel right
        {"AB\b\b", 1, 8, 14},        // backspace moves back, the furthest x counts
        {"\x05" "AB\x07", 1, 8, 14}, // colour codes take no room
        {"~AB~", 1, 8, 14},
        {" ", 0, 8, 5},              // the proportional space advances 5
        {"\xE2\x96\xA1", 1, 8, 7},   // box glyph
        {"\xF3\xA0\x80\x80", 1, 8, 7}, // no glyph: monospaced 7
        {"\xF3\xA0\x80\x80", 0, 8, 8}, // no glyph: proportional 8
    };
    for (const Case& c : cases) {
        ui_monospaced = c.mono;
        int r = ui_print(nullptr, 0, 0, nullptr, c.text);
        EXPECT_EQ(r >> 16, c.h) << c.text;
        EXPECT_EQ(r & 0xFFFF, c.w) << c.text;
        EXPECT_EQ(ui_monospaced, 1);   // every print goes back to monospaced
    }
    EXPECT_EQ(ui_print(nullptr, 0, 0, nullptr, ""), 0x80000);
    ui_monospaced = 0;
    int prop = ui_print(nullptr, 0, 0, nullptr, "iii") & 0xFFFF;
    EXPECT_LT(prop, 21);
}

TEST_F(Toolkit, WidthDescriptors) {
    EXPECT_EQ(ui_widths_index(ui_find_index(' ')), 0x400u);
    int nbsp = ui_find_index(0xA0);
    ASSERT_GE(nbsp, 0);
    EXPECT_EQ(ui_widths_index(nbsp), 0x80800u);
    EXPECT_EQ(ui_find_index(0x10FFFF), -1);
    for (int cp : {(int)'A', (int)'i', (int)'|', 0x2588}) {
        int i = ui_find_index(cp);
        ASSERT_GE(i, 0) << cp;
        uint64_t d = ui_widths_index(i);
        unsigned L = (d >> 16) & 255, LR = (d >> 8) & 255, R = d & 255, ink = (d >> 24) & 255;
        EXPECT_EQ(LR, L + R);
        EXPECT_EQ(ink, 8 - LR);
        EXPECT_EQ(bescii_bit[i].width, d);   // stored after the first use
    }
    // the table is sorted and ends with code point 0
    for (int i = 1; i < bescii_count; i++) ASSERT_LT(bescii_bit[i - 1].cp, bescii_bit[i].cp);
    EXPECT_EQ(bescii_bit[bescii_count].cp, 0u);
}

TEST_F(Toolkit, InlineColoursAndInverseVideo) {
    Layer b(120, 20);
    Pixel colors[2] = {0xFF000000, 0xFFFFFFFF};
    ui_print(b, 0, 0, colors, "\x05Yes\x07 or no");
    int cyan = 0, white = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 120; x++) {
            Pixel p = tigrGet(b, x, y);
            if (p == 0xFFFFFF00) cyan += x < 21 ? 1 : 1000;
            if (p == 0xFFFFFFFF) white += x >= 21 ? 1 : 1000;
        }
    EXPECT_GT(cyan, 0);
    EXPECT_LT(cyan, 1000);   // cyan only in the first three cells
    EXPECT_GT(white, 0);
    EXPECT_LT(white, 1000);  // white only after them
    EXPECT_EQ(colors[1], 0xFFFFFFFFu);   // the last code stays in the colours

    // inverse video sets the pixels the glyph leaves empty
    Layer n(16, 10), inv(16, 10);
    ui_print(n, 0, 0, nullptr, "A");
    ui_print(inv, 0, 0, nullptr, "~A~");
    int differ = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 7; x++) differ += (tigrGet(n, x, y) == 0xFFFFFFFF) != (tigrGet(inv, x, y) == 0xFFFFFFFF);
    EXPECT_GT(differ, 30);
    // shadow one pixel down-right in colour 0
    Layer s(10, 10);
    Pixel red[2] = {0xFF0000FF, 0xFFFFFFFF};
    ui_print(s, 0, 0, red, "\xE2\x96\x88");   // full block
    EXPECT_EQ(tigrGet(s, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(tigrGet(s, 8, 8), 0xFF0000FFu);
    // mirrored glyphs are reversed left to right
    Layer m(10, 10), plain(10, 10);
    ui_print(plain, 0, 0, nullptr, "\xE2\x96\x8C");   // left half block
    ui_mirror = 1;
    ui_print(m, 0, 0, nullptr, "\xE2\x96\x8C");
    EXPECT_EQ(ui_mirror, 0);
    EXPECT_EQ(tigrGet(plain, 0, 2), 0xFFFFFFFFu);
    EXPECT_EQ(tigrGet(m, 7, 2), 0xFFFFFFFFu);
    EXPECT_NE(tigrGet(m, 0, 2), 0xFFFFFFFFu);
}

TEST_F(Toolkit, ButtonHitAreaSkipsSpacesAndAdvancesCursor) {
    Layer b(200, 50);
    ui_at(b, 10, 10);
    frame(10 + 6, 12, 0);             // over the leading space
    EXPECT_FALSE(ui_button(nullptr, " OK "));
    ui_at(b, 10, 10);
    frame(10 + 7 + 3, 12, 0);         // over "O"
    EXPECT_TRUE(ui_button("- tip -", " OK "));
    EXPECT_STREQ(ui_notify_text, "- tip -");
    EXPECT_EQ(ui_x, 10 + 28);
    EXPECT_EQ(ui_colors[1], 0xFFE0FFFFu);
    // hover underline one pixel below the text height
    EXPECT_NE(tigrGet(b, 20, 10 + 8 + 1) >> 24, 0u);
    // a button with a line feed returns to ui_cr and moves down 8 + 4
    ui_at(b, 10, 10);
    ui_x = 50;
    frame(0, 0, 0);
    ui_button(nullptr, "Row\n");
    EXPECT_EQ(ui_x, 10);
    EXPECT_EQ(ui_y, 10 + 12);
    // outside the layer never hovers
    ui_at(b, 190, 45);
    frame(195, 52, 0);
    EXPECT_FALSE(ui_button(nullptr, "XX"));
    // a click is the release of a button
    frame(0, 0, 1);
    EXPECT_EQ(ui_click, 0);
    EXPECT_EQ(ui_press, 1);
    frame(0, 0, 0);
    EXPECT_EQ(ui_click, 1);
    frame(0, 0, 2);
    EXPECT_EQ(ui_press, 2);
    frame(0, 0, 0);
    EXPECT_EQ(ui_click, 1);
}

TEST_F(Toolkit, PushPopRestoresState) {
    Layer a(10, 10), b(10, 10);
    ui_at(a, 1, 2);
    ui_alpha = 99;
    ui_state s;
    ui_push(&s);
    ui_at(b, 5, 6);
    ui_alpha = 1;
    ui_colors[1] = 0;
    ui_pop(&s);
    EXPECT_EQ(ui_layer, a.b);
    EXPECT_EQ(ui_x, 1);
    EXPECT_EQ(ui_y, 2);
    EXPECT_EQ(ui_alpha, 99);
    EXPECT_EQ(ui_colors[1], 0xFFFFFFFFu);
}

TEST_F(Toolkit, NotificationLineBreaking) {
    Layer narrow(100, 100);
    ui_layer = narrow;
    ui_notify("Load: tape, disk (fast) - now + later");
    EXPECT_STREQ(ui_notify_text, "Load\ntape\ndisk\n(fast)\nnow\nlater");
    ui_notify("a#b");
    EXPECT_STREQ(ui_notify_text, "a\nb");      // '#' always breaks
    ui_notify("Hi, you");
    EXPECT_STREQ(ui_notify_text, "Hi, you");   // fits: unchanged
    ui_notify(nullptr);
    EXPECT_STREQ(ui_notify_text, "");
    std::string longtext(2000, 'x');
    ui_notify(longtext.c_str());
    EXPECT_EQ(strlen(ui_notify_text), 511u);
}

TEST_F(Toolkit, NotificationSlidesInAndFades) {
    Layer b(200, 100);
    ui_layer = b;
    ui_notify("Hello");
    int top_first = -1, top_later = -1;
    auto text_top = [&]() {
        for (int y = 0; y < 100; y++)
            for (int x = 0; x < 200; x++)
                if (tigrGet(b, x, y) == 0xFFE0FFFF) return y;
        return -1;
    };
    tigrClear(b, 0);
    ui_frame_end();
    top_first = text_top();
    for (int i = 0; i < 5; i++) { tigrClear(b, 0); ui_frame_end(); }
    top_later = text_top();
    ASSERT_GE(top_first, 0);
    ASSERT_GE(top_later, 0);
    EXPECT_LT(top_later, top_first);   // it rises from the bottom edge
    // once the text is old it fades away
    ui_notify_timer -= 1000000000ull;
    for (int i = 0; i < 40; i++) { tigrClear(b, 0); ui_frame_end(); }
    EXPECT_EQ(text_top(), -1);
}

// A confirmation stays on the line for seconds where a tooltip fades in a
// few frames; a tooltip hovered meanwhile takes the line only while hovered.
TEST_F(Toolkit, ConfirmationStaysAndGivesWayToAHoveredTooltip) {
    Layer b(300, 100);
    ui_layer = b;
    auto shown = [&] {
        tigrClear(b, 0);
        ui_frame_end();
        int lit = 0;
        for (int y = 50; y < 100; y++)
            for (int x = 0; x < 300; x++) lit += tigrGet(b, x, y) == 0xFFE0FFFF;
        return lit;
    };
    ui_notify_done("Saved screenshot T-0000.png");
    EXPECT_STREQ(ui_notify_shown(), "Saved screenshot T-0000.png");
    for (int i = 0; i < 40; i++) shown();
    EXPECT_GT(shown(), 50) << "the confirmation faded within frames";
    ui_notify("- Screenshot -");  // hovered
    EXPECT_STREQ(ui_notify_shown(), "- Screenshot -");
    ui_notify_timer -= 1000000000ull;  // no longer hovered
    EXPECT_STREQ(ui_notify_shown(), "Saved screenshot T-0000.png");
    ui_notify_done("");
}

// Messages in a dialog of the window: a red "Oops!", the text a line an
// option, one OK; a second message joins the first.
TEST_F(Toolkit, MessagesOpenTheOopsDialog) {
    Bitmap* keep = app;
    Layer win(384, 303);
    app = win;
    ASSERT_TRUE(ui_alert("cannot open 'x.tap' file\n"));
    ASSERT_GT(num_options, 3);
    EXPECT_STREQ(options[0].label, "\x02Oops!\x07\n");
    auto has = [](const char* text) {
        for (int i = 0; i < num_options; i++)
            if (!strcmp(options[i].label, text)) return true;
        return false;
    };
    EXPECT_TRUE(has("cannot open 'x.tap' file\n"));
    EXPECT_TRUE(ui_alert("Cannot record video"));
    EXPECT_TRUE(has("cannot open 'x.tap' file\n")) << "the first message was lost";
    EXPECT_TRUE(has("Cannot record video\n"));
    int oks = 0;
    for (int i = 0; i < num_options; i++) oks += !strcmp(options[i].label, "OK\n");
    EXPECT_EQ(oks, 1);
    // a line wider than the window is broken at a space
    ui_alert(std::string(30, 'a').append(" ").append(std::string(60, 'b')).c_str());
    for (int i = 0; i < num_options; i++) EXPECT_LE(options[i].width, 384) << options[i].label;
    ui_dialog_new(nullptr);
    app = nullptr;
    EXPECT_FALSE(ui_alert("no window")) << "shown without a window";
    app = keep;
}

TEST(Token, Fields) {
    const char *s, *e;
    ASSERT_TRUE(token("off|on|auto", 1, &s, &e));
    EXPECT_EQ(std::string(s, e), "on");
    ASSERT_TRUE(token("off|on|auto", 2, &s, &e));
    EXPECT_EQ(std::string(s, e), "auto");
    ASSERT_TRUE(token("a||b", 1, &s, &e));
    EXPECT_EQ(s, e);
    EXPECT_FALSE(token("a|b", 2, &s, &e));
    EXPECT_FALSE(token(nullptr, 0, &s, &e));
    EXPECT_EQ(ui_cmd("GAME"), 0x47414D45u);
    EXPECT_EQ(ui_cmd("  TV"), ui_cmd("TV"));
    EXPECT_EQ(ui_cmd("TV"), 0x5456u);
}

// Geometry used below: a 384 x 303 layer, centre row 151.
constexpr int LW = 384, LH = 303;

TEST_F(Toolkit, DialogLayoutAlignsRows) {
    Layer d(LW, LH);
    ui_dialog_new("Title");
    ui_dialog_option(1, "<Hi\n", nullptr, ui_cmd("HI"), nullptr);
    ui_dialog_option(1, "Centred option\n", nullptr, ui_cmd("CO"), nullptr);
    ui_dialog_option(1, "A", nullptr, ui_cmd("A"), nullptr);
    ui_dialog_option(1, "B\n", nullptr, ui_cmd("B"), nullptr);
    ASSERT_EQ(num_options, 6);
    EXPECT_FALSE(options[2].centred);
    EXPECT_STREQ(options[2].label, "Hi\n");
    // I = 19 + 5 rows of 11; the first row starts at 151 - 74/2 + 12 = 126
    int y0 = 151 - (19 + 5 * 11) / 2 + 12;
    // widest row: "Centred option" (98); left-aligned rows start at (384 - 98) / 2
    frame(143, y0 + 22 + 2, 0);
    ui_dialog_render(d, 0);
    EXPECT_TRUE(options[2].hovered);
    frame(142, y0 + 22 + 2, 0);
    ui_dialog_render(d, 0);
    EXPECT_FALSE(options[2].hovered);
    // "A" and "B" share a row centred as a whole: (384 - (7 + 7 + 8 * 2)) / 2 = 177
    frame(177, y0 + 44 + 2, 0);
    ui_dialog_render(d, 0);
    EXPECT_TRUE(options[4].hovered);
    frame(177 + 7 + 8, y0 + 44 + 2, 0);
    ui_dialog_render(d, 0);
    EXPECT_TRUE(options[5].hovered);
    EXPECT_FALSE(options[4].hovered);
    // the title is not selectable: no hover feedback, no choice
    frame(176 + 1, y0 + 2, 0);
    ui_dialog_render(d, 0);
    frame(177, y0 + 2, 1);
    ui_dialog_render(d, 0);
    frame(177, y0 + 2, 0);
    EXPECT_GT(ui_dialog_render(d, 0), 0);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(num_options, 6);
}

TEST_F(Toolkit, ChoosingPostsCommandAndClosesUnlessFlagged) {
    Layer d(LW, LH);
    static std::string got;
    ui_dialog_new(nullptr);
    ui_dialog_option(1 | UI_STAYS_OPEN, "Stay\n", "tip", ui_cmd("STAY"), "1");
    ui_dialog_option_ex(1, "Call\n", nullptr, [](const char* a) { got = a ? a : "null"; }, "arg");
    ui_dialog_option(1, "Go\n", nullptr, ui_cmd("GO"), "x");
    int y0 = 151 - (19 + 33) / 2 + 12;   // 137
    auto click = [&](int x, int y) {
        frame(x, y, 1);
        ui_dialog_render(d, 0);
        frame(x, y, 0);
        return ui_dialog_render(d, 0);
    };
    EXPECT_EQ(click(LW / 2, y0 + 2), 3);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].first, (int)ui_cmd("STAY"));
    EXPECT_EQ(posted[0].second, "1");
    EXPECT_EQ(num_options, 3);     // still open
    click(LW / 2, y0 + 11 + 2);
    EXPECT_EQ(got, "arg");
    EXPECT_EQ(num_options, 0);     // closed by the choice
    EXPECT_EQ(ui_dialog_render(d, 0), 0);
}

TEST_F(Toolkit, EscapeOrRightClickCloseWithoutPosting) {
    Layer d(LW, LH);
    for (int how = 0; how < 2; how++) {
        ui_dialog_new("Menu");
        ui_dialog_option(1, "Item\n", nullptr, ui_cmd("ITEM"), nullptr);
        frame(5, 5, 0);
        EXPECT_GT(ui_dialog_render(d, 0), 0);
        if (how == 0) frame(5, 5, 0, 1);
        else frame(5, 5, 2);
        EXPECT_EQ(ui_dialog_render(d, 0), 0);
        EXPECT_EQ(num_options, 0);
    }
    EXPECT_TRUE(posted.empty());
}

TEST_F(Toolkit, CheckboxesToggleTheirVariable) {
    Layer d(LW, LH);
    int v = 0;
    ui_dialog_new(nullptr);
    ui_dialog_checkbox2cmd(&v, "Sound\n", nullptr, ui_cmd("SND"), "s");
    EXPECT_EQ(options[0].kind, UI_CHBX);
    EXPECT_EQ(options[0].flags, 5);
    // row width: the box (10) and "Sound" (35); centred at (384 - 45) / 2 = 169
    int y0 = 151 - (19 + 11) / 2 + 12;
    for (int expect : {1, 0}) {
        frame(169 + 2, y0 + 2, 1);
        ui_dialog_render(d, 0);
        frame(169 + 2, y0 + 2, 0);
        ui_dialog_render(d, 0);
        EXPECT_EQ(v, expect);
        EXPECT_EQ(num_options, 1);   // flags 5 keep the dialog open
    }
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].second, "s");

    // the look-only checkbox: one option, or two when the arguments differ
    ui_dialog_new(nullptr);
    ui_dialog_checkbox(1, "<Turbo\n", nullptr, ui_cmd("TURB"), "1", "1");
    ASSERT_EQ(num_options, 1);
    EXPECT_FALSE(options[0].centred);
    EXPECT_EQ(std::string(options[0].label), std::string(ui_box_checked) + "Turbo\n");
    ui_dialog_new(nullptr);
    ui_dialog_checkbox(0, "Turbo\n", nullptr, ui_cmd("TURB"), "0", "1");
    ASSERT_EQ(num_options, 2);
    EXPECT_STREQ(options[0].label, ui_box_unchecked);
    EXPECT_STREQ(options[0].argument, "0");
    EXPECT_STREQ(options[1].argument, "1");
}

TEST_F(Toolkit, SliderFollowsPointerWhileCaptured) {
    Layer d(LW, LH);
    int v = 10;
    ui_dialog_new(nullptr);
    ui_dialog_slider(1, "Volume\n", nullptr, &v, 0, 100);
    EXPECT_EQ(options[0].flags & 1, 0);
    // "Volume" is 42 wide at x 171, y 148; the bar runs from 170 over 45 pixels at y 159
    struct Step { int x, y, buttons, want; } steps[] = {
        {192, 300, 1, 10},     // held far from the bar: nothing
        {192, 300, 0, 10},
        {170, 159, 1, 0},      // pressed on the bar's start
        {215, 159, 1, 100},    // dragged to its end
        {192, 250, 1, 49},     // captured: follows even outside the hot zone
        {400, 250, 1, 100},    // clamped
        {400, 250, 0, 100},    // released
        {170, 250, 1, 100},    // no longer captured
    };
    for (const Step& s : steps) {
        frame(s.x, s.y, s.buttons);
        ui_dialog_render(d, 0);
        EXPECT_EQ(v, s.want) << s.x << "," << s.y;
    }
    EXPECT_EQ(num_options, 1);
}

TEST_F(Toolkit, ComboValuesAndLabels) {
    Layer d(LW, LH);
    int v = 1;
    ui_dialog_new(nullptr);
    ui_dialog_combo(0, "Off|\x02Low|High\n", nullptr, &v, 0, 2);
    EXPECT_EQ(options[0].flags & UI_COMBO, UI_COMBO);
    EXPECT_EQ(options[0].width, 28);   // "High" is the widest entry
    // x = (384 - 28) / 2 = 178; bar from 177 over 31 pixels, y = 148 + 11
    int bx = 177, by = 159;
    struct Step { int x, buttons, want; } steps[] = {
        {bx + 1, 1, 0}, {bx + 15, 1, 1}, {bx + 30, 1, 2}, {bx + 60, 1, 2}, {bx + 60, 0, 2},
    };
    for (const Step& s : steps) {
        frame(s.x, by, s.buttons);
        ui_dialog_render(d, 0);
        EXPECT_EQ(v, s.want) << s.x;
    }
    // away from the bar the label shows the current entry; hovering shows the hovered one
    auto has_colour = [&](Pixel c) {
        for (int y = 140; y < 158; y++)
            for (int x = 150; x < 240; x++)
                if (tigrGet(d, x, y) == c) return true;
        return false;
    };
    v = 1;
    frame(5, 5, 0);
    for (int i = 0; i < 30; i++) ui_dialog_render(d, 0);   // let the opening animation settle
    EXPECT_TRUE(has_colour(0xFF0000FF));   // "Low" in red while current
    v = 2;
    frame(bx + 15, by, 0);   // hovering "Low" while "High" is current: red becomes white
    ui_dialog_render(d, 0);
    EXPECT_FALSE(has_colour(0xFF0000FF));
}

TEST_F(Toolkit, OptionTableLimitAndBlinkingCursor) {
    ui_dialog_new(nullptr);
    for (int i = 0; i < 300; i++) ui_dialog_option(1, "x", nullptr, 0, nullptr);
    EXPECT_EQ(num_options, UI_MAX_OPTIONS);
    ui_dialog_new(nullptr);
    ui_dialog_option(UI_BLINK, "Name\xE2\x96\x81\n", nullptr, 0, nullptr);
    Layer d(LW, LH);
    frame(0, 0, 0);
    std::string first = options[0].label;
    bool swapped = false;
    for (int i = 0; i < 50 && !swapped; i++) {
        ui_dialog_render(d, 0);
        swapped = first != options[0].label;
    }
    EXPECT_TRUE(swapped);
    EXPECT_EQ(std::string(options[0].label), "Name\xE2\x96\x82\n");
    ui_dialog_new(nullptr);
    ui_dialog_option(1, nullptr, nullptr, 0, nullptr);
    EXPECT_STREQ(options[0].label, " ");
}

TEST(Console, ColourCodesBecomeAnsi) {
    testing::internal::CaptureStdout();
    int n = cprintf("\x02Oops\x07!");
    cputs("x");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "\33[31;1mOops\33[0m!x\n");
    EXPECT_EQ(n, 5);
    testing::internal::CaptureStdout();
    cprintf("\x04green");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\33[32;1mgreen\33[0m") << "a text ending coloured is reset";
}

// The coloured banner of the console leaves the terminal in its own colour
// at the end of every line.
TEST(Console, BannerEndsEachLineInTheTerminalsColour) {
    testing::internal::CaptureStdout();
    loggers(1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\33[31;1m"), std::string::npos) << "the banner is coloured";
    EXPECT_NE(out.find("open console\n"), std::string::npos);
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = out.substr(start, nl - start);
        size_t esc = line.rfind("\33[");
        if (esc != std::string::npos) {
            EXPECT_EQ(line.substr(esc, 4), "\33[0m") << "the line \"" << line << "\"";
        }
    }
}

TEST(Images, DecodeResizeAndQuantise) {
    // a 2 x 2 PNG written by the window layer's own writer
    Bitmap* b = tigrBitmap(2, 2);
    b->pix[0] = 0xFF0000FF, b->pix[1] = 0xFF00FF00, b->pix[2] = 0xFFFF0000, b->pix[3] = 0xFF101010;
    char path[] = "/tmp/orbelune_img_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(tigrSaveImage(path, b), 1);
    FILE* f = fopen(path, "rb");
    std::string data;
    int ch;
    while ((ch = fgetc(f)) != EOF) data += (char)ch;
    fclose(f);
    int w = 0, h = 0;
    EXPECT_TRUE(ui_image_info(data.data(), (int)data.size(), &w, &h));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    Pixel* big = ui_image(data.data(), (int)data.size(), 4, 4, 1);
    ASSERT_NE(big, nullptr);
    // quantised to the palette's pure red and green, sampled by the nearest pixel
    EXPECT_EQ(big[0], 0xFF0000FFu);
    EXPECT_EQ(big[1], big[0]);
    EXPECT_EQ(big[3], 0xFF00FF00u);
    EXPECT_EQ(big[15], big[10]);
    free(big);
    Pixel* smooth = ui_image(path, 0, 8, 8, 0);
    ASSERT_NE(smooth, nullptr);
    free(smooth);
    unlink(path);
    EXPECT_EQ(ui_image("/nonexistent/x.png", 0, 8, 8, 0), nullptr);
    EXPECT_STREQ(ui_image_error(), "can't fopen");
    EXPECT_EQ(ui_image(data.data(), 10, 8, 8, 0), nullptr);
    EXPECT_FALSE(ui_image_info("junk", 4, &w, &h));
    tigrFree(b);
}

}  // namespace

// Loading a cheat file opens its menu: one entry per trainer posting POKE with
// that trainer's pokes, a trainer with a value of 256 left out, then Cancel.
#include "media/pok.h"
TEST(CheatMenu, OneEntryPerTrainerPostingPoke) {
    const char pok[] =
        "NInfinite lives\nZ 8 35136 0 53\nNNo enemies\nM 8 40000 256 0\nZ 8 40001 1 2\nNSpeed\nZ 8 30000 7 0\nY\n";
    pok_menu_hook = pok_menu_open;  // as the program installs it
    ASSERT_EQ(pok_load((const uint8_t*)pok, sizeof pok - 1), 1);
    pok_menu_hook = nullptr;
    std::vector<std::string> labels;
    int pokes = 0;
    for (int i = 0; i < num_options; i++) {
        labels.push_back(options[i].label ? options[i].label : "");
        if (options[i].command == ui_cmd("POKE")) {
            pokes++;
            ASSERT_NE(options[i].argument, nullptr);
        }
    }
    auto has = [&](const std::string& l) {
        for (auto& s : labels)
            if (s.find(l) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("Infinite lives"));
    EXPECT_TRUE(has("Speed"));
    EXPECT_FALSE(has("No enemies"));
    EXPECT_TRUE(has("Cancel"));
    EXPECT_EQ(pokes, 2);
    num_options = 0;
}
