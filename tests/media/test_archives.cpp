// ZIP writer/reader round trips, member paths, gzip, RAR through libarchive
// and folder listings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "app/util.h"
#include "media/archives.h"

namespace {

// mkdtemp replaces the six X characters in place, so the template has to be a writable array and
// not a pointer to a literal. The result is copied into the returned string before the array goes
// out of scope.
std::string temp_dir() {
    char tmpl[] = "/tmp/orbelune_arch_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

// A linear congruential generator: the same seed gives the same bytes, so a failure repeats. Bits
// 16 to 23 are taken because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) { seed = seed * 1103515245 + 12345; b = (uint8_t)(seed >> 16); }
    return v;
}

// Returns void because ASSERT_TRUE needs that. A failed open therefore leaves only this helper,
// and the calling test goes on. An empty vector still creates an empty file.
void write_bytes(const std::string& path, const std::vector<uint8_t>& v) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    if (!v.empty()) fwrite(v.data(), 1, v.size(), f);
    fclose(f);
}

// A null result from readfile becomes an empty vector, so callers cannot tell an unreadable file
// from an empty one.
std::vector<uint8_t> read_bytes(const std::string& path) {
    size_t n = 0;
    char* d = readfile(path.c_str(), &n);
    std::vector<uint8_t> v(d, d + (d ? n : 0));
    free(d);
    return v;
}

// gtest builds a new fixture object for each test, so every test gets a directory from its own
// temp_dir call. The (void)! quiets the warning about the ignored result of system.
struct Archives : ::testing::Test {
    std::string dir = temp_dir();
    void TearDown() override { std::string cmd = "rm -rf " + dir; (void)!system(cmd.c_str()); }
};

// Codec 8 is deflate and 0 is stored. The repeated letters shrink and are deflated, while the 100
// noise bytes do not and are stored although level 9 was asked for. Level 0 stores the letters
// even though they would shrink.
TEST_F(Archives, ZipRoundTripChoosesMethodByTheTwoPercentRule) {
    std::string path = dir + "/a.zip";
    std::vector<uint8_t> letters(100, 'A');
    std::vector<uint8_t> noise = random_bytes(100, 7);
    std::vector<uint8_t> big = random_bytes(70000, 3);
    for (size_t i = 0; i < big.size(); i += 2) big[i] = 0;  // compressible but not trivially
    // tm counts years from 1900 and months from 0, so tm_mon 8 is September. The seconds are even
    // because ZIP times move in steps of two seconds.
    struct tm when = {};
    when.tm_year = 2001 - 1900; when.tm_mon = 8; when.tm_mday = 11; when.tm_hour = 13; when.tm_min = 37; when.tm_sec = 42;

    zip_t* z = zip_open(path.c_str(), "w");
    ASSERT_TRUE(z);
    EXPECT_EQ(zip_append_mem_timeinfo(z, "letters.txt", "a comment", letters.data(), letters.size(), 9, &when), 1);
    EXPECT_EQ(zip_append_mem_timeinfo(z, "noise.bin", nullptr, noise.data(), noise.size(), 9, &when), 1);
    EXPECT_EQ(zip_append_mem_timeinfo(z, "big.bin", nullptr, big.data(), big.size(), 10, &when), 1);
    EXPECT_EQ(zip_append_mem_timeinfo(z, "stored.bin", nullptr, letters.data(), letters.size(), 0, &when), 1);
    EXPECT_EQ(zip_append_mem_timeinfo(z, "empty", nullptr, "", 0, 5, &when), 1);
    zip_close(z);

    z = zip_open(path.c_str(), "r");
    ASSERT_TRUE(z);
    ASSERT_EQ(zip_count(z), 5);
    EXPECT_EQ(zip_codec(z, 0), 8);
    EXPECT_EQ(zip_codec(z, 1), 0);
    EXPECT_EQ(zip_codec(z, 2), 8);
    EXPECT_EQ(zip_codec(z, 3), 0);
    EXPECT_STREQ(zip_comment(z, 0), "a comment");
    // The DOS packing of the time above: hours from bit 11, minutes from bit 5, seconds halved (42
    // becomes 21), which gives 27829. The date holds years since 1980 from bit 9 and the month,
    // counted from 1, from bit 5, which gives 11051. The date forms the upper 16 bits.
    uint32_t dos_time = 13 * 2048 + 37 * 32 + 21, dos_date = (2001 - 1980) * 512 + 9 * 32 + 11;
    EXPECT_EQ(zip_modt(z, 0), dos_date << 16 | dos_time);
    // Covers members 0 to 3. The letters come twice because stored.bin has the same content, and
    // the empty member is left out because extracting it gives null.
    const std::vector<uint8_t>* want[] = {&letters, &noise, &big, &letters};
    for (int i = 0; i < 4; ++i) {
        char* data = zip_extract(z, i);
        ASSERT_TRUE(data) << i;
        ASSERT_EQ(zip_size(z, i), want[i]->size());
        EXPECT_EQ(memcmp(data, want[i]->data(), want[i]->size()), 0) << i;
        // The extracted buffer holds one zero byte past the member's size, so text members can be
        // used as C strings.
        EXPECT_EQ(data[want[i]->size()], 0);
        // The checksum is compared with zlib's own crc32, so the archive code is not checked
        // against itself.
        EXPECT_EQ(zip_hash(z, i), (uint32_t)::crc32(0, want[i]->data(), (uInt)want[i]->size()));
        EXPECT_TRUE(zip_test(z, i));
        free(data);
    }
    EXPECT_EQ(zip_extract(z, 4), nullptr);  // empty member
    EXPECT_EQ(zip_extract(z, 5), nullptr);  // no such member
    std::vector<uint8_t> small(10);
    EXPECT_EQ(zip_extract_inplace(z, 0, small.data(), small.size()), 0u);
    std::vector<uint8_t> room(100);
    // A buffer of exactly the member's size is enough: unlike zip_extract, this call needs no room
    // for a closing zero. The 10-byte buffer above gives 0.
    EXPECT_EQ(zip_extract_inplace(z, 0, room.data(), room.size()), 100u);
    EXPECT_EQ(room, letters);
    zip_close(z);

    // An independent reader agrees (unzip from Debian, when installed).
    if (access("/usr/bin/unzip", X_OK) == 0) {
        // With -t unzip checks the CRC of each member, and it exits with 0 only if it found no
        // errors.
        const char* argv[] = {"/usr/bin/unzip", "-tq", path.c_str(), nullptr};
        EXPECT_EQ(run_program(argv), 0);
    }
}

// Four appends leave m0, m1, m2 and a second m0 at indices 0 to 3. An equal name adds a member and
// does not replace the old one, so "@2" still means m2 and the wildcard reaches the second copy at
// index 3.
TEST_F(Archives, AppendKeepsEarlierMembersAndMemberPathsPick) {
    std::string path = dir + "/cache.zip";
    for (int i = 0; i < 3; ++i) {
        // The member's name is simply joined to the archive's path. The same form of path is used
        // for writing here and for reading below.
        std::string member = path + "/m" + std::to_string(i) + ".tap";
        std::string body = "body " + std::to_string(i);
        ASSERT_EQ(zipme(member.c_str(), body.data(), body.size()), 1);  // reopened in append mode each time
    }
    std::string dup = "second copy";
    ASSERT_EQ(zipme((path + "/m0.tap").c_str(), dup.data(), dup.size()), 1);

    struct Case { const char* member; const char* body; const char* name; };
    const Case cases[] = {
        {"/*", "second copy", "m0.tap"},       // wildcard: the last member
        {"/x@2", "body 2", "m2.tap"},          // index after the at sign, prefix ignored
        {"/anything@1", "body 1", "m1.tap"},
        {"/m0.tap", "second copy", "m0.tap"},  // exact: the last of equal names
        {"/M?.T*", "second copy", "m0.tap"},   // case-insensitive wildcard
        {"/m?.tap", nullptr, nullptr},         // "?" alone is no wildcard
        {"/m1.*", "body 1", "m1.tap"},
    };
    for (const Case& c : cases) {
        size_t n = 0;
        char* name = nullptr;
        char* data = unzip_ex((path + c.member).c_str(), &n, &name);
        // A null body marks a path that must find nothing, so there is no data or name to compare.
        if (!c.body) { EXPECT_EQ(data, nullptr) << c.member; continue; }
        ASSERT_TRUE(data) << c.member;
        EXPECT_EQ(std::string(data, n), c.body) << c.member;
        EXPECT_STREQ(name, c.name) << c.member;
        free(data);
        free(name);
    }
    // Starts at 1 so that the final 0 must have been written by a failing call. The three calls
    // try an unknown name, an index beyond the four members and an archive that does not exist.
    size_t n = 1;
    EXPECT_EQ(unzip((path + "/missing").c_str(), &n), nullptr);
    EXPECT_EQ(unzip((path + "/x@9").c_str(), &n), nullptr);
    EXPECT_EQ(unzip((dir + "/nothing.zip/a").c_str(), &n), nullptr);
    EXPECT_EQ(n, 0u);
}

TEST_F(Archives, DamagedZipFilesAreRefusedWithoutHarm) {
    std::string good = dir + "/good.zip";
    std::vector<uint8_t> body = random_bytes(5000, 1);
    // Keeping two random bits per byte leaves four possible values, so deflate has something to
    // gain and the member's data is more than a plain copy.
    for (auto& b : body) b &= 3;
    zip_t* z = zip_open(good.c_str(), "w");
    zip_append_mem(z, "x.bin", nullptr, body.data(), body.size(), 6);
    zip_close(z);
    std::vector<uint8_t> image = read_bytes(good);
    // Also guards the unsigned subtractions below, image.size() - 80 and the offset of the
    // directory entry, which would wrap around on a tiny file.
    ASSERT_GT(image.size(), 100u);

    // Every truncation, and a sweep of single-byte corruptions, must either be
    // refused or decode to the member as it was stored; never crash.
    const std::string want(body.begin(), body.end());
    int cut_refused = 0;
    for (size_t cut = 0; cut < image.size(); cut += 7) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        std::vector<uint8_t> part(image.begin(), image.begin() + cut);
        write_bytes(dir + "/t.zip", part);
        zip_t* t = zip_open((dir + "/t.zip").c_str(), "r");
        char* d = t ? zip_extract(t, 0) : nullptr;
        // The data is non-null only if the archive opened, so zip_size gets a valid handle. gtest
        // shapes its macros so that the else below still belongs to this if.
        if (d) EXPECT_TRUE(std::string(d, zip_size(t, 0)) == want) << "a member of " << zip_size(t, 0) << " bytes";
        else cut_refused++;
        free(d);
        if (t) zip_close(t);
    }
    EXPECT_GT(cut_refused, 0);
    int damaged = 0, refused = 0;
    for (size_t at = 0; at < image.size(); ++at) {
        // Tries the first 61 and the last 80 bytes. The local header with its name takes 30 + 5 =
        // 35 bytes, and the directory entry and end record take 46 + 5 + 22 = 73, so a little of
        // the data is hit at both ends too.
        if (at > 60 && at < image.size() - 80) continue;  // headers and directory only
        for (uint8_t v : {0x00, 0xFF, 0x7F}) {
            SCOPED_TRACE(testing::Message() << "byte " << at << " = " << (int)v);
            std::vector<uint8_t> bad = image;
            bad[at] = v;
            write_bytes(dir + "/c.zip", bad);
            // Counts damaged files, while refused counts files that do not open and members that
            // give nothing. A file that opens with no members adds nothing to refused.
            damaged++;
            zip_t* t = zip_open((dir + "/c.zip").c_str(), "r");
            if (!t) { refused++; continue; }
            for (int i = 0; i < zip_count(t); ++i) {
                char* d = zip_extract(t, i);
                // a damaged name or date may still give the member; its bytes never change
                if (d && zip_file(t, i))
                    EXPECT_TRUE(std::string(d, zip_size(t, i)) == want) << "a member of " << zip_size(t, i) << " bytes";
                else refused++;
                free(d);
            }
            zip_close(t);
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, damaged) << "damage outside the data gave nothing at all";
    // A stated size no deflate stream of that length can give is refused.
    std::vector<uint8_t> bomb = image;
    // Steps back from the end over the 22-byte end record, the 46 fixed bytes of the directory
    // entry and the 5 of "x.bin". This holds only while the entry is the last one and has no extra
    // field or comment; the next line checks for the "P" of its signature.
    size_t cd = image.size() - 22 - 46 - 5;
    ASSERT_EQ(bomb[cd], 0x50);
    // Bytes 24 to 27 of the entry are the unpacked size, lowest byte first, which now reads
    // 0x7FFFFFFF. Deflate expands about 1032 to 1 at most, so a stream made from 5000 bytes cannot
    // reach it. The archive still opens, and the refusal comes at extraction.
    bomb[cd + 24] = bomb[cd + 25] = bomb[cd + 26] = 0xFF; bomb[cd + 27] = 0x7F;
    write_bytes(dir + "/b.zip", bomb);
    z = zip_open((dir + "/b.zip").c_str(), "r");
    ASSERT_TRUE(z);
    EXPECT_EQ(zip_extract(z, 0), nullptr);
    zip_close(z);

    // Append mode on a file that is not a ZIP leaves it alone.
    std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!',
                                 '!', '!', '!', '!', '!', '!', '!', '!', '!'};
    // These 25 bytes are more than the 22 of the smallest possible ZIP, so the length alone does
    // not rule the file out.
    write_bytes(dir + "/text.zip", text);
    EXPECT_EQ(zip_open((dir + "/text.zip").c_str(), "a"), nullptr);
    EXPECT_EQ(read_bytes(dir + "/text.zip"), text);
}

// Byte 3 of the header holds the flags: 4 for the extra field, 8 for the name, 16 for the comment.
// The format fixes that order, so the three insertions must not be swapped. Name and comment each
// end with a zero byte, and the extra field starts with its two-byte length.
std::vector<uint8_t> make_gzip(const std::vector<uint8_t>& data, const char* name, bool extra, bool comment) {
    std::vector<uint8_t> out = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    if (extra) { out[3] |= 4; out.insert(out.end(), {3, 0, 'a', 'b', 'c'}); }
    if (name) { out[3] |= 8; out.insert(out.end(), name, name + strlen(name) + 1); }
    if (comment) { out[3] |= 16; const char* c = "note"; out.insert(out.end(), c, c + 5); }
    std::vector<uint8_t> packed(deflate_bounds(data.size()));
    size_t n = deflate_encode(data.data(), data.size(), packed.data(), packed.size(), 9);
    out.insert(out.end(), packed.begin(), packed.begin() + n);
    // The trailer is the CRC and then the size of the unpacked data, both lowest byte first.
    uint32_t crc = (uint32_t)::crc32(0, data.data(), (uInt)data.size()), size = (uint32_t)data.size();
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(crc >> (8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(size >> (8 * i)));
    return out;
}

TEST(Gzip, OptionalFieldsAreSkippedAndTheNameReturned) {
    std::vector<uint8_t> data = random_bytes(3000, 9);
    for (auto& b : data) b &= 7;
    struct Case { const char* name; bool extra, comment; };
    // The flag bytes of the three cases are 28, 4 and 8: all fields, the extra field alone and the
    // name alone.
    for (Case c : {Case{"game.trd", true, true}, Case{nullptr, true, false}, Case{"x", false, false}}) {
        std::vector<uint8_t> gz = make_gzip(data, c.name, c.extra, c.comment);
        size_t n = 0;
        char* name = nullptr;
        char* out = gunzip_ex(gz.data(), gz.size(), &n, &name);
        ASSERT_TRUE(out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), data);
        if (c.name) {
            EXPECT_STREQ(name, c.name);
        } else {
            EXPECT_EQ(name, nullptr);
        }
        free(out);
        free(name);
        // Truncated and damaged copies are refused.
        for (size_t cut = 0; cut < gz.size(); cut += 13) EXPECT_EQ(gunzip(gz.data(), cut, &n), nullptr);
        std::vector<uint8_t> bad = gz;
        bad[2] = 9;  // method other than deflate
        EXPECT_EQ(gunzip(bad.data(), bad.size(), &n), nullptr);
        bad = gz;
        // This is the top byte of the stated size, so 3000 becomes 0x40000BB8, over a billion
        // bytes.
        bad[bad.size() - 1] = 0x40;  // size the stream cannot fill
        EXPECT_EQ(gunzip(bad.data(), bad.size(), &n), nullptr);
    }
}

// A RAR 4 archive with stored members, written from the published layout
// (libarchive reads RAR but cannot write it). Names must differ: libarchive
// takes a repeated name for the next part of a split member.
std::vector<uint8_t> make_rar4(const std::vector<std::pair<std::string, std::string>>& members) {
    std::vector<uint8_t> out = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    auto put16 = [](std::vector<uint8_t>& v, uint16_t x) { v.push_back((uint8_t)x); v.push_back((uint8_t)(x >> 8)); };
    auto put32 = [&](std::vector<uint8_t>& v, uint32_t x) { put16(v, (uint16_t)x); put16(v, (uint16_t)(x >> 16)); };
    // Each header starts with the low 16 bits of a CRC-32 taken over the rest of it. The body
    // lacks those two bytes, but the size written inside it counts them: the main header has 11
    // bytes here and states 13, the end block has 5 and states 7.
    auto block = [&](std::vector<uint8_t> body) {  // body starts at HEAD_TYPE
        uint16_t crc = (uint16_t)::crc32(0, body.data(), (uInt)body.size());
        put16(out, crc);
        out.insert(out.end(), body.begin(), body.end());
    };
    std::vector<uint8_t> main = {0x73};
    put16(main, 0); put16(main, 13); put16(main, 0); put32(main, 0);
    block(main);
    for (const auto& m : members) {
        std::vector<uint8_t> h = {0x74};
        put16(h, 0x8000);
        // The fixed fields take 32 bytes, including the CRC that block() puts in front, so
        // "readme.txt" gives 42.
        put16(h, (uint16_t)(32 + m.first.size()));
        // Packed and unpacked size are equal because the member is stored.
        put32(h, (uint32_t)m.second.size());
        put32(h, (uint32_t)m.second.size());
        h.push_back(0);  // MS-DOS host
        put32(h, (uint32_t)::crc32(0, (const Bytef*)m.second.data(), (uInt)m.second.size()));
        put32(h, (uint32_t)((2020 - 1980) << 25 | 6 << 21 | 15 << 16 | 10 << 11 | 30 << 5 | 0));
        h.push_back(20);
        h.push_back(0x30);  // stored
        put16(h, (uint16_t)m.first.size());
        put32(h, 0x20);
        h.insert(h.end(), m.first.begin(), m.first.end());
        block(h);
        // The member's bytes follow their header directly and are not part of the header's CRC,
        // which is why they bypass block().
        out.insert(out.end(), m.second.begin(), m.second.end());
    }
    std::vector<uint8_t> end = {0x7B};
    put16(end, 0x4000); put16(end, 7);
    block(end);
    return out;
}

TEST_F(Archives, RarMembersFromPathAndMemory) {
    std::vector<uint8_t> rar = make_rar4({{"readme.txt", "hello"}, {"game.tap", "tape bytes"}, {"side b.tap", "later"}});
    std::string path = dir + "/t.rar";
    write_bytes(path, rar);
    rar_t* r = rar_open(path.c_str(), "r");
    ASSERT_TRUE(r);
    ASSERT_EQ(rar_count(r), 3);
    EXPECT_STREQ(rar_name(r, 1), "game.tap");
    EXPECT_EQ(rar_size(r, 1), 10u);
    EXPECT_TRUE(rar_file(r, 0));
    EXPECT_EQ(rar_find(r, "game.tap"), 1);
    // The search minds case, unlike the wildcard paths into a ZIP.
    EXPECT_EQ(rar_find(r, "GAME.TAP"), -1);
    EXPECT_STREQ(rar_modt(r, 0), "2020/06/15 10:30:00");
    size_t n = 0;
    char* d = rar_extract(r, 2, &n);
    ASSERT_TRUE(d);
    EXPECT_EQ(std::string(d, n), "later");
    free(d);
    rar_close(r);

    // Without a member path the first member is returned, while the wildcard further down matches
    // two tapes and returns the last.
    d = unrar_mem(rar.data(), rar.size(), &n);
    ASSERT_TRUE(d);
    EXPECT_EQ(std::string(d, n), "hello");
    free(d);
    char* name = nullptr;
    d = unrar_ex((path + "/game.tap").c_str(), &n, &name);
    ASSERT_TRUE(d);
    EXPECT_EQ(std::string(d, n), "tape bytes");
    EXPECT_STREQ(name, "game.tap");
    free(d);
    free(name);
    d = unrar((path + "/*.tap").c_str(), &n);
    ASSERT_TRUE(d);
    EXPECT_EQ(std::string(d, n), "later");
    free(d);

    // A cut archive gives its first member whole or nothing.
    int given = 0;
    // The first member ends at byte 7 + 13 + 42 + 5 = 67, so cuts from 70 on contain all of it and
    // at least one of them has to give it. Shorter cuts may give nothing, but never a part.
    for (size_t cut = 0; cut < rar.size(); cut += 5) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        size_t m = 0;
        char* part = unrar_mem(rar.data(), cut, &m);
        if (part) {
            given++;
            EXPECT_EQ(std::string(part, m), "hello");
        }
        free(part);
    }
    EXPECT_GT(given, 0) << "no cut after the first member gave it";
}

TEST_F(Archives, FoldersListLikeArchives) {
    mkdir((dir + "/Sub").c_str(), 0777);
    mkdir((dir + "/.git").c_str(), 0777);
    write_bytes(dir + "/b.tap", {1, 2, 3});
    write_bytes(dir + "/A.tzx", {4});
    write_bytes(dir + "/Sub/c.sna", {5, 6});
    write_bytes(dir + "/.git/config", {7});

    // The doubled slash at the end must not show up in the listed names.
    dir_t* d = dir_open((dir + "//").c_str(), "r");
    ASSERT_TRUE(d);
    std::vector<std::string> names;
    for (int i = 0; i < dir_count(d); ++i) names.push_back(dir_name(d, i));
    // Folders end in a slash, and the hidden .git is left out. Plain byte order would put "Sub/"
    // before "b.tap", so this also pins the sorting.
    EXPECT_EQ(names, (std::vector<std::string>{dir + "/A.tzx", dir + "/b.tap", dir + "/Sub/"}));
    dir_close(d);

    d = dir_open(dir.c_str(), "R");
    ASSERT_TRUE(d);
    // Mode "R" goes into subfolders and adds Sub/c.sna to the three entries above. .git/config
    // stays out here too.
    ASSERT_EQ(dir_count(d), 4);
    int i = dir_find(d, (dir + "/Sub/c.sna").c_str());
    ASSERT_GE(i, 0);
    EXPECT_EQ(dir_size(d, i), 2u);
    size_t n = 0;
    char* data = dir_read(d, i, &n);
    ASSERT_TRUE(data);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(data[1], 6);
    free(data);
    // A folder is an entry that can be found by its name with the slash, but it does not count as
    // a file and has no data to read.
    EXPECT_FALSE(dir_file(d, dir_find(d, (dir + "/Sub/").c_str())));
    EXPECT_EQ(dir_read(d, dir_find(d, (dir + "/Sub/").c_str()), &n), nullptr);
    dir_close(d);
    EXPECT_EQ(dir_open((dir + "/none").c_str(), "r"), nullptr);
}

}  // namespace
