// A BASIC program and a CODE block load through the real ROM: in real time
// from TAP, TZX, CSW and PZX, through the flash-load trap, and through the
// turbo-patched loader, on the 48K and the 128K.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include "fixtures.h"
#include "tape/tzx.h"
#include "tape/pzx.h"
#include "tape/traps.h"
#include "machine/machine.h"
#include "app/config.h"
#include "app/keys.h"
#include "app/util.h"
#include "data/roms.h"

namespace {

const int CODE_LEN = 300;
const uint16_t CODE_AT = 0x8000;

// The multiplier is odd, so 256 consecutive bytes are all different and the pattern repeats only
// from i = 256, which gives 3 again. A block loaded a few bytes off does not match.
uint8_t code_byte(int i) { return (uint8_t)(i * 7 + 3); }

// 10 LOAD "" CODE : PRINT "OK", auto-run at line 10, then 300 bytes for 0x8000.
bytes test_tap() {
    bytes line{0xEF, 0x22, 0x22, 0xAF, 0x3A, 0xF5, 0x22, 'O', 'K', 0x22, 0x0D};
    // The line number is stored high byte first, unlike the length after it. With the 11 bytes of
    // the line, the program comes to 15 bytes, used below both as block length and as program
    // length, so there are no variables.
    bytes prog{0x00, 0x0A};
    put16(prog, (uint32_t)line.size());
    append(prog, line);
    bytes code;
    for (int i = 0; i < CODE_LEN; i++) code.push_back(code_byte(i));
    return tap_of({tape_header(0, "loader", (uint16_t)prog.size(), 10, (uint16_t)prog.size()), tape_block(0xFF, prog),
                   tape_header(3, "data", CODE_LEN, CODE_AT, 0x8000), tape_block(0xFF, code)});
}

// A PZX writer for standard-speed TAP blocks.
bytes pzx_from_tap(const bytes& tap) {
    bytes out;
    auto block = [&](const char* tag, const bytes& data) {
        append(out, tag);
        put32(out, (uint32_t)data.size());
        append(out, data);
    };
    block("PZXT", {1, 0});
    for (size_t pos = 0; pos + 2 <= tap.size();) {
        // The TAP length counts the flag and checksum too, so the copy below carries both over
        // unchanged.
        size_t n = tap[pos] | tap[pos + 1] << 8;
        bytes puls;
        // Bit 15 marks a repeat count for the pulse length that follows. A flag byte below 0x80 is
        // a header and gets the long pilot, others the short one.
        put16(puls, 0x8000 | (tap[pos + 2] < 0x80 ? 8063 : 3223)); put16(puls, 2168);
        put16(puls, 667); put16(puls, 735);
        block("PULS", puls);
        bytes data;
        // Bit 31 gives the starting level and the rest counts bits: a 19-byte header gives 152
        // bits, so 0x80000098.
        put32(data, 0x80000000u | (uint32_t)(n * 8));   // the level is high after the odd pilot and syncs
        put16(data, 945); data.push_back(2); data.push_back(2);
        put16(data, 855); put16(data, 855); put16(data, 1710); put16(data, 1710);
        for (size_t i = 0; i < n; i++) data.push_back(tap[pos + 2 + i]);
        block("DATA", data);
        bytes paus;
        // One second at 3.5 MHz, with bit 31 clear for a low level.
        put32(paus, 3500000);
        block("PAUS", paus);
        pos += 2 + n;
    }
    return out;
}

bool have_real_roms(int model) { return !builtin_rom_is_substitute(model == 48 ? "48" : "128"); }

// The patch is applied ahead of each frame, so a test can set ZX_TURBOROM before boot_and_load and
// still have it take effect after the boot.
void frames(int n) {
    for (int i = 0; i < n; i++) {
        if (ZX_TURBOROM) rom_patch_turbo();
        frame(-1, 1);
    }
}

// The keys go down together, which makes the symbol-shift combinations work. The gap lets the ROM
// see a release, without which the two quotes typed in a row would look like one long press.
void press(std::initializer_list<int> keys, int hold = 4, int gap = 4) {
    keys_release_all();
    for (int k : keys) keys_press(k);
    frames(hold);
    keys_release_all();
    frames(gap);
}

// The CODE block is in place and "OK" was printed below the loader's messages.
bool loaded(void) {
    // Address 0x8000 is RAM bank 2 on both models, hence the offset of two 16K banks into mem.
    for (int i = 0; i < CODE_LEN; i++)
        if (mem[2 * 0x4000 + (CODE_AT - 0x8000) + i] != code_byte(i)) return false;
    for (int row = 0; row < 22; row++)
        if (screen_shows(0, row, 'O') && screen_shows(1, row, 'K')) return true;
    return false;
}

class RomLoad : public ::testing::Test {
protected:
    bytes image;
    void SetUp() override {
        alert_hook = [](const char*) {};
        ZX_FLASHLOAD = 0;
        ZX_TURBOROM = 0;
        ZX_AUTOPLAY = 0;
        ZX_AUTOSTOP = 0;
    }
    void TearDown() override {
        alert_hook = nullptr;
        ZX_FLASHLOAD = 1;
        ZX_TURBOROM = 0;
        tape_reset();
    }

    // Boots, types the load command, plays the tape and runs until the program
    // has printed its message. Returns the frames it took, or -1.
    int boot_and_load(int model, int (*loader)(const uint8_t*, size_t), int limit, bool play = true) {
        boot(model, 0);
        // Wipes what an earlier run left in bank 2, since a test may load twice and loaded() would
        // otherwise find the old bytes.
        memset(mem + 2 * 0x4000, 0, 0x4000);
        keys_release_all();
        frames(model == 48 ? 120 : 160);   // the ROM reaches its editor or menu
        // A refused image gives -2, apart from the -1 of a timeout. Callers expect a positive
        // count, so both fail.
        if (!loader(image.data(), image.size())) return -2;
        if (model == 48) {
            press({keys_entry_of("J")});                          // LOAD
            press({KEY_SYMBOL, keys_entry_of("P")});              // "
            press({KEY_SYMBOL, keys_entry_of("P")});              // "
        }
        keys_release_all();
        keys_press(KEY_ENTER);                                    // 128K: the menu's Tape Loader
        frames(4);
        keys_release_all();
        if (play) tape_play(1);
        // Checked every tenth frame, so the result is a multiple of 10 and leaves out the frames
        // spent booting and typing.
        for (int f = 0; f < limit; f += 10) {
            frames(10);
            if (loaded()) return f + 10;
        }
        return -1;
    }
};

struct Case { int model; const char* format; };

class RealTime : public RomLoad, public ::testing::WithParamInterface<Case> {};

// tapeconv (from Debian's fuse-emulator-utils) converts the TAP, used as a black box.
bool tapeconv(const bytes& tap, const char* ext, bytes& out) {
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char dir[] = "/tmp/orbelune-tape-XXXXXX";
    if (!mkdtemp(dir)) return false;
    std::string in = std::string(dir) + "/t.tap", conv = std::string(dir) + "/t." + ext;
    bool ok = writefile(in.c_str(), tap.data(), tap.size());
    const char* argv[] = {"tapeconv", in.c_str(), conv.c_str(), nullptr};
    ok = ok && run_program(argv) == 0;
    size_t size = 0;
    char* data = ok ? readfile(conv.c_str(), &size) : nullptr;
    if (data) { out.assign(data, data + size); free(data); }
    // Runs after a failed conversion too, and before rmdir, which refuses a directory that is not
    // empty.
    unlink(in.c_str());
    unlink(conv.c_str());
    rmdir(dir);
    return data != nullptr;
}

TEST_P(RealTime, LoadsAndRuns) {
    const Case& c = GetParam();
    if (!have_real_roms(c.model)) GTEST_SKIP() << "needs the Sinclair ROM of the " << c.model << "K";
    bytes tap = test_tap();
    int (*loader)(const uint8_t*, size_t) = tap_load;
    std::string f = c.format;
    if (f == "tap") image = tap;
    else if (f == "pzx") { image = pzx_from_tap(tap); loader = pzx_load; }
    else {
        if (!on_path("tapeconv")) GTEST_SKIP() << "tapeconv is not installed";
        ASSERT_TRUE(tapeconv(tap, c.format, image)) << "tapeconv did not convert the tape to " << f;
        loader = f == "tzx" ? tzx_load : csw_load;
    }
    int took = boot_and_load(c.model, loader, 3000);
    // On the 48K each header pilot alone lasts 8063 * 2168 T-states, about 250 frames of 69888, so
    // the two headers already account for 500.
    EXPECT_GT(took, 500) << "a real-time load takes many seconds";   // -1: never loaded
}

INSTANTIATE_TEST_SUITE_P(Formats, RealTime,
    ::testing::Values(Case{48, "tap"}, Case{48, "tzx"}, Case{48, "csw"}, Case{48, "pzx"},
                      Case{128, "tap"}, Case{128, "tzx"}, Case{128, "csw"}, Case{128, "pzx"}),
    [](const ::testing::TestParamInfo<Case>& i) {
        return std::string(i.param.format) + std::to_string(i.param.model);
    });

TEST_F(RomLoad, FlashLoadTakesAFewFrames) {
    for (int model : {48, 128}) {
        if (!have_real_roms(model)) continue;
        ZX_FLASHLOAD = 1;
        image = test_tap();
        int took = boot_and_load(model, tap_load, 200);
        EXPECT_GT(took, 0) << model;
        EXPECT_LE(took, 20) << model;
        EXPECT_EQ(TAP_pof, TAP_eof);   // all four blocks handed out
    }
    // Stands after the loop so that the 128K is still tested when only the 48K ROM is absent.
    if (!have_real_roms(48)) GTEST_SKIP() << "needs the Sinclair ROMs";
}

TEST_F(RomLoad, AutoPlayStartsTheDeckWhenTheRomPolls) {
    if (!have_real_roms(48)) GTEST_SKIP() << "needs the Sinclair 48K ROM";
    image = test_tap();
    ZX_AUTOPLAY = 1;
    // With play false, boot_and_load never calls tape_play, so the load can finish only if the
    // deck starts by itself.
    EXPECT_GT(boot_and_load(48, tap_load, 3000, false), 0);
}

TEST_F(RomLoad, TurboRomLoadsAStandardTape) {
    if (!have_real_roms(48)) GTEST_SKIP() << "needs the Sinclair 48K ROM";
    image = test_tap();
    int normal = boot_and_load(48, tap_load, 3000);
    ASSERT_GT(normal, 0);
    ZX_TURBOROM = 1;
    int turbo = boot_and_load(48, tap_load, 3000);
    EXPECT_TRUE(rom_patches & 1);
    ASSERT_GT(turbo, 0);
    // Turbo must take less than two thirds of the normal time, in whole numbers: against 1200
    // frames, 790 passes and 800 does not.
    EXPECT_LT(turbo * 3, normal * 2) << "normal " << normal << " frames, turbo " << turbo;
}

}  // namespace
