// Main-loop logic without a window: the fast-forward decision, the pause
// rule, run-ahead, the README text and the command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "app/commands.h"
#include "app/config.h"
#include "app/mainloop.h"
#include "app/util.h"
#include "tools/debug_engine.h"
#include "machine/machine.h"
#include "media/state.h"
#include "disk/upd765.h"
#include "machine/ula.h"
#include "sound/mixer.h"

namespace {

// Each row feeds one set of inputs to speed_decide and compares the three results. Where the
// middle number expected is 1, the last equals the runahead input; where it is 0, the last is 0
// too, as in the MAX row, which asks for 2 and gets 0. The first browser row also sets disk and
// fastcpu and still expects {0, 1, 2}, so the browser outranks both.
TEST(Speed, Decision) {
    struct Case {
        speed_inputs_t in;
        speed_t want;
        const char* what;
    } cases[] = {
        // disk loader tape_long playing stop_next fastcpu fasttape player rshift browser runahead
        {{0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2}, {1, 1, 2}, "idle: normal speed with run-ahead"},
        {{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2}, {1, 0, 0}, "MAX: full speed, no run-ahead"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}, {1, 0, 0}, "right Shift: full speed"},
        {{0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1}, {1, 1, 1}, "right Shift is ignored by a player"},
        {{0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0}, "a loading tape: fast-forward"},
        {{0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1}, {1, 1, 1}, "fast loading off"},
        {{0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0}, {1, 1, 0}, "loader waits, tape stopped"},
        {{0, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0}, {1, 1, 0}, "the next element stops the tape"},
        {{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, {1, 0, 0}, "disk activity"},
        {{1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 2}, {0, 1, 2}, "the browser: machine held, paced"},
        {{0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}, {0, 1, 0}, "the browser at normal speed"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's text
    // tells which one failed.
    for (const Case& c : cases) {
        speed_t s = speed_decide(c.in);
        EXPECT_EQ(s.M, c.want.M) << c.what;
        EXPECT_EQ(s.N, c.want.N) << c.what;
        EXPECT_EQ(s.R, c.want.R) << c.what;
    }
}

TEST(Speed, DiskActivityByModel) {
    ZX = 300, ZX_PENTAGON = 0;
    boot(300, 0);
    // An address above the ROM area (0 to 0x3FFF), so that the checks down to the ROM 2 case turn
    // on the fdc fields and not on where the CPU is executing.
    cpu.PC = 0x8000;
    EXPECT_EQ(disk_activity(), 0) << "a +3 just booted is busy with its disk";
    // Bits 7 and 0 alone must not count as activity, whereas bit 1, tried further down, must.
    fdc.flags = 0x81;  // left by a read: the skip option, the ready line changed
    EXPECT_EQ(disk_activity(), 0);
    fdc.flags = 0;
    EXPECT_EQ(disk_activity(), 0);
    fdc.phase = 1;  // a sector transfer
    EXPECT_EQ(disk_activity(), 1);
    fdc.phase = 0;
    fdc.flags = 0x02;  // a seek ended
    EXPECT_EQ(disk_activity(), 1);
    fdc.flags = 0;
    // page2a supplies the high bit of the ROM number and bit 4 of page128 the low one: 4 with 0
    // selects ROM 2, 4 with 0x10 selects ROM 3. With PC at 0x1000 in both cases, only the ROM
    // number changes the answer.
    page2a = 4, page128 = 0;  // ROM 2 paged in
    cpu.PC = 0x1000;
    EXPECT_EQ(disk_activity(), 1);
    page128 = 0x10;  // ROM 3
    EXPECT_EQ(disk_activity(), 0);
    // The model and the machine are globals shared with the other tests, so the 48K machine is put
    // back.
    ZX = 48;
    boot(48, 0);
}

// The drive sounds end after their one loop, and with them the fast-forward
// they ask for, also on a host without an audio device (and no capture): were
// the voices left standing there, the machine would run unpaced for good
// after the first disk access.
TEST(Speed, DriveSoundsEndWithoutAnAudioDevice) {
    boot(48, 0);
    ASSERT_TRUE(play(VOICE_ID('s', 'e', 'e', 'k'), 1));
    // Checked before the loop, because the 0 expected afterwards means something only if the sound
    // had raised the activity first.
    EXPECT_EQ(disk_activity(), 1);
    for (int i = 0; i < 250; i++) frame(-1, 1);  // five emulated seconds
    EXPECT_EQ(disk_activity(), 0) << "the seek sound never finished";
}

// pause_rule keeps its state in paused and paused_player, so the steps of one sequence build on
// each other. paused counts the passes in a row for which the pause condition holds, and drops to
// 0 once it ends.
TEST(Pause, Rule) {
    struct Step {
        pause_inputs_t in;  // tape_playing player focused escape pause_setting
        bool want;
        int paused_after;
    };
    // Inside this test the lambda hides the play function that starts sounds. It clears both
    // globals first, so no sequence inherits a pause from the one before.
    auto play = [](std::vector<Step> steps, const char* what) {
        paused = 0, paused_player = 0;
        int i = 0;
        for (const Step& s : steps) {
            EXPECT_EQ(pause_rule(s.in), s.want) << what << " step " << i;
            EXPECT_EQ(paused, s.paused_after) << what << " step " << i;
            i++;
        }
    };
    play({{{0, 0, 0, 0, 1}, true, 1}, {{0, 0, 0, 0, 1}, true, 2}, {{0, 0, 1, 0, 1}, false, 0}},
         "unfocused with the pause setting");
    // The counter still climbs to 1 and 2 with the setting off; the setting decides only whether
    // the rule returns true.
    play({{{0, 0, 0, 0, 0}, false, 1}, {{0, 0, 0, 0, 0}, false, 2}}, "pause setting off");
    play({{{1, 0, 0, 0, 1}, false, 0}}, "a playing tape never pauses");
    // Escape flips a latch: step 1 sets it (count 1), step 2 has no Escape yet stays paused (count
    // 2), step 3 clears it (count 0). Step 4 sets it again although a tape is playing, which would
    // prevent the pause outside player mode.
    play({{{0, 1, 0, 0, 0}, false, 0},
          {{0, 1, 1, 1, 0}, true, 1},
          {{0, 1, 1, 0, 0}, true, 2},
          {{0, 1, 0, 1, 0}, false, 0},
          {{1, 1, 1, 1, 0}, true, 1}},
         "player mode: Escape toggles, focus and tape do not count");
    paused = 0, paused_player = 0;
}

// The whole machine state that run-ahead must leave as it would be without it.
struct Snapshot {
    uint64_t ticks;
    z80_t cpu;
    std::vector<uint8_t> ram;
};
// Copies the state out of the globals, since the next frame overwrites them. The RAM copy covers
// 256 KB, the same range that the run-ahead test clears at power-on.
Snapshot take() {
    Snapshot s;
    s.ticks = ticks;
    s.cpu = cpu;
    s.ram.assign(mem, mem + 256 * 1024);
    return s;
}

std::vector<uint32_t> picture() { return std::vector<uint32_t>(canvas_pixels, canvas_pixels + CANVAS_W * CANVAS_H); }

// A plain run first records the state and the picture after every frame. The same start is then
// repeated with R frames of run-ahead: after pass i the machine must equal plain frame i, while
// the picture must equal plain frame i + R.
TEST(RunAhead, MachineAdvancesOneFramePerPassPictureIsAhead) {
    const int passes = 60;  // the ROM start-up, the screen changes on the way
    ZX_PENTAGON = 0;
    ZX = 48;
    // every run starts from the same power-on picture of memory
    ZX_GRAIN = 0, ZX_RF = 0;  // the plain picture: no noise, no RF flicker
    // Makes the runs comparable. The flash phase is reset because it changes the picture, and boot
    // is called again after the memset so that whatever it writes to memory lands on zeros and not
    // on leftovers of the previous run.
    auto power_on = [] {
        ZXFlashFlag = 0;
        boot(48, 0);
        memset(mem, 0, 256 * 1024);
        boot(48, 0);
        ZXBorderColor = 0, spk = 0;  // the ULA keeps its border through a reset
    };
    power_on();
    std::vector<Snapshot> plain;
    std::vector<std::vector<uint32_t>> shown;
    // Two frames more than the passes, because the last comparison, i = 59 with R = 2, reads
    // shown[61].
    for (int i = 0; i < passes + 2; i++) {
        run_frames(1, 0);
        plain.push_back(take());
        shown.push_back(picture());
    }
    // R = 0 serves as the control: it shows that power_on really gives a repeatable start before
    // the runs with R = 1 and 2 rely on it.
    for (int R = 0; R <= 2; R++) {
        power_on();
        for (int i = 0; i < passes; i++) {
            run_frames(1, R);
            // Compares every tenth pass only (i = 9, 19, up to 59); the passes between still run,
            // so an error that persists shows up at the next sample.
            if (i % 10 != 9) continue;
            Snapshot s = take();
            ASSERT_EQ(s.ticks, plain[i].ticks) << "R=" << R << " pass " << i;
            // PC comes before the bytewise comparison of the whole CPU structure because a failure
            // here prints two readable values.
            ASSERT_EQ(s.cpu.PC, plain[i].cpu.PC) << "R=" << R << " pass " << i;
            ASSERT_EQ(0, memcmp(&s.cpu, &plain[i].cpu, sizeof s.cpu)) << "R=" << R << " pass " << i;
            // Ends as the index of the first differing byte, or as the RAM size when there is
            // none, so the assertion below reports where the difference starts.
            size_t diff = 0;
            while (diff < s.ram.size() && s.ram[diff] == plain[i].ram[diff]) diff++;
            ASSERT_EQ(diff, s.ram.size()) << "R=" << R << " pass " << i << " first RAM difference";
            std::vector<uint32_t> pic = picture();
            size_t px = 0;
            while (px < pic.size() && pic[px] == shown[i + R][px]) px++;
            ASSERT_EQ(px, pic.size()) << "R=" << R << " shows the picture " << R << " frames ahead; first different pixel "
                                      << std::hex << (px < pic.size() ? pic[px] : 0) << " vs "
                                      << (px < pic.size() ? shown[i + R][px] : 0);
        }
        EXPECT_EQ(runahead_ran, R > 0);
    }
}

// Splits a file at its line feeds and keeps blank lines. A line feed at the very end adds no empty
// entry: "a\nb\n" gives two lines, and so does "a\nb". An unreadable file gives an empty list.
std::vector<std::string> lines_of(const char* path) {
    std::vector<std::string> out;
    size_t len = 0;
    char* text = readfile(path, &len);
    if (!text) return out;
    std::string all(text, len);
    free(text);
    size_t p = 0;
    while (p < all.size()) {
        size_t e = all.find('\n', p);
        if (e == std::string::npos) e = all.size();
        out.push_back(all.substr(p, e - p));
        p = e + 1;
    }
    return out;
}

TEST(Readme, OneLinePerCommandAfterTheHeader) {
    std::string path = std::string(testing::TempDir()) + "/README.txt";
    ASSERT_TRUE(write_readme("orbelune", path.c_str()));
    auto lines = lines_of(path.c_str());
    ASSERT_EQ(lines.size(), 5u + COMMAND_COUNT);
    EXPECT_EQ(lines[0], "Orbelune v1.16");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "orbelune [options] [file]");
    EXPECT_EQ(lines[4], "  --ay=X    Toggle AY core (0:off, 1:fast, 2:accurate)");
    EXPECT_EQ(lines[5], "  --boot    Restart Game");
    EXPECT_EQ(lines[4 + 33], "  --wipe    Clear Medias");
    // The options that are not toolbar commands follow.
    EXPECT_EQ(lines[4 + 34].rfind("  --symbols=FILE  ", 0), 0u) << lines[4 + 34];
}

// Every option of the command line runs, one a pass, in the order given (an
// option given twice runs twice); a command posted meanwhile goes first.
TEST(CommandLine, EveryOptionRunsInOrder) {
    std::string symbols = std::string(testing::TempDir()) + "/game.sym";
    const char sym[] = "START = $8000\nLOOP = $8010\n";
    ASSERT_TRUE(writefile(symbols.c_str(), sym, strlen(sym)));
    std::vector<std::string> args = {"orbelune", "--blur=50", "--grain=3", "--symbols=" + symbols, "--ay=2",
                                     "--blur=20", "--grain"};
    // The pointers lead into the strings of args, which must therefore stay unchanged while argv
    // is in use. The closing null matches what main receives.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    flag_init((int)args.size(), argv.data());
    cmdkey = 0;
    ZX_AY = 0, ZX_BLUR = 0, ZX_GRAIN = 0;
    run_command_line((int)args.size(), argv.data());
    // run_command_line only posts the first option; its effect comes with the first
    // dispatch_pending.
    EXPECT_EQ(cmdkey, (int)cmd_key("BLUR"));
    dispatch_pending();
    EXPECT_EQ(ZX_BLUR, 50);
    EXPECT_EQ(ZX_GRAIN, 0) << "one a pass";
    dispatch_pending();
    EXPECT_EQ(ZX_GRAIN, 3);
    // The posted AY=1 takes the third pass, ahead of --symbols, which waits for the fourth. The
    // --ay=2 from the command line comes fifth, so the final value is 2.
    on_cmd((int)cmd_key("AY"), "1");  // posted by the window in the meantime
    dispatch_pending();
    EXPECT_EQ(ZX_AY, 1);
    EXPECT_EQ(dbg_symbols_count(), 0) << "the queue waits behind a posted command";
    dispatch_pending();
    EXPECT_EQ(dbg_symbols_count(), 2);
    dispatch_pending();
    EXPECT_EQ(ZX_AY, 2);
    dispatch_pending();
    EXPECT_EQ(ZX_BLUR, 20);
    EXPECT_TRUE(command_waiting());
    dispatch_pending();
    EXPECT_EQ(ZX_GRAIN, 13) << "--grain without a value steps it";
    EXPECT_FALSE(command_waiting());
    ZX_AY = 1, ZX_BLUR = 0, ZX_GRAIN = 0;
}

// Setting names match in either case. The unknown name is skipped, and the later value x, not
// being a number, leaves the port at 7000.
TEST(CommandLine, SetOptionsChangeSettingsAndPostNoCommand) {
    std::vector<std::string> args = {"orbelune", "--chat", "--set=ZX_LOBBY_HOST=irc.example.org",
                                     "--set=zx_lobby_port=7000", "--set=ZX_NOPE=1", "--set=ZX_LOBBY_PORT=x"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    flag_init((int)args.size(), argv.data());
    apply_set_options((int)args.size(), argv.data());
    EXPECT_STREQ(ZX_LOBBY_HOST, "irc.example.org");
    EXPECT_EQ(ZX_LOBBY_PORT, 7000);
    cmdkey = 0;
    run_command_line((int)args.size(), argv.data());
    EXPECT_EQ(cmdkey, (int)cmd_key("CHAT"));
    cmdkey = 0;
    set_text(&ZX_LOBBY_HOST, "127.0.0.1");
    ZX_LOBBY_PORT = 6667;
}

// A --set is for that run: the file keeps what it held, except where the user
// changed the setting again in the window.
TEST(CommandLine, SetOptionsAreNotWrittenToTheFile) {
    char tmpl[] = "/tmp/orbelune-set-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The settings file is addressed relative to the current folder, so the test works inside a
    // temporary one and keeps the old path to return to.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    make_folder(".Orbelune");
    std::string ini = "ZX_AY=1\nZX_BLUR=50\nZX_GRAIN=3\nZX_LOBBY_HOST=irc.example.org\n";
    ASSERT_TRUE(writefile(".Orbelune/Orbelune.ini", ini.data(), ini.size()));
    // Must come before apply_set_options: the values loaded here are the ones that the save has to
    // bring back.
    load_config();
    std::vector<std::string> args = {"orbelune", "--set=ZX_AY=2", "--set=zx_blur=10", "--set=ZX_GRAIN=9",
                                     "--set=ZX_GRAIN=7", "--set=ZX_LOBBY_HOST=localhost", "--set=ZX_SHADER=crt.fx"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    flag_init((int)args.size(), argv.data());
    apply_set_options((int)args.size(), argv.data());
    EXPECT_EQ(ZX_AY, 2);
    EXPECT_EQ(ZX_BLUR, 10);
    EXPECT_EQ(ZX_GRAIN, 7);
    EXPECT_STREQ(ZX_LOBBY_HOST, "localhost");
    EXPECT_STREQ(ZX_SHADER, "crt.fx");
    // 70 differs from the 10 given by --set, which marks it as a later change, so it is saved in
    // place of the file's 50. ZX_GRAIN still holds its --set value 7 and goes back to 3.
    ZX_BLUR = 70;  // changed in the window
    save_config();
    size_t n = 0;
    char* text = readfile(".Orbelune/Orbelune.ini", &n);
    ASSERT_NE(text, nullptr);
    std::string saved(text, n);
    free(text);
    // The line feeds on both sides make each search match a whole line. ZX_SHADER was not in the
    // file, so it is saved with the empty value it had before its --set.
    for (const char* line : {"\nZX_AY=1\n", "\nZX_BLUR=70\n", "\nZX_GRAIN=3\n", "\nZX_LOBBY_HOST=irc.example.org\n",
                             "\nZX_SHADER=\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
    ASSERT_EQ(chdir(old), 0);
    const char* rm[] = {"rm", "-rf", dir.c_str(), nullptr};
    run_program(rm);
    ZX_AY = 1, ZX_BLUR = 50, ZX_GRAIN = 0;
    set_text(&ZX_LOBBY_HOST, "127.0.0.1");
    set_text(&ZX_SHADER, nullptr);
}

TEST(CommandLine, FolderStartsScanAndMissingFileAlerts) {
    std::string dir = testing::TempDir();
    std::vector<std::string> got;
    // The hook's lambda captures nothing, so it reaches the local list through this static
    // pointer. The hook is removed right after the call, before the list goes out of scope.
    static std::vector<std::string>* sink;
    sink = &got;
    alert_hook = [](const char* t) { sink->push_back(t); };
    std::string missing = dir + "/no-such-file.tap";
    std::vector<std::string> args = {"orbelune", dir, missing};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    flag_init((int)args.size(), argv.data());
    cmdkey = 0;
    run_command_line((int)args.size(), argv.data());
    alert_hook = nullptr;
    // The folder becomes a SCAN command with its path as the argument, and the missing file after
    // it raises one alert without displacing that command.
    EXPECT_EQ(cmdkey, (int)cmd_key("SCAN"));
    ASSERT_NE(cmdarg, nullptr);
    EXPECT_EQ(std::string(cmdarg), dir);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "cannot open '" + missing + "' file\n");
    cmdkey = 0;
}

}  // namespace
