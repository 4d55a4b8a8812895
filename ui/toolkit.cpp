// Immediate-mode UI toolkit: 8x8 text with inline codes, buttons, labels,
// notifications and modal dialogs (options, checkboxes, sliders, combos).
#include "ui/toolkit.h"
#include "app/util.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// ---- font -----------------------------------------------------------------

bescii_t bescii_bit[] = {
#include "data/font8x8.inc"
    {0, 0, 0},
};
// The include ends in an all-zero entry that stops find_linear, and the minus one keeps that entry
// out of the count.
const int bescii_count = (int)(sizeof bescii_bit / sizeof bescii_bit[0]) - 1;

// Index cache for the first 256 code points (most UI text is ASCII).
static int16_t low_index[256];
static bool low_index_ready = false;

// Returns the table index of a code point, or -1. The scan ends at the entry whose cp is 0, so
// code point 0 itself is not found.
static int find_linear(uint64_t cp) {
    for (int i = 0; bescii_bit[i].cp; i++) {
        if (bescii_bit[i].cp == cp) return i;
        if (bescii_bit[i].cp > cp) break;   // the table is sorted
    }
    return -1;
}

// Code points from 256 up scan the table on each call, while lower ones go through the cache,
// which also remembers misses as -1.
int ui_find_index(uint64_t cp) {
    if (cp < 256) {
        // The cache is filled on first use, so bescii_bit must keep its order and length from then
        // on, or the stored indices would point at other glyphs.
        if (!low_index_ready) {
            for (int c = 0; c < 256; c++) low_index[c] = (int16_t)find_linear(c);
            low_index_ready = true;
        }
        return low_index[cp];
    }
    return find_linear(cp);
}

// Packs a glyph's metrics into one number, from the high byte down: inked columns, blank columns
// on the left (L), L + R, blank columns on the right (R). Ink in columns 2 to 5 gives L = 2 and R
// = 2, so 0x04020402. The result is stored in the table, and a width already set there is used as
// it is. An index out of range gives 0.
uint64_t ui_widths_index(int index) {
    if (index < 0 || index >= bescii_count) return 0;
    bescii_t& g = bescii_bit[index];
    if (g.width) return g.width;
    unsigned cols = 0;
    // Laying the eight rows over each other leaves a bit for each column that has ink in some row;
    // 0x80 is the leftmost.
    for (int r = 0; r < 8; r++) cols |= (g.bits >> (8 * r)) & 255;
    // A blank glyph has to leave here, since the two loops below stop only at a set bit. The value
    // means L = 8, L + R = 8 and no ink, so proportional text advances by 9 - 8 = 1 pixel.
    if (!cols) return g.width = 0x80800;
    unsigned L = 0, R = 0;
    while (!(cols & (0x80 >> L))) L++;
    while (!(cols & (1 << R))) R++;
    g.width = (uint64_t)(8 - L - R) << 24 | (uint64_t)L << 16 | (uint64_t)(L + R) << 8 | R;
    return g.width;
}

// ---- state ----------------------------------------------------------------

Pixel ui_colors[2] = {0xFF000000, 0xFFFFFFFF};
Bitmap* ui_layer = nullptr;
// ui_cr remembers the x where the line began; ui_button goes back to it after a line feed.
int ui_x, ui_y, ui_cr;
int ui_mx, ui_my, ui_lmb, ui_rmb, ui_press, ui_click, ui_hover;
// ui_monospaced, ui_mirror and ui_allow_links are one-shot: set them just before a print or
// button, which puts them back to 1, ui_mirror_bak and 1.
int ui_alpha = 255, ui_allow_links = 1, ui_monospaced = 1, ui_mirror = 0, ui_mirror_bak = 0, ui_outline = 0;
int ui_esc = 0;
char ui_notify_text[512];
uint64_t ui_notify_timer;
Pixel ui_notify_color = 0xFFE0FFFF;

// The buttons as the last ui_frame_begin saw them, needed to notice a release.
static int prev_lmb, prev_rmb;

// Each hook may be null: a command is then dropped, a query answers 0, and the pointer is read
// from the window.
ui_program_hooks ui_program;

void ui_command(int key, const char* arg) {
    if (ui_program.command) ui_program.command(key, arg);
}
int ui_key_held(int key) { return ui_program.key_held ? ui_program.key_held(key) : 0; }
int ui_key_down(int key) { return ui_program.key_down ? ui_program.key_down(key) : 0; }
int ui_browser_shown(void) { return ui_program.browser_shown ? ui_program.browser_shown() : 0; }
int ui_pending_command(void) { return ui_program.pending_command ? ui_program.pending_command() : 0; }

// The pointer straight from the window, when the program has none of its own.
static void window_pointer(int* mx, int* my, int* buttons, int* escape) {
    *mx = *my = *buttons = *escape = 0;
    if (!app) return;
    tigrMouse(app, mx, my, buttons);
    *escape = tigrKeyHeld(app, TK_ESCAPE);
}

static void set_cursor(int n) {
    if (app && app->handle) tigrSetMouseCursor(app, n);
}

// Call once per frame, before the widgets: a second call would overwrite the previous button state
// and the click would be gone after one pass.
void ui_frame_begin(void) {
    int b = 0;
    (ui_program.pointer ? ui_program.pointer : window_pointer)(&ui_mx, &ui_my, &b, &ui_esc);
    ui_lmb = b & 1;
    ui_rmb = (b >> 1) & 1;
    // A click is the release of either button, true for the one frame in which the button goes
    // from down to up.
    ui_click = (prev_lmb && !ui_lmb) || (prev_rmb && !ui_rmb);
    // 1 for the left button, 2 for the right, 3 for both.
    ui_press = ui_lmb + 2 * ui_rmb;
    prev_lmb = ui_lmb, prev_rmb = ui_rmb;
    ui_alpha = 255;
}

void ui_frame_end(void) { ui_notify_draw(); }

void ui_at(Bitmap* layer, int x, int y) {
    ui_layer = layer;
    ui_x = ui_cr = x;
    ui_y = y;
}

// ---- printing -------------------------------------------------------------

static inline void put(Bitmap* b, int x, int y, Pixel c) {
    if (x >= 0 && y >= 0 && x < b->w && y < b->h) b->pix[(size_t)y * b->w + x] = c;
}

// Draws a glyph whose top row is the highest byte of bits and whose leftmost pixel is 0x80 of each
// row. colors[0] is the shadow and outline, colors[1] the ink. Glyphs partly outside the bitmap
// are clipped pixel by pixel in put.
void ui_print_glyph8x8(Bitmap* bmp, int x, int y, const Pixel* colors, uint64_t bits) {
    if (!bmp || x < -8 || y < -8 || x >= bmp->w || y >= bmp->h) return;
    const Pixel* c = colors ? colors : ui_colors;
    if (ui_mirror) {
        // Mirroring reverses the bits within each row byte, so 0x03 becomes 0xC0; the order of the
        // rows stays.
        uint64_t m = 0;
        for (int r = 0; r < 8; r++) {
            unsigned row = (bits >> (8 * r)) & 255, rev = 0;
            for (int i = 0; i < 8; i++)
                if (row & (1 << i)) rev |= 0x80 >> i;
            m |= (uint64_t)rev << (8 * r);
        }
        bits = m;
    }
    // The outline is finished for the whole glyph before any ink is drawn, otherwise it would
    // cover neighbouring ink pixels.
    if (ui_outline)
        for (int r = 0; r < 8; r++) {
            unsigned row = (bits >> (8 * (7 - r))) & 255;
            for (int i = 0; i < 8; i++)
                if (row & (0x80 >> i)) {
                    put(bmp, x + i - 1, y + r - 1, c[0]);
                    put(bmp, x + i + 1, y + r - 1, c[0]);
                    put(bmp, x + i + 1, y + r, c[0]);
                    put(bmp, x + i - 1, y + r + 1, c[0]);
                }
        }
    // The shadow falls one pixel right and down, into a row that is drawn later, so the glyph's
    // own ink ends up on top of it.
    for (int r = 0; r < 8; r++) {
        unsigned row = (bits >> (8 * (7 - r))) & 255;
        for (int i = 0; i < 8; i++)
            if (row & (0x80 >> i)) {
                put(bmp, x + i + 1, y + r + 1, c[0]);
                put(bmp, x + i, y + r, c[1]);
            }
    }
}

struct PrintResult {
    int w, h;        // size as ui_print reports it
    int endx;        // cursor x after the text, relative to the start
    int lines;       // line feeds seen
};

// Bit 1 adds blue, bit 2 red and bit 4 green, with blue in the higher byte of a Pixel. Code 6 at
// full alpha gives 0xFF00FFFF, yellow.
static Pixel code_colour(int code) {
    return (Pixel)(ui_alpha & 255) << 24 | (code & 1 ? 0xFF0000u : 0) | (code & 2 ? 0xFFu : 0) |
           (code & 4 ? 0xFF00u : 0);
}

// Lays out and draws text; with a null bmp it only measures. Bytes 1 to 7 set the ink, 8 and 12
// move one pixel left and right, 13 returns to the line start, and '~' toggles inverse. Colour
// codes write into the caller's colors array, so the colour lasts after the call; with null colors
// they change a local copy.
static PrintResult print_text(Bitmap* bmp, int x, int y, Pixel* colors, const char* text) {
    PrintResult res = {0, 0, 0, 0};
    Pixel local[2] = {ui_colors[0], ui_colors[1]};
    Pixel* c = colors ? colors : local;
    int mono = ui_monospaced;
    int x0 = x, maxx = x, rows = 0, pending = 0, inverse = 0;
    const char* p = text ? text : "";
    while (*p) {
        unsigned char b = (unsigned char)*p;
        if (b >= 1 && b <= 7) { c[1] = code_colour(b); p++; continue; }
        if (b == 8) { x--; p++; continue; }
        if (b == 12) { x++; if (x > maxx) maxx = x; p++; continue; }
        if (b == 10) { x = x0; pending++; res.lines++; p++; continue; }
        if (b == 13) { x = x0; p++; continue; }
        if (b == '~') { inverse ^= 1; p++; continue; }
        int cp;
        const char* next = tigrDecodeUTF8(p, &cp);
        if (cp == 0) { p++; continue; }
        p = next;
        // Line feeds take effect when a character follows, so trailing ones add nothing to the
        // height. They are still counted in res.lines.
        if (pending) { rows += pending; y += 8 * pending; pending = 0; }
        int idx = ui_find_index((uint64_t)cp);
        // A character without a glyph leaves a gap, so the rest of the text keeps its place.
        if (idx < 0) {
            x += mono ? 7 : 8;
        } else {
            uint64_t d = ui_widths_index(idx);
            uint64_t bits = bescii_bit[idx].bits;
            if (inverse) bits = ~bits;
            int L = (int)((d >> 16) & 255);
            if (mono) {
                if (bmp) ui_print_glyph8x8(bmp, x, y, c, bits);
                x += 7;
            } else {
                // Proportional text drops the blank left columns and advances by the ink plus one
                // pixel: with L = 2 and R = 2 the glyph is drawn at x - 2 and x grows by 9 - 4 =
                // 5.
                if (bmp) ui_print_glyph8x8(bmp, x - L, y, c, bits);
                x += 9 - (int)((d >> 8) & 255);
            }
        }
        if (x > maxx) maxx = x;
    }
    res.w = maxx - x0;
    res.h = rows * 8 + 8;
    res.endx = x - x0;
    ui_monospaced = 1;
    ui_mirror = ui_mirror_bak;
    return res;
}

// Returns the height in the upper 16 bits and the widest line in the lower 16. "AB\nC" in
// monospace is 14 wide and 16 high, so 0x10000E.
int ui_print(Bitmap* bmp, int x, int y, Pixel* colors, const char* text) {
    // an empty text is one empty row (height 8, width 0)
    if (!text || !*text) {
        // The one-shot flags are spent here too, or an empty text would pass them on to the next
        // print.
        ui_monospaced = 1;
        ui_mirror = ui_mirror_bak;
        return 0x80000;
    }
    PrintResult r = print_text(bmp, x, y, colors, text);
    return r.h << 16 | (r.w & 0xFFFF);
}

// Moves the cursor right by the widest line, and also down by the full height when the text has
// more than one row. Colour codes stay in ui_colors for what is printed next.
void ui_label(const char* text) {
    PrintResult r = print_text(ui_layer, ui_x, ui_y, ui_colors, text);
    ui_x += r.w;
    if (r.h > 8) ui_y += r.h;
}

// Draws text as a link at the cursor and returns whether the pointer is over it, not whether it
// was clicked; ui_click tells the caller that.
int ui_button(const char* tooltip, const char* text) {
    if (!text) text = "";
    // Read before printing, because print_text sets ui_monospaced back to 1 and the space width
    // below depends on it.
    int mono = ui_monospaced;
    PrintResult r = print_text(ui_layer, ui_x, ui_y, ui_colors, text);
    // Undoes whatever colour codes in the text did to the ink, so the next widget starts from the
    // same colour.
    ui_colors[1] = 0xFFE0FFFF;
    // the hit area leaves out leading and trailing spaces
    int space = mono ? 7 : 9 - (int)((ui_widths_index(ui_find_index(' ')) >> 8) & 255);
    // Line feeds at the end are dropped first, so that spaces standing before them count as
    // trailing.
    size_t n = strlen(text);
    while (n && (text[n - 1] == '\n' || text[n - 1] == '\r')) n--;
    int lead = 0, trail = 0;
    while ((size_t)lead < n && text[lead] == ' ') lead++;
    while (trail < (int)n - lead && text[n - 1 - trail] == ' ') trail++;
    // In monospace " OK " is 28 pixels wide, and its hit area runs from ui_x + 7 up to ui_x + 21.
    int x0 = ui_x + lead * space, x1 = ui_x + r.w - trail * space;
    int y0 = ui_y, y1 = ui_y + r.h;
    bool inside_layer = ui_layer && ui_mx >= 0 && ui_my >= 0 && ui_mx < ui_layer->w && ui_my < ui_layer->h;
    bool hovered = inside_layer && ui_mx >= x0 && ui_mx < x1 && ui_my >= y0 && ui_my < y1;
    if (hovered && ui_allow_links) {
        int a = (int)(ui_alpha * 0.5 + 127.5);
        tigrLine(ui_layer, x0, ui_y + r.h + 2, x1, ui_y + r.h + 2, 0xFF000000);
        tigrLine(ui_layer, x0, ui_y + r.h + 1, x1, ui_y + r.h + 1, 0xE0FFFFu | (Pixel)(a & 255) << 24);
        set_cursor(2);
        // Repeated in every hovered frame, which keeps the tooltip's timer fresh.
        if (tooltip) ui_notify(tooltip);
    }
    ui_allow_links = 1;
    ui_hover = hovered;
    // After line feeds the cursor continues from ui_cr, with 4 extra pixels of spacing: "OK\n"
    // leaves ui_x at ui_cr and moves ui_y down by 12.
    if (r.lines) {
        ui_x = ui_cr + r.endx;
        ui_y += 8 * r.lines + 4;
    } else {
        ui_x += r.endx;
    }
    return hovered;
}

// Both corners belong to the rectangle and may come in either order: x from 2 to 5 is 4 pixels
// wide. The alpha comes from ui_alpha, not from the ink colour.
void ui_rect(Bitmap* bmp, int x0, int y0, int x1, int y1) {
    if (!bmp) return;
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    Pixel c = (ui_colors[1] & 0xFFFFFF) | (Pixel)(ui_alpha & 255) << 24;
    tigrRect(bmp, x0, y0, x1 - x0 + 1, y1 - y0 + 1, c);
}

// Saves the drawing and pointer state into the caller's struct, so nested saves need one struct
// each. The monospace, mirror, outline and link flags and ui_esc are not included.
void ui_push(ui_state* s) {
    s->colors[0] = ui_colors[0], s->colors[1] = ui_colors[1];
    s->layer = ui_layer;
    s->x = ui_x, s->y = ui_y, s->cr = ui_cr, s->mx = ui_mx, s->my = ui_my;
    s->lmb = ui_lmb, s->rmb = ui_rmb, s->click = ui_click, s->press = ui_press, s->hover = ui_hover;
    s->alpha = ui_alpha;
}

void ui_pop(const ui_state* s) {
    ui_colors[0] = s->colors[0], ui_colors[1] = s->colors[1];
    ui_layer = s->layer;
    ui_x = s->x, ui_y = s->y, ui_cr = s->cr, ui_mx = s->mx, ui_my = s->my;
    ui_lmb = s->lmb, ui_rmb = s->rmb, ui_click = s->click, ui_press = s->press, ui_hover = s->hover;
    ui_alpha = s->alpha;
}

// ---- notifications --------------------------------------------------------

static void replace_all(std::string& s, const char* find, const char* with) {
    size_t fl = strlen(find), wl = strlen(with), pos = 0;
    while ((pos = s.find(find, pos)) != std::string::npos) {
        s.replace(pos, fl, with);
        // Searching goes on behind the inserted text, so a replacement is never searched again.
        pos += wl;
    }
}

// Sets the tooltip and restarts its timer. '#' stands for a line feed. Text wider than the window
// is broken at all the separators below, and the result is cut to fit ui_notify_text.
void ui_notify(const char* text) {
    ui_notify_color = 0xFFE0FFFF;
    ui_notify_timer = time_ns();
    std::string s = text ? text : "";
    for (char& ch : s)
        if (ch == '#') ch = '\n';
    Bitmap* win = app ? app : ui_layer;
    // Measuring spends the one-shot print flags, which the caller may have set for its own next
    // print.
    int saved_mono = ui_monospaced, saved_mirror = ui_mirror;
    int w = ui_print(nullptr, 0, 0, nullptr, s.c_str()) & 0xFFFF;
    ui_monospaced = saved_mono, ui_mirror = saved_mirror;
    if (win && w > win->w) {
        replace_all(s, "()", "\n");
        replace_all(s, " + ", "\n");
        replace_all(s, " - ", "\n");
        replace_all(s, ": ", "\n");
        replace_all(s, ", ", "\n");
        replace_all(s, " (", "\n(");
    }
    snprintf(ui_notify_text, sizeof ui_notify_text, "%s", s.c_str());
}

// The confirmation of something the user did: shown for a few seconds,
// giving way to a tooltip only while one is being hovered.
static char done_text[512];
static uint64_t done_timer;
static const uint64_t done_ns = 4000000000ull;

void ui_notify_done(const char* text) {
    snprintf(done_text, sizeof done_text, "%s", text ? text : "");
    done_timer = time_ns();
}

// A tooltip counts as hovered for 0.2 s after the last ui_notify. The confirmation is returned
// half a second longer than done_ns so that it can fade out before the old tooltip text takes its
// place.
const char* ui_notify_shown(void) {
    uint64_t now = time_ns();
    bool tip = ui_notify_text[0] && now - ui_notify_timer < 200000000ull;
    if (!tip && done_text[0] && now - done_timer < done_ns + 500000000ull) return done_text;
    return ui_notify_text;
}

// Pixels to keep free at either side of the notification; they are ignored when the widest line
// would not fit between them.
int ui_notify_left, ui_notify_right;

// Slides the notification up from the bottom edge of the layer and back. The fade advances by one
// step per call, so this belongs once in each frame.
void ui_notify_draw(void) {
    static float level = 0;
    static uint64_t prev_hash = 0;
    Bitmap* layer = ui_layer ? ui_layer : app;
    const char* shown = ui_notify_shown();
    const char* t = shown;
    while (*t == '\n') t++;
    // A leading control character, such as a colour code, is left out of the hash, so a change of
    // colour alone does not restart the animation.
    const char* h0 = shown[0] && (unsigned char)shown[0] < 32 ? shown + 1 : shown;
    uint64_t hash = fnv1a(h0, strlen(h0));
    uint64_t now = time_ns();
    float fresh = (now - ui_notify_timer) < 200000000ull || (shown == done_text && now - done_timer < done_ns) ? 0.25f
                                                                                                            : 0.0f;
    // While fresh, level goes 0.25, 0.44, 0.58 and on towards 1; afterwards it loses a quarter per
    // frame. A different text starts again from nothing.
    level = fresh + (hash == prev_hash ? 0.75f * level : 0.0f);
    prev_hash = hash;
    if (!*t || !layer) return;
    int size = ui_print(nullptr, 0, 0, nullptr, t);
    int h = size >> 16, widest = size & 0xFFFF;
    // One row (h = 8) rises (8 / 7 + 1) * 8 = 16 pixels at full level, two rows (h = 16) rise 24.
    int top = layer->h - (int)(((h / 7 + 1) * 8) * level);
    int x0 = ui_notify_left > 0 ? ui_notify_left : 0, x1 = layer->w - (ui_notify_right > 0 ? ui_notify_right : 0);
    if (x1 - x0 < widest + 8) x0 = 0, x1 = layer->w;
    if (level > 0.1f) {
        Pixel shade = (Pixel)(int)(192 * level) << 24;
        for (int y = top - 8; y < layer->h; y++)
            for (int x = x0; x < x1; x++) tigrPlot(layer, x, y, shade);
        tigrLine(layer, x0, top - 8, x1, top - 8, 0xFFFFFF | (Pixel)(int)(240 * level) << 24);
    }
    // Shared by all the lines, so a colour code in one line carries on into the next.
    Pixel colors[2] = {0xFF000000, ui_notify_color};
    std::string line;
    int y = top;
    for (const char* p = t;; p++) {
        if (*p == '\n' || !*p) {
            int lw = ui_print(nullptr, 0, 0, nullptr, line.c_str()) & 0xFFFF;
            if (line.empty()) lw = 0;
            // Centres the block, then the line within it: in a span of 320 with a widest line of
            // 100, a line of 60 starts at x0 + 110 + 20.
            int x = x0 + (x1 - x0 - widest) / 2 + (widest - lw) / 2;
            if (!line.empty()) ui_print(layer, x, y, colors, line.c_str());
            y += 9;
            line.clear();
            if (!*p) break;
        } else line += *p;
    }
}

// ---- images ---------------------------------------------------------------

#include <stb_image.h>
#include <stb_image_resize.h>

// The emulated machine's palette (machine/ula.cpp).
extern uint32_t ZXPalette[64];

// The reason of the last failed ui_image load; a later success does not clear it.
static const char* image_error = "";
const char* ui_image_error(void) { return image_error; }

bool ui_image_info(const void* data, int size, int* w, int* h) {
    int n, ww = 0, hh = 0;
    if (!data || size <= 0) return false;
    if (!stbi_info_from_memory((const stbi_uc*)data, size, &ww, &hh, &n)) return false;
    if (w) *w = ww;
    if (h) *h = hh;
    return true;
}

// Returns the closest of the first 16 palette colours by squared distance over the three channels,
// keeping the pixel's alpha. On a tie the lower index wins.
static Pixel nearest_palette(Pixel p) {
    static const Pixel fallback[16] = {0xFF000000, 0xFFD70000, 0xFF0000D7, 0xFFD700D7, 0xFF00D700, 0xFFD7D700,
                                       0xFF00D7D7, 0xFFD7D7D7, 0xFF000000, 0xFFFF0000, 0xFF0000FF, 0xFFFF00FF,
                                       0xFF00FF00, 0xFFFFFF00, 0xFF00FFFF, 0xFFFFFFFF};
    const uint32_t* pal = ZXPalette;
    bool empty = true;
    for (int i = 0; i < 16; i++) empty &= (pal[i] & 0xFFFFFF) == 0;
    // With those 16 entries all black every pixel would turn black, so a built-in palette stands
    // in.
    if (empty) pal = fallback;
    int best = 0, bestd = 1 << 30;
    for (int i = 0; i < 16; i++) {
        int dr = (int)(p & 255) - (int)(pal[i] & 255), dg = (int)((p >> 8) & 255) - (int)((pal[i] >> 8) & 255),
            db = (int)((p >> 16) & 255) - (int)((pal[i] >> 16) & 255);
        int d = dr * dr + dg * dg + db * db;
        if (d < bestd) bestd = d, best = i;
    }
    return (pal[best] & 0xFFFFFF) | (p & 0xFF000000);
}

// Returns a new malloc'ed bitmap that the caller frees, or null for bad sizes or lack of memory.
// quantise overrides smooth, and if the filter fails the nearest-pixel loop below does the work.
Pixel* ui_resize(const Pixel* pixels, int w, int h, int nw, int nh, int quantise, int smooth) {
    if (!pixels || w <= 0 || h <= 0 || nw <= 0 || nh <= 0) return nullptr;
    Pixel* out = (Pixel*)malloc((size_t)nw * nh * sizeof(Pixel));
    if (!out) return nullptr;
    if (smooth && !quantise) {
        if (stbir_resize_uint8_generic((const unsigned char*)pixels, w, h, w * 4, (unsigned char*)out, nw, nh, nw * 4,
                                       4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_MITCHELL, STBIR_COLORSPACE_LINEAR,
                                       nullptr))
            return out;
    }
    for (int y = 0; y < nh; y++) {
        int sy = (int)(((int64_t)y * h + h / 2 / nh) / nh);
        sy = sy >= h ? h - 1 : sy;
        for (int x = 0; x < nw; x++) {
            int sx = (int)(((int64_t)x * w) / nw);
            Pixel p = pixels[(size_t)sy * w + sx];
            out[(size_t)y * nw + x] = quantise ? nearest_palette(p) : p;
        }
    }
    return out;
}

// Decodes from memory when size is positive; otherwise data_or_path is a file name. A width or
// height of 0 or less keeps the picture's own. The caller frees the result.
Pixel* ui_image(const void* data_or_path, int size, int w, int h, int quantise) {
    if (!data_or_path) { image_error = "no data"; return nullptr; }
    int iw, ih, n;
    unsigned char* px;
    // Asking for 4 channels makes each decoded pixel as large as a Pixel, which the cast for
    // ui_resize relies on.
    if (size > 0) px = stbi_load_from_memory((const stbi_uc*)data_or_path, size, &iw, &ih, &n, 4);
    else px = stbi_load((const char*)data_or_path, &iw, &ih, &n, 4);
    if (!px) {
        image_error = stbi_failure_reason() ? stbi_failure_reason() : "unknown";
        return nullptr;
    }
    if (w <= 0) w = iw;
    if (h <= 0) h = ih;
    Pixel* out = ui_resize((const Pixel*)px, iw, ih, w, h, quantise, !quantise);
    stbi_image_free(px);
    return out;
}

// Finds field n, counted from 0, between '|' marks without changing the text: field 1 of "a|b|c"
// is "b". An empty field is found with start equal to end. When there are too few fields it
// returns false and leaves the outputs alone.
bool token(const char* text, int n, const char** start, const char** end) {
    if (!text || n < 0) return false;
    const char* s = text;
    for (int i = 0; i < n; i++) {
        s = strchr(s, '|');
        if (!s) return false;
        s++;
    }
    const char* e = strchr(s, '|');
    if (!e) e = s + strlen(s);
    if (start) *start = s;
    if (end) *end = e;
    return true;
}

// ---- console --------------------------------------------------------------

// Colour codes 1-6 become bold ANSI colours; 7, the plain white of the UI,
// is the terminal's own colour. A text never leaves the terminal coloured.
int cprintf(const char* text) {
    // Indexed by colour code with the same bits as code_colour, so the ANSI numbers are not in
    // order: 1 is blue (34), 2 red (31), 4 green (32).
    static const char* ansi[8] = {"", "\33[34;1m", "\33[31;1m", "\33[35;1m",
                                  "\33[32;1m", "\33[36;1m", "\33[33;1m", "\33[0m"};
    std::string out;
    int printable = 0;
    bool coloured = false;
    for (const unsigned char* p = (const unsigned char*)(text ? text : ""); *p; p++) {
        if (*p >= 1 && *p <= 7) {
            out += ansi[*p];
            // Code 7 has already sent the reset, so none is owed at the end.
            coloured = *p != 7;
        } else {
            out += (char)*p;
            // count characters, not the continuation bytes of UTF-8 sequences
            if ((*p >= 32 || *p == '\t') && (*p & 0xC0) != 0x80) printable++;
        }
    }
    if (coloured) out += ansi[7];
    fputs(out.c_str(), stdout);
    fflush(stdout);
    return printable;
}

void cputs(const char* text) {
    // Printed apart from the line feed, so any colour is reset before the line ends.
    cprintf(text);
    cprintf("\n");
}
