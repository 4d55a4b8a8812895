// The TR-DOS ROM of the Beta 128 interface. None can be shipped with the
// program, so a build may lack it; the user can then supply one as
// ".Orbelune/Orbelune.trdos" (16 KiB).
#pragma once
#include <cstdint>

#define TRDOS_ROM_FILE ".Orbelune/Orbelune.trdos"

// The user's 16 KiB image from TRDOS_ROM_FILE, or null when the file is
// missing or has another length. Read once; trdos_rom_reread() forgets it.
const uint8_t* trdos_rom_override(void);
void trdos_rom_reread(void);

// The image to install as ROM 2: the user's file, else the built-in one (all
// zeros when the build has none). Never null.
const uint8_t* trdos_rom(void);

// 1 when a real TR-DOS ROM is available (the user's file or a built-in one).
int trdos_rom_present(void);

// Called when a TR-DOS disk has been inserted: returns 1 when TR-DOS can run
// it; otherwise shows TRDOS_MISSING_TEXT through alert and returns 0.
int trdos_check_rom(void);

extern const char* const TRDOS_MISSING_TEXT;
