// The Spectrum keyboard matrix, the key table, queued key presses, typing of
// characters as key combinations, and the joystick mapping. Headless: the
// window layer supplies host key states, this module turns them into the
// machine's input bytes.
#pragma once
#include <cstdint>

// keymap[row 1-4][column 1-2]: the 8 half-rows; bit clear = key held.
// [1][1] 1-5 (0xF7FE), [1][2] 0-6 (0xEFFE), [2][1] Q-T (0xFBFE), [2][2] P-Y (0xDFFE),
// [3][1] A-G (0xFDFE), [3][2] ENTER-H (0xBFFE), [4][1] CAPS-V (0xFEFE), [4][2] SPACE-B (0x7FFE)
extern int32_t keymap[5][5];
extern uint8_t kempston, kempston2, fuller;

// How to press one key: keymap[row][col] &= mask. Entries 0-9 digits, 10-35 A-Z,
// 36 SPACE, 37 ENTER, 38 CAPS SHIFT, 39 SYMBOL SHIFT.
enum { KEY_SPACE = 36, KEY_ENTER = 37, KEY_CAPS = 38, KEY_SYMBOL = 39 };
extern uint8_t keytbl[256][3];
// Up to four queued key presses, one per frame: low byte = keytbl entry + 1.
extern int32_t nextkey;

void keys_release_all(void);       // every half-row to 0xFF
void keys_press(int entry);        // press one keytbl entry
int keys_entry_of(const char* name);  // "0"-"9", "A"-"Z", "SPACE", "ENTER", "CAPS", "SYMBOL"; -1 if unknown
int keys_entry_for_key(int host);  // host key code of the window layer -> entry (direct mode), -1

// Presses the keys that type one character in the BASIC editor. Returns 1 when
// the character has a key combination, 0 when it is ignored.
int keys_type_char(uint32_t cp);

// Pasted text, typed one character every 8 frames.
void keys_paste(const char* text);
int keys_paste_pending(void);
void keys_paste_frame(void);  // one frame of the paste: may type one character

// Start of a frame's input mapping: everything released, queued key pressed.
void keys_frame_begin(void);

// Joysticks.
void ZXJoysticksClear(void);
void ZXJoystick(int layout, int up, int down, int left, int right, int fire);
void ZXJoysticks(int player, int up, int down, int left, int right, int fire);
