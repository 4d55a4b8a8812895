// The debugger panel of the window (opened with "DEV"): registers and flags,
// the listing around PC with the breakpoints, a memory view that takes typed
// hex, the stack, the paging state and the T-state within the frame, on an
// opaque background with the picture at half size beside them.
#pragma once
#include <cstdint>

struct Bitmap;

// Draws the panel on layer (every pixel opaque) and takes its clicks and
// wheel; status is the main loop's status line.
void debugger_panel(Bitmap* layer, const char* status);
// The panel's keys, before the host keys reach the machine: F5 continue (or
// pause a running machine), F10 step over, Ctrl+F10 run to the cursor, F11
// step into, Shift+F11 step out, F9 toggle a breakpoint at the cursor, Ctrl+G
// go to an address or symbol. They are taken only while the panel is open;
// while its go-to field or the memory view takes typing, every key is.
// Also switches the engine on and off with the panel.
void debugger_panel_input(uint8_t keys[256], int* typed);
// A dropped file that is a symbol file is loaded (true; a notification says
// how many symbols); anything else is left to the media loader.
bool debugger_symbols_drop(const char* path);
// The "SYMB" command (--symbols=FILE on the command line).
void debugger_symbols_command(const char* path);
