// RZX recordings we write: rzxdump (fuse-emulator-utils) reads them, and a
// replay ends on the machine the recorded run ended on (screen and state
// file), on every model, across a flash-loaded and a real-time-loaded tape.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "../tape/fixtures.h"
#include "media_fixture.h"
#include "app/config.h"
#include "app/keys.h"
#include "app/util.h"
#include "data/roms.h"
#include "machine/machine.h"
#include "media/loader.h"
#include "media/rzx_record.h"
#include "media/savefile.h"
#include "media/state.h"
#include "tape/deck.h"
#include "tape/traps.h"
#include "tape/tzx.h"

namespace {

struct TempDir {
    std::string dir;
    TempDir() {
        char tmpl[] = "/tmp/orbelune-rzxrec-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~TempDir() {
        const char* argv[] = {"rm", "-rf", dir.c_str(), nullptr};
        run_program(argv);
    }
    std::string operator/(const char* name) const { return dir + "/" + name; }
};

std::string run_runner(std::vector<std::string> args) {
    std::vector<const char*> argv = {ORBELUNE_RUNNER};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    static char out[8192];
    int rc = run_program(argv.data(), out, sizeof out);
    EXPECT_EQ(rc, 0) << out;
    return out;
}

std::string screen_crc(const std::string& out) {
    size_t at = out.find("screen_crc=");
    return at == std::string::npos ? "" : out.substr(at, 19);
}

// rzxdump's listing of the file, or "" when rzxdump is not installed.
std::string rzxdump(const std::string& path) {
    if (!on_path("rzxdump")) return "";
    static char out[65536];
    const char* argv[] = {"rzxdump", path.c_str(), nullptr};
    EXPECT_EQ(run_program(argv, out, sizeof out), 0) << out;
    return out;
}

// Records `frames` frames with the runner, replays the file, and compares the
// two ends. Returns rzxdump's listing.
std::string record_and_replay(const TempDir& t, const std::string& model, int frames,
                              const std::vector<std::string>& input) {
    std::string rzx = t / "run.rzx", sav1 = t / "rec.sav", sav2 = t / "play.sav";
    std::vector<std::string> rec = {"--model=" + model, "--frames=" + std::to_string(frames), "--record-rzx=" + rzx,
                                    "--sav=" + sav1};
    rec.insert(rec.end(), input.begin(), input.end());
    std::string recorded = run_runner(rec);
    EXPECT_TRUE(is_file(rzx.c_str())) << recorded;
    EXPECT_FALSE(is_file((rzx + ".tmp").c_str()));
    std::string played = run_runner({"--model=" + model, "--frames=" + std::to_string(frames), "--sav=" + sav2, rzx});
    EXPECT_EQ(screen_crc(recorded), screen_crc(played)) << "model " << model;
    bytes a = media_test::read_file(sav1), b = media_test::read_file(sav2);
    EXPECT_GT(a.size(), 50u);
    EXPECT_TRUE(a == b) << "model " << model << ": the replay ends on another machine";
    return rzxdump(rzx);
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

TEST(RzxRecord, TypedBasicOnThe48KReplaysToTheSameMachine) {
    TempDir t;
    std::string dump = record_and_replay(t, "48", 400, {"--type=10 PRINT \"HI\";\\n20 GO TO 10\\nRUN\\n",
                                                         "--keys=390:SPACE"});
    if (dump.empty()) GTEST_SKIP() << "rzxdump (fuse-emulator-utils) is not installed: the file was not checked";
    EXPECT_NE(dump.find("Creator: `Orbelune'"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Snapshot extension: `szx'"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Frame count: 400"), std::string::npos) << dump;
    EXPECT_EQ(count_of(dump, "Found an input recording block"), 1) << dump;
}

// 128K program: DI, then forever: AY register 8 written and read back, the
// keyboard read, their XOR written over the screen, a bank paged in at 0xC000
// and written to.
bytes ay_keys_program() {
    return {
        0xF3,                    // 8000 di
        0x21, 0x00, 0x40,        // 8001 ld hl,0x4000
        0x1E, 0x00,              // 8004 ld e,0
        0x01, 0xFD, 0xFF,        // 8006 ld bc,0xFFFD
        0x3E, 0x08,              // 8009 ld a,8
        0xED, 0x79,              // 800B out (c),a
        0x06, 0xBF,              // 800D ld b,0xBF
        0xED, 0x59,              // 800F out (c),e
        0x06, 0xFF,              // 8011 ld b,0xFF
        0xED, 0x78,              // 8013 in a,(c)
        0x57,                    // 8015 ld d,a
        0x01, 0xFE, 0x00,        // 8016 ld bc,0x00FE
        0xED, 0x78,              // 8019 in a,(c)
        0xAA,                    // 801B xor d
        0x77,                    // 801C ld (hl),a
        0x23,                    // 801D inc hl
        0x7C,                    // 801E ld a,h
        0xFE, 0x58,              // 801F cp 0x58
        0x20, 0x02,              // 8021 jr nz,8025
        0x26, 0x40,              // 8023 ld h,0x40
        0x1C,                    // 8025 inc e
        0x7B,                    // 8026 ld a,e
        0xE6, 0x07,              // 8027 and 7
        0xF6, 0x10,              // 8029 or 0x10
        0x01, 0xFD, 0x7F,        // 802B ld bc,0x7FFD
        0xED, 0x79,              // 802E out (c),a
        0x7B,                    // 8030 ld a,e
        0x32, 0x23, 0xC1,        // 8031 ld (0xC123),a
        0x18, 0xD0,              // 8034 jr 8006
    };
}

// A 128K SNA with the program at 0x8000 (bank 2), 48 BASIC's ROM and bank 0 paged.
bytes sna128_with(const bytes& code) {
    bytes s(131103, 0);
    s[19] = 0;   // interrupts off
    s[25] = 1;   // IM 1
    s[23] = 0x00, s[24] = 0x80;  // SP 0x8000
    s[26] = 2;   // border
    for (size_t i = 0; i < code.size(); i++) s[27 + 0x4000 + i] = code[i];
    s[49179] = 0x00, s[49180] = 0x80;  // PC
    s[49181] = 0x10;
    return s;
}

TEST(RzxRecord, A128KProgramReadingKeysAndTheAyReplaysToTheSameMachine) {
    TempDir t;
    bytes sna = sna128_with(ay_keys_program());
    ASSERT_TRUE(writefile((t / "ay.sna").c_str(), sna.data(), sna.size()));
    std::string dump = record_and_replay(t, "128", 400, {"--keys=20:A,60:Q+W,100:SPACE,250:ENTER+CAPS,330:M", t / "ay.sna"});
    if (dump.empty()) GTEST_SKIP() << "rzxdump (fuse-emulator-utils) is not installed: the file was not checked";
    EXPECT_NE(dump.find("Frame count: 400"), std::string::npos) << dump;
}

// Each model, from its boot through its start-up with a few keys held.
TEST(RzxRecord, EveryModelEndsOnTheSameMachine) {
    for (const char* model : {"16", "48", "128", "200", "210", "300", "129"}) {
        SCOPED_TRACE(model);
        TempDir t;
        std::string dump = record_and_replay(t, model, 180, {"--keys=100:ENTER,140:SPACE,150:CAPS+6,160:ENTER"});
        if (!dump.empty()) {
            EXPECT_NE(dump.find("Frame count: 180"), std::string::npos) << dump;
        }
    }
}

// ---- in this process ------------------------------------------------------

int ran;  // frames run since the recording started

void frames(int n) {
    for (int i = 0; i < n; i++, ran++) frame(-1, 1);
}

void press(std::initializer_list<int> keys) {
    keys_release_all();
    for (int k : keys) keys_press(k);
    frames(4);
    keys_release_all();
    frames(4);
}

// 10 LOAD "" CODE : PRINT "OK", then `len` bytes of `seed` for 0x8000.
bytes loader_tap(int len, int seed) {
    bytes line{0xEF, 0x22, 0x22, 0xAF, 0x3A, 0xF5, 0x22, 'O', 'K', 0x22, 0x0D};
    bytes prog{0x00, 0x0A};
    put16(prog, (uint32_t)line.size());
    append(prog, line);
    bytes code;
    for (int i = 0; i < len; i++) code.push_back((uint8_t)(i * seed + 3));
    return tap_of({tape_header(0, "loader", (uint16_t)prog.size(), 10, (uint16_t)prog.size()), tape_block(0xFF, prog),
                   tape_header(3, "data", (uint16_t)len, 0x8000, 0x8000), tape_block(0xFF, code)});
}

bytes tzx_of_tap(const bytes& tap) {
    bytes t = tzx_header();
    for (size_t pos = 0; pos + 2 <= tap.size();) {
        size_t n = tap[pos] | tap[pos + 1] << 8;
        append(t, tzx_standard(bytes(tap.begin() + (long)pos + 2, tap.begin() + (long)(pos + 2 + n)), 1000));
        pos += 2 + n;
    }
    return t;
}

bool code_in_place(int len, int seed) {
    for (int i = 0; i < len; i++)
        if (mem[2 * 0x4000 + i] != (uint8_t)(i * seed + 3)) return false;
    return true;
}

bytes state_bytes(const std::string& path) {
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_TRUE(f);
    if (!f) return {};
    EXPECT_NE(export_state(f), 0);
    fclose(f);
    return media_test::read_file(path);
}

// Types LOAD "" and runs until the code of `seed` is in place; the frames it took.
int load_from_tape(int len, int seed, int limit) {
    press({keys_entry_of("J")});
    press({KEY_SYMBOL, keys_entry_of("P")});
    press({KEY_SYMBOL, keys_entry_of("P")});
    keys_press(KEY_ENTER);
    frames(4);
    keys_release_all();
    tape_play(1);
    for (int f = 0; f < limit; f += 10) {
        frames(10);
        if (code_in_place(len, seed)) return f + 10;
    }
    return -1;
}

TEST(RzxRecord, ARecordingAcrossAFlashAndARealTimeLoadReplays) {
    if (builtin_rom_is_substitute("48")) GTEST_SKIP() << "needs the Sinclair 48K ROM (its loader)";
    TempDir t;
    alert_hook = [](const char*) {};
    ZX_FLASHLOAD = 1;
    ZX_TURBOROM = 0;
    ZX_AUTOPLAY = ZX_AUTOSTOP = 0;
    boot(48, 0);
    keys_release_all();
    frames(120);
    std::string rzx = t / "tapes.rzx";
    ASSERT_TRUE(rzx_record_start(rzx.c_str()));
    ran = 0;
    bytes tap = loader_tap(300, 7);
    ASSERT_TRUE(tap_load(tap.data(), tap.size()));
    int flash = load_from_tape(300, 7, 300);
    ASSERT_GT(flash, 0) << "the flash load did not happen";
    EXPECT_LT(flash, 100) << "not flash-loaded";
    frames(30);
    bytes tzx = tzx_of_tap(loader_tap(200, 11));
    ASSERT_EQ(tzx_load(tzx.data(), tzx.size()), 1);
    int real = load_from_tape(200, 11, 4000);
    ASSERT_GT(real, 200) << "not loaded in real time";
    frames(50);
    const int total = ran;
    bytes recorded = state_bytes(t / "rec.sav");
    std::vector<uint8_t> screen(memory_screen(), memory_screen() + 6912);
    rzx_record_stop();
    save_wait();
    tape_reset();

    bytes file = media_test::read_file(rzx);
    ASSERT_FALSE(file.empty());
    boot(48, 0);
    ASSERT_EQ(loadbin(file.data(), file.size(), false), 1);
    frames(total);
    EXPECT_EQ(::rzx, 1) << "the replay ended early";
    EXPECT_TRUE(code_in_place(200, 11));
    EXPECT_EQ(memcmp(memory_screen(), screen.data(), 6912), 0);
    EXPECT_TRUE(state_bytes(t / "play.sav") == recorded) << "the replay ends on another machine";
    std::string dump = rzxdump(rzx);
    if (!dump.empty()) {
        // The flash load started a second stretch from a snapshot.
        EXPECT_GE(count_of(dump, "Found a snapshot block"), 2) << dump;
        EXPECT_NE(dump.find("Frame count: "), std::string::npos) << dump;
    }
    RZX_stop();
    alert_hook = nullptr;
}

// A bookmark (a snapshot block at a frame of the user's choice) splits the
// recording; a replay starting at the first block still ends on the same
// machine. Loading another recording ends ours and writes it.
TEST(RzxRecord, ABookmarkSplitsTheRecordingAndAReplayEndsIt) {
    TempDir t;
    alert_hook = [](const char*) {};
    boot(128, 0);
    frames(100);
    std::string rzx = t / "mark.rzx";
    ASSERT_TRUE(rzx_record_start(rzx.c_str()));
    EXPECT_FALSE(rzx_record_start((t / "again.rzx").c_str())) << "one recording at a time";
    keys_press(KEY_ENTER);
    frames(60);
    keys_release_all();
    rzx_record_resync();
    frames(90);
    EXPECT_EQ(rzx_record_frames(), 149u) << "the 150th frame is the one running";
    bytes recorded = state_bytes(t / "rec.sav");
    // Loading a recording ends this one: the file is written, the replay runs.
    bytes other = media_test::read_file(rzx);
    EXPECT_TRUE(other.empty()) << "written only at the end";
    rzx_record_stop();
    save_wait();
    bytes file = media_test::read_file(rzx);
    ASSERT_FALSE(file.empty());
    boot(128, 0);
    ASSERT_EQ(loadbin(file.data(), file.size(), false), 1);
    frames(150);
    EXPECT_TRUE(state_bytes(t / "play.sav") == recorded) << "the replay ends on another machine";
    std::string dump = rzxdump(rzx);
    if (!dump.empty()) {
        EXPECT_EQ(count_of(dump, "Found a snapshot block"), 2) << dump;
        EXPECT_EQ(count_of(dump, "Found an input recording block"), 2) << dump;
    }
    RZX_stop();

    ASSERT_TRUE(rzx_record_start((t / "cut.rzx").c_str()));
    frames(20);
    ASSERT_EQ(loadbin(file.data(), file.size(), false), 1);
    EXPECT_EQ(::rzx, 1) << "the replay runs";
    save_wait();
    EXPECT_TRUE(is_file((t / "cut.rzx").c_str())) << "the recording was written when the replay started";
    RZX_stop();
    alert_hook = nullptr;
}

// Each frame of an input recording holds the number of opcode fetches (M1
// cycles) since the frame began: a DD/FD/CB/ED prefix is a fetch of its own,
// the displacement and opcode of DD CB d op are plain reads. A 48K with
// interrupts off runs a 91-T-state loop in uncontended RAM, 768 times a frame
// of 69888; its fetches, counted by hand:
//   DD CB 00 06  rlc (ix+0)     23 T  2 fetches
//   FD CB 00 46  bit 0,(iy+0)   20 T  2
//   ED 44        neg             8 T  2
//   CB 00        rlc b           8 T  2
//   DD FD 00     nop, after two prefixes   12 T  3
//   01 34 12     ld bc,0x1234   10 T  1
//   C3 00 80     jp 0x8000      10 T  1
// 13 fetches (7 instructions) an iteration, 768 * 13 = 9984 a frame.
TEST(RzxRecord, EachFrameHoldsItsOpcodeFetches) {
    TempDir t;
    alert_hook = [](const char*) {};
    boot(48, 0);
    bytes sna(27 + 49152, 0);
    sna[15] = 0x00, sna[16] = 0x90;  // IY
    sna[17] = 0x00, sna[18] = 0x90;  // IX
    sna[19] = 0;                     // interrupts off
    sna[23] = 0x00, sna[24] = 0xF0;  // SP 0xF000, PC on the stack
    sna[25] = 1;
    bytes code = {0xDD, 0xCB, 0x00, 0x06, 0xFD, 0xCB, 0x00, 0x46, 0xED, 0x44, 0xCB, 0x00,
                  0xDD, 0xFD, 0x00, 0x01, 0x34, 0x12, 0xC3, 0x00, 0x80};
    for (size_t i = 0; i < code.size(); i++) sna[27 + 0x4000 + i] = code[i];
    sna[27 + 0xF000 - 0x4000] = 0x00, sna[27 + 0xF001 - 0x4000] = 0x80;
    ASSERT_EQ(loadbin(sna.data(), sna.size(), false), 1);
    frames(2);
    std::string rzx = t / "fetches.rzx";
    ASSERT_TRUE(rzx_record_start(rzx.c_str()));
    frames(8);
    rzx_record_stop();
    save_wait();
    std::string dump = rzxdump(rzx);  // rzxdump reads the file (when installed)

    // The input recording block's frames.
    bytes f = media_test::read_file(rzx);
    ASSERT_GT(f.size(), 10u);
    std::vector<unsigned> counts;
    for (size_t at = 10; at + 5 <= f.size();) {
        size_t len = f[at + 1] | f[at + 2] << 8 | f[at + 3] << 16 | (size_t)f[at + 4] << 24;
        ASSERT_GE(len, 5u);
        ASSERT_LE(at + len, f.size());
        if (f[at] == 0x80) {
            ASSERT_GE(len, 18u);
            uint32_t nframes = f[at + 5] | f[at + 6] << 8 | f[at + 7] << 16 | (uint32_t)f[at + 8] << 24;
            std::vector<uint8_t> plain(1 << 20);
            uLongf n = plain.size();
            ASSERT_EQ(uncompress(plain.data(), &n, &f[at + 18], len - 18), Z_OK);
            for (size_t p = 0; counts.size() < nframes && p + 4 <= n;) {
                counts.push_back(plain[p] | plain[p + 1] << 8);
                unsigned inputs = plain[p + 2] | plain[p + 3] << 8;
                p += 4 + (inputs == 0xFFFF ? 0 : inputs);
            }
        }
        at += len;
    }
    ASSERT_GE(counts.size(), 7u);
    // The first and the last frame may be cut by the start and the stop.
    for (size_t i = 1; i + 1 < counts.size(); i++) EXPECT_EQ(counts[i], 9984u) << "frame " << i;
    if (!dump.empty()) {
        EXPECT_NE(dump.find("Frame count: "), std::string::npos) << dump;
    }
    alert_hook = nullptr;
}

}  // namespace
