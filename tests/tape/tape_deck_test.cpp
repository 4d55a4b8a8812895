// Playback timing of the deck, transport and seeking, loader statistics with
// auto-play, the LD-BYTES trap and the turbo ROM patch.
#include <gtest/gtest.h>
#include "fixtures.h"
#include "tape/tzx.h"
#include "tape/traps.h"
#include "machine/machine.h"
#include "app/config.h"
#include "app/util.h"

namespace {

class Deck : public ::testing::Test {
protected:
    void SetUp() override {
        alert_hook = [](const char*) {};
        ZX_FLASHLOAD = 0;
        ZX_AUTOPLAY = 0;
        ZX_AUTOSTOP = 0;
        boot(48, 0);
        tape_reset();
        rom_patches = 0;
        cpu.PC = 0x8000;   // outside the ROM loader
        ticks = 0;
        tape_hz = 0;
    }
    void TearDown() override { alert_hook = nullptr; ZX_FLASHLOAD = 1; rom_patches = 0; }

    // Plays from element 100 (past the lead-in) with the motor on.
    void start_at(int32_t pos) {
        voc_pos = pos;
        memset(&q, 0, sizeof(q));
        voc_units = voc_count = 0;
        mic = 0;
        mic_on = 1;
        ticks = 0;
        tape_tstate = 0;
    }
    int read_at(uint64_t t) {
        ticks = t;
        return mic_read(0);
    }
};

TEST_F(Deck, EdgesFallOnExactTStatesAndExcessCarries) {
    tape_has_turbo = 1;
    tape_render_sync(1000);
    tape_render_sync(500);
    tape_render_pilot(2, 1000);   // 2 x 1050
    tape_finish();
    start_at(100);
    struct { uint64_t t; int mic; int on; } steps[] = {
        {999, 0x00, 1},    // first pulse not over yet
        {1000, 0x40, 1},   // ends exactly at 1000
        {1499, 0x40, 1},
        {1500, 0x00, 1},
        {2549, 0x00, 1},
        {2550, 0x40, 1},
        {3599, 0x40, 1},
        {3600, 0x00, 0},   // last pilot edge, then the stop is reached
    };
    for (auto& s : steps) {
        EXPECT_EQ(read_at(s.t), s.mic) << "at " << s.t;
        EXPECT_EQ(mic_on, s.on) << "at " << s.t;
    }
    EXPECT_EQ(voc[voc_pos].kind, 'o');

    // The excess of a long gap carries into the next pulse.
    start_at(100);
    EXPECT_EQ(read_at(1200), 0x40);
    EXPECT_EQ(read_at(1499), 0x40);
    EXPECT_EQ(read_at(1500), 0x00);
    // All four edges in one read.
    start_at(100);
    EXPECT_EQ(read_at(3600), 0x00);
    EXPECT_EQ(mic_on, 0);
    EXPECT_EQ(voc_pos, 103);
}

TEST_F(Deck, StopHaltsAndPlayResumesAfterIt) {
    tape_has_turbo = 1;
    tape_render_sync(1000);
    tape_render_stop();
    tape_render_sync(1000);
    tape_render_sync(1000);
    tape_finish();
    start_at(100);
    read_at(1000);
    EXPECT_EQ(mic_on, 0);
    EXPECT_EQ(voc_pos, 101);
    read_at(50000);                 // stopped: nothing moves
    EXPECT_EQ(voc_pos, 101);
    tape_play(1);
    EXPECT_EQ(voc_pos, 102);
    EXPECT_EQ(q.kind, 'n');
    EXPECT_EQ(read_at(51000), 0x00);   // toggles back from the level the stop left
    EXPECT_EQ(mic_on, 1);
}

TEST_F(Deck, SparseReadsInTheRomLoaderCreepThroughPauses) {
    tape_render_sync(1000);
    tape_render_pause(2);
    tape_render_sync(1000);
    tape_finish();
    tape_has_turbo = 1;
    start_at(101);
    q = voc[101];
    cpu.PC = 0x05ED;
    uint64_t t = 0;
    for (int i = 0; i < 10; i++) read_at(t += 1000);
    EXPECT_EQ(voc_pos, 101);
    EXPECT_EQ(voc_units, 0);        // pause pulse length 1: every read ends one pulse
    EXPECT_EQ(voc_count, 10);
    // Outside the loader, with a turbo tape, the same reads play in real time.
    cpu.PC = 0x8000;
    read_at(t += 1000);
    EXPECT_EQ(voc_count, 1010);
}

TEST_F(Deck, LongSilenceIsSkippedWhenPolledSteadily) {
    tape_has_turbo = 1;
    tape_render_sync(1000);
    tape_render_pause(50000);
    tape_render_sync(1000);
    tape_finish();
    start_at(101);
    tape_hz = 1000;
    uint64_t t = 0;
    for (int i = 0; i < 10; i++) read_at(t += 40);
    EXPECT_EQ(voc_pos, 101);
    read_at(t += 40);
    EXPECT_EQ(voc_pos, 101 + 50000 - 2);
    // A short pause is never skipped.
    tape_reset();
    tape_has_turbo = 1;
    tape_render_sync(1000);
    tape_render_pause(2999);
    tape_render_sync(1000);
    tape_finish();
    start_at(101);
    t = 0;
    for (int i = 0; i < 20; i++) read_at(t += 40);
    EXPECT_EQ(voc_pos, 101);
}

TEST_F(Deck, TurboPatchShortensWhatTheRomLoaderReads) {
    bytes tap = tap_of({tape_header(0, "x", 1, 0, 0)});
    ASSERT_EQ(tap_load(tap.data(), tap.size()), 1);
    rom_patches = 1;
    cpu.PC = 0x05E7;
    auto len = [](int i) { return (uint32_t)((mic_read_tapeblock(i) >> 14) & 0x3FFFF); };
    auto cnt = [](int i) { return (uint32_t)(mic_read_tapeblock(i) & 0x3FFF); };
    EXPECT_EQ(len(100), 1918u); EXPECT_EQ(cnt(100), 2687u);
    EXPECT_EQ(len(101), 309u);
    EXPECT_EQ(len(102), 377u);
    EXPECT_EQ(len(103), 191u);   // 0 bit of the flag byte
    EXPECT_EQ(mic_read_tapeblock(103) >> 40, (uint64_t)'t');
    EXPECT_EQ(voc_pulse_len(voc[100]), 2276u);   // the stored tape is untouched
    cpu.PC = 0x8000;
    EXPECT_EQ(len(100), 2276u); EXPECT_EQ(cnt(100), 8063u);
    rom_patches = 0;
    cpu.PC = 0x05E7;
    EXPECT_EQ(len(103), 855u);
}

TEST_F(Deck, NextPrevAndSeek) {
    bytes tap = tap_of({tape_header(0, "a", 2, 0, 0), tape_block(0xFF, {1, 2}), tape_header(3, "b", 1, 0, 0)});
    ASSERT_EQ(tap_load(tap.data(), tap.size()), 1);
    const int32_t pilot1 = 100, pilot2 = 100 + 3 + 152 + 1000, pilot3 = pilot2 + 3 + 32 + 1000;
    ASSERT_EQ(voc[pilot2].kind, 'l');
    ASSERT_EQ(voc[pilot3].kind, 'l');

    voc_pos = pilot1;
    tape_next();
    EXPECT_EQ(voc_pos, pilot2);
    EXPECT_EQ(mic_on, 0);
    tape_next();
    EXPECT_EQ(voc_pos, pilot3);
    tape_next();
    EXPECT_EQ(voc_pos, voc_len - 1);

    voc_pos = pilot2 + 20;        // in the data of block 2
    tape_prev();
    EXPECT_EQ(voc_pos, pilot2 - 1);
    voc_pos = pilot2;             // on block 2's pilot: back to block 1
    tape_prev();
    EXPECT_EQ(voc_pos, 99);
    tape_prev();
    EXPECT_EQ(voc_pos, 0);

    voc_pos = pilot2 - 1;
    tape_play(1);                 // q was cleared: play starts at this very element
    EXPECT_EQ(voc_pos, pilot2 - 1);

    EXPECT_EQ(tape_seekf(1.0), voc_len - 1);
    EXPECT_EQ(tape_seekf(1.5), voc_len - 1);
    EXPECT_EQ(tape_seekf(-0.1), voc_len - 1);
    EXPECT_EQ(tape_seekf(0.5), (voc_len - 1) / 2);
    EXPECT_EQ(tape_seeki(pilot3), pilot3);
    EXPECT_EQ(tape_seeki(voc_len), pilot3);
    EXPECT_EQ(tape_peek(), 'l');
    EXPECT_DOUBLE_EQ(tape_tellf(), (double)pilot3 / voc_len);
}

TEST_F(Deck, FlashModeReportsTheTapPosition) {
    ZX_FLASHLOAD = 1;
    bytes tap = tap_of({tape_header(0, "a", 2, 0, 0), tape_block(0xFF, {1, 2})});
    ASSERT_EQ(tap_load(tap.data(), tap.size()), 1);
    EXPECT_TRUE(tape_inserted());
    EXPECT_EQ(tape_peek(), 'u');
    EXPECT_EQ(tape_seekf(0.5), 0);
    EXPECT_EQ(tape_seeki(500), 0);
    EXPECT_EQ(voc_pos, 0);
    EXPECT_FALSE(tape_feeding());
    TAP_pof = TAP_sof + 21;
    EXPECT_DOUBLE_EQ(tape_tellf(), 21.0 / tap.size());
    TAP_pof = TAP_eof;
    EXPECT_FALSE(tape_inserted());
}

// IN A,(0xFE); RRA at 0x8000: a loader polling the tape.
void loader_reads(int n, uint64_t& t) {
    MEMw[2][0] = 0xDB; MEMw[2][1] = 0xFE; MEMw[2][2] = 0x1F;
    cpu.PC = 0x8002;
    for (int i = 0; i < n; i++) { ticks = (t += 300); tape_loader_stats(); }
}

TEST_F(Deck, LoaderStatisticsDriveAutoPlay) {
    bytes tap = tap_of({tape_header(0, "a", 2, 0, 0)});
    ASSERT_EQ(tap_load(tap.data(), tap.size()), 1);
    autoplay_last = 0;
    autoplay_freq = autoplay_numreads = autoplay = autostop = 0;
    uint64_t t = 0;
    loader_reads(240, t);          // the window closes at the 233rd read (69900 T-states)
    EXPECT_EQ(autoplay, 1u);
    EXPECT_EQ(tape_hz, 233u);

    ZX_AUTOPLAY = 0;               // off: only while in ROM at the start of the tape
    tape_frame_automation();
    EXPECT_EQ(mic_on, 0);
    EXPECT_EQ(autoplay, 0u);
    loader_reads(240, t);
    cpu.PC = 0x0562;
    tape_frame_automation();
    EXPECT_EQ(mic_on, 1);

    tape_stop();
    ZX_AUTOPLAY = 1;
    loader_reads(240, t);
    tape_frame_automation();
    EXPECT_EQ(mic_on, 1);

    // Reads that are not a loader's count towards auto-stop, not auto-play.
    tape_stop();
    MEMw[2][2] = 0x00;
    for (int i = 0; i < 500; i++) { ticks = (t += 300); tape_loader_stats(); }
    EXPECT_EQ(autoplay, 0u);
    EXPECT_GE(autostop, 1u);
}

// ---------------------------------------------------------------------------
// Flash loading

class Flash : public Deck {
protected:
    bytes tap;
    void SetUp() override {
        Deck::SetUp();
        ZX_FLASHLOAD = 1;
        tap = tap_of({tape_header(3, "code", 5, 0x9000, 0), tape_block(0xFF, {1, 2, 3, 4, 5})});
        ASSERT_EQ(tap_load(tap.data(), tap.size()), 1);
    }
};

TEST_F(Flash, BlocksCopiedInOrderAndWrapAround) {
    cpu.IX = 0x8000;
    ASSERT_TRUE(TAP_load2(0x00, 0x8000, 17));
    EXPECT_EQ(mem[2 * 0x4000 + 0], 3);          // header type
    EXPECT_EQ(mem[2 * 0x4000 + 1], 'c');
    EXPECT_EQ(cpu.IX, 0x8000 + 17);
    EXPECT_EQ(cpu.DE, 0);
    EXPECT_EQ(cpu.HL, tap[2 + 18]);                // the checksum byte
    EXPECT_EQ(cpu.BC, 0xCB01);
    EXPECT_EQ(cpu.PC, 0x05E2);
    EXPECT_EQ(TAP_pof, TAP_sof + 21);

    ASSERT_TRUE(TAP_load2(0xFF, 0x9000, 5));
    EXPECT_EQ(mem[2 * 0x4000 + 0x1000 + 4], 5);
    EXPECT_EQ(TAP_pof, TAP_eof);
    ASSERT_TRUE(TAP_load2(0x00, 0x8000, 17));      // starts over
    EXPECT_EQ(TAP_pof, TAP_sof + 21);
}

TEST_F(Flash, MismatchShortBlockAndTopOfMemory) {
    EXPECT_FALSE(TAP_load2(0xFF, 0x8000, 17));     // header where data was wanted: skipped
    EXPECT_EQ(TAP_pof, TAP_sof + 21);

    // Asked for 8 bytes of a 5-byte block: flag bytes first, data at the end.
    ASSERT_TRUE(TAP_load2(0xFF, 0x9000, 8));
    const uint8_t want[] = {0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5};
    EXPECT_EQ(memcmp(mem + 2 * 0x4000 + 0x1000, want, 8), 0);

    // Nothing wraps past 0xFFFF into the ROM page's scratch block.
    TAP_pof = TAP_sof + 21;
    uint8_t scratch0 = dum[0];
    ASSERT_TRUE(TAP_load2(0xFF, 0xFFFE, 5));
    EXPECT_EQ(mem[0 * 0x4000 + 0x3FFE], 1);
    EXPECT_EQ(mem[0 * 0x4000 + 0x3FFF], 2);
    EXPECT_EQ(dum[0], scratch0);

    // Blocks of length 0 and 1 fail and move on.
    bytes odd = {0, 0, 1, 0, 0xFF};
    TAP_sof = TAP_pof = odd.data();
    TAP_eof = odd.data() + odd.size();
    EXPECT_FALSE(TAP_load2(0xFF, 0x8000, 1));
    EXPECT_EQ(TAP_pof, TAP_sof + 2);
    EXPECT_FALSE(TAP_load2(0xFF, 0x8000, 1));
    EXPECT_EQ(TAP_pof, TAP_eof);
    // A length running past the end reads no further than the image.
    bytes cut = {50, 0, 0xFF, 7};
    TAP_sof = TAP_pof = cut.data();
    TAP_eof = cut.data() + cut.size();
    EXPECT_TRUE(TAP_load2(0xFF, 0x8000, 3));
    EXPECT_EQ(mem[2 * 0x4000], 7);
    EXPECT_EQ(TAP_pof, TAP_eof);
    TAP_sof = TAP_pof = TAP_eof = nullptr;
}

TEST_F(Flash, TrapOnlyWithThe48BasicRomPaged) {
    auto trap = [] {
        cpu.PC = 0x056D;
        cpu.AF = 0x1234;
        cpu.AF2 = 0x0001;   // A' = expected flag 0x00, carry set: LOAD
        cpu.IX = 0x8000;
        cpu.DE = 17;
        return rom_patch_trap();
    };
    ASSERT_TRUE(trap());
    EXPECT_EQ(cpu.PC, 0x05E2);
    EXPECT_EQ(cpu.AF, 0x0041);    // A = 0, zero and carry set
    EXPECT_EQ(cpu.AF2, 0x1234);
    EXPECT_EQ(mem[2 * 0x4000 + 1], 'c');

    ASSERT_TRUE(trap());          // data block where a header was wanted
    EXPECT_EQ(cpu.AF & 0x41, 0);  // carry and zero clear: a loading error

    ZX_FLASHLOAD = 0;
    EXPECT_FALSE(trap());
    ZX_FLASHLOAD = 1;

    boot(128, 0);
    ASSERT_EQ(tap_load(tap.data(), tap.size()), 1);
    port_0x7ffd(0x00);            // 128K editor ROM
    EXPECT_FALSE(trap());
    port_0x7ffd(0x10);            // 48 BASIC ROM
    EXPECT_TRUE(trap());
    boot(210, 0);
    ASSERT_EQ(tap_load(tap.data(), tap.size()), 1);
    port_0x1ffd(0x04);
    port_0x7ffd(0x10);            // ROM 3
    EXPECT_TRUE(trap());
    port_0x7ffd(0x00);            // ROM 2
    EXPECT_FALSE(trap());
}

TEST_F(Deck, TurboRomPatchAppliedOnce) {
    for (int model : {48, 128, 300}) {
        boot(model, 0);
        uint8_t* r = rom + (model == 48 ? 0 : model == 128 ? 0x4000 : 0xC000);
        uint8_t orig[4] = {r[0x05A6], r[0x05C7], r[0x05CF], r[0x05D4]};
        rom_patch_turbo();
        EXPECT_EQ(rom_patches & 1, 1);
        EXPECT_EQ(r[0x0572], 0x01); EXPECT_EQ(r[0x0573], 0x00);
        EXPECT_EQ(r[0x0581], 0x4E);
        EXPECT_EQ(r[0x0588], 0x63);
        EXPECT_EQ(r[0x05E8], 0x01);
        rom_patch_turbo();   // guarded: the divided operands are not divided again
        EXPECT_EQ(r[0x05A6], (uint8_t)(orig[0] / 2.6));
        EXPECT_EQ(r[0x05C7], (uint8_t)(orig[1] / 2.6));
        EXPECT_EQ(r[0x05CF], (uint8_t)(orig[2] / 2.6));
        EXPECT_EQ(r[0x05D4], (uint8_t)(orig[3] / 2.6));
    }
}

// The preview strip and the trailing silence, on tapes of runs of pauses,
// stops, pilots and data around the 1,000 cells: against the strip worked out
// element by element (a cell shows the colour of the block it ends in, which
// steps at every stop, 0 where it ends in a pilot, pause or stop; a pause or
// stop also blanks the cell before it).
TEST_F(Deck, PreviewStripAndTrailingStops) {
    uint32_t seed = 12345;
    auto rnd = [&](uint32_t n) { seed = seed * 1103515245u + 12345u; return (seed >> 8) % n; };
    for (int round = 0; round < 60; round++) {
        tape_reset();
        int pieces = 1 + (int)rnd(round < 30 ? 6 : 60);
        for (int p = 0; p < pieces; p++) {
            switch (rnd(5)) {
            case 0: tape_render_pause(1 + (int)rnd(round < 30 ? 40 : 3000)); break;
            case 1: for (uint32_t k = rnd(3) ? 1 : 1 + rnd(3000); k > 0; k--) tape_render_stop(); break;
            case 2: tape_render_pilot(1 + (int)rnd(20000), 2168); break;
            case 3: { uint8_t d[3] = {(uint8_t)rnd(256), 0xFF, 0}; tape_render_data(d, 1 + rnd(3), 8, 855, 1710, 2); break; }
            default: tape_render_pause2(1 + (int)rnd(500), 1); break;
            }
        }
        std::vector<voc_entry> before(voc, voc + voc_len);
        tape_finish();
        ASSERT_EQ(voc_len, (int32_t)before.size() + 1);
        int32_t n = voc_len;
        // The quiet tail, now stops of 1 T-state; everything before it untouched.
        int32_t tail = (int32_t)before.size();
        while (tail > 0 && (before[tail - 1].kind == 'u' || before[tail - 1].kind == 'o')) tail--;
        for (int32_t i = 0; i < (int32_t)before.size(); i++) {
            voc_entry want = before[i];
            if (i >= tail) { want.word = (1u << 14) | (want.word & 0x3FFF); want.kind = 'o'; }
            ASSERT_EQ(memcmp(&voc[i], &want, sizeof want), 0) << "round " << round << " element " << i;
        }
        uint8_t strip[1001];
        memset(strip, 1, sizeof strip);
        int c = 1;
        for (int32_t j = 0; j < n; j++) {
            int cell = (int)((int64_t)j * 1000 / n);
            uint8_t k = voc[j].kind;
            if (k == 'o') c = c % 6 + 1;
            strip[cell] = (uint8_t)c;
            if (k == 'l' || k == 'u' || k == 'o') {
                strip[cell] = 0;
                if (k != 'l' && cell >= 1) strip[cell - 1] = 0;
            }
        }
        ASSERT_EQ(memcmp(strip, tape_preview, sizeof strip), 0) << "round " << round << ", " << n << " elements";
    }
}

}  // namespace
