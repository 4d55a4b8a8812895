// Host input: typing and direct keyboard modes, paste pacing, joystick keys,
// function keys and the key counters.
#include <gtest/gtest.h>

#include <cstring>

#include "app/commands.h"
#include "app/config.h"
#include "app/input.h"
#include "app/keys.h"
#include "machine/machine.h"
#include "ui/toolkit.h"
#include "ui/window.h"

namespace {

// A by-value copy of the global keymap, so that one matrix state survives while expect()
// overwrites the live one. Index 0 of both dimensions is copied but left out of the comparison in
// same().
struct Keys {
    int32_t m[5][5];
};

// The matrix that pressing exactly these keytbl entries gives.
Keys expect(std::initializer_list<int> entries) {
    // The expected matrix is built in the live keymap itself, which wipes what input() left there.
    // A test therefore has to copy the result with now() before it calls expect().
    keys_release_all();
    for (int e : entries) keys_press(e);
    Keys k;
    memcpy(k.m, keymap, sizeof k.m);
    return k;
}

Keys now() {
    Keys k;
    memcpy(k.m, keymap, sizeof k.m);
    return k;
}

// Compares rows 1 to 4 and columns 1 to 2, eight groups of keys, by their low five bits.
// Differences in higher bits do not count.
bool same(const Keys& a, const Keys& b) {
    for (int r = 1; r <= 4; r++)
        for (int c = 1; c <= 2; c++)
            if ((a.m[r][c] & 0x1F) != (b.m[r][c] & 0x1F)) return false;
    return true;
}

// Entries 0 to 9 are the digit keys and the letters follow, so 'A' gives 10, 'P' gives 25 and 'Z'
// gives 35. The argument has to be an upper-case letter.
int L(char c) { return 10 + c - 'A'; }

class Input : public ::testing::Test {
protected:
    void SetUp() override {
        ZX = 48, ZX_PENTAGON = 0;
        boot(48, 0);
        memset(host_keys, 0, sizeof host_keys);
        key_char = 0;
        // These calls run after the host keys are cleared, so a key still held by the previous
        // test is seen as released here. cmdkey is zeroed further down, which drops a command that
        // such a release may post.
        for (int i = 0; i < 4; i++) input();  // clear the history
        ZX_DEVTOOLS = 0;
        for (int& j : ZX_JOYSTICKS) j = 0;
        for (int& f : ZX_FN) f = 0;
        nextkey = 0;
        cmdkey = 0;
        direct();
    }
    // The BASIC editor waits: PC in ROM and an editor return address on the stack.
    void typing() {
        // Bank 2 is mapped at 0x8000, where SP points, so the two bytes form the little-endian
        // return address 0x0F38.
        cpu.PC = 0x10B0;
        cpu.SP = 0x8000;
        MEMw[2][0] = 0x38, MEMw[2][1] = 0x0F;
        ASSERT_TRUE(input_typing_mode());
    }
    void direct() { cpu.PC = 0x8000; }
};

TEST_F(Input, TypingModeCharacters) {
    typing();
    struct Case {
        uint32_t ch;
        std::initializer_list<int> keys;
        int mode;  // expected system variable MODE, -1 = untouched
    } cases[] = {
        {'a', {L('A')}, -1},
        {'7', {7}, -1},
        {'P', {KEY_CAPS, L('P')}, -1},
        {' ', {KEY_SPACE}, -1},
        {'\r', {KEY_ENTER}, -1},
        {'!', {KEY_SYMBOL, 1}, -1},
        {'$', {KEY_SYMBOL, 4}, -1},
        {'_', {KEY_SYMBOL, 0}, -1},
        {'"', {KEY_SYMBOL, L('P')}, -1},
        {0x201C, {KEY_SYMBOL, L('P')}, -1},
        {0x201D, {KEY_SYMBOL, L('P')}, -1},
        {':', {KEY_SYMBOL, L('Z')}, -1},
        {'[', {KEY_SYMBOL, L('Y')}, 1},
        {'\\', {KEY_SYMBOL, L('D')}, 1},
        {0xA9, {KEY_SYMBOL, L('P')}, 1},
        {0xA3, {}, -1},  // the pound sign types nothing
    };
    for (const Case& c : cases) {
        // MODE is at address 0x5C41, offset 0x1C41 in the bank at 0x4000. It is cleared for every
        // case because '[' and its like set it to 1, and an untouched byte (-1 in the table) is
        // checked as 0.
        MEMw[1][0x1C41] = 0;
        key_char = (int)c.ch;
        input();
        key_char = 0;
        Keys got = now();
        EXPECT_TRUE(same(got, expect(c.keys))) << "character U+" << std::hex << c.ch;
        EXPECT_EQ(MEMr[1][0x1C41], c.mode < 0 ? 0 : c.mode) << "MODE after U+" << std::hex << c.ch;
    }
}

TEST_F(Input, TypingModeKeysWithoutCharacter) {
    typing();
    struct Case {
        std::initializer_list<int> host;
        std::initializer_list<int> keys;
    } cases[] = {
        {{TK_BACKSPACE}, {KEY_CAPS, 0}},
        {{TK_CAPSLOCK}, {KEY_CAPS, 2}},
        {{TK_CONTROL, '5'}, {KEY_CAPS, 5}},   // editing keys
        {{TK_CONTROL, 'K'}, {KEY_SYMBOL, L('K')}},
        {{TK_CONTROL, TK_ALT, 'K'}, {}},
    };
    for (const Case& c : cases) {
        // Without this the keys of earlier cases would stay held and add up. The CONTROL with ALT
        // case expects an empty matrix, so it would fail on a leftover Backspace.
        memset(host_keys, 0, sizeof host_keys);
        for (int k : c.host) host_keys[k] = 1;
        key_char = 8;  // Backspace's control character is no character to type
        input();
        Keys got = now();
        EXPECT_TRUE(same(got, expect(c.keys))) << "first host key " << *c.host.begin();
    }
}

TEST_F(Input, DirectModeKeys) {
    struct Case {
        std::initializer_list<int> host;
        std::initializer_list<int> keys;
    } cases[] = {
        {{TK_SHIFT, '1'}, {KEY_CAPS, 1}},  // EDIT in a game
        {{TK_BACKSPACE}, {KEY_CAPS, 0}},
        {{TK_CONTROL, 'P'}, {KEY_SYMBOL, L('P')}},
        {{TK_SPACE, TK_RETURN}, {KEY_SPACE, KEY_ENTER}},
    };
    for (const Case& c : cases) {
        memset(host_keys, 0, sizeof host_keys);
        for (int k : c.host) host_keys[k] = 1;
        key_char = '!';  // a typed character means nothing in direct mode
        input();
        Keys got = now();
        EXPECT_TRUE(same(got, expect(c.keys))) << "first host key " << *c.host.begin();
    }
    memset(host_keys, 0, sizeof host_keys);
    // The same input() that maps keys in the cases above has to leave the matrix empty here,
    // although 'Q' is held and the machine is in direct mode.
    host_keys['Q'] = 1;
    ZX_DEVTOOLS = 1;
    input();
    Keys got = now();
    EXPECT_TRUE(same(got, expect({}))) << "DevTools keep host keys away from the machine";
    ZX_DEVTOOLS = 0;
}

TEST_F(Input, PasteTypesOneCharacterEveryEightFrames) {
    typing();
    input_paste("abcdefghij");
    int frames = 0, presses = 0;
    // Ten characters at eight frames each make 80 frames. The limit of 1000 ends the loop if the
    // queue does not drain, and the frame count then fails the test.
    while (input_paste_pending() && frames < 1000) {
        input();
        frames++;
        Keys got = now();
        // expect({}) also releases the live matrix after each frame, so a frame counts as a press
        // if its own input() put a key down. One press per character gives 10 over the 80 frames.
        if (!same(got, expect({}))) presses++;
    }
    EXPECT_EQ(frames, 80);
    EXPECT_EQ(presses, 10);
}

TEST_F(Input, JoystickKeys) {
    struct Case {
        int joysticks;
        uint16_t pc;
        std::initializer_list<int> host;
        // Kempston bits are set while active and Fuller bits are cleared. Right and fire give 0x01
        // | 0x10 = 0x11 on the first, and 0xFF with 0x88 taken out = 0x77 on the second; 0xFF is
        // Fuller at rest.
        uint8_t kempston, fuller;
        std::initializer_list<int> keys;
    } cases[] = {
        // Cursor, Kempston and Fuller at once: right and fire on all three
        {19, 0x8000, {TK_RIGHT, TK_TAB}, 0x11, 0x77, {8, 0}},
        // ROM menus: Kempston alone still drives the cursor keys with CAPS SHIFT
        {2, 0x1000, {TK_LEFT}, 0x02, 0xFF, {5, KEY_CAPS}},
        // Interface II port 1 in ROM: its own keys, no cursor keys added
        {4, 0x1000, {TK_LEFT}, 0x00, 0xFF, {6}},
        {8, 0x8000, {TK_UP, TK_TAB}, 0x00, 0xFF, {4, 5}},
        // a keyboard layout (2: K L A Z M) on top of Kempston
        {(2 << 8) | 2, 0x8000, {TK_DOWN}, 0x04, 0xFF, {L('Z')}},
    };
    for (const Case& c : cases) {
        // The low bits select interfaces that can be combined: 19 is 16 + 2 + 1. The keyboard
        // layout number sits from bit 8 up, so (2 << 8) | 2 is layout 2 together with Kempston.
        ZX_JOYSTICKS[0] = c.joysticks;
        cpu.PC = c.pc;
        cpu.SP = 0xFFFF;  // not the BASIC editor
        memset(host_keys, 0, sizeof host_keys);
        for (int k : c.host) host_keys[k] = 1;
        input();
        EXPECT_EQ(kempston, c.kempston) << "joysticks " << c.joysticks;
        EXPECT_EQ(fuller, c.fuller) << "joysticks " << c.joysticks;
        Keys got = now();
        EXPECT_TRUE(same(got, expect(c.keys))) << "joysticks " << c.joysticks;
    }
}

TEST_F(Input, AutofireTogglesFireAtTheRate) {
    ZX_JOYSTICKS[0] = 2;
    ZX_JOYSTICKS_AUTOFIRE[0] = 2;  // 8-frame period
    host_keys[TK_TAB] = 1;
    int changes = 0, last = -1;
    for (int i = 0; i < 32; i++) {
        input();
        int fire = (kempston >> 4) & 1;
        // last starts at -1 so that the first frame is not taken for a change. With a flip every 4
        // frames, 32 frames hold 7 flips if the first frame starts a half period and 8 otherwise.
        if (last >= 0 && fire != last) changes++;
        last = fire;
    }
    EXPECT_GE(changes, 7);  // every 4 frames, whatever the counter's phase
    EXPECT_LE(changes, 8);
    ZX_JOYSTICKS_AUTOFIRE[0] = 0;
    // With the rate back at 0 the held key gives steady fire, bit 4 of the Kempston byte.
    input();
    EXPECT_EQ(kempston, 0x10);
}

TEST_F(Input, FunctionKeyTapRunsLongPressRedefines) {
    const int F5 = TK_F1 + 4;
    // The characters F, 0 and 5 packed from high to low byte, 0x463035: the command that opens the
    // dialog for function key 5.
    const int redefine5 = 'F' << 16 | '0' << 8 | '5';
    ZX_FN[5] = (int)cmd_key("BOOT");
    host_keys[F5] = 1;
    // Holding the key for a few frames posts nothing, because a tap is told from a long press at
    // the release. The bound command appears in the frame after the key goes up.
    for (int i = 0; i < 5; i++) input();
    EXPECT_EQ(cmdkey, 0);
    host_keys[F5] = 0;
    input();
    EXPECT_EQ(cmdkey, (int)cmd_key("BOOT"));

    cmdkey = 0;
    host_keys[F5] = 1;
    for (int i = 0; i < 39; i++) input();
    EXPECT_EQ(cmdkey, 0);
    input();
    EXPECT_EQ(cmdkey, redefine5) << "the 40th held frame opens the binding dialog";

    cmdkey = 0;
    ZX_FN[5] = 0;
    host_keys[F5] = 0;
    // This release ends the 40-frame hold above. With the binding removed it posts the dialog
    // command instead of a bound one.
    input();
    EXPECT_EQ(cmdkey, redefine5) << "an unbound key opens its dialog when tapped";
}

TEST_F(Input, KeyRepeatAndLongPressCounters) {
    host_keys['A'] = 1;
    std::string rep, lp;
    for (int i = 1; i <= 41; i++) {
        input();
        rep += key_repeat('A') ? '1' : '0';
        lp += key_longpress('A') ? '1' : '0';
    }
    // Over 41 held frames the repeat is true in frame 1, false in frames 2 to 32 and true from
    // frame 33 on. The long press is true in frame 40 alone, so an action tied to it runs once per
    // hold.
    EXPECT_EQ(rep, "1" + std::string(31, '0') + std::string(9, '1'));
    EXPECT_EQ(lp, std::string(39, '0') + "10");
    host_keys['A'] = 0;
    input();
    EXPECT_FALSE(key_repeat('A'));
    host_keys['A'] = 1;
    input();
    EXPECT_TRUE(key_repeat('A')) << "the counter restarts after a release";
}

TEST(Mouse, CrtBendKeepsCentreAndPullsCornersOutward) {
    int x = 192, y = 150;
    mouse_bend(&x, &y, 384, 300);
    EXPECT_EQ(x, 192);
    EXPECT_EQ(y, 150);
    x = 0, y = 0;  // u = v = -0.5: -0.5 * (1 + 0.25 / 67.24) on both axes
    // The factor is about 1.00372, which puts both axes at -0.00186 of the window: -7.1 of 3840
    // and -5.6 of 3000, cut towards zero to -7 and -5. In a window of 384 the shift would be under
    // one pixel and vanish.
    mouse_bend(&x, &y, 3840, 3000);
    EXPECT_EQ(x, -7);
    EXPECT_EQ(y, -5);
    x = 384, y = 150;
    mouse_bend(&x, &y, 384, 300);
    EXPECT_EQ(x, 384) << "on the centre line nothing bends";
}

TEST_F(Input, BindingDialogAsksBeforeDoubleBinding) {
    ZX_FN[3] = (int)cmd_key("SAVE");
    // The argument is a key number and a command name. A leading minus binds without asking, and
    // the name 0 clears the key.
    vk_redefine2("5 SAVE");
    EXPECT_EQ(ZX_FN[5], 0) << "already bound elsewhere: asks first";
    EXPECT_GT(num_options, 0);
    vk_redefine2("-5 SAVE");
    EXPECT_EQ(ZX_FN[5], (int)cmd_key("SAVE"));
    EXPECT_EQ(ZX_FN[3], (int)cmd_key("SAVE")) << "the other key keeps its binding";
    vk_redefine2("5 0");
    EXPECT_EQ(ZX_FN[5], 0);
    // The result is an index into the command table, so 0 is a valid hit and a caller has to test
    // for -1 to detect an unknown command.
    EXPECT_EQ(vk_find((int)cmd_key("AY")), 0);
    EXPECT_EQ(vk_find((int)cmd_key("WIPE")), 33);
    EXPECT_EQ(vk_find((int)cmd_key("XXXX")), -1);
    ui_dialog_new(nullptr);
}

TEST_F(Input, GamepadEditorBindsBacksUpAndCancels) {
    ZX_PLAYERNUM = 1;
    int saved[16];
    memcpy(saved, ZX_GAMEPAD[1], sizeof saved);
    dispatch((int)cmd_key("PAD0"), nullptr);
    ASSERT_GT(num_options, 0);
    // The button number is added to the command code, so BUT0 + 2 selects slot 2. The slot reads 0
    // until a poll with PAD1 finds a held key.
    dispatch((int)cmd_key("BUT0") + 2, nullptr);  // edit button 2
    EXPECT_EQ(ZX_GAMEPAD[1][2], 0);
    host_keys['Q'] = 1;
    input();
    dispatch((int)cmd_key("PAD1"), nullptr);
    EXPECT_EQ(ZX_GAMEPAD[1][2], 'Q');
    EXPECT_EQ(cmdkey, (int)cmd_key("PAD1")) << "keeps polling while the dialog is open";
    host_keys['Q'] = 0;
    host_keys[TK_BACKSPACE] = 1;
    input();
    dispatch((int)cmd_key("PAD1"), nullptr);
    dispatch((int)cmd_key("PAD2"), nullptr);  // cancel
    // All 16 entries are compared, so the cancel has to undo the 'Q' in slot 2 as well as anything
    // the later poll with Backspace changed.
    EXPECT_EQ(0, memcmp(saved, ZX_GAMEPAD[1], sizeof saved));
    ui_dialog_new(nullptr);
    ZX_PLAYERNUM = 0;
}

}  // namespace
