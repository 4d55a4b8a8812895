// Snapshot loaders: states written in the test, cross-checked against the
// same states converted by an independent tool (snapconv) into Z80 and SZX.
#include <dirent.h>

#include "media/loader.h"
#include "media/rzx.h"
#include "media/startup.h"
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

// Truncated and damaged copies of a snapshot through every entry: nothing
// crashes, each entry refuses exactly what it must (SZX without its
// signature, Z80 below 30 bytes, SNA of another length), and a refusal leaves
// the machine as it was.
void refused_or_loaded(const std::vector<std::vector<uint8_t>>& inputs) {
    size_t refusals = 0;
    for (const auto& in : inputs) {
        for (size_t cut : {in.size(), in.size() / 2, (size_t)31, (size_t)9}) {
            if (cut > in.size()) continue;
            SCOPED_TRACE(cut);
            std::vector<uint8_t> part(in.begin(), in.begin() + cut);
            part.shrink_to_fit();
            const bool zxst = part.size() > 8 && !memcmp(part.data(), "ZXST", 4);
            const bool sna_len = part.size() == 49179 || part.size() == 131103 || part.size() == 147487;

            // One loader on a busy 128K: it returns `want` (any when -1), and
            // a refusal leaves the machine as it was.
            auto attempt = [&](const char* refused, int want, auto&& load) {
                busy_128();
                machine_state at_start = machine_now();
                int r = load();
                if (want >= 0) {
                    EXPECT_EQ(r, want) << refused;
                }
                if (!r) {
                    expect_unchanged(at_start, refused);
                    refusals++;
                }
            };
            busy_128();
            machine_state before = machine_now();
            guess_v1(part.data(), part.size());
            expect_unchanged(before, "guess_v1");
            attempt("a refused SZX", zxst ? 1 : 0, [&] { return szx_load(part.data(), part.size()); });
            attempt("a refused Z80", part.size() >= 30 ? 1 : 0, [&] { return z80_load(part.data(), part.size()); });
            attempt("a refused SNA", sna_len ? 1 : 0, [&] { return sna_load(part.data(), part.size()); });
            attempt("a refused file", -1, [&] { return loadbin(part.data(), part.size(), false); });
            boot(128, 0);
            loadbin(part.data(), part.size(), true);
        }
    }
    EXPECT_GT(refusals, 30u);
}

// Damaged copies of our own snapshots.
TEST_F(Snapshots, HostileInputsAreRefusedOrLoaded) {
    std::vector<std::vector<uint8_t>> inputs;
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
    refused_or_loaded(inputs);
}

// The shared conformance files (many deliberately broken) the same way.
TEST_F(Snapshots, ConformanceFilesAreRefusedOrLoaded) {
    std::vector<std::vector<uint8_t>> inputs;
    std::string folder = std::string(ORBELUNE_SHARED_DIR) + "/conformance/formats";
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') inputs.push_back(read_file(folder + "/" + e->d_name));
        closedir(d);
    }
    if (inputs.size() < 10) GTEST_SKIP() << "needs the shared conformance files in " << folder;
    refused_or_loaded(inputs);
}

// ---- where in the frame a snapshot resumes ----

// The version 3 counter: the high byte is the quarter of the frame (3 right
// after the interrupt, then 0, 1, 2), the low word counts down within it.
// Worked example: 20,000 T-states into a 48K frame (quarters of 17,472) lie
// 2,528 into the second quarter: high byte 0, low word 17,471 - 2,528 = 14,943.
TEST(Z80Counter, DecodesQuartersCountingDown) {
    struct Case { uint16_t lo; uint8_t hi; int frame; long t; };
    const Case cases[] = {
        {14943, 0, 69888, 20000},
        {17471, 3, 69888, 0},      // the interrupt
        {0, 3, 69888, 17471},      // end of the first quarter
        {17471, 0, 69888, 17472},
        {0, 2, 69888, 69887},      // the frame's last T-state
        {0, 0, 69888, 34943},      // a counter left at zero
        {17726, 3, 70908, 0},      // 128K family: quarters of 17,727
        {10000, 1, 70908, 43180},  // 2 * 17,727 + 17,726 - 10,000
        {0, 2, 70908, 70907},
        {17919, 3, 71680, 0},      // Pentagon: quarters of 17,920
        {17472, 0, 69888, 17472},  // low word past its quarter: the quarter's first T-state
        {0xFFFF, 2, 70908, 53181},
        {100, 4, 69888, -1},       // not a quarter
        {100, 0xFF, 69888, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hi) + "/" + std::to_string(c.lo) + " in " + std::to_string(c.frame));
        EXPECT_EQ(z80_counter_tstates(c.lo, c.hi, c.frame), c.t);
    }
}

// RAM of the timing program: IM 2 through a table at 0x8000 to a handler at
// 0x9191 that counts interrupts at 0x9000 (INC (HL); EI; RET), and HALT; JR
// back at 0x8200.
std::vector<uint8_t> timing_ram() {
    std::vector<uint8_t> ram(0xC000, 0);  // 0x4000-0xFFFF
    for (int a = 0x8000; a <= 0x8100; a++) ram[a - 0x4000] = 0x91;
    const uint8_t handler[] = {0x34, 0xFB, 0xC9};
    memcpy(&ram[0x9191 - 0x4000], handler, sizeof handler);
    const uint8_t main_loop[] = {0x76, 0x18, 0xFD};
    memcpy(&ram[0x8200 - 0x4000], main_loop, sizeof main_loop);
    // At 0x8300: IN A,(0xFE); LD (DE),A; INC DE; HALT; JR back.
    const uint8_t reader[] = {0xDB, 0xFE, 0x12, 0x13, 0x76, 0x18, 0xF9};
    memcpy(&ram[0x8300 - 0x4000], reader, sizeof reader);
    return ram;
}

// A Z80 version 3 image of the timing program for the booted model (48K or
// 128K) with the counter bytes given.
std::vector<uint8_t> timing_z80(uint16_t lo, uint8_t hi, uint16_t pc = 0x8200) {
    std::vector<uint8_t> z(86, 0);
    put16(z, 13, 0x9100);  // DE
    put16(z, 4, 0x9000);  // HL
    put16(z, 8, 0x7F00);  // SP
    z[10] = 0x80;         // I
    z[27] = z[28] = 1;    // IFF1, IFF2
    z[29] = 2;            // IM 2
    put16(z, 30, 54);
    put16(z, 32, pc);
    put16(z, 55, lo);
    z[57] = hi;
    // 0x4000, 0x8000, 0xC000: pages 8, 4, 5 of a 48K image, banks 5, 2, 0
    // (pages 8, 5, 3) of a 128K one.
    const bool big = ZX >= 128;
    if (big) z[34] = 4;
    const std::vector<uint8_t> ram = timing_ram();
    const int pages[3] = {8, big ? 5 : 4, big ? 3 : 5};
    for (int i = 0; i < 3; i++) {
        z.insert(z.end(), {0xFF, 0xFF, (uint8_t)pages[i]});
        z.insert(z.end(), ram.begin() + i * 0x4000, ram.begin() + (i + 1) * 0x4000);
    }
    return z;
}

std::vector<uint8_t> timing_z80_at(long t, uint16_t pc = 0x8200) {
    const long q = frame_length() / 4;
    return timing_z80((uint16_t)(q - 1 - t % q), (uint8_t)((t / q + 3) % 4), pc);
}

void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; i++) v.push_back((uint8_t)(x >> (8 * i)));
}

// The same program as an SZX with dwCyclesStart = t.
std::vector<uint8_t> timing_szx(uint32_t t) {
    std::vector<uint8_t> s = {'Z', 'X', 'S', 'T', 1, 4, 1, 0, 'Z', '8', '0', 'R'};
    put32(s, 37);
    std::vector<uint8_t> r(37, 0);
    put16(r, 6, 0x9000);    // HL
    put16(r, 20, 0x7F00);   // SP
    put16(r, 22, 0x8200);   // PC
    r[24] = 0x80;           // I
    r[26] = r[27] = 1;      // IFF1, IFF2
    r[28] = 2;              // IM 2
    for (int i = 0; i < 4; i++) r[29 + i] = (uint8_t)(t >> (8 * i));
    s.insert(s.end(), r.begin(), r.end());
    const std::vector<uint8_t> ram = timing_ram();
    for (int bank : {5, 2, 0}) {
        const int at = bank == 5 ? 0 : bank == 2 ? 0x4000 : 0x8000;
        s.insert(s.end(), {'R', 'A', 'M', 'P'});
        put32(s, 3 + 0x4000);
        s.insert(s.end(), {0, 0, (uint8_t)bank});
        s.insert(s.end(), ram.begin() + at, ram.begin() + at + 0x4000);
    }
    return s;
}

// After a load resumed at T-state `t`: the rest of the frame runs, then the
// interrupt; `at_once`: the CPU takes one during the rest (the line still up).
void expect_resumed_at(long t, bool at_once) {
    // (The HALT the program resumes at samples the line in its fourth T-state.)
    SCOPED_TRACE("resumed at " + std::to_string(t));
    const long len = frame_length();
    const uint64_t t0 = ticks;
    frame(-1, 1);
    EXPECT_EQ((long)(ticks - t0), len - t);
    EXPECT_EQ(MEMr[2][0x1000], at_once ? 1 : 0);
    if (len - t > 8) {
        EXPECT_TRUE(pins & ZXPIN_HALT);
    }
    frame(-1, 1);
    // frame_int_ticks: the tick count after the T-state that raised it.
    EXPECT_EQ((long)(frame_int_ticks - t0), len - t + 1);
    EXPECT_EQ((long)(ticks - t0), 2 * len - t);
    EXPECT_EQ(MEMr[2][0x1000], at_once ? 2 : 1);
}

TEST_F(Snapshots, Z80v3ResumesAtItsCounter) {
    for (int model : {48, 128}) {
        // In the paper area, inside the interrupt, near its end (on the 48K
        // the first HALT ends after it), past it, the frame's last T-state.
        for (long t : {20000L, 10L, 31L, 40L, 35000L, (long)frame_length() - 1}) {
            boot(model, 0);
            if (t == 69887 && model == 128) t = 70907;
            std::vector<uint8_t> z = timing_z80_at(t);
            ASSERT_EQ(z80_load(z.data(), z.size()), 1);
            EXPECT_EQ(frame_resume, t);
            expect_resumed_at(t, t + 4 <= frame_interrupt_length());
        }
    }
    // A counter that is no position of the frame: resumed at the interrupt,
    // which the program takes at once.
    boot(48, 0);
    std::vector<uint8_t> z = timing_z80(100, 7);
    ASSERT_EQ(z80_load(z.data(), z.size()), 1);
    expect_resumed_at(0, true);
}

TEST_F(Snapshots, SzxResumesAtItsCycleCount) {
    for (int model : {48, 128}) {
        boot(model, 0);
        const long last = frame_length() - 1;
        for (long t : {0L, 12L, 14400L, 50000L, last}) {
            boot(model, 0);
            std::vector<uint8_t> s = timing_szx((uint32_t)t);
            ASSERT_EQ(szx_load(s.data(), s.size()), 1);
            EXPECT_EQ(cpu.PC, 0x8200);
            expect_resumed_at(t, t + 4 <= frame_interrupt_length());
        }
        // Past the frame (a writer with a longer frame): its last T-state.
        boot(model, 0);
        std::vector<uint8_t> s = timing_szx((uint32_t)last + 5);
        ASSERT_EQ(szx_load(s.data(), s.size()), 1);
        expect_resumed_at(last, false);
    }
}

// A snapshot without a counter (SNA, version 1/2) starts its frame with the
// interrupt even after a mid-frame one.
TEST_F(Snapshots, OlderFormatsResumeAtTheInterrupt) {
    std::vector<uint8_t> z = timing_z80_at(20000);
    ASSERT_EQ(z80_load(z.data(), z.size()), 1);
    ASSERT_EQ(frame_resume, 20000);
    std::vector<uint8_t> sna = make_sna48(0x9000, 0x7000, 6);
    ASSERT_EQ(sna_load(sna.data(), sna.size()), 1);
    EXPECT_EQ(frame_resume, 0);
    z = timing_z80_at(20000);
    put16(z, 30, 23);  // version 2: the counter bytes are pages now; same image cut
    std::vector<uint8_t> v2(z.begin(), z.begin() + 55);
    v2.insert(v2.end(), z.begin() + 86, z.end());
    ASSERT_EQ(z80_load(v2.data(), v2.size()), 1);
    EXPECT_EQ(frame_resume, 0);
    EXPECT_EQ(cpu.PC, 0x8200);
}

// A replay whose snapshot was taken part-way through a frame: the recording's
// first frame is the rest of that frame, so its input is read there, and each
// later frame's at its interrupt.
TEST_F(Snapshots, ReplayFromAMidFrameSnapshotKeepsItsFrames) {
    const std::vector<uint8_t> z = timing_z80_at(20000, 0x8300);
    std::vector<uint8_t> r = {'R', 'Z', 'X', '!', 0, 13, 0, 0, 0, 0};
    r.push_back(0x30);  // snapshot block, embedded and stored
    put32(r, (uint32_t)(17 + z.size()));
    put32(r, 0);
    r.insert(r.end(), {'z', '8', '0', 0});
    put32(r, (uint32_t)z.size());
    r.insert(r.end(), z.begin(), z.end());
    const uint8_t inputs[3] = {0x11, 0x22, 0x33};
    r.push_back(0x80);  // input recording: three frames of one port read each
    put32(r, 18 + 3 * 5);
    put32(r, 3);
    r.push_back(0);
    put32(r, 20000);
    put32(r, 0);
    for (uint8_t in : inputs) r.insert(r.end(), {10, 0, 1, 0, in});
    ASSERT_EQ(loadbin(r.data(), r.size(), false), 1);
    ASSERT_EQ(cpu.PC, 0x8300);
    ASSERT_EQ(frame_resume, 20000);
    for (int f = 0; f < 3; f++) frame(-1, 1);
    EXPECT_EQ(MEMr[2][0x1100], 0x11);
    EXPECT_EQ(MEMr[2][0x1101], 0x22);
    EXPECT_EQ(MEMr[2][0x1102], 0x33);
    EXPECT_EQ(MEMr[2][0x1000], 2);  // two interrupts taken
    RZX_stop();
}

// What a writer stores: a loaded position until the machine runs, a frame's
// start between frames, the T-states run into a frame; and it loads back there.
TEST_F(Snapshots, FramePositionRoundTrips) {
    std::vector<uint8_t> s = timing_szx(20000);
    ASSERT_EQ(szx_load(s.data(), s.size()), 1);
    EXPECT_EQ(frame_position(), 20000);
    frame(-1, 1);
    EXPECT_EQ(frame_position(), 0);
    frame(-1, 1);
    EXPECT_EQ(frame_position(), 0);
    for (int i = 0; i < 100; i++) run(1, i == 0, 1, 0, -1000, nullptr);
    EXPECT_EQ(frame_position(), 100);
    std::vector<uint8_t> z(0x30000);
    const size_t n = z80_save(z.data(), z.size());
    ASSERT_GT(n, 87u);
    EXPECT_EQ(z80_counter_tstates((uint16_t)(z[55] | z[56] << 8), z[57], frame_length()), 100);
    ASSERT_EQ(z80_load(z.data(), n), 1);
    const uint64_t t0 = ticks;
    frame(-1, 1);
    EXPECT_EQ((long)(ticks - t0), frame_length() - 100);
}

}  // namespace

// A 48K program in each snapshot format, loaded into every model of the 128K
// family (forced, as the model menu does). It pages bank 7 and the 128 editor
// ROM through 0x7FFD, reads 0xC000 and copies the ROM at 0x0000 over the
// screen, then counts its IM 2 interrupts. The file's own layout is written
// here from the published formats.
namespace forty_eight {

const uint8_t kMarker = 0x5A;  // at 0xC000 (bank 0 of the 48K map)

// 48 KiB of RAM from 0x4000 holding the program.
std::vector<uint8_t> ram() {
    std::vector<uint8_t> r(0xC000, 0);
    auto at = [&](uint16_t a) -> uint8_t& { return r[a - 0x4000]; };
    static const uint8_t prog[] = {
        0xF3,                    // DI
        0x31, 0x00, 0xBF,        // LD SP,0xBF00
        0x01, 0xFD, 0x7F,        // LD BC,0x7FFD
        0x3E, 0x07,              // LD A,7 (bank 7, ROM 0, not locked)
        0xED, 0x79,              // OUT (C),A
        0x3A, 0x00, 0xC0,        // LD A,(0xC000)
        0x32, 0x00, 0x90,        // LD (0x9000),A
        0x21, 0x00, 0x00,        // LD HL,0
        0x11, 0x00, 0x40,        // LD DE,0x4000
        0x01, 0x00, 0x40,        // LD BC,0x4000
        0xED, 0xB0,              // LDIR: the ROM over bank 5
        0x3E, 0x91, 0xED, 0x47,  // LD A,0x91; LD I,A
        0xED, 0x5E, 0xFB,        // IM 2; EI
        0x18, 0xFE};             // JR $
    memcpy(&at(0x8000), prog, sizeof prog);
    for (int a = 0x9100; a <= 0x9200; a++) at((uint16_t)a) = 0x93;  // vectors: 0x9393
    static const uint8_t isr[] = {
        0x2A, 0x02, 0x90,  // LD HL,(0x9002)
        0x23,              // INC HL
        0x22, 0x02, 0x90,  // LD (0x9002),HL
        0xFB, 0xED, 0x4D};  // EI; RETI
    memcpy(&at(0x9393), isr, sizeof isr);
    at(0xC000) = kMarker;
    return r;
}

void le16(std::vector<uint8_t>& v, uint16_t x) { v.push_back((uint8_t)x), v.push_back((uint8_t)(x >> 8)); }

// The 30-byte header of version 1 (PC = 0x8000) or of versions 2 and 3 (PC 0).
std::vector<uint8_t> z80_head(uint16_t pc) {
    std::vector<uint8_t> h(30, 0);
    h[6] = (uint8_t)pc, h[7] = (uint8_t)(pc >> 8);
    h[8] = 0x00, h[9] = 0xBF;  // SP
    h[12] = 7 << 1;             // border 7, not compressed
    h[29] = 1;                  // IM 1
    return h;
}

std::vector<uint8_t> z80_v1() {
    std::vector<uint8_t> f = z80_head(0x8000), r = ram();
    f.insert(f.end(), r.begin(), r.end());
    return f;
}

// Version 3, hardware mode 0 (48K): pages 8, 4, 5 stored uncompressed.
std::vector<uint8_t> z80_v3() {
    std::vector<uint8_t> f = z80_head(0), r = ram();
    le16(f, 54);
    le16(f, 0x8000);
    f.resize(32 + 54, 0);  // mode 0, no 0x7FFD, AY registers 0, T-state counter 0
    const int pages[3][2] = {{8, 0x4000}, {4, 0x8000}, {5, 0xC000}};
    for (const auto& p : pages) {
        le16(f, 0xFFFF);
        f.push_back((uint8_t)p[0]);
        f.insert(f.end(), r.begin() + (p[1] - 0x4000), r.begin() + (p[1] - 0x4000) + 0x4000);
    }
    return f;
}

// A 48K SNA: PC on the stack at 0xBEFE.
std::vector<uint8_t> sna() {
    std::vector<uint8_t> f(27, 0), r = ram();
    f[23] = 0xFE, f[24] = 0xBE;  // SP
    f[25] = 1;                   // IM 1
    f[26] = 7;                   // border
    r[0xBEFE - 0x4000] = 0x00, r[0xBEFF - 0x4000] = 0x80;
    f.insert(f.end(), r.begin(), r.end());
    return f;
}

// ZXST 1.4, machine 1 (48K): Z80R, SPCR and RAMP blocks for banks 5, 2, 0.
std::vector<uint8_t> szx() {
    std::vector<uint8_t> f = {'Z', 'X', 'S', 'T', 1, 4, 1, 0}, r = ram();
    auto block = [&](const char* id, const std::vector<uint8_t>& body) {
        f.insert(f.end(), id, id + 4);
        uint32_t n = (uint32_t)body.size();
        for (int i = 0; i < 4; i++) f.push_back((uint8_t)(n >> (8 * i)));
        f.insert(f.end(), body.begin(), body.end());
    };
    std::vector<uint8_t> z80r(37, 0);
    z80r[20] = 0x00, z80r[21] = 0xBF;  // SP
    z80r[22] = 0x00, z80r[23] = 0x80;  // PC
    z80r[28] = 1;                      // IM 1
    block("Z80R", z80r);
    block("SPCR", {7, 0, 0, 7, 0, 0, 0, 0});
    const int banks[3][2] = {{5, 0x4000}, {2, 0x8000}, {0, 0xC000}};
    for (const auto& b : banks) {
        std::vector<uint8_t> ramp = {0, 0, (uint8_t)b[0]};
        ramp.insert(ramp.end(), r.begin() + (b[1] - 0x4000), r.begin() + (b[1] - 0x4000) + 0x4000);
        block("RAMP", ramp);
    }
    return f;
}

}  // namespace forty_eight

TEST_F(Snapshots, A48kSnapshotOnThe128kFamilyRunsIn48Basic) {
    using namespace forty_eight;
    struct Format { const char* file; std::vector<uint8_t> (*make)(); } formats[] = {
        {"prog_v1.z80", z80_v1}, {"prog_v3.z80", z80_v3}, {"prog.sna", sna}, {"prog.szx", szx}};
    // Where each model keeps 48 BASIC among its ROMs. (With the substitute
    // ROMs of a fresh clone the +2A/+3's ROM 1 is OpenSE BASIC as well, so
    // there only ROM 0 can be told from it; the lock shows either way.)
    struct Model { int code; size_t basic48; } models[] = {{128, 0x4000}, {129, 0x4000}, {200, 0x4000},
                                                            {210, 0xC000}, {300, 0xC000}};
    for (const Format& f : formats) {
        write_file(path(f.file), f.make());
        for (const Model& m : models) {
            SCOPED_TRACE(std::string(f.file) + " on model " + std::to_string(m.code));
            boot(48, 0);
            ASSERT_EQ(load(path(f.file).c_str(), m.code), 1);
            ASSERT_EQ(ZX | ZX_PENTAGON, m.code) << "the forced model was kept";
            mem[7 * 0x4000] = (uint8_t)~kMarker;  // what bank 7 would show at 0xC000
            for (int i = 0; i < 20; i++) frame(-1, 1);
            const uint8_t* bank2 = mem + 2 * 0x4000;
            EXPECT_EQ(bank2[0x1000], kMarker) << "0x7FFD paged another bank in: paging was not locked";
            // The ROM the program found at 0x0000 is 48 BASIC, not the editor.
            EXPECT_EQ(memcmp(mem + 5 * 0x4000, rom + m.basic48, 0x4000), 0) << "not the 48 BASIC ROM";
            EXPECT_NE(memcmp(mem + 5 * 0x4000, rom, 0x4000), 0) << "the 128 editor ROM";
            const int count = bank2[0x1002] | bank2[0x1003] << 8;
            EXPECT_GE(count, 10) << "the interrupt routine ran " << count << " times in 20 frames";
            EXPECT_LE(count, 20);
        }
    }
}
