/*
 * Builds small disk images in memory, loads them through LoadFDI_mem or lays them out with NewFDI,
 * and compares what SeekFDI finds with the bytes that went in. Disk holds the record under test,
 * and its sector() turns TR-DOS sector numbers into SeekFDI calls. trdos_file_entry and make_scl
 * write the container files by hand, so that the loaders are checked against independently made
 * bytes. A load returns a non-zero format code on success and 0 on refusal, and several tests load
 * good data first to show that a refusal leaves it in place. SeekFDI also changes the record:
 * header and sec_size describe the sector found last.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/util.h"
#include "disk/fdi.h"

using bytes = std::vector<uint8_t>;

namespace {

// Owns one drive record, zeroed at the start because the loaders work on whatever image it already
// holds, and ejected at scope end even when an ASSERT leaves the test early. sector() alternates
// sides after every 16 sectors: n = 26 gives side 1, track 0, sector ID 11, since IDs count from
// 1. The two -1 arguments leave the side and track IDs unchecked.
struct Disk {
    fdd_t d{};
    ~Disk() { fdi_eject(&d); }
    // Data of logical sector n (16 per track, TRD order) of a TR-DOS disk.
    uint8_t* sector(int n) { return SeekFDI(&d, (n / 16) % 2, n / 32, -1, -1, n % 16 + 1); }
};

// Makes the 14-byte catalogue entry shared by SCL and Hobeta: name padded with spaces to 8 bytes,
// type, two zero bytes, length in bytes (low byte first), and sector count. The length is set 10
// bytes short of full sectors, so 3 sectors give 758, stored as F6 02. The count has one byte, so
// sectors must be 1 to 255.
bytes trdos_file_entry(const char* name, char type, int sectors) {
    bytes e(14, 0);
    memcpy(e.data(), name, strlen(name) < 8 ? strlen(name) : 8);
    for (size_t i = strlen(name); i < 8; i++) e[i] = ' ';
    e[8] = (uint8_t)type;
    e[11] = (uint8_t)(sectors * 256 - 10);
    e[12] = (uint8_t)((sectors * 256 - 10) >> 8);
    e[13] = (uint8_t)sectors;
    return e;
}

// Lays out an SCL file in its fixed order: signature and file count, all entries, all file data,
// then the checksum. The count is a single byte.
bytes make_scl(const std::vector<std::pair<std::string, int>>& files) {
    bytes out = {'S', 'I', 'N', 'C', 'L', 'A', 'I', 'R', (uint8_t)files.size()};
    for (auto& f : files) {
        bytes e = trdos_file_entry(f.first.c_str(), 'B', f.second);
        out.insert(out.end(), e.begin(), e.end());
    }
    // Each sector is filled with file index * 40 plus its sector index, so a misplaced sector
    // shows up by value: sector 19 of the second file holds 59. Values of different files overlap
    // once a file has more than 40 sectors.
    for (size_t i = 0; i < files.size(); i++)
        for (int k = 0; k < files[i].second * 256; k++) out.push_back((uint8_t)(i * 40 + k / 256));
    // The sum covers every byte before it, signature included, and is stored low byte first, so it
    // has to be added last.
    uint32_t sum = 0;
    for (uint8_t b : out) sum += b;
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(sum >> (8 * i)));
    return out;
}

}  // namespace

TEST(Fdi, NewImageLayout) {
    Disk k;
    uint8_t* data = NewFDI(&k.d, 2, 80, 16, 256);
    ASSERT_NE(data, nullptr);
    const uint8_t* img = k.d.image;
    int T = 160;
    // A 14-byte file header comes first, then 7 bytes per track and 7 per sector: 14 + 7 * (160 +
    // 2560) = 19054. The sector data begins 48 bytes after that.
    int text = 14 + 7 * (T + T * 16);
    EXPECT_EQ(memcmp(img, "FDI", 3), 0);
    EXPECT_EQ(img[4] | img[5] << 8, 80);
    EXPECT_EQ(img[6] | img[7] << 8, 2);
    EXPECT_EQ(img[8] | img[9] << 8, text);
    EXPECT_EQ(img[10] | img[11] << 8, text + 48);
    EXPECT_EQ(data, img + text + 48);
    EXPECT_EQ(k.d.image_size, text + 48 + 160 * 16 * 256);
    EXPECT_EQ(k.d.format, 4);
    EXPECT_NE(img[text], 0);
    // Track 3 (cylinder 1, head 1), sector 5.
    const uint8_t* th = img + 14 + 3 * 7 * 17;
    // Track blocks are ordered by cylinder, then head, so cylinder 1, head 1 is index 1 * 2 + 1 =
    // 3. Each block takes 7 * 17 bytes, and the track's offset counts from the start of the data
    // area.
    EXPECT_EQ(th[0] | th[1] << 8 | th[2] << 16, 3 * 16 * 256);
    EXPECT_EQ(th[6], 16);
    const uint8_t* sh = th + 7 + 4 * 7;
    // The last two bytes are the sector's offset within its track, low byte first: four sectors of
    // 256 bytes come before sector 5, giving 1024, or 00 04.
    EXPECT_EQ(bytes(sh, sh + 7), (bytes{1, 1, 5, 1, 2, 0x00, 0x04}));
    for (int size : {0, 100, 2048, 8192}) EXPECT_EQ(NewFDI(&k.d, 2, 80, 16, size), nullptr) << size;
    EXPECT_EQ(k.d.image_size, text + 48 + 160 * 16 * 256);  // a refused build keeps the image
}

// The arguments after the record are the physical side and track, then the side, track and sector
// IDs to match, where -1 matches anything.
TEST(Fdi, SeekFindsSectorsByIdAndSkipsDeleted) {
    Disk k;
    uint8_t* data = NewFDI(&k.d, 2, 80, 16, 256);
    EXPECT_EQ(SeekFDI(&k.d, 0, 0, 0, 0, 9), data + 2048);
    // A successful seek leaves header at the 7-byte sector header it matched, whose byte 2 is the
    // sector ID.
    EXPECT_EQ(k.d.header[2], 9);
    EXPECT_EQ(k.d.sec_size, 256);
    // Side 1 of track 2 is the sixth track in the data area, so five tracks of 16 * 256 = 4096
    // bytes lie before it.
    EXPECT_EQ(SeekFDI(&k.d, 1, 2, 1, 2, 1), data + 5 * 4096);
    EXPECT_EQ(SeekFDI(&k.d, 1, 2, -1, -1, -1), data + 5 * 4096);
    EXPECT_EQ(SeekFDI(&k.d, 1, 2, 0, 2, 1), nullptr);  // side ID mismatch
    EXPECT_EQ(SeekFDI(&k.d, 0, 80, -1, -1, 1), nullptr);  // past the last track
    EXPECT_EQ(SeekFDI(&k.d, 0, 0, 0, 0, 17), nullptr);
    k.d.image[14 + 7 + 4 * 7 + 4] |= 0x80;  // sector 5 of track 0: deleted
    EXPECT_EQ(SeekFDI(&k.d, 0, 0, 0, 0, 5), nullptr);
    fdd_t empty{};
    EXPECT_EQ(SeekFDI(&empty, 0, 0, -1, -1, -1), nullptr);
    EXPECT_EQ(SeekFDI(nullptr, 0, 0, -1, -1, -1), nullptr);
}

// A raw dump carries no header, so its length alone selects the geometry: 737280 is 2 * 80 * 9 *
// 512. A length that matches no geometry, such as 12345, returns 0.
TEST(Fdi, RawDumpGeometries) {
    struct Case {
        size_t len;
        int code, sides, tracks, sectors, size;
    } cases[] = {
        {655360, 3, 2, 80, 16, 256}, {163840, 11, 1, 40, 8, 512}, {262144, 12, 1, 32, 16, 512},
        {737280, 7, 2, 80, 9, 512},  {819200, 10, 2, 80, 10, 512}, {409600, 2, 1, 80, 10, 512},
        {40 * 8 * 256, 2, 1, 40, 8, 256}, {12345, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        Disk k;
        bytes raw(c.len);
        // Adding i / 256 shifts the pattern by one for each 256-byte block. With i alone all
        // blocks would be identical and a wrong sector would still compare equal.
        for (size_t i = 0; i < raw.size(); i++) raw[i] = (uint8_t)(i / 256 + i);
        ASSERT_EQ(LoadFDI_mem(&k.d, raw.data(), raw.size(), FDI_MGT), c.code);
        if (!c.code) {
            EXPECT_EQ(k.d.image, nullptr);
            continue;
        }
        EXPECT_EQ(k.d.disk_sides, c.sides);
        EXPECT_EQ(k.d.disk_tracks, c.tracks);
        EXPECT_EQ(k.d.disk_sectors, c.sectors);
        EXPECT_EQ(k.d.sec_size, c.size);
        // The last sector of the dump is the last sector of the last track.
        int last_track = c.tracks - 1, side = c.sides - 1;
        // Passing the expected IDs as well as the physical position also checks the IDs that the
        // loader wrote into the headers.
        uint8_t* p = SeekFDI(&k.d, side, last_track, side, last_track, c.sectors);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(memcmp(p, raw.data() + raw.size() - c.size, c.size), 0);
    }
}

// Each block of 5120 bytes is one track of ten 512-byte sectors filled with its block number. Side
// 1 starts at block 80, so its track 5 holds 85.
TEST(Fdi, ImgPutsTheSecondHalfOnSideOne) {
    bytes raw(160 * 5120);
    for (size_t b = 0; b < 160; b++) memset(raw.data() + b * 5120, (int)b, 5120);
    Disk k;
    ASSERT_EQ(LoadFDI_mem(&k.d, raw.data(), raw.size(), FDI_IMG), 1);
    EXPECT_EQ(*SeekFDI(&k.d, 0, 5, 0, 5, 1), 5);
    EXPECT_EQ(*SeekFDI(&k.d, 1, 5, 1, 5, 10), 85);
    // A short file stops at its end; the rest stays blank.
    Disk s;
    // Three whole tracks and 100 bytes: sector 1 of track 3 gets the partial data, and sector 2
    // lies wholly past the end of the file.
    ASSERT_EQ(LoadFDI_mem(&s.d, raw.data(), 3 * 5120 + 100, FDI_IMG), 1);
    EXPECT_EQ(*SeekFDI(&s.d, 0, 3, 0, 3, 1), 3);
    EXPECT_EQ(*SeekFDI(&s.d, 0, 3, 0, 3, 2), 0);
}

TEST(Fdi, TrdShortAndLong) {
    bytes raw(700000, 0x5A);
    Disk k;
    ASSERT_EQ(LoadFDI_mem(&k.d, raw.data(), raw.size(), FDI_TRD), 3);
    // A full disk has 2560 logical sectors, or 655360 bytes, so this is the last one, and the
    // input bytes beyond it are dropped.
    EXPECT_EQ(*k.sector(2559), 0x5A);
    Disk s;
    // Logical sector 16 starts at byte 4096, so just its first 10 bytes come from the file and
    // byte 10 must be blank.
    ASSERT_EQ(LoadFDI_mem(&s.d, raw.data(), 4096 + 10, FDI_TRD), 3);
    EXPECT_EQ(k.sector(16)[9], 0x5A);
    EXPECT_EQ(s.sector(16)[9], 0x5A);
    EXPECT_EQ(s.sector(16)[10], 0);
}

TEST(Fdi, SclBuildsCatalogueAndSystemSector) {
    bytes scl = make_scl({{"first", 10}, {"second", 20}});
    Disk k;
    ASSERT_EQ(LoadFDI_mem(&k.d, scl.data(), scl.size(), FDI_SCL), 5);
    uint8_t* cat = k.sector(0);
    EXPECT_EQ(memcmp(cat, "first   B", 9), 0);
    EXPECT_EQ(cat[13], 10);
    EXPECT_EQ(cat[14], 0);
    EXPECT_EQ(cat[15], 1);
    EXPECT_EQ(memcmp(cat + 16, "second  B", 9), 0);
    // On disk an entry grows to 16 bytes, the last two giving the start sector and track. The
    // second file follows the first at logical sector 16 + 10 = 26, which is track 1, sector 10,
    // counted from 0.
    EXPECT_EQ(cat[16 + 14], 10);
    EXPECT_EQ(cat[16 + 15], 1);
    EXPECT_EQ(cat[32], 0);
    uint8_t* sys = k.sector(8);
    // The files end at logical sector 16 + 30 = 46, so the first free place is sector 14 of track
    // 2, and 2560 - 46 = 2514 sectors remain free.
    EXPECT_EQ(sys[0xE1], 14);
    EXPECT_EQ(sys[0xE2], 2);
    EXPECT_EQ(sys[0xE3], 0x16);
    EXPECT_EQ(sys[0xE4], 2);
    EXPECT_EQ(sys[0xE5] | sys[0xE6] << 8, 2514);
    EXPECT_EQ(sys[0xE7], 0x10);
    EXPECT_EQ(memcmp(sys + 0xF5, "SPECCY", 6), 0);
    // File data: first file in logical sectors 16..25, second from 26.
    EXPECT_EQ(*k.sector(16), 0);
    EXPECT_EQ(*k.sector(25), 9);
    EXPECT_EQ(*k.sector(26), 40);
    EXPECT_EQ(*k.sector(45), 59);
}

TEST(Fdi, SclHostileCases) {
    Disk k;
    bytes good = make_scl({{"keep", 2}});
    ASSERT_EQ(LoadFDI_mem(&k.d, good.data(), good.size(), FDI_SCL), 5);
    uint8_t* before = k.d.image;
    bytes many = make_scl({});
    // The eight sectors before the system sector have room for 8 * 256 / 16 = 128 entries, one
    // fewer than this count claims.
    many[8] = 129;
    EXPECT_EQ(LoadFDI_mem(&k.d, many.data(), many.size(), FDI_SCL), 0);
    bytes cut = make_scl({{"a", 1}, {"b", 1}});
    // Ends the file 5 bytes into the second 14-byte entry, so the entry table itself is
    // incomplete.
    cut.resize(9 + 14 + 5);
    EXPECT_EQ(LoadFDI_mem(&k.d, cut.data(), cut.size(), FDI_SCL), 0);
    bytes notscl = good;
    notscl[0] = 'X';
    EXPECT_EQ(LoadFDI_mem(&k.d, notscl.data(), notscl.size(), FDI_SCL), 0);
    EXPECT_EQ(k.d.image, before);  // refused files leave the disk in place
    EXPECT_EQ(memcmp(k.sector(0), "keep", 4), 0);

    // Ten files of 255 sectors do not all fit: the ones that do are taken, the
    // rest left out, and the data of each lands where its entry says.
    std::vector<std::pair<std::string, int>> big;
    for (int i = 0; i < 11; i++) big.push_back({"big" + std::to_string(i), 255});
    bytes large = make_scl(big);
    // The cut leaves 658247 bytes. Nine files need 163 bytes of header and entries plus 9 * 255 *
    // 256 of data, 587683 in all, so the data of the files that fit is untouched.
    large.resize(large.size() - 60000);  // and the file is cut short
    Disk b;
    ASSERT_EQ(LoadFDI_mem(&b.d, large.data(), large.size(), FDI_SCL), 5);
    uint8_t* sys = b.sector(8);
    EXPECT_EQ(sys[0xE4], 9);
    // Track 0 is reserved, leaving 2544 sectors. Nine files use 2295, and the 249 left are too few
    // for another 255.
    EXPECT_EQ(sys[0xE5] | sys[0xE6] << 8, 2560 - 16 - 9 * 255);
    EXPECT_EQ(*b.sector(16 + 255 * 3), 3 * 40);
}

TEST(Fdi, HobetaBecomesAOneFileDisk) {
    for (int layout = 0; layout < 2; layout++) {
        SCOPED_TRACE(layout ? "count in byte 13" : "count in byte 14");
        bytes h = trdos_file_entry("prog", 'C', 3);
        h.resize(17);
        // Both positions of the sector count must give the same catalogue entry. The header's last
        // two bytes stay zero, and the file is loaded all the same.
        h[13] = layout ? 3 : 0;
        h[14] = layout ? 0 : 3;
        for (int i = 0; i < 3 * 256; i++) h.push_back((uint8_t)(i / 256 + 1));
        Disk k;
        ASSERT_EQ(LoadFDI_mem(&k.d, h.data(), h.size(), FDI_HOBETA), 6);
        uint8_t* cat = k.sector(0);
        EXPECT_EQ(memcmp(cat, "prog    C", 9), 0);
        EXPECT_EQ(cat[13], 3);
        EXPECT_EQ(cat[14], 0);
        EXPECT_EQ(cat[15], 1);
        EXPECT_EQ(cat[16], 0);
        // Three sectors from logical sector 16 make 19 the first free one: sector 3 of track 1.
        EXPECT_EQ(k.sector(8)[0xE1], 3);
        EXPECT_EQ(k.sector(8)[0xE2], 1);
        EXPECT_EQ(k.sector(8)[0xE4], 1);
        EXPECT_EQ(*k.sector(16), 1);
        EXPECT_EQ(*k.sector(18), 3);
        EXPECT_EQ(*k.sector(19), 0);
    }
    // A header claiming far more sectors than the file has.
    bytes h(17, 0);
    // The catalogue has one byte for the count, so the claim ends up as 255. The file has no data
    // after its header and is still taken.
    h[13] = 0xFF, h[14] = 0xFF;
    Disk k;
    EXPECT_EQ(LoadFDI_mem(&k.d, h.data(), h.size(), FDI_HOBETA), 6);
    EXPECT_EQ(k.sector(0)[13], 255);
}

TEST(Fdi, FdiFilesAreCheckedAgainstTheirLength) {
    Disk src;
    uint8_t* data = NewFDI(&src.d, 1, 4, 5, 512);
    ASSERT_NE(data, nullptr);
    for (int i = 0; i < 4 * 5 * 512; i++) data[i] = (uint8_t)(i / 512);
    bytes file(src.d.image, src.d.image + src.d.image_size);

    Disk k;
    ASSERT_EQ(LoadFDI_mem(&k.d, file.data(), file.size(), FDI_FDI), 4);
    EXPECT_EQ(k.d.disk_sides, 1);
    EXPECT_EQ(k.d.disk_tracks, 4);
    EXPECT_EQ(k.d.disk_sectors, 5);
    EXPECT_EQ(k.d.sec_size, 512);
    EXPECT_EQ(*SeekFDI(&k.d, 0, 3, 0, 3, 2), 16);

    // Mixed geometry: usable, but the record reports no fixed geometry.
    bytes mixed = file;
    // Byte 3 of a sector header is the size code, where 1 means 256 bytes and 2 means 512. With
    // one sector unlike the rest, sec_size is 0 after loading until a seek sets it from the sector
    // found.
    mixed[14 + 7 + 3] = 1;  // first sector of track 0 is 256 bytes
    Disk m;
    ASSERT_EQ(LoadFDI_mem(&m.d, mixed.data(), mixed.size(), FDI_FDI), 4);
    EXPECT_EQ(m.d.sec_size, 0);
    EXPECT_NE(SeekFDI(&m.d, 0, 0, 0, 0, 1), nullptr);
    EXPECT_EQ(m.d.sec_size, 256);

    // Each case breaks one field of a valid 10470-byte file. A track block here is 7 + 5 * 7 = 42
    // bytes, so 14 + 3 * 42 is the header of the last track. For example, 0xF0 in the high offset
    // byte of its fifth sector moves that sector to 61440, far past the end.
    struct Case {
        const char* what;
        void (*spoil)(bytes&);
    } cases[] = {
        {"track offset outside", [](bytes& b) { b[14 + 3 * 42 + 2] = 0x40; }},
        {"sector offset outside", [](bytes& b) { b[14 + 3 * 42 + 7 + 4 * 7 + 6] = 0xF0; }},
        {"more cylinders than headers", [](bytes& b) { b[4] = 200; }},
        {"sector headers past the end", [](bytes& b) { b.resize(14 + 3 * 42 + 7 + 10); }},
        {"no heads", [](bytes& b) { b[6] = 0; }},
        {"huge extra header", [](bytes& b) { b[12] = b[13] = 0xFF; }},
        {"cut short", [](bytes& b) { b.resize(b.size() - 1); }},
        {"no signature", [](bytes& b) { b[1] = 'X'; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bytes bad = file;
        c.spoil(bad);
        EXPECT_EQ(LoadFDI_mem(&k.d, bad.data(), bad.size(), FDI_FDI), 0);
        EXPECT_EQ(*SeekFDI(&k.d, 0, 3, 0, 3, 2), 16);  // the old image is still there
    }
}

TEST(Fdi, LoadFromFileAndEject) {
    bytes raw(655360, 7);
    std::string path = ::testing::TempDir() + "orbelune_disk_test.trd";
    ASSERT_TRUE(writefile(path.c_str(), raw.data(), raw.size()));
    Disk k;
    EXPECT_EQ(LoadFDI(&k.d, path.c_str(), FDI_TRD), 3);
    EXPECT_EQ(*k.sector(100), 7);
    // A file that cannot be read keeps the current disk, whereas the null path further down
    // empties the drive and still returns 0.
    EXPECT_EQ(LoadFDI(&k.d, (path + ".missing").c_str(), FDI_TRD), 0);
    EXPECT_EQ(k.d.format, 3);
    EXPECT_EQ(LoadFDI(&k.d, nullptr, 0), 0);
    EXPECT_EQ(k.d.image, nullptr);
    EXPECT_EQ(k.d.format, 0);
    remove(path.c_str());
}

TEST(Fdi, ContentChecks) {
    bytes trd(655360, 0);
    // The entry contains zero bytes, so the length of 16 is given explicitly; a string copy would
    // stop at the first one.
    memcpy(trd.data(), "boot    B\x10\x00\x10\x00\x01\x00\x01", 16);
    bytes scl = make_scl({{"x", 1}});
    bytes hob = trdos_file_entry("h", 'C', 1);
    hob.resize(17);
    // The header needs a length and checksum that agree with the rest. The first 16 bytes add up
    // to 397, of which the low byte, 0x8D, goes into byte 16.
    hob[11] = 0, hob[12] = 1;  // 256 bytes follow
    unsigned sum = 0;
    for (int i = 0; i < 16; i++) sum += hob[i];
    hob[16] = (uint8_t)sum;
    hob.resize(17 + 256);
    // This buffer has the 160 * 5120 bytes of a full IMG dump, so is_img has to refuse it by
    // content, not by length.
    bytes mgt(819200, 0);
    for (int i = 32; i < 256; i += 32) mgt[i] = 0xFF;
    mgt[5] = 'Z';
    bytes noise(5000);
    std::mt19937 rng(7);
    // Setting the top bit keeps every byte at 0x80 or above, so no ASCII signature or file name
    // can appear by chance.
    for (auto& b : noise) b = (uint8_t)(0x80 | rng());

    struct Case {
        const char* what;
        const bytes* b;
        const char* kind;
        bool trd, img;
    } cases[] = {
        {"trd", &trd, "TRD", true, true},     {"scl", &scl, "SCL", false, false},
        {"hobeta", &hob, "Hobeta", false, false}, {"mgt", &mgt, "MGT", false, false},
        {"noise", &noise, nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const char* kind = identify_headerless_disk(c.b->data(), c.b->size());
        if (c.kind)
            EXPECT_STREQ(kind, c.kind);
        else
            EXPECT_EQ(kind, nullptr);
        EXPECT_EQ(is_trd(c.b->data(), c.b->size()), c.trd);
        EXPECT_EQ(is_img(c.b->data(), c.b->size()), c.img);
    }
    EXPECT_STREQ(identify_disk((const uint8_t*)"FDI", 3), "FDI");
    EXPECT_EQ(identify_disk((const uint8_t*)"FD", 2), nullptr);
    // A TRD whose catalogue is empty is still known by its system sector.
    bytes blank(655360, 0);
    blank[0x2008] = 1;
    EXPECT_TRUE(is_trd(blank.data(), blank.size()));
    EXPECT_FALSE(is_trd(blank.data(), 8447));
    // Every check copes with lengths near its limits.
    for (size_t n : {0, 1, 2, 3, 8, 9, 16, 17, 255, 256}) {
        // The results are ignored because the point is to stay within bounds. The vector is
        // exactly n bytes long, and for n = 0 its data pointer may be null.
        bytes b(n, 0x20);
        identify_headerless_disk(b.data(), n);
        is_img(b.data(), n);
    }
}

TEST(Fdi, MutatedFilesNeverCrash) {
    Disk src;
    uint8_t* data = NewFDI(&src.d, 2, 3, 4, 256);
    for (int i = 0; i < 6 * 4 * 256; i++) data[i] = (uint8_t)i;
    bytes fdi(src.d.image, src.d.image + src.d.image_size);
    bytes scl = make_scl({{"a", 3}, {"b", 2}});
    bytes hob = trdos_file_entry("h", 'C', 2);
    hob.resize(17 + 512, 1);
    std::mt19937 rng(99);
    int accepted = 0, refused = 0;
    for (int round = 0; round < 600; round++) {
        // Goes through all six formats in turn. Those other than FDI and SCL get the Hobeta bytes,
        // so the raw loaders see short, unrelated input. The fixed seed makes a failing round
        // repeatable.
        int format = 1 + round % 6;
        bytes b = format == FDI_FDI ? fdi : format == FDI_SCL ? scl : hob;
        for (int e = 0, n = 1 + rng() % 6; e < n; e++) {
            // Edits stay in the first 300 bytes, where the headers are: in the FDI file they take
            // 14 + 7 * (6 + 24) + 48 = 272 bytes.
            size_t at = rng() % (b.size() < 300 ? b.size() : 300);
            b[at] = (uint8_t)rng();
        }
        // The + 1 keeps at least one byte, so the file is shortened but never empty.
        if (rng() % 3 == 0) b.resize(rng() % b.size() + 1);
        Disk k;
        if (!LoadFDI_mem(&k.d, b.data(), b.size(), format)) {
            refused++;
            continue;
        }
        accepted++;
        for (int t = 0; t < 3; t++)
            for (int s = 0; s < 2; s++)
                for (int r = -1; r < 20; r++) {
                    uint8_t* p = SeekFDI(&k.d, s, t, -1, -1, r);
                    if (p) {
                        ASSERT_GE(p, k.d.image);
                        // sec_size belongs to the sector just found, so this checks that the whole
                        // sector, not just its first byte, lies inside the image.
                        ASSERT_LE(p + k.d.sec_size, k.d.image + k.d.image_size);
                    }
                }
    }
    // Both paths were exercised.
    EXPECT_GT(refused, 20);
    // Without these minimums the loop could pass while exercising just one of the two outcomes.
    EXPECT_GT(accepted, 20);
}

// fuse-emulator-utils' scl2trd, used as a black box: the TRD it makes from an
// SCL must carry the same catalogue and files as our own SCL loader builds.
TEST(Fdi, SclMatchesScl2trd) {
    const char* tool = "/usr/bin/scl2trd";
    if (!is_file(tool)) GTEST_SKIP() << "scl2trd (fuse-emulator-utils) is not installed";
    bytes scl = make_scl({{"boot", 3}, {"game", 40}, {"data", 1}});
    std::string base = ::testing::TempDir() + "orbelune_scl2trd";
    std::string scl_path = base + ".scl", trd_path = base + ".trd";
    // A TRD left over from an earlier run could otherwise be compared in place of the tool's new
    // output.
    remove(trd_path.c_str());
    ASSERT_TRUE(writefile(scl_path.c_str(), scl.data(), scl.size()));
    const char* argv[] = {tool, scl_path.c_str(), trd_path.c_str(), nullptr};
    ASSERT_EQ(run_program(argv), 0);
    Disk ours, theirs;
    ASSERT_EQ(LoadFDI_mem(&ours.d, scl.data(), scl.size(), FDI_SCL), 5);
    ASSERT_EQ(LoadFDI(&theirs.d, trd_path.c_str(), FDI_TRD), 3);
    remove(scl_path.c_str());
    remove(trd_path.c_str());
    // The catalogue: every entry with its place on the disk, and the end mark.
    EXPECT_EQ(bytes(ours.sector(0), ours.sector(0) + 4 * 16), bytes(theirs.sector(0), theirs.sector(0) + 4 * 16));
    const uint8_t *a = ours.sector(8), *b = theirs.sector(8);
    // Just these system bytes have to agree; the rest of the sector is not compared.
    for (int off : {0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7}) EXPECT_EQ(a[off], b[off]) << std::hex << off;
    // The three files take 3 + 40 + 1 = 44 sectors, starting right after track 0.
    for (int n = 16; n < 16 + 44; n++) EXPECT_EQ(memcmp(ours.sector(n), theirs.sector(n), 256), 0) << n;
}
