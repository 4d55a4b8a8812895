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
