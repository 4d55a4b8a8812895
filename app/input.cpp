// Host keyboard, pointer and function keys mapped onto the emulated machine.
#include "app/input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/commands.h"
#include "app/config.h"
#include "app/gamepad_linux.h"
#include "app/keys.h"
#include "app/util.h"
#include "machine/machine.h"
#include "ui/overlay.h"
#include "ui/toolkit.h"
#include "ui/window.h"

// Once per host frame input() turns the host's keys and pads into the joysticks and keyboard of
// the emulated machine and runs the function keys' commands. It shifts a three-frame key history,
// lets held pad buttons press keys in the newest frame, releases the machine's keys and then
// presses the current ones. The edge and repeat tests read that history, so their answers hold for
// the frame input() last took in. The second half is two editors built from toolkit dialogs, one
// for function keys and one for pad buttons; the pad editor keeps itself running by posting its
// own step command.
uint8_t host_keys[256];
int key_char;
// Index 0 is the current frame, 1 the one before it and 2 the one before that. Pad presses are
// merged into index 0 only, so host_keys stays as the host left it.
static key_history_t history;
// Both count calls and not time, so a key should be asked about once per frame; a second call in
// the same frame would count double.
static uint8_t repeat_count[256], longpress_count[256];

key_history_t& keyboard(void) { return history; }

int tigrKeyHeld_(int k) { return k > 16 && k < 256 && history[0][k]; }
int tigrKeyDown_(int k) { return k > 16 && k < 256 && history[0][k] && !history[1][k]; }
int tigrKeyUp_(int k) { return k > 16 && k < 256 && !history[0][k] && history[1][k]; }

// True on the first call with the key down, false on calls 2 to 32 and true on each call from 33
// on. The count stops at 255, because wrapping to 0 would start the delay again.
int key_repeat(int k) {
    if (k < 0 || k > 255) return 0;
    if (!history[0][k]) return repeat_count[k] = 0;
    if (repeat_count[k] < 255) repeat_count[k]++;
    return repeat_count[k] == 1 || repeat_count[k] > 32;
}

// True exactly once per hold, on the 40th call. Stopping the count at 255 keeps a very long hold
// from reaching 40 a second time.
int key_longpress(int k) {
    if (k < 0 || k > 255) return 0;
    if (!history[0][k]) return longpress_count[k] = 0;
    if (longpress_count[k] < 255) longpress_count[k]++;
    return longpress_count[k] == 40;
}

// ---- pointer ----------------------------------------------------------------

void mouse_bend(int* x, int* y, int w, int h) {
    // Guards the divisions below; without a size the position is left as it is.
    if (w <= 0 || h <= 0) return;
    double u = (double)*x / w - 0.5, v = (double)*y / h - 0.5;
    // Each coordinate moves outward with the square of the other, so the centre and both axes stay
    // put and the corners move most. In a 640 by 480 window the corner (640, 480) gives bu = bv =
    // 0.50186 and becomes (641, 480), so a result can lie just outside the window.
    double bu = u * (v / 8.2) * (v / 8.2) + u, bv = v * (u / 8.2) * (u / 8.2) + v;
    *x = (int)((bu * 2 + 1) * 0.5 * w);
    *y = (int)((bv * 2 + 1) * 0.5 * h);
}

// The structure is cleared first, so without a window the caller gets position 0, 0 and no
// buttons.
void mouse(mouse_t* m) {
    memset(m, 0, sizeof *m);
    if (!app) return;
    tigrMouse(app, &m->x, &m->y, &m->buttons);
    m->left = m->buttons & 1 ? 1 : 0;
    m->right = m->buttons & 2 ? 1 : 0;
    m->middle = m->buttons & 4 ? 1 : 0;
    m->cursor = app->handle ? tigrGetMouseCursor(app) : 0;
    m->wheel = -tigrWheel(app);
    // Only the position is bent, and only while ZX_CRT is on.
    if (ZX_CRT) mouse_bend(&m->x, &m->y, app->w, app->h);
}

void mouse_cursor(int shape) {
    if (app && app->handle) tigrSetMouseCursor(app, shape);
}

// The toolkit reads the pointer through this: the same bent position the
// machine's mouse gets, and Escape from the key history.
void ui_input(int* mx, int* my, int* buttons, int* escape) {
    mouse_t m;
    mouse(&m);
    *mx = m.x, *my = m.y, *buttons = m.buttons;
    *escape = history[0][TK_ESCAPE];
}

// ---- paste ------------------------------------------------------------------

void input_paste(const char* text) { keys_paste(text); }
int input_paste_pending(void) { return keys_paste_pending(); }

// ---- keyboard modes ---------------------------------------------------------

int input_typing_mode(void) { return cpu.PC <= 0x3FFF && is_basic_mode(); }

// The machine's keys are numbered with the digits as 0-9 and the letters from 10, so 'C' is key
// 12.
static void press_held_letters_digits(void) {
    for (int k = '0'; k <= '9'; k++)
        if (history[0][k]) keys_press(k - '0');
    for (int k = 'A'; k <= 'Z'; k++)
        if (history[0][k]) keys_press(10 + k - 'A');
}

// Passes on the keys as they are held, with no regard to the character they would type. It has to
// run every frame, because keys_frame_begin() releases the matrix.
static void direct_mode(void) {
    press_held_letters_digits();
    if (history[0][TK_SPACE]) keys_press(KEY_SPACE);
    if (history[0][TK_RETURN]) keys_press(KEY_ENTER);
    // The Spectrum has no Backspace key of its own; Caps Shift with 0 is its DELETE.
    if (history[0][TK_BACKSPACE]) keys_press(KEY_CAPS), keys_press(0);
    if (history[0][TK_SHIFT]) keys_press(KEY_CAPS);
    if (history[0][TK_CONTROL]) keys_press(KEY_SYMBOL);
}

// Compares the matrix before and after keys_paste_frame(), to learn whether the paste pressed
// anything in this frame.
static bool keymap_changed(const int32_t before[5][5]) {
    for (int r = 1; r <= 4; r++)
        for (int c = 1; c <= 2; c++)
            if (before[r][c] != keymap[r][c]) return true;
    return false;
}

// Presses the combination for the character the host reports, not the host keys behind it. Once a
// character is typed the held keys are skipped, or the host Shift used to make it would also be
// pressed as Caps Shift. A pending paste comes first, and key_char is not looked at meanwhile.
static void typing_mode(void) {
    bool typed = false;
    if (keys_paste_pending()) {
        int32_t before[5][5];
        memcpy(before, keymap, sizeof before);
        keys_paste_frame();
        typed = keymap_changed(before);
    } else {
        // Control characters (Backspace's 8, Escape's 27, Control+letter) are
        // not characters to type: the keys below handle them.
        // A character that has no key combination (the pound sign) is
        // still a character: it types nothing.
        int ch = key_char;
        if (ch == '\r' || (ch >= 32 && ch != 127)) {
            keys_type_char((uint32_t)ch);
            typed = true;
        }
    }
    if (typed) return;
    if (history[0][TK_SPACE]) keys_press(KEY_SPACE);
    if (history[0][TK_RETURN]) keys_press(KEY_ENTER);
    if (history[0][TK_BACKSPACE]) keys_press(KEY_CAPS), keys_press(0);
    // Caps Shift with 2 is the Spectrum's CAPS LOCK.
    if (history[0][TK_CAPSLOCK]) keys_press(KEY_CAPS), keys_press(2);
    if (history[0][TK_SHIFT]) keys_press(KEY_CAPS);
    // Control with a digit stands for Caps Shift, so Control+5 is cursor left. Without a digit it
    // is Symbol Shift, so Control+P gives the double quote.
    if (history[0][TK_CONTROL] && !history[0][TK_ALT]) {
        bool digit = false;
        for (int k = '0'; k <= '9'; k++)
            if (history[0][k]) keys_press(KEY_CAPS), keys_press(k - '0'), digit = true;
        if (!digit) {
            keys_press(KEY_SYMBOL);
            press_held_letters_digits();
        }
    }
}

// ---- autofire -----------------------------------------------------------------

static uint8_t autofire_counter[5], mouse_autofire_counter;

// Takes one bit of a frame counter: rates 1, 2 and 3 change every 8, 4 and 2 frames. At rate 3 the
// counts 2 and 3 give 1, and 4 and 5 give 0. The counter's wrap at 256 does not disturb the
// rhythm, since 256 is a multiple of each period.
static int autofire_pulse(int rate, uint8_t* counter) {
    if (!rate) return 0;
    uint8_t c = ++*counter;
    switch (rate) {
    case 1: return (c >> 3) & 1;
    case 2: return (c >> 2) & 1;
    case 3: return (c >> 1) & 1;
    }
    return 0;
}

// ---- the frame ----------------------------------------------------------------

// ---- gamepads ------------------------------------------------------------------

// The binding editor is open while its button rows are among the options.
static bool pad_dialog_open(void) {
    uint32_t but0 = ui_cmd("BUT0");
    for (int o = 0; o < num_options; o++)
        if (options[o].command >= but0 && options[o].command <= but0 + 15) return true;
    return false;
}

// Held pad buttons press the key codes of their player's binding row as if
// they were host keys. Players 1-4 with a joystick of their own keep the
// arrow keys and Tab for it: joy[p] gets up, down, left, right, fire.
// While the binding editor is open the pads choose its rows instead.
static void pad_keys(int joy[GAMEPAD_PLAYERS][5]) {
    if (!gamepad3() || pad_dialog_open()) return;
    for (int p = 0; p < GAMEPAD_PLAYERS; p++) {
        uint16_t held = gamepad_held(p);
        for (int b = 0; held && b < GAMEPAD_BUTTONS; b++) {
            if (!(held >> b & 1)) continue;
            int k = ZX_GAMEPAD[p][b];
            // 0 marks an unbound button; the codes up to 16 are also refused by the tigrKey tests
            // above.
            if (k <= 16 || k > 255) continue;
            // Player 0 is left out because its joystick is read from the key history, where pad
            // and keyboard arrows count alike.
            if (p > 0 && ZX_JOYSTICKS[p]) {
                int d = k == TK_UP ? 0 : k == TK_DOWN ? 1 : k == TK_LEFT ? 2 : k == TK_RIGHT ? 3 : k == TK_TAB ? 4 : -1;
                if (d >= 0) {
                    joy[p][d] = 1;
                    continue;
                }
            }
            // Nothing has to release this key: the next frame starts again from host_keys.
            history[0][k] = 1;
        }
    }
}

// Packs three characters: n = 3 gives 0x463033, "F03". For 10 to 12 the last byte simply runs on
// past '9'.
static uint32_t fn_redefine_key(int n) { return (uint32_t)('F' << 16 | '0' << 8 | ('0' + n)); }

void input(void) {
    // The oldest frame is overwritten first; in another order a frame would be lost before it was
    // copied.
    memcpy(history[2], history[1], 256);
    memcpy(history[1], history[0], 256);
    memcpy(history[0], host_keys, 256);
    int joy[GAMEPAD_PLAYERS][5] = {};
    pad_keys(joy);

    // Has to come before the joystick and key calls below, since it would release what they press.
    keys_frame_begin();  // joystick bytes and matrix released, queued key pressed

    for (int p = 0; p < 5; p++)
        ZX_JOYSTICKS_AUTOFIRE_BUTTON[p] = autofire_pulse(ZX_JOYSTICKS_AUTOFIRE[p], &autofire_counter[p]);
    ZX_MOUSE_AUTOFIRE_BUTTON = autofire_pulse(ZX_MOUSE_AUTOFIRE, &mouse_autofire_counter) * 2;

    if (ZX_JOYSTICKS[0]) {
        int up = history[0][TK_UP], down = history[0][TK_DOWN];
        int left = history[0][TK_LEFT], right = history[0][TK_RIGHT];
        int fire = history[0][TK_TAB];
        // Fire held as 1 is turned to 0 while the pulse is 1, so it goes down and up with the
        // rate. A released fire is not pulsed.
        if (fire && ZX_JOYSTICKS_AUTOFIRE[0]) fire ^= ZX_JOYSTICKS_AUTOFIRE_BUTTON[0];
        ZXJoysticks(0, up, down, left, right, fire);
    }
    for (int p = 1; p < GAMEPAD_PLAYERS; p++) {
        if (!ZX_JOYSTICKS[p] || !(gamepad3() >> p & 1)) continue;
        int fire = joy[p][4];
        if (fire && ZX_JOYSTICKS_AUTOFIRE[p]) fire ^= ZX_JOYSTICKS_AUTOFIRE_BUTTON[p];
        ZXJoysticks(p, joy[p][0], joy[p][1], joy[p][2], joy[p][3], fire);
    }

    // With the developer tools on, no host key reaches the machine's keyboard; the joysticks and
    // function keys still work.
    if (!ZX_DEVTOOLS) {
        // Judged anew each frame: typing needs the program counter in the first 16 KiB, where the
        // Spectrum has its ROM, besides BASIC mode.
        if (input_typing_mode()) typing_mode();
        else direct_mode();
    }

    for (int n = 1; n <= 12; n++) {
        // F1 is key code 144 and F12 is 155.
        int k = 143 + n;
        // A hold asks for redefinition, while a tap runs the command on release, because at the
        // press the two cannot be told apart yet. The release does nothing while a dialog has
        // options, which covers the one ending a long press.
        if (key_longpress(k)) {
            // Forgets any menu left from an earlier choice, so that vk_choose() does not return to
            // it.
            vk_return = nullptr;
            on_cmd((int)fn_redefine_key(n), nullptr);
        } else if (tigrKeyUp_(k) && num_options == 0) {
            vk_return = nullptr;
            if (ZX_FN[n]) on_cmd(ZX_FN[n], nullptr);
            else on_cmd((int)fn_redefine_key(n), nullptr);
        }
    }
}

// ---- function-key bindings ----------------------------------------------------

const char* ZX_FN_STR[13] = {"ESC", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};

// The command key of a table entry (its name without the alignment spaces).
static uint32_t entry_key(int i) {
    char name[8] = {0};
    const char* t = commands[i][1];
    int n = 0;
    while (*t && *t != ':' && n < 7) {
        if (*t != ' ') name[n++] = *t;
        t++;
    }
    return ui_cmd(name);
}

int vk_find(int key) {
    for (int i = 0; i < COMMAND_COUNT; i++)
        if (entry_key(i) == (uint32_t)key) return i;
    return -1;
}

static void vk_choose(const char* arg) {
    vk_redefine2(arg);
    // back to the menu the key was chosen in
    if (void (*back)(void) = vk_return) {
        // Cleared before the call, so that a value set inside back() is not wiped afterwards.
        vk_return = nullptr;
        back();
    }
}

void vk_redefine(int n) {
    if (n < 0 || n > 12) return;
    ui_dialog_new(ZX_FN_STR[n]);
    for (int i = 0; i < COMMAND_COUNT; i++) {
        uint32_t key = entry_key(i);
        // Colour 5 marks the command this key already has, 2 one that another key has and 7 one
        // that is unbound.
        int colour = 7;
        if (ZX_FN[n] && (uint32_t)ZX_FN[n] == key) colour = 5;
        else
            for (int j = 0; j < 13; j++)
                if (j != n && ZX_FN[j] && (uint32_t)ZX_FN[j] == key) colour = 2;
        const char* text = commands[i][1];
        const char* colon = strchr(text, ':');
        // An entry without a colon is taken as a name of four characters with no description.
        int namelen = colon ? (int)(colon - text) : 4;
        const char* desc = colon ? colon + 1 : "";
        int desclen = (int)strcspn(desc, "\n");
        char name[8] = {0};
        int m = 0;
        for (int c = 0; c < namelen && m < 7; c++)
            if (text[c] != ' ') name[m++] = text[c];
        const char* label = va("%s %c%-4s%s", commands[i][0], colour, name, (i % 3 == 2) ? "\n" : "  ");
        // The argument is what vk_redefine2() parses, such as "3 GAME" for F3.
        ui_dialog_option_ex(1, label, va("%.*s", desclen, desc), vk_choose, va("%d %s", n, name));
    }
    // Labels end their line only at every third entry, so an incomplete last row has to be closed
    // here.
    if (COMMAND_COUNT % 3) ui_dialog_separator();
    for (int i = 0; i < 3; i++) ui_dialog_separator();
    ui_dialog_option_ex(1, "Reset\n", nullptr, vk_choose, va("%d 0", n));
    ui_dialog_cancel();
}

// Takes "5 GAME" to bind F5, "5 0" to unbind it and "-5 GAME" to bind it without asking about
// duplicates. Numbers outside 0-12 are ignored.
void vk_redefine2(const char* text) {
    if (!text) return;
    while (*text == ' ') text++;
    bool forced = *text == '-';
    if (forced) text++;
    int n = atoi(text);
    while (*text >= '0' && *text <= '9') text++;
    while (*text == ' ') text++;
    if (n < 0 || n > 12) return;
    uint32_t key = strcmp(text, "0") == 0 ? 0 : ui_cmd(text);
    if (key && !forced) {
        for (int j = 0; j < 13; j++)
            if (j != n && (uint32_t)ZX_FN[j] == key) {
                ui_dialog_new(nullptr);
                ui_dialog_option(0, "Command already bound to another key. Assign anyways?\n", nullptr, 0, nullptr);
                ui_dialog_separator();
                // The same request with the minus sign, so the second pass skips this question.
                // The other key keeps its binding too.
                ui_dialog_option_ex(1, "Yes, continue\n", nullptr, vk_choose, va("-%d %s", n, text));
                ui_dialog_cancel();
                return;
            }
    }
    ZX_FN[n] = (int)key;
}

// ---- gamepad binding editor ---------------------------------------------------

int pad_editing = -1;
static const char edit_mark[] = "\xE2\x96\x81";   // "▁"

// A player number outside 0-4 edits row 0.
static int* pad_row(void) {
    int p = ZX_PLAYERNUM;
    if (p < 0 || p > 4) p = 0;
    return ZX_GAMEPAD[p];
}

static int first_unbound(void) {
    int* row = pad_row();
    for (int i = 0; i < 16; i++)
        if (!row[i]) return i;
    return -1;
}

static const char* pad_label(int i) {
    const int* row = pad_row();
    const char* base;
    if (i == pad_editing) base = edit_mark;
    else if (row[i] && keyicons()[row[i] & 255] && *keyicons()[row[i] & 255]) base = keyicons()[row[i] & 255];
    else base = ".";
    return va("%s%s%s", base, i >= 8 ? "." : "", (i == 7 || i == 15) ? "\n" : " ");
}

// Rewrites the labels of the open dialog in place. Each option owns its label, so the old one is
// freed, and the width is measured again from the low 16 bits of ui_print()'s result.
static void pad_relabel(void) {
    uint32_t but0 = ui_cmd("BUT0");
    for (int o = 0; o < num_options; o++) {
        uint32_t c = options[o].command;
        if (c < but0 || c > but0 + 15) continue;
        const char* l = pad_label((int)(c - but0));
        free(options[o].label);
        options[o].label = strdup(l);
        int size = ui_print(nullptr, 0, 0, nullptr, options[o].label);
        options[o].width = size & 0xFFFF;
    }
}

// Saves the row for Cancel before anything changes, then posts PAD1. pad_step() posts PAD1 again
// each time, so the editor keeps polling until the dialog is gone.
static void pad_open(void) {
    int* row = pad_row();
    memcpy(ZX_GAMEPAD[6], row, sizeof ZX_GAMEPAD[6]);
    pad_editing = first_unbound();
    ui_dialog_new("- Gamepad to joystick/keyboard bindings -");
    ui_dialog_option(0, "Press a key for each button; Backspace goes back\n", nullptr, 0, nullptr);
    uint32_t but0 = ui_cmd("BUT0");
    for (int i = 0; i < 16; i++)
        ui_dialog_option(UI_SELECTABLE | UI_STAYS_OPEN, pad_label(i), nullptr, but0 + i, nullptr);
    ui_dialog_separator();
    ui_dialog_separator();
    ui_dialog_option(1, " Preset", nullptr, ui_cmd("PAD3"), nullptr);
    ui_dialog_option(1, "Cancel ", nullptr, ui_cmd("PAD2"), nullptr);
    ui_dialog_ok();
    on_cmd((int)ui_cmd("PAD1"), nullptr);
}

static void pad_step(void) {
    // No options means that the dialog was closed; returning without posting PAD1 ends the
    // polling.
    if (num_options == 0) {
        pad_editing = -1;
        return;
    }
    int* row = pad_row();
    int key = 0;
    // Takes the lowest key code from 32 up that went down in this frame.
    for (int k = 32; k < 256 && !key; k++)
        if (tigrKeyDown_(k)) key = k;
    int e = pad_editing >= 0 ? pad_editing : first_unbound();
    int p = ZX_PLAYERNUM >= 0 && ZX_PLAYERNUM < GAMEPAD_PLAYERS ? ZX_PLAYERNUM : 0;
    // Checked before the keyboard, so a pad press wins. The lowest set bit is the button: 0x0030
    // selects button 4. The count of trailing zeros is defined here because pressed is not 0.
    if (uint16_t pressed = gamepad_pressed(p)) {
        // a button pressed on the player's pad is the one to bind next
        e = __builtin_ctz(pressed);
        row[e] = 0;
    } else if (key_longpress(TK_BACKSPACE)) {
        memset(row, 0, 16 * sizeof row[0]);
        e = 0;
    } else if (key == TK_BACKSPACE) {
        // Steps back one button and clears it: from 5 it goes to 4. With everything bound it
        // starts at 15, and at 0 it stays there.
        if (e < 0) e = 15, row[15] = 0;
        else if (e == 0) row[0] = 0;
        else row[--e] = 0;
    } else if (key && e >= 0 && keyicons()[key] && *keyicons()[key]) {
        // Only keys with an icon can be bound, since the label shows that icon. The next button is
        // the first unbound one, which may lie before this one.
        row[e] = key;
        e = first_unbound();
    }
    pad_editing = e;
    pad_relabel();
    on_cmd((int)ui_cmd("PAD1"), nullptr);
}

void pad_command(uint32_t key) {
    uint32_t but0 = ui_cmd("BUT0");
    if (key == ui_cmd("PAD0")) pad_open();
    else if (key == ui_cmd("PAD1")) pad_step();
    else if (key == ui_cmd("PAD2")) {
        memcpy(pad_row(), ZX_GAMEPAD[6], sizeof ZX_GAMEPAD[6]);
        pad_editing = -1;
    } else if (key == ui_cmd("PAD3")) {
        // Overwrites the row and then opens the dialog anew, so that its labels show the preset.
        memcpy(pad_row(), ZX_GAMEPAD[5], sizeof ZX_GAMEPAD[5]);
        on_cmd((int)ui_cmd("PAD0"), nullptr);
    } else if (key >= but0 && key <= but0 + 15) {
        // Choosing a button's own entry clears its binding and makes it the next one to receive a
        // key.
        int i = (int)(key - but0);
        pad_row()[i] = 0;
        pad_editing = i;
        pad_relabel();
        on_cmd((int)ui_cmd("PAD1"), nullptr);
    }
}
