// Immediate-mode UI toolkit: text in the 8x8 UI font with inline codes,
// labels, buttons, notifications and modal dialogs with checkboxes, sliders
// and combos, plus image decoding and resizing for UI pictures.
#pragma once
#include <cstdint>
#include "ui/window.h"

// Inline codes inside UI text: 1-7 colours (1 blue, 2 red, 3 magenta, 4 green,
// 5 cyan, 6 yellow, 7 white), 8 one pixel left, 12 one pixel right, 10 next row,
// 13 back to the start of the row, '~' toggles inverse video.

// Font record: glyph row r (0 = top) is byte 7-r of bits, bit 7 the leftmost
// pixel. width: 0 = not computed yet; else bits 16-23 empty columns on the left
// (L), 8-15 L+R, 0-7 R (empty columns on the right), 24-31 ink width 8-L-R.
struct bescii_t {
    uint64_t cp;
    uint64_t bits;
    uint64_t width;
};
extern bescii_t bescii_bit[];   // sorted by code point, ended by code point 0
extern const int bescii_count;

extern Pixel ui_colors[2];      // [0] shadow/outline, [1] text
extern Bitmap* ui_layer;
extern int ui_x, ui_y, ui_cr;
extern int ui_mx, ui_my, ui_lmb, ui_rmb, ui_press, ui_click, ui_hover;
extern int ui_alpha, ui_allow_links, ui_monospaced, ui_mirror, ui_mirror_bak, ui_outline;
extern int ui_esc;               // Escape held this frame
extern char ui_notify_text[512];
extern uint64_t ui_notify_timer;
extern Pixel ui_notify_color;

// What the UI asks of the desktop program above it (app/; installed by
// app/hooks.cpp). A null member means the program has none: commands go
// nowhere, no key is held, no game browser, the pointer read from the window.
struct ui_program_hooks {
    // Posts a command to the main loop (the command dispatcher).
    void (*command)(int key, const char* arg);
    // Host key held this pass / pressed this pass (the input's key history).
    int (*key_held)(int key);
    int (*key_down)(int key);
    // Pointer and Escape state for ui_frame_begin: x, y in window-bitmap
    // pixels, buttons 1 left, 2 right, 4 middle (host input: CRT-bent pointer).
    void (*pointer)(int* mx, int* my, int* buttons, int* escape);
    // The command table index of a command key bound to a function key, -1 none.
    int (*key_binding)(int key);
    // The game browser has titles to show / is shown now (the machine waits).
    int (*browser_available)(void);
    int (*browser_shown)(void);
    // Frames per second the main loop measured.
    float (*frame_rate)(void);
    // The command key posted for the next pass (0 none).
    int (*pending_command)(void);
};
extern ui_program_hooks ui_program;

void ui_frame_begin(void);
void ui_frame_end(void);
void ui_at(Bitmap* layer, int x, int y);
// colors null: the current ui_colors (unchanged); otherwise colour codes update colors[1].
int ui_print(Bitmap* bmp, int x, int y, Pixel* colors, const char* text);
void ui_print_glyph8x8(Bitmap* bmp, int x, int y, const Pixel* colors, uint64_t bits);
int ui_find_index(uint64_t cp);
uint64_t ui_widths_index(int index);
void ui_label(const char* text);
int ui_button(const char* tooltip, const char* text);
void ui_rect(Bitmap* bmp, int x0, int y0, int x1, int y1);
void ui_notify(const char* text);
void ui_notify_draw(void);
// Columns at the left and right edge the notification line leaves free (the
// side panels while they are open), unless its text would not fit between.
extern int ui_notify_left, ui_notify_right;
// A confirmation ("Saved screenshot NAME"): the notification line shows it for
// a few seconds; a hovered tooltip takes the line only while it is hovered.
void ui_notify_done(const char* text);
const char* ui_notify_shown(void);   // the text the line shows now

struct ui_state {
    Pixel colors[2];
    Bitmap* layer;
    int x, y, cr, mx, my, lmb, rmb, click, press, hover, alpha;
};
void ui_push(ui_state* saved);
void ui_pop(const ui_state* saved);

// Images: decoded to RGBA (from memory when size > 0, else from the path) and
// resized to w x h; null when the picture cannot be decoded. The caller frees
// the pixels with free().
Pixel* ui_image(const void* data_or_path, int size, int w, int h, int quantise);
bool ui_image_info(const void* data, int size, int* w, int* h);
Pixel* ui_resize(const Pixel* pixels, int w, int h, int nw, int nh, int quantise, int smooth);
const char* ui_image_error(void);   // the decoder's reason for the last failure

// Bounds of the n-th '|'-separated field of text: [*start, *end). False if absent.
bool token(const char* text, int n, const char** start, const char** end);

// ---- dialogs --------------------------------------------------------------
enum {
    UI_SELECTABLE = 1,
    UI_BLINK = 2,
    UI_STAYS_OPEN = 4,
    UI_COMBO = 8,
};
#define UI_KIND(a, b, c, d) ((uint32_t)(a) << 24 | (uint32_t)(b) << 16 | (uint32_t)(c) << 8 | (uint32_t)(d))
enum : uint32_t { UI_CHBX = UI_KIND('C', 'H', 'B', 'X'), UI_SLID = UI_KIND('S', 'L', 'I', 'D') };

typedef void (*ui_callback)(const char* arg);

struct ui_option {
    char* label;
    char* tooltip;
    int flags;
    ui_callback callback;
    char* argument;
    uint32_t command;
    int width, height;
    int ends_row;
    int centred;
    float scroll;      // first record only
    int hovered;
    float min, max;
    int* variable;
    uint32_t kind;
};
enum { UI_MAX_OPTIONS = 256 };
extern ui_option options[UI_MAX_OPTIONS];
extern int num_options;
extern float ui_dialog_anim;
extern int ui_dialog_frame;

// Packs up to four characters big-endian: "GAME" = 0x47414D45, "TV" = "  TV".
uint32_t ui_cmd(const char* code);

void ui_dialog_new(const char* title);
void ui_dialog_option_ex(int flags, const char* label, const char* tooltip, ui_callback cb, const char* arg);
void ui_dialog_option(int flags, const char* label, const char* tooltip, uint32_t command, const char* arg);
void ui_dialog_checkbox2(int* variable, const char* label, const char* tooltip, ui_callback cb);
void ui_dialog_checkbox2cmd(int* variable, const char* label, const char* tooltip, uint32_t command, const char* arg);
void ui_dialog_checkbox(int checked, const char* label, const char* tooltip, uint32_t command, const char* arg1,
                        const char* arg2);
void ui_dialog_slider(int flags, const char* label, const char* tooltip, int* variable, float min, float max);
void ui_dialog_combo(int flags, const char* labels, const char* tooltip, int* variable, float min, float max);
void ui_dialog_separator(void);
void ui_dialog_ok(void);
// A message in a dialog of the window: a red "Oops!" over the text, and OK.
// A message that comes while one is shown is added below it. False when
// there is no window to show it in.
bool ui_alert(const char* text);
void ui_dialog_cancel(void);
int ui_dialog_render(Bitmap* layer, float wheel);

extern const char ui_box_unchecked[];   // "□\f\f"
extern const char ui_box_checked[];     // the box with a cyan tick

// The program's answers (ui_program) where the UI asks in many places; each
// gives "not present" for a null hook.
void ui_command(int key, const char* arg);
int ui_key_held(int key);
int ui_key_down(int key);
int ui_browser_shown(void);
int ui_pending_command(void);

// Console output with colour codes 1-7 turned into ANSI sequences; returns the
// number of printable characters.
int cprintf(const char* text);
void cputs(const char* text);
