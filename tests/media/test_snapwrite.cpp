// Snapshots exported from a running 128K program (SZX and Z80 version 3)
// load back into our own loaders with the same RAM, registers and paging (and
// AY registers for Z80), and Debian's snapconv (fuse-emulator-utils) turns
// both into SNA holding the same RAM, paging and registers. (snapconv warns
// that SNA cannot hold a 128K's AY state; that is the format, not the input.)
#include <map>

#include "media_fixture.h"

#include "media/snapshots.h"
#include "media/snapwrite.h"
#include "media/startup.h"
#include "media/savefile.h"
#include "media/state.h"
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
    uint16_t pc = z80_instruction_pc(&cpu);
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
    std::vector<uint8_t> z80 = z80_export();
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

// A snapshot saved right after the CPU was sent to a new address (a loaded
// snapshot, a start-up image, a reset) stores that address, not the one of
// the fetch before it.
TEST_F(SnapExport, SavedRightAfterAJumpKeepsTheNewPc) {
    for (bool szx : {false, true}) {
        SCOPED_TRACE(szx ? "SZX" : "Z80");
        boot(48, 0);
        for (int f = 0; f < 10; f++) frame(-1, 1);
        startup_to_boundary();
        ASSERT_TRUE(z80_opdone(&cpu));
        ASSERT_LT(Z80_GET_ADDR(cpu.last_pins), 0x4000) << "the last fetch was in the ROM";
        z80_prefetch(&cpu, 0x8059);
        pins = 0;
        std::vector<uint8_t> image;
        if (szx) {
            image = szx_save();
        } else {
            image.resize(87 + 8 * (3 + 16384));
            image.resize(z80_save(image.data(), image.size()));
        }
        ASSERT_FALSE(image.empty());
        // and the loader starts a fresh fetch there too, whatever ran before
        boot(48, 0);
        for (int f = 0; f < 3; f++) frame(-1, 1);
        startup_to_boundary();
        ASSERT_EQ((szx ? szx_load : z80_load)(image.data(), image.size()), 1);
        EXPECT_EQ(cpu.PC, 0x8059);
        EXPECT_EQ(cpu.decode_step, 0);
        EXPECT_EQ(z80_instruction_pc(&cpu), 0x8059);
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
    EXPECT_EQ(n, 32u + 54 + 3 * (3 + 16384));
    free(b);
    EXPECT_FALSE(snapshot_export((dir + "/missing/folder/a.szx").c_str()));
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said.back().find("Cannot write"), std::string::npos);
    save_notify = [](const char*) {};
}

// An exported Z80 file read by the published layout: the 30-byte header,
// the extra header (its length first), then pages of a 16-bit length
// (0xFFFF: 16,384 bytes stored as they are), a page number and the data.
struct Z80File {
    int extra = -1, mode = -1, pc = -1, port_1ffd = -1;
    bool modified = false, whole = false;
    std::map<int, std::vector<uint8_t>> pages;  // page number: 16 KiB
};

Z80File parse_z80(const std::vector<uint8_t>& f) {
    Z80File z;
    if (f.size() < 34 || (f[6] | f[7] << 8) != 0) return z;
    z.extra = f[30] | f[31] << 8;
    const size_t body = 32 + (size_t)z.extra;
    if (f.size() < body) return z;
    z.pc = f[32] | f[33] << 8;
    z.mode = f[34];
    z.modified = f[37] & 0x80;
    if (z.extra == 55) z.port_1ffd = f[86];
    size_t p = body;
    while (p + 3 <= f.size()) {
        size_t len = f[p] | f[p + 1] << 8;
        int page = f[p + 2];
        p += 3;
        if (len != 0xFFFF) return z;  // our writer stores pages uncompressed
        if (p + 0x4000 > f.size()) return z;
        z.pages[page].assign(f.begin() + (long)p, f.begin() + (long)p + 0x4000);
        p += 0x4000;
    }
    z.whole = p == f.size();
    return z;
}

// Every model's export: the 54-byte extra header where the model has no
// 0x1FFD port, 55 bytes (ending with that port's value) on the +2A and +3;
// the hardware mode, PC and pages as the format lays them out; and each file
// loads back into the same RAM. Debian's snapconv converts both forms.
TEST_F(SnapExport, Z80HeaderLengthFitsTheModel) {
    struct Case { int model, extra, mode; bool modified; std::vector<std::pair<int, int>> pages; } cases[] = {
        {16, 54, 0, true, {{8, 5}}},
        {48, 54, 0, false, {{8, 5}, {4, 2}, {5, 0}}},
        {128, 54, 4, false, {}},
        {129, 54, 9, false, {}},
        {200, 54, 12, false, {}},
        {210, 55, 13, false, {}},
        {300, 55, 7, false, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.model);
        if (c.pages.empty())
            for (int b = 0; b < 8; b++) c.pages.push_back({b + 3, b});
        boot(c.model, 0);
        for (int f = 0; f < 10; f++) frame(-1, 1);
        startup_to_boundary();
        for (int b = 0; b < 8; b++)
            for (int o = 0; o < 0x4000; o++) mem[b * 0x4000 + o] = (uint8_t)(b * 31 + o * 13 + (o >> 9));
        const uint16_t pc = z80_opdone(&cpu) ? Z80_GET_ADDR(cpu.last_pins) : cpu.PC;
        const uint8_t p2a = page2a;
        std::string file = dir + "/m" + std::to_string(c.model) + ".z80";
        ASSERT_TRUE(snapshot_export(file.c_str()));
        size_t n = 0;
        char* raw = readfile(file.c_str(), &n);
        ASSERT_TRUE(raw);
        std::vector<uint8_t> f(raw, raw + n);
        free(raw);
        Z80File z = parse_z80(f);
        EXPECT_EQ(z.extra, c.extra);
        EXPECT_EQ(z.mode, c.mode);
        EXPECT_EQ(z.modified, c.modified);
        EXPECT_EQ(z.pc, pc);
        EXPECT_TRUE(z.whole) << "pages run to the end of the file";
        if (c.extra == 55) {
            EXPECT_EQ(z.port_1ffd, p2a);
        }
        ASSERT_EQ(z.pages.size(), c.pages.size());
        for (auto [page, bank] : c.pages) {
            ASSERT_TRUE(z.pages.count(page)) << "page " << page;
            EXPECT_EQ(memcmp(z.pages[page].data(), mem + bank * 0x4000, 0x4000), 0) << "page " << page;
        }
        std::vector<uint8_t> ram(mem, mem + 8 * 0x4000);
        boot(c.model, 0);
        memset(mem, 0, 8 * 0x4000);
        ASSERT_EQ(z80_load(f.data(), f.size()), 1);
        for (auto [page, bank] : c.pages)
            EXPECT_EQ(memcmp(mem + bank * 0x4000, ram.data() + bank * 0x4000, 0x4000), 0) << "bank " << bank;
        EXPECT_EQ(cpu.PC, pc);

        if (!on_path("snapconv") || (c.model != 48 && c.model != 300)) continue;
        std::string out = file + ".sna";
        const char* argv[] = {"snapconv", file.c_str(), out.c_str(), nullptr};
        char msg[1024] = "";
        EXPECT_EQ(run_program(argv, msg, sizeof msg), 0) << msg;
        std::vector<uint8_t> sna = media_test::read_file(out);
        ASSERT_EQ(sna.size(), c.model == 48 ? 49179u : 131103u) << msg;
        EXPECT_EQ(memcmp(sna.data() + 27, ram.data() + 5 * 0x4000, 0x4000), 0) << "bank 5 through snapconv";
    }
}

// A +2A/+3 saved with paging locked (its 48 BASIC mode, or an all-RAM map
// locked in) comes back with both latches and the map it had, whatever
// formats carry 0x1FFD, also into a machine that is itself locked.
TEST_F(SnapExport, LockedPlus3PagingComesBackFromEveryFormat) {
    struct { uint8_t p1ffd, p7ffd; } cases[] = {{0x04, 0x30}, {0x05, 0x23}};
    for (auto c : cases) {
        SCOPED_TRACE(c.p1ffd);
        boot(300, 0);
        page128 = 0;
        port_0x1ffd(c.p1ffd);
        port_0x7ffd(c.p7ffd);
        ASSERT_EQ(page128, c.p7ffd);
        uint8_t* map[8];
        for (int i = 0; i < 4; i++) map[i] = MEMr[i], map[4 + i] = MEMw[i];
        std::vector<uint8_t> szx = szx_save();
        std::vector<uint8_t> z80 = z80_export();
        std::string sav = dir + "/locked.sav";
        FILE* f = fopen(sav.c_str(), "wb");
        ASSERT_TRUE(f);
        ASSERT_EQ(export_state(f), 300);
        fclose(f);
        ASSERT_TRUE(quicksave(0));
        for (const char* kind : {"SZX", "Z80", "state", "quick save"}) {
            SCOPED_TRACE(kind);
            boot(300, 0);
            outport(0x7FFD, 0x37);  // the machine loaded into is locked too
            const std::string k = kind;
            if (k == "SZX") {
                ASSERT_EQ(szx_load(szx.data(), szx.size()), 1);
            } else if (k == "Z80") {
                ASSERT_EQ(z80_load(z80.data(), z80.size()), 1);
            } else if (k == "state") {
                f = fopen(sav.c_str(), "rb");
                ASSERT_TRUE(f);
                EXPECT_EQ(import_state(f, 0), 300);
                fclose(f);
            } else {
                ASSERT_TRUE(quickload(0));
            }
            EXPECT_EQ(page2a, c.p1ffd);
            EXPECT_EQ(page128, c.p7ffd);
            for (int i = 0; i < 4; i++) {
                EXPECT_EQ(MEMr[i], map[i]) << "read page " << i;
                EXPECT_EQ(MEMw[i], map[4 + i]) << "write page " << i;
            }
            outport(0x1FFD, 0x00);
            EXPECT_EQ(page2a, c.p1ffd) << "still locked";
        }
    }
}

}  // namespace
