// The palette editor drawn at the top of the window: 16 swatches of the
// palette in use that can be swapped, recoloured through the desktop's colour
// chooser, or used as the border colour, with buttons to step through the
// named palettes.
#pragma once
#include <cstdint>
#include "ui/window.h"

// Draws the editor into dst and handles the pointer (ui_mx, ui_my, ui_lmb,
// ui_rmb of the current UI frame). palette is the 16 colours of the slot in
// use (ZXPalettes[ZX_PALETTE]; swaps and recolouring change that slot); name
// the slot's name as stored (a leading two-digit bloom value and a trailing
// line feed are not shown). True when the palette changed.
int draw_palette(Bitmap* dst, const uint32_t* palette, const char* name);

// The colour chooser the editor waits for (tests); null, as in the program:
// the desktop's chooser runs beside the main loop.
extern bool (*palette_choose_colour)(const char* title, Pixel* colour);
// The current selections: -1 none, else swatch 0-15.
extern int palette_sel[2];
