// Start-up images on the free OpenSE BASIC ROMs, which a machine without the
// Sinclair ROMs gets: its editor takes keywords spelled out letter by letter,
// and its 128K ROM 0 is a stub that pages in BASIC straight away.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config.h"
#include "data/roms.h"
#include "machine/machine.h"
#include "media/loader.h"
#include "media/startup.h"
#include "media_fixture.h"

using namespace media_test;

namespace {

const char* kDir = "/usr/share/spectrum-roms/";

std::vector<uint8_t> rom_file(const char* name) {
    std::vector<uint8_t> v = read_file(std::string(kDir) + name);
    return v.size() == 16384 ? v : std::vector<uint8_t>();
}

// Runs on the build's own images when they are the OpenSE set; otherwise puts
// the packaged OpenSE images into the 48, 128, +2 and Pentagon slots (ROM 0
// the stub, ROM 1 BASIC) for the test, and puts the slots back afterwards.
struct Startup : Machine {
    bool installed = false;
    void SetUp() override {
        Machine::SetUp();
        if (builtin_rom_is_substitute("48") == 1 && builtin_rom_is_substitute("128") == 1 &&
            builtin_rom_is_substitute("+3") == 1)
            return;
        std::vector<uint8_t> basic = rom_file("opense.rom"), stub = rom_file("opense-stub.rom");
        if (basic.empty() || stub.empty()) GTEST_SKIP() << "no OpenSE BASIC ROMs in " << kDir;
        std::vector<uint8_t> pair = stub;
        pair.insert(pair.end(), basic.begin(), basic.end());
        installed = true;
        ASSERT_TRUE(rom_slot_set(ROMSLOT_48, basic.data(), basic.size()));
        for (int slot : {ROMSLOT_128, ROMSLOT_PLUS2, ROMSLOT_PENTAGON})
            ASSERT_TRUE(rom_slot_set(slot, pair.data(), pair.size()));
        // +2A/+3: the stub as ROMs 0 and 2, BASIC as ROMs 1 and 3.
        std::vector<uint8_t> four = pair;
        four.insert(four.end(), pair.begin(), pair.end());
        ASSERT_TRUE(rom_slot_set(ROMSLOT_PLUS3, four.data(), four.size()));
        startup_forget();
    }
    void TearDown() override {
        if (installed) {
            for (int slot : {ROMSLOT_48, ROMSLOT_128, ROMSLOT_PLUS2, ROMSLOT_PENTAGON, ROMSLOT_PLUS3})
                rom_slot_reset(slot);
            startup_forget();
        }
        Machine::TearDown();
    }
};

// Both images of every model the OpenSE set runs leave the CPU in the tape
// loader of its BASIC ROM.
TEST_F(Startup, OpenSEWaitsInTheTapeLoader) {
    for (int model : {48, 128, 129, 200, 210, 300}) {
        for (int kind : {STARTUP_BAS, STARTUP_BIN}) {
            SCOPED_TRACE(testing::Message() << "model " << model << " kind " << kind);
            boot(model, 0);
            ASSERT_TRUE(startup_restore(kind));
            EXPECT_EQ(ZX | ZX_PENTAGON, model);
            for (int i = 0; i < 3; ++i) frame(-1, 1);
            EXPECT_GE(cpu.PC, 0x0556);
            EXPECT_LT(cpu.PC, 0x0605);
            EXPECT_EQ(memory_rom_number(), model >= 128 ? 1 : 0);
        }
    }
}

// A dropped tape starts itself: a BASIC program runs, a CODE block loads.
TEST_F(Startup, OpenSEDroppedTapeStartsItself) {
    // 10 BORDER 2: PAUSE 0
    std::vector<uint8_t> prog = {0, 10, 0, 0, 0xE7, '2', 0x0E, 0, 0, 2, 0, 0, ':', 0xF2, '0', 0x0E, 0, 0, 0, 0, 0, 0x0D};
    prog[2] = (uint8_t)(prog.size() - 4);
    std::vector<uint8_t> tap;
    tap_block(tap, 0, tap_header(0, "opense", (uint16_t)prog.size(), 10, (uint16_t)prog.size()));
    tap_block(tap, 0xFF, prog);
    write_file(path("game.tap"), tap);
    std::vector<uint8_t> code(300);
    for (size_t i = 0; i < code.size(); ++i) code[i] = (uint8_t)(i * 13 + 5);
    tap.clear();
    tap_block(tap, 0, tap_header(3, "opense", (uint16_t)code.size(), 0x8000, 0x8000));
    tap_block(tap, 0xFF, code);
    write_file(path("code.tap"), tap);
    for (int model : {48, 128, 300}) {
        SCOPED_TRACE(model);
        boot(model, 0);
        ASSERT_EQ(load(path("game.tap").c_str(), model), 2);
        ASSERT_TRUE(startup_ready(STARTUP_BAS));
        for (int i = 0; i < 600 && ZXBorderColor != 2; ++i) frame(-1, 1);
        EXPECT_EQ(ZXBorderColor, 2) << "the program did not run";

        boot(model, 0);
        memset(mem + 2 * 0x4000, 0, code.size());
        ASSERT_EQ(load(path("code.tap").c_str(), model), 2);
        ASSERT_TRUE(startup_ready(STARTUP_BIN));
        for (int i = 0; i < 800 && memcmp(mem + 2 * 0x4000, code.data(), code.size()); ++i) frame(-1, 1);
        EXPECT_EQ(memcmp(mem + 2 * 0x4000, code.data(), code.size()), 0) << "the CODE block did not load";
    }
}

}  // namespace
