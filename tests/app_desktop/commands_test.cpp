// The dispatcher: setting cycles and toggles, the model cycle, the joystick
// dialog's uniqueness rule and the pending-command handling.
#include <gtest/gtest.h>

#include <cstring>

#include "app/commands.h"
#include "app/config.h"
#include "app/mainloop.h"
#include "machine/machine.h"
#include "ui/toolkit.h"

namespace {

// Calls the dispatcher at once with the packed key, so a test sees the effect on the global
// settings when run returns. Handlers may still post a follow-up command into cmdkey, which stays
// there until dispatch_pending takes it or the test clears it.
int run(const char* key, const char* arg = nullptr) {
    dispatch((int)cmd_key(key), arg);
    return 0;
}

TEST(Dispatch, PendingCommandIsTakenOnceAndLaterPostsWin) {
    on_cmd((int)cmd_key("AY"), "1");
    on_cmd((int)cmd_key("RUN"), "2");
    // Cleared after both posts, so the 2 found below can come only from dispatch_pending and not
    // from on_cmd itself.
    ZX_RUNAHEAD = 0, ZX_AY = 0;
    dispatch_pending();
    EXPECT_EQ(ZX_RUNAHEAD, 2);
    EXPECT_EQ(ZX_AY, 0) << "the earlier post was replaced";
    EXPECT_EQ(cmdkey, 0);
    EXPECT_EQ(cmdarg, nullptr);
    ZX_RUNAHEAD = 0;
    // A key packs its characters with the first in the highest byte: B, O, O, T give 42 4F 4F 54.
    // Leading spaces add nothing, so "  AY" is just 41 59.
    EXPECT_EQ(cmd_key("BOOT"), 0x424F4F54u);
    EXPECT_EQ(cmd_key("  AY"), 0x4159u);
}

TEST(Dispatch, CyclesAndArguments) {
    // Each row stands alone: before is stored, the command runs, after is compared. A value
    // outside a cycle drops to 0 and not to a neighbour, as CPU 75 and AY 7 do. Percentages wrap
    // at 100, so "150" gives 50 and "230" gives 30. On the switches "^1" keeps the value and "^0"
    // flips it, while "=1" and "1" set it.
    struct Case {
        const char* key;
        int* setting;
        int before;
        const char* arg;
        int after;
    } cases[] = {
        {"CPU", &ZX_FPSMUL, 50, nullptr, 60},   {"CPU", &ZX_FPSMUL, 200, nullptr, 400},
        {"CPU", &ZX_FPSMUL, 400, nullptr, 50},  {"CPU", &ZX_FPSMUL, 75, nullptr, 0},
        {"CPU", &ZX_FPSMUL, 100, "2", 2},       {"AY", &ZX_AY, 2, nullptr, 0},
        {"AY", &ZX_AY, 0, nullptr, 1},          {"AY", &ZX_AY, 7, nullptr, 0},
        {"AY", &ZX_AY, 0, "2", 2},              {"RUN", &ZX_RUNAHEAD, 2, nullptr, 0},
        {"RUN", &ZX_RUNAHEAD, 0, nullptr, 1},   {"BLUR", &ZX_BLUR, 90, nullptr, 0},
        {"BLUR", &ZX_BLUR, 10, "150", 50},      {"BLUM", &ZX_BLOOM, 40, nullptr, 50},
        {"GRAI", &ZX_GRAIN, 0, "230", 30},      {"RF", &ZX_RF, 0, "^1", 0},
        {"RF", &ZX_RF, 1, "^1", 1},             {"RF", &ZX_RF, 0, "=1", 1},
        {"RF", &ZX_RF, 0, "1", 1},              {"RF", &ZX_RF, 1, nullptr, 0},
        {"RF", &ZX_RF, 0, "", 1},               {"CRT", &ZX_CRT, 0, "^0", 1},
        {"ULA", &ZX_ULAPLUS, 2, nullptr, 0},    {"FAST", &ZX_FASTTAPE, 1, nullptr, 0},
        {"MAX", &ZX_FASTCPU, 0, nullptr, 1},    {"WAVE", &ZX_WAVES, 0, "1", 1},
        {"DEV", &ZX_DEBUG, 1, nullptr, 0},      {"KEYB", &issue2, 0, "2", 1},
        {"KEYB", &issue2, 1, "3", 0},           {"ZOOM", &ZX_ZOOM, 0, nullptr, 2},
        {"ZOOM", &ZX_ZOOM, 4, nullptr, 5},      {"ZOOM", &ZX_ZOOM, 5, nullptr, 1},
        {"ZOOM", &ZX_ZOOM, 2, "3", 3},          {"MICE", &ZX_MOUSE, 0, nullptr, 1},
    };
    for (const Case& c : cases) {
        *c.setting = c.before;
        run(c.key, c.arg);
        EXPECT_EQ(*c.setting, c.after) << c.key << " from " << c.before << " with " << (c.arg ? c.arg : "(none)");
    }
    ZX_FPSMUL = 0;
    run("CPU");
    EXPECT_EQ(ZX_FPSMUL, 50) << "from off the cycle starts again";
    // The settings are globals shared by the tests in this process, so values the table has
    // changed are put back here.
    ZX_FPSMUL = 100, ZX_ZOOM = 4, ZX_FASTTAPE = 1, ZX_FASTCPU = 0, ZX_ULAPLUS = 2, ZX_BLUR = 50;
    ZX_BLOOM = 0, ZX_GRAIN = 0, ZX_RF = 0, ZX_CRT = 0, ZX_MOUSE = 0;
}

TEST(Dispatch, MouseOnLightgunSwitchesJoystickOff) {
    ZX_JOYSTICKS[0] = 19;
    ZX_MOUSE = 1;
    run("MICE");
    EXPECT_EQ(ZX_MOUSE, 2);
    EXPECT_EQ(ZX_JOYSTICKS[0], 0);
    run("MICE");
    EXPECT_EQ(ZX_MOUSE, 0);
    run("JOY", "=19");
    EXPECT_EQ(ZX_JOYSTICKS[0], 19);
    // The caret flips bits in the player's mask: 19 is 16 + 2 + 1, and flipping 2 leaves 17.
    run("JOY", "^2");
    EXPECT_EQ(ZX_JOYSTICKS[0], 17);
    EXPECT_EQ(cmdkey, (int)cmd_key("JOY0")) << "with an argument the dialog is shown again";
    // Drops the posted JOY0, which would otherwise stay pending and open the dialog at the next
    // dispatch_pending.
    cmdkey = 0;
    ZX_MOUSE = 1;
    run("JOY", "=19");
    EXPECT_EQ(ZX_MOUSE, 0) << "a joystick on player 1 switches the mouse off";
}

TEST(Dispatch, ModelCycle) {
    ZX = 48, ZX_PENTAGON = 0;
    boot(48, 0);
    const int order[] = {128, 200, 210, 300, 129, 16, 48};
    for (int want : order) {
        run("MODE");
        // The Pentagon is ZX 128 with the flag 1, which reads as 129 here. The other model numbers
        // are even, so the OR keeps each of them distinct.
        EXPECT_EQ(ZX | ZX_PENTAGON, want);
    }
    run("MODE", "129");
    EXPECT_EQ(ZX, 128);
    EXPECT_EQ(ZX_PENTAGON, 1);
    run("MODE");
    EXPECT_EQ(ZX | ZX_PENTAGON, 16) << "from the Pentagon to the 16K";
    run("MODE", "48");
}

TEST(Dispatch, TvModeCycle) {
    ZX_RF = 1, ZX_CRT = 0, ZX_SHADED = 0;
    set_text(&ZX_SHADER, nullptr);
    // With -1 the next TV command works out its starting mode from the flags set above, not from a
    // mode left by an earlier test.
    tv_mode = -1;
    run("TV");  // from rf (2) to rf+crt (3)
    EXPECT_EQ(ZX_RF, 1);
    EXPECT_EQ(ZX_CRT, 1);
    run("TV");  // without a user shader: back to off
    EXPECT_EQ(ZX_RF + ZX_CRT + ZX_SHADED, 0);
    set_text(&ZX_SHADER, "my.fx");
    run("TV", "3");
    run("TV");
    // Mode 4 asks for the user shader; with none compiled (no window here) the
    // picture code falls back and clears ZX_SHADED again.
    EXPECT_EQ(tv_mode, 4) << "mode 4 with a user shader";
    run("TV", "0");
    set_text(&ZX_SHADER, nullptr);
}

TEST(Dispatch, JoystickDialogKeepsInterfacesUnique) {
    int saved[5];
    memcpy(saved, ZX_JOYSTICKS, sizeof saved);
    // Neighbouring players share an interface on purpose: 2 for players 0 and 1, 4 for 1 and 2, 8
    // for 2 and 3.
    const int before[5] = {2 | 16, 2 | 4, 4 | 8, 8 | 1, 32};
    memcpy(ZX_JOYSTICKS, before, sizeof before);
    ZX_PLAYERNUM = 0;
    run("JOY0");
    EXPECT_GT(num_options, 0);
    // The lowest-numbered holder keeps a shared interface. Player 1 therefore goes from 6 to 4,
    // player 2 from 12 to 8 and player 3 from 9 to 1.
    const int after[5] = {2 | 16, 4, 8, 1, 32};
    for (int p = 0; p < 5; p++) EXPECT_EQ(ZX_JOYSTICKS[p], after[p]) << "player " << p;
    for (int b = 0; b < 6; b++) {
        int holders = 0;
        for (int p = 0; p < 5; p++) holders += (ZX_JOYSTICKS[p] >> b) & 1;
        EXPECT_LE(holders, 1) << "interface bit " << (1 << b);
    }
    // Indexed by the interface's place in the dialog, not by its bit number: entry 0 is bit value
    // 16 and entry 4 is bit value 4.
    int owner[6];
    joy_unique(owner);
    EXPECT_EQ(owner[0], 0);  // Fuller: player 0
    EXPECT_EQ(owner[4], 1);  // Interface II port 1: player 1
    ZX_JOYSTICKS[0] = 0;
    joy_unique(owner);
    EXPECT_EQ(owner[0], 4) << "nobody holds Fuller: offered to every player";
    ui_dialog_new(nullptr);
    memcpy(ZX_JOYSTICKS, saved, sizeof saved);
}

TEST(Dispatch, QuitAndUnknownKeys) {
    alive = 1;
    run("XYZW");
    EXPECT_EQ(alive, 1);
    run("QUIT");
    EXPECT_EQ(alive, 0);
    // alive is global, so the quit must be undone before other tests run.
    alive = 1;
}

TEST(Dispatch, PaletteDialogReappliesWhileOpen) {
    run("PAL0", "5");
    EXPECT_EQ(ZX_PALETTE, 5);
    EXPECT_GT(num_options, 0);
    EXPECT_EQ(cmdkey, (int)cmd_key("PAL1"));
    // Takes PAL1 out of the slot and runs it; with the dialog open it posts itself again, so the
    // slot is full afterwards. Once the dialog is closed, the same call leaves it empty.
    dispatch_pending();
    EXPECT_EQ(cmdkey, (int)cmd_key("PAL1")) << "PAL1 keeps re-issuing itself";
    ui_dialog_new(nullptr);
    dispatch_pending();
    EXPECT_EQ(cmdkey, 0) << "and stops once the dialog is closed";
    run("PAL", "0");
}

}  // namespace
