// Frame layouts, contention, the interrupt line and the floating bus.
#include <gtest/gtest.h>
#include "machine_test_util.h"

struct FrameCase {
    int model;
    uint64_t tstates;
};

TEST(MachineTiming, FrameLengthPerModelWhateverTheContention) {
    const FrameCase cases[] = {{16, 69888}, {48, 69888}, {128, 70908}, {200, 70908},
                               {210, 70908}, {300, 70908}, {129, 71680}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        boot_model(c.model);
        EXPECT_EQ(frame_length(), (int)c.tstates);
        // A loop hammering contended memory must not change the frame length.
        cpu.HL = 0x4000;
        poke_bytes(0x8000, {0x7E, 0x18, 0xFD});  // LD A,(HL); JR -3
        start_at(0x8000);
        uint64_t before = ticks;
        frame(-1, 1);
        EXPECT_EQ(ticks - before, c.tstates);
        frame(0, 1);
        EXPECT_EQ(ticks - before, 2 * c.tstates);
    }
}

TEST(MachineTiming, RedrawWithoutRunningChangesNoState) {
    boot_model(48);
    poke_bytes(0x8000, {0x13, 0x18, 0xFD});
    start_at(0x8000);
    frame(-1, 1);
    uint64_t t = ticks, p = pins;
    z80_t before = cpu;
    uint8_t ram[3 * 16384];
    memcpy(ram, mem, sizeof ram);
    memset(mem + 5 * 0x4000, 0xFF, 6144);  // a full bitmap
    memset(mem + 5 * 0x4000 + 0x1800, 0x07, 768);
    memcpy(ram, mem, sizeof ram);
    for (int i = 0; i < CANVAS_W * CANVAS_H; i++) canvas_pixels[i] = 0;
    frame(0, 0);
    EXPECT_EQ(ticks, t);
    EXPECT_EQ(pins, p);
    EXPECT_EQ(memcmp(&before, &cpu, sizeof cpu), 0);
    EXPECT_EQ(memcmp(ram, mem, sizeof ram), 0);
    // The paper shows ink (white) and the border its colour.
    EXPECT_EQ(canvas_pixels[100 * CANVAS_W + 100], ZXPalette[7]);
    EXPECT_EQ(canvas_pixels[10 * CANVAS_W + 10], ZXPalette[ZXBorderColor]);
}

TEST(MachineTiming, ContendedReadsRunSlowerOnThe48KNotOnThePentagon) {
    for (int model : {48, 129}) {
        SCOPED_TRACE(model);
        boot_model(model);
        cpu.HL = 0x4000;
        uint16_t slow = count_loop_frame(0x8000, {0x7E});  // LD A,(HL)
        cpu.HL = 0x8000;
        uint16_t fast = count_loop_frame(0x8000, {0x7E});
        if (model == 48)
            EXPECT_LT(slow + 50, fast);
        else
            EXPECT_EQ(slow, fast);
    }
}

TEST(MachineTiming, UlaPortWritesWaitOnThe48KButNotOnThePlus3) {
    for (int model : {48, 300}) {
        SCOPED_TRACE(model);
        boot_model(model);
        cpu.AF = 0x0000;
        uint16_t even = count_loop_frame(0x8000, {0xD3, 0xFE});  // OUT (0xFE),A
        uint16_t odd = count_loop_frame(0x8000, {0xD3, 0xFF});   // OUT (0xFF),A
        if (model == 48)
            EXPECT_LT(even + 40, odd);
        else
            EXPECT_EQ(even, odd);
    }
}

TEST(MachineTiming, ContendedBanksAt0xC000PerModel) {
    struct Case {
        int model, bank;
        bool contended;
    } cases[] = {{128, 1, true}, {128, 0, false}, {128, 3, true}, {128, 4, false},
                 {300, 4, true}, {300, 7, true}, {300, 1, false}, {300, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " bank " << c.bank);
        boot_model(c.model);
        uint16_t reference = count_loop_frame(0x8000, {0x00});  // NOP, uncontended bank 2
        port_0x7ffd((uint8_t)c.bank);
        uint16_t n = count_loop_frame(0xC000, {0x00});
        if (c.contended)
            EXPECT_LT(n + 100, reference);
        else
            EXPECT_EQ(n, reference);
    }
}

// Counts the T-states for which the INT pin is up after the frame starts,
// one T-state segment at a time (border segments are never contended).
static int interrupt_length(void) {
    run(1, 1, 1, 0, -1000, nullptr);
    int n = 0;
    while ((pins & ZXPIN_INT) && n < 1000) {
        n++;
        run(1, 0, 1, 0, -1000, nullptr);
    }
    return n;
}

TEST(MachineTiming, InterruptLineLengthPerModel) {
    const FrameCase cases[] = {{48, 32}, {16, 32}, {210, 32}, {300, 32},
                               {128, 36}, {200, 36}, {129, 37}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        boot_model(c.model);
        poke_bytes(0x8000, {0x18, 0xFE});  // JR $
        start_at(0x8000);
        EXPECT_EQ(interrupt_length(), (int)c.tstates);
    }
    // The Pentagon's line is still up after its 36-T-state first segment.
    boot_model(129);
    start_at(0x8000);
    run(1, 1, 36, 0, -1000, nullptr);
    EXPECT_TRUE(pins & ZXPIN_INT);
}

TEST(MachineTiming, Im2TakesTheVectorFromIAndTheFloatingBus) {
    boot_model(48);
    // Vector table entry at 0x80FF -> 0x9000, which stores a marker.
    poke_bytes(0x80FF, {0x00, 0x90});
    poke_bytes(0x9000, {0x3E, 0x55, 0x32, 0x00, 0xA0, 0xF3, 0x76});  // LD A,55h; LD (A000h),A; DI; HALT
    poke_bytes(0xA000, {0x00});
    // LD A,80h; LD I,A; IM 2; EI; HALT
    poke_bytes(0x8000, {0x3E, 0x80, 0xED, 0x47, 0xED, 0x5E, 0xFB, 0x76});
    start_at(0x8000);
    frame(-1, 1);
    frame(-1, 1);
    EXPECT_EQ(peek_byte(0xA000), 0x55);
}

TEST(MachineTiming, FloatingBusShowsScreenBytesDuringThePaper) {
    struct Case {
        int model;
        uint16_t port;
        uint8_t or_bits;
    } cases[] = {// High byte 0: with a contended one the I/O waits line every read up with an idle T-state.
                 {48, 0x00FF, 0}, {128, 0x00FF, 0}, {210, 0x0FFD, 1}, {129, 0x00FF, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        boot_model(c.model);
        uint8_t* scr = mem + 5 * 0x4000;
        memset(scr, 0xA8, 6144);
        memset(scr + 6144, 0x54, 768);
        // LD HL,0xC000 ... loop: IN A,(C); LD (HL),A; INC HL; JR loop
        cpu.BC = c.port;
        cpu.HL = 0xA000;
        poke_bytes(0x8000, {0xED, 0x78, 0x77, 0x23, 0x18, 0xFA});
        start_at(0x8000);
        frame(-1, 1);
        int counts[256] = {};
        for (uint16_t a = 0xA000; a < cpu.HL && a < 0xFFFF; a++) counts[peek_byte(a)]++;
        if (c.model == 129) {
            EXPECT_EQ(counts[0xFF], (int)(cpu.HL - 0xA000));
            continue;
        }
        EXPECT_GT(counts[0xA8 | c.or_bits], 0);
        EXPECT_GT(counts[0x54 | c.or_bits], 0);
        EXPECT_GT(counts[0xFF], 0);
        EXPECT_EQ(counts[0xA8 | c.or_bits] + counts[0x54 | c.or_bits] + counts[0xFF],
                  (int)(cpu.HL - 0xA000));
    }
}
