// Replays the inputs that once broke a loader, checks that the fuzzers' seed
// images are accepted, and that a refused file leaves the machine, the deck,
// the drives and the cheat list as they were.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/util.h"
#include "disk/dsk.h"
#include "disk/fdi.h"
#include "disk/upd765.h"
#include "machine/machine.h"
#include "machine/models.h"
#include "media/archives.h"
#include "media/pok.h"
#include "media/rzx.h"
#include "media/snapshots.h"
#include "media/state.h"
#include "tape/deck.h"
#include "tape/pzx.h"
#include "tests/fuzz/seeds.h"
#include "tests/fuzz/targets.h"

namespace {

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

fuzz_bytes read_bytes(const std::string& path) {
    size_t n = 0;
    char* d = readfile(path.c_str(), &n);
    fuzz_bytes v(d, d ? d + n : d);
    free(d);
    return v;
}

struct Fuzz : ::testing::Test {
    static void SetUpTestSuite() { fuzz_setup(); }
    void SetUp() override { boot(48, 0); }
};

std::vector<std::string> target_names() {
    std::vector<std::string> v;
    for (int i = 0; i < fuzz_target_count; i++) v.push_back(fuzz_targets[i].name);
    return v;
}

struct Target : Fuzz, ::testing::WithParamInterface<std::string> {};

// Every committed input that once crashed, hung or read out of bounds.
TEST_P(Target, RegressionInputsLoadSafely) {
    const fuzz_target* t = fuzz_find(GetParam().c_str());
    ASSERT_TRUE(t);
    std::string dir = std::string(ORBELUNE_SOURCE_DIR) + "/tests/fuzz/regressions/" + GetParam();
    for (const std::string& path : files_in(dir)) {
        SCOPED_TRACE(path);
        fuzz_bytes b = read_bytes(path);
        t->run(b.data(), b.size());
    }
}

// Seeds are valid images: a loader that refuses them has lost a format, and
// a fuzzer that starts from refused seeds explores nothing.
TEST_P(Target, SeedImagesAreAccepted) {
    const fuzz_target* t = fuzz_find(GetParam().c_str());
    ASSERT_TRUE(t);
    auto seeds = fuzz_seeds(GetParam());
    ASSERT_FALSE(seeds.empty());
    for (auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name);
        EXPECT_NE(t->run(bytes.data(), bytes.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Loaders, Target, ::testing::ValuesIn(target_names()),
                         [](const auto& info) { return info.param; });

// The deliberately broken files of the shared conformance set, through every
// loader that takes outside bytes.
TEST_F(Fuzz, ConformanceFilesThroughEveryLoader) {
    std::string dir = std::string(ORBELUNE_SHARED_DIR) + "/conformance/formats";
    auto files = files_in(dir);
    if (files.empty()) GTEST_SKIP() << "no conformance files in " << dir;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        fuzz_bytes b = read_bytes(path);
        for (int i = 0; i < fuzz_target_count; i++) fuzz_targets[i].run(b.data(), b.size());
    }
}

// ---- refused files change nothing -----------------------------------------------

struct machine_picture {
    std::vector<uint8_t> ram, rom_bytes;
    z80_t regs;
    uint8_t p128, border;
    int model;
};
machine_picture picture() {
    machine_picture p;
    p.ram.assign(mem, mem + 0x40000);
    p.rom_bytes.assign(rom, rom + 0x10000);
    p.regs = cpu;
    p.p128 = page128;
    p.border = ZXBorderColor;
    p.model = ZX;
    return p;
}
void expect_same(const machine_picture& a, const machine_picture& b) {
    EXPECT_TRUE(a.ram == b.ram) << "RAM changed";
    EXPECT_TRUE(a.rom_bytes == b.rom_bytes) << "ROM changed";
    EXPECT_EQ(memcmp(&a.regs, &b.regs, sizeof a.regs), 0) << "registers changed";
    EXPECT_EQ(a.p128, b.p128);
    EXPECT_EQ(a.border, b.border);
    EXPECT_EQ(a.model, b.model);
}
// A machine that is not the freshly booted one: a 128K with paging, border,
// registers and RAM of its own.
void busy_machine() {
    boot(128, 0);
    for (int i = 0; i < 0x40000; i += 97) mem[i] = (uint8_t)(i >> 5);
    port_0x7ffd(0x13);
    cpu.HL = 0x1234;
    cpu.SP = 0x9000;
    ZXBorderColor = 5;
}

fuzz_bytes state_file() {
    char* buf = nullptr;
    size_t n = 0;
    FILE* f = open_memstream(&buf, &n);
    export_state(f);
    fclose(f);
    fuzz_bytes v(buf, buf + n);
    free(buf);
    return v;
}

// A state file cut anywhere (after its signature) or holding a bank that runs
// past its end is refused, and the running machine stays as it was.
TEST_F(Fuzz, RefusedStateFileKeepsTheMachine) {
    boot(48, 0);
    for (int i = 0; i < 0x4000; i++) mem[5 * 0x4000 + i] = (uint8_t)(i * 13);
    fuzz_bytes saved = state_file();
    ASSERT_GT(saved.size(), 0x4000u * 4);
    busy_machine();
    machine_picture before = picture();
    for (size_t cut : {(size_t)6, (size_t)40, (size_t)100, saved.size() / 2, saved.size() - 1}) {
        SCOPED_TRACE(cut);
        FILE* f = fmemopen(saved.data(), cut, "rb");
        EXPECT_EQ(import_state(f, 0), 0);
        fclose(f);
        expect_same(before, picture());
    }
    // The whole file still loads.
    FILE* f = fmemopen(saved.data(), saved.size(), "rb");
    EXPECT_EQ(import_state(f, 0), 48);
    fclose(f);
    EXPECT_EQ(mem[5 * 0x4000 + 100], (uint8_t)(100 * 13));
}

// Snapshots of a length no loader takes, and RZX files whose block chain is
// broken, do not touch the machine.
TEST_F(Fuzz, RefusedSnapshotsKeepTheMachine) {
    busy_machine();
    machine_picture before = picture();
    const fuzz_target* sna = fuzz_find("loadbin");
    ASSERT_TRUE(sna);
    fuzz_bytes odd(49178, 0x55);
    EXPECT_EQ(sna_load(odd.data(), odd.size()), 0);
    fuzz_bytes rzx = {'R', 'Z', 'X', '!', 0, 13, 0, 0, 0, 0, 0x30, 2, 0, 0, 0};
    EXPECT_FALSE(RZX_load(rzx.data(), rzx.size()));
    expect_same(before, picture());
}

// A cheat file that fails part way leaves the previous file's trainers.
TEST_F(Fuzz, RefusedPokKeepsTheTrainers) {
    const char good[] = "NLives\nM 8 35136 0 58\nNTime\nM 8 40000 0 0\nNAmmo\nM 8 41000 1 2\nY\n";
    ASSERT_EQ(pok_load((const uint8_t*)good, sizeof good - 1), 1);
    ASSERT_EQ(pok_count, 3);
    const char bad[] = "NOther\nM 8 1 2 3\nNMore\nM 8 4 5 6\nX broken\n";
    EXPECT_EQ(pok_load((const uint8_t*)bad, sizeof bad - 1), 0);
    EXPECT_EQ(pok_count, 3);
    EXPECT_STREQ(pok_trainers[0].name, "Lives");
    EXPECT_STREQ(pok_trainers[1].name, "Time");
    EXPECT_STREQ(pok_trainers[0].list, ":8,35136,0,58");
}

// A refused disk leaves the one in the drive; a refused tape the one in the deck.
TEST_F(Fuzz, RefusedDisksAndTapesKeepWhatIsInserted) {
    auto dsk = fuzz_seeds("dsk");
    ASSERT_FALSE(dsk.empty());
    fdc_reset();
    ASSERT_EQ(dsk_load(dsk[0].second.data(), dsk[0].second.size()), 0);
    size_t len = 0;
    const uint8_t* img = dsk_image(&len);
    fuzz_bytes bad = dsk[0].second;
    memcpy(bad.data() + 256, "Track-Oops", 10);
    EXPECT_NE(dsk_load(bad.data(), bad.size()), 0);
    size_t len2 = 0;
    EXPECT_EQ(dsk_image(&len2), img);
    EXPECT_EQ(len2, len);
    EXPECT_EQ(driveA.tracks, 3);

    fdd_t disk;
    memset(&disk, 0, sizeof disk);
    auto fdi = fuzz_seeds("fdi");
    const fuzz_bytes& scl = fdi[4].second;
    ASSERT_EQ(LoadFDI_mem(&disk, scl.data() + 1, scl.size() - 1, FDI_SCL), FDI_SCL);
    uint8_t* image = disk.image;
    fuzz_bytes notfdi = {'F', 'D', 'I', 0, 200, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(LoadFDI_mem(&disk, notfdi.data(), notfdi.size(), FDI_FDI), 0);
    EXPECT_EQ(disk.image, image);
    EXPECT_EQ(disk.format, FDI_SCL);
    fdi_eject(&disk);

    auto csw = fuzz_seeds("csw");
    ASSERT_EQ(csw_load(csw[0].second.data(), csw[0].second.size()), 1);
    int32_t elements = voc_len;
    fuzz_bytes broken = csw[1].second;
    broken[broken.size() - 8] ^= 0xFF;  // the zlib stream no longer inflates
    EXPECT_EQ(csw_load(broken.data(), broken.size()), 0);
    EXPECT_EQ(voc_len, elements);
}

// A gzip member that would unpack beyond any medium's size (here 260 MiB of
// zeros in 260 KiB) is refused before anything is allocated for it: nested
// archives could otherwise multiply such ratios into gigabytes.
TEST_F(Fuzz, OversizedArchiveMemberIsRefused) {
    fuzz_bytes gz = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    ASSERT_EQ(deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> zeros(1 << 20, 0), out(1 << 20);
    const int chunks = 260;
    for (int i = 0; i < chunks; i++) {
        zs.next_in = zeros.data();
        zs.avail_in = (uInt)zeros.size();
        int flush = i == chunks - 1 ? Z_FINISH : Z_NO_FLUSH;
        do {
            zs.next_out = out.data();
            zs.avail_out = (uInt)out.size();
            deflate(&zs, flush);
            gz.insert(gz.end(), out.data(), out.data() + (out.size() - zs.avail_out));
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    uint32_t crc = 0, size = (uint32_t)chunks << 20;
    for (int i = 0; i < chunks; i++) crc = (uint32_t)::crc32((uLong)crc, (const Bytef*)zeros.data(), (uInt)zeros.size());
    for (uint32_t v : {crc, size})
        for (int k = 0; k < 4; k++) gz.push_back((uint8_t)(v >> (8 * k)));
    size_t n = 0;
    EXPECT_EQ(gunzip(gz.data(), gz.size(), &n), nullptr);
    EXPECT_EQ(n, 0u);
}

}  // namespace
