// Standalone players: the sections of an executable image, the builder's
// outputs (content and permissions), players built from players and from a
// distribution carrying the catalogue, the games a player loads, "MAKE" and
// --make.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app/commands.h"
#include "app/util.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "tools/player.h"
#include "ui/toolkit.h"

namespace {

// A file that cannot be opened reads as an empty string rather than raising an error, so a test
// that could pass on empty data must check the size first.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
// ASSERT_TRUE needs a function returning void and leaves only this function, so after a failed
// write the calling test still runs on.
void spit(const std::string& path, const std::string& data) { ASSERT_TRUE(writefile(path.c_str(), data.data(), data.size())); }

// The length is passed explicitly, so the marker is taken as exactly EMBED_MARKER_SIZE bytes
// whether or not a zero follows it.
std::string marker() { return std::string((const char*)embed_marker(), EMBED_MARKER_SIZE); }

std::string payload(const std::string& image, int index) {
    size_t n = 0;
    const uint8_t* p = embedded_in((const uint8_t*)image.data(), image.size(), index, &n);
    return p ? std::string((const char*)p, n) : std::string("<none>");
}

// A 48K SNA whose RAM holds a pattern at 0x9000 and code that loops at 0x8000.
std::string sna48() {
    // A 27-byte header followed by the 48 KB of RAM from 0x4000 to 0xFFFF.
    std::string s(27 + 49152, '\0');
    s[23] = 0x00, s[24] = (char)0xFF;  // SP = 0xFF00
    s[25] = 1;                          // IM 1
    s[26] = 3;                          // border
    // Maps a Z80 address to its place in the file: 0x8000 becomes 27 + 0x4000 = 16411. Addresses
    // below 0x4000 are ROM and have no place here.
    auto ram = [&](unsigned a) -> char& { return s[27 + a - 0x4000]; };
    ram(0x8000) = 0x18, ram(0x8001) = (char)0xFE;      // JR $
    // A 48K SNA has no PC field; the loader takes PC from the stack, so the word SP points at must
    // hold the start address, low byte first.
    ram(0xFF00) = 0x00, ram(0xFF01) = (char)0x80;      // return address 0x8000
    // The XOR makes each of the 256 bytes different and leaves address 0x9007 holding 7 ^ 0x5A =
    // 0x5D, which the loading test looks up.
    for (int i = 0; i < 256; i++) ram(0x9000 + i) = (char)(i ^ 0x5A);
    return s;
}

// Gives each test its own empty directory, so exact file counts and fixed names such as "game.sna"
// do not clash between tests.
class Player : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/obplayerXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        const char* argv[] = {"rm", "-rf", dir.c_str(), nullptr};
        run_program(argv);
    }
};

TEST(Sections, PayloadsEndWhereTheNextMarkerBegins) {
    // The expected marker is joined from two 8-byte literals, so the 16 bytes do not stand
    // together as one literal in this program, which a later test expects to hold no sections.
    EXPECT_EQ(marker(), std::string("Orbelune") + "EmBeDdEd");
    // The literal is split after \x7F because a hex escape takes every hex digit that follows, and
    // the E of ELF is one.
    std::string exe = "\x7F" "ELF the program";
    std::string image = exe + marker() + "GAME-ONE" + marker() + "game-two!";
    EXPECT_EQ(payload(image, 0), "GAME-ONE") << "the last byte before the next marker belongs to the payload";
    EXPECT_EQ(payload(image, 1), "game-two!");
    EXPECT_EQ(payload(image, 2), "<none>");
    EXPECT_EQ(payload(image, -1), "<none>");
    EXPECT_EQ(payload(exe, 0), "<none>") << "no marker, no payload";
    EXPECT_EQ(payload(exe + marker(), 0), "<none>") << "an empty payload is none";
    // One byte short of the full marker must not count as a marker.
    EXPECT_EQ(payload(exe + marker().substr(0, 15), 0), "<none>");
    // Starts at a nonzero value so that the check for 0 proves the call writes the size even when
    // it finds nothing.
    size_t n = 99;
    EXPECT_EQ(embedded_in(nullptr, 0, 0, &n), nullptr);
    EXPECT_EQ(n, 0u);
}

TEST(Sections, ThePlainProgramCarriesNoMarker) {
    std::string exe = slurp(ORBELUNE_EXE);
    // An unreadable program would give an empty string, in which the marker is trivially absent;
    // the size check rules that out.
    ASSERT_GT(exe.size(), 100000u);
    EXPECT_EQ(exe.find(marker()), std::string::npos) << "the program's own bytes hold the marker";
    size_t n = 1;
    EXPECT_EQ(embedded(0, &n), nullptr) << "this test program has no sections";
    EXPECT_EQ(n, 0u);
}

TEST_F(Player, BuildsFourExecutablePlayersAndPlayersOfPlayers) {
    std::string exe = "\x7F" "ELF a program";
    std::string game1 = dir + "/first.tap", game2 = dir + "/second.sna";
    // The length is given because the data contains zero bytes: 4 header bytes, 10 of text and 2
    // at the end make 16.
    spit(game1, std::string("\x13\x00\x00\x03tape bytes\x00\xFF", 16));
    spit(game2, sna48());
    std::string out[4];
    ASSERT_EQ(player_make(game1.c_str(), (const uint8_t*)exe.data(), exe.size(), out), MAKE_OK);
    const char* names[4] = {"/first.tap.linux", "/first.tap-CRT.linux", "/first.tap-CRT-RF.linux",
                            "/first.tap-RF.linux"};
    // The mask can only be read by setting it, so the second call puts the old value back. With a
    // mask of 022 the players are expected to have mode 0755.
    mode_t mask = umask(0);
    umask(mask);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(out[i], dir + names[i]);
        EXPECT_EQ(slurp(out[i]), exe + marker() + slurp(game1));
        struct stat st;
        ASSERT_EQ(stat(out[i].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask) << out[i] << " is not executable as the umask allows";
    }

    // A player of a player carries both games, byte for byte, in order.
    std::string first = slurp(out[0]);
    // The first player now serves as the program, so the result is program, marker, first game,
    // marker, second game. The four names in out are overwritten.
    ASSERT_EQ(player_make(game2.c_str(), (const uint8_t*)first.data(), first.size(), out), MAKE_OK);
    std::string both = slurp(out[0]);
    EXPECT_EQ(out[0], game2 + ".linux");
    EXPECT_EQ(payload(both, 0), slurp(game1));
    EXPECT_EQ(payload(both, 1), slurp(game2));
    EXPECT_EQ(payload(both, 2), "<none>");

    // No temporary files are left behind.
    int files = 0;
    const char* ls[] = {"ls", "-a", dir.c_str(), nullptr};
    char buf[4096] = {0};
    run_program(ls, buf, sizeof buf);
    // Into a buffer ls prints one name per line, so newlines count entries: 12 are expected, and a
    // leftover temporary file would make it 13.
    for (char* p = buf; *p; p++) files += *p == '\n';
    EXPECT_EQ(files, 2 + 2 + 4 + 4) << buf;  // ".", "..", the two games and their players
}

// The flag byte 0x08 in the 10-byte gzip header says that a zero-terminated file name follows,
// here 11 characters and the zero. The 40 bytes after it are filler, so the section has to be
// recognised by its start.
TEST_F(Player, DistributionWithCatalogueGivesTwoSectionsTheGameSecond) {
    // A gzip stream whose stored name is the catalogue's.
    std::string db = std::string("\x1F\x8B\x08\x08\x00\x00\x00\x00\x00\x03", 10) + std::string("Orbelune.db\0", 12) +
                     std::string(40, '\x01');
    std::string dist = std::string("\x7F" "ELF program") + marker() + db;
    std::string game = dir + "/game.sna";
    spit(game, sna48());
    std::string out[4];
    ASSERT_EQ(player_make(game.c_str(), (const uint8_t*)dist.data(), dist.size(), out), MAKE_OK);
    std::string image = slurp(out[0]);
    size_t n0 = 0, n1 = 0;
    const uint8_t* s0 = embedded_in((const uint8_t*)image.data(), image.size(), 0, &n0);
    const uint8_t* s1 = embedded_in((const uint8_t*)image.data(), image.size(), 1, &n1);
    // Stops here if either section is missing, since the strings below are built straight from
    // these pointers.
    ASSERT_TRUE(s0 && s1);
    EXPECT_EQ(std::string((const char*)s0, n0), db);
    EXPECT_TRUE(embedded_is_catalogue(s0, n0));
    EXPECT_FALSE(embedded_is_catalogue(s1, n1)) << "the game switches player mode on";
    EXPECT_EQ(std::string((const char*)s1, n1), slurp(game));
    EXPECT_EQ(payload(image, 2), "<none>");
}

TEST_F(Player, GamesLoadInOrderAndTheNameChoosesTheModel) {
    // A Spectrum screen is 6144 bytes of bitmap and 768 of attributes. It fills 0x4000 to 0x5AFF,
    // so loading it leaves the snapshot's pattern at 0x9000 intact.
    std::string scr(6912, '\xAA');
    std::string image = std::string("\x7F" "ELF") + marker() + sna48() + marker() + scr;
    // Starting from a 128K makes the later ZX == 48 show that loading changed the model.
    boot(128, 0);
    player_load_games("games.linux", (const uint8_t*)image.data(), image.size());
    // The snapshot came first (its RAM is there), the screen after it.
    EXPECT_EQ(ZX, 48);
    // Slot 2 covers 0x8000 to 0xBFFF, so offset 0x1007 is address 0x9007 of the snapshot.
    EXPECT_EQ((uint8_t)MEMr[2][0x1000 + 7], 7 ^ 0x5A);
    EXPECT_EQ(std::string((const char*)memory_screen(), 6912), scr);

    // "128" in the name boots a 128K whatever the game.
    std::string one = std::string("\x7F" "ELF") + marker() + sna48();
    boot(48, 0);
    player_load_games("game128.sna.linux", (const uint8_t*)one.data(), one.size());
    EXPECT_EQ(ZX, 128);
    EXPECT_EQ(ZX_PENTAGON, 0);
    // A name holding both numbers gives 48, here without any image to look at.
    EXPECT_EQ(player_model("game48-128.linux", nullptr, 0), 48);
    EXPECT_EQ(player_model("plain.linux", (const uint8_t*)scr.data(), scr.size()), 48);
}

TEST_F(Player, MakeCommandDialogs) {
    // A new dialog before each dispatch makes options[0] the message of the command just run.
    ui_dialog_new(nullptr);
    dispatch((int)cmd_key("MAKE"), (dir + "/missing.tap").c_str());
    ASSERT_GT(num_options, 0);
    EXPECT_STREQ(options[0].label, "\x02Oops!\x07\n\nCannot read input file\n");

    std::string game = dir + "/game.tap";
    spit(game, "\x13\x00\x00\x03 a tape");
    ui_dialog_new(nullptr);
    dispatch((int)cmd_key("MAKE"), game.c_str());
    ASSERT_GT(num_options, 0);
    // The message shows the file name without its directory and names just the first of the four
    // players.
    EXPECT_STREQ(options[0].label, "\x04Success\n\n\x05game.tap.linux\x07 saved.\n\n");
    std::string built = slurp(game + "-CRT-RF.linux");
    EXPECT_EQ(payload(built, 0), slurp(game));
    ui_dialog_new(nullptr);
}

// Runs the real program as a child process and returns its exit code; what it printed replaces the
// contents of *out.
int run_make(const std::string& arg, std::string* out) {
    std::string a = "--make=" + arg;
    const char* argv[] = {ORBELUNE_EXE, a.c_str(), nullptr};
    char buf[8192] = {0};
    int rc = run_program(argv, buf, sizeof buf);
    *out = buf;
    return rc;
}

TEST_F(Player, MakeOnTheCommandLineNeedsNoWindow) {
    // The space in the name checks that the path travels as one argument from --make= to the
    // output names.
    std::string game = dir + "/cli game.sna";
    spit(game, sna48());
    std::string out;
    EXPECT_EQ(run_make(game, &out), 0) << out;
    EXPECT_EQ(out, game + ".linux\n" + game + "-CRT.linux\n" + game + "-CRT-RF.linux\n" + game + "-RF.linux\n");
    std::string player = slurp(game + ".linux");
    EXPECT_EQ(player, slurp(ORBELUNE_EXE) + marker() + slurp(game));
    EXPECT_EQ(access((game + "-RF.linux").c_str(), X_OK), 0);

    // A missing game gives exit code 1 and prints no file names.
    EXPECT_EQ(run_make(dir + "/nothing.tap", &out), 1);
    EXPECT_EQ(out, "") << "nothing is written for a missing game";
}

}  // namespace
