/*
 * Checks which TR-DOS ROM the program picks: the user's file when it has the right length,
 * otherwise the built-in one, with an alert when neither is there. The fixture moves the process
 * into an empty scratch folder, because the ROM file is looked for relative to the working folder,
 * and collects alert text in g_alert through alert_hook.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/util.h"
#include "data/roms.h"
#include "disk/trdos.h"

static std::string g_alert;
static void catch_alert(const char* text) { g_alert = text; }

// Runs in a scratch folder, as the program runs in its own folder.
class TrdosRom : public ::testing::Test {
  protected:
    std::string old_cwd, dir;
    void SetUp() override {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        old_cwd = buf;
        char tmpl[] = "/tmp/orbelune_trdos_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        alert_hook = catch_alert;
        g_alert.clear();
        trdos_rom_reread();
    }
    void TearDown() override {
        // Cleanup goes from the inside out: rmdir removes only empty folders, and these relative
        // paths need the process to be still in the scratch folder.
        unlink(TRDOS_ROM_FILE);
        rmdir(".Orbelune");
        alert_hook = nullptr;
        EXPECT_EQ(chdir(old_cwd.c_str()), 0);
        rmdir(dir.c_str());
        trdos_rom_reread();
    }
};

TEST_F(TrdosRom, MissingRomIsReportedWithWhereToPutIt) {
    EXPECT_EQ(trdos_rom_override(), nullptr);
    EXPECT_EQ(trdos_rom(), builtin_romtrdos);
    // The built-in ROM may be absent from a build, so the expected result and alert follow
    // builtin_romtrdos_present.
    EXPECT_EQ(trdos_check_rom(), builtin_romtrdos_present ? 1 : 0);
    if (!builtin_romtrdos_present) {
        EXPECT_NE(g_alert.find(".Orbelune/Orbelune.trdos"), std::string::npos) << g_alert;
        EXPECT_NE(g_alert.find("16 KiB"), std::string::npos);
    } else {
        EXPECT_TRUE(g_alert.empty());
    }
}

TEST_F(TrdosRom, UserFileOfTheRightLengthIsUsed) {
    ASSERT_TRUE(make_folder(".Orbelune"));
    std::vector<uint8_t> rom(16384);
    for (size_t i = 0; i < rom.size(); i++) rom[i] = (uint8_t)(i * 3);
    ASSERT_TRUE(writefile(TRDOS_ROM_FILE, rom.data(), 1000));  // wrong length: ignored
    EXPECT_EQ(trdos_rom_override(), nullptr);
    ASSERT_TRUE(writefile(TRDOS_ROM_FILE, rom.data(), rom.size()));
    EXPECT_EQ(trdos_check_rom(), 1);  // looks again when a disk goes in
    EXPECT_TRUE(g_alert.empty());
    const uint8_t* got = trdos_rom();
    ASSERT_NE(got, builtin_romtrdos);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 16384), rom);
}
