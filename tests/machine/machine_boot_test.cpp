// Every model boots its ROM to the start screen; the runner types into BASIC.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <unistd.h>
#include "machine_test_util.h"
#include "app/util.h"
#include "data/roms.h"

static bool real_rom(const char* slot) { return builtin_rom_is_substitute(slot) == 0; }

static uint32_t screen_crc(void) { return crc32(0, memory_screen(), 6912); }


struct BootCase {
    int model;
    const char* slot;
    uint32_t crc;  // screen after 3 seconds with the Sinclair ROMs
    // The copyright lines the ROM prints on its start screen ("@" is the
    // copyright sign), from row 22 on, read with the character set of the
    // model's 48 BASIC ROM at that offset in its ROM image.
    const char* copyright[2];
    uint32_t font;
};

TEST(MachineBoot, EveryModelReachesItsStartScreen) {
    const BootCase cases[] = {
        {16, "48", 0x8E92DAC8, {"", "@ 1982 Sinclair Research Ltd"}, 0x3D00},
        {48, "48", 0x8E92DAC8, {"", "@ 1982 Sinclair Research Ltd"}, 0x3D00},
        {128, "128", 0x482C810B, {"", "@ 1986 Sinclair Research Ltd"}, 0x7D00},
        {200, "+2", 0xA0101522, {"@1986, @1982 Amstrad Consumer", "              Electronics plc"}, 0x7D00},
        {210, "+3", 0x42AA2DD1, {"@1982, 1986, 1987 Amstrad Plc.", ""}, 0xFD00},
        {300, "+3", 0xEB141AB1, {"@1982, 1986, 1987 Amstrad Plc.", ""}, 0xFD00},
        {129, "128", 0x482C810B, {"", "@ 1986 Sinclair Research Ltd"}, 0x7D00},
    };
    int texts_checked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        boot_model(c.model);
        for (int f = 0; f < 150; f++) {
            keys_frame_begin();
            frame(-1, 1);
        }
        // The substitute BASIC does not run on a 16K at all.
        if (c.model == 16 && !real_rom(c.slot)) continue;
        // The ROM is waiting for a key: executing in ROM with interrupts on.
        EXPECT_LE(cpu.PC, 0x3FFF);
        EXPECT_EQ(cpu.IFF1, 1);
        uint32_t crc = screen_crc();
        printf("model %d screen_crc=%08X\n", c.model, crc);
        if (!real_rom(c.slot)) {
            printf("model %d: substitute ROM, start screen text not checked\n", c.model);
            continue;
        }
        // Without a Pentagon ROM pair of its own the Pentagon runs the 128K pair.
        bool own_pair = memcmp(builtin_rompentagon, builtin_rom128, 32768) != 0;
        if (c.model == 129 && own_pair) continue;
        // The ROM's own text, found on the screen with the ROM's own glyphs.
        for (int i = 0; i < 2; i++) {
            std::string want = std::string(c.copyright[i]) + std::string(32 - strlen(c.copyright[i]), ' ');
            if (!c.copyright[i][0]) continue;
            EXPECT_EQ(screen_row_text(rom + c.font, 22 + i), want) << "row " << 22 + i;
        }
        texts_checked++;
        EXPECT_EQ(crc, c.crc);
    }
    if (!texts_checked) GTEST_SKIP() << "needs the Sinclair ROMs to read their start screens";
}

static std::string run_runner(const std::vector<std::string>& args) {
    std::vector<const char*> argv = {ORBELUNE_RUNNER};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    static char out[4096];
    int rc = run_program(argv.data(), out, sizeof out);
    EXPECT_EQ(rc, 0);
    return out;
}

TEST(MachineBoot, RunnerTypesIntoBasicAndWritesItsFiles) {
    if (!real_rom("48")) GTEST_SKIP() << "the build carries a substitute 48K ROM";
    char dir[] = "/tmp/orbelune-run-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string scr = std::string(dir) + "/s.scr", png = std::string(dir) + "/s.png";
    std::string out = run_runner({"--model=48", "--frames=250", "--type=p2+2\\n", "--scr=" + scr, "--png=" + png});
    EXPECT_NE(out.find("model=48 frames=250 tstates=17472000 "), std::string::npos) << out;
    size_t size = 0;
    uint8_t* screen = (uint8_t*)readfile(scr.c_str(), &size);
    ASSERT_TRUE(screen);
    ASSERT_EQ(size, 6912u);
    // PRINT 2+2 leaves 4 in the top-left cell.
    boot_model(48);
    memcpy(memory_screen(), screen, 6912);
    EXPECT_TRUE(cell_shows(rom + 0x3D00, 0, 0, '4'));
    char crc[16];
    snprintf(crc, sizeof crc, "%08X", crc32(0, screen, 6912));
    EXPECT_NE(out.find(std::string("screen_crc=") + crc), std::string::npos);
    free(screen);
    uint8_t* pic = (uint8_t*)readfile(png.c_str(), &size);
    ASSERT_TRUE(pic);
    EXPECT_GT(size, 8u);
    EXPECT_EQ(memcmp(pic, "\x89PNG", 4), 0);
    free(pic);
    unlink(scr.c_str());
    unlink(png.c_str());
    rmdir(dir);
}

TEST(MachineBoot, RunnerRejectsWhatItCannotDo) {
    const char* argv[] = {ORBELUNE_RUNNER, "--model=47", nullptr};
    EXPECT_EQ(run_program(argv), 2);
}

TEST(MachineBoot, RunnerLoadsMediaAndWritesTheStateFile) {
    char dir[] = "/tmp/orbelune-media-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string in = std::string(dir) + "/pic.scr", out = std::string(dir) + "/out.scr",
                sav = std::string(dir) + "/state.sav";
    static uint8_t pic[6912];
    for (int i = 0; i < 6912; i++) pic[i] = (uint8_t)(i * 7);
    ASSERT_TRUE(writefile(in.c_str(), pic, sizeof pic));
    run_runner({"--frames=20", "--scr=" + out, "--sav=" + sav, in});
    size_t size = 0;
    uint8_t* shown = (uint8_t*)readfile(out.c_str(), &size);
    ASSERT_TRUE(shown);
    ASSERT_EQ(size, sizeof pic);
    EXPECT_EQ(memcmp(shown, pic, sizeof pic), 0);
    free(shown);
    EXPECT_TRUE(is_file(sav.c_str()));
    // A medium that cannot be read ends with status 1 and writes nothing.
    std::string missing = std::string(dir) + "/missing.tap";
    const char* argv[] = {ORBELUNE_RUNNER, missing.c_str(), nullptr};
    EXPECT_EQ(run_program(argv), 1);
    unlink(in.c_str());
    unlink(out.c_str());
    unlink(sav.c_str());
    rmdir(dir);
}
