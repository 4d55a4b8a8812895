// Entry points of other modules that the desktop program calls and that are
// not declared by those modules yet. Each has a do-nothing default in
// app/pending.cpp that the module's real definition replaces at link time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct Bitmap;

// Recording and screenshots.
void rec(Bitmap* picture);
void rec_command(uint32_t key);
// Video post-processing.
int draw_palette(Bitmap* dst, const uint32_t* palette, const char* name);
void app_browse_shader(void);
// Machine: the BASIC input-mode ROM patch.
void rom_patch_klmode(uint16_t pc);
