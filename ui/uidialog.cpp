// Modal dialogs of the UI toolkit: a list of options laid out in centred or
// left-aligned rows on the dialog layer, with checkboxes, sliders and combos.
#include "ui/toolkit.h"
#include "app/util.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

// Holds one dialog at a time as a flat list of options. Callers empty the list, append options row
// by row, then call the renderer once a frame to lay out, draw and serve them. A newline anywhere
// in a label ends its row, so appending order is layout order. Labels, tooltips and arguments are
// copied into the list and freed with it. Scroll position, opening animation, blink counter and
// the slider being dragged live beside it and carry over between frames. At most one option is
// acted on per call: its variable flips first, then its callback runs, then its command is posted.
ui_option options[UI_MAX_OPTIONS];
int num_options = 0;
float ui_dialog_anim = 0;
int ui_dialog_frame = 0;

const char ui_box_unchecked[] = "\xE2\x96\xA1\f\f";
// The eight \b move the pen eight pixels left so that the tick is drawn over the box; colour 7
// after it keeps a label that follows from turning cyan.
const char ui_box_checked[] = "\xE2\x96\xA1\b\b\b\b\b\b\b\b\x05\xE2\x88\x9A\x07\f\f\f";

static int captured = -1;     // slider that holds the pointer while the left button is down
// Copy of the last chosen option's argument. It outlives the list, which may be freed before the
// callback reads it, and is released at the next choice.
static char* chosen_arg = nullptr;

uint32_t ui_cmd(const char* code) {
    // leading spaces (right alignment in the command table) do not count
    while (code && *code == ' ') code++;
    uint32_t v = 0;
    // "TV" gives 0x54 << 8 | 0x56 = 0x5456, and so does "  TV". A null or empty code gives 0,
    // which ui_dialog_render takes as no command.
    for (int i = 0; code && code[i] && i < 4; i++) v = v << 8 | (unsigned char)code[i];
    return v;
}

static char* dup(const char* s) { return s ? strdup(s) : nullptr; }

static void free_options() {
    for (int i = 0; i < num_options; i++) {
        free(options[i].label);
        free(options[i].tooltip);
        free(options[i].argument);
    }
    memset(options, 0, sizeof options);
    num_options = 0;
    // The captured index refers to a record just wiped; left as it was, a new dialog's slider at
    // the same index would follow the pointer.
    captured = -1;
}

void ui_dialog_new(const char* title) {
    free_options();
    ui_dialog_anim = 0;
    if (title) {
        std::string t = std::string(title) + "\n";
        ui_dialog_option(0, t.c_str(), nullptr, 0, nullptr);
        ui_dialog_option(0, "\n", nullptr, 0, nullptr);
    }
}

// Common part of every builder: copies the strings, measures the label and returns the new record
// for the caller to complete. It returns null when the list is full, so callers test the result.
static ui_option* add_option(int flags, const char* label, const char* tooltip, const char* arg) {
    if (num_options >= UI_MAX_OPTIONS) return nullptr;   // further options are left out
    ui_option* o = &options[num_options++];
    float scroll = o == options ? 0 : options[0].scroll;
    memset(o, 0, sizeof *o);
    if (o == options) o->scroll = scroll;
    if (!label) label = " ";
    // A leading '<' asks for left alignment and is not stored. The renderer reads this flag from
    // the first option of a row; a slider reads its own as well.
    o->centred = label[0] != '<';
    o->label = strdup(o->centred ? label : label + 1);
    o->tooltip = dup(tooltip);
    o->argument = dup(arg);
    o->flags = flags;
    o->ends_row = strchr(o->label, '\n') != nullptr;
    int size = ui_print(nullptr, 0, 0, nullptr, o->label);
    // The size comes packed, width in the low 16 bits and height above: 0x00080020 gives width 32
    // and height 8 + 3 = 11, the 3 being the gap between rows.
    o->width = size & 0xFFFF;
    o->height = (size >> 16) + 3;
    return o;
}

void ui_dialog_option_ex(int flags, const char* label, const char* tooltip, ui_callback cb, const char* arg) {
    ui_option* o = add_option(flags, label, tooltip, arg);
    if (o) o->callback = cb;
}

void ui_dialog_option(int flags, const char* label, const char* tooltip, uint32_t command, const char* arg) {
    ui_option* o = add_option(flags, label, tooltip, arg);
    if (o) o->command = command;
}

void ui_dialog_checkbox2(int* variable, const char* label, const char* tooltip, ui_callback cb) {
    // 5 is UI_SELECTABLE | UI_STAYS_OPEN, so a click flips the variable and leaves the dialog up.
    // The variable is read at each frame and must outlive the dialog.
    ui_option* o = add_option(5, label, tooltip, nullptr);
    if (!o) return;
    o->kind = UI_CHBX;
    o->variable = variable;
    o->callback = cb;
}

void ui_dialog_checkbox2cmd(int* variable, const char* label, const char* tooltip, uint32_t command, const char* arg) {
    ui_option* o = add_option(5, label, tooltip, arg);
    if (!o) return;
    o->kind = UI_CHBX;
    o->variable = variable;
    o->command = command;
}

void ui_dialog_checkbox(int checked, const char* label, const char* tooltip, uint32_t command, const char* arg1,
                        const char* arg2) {
    // The box becomes part of the label here, so it shows the state at building time and does not
    // follow later changes, unlike the kinds that hold a variable.
    const char* box = checked ? ui_box_checked : ui_box_unchecked;
    if (!label) label = " ";
    bool left = label[0] == '<';
    const char* text = left ? label + 1 : label;
    bool same = (!arg1 && !arg2) || (arg1 && arg2 && !strcmp(arg1, arg2));
    if (same) {
        std::string t = std::string(left ? "<" : "") + box + text;
        ui_dialog_option(5, t.c_str(), tooltip, command, arg1);
    } else {
        // With different arguments the box and the text are two options, each sending its own. The
        // box has no newline, so the text stays in its row; '<' goes in front because add_option
        // looks at the first character.
        ui_dialog_option(5, (std::string(left ? "<" : "") + box).c_str(), tooltip, command, arg1);
        ui_dialog_option(5, text, tooltip, command, arg2);
    }
}

void ui_dialog_slider(int flags, const char* label, const char* tooltip, int* variable, float min, float max) {
    // The selectable bit is cleared because a slider writes its variable while dragged and is not
    // among the options a click can choose.
    ui_option* o = add_option(flags & ~1, label, tooltip, nullptr);
    if (!o) return;
    o->kind = UI_SLID;
    o->variable = variable;
    o->min = min;
    o->max = max;
}

void ui_dialog_combo(int flags, const char* labels, const char* tooltip, int* variable, float min, float max) {
    ui_option* o = add_option((flags & ~1) | UI_COMBO, labels, tooltip, nullptr);
    if (!o) return;
    o->kind = UI_SLID;
    o->variable = variable;
    o->min = min;
    o->max = max;
    // as wide as the longest entry
    int widest = 0;
    const char *s, *e;
    for (int i = 0; token(o->label, i, &s, &e); i++) {
        std::string entry(s, e);
        int w = ui_print(nullptr, 0, 0, nullptr, entry.c_str()) & 0xFFFF;
        // An empty entry counts as zero wide whatever ui_print reports for it. The width measured
        // by add_option covers the whole '|' list and is replaced below.
        if (entry.empty()) w = 0;
        if (w > widest) widest = w;
    }
    o->width = widest;
    o->height = 8 + 3;
}

void ui_dialog_separator(void) { ui_dialog_option(0, "\n", nullptr, 0, nullptr); }
// With neither callback nor command, and without UI_STAYS_OPEN, choosing this option just closes
// the dialog.
void ui_dialog_ok(void) { ui_dialog_option(1, "OK\n", nullptr, 0, nullptr); }

// ---- messages in the window ---------------------------------------------------------

static std::string oops_text;   // the lines of the open message dialog

// add_option has removed the '<', so the stored label starts with the colour code; 6 is that byte
// plus the five characters of "Oops!".
static bool oops_open(void) { return num_options > 0 && options[0].label && !strncmp(options[0].label, "\x02Oops!", 6); }

bool ui_alert(const char* text) {
    if (!app || !text) return false;
    std::string t = as_utf8(text);
    while (!t.empty() && t.back() == '\n') t.pop_back();
    // a second message while one is shown is added below it
    float anim = ui_dialog_anim;
    // Must be asked before ui_dialog_new empties the list. Any other dialog that is open is
    // replaced by the message.
    bool more = oops_open();
    oops_text = more ? oops_text + "\n\n" + t : t;
    ui_dialog_new(nullptr);
    ui_dialog_option(0, "<\x02Oops!\x07\n", nullptr, 0, nullptr);
    ui_dialog_option(0, "\n", nullptr, 0, nullptr);
    // one option a line, long lines broken at the window's width
    int cols = app->w / 7 - 4;
    // A window 384 pixels wide gives 384 / 7 - 4 = 50 columns; below 140 pixels the floor of 16
    // applies.
    if (cols < 16) cols = 16;
    size_t p = 0;
    // The <= lets an empty text still produce one row; p ends at size + 1 after the last line.
    while (p <= oops_text.size()) {
        size_t e = oops_text.find('\n', p);
        if (e == std::string::npos) e = oops_text.size();
        std::string line = oops_text.substr(p, e - p);
        do {
            size_t take = line.size();
            if ((int)take > cols) {
                take = (size_t)cols;
                size_t space = line.rfind(' ', take);
                // Breaks after the last space unless that leaves half a row or less. With 50
                // columns a space at 44 gives a row of 45 bytes, while one at 20 is ignored and
                // the cut falls at 50.
                if (space != std::string::npos && space > take / 2) take = space + 1;
                while (take < line.size() && ((unsigned char)line[take] & 0xC0) == 0x80) take++;
            }
            std::string row(1, '<');
            row.append(line, 0, take).push_back('\n');
            ui_dialog_option(0, row.c_str(), nullptr, 0, nullptr);
            line.erase(0, take);
        } while (!line.empty());
        p = e + 1;
    }
    ui_dialog_separator();
    ui_dialog_ok();
    // Keeps the band open when a message is added, instead of playing the opening again.
    if (more) ui_dialog_anim = anim;
    // a message taller than the window opens on its first rows (the wheel scrolls)
    int I = 19;
    for (int i = 0; i < num_options; i++)
        if (options[i].ends_row) I += options[i].height;
    Bitmap* layer = dialog ? dialog : app;
    if (I > layer->h) options[0].scroll = (I - layer->h) / 2.0f + 8;
    return true;
}
void ui_dialog_cancel(void) { ui_dialog_option(1, "Cancel\n", nullptr, 0, nullptr); }

// ---- rendering ------------------------------------------------------------

static void swap_blink(char* s) {
    // "▁" U+2581 and "▂" U+2582 differ only in the last byte
    for (char* p = s; p[0] && p[1] && p[2]; p++)
        if ((unsigned char)p[0] == 0xE2 && (unsigned char)p[1] == 0x96) {
            // Both characters take three bytes, so the stored label can be changed in place.
            if ((unsigned char)p[2] == 0x81) p[2] = (char)0x82;
            else if ((unsigned char)p[2] == 0x82) p[2] = (char)0x81;
        }
}

// The 10 pixels are the box, which the renderer draws apart from the label at x and x + 10.
static int option_width(const ui_option& o) { return o.width + (o.kind == UI_CHBX ? 10 : 0); }

// The entry of a combo for value v, with every colour code turned white unless v is current.
static std::string combo_entry(const ui_option& o, int v, int current) {
    const char *s, *e;
    // Field 0 belongs to the value min: with min 1, value 3 picks the third entry. A value without
    // a field gives an empty text.
    if (!token(o.label, v - (int)o.min, &s, &e)) return "";
    std::string t(s, e);
    if (v != current)
        for (char& c : t)
            if (c >= 1 && c <= 7) c = 7;
    return t;
}

static void draw_slider(Bitmap* layer, ui_option& o, int i, int x, int y, int W, Pixel text) {
    int bx0 = x - 1, bw = W + 3, by = y + o.height;
    int px = ui_mx < bx0 ? bx0 : ui_mx > bx0 + bw ? bx0 + bw : ui_mx;
    float f = bw > 0 ? (float)(px - bx0) / bw : 0;
    bool hot = ui_mx >= bx0 - 16 && ui_mx <= bx0 + bw + 14 && ui_my >= by - 16 && ui_my <= by + 5;
    bool combo = o.flags & UI_COMBO;
    int lo = (int)o.min, hi = (int)o.max;
    auto value_at = [&](float ff) {
        // A combo splits the bar into equal cells, a slider rounds to the nearest value. For 0 to
        // 3, f = 0.5 gives floor(2.0) = 2 in a combo; f = 1 gives 4, which the clamp brings back
        // to 3.
        int v = combo ? (int)floorf(ff * (o.max - o.min + 1) + o.min) : (int)lroundf(ff * (o.max - o.min)) + lo;
        return v < lo ? lo : v > hi ? hi : v;
    };
    if (ui_lmb) {
        // The first bar under the pointer keeps it until the button is released, so a drag may
        // leave the bar (f stays within 0 to 1) and cross others without changing them.
        if (captured < 0 && hot) captured = i;
        if (captured == i && o.variable) *o.variable = value_at(f);
    }
    if (hot && app && app->handle) tigrSetMouseCursor(app, 2);
    int cur = o.variable ? *o.variable : lo;
    Pixel colors[2] = {ui_colors[0], text};
    if (combo) {
        // While hovered, the combo previews the entry a click would select.
        int shown = hot ? value_at(f) : cur;
        std::string entry = combo_entry(o, shown, cur);
        ui_print(layer, x, y, colors, entry.c_str());
        int n = hi - lo + 1;
        if (n < 1) n = 1;
        for (int k = 0; k < n; k++) {
            // Multiplying before dividing spreads the remainder: 43 pixels over 4 values start
            // cells at 0, 10, 21 and 32.
            int s0 = bx0 + k * bw / n, s1 = bx0 + (k + 1) * bw / n - 1;
            bool bright = lo + k == cur || (hot && lo + k == value_at(f));
            Pixel c = (bright ? 0xFF000000u : 0xE0000000u) | (bright ? 0xFFFFFFu : 0x808080u);
            tigrLine(layer, s0, by, s1, by, c);
            if (lo + k == cur) tigrLine(layer, s0, by + 1, s1, by + 1, c);
        }
    } else {
        std::string t = std::string(o.label ? o.label : "");
        while (!t.empty() && t.back() == '\n') t.pop_back();
        t += va("%3d", cur);
        ui_print(layer, x, y, colors, t.c_str());
        float range = o.max - o.min;
        int vx = bx0 + (range != 0 ? (int)((cur - o.min) / range * bw) : 0);
        tigrLine(layer, bx0, by, vx, by, 0xFFFFFFFF);
        for (int xx = vx; xx < bx0 + bw; xx += 2) tigrPlot(layer, xx, by, 0xFFFFFFFF);
        Pixel m = ui_lmb && hot ? 0xFFFFFF00 : 0xFFE0FFFF;
        for (int r = 1; r <= 3; r++) tigrLine(layer, vx - (r - 1), by + r, vx + r, by + r, m);
    }
}

static void close_dialog() {
    free_options();
}

int ui_dialog_render(Bitmap* layer, float wheel) {
    if (num_options <= 0 || !layer) return 0;
    // Moves 15% of the remaining way per call: 0.15, 0.2775 and so on towards 1.
    float a = ui_dialog_anim = ui_dialog_anim * 0.85f + 0.15f;
    int before = ui_dialog_frame % 50;
    ui_dialog_frame++;
    int after = ui_dialog_frame % 50;
    if ((before < 25) != (after < 25))
        for (int i = 0; i < num_options; i++)
            if (options[i].flags & UI_BLINK) swap_blink(options[i].label);

    int I = 19;
    for (int i = 0; i < num_options; i++)
        if (options[i].ends_row) I += options[i].height;
    int winh = app ? app->h : layer->h;
    // 11 is the height of a one-line row. A window 303 high has room for 27, so the wheel scrolls
    // from 28 options on.
    if (winh / 11 < num_options) options[0].scroll += wheel * 8;

    tigrClear(layer, 0);
    int H = layer->h, LW = layer->w;
    // a dialog taller than the layer scrolls no further than its first and last rows
    if (I > H) {
        float lim = (I - H) / 2.0f + 16;
        options[0].scroll = options[0].scroll > lim ? lim : options[0].scroll < -lim ? -lim : options[0].scroll;
    }
    int centre = H / 2 + (int)options[0].scroll;
    // The band starts near the full layer height and eases to the content height I.
    int half = (int)((H * (1 - a) + I * a) / 2);
    Pixel band = (Pixel)(int)(224 * a) << 24;
    tigrFill(layer, 0, centre - half, LW, 2 * half, band);
    tigrLine(layer, 0, centre - half - 1, LW, centre - half - 1, 0xFFFFFFFF);
    tigrLine(layer, 0, centre + half, LW, centre + half, 0xFFFFFFFF);

    // widest row
    int W = 0;
    for (int i = 0; i < num_options;) {
        int w = 0, n = 0;
        do {
            w += option_width(options[i]) + (n ? 8 : 0);
            n++;
        } while (!options[i++].ends_row && i < num_options);
        if (w > W) W = w;
    }

    Pixel text = 0xFFFFFF | (Pixel)(int)(255 * a) << 24;
    Pixel saved[2] = {ui_colors[0], ui_colors[1]};
    Bitmap* saved_layer = ui_layer;
    int y = centre - I / 2 + 12;
    int x = 0, chosen = -1;
    bool row_start = true;
    for (int i = 0; i < num_options; i++) {
        ui_option& o = options[i];
        if (row_start) {
            if (o.centred) {
                int sum = 0, n = 0;
                for (int k = i; k < num_options; k++) {
                    sum += option_width(options[k]);
                    n++;
                    if (options[k].ends_row) break;
                }
                x = (LW - (sum + (n > 1 ? 8 * n : 0))) / 2;
            } else x = (LW - W) / 2;
        }
        o.hovered = 0;
        ui_colors[0] = 0xFF000000 & ((Pixel)(int)(255 * a) << 24);
        ui_colors[1] = text;
        if (o.kind == UI_CHBX) {
            ui_at(layer, x, y);
            int hb = ui_button(nullptr, o.variable && *o.variable ? ui_box_checked : ui_box_unchecked);
            ui_colors[1] = text;
            ui_at(layer, x + 10, y);
            int hl = ui_button(o.tooltip, o.label);
            // Box and label are separate buttons, and a click on either one toggles.
            o.hovered = hb || hl;
            if (o.hovered && ui_click) chosen = i;
        } else if (o.kind == UI_SLID) {
            // a left-aligned bar runs to the end of the widest row; a centred one spans its own entry
            draw_slider(layer, o, i, x, y, o.centred ? o.width : W - (x - (LW - W) / 2), text);
        } else {
            ui_at(layer, x, y);
            if (!(o.flags & UI_SELECTABLE)) ui_allow_links = 0;
            o.hovered = ui_button((o.flags & UI_SELECTABLE) ? o.tooltip : nullptr, o.label);
            if (o.hovered && ui_click && (o.flags & UI_SELECTABLE)) chosen = i;
        }
        x += option_width(o) + 8;
        row_start = o.ends_row;
        if (o.ends_row) y += o.height;
    }
    if (!ui_lmb) captured = -1;
    ui_colors[0] = saved[0], ui_colors[1] = saved[1];
    ui_layer = saved_layer;

    if (chosen < 0) {
        // Escape or the right button closes without running any option.
        if (ui_esc || ui_rmb) {
            close_dialog();
            tigrClear(layer, 0);
            return 0;
        }
        return num_options;
    }
    ui_option& o = options[chosen];
    if (o.kind == UI_CHBX && o.variable) *o.variable = !*o.variable;
    free(chosen_arg);
    chosen_arg = dup(o.argument);
    ui_callback cb = o.callback;
    uint32_t cmd = o.command;
    int n = num_options;
    // Callback, command and count were copied out because closing wipes the record. Closing comes
    // first so that a dialog opened by the callback is not wiped in turn.
    if (!(o.flags & UI_STAYS_OPEN)) close_dialog();
    if (cb) cb(chosen_arg);
    if (cmd) ui_command((int)cmd, chosen_arg);
    return n;
}
