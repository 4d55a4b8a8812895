// Host input mapping: once per host frame the host keyboard and pointer become
// the Spectrum keyboard matrix, the joystick bytes and autofire pulses. Two
// keyboard modes: direct (keys at the same place, for games) and typing (the
// BASIC editor waits: characters become the key combinations that make them).
// Also the function keys with their bindings and the gamepad binding editor.
#pragma once
#include <cstdint>

// Key history: [0] this frame, [1] the previous, [2] the frame before that.
typedef uint8_t key_history_t[3][256];
key_history_t& keyboard(void);

// The window's key states and typed character for this pass; the main loop
// fills them from the window before input() (tests fill them directly).
extern uint8_t host_keys[256];
extern int key_char;  // code point typed since the last pass, 0 if none

// On the key history: held now / held now and not before / not now but before.
// All 0 for codes up to 16.
int tigrKeyHeld_(int k);
int tigrKeyDown_(int k);
int tigrKeyUp_(int k);

// Per-key counters, 0 while released and +1 on every call while held:
// key_repeat is true on the first held frame and after the 32nd (typematic);
// key_longpress is true exactly on the 40th held frame.
int key_repeat(int k);
int key_longpress(int k);

// The per-frame mapping.
void input(void);

// Typing mode is used when this is true (PC in ROM and BASIC waits for a key).
int input_typing_mode(void);

// The pointer in window-bitmap pixels, bent like the CRT picture when ZX_CRT is on.
struct mouse_t {
    int x, y;
    int left, middle, right;
    int buttons;   // raw state: 1 left, 2 right, 4 middle
    int cursor;    // current pointer shape
    float wheel;   // negated wheel notches
};
void mouse(mouse_t* m);
void mouse_cursor(int shape);
// The CRT bend of a pointer position inside a w x h picture.
void mouse_bend(int* x, int* y, int w, int h);

// Gamepads found (app/gamepad_linux.h): how many, and the players that have
// one as a bit set.
int gamepad(void);
int gamepad3(void);

// The pointer and Escape for the UI toolkit (its ui_program.pointer): the
// pointer bent like the picture, Escape from the key history.
void ui_input(int* mx, int* my, int* buttons, int* escape);

// Function keys: binding dialog of key n (1-12), applying its choice ("n key"),
// and the index of a command key in the command table (-1 when absent).
void vk_redefine(int n);
void vk_redefine2(const char* text);
// Called once after the next choice in the binding dialog (the menu it was
// opened from), then cleared. Kept by the option menus (ui/menus.cpp).
extern void (*vk_return)(void);
int vk_find(int key);
extern const char* ZX_FN_STR[13];

// Gamepad binding editor steps (commands "PAD0" to "PAD3", "BUT0" + i).
void pad_command(uint32_t key);
extern int pad_editing;  // button being edited, -1 none (for tests)

// Paste of the host clipboard: typed into BASIC one character every 8 frames.
void input_paste(const char* text);
int input_paste_pending(void);
