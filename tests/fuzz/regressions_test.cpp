// Replays the inputs that once broke a loader, checks that the fuzzers' seed
// images are accepted, and that a refused file leaves the machine, the deck,
// the drives and the cheat list as they were.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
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
#include "tape/tzx.h"
#include "tests/fuzz/alloc_probe.h"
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

std::string regressions_dir(const std::string& target) {
    return std::string(ORBELUNE_SOURCE_DIR) + "/tests/fuzz/regressions/" + target;
}

// What each committed input must make its loader return (0: refused). A file
// added to regressions/ without a line here fails the test.
struct expected_result {
    const char* file;
    int result;
};
const expected_result expected[] = {
    {"archive/zip-unknown-method-huge-size.bin", 1},   // its other member is sound
    // 2,000 memory blocks of 6 table bytes each, every one over the whole 12 KB
    // file: 24 million bytes written one by one before (60 ms), now each once.
    {"ay/blocks-over-the-whole-file.ay", 1},
    // Ours, so that each loader meets inputs it must refuse (and lengths that
    // run past the file, which load what is there) without the shared bad files.
    {"dsk/too-many-sectors.dsk", 0},   // 255 sectors in a track that holds 29
    {"dsk/tracks-missing.dsk", 1},     // 40 tracks announced, none stored: unformatted
    {"loadbin/blocks-over-the-whole-file.ay", 4},
    {"loadbin/slow-1k-b.tzx", 0},
    {"loadbin/slow-1k.tzx", 0},
    {"loadbin/zip-unknown-method-huge-size.zip", 0},
    {"pzx/huge-pulse-count.pzx", 0},   // 67 bytes asking for 0.4 s and 135 MB of pulses
    {"pzx/long-pulses-overflow.pzx", 0},
    {"szx/block-longer-than-the-file.szx", 1},
    {"szx/header-only.szx", 0},
    {"tap/block-longer-than-the-file.tap", 1},   // the header before it is kept
    {"tap/first-block-not-a-header.tap", 0},
    {"tap/length-cut-short.tap", 0},
    // 65535 passes over tens of thousands of blocks that render little: the
    // passes after the second are copied, so these load (once refused as too
    // long a walk).
    {"tzx/generalized-no-pulses.tzx", 1},   // 4 billion data symbols of no pulses: nothing to render
    {"tzx/loop-text-steps.tzx", 1},
    {"tzx/loop-zero-pulse.tzx", 1},
    {"tzx/loopsteps.tzx", 1},
    {"tzx/slow-1k-b.tzx", 0},
    {"tzx/slow-1k.tzx", 0},
    {"z80/header-cut-short.z80", 0},
    {"z80/page-longer-than-the-file.z80", 1},
};
const expected_result* expected_for(const std::string& target, const std::string& path) {
    std::string key = target + "/" + path.substr(path.rfind('/') + 1);
    for (const expected_result& e : expected)
        if (key == e.file) return &e;
    return nullptr;
}

struct input {
    std::string name;
    fuzz_bytes bytes;
};

// Damaged copies of a good image: cut in half, cut by one byte, and with a
// byte of its header flipped.
void add_damaged(std::vector<input>& v, const std::string& name, const fuzz_bytes& b) {
    if (b.size() < 4) return;
    v.push_back({name + " cut in half", fuzz_bytes(b.begin(), b.begin() + b.size() / 2)});
    v.push_back({name + " less its last byte", fuzz_bytes(b.begin(), b.end() - 1)});
    fuzz_bytes flipped = b;
    flipped[std::min<size_t>(b.size() - 1, 12)] ^= 0xA5;
    v.push_back({name + " with a flipped header byte", flipped});
}

// Every input a loader is tried with: its committed regressions, damaged copies
// of its seeds, the shared bad files and fuzz findings (when present) and, for
// the tape loaders, the kilobyte tapes that ask for the most.
std::vector<input> inputs_for(const std::string& target) {
    std::vector<input> v;
    for (const std::string& path : files_in(regressions_dir(target))) v.push_back({path, read_bytes(path)});
    for (auto& [name, bytes] : fuzz_seeds(target)) add_damaged(v, "seed " + name, bytes);
    for (const char* sub : {"/conformance/formats", "/conformance/fuzz-findings"})
        for (const std::string& path : files_in(std::string(ORBELUNE_SHARED_DIR) + sub)) v.push_back({path, read_bytes(path)});
    for (auto& [name, bytes] : fuzz_hostile_tapes()) {
        std::string format = name.substr(0, name.find(':'));
        if (format == target || (format == "csw2" && target == "csw")) v.push_back({name, bytes});
    }
    return v;
}

// ---- what a refusal must leave ----------------------------------------------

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

uint32_t crc_of(const void* p, size_t n) { return p ? (uint32_t)::crc32(0, (const Bytef*)p, (uInt)n) : 0; }

// The machine with every medium in it: a tape in the deck, a disk in the +3
// drive and one in the TR-DOS drive, and a cheat file's trainers.
struct world_picture {
    machine_picture machine;
    int32_t tape_len;
    uint32_t tape_crc;
    const uint8_t* dsk;
    size_t dsk_len;
    uint32_t dsk_crc;
    const uint8_t* fdi;
    int fdi_format;
    uint32_t fdi_crc;
    int pokes;
    std::string first_poke;
};
world_picture world() {
    world_picture w;
    w.machine = picture();
    w.tape_len = voc_len;
    w.tape_crc = crc_of(voc, (size_t)voc_len * sizeof(voc_entry));
    w.dsk = dsk_image(&w.dsk_len);
    w.dsk_crc = crc_of(w.dsk, w.dsk_len);
    fdd_t* f = fuzz_fdi_drive();
    w.fdi = f->image;
    w.fdi_format = f->format;
    w.fdi_crc = crc_of(f->image, f->image ? (size_t)f->image_size : 0);
    w.pokes = pok_count;
    w.first_poke = pok_count ? pok_trainers[0].name : "";
    return w;
}
void busy_world() {
    busy_machine();
    auto tap = fuzz_seeds("tap");
    ASSERT_EQ(tap_load(tap[0].second.data(), tap[0].second.size()), 1);
    auto dsk = fuzz_seeds("dsk");
    ASSERT_EQ(dsk_load(dsk[0].second.data(), dsk[0].second.size()), 0);
    auto fdi = fuzz_seeds("fdi");
    ASSERT_NE(fuzz_find("fdi")->load(fdi[0].second.data(), fdi[0].second.size()), 0);
    const char good[] = "NLives\nM 8 35136 0 58\nY\n";
    ASSERT_EQ(pok_load((const uint8_t*)good, sizeof good - 1), 1);
}
// Tape loaders empty the deck before they parse (the media loader ejects the
// old medium anyway), and a TZX that breaks off at an unknown block keeps the
// blocks before it while returning 0: a refused tape leaves the deck as it
// was, empty, or ending in a stop, never cut inside a block.
void expect_kept(const world_picture& a, const world_picture& b, bool tape_loader) {
    expect_same(a.machine, b.machine);
    if (tape_loader && b.tape_len == 100) {
        EXPECT_FALSE(tape_inserted());
    } else if (tape_loader && (a.tape_len != b.tape_len || a.tape_crc != b.tape_crc)) {
        EXPECT_EQ(voc[voc_len - 1].kind, 'o') << "the deck holds a cut tape";
    } else {
        EXPECT_EQ(a.tape_len, b.tape_len) << "the deck changed";
        EXPECT_EQ(a.tape_crc, b.tape_crc) << "the deck changed";
    }
    EXPECT_EQ(a.dsk, b.dsk) << "the +3 disk changed";
    EXPECT_EQ(a.dsk_len, b.dsk_len);
    EXPECT_EQ(a.dsk_crc, b.dsk_crc) << "the +3 disk changed";
    EXPECT_EQ(a.fdi, b.fdi) << "the TR-DOS disk changed";
    EXPECT_EQ(a.fdi_format, b.fdi_format);
    EXPECT_EQ(a.fdi_crc, b.fdi_crc) << "the TR-DOS disk changed";
    EXPECT_EQ(a.pokes, b.pokes) << "the trainers changed";
    EXPECT_EQ(a.first_poke, b.first_poke);
}

// No loader asks for one block larger than a zlib stream of the whole input
// could unpack to, with room for the largest medium: a lying size field is
// refused before it is believed.
size_t allocation_bound(size_t len) { return ((size_t)16 << 20) + len * 1040; }

struct Target : Fuzz, ::testing::WithParamInterface<std::string> {};

// Every committed input that once crashed, hung or read out of bounds, the
// damaged seeds and the shared bad files: each goes through the fuzz target
// (which uses what was loaded), and through the loader alone into a machine
// holding media of every kind, which a refusal must leave as they were.
TEST_P(Target, RegressionInputsLoadSafely) {
    const fuzz_target* t = fuzz_find(GetParam().c_str());
    ASSERT_TRUE(t);
    std::vector<input> inputs = inputs_for(GetParam());
    ASSERT_FALSE(inputs.empty()) << "no input at all for " << GetParam();
    const bool tape = GetParam() == "tap" || GetParam() == "tzx" || GetParam() == "pzx" || GetParam() == "csw";
    size_t refused = 0;
    for (const input& in : inputs) {
        SCOPED_TRACE(in.name);
        alloc_probe_reset();
        int r = t->run(in.bytes.data(), in.bytes.size());
        if (alloc_probe_active()) {
            EXPECT_LE(alloc_probe_largest(), allocation_bound(in.bytes.size())) << "one allocation of that size";
        }
        bool committed = in.name.rfind(regressions_dir(GetParam()), 0) == 0;
        if (committed) {
            const expected_result* e = expected_for(GetParam(), in.name);
            if (!e) ADD_FAILURE() << "no expected result listed for this committed input";
            else EXPECT_EQ(r, e->result);
        }
        if (!t->load) continue;
        busy_world();
        world_picture before = world();
        int direct = t->load(in.bytes.data(), in.bytes.size());
        if (direct == 0) {
            refused++;
            expect_kept(before, world(), tape);
        }
    }
    // Each loader met inputs it had to refuse, so the checks above did run.
    // (The SNA and SCR targets take any bytes padded to a length they accept.)
    if (t->load && GetParam() != "scr" && GetParam() != "sna") {
        EXPECT_GT(refused, 0u);
    }
    fdi_eject(fuzz_fdi_drive());
    fdc_reset();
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

// Pages of the deck's element buffer the process holds.
size_t resident_tape_bytes() {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE), bytes = (size_t)TAPE_CAPACITY * sizeof(voc_entry);
    std::vector<unsigned char> in((bytes + page - 1) / page);
    if (mincore(voc, bytes, in.data()) != 0) return (size_t)-1;
    size_t n = 0;
    for (unsigned char c : in) n += c & 1;
    return n * page;
}

// A kilobyte of tape makes the deck touch a bounded part of its buffer
// whatever it holds: the tapes built to ask for the most are refused before
// they fill it, or stay within the bound. (Memory is what is measured: the
// buffer is released before each tape, and what the tape touched counted after.)
TEST_F(Fuzz, KilobyteTapesStayWithinTheirElementBound) {
    const size_t bound =
        (100 + TAPE_BASE_ELEMENTS + 1024 * (TAPE_ELEMENTS_PER_BYTE + TAPE_PACKED_RUNS_PER_BYTE)) * sizeof(voc_entry);
    ASSERT_LT(bound, (size_t)16 << 20);
    tape_reset();
    for (auto& [name, bytes] : fuzz_hostile_tapes()) {
        SCOPED_TRACE(name);
        ASSERT_LE(bytes.size(), 1024u);
        std::string format = name.substr(0, name.find(':'));
        const fuzz_target* t = fuzz_find(format == "csw2" ? "csw" : format.c_str());
        ASSERT_TRUE(t);
        tape_reset();
        ASSERT_EQ(madvise(voc, (size_t)TAPE_CAPACITY * sizeof(voc_entry), MADV_DONTNEED), 0);
        int r = t->load(bytes.data(), bytes.size());
        EXPECT_LE(resident_tape_bytes(), bound + ((size_t)2 << 20));   // up to one large page more
        if (r) {
            EXPECT_TRUE(tape_inserted());
        } else {
            EXPECT_EQ(voc_len, 100);
        }
    }
}

// The fuzz findings of a TZX block whose pilot asks for 36 billion pulses:
// refused with the message, not rendered.
TEST_F(Fuzz, SlowTzxFindingsAreRefusedWithAMessage) {
    std::vector<std::string> seen;
    static std::vector<std::string>* sink;
    sink = &seen;
    auto quiet = alert_hook;
    alert_hook = [](const char* text) { sink->push_back(text); };
    for (const char* name : {"slow-1k.tzx", "slow-1k-b.tzx"}) {
        SCOPED_TRACE(name);
        seen.clear();
        fuzz_bytes b = read_bytes(regressions_dir("tzx") + "/" + name);
        ASSERT_EQ(b.size(), 1030u);
        EXPECT_EQ(tzx_load(b.data(), b.size()), 0);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_NE(seen[0].find("damaged"), std::string::npos) << seen[0];
        EXPECT_FALSE(tape_inserted());
    }
    alert_hook = quiet;
}

// ---- refused files change nothing -----------------------------------------------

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

// A ZIP member is read only when it is stored or deflated, not encrypted, and
// its sizes can be true; the rest are refused before anything is allocated
// for them, whatever size they state (here 4 GiB less a little).
TEST_F(Fuzz, ZipMembersOfOtherMethodsAreRefusedBeforeAllocating) {
    const char* path = "methods.zip";
    fuzz_bytes body(100, 0x5A);
    zip_t* w = zip_open(path, "w");
    ASSERT_TRUE(w);
    ASSERT_TRUE(zip_append_mem(w, "a.tap", nullptr, body.data(), body.size(), 0));
    zip_close(w);
    fuzz_bytes good = read_bytes(path);
    size_t local = 0, central = 0;
    for (size_t i = 0; i + 4 <= good.size(); i++) {
        if (!memcmp(&good[i], "PK\x03\x04", 4)) local = i;
        if (!memcmp(&good[i], "PK\x01\x02", 4)) central = i;
    }
    ASSERT_GT(central, local);
    auto variant = [&](uint16_t method, uint16_t flags, uint32_t usize) {
        fuzz_bytes b = good;
        for (size_t at : {local + 8, central + 10}) b[at] = (uint8_t)method, b[at + 1] = (uint8_t)(method >> 8);
        for (size_t at : {local + 6, central + 8}) b[at] = (uint8_t)flags, b[at + 1] = (uint8_t)(flags >> 8);
        for (size_t at : {local + 22, central + 24})
            for (int k = 0; k < 4; k++) b[at + k] = (uint8_t)(usize >> (8 * k));
        return b;
    };
    struct Case { const char* what; uint16_t method, flags; uint32_t usize; };
    const Case cases[] = {
        {"shrunk", 1, 0, 0xFFFFFF00u},   {"imploded", 6, 0, 0xFFFFFF00u}, {"deflate64", 9, 0, 0xFFFFFF00u},
        {"bzip2", 12, 0, 0xFFFFFF00u},   {"lzma", 14, 0, 0xFFFFFF00u},    {"xz", 95, 0, 0xFFFFFF00u},
        {"unknown", 115, 0, 0xFFFFFF00u}, {"stored, sizes differ", 0, 0, 0xFFFFFF00u},
        {"deflated beyond any ratio", 8, 0, 0xFFFFFF00u}, {"encrypted", 0, 1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fuzz_bytes b = variant(c.method, c.flags, c.usize);
        ASSERT_TRUE(writefile(path, b.data(), b.size()));
        zip_t* z = zip_open(path, "r");
        ASSERT_TRUE(z);
        ASSERT_EQ(zip_count(z), 1);
        alloc_probe_reset();
        EXPECT_EQ(zip_extract(z, 0), nullptr);
        EXPECT_FALSE(zip_test(z, 0));
        uint8_t small[256];
        EXPECT_EQ(zip_extract_inplace(z, 0, small, sizeof small), 0u);
        if (alloc_probe_active()) {
            EXPECT_LT(alloc_probe_largest(), (size_t)1 << 20);
        }
        zip_close(z);
    }
    // The sound member itself reads back.
    ASSERT_TRUE(writefile(path, good.data(), good.size()));
    zip_t* z = zip_open(path, "r");
    ASSERT_TRUE(z);
    char* m = zip_extract(z, 0);
    ASSERT_TRUE(m);
    EXPECT_EQ(memcmp(m, body.data(), body.size()), 0);
    free(m);
    zip_close(z);
    unlink(path);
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
