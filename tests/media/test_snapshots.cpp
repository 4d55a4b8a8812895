// Snapshot loaders: states written in the test, cross-checked against the
// same states converted by an independent tool (snapconv) into Z80 and SZX.
#include <dirent.h>

#include "media/loader.h"
#include "media/snapshots.h"
#include "media_fixture.h"
#include "sound/ay.h"

using namespace media_test;

namespace {

struct Snapshots : Machine {};

void expect_common_registers() {
    EXPECT_EQ(cpu.I, 0x3F);
    EXPECT_EQ(cpu.HL2, 0x2211);
    EXPECT_EQ(cpu.DE2, 0x4433);
    EXPECT_EQ(cpu.BC2, 0x6655);
    EXPECT_EQ(cpu.AF2, 0x8877);
    EXPECT_EQ(cpu.HL, 0x3412);
    EXPECT_EQ(cpu.DE, 0x7856);
    EXPECT_EQ(cpu.BC, 0xBC9A);
    EXPECT_EQ(cpu.IY, 0xF0DE);
    EXPECT_EQ(cpu.IX, 0xED0F);
    EXPECT_EQ(cpu.IFF1, 1);
    EXPECT_EQ(cpu.IFF2, 1);
    EXPECT_EQ(cpu.R, 0x5A);
    EXPECT_EQ(cpu.AF, 0xA5C3);
    EXPECT_EQ(cpu.IM, 1);
}

bool banks_match(std::initializer_list<int> banks) {
    for (int b : banks)
        for (int o = 0; o < 0x4000; o += 97)
            if (mem[b * 0x4000 + o] != pattern(b, o)) return false;
    return true;
}

TEST_F(Snapshots, Sna48RegistersRamAndStack) {
    std::vector<uint8_t> s = make_sna48(0x8000, 0x6789, 5);
    ASSERT_EQ(sna_load(s.data(), s.size()), 1);
    expect_common_registers();
    EXPECT_EQ(cpu.PC, 0x6789);
    EXPECT_EQ(cpu.SP, 0x8002);
    EXPECT_EQ(cpu.decode_step, 0);
    EXPECT_EQ(pins, 0u);
    EXPECT_EQ(ZXBorderColor, 5);
    EXPECT_EQ(spk & 0x18, 0);
    EXPECT_EQ(mem[2 * 0x4000], 0);  // the popped PC is cleared
    EXPECT_EQ(mem[2 * 0x4000 + 1], 0);
    EXPECT_TRUE(banks_match({5, 0}));

    // SP 0xFFFE: PC from the top word, those bytes cleared, SP kept.
    s = make_sna48(0xFFFE, 0x4321, 0);
    ASSERT_EQ(sna_load(s.data(), s.size()), 1);
    EXPECT_EQ(cpu.PC, 0x4321);
    EXPECT_EQ(cpu.SP, 0xFFFE);
    EXPECT_EQ(mem[0x3FFE], 0);
    EXPECT_EQ(mem[0x3FFF], 0);

    EXPECT_EQ(sna_load(s.data(), s.size() - 1), 0);
}

TEST_F(Snapshots, Sna128BothLengths) {
    boot(128, 0);
    struct Case { uint8_t latch; size_t len; };
    for (Case c : {Case{0x03, 131103u}, Case{0x15, 147487u}, Case{0x10, 131103u}}) {
        std::vector<uint8_t> s = make_sna128(c.latch, 0x1234);
        ASSERT_EQ(s.size(), c.len);
        ASSERT_EQ(sna_load(s.data(), s.size()), 1);
        EXPECT_EQ(page128, c.latch);
        EXPECT_EQ(cpu.PC, 0x1234);
        EXPECT_EQ(MEMr[3], mem + (c.latch & 7) * 0x4000);
        EXPECT_TRUE(banks_match({0, 1, 2, 3, 4, 5, 6, 7})) << (int)c.latch;
    }
}

TEST_F(Snapshots, Z80UnrleStopsAtBothEnds) {
    std::vector<uint8_t> out(49152, 0xAA);
    const uint8_t runs[] = {1, 0xED, 0xED, 5, 9, 0xED, 2, 0xED, 0xED};  // ends inside a run marker
    EXPECT_EQ(z80_unrle(1, out.data(), runs, sizeof runs), 8u);
    const uint8_t want[] = {1, 9, 9, 9, 9, 9, 0xED, 2, 0};
    EXPECT_EQ(memcmp(out.data(), want, sizeof want), 0);
    const uint8_t flood[] = {0xED, 0xED, 255, 7, 0xED, 0xED, 255, 8};
    std::vector<uint8_t> page(16384);
    std::vector<uint8_t> big;
    for (int i = 0; i < 100; ++i) big.insert(big.end(), flood, flood + 8);
    EXPECT_EQ(z80_unrle(4, page.data(), big.data(), big.size()), 16384u);
}

TEST(Z80Guess, HardwareModes) {
    struct Case { int extra, mode; bool modified; int model; };
    const Case cases[] = {
        {23, 0, false, 48}, {23, 0, true, 16}, {23, 3, false, 128}, {23, 3, true, 200}, {23, 5, false, 48},
        {54, 3, false, 48}, {54, 4, true, 200}, {55, 5, false, 128}, {55, 7, false, 300}, {55, 8, true, 210},
        {55, 9, false, 129}, {55, 12, false, 200}, {55, 13, false, 210}, {55, 10, false, 0}, {55, 17, false, 48},
    };
    alert_hook = catch_alert;
    for (const Case& c : cases) {
        std::vector<uint8_t> h(87);
        put16(h, 30, (uint16_t)c.extra);
        h[34] = (uint8_t)c.mode;
        h[37] = c.modified ? 0x80 : 0;
        EXPECT_EQ(z80_guess(h.data(), h.size()), c.model) << c.extra << " " << c.mode;
    }
    std::vector<uint8_t> v1(30);
    v1[6] = 1;
    EXPECT_EQ(z80_guess(v1.data(), v1.size()), 48);
    alert_hook = nullptr;
}

TEST_F(Snapshots, Z80Version1CompressedBorder) {
    std::vector<uint8_t> z(30);
    z[6] = 0x00; z[7] = 0x80;   // PC 0x8000
    z[12] = 0x20 | (7 << 1) | 1; // compressed, border 7, R bit 7
    z[11] = 0x12;
    z[29] = 2;
    // 48 KiB of 0x55 as runs of 255, then the end marker.
    for (int left = 49152; left > 0; left -= 255) {
        uint8_t n = (uint8_t)(left > 255 ? 255 : left);
        z.insert(z.end(), {0xED, 0xED, n, 0x55});
    }
    z.insert(z.end(), {0, 0xED, 0xED, 0});
    ASSERT_EQ(z80_load(z.data(), z.size()), 1);
    EXPECT_EQ(cpu.PC, 0x8000);
    EXPECT_EQ(cpu.R, 0x92);
    EXPECT_EQ(cpu.IM, 2);
    EXPECT_EQ(ZXBorderColor, 7);
    EXPECT_EQ(spk & 0x18, 0);
    EXPECT_EQ(mem[5 * 0x4000], 0x55);
    EXPECT_EQ(mem[0 * 0x4000 + 0x3FFF], 0x55);
}

TEST_F(Snapshots, ScrHaltsWithBlackBorder) {
    std::vector<uint8_t> scr(6912);
    for (size_t i = 0; i < scr.size(); ++i) scr[i] = (uint8_t)i;
    port_0x00fe(4);
    ASSERT_EQ(scr_load(scr.data(), scr.size()), 1);
    EXPECT_EQ(ZXBorderColor, 0);
    EXPECT_EQ(memcmp(mem + 5 * 0x4000, scr.data(), scr.size()), 0);
    for (int i = 0; i < 3; ++i) frame(-1, 1);
    EXPECT_TRUE(pins & Z80_HALT);
    EXPECT_EQ(cpu.PC, 4);
}

// The same states through snapconv (Debian's fuse-emulator-utils).
struct Converted : Machine {
    bool have_tool() { return access("/usr/bin/snapconv", X_OK) == 0; }
    std::vector<uint8_t> convert(const std::vector<uint8_t>& sna, const char* flag, const char* ext) {
        write_file(path("in.sna"), sna);
        std::string out = path((std::string("out") + (flag ? flag + 1 : "") + ext).c_str());
        std::string in = path("in.sna");
        const char* argv[] = {"/usr/bin/snapconv", flag ? flag : in.c_str(), flag ? in.c_str() : out.c_str(),
                              flag ? out.c_str() : nullptr, nullptr};
        EXPECT_EQ(run_program(argv), 0) << ext;
        return read_file(out);
    }
};

TEST_F(Converted, Z80AndSzxLoadToTheSameMachine) {
    if (!have_tool()) GTEST_SKIP() << "snapconv (fuse-emulator-utils) is not installed";
    struct Variant { const char* flag; const char* ext; };
    const Variant variants[] = {{"-c", ".z80"}, {"-n", ".z80"}, {nullptr, ".szx"}};
    for (int model : {48, 128}) {
        std::vector<uint8_t> sna = model == 48 ? make_sna48(0x9000, 0x7000, 6) : make_sna128(0x14, 0x7000);
        for (const Variant& v : variants) {
            SCOPED_TRACE(std::to_string(model) + (v.flag ? v.flag : "") + v.ext);
            std::vector<uint8_t> file = convert(sna, v.flag, v.ext);
            ASSERT_GT(file.size(), 30u);
            // The converter reads a 128K SNA as a Pentagon 128.
            int guessed = guess_v1(file.data(), file.size());
            EXPECT_EQ(guessed, model == 48 ? 48 : 129);
            boot(guessed, 0);
            ASSERT_EQ(loadbin(file.data(), file.size(), false), 1);
            expect_common_registers();
            EXPECT_EQ(cpu.PC, 0x7000);
            if (model == 48) {
                EXPECT_EQ(cpu.SP, 0x9002);
                EXPECT_EQ(ZXBorderColor, 6);
                EXPECT_TRUE(banks_match({5, 0}));
            } else {
                EXPECT_EQ(cpu.SP, 0x8000);
                EXPECT_EQ(ZXBorderColor, 3);
                EXPECT_EQ(page128, 0x14);
                EXPECT_EQ(MEMr[3], mem + 4 * 0x4000);
                EXPECT_TRUE(banks_match({0, 1, 2, 3, 4, 5, 6, 7}));
            }
        }
    }
}

TEST_F(Snapshots, Z80RestoresAyAndPaging) {
    boot(128, 0);
    std::vector<uint8_t> z(86);
    put16(z, 30, 54);
    put16(z, 32, 0x6000);
    z[34] = 4;
    z[35] = 0x13;
    z[38] = 7;
    for (int r = 0; r < 16; ++r) z[39 + r] = (uint8_t)(r * 3 + 1);
    // One stored page (bank 3) and one compressed page (bank 6).
    z.insert(z.end(), {0xFF, 0xFF, 6});
    for (int o = 0; o < 16384; ++o) z.push_back(pattern(3, o));
    z.insert(z.end(), {4, 0, 9, 0xED, 0xED, 200, 0x77});
    ASSERT_EQ(z80_guess(z.data(), z.size()), 128);
    ASSERT_EQ(z80_load(z.data(), z.size()), 1);
    EXPECT_EQ(cpu.PC, 0x6000);
    EXPECT_EQ(page128, 0x13);
    EXPECT_EQ(ay_current_reg[0], 7);
    EXPECT_EQ(ay_registers[0][5], 16);
    EXPECT_TRUE(banks_match({3}));
    EXPECT_EQ(mem[6 * 0x4000 + 199], 0x77);
    EXPECT_EQ(mem[6 * 0x4000 + 200], 0);
}

// The machine a refused file must leave: RAM, registers, paging and border.
struct machine_state {
    std::vector<uint8_t> ram;
    z80_t regs;
    uint8_t p128, border;
    int model;
};
machine_state machine_now() {
    machine_state m;
    m.ram.assign(mem, mem + 0x40000);
    m.regs = cpu;
    m.p128 = page128;
    m.border = ZXBorderColor;
    m.model = ZX;
    return m;
}
void expect_unchanged(const machine_state& a, const char* by) {
    machine_state b = machine_now();
    EXPECT_TRUE(a.ram == b.ram) << by << " changed the RAM";
    EXPECT_EQ(memcmp(&a.regs, &b.regs, sizeof a.regs), 0) << by << " changed the registers";
    EXPECT_EQ(a.p128, b.p128) << by;
    EXPECT_EQ(a.border, b.border) << by;
    EXPECT_EQ(a.model, b.model) << by;
}
void busy_128() {
    boot(128, 0);
    for (int i = 0; i < 0x40000; i += 89) mem[i] = (uint8_t)(i >> 3);
    port_0x7ffd(0x14);
    cpu.HL = 0x4321;
    ZXBorderColor = 3;
}

// The conformance files, and truncated and damaged copies of our own
// snapshots, through every entry: nothing crashes, each entry refuses exactly
// what it must (SZX without its signature, Z80 below 30 bytes, SNA of another
// length), and a refusal leaves the machine as it was.
TEST_F(Snapshots, HostileInputsAreRefusedOrLoaded) {
    std::vector<std::vector<uint8_t>> inputs;
    std::string folder = std::string(ORBELUNE_SHARED_DIR) + "/conformance/formats";
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') inputs.push_back(read_file(folder + "/" + e->d_name));
        closedir(d);
    }
    std::vector<uint8_t> z80 = {0, 0, 0, 0, 0, 0, 0, 0};
    z80.resize(87);
    put16(z80, 30, 55);
    z80.insert(z80.end(), {0x10, 0x00, 8, 0xED, 0xED});
    inputs.push_back(z80);
    std::vector<uint8_t> szx = {'Z', 'X', 'S', 'T', 1, 4, 1, 0, 'R', 'A', 'M', 'P', 20, 0, 0, 0, 1, 0, 5};
    for (int i = 0; i < 17; ++i) szx.push_back((uint8_t)(i * 31));
    inputs.push_back(szx);
    szx[12] = 0xFF; szx[15] = 0x7F;  // block longer than the file
    inputs.push_back(szx);
    std::vector<uint8_t> sna = make_sna128(0x05, 0x8000);
    inputs.push_back(std::vector<uint8_t>(sna.begin(), sna.begin() + 131103));  // claims bank 5 but short
    size_t refusals = 0;
    for (const auto& in : inputs) {
        for (size_t cut : {in.size(), in.size() / 2, (size_t)31, (size_t)9}) {
            if (cut > in.size()) continue;
            SCOPED_TRACE(cut);
            std::vector<uint8_t> part(in.begin(), in.begin() + cut);
            part.shrink_to_fit();
            const bool zxst = part.size() > 8 && !memcmp(part.data(), "ZXST", 4);
            const bool sna_len = part.size() == 49179 || part.size() == 131103 || part.size() == 147487;

            busy_128();
            machine_state before = machine_now();
            guess_v1(part.data(), part.size());
            expect_unchanged(before, "guess_v1");
            int r = szx_load(part.data(), part.size());
            EXPECT_EQ(r, zxst ? 1 : 0);
            if (!r) {
                expect_unchanged(before, "a refused SZX");
                refusals++;
            }

            busy_128();
            before = machine_now();
            r = z80_load(part.data(), part.size());
            EXPECT_EQ(r, part.size() >= 30 ? 1 : 0);
            if (!r) {
                expect_unchanged(before, "a refused Z80");
                refusals++;
            }

            busy_128();
            before = machine_now();
            r = sna_load(part.data(), part.size());
            EXPECT_EQ(r, sna_len ? 1 : 0);
            if (!r) {
                expect_unchanged(before, "a refused SNA");
                refusals++;
            }

            busy_128();
            before = machine_now();
            if (loadbin(part.data(), part.size(), false) == 0) {
                expect_unchanged(before, "a refused file");
                refusals++;
            }
            boot(128, 0);
            loadbin(part.data(), part.size(), true);
        }
    }
    EXPECT_GT(refusals, 30u);
    if (inputs.size() < 10) GTEST_SKIP() << "conformance files not found in " << folder;
}

}  // namespace
