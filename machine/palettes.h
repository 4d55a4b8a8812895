// Named palettes (34 slots of 16 used colours) and external .pal files.
#pragma once
#include <cstddef>
#include <cstdint>

extern uint32_t ZXPalettes[34][64];   // slot 33 is the external palette
extern const char* ZXPaletteNames[34];

// Copies slot index into ZXPalette 0-15; with set_bloom, ZX_BLOOM takes the
// number at the start of the slot's name.
void palette_use(int index, int set_bloom);
// Accepts 64 bytes (16 pixel words) or 48 (16 R,G,B triplets); writes them to
// ".Orbelune/Orbelune.pal" first, then fills slot 33 (opaque).
bool pal_loadbin(const void* data, size_t size);
bool pal_load(const char* path);
