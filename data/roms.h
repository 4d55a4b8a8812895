// Built-in ROM images. Their bytes are generated at configure time from the
// ROM folder the build is pointed at (never kept in the source tree).
#pragma once
#include <cstdint>

extern const uint8_t builtin_rom48[16384];       // 16K/48K BASIC
extern const uint8_t builtin_rom128[32768];      // 128K editor ROM + 48 BASIC
extern const uint8_t builtin_romplus2[32768];    // +2 ROM 0 and 1
extern const uint8_t builtin_romplus3[65536];    // +2A/+3 ROM 0-3
extern const uint8_t builtin_rompentagon[32768]; // Pentagon 128 ROM 0 and 1
extern const uint8_t builtin_romtrdos[16384];    // Beta 128 TR-DOS (zeros when absent)
extern const uint8_t builtin_romse48[16384];     // alternative 48 BASIC (OpenSE)
extern const uint8_t builtin_romse128[16384];    // alternative 128 editor ROM (OpenSE stub)
extern const int builtin_romtrdos_present;       // 0 when the build has no TR-DOS ROM

// 1 when the slot ("48", "128", "+2", "+3", "128p", "trdos", "se48", "se128")
// holds a substitute image, 0 when it holds the real one, -1 for an unknown slot.
int builtin_rom_is_substitute(const char* slot);
