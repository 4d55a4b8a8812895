// The overlay drawn over the emulated picture every frame: the side panels
// (catalogue information on the left, the toolbar on the right), the quick-
// save deck, the tape counter and tape bar, waveforms, the screenmate, the
// window title, the About dialog and the console banner.
#pragma once
#include <cstdint>
#include "ui/window.h"

// Composes every layer of the overlay onto the window bitmap `app`.
void gui(const char* status);
// Both panels, the deck, the tape counter and bar, and their clicks.
void draw_ui(void);
void titlebar(const char* path);
void help(void);
void logo(void);
void loggers(int on);
// The "-Select Cheat-" menu over the trainers of the last POK file read
// (ui/pokmenu.cpp; the loader's pok_menu_hook).
void pok_menu_open(void);
// Short labels of the window's key codes (null where a key has none).
const char* const* keyicons(void);
// n waveforms of length samples each across bmp (buffers are cyclic).
void draw_audio(Bitmap* bmp, int channels, const float* const* buffers, int length);

// ---- the pieces the overlay is made of (exposed for tests) ----
// Slide level of a panel: s := 0.75 s + 0.25 while the pointer is near its
// edge, else 0.75 s.
float panel_slide(float s, bool near_edge);
extern float panel_left, panel_right;   // levels of the left and right panels

// The tape counter: value 0-999.x of a position, and its three digits with
// how far (0-7 pixels) each has rolled up towards the next.
double tape_counter_value(int64_t position, int64_t zero);
struct counter_roll {
    int digit[3];   // [0] units, [1] tens, [2] hundreds
    int shift[3];
};
counter_roll tape_counter_roll(double value);

// The deck of quick saves: thumbnails spaced by spacing x 48 pixels; the
// wheel over it moves the spacing towards 1.0 (up) or 0.1 (down).
extern float deck_spacing;
float deck_wheel(float spacing, float wheel);
enum { DECK_SLOTS = 10, DECK_W = 56, DECK_H = 42 };
// The machine picture's paper area (top: its first row in canvas) reduced to a
// deck thumbnail, each pixel the average of the block it covers.
void deck_reduce(const Pixel* canvas, int top, Pixel* out);
// The row below the tape bar in a layer of height h (higher with the CRT look).
int tape_bar_bottom(int h);
extern Pixel deck_thumbs[DECK_SLOTS][DECK_W * DECK_H];
// A quick save from the deck: slot 1 takes the new save, older ones move down.
void deck_save(void);
// Slot y of the deck (top of slot i).
int deck_slot_y(int i, float spacing);

// The screenmate: a figure that walks on the picture.
struct mate_t {
    float x, y;     // feet: x of the left edge, y of the row it stands on
    float vy;       // vertical speed (pixels per frame, down positive)
    int facing;     // 1 right, -1 left
    int held;       // carried by the pointer
    int grounded;
};
extern mate_t mate;
void mate_reset(int width);
// Whether the pixel at (x, y) of pic differs from every background colour
// (squared RGB distance of at least 1601).
bool mate_solid(const Bitmap* pic, int x, int y, const Pixel* background, int count);
// One frame of physics over pic: keys left/right/up, gravity, landing on
// the first solid row under the feet, bounds (y from 55 to the bottom).
void mate_step(mate_t* m, const Bitmap* pic, const Pixel* background, int count, int left, int right, int up);
// The walking frame shown at x (0-3).
int mate_frame(float x);

// The effect of "FIRE", "GUNS" and "POLR".
void fire_command(const char* arg);
void guns_command(const char* arg);
void polr_command(const char* arg);
