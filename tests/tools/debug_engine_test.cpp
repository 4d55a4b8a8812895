// The debugger's engine on the real machine: breaks at a T-state counted from
// the ROM's own first instructions, watches on memory and on the keyboard
// port, stepping over and out of calls, and a run stopped and continued many
// times part-way through frames leaving exactly the machine of a run that
// never stopped. Also the runner's options and the symbol files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../machine/machine_test_util.h"
#include "app/util.h"
#include "data/roms.h"
#include "sound/mixer.h"
#include "tools/debug_engine.h"
#include "tools/debugger.h"

namespace {

// The mnemonic of the instruction at addr.
std::string text_at(uint16_t addr) {
    std::string line = z80dasm(addr);  // "L BBBB AAAA: MNEMONIC  BYTES"
    std::string m = line.substr(12);
    size_t end = m.find("  ");
    return m.substr(0, end);
}

// Frames under the debugger until it stops (at most n); whether it stopped.
bool run_until_stop(int n = 200) {
    for (int f = 0; f < n; f++)
        if (!dbg_run_frame(-1, 1)) return true;
    return false;
}

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        dbg_clear();
        dbg_enable(true);
    }
    void TearDown() override {
        dbg_settle();
        dbg_clear();
        dbg_enable(false);
    }
};

// From reset the ROM's first instructions lead to a jump; the break at its
// target comes after the sum of their T-states. The Sinclair ROM: DI, XOR A,
// LD DE,#FFFF, JP #11CB, 28 T-states.
TEST_F(Engine, BreakAtTheFirstJumpTargetAfterItsTStates) {
    boot_model(48);
    struct Known {
        const char* text;
        int tstates;
    } known[] = {{"DI", 4}, {"XOR A", 4}, {"LD DE,#FFFF", 10}, {"LD HL,#FFFF", 10}, {"LD SP,#FFFF", 10},
                 {"LD A,#FF", 7}, {"NOP", 4}, {"IM 1", 8}};
    int expected = 0, target = -1;
    uint16_t at = 0;
    for (int i = 0; i < 8 && target < 0; i++) {
        std::string t = text_at(at);
        if (t.rfind("JP #", 0) == 0) {
            target = (int)strtol(t.c_str() + 4, nullptr, 16);
            expected += 10;
            break;
        }
        bool found = false;
        for (const Known& k : known)
            if (t == k.text) expected += k.tstates, found = true;
        if (!found) GTEST_SKIP() << "the ROM starts with " << t << ", whose T-states this test does not know";
        at = (uint16_t)(at + (z80dasm(at)[0] - '0'));
    }
    ASSERT_GE(target, 0) << "no JP among the ROM's first instructions";
    if (!builtin_rom_is_substitute("48")) {
        EXPECT_EQ(target, 0x11CB);
        EXPECT_EQ(expected, 28);
    }
    boot_model(48);
    dbg_break_set((uint16_t)target);
    ASSERT_TRUE(run_until_stop(2));
    EXPECT_EQ(std::string(dbg_reason()), std::string(va("break at %04X after %d T-states", target, expected)));
    EXPECT_EQ(cpu.PC, target);
    EXPECT_EQ(dbg_tstates(), (uint64_t)expected);
}

// A program of our own in RAM: the watch stops just after the instruction
// that wrote the system variable, with the new value in place; a read watch
// names the reading instruction; hit counts stop at the Nth pass.
TEST_F(Engine, WatchesAndHitCounts) {
    boot_model(48);
    poke_bytes(0x8000, {
        0x3E, 0x42,        // 8000 LD A,#42
        0x32, 0x08, 0x5C,  // 8002 LD (#5C08),A     LAST_K
        0x00,              // 8005 NOP
        0x2A, 0x3B, 0x5C,  // 8006 LD HL,(#5C3B)    FLAGS (read)
        0x06, 0x05,        // 8009 LD B,5
        0x0C,              // 800B loop: INC C
        0x10, 0xFD,        // 800C DJNZ loop
        0x18, 0xFE,        // 800E JR $
    });
    poke_bytes(0x5C08, {0});
    start_at(0x8000);
    cpu.C = 0;
    dbg_watch(0x5C08, 0x5C08, DBG_WRITE);
    dbg_watch(0x5C3A, 0x5C3C, DBG_READ);
    dbg_break_set(0x800B, 3);
    ASSERT_TRUE(run_until_stop(2));
    EXPECT_STREQ(dbg_reason(), "watch 5C08 written by the instruction at 8002");
    EXPECT_EQ(cpu.PC, 0x8005);
    EXPECT_EQ(peek_byte(0x5C08), 0x42);
    dbg_continue();
    ASSERT_TRUE(run_until_stop(2));
    EXPECT_STREQ(dbg_reason(), "watch 5C3B read by the instruction at 8006");
    EXPECT_EQ(cpu.PC, 0x8009);
    dbg_continue();
    ASSERT_TRUE(run_until_stop(2));
    EXPECT_EQ(std::string(dbg_reason()).substr(0, 13), "break at 800B");
    EXPECT_EQ(cpu.C, 2) << "the third pass through the loop";
    const uint64_t third = dbg_tstates();
    EXPECT_GT(dbg_frame_tstate(), 40) << "past the interrupt pulse, where the loop counts T-states in one go";
    dbg_continue();
    ASSERT_TRUE(run_until_stop(2)) << "every pass from the third on";
    EXPECT_EQ(cpu.C, 3);
    EXPECT_EQ(dbg_tstates() - third, 17u) << "INC C and a DJNZ that jumps, in uncontended memory";
}

// The ROM's own interrupt routine writes FRAMES; the keyboard scan reads
// port 0xFE. Both ROMs do both.
TEST_F(Engine, TheRomsFramesCounterAndKeyboardRead) {
    boot_model(48);
    dbg_enable(false);
    for (int f = 0; f < 100; f++) frame(-1, 1);  // past the start-up's memory test
    dbg_enable(true);
    const uint16_t before = peek_word(0x5C78);
    dbg_watch(0x5C78, 0x5C78, DBG_WRITE);
    ASSERT_TRUE(run_until_stop(3));
    unsigned writer = 0;
    ASSERT_EQ(sscanf(dbg_reason(), "watch 5C78 written by the instruction at %x", &writer), 1) << dbg_reason();
    EXPECT_GE(writer, 0x38u) << "in the interrupt routine";
    EXPECT_LT(writer, 0x60u);
    std::string t = text_at((uint16_t)writer);
    EXPECT_TRUE(t == "LD (#5C78),HL" || t == "INC (HL)") << t;
    EXPECT_EQ(peek_byte(0x5C78), (uint8_t)(before + 1));
    EXPECT_EQ(cpu.PC, (uint16_t)(writer + (z80dasm((uint16_t)writer)[0] - '0')));

    dbg_clear();
    dbg_watch_port(0x00FE, 0x0001, DBG_READ);
    ASSERT_TRUE(run_until_stop(3));
    unsigned port = 0, reader = 0;
    ASSERT_EQ(sscanf(dbg_reason(), "port %x read at %x", &port, &reader), 2) << dbg_reason();
    EXPECT_EQ(port & 0xFF, 0xFEu);
    EXPECT_EQ(text_at((uint16_t)reader).substr(0, 3), "IN ") << text_at((uint16_t)reader);
    EXPECT_LT(reader, 0x4000u) << "the ROM's keyboard scan";
}

// Step over runs a CALL whole (its routine calls another), step out leaves
// the routine at its own return, not the inner one's.
TEST_F(Engine, StepOverAndOut) {
    boot_model(48);
    poke_bytes(0x8000, {
        0xCD, 0x10, 0x80,  // 8000 CALL 8010
        0x00,              // 8003 NOP
        0x18, 0xFE,        // 8004 JR $
    });
    poke_bytes(0x8010, {
        0x0E, 0x07,        // 8010 LD C,7
        0xCD, 0x20, 0x80,  // 8012 CALL 8020
        0x04,              // 8015 INC B
        0xC9,              // 8016 RET
    });
    poke_bytes(0x8020, {0x16, 0x33, 0xC9});  // 8020 LD D,#33; RET
    start_at(0x8000);
    cpu.SP = 0x7F00, cpu.B = 0, cpu.C = 0, cpu.D = 0;
    dbg_break_set(0x8000);
    ASSERT_TRUE(run_until_stop(2));
    EXPECT_EQ(cpu.PC, 0x8000);
    dbg_step_over();
    ASSERT_TRUE(run_until_stop(2));
    EXPECT_EQ(cpu.PC, 0x8003);
    EXPECT_EQ(cpu.SP, 0x7F00);
    EXPECT_EQ(cpu.C, 7);
    EXPECT_EQ(cpu.D, 0x33);
    EXPECT_EQ(cpu.B, 1);

    dbg_settle();  // the frame under way ends before the machine is changed
    dbg_clear();
    start_at(0x8000);
    cpu.SP = 0x7F00, cpu.B = 0;
    dbg_break_set(0x8020);  // inside the inner routine
    ASSERT_TRUE(run_until_stop(2));
    dbg_step_into();  // LD D,#33
    ASSERT_TRUE(run_until_stop(2));
    EXPECT_EQ(cpu.PC, 0x8022);
    dbg_step_out();
    ASSERT_TRUE(run_until_stop(2));
    EXPECT_EQ(cpu.PC, 0x8015) << "back in the outer routine";
    EXPECT_EQ(cpu.B, 0);
    dbg_step_out();
    ASSERT_TRUE(run_until_stop(2));
    EXPECT_EQ(cpu.PC, 0x8003);
    EXPECT_EQ(cpu.B, 1);
    EXPECT_EQ(cpu.SP, 0x7F00);
    dbg_run_to(0x8004);
    ASSERT_TRUE(run_until_stop(2));
    EXPECT_EQ(cpu.PC, 0x8004);
}

// The next interrupt stops at its handler, the next frame just after the
// frame's interrupt.
TEST_F(Engine, NextInterruptAndNextFrame) {
    boot_model(48);
    poke_bytes(0x8000, {0xFB, 0x00, 0x18, 0xFD});  // EI; loop: NOP; JR loop
    start_at(0x8000);
    cpu.IM = 1;
    cpu.SP = 0x7F00;
    dbg_run_frame(-1, 1);
    dbg_stop_at_interrupt();
    ASSERT_TRUE(run_until_stop(2));
    EXPECT_EQ(cpu.PC, 0x0038);
    EXPECT_EQ(std::string(dbg_reason()).substr(0, 15), "interrupt: 0038");
    EXPECT_LT(dbg_frame_tstate(), 40);
    // Out of the ROM's handler, which ends with EI; RET: back where the
    // interrupt came, with interrupts on again.
    const uint16_t back = peek_word(cpu.SP);
    dbg_step_out();
    ASSERT_TRUE(run_until_stop(2));
    EXPECT_EQ(cpu.PC, back);
    EXPECT_EQ(cpu.IFF1, 1);
    dbg_continue();
    for (int i = 0; i < 300; i++) {  // somewhere in the frame
        dbg_step_into();
        ASSERT_TRUE(run_until_stop(2));
    }
    EXPECT_GT(dbg_frame_tstate(), 200);
    dbg_stop_at_frame();
    dbg_continue();
    ASSERT_TRUE(run_until_stop(2));
    EXPECT_LT(dbg_frame_tstate(), 30);
    EXPECT_EQ(std::string(dbg_reason()).substr(0, 11), "frame start");
}

// ---- stopping part-way leaves the machine as it was ------------------------------

uint64_t sound_hash;
void capture(const int16_t* frames, int n) {
    for (int i = 0; i < 2 * n; i++) sound_hash = (sound_hash + uint16_t(frames[i])) * 0x100000001B3ull;
}

struct outcome {
    uint32_t ram, regs, picture;
    uint64_t ticks, sound;
    int border_phase;
    int stops;
};

// The busy program of the machine loop test (screen reads and writes, the
// floating bus, border and AY writes, paging, IM 2 interrupts), run for 20
// frames; `interrupt` runs it under the debugger with breakpoints that stop
// it many times part-way through frames, steps and a watch, continuing each
// time.
outcome run_busy(int model, bool interrupt, int stepwise) {
    load_busy_program(model);
    sound_hash = 0;
    audio_capture(capture);
    machine_stepwise = stepwise;
    int stops = 0;
    if (interrupt) {
        dbg_break_set(0x8007, 97);  // the fill loop, at every pass from the 97th
        dbg_break_set(0x9090);      // the interrupt handler
        dbg_break_set(0x8017, 5);   // OUT (0xFE),A
    }
    for (int f = 0; f < 20; f++) {
        while (!dbg_run_frame(0, 1)) {
            stops++;
            if (stops % 50 == 7) {
                dbg_step_over();
            } else if (stops % 50 == 9) {
                dbg_watch(0x5800, 0x5AFF, DBG_READ | DBG_WRITE);
                dbg_step_into();
            } else if (stops % 50 == 20) {
                dbg_clear();  // the watch, the steps and the breakpoints go ...
                dbg_break_set(0x8007, 97);
                dbg_break_set(0x9090);
                dbg_break_set(0x8017, 5);
                dbg_continue();
            } else {
                dbg_continue();
            }
        }
    }
    machine_stepwise = 0;
    audio_flush();
    audio_capture(nullptr);
    dbg_clear();
    outcome o;
    o.ram = crc32(0, mem, 8 * 0x4000);
    o.regs = crc32(0, &cpu, sizeof cpu);
    o.picture = crc32(0, canvas_pixels, CANVAS_W * CANVAS_H * 4);
    o.ticks = ticks;
    o.sound = sound_hash;
    o.border_phase = border_phase;
    o.stops = stops;
    return o;
}

TEST_F(Engine, ContinuingGivesTheMachineOfAnUninterruptedRun) {
    for (int model : {48, 128, 210}) {
        for (int stepwise : {0, 1}) {
            SCOPED_TRACE(std::to_string(model) + (stepwise ? " stepwise" : ""));
            outcome whole = run_busy(model, false, stepwise);
            outcome stopped = run_busy(model, true, stepwise);
            EXPECT_GT(stopped.stops, 400) << "the run stopped part-way through frames";
            EXPECT_EQ(whole.stops, 0);
            EXPECT_EQ(stopped.ticks, whole.ticks);
            EXPECT_EQ(stopped.regs, whole.regs);
            EXPECT_EQ(stopped.ram, whole.ram);
            EXPECT_EQ(stopped.picture, whole.picture);
            EXPECT_EQ(stopped.sound, whole.sound);
            EXPECT_EQ(stopped.border_phase, whole.border_phase);
            EXPECT_GT(peek_word(0x9100), 15) << "the program took its interrupts";
        }
    }
}

// ---- symbols ----------------------------------------------------------------------

TEST(Symbols, FilesAsAssemblersWriteThem) {
    const char* text =
        "; symbols\n"
        "START = $8000\n"
        "loop: EQU 0x8003 ; the main loop\n"
        "SCREEN EQU 4000h\n"
        "_main                           = $8010 ; addr, public, , main_c, code_compiler, main.c:5\n"
        "attrs: equ #5800\n"
        "count = 23672\n"
        "\n";
    std::vector<dbg_symbol> s;
    ASSERT_EQ(dbg_symbols_parse(text, strlen(text), &s), 6);
    struct Want {
        const char* name;
        uint16_t addr;
    } want[] = {{"START", 0x8000}, {"loop", 0x8003}, {"SCREEN", 0x4000},
                {"_main", 0x8010}, {"attrs", 0x5800}, {"count", 23672}};
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(s[i].name, want[i].name);
        EXPECT_EQ(s[i].addr, want[i].addr) << want[i].name;
    }
    // Not symbol files: a POK file, BASIC text, binary, values past 64K.
    for (const char* other : {"NInfinite lives\nM  0 35899 0 0\nY\n", "10 PRINT \"HELLO\"\n20 GOTO 10\n",
                              "BIG = $12345\n", "A = $8000\n\x01\x02\x00\x03"}) {
        EXPECT_EQ(dbg_symbols_parse(other, strlen(other), nullptr), 0) << other;
    }
    char path[] = "/tmp/obsymXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text, strlen(text)), (ssize_t)strlen(text));
    close(fd);
    EXPECT_EQ(dbg_symbols_load(path), 6);
    unlink(path);
    EXPECT_STREQ(dbg_symbol_at(0x8003), "loop");
    EXPECT_EQ(dbg_symbol_at(0x8004), nullptr);
    EXPECT_EQ(dbg_address("loop"), 0x8003);
    EXPECT_EQ(dbg_address("LOOP"), 0x8003);
    EXPECT_EQ(dbg_address("c000"), 0xC000);
    EXPECT_EQ(dbg_address("$5C3A"), 0x5C3A);
    EXPECT_EQ(dbg_address("nowhere"), -1);
}

// ---- the runner ---------------------------------------------------------------------

// The runner's standard output and exit status (arguments passed as they
// are, no shell; its messages go to the test's own standard error).
std::string runner(const std::vector<std::string>& args, int* status) {
    std::vector<const char*> argv = {ORBELUNE_RUNNER};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    static char out[1 << 16];
    *status = run_program(argv.data(), out, sizeof out);
    return out;
}

TEST(Runner, StopsPrintsAndTraces) {
    int status = -1;
    boot_model(48);  // to read the ROM's first jump (the runner uses the same ROM)
    std::string first = text_at(0);
    uint16_t at = 0;
    while (text_at(at).rfind("JP #", 0) != 0 && at < 16) at = (uint16_t)(at + (z80dasm(at)[0] - '0'));
    const std::string target = text_at(at).substr(4);
    std::string out = runner({"--frames=5", "--break=" + target, "--regs"}, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.rfind("break at " + target + " after ", 0), 0u) << out;
    size_t regs = out.find("\naf:");
    EXPECT_NE(regs, std::string::npos) << "the dump follows the stop line";
    EXPECT_NE(out.find("model=48 frames=1 tstates="), std::string::npos) << out;
    EXPECT_NE(out.find(" pc=" + target + " "), std::string::npos) << out;
    if (!builtin_rom_is_substitute("48")) {
        EXPECT_EQ(out.rfind("break at 11CB after 28 T-states\n", 0), 0u);
    }

    out = runner({"--frames=100", "--watch-port=FE/1:r"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.rfind("port ", 0), 0u) << out;
    out = runner({"--frames=300", "--watch=5C78:w", "--break=FFFF"}, &status);
    EXPECT_EQ(out.rfind("watch 5C78 written by the instruction at ", 0), 0u) << out;
    // No stop: the usual last line alone.
    out = runner({"--frames=2", "--break=FFFF"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.rfind("model=48 frames=2 tstates=", 0), 0u) << out;

    char path[] = "/tmp/obtraceXXXXXX";
    int fd = mkstemp(path);
    close(fd);
    out = runner({"--frames=3", std::string("--trace=") + path, "--trace-frames=0-0"}, &status);
    EXPECT_EQ(status, 0) << out;
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    unlink(path);
    ASSERT_GT(lines.size(), 1000u);
    EXPECT_EQ(lines[0].rfind("0 0000 " + first + " ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" AF=FFFF BC=FFFF DE=FFFF HL=FFFF IX=FFFF IY=FFFF SP=FFFF"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("4 0001 ", 0), 0u) << lines[1];
    unsigned long long last = 0;
    sscanf(lines.back().c_str(), "%llu", &last);
    EXPECT_LT(last, 69888ull) << "frame 0 only";

    // Bad arguments.
    for (const char* bad : {"--watch=8000-7000", "--watch=8000:x", "--watch-port=zz", "--trace-frames=5-2",
                            "--break="}) {
        runner({bad}, &status);
        EXPECT_EQ(status, 2) << bad;
    }
    runner({"--break=nosuchlabel"}, &status);
    EXPECT_EQ(status, 1);
}

}  // namespace
