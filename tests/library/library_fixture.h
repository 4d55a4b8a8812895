// Shared helpers of the catalogue and download tests: a gzip writer, the
// catalogue fixture, a temporary working folder and the local web archive.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "../media/media_fixture.h"
#include "app/util.h"
#include "library/zxdb.h"
#include "media/archives.h"

namespace library_test {

// A gzip stream whose header stores the file name.
inline std::string gzip(const std::string& data, const char* name) {
    z_stream z{};
    // A window value of 31 is 15, the largest window, plus 16, which makes zlib write a gzip
    // wrapper instead of its own.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    gz_header h{};
    h.name = (Bytef*)name;
    // zlib keeps the pointer to h and writes the header during deflate(), so h and name must live
    // until then. Without a name zlib writes its default header.
    if (name) deflateSetHeader(&z, &h);
    // A single deflate() call has to finish the stream, so the buffer covers the worst case plus
    // room for the header and the name.
    std::string out(deflateBound(&z, data.size()) + 64 + (name ? strlen(name) : 0), '\0');
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef*)&out[0];
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A RAR (version 4) archive holding one stored file, written byte by byte from
// the published block layout. The main header carries four spare bytes, which
// puts the first file name at offset 56 where the start-up looks for it.
inline std::string rar_stored(const std::string& name, const std::string& data) {
    // Appends the lowest n bytes of v, least significant first: le(s, 0x8000, 2) adds 00 80.
    auto le = [](std::string& s, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) s += (char)(v >> (8 * i));
    };
    // A block starts with the lower 16 bits of the CRC-32 over the rest of its header, so the body
    // must be complete before it is passed in.
    auto block = [&](const std::string& body) {
        std::string b;
        le(b, (uint32_t)::crc32(0UL, (const Bytef*)body.data(), (uInt)body.size()) & 0xFFFF, 2);
        return b + body;
    };
    // The length is given because the signature ends in a zero byte, which a plain C string would
    // lose.
    std::string out("Rar!\x1a\x07\x00", 7);
    std::string main;
    // The size 17 counts the two CRC bytes too: 2 + 1 + 2 + 2 + 10. With the 7 signature bytes
    // before it and 32 fixed bytes in the file header, the name starts at 7 + 17 + 32 = 56.
    le(main, 0x73, 1), le(main, 0, 2), le(main, 17, 2), main += std::string(10, '\0');
    out += block(main);
    std::string file;
    le(file, 0x74, 1), le(file, 0x8000, 2), le(file, 32 + (uint32_t)name.size(), 2);
    // The packed and the unpacked size are equal because the data is stored without compression.
    le(file, (uint32_t)data.size(), 4), le(file, (uint32_t)data.size(), 4), le(file, 0, 1);
    le(file, (uint32_t)::crc32(0UL, (const Bytef*)data.data(), (uInt)data.size()), 4);
    le(file, 0x5A000000, 4), le(file, 20, 1), le(file, 0x30, 1), le(file, (uint32_t)name.size(), 2), le(file, 0x20, 4);
    // The header CRC covers the name but not the file data, which has its own CRC inside the
    // header.
    out += block(file + name) + data;
    std::string end;
    le(end, 0x7B, 1), le(end, 0x4000, 2), le(end, 7, 2);
    return out + block(end);
}

// A few titles. Lines end in "\r\n" in places, as in files made on Windows.
inline const char* catalogue_text() {
    // Tests depend on particular titles: 1234 has the files that get downloaded, 2 has just a
    // tape, 3 has no files, and 15 starts with a digit. Adding or moving a line of 1234 can change
    // what its handles return.
    return "1234|1984|Lunar Drift||Virevize|1,ZX-Spectrum 48K|7.5|12Arcade: Action|Shoot-em-up\r\n"
           "@CJohn Coder\n"
           "@MMary Music\n"
           "/pub/sinclair/games/l/LunarDrift.tzx.zip|0|8|Tape image|TZX\r\n"
           "/pub/sinclair/screens/load/l/scr/LunarDrift.scr|0|1|Loading screen|SCR\n"
           "/pub/sinclair/games-info/l/LunarDrift.pdf|0|28|Instructions|PDF\n"
           "/pub/sinclair/games-info/l/LunarDrift.txt|0|28|Instructions|TXT\n"
           "/zxdb/sinclair/pokes/l/LunarDrift.pok|0|74|POK file|POK\n"
           "/pub/sinclair/music/l/LunarDrift.mp3.zip|0|27|Bonus soundtrack|MP3\n"
           "/pub/sinclair/other/l/LunarDrift.dat|0|99|Something else|DAT\n"
           "/nvg/sinclair/games/l/LunarDrift-Side2.tzx.zip|0|x|Tape image|TZX\n"
           "2|1985|Moon Base II|Lunar Outpost|Acme|1,ZX-Spectrum 128K|6|12Arcade\n"
           "/pub/sinclair/games/m/MoonBaseII.tap.zip|0|8|Tape image|TAP\n"
           "3|1986|The Silver Gate||Acme|1,ZX-Spectrum +3|5|20Adventure\n"
           "4|1987|Zoom II Deluxe||Acme|1,Pentagon 128|5|12Arcade\n"
           "10|1988|Twin Peril|||1,ZX-Spectrum 48K|9|12Arcade\n"
           "11|1988|Twin Peril||Acme|1,ZX-Spectrum 48K|5|12Arcade\n"
           "12|1988|Twin Peril||Bolt|1,ZX-Spectrum 48K|8|12Arcade\n"
           "13|1989|\xC3\x89lite||Acornsoft|1,ZX-Spectrum 48K/128K|8|12Arcade\n"
           "\n"
           "14|1990|Moon Base: The Return||Acme|1,ZX-Spectrum +2A|4|12Arcade\n"
           "/pub/sinclair/games/m/MoonBaseTheReturn.tap.zip|0|8|Tape image|TAP\n"
           "/pub/sinclair/games/m/MoonBaseTheReturn-Side2.tap.zip|0|8|Tape image|TAP\n"
           "15|1991|3D Tanx||DK'Tronics|1,ZX-Spectrum 16K|3|12Arcade\n"
           "/pub/sinclair/games/0/3DTanx.tap.zip|0|8|Tape image|TAP\n";
}

// Loads the fixture catalogue once per test program.
inline void load_catalogue() {
    if (zxdb_loaded()) return;
    std::string gz = gzip(catalogue_text(), "Orbelune.db");
    ASSERT_EQ(zxdb_initmem(gz.data(), gz.size()), 1);
}

// A static inside an inline function is one object for the whole program, so the hook and the
// tests see the same list in every source file.
inline std::vector<std::string>& alerts() {
    static std::vector<std::string> seen;
    return seen;
}
inline void catch_alert(const char* text) { alerts().push_back(text); }

// A temporary working folder, the current one while the test runs; alerts
// are caught in alerts(). No catalogue is loaded by it.
struct TempFolder : ::testing::Test {
    std::string dir, old_cwd;
    void SetUp() override {
        alert_hook = catch_alert;
        alerts().clear();
        char tmpl[] = "/tmp/orbelune_library_XXXXXX";
        dir = mkdtemp(tmpl);
        char cwd[4096];
        old_cwd = getcwd(cwd, sizeof cwd) ? cwd : "/tmp";
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        (void)!chdir(old_cwd.c_str());
        const char* argv[] = {"rm", "-rf", dir.c_str(), nullptr};
        run_program(argv);
        alert_hook = nullptr;
    }
};

// The same with the catalogue loaded (the cache ".Orbelune" goes there).
struct Folder : TempFolder {
    void SetUp() override {
        TempFolder::SetUp();
        if (HasFatalFailure()) return;
        load_catalogue();
    }
};

// The local web archive: python3 with tests/library/http_server.py over a
// folder, on 127.0.0.1 and a port it picks itself.
struct Server {
    pid_t pid = -1;
    int port = 0;
    // Starts the server in a child process and waits until it has printed its port. The pipe
    // carries that one line, and true means a port above zero was read.
    bool start(const std::string& root) {
        int fds[2];
        if (pipe(fds)) return false;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            std::string script = std::string(ORBELUNE_SOURCE_DIR) + "/tests/library/http_server.py";
            execlp("python3", "python3", script.c_str(), root.c_str(), (char*)nullptr);
            // If python3 cannot be run, the child leaves with _exit(), so it does not run the test
            // program's exit handlers. The parent then reads end of file and reports failure.
            _exit(127);
        }
        // The parent has to close its writing end, or read() would wait forever for a child that
        // died without output.
        close(fds[1]);
        char buf[32] = {0};
        size_t got = 0;
        while (got < sizeof buf - 1) {
            ssize_t n = read(fds[0], buf + got, 1);
            // End of file, an error or the newline ends the loop. The buffer starts zeroed and
            // keeps its last byte free, so atoi() finds terminated text.
            if (n <= 0 || buf[got] == '\n') break;
            got++;
        }
        close(fds[0]);
        port = atoi(buf);
        return port > 0;
    }
    void stop() {
        // The test for a positive pid matters: kill() with -1 would signal every process the user
        // may reach. Resetting pid below lets stop() run again from TearDown() or the destructor.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    ~Server() { stop(); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// A small BASIC program on tape: 10 BORDER 1 (auto-started).
inline std::vector<uint8_t> basic_tape() {
    std::vector<uint8_t> prog = {0x00, 0x0A, 0x0A, 0x00, 0xE7, '1', 0x0E, 0, 0, 1, 0, 0, 0x0D};
    std::vector<uint8_t> tap;
    media_test::tap_block(tap, 0x00, media_test::tap_header(0, "lunar", (uint16_t)prog.size(), 10, (uint16_t)prog.size()));
    media_test::tap_block(tap, 0xFF, prog);
    return tap;
}

inline std::string as_string(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A ZIP made with the project's own writer, read back whole.
inline std::string zip_of(const char* name, const std::string& data) {
    // The fixed name means the caller should be in a temporary folder and that two threads must
    // not call this at once.
    const char* tmp = "fixture.zip";
    zip_t* z = zip_open(tmp, "w");
    EXPECT_NE(z, nullptr);
    EXPECT_EQ(zip_append_mem(z, name, nullptr, data.data(), data.size(), 9), 1);
    // The ZIP directory is written on closing, so the file is read only afterwards.
    zip_close(z);
    size_t n = 0;
    char* bytes = readfile(tmp, &n);
    std::string out(bytes, n);
    free(bytes);
    unlink(tmp);
    return out;
}

inline void put(const std::string& path, const std::string& data) {
    // Creates the parent folders one by one. The search starts at position 1, so the leading slash
    // of an absolute path does not yield an empty name, and "a/b/c.txt" makes "a" and then "a/b".
    for (size_t i = 0; (i = path.find('/', i + 1)) != std::string::npos;) make_folder(path.substr(0, i).c_str());
    ASSERT_TRUE(writefile(path.c_str(), data.data(), data.size()));
}

inline bool have_python() {
    // Importing the module checks in one go that Python runs and that it has what the server
    // needs.
    const char* argv[] = {"python3", "-c", "import http.server", nullptr};
    return run_program(argv) == 0;
}

}  // namespace library_test
