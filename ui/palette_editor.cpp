// Palette editor: two rows of eight 16 x 16 swatches (colours 0-7 above, their
// bright versions below) inside a frame at the top centre of the window.
#include "ui/palette_editor.h"
#include "ui/dialogs.h"
#include "ui/toolkit.h"
#include "app/commands.h"
#include "app/config.h"
#include "app/util.h"
#include "machine/machine.h"
#include "machine/palettes.h"

#include <cstring>

bool (*palette_choose_colour)(const char* title, Pixel* colour) = nullptr;
int palette_sel[2] = {-1, -1};

// Button states from the previous call; comparing them with the current ones makes a held button
// count as one press.
static int prev_lmb, prev_rmb;

// Swatch under (x, y), or -1.
static int swatch_at(int cx, int x, int y) {
    // The grid is 128 pixels wide around cx, and y 18 splits the rows. With cx 160, left is 96, so
    // the point (130, 20) gives column 34 / 16 = 2 and swatch 10.
    int left = cx - 64;
    if (x < left || x >= left + 128 || y < 3 || y >= 34) return -1;
    int i = (x - left) / 16;
    if (y < 18) return i;
    return i + 8;
}

// Red sits in the lowest byte, so 0x0000FF is listed as 255, 0, 0.
static void log_palette(const char* name, const uint32_t* c) {
    printfx("// %s\n", name ? name : "");
    for (int i = 0; i < 16; i++) {
        printfx("rgb(%4d,%4d,%4d),", (int)(c[i] & 255), (int)((c[i] >> 8) & 255), (int)((c[i] >> 16) & 255));
        if (i % 8 == 7) printfx("\n");
    }
}

static void print_centred(Bitmap* dst, int cx, int y, const char* text) {
    // Printing to a null bitmap only measures; the low 16 bits of the result serve as the text
    // width.
    int w = ui_print(nullptr, 0, 0, nullptr, text) & 0xFFFF;
    ui_print(dst, cx - w / 2, y, nullptr, text);
}

// Drawing comes first and clicks are handled last, so a swap or a new selection shows from the
// next call.
int draw_palette(Bitmap* dst, const uint32_t* palette, const char* name) {
    if (!dst || !palette) return 0;
    // Swaps and new colours go to the slot itself.
    uint32_t* slot = nullptr;
    const uint32_t* first = &ZXPalettes[0][0];
    // Each slot spans 64 entries, so offset 130 belongs to slot 2. For a palette outside the table
    // slot stays null, and the second click changes no colour.
    if (palette >= first && palette < first + 34 * 64) slot = ZXPalettes[(palette - first) / 64];

    // The display name: without the bloom digits and the row break.
    char shown[64] = {0};
    if (name) {
        const char* n = name;
        if (n[0] >= '0' && n[0] <= '9' && n[1] >= '0' && n[1] <= '9') n += 2;
        snprintf(shown, sizeof shown, "%s", n);
        size_t l = strlen(shown);
        while (l && (shown[l - 1] == '\n' || shown[l - 1] == '\r')) shown[--l] = 0;
    }

    const int cx = dst->w / 2;
    const Pixel frame = ui_colors[1];
    tigrLine(dst, cx - 65, 3, cx - 65, 35, frame);
    tigrLine(dst, cx + 64, 3, cx + 64, 35, frame);
    tigrLine(dst, cx - 64, 2, cx + 65, 2, frame);
    tigrLine(dst, cx - 64, 34, cx + 65, 34, frame);
    for (int i = 0; i < 16; i++) {
        bool blink = (i == palette_sel[0] || i == palette_sel[1]) && ZXFlashFlag;
        tigrFill(dst, cx - 64 + 16 * (i & 7), i < 8 ? 3 : 18, 16, 16, palette[blink ? 15 : i] | 0xFF000000u);
    }

    const int mx = ui_mx, my = ui_my;
    const bool press = ui_lmb && !prev_lmb, rpress = ui_rmb && !prev_rmb;
    // Stored before any return below, so a press made while the browser is shown is not taken as
    // new once it closes.
    prev_lmb = ui_lmb, prev_rmb = ui_rmb;
    const int hovered = swatch_at(cx, mx, my);
    const int text_y = shown[0] ? 18 : 10;
    if (shown[0]) print_centred(dst, cx, 10, shown);
    if (hovered >= 0) {
        uint32_t c = palette[hovered];
        print_centred(dst, cx, text_y, va("#%02x%02x%02x", (int)(c & 255), (int)((c >> 8) & 255), (int)((c >> 16) & 255)));
        if (app && app->handle) tigrSetMouseCursor(app, 2);
    }
    ui_print(dst, cx - 72, text_y, nullptr, "<");
    ui_print(dst, cx + 64, text_y, nullptr, ">");

    if (ui_lmb) log_palette(shown, palette);
    if (machine_browser_shown) return 0;

    if (rpress && hovered >= 0) ui_command((int)ui_cmd("PAL0"), nullptr);
    if (!press) return 0;
    auto inside = [&](int x, int y) { return mx >= x && mx < x + 8 && my >= y && my < y + 8; };
    if (inside(cx - 72, text_y) || inside(cx + 64, text_y)) {
        // Adding 33 modulo 34 steps back without going negative: 0 becomes 33, and forwards 33
        // wraps to 0.
        ZX_PALETTE = inside(cx - 72, text_y) ? (ZX_PALETTE + 33) % 34 : (ZX_PALETTE + 1) % 34;
        palette_sel[0] = palette_sel[1] = -1;
        return 1;
    }
    if (hovered < 0) {
        if (palette_sel[0] >= 0) {
            // A click off the swatches uses up the selection as border colour; the mask folds
            // bright colours onto the normal ones, so 10 becomes 2.
            ZXBorderColor = (uint8_t)(palette_sel[0] & 7);
            palette_sel[0] = -1;
        }
        return 0;
    }
    if (palette_sel[0] < 0) {
        palette_sel[0] = hovered;
        return 0;
    }
    palette_sel[1] = hovered;
    if (slot) {
        int a = palette_sel[0], b = palette_sel[1];
        // Picking the same swatch twice means recolour, two different ones swap.
        if (a == b) {
            Pixel c = slot[a];
            if (palette_choose_colour) {
                if (palette_choose_colour("Palette colour", &c)) slot[a] = c | 0xFF000000u;
            } else {
                // the desktop's chooser runs beside the machine; its colour lands when it closes
                Pixel* target = &slot[a];
                // Captured by value because the callback can run after this call has returned,
                // when another slot may be in use.
                int palette = ZX_PALETTE;
                app_choosecolor_then("Palette colour", c, [target, palette](bool ok, Pixel chosen) {
                    if (!ok) return;
                    *target = chosen | 0xFF000000u;
                    // Reapplies the palette only if the edited slot is still the current one;
                    // otherwise the colour just stays stored in its slot.
                    if (palette == ZX_PALETTE) palette_use(ZX_PALETTE, 1);
                });
            }
        } else {
            uint32_t t = slot[a];
            slot[a] = slot[b];
            slot[b] = t;
        }
    }
    palette_sel[0] = palette_sel[1] = -1;
    return 1;
}
