// Keyboard matrix, key table, typing and joystick mapping.
#include "keys.h"
#include <cstdlib>
#include <cstring>
#include "config.h"
#include "util.h"
#include "../machine/machine.h"

// Turns key requests into the bytes the emulated machine reads. keys_frame_begin resets the matrix
// and the joystick bytes and presses one queued key; typing, pasting and joystick calls for the
// same frame have to come after it, because they only add presses. Each press goes through
// keys_press, which clears one bit of keymap, so several sources can hold keys together.
// Characters and joystick directions are first turned into keytbl entries, while the Kempston and
// Fuller bytes bypass the matrix.
int32_t keymap[5][5];
uint8_t kempston, kempston2, fuller = 0xFF;
int32_t nextkey;

// Stores an AND mask with only the key's own bit clear: bit 2 gives 0xFB.
#define K(row, col, bit) {row, col, (uint8_t)~(1u << (bit))}
uint8_t keytbl[256][3] = {
    // digits 0-9
    K(1, 2, 0), K(1, 1, 0), K(1, 1, 1), K(1, 1, 2), K(1, 1, 3), K(1, 1, 4),
    K(1, 2, 4), K(1, 2, 3), K(1, 2, 2), K(1, 2, 1),
    // A-Z
    K(3, 1, 0), K(4, 2, 4), K(4, 1, 3), K(3, 1, 2), K(2, 1, 2), K(3, 1, 3), K(3, 1, 4),  // A B C D E F G
    K(3, 2, 4), K(2, 2, 2), K(3, 2, 3), K(3, 2, 2), K(3, 2, 1), K(4, 2, 2), K(4, 2, 3),  // H I J K L M N
    K(2, 2, 1), K(2, 2, 0), K(2, 1, 0), K(2, 1, 3), K(3, 1, 1), K(2, 1, 4), K(2, 2, 3),  // O P Q R S T U
    K(4, 1, 4), K(2, 1, 1), K(4, 1, 2), K(2, 2, 4), K(4, 1, 1),                          // V W X Y Z
    // SPACE, ENTER, CAPS SHIFT, SYMBOL SHIFT
    K(4, 2, 0), K(3, 2, 0), K(4, 1, 0), K(4, 2, 1),
};
#undef K

void keys_release_all(void) {
    for (int r = 1; r <= 4; r++) keymap[r][1] = keymap[r][2] = 0xFF;
}

void keys_press(int entry) {
    // The lookups return -1 for an unknown key, so such entries are dropped here instead of
    // indexing outside the table.
    if (entry < 0 || entry > KEY_SYMBOL) return;
    keymap[keytbl[entry][0]][keytbl[entry][1]] &= keytbl[entry][2];
}

int keys_entry_of(const char* name) {
    if (!name || !*name) return -1;
    if (!name[1]) {
        char c = name[0];
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'z') c -= 32;
        if (c >= 'A' && c <= 'Z') return 10 + c - 'A';
        return -1;
    }
    static const char* names[] = {"SPACE", "ENTER", "CAPS", "SYMBOL"};
    for (int i = 0; i < 4; i++)
        if (strbegi(name, names[i]) && strlen(name) == strlen(names[i])) return KEY_SPACE + i;
    return -1;
}

int keys_entry_for_key(int host) {
    if (host >= '0' && host <= '9') return host - '0';
    if (host >= 'A' && host <= 'Z') return 10 + host - 'A';
    if (host == 165) return KEY_SPACE;
    if (host == 158) return KEY_ENTER;
    return -1;
}

static inline int letter(char c) { return 10 + c - 'A'; }

int keys_type_char(uint32_t cp) {
    if (cp == 0x201C || cp == 0x201D) cp = '"';
    static const char plain[] = "0123456789abcdefghijklmnopqrstuvwxyz \r";
    // Zero is excluded because strchr would match the terminating null at index 38 and press CAPS
    // SHIFT. The string follows keytbl order, so the index is the entry: a is 10, space 36,
    // carriage return 37.
    if (cp && cp < 128) {
        const char* at = strchr(plain, (int)cp);
        if (at) {
            keys_press((int)(at - plain));
            return 1;
        }
    }
    if (cp >= 'A' && cp <= 'Z') {
        keys_press(KEY_CAPS);
        keys_press(letter((char)cp));
        return 1;
    }
    // Symbols on SYMBOL SHIFT.
    static const char sym_digits[] = "_!@#$%&'()";
    static const struct { char ch, key; } sym_letters[] = {
        {'*', 'B'}, {'?', 'C'}, {'^', 'H'}, {'-', 'J'}, {'+', 'K'}, {'=', 'L'}, {'.', 'M'},
        {',', 'N'}, {';', 'O'}, {'"', 'P'}, {'<', 'R'}, {'>', 'T'}, {'/', 'V'}, {':', 'Z'},
    };
    if (cp && cp < 128) {
        const char* at = strchr(sym_digits, (int)cp);
        if (at) {
            keys_press(KEY_SYMBOL);
            // The position is the digit to press: $ stands at 4, so it becomes SYMBOL SHIFT with
            // 4.
            keys_press((int)(at - sym_digits));
            return 1;
        }
        for (auto& s : sym_letters)
            if ((uint32_t)s.ch == cp) {
                keys_press(KEY_SYMBOL);
                keys_press(letter(s.key));
                return 1;
            }
    }
    // Extended mode: MODE = 1, then SYMBOL SHIFT and the key.
    static const struct { uint32_t ch; char key; } ext[] = {
        {'`', 'A'}, {'\\', 'D'}, {'{', 'F'}, {'}', 'G'}, {0xA9, 'P'}, {']', 'U'}, {'[', 'Y'},
    };
    for (auto& e : ext)
        if (e.ch == cp) {
            // The address splits into 16K slot 1 and offset 0x1C41. Writing the variable directly
            // saves typing the two shift keys in a frame of their own.
            MEMw[0x5C41 >> 14][0x5C41 & 0x3FFF] = 1;
            keys_press(KEY_SYMBOL);
            keys_press(letter(e.key));
            return 1;
        }
    return 0;
}

static char* paste_text;
static const char* paste_pos;
static int paste_counter;

void keys_paste(const char* text) {
    free(paste_text);
    paste_text = text ? strdup(text) : nullptr;
    paste_pos = paste_text;
    paste_counter = 0;
}

int keys_paste_pending(void) { return paste_text != nullptr; }

void keys_paste_frame(void) {
    if (!paste_text) return;
    // Runs 1 to 7 and then 0, so the first character goes out on the eighth call after keys_paste.
    paste_counter = (paste_counter + 1) & 7;
    if (paste_counter != 0) return;
    uint32_t cp = 0;
    while (*paste_pos) {
        paste_pos = utf8_decode(paste_pos, &cp);
        if (cp) break;
    }
    if (cp) keys_type_char(cp);
    // Freeing right after the last character makes keys_paste_pending return 0 from that frame on.
    if (!*paste_pos) {
        free(paste_text);
        paste_text = nullptr;
        paste_pos = nullptr;
    }
}

void keys_frame_begin(void) {
    ZXJoysticksClear();
    keys_release_all();
    if (nextkey) {
        // Entries are queued plus one so that zero can mean an empty queue: a low byte of 38
        // presses ENTER.
        keys_press((nextkey & 0xFF) - 1);
        // The unsigned shift brings in zeros; a signed one could leave a negative queue that never
        // empties.
        nextkey = (int32_t)((uint32_t)nextkey >> 8);
    }
}

void ZXJoysticksClear(void) {
    kempston = 0;
    kempston2 = 0;
    fuller = 0xFF;
}

// Keys for left, right, up, down, fire of each layout.
static const char layouts[12][6] = {
    "OPQAM", "OP1QM", "KLAZM", "ZXPL0", "BNQAM", "IPQZM",
    "IP1ZM", "670OM", "QWOKC", "12435", "67980", "58760",
};

void ZXJoystick(int layout, int up, int down, int left, int right, int fire) {
    if (layout < 0 || layout > 11) return;
    const char* k = layouts[layout];
    // Same order as the letters of a layout: in layout 11 left is 5, right 8, up 7, down 6, fire
    // 0.
    int held[5] = {left, right, up, down, fire};
    for (int i = 0; i < 5; i++)
        if (held[i]) {
            char name[2] = {k[i], 0};
            keys_press(keys_entry_of(name));
        }
}

void ZXJoysticks(int player, int up, int down, int left, int right, int fire) {
    if (player < 0 || player > 4) return;
    int j = ZX_JOYSTICKS[player];
    bool in_rom = cpu.PC <= 0x3FFF;
    // In the ROM's menus the joystick drives the cursor keys.
    if (in_rom && !(j & (4 | 8))) j |= 1;
    if (j >= 256) ZXJoystick(j >> 8, up, down, left, right, fire);
    if (j & 8) ZXJoystick(9, up, down, left, right, fire);
    if (j & 4) ZXJoystick(10, up, down, left, right, fire);
    if (j & 1) {
        ZXJoystick(11, up, down, left, right, fire);
        // The ROM takes CAPS SHIFT with 5 to 8 as cursor movement. Fire alone stays a plain 0,
        // since CAPS SHIFT with 0 deletes.
        if (in_rom && (up || down || left || right)) keys_press(KEY_CAPS);
    }
    uint8_t bits = (uint8_t)((right ? 1 : 0) | (left ? 2 : 0) | (down ? 4 : 0) | (up ? 8 : 0) | (fire ? 16 : 0));
    if (j & 2) kempston |= bits;
    if (j & 32) kempston2 |= bits;
    // Fuller bits are active low, so they are cleared from 0xFF where the Kempston bits are set
    // from 0.
    if (j & 16)
        fuller &= (uint8_t)~((up ? 1 : 0) | (down ? 2 : 0) | (left ? 4 : 0) | (right ? 8 : 0) | (fire ? 0x80 : 0));
}
