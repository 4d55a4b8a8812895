// Keyboard matrix, typing and joystick mapping.
#include <gtest/gtest.h>
#include "machine_test_util.h"

// The half-row bytes, [1][1] .. [4][2] in port order F7, EF, FB, DF, FD, BF, FE, 7F.
static bool held(int entry) {
    return (keymap[keytbl[entry][0]][keytbl[entry][1]] & ~keytbl[entry][2] & 0x1F) == 0;
}
static int held_count(void) {
    int n = 0;
    for (int e = 0; e <= KEY_SYMBOL; e++) n += held(e);
    return n;
}

TEST(MachineKeys, MatrixPositionsReachTheirPorts) {
    boot_model(48);
    struct Case {
        const char* key;
        uint16_t port;
        uint8_t value;
    } cases[] = {{"1", 0xF7FE, 0xBE}, {"5", 0xF7FE, 0xAF}, {"0", 0xEFFE, 0xBE}, {"6", 0xEFFE, 0xAF},
                 {"Q", 0xFBFE, 0xBE}, {"P", 0xDFFE, 0xBE}, {"Y", 0xDFFE, 0xAF}, {"A", 0xFDFE, 0xBE},
                 {"ENTER", 0xBFFE, 0xBE}, {"H", 0xBFFE, 0xAF}, {"CAPS", 0xFEFE, 0xBE},
                 {"V", 0xFEFE, 0xAF}, {"SPACE", 0x7FFE, 0xBE}, {"SYMBOL", 0x7FFE, 0xBD}, {"B", 0x7FFE, 0xAF}};
    port_0x00fe(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        keys_release_all();
        keys_press(keys_entry_of(c.key));
        EXPECT_EQ(inport_(c.port), c.value);
    }
    EXPECT_EQ(keys_entry_of("x"), 10 + 'X' - 'A');
    EXPECT_EQ(keys_entry_of("FOO"), -1);
    keys_release_all();
}

TEST(MachineKeys, TypingCharacters) {
    boot_model(48);
    struct Case {
        uint32_t ch;
        const char* keys[2];
    } cases[] = {{'p', {"P", nullptr}}, {'P', {"CAPS", "P"}}, {'!', {"SYMBOL", "1"}},
                 {'$', {"SYMBOL", "4"}}, {'+', {"SYMBOL", "K"}}, {'"', {"SYMBOL", "P"}},
                 {0x201C, {"SYMBOL", "P"}}, {'\r', {"ENTER", nullptr}}, {' ', {"SPACE", nullptr}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ch);
        keys_release_all();
        EXPECT_EQ(keys_type_char(c.ch), 1);
        int n = 0;
        for (const char* k : c.keys)
            if (k) {
                EXPECT_TRUE(held(keys_entry_of(k))) << k;
                n++;
            }
        EXPECT_EQ(held_count(), n);
    }
    // Extended mode characters set MODE first.
    keys_release_all();
    poke_bytes(0x5C41, {0});
    EXPECT_EQ(keys_type_char('['), 1);
    EXPECT_EQ(peek_byte(0x5C41), 1);
    EXPECT_TRUE(held(KEY_SYMBOL));
    EXPECT_TRUE(held(keys_entry_of("Y")));
    // The pound sign has no key combination here.
    keys_release_all();
    EXPECT_EQ(keys_type_char(0xA3), 0);
    EXPECT_EQ(held_count(), 0);
}

TEST(MachineKeys, PasteTypesOneCharacterEveryEighthFrame) {
    keys_paste("abcdefghij");
    int typed = 0, frames = 0;
    while (keys_paste_pending() && frames < 1000) {
        keys_release_all();
        keys_paste_frame();
        typed += held_count();
        frames++;
    }
    EXPECT_EQ(frames, 80);
    EXPECT_EQ(typed, 10);
}

TEST(MachineKeys, NextkeyQueuePressesOneKeyPerFrame) {
    nextkey = (KEY_ENTER + 1) | ((KEY_SPACE + 1) << 8);
    keys_frame_begin();
    EXPECT_TRUE(held(KEY_ENTER));
    EXPECT_EQ(held_count(), 1);
    keys_frame_begin();
    EXPECT_TRUE(held(KEY_SPACE));
    keys_frame_begin();
    EXPECT_EQ(held_count(), 0);
    EXPECT_EQ(nextkey, 0);
}

TEST(MachineKeys, JoystickInterfaces) {
    boot_model(48);
    cpu.PC = 0x8000;  // a game runs
    ZX_JOYSTICKS[0] = 19;  // Cursor + Kempston + Fuller
    keys_frame_begin();
    ZXJoysticks(0, 0, 0, 0, 1, 1);  // right + fire
    EXPECT_EQ(kempston, 0x11);
    EXPECT_EQ(fuller, 0x77);
    EXPECT_TRUE(held(8));
    EXPECT_TRUE(held(0));
    EXPECT_EQ(held_count(), 2);

    // In ROM (the 128K menu) a Kempston-only player still drives the cursor keys.
    cpu.PC = 0x1234;
    ZX_JOYSTICKS[0] = 2;
    keys_frame_begin();
    ZXJoysticks(0, 0, 1, 0, 0, 0);  // down
    EXPECT_TRUE(held(6));
    EXPECT_TRUE(held(KEY_CAPS));
    EXPECT_EQ(kempston, 0x04);

    // Interface II port 1 in ROM adds no cursor keys.
    ZX_JOYSTICKS[0] = 4;
    keys_frame_begin();
    ZXJoysticks(0, 1, 0, 0, 0, 0);  // up -> 9
    EXPECT_TRUE(held(9));
    EXPECT_EQ(held_count(), 1);

    // A keyboard layout in the high bits (QAOP-style layout 4: B N Q A M).
    cpu.PC = 0x8000;
    ZX_JOYSTICKS[0] = 4 << 8;
    keys_frame_begin();
    ZXJoysticks(0, 0, 0, 1, 0, 1);  // left + fire
    EXPECT_TRUE(held(keys_entry_of("B")));
    EXPECT_TRUE(held(keys_entry_of("M")));
    EXPECT_EQ(held_count(), 2);
    ZX_JOYSTICKS[0] = 19;
    keys_frame_begin();
}
