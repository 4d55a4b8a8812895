// Models, their ROM images and the power-on and reset sequences.
#pragma once
#include <cstddef>
#include <cstdint>

extern int rom_patches;  // 1 turbo loader patch applied, 2 input-mode patch applied

void boot(int model, int keep_media);
void boot0(int model, int keep_media);
void reset(int keep_media);
void rom_restore(void);
int rom_load(const uint8_t* data, size_t len);
int is_basic_mode(void);
// BASIC input mode: installs the letter-input variant of the 48 BASIC ROM once
// the editor's main loop is seen at pc (called once per frame while
// ZX_KLMODE_PATCH_NEEDED is set).
void rom_patch_klmode(uint16_t pc);
// Makes the letter-input variant of a 48 BASIC ROM image; 0 if it cannot.
int rom_klmode_variant(const uint8_t* basic, uint8_t* out);
