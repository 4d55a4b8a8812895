// The +3 end to end through the headless runner: SAVE a BASIC program to a
// blank disk, NEW, LOAD it back from the disk and RUN it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/util.h"
#include "data/roms.h"

namespace {

// A blank +3 disk: 40 tracks, 9 sectors of 512 bytes numbered 1-9, filled
// with 0xE5 (an empty directory), in the standard DSK layout.
std::vector<uint8_t> blank_plus3_disk() {
    const int block = 256 + 9 * 512;
    std::vector<uint8_t> img(256, 0);
    memcpy(img.data(), "MV - CPCEMU Disk-File\r\nDisk-Info\r\n", 34);
    img[0x30] = 40, img[0x31] = 1, img[0x32] = block & 0xFF, img[0x33] = block >> 8;
    for (int t = 0; t < 40; t++) {
        std::vector<uint8_t> b(block, 0xE5);
        memset(b.data(), 0, 256);
        memcpy(b.data(), "Track-Info\r\n", 12);
        b[0x10] = (uint8_t)t, b[0x14] = 2, b[0x15] = 9, b[0x16] = 0x52, b[0x17] = 0xE5;
        for (int k = 0; k < 9; k++) {
            uint8_t* e = &b[0x18 + 8 * k];
            e[0] = (uint8_t)t, e[2] = (uint8_t)(k + 1), e[3] = 2;
        }
        img.insert(img.end(), b.begin(), b.end());
    }
    return img;
}

// Key script for the runner: one key every 8 frames, ENTER after each line
// and a pause for the editor.
struct Script {
    std::string keys;
    int frame;
    void add(const std::string& k) {
        if (!keys.empty()) keys += ",";
        keys += std::to_string(frame) + ":" + k;
    }
    void line(const std::string& text, int pause = 60) {
        for (char ch : text) {
            if (ch == ' ')
                add("SPACE");
            else if (ch == '"')
                add("SYMBOL+P");
            else if (ch >= 'a' && ch <= 'z')
                add(std::string(1, (char)(ch - 32)));
            else if (ch >= 'A' && ch <= 'Z')
                add(std::string("CAPS+") + ch);
            else
                add(std::string(1, ch));
            frame += 8;
        }
        add("ENTER");
        frame += pause;
    }
    void wait(int frames) { frame += frames; }
};

// The text on the screen, matched cell by cell against the ROM's character set.
std::string screen_text(const std::vector<uint8_t>& scr, const uint8_t* font) {
    std::string out;
    for (int row = 0; row < 24; row++) {
        for (int col = 0; col < 32; col++) {
            uint8_t cell[8];
            for (int y = 0; y < 8; y++)
                cell[y] = scr[((row & 0x18) << 8) | ((row & 7) << 5) | col | (y << 8)];
            char c = '?';
            for (int ch = 32; ch < 128; ch++) {
                bool same = true, inverse = true;
                for (int y = 0; y < 8; y++) {
                    same &= cell[y] == font[(ch - 32) * 8 + y];
                    inverse &= (uint8_t)~cell[y] == font[(ch - 32) * 8 + y];
                }
                if (same || inverse) {
                    c = (char)ch;
                    break;
                }
            }
            out += c;
        }
        out += '\n';
    }
    return out;
}

// Runs the runner on a +3 with the disk at `dsk` inserted (no automatic
// start: the script drives the menu) and the keys of `s`; returns the text of
// the screen it writes to `scr` at the end, and removes that file.
std::string run_script(const Script& s, const std::string& dsk, const std::string& scr) {
    std::string runner = std::string(ORBELUNE_BINARY_DIR) + "/orbelune-run";
    std::string keys = "--keys=" + s.keys, frames = "--frames=" + std::to_string(s.frame + 100);
    std::string scr_arg = "--scr=" + scr;
    const char* argv[] = {runner.c_str(), "--model=300", "--set=ZX_AUTOLOAD=0", frames.c_str(), keys.c_str(),
                          scr_arg.c_str(), dsk.c_str(), nullptr};
    char out[512];
    int rc = run_program(argv, out, sizeof out);
    EXPECT_EQ(rc, 0) << out;
    size_t n = 0;
    char* bytes = readfile(scr.c_str(), &n);
    std::string text;
    if (bytes && n == 6912)
        text = screen_text(std::vector<uint8_t>(bytes, bytes + n), builtin_romplus3 + 3 * 16384 + 0x3D00);
    free(bytes);
    remove(scr.c_str());
    return text;
}

std::string run_plus3(bool save) {
    std::string dir = ::testing::TempDir();
    std::string dsk = dir + "orbelune_e2e_" + std::to_string(getpid()) + ".dsk";
    std::string scr = dsk + ".scr";
    std::vector<uint8_t> img = blank_plus3_disk();
    EXPECT_TRUE(writefile(dsk.c_str(), img.data(), img.size()));

    // The +3 shows its menu about 140 frames after power-on.
    Script s{"", 170};
    s.add("CAPS+6");  // menu: +3 BASIC
    s.frame = 185;
    s.add("ENTER");
    s.frame = 210;
    s.line("10 PRINT \"DISKOK\"");
    if (save) s.line("SAVE \"prog\"");
    s.wait(250);
    s.line("");
    s.line("NEW");  // back to the menu
    s.wait(90);
    s.add("CAPS+6");
    s.frame += 15;
    s.add("ENTER");
    s.wait(95);
    s.line("LOAD \"prog\"");
    s.wait(250);
    s.line("");
    s.line("RUN");

    std::string text = run_script(s, dsk, scr);
    remove(dsk.c_str());
    // The runner kept the disk's changes beside it at exit.
    remove((dir + "orbelune_e2e_" + std::to_string(getpid()) + "-saved.dsk").c_str());
    return text;
}

// Runs the runner on a +3 with the disk at `dsk`, driving the menu into +3
// BASIC and typing `lines`; returns the screen text at the end.
std::string run_plus3_lines(const std::string& dsk, const std::vector<std::string>& lines) {
    std::string scr = dsk + ".scr";
    Script s{"", 170};
    s.add("CAPS+6");  // menu: +3 BASIC
    s.frame = 185;
    s.add("ENTER");
    s.frame = 210;
    for (const std::string& l : lines) {
        s.line(l);
        s.wait(250);
        s.line("");
    }
    return run_script(s, dsk, scr);
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    size_t n = 0;
    char* d = readfile(path.c_str(), &n);
    std::vector<uint8_t> b;
    if (d) b.assign(d, d + n), free(d);
    return b;
}

}  // namespace

TEST(Plus3Disk, SavedProgramLoadsBackAndRuns) {
    ASSERT_TRUE(is_file((std::string(ORBELUNE_BINARY_DIR) + "/orbelune-run").c_str())) << "orbelune-run is missing";
    if (builtin_rom_is_substitute("+3") != 0) GTEST_SKIP() << "the build has no +3 ROM";
    std::string text = run_plus3(true);
    EXPECT_NE(text.find("DISKOK"), std::string::npos) << text;
    // Without the SAVE there is nothing to load, and nothing prints it.
    std::string control = run_plus3(false);
    EXPECT_EQ(control.find("DISKOK"), std::string::npos) << control;
}

// A program SAVEd to a blank disk lands in "<name>-saved.dsk" when the disk
// goes out (here: at the runner's exit); the original stays as it was.
// Opening the original again takes the newer copy (the runner's answer to
// the offer), and the program LOADs and RUNs from it.
TEST(Plus3Disk, ChangesKeptInSavedCopyAndOfferedBack) {
    ASSERT_TRUE(is_file((std::string(ORBELUNE_BINARY_DIR) + "/orbelune-run").c_str())) << "orbelune-run is missing";
    if (builtin_rom_is_substitute("+3") != 0) GTEST_SKIP() << "the build has no +3 ROM";
    std::string base = ::testing::TempDir() + "orbelune_kept_" + std::to_string(getpid());
    std::string dsk = base + ".dsk", copy = base + "-saved.dsk";
    std::vector<uint8_t> blank = blank_plus3_disk();
    ASSERT_TRUE(writefile(dsk.c_str(), blank.data(), blank.size()));
    remove(copy.c_str());

    run_plus3_lines(dsk, {"10 PRINT \"DISKOK\"", "SAVE \"prog\""});
    EXPECT_EQ(file_bytes(dsk), blank) << "the original is never written";
    std::vector<uint8_t> kept = file_bytes(copy);
    ASSERT_FALSE(kept.empty()) << "no saved copy";
    EXPECT_EQ(memcmp(kept.data(), "EXTENDED CPC DSK File", 21), 0);
    const char name[] = "PROG    ";
    EXPECT_NE(std::search(kept.begin(), kept.end(), name, name + 8), kept.end()) << "the directory holds the program";

    std::string text = run_plus3_lines(dsk, {"LOAD \"prog\"", "RUN"});
    EXPECT_NE(text.find("DISKOK"), std::string::npos) << text;
    EXPECT_EQ(file_bytes(dsk), blank);
    remove(dsk.c_str());
    remove(copy.c_str());
}
