// BASIC input mode: the letter-input variant of the 48 BASIC ROM and the rule
// that installs it once the editor's main loop is seen.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "machine_test_util.h"
#include "data/roms.h"
#include "tape/traps.h"

static bool real_rom(const char* slot) { return builtin_rom_is_substitute(slot) == 0; }


// One pass of the main loop as far as the machine sees it.
static void main_loop_frame(int* applied) {
    keys_frame_begin();
    if (ZX_KLMODE_PATCH_NEEDED && !ZX_PENTAGON) {
        rom_patch_klmode(cpu.PC);
        if (!ZX_KLMODE_PATCH_NEEDED) {
            ++*applied;
            EXPECT_EQ(nextkey, 38);  // ENTER redraws the editor
        }
    }
    keys_paste_frame();
    frame(-1, 1);
}

struct KlmodeTest : ::testing::Test {
    void SetUp() override {
        ZX_TURBOROM = 0;
        ZX_ALTROMS = 0;
    }
    void TearDown() override {
        ZX_KLMODE = 0;
        ZX_KLMODE_PATCH_NEEDED = 0;
        ZX_ALTROMS = 0;
    }
};

TEST_F(KlmodeTest, LettersTypedIntoThe48BasicEditorRunAsKeywords) {
    if (!real_rom("48")) GTEST_SKIP() << "needs the Sinclair 48K ROM (the build carries the substitute)";
    boot_model(48);
    int applied = 0;
    for (int f = 0; f < 150; f++) main_loop_frame(&applied);
    ZX_KLMODE = 1;  // the "KL" command
    ZX_KLMODE_PATCH_NEEDED = 1;
    for (int f = 0; f < 600 && ZX_KLMODE_PATCH_NEEDED; f++) main_loop_frame(&applied);
    ASSERT_EQ(applied, 1) << "the editor's wait for a key (0x15D4-0x1600) was never seen";
    EXPECT_TRUE(rom_patches & 2);
    EXPECT_EQ(peek_byte(0x5C6A) & 0x20, 0);
    // Spelled-out keywords, a keyword inside a string and one that runs into
    // a variable name ("total") stay letters.
    keys_paste("print 2+2\rprint len \"total\"\rlet total=7: print total\r");
    for (int f = 0; f < 900; f++) main_loop_frame(&applied);
    EXPECT_EQ(applied, 1);
    EXPECT_TRUE(cell_shows(rom48_ + 0x3D00, 0, 0, '4'));
    EXPECT_TRUE(cell_shows(rom48_ + 0x3D00, 0, 1, '5'));
    EXPECT_TRUE(cell_shows(rom48_ + 0x3D00, 0, 2, '7'));
    // A reset keeps the setting and installs the variant again; with the
    // setting off it puts the original ROM back.
    reset(1);
    EXPECT_EQ(ZX_KLMODE_PATCH_NEEDED, 1);
    EXPECT_TRUE(rom_patches & 2);
    ZX_KLMODE = 0;
    reset(1);
    EXPECT_EQ(ZX_KLMODE_PATCH_NEEDED, 0);
    EXPECT_EQ(rom_patches & 2, 0);
    EXPECT_EQ(memcmp(rom, rom48_, 16384), 0);
}

TEST_F(KlmodeTest, InstalledOnlyOverThe48BasicRomOfEachModel) {
    struct Case {
        int model;
        uint8_t p7ffd, p1ffd;  // paging of the 48 BASIC ROM
        uint16_t loop;
        int romno;
        const char* slot;
        bool installed;  // the Sinclair 128K ROM 1 has no unused space for the code
    };
    const Case cases[] = {
        {16, 0x20, 0, 0x15E1, 0, "48", true},
        {48, 0x20, 0, 0x1600, 0, "48", true},
        {128, 0x10, 0, 0x15E7, 1, "128", false},
        {300, 0x10, 0x04, 0x15DF, 3, "+3", true},
    };
    // A slot holding the substitute BASIC has no variant: the rule is seen
    // and the ROM is left alone.
    for (const Case& c : cases) {
        const bool real = real_rom(c.slot), installed = c.installed && real;
        SCOPED_TRACE(testing::Message() << c.model << (real ? "" : " (substitute ROM)"));
        boot_model(c.model);
        std::vector<uint8_t> before(rom, rom + 65536);
        ZX_KLMODE = 1;
        ZX_KLMODE_PATCH_NEEDED = 1;
        if (c.model >= 128) {
            // The 128 editor ROM (and the +3's ROM 0) is paged: nothing happens.
            rom_patch_klmode(c.loop);
            EXPECT_EQ(ZX_KLMODE_PATCH_NEEDED, 1);
            if (c.model >= 210) port_0x1ffd(c.p1ffd);
            port_0x7ffd(c.p7ffd);
        }
        rom_patch_klmode(0x10AD);  // in KEY-INPUT, which the variant changes
        EXPECT_EQ(ZX_KLMODE_PATCH_NEEDED, 1);
        rom_patch_klmode(0x1601);  // past the wait for a key
        EXPECT_EQ(ZX_KLMODE_PATCH_NEEDED, 1);
        EXPECT_EQ(memcmp(rom, before.data(), 65536), 0);
        poke_bytes(0x5C3B, {0xFF});
        poke_bytes(0x5C6A, {0xFF});
        rom_patch_klmode(c.loop);
        EXPECT_EQ(ZX_KLMODE_PATCH_NEEDED, 0);
        if (!installed) {
            EXPECT_EQ(rom_patches & 2, 0);
            EXPECT_EQ(memcmp(rom, before.data(), 65536), 0);
            continue;
        }
        EXPECT_TRUE(rom_patches & 2);
        EXPECT_EQ(peek_byte(0x5C3B), 0x0C);
        EXPECT_EQ(peek_byte(0x5C6A), 0xDF);
        // Only the 48 BASIC ROM changed.
        for (int r = 0; r < 4; r++) {
            bool same = memcmp(rom + r * 0x4000, before.data() + r * 0x4000, 0x4000) == 0;
            EXPECT_EQ(same, r != c.romno) << "ROM " << r;
        }
    }
}

TEST_F(KlmodeTest, KeywordModeTurboPatchAndForeignBasic) {
    if (!real_rom("48")) GTEST_SKIP() << "needs the Sinclair 48K ROM (the build carries the substitute)";
    boot_model(48);
    uint8_t clean05a6 = rom[0x05A6];
    rom_patch_turbo();
    ASSERT_TRUE(rom_patches & 1);
    // "KL" switching back to keywords still installs the variant and sets FLAGS2
    // bit 5; the turbo patch is applied once to the fresh image.
    ZX_KLMODE = 0;
    ZX_KLMODE_PATCH_NEEDED = 1;
    poke_bytes(0x5C3B, {0xFF});
    poke_bytes(0x5C6A, {0x00});
    rom_patch_klmode(0x1600);
    EXPECT_EQ(rom_patches, 3);
    EXPECT_EQ(peek_byte(0x5C3B), 0xF3);
    EXPECT_EQ(peek_byte(0x5C6A), 0x20);
    EXPECT_EQ(rom[0x05A6], (uint8_t)(clean05a6 / 2.6));
    EXPECT_EQ(rom[0x0581], 0x4E);
    // Another BASIC in the slot's place is left alone.
    boot_model(48);
    rom[0x1000] ^= 0xFF;
    std::vector<uint8_t> before(rom, rom + 16384);
    ZX_KLMODE = 1;
    ZX_KLMODE_PATCH_NEEDED = 1;
    rom_patch_klmode(0x1600);
    EXPECT_EQ(ZX_KLMODE_PATCH_NEEDED, 0);
    EXPECT_EQ(rom_patches & 2, 0);
    EXPECT_EQ(memcmp(rom, before.data(), 16384), 0);
    // An image without the expected routines gives no variant.
    std::vector<uint8_t> other(rom48_, rom48_ + 16384), out(16384);
    EXPECT_EQ(rom_klmode_variant(other.data(), out.data()), 1);
    other[0x19E8] = 0;
    EXPECT_EQ(rom_klmode_variant(other.data(), out.data()), 0);
}
