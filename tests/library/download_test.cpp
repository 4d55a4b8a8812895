// Downloads against a local web archive: the cache, the error cases, the
// address table, unwrapping, progress, two threads on one title, the media
// loader and the runner on "#id", and the flag file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../media/media_fixture.h"
#include "app/config.h"
#include "library/download.h"
#include "library/zxdb.h"
#include "library_fixture.h"
#include "media/archives.h"
#include "media/loader.h"
#include "tape/deck.h"

using namespace library_test;

namespace {

// Gives the entry names in archive order. An archive that cannot be opened gives an empty list, so
// a comparison with expected names fails instead of crashing.
std::vector<std::string> members(const char* archive) {
    std::vector<std::string> out;
    if (zip_t* z = zip_open(archive, "r")) {
        for (int i = 0; i < zip_count(z); ++i) out.push_back(zip_name(z, i));
        zip_close(z);
    }
    return out;
}

// Files in a folder whose name contains "tmp" (temporary archives left behind).
int leftovers(const char* folder) {
    dir_t* d = dir_open(folder, "R");
    // A folder that cannot be opened counts as clean too, so a result of 0 does not prove that the
    // folder exists.
    if (!d) return 0;
    int n = 0;
    for (int i = 0; i < dir_count(d); ++i)
        if (strstr(dir_name(d, i), "tmp") || strstr(dir_name(d, i), "$$")) n++;
    dir_close(d);
    return n;
}

// Each test gets its own web server and a served folder with four files of title 1234. The tests
// name the cache by relative paths such as ".Orbelune/L", so they count on dir being the working
// folder.
struct Downloads : Folder {
    Server server;
    std::string web;  // the served folder
    void SetUp() override {
        Folder::SetUp();
        // The skip returns from SetUp at once, but TearDown still runs, so it meets a server that
        // was never started.
        if (!have_python()) GTEST_SKIP() << "python3 with http.server is not installed";
        web = dir + "/web";
        make_folder(web.c_str());
        std::string tape = as_string(basic_tape());
        put(web + "/pub/sinclair/games/l/LunarDrift.tzx.zip", zip_of("LunarDrift.tap", tape));
        put(web + "/pub/sinclair/games-info/l/LunarDrift.txt", "Fly the lander.\n");
        put(web + "/zxdb/sinclair/pokes/l/LunarDrift.pok", "NInfinite lives\nZ 8 35136 0 53\nY\n");
        // 6912 bytes is the size of a Spectrum screen: 6144 of pixels and 768 of attributes.
        put(web + "/pub/sinclair/screens/load/l/scr/LunarDrift.scr", std::string(6912, '\x55'));
        ASSERT_TRUE(server.start(web)) << "the local web archive did not start";
        set_text(&ZX_ARCHIVE, server.base().c_str());
        // The mirror is the same server under "/mirror/", so a catalogue path "/nvg/x" is served
        // from web/mirror/x.
        set_text(&ZX_MIRROR, (server.base() + "/mirror/").c_str());
    }
    void TearDown() override {
        server.stop();
        // The callback is a global and would otherwise stay set for the tests that follow.
        download_progress = nullptr;
        Folder::TearDown();
    }
    // How often the server was asked for path, by its own count. The question goes through
    // download() and not zxdb_download(), so it leaves the title's cache alone. Without an answer
    // the result is -1, which no real count can equal; the server must still be running.
    int asked(const std::string& path) {
        size_t n = 0;
        char* body = download((server.base() + "/__count" + path).c_str(), &n);
        int count = body ? atoi(body) : -1;
        free(body);
        return count;
    }
    // The record belongs to the caller, who releases it with zxdb_free. The check is an EXPECT
    // because an ASSERT cannot be used in a function that returns a value.
    record_view lunar() {
        record_view v{};
        EXPECT_TRUE(zxdb_search(&v, "#1234", false));
        return v;
    }
};

}  // namespace

TEST(CachePaths, KeysFoldersAndAddresses) {
    load_catalogue();
    record_view v{};
    ASSERT_TRUE(zxdb_search(&v, "#1234", false));
    // The folder is the first letter of the title's key, the archive is the key with the id in
    // brackets, and the entry is the last part of the path; the folders of the web path are
    // dropped.
    EXPECT_STREQ(zxdb_cache_path(&v, "/pub/games/l/LunarDrift.tzx.zip"),
                 ".Orbelune/L/LunarDrift[1234].zip/LunarDrift.tzx.zip");
    // A title that starts with a digit goes under "#" instead of a letter.
    ASSERT_TRUE(zxdb_search(&v, "#15", false));
    EXPECT_STREQ(zxdb_cache_path(&v, "/pub/sinclair/games/0/3DTanx.tap.zip"), ".Orbelune/#/3DTanx[15].zip/3DTanx.tap.zip");
    ASSERT_TRUE(zxdb_search(&v, "#14", false));
    // Backslashes part a path as well, so only "Return.tap" is left of "x\y\Return.tap".
    EXPECT_STREQ(zxdb_cache_path(&v, "x\\y\\Return.tap"), ".Orbelune/M/MoonBase-TheReturn[14].zip/Return.tap");
    zxdb_free(&v);
    EXPECT_EQ(zxdb_cache_path(&v, "/pub/x.tap"), nullptr);  // no title
    struct Case {
        const char* title;
        const char* key;
    } keys[] = {{"Moon Base: The Return", "MoonBase-TheReturn"}, {"\xC3\x89lite", "Elite"},
                {"Dizzy - The Ultimate", "Dizzy-TheUltimate"},  {"Rock 'n' Roll", "RocknRoll"},
                {"Gold (Remix) / 2", "Gold(Remix)-2"},            {"../../etc", "-etc"}};
    // Accents, spaces and apostrophes go, and a separator with the blanks around it becomes one
    // dash. "../../etc" loses its dots and its slashes shrink to one dash, so no step to a parent
    // folder is left in the name.
    for (auto& k : keys) EXPECT_STREQ(zxdb_cache_key(k.title), k.key) << k.title;

    // The base ends in a slash and the paths begin with one; the joined address must have just one
    // there, and keep the port.
    set_text(&ZX_ARCHIVE, "https://archive.example:8443/");
    set_text(&ZX_MIRROR, "https://mirror.example/nvg/");
    EXPECT_STREQ(zxdb_address("/pub/sinclair/a.zip"), "https://archive.example:8443/pub/sinclair/a.zip");
    EXPECT_STREQ(zxdb_address("/zxdb/sinclair/a.zip"), "https://archive.example:8443/zxdb/sinclair/a.zip");
    // The "/nvg/" of the path is replaced by the mirror's base; the "nvg" in this result comes
    // from the base itself, as the built-in mirror below shows.
    EXPECT_STREQ(zxdb_address("/nvg/games/a.zip"), "https://mirror.example/nvg/games/a.zip");
    // A first part that looks like a host name becomes the host, with https put before it.
    EXPECT_STREQ(zxdb_address("/www.example.org/a.zip"), "https://www.example.org/a.zip");
    EXPECT_STREQ(zxdb_address("http://other.example/a.zip"), "http://other.example/a.zip");
    // Null brings back the built-in addresses, and also leaves no example host behind for later
    // tests.
    set_text(&ZX_ARCHIVE, nullptr);
    set_text(&ZX_MIRROR, nullptr);
    EXPECT_STREQ(zxdb_address("/pub/a.zip"), "https://spectrumcomputing.co.uk/pub/a.zip");
    EXPECT_STREQ(zxdb_address("/nvg/a.zip"), "https://archive.org/download/mirror-ftp-nvg/Mirror_ftp_nvg.zip/a.zip");
}

TEST(Unpack, ZipHoldingGzippedTapeUnwrapsTwice) {
    // This test has no fixture, so it makes its own folder and enters it, because the cache folder
    // checked below is a relative path.
    char tmpl[] = "/tmp/orbelune_unpack_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    char cwd[4096];
    std::string old = getcwd(cwd, sizeof cwd) ? cwd : "/tmp";
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::string tape = as_string(basic_tape());
    std::string zip = zip_of("game.tap.gz", gzip(tape, "game.tap"));
    size_t n = zip.size();
    // The buffer comes from malloc because zxdb_unpack2 takes it by address and may put another in
    // its place; whatever bytes points to afterwards is freed here.
    char* bytes = (char*)malloc(n);
    memcpy(bytes, zip.data(), n);
    EXPECT_EQ(zxdb_unpack2(&bytes, &n), 1);
    EXPECT_EQ(std::string(bytes, n), tape);
    // This has to be asked before the chdir back, while ".Orbelune" still means the one in the
    // test's folder.
    EXPECT_EQ(leftovers(".Orbelune"), 0);  // the temporary ZIP is gone
    // Plain bytes stay; a broken gzip fails.
    EXPECT_EQ(zxdb_unpack2(&bytes, &n), 1);
    EXPECT_EQ(std::string(bytes, n), tape);
    free(bytes);
    // Twenty bytes keep the gzip signature, so the data is still taken for gzip, but the stream
    // stops before its end.
    std::string bad = gzip(tape, "game.tap").substr(0, 20);
    n = bad.size();
    bytes = (char*)malloc(n);
    memcpy(bytes, bad.data(), n);
    EXPECT_EQ(zxdb_unpack2(&bytes, &n), 0);
    free(bytes);
    (void)!chdir(old.c_str());
    const char* argv[] = {"rm", "-rf", dir.c_str(), nullptr};
    run_program(argv);
}

TEST_F(Downloads, FetchesOnceThenServesFromTheCache) {
    record_view v = lunar();
    const char* path = "/pub/sinclair/games/l/LunarDrift.tzx.zip";
    size_t n1 = 0, n2 = 0;
    char* a = zxdb_download(path, &n1, &v);
    ASSERT_NE(a, nullptr);
    char* b = zxdb_download(path, &n2, &v);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(a, n1), std::string(b, n2));
    // Two calls but one request: the second answer came from the cache.
    EXPECT_EQ(asked(path), 1);
    // The downloaded ZIP is stored whole as one entry, not unpacked into the title's archive.
    EXPECT_EQ(members(".Orbelune/L/LunarDrift[1234].zip"), std::vector<std::string>{"LunarDrift.tzx.zip"});
    free(a);
    free(b);
    // With the server gone the cached title still comes.
    server.stop();
    char* c = zxdb_download(path, &n1, &v);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(n1, n2);
    free(c);
    // A file of the same title that was not fetched before must fail now, which shows that the
    // server is really gone and the success above came from the cache.
    EXPECT_EQ(zxdb_download("/pub/sinclair/games-info/l/LunarDrift.txt", &n1, &v), nullptr);
    EXPECT_EQ(leftovers(".Orbelune"), 0);
    zxdb_free(&v);
}

TEST_F(Downloads, FailuresAreNotCached) {
    record_view v = lunar();
    size_t n = 0;
    struct Case {
        const char* path;
        const char* why;
    } cases[] = {{"/error/LunarDrift.tap", "an HTML error page with status 200"},
                 {"/pub/missing/LunarDrift.tap", "a 404"},
                 {"/cut/LunarDrift.tap", "a body cut off mid-transfer"}};
    for (auto& c : cases) {
        // Paths the address table does not know keep their host: ask the local one.
        std::string full = server.base() + c.path;
        EXPECT_EQ(zxdb_download(full.c_str(), &n, &v), nullptr) << c.why;
        EXPECT_EQ(n, 0u) << c.why;
        // Exactly one request means that the failure came from the server's answer and that
        // nothing was tried again.
        EXPECT_EQ(asked(c.path), 1) << c.why;
    }
    // Not even an empty archive may be left, or a later look would find a cache for a title that
    // has nothing in it.
    EXPECT_FALSE(is_file(".Orbelune/L/LunarDrift[1234].zip"));
    EXPECT_EQ(leftovers("."), 0);
    // Other schemes than the web are refused, whatever the catalogue says.
    put("secret.txt", "secret");
    // The file exists and can be read, so a null result can only come from refusing the scheme.
    EXPECT_EQ(download(("file://" + dir + "/secret.txt").c_str(), &n), nullptr);
    zxdb_free(&v);
}

TEST_F(Downloads, FollowsRedirectsAndTheMirror) {
    record_view v = lunar();
    size_t n = 0;
    std::string moved = server.base() + "/moved/pub/sinclair/games-info/l/LunarDrift.txt";
    char* text = zxdb_download(moved.c_str(), &n, &v);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Fly the lander.\n");
    free(text);
    // "/nvg/" paths go to the mirror's base address.
    put(web + "/mirror/sinclair/games/l/LunarDrift-Side2.tzx.zip", "side two");
    text = zxdb_download("/nvg/sinclair/games/l/LunarDrift-Side2.tzx.zip", &n, &v);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, n), "side two");
    free(text);
    // The count is kept under the mirror's path, which shows where the "/nvg/" request really
    // went.
    EXPECT_EQ(asked("/mirror/sinclair/games/l/LunarDrift-Side2.tzx.zip"), 1);
    zxdb_free(&v);
}

TEST_F(Downloads, SlowTransferShowsProgressOnTheMainThreadOnly) {
    // Being static, the list can be used by the callback without a capture; it also outlives the
    // test, hence the clear.
    static std::vector<std::string> shown;
    shown.clear();
    download_progress = [](const char* text) { shown.push_back(text); };
    size_t n = 0;
    std::thread worker([&] {
        size_t m = 0;
        char* body = download((server.base() + "/slow/one").c_str(), &m);
        EXPECT_EQ(m, 3000u);
        free(body);
    });
    // The worker is joined before the list is looked at or the main thread downloads, so shown
    // needs no lock.
    worker.join();
    EXPECT_TRUE(shown.empty());
    char* body = download((server.base() + "/slow/two").c_str(), &n);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(n, 3000u);
    free(body);
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(shown.back().find("of 3000 bytes ("), std::string::npos) << shown.back();
    EXPECT_NE(shown.back().find("%)"), std::string::npos) << shown.back();
}

TEST_F(Downloads, TwoThreadsAddToOneTitleArchive) {
    record_view v = lunar();
    // All four files belong in the same ZIP, so the threads compete to add to one archive.
    const char* paths[] = {"/pub/sinclair/games-info/l/LunarDrift.txt", "/zxdb/sinclair/pokes/l/LunarDrift.pok",
                           "/pub/sinclair/screens/load/l/scr/LunarDrift.scr", "/pub/sinclair/games/l/LunarDrift.tzx.zip"};
    std::vector<std::thread> threads;
    // Each thread takes its own copy of p, which changes with the loop, but shares v; the record
    // may be freed only after all joins.
    for (const char* p : paths)
        threads.emplace_back([&v, p] {
            size_t n = 0;
            char* data = zxdb_download(p, &n, &v);
            EXPECT_NE(data, nullptr) << p;
            free(data);
        });
    for (auto& t : threads) t.join();
    auto names = members(".Orbelune/L/LunarDrift[1234].zip");
    // The order of the entries depends on which thread finishes first.
    std::sort(names.begin(), names.end());
    // If two threads rewrote the archive from the same old state, one entry would be lost and a
    // name would be missing here.
    EXPECT_EQ(names, (std::vector<std::string>{"LunarDrift.pok", "LunarDrift.scr", "LunarDrift.txt", "LunarDrift.tzx.zip"}));
    EXPECT_EQ(leftovers(".Orbelune"), 0);
    zxdb_free(&v);
}

TEST_F(Downloads, UnwritableCacheStillGivesTheBytes) {
    record_view v = lunar();
    // A plain file in the place of the folder "L" blocks the cache even for root, whom permission
    // bits would not stop.
    make_folder(".Orbelune");
    ASSERT_TRUE(writefile(".Orbelune/L", "not a folder", 12));  // the title folder cannot be made
    size_t n = 0;
    char* text = zxdb_download("/pub/sinclair/games-info/l/LunarDrift.txt", &n, &v);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Fly the lander.\n");
    free(text);
    zxdb_free(&v);
}

TEST_F(Downloads, LoaderAndHandlesFetchTitles) {
    size_t n = 0;
    char* zip = zxdb_download2("#1234", &n);
    ASSERT_NE(zip, nullptr);
    // The bytes are the ZIP as served, known by its "PK" signature; this call does not unpack it.
    EXPECT_EQ(memcmp(zip, "PK\3\4", 4), 0);
    free(zip);
    // The number after the second "#" picks one file of the title, here the cheat file.
    char* pok = zxdb_download2("#1234#3", &n);
    ASSERT_NE(pok, nullptr);
    EXPECT_EQ(std::string(pok, n), "NInfinite lives\nZ 8 35136 0 53\nY\n");
    free(pok);
    EXPECT_EQ(zxdb_download2("#99", &n), nullptr);
    EXPECT_EQ(zxdb_download2("#3", &n), nullptr);  // a title without files

    // The loader reaches the catalogue through the hooks the program installs.
    loader_catalogue = {zxdb_model_for_path, zxdb_fetch_media, zxdb_release_current};
    ZX_AUTOLOAD = 1;
    boot(48, 0);
    ASSERT_NE(load("#1234", 0), 0);
    EXPECT_STREQ(guessnam_, "LunarDrift.tap");
    // Unlike zxdb_download2, the loader goes on through the ZIP, so its buffer holds the bare
    // tape.
    EXPECT_EQ(std::string((char*)guessbin_, guesslen_), as_string(basic_tape()));
    EXPECT_STREQ(ZXDB.slot[ZXDB_TITLE], "Lunar Drift");  // the current record
    EXPECT_TRUE(tape_inserted());
    eject(0);
    // Ejecting the medium must release the current record too, or the title would still be shown
    // as loaded.
    EXPECT_EQ(ZXDB.slot[ZXDB_ID], nullptr);
    EXPECT_EQ(load("#99", 0), 0);
    // The hooks are global; cleared, they do not carry over to later tests.
    loader_catalogue = {};
}

TEST_F(Downloads, RunnerLoadsTitleLikeItsTape) {
    std::string runner = std::string(ORBELUNE_BINARY_DIR) + "/orbelune-run";
    ASSERT_TRUE(is_file(runner.c_str())) << runner << " was not built with the test";
    // The runner is another process and sees nothing of the catalogue loaded here, so it gets a
    // database file, and the archive's address as an option.
    std::string gz = gzip(catalogue_text(), "Orbelune.db");
    ASSERT_TRUE(writefile("Orbelune.db", gz.data(), gz.size()));
    std::string direct = web + "/pub/sinclair/games/l/LunarDrift.tzx.zip";
    std::string set = "--set=ZX_ARCHIVE=" + server.base();
    char a[512] = {0}, b[512] = {0};
    const char* by_id[] = {runner.c_str(), "--frames=400", set.c_str(), "#1234", nullptr};
    const char* by_file[] = {runner.c_str(), "--frames=400", direct.c_str(), nullptr};
    ASSERT_EQ(run_program(by_id, a, sizeof a), 0) << a;
    ASSERT_EQ(run_program(by_file, b, sizeof b), 0) << b;
    // Without this check, two equal outputs that lack the screen's checksum would pass the
    // comparison below.
    EXPECT_NE(strstr(a, "screen_crc="), nullptr) << a;
    EXPECT_STREQ(a, b);
    // The second run reads the file straight from the served folder, so the only request is that
    // of the run by id.
    EXPECT_EQ(asked("/pub/sinclair/games/l/LunarDrift.tzx.zip"), 1);
    EXPECT_TRUE(is_file(".Orbelune/L/LunarDrift[1234].zip"));
}

struct Flags : Folder {};

TEST_F(Flags, BookmarksSurviveARestart) {
    // cache_forget drops the flags held in memory, so the next cache_get reads the file again, as
    // after a restart.
    cache_forget();
    EXPECT_EQ(cache_get(1234), 0);
    EXPECT_FALSE(is_file(".Orbelune/Orbelune.fav"));  // reading writes nothing
    cache_set(1234, 0x0101);
    // 65535 is the highest id that the file has room for.
    cache_set(65535, 0x20);
    cache_set(70000, 1);  // out of range: ignored
    cache_forget();
    EXPECT_EQ(cache_get(1234), 0x0101);
    EXPECT_EQ(cache_get(65535), 0x20);
    struct stat st;
    ASSERT_EQ(stat(".Orbelune/Orbelune.fav", &st), 0);
    // Two bytes for each of 65536 ids: 65536 * 2 = 131072.
    EXPECT_EQ(st.st_size, 131072);
    // A short file is read as far as it goes and kept until a flag changes.
    std::string shorter(100, '\0');
    // Id 1 has bytes 2 and 3, low byte first, so a 3 in byte 2 reads as the flags 3.
    shorter[2] = 3;
    ASSERT_TRUE(writefile(".Orbelune/Orbelune.fav", shorter.data(), shorter.size()));
    cache_forget();
    EXPECT_EQ(cache_get(1), 3);
    cache_set(1, 3);  // no change
    ASSERT_EQ(stat(".Orbelune/Orbelune.fav", &st), 0);
    EXPECT_EQ(st.st_size, 100);
    // A real change writes the file at full size; the flag of id 1 that came from the short file
    // must survive that.
    cache_set(2, 1);
    ASSERT_EQ(stat(".Orbelune/Orbelune.fav", &st), 0);
    EXPECT_EQ(st.st_size, 131072);
    cache_forget();
    EXPECT_EQ(cache_get(1), 3);
    EXPECT_EQ(cache_get(2), 1);
    cache_forget();
}

TEST_F(Flags, VisitOpensWebPagesAsOneArgument) {
    // A stand-in xdg-open that writes down its arguments.
    make_folder("bin");
    std::string out = dir + "/opened.txt";
    // The script writes the number of its arguments first and then each on its own line, so an
    // address split at a blank would show as a count above 1.
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + out + "'\n";
    ASSERT_TRUE(writefile("bin/xdg-open", script.data(), script.size()));
    ASSERT_EQ(chmod("bin/xdg-open", 0755), 0);
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir + "/bin:" + old_path).c_str(), 1);
    auto opened = [&]() {
        size_t n = 0;
        char* text = readfile(out.c_str(), &n);
        std::string s = text ? std::string(text, n) : "";
        free(text);
        unlink(out.c_str());
        return s;
    };
    set_text(&ZX_ARCHIVE, "https://archive.example/");
    visit("entry/1234");
    EXPECT_EQ(opened(), "1\nhttps://archive.example/entry/1234\n");
    // A shell would cut this at the semicolon and run the touch; the blank and the semicolon must
    // arrive inside the one argument.
    visit("https://x.example/a b;touch pwned");
    EXPECT_EQ(opened(), "1\nhttps://x.example/a b;touch pwned\n");
    EXPECT_FALSE(is_file("pwned"));
    for (const char* refused : {"file:///etc/passwd", "javascript://x", ""}) {
        visit(refused);
        EXPECT_EQ(opened(), "") << refused;
    }
    setenv("PATH", old_path.c_str(), 1);
    set_text(&ZX_ARCHIVE, nullptr);
}
