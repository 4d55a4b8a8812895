// Z80 core behaviour that the instruction vectors and exercisers do not
// reach: interrupts, NMI, HALT, WAIT, MEMPTR, Q (SCF/CCF), the flags of
// interrupted block repeats, the EI delay, the loader trap and the entry
// points.
#include <gtest/gtest.h>
#include <vector>
#include "harness.h"

extern z80_t cpu;

namespace {

struct Sim {
    TestBus bus;
    z80_t c;
    uint64_t pins = 0;
    uint64_t ticks = 0;
    uint64_t extra = 0;  // pins the system holds (INT, NMI, WAIT)
    std::vector<uint16_t> reads;  // addresses of non-fetch memory reads, in order

    explicit Sim(std::initializer_list<uint8_t> prog, uint16_t at = 0) {
        uint16_t a = at;
        for (uint8_t b : prog) bus.mem[a++] = b;
        z80_init(&c);
        z80_prefetch(&c, at);
        c.SP = 0x8000;
    }
    void tick() {
        pins = z80_tick(&c, (pins & ~(Z80_INT | Z80_NMI | Z80_WAIT)) | extra);
        ticks++;
        if ((pins & (Z80_MREQ | Z80_RD | Z80_M1)) == (Z80_MREQ | Z80_RD)) reads.push_back(Z80_GET_ADDR(pins));
        pins = bus.transact(pins);
    }
    // Runs to the next instruction boundary and returns the T-states spent.
    int step() {
        uint64_t t0 = ticks;
        do tick(); while (!(z80_opdone(&c) && ticks - t0 > 1) && ticks - t0 < 1000);
        return (int)(ticks - t0);
    }
    // The first tick only starts the first fetch.
    void start() { tick(); }
    uint16_t pc() const { return Z80_GET_ADDR(pins); }  // fetch address at a boundary
};

TEST(Z80Entry, ResetStateAndFirstFetch) {
    z80_t c;
    memset(&c, 0x5A, sizeof c);
    z80_reset(&c);
    EXPECT_EQ(c.AF, 0xFFFF);
    EXPECT_EQ(c.SP, 0xFFFF);
    EXPECT_EQ(c.WZ, 0xFFFF);
    EXPECT_EQ(c.HL2, 0xFFFF);
    EXPECT_EQ(c.PC, 0);
    EXPECT_EQ(c.IR, 0);
    EXPECT_EQ(c.IM, 0);
    EXPECT_EQ(c.IFF1 | c.IFF2, 0);
    EXPECT_EQ(c.instruction_count, 0u);
    uint64_t p = z80_tick(&c, 0);
    EXPECT_EQ(Z80_GET_ADDR(p), 0);
    EXPECT_EQ(p & (Z80_M1 | Z80_MREQ | Z80_RD | Z80_WR | Z80_IORQ), Z80_M1 | Z80_MREQ | Z80_RD);
    EXPECT_TRUE(z80_opdone(&c));
}

TEST(Z80Entry, PrefetchAndQuickReset) {
    Sim s({0x00});
    s.bus.mem[0x4321] = 0x00;
    z80_prefetch(&s.c, 0x4321);
    s.start();
    EXPECT_EQ(s.pc(), 0x4321);

    z80_init(&cpu);
    cpu.AF = 0x1234; cpu.PC = 0x5000; cpu.IR = 0x3F7F; cpu.IM = 2; cpu.IFF1 = 1; cpu.decode_step = 7;
    z80_quickreset(1);
    EXPECT_EQ(cpu.PC, 0);
    EXPECT_EQ(cpu.IR, 0);
    EXPECT_EQ(cpu.AF, 0x1234);
    cpu.AF = 0x1234; cpu.BC2 = 0;
    z80_quickreset(0);
    EXPECT_EQ(cpu.AF, 0xFFFF);
    EXPECT_EQ(cpu.BC2, 0xFFFF);
    EXPECT_EQ(cpu.IM, 2);
    EXPECT_EQ(cpu.IFF1, 1);
    EXPECT_EQ(cpu.decode_step, 7);
}

// T-states from one instruction boundary to the next.
TEST(Z80Timing, InstructionLengths) {
    struct Case { const char* what; std::vector<uint8_t> code; uint16_t bc; int t; };
    const Case cases[] = {
        {"NOP", {0x00}, 0, 4},
        {"LD A,(BC)", {0x0A}, 0x4000, 7},
        {"IN A,(n)", {0xDB, 0xFE}, 0, 11},
        {"OUT (n),A", {0xD3, 0xFE}, 0, 11},
        {"EX (SP),HL", {0xE3}, 0, 19},
        {"LD (IX+5),n", {0xDD, 0x36, 0x05, 0x12}, 0, 19},
        {"DJNZ taken", {0x10, 0xFE}, 0x0200, 13},
        {"DJNZ not taken", {0x10, 0xFE}, 0x0100, 8},
        {"LDIR repeating", {0xED, 0xB0}, 0x0002, 21},
        {"LDIR last byte", {0xED, 0xB0}, 0x0001, 16},
        {"INC (IX+d)", {0xDD, 0x34, 0x01}, 0, 23},
        {"SET 0,(IY+d)", {0xFD, 0xCB, 0x01, 0xC6}, 0, 23},
        {"BIT 0,(IX+d)", {0xDD, 0xCB, 0x01, 0x46}, 0, 20},
        {"DD before NOP", {0xDD, 0x00}, 0, 8},  // a 4 T prefix, then the NOP
        {"ED hole", {0xED, 0x00}, 0, 8},
        {"CALL nn", {0xCD, 0x00, 0x30}, 0, 17},
        {"RET NZ taken", {0xC0}, 0, 11},
        {"RST 38", {0xFF}, 0, 11},
    };
    for (const Case& k : cases) {
        Sim s({});
        memcpy(s.bus.mem, k.code.data(), k.code.size());
        s.c.BC = k.bc;
        s.c.F = 0;
        s.c.HL = 0x9000; s.c.DE = 0xA000; s.c.IX = s.c.IY = 0x9100;
        s.start();
        EXPECT_EQ(s.step(), k.t) << k.what;
    }
}

TEST(Z80Timing, WaitStretchesTheMemoryRead) {
    Sim s({0x0A});  // LD A,(BC)
    s.c.BC = 0x4000;
    s.bus.mem[0x4000] = 0x77;
    s.start();
    for (int i = 0; i < 4; i++) s.tick();  // fetch T2..T4, read T1
    s.extra = Z80_WAIT;
    s.tick();
    s.tick();  // T2 repeated while WAIT holds
    s.extra = 0;
    int rest = s.step();
    EXPECT_EQ(4 + 2 + rest, 9);
    EXPECT_EQ(s.c.A, 0x77);
}

// SCF and CCF take X and Y from A alone right after an instruction that wrote
// the flags (Q = F), and from A OR F after one that did not (Q = 0).
TEST(Z80Flags, ScfCcfXYDependOnThePreviousInstruction) {
    struct Case { const char* what; std::vector<uint8_t> code; uint8_t a, f; uint8_t want_f; };
    // A holds X (0x08) or nothing; F before the last instruction is what
    // the one before it left. Every F value below is worked out by hand.
    const Case cases[] = {
        // no flags written before SCF/CCF: X/Y from A | F
        {"NOP; SCF", {0x00, 0x37}, 0x00, 0x28, 0x29},
        {"LD B,C; SCF", {0x41, 0x37}, 0x08, 0x20, 0x29},
        {"INC HL; CCF", {0x23, 0x3F}, 0x00, 0xE9, 0xF8},       // C into H, C flipped
        {"RES 0,B; SCF", {0xCB, 0x80, 0x37}, 0x00, 0x28, 0x29},
        {"PUSH AF (reads F); SCF", {0xF5, 0x37}, 0x00, 0x20, 0x21},
        {"JR +0; CCF", {0x18, 0x00, 0x3F}, 0x00, 0x08, 0x09},
        // flags written just before: X/Y from A alone
        {"CP 0x28; SCF", {0xFE, 0x28, 0x37}, 0x00, 0x00, 0x81},  // CP leaves F = 0xBB (X/Y from the operand)
        {"CP 0x28; SCF, A has X", {0xFE, 0x28, 0x37}, 0x08, 0x00, 0x89},
        {"OR A; CCF", {0xB7, 0x3F}, 0x00, 0x28, 0x45},          // OR A: F = 0x44; CCF: C 0 -> 1
        {"BIT 5,B; SCF", {0xCB, 0x68, 0x37}, 0x00, 0x00, 0x01},  // B = 0x20: F = 0x30 (bit set, X/Y from B)
        {"SCF; SCF", {0x37, 0x37}, 0x00, 0x28, 0x01},           // the first takes 0x28 from F, the second none
        {"SCF; CCF", {0x37, 0x3F}, 0x08, 0x20, 0x18},
        {"INC B; SCF", {0x04, 0x37}, 0x00, 0x00, 0x01},         // B = 0x20 -> 0x21: F = 0x20
        // a DD/FD prefix leaves Q as it was
        {"OR A; DD SCF", {0xB7, 0xDD, 0x37}, 0x00, 0x28, 0x45},  // OR A: F = 0x44, Q too
        {"LD B,C; FD SCF", {0x41, 0xFD, 0x37}, 0x08, 0x20, 0x29},
        // POP AF and EX AF,AF' load F past the flag logic: Q = 0, X/Y from A OR F
        {"POP AF; SCF", {0xF1, 0x37}, 0x00, 0x00, 0x29},          // pops F = 0x28, A = 0
        {"POP AF; CCF", {0xF1, 0x3F}, 0x00, 0x00, 0x29},          // C 0 -> 1, H = old C = 0
        {"EX AF,AF'; SCF", {0x08, 0x37}, 0x00, 0x00, 0x29},       // AF' = 0x0028
        {"EX AF,AF'; CCF", {0x08, 0x3F}, 0x00, 0x00, 0x29},
        {"CP 0x28; EX AF,AF'; EX AF,AF'; SCF", {0xFE, 0x28, 0x08, 0x08, 0x37}, 0x00, 0x00, 0xA9},  // F = 0xBB
    };
    for (const Case& k : cases) {
        Sim s({});
        memcpy(s.bus.mem, k.code.data(), k.code.size());
        s.c.A = k.a; s.c.F = k.f; s.c.B = 0x20; s.c.C = 0x00;
        s.c.SP = 0x8000; s.bus.mem[0x8000] = 0x28; s.bus.mem[0x8001] = 0x00;  // for POP AF
        s.c.AF2 = 0x0028;                                                    // for EX AF,AF'
        s.start();
        while (s.pc() < k.code.size()) s.step();
        EXPECT_EQ(s.c.F, k.want_f) << k.what;
    }
}

// A block instruction at `at` with an interrupt waiting (IM 1): the step in
// which the interrupt is accepted ends the instruction, the IM 1 sequence
// pushes where it would have gone on: back to the instruction while it
// repeats, past it otherwise. F must be want_f.
struct BlockCase {
    const char* what;
    uint16_t at;
    uint8_t op;           // the byte after ED
    uint8_t a, b, c;      // A, B, C (BC = b:c)
    uint16_t hl;
    uint8_t data;         // the byte at (HL), or read from the port
    bool repeats;
    uint8_t want_f;
};
void expect_block_interrupted(const BlockCase& k) {
    Sim s({0xED, k.op}, k.at);
    s.c.A = k.a; s.c.F = 0; s.c.B = k.b; s.c.C = k.c; s.c.HL = k.hl; s.c.DE = 0xA000;
    s.c.IM = 1; s.c.IFF1 = s.c.IFF2 = 1;
    s.c.SP = 0x8000;
    s.bus.mem[k.hl] = k.data;
    static uint8_t port_byte;
    port_byte = k.data;
    s.bus.in = [](TestBus*, uint16_t) { return port_byte; };
    s.extra = Z80_INT;
    s.start();
    s.step();  // one pass of the instruction, then the IM 1 sequence
    EXPECT_EQ(s.pc(), 0x0038) << k.what;
    uint16_t back = (uint16_t)(s.bus.mem[0x7FFE] | s.bus.mem[0x7FFF] << 8);
    EXPECT_EQ(back, k.repeats ? k.at : k.at + 2) << k.what;
    EXPECT_EQ(s.c.F, k.want_f) << k.what;
}

// LDIR, LDDR, CPIR and CPDR interrupted while repeating: X and Y come from
// the high byte of the instruction's own address (bits 11 and 13 of PC); the
// other flags, and the last pass, keep the single-step rule.
TEST(Z80Flags, RepeatingBlockInstructionTakesXYFromPC) {
    const BlockCase cases[] = {
        // LDI rule: n = data + A, X = bit 3 of n, Y = bit 1; P/V = BC != 0
        {"LDIR at 0x0800", 0x0800, 0xB0, 0x00, 0x00, 0x03, 0x9000, 0x02, true, 0x0C},   // one pass: 0x24
        {"LDIR at 0x2000", 0x2000, 0xB0, 0x00, 0x00, 0x03, 0x9000, 0x08, true, 0x24},   // one pass: 0x0C
        {"LDDR at 0x2800", 0x2800, 0xB8, 0x00, 0x00, 0x03, 0x9000, 0x00, true, 0x2C},   // one pass: 0x04
        {"LDIR at 0xD700", 0xD700, 0xB0, 0x00, 0x00, 0x03, 0x9000, 0x0A, true, 0x04},   // one pass: 0x2C
        {"LDIR, last byte", 0x2800, 0xB0, 0x00, 0x00, 0x01, 0x9000, 0x08, false, 0x08},
        // CPI rule: r = A - data, minus 1 when H; X = bit 3, Y = bit 1 of that
        {"CPIR at 0x0000", 0x0000, 0xB1, 0x10, 0x00, 0x03, 0x9000, 0x01, true, 0x16},  // one pass: 0x3E
        {"CPDR at 0x0800", 0x0800, 0xB9, 0x10, 0x00, 0x03, 0x9000, 0x01, true, 0x1E},
        {"CPIR, match", 0x2800, 0xB1, 0x10, 0x00, 0x03, 0x9000, 0x10, false, 0x46},
        {"CPIR, BC runs out", 0x2800, 0xB1, 0x10, 0x00, 0x01, 0x9000, 0x01, false, 0x3A},
    };
    for (const BlockCase& k : cases) expect_block_interrupted(k);
}

// INIR, INDR, OTIR and OTDR while repeating: X and Y from PC as above, and H
// and P/V from the B +/- 1 the chip computes in the extra T-states. With b =
// B after the step, k = data + (C + 1, C - 1 or the stepped L), P0 the
// single-step parity of (k & 7) ^ b: with carry out of k, P/V = P0 ^ odd((b - 1)
// & 7) and H = the low nibble of b is 0 when data bit 7 is set, P/V = P0 ^
// odd((b + 1) & 7) and H = that nibble is 0xF otherwise; without carry, P/V =
// P0 ^ odd(b & 7) and H = 0. S, Z, N and C keep the single-step rule.
TEST(Z80Flags, RepeatingBlockIoAdjustsHAndParity) {
    const BlockCase cases[] = {
        // INIR, k = 0x80 + 0x90: carry, data bit 7; b = 0x10; single step 0x13
        {"INIR carry, bit 7", 0x2000, 0xB2, 0x00, 0x11, 0x8F, 0x9000, 0x80, true, 0x37},
        // INIR, k = 0x7F + 0x81: carry, bit 7 clear; b = 0x13; single step 0x11
        {"INIR carry, no bit 7", 0x0800, 0xB2, 0x00, 0x14, 0x80, 0x9000, 0x7F, true, 0x0D},
        // INIR, k = 0x01 + 0x01: no carry; b = 0x02; single step 0x04
        {"INIR no carry", 0x2800, 0xB2, 0x00, 0x03, 0x00, 0x9000, 0x01, true, 0x28},
        // INDR, k = 0x01 + (0x00 - 1): carry, bit 7 clear; b = 0x1F; single step 0x19
        {"INDR carry", 0x0000, 0xBA, 0x00, 0x20, 0x00, 0x9000, 0x01, true, 0x11},
        // OTIR, k = 0xFF + L of the stepped HL (0x00): no carry; b = 0x01; single step 0x06
        {"OTIR no carry", 0x2000, 0xB3, 0x00, 0x02, 0x00, 0x80FF, 0xFF, true, 0x22},
        // OTDR, k = 0x80 + 0xF0: carry, bit 7; b = 0x40; single step 0x13
        {"OTDR carry, bit 7", 0x0800, 0xBB, 0x00, 0x41, 0x00, 0x90F1, 0x80, true, 0x1F},
        // INIR, last byte (b = 0): the single-step rule
        {"INIR last byte", 0x2800, 0xB2, 0x00, 0x01, 0x8F, 0x9000, 0x80, false, 0x57},
    };
    for (const BlockCase& k : cases) expect_block_interrupted(k);
}

TEST(Z80Flags, UndocumentedXYSources) {
    {   // BIT 3,(HL): X from the high byte of MEMPTR, not from the byte read
        Sim s({0x3A, 0x00, 0x08, 0xCB, 0x5E});  // LD A,(0x0800) -> WZ = 0x0801; BIT 3,(HL)
        s.c.HL = 0x9000;
        s.bus.mem[0x9000] = 0xF7;  // bit 3 clear, bit 5 set
        s.start(); s.step(); s.step();
        EXPECT_EQ(s.c.F & (Z80_XF | Z80_YF | Z80_ZF), Z80_XF | Z80_ZF);
    }
}

// MEMPTR after instructions (the vectors do not carry it).
TEST(Z80Memptr, AfterInstructions) {
    struct Case { const char* what; std::vector<uint8_t> code; uint16_t wz; };
    // A=0x12 BC=0x1234 DE=0x2345 HL=0x3456 SP=0x8000 (holding 0x6789), IX=0x9100
    const Case cases[] = {
        {"LD A,(BC)", {0x0A}, 0x1235},
        {"LD (DE),A", {0x12}, 0x1246},
        {"LD A,(nn)", {0x3A, 0xFF, 0x50}, 0x5100},
        {"LD (nn),A", {0x32, 0xFF, 0x50}, 0x1200},
        {"LD HL,(nn)", {0x2A, 0x00, 0x50}, 0x5001},
        {"LD (nn),DE", {0xED, 0x53, 0x00, 0x50}, 0x5001},
        {"IN A,(n)", {0xDB, 0xFE}, 0x12FF},
        {"OUT (n),A", {0xD3, 0xFF}, 0x1200},
        {"IN r,(C)", {0xED, 0x78}, 0x1235},
        {"OUT (C),r", {0xED, 0x79}, 0x1235},
        {"ADD HL,BC", {0x09}, 0x3457},
        {"ADC HL,DE", {0xED, 0x5A}, 0x3457},
        {"JP nn", {0xC3, 0x34, 0x12}, 0x1234},
        {"JP NZ not taken", {0xC2, 0x34, 0x12}, 0x1234},
        {"CALL nn", {0xCD, 0x00, 0x30}, 0x3000},
        {"JR d", {0x18, 0x10}, 0x0012},
        {"RET", {0xC9}, 0x6789},
        {"RST 10", {0xD7}, 0x0010},
        {"EX (SP),HL", {0xE3}, 0x6789},
        {"RLD", {0xED, 0x6F}, 0x3457},
        {"CPI", {0xED, 0xA1}, 0x0001},   // WZ starts at 0
        {"CPD", {0xED, 0xA9}, 0xFFFF},
        {"LDIR repeating", {0xED, 0xB0}, 0x0001},
        {"LD A,(IX-2)", {0xDD, 0x7E, 0xFE}, 0x90FE},
        {"INI", {0xED, 0xA2}, 0x1235},
        {"OUTD", {0xED, 0xAB}, 0x1133},
    };
    for (const Case& k : cases) {
        Sim s({});
        memcpy(s.bus.mem, k.code.data(), k.code.size());
        s.c.A = 0x12; s.c.F = Z80_ZF; s.c.BC = 0x1234; s.c.DE = 0x2345; s.c.HL = 0x3456; s.c.IX = 0x9100;
        s.c.WZ = 0;
        s.bus.mem[0x8000] = 0x89; s.bus.mem[0x8001] = 0x67;
        s.start(); s.step();
        EXPECT_EQ(s.c.WZ, k.wz) << k.what;
    }
}

TEST(Z80Refresh, RKeepsBit7AndCountsPrefixes) {
    Sim s({0xDD, 0x21, 0x00, 0x00, 0x00, 0xFD, 0xCB, 0x00, 0xC6});  // LD IX,nn; NOP; SET 0,(IY+0)
    s.c.R = 0xFE;
    s.c.IY = 0x9000;
    s.start();
    s.step();
    EXPECT_EQ(s.c.R, 0x80);  // 0xFE + 2 wraps within the low 7 bits
    s.step();
    EXPECT_EQ(s.c.R, 0x81);
    s.step();
    EXPECT_EQ(s.c.R, 0x83);  // FD and CB are M1 cycles; d and op are plain reads
    s.c.R = 0x7F;
    Sim t({0x00});
    t.c.R = 0x7F;
    t.start(); t.step();
    EXPECT_EQ(t.c.R, 0x00);
}

TEST(Z80Count, InstructionCount) {
    Sim s({0x00, 0x00, 0xDD, 0xCB, 0x01, 0x06, 0xDD, 0xFD, 0x00, 0xED, 0xB0});
    s.c.IX = 0x9000;
    s.c.BC = 2; s.c.HL = 0xA000; s.c.DE = 0xB000;
    s.start();
    uint64_t n0 = s.c.instruction_count;
    s.step(); s.step();
    EXPECT_EQ(s.c.instruction_count - n0, 2u);   // one per NOP
    s.step();
    EXPECT_EQ(s.c.instruction_count - n0, 3u);   // DD CB d op counts once
    s.step();
    EXPECT_EQ(s.c.instruction_count - n0, 4u);   // DD FD NOP: a prefix chain is one instruction
    s.step(); s.step();
    EXPECT_EQ(s.c.instruction_count - n0, 6u);   // each LDIR repetition starts again
}

// The opcode fetch count (what RZX input frames hold) moves with R, which the
// chip refreshes once per M1 cycle: prefixes are fetches of their own, DD CB
// d op's d and op are not, an LDIR repetition fetches ED and B0 again, a
// HALT fetches every 4 T-states. An interrupt acknowledge also refreshes R
// but is not a fetch.
TEST(Z80Count, OpcodeFetchCountFollowsR) {
    Sim s({0x00, 0xDD, 0xCB, 0x01, 0x06, 0xDD, 0xFD, 0x00, 0xED, 0xB0, 0xCB, 0x00, 0x76});
    s.c.IX = 0x9000;
    s.c.BC = 2; s.c.HL = 0xA000; s.c.DE = 0xB000;
    s.start();
    struct { int steps; unsigned fetches; const char* what; } table[] = {
        {1, 1, "NOP"}, {1, 2, "DD CB d op"}, {1, 3, "DD FD NOP"}, {2, 4, "LDIR, twice"}, {1, 2, "CB 00"},
        {3, 3, "HALT, then two refetches"}};
    for (const auto& k : table) {
        uint32_t m0 = s.c.m1_count;
        uint8_t r0 = s.c.R;
        for (int i = 0; i < k.steps; i++) s.step();
        EXPECT_EQ(s.c.m1_count - m0, k.fetches) << k.what;
        EXPECT_EQ((uint8_t)((s.c.R - r0) & 0x7F), k.fetches) << k.what;
    }
    // Interrupt acknowledge (IM 1 from the HALT), to the fetch at 0038: that
    // fetch counts; R also moves for the acknowledge (and for the HALT refetch
    // under way at the start, its refresh not yet done).
    s.c.IM = 1; s.c.IFF1 = s.c.IFF2 = 1;
    s.extra = Z80_INT;
    uint32_t m0 = s.c.m1_count;
    uint8_t r0 = s.c.R;
    s.step();
    s.extra = 0;
    ASSERT_EQ(s.pc(), 0x0038);
    EXPECT_EQ(s.c.m1_count - m0, 1u);
    EXPECT_EQ((uint8_t)((s.c.R - r0) & 0x7F), 2u);
}

TEST(Z80Interrupt, EiDelaysAcceptanceByOneInstruction) {
    Sim s({0xFB, 0xC9});  // EI; RET
    s.c.IM = 1;
    s.c.SP = 0x8000;
    s.bus.mem[0x8000] = 0x00; s.bus.mem[0x8001] = 0x40;  // return to 0x4000
    s.extra = Z80_INT;
    s.start();
    s.step();                  // EI
    EXPECT_EQ(s.c.IFF1, 1);
    EXPECT_EQ(s.pc(), 0x0001); // RET is fetched despite INT
    while (s.c.IFF1) s.tick();  // RET runs; the tick that accepts the interrupt clears IFF1
    EXPECT_EQ(s.c.PC, 0x4000);
    EXPECT_EQ(s.step(), 13);     // IM 1 sequence, from the accepting tick to the fetch at 0x0038
    EXPECT_EQ(s.pc(), 0x0038);
    EXPECT_EQ(s.c.IFF1 | s.c.IFF2, 0);
    EXPECT_EQ(s.bus.mem[0x8000], 0x00);
    EXPECT_EQ(s.bus.mem[0x8001], 0x40);  // 0x4000 pushed where RET popped it
}

TEST(Z80Interrupt, DisabledOrDroppedInterruptIsNotTaken) {
    Sim s({0xF3, 0x00, 0x00});  // DI; NOP; NOP
    s.c.IFF1 = s.c.IFF2 = 1; s.c.IM = 1;
    s.extra = Z80_INT;
    s.start();
    s.step(); s.step();
    EXPECT_EQ(s.pc(), 0x0002);
    Sim t({0x00, 0x00, 0x00});  // INT raised and dropped within one instruction
    t.c.IFF1 = t.c.IFF2 = 1; t.c.IM = 1;
    t.start();
    t.extra = Z80_INT; t.tick(); t.extra = 0;
    t.step(); t.step();
    EXPECT_EQ(t.pc(), 0x0002);
}

TEST(Z80Interrupt, Im2VectorFromIAndTheBus) {
    Sim s({0x00});
    s.c.IM = 2; s.c.IFF1 = s.c.IFF2 = 1; s.c.I = 0x3B;
    s.bus.int_vector = 0xFF;
    s.bus.mem[0x3BFF] = 0x34; s.bus.mem[0x3C00] = 0x12;
    s.start();
    s.extra = Z80_INT;
    s.reads.clear();
    EXPECT_EQ(s.step(), 4 + 19);    // NOP, then the IM 2 sequence
    EXPECT_EQ(s.pc(), 0x1234);
    ASSERT_EQ(s.reads.size(), 2u);
    EXPECT_EQ(s.reads[0], 0x3BFF);
    EXPECT_EQ(s.reads[1], 0x3C00);
    EXPECT_EQ(s.c.WZ, 0x3C00);
    EXPECT_EQ(s.bus.mem[0x7FFE], 0x01);  // return address 0x0001
    EXPECT_EQ(s.bus.mem[0x7FFF], 0x00);
}

TEST(Z80Interrupt, Im0ExecutesTheBusByte) {
    Sim s({0x00});
    s.c.IM = 0; s.c.IFF1 = s.c.IFF2 = 1;
    s.start();
    s.extra = Z80_INT;
    EXPECT_EQ(s.step(), 4 + 12);  // NOP; 5 T acknowledge + the 7 T that follow RST's opcode fetch
    EXPECT_EQ(s.pc(), 0x0038);
    EXPECT_EQ(s.bus.mem[0x7FFE], 0x01);
}

TEST(Z80Interrupt, HaltRefetchesAndNmiReturnsPastIt) {
    Sim s({0x76, 0x00});  // HALT; NOP
    s.bus.mem[0x0066] = 0xED; s.bus.mem[0x0067] = 0x45;  // RETN
    s.c.IFF1 = s.c.IFF2 = 1;
    s.start();
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(s.step(), 4);
        EXPECT_EQ(s.pc(), 0x0000);  // the HALT opcode is fetched again
        EXPECT_TRUE(s.pins & Z80_HALT);
    }
    s.extra = Z80_NMI;              // edge, then held: taken once
    EXPECT_EQ(s.step(), 4);
    EXPECT_EQ(s.step(), 11);        // NMI sequence
    EXPECT_EQ(s.pc(), 0x0066);
    EXPECT_FALSE(s.pins & Z80_HALT);
    EXPECT_EQ(s.c.IFF1, 0);
    EXPECT_EQ(s.c.IFF2, 1);
    EXPECT_EQ(s.bus.mem[0x7FFE] | s.bus.mem[0x7FFF] << 8, 0x0001);  // past the HALT
    s.step();                       // RETN, NMI still held: no second NMI
    EXPECT_EQ(s.pc(), 0x0001);
    EXPECT_EQ(s.c.IFF1, 1);
    s.step();
    EXPECT_EQ(s.pc(), 0x0002);
}

TEST(Z80Interrupt, LdAIrCopiesIff2) {
    Sim s({0xED, 0x57, 0xED, 0x5F});
    s.c.I = 0x80; s.c.IFF2 = 1; s.c.F = Z80_CF;
    s.start(); s.step();
    EXPECT_EQ(s.c.A, 0x80);
    EXPECT_EQ(s.c.F, Z80_SF | Z80_PF | Z80_CF);
    s.c.IFF2 = 0;
    s.step();
    EXPECT_FALSE(s.c.F & Z80_PF);
}

TEST(Z80Pins, RetiPinForOneTick) {
    Sim s({0xED, 0x4D});
    s.bus.mem[0x8000] = 0x00; s.bus.mem[0x8001] = 0x30;
    s.start();
    int reti = 0;
    for (int i = 0; i < 14; i++) { s.tick(); reti += (s.pins & Z80_RETI) != 0; }
    EXPECT_EQ(reti, 1);
    EXPECT_EQ(s.pc(), 0x3000);
}

int trap_calls = 0;
int trap_take() { trap_calls++; cpu.PC = 0x0600; return 1; }
int trap_decline() { trap_calls++; return 0; }

TEST(Z80Trap, LoaderCallAt056C) {
    int (*saved)(void) = z80_trap_hook;
    // The trap works on the machine's global CPU record, so run that one.
    for (int take = 0; take < 2; take++) {
        TestBus bus;
        bus.mem[0x056C] = 0xCD; bus.mem[0x056D] = 0xE7; bus.mem[0x056E] = 0x05;
        z80_init(&cpu);
        z80_prefetch(&cpu, 0x056C);
        cpu.SP = 0x8000;
        trap_calls = 0;
        z80_trap_hook = take ? trap_take : trap_decline;
        uint64_t pins = 0;
        int t = 0, reads = 0;
        do {
            pins = bus.transact(z80_tick(&cpu, pins));
            t++;
            if ((pins & (Z80_MREQ | Z80_RD | Z80_M1)) == (Z80_MREQ | Z80_RD)) reads++;
        } while (!(z80_opdone(&cpu) && t > 1));
        EXPECT_EQ(trap_calls, 1);
        if (take) {
            EXPECT_EQ(t - 1, 4);        // the fetch, then the next fetch in the CALL's first step
            EXPECT_EQ(reads, 0);
            EXPECT_EQ(Z80_GET_ADDR(pins), 0x0600);
            EXPECT_EQ(cpu.SP, 0x8000);
        } else {
            EXPECT_EQ(t - 1, 17);
            EXPECT_EQ(Z80_GET_ADDR(pins), 0x05E7);
            EXPECT_EQ(cpu.SP, 0x7FFE);
        }
    }
    z80_trap_hook = saved;
}

TEST(Z80Trap, OnlyAtThatAddress) {
    int (*saved)(void) = z80_trap_hook;
    z80_trap_hook = trap_take;
    trap_calls = 0;
    Sim s({0xCD, 0x00, 0x30}, 0x056B);
    s.start(); s.step();
    EXPECT_EQ(trap_calls, 0);
    EXPECT_EQ(s.pc(), 0x3000);
    z80_trap_hook = saved;
}

}  // namespace
