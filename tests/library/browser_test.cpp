// Game browser: the folder scan, marks and their statistics, renaming with the
// flag file, keyboard navigation, typed filters, the catalogue lists by tab
// with every filter rule, bookmarks that survive a restart, and the loading
// screens found inside local game files.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/config.h"
#include "app/input.h"
#include "app/mainloop.h"
#include "library/browser.h"
#include "library/download.h"
#include "ui/toolkit.h"
#include "library/workers.h"
#include "library_fixture.h"
#include "ui/window.h"

using namespace library_test;

namespace {

// Titles 100 to 108 each carry a feature that some rule below tests: 101 has 1984 only in its
// title, 102 only in a credit, 104 is marked N, 105 carries an X and 107 reaches the letter A only
// by its alias. A line starting with @ belongs to the title above it. A change to one title can
// alter the expected ids of several tests.
const char* catalogue() {
    return "100|1984|Alpha Strike||Acme|A,ZX-Spectrum 48K|7|12Arcade: Action|#shooter#space\n"
           "@CJohn Coder\n"
           "101|1985|Nineteen 1984||Bolt|A,ZX-Spectrum 48K|6|20Adventure|\n"
           "102|1986|Credit Game||Acme|R,ZX-Spectrum 48K|5|20Adventure|\n"
           "@GAnna 1984 Pixels\n"
           "103|1987|Other Game||Acme|D,ZX-Spectrum 128K|5|12Arcade|\n"
           "104|1984|Missing Game||Acme|N,ZX-Spectrum 48K|5|12Arcade|\n"
           "105|1984|Adult Game||Acme|AX,ZX-Spectrum 48K|5|12Arcade|\n"
           "106|1990|Demo Thing||Crew|A,ZX-Spectrum 128K|5|30Demo|\n"
           "107|1991|3D Maze|Amazing Maze|Acme|A,ZX-Spectrum 48K|5|12Arcade|\n"
           "108|1992|Another Go||Acme|A,ZX-Spectrum 48K|5|12Arcade|\n";
}

// A fresh working folder with the test's own catalogue.
struct Browser : ::testing::Test {
    std::string dir, old_cwd;
    // The filters, their event bits and the key history are globals that outlive a test, so they
    // are reset here. mkdtemp writes the final name into tmpl, which therefore has to be a
    // writable array. After the chdir, relative paths such as "g/good.tap" land in the scratch
    // folder.
    void SetUp() override {
        char tmpl[] = "/tmp/orbelune_browser_XXXXXX";
        dir = mkdtemp(tmpl);
        char cwd[4096];
        old_cwd = getcwd(cwd, sizeof cwd) ? cwd : "/tmp";
        ASSERT_EQ(chdir(dir.c_str()), 0);
        filters_clear();
        filters_event = 0;
        memset(keyboard(), 0, sizeof(key_history_t));
    }
    // Steps out of the scratch folder before deleting it, so that the next test does not start in
    // a directory that is gone.
    void TearDown() override {
        (void)!chdir(old_cwd.c_str());
        const char* argv[] = {"rm", "-rf", dir.c_str(), nullptr};
        run_program(argv);
    }
    // An ASSERT in a helper returns only from the helper, so the calling test runs on after a
    // failed load. The catalogue stays loaded after the test, as TearDown does not unload it.
    void load_catalogue() {
        std::string gz = gzip(catalogue(), "Orbelune.db");
        ASSERT_TRUE(zxdb_initmem(gz.data(), gz.size()));
    }
    // atoi stops at the first character that is not a digit, which leaves the id at the front of
    // the record. A set hides order and duplicates, so a test that cares about them must look at
    // zxdb_list itself.
    std::set<int> ids() {
        std::set<int> out;
        for (int i = 0; i < zxdb_list_count; i++) out.insert(atoi(zxdb_list[i]));
        return out;
    }
};

// One pass of the main loop's keyboard: the keys held now and a typed character.
void pass(const std::vector<int>& held, int ch = 0) {
    // h[0] is the current pass, h[1] the one before and h[2] the oldest. The older copy must be
    // made first; otherwise h[1] and h[2] would both hold the same pass.
    key_history_t& h = keyboard();
    memcpy(h[2], h[1], 256);
    memcpy(h[1], h[0], 256);
    memset(h[0], 0, 256);
    for (int k : held) h[0][k] = 1;
    // Set on each pass, with 0 by default, so a character typed in one pass is not seen again in
    // the next.
    key_char = ch;
}

// key_char holds a single character, so every letter needs its own pass and its own filters_tick.
void type(const char* text) {
    for (const char* p = text; *p; p++) {
        pass({}, *p);
        filters_tick();
    }
}

// Folder entries end in a slash and come out as empty strings, which is why the scan test expects
// "" for the parent and the subfolders.
std::vector<std::string> names() {
    std::vector<std::string> out;
    for (int i = 0; i < numgames; i++) out.push_back(basename_of(games[i]));
    return out;
}

}  // namespace

// A first start: no games and no catalogue. The browser still opens (on the
// local folder, where its Open folder button is), and the catalogue setting
// the user chose stays as it was.
TEST_F(Browser, WithoutGamesOrCatalogueTheBrowserOpensOnTheLocalFolder) {
    ASSERT_FALSE(zxdb_loaded());
    make_folder("empty");
    rescan("empty");
    EXPECT_EQ(numgames, 1);  // just the parent folder
    EXPECT_TRUE(game_browser_available());
    browser = 0;
    ZX_BROWSER = 1;
    ZX_TABS = TAB_A + 3;
    dispatch((int)cmd_key("GAME"), nullptr);
    EXPECT_EQ(browser, 1);
    EXPECT_EQ(game_browser(ZX_BROWSER), nullptr);
    EXPECT_EQ(ZX_BROWSER, 1) << "the catalogue setting was switched off";
    EXPECT_EQ(ZX_TABS, TAB_LOCAL) << "without a catalogue the browser opens on the local folder";
    EXPECT_EQ(game_browser(ZX_BROWSER), nullptr);
    EXPECT_EQ(browser, 1) << "the browser closed itself";
    EXPECT_EQ(ZX_BROWSER, 1);
    dispatch((int)cmd_key("GAME"), nullptr);
    EXPECT_EQ(browser, 0);
    put("games/a.tap", "x");
    dispatch((int)cmd_key("SCAN"), "games");
    EXPECT_TRUE(game_browser_available());
    browser = 0;
    dispatch((int)cmd_key("GAME"), nullptr);
    EXPECT_EQ(browser, 1);
    browser = 0;
}

TEST_F(Browser, TheNoCatalogueLineSaysWhereToGetOne) {
    EXPECT_STREQ(no_catalogue_line,
                 "No catalogue: get ZXDB_mysql.sql.zip and drop it here, or run orbelune --import-zxdb=FILE");
}

TEST_F(Browser, LongNamesEndInAnEllipsisAndGridPicturesFitTheirTiles) {
    const char* dots = "\xE2\x80\xA6";
    struct {
        const char* name;
        int px;
        std::string shown;
    } names[] = {
        {"Zeta.tap", 56, "Zeta.tap"},                       // fits exactly (8 x 7 pixels)
        {"Zeta.tapx", 56, std::string("Zeta.ta") + dots},   // one too many: cut, ending in the ellipsis
        {"\xC3\x89lite.tap", 63, "\xC3\x89lite.tap"},       // characters, not bytes, are counted
        {"\xC3\x89lite.tap.zip", 42, std::string("\xC3\x89lite") + dots},
        {"x", 3, ""},                                       // not even one character
    };
    for (auto& n : names) EXPECT_EQ(fit_name(n.name, n.px), n.shown) << n.name << " in " << n.px;
    EXPECT_GE(ui_find_index(0x2026), 0) << "the font has no ellipsis";
    // a tile shows its picture as large as it holds it, in the picture's shape, never enlarged
    struct {
        int mw, mh, w, h;
    } fits[] = {{400, 300, 128, 96}, {124, 80, 106, 80}, {124, 200, 124, 93}, {0, 50, 0, 0}};
    for (auto& f : fits) {
        int w, h;
        grid_picture_fit(128, 96, f.mw, f.mh, &w, &h);
        EXPECT_EQ(w, f.w) << f.mw << "x" << f.mh;
        EXPECT_EQ(h, f.h) << f.mw << "x" << f.mh;
    }
}

TEST_F(Browser, AFileAddedToTheFolderIsListed) {
    put("live/a.tap", "x");
    rescan("live");
    ASSERT_EQ(numgames, 2);
    EXPECT_FALSE(game_browser_refresh(true)) << "listed again with nothing changed";
    put("live/b.tap", "x");
    EXPECT_TRUE(game_browser_refresh(true));
    EXPECT_EQ(numgames, 3);
    remove("live/a.tap");
    EXPECT_TRUE(game_browser_refresh(true));
    EXPECT_EQ(numgames, 2);
}

// Each file holds a single "x", so a file is listed by its name and not by its content. The
// upper-case .TZX is accepted, while readme.txt and notes.pdf are left out.
TEST_F(Browser, TheScanListsTheParentThenFoldersThenSupportedFilesThatPassTheFilters) {
    for (const char* f : {"g/zeta.tap", "g/Alpha.TZX", "g/readme.txt", "g/beta.z80", "g/pic.scr", "g/dsk.dsk",
                          "g/sub2/x.tap", "g/Sub1/y.tap", "g/notes.pdf"})
        put(f, "x");
    rescan("g");
    // ZX_FOLDER holds the resolved absolute path, so the relative "g" has to be resolved before
    // comparing.
    char real[4096];
    ASSERT_TRUE(realpath("g", real));
    EXPECT_STREQ(ZX_FOLDER, real);
    ASSERT_GE(numgames, 1);
    EXPECT_EQ(std::string(games[0]), std::string(real) + "/../");
    EXPECT_EQ(names(), (std::vector<std::string>{"", "", "", "Alpha.TZX", "beta.z80", "dsk.dsk", "pic.scr", "zeta.tap"}));
    EXPECT_TRUE(strendi(games[1], "/Sub1/") && strendi(games[2], "/sub2/"));
    // Both filters must match and case is ignored: zeta.tap has "ze" and "ta", while beta.z80 has
    // only "ta". Folders stay listed whatever the filters are, hence the three empty names.
    filters_add("ZE");
    filters_add("ta");
    rescan("g");
    EXPECT_EQ(names(), (std::vector<std::string>{"", "", "", "zeta.tap"}));
    // the parent entry leads one folder up
    filters_clear();
    rescan(games[0]);
    EXPECT_STREQ(ZX_FOLDER, dir.c_str());
}

TEST_F(Browser, MarksGiveTheStatisticsAndRenamingTakesTheFlagFile) {
    put("g/good.tap", "x"), put("g/warn.tap", "x"), put("g/fail.tap", "x"), put("g/none.tap", "x");
    // The low bits hold the mark: 3 counts as ok, 2 as a warning and 1 as a failure. The extra
    // 0x4200 must neither disturb the count nor get lost when the file is renamed.
    db_set("g/good.tap", 3), db_set("g/warn.tap", 2), db_set("g/fail.tap", 1 | 0x4200);
    rescan("g");
    EXPECT_EQ(numok, 1);
    EXPECT_EQ(numwarn, 1);
    EXPECT_EQ(numerr, 1);
    // Warnings count as working and unmarked files are left out: (1 + 1) of 3 marked files gives
    // 66.7%. With none.tap included it would be 50%.
    EXPECT_TRUE(strstr(compatibility_line(), "  OK:66.7%     ENTER:128, +SHIFT:48, +CTRL:Try turbo")) << compatibility_line();
    // marks step 0 -> 3 -> 2 -> 1 -> 0
    EXPECT_EQ(mark_next(0), 3);
    EXPECT_EQ(mark_next(3), 2);
    EXPECT_EQ(mark_next(2), 1);
    EXPECT_EQ(mark_next(1), 0);

    int fail = -1;
    for (int i = 0; i < numgames; i++)
        if (strendi(games[i], "/fail.tap")) fail = i;
    // Index 0 is the parent folder and -1 means not found; either one stops the test before the
    // index is used below.
    ASSERT_GT(fail, 0);
    EXPECT_EQ(dbgames[fail], 1 | 0x4200);
    EXPECT_FALSE(game_rename(fail, "a/b.tap"));
    EXPECT_FALSE(game_rename(fail, "a\\b.tap"));
    EXPECT_FALSE(game_rename(fail, "good.tap"));  // taken
    EXPECT_TRUE(is_file("g/fail.tap"));
    // The flag file "fail.tap.db" has to move along with the game, so the old one is gone and the
    // flags read back under the new name. The list entry changes at the same index without a
    // rescan.
    EXPECT_TRUE(game_rename(fail, "Broken.tap"));
    EXPECT_FALSE(is_file("g/fail.tap"));
    EXPECT_FALSE(is_file("g/fail.tap.db"));
    EXPECT_TRUE(is_file("g/Broken.tap"));
    EXPECT_EQ(db_get("g/Broken.tap"), 1 | 0x4200);
    EXPECT_TRUE(strendi(games[fail], "/Broken.tap"));
}

TEST_F(Browser, TheKeyboardMovesClampsAndChooses) {
    // Two digits make the name order equal the number order, so game i sits at index i + 1, after
    // the parent folder.
    for (int i = 0; i < 30; i++) put(va("g/game%02d.tap", i), "x");
    rescan("g");
    ASSERT_EQ(numgames, 31);
    EXPECT_EQ(local_selected, 1);  // the first game, not the parent folder
    local_selected = 0;
    // With 31 entries and 10 rows the last index is 30 and the largest top is 21. The list scrolls
    // just enough to show the selection: Page Down from 1 selects 11 and puts the top at 11 - 10 +
    // 1 = 2, and Page Up from 30 selects 20 and moves the top to 20. Empty key lists release a key
    // so that it can be pressed again; Return still held in a second pass chooses nothing.
    struct Step {
        std::vector<int> keys;
        int selected, top, chosen;
    };
    // 10 rows a page
    const Step steps[] = {
        {{TK_DOWN}, 1, 0, -1},          {{}, 1, 0, -1},
        {{TK_DOWN}, 2, 0, -1},          {{TK_UP}, 1, 0, -1},
        {{}, 1, 0, -1},                 {{TK_PAGEDN}, 11, 2, -1},
        {{TK_END}, 30, 21, -1},         {{}, 30, 21, -1},
        {{TK_DOWN}, 30, 21, -1},        {{TK_HOME}, 0, 0, -1},
        {{}, 0, 0, -1},                 {{TK_UP}, 0, 0, -1},
        {{TK_CONTROL, TK_DOWN}, 30, 21, -1}, {{}, 30, 21, -1},
        {{TK_PAGEUP}, 20, 20, -1},      {{TK_RETURN}, 20, 20, 20},
        {{TK_RETURN}, 20, 20, -1},      {{}, 20, 20, -1},
        {{TK_TAB}, 20, 20, 20},
    };
    int n = 0;
    for (const Step& s : steps) {
        pass(s.keys);
        int got = game_browser_keyboard(10, numgames);
        EXPECT_EQ(got, s.chosen) << "step " << n;
        EXPECT_EQ(local_selected, s.selected) << "step " << n;
        EXPECT_EQ(local_scroll, s.top) << "step " << n;
        n++;
    }
}

TEST_F(Browser, TypedTextBecomesAFilterOnReturn) {
    // A final "s" is dropped when the text becomes a filter, so "demos" is stored as "demo" and
    // "texts" as "text".
    type("demos");
    EXPECT_STREQ(filter, "demos");
    pass({TK_RETURN});
    filters_tick();
    EXPECT_STREQ(filters[0], "demo");
    EXPECT_EQ(filters_event, 3);
    EXPECT_STREQ(filter, "");
    type("texts");
    pass({TK_RETURN});
    filters_tick();
    EXPECT_STREQ(filters[1], "text");
    // spaces: none at the start, none doubled; Backspace edits; Escape cancels
    type(" a  b");
    EXPECT_STREQ(filter, "a b");
    pass({TK_BACKSPACE});
    filters_tick();
    EXPECT_STREQ(filter, "a ");
    pass({TK_ESCAPE});
    filters_tick();
    EXPECT_STREQ(filter, "");
    // Escape has emptied the text, so this Return has nothing to add and the third slot stays
    // null.
    pass({TK_RETURN});
    filters_tick();
    EXPECT_EQ(filters[2], nullptr);
    // duplicates, "?" and empty texts are ignored
    filters_add("demo"), filters_add("?"), filters_add("");
    EXPECT_EQ(filters[2], nullptr);
}

TEST_F(Browser, TheSearchTabFindsAYearInTitlesYearsAndCredits) {
    load_catalogue();
    zxdb_list_build(TAB_SEARCH);
    EXPECT_EQ(zxdb_list_count, 0);  // nothing without filters, and Find opens
    EXPECT_TRUE(filters_event & 4);
    filters_add("1984");
    zxdb_list_build(TAB_SEARCH);
    // 100 matches by its year, 101 by its title and 102 by a credit. 104 and 105 are from 1984 as
    // well, but unavailable and adult titles stay out unless asked for.
    EXPECT_EQ(ids(), (std::set<int>{100, 101, 102}));
    // sorted by shown name, each record once although several keys lead to it
    ASSERT_EQ(zxdb_list_count, 3);
    // The order follows the names Alpha Strike, Credit Game, Nineteen 1984, and not the ids.
    EXPECT_EQ(atoi(zxdb_list[0]), 100);
    EXPECT_EQ(atoi(zxdb_list[1]), 102);
    EXPECT_EQ(atoi(zxdb_list[2]), 101);
}

TEST_F(Browser, EveryFilterRule) {
    load_catalogue();
    // The words "mia" and "xxx" are modes and not search text: each turns the list over to the
    // titles that are otherwise hidden. A second "xxx" cancels the first, so the last 1984 case
    // gives the same ids as a plain search.
    struct Case {
        std::vector<const char*> filters;
        int tab;
        std::set<int> ids;
    };
    const Case cases[] = {
        {{}, TAB_A, {100, 107, 108}},                // 107 by its alias "Amazing Maze"
        {{"shoot"}, TAB_SEARCH, {100}},              // tags
        {{"arcade"}, TAB_SEARCH, {100, 103, 107, 108}},  // genre name after its number
        {{"anna"}, TAB_SEARCH, {102}},               // a credit line
        {{"bolt"}, TAB_SEARCH, {101}},               // publisher
        {{"acme", "1984"}, TAB_SEARCH, {100, 102}},  // every filter must match
        {{"mia", "1984"}, TAB_SEARCH, {104}},        // unavailable titles only
        {{"xxx", "1984"}, TAB_SEARCH, {105}},        // adult titles only
        {{"xxx", "xxx", "1984"}, TAB_SEARCH, {100, 101, 102}},
        {{}, TAB_OTHER, {107}},
        {{"demo"}, TAB_SEARCH, {106}},
    };
    for (const Case& c : cases) {
        // Each case must start with empty slots, since the loop below fills the first free ones.
        filters_clear();
        for (const char* f : c.filters) {
            // filters_add ignores duplicates; a second "xxx" toggles back
            for (char*& slot : filters)
                if (!slot) { slot = strdup(f); break; }
        }
        zxdb_list_build(c.tab);
        EXPECT_EQ(ids(), c.ids) << (c.filters.empty() ? "" : c.filters[0]);
    }
    // bookmarks: every bookmarked title, dropped only by the modes
    const char* unavailable = nullptr;
    // The record of 104 is fetched by its "#104" key because an ordinary search would not list it.
    for (int i = 0; i < zxdb2[27].count; i++)
        if (!strcmp(zxdb2[27].keys[i], "#104")) unavailable = zxdb2[27].values[i];
    ASSERT_NE(unavailable, nullptr);
    filters_clear();
    EXPECT_TRUE(record_passes(unavailable, TAB_BOOKMARKS));
    EXPECT_FALSE(record_passes(unavailable, TAB_SEARCH));
    // 104 is not an adult title, so the "xxx" mode drops it even from the bookmarks.
    filters_add("xxx");
    EXPECT_FALSE(record_passes(unavailable, TAB_BOOKMARKS));
}

TEST_F(Browser, ABookmarkSurvivesARestartAndShowsInTheBookmarksTab) {
    load_catalogue();
    // Drops what earlier tests may have left in memory; the fresh folder has no favourites file
    // yet.
    cache_forget();
    zxdb_list_build(TAB_BOOKMARKS);
    EXPECT_EQ(zxdb_list_count, 0);
    zxdb_mark_toggle(101, false);
    zxdb_mark_toggle(104, false);
    zxdb_mark_toggle(101, true);  // the mark: 3 (good)
    cache_forget();  // as a new run: the table is read from the file again
    EXPECT_TRUE(is_file(".Orbelune/Orbelune.fav"));
    // The mark sits in the high four bits and the bookmark in the low ones: 3 * 16 + 1 = 0x31. The
    // mark is 3 because one step from 0 leads there.
    EXPECT_EQ(cache_get(101), 0x31);
    zxdb_list_build(TAB_BOOKMARKS);
    EXPECT_EQ(ids(), (std::set<int>{101, 104}));
    zxdb_mark_toggle(104, false);
    zxdb_list_build(TAB_BOOKMARKS);
    EXPECT_EQ(ids(), (std::set<int>{101}));
}

TEST_F(Browser, LocalGamesShowTheirOwnLoadingScreens) {
    std::vector<uint8_t> scr(6912);
    // Multiplying by 7 gives 256 different values in a row, so a copy shifted by fewer than 256
    // bytes fails the comparison.
    for (size_t i = 0; i < scr.size(); i++) scr[i] = (uint8_t)(i * 7);
    // a TAP: a BASIC loader, then the screen's header and data
    std::vector<uint8_t> tap;
    std::vector<uint8_t> prog = {0x00, 0x0A, 0x02, 0x00, 0xEF, 0x0D};
    media_test::tap_block(tap, 0x00, media_test::tap_header(0, "loader", (uint16_t)prog.size(), 10, (uint16_t)prog.size()));
    media_test::tap_block(tap, 0xFF, prog);
    // Type 3 is a CODE file; 6912 bytes at 16384 are what make it a loading screen.
    media_test::tap_block(tap, 0x00, media_test::tap_header(3, "screen", 6912, 16384, 32768));
    media_test::tap_block(tap, 0xFF, scr);
    put("g/game.tap", as_string(tap));
    // the same blocks in a TZX
    std::string tzx("ZXTape!\x1A\x01\x14", 10);
    // Each TAP block starts with its length, low byte first, which does not count its own two
    // bytes. A TZX block of type 0x10 adds only the type and a pause (0x03E8 = 1000 ms) in front
    // of the same bytes, so the length is copied along.
    for (size_t at = 0; at < tap.size();) {
        size_t len = tap[at] | tap[at + 1] << 8;
        tzx += std::string("\x10\xE8\x03", 3) + std::string((const char*)&tap[at], len + 2);
        at += len + 2;
    }
    put("g/game.tzx", tzx);
    // A 48K snapshot is a 27-byte header followed by memory from 16384 up, so the screen comes
    // directly after the header.
    std::string sna(27, '\0');
    sna += std::string(scr.begin(), scr.end()) + std::string(49152 - 6912, '\0');
    put("g/game.sna", sna);
    put("g/game.scr", std::string(scr.begin(), scr.end()));
    // TR-DOS: a BASIC file, then the screen as a CODE file
    auto entry = [](const char* name, char type, int start, int len, int sectors) {
        // Builds the 14 bytes common to SCL and TRD entries: a name padded to 8, the type, start
        // and length with the low byte first, and the sector count. A length of 6912 becomes 00 1B
        // and fills 27 sectors of 256 bytes.
        std::string e(name);
        e.resize(8, ' ');
        e += type;
        for (int v : {start, len}) e += (char)(v & 255), e += (char)(v >> 8);
        return e + (char)sectors;
    };
    std::string basic(256, '\x11');
    // The byte after the signature is the number of files. The file data follow the entries in the
    // same order, so the screen begins one sector after the BASIC file.
    std::string scl = "SINCLAIR\x02" + entry("boot", 'B', 10, 200, 1) + entry("screen", 'C', 16384, 6912, 27) + basic +
                      std::string(scr.begin(), scr.end()) + std::string(27 * 256 - 6912, '\0');
    put("g/game.scl", scl);
    std::string trd(16 * 256 * 4, '\0');
    // A TRD entry adds the first sector and track to those 14 bytes. The explicit length 2 is
    // needed because the literal starts with a zero byte.
    std::string cat = entry("boot", 'B', 10, 200, 1) + std::string("\0\1", 2) + entry("screen", 'C', 16384, 6912, 27) +
                      "\x01\x01";  // first sector, first track
    trd.replace(0, cat.size(), cat);
    // Sector 1 of track 1, with 16 sectors to a track, is sector 17 of the image, at byte 4352.
    // This must agree with the entry above.
    trd.replace((1 * 16 + 1) * 256, 6912, std::string(scr.begin(), scr.end()));
    put("g/game.trd", trd);
    put("g/code.tap", as_string(basic_tape()));  // no screen on this one
    for (const char* f : {"g/game.tap", "g/game.tzx", "g/game.sna", "g/game.scr", "g/game.scl", "g/game.trd"}) {
        size_t n = 0;
        // The caller owns the returned block and frees it; n receives its size.
        uint8_t* got = game_screen(f, &n);
        ASSERT_NE(got, nullptr) << f;
        EXPECT_EQ(n, 6912u);
        EXPECT_EQ(memcmp(got, scr.data(), 6912), 0) << f;
        free(got);
    }
    size_t n = 0;
    EXPECT_EQ(game_screen("g/code.tap", &n), nullptr);
    EXPECT_EQ(game_screen("g/missing.tap", &n), nullptr);
}
