// Snapshots exported from a running 128K program (SZX and Z80 version 3)
// load back into our own loaders with the same RAM, registers and paging (and
// AY registers for Z80), and Debian's snapconv (fuse-emulator-utils) turns
// both into SNA holding the same RAM, paging and registers. (snapconv warns
// that SNA cannot hold a 128K's AY state; that is the format, not the input.)
#include "media_fixture.h"

#include "media/snapshots.h"
#include "media/snapwrite.h"
#include "media/startup.h"
#include "media/savefile.h"
#include "sound/ay.h"

namespace {

using media_test::Machine;

struct Taken {
    std::vector<uint8_t> ram;
    uint16_t regs[12];
    uint8_t i, r7, iff1, iff2, im, page, border;
    uint8_t ay[16];
    uint16_t wz;
};

// The running machine, with PC at the next instruction.
Taken take(void) {
    Taken t;
    t.ram.assign(mem, mem + 8 * 0x4000);
    uint16_t pc = z80_opdone(&cpu) ? Z80_GET_ADDR(cpu.last_pins) : cpu.PC;
    uint16_t r[12] = {cpu.AF, cpu.BC, cpu.DE, cpu.HL, cpu.AF2, cpu.BC2, cpu.DE2, cpu.HL2, cpu.IX, cpu.IY, cpu.SP, pc};
    memcpy(t.regs, r, sizeof r);
    t.i = cpu.I, t.r7 = cpu.R, t.iff1 = cpu.IFF1, t.iff2 = cpu.IFF2, t.im = cpu.IM;
    t.page = page128, t.border = ZXBorderColor;
    t.wz = cpu.WZ;
    for (int k = 0; k < 16; k++) t.ay[k] = (uint8_t)ay_registers[turbosound & 1][k];
    return t;
}

// The Z80 format has no WZ: it is compared after an SZX load only.
void expect_same(const Taken& a, const Taken& b, const char* what, bool wz) {
    SCOPED_TRACE(what);
    for (int bank = 0; bank < 8; bank++)
        EXPECT_TRUE(!memcmp(a.ram.data() + bank * 0x4000, b.ram.data() + bank * 0x4000, 0x4000)) << "bank " << bank;
    for (int k = 0; k < 12; k++) EXPECT_EQ(a.regs[k], b.regs[k]) << "register " << k;
    EXPECT_EQ(a.i, b.i);
    EXPECT_EQ(a.r7, b.r7);
    EXPECT_EQ(a.iff1, b.iff1);
    EXPECT_EQ(a.iff2, b.iff2);
    EXPECT_EQ(a.im, b.im);
    EXPECT_EQ(a.page, b.page);
    EXPECT_EQ(a.border, b.border);
    for (int k = 0; k < 16; k++) EXPECT_EQ(a.ay[k], b.ay[k]) << "AY register " << k;
    if (wz) {
        EXPECT_EQ(a.wz, b.wz) << "WZ";
    }
}

struct SnapExport : Machine {
    // A 128K program at 0x8000: it sets the AY and the border, fills bank 6
    // through the paging port, leaves bank 3 paged with screen 7 and ROM 1,
    // and counts in registers forever with interrupts on.
    void run_test_program() {
        boot(128, 0);
        for (int f = 0; f < 60; f++) frame(-1, 1);
        static const uint8_t prog[] = {
            0xF3,                                     // DI
            0x31, 0x00, 0xF0,                         // LD SP,0xF000
            0x01, 0xFD, 0xFF, 0x3E, 0x07, 0xED, 0x79, // LD BC,0xFFFD; LD A,7; OUT (C),A
            0x06, 0xBF, 0x3E, 0x38, 0xED, 0x79,       // LD B,0xBF; LD A,0x38; OUT (C),A
            0x06, 0xFF, 0x3E, 0x02, 0xED, 0x79,       // LD B,0xFF; LD A,2 (tone fine B); OUT (C),A
            0x06, 0xBF, 0x3E, 0x55, 0xED, 0x79,       // LD B,0xBF; LD A,0x55; OUT (C),A
            0x3E, 0x05, 0xD3, 0xFE,                   // LD A,5; OUT (0xFE),A  (border cyan)
            0x01, 0xFD, 0x7F, 0x3E, 0x16, 0xED, 0x79, // LD BC,0x7FFD; LD A,0x16 (bank 6); OUT (C),A
            0x21, 0x00, 0xC0, 0x11, 0x01, 0xC0,       // LD HL,0xC000; LD DE,0xC001
            0x01, 0xFF, 0x3F, 0x36, 0xA7, 0xED, 0xB0, // LD BC,0x3FFF; LD (HL),0xA7; LDIR
            0x01, 0xFD, 0x7F, 0x3E, 0x1B, 0xED, 0x79, // LD BC,0x7FFD; LD A,0x1B (bank 3, screen 7); OUT (C),A
            0xED, 0x56, 0xFB,                         // IM 1; EI
            0xDD, 0x21, 0x34, 0x12, 0xFD, 0x21, 0x78, 0x56,  // LD IX,0x1234; LD IY,0x5678
            0xD9, 0x01, 0x11, 0x11, 0xD9, 0x08, 0x3E, 0x99, 0x08,  // EXX; LD BC,0x1111; EXX; EX AF; LD A,0x99; EX AF
            0x3E, 0x3F, 0xED, 0x47,                   // LD A,0x3F; LD I,A
            0x21, 0x00, 0x00,                         // loop: LD HL,0
            0x23, 0x7C, 0xB5, 0x13, 0x20, 0xFA,       // INC HL; LD A,H; OR L; INC DE; JR NZ
            0x18, 0xF5};                              // JR loop
        memcpy(mem + 2 * 0x4000, prog, sizeof prog);   // bank 2 is always at 0x8000
        page128 = 0;
        port_0x7ffd(0x10);
        z80_prefetch(&cpu, 0x8000);
        pins = 0;
        for (int f = 0; f < 7; f++) frame(-1, 1);
        startup_to_boundary();
    }
};

TEST_F(SnapExport, SzxAndZ80LoadBackAndConvert) {
    run_test_program();
    ASSERT_EQ(page128 & 0x1F, 0x1B) << "the program left bank 3 paged";
    ASSERT_EQ(mem[6 * 0x4000 + 0x2000], 0xA7) << "the program filled bank 6";
    Taken before = take();
    ASSERT_EQ(before.ay[7], 0x38);
    std::vector<uint8_t> szx = szx_save();
    std::vector<uint8_t> z80(87 + 8 * (3 + 16384));
    z80.resize(z80_save(z80.data(), z80.size()));
    ASSERT_FALSE(szx.empty());
    ASSERT_FALSE(z80.empty());
    EXPECT_EQ(szx[6], 2) << "machine id: 128K";
    EXPECT_LT(szx.size(), 20000u) << "RAM pages are compressed";
    EXPECT_EQ(z80_guess(z80.data(), z80.size()), 128);

    struct { const char* name; const std::vector<uint8_t>* image; int (*load)(const uint8_t*, size_t); } kinds[] = {
        {"SZX", &szx, szx_load}, {"Z80", &z80, z80_load}};
    for (auto& k : kinds) {
        boot(128, 0);
        for (int f = 0; f < 5; f++) frame(-1, 1);
        ASSERT_EQ(k.load(k.image->data(), k.image->size()), 1) << k.name;
        expect_same(before, take(), k.name, k.load == szx_load);
    }

    if (!on_path("snapconv")) GTEST_SKIP() << "snapconv (fuse-emulator-utils) is not installed";
    for (auto& k : kinds) {
        std::string in = dir + "/s." + (k.image == &szx ? "szx" : "z80"), out = in + ".sna";
        ASSERT_TRUE(writefile(in.c_str(), k.image->data(), k.image->size()));
        const char* argv[] = {"snapconv", in.c_str(), out.c_str(), nullptr};
        char msg[1024] = "";
        EXPECT_EQ(run_program(argv, msg, sizeof msg), 0) << k.name << ": " << msg;
        EXPECT_EQ(strstr(msg, "error"), nullptr) << msg;
        size_t n = 0;
        char* sna = readfile(out.c_str(), &n);
        ASSERT_TRUE(sna) << k.name;
        const uint8_t* s = (const uint8_t*)sna;
        EXPECT_TRUE(n == 131103 || n == 147487) << k.name << " SNA of " << n << " bytes";
        if (n >= 131103) {
            EXPECT_EQ(s[49181], before.page) << k.name << ": paging";
            EXPECT_EQ(s[49179] | s[49180] << 8, before.regs[11]) << k.name << ": PC";
            EXPECT_EQ(s[17] | s[18] << 8, 0x1234) << k.name << ": IX";
            EXPECT_TRUE(!memcmp(s + 27, before.ram.data() + 5 * 0x4000, 0x4000)) << k.name << ": bank 5";
            EXPECT_TRUE(!memcmp(s + 27 + 0x8000, before.ram.data() + 3 * 0x4000, 0x4000)) << k.name << ": paged bank";
        }
        free(sna);
    }
}

// The export command's writer: ".szx" gives SZX, anything else Z80; an
// unwritable place is reported and nothing is left behind.
TEST_F(SnapExport, ExportWritesByExtensionAndReportsFailure) {
    static std::vector<std::string> said;
    said.clear();
    save_notify = [](const char* t) { said.push_back(t); };
    boot(48, 0);
    for (int f = 0; f < 30; f++) frame(-1, 1);
    std::string szx = dir + "/a.szx", z80 = dir + "/a.z80";
    ASSERT_TRUE(snapshot_export(szx.c_str()));
    ASSERT_TRUE(snapshot_export(z80.c_str()));
    size_t n = 0;
    char* a = readfile(szx.c_str(), &n);
    ASSERT_TRUE(a);
    EXPECT_EQ(memcmp(a, "ZXST", 4), 0);
    EXPECT_EQ(a[6], 1) << "machine id: 48K";
    free(a);
    char* b = readfile(z80.c_str(), &n);
    ASSERT_TRUE(b);
    EXPECT_EQ(z80_guess((const uint8_t*)b, n), 48);
    EXPECT_EQ(n, 87u + 3 * (3 + 16384));
    free(b);
    EXPECT_FALSE(snapshot_export((dir + "/missing/folder/a.szx").c_str()));
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said.back().find("Cannot write"), std::string::npos);
    save_notify = [](const char*) {};
}

}  // namespace
