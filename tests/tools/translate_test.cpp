// Menu translation over a RAM-sized area, the pair tables, the byte patcher
// and the "TENG" command.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/config.h"
#include "app/util.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "tools/translate.h"
#include "ui/toolkit.h"

namespace {

// Checks the in-place translation of menu words in a byte area, the pair tables it draws on, the
// plain byte patcher and the command that runs the translation over machine memory. Tests plant
// words with put, call translate, translate_pairs or patch, compare the returned count of
// replacements and read the bytes back with at. A replacement keeps the length of the word it
// covers, so shorter English text is padded with spaces. The command test uses the global memory,
// flag and option table, so it boots first and resets the flag and dialog afterwards.
std::string at(const std::vector<uint8_t>& m, size_t pos, size_t n) { return std::string((const char*)&m[pos], n); }
// There is no bounds check and no terminator is written: pos + s.size() must stay within m, as
// with the five bytes put at ram.size() - 5.
void put(std::vector<uint8_t>& m, size_t pos, const std::string& s) { memcpy(&m[pos], s.data(), s.size()); }

TEST(Translate, WordsPlainMarkedPrefixedAndAtTheEnd) {
    std::vector<uint8_t> ram(256 * 1024, 0);
    put(ram, 100, "PULSA UNA TECLA");
    put(ram, 1000, "PULSA UNA TECL\xC1");      // last letter with bit 7 set
    put(ram, 2000, "REINICIAR");                // not "RESET" + "R"
    put(ram, 3000, "SALTA SALTAR");
    put(ram, 4000, "GIOCA");                    // of the two "GIOCA" pairs the later one
    put(ram, ram.size() - 5, "JUGAR");          // right at the end of RAM
    std::vector<uint8_t> orig = ram;
    // Seven counts words, not areas: "SALTA SALTAR" gives two, the other five places one each.
    EXPECT_EQ(translate(ram.data(), ram.size(), LANGUAGE_EN), 7);
    EXPECT_EQ(at(ram, 100, 15), "PRESS ANY KEY  ");
    // Bit 7 stays on the last byte even when that byte is now padding: 0xC1 is "A" + 0x80, 0xA0 is
    // a space + 0x80.
    EXPECT_EQ(at(ram, 1000, 15), "PRESS ANY KEY \xA0");
    EXPECT_EQ(at(ram, 2000, 9), "RESET    ");
    EXPECT_EQ(at(ram, 3000, 12), "JUMP  JUMP  ");
    EXPECT_EQ(at(ram, 4000, 5), "PLAY ");
    EXPECT_EQ(at(ram, ram.size() - 5, 5), "PLAY ");
    size_t changed = 0;
    for (size_t i = 0; i < ram.size(); i++) changed += ram[i] != orig[i];
    // An upper bound, because a byte may be the same before and after, such as the space between
    // SALTA and SALTAR.
    EXPECT_LE(changed, 15u + 15 + 9 + 12 + 5 + 5) << "bytes outside the words changed";

    std::vector<uint8_t> once = ram;
    EXPECT_EQ(translate(ram.data(), ram.size()), 0) << "English words are not in the table";
    EXPECT_EQ(ram, once);

    EXPECT_EQ(translate(nullptr, 100), 0);
    EXPECT_EQ(translate(ram.data(), 0), 0);
}

TEST(Translate, PairTables) {
    // Every pair of any2en is in exactly one of the language tables.
    std::map<std::pair<std::string, std::string>, int> count;
    for (const auto& p : any2en) count[{p[0], p[1]}]++;
    for (const auto& p : it2en) count[{p[0], p[1]}]--;
    for (const auto& p : es2en) count[{p[0], p[1]}]--;
    // A pair found once on each side ends at 0; one missing from both language tables stays at 1,
    // and one listed in both falls to -1.
    for (const auto& [pair, n] : count) EXPECT_EQ(n, 0) << pair.first << "/" << pair.second;
    for (const auto& p : any2en) EXPECT_LE(strlen(p[1]), strlen(p[0])) << p[0];
    EXPECT_STREQ(any2en[0][0], "ABAJO");
    EXPECT_STREQ(any2en[33][0], "PULSA UNA TECLA");
    EXPECT_STREQ(any2en[53][1], "LIFE");
}

std::string alerted;
// Appends instead of assigning, so a second, unexpected alert would break the comparison with the
// single message.
void catch_alert(const char* text) { alerted += text; }

TEST(Translate, LongerEnglishWordIsReportedAndSkipped) {
    const char* const pairs[2][2] = {{"SI", "YES"}, {"NO", "NO"}};
    std::vector<uint8_t> area(64, '.');
    put(area, 10, "SI NO");
    alerted.clear();
    alert_hook = catch_alert;
    // The one replacement is NO by itself: it counts although no byte changes, and shows that the
    // scan goes on after the rejected pair.
    EXPECT_EQ(translate_pairs(area.data(), area.size(), pairs, 2), 1);
    alert_hook = nullptr;
    EXPECT_EQ(alerted, "Error: SI/YES translation length mismatch");
    EXPECT_EQ(at(area, 10, 5), "SI NO");
}

TEST(Patch, EveryWholeOccurrenceInsideTheArea) {
    std::string s = "AAAAA-AB-AA";
    std::vector<uint8_t> b(s.begin(), s.end());
    // Scanning goes on after each replacement; the "AA" cut by the area's end stays.
    EXPECT_EQ(patch(b.data(), b.data() + b.size() - 1, "AA", "xy", 2), 2);
    // Matches are at 0 and 2; the fifth A is followed by a dash, so it stays. Overlapping matches
    // would have given four.
    EXPECT_EQ(std::string(b.begin(), b.end()), "xyxyA-AB-AA");
    EXPECT_EQ(patch(b.data(), b.data() + b.size(), "AA", "zz", 2), 1);
    EXPECT_EQ(std::string(b.begin(), b.end()), "xyxyA-AB-zz");
    EXPECT_EQ(patch(b.data(), b.data(), "A", "B", 1), 0);
    EXPECT_EQ(patch(b.data(), b.data() + 3, "xyxy", "0000", 4), 0) << "longer than the area";
}

TEST(Translate, TengPatchesAllOfRamAndSaysSo) {
    boot(128, 0);
    // Bank 7 starts at 0x1C000, so the word sits at 0x1FFF0, 16 bytes before the end of the 128K.
    memcpy(mem + 7 * 0x4000 + 0x3FF0, "TECLAS", 6);  // bank 7, near its end
    memcpy(mem + 0x100, "VIDAS", 5);                // bank 0
    ZX_AUTOLOCALE = 0;
    ui_dialog_new(nullptr);
    dispatch((int)cmd_key("TENG"), nullptr);
    EXPECT_EQ(ZX_AUTOLOCALE, 1);
    EXPECT_EQ(std::string((const char*)mem + 7 * 0x4000 + 0x3FF0, 6), "KEYS  ");
    EXPECT_EQ(std::string((const char*)mem + 0x100, 5), "LIFES");
    ASSERT_GT(num_options, 0);
    EXPECT_STREQ(options[0].label, "Game patched. Play, then go to main menu.\n\n");
    // Turning it off undoes nothing.
    dispatch((int)cmd_key("TENG"), nullptr);
    EXPECT_EQ(ZX_AUTOLOCALE, 0);
    EXPECT_EQ(std::string((const char*)mem + 0x100, 5), "LIFES");
    // A game with nothing left to patch is told so.
    ui_dialog_new(nullptr);
    // The flag is 0 again here, so this call turns it on and scans, but both planted words are
    // already English.
    dispatch((int)cmd_key("TENG"), nullptr);
    EXPECT_EQ(ZX_AUTOLOCALE, 1);
    ASSERT_GT(num_options, 0);
    EXPECT_STREQ(options[0].label, "Nothing to translate\n\n");
    ZX_AUTOLOCALE = 0;
    ui_dialog_new(nullptr);
}

}  // namespace
