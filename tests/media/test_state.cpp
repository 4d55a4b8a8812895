// State file round trips and quick-save slots.
#include "media/state.h"
#include "media_fixture.h"
#include "sound/ay.h"
#include "sound/beeper.h"
#include "data/roms.h"

using namespace media_test;

namespace {

struct State : Machine {};

// A program that keeps changing RAM, the border and the beeper.
void load_busy_program(void) {
    static const uint8_t prog[] = {0x21, 0x00, 0x90,        // LD HL,0x9000
                                   0x3E, 0x00,              // LD A,0
                                   0xD3, 0xFE,              // loop: OUT (0xFE),A
                                   0x77, 0x23, 0x3C,        // LD (HL),A; INC HL; INC A
                                   0xE6, 0x1F,              // AND 0x1F
                                   0x18, 0xF7};             // JR loop
    for (size_t i = 0; i < sizeof prog; ++i) MEMw[2][i] = prog[i];
    z80_prefetch(&cpu, 0x8000);
    pins = 0;
}

std::vector<uint32_t> ports_of(const std::vector<uint8_t>& f) {
    std::vector<uint32_t> out;
    for (size_t p = 52; p + 2 <= f.size(); p += 4) {
        uint32_t port = (uint32_t)(f[p] << 8 | f[p + 1]);
        if (port == 0) break;
        out.push_back(port << 16 | (uint32_t)(f[p + 2] << 8 | f[p + 3]));
    }
    return out;
}

TEST_F(State, ExportImportRestoresTheMachine) {
    boot(128, 0);
    for (int b = 0; b < 8; ++b) memset(mem + b * 0x4000, b * 17 + 1, 0x4000);
    outport(0x7FFD, 0x36);  // bank 6, ROM 1, locked
    for (int r = 0; r < 16; ++r) { outport(0xFFFD, (uint8_t)r); outport(0xBFFD, (uint8_t)(r + 40)); }
    outport(0xFFFD, 9);
    port_0x00fe(2);
    cpu.AF = 0x1234; cpu.HL2 = 0xBEEF; cpu.IX = 0x4242; cpu.PC = 0x8123; cpu.SP = 0x7FF0;
    cpu.IR = 0x3F55; cpu.IM = 2; cpu.IFF1 = cpu.IFF2 = 1; cpu.WZ = 0x1111; cpu.Q = 0xA5;
    z80_t saved = cpu;
    FILE* f = fopen(path("Orbelune.sav").c_str(), "wb");
    ASSERT_EQ(export_state(f), 128);
    fclose(f);
    std::vector<uint8_t> file = read_file(path("Orbelune.sav"));
    std::vector<uint32_t> ports = ports_of(file);
    ASSERT_EQ(ports.size(), 2u + 1 + 32 + 1 + 32);
    EXPECT_EQ(ports[0], 0x00FE0002u);
    EXPECT_EQ(ports[1], 0x7FFD0036u);
    EXPECT_EQ(ports[2], 0xFFFD00FEu);   // the chip that is not active first
    EXPECT_EQ(ports[35], 0xFFFD00FFu);  // then the active one
    EXPECT_EQ(ports.back(), 0xBFFD0000u + 40 + 9);  // its selected register comes last

    boot(48, 0);
    memset(mem, 0, 0x40000);
    f = fopen(path("Orbelune.sav").c_str(), "rb");
    ASSERT_EQ(import_state(f, 1), 128);
    fclose(f);
    EXPECT_EQ(ZX, 128);
    EXPECT_EQ(page128, 0x36);
    EXPECT_EQ(MEMr[3], mem + 6 * 0x4000);
    EXPECT_EQ(MEMr[0], rom + 0x4000);
    EXPECT_EQ(ZXBorderColor, 2);
    EXPECT_EQ(ay_current_reg[0], 9);
    EXPECT_EQ(ay_registers[0][3], 43);
    EXPECT_EQ(cpu.AF, saved.AF);
    EXPECT_EQ(cpu.HL2, saved.HL2);
    EXPECT_EQ(cpu.IX, saved.IX);
    EXPECT_EQ(cpu.PC, saved.PC);
    EXPECT_EQ(cpu.SP, saved.SP);
    EXPECT_EQ(cpu.IR, saved.IR);
    EXPECT_EQ(cpu.WZ, saved.WZ);
    EXPECT_EQ(cpu.IM, 2);
    EXPECT_EQ(cpu.Q, 0xA5);
    for (int b = 0; b < 8; ++b) EXPECT_EQ(mem[b * 0x4000 + 100], b * 17 + 1) << b;

    // Q rides in the high byte of the interrupt mode word; a file written
    // before it had 0 there and loads with Q = 0.
    ASSERT_EQ(file[28], 0xA5);
    ASSERT_EQ(file[29], 2);
    file[28] = 0;
    write_file(path("old.sav"), file);
    f = fopen(path("old.sav").c_str(), "rb");
    ASSERT_EQ(import_state(f, 1), 128);
    fclose(f);
    EXPECT_EQ(cpu.Q, 0);
    EXPECT_EQ(cpu.IM, 2);
}

// A state saved at a frame's end that falls inside an instruction (the
// program is kept at the quit, whatever the CPU was doing) carries on with
// that instruction exactly, whatever the machine did before the import.
TEST_F(State, AnInstructionCutByTheFrameEndGoesOnAfterTheImport) {
    // IX-indexed read-modify-writes in a loop: most frame ends fall inside one
    static const uint8_t prog[] = {0xF3,                    // DI
                                   0xDD, 0x21, 0x00, 0x90,  // LD IX,0x9000
                                   0xDD, 0x34, 0x05,        // loop: INC (IX+5)
                                   0xDD, 0x7E, 0x05,        // LD A,(IX+5)
                                   0xDD, 0x86, 0x01,        // ADD A,(IX+1)
                                   0xDD, 0x77, 0x02,        // LD (IX+2),A
                                   0xDD, 0x23,              // INC IX
                                   0x18, 0xF0};             // JR loop
    int cut = 0;
    for (int attempt = 0; attempt < 8 && cut < 3; ++attempt) {
        boot(48, 0);
        for (size_t i = 0; i < sizeof prog; ++i) MEMw[2][i] = prog[i];
        z80_prefetch(&cpu, 0x8000);
        pins = 0;
        // a frame end inside an indexed instruction, a different one each attempt
        int frames = 0;
        for (int skip = attempt; frames < 200; ++frames) {
            frame(-1, 1);
            if (cpu.decode_step != 0 && cpu.index_select != 0 && skip-- == 0) break;
        }
        if (frames == 200) continue;
        ++cut;
        FILE* f = fopen(path("cut.sav").c_str(), "wb");
        ASSERT_EQ(export_state(f), 48);
        fclose(f);
        for (int i = 0; i < 5; ++i) frame(-1, 1);
        z80_t want = cpu;
        std::vector<uint8_t> ram(mem, mem + 0x10000);
        // another machine in the middle of something else
        boot(128, 0);
        load_busy_program();
        frame(-1, 1);
        f = fopen(path("cut.sav").c_str(), "rb");
        ASSERT_EQ(import_state(f, 1), 48);
        fclose(f);
        for (int i = 0; i < 5; ++i) frame(-1, 1);
        EXPECT_EQ(cpu.PC, want.PC) << "attempt " << attempt;
        EXPECT_EQ(cpu.IX, want.IX) << "attempt " << attempt;
        EXPECT_EQ(cpu.AF, want.AF) << "attempt " << attempt;
        EXPECT_TRUE(std::equal(ram.begin(), ram.end(), mem)) << "attempt " << attempt << ": RAM differs";
    }
    EXPECT_EQ(cut, 3) << "no frame ended inside an indexed instruction";
}

TEST_F(State, RefusedAndDamagedFiles) {
    boot(48, 0);
    FILE* f = fopen(path("a.sav").c_str(), "wb");
    ASSERT_EQ(export_state(f), 48);
    fclose(f);
    std::vector<uint8_t> file = read_file(path("a.sav"));
    EXPECT_EQ(ports_of(file).size(), 1u);  // the 48K writes only the border
    // ... then the banks, then the decoder's state (tag, five words, two pin words)
    EXPECT_EQ(file.size(), 52u + 4 + 2 + 20 * (2 + 16384) + 4 + 5 * 2 + 2 * 8);

    // Another format: nothing changes.
    mem[5 * 0x4000] = 0x99;
    write_file(path("b.sav"), {'P', 'K', 3, 4, 0, 0});
    f = fopen(path("b.sav").c_str(), "rb");
    EXPECT_EQ(import_state(f, 1), 0);
    fclose(f);
    EXPECT_EQ(mem[5 * 0x4000], 0x99);

    // A bank longer than 16384 bytes fills the bank and skips the rest; a
    // truncated file reports the short read.
    std::vector<uint8_t> longer = file;
    size_t first_ram = 52 + 4 + 2 + 4 * (2 + 16384);  // header, border, end of the ports, ROM banks
    longer[first_ram] = 0x40; longer[first_ram + 1] = 0x10;  // 0x4010
    longer.insert(longer.begin() + first_ram + 2 + 16384, 16, 0xEE);
    write_file(path("c.sav"), longer);
    f = fopen(path("c.sav").c_str(), "rb");
    EXPECT_EQ(import_state(f, 1), 48);
    fclose(f);
    write_file(path("d.sav"), std::vector<uint8_t>(file.begin(), file.begin() + 5000));
    f = fopen(path("d.sav").c_str(), "rb");
    alerts().clear();
    EXPECT_EQ(import_state(f, 1), 0);
    fclose(f);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0], ".sav import errors");
}

struct RunResult {
    std::vector<uint8_t> ram;
    z80_t regs;
    std::vector<float> audio;
};
RunResult run_frames(int n) {
    RunResult r;
    for (int i = 0; i < n; ++i) {
        frame(-1, 1);
        r.audio.push_back(buzz.sample);
        r.audio.push_back(buzz.filter_sum);
    }
    r.ram.assign(mem, mem + 0x40000);
    r.regs = cpu;
    return r;
}

TEST_F(State, QuickSaveRunsTheSameFramesAgain) {
    for (int model : {48, 128, 300}) {
        boot(model, 0);
        load_busy_program();
        run_frames(3);
        ASSERT_TRUE(quicksave(0));
        RunResult first = run_frames(5);
        ASSERT_TRUE(quickload(0));
        RunResult second = run_frames(5);
        EXPECT_EQ(first.ram, second.ram) << model;
        EXPECT_EQ(memcmp(&first.regs, &second.regs, sizeof(z80_t)), 0) << model;
        EXPECT_EQ(first.audio, second.audio) << model;
    }
    EXPECT_EQ(quicksave(11), nullptr);
    // An empty slot changes nothing.
    mem[0x9000] = 0x42;
    uint16_t pc = cpu.PC;
    EXPECT_EQ(quickload(7), nullptr);
    EXPECT_EQ(quickload(200), nullptr);
    EXPECT_EQ(mem[0x9000], 0x42);
    EXPECT_EQ(cpu.PC, pc);
}

}  // namespace

namespace {

// A slot saved on one model and loaded after another model was booted (a
// disk dropped in between) brings back the saved machine with its ROMs.
TEST_F(State, QuickLoadAfterAnotherModelWasBooted) {
    boot(48, 0);
    load_busy_program();
    run_frames(3);
    ASSERT_TRUE(quicksave(0));
    RunResult first = run_frames(5);
    boot(300, 0);
    run_frames(2);
    ASSERT_TRUE(quickload(0));
    EXPECT_EQ(ZX, 48);
    EXPECT_EQ(MEMr[0][0x38], builtin_rom48[0x38]);
    EXPECT_EQ(memcmp(MEMr[0], builtin_rom48, 0x4000), 0) << "the 48K runs on the ROM of the model booted last";
    RunResult second = run_frames(5);
    EXPECT_EQ(memcmp(&first.regs, &second.regs, sizeof(z80_t)), 0);
    EXPECT_EQ(first.ram, second.ram);
}

}  // namespace
