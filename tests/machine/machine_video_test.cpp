// Attribute decoding, ULAplus and the picture filters.
#include <gtest/gtest.h>
#include <cstdio>
#include <unistd.h>
#include "machine_test_util.h"
#include "app/util.h"

// One buffer serves all draws: the pointer that draw() returns is this array, so check its pixels
// before the next draw() zeroes and refills them.
static uint32_t px[8];
static uint32_t* draw(uint8_t bits, uint8_t attr) {
    for (auto& p : px) p = 0;
    draw_8_pixels(px, ZXPalette, px, px + 8, bits, attr);
    return px;
}

TEST(MachineVideo, AttributeDecoding) {
    ula_reset();
    palette_use(0, 1);
    ZXFlashFlag = 0;
    // 0x47 is 01 000 111: BRIGHT adds 8 to both colours, so ink 7 becomes entry 15 and paper 0
    // becomes entry 8. The set bits of 0xF0 are the left four pixels.
    uint32_t* p = draw(0xF0, 0x47);  // BRIGHT, paper 0, ink 7
    for (int i = 0; i < 4; i++) EXPECT_EQ(p[i], ZXPalette[15]);
    for (int i = 4; i < 8; i++) EXPECT_EQ(p[i], ZXPalette[8]);
    // FLASH swaps ink and paper in the second phase.
    p = draw(0xFF, 0xB8);
    // 0xB8 is FLASH with paper 7 and ink 0; with all bits set, only ink shows.
    EXPECT_EQ(p[0], ZXPalette[0]);
    ZXFlashFlag = 1;
    p = draw(0xFF, 0xB8);
    EXPECT_EQ(p[0], ZXPalette[7]);
    // The end of the canvas cuts a write short.
    for (auto& q : px) q = 0;
    // The limit px + 3 is exclusive: px[2] is the last pixel written and px[3] keeps its 0.
    draw_8_pixels(px, ZXPalette, px, px + 3, 0xFF, 2);
    EXPECT_EQ(px[2], ZXPalette[2]);
    EXPECT_EQ(px[3], 0u);
    ZXFlashFlag = 0;
}

TEST(MachineVideo, UlaplusPaletteModeAndGrayscale) {
    ula_reset();
    // Values are GGGRRRBB and pixels 0xAABBGGRR. Each channel is a 3-bit level shifted left by 5;
    // blue's missing low bit is set when either of its bits is, so 0x01 gives level 3 (0x60) and
    // 0x03 gives level 7 (0xE0).
    struct Case {
        uint8_t v;
        uint32_t rgb;
    } cases[] = {{0x1C, 0xFF0000E0}, {0x03, 0xFFE00000}, {0x01, 0xFF600000}, {0xE0, 0xFF00E000}, {0x00, 0xFF000000}};
    for (const auto& c : cases) {
        ulaplus_select(0x05);
        ulaplus_write(c.v);
        EXPECT_EQ(ZXPalette[5], c.rgb) << std::hex << (int)c.v;
    }
    ulaplus_select(0x40);
    ulaplus_write(0x03);  // enabled + grayscale
    EXPECT_TRUE(ulaplus_enabled);
    ulaplus_select(0x09);
    // In grayscale the byte is the level of all three channels; as a colour, 0x80 would be green
    // alone.
    ulaplus_write(0x80);
    EXPECT_EQ(ZXPalette[9], 0xFF808080u);
    // A mode-group read returns the mode register, not register 1.
    ulaplus_select(0x41);
    EXPECT_EQ(ulaplus_read(), 0x03);
    ulaplus_select(0x09);
    EXPECT_EQ(ulaplus_read(), 0x80);
    // Table 3 for attribute 0xC0, and no FLASH.
    ZXPalette[48] = 0xFF111111;
    ZXPalette[56] = 0xFF222222;
    ZXFlashFlag = 1;
    uint32_t* p = draw(0x80, 0xC0);
    EXPECT_EQ(p[0], 0xFF111111u);
    EXPECT_EQ(p[1], 0xFF222222u);
    ZXFlashFlag = 0;
    // Reset switches ULAplus off and reloads the standard colours.
    boot_model(48);
    EXPECT_FALSE(ulaplus_enabled);
    EXPECT_EQ(ZXPalette[1], ZXPalettes[ZX_PALETTE][1]);
}

TEST(MachineVideo, UlaplusPortsPerModel) {
    boot_model(48);
    ZX_ULAPLUS = 1;
    outport(0xBF3B, 0x40);
    outport(0xFF3B, 0x01);
    EXPECT_TRUE(ulaplus_enabled);
    EXPECT_EQ(inport_(0xFF3B), 0x01);
    boot_model(128);
    ZX_ULAPLUS = 1;
    outport(0xBF3B, 0x02);
    outport(0xFF3B, 0x1C);
    EXPECT_EQ(ZXPalette[2], 0xFF0000E0u);
    ZX_ULAPLUS = 0;
}

TEST(MachineVideo, GrainOnlyAddsItsOwnBits) {
    static uint32_t pic[1000];
    for (auto& p : pic) p = 0xFF000000;
    // 6 is binary 110, so grain may set only bits 1 and 2, equally in each channel; over 1000
    // pixels both must turn up.
    grain(pic, 1000, (int)(10 * 0.63));  // 6
    uint32_t seen_bits = 0;
    for (auto p : pic) {
        uint8_t r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
        EXPECT_EQ(r, g);
        EXPECT_EQ(r, b);
        EXPECT_EQ(r & ~6, 0);
        seen_bits |= r;
    }
    EXPECT_EQ(seen_bits, 6u);
    ZX_GRAIN = 1;  // 0.63 rounds down: no grain
    for (int i = 0; i < CANVAS_W * CANVAS_H; i++) canvas_pixels[i] = 0xFF000000;
    ZX_RF = 0;
    ula_post();
    for (int i = 0; i < CANVAS_W * CANVAS_H; i++) ASSERT_EQ(canvas_pixels[i], 0xFF000000u);
    ZX_GRAIN = 0;
}

TEST(MachineVideo, RfLookKeepsBlackAndDarkensOthers) {
    for (int i = 0; i < CANVAS_W * CANVAS_H; i++) canvas_pixels[i] = (i & 1) ? 0xFFFFFFFF : 0xFF000000;
    ZX_RF = 1;
    int flick = flick_hz;
    ula_post();
    EXPECT_NE(flick, flick_hz);
    // Scanlines dim even rows; odd rows outside the blurred paper keep white.
    EXPECT_LT(canvas_pixels[0 * CANVAS_W + 1] & 0xFF, 0xFFu);
    // Index parity made this pixel white, as it did the one in row 0.
    EXPECT_EQ(canvas_pixels[1 * CANVAS_W + 1], 0xFFFFFFFFu);
    for (int i = 0; i < CANVAS_W * CANVAS_H; i++) ASSERT_EQ(canvas_pixels[i] >> 24, 0xFFu);
    ZX_RF = 0;
}

TEST(MachineVideo, PalettesAndExternalFiles) {
    char dir[] = "/tmp/orbelune-pal-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    char old[4096];
    // Accepted palettes are stored under a relative path, so the test works in a scratch directory
    // and must remember where to return.
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(chdir(dir), 0);
    palette_use(26, 1);
    EXPECT_EQ(ZX_BLOOM, 90);
    EXPECT_STREQ(ZXPaletteNames[27], "90Amber\n");
    EXPECT_EQ(ZXPalettes[0][1], 0xFFAC0000u);  // 0000AC: blue
    uint8_t zeros[48] = {};
    EXPECT_TRUE(pal_loadbin(zeros, 48));
    for (int i = 0; i < 16; i++) EXPECT_EQ(ZXPalettes[33][i], 0xFF000000u);
    uint8_t words[64];
    for (int i = 0; i < 64; i++) words[i] = (uint8_t)i;
    EXPECT_TRUE(pal_loadbin(words, 64));
    // 64 bytes are 16 entries of four: entry 1 is 04 05 06 07, whose last byte gives way to alpha
    // 0xFF. The 48-byte form has three per entry.
    EXPECT_EQ(ZXPalettes[33][1], 0xFF060504u);
    // A 47-byte file is refused and the stored palette stays as it was.
    EXPECT_FALSE(pal_loadbin(words, 47));
    size_t size = 0;
    char* kept = readfile(".Orbelune/Orbelune.pal", &size);
    ASSERT_TRUE(kept);
    EXPECT_EQ(size, 64u);
    free(kept);
    EXPECT_TRUE(pal_load(".Orbelune/Orbelune.pal"));
    EXPECT_FALSE(pal_load("missing.pal"));
    palette_use(0, 1);
    ASSERT_EQ(chdir(old), 0);
    std::string cmd = std::string(dir);
    // rmdir() removes only empty directories, so the file goes first, then the inner folder.
    unlink((cmd + "/.Orbelune/Orbelune.pal").c_str());
    rmdir((cmd + "/.Orbelune").c_str());
    rmdir(dir);
}
