// Programs saved to tape land in the save tape: SAVE "x" typed into 48 BASIC
// through the flash-save trap and, with flash loading off, through the MIC
// decoder; a game's own saver with other pulse lengths through the decoder;
// the tape loads back and runs; an unwritable folder keeps what was saved.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include "fixtures.h"
#include "tape/mic.h"
#include "tape/traps.h"
#include "tape/tzx.h"
#include "media/savefile.h"
#include "machine/machine.h"
#include "app/config.h"
#include "app/keys.h"
#include "app/util.h"
#include "data/roms.h"

namespace {

void frames(int n) {
    for (int i = 0; i < n; i++) {
        keys_frame_begin();
        keys_paste_frame();
        frame(-1, 1);
    }
}

// Runs frames until the paste is typed, then `extra` more.
void type(const char* text, int extra = 30) {
    keys_paste(text);
    for (int i = 0; i < 4000 && keys_paste_pending(); i++) frames(1);
    frames(extra);
}

bool screen_has(const char* text) {
    int n = (int)strlen(text);
    for (int row = 0; row < 24; row++)
        for (int col = 0; col + n <= 32; col++) {
            int k = 0;
            while (k < n && screen_shows(col + k, row, text[k])) k++;
            if (k == n) return true;
        }
    return false;
}

// The TAP's blocks (flag byte to checksum).
std::vector<bytes> blocks_of(const uint8_t* tap, size_t size) {
    std::vector<bytes> out;
    for (size_t p = 0; p + 2 <= size;) {
        size_t n = tap[p] | tap[p + 1] << 8;
        if (p + 2 + n > size) break;
        out.emplace_back(tap + p + 2, tap + p + 2 + n);
        p += 2 + n;
    }
    return out;
}

bytes read_bytes(const std::string& path) {
    size_t n = 0;
    char* d = readfile(path.c_str(), &n);
    bytes b;
    if (d) b.assign(d, d + n), free(d);
    return b;
}

// The blocks zmakebas makes of 10 PRINT 42 saved as "x" (header, program),
// built in the folder dir.
void zmakebas_program(const char* dir, std::vector<bytes>* want) {
    std::string bas = std::string(dir) + "/p.bas", ref = std::string(dir) + "/p.tap";
    ASSERT_TRUE(writefile(bas.c_str(), "10 PRINT 42\n", 12));
    const char* argv[] = {"zmakebas", "-n", "x", "-o", ref.c_str(), bas.c_str(), nullptr};
    ASSERT_EQ(run_program(argv), 0);
    bytes want_tap = read_bytes(ref);
    unlink(bas.c_str());
    unlink(ref.c_str());
    *want = blocks_of(want_tap.data(), want_tap.size());
    ASSERT_EQ(want->size(), 2u);
}

class TapeSave : public ::testing::Test {
protected:
    char dir[64] = "/tmp/orbelune-save-XXXXXX";
    std::string saved;
    char* old_folder = nullptr;
    void SetUp() override {
        ASSERT_TRUE(mkdtemp(dir));
        saved = std::string(dir) + "/untitled-saved.tap";
        alert_hook = [](const char*) {};
        save_notify = [](const char*) {};
        old_folder = ZX_FOLDER;
        ZX_FOLDER = dir;
        set_text(&ZX_TITLE, nullptr);
        ZX_FLASHLOAD = 1;
        ZX_TURBOROM = 0;
        ZX_AUTOPLAY = 0;
        tape_save_reset();
    }
    void TearDown() override {
        save_wait();
        tape_save_reset();
        ZX_FOLDER = old_folder;
        ZX_FLASHLOAD = 1;
        alert_hook = nullptr;
        tape_reset();
        unlink(saved.c_str());
        chmod(dir, 0700);
        rmdir(dir);
    }
    // 10 PRINT 42, then SAVE "x" and a key for "Start tape, then press any key."
    void save_program(int limit) {
        boot(48, 0);
        frames(120);
        type("10P42\r");
        type("S\"x\"\r", 20);
        type("1", 0);   // any key
        size_t size = 0;
        for (int f = 0; f < limit && blocks_of(tape_save_data(&size), size).size() < 2; f += 10) frames(10);
        frames(20);
        tape_save_flush(1);
    }
};

TEST_F(TapeSave, SavedProgramMatchesZmakebasAndLoadsBack) {
    if (builtin_rom_is_substitute("48")) GTEST_SKIP() << "needs the Sinclair 48K ROM";
    if (!on_path("zmakebas")) GTEST_SKIP() << "zmakebas is not installed";
    for (int flash : {1, 0}) {
        SCOPED_TRACE(flash ? "flash save" : "MIC decoder");
        tape_save_reset();
        unlink(saved.c_str());
        ZX_FLASHLOAD = flash;
        uint64_t t0 = ticks;
        save_program(flash ? 200 : 1500);
        bytes tap = read_bytes(saved);
        auto got = blocks_of(tap.data(), tap.size());
        ASSERT_EQ(got.size(), 2u) << "the header and the program";
        EXPECT_EQ(mic_blocks, flash ? 0 : 2);
        // A real recording takes seconds; the trap takes none.
        if (flash) {
            EXPECT_LT(ticks - t0, 69888ull * 1000);
        }
        // The same program made by zmakebas.
        std::vector<bytes> want;
        ASSERT_NO_FATAL_FAILURE(zmakebas_program(dir, &want));
        EXPECT_EQ(got[1], want[1]) << "the program block";
        // Header: type, name, length and program length; the ROM leaves the
        // low byte of the (unused) auto-start line as it was.
        ASSERT_EQ(got[0].size(), 19u);
        for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17})
            EXPECT_EQ(got[0][i], want[0][i]) << "header byte " << i;
        EXPECT_GE(got[0][15], 0x80) << "no auto-start line";

        // It is an ordinary TAP: it loads back and the program runs.
        ZX_FLASHLOAD = 1;
        boot(48, 0);
        frames(120);
        ASSERT_TRUE(tap_load(tap.data(), tap.size()));
        type("J\"\"\r", 100);
        type("R\r", 50);
        EXPECT_TRUE(screen_has("42")) << "RUN printed the program's number";
        tape_reset();
    }
}

// SAVE "x" answered with SPACE, held as long as a person holds a key (6
// frames), through the runner's --keys: the key is still down when the saved
// header returns to the ROM, and must not read as BREAK there; both blocks
// reach the save tape.
TEST_F(TapeSave, SpaceHeldFromPressAnyKeyIsNoBreak) {
    std::string runner = ORBELUNE_BINARY_DIR "/orbelune-run";
    ASSERT_EQ(access(runner.c_str(), X_OK), 0) << "no runner at " << runner;
    struct Case {
        const char* basic;
        const char* altroms;  // 1: the OpenSE BASIC every build carries
        const char* typed;
    } cases[] = {
        {"Sinclair 48 BASIC", "0", "10P42\\nS\"x\"\\n"},  // keywords by their keys
        {"OpenSE BASIC", "1", "10 PRINT 42\\n\\n\\nSAVE \"x\"\\n"},  // spelled out
    };
    int ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.basic);
        if (!strcmp(c.altroms, "0") && builtin_rom_is_substitute("48")) {
            printf("%s: not in this build (substitute ROM images)\n", c.basic);
            continue;
        }
        unlink(saved.c_str());
        std::string folder = std::string("--set=ZX_FOLDER=") + dir, alt = std::string("--set=ZX_ALTROMS=") + c.altroms;
        std::string type = std::string("--type=") + c.typed;
        const char* argv[] = {runner.c_str(), "--model=48", "--frames=700", alt.c_str(), folder.c_str(), type.c_str(),
                              "--keys=500:SPACE,502:SPACE,504:SPACE", nullptr};
        char out[4096] = {0};
        ASSERT_EQ(run_program(argv, out, sizeof out), 0) << out;
        bytes tap = read_bytes(saved);
        auto got = blocks_of(tap.data(), tap.size());
        ran++;
        EXPECT_EQ(got.size(), 2u) << "the header and the program (only the header: the save ended in BREAK)";
        if (got.size() != 2 || got[0].size() != 19) continue;
        EXPECT_EQ(got[0][0], 0x00);
        EXPECT_EQ(got[0][2], 'x');
        if (on_path("zmakebas")) {
            std::vector<bytes> want;
            ASSERT_NO_FATAL_FAILURE(zmakebas_program(dir, &want));
            EXPECT_EQ(got[1], want[1]) << "the program block";
        }
    }
    EXPECT_GT(ran, 0);
}

// A game's own saver (no ROM): pilot pulses of 1,381 T-states, short syncs,
// and bits of about 470 and 860 T-states per pulse.
TEST_F(TapeSave, GameSaverWithOtherTimingsIsDecoded) {
    boot(48, 0);
    frames(120);
    bytes payload;
    for (int i = 0; i < 100; i++) payload.push_back((uint8_t)(i * 37 + 5));
    bytes block = tape_block(0xFF, payload);   // flag, data, checksum
    const uint16_t code = 0x8000, data = 0x9000, pulse = 0x8100;
    bytes prog{0xF3, 0x0E, 0x00,                 // DI; LD C,0
               0x21, 0x20, 0x03,                 // LD HL,800
               0x06, 100, 0xCD, 0x00, 0x81,      // pil: LD B,100; CALL pulse
               0x2B, 0x7C, 0xB5, 0x20, 0xF6,     // DEC HL; LD A,H; OR L; JR NZ,pil
               0x06, 20, 0xCD, 0x00, 0x81,       // LD B,20; CALL pulse
               0x06, 24, 0xCD, 0x00, 0x81,       // LD B,24; CALL pulse
               0xDD, 0x21, 0x00, 0x90,           // LD IX,data
               0x11, (uint8_t)block.size(), 0x00,   // LD DE,len
               0xDD, 0x6E, 0x00, 0x26, 0x08,     // byte: LD L,(IX+0); LD H,8
               0xCB, 0x15, 0x06, 30, 0x30, 0x02, 0x06, 60,   // bit: RL L; LD B,30; JR NC,z; LD B,60
               0x78, 0x08, 0xCD, 0x00, 0x81,     // z: LD A,B; EX AF,AF'; CALL pulse
               0x08, 0x47, 0xCD, 0x00, 0x81,     // EX AF,AF'; LD B,A; CALL pulse
               0x25, 0x20, 0xEB,                 // DEC H; JR NZ,bit
               0xDD, 0x23, 0x1B, 0x7A, 0xB3, 0x20, 0xDF,  // INC IX; DEC DE; LD A,D; OR E; JR NZ,byte
               0x06, 30, 0xCD, 0x00, 0x81,       // a last edge
               0xFB, 0x18, 0xFE};                // EI; JR $
    bytes sub{0x79, 0xEE, 0x08, 0x4F, 0xD3, 0xFE, 0x10, 0xFE, 0xC9};  // LD A,C; XOR 8; LD C,A; OUT (FE),A; DJNZ $; RET
    for (size_t i = 0; i < prog.size(); i++) mem[2 * 0x4000 + (code - 0x8000) + i] = prog[i];
    for (size_t i = 0; i < sub.size(); i++) mem[2 * 0x4000 + (pulse - 0x8000) + i] = sub[i];
    for (size_t i = 0; i < block.size(); i++) mem[2 * 0x4000 + (data - 0x8000) + i] = block[i];
    pins = z80_prefetch(&cpu, code);  // the next fetch from code (not a PC changed mid-instruction)
    cpu.SP = 0xF000;
    frames(150);
    EXPECT_EQ(mic_blocks, 1);
    size_t size = 0;
    const uint8_t* tap = tape_save_data(&size);
    auto got = blocks_of(tap, size);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], block);
}

// Sound on the MIC line (a tone without a valid block) is not a block.
TEST_F(TapeSave, ToneOnMicIsNoBlock) {
    boot(48, 0);
    frames(120);
    // 3,000 pulses of a pilot-like tone, then uneven pulses: no checksum holds.
    bytes prog{0xF3, 0x0E, 0x00, 0x21, 0xB8, 0x0B,        // DI; LD C,0; LD HL,3000
               0x06, 160, 0xCD, 0x00, 0x81, 0x2B, 0x7C, 0xB5, 0x20, 0xF6,
               0x21, 0x00, 0x02, 0x46, 0x23, 0xCD, 0x00, 0x81, 0x7C, 0xFE, 0x03, 0x20, 0xF6,  // B=(HL) pulses
               0xFB, 0x18, 0xFE};
    bytes sub{0x79, 0xEE, 0x08, 0x4F, 0xD3, 0xFE, 0x10, 0xFE, 0xC9};
    for (size_t i = 0; i < prog.size(); i++) mem[2 * 0x4000 + i] = prog[i];
    for (size_t i = 0; i < sub.size(); i++) mem[2 * 0x4000 + 0x100 + i] = sub[i];
    pins = z80_prefetch(&cpu, 0x8000);
    cpu.SP = 0xF000;
    frames(150);
    tape_save_flush(1);
    EXPECT_EQ(mic_blocks, 0);
    EXPECT_FALSE(is_file(saved.c_str()));
}

// An unwritable folder is reported; what was saved stays in memory and the
// file already there is untouched; the next save after the folder is fixed
// writes everything.
TEST_F(TapeSave, UnwritableFolderReportsAndKeeps) {
    static std::string last;
    save_notify = [](const char* t) { last = t; };
    bytes first = tape_block(0x00, bytes(17, 'a'));
    tape_save_block(first.data(), first.size());
    tape_save_flush(1);
    EXPECT_NE(last.find("Saved untitled-saved.tap"), std::string::npos) << last;
    bytes before = read_bytes(saved);
    ASSERT_EQ(before.size(), first.size() + 2);

    // The folder goes away (as an unplugged drive would): the save is refused.
    std::string moved = std::string(dir) + ".gone";
    ASSERT_EQ(rename(dir, moved.c_str()), 0);
    bytes second = tape_block(0xFF, bytes(300, 'b'));
    tape_save_block(second.data(), second.size());
    last.clear();
    tape_save_flush(0);
    save_wait();
    EXPECT_NE(last.find("Cannot write"), std::string::npos) << last;
    ASSERT_EQ(rename(moved.c_str(), dir), 0);
    EXPECT_EQ(read_bytes(saved), before) << "the file already saved is unchanged";

    bytes third = tape_block(0xFF, bytes(5, 'c'));
    tape_save_block(third.data(), third.size());
    tape_save_flush(0);
    save_wait();
    bytes tap = read_bytes(saved);
    auto got = blocks_of(tap.data(), tap.size());
    ASSERT_EQ(got.size(), 3u) << "nothing saved was lost";
    EXPECT_EQ(got[1], second);
    EXPECT_EQ(got[2], third);

    // A later session appends to the save tape instead of replacing it.
    tape_save_reset();
    tape_save_block(first.data(), first.size());
    tape_save_flush(1);
    tap = read_bytes(saved);
    EXPECT_EQ(blocks_of(tap.data(), tap.size()).size(), 4u);
}

}  // namespace
