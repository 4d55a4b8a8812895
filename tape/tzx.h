// TAP and TZX tape images, rendered into the deck's pulse elements.
#pragma once
#include <stdint.h>
#include <stddef.h>

// 1 when rendered; 0 when the image does not start with a 19-byte header block
// (nothing changed) or when the tape does not fit the deck.
int tap_load(const uint8_t* data, size_t len);
// 0 without the "ZXTape!\x1A" signature (nothing changed); otherwise 1 when the
// whole image was parsed, 0 when parsing stopped at an unknown block (the deck
// then holds the finished tape up to that block).
int tzx_load(const uint8_t* data, size_t len);
