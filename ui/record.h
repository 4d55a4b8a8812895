// Screenshots and the recorder's per-frame step on the desktop side.
#pragma once
#include <cstdint>
#include "ui/window.h"

// Writes "<name>-%04x.png" (bmp as 8-bit RGBA) and "<name>-%04x.scr" (the
// 6,912 bytes of the screen being shown) with the next screenshot counter;
// the characters < > : " / \ | ? * of name become '-'. True when both were written.
bool screenshot(const char* name, Bitmap* bmp);
// "PIC2" or "REC2": acted on by the next rec().
void rec_command(uint32_t key);
// Per frame, after the overlay: the pending screenshot or recording toggle,
// else the next frame of a running recording.
void rec(Bitmap* bmp);
