// The catalogue: loading, search keys, the winner rule, record views,
// download paths by kind, models and handles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "library/zxdb.h"
#include "library_fixture.h"

using namespace library_test;

// Runs the catalogue from raw bytes to answers: a plain, gzip or RAR image goes through
// zxdb_initmem, searches turn names or "#id" strings into record views, and the views yield
// download paths and machine models. The catalogue is shared state of the whole process and
// accepts one load, so the checks on bad input sit behind zxdb_loaded() and run only while nothing
// is loaded. Tests that search call load_catalogue() first, while those for keys, models and URL
// pairs need no catalogue. A view starts zeroed, is filled by zxdb_search or zxdb_new and goes
// back through zxdb_free.
TEST(Catalogue, RefusesBadInputThenLoadsOnce) {
    // Messages now collect in alerts(), so the refusals below can be counted and read.
    alert_hook = catch_alert;
    alerts().clear();
    if (!zxdb_loaded()) {
        EXPECT_EQ(zxdb_initmem("", 0), 0);
        EXPECT_TRUE(alerts().empty());  // empty input: refused without a word
        std::string junk = "1|2|3 plain text is not a catalogue file";
        EXPECT_EQ(zxdb_initmem(junk.data(), junk.size()), 0);
        std::string broken = gzip(catalogue_text(), "Orbelune.db");
        // Cutting the archive in half keeps a valid gzip start but loses the end of the stream, so
        // decompression itself has to notice the damage.
        broken.resize(broken.size() / 2);
        EXPECT_EQ(zxdb_initmem(broken.data(), broken.size()), 0);
        std::string rar = rar_stored("Orbelune.db", catalogue_text());
        rar.resize(rar.size() / 2);
        EXPECT_EQ(zxdb_initmem(rar.data(), rar.size()), 0);
        // One alert each for the junk text, the cut gzip and the cut RAR. ASSERT stops the test
        // here, because the next line indexes the list.
        ASSERT_EQ(alerts().size(), 3u);
        EXPECT_EQ(alerts()[0], "cannot uncompress .db file");
        EXPECT_FALSE(zxdb_loaded());
        record_view v{};
        EXPECT_FALSE(zxdb_search(&v, "Lunar Drift.tap", true));  // no catalogue: nothing found
    }
    if (!zxdb_loaded()) {
        // This time from a RAR archive.
        std::string rar = rar_stored("Orbelune.db", catalogue_text());
        // Checks the fixture before the loader: the 11-character member name must stand at byte 56
        // of the archive.
        ASSERT_EQ(rar.compare(56, 11, "Orbelune.db"), 0);
        ASSERT_EQ(zxdb_initmem(rar.data(), rar.size()), 1);
    }
    ASSERT_TRUE(zxdb_loaded());
    std::string gz = gzip(catalogue_text(), "Orbelune.db");
    // A second load returns 0, the same value as a failed one, so only zxdb_loaded() tells the two
    // apart. The count that follows shows the first catalogue still in place.
    EXPECT_EQ(zxdb_initmem(gz.data(), gz.size()), 0);  // already loaded
    // 10 records: an id key and a title each, one alias, one romanized title.
    EXPECT_EQ(zxdb_count(), 10 * 2 + 1 + 1);
    EXPECT_EQ(zxdb_init("/nonexistent/Orbelune.db"), 1);  // nothing to load is fine
    alert_hook = nullptr;
}

// Buckets 0 to 25 are the letters, so 'L' gives 11; a title starting with a digit goes to 26 and
// "#" id keys go to 27. The UTF-8 capital in the third case is romanized first and lands under E.
TEST(Catalogue, BucketsByRomanizedFirstLetter) {
    EXPECT_EQ(zxdb_bucket_of("Lunar"), 'L' - 'A');
    EXPECT_EQ(zxdb_bucket_of("lunar"), 'L' - 'A');
    EXPECT_EQ(zxdb_bucket_of("\xC3\x89lite"), 'E' - 'A');
    EXPECT_EQ(zxdb_bucket_of("#1234"), 27);
    EXPECT_EQ(zxdb_bucket_of("3D Tanx"), 26);
    load_catalogue();
    int ids = zxdb2[27].count;
    EXPECT_EQ(ids, 10);
    for (int i = 0; i < zxdb2[27].count; ++i) EXPECT_EQ(zxdb2[27].keys[i][0], '#');
}

// In a key "*" stands where the name had a space, a dash or a step from letters to digits. The
// strict key also cuts off a subtitle: "Game1-2" gives GAME*1*2 loose but GAME*1 strict. A
// trailing article moves to the front, as in "Silver Gate, The", but not when more text follows
// it, as in "Hero, The - Tape 2".
TEST(Catalogue, SearchKeysFromFileNames) {
    struct Case {
        const char* name;
        const char* loose;
        const char* strict;
    } cases[] = {
        {"Lunar Drift (1984)(Virevize).tzx", "LUNAR*DRIFT", "LUNAR*DRIFT"},
        {"/games/l/MoonBase2.z80", "MOON*BASE*2", "MOON*BASE*2"},
        {"C:\\games\\Silver Gate, The.tap", "THE*SILVER*GATE", "THE*SILVER*GATE"},
        {"Lunar Drift - Side 1.tap.zip", "LUNAR*DRIFT**", "LUNAR*DRIFT"},
        {"Knight Lore (Ultimate) 128K.tap", "KNIGHT*LORE", "KNIGHT*LORE"},
        {"Jet Set Willy 128.z80", "JET*SET*WILLY*", "JET*SET*WILLY*"},
        {"Hero, The - Tape 2.tzx", "HERO**THE**", "HERO"},
        {"Gauntlet, A.tap", "A*GAUNTLET", "A*GAUNTLET"},
        {"Exolon: Director's Cut.tap", "EXOLON**DIRECTOR'S*CUT", "EXOLON"},
        {"Game1-2.tap", "GAME*1*2", "GAME*1"},
        {"R-Type.tap", "R*TYPE", "R*TYPE"},
        {"\xC3\x89lite.tap", "", ""},
        {"a.b", "A.B", "A.B"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(std::string(zxdb_key(c.name, false)), c.loose) << c.name;
        EXPECT_EQ(std::string(zxdb_key(c.name, true)), c.strict) << c.name;
    }
}

TEST(Catalogue, FindsTitlesByFileNameAndId) {
    load_catalogue();
    struct Case {
        const char* name;
        const char* id;  // null: nothing found
    } cases[] = {
        {"Lunar Drift (1984)(Virevize).tzx", "1234"},
        {"Lunar Drift - Side 1.tap.zip", "1234"},
        {"MoonBase2.z80", "2"},           // through MOON*BASE* II
        {"Lunar Outpost.tap", "2"},       // the alias
        {"Silver Gate, The.tap", "3"},
        {"Zoom 2 Deluxe.tap", "4"},       // "* II*" written over the key
        {"Elite.tap", "13"},              // the romanized title
        {"\xC3\x89lite.tap", nullptr},    // a UTF-8 name finds nothing
        {"Twin Peril.tap", nullptr},      // three records, none preferred
        {"Nothing Like It.tap", nullptr},
        {"#1234", "1234"},
        {"#01234", "1234"},
        {"#1234#3", "1234"},
        {"#99", nullptr},
    };
    for (auto& c : cases) {
        record_view v{};
        bool found = zxdb_search(&v, c.name, false);
        EXPECT_EQ(found, c.id != nullptr) << c.name;
        // Both conditions are needed: on a mismatch one side is null, and the check above has
        // already reported it.
        if (c.id && found) {
            EXPECT_STREQ(v.slot[ZXDB_ID], c.id) << c.name;
        }
        if (!found) {
            // A failed search must leave the zeroed view empty, so a caller can test the id slot
            // instead of the result.
            EXPECT_EQ(v.slot[ZXDB_ID], nullptr) << c.name;
        }
        // Runs after failed searches too, so zxdb_free has to accept a view that was never filled.
        zxdb_free(&v);
    }
}

TEST(Catalogue, OneTitleManyRecordsNeedsAny) {
    load_catalogue();
    record_view v{};
    // Three records share this title; with the last argument false the search refuses to pick one.
    EXPECT_FALSE(zxdb_search_by_name(&v, "TWIN*PERIL", false));
    // With any: publishers first, then the higher score.
    ASSERT_TRUE(zxdb_search_by_name(&v, "TWIN*PERIL", true));
    EXPECT_STREQ(v.slot[ZXDB_ID], "12");
    // Two keys of one record (title and romanized title) still find it.
    ASSERT_TRUE(zxdb_search_by_name(&v, "*LITE", false));
    EXPECT_STREQ(v.slot[ZXDB_ID], "13");
    // "*" searches every bucket.
    ASSERT_TRUE(zxdb_search_by_name(&v, "*TANX", false));
    EXPECT_STREQ(v.slot[ZXDB_ID], "15");
    // An empty key matches nothing, even when any record would do.
    EXPECT_FALSE(zxdb_search_by_name(&v, "", true));
    zxdb_free(&v);
    // The fifth field is the publisher and the seventh the score. A negative result puts the first
    // record ahead: a beats b despite 5 against 9, because b has no publisher, and c beats a by
    // 5.5 to 5.
    const char* a = "1|1||x|Acme|1,48K|5|";
    const char* b = "2|1||x||1,48K|9|";
    const char* c = "3|1||x|Bolt|1,48K|5.5|";
    EXPECT_LT(zxdb_compare(a, b), 0);
    EXPECT_GT(zxdb_compare(a, c), 0);
    EXPECT_EQ(zxdb_compare(a, "4|1||x|Zed|1,48K|5.004|"), 0);  // within a hundredth
    // An infinite score still ranks as the higher one, while a score that is not a number counts
    // as a tie.
    EXPECT_GT(zxdb_compare(a, "5|1||x|Zed|1,48K|inf|"), 0);
    EXPECT_EQ(zxdb_compare(a, "6|1||x|Zed|1,48K|nan|"), 0);
}

TEST(Catalogue, RecordViewCutsFieldsAndFiltersDownloads) {
    load_catalogue();
    record_view v{};
    ASSERT_TRUE(zxdb_search(&v, "#1234", false));
    EXPECT_STREQ(v.slot[ZXDB_YEAR], "1984");
    EXPECT_STREQ(v.slot[ZXDB_TITLE], "Lunar Drift");
    EXPECT_STREQ(v.slot[ZXDB_ALIAS], "");
    EXPECT_STREQ(v.slot[ZXDB_BRAND], "Virevize");
    EXPECT_STREQ(v.slot[ZXDB_SCORE], "7.5");
    EXPECT_STREQ(v.slot[ZXDB_GENRE], "12Arcade: Action");
    EXPECT_STREQ(v.slot[ZXDB_TAGS], "Shoot-em-up");  // "\r" dropped
    EXPECT_STREQ(v.slot[ZXDB_CREDITS], "CJohn Coder");
    EXPECT_STREQ(v.slot[ZXDB_CREDITS + 1], "MMary Music");
    // A null slot ends the list of credits.
    EXPECT_EQ(v.slot[ZXDB_CREDITS + 2], nullptr);
    // The PDF and the type 99 file are left out; the type "x" counts as 0.
    const char* paths[] = {"/pub/sinclair/games/l/LunarDrift.tzx.zip", "/pub/sinclair/screens/load/l/scr/LunarDrift.scr",
                           "/pub/sinclair/games-info/l/LunarDrift.txt", "/zxdb/sinclair/pokes/l/LunarDrift.pok",
                           "/pub/sinclair/music/l/LunarDrift.mp3.zip", "/nvg/sinclair/games/l/LunarDrift-Side2.tzx.zip"};
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(zxdb_url(std::to_string(i).c_str(), &v), paths[i]) << i;
    // A kind written as a number is a zero-based index into the downloads that were kept, so with
    // six of them 5 is the last.
    EXPECT_EQ(zxdb_url("6", &v), nullptr);
    EXPECT_EQ(v.slot[ZXDB_DOWNLOADS + 6], nullptr);
    EXPECT_NE(strstr(v.slot[0], "LunarDrift.pdf"), nullptr);  // the record text itself is whole
    zxdb_free(&v);
    // Freeing also clears the slots, which lets the same view be filled again.
    for (char* s : v.slot) EXPECT_EQ(s, nullptr);
}

// A kind is matched without regard to case, and a word that is no known kind can still match part
// of a file name, as the last case does. A kind the record has no file for gives null.
TEST(Catalogue, DownloadPathByKind) {
    load_catalogue();
    record_view v{};
    ASSERT_TRUE(zxdb_search(&v, "#1234", false));
    struct Case {
        const char* kind;
        const char* path;
    } cases[] = {
        {"play", "/pub/sinclair/games/l/LunarDrift.tzx.zip"},
        {"tape", "/pub/sinclair/games/l/LunarDrift.tzx.zip"},
        {"Screen", "/pub/sinclair/screens/load/l/scr/LunarDrift.scr"},
        {"instructions", "/pub/sinclair/games-info/l/LunarDrift.txt"},
        {"pok", "/zxdb/sinclair/pokes/l/LunarDrift.pok"},
        {"mp3", "/pub/sinclair/music/l/LunarDrift.mp3.zip"},
        {"running", nullptr},
        {"inlay", nullptr},
        {"LunarDrift-Side2", "/nvg/sinclair/games/l/LunarDrift-Side2.tzx.zip"},  // the kind itself
    };
    for (auto& c : cases) {
        // This result is not freed, unlike the string from zxdb_url2.
        const char* u = zxdb_url(c.kind, &v);
        if (c.path) {
            EXPECT_STREQ(u, c.path) << c.kind;
        } else {
            EXPECT_EQ(u, nullptr) << c.kind;
        }
    }
    zxdb_free(&v);
    ASSERT_TRUE(zxdb_search(&v, "#3", false));
    EXPECT_EQ(zxdb_url("play", &v), nullptr);  // nothing to play
    zxdb_free(&v);
    EXPECT_EQ(zxdb_url("play", &v), nullptr);  // an empty view
}

// The more specific name has to win: "+2A" gives 210 although it contains "+2", and "48K/128K"
// gives the larger machine. Without the leading number and comma the field yields 0, as does a
// machine that is not supported.
TEST(Catalogue, ModelFromMachineField) {
    struct Case {
        const char* machine;
        int model;
    } cases[] = {{"1,Pentagon 128", 129}, {"1,ZX-Spectrum +3", 300}, {"1,ZX-Spectrum +2A", 210},
                 {"1,ZX-Spectrum +2B", 210}, {"1,ZX-Spectrum +2", 200}, {"1,ZX-Spectrum 48K/128K", 128},
                 {"1,ZX-Spectrum 128K (USR0)", 128}, {"1,ZX-Spectrum 128K", 128}, {"1,ZX-Spectrum 48K", 48},
                 {"1,ZX-Spectrum 16K", 16}, {"1,ZX81", 0}, {"ZX-Spectrum 48K", 0}};
    for (auto& c : cases) {
        std::string text = std::string("7|1990|T||P|") + c.machine + "|1|1x|t";
        record_view v{};
        // zxdb_new builds a view straight from record text, so no catalogue is needed here.
        ASSERT_TRUE(zxdb_new(&v, text.c_str()));
        EXPECT_EQ(zxdb_model(&v), c.model) << c.machine;
        zxdb_free(&v);
    }
    record_view none{};
    EXPECT_EQ(zxdb_model(&none), 0);
}

// A handle is "#id" or "#id#kind", and the kind defaults to "play" when left out. The views belong
// to the ring, so they are not freed here.
TEST(Catalogue, HandlesNameRecordAndKind) {
    load_catalogue();
    const char* kind = nullptr;
    record_view* v = zxdb_handle2("#1234", &kind);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->slot[ZXDB_TITLE], "Lunar Drift");
    EXPECT_STREQ(kind, "play");
    v = zxdb_handle2("#1234#3", &kind);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(kind, "3");
    for (const char* none : {"", "0", "#", "#99"}) EXPECT_EQ(zxdb_handle2(none, &kind), nullptr) << none;
    char* u = zxdb_url2("#1234#1");
    EXPECT_STREQ(u, "/pub/sinclair/screens/load/l/scr/LunarDrift.scr");
    // zxdb_url2 hands over an allocated string that the caller must free.
    free(u);
    u = zxdb_url2("#1234");
    EXPECT_STREQ(u, "/pub/sinclair/games/l/LunarDrift.tzx.zip");
    free(u);
    // The ring keeps the last 16 views alive.
    record_view* first = zxdb_handle2("#2", &kind);
    // The view of "#2" plus these 15 makes exactly 16, so the first is the oldest one still held.
    for (int i = 0; i < 15; ++i) zxdb_handle2("#1234", &kind);
    EXPECT_STREQ(first->slot[ZXDB_TITLE], "Moon Base II");
}

// Only the last part of the path counts, so the directories may differ. The names must have equal
// length and differ by one step in a digit, in either order: 1 and 2 pass, 1 and 3 do not.
TEST(Catalogue, SequentialUrls) {
    EXPECT_TRUE(are_sequential_urls("/pub/g/Lunar-Side1.tzx.zip", "/pub/g/Lunar-Side2.tzx.zip"));
    EXPECT_TRUE(are_sequential_urls("/pub/g/Lunar-Side2.tzx.zip", "/other/Lunar-Side1.tzx.zip"));
    EXPECT_FALSE(are_sequential_urls("/pub/g/Lunar-Side1.tzx.zip", "/pub/g/Lunar-Side3.tzx.zip"));
    EXPECT_FALSE(are_sequential_urls("/pub/g/Lunar-Side1.tzx.zip", "/pub/g/Lunar-Side1.tzx.zip"));
    EXPECT_FALSE(are_sequential_urls("/pub/A1.tap", "/pub/A2.tap"));  // 6 characters: too short
    EXPECT_FALSE(are_sequential_urls("/pub/Lunar-Side1.tap", "/pub/Lunar-Side12.tap"));
    EXPECT_FALSE(are_sequential_urls(nullptr, "x"));
}

TEST(Catalogue, ConcurrentSearchesAgree) {
    // Loading happens before the threads start, so they only read the shared catalogue; each
    // search fills a view of its own.
    load_catalogue();
    auto work = [] {
        int found = 0;
        for (int i = 0; i < 300; ++i) {
            record_view v{};
            if (zxdb_search(&v, "MoonBase2.z80", false) && !strcmp(v.slot[ZXDB_ID], "2")) found++;
            zxdb_free(&v);
        }
        return found;
    };
    int a = 0, b = 0;
    std::thread t1([&] { a = work(); }), t2([&] { b = work(); });
    t1.join();
    t2.join();
    // Each counter is written by one thread and read after its join, so the counters need no lock.
    EXPECT_EQ(a, 300);
    EXPECT_EQ(b, 300);
}

TEST(Catalogue, GarbledRecordsAndNamesAreSafe) {
    // Records and file names made of the separators and a few letters, in
    // every odd arrangement a damaged catalogue could hold.
    const char alphabet[] = "|||\n\n\r@@//,.-*?#0123 aAzZ+(\xC3\x89";
    // A fixed seed repeats the same 3000 texts on every run, so a failure can be reproduced.
    uint32_t seed = 12345;
    // The unsigned product wraps modulo 2^32 by design. The result takes bits 16 to 30, since the
    // low bits of such a generator repeat quickly, and lies between 0 and 32767.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        // Lengths run from 0 to 299, so empty records are possible.
        size_t len = next() % 300;
        // The minus one leaves out the terminating zero, which would cut the text short at
        // c_str().
        for (size_t j = 0; j < len; ++j) text += alphabet[next() % (sizeof alphabet - 1)];
        record_view v{};
        ASSERT_TRUE(zxdb_new(&v, text.c_str()));
        // Fields missing from the text must still be strings, not null, so callers can read them
        // unchecked.
        for (int s = ZXDB_HEAD; s < ZXDB_CREDITS; ++s) ASSERT_NE(v.slot[s], nullptr);
        // The results are ignored; these calls only have to return without crashing.
        for (const char* kind : {"play", "0", "63", "64", "screen", "png|map", "pok"}) zxdb_url(kind, &v);
        zxdb_model(&v);
        zxdb_credits(&v);
        zxdb_free(&v);
        // Odd rounds build the strict key, even rounds the loose one.
        std::string key = zxdb_key(text.c_str(), i & 1);
        EXPECT_EQ(key.find_first_of(" |\n/"), std::string::npos) << key;
    }
}
