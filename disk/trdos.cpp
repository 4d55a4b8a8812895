/*
 * Supplies the TR-DOS ROM, preferring the user's file to the built-in image. The file is read into
 * a static buffer on first demand, and success or failure is remembered until trdos_rom_reread
 * clears it. trdos_check_rom clears it before looking, while the other calls rely on the
 * remembered result.
 */
#include "disk/trdos.h"

#include <cstdlib>
#include <cstring>

#include "app/util.h"
#include "data/roms.h"

const char* const TRDOS_MISSING_TEXT =
    "No TR-DOS ROM.\n\n"
    "The disk is inserted, but the Beta 128 interface needs the TR-DOS ROM to run it,\n"
    "and none comes with this program.\n\n"
    "Put a 16 KiB TR-DOS ROM image at .Orbelune/Orbelune.trdos\n"
    "(in the folder that holds the program) and load the disk again.";

static uint8_t user_rom[16384];
static int user_state;  // 0 not read yet, 1 read and valid, -1 read and missing

const uint8_t* trdos_rom_override(void) {
    if (user_state == 0) {
        size_t len = 0;
        char* data = readfile(TRDOS_ROM_FILE, &len);
        // Set before the length check, so a missing or wrongly sized file is not read again on
        // each call.
        user_state = -1;
        if (data && len == sizeof user_rom) {
            memcpy(user_rom, data, sizeof user_rom);
            user_state = 1;
        }
        free(data);
    }
    return user_state == 1 ? user_rom : nullptr;
}

void trdos_rom_reread(void) { user_state = 0; }

const uint8_t* trdos_rom(void) {
    const uint8_t* user = trdos_rom_override();
    return user ? user : builtin_romtrdos;
}

int trdos_rom_present(void) { return trdos_rom_override() || builtin_romtrdos_present ? 1 : 0; }

int trdos_check_rom(void) {
    trdos_rom_reread();  // the user may have put the file there since the last look
    if (trdos_rom_present()) return 1;
    alert(TRDOS_MISSING_TEXT);
    return 0;
}
