// Host gamepads from Linux input devices (evdev). Pads found in /dev/input,
// at start and while the program runs (inotify), take the first free player
// 0-4 in plug order. Once per host frame, before input(), gamepad_poll()
// reads every pad without blocking; input() turns the held buttons into the
// key codes of the player's binding row.
//
// The 16 buttons of a pad, in binding-row order:
//   0-3 d-pad left, right, up, down (also the sticks beyond the dead zone
//       and the hat), 4 south, 5 east, 6 west, 7 north, 8 left shoulder,
//   9 right shoulder, 10 left trigger, 11 right trigger, 12 left stick
//   click, 13 right stick click, 14 select, 15 start.
#pragma once
#include <cstdint>

constexpr int GAMEPAD_PLAYERS = 5;
constexpr int GAMEPAD_BUTTONS = 16;

// Opens the pads in dir (normally "/dev/input") and watches it for pads
// plugged in or pulled out. Without pads or permission: one log line.
void gamepad_start(const char* dir);
// Closes every pad and the watch.
void gamepad_stop(void);

// Reads all pending events of every pad and of the watch; a pad whose
// device is gone (end of file, ENODEV) releases its buttons at once.
void gamepad_poll(void);

// Adds a pad read from fd (an evdev device, or for tests a pipe carrying
// struct input_event records; the fd is made non-blocking and owned from
// now on). The device's name and axis ranges are asked for; a pipe gets the
// given name and the usual ranges (sticks -32768..32767, hats -1..1,
// triggers 0..255). Returns the player it serves, or -1 when all five are
// taken or the device is no gamepad (fd closed then).
int gamepad_add_fd(int fd, const char* name, const char* path);

// The buttons held (bit b = button b) and the buttons pressed in the last
// poll (held now, not in the poll before), per player; 0 without a pad.
uint16_t gamepad_held(int player);
uint16_t gamepad_pressed(int player);
// The name of a player's pad, or null.
const char* gamepad_name(int player);

// gamepad() and gamepad3() (declared with input()) report the pads found.
