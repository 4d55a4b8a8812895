// ROM loader trap (flash loading of TAP blocks) and the turbo ROM loader patch.
#pragma once
#include <stdint.h>

// Patches applied to the ROM images in memory; bit 0 = turbo loader patch.
// Cleared when the machine restores its ROM images (machine/models.cpp owns it).
extern int rom_patches;

// Called by the CPU core on the CALL at 0x056C (PC = 0x056D) inside LD-BYTES.
// Non-zero: the block was handled, the CPU continues at the PC left here.
int rom_patch_trap(void);
// Copies the next TAP block into memory as LD-BYTES would; true when loaded.
int TAP_load2(uint8_t flag, uint16_t dest, uint16_t count);
// Applies the turbo loader patch to the 48K BASIC ROM image once.
void rom_patch_turbo(void);
