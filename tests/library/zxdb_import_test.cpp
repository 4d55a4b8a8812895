// ZXDB's MySQL dump into Orbelune.db: a small dump in mysqldump's form read
// back through the catalogue, the same dump zipped, dumps that must be
// refused (the old catalogue kept), missing optional tables, the command.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "library/zxdb.h"
#include "library/zxdb_import.h"
#include "library_fixture.h"
#include "zxdb_import_dump.h"

using namespace library_test;
using namespace import_test;

namespace {

// A temporary working folder with no catalogue loaded (a test that reads
// the import back loads the one it wrote).
struct Import : TempFolder {
    // The warnings of the imports, in the order they came. run() does not clear them, so they add
    // up over the runs of one test.
    std::vector<std::string> said;
    std::string error;
    // The fixture whose run() is under way. The say callback is a lambda without captures and
    // cannot hold a this pointer, so it finds its fixture here.
    static Import* current;

    // Gives back what zxdb_import returns: the number of titles, or -1 for a refusal with the
    // reason in error. The error text is cleared first, so it cannot be left over from an earlier
    // run.
    int run(const std::string& dump_path, const char* out = "Orbelune.db") {
        zxdb_import_status st;
        current = this;
        st.say = [](const char* line) { current->said.push_back(line); };
        error.clear();
        return zxdb_import(dump_path.c_str(), out, &st, &error);
    }
    // The catalogue text of a written Orbelune.db (the name in its gzip header checked).
    std::string text_of(const char* path = "Orbelune.db") {
        size_t n = 0;
        char* gz = readfile(path, &n);
        EXPECT_NE(gz, nullptr);
        if (!gz) return "";
        // The fixed part of a gzip header is 10 bytes, and the name follows it when no extra field
        // is present. The 11 letters and their closing zero fill bytes 10 to 21, so the file needs
        // at least 22 bytes before memcmp may look.
        EXPECT_TRUE(n > 21 && !memcmp(gz + 10, "Orbelune.db", 12)) << "the gzip header names the file";
        size_t len = 0;
        char* text = gunzip(gz, n, &len);
        free(gz);
        EXPECT_NE(text, nullptr);
        // The length is passed along, so a zero byte inside the text would not cut it short. Text
        // that cannot be unpacked has failed the check above and comes back as an empty string.
        std::string out = text ? std::string(text, len) : "";
        free(text);
        return out;
    }
    // The names in the current folder, which is the temporary one. They are sorted because readdir
    // promises no order, and the tests compare the whole list to catch files left behind.
    std::vector<std::string> files() {
        std::vector<std::string> out;
        DIR* d = opendir(".");
        while (dirent* e = d ? readdir(d) : nullptr)
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.push_back(e->d_name);
        if (d) closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }
};
Import* Import::current;

// A zip of one member written by Python's zipfile (an archive writer that is
// not ours), deflated or stored; empty when python3 is missing.
std::string python_zip(const std::string& member, const std::string& data, bool deflate) {
    // The paths are relative, so both helper files land in the temporary folder. They are removed
    // before the return, as the tests count what is in it.
    put("member.bin", data);
    // With "-c", Python's sys.argv[0] is "-c" itself, so the first word after the script,
    // "out.zip", is sys.argv[1]. The member's name inside the archive is given apart from the file
    // on disk and can therefore hold a folder.
    const char* argv[] = {"python3", "-c",
                          "import sys, zipfile\n"
                          "m = zipfile.ZIP_DEFLATED if sys.argv[3] == '1' else zipfile.ZIP_STORED\n"
                          "with zipfile.ZipFile(sys.argv[1], 'w', m) as z: z.write('member.bin', sys.argv[2])\n",
                          "out.zip", member.c_str(), deflate ? "1" : "0", nullptr};
    // A failed start or a failed script gives an empty string, which the caller takes as a case to
    // skip.
    if (run_program(argv) != 0) return "";
    size_t n = 0;
    char* bytes = readfile("out.zip", &n);
    std::string out = bytes ? std::string(bytes, n) : "";
    free(bytes);
    unlink("out.zip");
    unlink("member.bin");
    return out;
}

// An unused slot is null, and EXPECT_STREQ tells null from "". Turning null into "" lets the tests
// write "no credit here" as an empty string.
const char* credit(const record_view& v, int i) { return v.slot[ZXDB_CREDITS + i] ? v.slot[ZXDB_CREDITS + i] : ""; }
const char* download(const record_view& v, int i) { return v.slot[ZXDB_DOWNLOADS + i] ? v.slot[ZXDB_DOWNLOADS + i] : ""; }

}  // namespace


TEST_F(Import, SmallDumpReadsBackThroughTheCatalogue) {
    put("ZXDB_mysql.sql", small_dump());
    // The six entries of the small dump, counting the one never released and the one with no data
    // around it.
    ASSERT_EQ(run("ZXDB_mysql.sql"), 6) << error;
    // A complete dump must import without a single warning; each one that came is reported as a
    // failure of its own.
    for (const std::string& s : said) ADD_FAILURE() << "unexpected warning: " << s;
    EXPECT_EQ(files(), (std::vector<std::string>{"Orbelune.db", "ZXDB_mysql.sql"})) << "no temporary file is left";
    // the program's own loader reads what was written (in place of a catalogue
    // an earlier test of this process loaded)
    size_t n = 0;
    // A catalogue may already be loaded, depending on which tests ran before in this process. The
    // first load goes through zxdb_initmem, a later one through zxdb_build and zxdb_install.
    char* gz = readfile("Orbelune.db", &n);
    if (!zxdb_loaded()) ASSERT_EQ(zxdb_initmem(gz, n), 1);
    else zxdb_install(zxdb_build(gz, n));
    free(gz);

    // What the small dump must turn into. The "|" and the line break in title 2000 become spaces,
    // as "|" parts the fields of a record. In title 6000 the zero byte, line feed, carriage
    // return, tab and \Z become one space each. "AX" is the availability letter followed by the
    // adult mark. The score 7.50 is that of website 3, not the 9.00 of website 1.
    struct Head {
        const char* id;
        const char* fields[8];  // year, title, alias, publisher, machine, score, genre, tags
    } heads[] = {
        {"1234", {"1984", "Lunar Drift", "", "Virevize", "A,ZX-Spectrum 48K", "7.50", "12Arcade: Shoot-em-up",
                  "#Moon Games #Lunar;Theme"}},
        {"2000", {"1987", "Naughty   Nights Part 2", "", "", "AX,ZX-Spectrum 128K", "", "12Arcade: Shoot-em-up", ""}},
        {"3000", {"", "\xC3\x89lite \xC3\x91" "and\xC3\xBA", "Elite Nandu", "", "A,ZX-Spectrum 48K", "", "20Adventure: Text", ""}},
        {"4000", {"1989", "Lost Game", "", "", "N,ZX-Spectrum 48K", "", "20Adventure: Text", ""}},
        {"5000", {"", "Bare Entry", "", "", "A,", "", "", ""}},
        {"6000", {"2001", "Esc\\ape '\"    ", "", "", "A,ZX-Spectrum 48K", "", "", ""}},
    };
    for (const Head& h : heads) {
        SCOPED_TRACE(h.id);
        record_view v{};
        ASSERT_TRUE(zxdb_search(&v, va("#%s", h.id), false));
        EXPECT_STREQ(v.slot[ZXDB_ID], h.id);
        // The eight fields lie in consecutive slots from ZXDB_YEAR on. The message counts the id
        // as field 1, so f = 0 is reported as field 2.
        for (int f = 0; f < 8; f++) EXPECT_STREQ(v.slot[ZXDB_YEAR + f], h.fields[f]) << "field " << f + 2;
        zxdb_free(&v);
    }
    record_view v{};
    // credits in author order, one line per role; downloads as listed
    ASSERT_TRUE(zxdb_search(&v, "Lunar Drift (1984)(Virevize).tzx", false));
    // A credit is the role letter with the name directly behind it. The two roles of the first
    // author give two lines before the second author's.
    EXPECT_STREQ(credit(v, 0), "CJohn \"JC\" Coder");
    EXPECT_STREQ(credit(v, 1), "GJohn \"JC\" Coder");
    EXPECT_STREQ(credit(v, 2), "MMary Music");
    EXPECT_STREQ(credit(v, 3), "");
    EXPECT_STREQ(download(v, 0), "/pub/sinclair/games/l/LunarDrift.tzx.zip|34567|8|Tape image");
    EXPECT_STREQ(download(v, 1), "/zxdb/sinclair/entries/0001234/LunarDrift.scr|6912|1|Loading screen");
    EXPECT_STREQ(download(v, 2), "/www.example.com/lunar.html||0|Site link");
    // Each kind is looked up among the same downloads by type: the tape image is the first of
    // them, the loading screen the second.
    EXPECT_STREQ(zxdb_url("tape", &v), "/pub/sinclair/games/l/LunarDrift.tzx.zip");
    EXPECT_STREQ(zxdb_url("screen", &v), "/zxdb/sinclair/entries/0001234/LunarDrift.scr");
    EXPECT_EQ(zxdb_model(&v), 48);
    // a credit without a role; the alias finds the title too
    ASSERT_TRUE(zxdb_search(&v, "Elite Nandu.tap", false));
    EXPECT_STREQ(credit(v, 0), "?Ren\xC3\xA9 M\xC3\xBC" "ller");
    EXPECT_STREQ(download(v, 0), "/pub/sinclair/games/e/Elite.tap.zip|200|8|Tape image");
    // nothing of the entry without releases, authors or downloads
    ASSERT_TRUE(zxdb_search(&v, "#5000", false));
    EXPECT_STREQ(credit(v, 0), "");
    EXPECT_STREQ(download(v, 0), "");
    EXPECT_EQ(zxdb_model(&v), 0);
    zxdb_free(&v);
    // 6 ids, 6 titles, one alias and one romanized title
    EXPECT_EQ(zxdb_count(), 14);
}

// A catalogue imported while the program runs takes the place of the one in
// use; what was read from the old one stays readable.
TEST_F(Import, NewCatalogueReplacesTheOneLoaded) {
    // Puts the fixture catalogue in use whatever earlier tests have loaded, so that "#2" is known
    // to be there before the import.
    std::string fixture = gzip(catalogue_text(), "Orbelune.db");
    if (!zxdb_loaded()) ASSERT_EQ(zxdb_initmem(fixture.data(), fixture.size()), 1);
    else zxdb_install(zxdb_build(fixture.data(), fixture.size()));
    // Filled from the old catalogue and kept until the end, to show that its text can still be
    // read after the change.
    record_view before{};
    ASSERT_TRUE(zxdb_search(&before, "#2", false));
    EXPECT_STREQ(before.slot[ZXDB_TITLE], "Moon Base II");
    // A direct pointer into the old index, taken without a search. It is read again after
    // zxdb_install, so the old records have to outlive their catalogue.
    const char* old_record = nullptr;  // as the browser's list keeps them
    for (int i = 0; i < zxdb2[27].count; i++)
        if (!strcmp(zxdb2[27].keys[i], "#2")) old_record = zxdb2[27].values[i];
    ASSERT_NE(old_record, nullptr);
    put("ZXDB_mysql.sql", small_dump());
    ASSERT_EQ(run("ZXDB_mysql.sql"), 6) << error;
    size_t n = 0;
    char* gz = readfile("Orbelune.db", &n);
    // Building an index leaves the one in use alone; the next search still finds "#2". Only
    // zxdb_install makes the change.
    zxdb_index* index = zxdb_build(gz, n);
    free(gz);
    ASSERT_NE(index, nullptr);
    record_view v{};
    EXPECT_TRUE(zxdb_search(&v, "#2", false)) << "nothing changes until it is put in place";
    zxdb_install(index);
    EXPECT_TRUE(zxdb_loaded());
    // The small dump has neither an entry 2 nor a title with Moon Base in it, so both lookups must
    // fail. A hit would mean that keys of the old catalogue were still in use.
    EXPECT_FALSE(zxdb_search(&v, "#2", false));
    EXPECT_FALSE(zxdb_search(&v, "Moon Base II.tap", true));
    ASSERT_TRUE(zxdb_search(&v, "Lunar Drift.tap", false));
    EXPECT_STREQ(v.slot[ZXDB_SCORE], "7.50");
    EXPECT_EQ(zxdb_count(), 14);
    // The 20 characters are the id, the year and the title of the old record with the separator
    // after each.
    EXPECT_EQ(strncmp(old_record, "2|1985|Moon Base II|", 20), 0);
    EXPECT_STREQ(before.slot[ZXDB_TITLE], "Moon Base II");
    zxdb_free(&v);
    zxdb_free(&before);
}

TEST_F(Import, ZippedDumpGivesTheSameCatalogue) {
    std::string sql = small_dump();
    put("ZXDB_mysql.sql", sql);
    ASSERT_EQ(run("ZXDB_mysql.sql"), 6) << error;
    // The import of the bare SQL file is the measure: every zipped form must give exactly this
    // text.
    std::string plain = text_of();
    ASSERT_FALSE(plain.empty());
    struct Case {
        const char* what;
        std::string zip;
    } cases[] = {
        {"our own zip writer", zip_of("ZXDB_mysql.sql", sql)},
        {"python's zipfile, deflated", python_zip("ZXDB_mysql.sql", sql, true)},
        {"python's zipfile, stored", python_zip("ZXDB_mysql.sql", sql, false)},
        {"a member in a folder", python_zip("zxdb/ZXDB_mysql.sql", sql, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty zip comes from python_zip when the script could not be run. Those cases are
        // skipped with a note, and the others still count.
        if (c.zip.empty()) {
            printf("skipped: %s (python3 is not installed)\n", c.what);
            continue;
        }
        // Removes the catalogue of the run before, so that text_of() cannot read an old file and
        // pass.
        unlink("Orbelune.db");
        put("ZXDB_mysql.sql.zip", c.zip);
        ASSERT_EQ(run("ZXDB_mysql.sql.zip"), 6) << error;
        EXPECT_EQ(text_of(), plain);
    }
}

TEST_F(Import, RefusedDumpsLeaveTheCatalogueAsItWas) {
    std::string sql = small_dump();
    // The start of the first INSERT into `entries`, from which the cuts are measured. 43 bytes on,
    // the text ends at "Lunar Drif", inside the title's quotes. 60 bytes on, it ends inside the
    // remark. The cut at the first ");" keeps the parenthesis and drops the semicolon, so the row
    // is whole and the statement is not.
    size_t entries = sql.find("INSERT INTO `entries`");
    ASSERT_NE(entries, std::string::npos);
    std::string zipped = zip_of("ZXDB_mysql.sql", sql);
    std::string bad_crc = zipped;
    // Changing one byte a third of the way in keeps the size and the directory at the end as they
    // were, so the archive still opens and the damage shows when the member is read.
    bad_crc[bad_crc.size() / 3] ^= 0x55;  // inside the deflated data
    // Each case names a part of the message it expects, so a dump refused for another reason fails
    // the test. The bytes are std::string, as the PNG case holds zero bytes and gives its length
    // of 16; its byte 0x1A is at place 6, counted from 0.
    struct Case {
        const char* what;
        std::string bytes;
        bool zip;
        const char* says;  // a part of the message
    } cases[] = {
        {"cut inside a row", sql.substr(0, entries + 60), false, "unterminated"},
        {"cut inside a string", sql.substr(0, entries + 43), false, "unterminated string in table `entries` at byte"},
        {"cut after a statement's last row", sql.substr(0, sql.find(");", entries) + 1), false, "unterminated statement in table `entries`"},
        {"no entries table", small_dump("entries"), false, "no table `entries`"},
        {"no downloads table", small_dump("downloads"), false, "no table `downloads`"},
        {"a row of too few values", sql.substr(0, entries) + "INSERT INTO `entries` VALUES (0,'x',NULL,1,2);\n" + sql.substr(entries),
         false, "a row of 5 values for 8 columns in table `entries` at byte"},
        {"a row without its parenthesis", sql.substr(0, entries) + "INSERT INTO `entries` VALUES 0,'x';\n" + sql.substr(entries),
         false, "a malformed row in table `entries`"},
        {"an empty value", sql.substr(0, entries) + "INSERT INTO `entries` VALUES (0,,NULL,1,2,3,'A',1);\n" + sql.substr(entries),
         false, "a missing value"},
        {"an unterminated comment", sql + "/* and then", false, "unterminated comment"},
        {"no CREATE TABLE before the rows", "INSERT INTO `entries` VALUES (0,'x',NULL,1,2,3,'A',1);\n" + sql, false,
         "rows without a CREATE TABLE"},
        {"not a dump at all", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), false, "a stray byte 0x1A at byte 6"},
        {"an empty file", "", false, "no table `entries`"},
        {"a cut zip", zipped.substr(0, zipped.size() / 2), true, "not a zip archive"},
        {"a zip with damaged data", bad_crc, true, "ZXDB_mysql.sql"},
        {"a zip of something else", zip_of("readme.txt", "hello"), true, "no ZXDB_mysql.sql in the archive"},
    };
    const std::string old = gzip("1|1984|Old||||||\n", "Orbelune.db");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, so that one case that spoils the catalogue does not make the
        // following ones fail too.
        put("Orbelune.db", old);
        const char* name = c.zip ? "ZXDB_mysql.sql.zip" : "ZXDB_mysql.sql";
        put(name, c.bytes);
        EXPECT_EQ(run(name), -1);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        size_t n = 0;
        char* now = readfile("Orbelune.db", &n);
        // The old file must be the same byte for byte. A missing file gives a null pointer, which
        // is read as an empty string and fails the comparison.
        EXPECT_EQ(std::string(now ? now : "", n), old);
        free(now);
        EXPECT_EQ(files(), (std::vector<std::string>{"Orbelune.db", name})) << "no temporary file is left";
        // The next case may use the other file name, and the list of files above allows for one
        // dump beside the catalogue.
        unlink(name);
    }
    EXPECT_EQ(run("no-such-file.sql"), -1);
    EXPECT_NE(error.find("cannot read no-such-file.sql"), std::string::npos) << error;
}

TEST_F(Import, MissingOptionalTablesAndColumnsLeaveTheirFieldsEmpty) {
    std::string sql = small_dump("scores");
    // labels without their names: publishers and credits stay empty
    size_t at = sql.find("`name` varchar(100) NOT NULL,\n  `country_id`");
    ASSERT_NE(at, std::string::npos);
    sql.replace(at, 6, "`title`");
    put("ZXDB_mysql.sql", sql);
    ASSERT_EQ(run("ZXDB_mysql.sql"), 6) << error;
    // Exactly these two warnings, in this order, although the import counts as a success with all
    // six titles.
    EXPECT_EQ(said, (std::vector<std::string>{
                        "ZXDB: table `labels` has no column `name`; what it holds stays empty",
                        "ZXDB: no table `scores` in the dump; what it holds stays empty",
                    }));
    std::string text = text_of();
    // The alias, publisher and score are empty but their separators remain, so the fields after
    // them keep their places.
    EXPECT_EQ(text.substr(0, text.find('\n')), "1234|1984|Lunar Drift|||A,ZX-Spectrum 48K||12Arcade: Shoot-em-up|#Moon Games #Lunar;Theme");
    EXPECT_EQ(text.find('@'), std::string::npos) << "no credits without names";
}

// The command line: the catalogue goes beside the program, whatever folder
// the command runs in; a refusal exits 1 with the reason.
TEST_F(Import, CommandWritesBesideTheProgramAndSaysHowManyTitles) {
    // The program is copied into the temporary folder because it writes its catalogue beside
    // itself; run from where it was built, it would write there.
    size_t n = 0;
    char* exe = readfile(ORBELUNE_EXE, &n);
    ASSERT_NE(exe, nullptr);
    mkdir("prog", 0755);
    // The mode 0755 makes the copy executable; without it execl would fail and the child would
    // exit with 127.
    ASSERT_TRUE(writefile("prog/orbelune", exe, n, 0755));
    free(exe);
    mkdir("downloads", 0755);
    // Two dumps in the same folder: the zipped one is complete, the plain one has no `entries` and
    // must be refused.
    put("downloads/ZXDB_mysql.sql.zip", zip_of("ZXDB_mysql.sql", small_dump()));
    put("downloads/ZXDB_mysql.sql", small_dump("entries"));
    // Runs the copied program in a folder and gives its exit code. What it prints is added to out
    // and err, so the caller clears them between runs.
    auto run_in = [&](const char* folder, const char* arg, std::string* out, std::string* err) {
        int o[2], e[2];
        if (pipe(o) || pipe(e)) return -1;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(o[1], 1), dup2(e[1], 2);
            close(o[0]), close(e[0]);
            // 126 and 127 tell a failed chdir and a failed start from the program's own codes 0
            // and 1. _exit leaves without running the test program's exit handlers in the child.
            if (chdir(folder)) _exit(126);
            // Built from dir, which is an absolute path, because the child has changed its folder
            // by now.
            std::string exe_path = dir + "/prog/orbelune";
            execl(exe_path.c_str(), "orbelune", arg, (char*)nullptr);
            _exit(127);
        }
        // The parent must close its copies of the write ends, or the reads below would not see the
        // end of the output and would wait forever.
        close(o[1]), close(e[1]);
        // Standard output is read to its end before standard error is looked at. This suits a
        // command whose messages fit in the pipe's buffer; one that filled it would block while
        // the parent waits for the other pipe.
        char buf[4096];
        ssize_t k;
        while ((k = read(o[0], buf, sizeof buf)) > 0) out->append(buf, (size_t)k);
        while ((k = read(e[0], buf, sizeof buf)) > 0) err->append(buf, (size_t)k);
        close(o[0]), close(e[0]);
        int st = 0;
        waitpid(pid, &st, 0);
        // A program ended by a signal has no exit code and gives -1, which matches none of the
        // codes expected below.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    std::string out, err;
    ASSERT_EQ(run_in("downloads", "--import-zxdb=ZXDB_mysql.sql.zip", &out, &err), 0) << err;
    EXPECT_EQ(out, "6 titles\n");
    // The command ran in this folder, so a catalogue here would mean that the current folder was
    // used instead of the program's.
    EXPECT_FALSE(is_file("downloads/Orbelune.db"));
    EXPECT_NE(text_of("prog/Orbelune.db").find("1234|1984|Lunar Drift|"), std::string::npos);
    std::string before = text_of("prog/Orbelune.db");
    out.clear(), err.clear();
    EXPECT_EQ(run_in("downloads", "--import-zxdb=ZXDB_mysql.sql", &out, &err), 1);
    EXPECT_EQ(err, "ZXDB_mysql.sql: no table `entries` in the dump\n");
    EXPECT_EQ(text_of("prog/Orbelune.db"), before);
    out.clear(), err.clear();
    // The option without "=" and a file name is answered with the usage line and exit code 1.
    EXPECT_EQ(run_in("downloads", "--import-zxdb", &out, &err), 1);
    EXPECT_NE(err.find("usage: orbelune --import-zxdb="), std::string::npos) << err;
}

// Damaged dumps of every kind: each is imported or refused with a reason,
// never a crash or a hang, and a refusal writes nothing.
TEST_F(Import, DamagedDumpsAreImportedOrRefusedNeverMore) {
    const std::string sql = small_dump();
    // A fixed seed gives the same 3000 damaged dumps in every run, so a failure can be repeated.
    // It must not be 0, as the shifts and XORs below would then give nothing but 0.
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    // A xorshift step, then a number from 0 to n - 1. n must not be 0, because of the division.
    auto rnd = [&](size_t n) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return (size_t)(seed % n);
    };
    // Marks that mean something in SQL text. "\0" ends before the "x", so the array also holds a
    // zero byte, an "x" and a "9"; sizeof marks - 1 leaves out just the closing zero and keeps the
    // one inside.
    static const char marks[] = "'\"`\\();,/*-#\n\0x9";
    int imported = 0, refused = 0;
    for (int round = 0; round < 3000; round++) {
        std::string d = sql;
        // One to six changes in a row, each made to the result of the one before.
        for (int m = 1 + (int)rnd(6); m > 0; m--) {
            size_t at = rnd(d.size());
            // The changes are: overwrite a byte, insert a mark, erase up to 40 bytes, copy a piece
            // of up to 200 bytes to another place, or cut the rest off. Lengths that reach past
            // the end are shortened by erase and substr themselves.
            switch (rnd(5)) {
            case 0: d[at] = (char)rnd(256); break;
            case 1: d.insert(at, 1, marks[rnd(sizeof marks - 1)]); break;
            case 2: d.erase(at, 1 + rnd(40)); break;
            case 3: {
                std::string piece = d.substr(rnd(d.size()), 1 + rnd(200));
                d.insert(at, piece);
                break;
            }
            default: d.resize(at); break;
            }
            // A cut at place 0 or an erase can leave nothing, and the next rnd(d.size()) would
            // then divide by 0.
            if (d.empty()) d.push_back('x');
        }
        put("ZXDB_mysql.sql", d);
        int titles = run("ZXDB_mysql.sql", "out.db");
        // 0 titles also counts as an import: damage may take all the rows and still leave a dump
        // that can be read.
        if (titles >= 0) {
            imported++;
            EXPECT_TRUE(is_file("out.db"));
            // Removed so that, after a later refusal, a file out.db could only have come from that
            // refused run.
            unlink("out.db");
        } else {
            refused++;
            EXPECT_FALSE(error.empty());
            EXPECT_FALSE(is_file("out.db"));
        }
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"ZXDB_mysql.sql"})) << "no temporary file is left";
    printf("%d imported, %d refused\n", imported, refused);
    // Both outcomes must occur. Without this, an importer that refused everything, or took
    // everything, would pass the checks above.
    EXPECT_GT(imported, 0);
    EXPECT_GT(refused, 0);
}
