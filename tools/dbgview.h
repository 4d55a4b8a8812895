// The debugger layer of the overlay: while the debugger is on, the status
// line, the register dump and 22 lines disassembled from PC over the picture.
#pragma once

// Fills the `dbg` layer with half-transparent black and prints the status
// line at (5, 22), the dump at (5, 38) and the listing at (5, 93). The overlay
// blends the layer onto the window.
void debugger_draw(const char* status);
