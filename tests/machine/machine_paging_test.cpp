// Memory map and paging of every model.
#include <gtest/gtest.h>
#include "machine_test_util.h"
#include "data/roms.h"
#include "disk/trdos.h"

// Boots a model, writes to its paging ports and checks which 16K page each quarter of the address
// space then reads and writes. MEMr and MEMw hold one pointer per quarter, so comparing them with
// bank(n) or an offset into rom proves the mapping without looking at the contents. The machine is
// global: state left by one test reaches the next, and an option such as ZX_ALTROMS has to be put
// back by the test that sets it.
static uint8_t* bank(int n) { return mem + n * 0x4000; }

TEST(MachinePaging, The48KIgnores0x7FFD) {
    boot_model(48);
    outport(0x7FFD, 0x07);
    // 0x20 is the lock bit alone, so the 48K behaves like a 128K already locked with bank 0 and
    // ROM 0.
    EXPECT_EQ(page128, 0x20);
    EXPECT_EQ(MEMr[3], bank(0));
    EXPECT_EQ(MEMr[0], rom);
}

TEST(MachinePaging, The128KLockHoldsUntilReset) {
    boot_model(128);
    outport(0x7FFD, 0x30);  // bank 0, ROM 1, lock
    EXPECT_EQ(MEMr[3], bank(0));
    EXPECT_EQ(MEMr[0], rom + 0x4000);
    outport(0x7FFD, 0x07);
    EXPECT_EQ(page128, 0x30);
    EXPECT_EQ(MEMr[3], bank(0));
    reset(1);
    // The same write that the lock refused now gets through.
    outport(0x7FFD, 0x07);
    EXPECT_EQ(MEMr[3], bank(7));
}

TEST(MachinePaging, Plus3RomSelectAndSpecialConfigurations) {
    boot_model(300);
    // Bit 2 here is the high bit of the ROM number and bit 4 of 0x7FFD the low one: 2 + 1 = 3, at
    // 3 * 0x4000.
    outport(0x1FFD, 0x04);
    outport(0x7FFD, 0x10);
    EXPECT_EQ(MEMr[0], rom + 0xC000);  // ROM 3
    EXPECT_EQ(memory_rom_number(), 3);

    // Bit 0 turns on all-RAM paging and bits 1-2 pick the row: 0x05 gives row 2, banks 4, 5, 6, 3.
    struct Case {
        uint8_t v;
        int banks[4];
    } cases[] = {{0x01, {0, 1, 2, 3}}, {0x03, {4, 5, 6, 7}}, {0x05, {4, 5, 6, 3}}, {0x07, {4, 7, 6, 3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        outport(0x1FFD, c.v);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(MEMr[i], bank(c.banks[i]));
            EXPECT_EQ(MEMw[i], bank(c.banks[i]));
        }
    }
    // With all RAM, a write to 0x0000 lands in bank 0.
    outport(0x1FFD, 0x01);
    poke_bytes(0x0000, {0x5A});
    EXPECT_EQ(bank(0)[0], 0x5A);
    // 0x7FFD still records the screen bank but leaves the map alone.
    outport(0x7FFD, 0x0F);
    EXPECT_EQ(page128, 0x0F);
    EXPECT_EQ(MEMr[3], bank(3));
    EXPECT_EQ(memory_screen(), bank(7));
    // Back to normal paging: 0x7FFD applies again.
    outport(0x1FFD, 0x00);
    EXPECT_EQ(MEMr[3], bank(7));
    EXPECT_EQ(MEMr[1], bank(5));
    EXPECT_EQ(MEMr[2], bank(2));
    EXPECT_EQ(MEMw[0], dum);
    EXPECT_EQ(MEMr[0], rom);  // 0x0F selects ROM 0
}

// A 48K program on the +2A/+3 locks paging; its writes to 0x1FFD then
// change nothing either: not the all-RAM map, not the ROM, not the latch.
TEST(MachinePaging, Plus2AAnd3LockAlsoHolds0x1FFD) {
    for (int model : {210, 300}) {
        SCOPED_TRACE(model);
        boot_model(model);
        static const uint8_t prog[] = {
            0xF3,                                      // DI
            0x01, 0xFD, 0x1F, 0x3E, 0x04, 0xED, 0x79,  // LD BC,0x1FFD; LD A,0x04 (ROM 3); OUT (C),A
            0x06, 0x7F, 0x3E, 0x30, 0xED, 0x79,        // LD B,0x7F; LD A,0x30 (ROM 1, lock); OUT (C),A
            0x06, 0x1F, 0x3E, 0x07, 0xED, 0x79,        // LD B,0x1F; LD A,0x07 (RAM 4,7,6,3); OUT (C),A
            0x3E, 0x00, 0xED, 0x79,                    // LD A,0x00 (ROM 1); OUT (C),A
            0x3E, 0x5A, 0x32, 0x00, 0x00,              // LD A,0x5A; LD (0x0000),A
            0x3A, 0x00, 0x00, 0x32, 0x00, 0x90,        // LD A,(0x0000); LD (0x9000),A
            0x76};                                     // HALT
        for (size_t i = 0; i < sizeof prog; i++) poke_bytes(uint16_t(0x8000 + i), {prog[i]});
        const uint8_t rom0 = rom[3 * 0x4000];
        start_at(0x8000);
        for (int f = 0; f < 2; f++) frame(-1, 1);
        ASSERT_TRUE(pins & Z80_HALT) << "the program ran to its HALT";
        EXPECT_EQ(page2a, 0x04);
        EXPECT_EQ(page128, 0x30);
        EXPECT_EQ(memory_rom_number(), 3);
        EXPECT_EQ(MEMr[0], rom + 0xC000);
        EXPECT_EQ(MEMw[0], dum);
        for (int i = 1; i < 4; i++) EXPECT_EQ(MEMr[i], bank(i == 1 ? 5 : i == 2 ? 2 : 0)) << i;
        EXPECT_EQ(peek_byte(0x9000), rom0) << "0x0000 reads the ROM";
        reset(1);
        outport(0x1FFD, 0x01);
        EXPECT_EQ(MEMr[0], bank(0)) << "a reset lifts the lock";
    }
}

TEST(MachinePaging, RomIsReadOnlyAndThe16KReadsBackItsScratchPage) {
    for (int model : {16, 48, 128, 300}) {
        SCOPED_TRACE(model);
        boot_model(model);
        uint8_t before = rom[0x100];
        // The complement differs in every bit, so a write that got through would show.
        poke_bytes(0x0100, {(uint8_t)~before});
        EXPECT_EQ(peek_byte(0x0100), before);
    }
    boot_model(16);
    poke_bytes(0x0123, {0x77});
    EXPECT_EQ(peek_byte(0x8123), 0x77);
    EXPECT_EQ(peek_byte(0xC123), 0x77);
}

TEST(MachinePaging, BootingAnotherModelKeepsRamButRemaps) {
    boot_model(128);
    // Bank 3 is outside the 48K's map, so after the second boot its byte can only be checked
    // through mem.
    outport(0x7FFD, 0x03);
    poke_bytes(0xC000, {0x42});
    EXPECT_EQ(bank(3)[0], 0x42);
    boot_model(48);
    EXPECT_EQ(bank(3)[0], 0x42);
    EXPECT_EQ(MEMr[0], rom);
    EXPECT_EQ(MEMr[1], bank(5));
    EXPECT_EQ(MEMr[2], bank(2));
    EXPECT_EQ(MEMr[3], bank(0));
    EXPECT_EQ(page128, 0x20);
}

TEST(MachinePaging, PentagonBootsWithTrdosAsRom2AndKeepsItThroughReset) {
    boot_model(129);
    EXPECT_EQ(ZX, 128);
    EXPECT_EQ(ZX_PENTAGON, 1);
    EXPECT_EQ(memcmp(rom, rompentagon128_, 32768), 0);
    EXPECT_EQ(memcmp(rom + 0x8000, trdos_rom(), 16384), 0);
    reset(1);
    EXPECT_EQ(ZX_PENTAGON, 1);
    EXPECT_EQ(frame_length(), 71680);
}

TEST(MachinePaging, PentagonPagesTrdosIntoThe48BasicRom) {
    boot_model(129);
    outport(0x7FFD, 0x10);  // 48 BASIC ROM
    EXPECT_EQ(MEMr[0], rom + 0x4000);
    // A JP to 0x3D2F pages TR-DOS in on the fetch; RAM code there returns to 0x8000.
    poke_bytes(0x8000, {0xC3, 0x2F, 0x3D});
    start_at(0x8000);
    // The JP takes 10 T-states and the opcode fetch at 0x3D2F another 4.
    for (int i = 0; i < 14; i++) run(1, 0, 1, 0, -1000, nullptr);
    EXPECT_EQ(MEMr[0], rom + 0x8000);
    start_at(0x8100);
    poke_bytes(0x8100, {0x00, 0x00});
    for (int i = 0; i < 8; i++) run(1, 0, 1, 0, -1000, nullptr);
    EXPECT_EQ(MEMr[0], rom + 0x4000);
}

TEST(MachinePaging, AlternativeRomsKeepThe48KCharacterSet) {
    ZX_ALTROMS = 1;
    boot_model(48);
    EXPECT_EQ(memcmp(rom, builtin_romse48, 0x3D00), 0);
    EXPECT_EQ(memcmp(rom + 0x3D00, rom48_ + 0x3D00, 768), 0);
    // The 16K keeps the original ROM even with the option on.
    boot_model(16);
    EXPECT_EQ(memcmp(rom, rom48_, 16384), 0);
    boot_model(128);
    EXPECT_EQ(memcmp(rom + 0x4000, builtin_romse48, 0x3D00), 0);
    EXPECT_EQ(memcmp(rom + 0x4000 + 0x3D00, rom48_ + 0x3D00, 768), 0);
    ZX_ALTROMS = 0;
    boot_model(48);
    EXPECT_EQ(memcmp(rom, rom48_, 16384), 0);
}

TEST(MachinePaging, RawRomFilesAreRecognisedByLengthAndFirstByte) {
    static uint8_t image[16384];
    memset(image, 0, sizeof image);
    image[0] = 0x00;
    EXPECT_EQ(rom_load(image, sizeof image), 0);
    image[0] = 0xF3;
    // The first byte is now accepted, so only the length can cause the refusal.
    EXPECT_EQ(rom_load(image, 1000), 0);
    // A nonzero border makes the 0 expected below prove that loading resets it.
    ZXBorderColor = 5;
    ASSERT_EQ(rom_load(image, sizeof image), 1);
    EXPECT_EQ(ZX, 48);
    EXPECT_EQ(ZXBorderColor, 0);
    EXPECT_EQ(cpu.PC, 0);
    EXPECT_EQ(memcmp(rom, image, sizeof image), 0);
}

TEST(MachinePaging, BasicModeNeedsARomPcAndEditorReturnAddresses) {
    boot_model(48);
    cpu.PC = 0x8000;
    cpu.SP = 0x9000;
    poke_bytes(0x9000, {0x2A, 0x0F});  // 0x0F2A: inside the editor
    // The return address fits, but PC is in RAM.
    EXPECT_EQ(is_basic_mode(), 0);
    cpu.PC = 0x10A8;
    EXPECT_EQ(is_basic_mode(), 1);
    poke_bytes(0x9000, {0x00, 0x80, 0x00, 0x80, 0x00});
    EXPECT_EQ(is_basic_mode(), 0);
    // A two-byte return address no longer fits below the top of memory.
    cpu.SP = 0xFFFF;
    EXPECT_EQ(is_basic_mode(), 0);
}
