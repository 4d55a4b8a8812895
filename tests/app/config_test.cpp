/*
 * Checks how settings pass between the global variables and .Orbelune/Orbelune.ini, and when ROM
 * files beside it replace the built-in images. The Config tests write the ini by hand or through
 * save_config(), call load_config() and then look at the globals. Those globals outlive a test:
 * SetUp resets some, and tests that change others put them back themselves. File names are
 * relative, so everything depends on the working directory SetUp enters.
 */
#include "app/config.h"
#include "app/util.h"
#include "data/roms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {
// Runs each test in a fresh folder with the settings back at their defaults.
class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/orbelune-config-XXXXXX";
    dir = mkdtemp(tmpl);
    getcwd(old, sizeof old);
    chdir(dir.c_str());
    make_folder(".Orbelune");
    ZX = 128, ZX_PENTAGON = 0, ZX_FN[1] = 0, ZX_PALETTE = 0, ZX_ZOOM = 4;
    set_text(&ZX_MEDIA, nullptr);
    set_text(&ZX_TITLE, nullptr);
    set_text(&ZX_FOLDER, nullptr);
    for (int i = 0; i < ROMSLOT_COUNT; ++i) rom_slot_reset(i);
  }
  void TearDown() override {
    // The folder is left before it is deleted; otherwise the next SetUp would call getcwd in a
    // directory that is gone.
    chdir(old);
    const char* argv[] = {"rm", "-rf", dir.c_str(), nullptr};
    run_program(argv);
  }
  // A failed ASSERT here returns from this helper only; the calling test is marked failed but runs
  // on.
  void ini(const std::string& text) {
    ASSERT_TRUE(writefile(".Orbelune/Orbelune.ini", text.data(), text.size()));
  }
  std::string dir;
  char old[4096];
};
}  // namespace

TEST_F(Config, ModelPentagonBitAndLowerCaseKeys) {
  // 129 is 128 with bit 0 set, which loads as model 128 plus the Pentagon flag. The ZX_ZOOM2 line
  // must not be taken for ZX_ZOOM, or the zoom would become 7.
  ini("zx=129\nzx_fn[1]=1112493908\nZX_ZOOM=abc\nZX_ZOOM2=7\ngarbage line\n");
  load_config();
  EXPECT_EQ(ZX, 128);
  EXPECT_EQ(ZX_PENTAGON, 1);
  EXPECT_EQ(ZX_FN[1], 0x424F4F54);  // "BOOT"
  EXPECT_EQ(ZX_ZOOM, 4);            // not a number: default kept
  // ZX_PENTAGON is still 1 from the first load, so the 0 below shows that an even model number
  // clears it.
  ini("ZX=48\n");
  load_config();
  EXPECT_EQ(ZX, 48);
  EXPECT_EQ(ZX_PENTAGON, 0);
}

TEST_F(Config, MediaPathsCatalogueReferencesAndLongTexts) {
  std::string longtitle(200, 'T');
  ini("ZX_MEDIA=games/x.tap@5\nZX_TITLE=" + longtitle + "\nZX_FOLDER=./\n");
  load_config();
  std::string media = ZX_MEDIA;
  EXPECT_EQ(media[0], '/');
  EXPECT_TRUE(strendi(ZX_MEDIA, "/games/x.tap@5"));
  EXPECT_EQ(strlen(ZX_TITLE), 127u);  // cut when read
  EXPECT_EQ(std::string(ZX_FOLDER), std::string(normpath(".")));
  save_config();
  size_t n;
  char* text = readfile(".Orbelune/Orbelune.ini", &n);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(strstr(text, "\nZX_MEDIA=games/x.tap@5\n"), nullptr);  // written relative
  EXPECT_NE(strstr(text, "ZX=128\n"), nullptr);
  free(text);
  // A catalogue reference must stay as written, not gain a leading folder as the relative path
  // above did.
  ini("ZX_MEDIA=#1234\n");
  load_config();
  EXPECT_STREQ(ZX_MEDIA, "#1234");
}

TEST_F(Config, RoundTripKeepsEveryValue) {
  ZX = 300, ZX_STEREO = 2, ZX_JOYSTICKS[3] = 0x105, ZX_GAMEPAD[4][15] = 99, ZX_GRAIN = 7;
  ZX_JOYSTICKS_DEADZONE[9] = 3;
  set_text(&ZX_SHADER, "crt.fx");
  set_text(&ZX_LOBBY_HOST, "irc.example.org");
  ZX_LOBBY_PORT = 6697;
  save_config();
  // Every value saved is overwritten with a different one, so a match after loading can only come
  // from the file.
  ZX = 48, ZX_STEREO = 0, ZX_JOYSTICKS[3] = 0, ZX_GAMEPAD[4][15] = 0, ZX_GRAIN = 0;
  ZX_JOYSTICKS_DEADZONE[9] = 15;
  set_text(&ZX_SHADER, nullptr);
  set_text(&ZX_LOBBY_HOST, "127.0.0.1");
  ZX_LOBBY_PORT = 6667;
  load_config();
  EXPECT_STREQ(ZX_LOBBY_HOST, "irc.example.org");
  EXPECT_EQ(ZX_LOBBY_PORT, 6697);
  set_text(&ZX_LOBBY_HOST, "127.0.0.1");
  ZX_LOBBY_PORT = 6667;
  EXPECT_EQ(ZX, 300);
  EXPECT_EQ(ZX_STEREO, 2);
  EXPECT_EQ(ZX_JOYSTICKS[3], 0x105);
  EXPECT_EQ(ZX_GAMEPAD[4][15], 99);
  EXPECT_EQ(ZX_GRAIN, 7);
  EXPECT_EQ(ZX_JOYSTICKS_DEADZONE[9], 3);
  EXPECT_STREQ(ZX_SHADER, "crt.fx");
  // SetUp does not reset these, so they are restored here for later tests; the EXPECT checks above
  // let a failing test still get this far.
  ZX_STEREO = 1, ZX_GRAIN = 0, ZX_JOYSTICKS[3] = 0, ZX_GAMEPAD[4][15] = 164;
  ZX_JOYSTICKS_DEADZONE[9] = 15;
  set_text(&ZX_SHADER, nullptr);
}

TEST_F(Config, RomFilesWrittenOnceAndUsedNextTime) {
  save_config();
  for (const char* s : {"48", "128", "128p", "+2", "+3"})
    EXPECT_TRUE(is_file(va(".Orbelune/Orbelune.%s", s))) << s;
  // Those files hold the built-in images: read back, every slot is still the
  // built-in image (About and the toolbar tell a user's own ROM by that).
  load_config();
  // Compares addresses, not contents: an identical copy read from the file would fail.
  for (int i = 0; i < ROMSLOT_COUNT; ++i)
    EXPECT_EQ(*rom_slots[i].image, rom_slots[i].builtin) << "slot " << rom_slots[i].suffix;
  // A user image of the right size replaces the slot; the wrong size is ignored.
  std::string user(16384, '\xF3');
  writefile(".Orbelune/Orbelune.48", user.data(), user.size());
  std::string bad(1000, 0);
  writefile(".Orbelune/Orbelune.128", bad.data(), bad.size());
  load_config();
  EXPECT_EQ(memcmp(rom48_, user.data(), 16384), 0);
  EXPECT_EQ(rom128_, builtin_rom128);
  // The file is not rewritten once it exists.
  save_config();
  size_t n;
  char* d = readfile(".Orbelune/Orbelune.128", &n);
  // Still 1000 bytes: saving leaves even a ROM file of the wrong size alone.
  EXPECT_EQ(n, 1000u);
  free(d);
}

TEST_F(Config, ExternalPaletteMissingFallsBackToZero) {
  ini("ZX_PALETTE=33\n");
  load_config();
  EXPECT_EQ(ZX_PALETTE, 0);
}

TEST(Settings, FindAndSetByName) {
  EXPECT_EQ(setting_find("zx_flashload"), &ZX_FLASHLOAD);
  EXPECT_EQ(setting_find("ZX_FN[12]"), &ZX_FN[12]);
  EXPECT_EQ(setting_find("ZX_NOPE"), nullptr);
  EXPECT_TRUE(setting_set("ZX_AY", "2"));
  EXPECT_EQ(ZX_AY, 2);
  // A rejected value must leave the 2 set before it.
  EXPECT_FALSE(setting_set("ZX_AY", "two"));
  EXPECT_EQ(ZX_AY, 2);
  EXPECT_TRUE(setting_set("ZX_TITLE", "Manic Miner"));
  EXPECT_STREQ(ZX_TITLE, "Manic Miner");
  ZX_AY = 1;
  set_text(&ZX_TITLE, nullptr);
}

TEST(Roms, EverySlotHasAnImage) {
  for (const char* s : {"48", "128", "+2", "+3", "128p"}) EXPECT_GE(builtin_rom_is_substitute(s), 0) << s;
  EXPECT_EQ(builtin_rom_is_substitute("nope"), -1);
  // Every BASIC ROM, real or substitute, starts with DI.
  EXPECT_EQ(builtin_rom48[0], 0xF3);
  EXPECT_EQ(builtin_romse48[0], 0xF3);
  if (!builtin_romtrdos_present) {
    EXPECT_EQ(builtin_romtrdos[0], 0);
  }
}
