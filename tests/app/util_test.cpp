/*
 * Pins down the results of the general helpers, from text matching, hashing and colour arithmetic
 * to files and child processes, mostly by comparing calls with fixed expected values. Most tests
 * need no setup. Those that touch files run in a fixture that makes a fresh folder the working
 * directory, so their relative names land there and are deleted afterwards. The working directory
 * and the parsed flags outlast a single call, so the tests that change them put them back.
 */
#include "app/util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TEST(Flag, PrefixesValuesAndCase) {
  char a0[] = "prog", a1[] = "--MODEL=48", a2[] = "--fullscreen", a3[] = "--zoomy";
  char* argv[] = {a0, a1, a2, a3};
  flag_init(4, argv);
  EXPECT_STREQ(flag("--model"), "48");
  EXPECT_STREQ(flag("--fullscreen"), "");
  EXPECT_EQ(flag("--zoom"), nullptr);  // starts with the name but has no value
  EXPECT_EQ(flag("--help"), nullptr);
  EXPECT_EQ(flag("prog"), nullptr);    // the program name is not an argument
  // flag() takes only a name, so the arguments persist between calls; this drops them before the
  // local strings above go out of scope.
  flag_init(0, nullptr);
}

TEST(Strings, MatchWildcards) {
  struct {
    const char* text;
    const char* pattern;
    bool plain, icase;
  } cases[] = {
      {"game.tap", "*.tap", true, true},   {"GAME.TAP", "*.tap", false, true},
      {"game.tap", "game?tap", false, false}, // '?' never matches '.'
      {"games", "game?", true, true},     {"game", "game?", false, false},  // nor the end
      {"abc", "a*c", true, true},          {"ac", "a*c", true, true},
      {"abcbd", "a*b?", true, true},       {"", "*", true, true},
      {"x", "", false, false},             {"mississippi", "*sip*", true, true},
  };
  // "abcbd" against "a*b?" needs backtracking: stopping the star at the first b leaves "cbd" for
  // one '?', so it must take "bc" and let the second b match.
  for (const auto& c : cases) {
    EXPECT_EQ(strmatch(c.text, c.pattern), c.plain) << c.text << " ~ " << c.pattern;
    EXPECT_EQ(strmatchi(c.text, c.pattern), c.icase) << c.text << " ~i " << c.pattern;
  }
}

TEST(Strings, SearchReplaceCount) {
  EXPECT_STREQ(strstri("Hello World", "WORLD"), "World");
  EXPECT_EQ(strstri("abc", "abcd"), nullptr);
  EXPECT_TRUE(strbegi("Orbelune.ini", "ORBE"));
  EXPECT_TRUE(strendi("game.TZX", ".tzx"));
  EXPECT_FALSE(strendi("x", ".tzx"));
  char t[] = "a--b--c";
  EXPECT_STREQ(replace(t, "--", "+"), "a+b+c");
  char u[] = "abc";
  EXPECT_STREQ(replace(u, "b", "longer"), "abc");  // never grows
  EXPECT_EQ(strcnt("a/b/c", '/'), 2);
  const char bin[] = {0, 1, 2, 'Z', 'X', 0, 3};
  // The leading zero byte would end a C string search at once; only the explicit length lets the
  // match at offset 3 be found.
  EXPECT_EQ(memstr(bin, sizeof bin, "ZX", 2), bin + 3);
  EXPECT_EQ(memstr(bin, 4, "ZX", 2), nullptr);  // does not read past len
}

TEST(Va, RingPerThreadAndLongTexts) {
  const char* first = va("%d", 1);
  // With the call above this makes 1,024 results, so a ring of fewer slots would have overwritten
  // the first.
  for (int i = 0; i < 1023; ++i) va("%d", i);
  EXPECT_STREQ(first, "1");  // still valid after 1,023 further calls
  std::string big(5000, 'x');
  EXPECT_EQ(strlen(va("%s%s", big.c_str(), big.c_str())), 10000u);
  const char* mine = va("main");
  std::thread other([] {
    for (int i = 0; i < 5000; ++i) va("worker %d", i);
  });
  other.join();
  EXPECT_STREQ(mine, "main");  // the worker used its own ring
}

TEST(Unicode, DecodeMalformedAndEncode) {
  // Malformed input gives U+FFFD and advances one byte, so a decoding loop always moves on.
  // Decoded naively, C0 AF would be 0x2F, ED A0 80 would be 0xD800 and F4 90 80 80 would be
  // 0x110000.
  struct {
    const char* in;
    uint32_t cp;
    int len;
  } cases[] = {
      {"A", 'A', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xC0\xAF", 0xFFFD, 1},          // overlong
      {"\xE2\x82", 0xFFFD, 1},          // truncated
      {"\xED\xA0\x80", 0xFFFD, 1},      // surrogate
      {"\xFF", 0xFFFD, 1},
      {"\x80", 0xFFFD, 1},              // stray continuation
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    uint32_t cp = 0;
    const char* next = utf8_decode(c.in, &cp);
    EXPECT_EQ(cp, c.cp) << c.in;
    EXPECT_EQ(next - c.in, c.len) << c.in;
  }
  // Four bytes hold the longest sequence but no terminator, hence the copy by length into a string
  // before decoding.
  char buf[4];
  for (uint32_t cp : {0x41u, 0xE9u, 0x20ACu, 0x1F600u}) {
    int n = utf8_encode(buf, cp);
    uint32_t back;
    std::string s(buf, n);
    utf8_decode(s.c_str(), &back);
    EXPECT_EQ(back, cp);
  }
  EXPECT_STREQ(as_utf8("Caf\xE9"), "Caf\xC3\xA9");  // Latin-1 converted
  EXPECT_STREQ(as_utf8("Caf\xC3\xA9"), "Caf\xC3\xA9");
}

TEST(Unicode, Romanize) {
  EXPECT_STREQ(romanize("Ca\xC3\xB1\xC3\xB3n"), "Canon");
  // The literal is split because a hex escape would otherwise swallow the following e as another
  // digit.
  EXPECT_STREQ(romanize("Stra\xC3\x9F" "e"), "Strasse");
  EXPECT_STREQ(romanize("\xC5\x81\xC3\xB3\x64\xC5\xBA"), "Lodz");
  EXPECT_STREQ(romanize("\xE1\xBB\xB3"), "y");  // U+1EF3, the last one
  EXPECT_STREQ(romanize("\xE2\x82\xAC" "5"), "\xE2\x82\xAC" "5");  // not a letter: kept
}

TEST(Hashes, KnownValues) {
  EXPECT_EQ(crc32(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32(0, "", 0), 0u);
  // Seeding with an earlier result continues the same CRC.
  EXPECT_EQ(crc32(crc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
  EXPECT_EQ(fnv1a("", 0), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a("a", 1), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a("foobar", 6), 0x85944171f73967e8ull);
}

TEST(Colours, HsvRoundTripAndBlend) {
  int h, s, v, r, g, b;
  rgb2hsv(255, 0, 0, &h, &s, &v);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 255);
  EXPECT_EQ(v, 255);
  rgb2hsv(0, 0, 255, &h, &s, &v);
  // Hue counts in steps of two degrees, so blue at 240 degrees is 120 and the range ends below
  // 180.
  EXPECT_EQ(h, 120);
  for (int c : {0x102030, 0xC0FF10, 0x808080, 0x00CDCD}) {
    int r0 = c >> 16, g0 = (c >> 8) & 255, b0 = c & 255;
    rgb2hsv(r0, g0, b0, &h, &s, &v);
    EXPECT_GE(h, 0);
    EXPECT_LT(h, 180);
    hsv2rgb(h, s, v, &r, &g, &b);
    // One hue step is a thirtieth of a 60-degree sector, up to 8.5 levels of a channel, so an
    // exact round trip cannot be expected.
    EXPECT_NEAR(r, r0, 8);
    EXPECT_NEAR(g, g0, 8);
    EXPECT_NEAR(b, b0, 8);
  }
  // Each byte is averaged and rounded down: (0 + 255) / 2 is 127, or 0x7F.
  EXPECT_EQ(blend_rgb(0xFF000000, 0xFFFFFFFF), 0xFF7F7F7Fu);
  // Halving both bytes before adding would lose the low bit they share and give 0.
  EXPECT_EQ(blend_rgb(0x01010101, 0x01010101), 0x01010101u);
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orbelune-test-XXXXXX";
    dir = mkdtemp(tmpl);
    getcwd(old, sizeof old);
    chdir(dir.c_str());
  }
  void TearDown() override {
    // Leaves the folder before deleting it, so the process is not left in a directory that no
    // longer exists.
    chdir(old);
    const char* argv[] = {"rm", "-rf", dir.c_str(), nullptr};
    run_program(argv);
  }
  std::string dir;
  char old[4096];
};

TEST_F(TempDir, WriteFileIsAtomicAndReadBack) {
  ASSERT_TRUE(writefile("a.bin", "hello", 5));
  size_t n = 0;
  char* d = readfile("a.bin", &n);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(n, 5u);
  EXPECT_STREQ(d, "hello");
  free(d);
  // A write that cannot happen leaves the old file and no temporary behind.
  EXPECT_FALSE(writefile("missing/dir/a.bin", "x", 1));
  mkdir("ro", 0555);
  if (geteuid() != 0) {
    EXPECT_FALSE(writefile("ro/x", "x", 1));
  } else {
    // root writes anywhere: the write is tried as nobody
    pid_t p = fork();
    if (p == 0) {
      // The order matters: mkdtemp makes the folder private to its owner, so it is opened up while
      // still root, and the group goes before the user because setgid needs the privilege that
      // setuid gives up.
      if (chmod(".", 0755) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      _exit(writefile("ro/x", "x", 1) ? 1 : 0);
    }
    int st = -1;
    ASSERT_EQ(waitpid(p, &st, 0), p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st << " (1: written, 2: no nobody)";
  }
  // rmdir succeeds only on an empty folder, so this also catches a leftover temporary file.
  EXPECT_EQ(rmdir("ro"), 0) << "something was left in the read-only folder";
  mkdir("ro", 0555);
  EXPECT_TRUE(is_file("a.bin"));
  EXPECT_FALSE(is_file("ro"));
  EXPECT_TRUE(is_folder("ro"));
  EXPECT_EQ(readfile("ro", &n), nullptr);  // a folder is not a file
  EXPECT_EQ(readfile("nothing", &n), nullptr);
  // The first count is of names containing XXX, the second of all entries: a.bin and ro.
  const char* argv[] = {"sh", "-c", "ls | grep -c XXX; ls | wc -l", nullptr};
  char out[64];
  run_program(argv, out, sizeof out);
  EXPECT_STREQ(out, "0\n2\n");
}

TEST_F(TempDir, DbFlagsAndPaths) {
  EXPECT_EQ(db_get("score"), 0);
  db_set("score", -42);
  EXPECT_EQ(db_get("score"), -42);
  EXPECT_TRUE(is_file("score.db"));
  std::string here = normpath(".");
  // The dot and the doubled slash vanish and ".." cancels b, leaving a/c/d under the current
  // folder.
  EXPECT_EQ(std::string(normpath("a/./b/../c//d")), here + "/a/c/d");
  EXPECT_STREQ(relpath(normpath("games/x.tap@5")), "games/x.tap@5");
  EXPECT_STREQ(relpath("/elsewhere/x"), "/elsewhere/x");
  EXPECT_STREQ(normpath("/../.."), "/");
  EXPECT_STREQ(basename_of("a/b\\c.tap"), "c.tap");
}

TEST(Programs, ArgumentsAreNeverParsedByAShell) {
  // printf reuses its format for each argument, so the bars show where one ends; a shell would
  // have split at the semicolon and run the echo.
  const char* argv[] = {"printf", "%s|", "a b", "$(echo no)", ";x", nullptr};
  char out[64];
  EXPECT_EQ(run_program(argv, out, sizeof out), 0);
  EXPECT_STREQ(out, "a b|$(echo no)|;x|");
  const char* missing[] = {"/nonexistent/program", nullptr};
  EXPECT_NE(run_program(missing), 0);
}
