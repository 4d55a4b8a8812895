// The debugger panel of the real program on a private Xvfb display: opened
// with --dev it covers the picture with an opaque page (the 48K's white paper
// shows nowhere between its text rows), its texts are the UI font's glyphs
// with blank rows between the lines, F5 pauses the machine, a click on the
// listing's PC line sets a breakpoint, F5 runs on until the machine stops
// there, and a dropped symbol file puts its label on the listing. With
// ORBELUNE_SHOTS set to a folder, the steps are saved there.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <string>

#include "../app_desktop/x11_harness.h"
#include "ui/toolkit.h"
#include "ui/window.h"

namespace {

using x11::slurp;
using x11::spit;

int luma(uint32_t p) { return ((p & 255) + ((p >> 8) & 255) + ((p >> 16) & 255)) / 3; }
bool near(uint32_t a, uint32_t b) {
    for (int c = 0; c < 24; c += 8)
        if (abs((int)((a >> c) & 255) - (int)((b >> c) & 255)) > 12) return false;
    return true;
}

const uint32_t kBack = 0xFF2A1A10, kText = 0xFFF0F0F0;

class DebuggerPanel : public x11::ProgramTest {
protected:
    x11::Shot shot(const char* name) {
        x11::Shot s = x11::grab(dpy, win);
        if (const char* d = getenv("ORBELUNE_SHOTS"))
            stbi_write_png((std::string(d) + "/" + name + ".png").c_str(), s.w, s.h, 4, s.px.data(), s.w * 4);
        return s;
    }
    // The first line of the program's output that starts with prefix ("" when none yet).
    std::string output_line(const std::string& prefix) {
        std::string out = slurp(dir + "/stdout.txt");
        size_t p = out.find(prefix);
        if (p == std::string::npos) return "";
        return out.substr(p, out.find('\n', p) - p);
    }
    // Whether text drawn by the UI font in colour kText at (x, y) is in the shot.
    bool shows(const x11::Shot& s, int x, int y, const char* text, uint32_t back = kBack, uint32_t ink_colour = kText) {
        Bitmap* b = tigrBitmap(160, 12);
        tigrClear(b, back);
        Pixel c[2] = {0xFF000000, ink_colour};
        ui_print(b, 0, 0, c, text);
        int ink = 0;
        bool same = true;
        for (int j = 0; j < 9 && same; j++)
            for (int i = 0; i < (int)strlen(text) * 7 + 1 && same; i++) {
                Pixel want = b->pix[(size_t)j * b->w + i];
                if (want == ink_colour) ink++;
                if (want == ink_colour || want == back) same = near(s.at(x + i, y + j), want);
            }
        tigrFree(b);
        return same && ink > 10;
    }
};

TEST_F(DebuggerPanel, OpaqueLegibleAndAClickedBreakpointStopsTheMachine) {
    if (!ready()) return;
    spit(dir + "/.Orbelune/Orbelune.ini",
         "ZX_ZOOM=1\nZX=48\nZX_RF=0\nZX_CRT=0\nZX_BLUR=0\nZX_BLOOM=0\nZX_GRAIN=0\nZX_ULAPLUS=0\nZX_CONSOLE=1\n"
         "ZX_RESUME=0\nZX_PAUSE=0\n");
    launch({"--dev"});
    // The panel is up once its page colour fills a blank stretch of it.
    ASSERT_TRUE(x11::wait_until(
        [&] {
            x11::Shot s = x11::grab(dpy, win);
            return s.w >= 384 && near(s.at(60, 140), kBack) && near(s.at(300, 176), kBack);
        },
        30000))
        << "no debugger panel";
    // Let the 48K reach its start screen behind the panel (its paper is white).
    x11::sleep_ms(2500);
    x11::Shot open = shot("debugger_open");
    // Opaque: the rows between the text lines show the page, not the paper.
    int bright = 0, rows_seen = 0;
    for (int y = 11; y <= 101; y += 10, rows_seen++)
        for (int x = 64; x < 190; x++) bright += luma(open.at(x, y)) > 150;
    for (int y = 176; y <= 276; y += 10, rows_seen++)
        for (int x = 64; x < 320; x++) bright += luma(open.at(x, y)) > 150;
    EXPECT_EQ(bright, 0) << "the picture shows through the panel";
    EXPECT_EQ(rows_seen, 21);
    // Legible: the labels are the font's glyphs where the layout puts them,
    // on the page colour.
    EXPECT_TRUE(shows(open, 3, 2, "PC")) << "registers";
    EXPECT_TRUE(shows(open, 3, 155, "F5", 0xFF5A3A1C)) << "buttons";
    // The picture is there at half size: the 48K's white paper in the corner.
    int paper = 0;
    for (int x = 230; x < 350; x++) paper += luma(open.at(x, 60)) > 150;
    EXPECT_GT(paper, 100) << "no picture beside the panel";

    // F5 pauses the running machine.
    x11::tap(dpy, XK_F5);
    std::string paused;
    ASSERT_TRUE(x11::wait_until([&] { return !(paused = output_line("debugger: paused at ")).empty(); }, 20000))
        << slurp(dir + "/stdout.txt");
    const std::string pc = paused.substr(20, 4);
    x11::sleep_ms(300);
    // The listing shows PC on its third line: a click there sets a breakpoint.
    x11::pointer(dpy, win, 60, 167 + 2 * 10 + 3);
    x11::sleep_ms(100);
    x11::button(dpy, 1, true);
    x11::sleep_ms(250);
    x11::button(dpy, 1, false);
    ASSERT_TRUE(x11::wait_until([&] { return !output_line("debugger: breakpoint set at " + pc).empty(); }, 10000))
        << slurp(dir + "/stdout.txt");
    x11::pointer(dpy, win, 200, 100);
    x11::sleep_ms(300);
    x11::Shot marked = shot("debugger_breakpoint");
    uint32_t mark = marked.at(4, 167 + 2 * 10 + 3);
    EXPECT_GT((int)(mark & 255), 150) << "no red mark on the line";
    EXPECT_LT((int)((mark >> 8) & 255), 100);
    // F5 runs on; the ROM comes back to that instruction and stops there.
    x11::tap(dpy, XK_F5);
    ASSERT_TRUE(x11::wait_until([&] { return !output_line("debugger: break at " + pc + " after ").empty(); }, 20000))
        << slurp(dir + "/stdout.txt");
    x11::sleep_ms(300);
    x11::Shot stopped = shot("debugger_stopped");
    EXPECT_TRUE(shows(stopped, 3, 2, ("PC " + pc).c_str())) << "PC in the registers";
    // A dropped symbol file names the line: its label comes on a row of its own.
    spit(dir + "/here.sym", "; symbols\nHERE_IT_STOPS = $" + pc + "\n");
    ASSERT_TRUE(x11::drop_file(dpy, win, dir + "/here.sym"));
    ASSERT_TRUE(x11::wait_until([&] { return shows(x11::grab(dpy, win), 9, 167 + 2 * 10, "HERE_IT_STOPS:", kBack, 0xFF50E0F0); },
                                10000))
        << "no label row";
    shot("debugger_label");
    quit();
}

}  // namespace
