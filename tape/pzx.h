// PZX pulse images and CSW sampled square waves, rendered into the deck.
#pragma once
#include <stdint.h>
#include <stddef.h>

// 0 without the "PZXT" signature (nothing changed) or after a version warning;
// 1 when rendered.
int pzx_load(const uint8_t* data, size_t len);
// 0 for 31 bytes or less or without the signature (nothing changed), or after
// an error message (the deck is left as it was); 1 when rendered.
int csw_load(const uint8_t* data, size_t len);
