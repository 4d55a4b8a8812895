// Rendering of TAP, TZX, PZX and CSW images into pulse elements, and their
// behaviour on hostile input.
#include <gtest/gtest.h>
#include <dirent.h>
#include <zlib.h>
#include "fixtures.h"
#include "tape/tzx.h"
#include "tape/pzx.h"
#include "app/config.h"
#include "app/util.h"

namespace {

std::vector<std::string> alerts;

class TapeFormats : public ::testing::Test {
protected:
    void SetUp() override {
        alerts.clear();
        alert_hook = [](const char* t) { alerts.push_back(t); };
        ZX = 48;
        ZX_FLASHLOAD = 0;
        tape_reset();
    }
    void TearDown() override { alert_hook = nullptr; ZX_FLASHLOAD = 1; }
};

const std::string P_HDR = "l2276x8063 n667 n735";   // pilot and syncs before a header
const std::string P_DAT = "l2276x3223 n667 n735";   // ... before a data block

bytes header_block() { return tape_header(0, "prog", 5, 10, 5); }   // 19 bytes, 152 bits
bytes data_block() { return tape_block(0xFF, {1, 2, 3, 4, 5}); }    // 7 bytes, 56 bits

// ---------------------------------------------------------------------------
// TAP

TEST_F(TapeFormats, TapOfTwoBlocksRendersRomTimings) {
    bytes tap = tap_of({header_block(), data_block()});
    ASSERT_EQ(tap_load(tap.data(), tap.size()), 1);
    EXPECT_EQ(deck_summary(), "u100 " + P_HDR + " t*152 u1000 " + P_DAT + " t*56 o1001");
    EXPECT_EQ(tape_num_stops, 1);
    EXPECT_EQ(tape_type, 0);   // program header
    // Flag 0x00: eight 0 bits of two 855 pulses; flag 0xFF: eight 1 bits of two 1710 pulses.
    int32_t hdr_bits = 103, dat_bits = 103 + 152 + 1000 + 3;
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(voc[hdr_bits + i].word, (855u << 14) | 2);
        EXPECT_EQ(voc[dat_bits + i].word, (1710u << 14) | 2);
    }
    // The last data byte (checksum 1^2^3^4^5^0xFF = 0xFE) ends in a 0 bit.
    EXPECT_EQ(voc[dat_bits + 55].word, (855u << 14) | 2);
    EXPECT_EQ(voc[dat_bits + 54].word, (1710u << 14) | 2);
}

TEST_F(TapeFormats, TapRefusedUnlessFirstBlockIsAHeader) {
    bytes good = tap_of({header_block()});
    ASSERT_EQ(tap_load(good.data(), good.size()), 1);
    std::string before = deck_summary();
    bytes bad = tap_of({data_block(), header_block()});
    EXPECT_EQ(tap_load(bad.data(), bad.size()), 0);
    EXPECT_EQ(deck_summary(), before);
    EXPECT_EQ(tap_load(bad.data(), 1), 0);
}

TEST_F(TapeFormats, TapEndsAtShortBlockAndClipsTruncatedOne) {
    bytes tap = tap_of({header_block()});
    put16(tap, 2); tap.push_back(0xFF); tap.push_back(0xFF);   // length 2 ends the tape
    append(tap, tap_of({data_block()}));
    ASSERT_EQ(tap_load(tap.data(), tap.size()), 1);
    EXPECT_EQ(deck_summary(), "u100 " + P_HDR + " t*152 o1001");

    // A block claiming 1000 bytes with 5 present renders those 5 bytes only.
    bytes cut = tap_of({header_block()});
    put16(cut, 1000);
    append(cut, bytes{0xFF, 1, 2, 3, 4});
    ASSERT_EQ(tap_load(cut.data(), cut.size()), 1);
    EXPECT_EQ(deck_summary(), "u100 " + P_HDR + " t*152 u1000 " + P_DAT + " t*40 o1001");
}

// ---------------------------------------------------------------------------
// TZX

bytes pure_tone(uint16_t len, uint16_t count) { bytes b{0x12}; put16(b, len); put16(b, count); return b; }
bytes text_block(const char* t) { bytes b{0x30, (uint8_t)strlen(t)}; append(b, t); return b; }

struct TzxCase {
    const char* name;
    std::vector<bytes> blocks;
    std::string expect;
    int result;
    int model;
};

class TzxRender : public TapeFormats, public ::testing::WithParamInterface<TzxCase> {};

TEST_P(TzxRender, Renders) {
    const TzxCase& c = GetParam();
    ZX = c.model;
    bytes t = tzx_header();
    for (auto& b : c.blocks) append(t, b);
    EXPECT_EQ(tzx_load(t.data(), t.size()), c.result);
    EXPECT_EQ(deck_summary(), c.expect);
    EXPECT_TRUE(alerts.empty());
}

bytes loop_start(uint16_t n) { bytes b{0x24}; put16(b, n); return b; }

bytes generalized_data() {
    // ASD 2 (one bit per symbol), TOTD 12: symbol 0 = 855,855 and symbol 1 = 1710,1710.
    bytes b{0x19};
    bytes body;
    put16(body, 0);                         // pause
    put32(body, 2); body.push_back(2); body.push_back(2);   // TOTP 2, NPP 2, ASP 2
    put32(body, 12); body.push_back(2); body.push_back(2);  // TOTD 12, NPD 2, ASD 2
    body.push_back(0); put16(body, 2168); put16(body, 0);   // pilot symbol: one pulse
    body.push_back(0); put16(body, 667); put16(body, 735);  // sync symbol: two pulses
    body.push_back(0); put16(body, 8063);
    body.push_back(1); put16(body, 1);
    body.push_back(0); put16(body, 855); put16(body, 855);
    body.push_back(0); put16(body, 1710); put16(body, 1710);
    body.push_back(0xA5); body.push_back(0xF0);             // 1010 0101 1111
    put32(b, (uint32_t)body.size());
    append(b, body);
    return b;
}

bytes direct_recording() {
    bytes b{0x15};
    put16(b, 79); put16(b, 1000); b.push_back(3); put24(b, 4);
    append(b, bytes{0xFF, 0x00, 0xAA, 0xE0});
    return b;
}

const std::string TONE = "l2276x100";

INSTANTIATE_TEST_SUITE_P(Blocks, TzxRender, ::testing::Values(
    TzxCase{"FirstProgramHeaderLosesItsPause",
            {tzx_standard(header_block(), 1000), tzx_standard(data_block(), 1000)},
            "u100 " + P_HDR + " t*152 " + P_DAT + " t*56 o1001", 1, 48},
    TzxCase{"LaterProgramHeaderGetsSilenceAndKeepsPause",
            {tzx_standard(data_block(), 0), tzx_standard(data_block(), 0), tzx_standard(header_block(), 1000),
             tzx_standard(data_block(), 0)},
            "u100 " + P_DAT + " t*56 " + P_DAT + " t*56 u50000 " + P_HDR + " t*152 u1000 " + P_DAT + " t*56 o1", 1, 48},
    TzxCase{"LoopOfThreeAroundTwoBlocksAndAStrayLoopEnd",
            {loop_start(3), pure_tone(2168, 100), pure_tone(1000, 5), {0x25}, {0x25}, pure_tone(667, 1)},
            "u100 " + TONE + " l1050x5 " + TONE + " l1050x5 " + TONE + " l1050x5 l700 o1", 1, 48},
    TzxCase{"PauseZeroIsAStopAndASilence", {pure_tone(2168, 100), {0x20, 0, 0}, pure_tone(2168, 100)},
            "u100 " + TONE + " o1 u50000 " + TONE + " o1", 1, 48},
    TzxCase{"StopIn48KOnA48K", {pure_tone(2168, 100), {0x2A, 0, 0, 0, 0}, pure_tone(2168, 100)},
            "u100 " + TONE + " o1 u50000 " + TONE + " o1", 1, 48},
    TzxCase{"StopIn48KOnA128K", {pure_tone(2168, 100), {0x2A, 0, 0, 0, 0}, pure_tone(2168, 100)},
            "u100 " + TONE + " u50000 " + TONE + " o1", 1, 128},
    TzxCase{"PureToneCarriesTheFactor", {pure_tone(2168, 8063)}, "u100 l2276x8063 o1", 1, 48},
    TzxCase{"LongPureToneIsSplit", {pure_tone(2168, 40000)}, "u100 l2276x16383 l2276x16383 l2276x7234 o1", 1, 48},
    TzxCase{"DirectRecordingEndsInAStop", {direct_recording()}, "u100 L*27 o2", 1, 48},
    TzxCase{"GeneralizedData", {generalized_data(), pure_tone(2168, 100)},
            "u100 l2276x8063 l700 l771 n1710 n1710 n855 n855 n1710 n1710 n855 n855 n855 n855 n1710 n1710 n855 n855 "
            "n1710 n1710 n1710 n1710 n1710 n1710 n1710 n1710 n1710 n1710 " + TONE + " o1", 1, 48},
    TzxCase{"SideTextAfterTheSecondBlockWaits",
            {pure_tone(2168, 100), pure_tone(2168, 100), text_block("Side 2"), pure_tone(2168, 100)},
            "u100 " + TONE + " " + TONE + " u50000 " + TONE + " o1", 1, 48},
    TzxCase{"SideTextAsFirstBlockDoesNot", {text_block("Side 2"), pure_tone(2168, 100)},
            "u100 " + TONE + " o1", 1, 48},
    TzxCase{"GlueAfterTheSecondBlockWaits",
            {pure_tone(2168, 100), pure_tone(2168, 100), {0x5A, 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20},
             pure_tone(2168, 100)},
            "u100 " + TONE + " " + TONE + " u50000 " + TONE + " o1", 1, 48},
    TzxCase{"UnknownBlockEndsTheTape", {pure_tone(2168, 100), pure_tone(2168, 100), {0x1A, 1, 2, 3}, pure_tone(667, 1)},
            "u100 " + TONE + " " + TONE + " o1", 0, 48},
    TzxCase{"SkippedBlocksRenderNothing",
            {{0x21, 2, 'g', 'r'}, {0x22}, {0x23, 5, 0}, {0x26, 1, 0, 9, 9}, {0x27}, {0x28, 1, 0, 0},
             {0x32, 2, 0, 0, 0}, {0x33, 1, 0, 0, 0}, {0x34, 0, 0, 0, 0, 0, 0, 0, 0},
             {0x18, 1, 0, 0, 0, 0xEE}, pure_tone(2168, 100)},
            "u100 " + TONE + " o1", 1, 48}),
    [](const ::testing::TestParamInfo<TzxCase>& i) { return std::string(i.param.name); });

TEST_F(TapeFormats, TzxTurboBlockAndSignatureRules) {
    bytes t = tzx_header();
    bytes b{0x11};
    put16(b, 1000); put16(b, 300); put16(b, 400); put16(b, 200); put16(b, 500); put16(b, 20);
    b.push_back(4); put16(b, 0); put24(b, 2); b.push_back(0xF0); b.push_back(0xA0);
    append(t, b);
    ASSERT_EQ(tzx_load(t.data(), t.size()), 1);
    EXPECT_EQ(deck_summary(), "u100 l1050x20 n300 n400 t*12 o1");
    EXPECT_EQ(voc[103].word, (500u << 14) | 2);   // first bit of 0xF0 is 1
    EXPECT_EQ(voc[107].word, (200u << 14) | 2);
    EXPECT_EQ(voc[114].word, (200u << 14) | 2);   // bit 3 of the last byte (used bits 4): 0
    EXPECT_TRUE(tape_has_turbo);

    // Header only: an empty finished tape; a wrong signature changes nothing.
    bytes empty = tzx_header();
    EXPECT_EQ(tzx_load(empty.data(), empty.size()), 1);
    EXPECT_EQ(deck_summary(), "o101");
    bytes wrong = tzx_header();
    wrong[7] = 0;
    EXPECT_EQ(tzx_load(wrong.data(), wrong.size()), 0);
    EXPECT_EQ(deck_summary(), "o101");
}

TEST_F(TapeFormats, TzxSignalLevelForcesTheLevel) {
    bytes t = tzx_header();
    append(t, bytes{0x2B, 1, 0, 0, 0, 1});
    append(t, bytes{0x2B, 1, 0, 0, 0, 0});
    append(t, pure_tone(2168, 2));
    ASSERT_EQ(tzx_load(t.data(), t.size()), 1);
    EXPECT_EQ(deck_summary(), "u100 n1 n1 l2276x2 o1");
    EXPECT_EQ(voc[100].polarity, 3);
    EXPECT_EQ(voc[101].polarity, 2);
    EXPECT_EQ(voc[102].polarity, 0);
}

TEST_F(TapeFormats, TzxGeneralizedOtherWidthsDecodedAndWarned) {
    // ASD 3 needs 2 bits per symbol: 01 10 00 10 selects symbols 1, 2, 0, 2.
    bytes b{0x19}, body;
    put16(body, 0);
    put32(body, 0); body.push_back(0); body.push_back(0);
    put32(body, 4); body.push_back(1); body.push_back(3);
    for (uint16_t len : {100, 200, 300}) { body.push_back(0); put16(body, len); }
    body.push_back(0x62);
    put32(b, (uint32_t)body.size());
    append(b, body);
    bytes t = tzx_header();
    append(t, b);
    append(t, pure_tone(1000, 1));
    ASSERT_EQ(tzx_load(t.data(), t.size()), 1);
    EXPECT_EQ(deck_summary(), "u100 n200 n300 n100 n300 l1050 o1");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "Report this tape: TZX block $19 not fully supported.");
}

TEST_F(TapeFormats, TzxMessageBlockIsShown) {
    bytes t = tzx_header();
    append(t, bytes{0x31, 5, 6}); append(t, "Hello!");
    append(t, pure_tone(2168, 1));
    ASSERT_EQ(tzx_load(t.data(), t.size()), 1);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "Hello!");

    // Inside a loop the message is shown once, not once per pass.
    alerts.clear();
    bytes l = tzx_header();
    append(l, loop_start(1000));
    append(l, pure_tone(2168, 1));
    append(l, bytes{0x31, 5, 2, 'H', 'i'});
    append(l, bytes{0x25});
    ASSERT_EQ(tzx_load(l.data(), l.size()), 1);
    EXPECT_EQ(count_kind('l'), 1000);
    EXPECT_EQ(alerts.size(), 1u);
}

// Every block id cut short, or with length fields far past the end of the image.
TEST_F(TapeFormats, TzxTruncatedBlocksDoNotReadPastTheImage) {
    const uint8_t ids[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x20, 0x21, 0x22, 0x23,
                           0x24, 0x25, 0x26, 0x27, 0x28, 0x2A, 0x2B, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x40, 0x5A};
    for (uint8_t id : ids) {
        for (int fill_byte : {0x00, 0xFF}) {
            for (size_t extra = 0; extra < 24; extra += 3) {
                // Exact-size heap buffer so the sanitizer sees any read past it.
                bytes t = tzx_header();
                t.push_back(id);
                fill(t, extra, (uint8_t)fill_byte);
                std::vector<uint8_t> exact(t);
                int r = tzx_load(exact.data(), exact.size());
                EXPECT_TRUE(r == 0 || r == 1) << "id " << (int)id << ": " << r;
                EXPECT_EQ(voc[voc_len - 1].kind, 'o') << "id " << (int)id;
            }
        }
    }
}

TEST_F(TapeFormats, TzxEndlessLoopsTerminate) {
    // 65535 passes over blocks that render nothing.
    bytes t = tzx_header();
    append(t, pure_tone(2168, 1)); append(t, pure_tone(2168, 1)); append(t, pure_tone(2168, 1));
    append(t, loop_start(65535));
    for (int i = 0; i < 1000; i++) append(t, bytes{0x22});
    append(t, bytes{0x25});
    EXPECT_EQ(tzx_load(t.data(), t.size()), 1);
    EXPECT_EQ(deck_summary(), "u100 l2276 l2276 l2276 o1");

    // Nested loop starts: the inner one takes over, the outer end is skipped.
    bytes n = tzx_header();
    append(n, loop_start(65535)); append(n, loop_start(2)); append(n, pure_tone(2168, 1));
    append(n, bytes{0x25}); append(n, bytes{0x25});
    EXPECT_EQ(tzx_load(n.data(), n.size()), 1);
    EXPECT_EQ(deck_summary(), "u100 l2276 l2276 o1");

    // 65535 passes of one pulse and 100,000 blocks that render nothing: a walk
    // of 6.5 billion blocks. Two passes are walked, the rest copied from the
    // second; the same shape in a kilobyte loads the same way.
    for (size_t nothing : {100000, 1000}) {
        bytes big = tzx_header();
        append(big, loop_start(65535));
        append(big, pure_tone(2168, 1));
        fill(big, nothing, 0x22);
        append(big, bytes{0x25});
        EXPECT_EQ(tzx_load(big.data(), big.size()), 1) << nothing;
        EXPECT_EQ(count_kind('l'), 65535) << nothing;
        EXPECT_TRUE(alerts.empty());
    }
    // 30,000 passes over four blocks.
    bytes fits = tzx_header();
    append(fits, loop_start(30000));
    append(fits, pure_tone(2168, 1));
    fill(fits, 2, 0x22);
    append(fits, bytes{0x25});
    EXPECT_EQ(tzx_load(fits.data(), fits.size()), 1);
    EXPECT_EQ(count_kind('l'), 30000);
}

// A loop renders what its passes written out one after another render: the
// pulses, pauses, stops (and their count), data and generalized blocks, whose
// levels come from the block.
TEST_F(TapeFormats, TzxLoopRendersAsItsPassesWrittenOut) {
    bytes gen = {0x19, 0, 0, 0, 0, 0, 0,   // length (unused), no pause
                 2, 0, 0, 0, 2, 1,         // two pilot entries, two pulses each, one symbol
                 0, 0, 0, 0, 0, 0};        // no data
    append(gen, bytes{0x02, 0x10, 0x02, 0x20, 0x03});   // symbol: force low, 528 and 800 T-states
    append(gen, bytes{0, 3, 0, 0, 1, 0});               // the symbol 3 times, then once
    bytes body;
    append(body, pure_tone(2168, 3));
    append(body, bytes{0x13, 2, 0x10, 0x02, 0x20, 0x03});
    append(body, bytes{0x14, 0x57, 0x03, 0xAE, 0x06, 6, 0x0A, 0x00, 2, 0, 0});
    append(body, bytes{0xA5, 0x0F});
    append(body, bytes{0x20, 0, 0});    // stop (and 50 s of silence)
    append(body, bytes{0x20, 7, 0});    // 7 ms pause
    append(body, gen);
    append(body, bytes{0x22});
    for (int passes : {1, 2, 3, 4}) {
        bytes looped = tzx_header(), unrolled = tzx_header();
        for (bytes* t : {&looped, &unrolled}) { append(*t, pure_tone(2168, 1)); append(*t, pure_tone(2168, 1)); }
        append(looped, loop_start((uint16_t)passes));
        append(looped, body);
        append(looped, bytes{0x25});
        for (int i = 0; i < passes; i++) append(unrolled, body);
        ASSERT_EQ(tzx_load(unrolled.data(), unrolled.size()), 1) << passes;
        std::vector<voc_entry> want(voc, voc + voc_len);
        int stops = tape_num_stops;
        ASSERT_EQ(tzx_load(looped.data(), looped.size()), 1) << passes;
        ASSERT_EQ(voc_len, (int32_t)want.size()) << passes;
        EXPECT_EQ(memcmp(voc, want.data(), want.size() * sizeof(voc_entry)), 0) << passes;
        EXPECT_EQ(tape_num_stops, stops) << passes;
        EXPECT_GE(stops, passes);
    }
}

TEST_F(TapeFormats, TapeTooLongForTheDeckIsRefused) {
    // 65535 passes of a 65.5 second pause: about 4 billion elements, from an
    // image large enough (400 KB of group ends) that only the deck's size stops it.
    bytes t = tzx_header();
    fill(t, 400000, 0x22);
    append(t, loop_start(65535));
    append(t, bytes{0x20, 0xFF, 0xFF});
    append(t, bytes{0x25});
    EXPECT_EQ(tzx_load(t.data(), t.size()), 0);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("too long"), std::string::npos);
    EXPECT_EQ(voc_len, 100);   // the deck is left empty, not half-filled
    EXPECT_FALSE(tape_inserted());
}

// A few bytes may not ask for millions of elements: what an image renders is
// bounded by its size, and a tape asking for more is refused with a message
// before it is rendered, leaving the deck empty.
TEST_F(TapeFormats, ElementsAreBoundedByTheImageSize) {
    struct Case { const char* what; bytes block; size_t copies; };
    bytes gen{0x19}, body;
    put16(body, 0);
    put32(body, 3); body.push_back(2); body.push_back(1);   // 3 entries of a 2-pulse symbol
    put32(body, 0); body.push_back(0); body.push_back(2);
    body.push_back(0); put16(body, 600); put16(body, 700);
    for (int i = 0; i < 3; i++) { body.push_back(0); put16(body, 0xFFFF); }
    put32(gen, (uint32_t)body.size());
    append(gen, body);
    const Case cases[] = {
        {"stop blocks, 50,000 pauses each", {0x20, 0, 0}, 340},
        {"pauses of 65.5 s", {0x20, 0xFF, 0xFF}, 340},
        {"empty standard blocks with long pauses", {0x10, 0xFF, 0xFF, 0, 0}, 204},
        {"a 2-pulse symbol 65,535 times per entry", gen, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alerts.clear();
        bytes t = tzx_header();
        for (size_t i = 0; i < c.copies; i++) append(t, c.block);
        EXPECT_EQ(tzx_load(t.data(), t.size()), 0);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_NE(alerts[0].find("damaged"), std::string::npos) << alerts[0];
        EXPECT_EQ(voc_len, 100);
    }
    // Two of the same blocks are a tape.
    bytes few = tzx_header();
    for (int i = 0; i < 2; i++) append(few, bytes{0x20, 0, 0});
    EXPECT_EQ(tzx_load(few.data(), few.size()), 1);
    EXPECT_EQ(count_kind('u') + count_kind('o'), 100 + 2 * 50001 + 1);
}

// A pilot symbol of several pulses repeated: every repetition in order.
TEST_F(TapeFormats, GeneralizedPilotRepeatsItsSymbol) {
    bytes gen{0x19}, body;
    put16(body, 0);
    put32(body, 2); body.push_back(3); body.push_back(1);   // 2 entries, symbols of 3 pulses
    put32(body, 0); body.push_back(0); body.push_back(2);
    body.push_back(0); put16(body, 600); put16(body, 0); put16(body, 700);   // a zero pulse is no pulse
    body.push_back(0); put16(body, 5);
    body.push_back(0); put16(body, 2);
    put32(gen, (uint32_t)body.size());
    append(gen, body);
    bytes t = tzx_header();
    append(t, gen);
    ASSERT_EQ(tzx_load(t.data(), t.size()), 1);
    std::string want = "u100";
    for (int i = 0; i < 7; i++) want += " l630 l735";
    EXPECT_EQ(deck_summary(), want + " o1");
}

TEST_F(TapeFormats, GeneralizedDataWithHugeCountsStaysInBounds) {
    bytes b{0x19}, body;
    put16(body, 0);
    put32(body, 0xFFFFFFFF); body.push_back(255); body.push_back(0);
    put32(body, 0xFFFFFFFF); body.push_back(255); body.push_back(0);
    body.push_back(0); put16(body, 1000);
    put32(b, 0xFFFFFFFF);
    append(b, body);
    bytes t = tzx_header();
    append(t, b);
    std::vector<uint8_t> exact(t);
    // The block's length runs past the image: what is there renders (no
    // symbol has a pulse), and nothing of 4 billion symbols is made up.
    EXPECT_EQ(tzx_load(exact.data(), exact.size()), 1);
    EXPECT_LT(voc_len, 1000);
    EXPECT_EQ(voc[voc_len - 1].kind, 'o');
}

// ---------------------------------------------------------------------------
// PZX

bytes pzx_block(const char* tag, const bytes& data) {
    bytes b;
    append(b, tag);
    put32(b, (uint32_t)data.size());
    append(b, data);
    return b;
}

bytes pzx_of(const std::vector<bytes>& blocks, uint8_t major = 1) {
    bytes t = pzx_block("PZXT", {major, 0});
    for (auto& b : blocks) append(t, b);
    return t;
}

bytes words(std::initializer_list<uint16_t> w) {
    bytes b;
    for (uint16_t v : w) put16(b, v);
    return b;
}

TEST_F(TapeFormats, PzxPulsesAllCarryTheFactor) {
    bytes t = pzx_of({pzx_block("PULS", words({0x9F7F, 0x0878, 0x029B, 0x02DF}))});
    ASSERT_EQ(pzx_load(t.data(), t.size()), 1);
    EXPECT_EQ(deck_summary(), "u100 l2276x8063 l700 l771 o1");
    EXPECT_TRUE(tape_has_turbo);
}

TEST_F(TapeFormats, PzxLongPulseIsSplitWithoutExtraEdges) {
    // One pulse of 1,000,000 T-states (31-bit form) x 1.05 = 1,050,000: four full pieces and the rest.
    bytes t = pzx_of({pzx_block("PULS", words({0x8001, 0x800F, 0x4240}))});
    ASSERT_EQ(pzx_load(t.data(), t.size()), 1);
    EXPECT_EQ(deck_summary(), "u100 l262143 l262143 l262143 l262143 l1428 o1");
    for (int i = 100; i < 104; i++) EXPECT_EQ(voc[i].polarity, 1);   // keep the level
    EXPECT_EQ(voc[104].polarity, 0);                                 // the edge at the end
}

TEST_F(TapeFormats, PzxDataBitsPausesAndStops) {
    bytes data;
    put32(data, 8); put16(data, 945); data.push_back(2); data.push_back(2);
    append(data, words({855, 855, 1710, 1710}));
    data.push_back(0xA5);
    bytes paus;
    put32(paus, 3500000);
    bytes t = pzx_of({pzx_block("DATA", data), pzx_block("PAUS", paus), pzx_block("STOP", words({1})),
                      pzx_block("BRWS", bytes{'h', 'i'}), pzx_block("XTRA", bytes{1, 2, 3}),
                      pzx_block("PULS", words({2168}))});
    ASSERT_EQ(pzx_load(t.data(), t.size()), 1);
    EXPECT_EQ(deck_summary(), "u100 L*17 u1000 o1 l2276 o1");
    // 1 0 1 0 ...: 1710,1710 then 855,855; each pulse forces the level opposite to the last.
    EXPECT_EQ(voc[100].word, (1710u << 14) | 1);
    EXPECT_EQ(voc[102].word, (855u << 14) | 1);
    for (int i = 0; i < 17; i++) EXPECT_EQ(voc[100 + i].polarity, i % 2 ? 2 : 3);
    EXPECT_EQ(voc[116].word, (945u << 14) | 1);
    EXPECT_EQ(voc[117].polarity, 2);   // pause, low

    ZX = 128;   // a 48K-only stop is nothing on the 128K
    ASSERT_EQ(pzx_load(t.data(), t.size()), 1);
    EXPECT_EQ(deck_summary(), "u100 L*17 u1000 l2276 o1");
}

TEST_F(TapeFormats, PzxZeroPulseJoinsNeighbours) {
    bytes data;
    put32(data, 0x80000001); put16(data, 0); data.push_back(3); data.push_back(3);
    append(data, words({100, 0, 50, 100, 0, 50}));
    data.push_back(0x00);
    bytes t = pzx_of({pzx_block("DATA", data)});
    ASSERT_EQ(pzx_load(t.data(), t.size()), 1);
    EXPECT_EQ(voc[100].word, (150u << 14) | 1);
    EXPECT_EQ(voc[100].polarity, 2);   // initial level high: the first edge goes low
    EXPECT_EQ(voc_len, 100 + 2 + 1);
}

TEST_F(TapeFormats, PzxVersionAndTruncation) {
    bytes t = pzx_of({pzx_block("PULS", words({2168}))}, 2);
    EXPECT_EQ(pzx_load(t.data(), t.size()), 0);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "invalid pzx version found (2,0)");
    EXPECT_EQ(voc_len, 100);

    // Sizes past the end, odd PULS sizes, DATA shorter than its pulse tables.
    bytes cut = pzx_of({});
    append(cut, "PULS"); put32(cut, 1000); append(cut, words({0x8005}));
    std::vector<uint8_t> exact(cut);
    EXPECT_EQ(pzx_load(exact.data(), exact.size()), 1);
    bytes bad;
    put32(bad, 0x7FFFFFFF); put16(bad, 0); bad.push_back(255); bad.push_back(255);
    bytes t2 = pzx_of({pzx_block("DATA", bad), pzx_block("PAUS", {1}), pzx_block("STOP", {})});
    std::vector<uint8_t> exact2(t2);
    EXPECT_EQ(pzx_load(exact2.data(), exact2.size()), 1);
    EXPECT_EQ(pzx_load((const uint8_t*)"PZX", 3), 0);
}

// ---------------------------------------------------------------------------
// CSW

bytes csw1(const bytes& rle, uint16_t rate, uint8_t flags, uint8_t minor = 1, uint8_t compression = 1) {
    bytes t;
    append(t, "Compressed Square Wave");
    t.push_back(0x1A); t.push_back(1); t.push_back(minor);
    put16(t, rate); t.push_back(compression); t.push_back(flags);
    fill(t, 3, 0);   // reserved: data starts at 32
    append(t, rle);
    return t;
}

bytes csw2(const bytes& packed, uint32_t rate, uint32_t pulses, uint8_t compression) {
    bytes t;
    append(t, "Compressed Square Wave");
    t.push_back(0x1A); t.push_back(2); t.push_back(0);
    put32(t, rate); put32(t, pulses); t.push_back(compression); t.push_back(0); t.push_back(3);
    fill(t, 16, ' ');
    fill(t, 3, 0xEE);   // header extension
    append(t, packed);
    return t;
}

bytes rle_sample() {
    bytes r{10, 20, 0};
    put32(r, 40000);   // longer than one element holds
    r.push_back(5);
    return r;
}

void expect_sample_tape() {
    EXPECT_EQ(deck_summary(), "u100 L*6 o1");
    const uint32_t t = 79;   // 3483900 / 44100
    EXPECT_EQ(voc[100].word, (t << 14) | 10);
    EXPECT_EQ(voc[101].word, (t << 14) | 20);
    EXPECT_EQ(voc[102].word, (t << 14) | 16383);
    EXPECT_EQ(voc[104].word, (t << 14) | 7234);
    EXPECT_EQ(voc[105].word, (t << 14) | 5);
    const int pol[] = {2, 3, 2, 2, 2, 3};
    for (int i = 0; i < 6; i++) EXPECT_EQ(voc[100 + i].polarity, pol[i]) << i;
}

TEST_F(TapeFormats, Csw1RunLengths) {
    bytes t = csw1(rle_sample(), 44100, 0);
    ASSERT_EQ(csw_load(t.data(), t.size()), 1);
    expect_sample_tape();
    EXPECT_TRUE(tape_has_turbo);
    bytes high = csw1({10}, 44100, 1);
    ASSERT_EQ(csw_load(high.data(), high.size()), 1);
    EXPECT_EQ(voc[100].polarity, 3);
}

TEST_F(TapeFormats, Csw2InflatesPastItsStatedPulseCount) {
    bytes rle = rle_sample();
    uLongf n = compressBound(rle.size());
    bytes packed(n);
    ASSERT_EQ(compress(packed.data(), &n, rle.data(), rle.size()), Z_OK);
    packed.resize(n);
    bytes t = csw2(packed, 44100, 4, 2);   // 4 pulses, but 8 bytes of RLE
    ASSERT_EQ(csw_load(t.data(), t.size()), 1);
    expect_sample_tape();
    bytes plain = csw2(rle, 44100, 4, 1);
    ASSERT_EQ(csw_load(plain.data(), plain.size()), 1);
    expect_sample_tape();

    // Far more RLE than the stated count: the buffer grows several times.
    bytes big(150000, 3);
    n = compressBound(big.size());
    packed.assign(n, 0);
    ASSERT_EQ(compress(packed.data(), &n, big.data(), big.size()), Z_OK);
    packed.resize(n);
    bytes t2 = csw2(packed, 44100, 1, 2);
    ASSERT_EQ(csw_load(t2.data(), t2.size()), 1);
    EXPECT_EQ(deck_summary(), "u100 L*150000 o1");

    // Four times that from a file of much the same size is more than its bytes can describe.
    bytes twice(600000, 3);
    n = compressBound(twice.size());
    packed.assign(n, 0);
    ASSERT_EQ(compress(packed.data(), &n, twice.data(), twice.size()), Z_OK);
    packed.resize(n);
    bytes t3 = csw2(packed, 44100, 1, 2);
    EXPECT_EQ(csw_load(t3.data(), t3.size()), 0);
    EXPECT_EQ(voc_len, 100);
}

TEST_F(TapeFormats, CswErrorsLeaveTheDeckAlone) {
    bytes tap = tap_of({header_block()});
    ASSERT_EQ(tap_load(tap.data(), tap.size()), 1);
    std::string before = deck_summary();
    bytes garbage(40, 0x55);
    struct { bytes image; const char* message; } cases[] = {
        {csw1({10}, 44100, 0, 10), "error: unknown .csw version"},
        {csw1({10}, 44100, 0, 1, 3), "error: unsupported .csw compression method (3)"},
        {csw2(garbage, 44100, 10, 2), "error: cant decompress csw2 file"},
        {csw1({10}, 0, 0), "error: invalid .csw sample rate (0 Hz)"},
    };
    for (auto& c : cases) {
        alerts.clear();
        EXPECT_EQ(csw_load(c.image.data(), c.image.size()), 0);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0], c.message);
        EXPECT_EQ(deck_summary(), before);
    }
    bytes shortimg = csw1({}, 44100, 0);
    shortimg.resize(31);
    EXPECT_EQ(csw_load(shortimg.data(), shortimg.size()), 0);
    // A long-pulse marker with its count cut off ends the data.
    bytes cut = csw1({10, 0, 1, 2}, 44100, 0);
    std::vector<uint8_t> exact(cut);
    EXPECT_EQ(csw_load(exact.data(), exact.size()), 1);
    EXPECT_EQ(deck_summary(), "u100 L*1 o1");
}

// ---------------------------------------------------------------------------
// Files from other projects' test suites: each loader either renders the pulses
// the file describes or refuses it and leaves the deck as it was.

TEST_F(TapeFormats, ConformanceFilesRenderWhatTheyDescribe) {
    std::string dir = std::string(ORBELUNE_SHARED_DIR) + "/conformance/formats";
    DIR* d = opendir(dir.c_str());
    if (!d) GTEST_SKIP() << "no conformance files at " << dir;
    closedir(d);
    const std::string EMPTY = "u100", ENDED = "o101";  // a fresh deck; the same once the tape has ended
    struct Case {
        const char* file;
        const char* loader;  // the one that takes it, or null when every loader refuses it
        int rc;
        std::string deck;
    } cases[] = {
        // 0x15 direct recording of no samples: its stop element, then the end.
        {"empty-drb.tzx", "tzx", 1, "o102"},
        // Information blocks cut short or claiming more strings than they hold: no pulses.
        {"invalid-archiveinfo.tzx", "tzx", 1, ENDED},
        {"invalid-custominfo.tzx", "tzx", 1, ENDED},
        {"invalid-hardwareinfo.tzx", "tzx", 1, ENDED},
        // 0x19 claiming 2^30 one-bit symbols with one data byte present: the 8 symbols
        // there, each symbol 0 being two 1710 T-state pulses.
        {"invalid-gdb.tzx", "tzx", 1, "u100 n1710 n1710 n1710 n1710 n1710 n1710 n1710 n1710 n1710 n1710 n1710 n1710 n1710 n1710 n1710 n1710 o1"},
        // An unknown block id ends the tape and the parser says so.
        {"invalid.tzx", "tzx", 0, ENDED},
        // The jump is not followed: both tones of 678 pulses of 303 T-states play.
        {"jump.tzx", "tzx", 1, "u100 l318x678 l318x678 o1"},
        {"loop.tzx", "tzx", 1, ENDED},                        // a loop around nothing
        {"loop2.tzx", "tzx", 1, "u100 l878x185 l878x185 o1"},  // a tone of 185 pulses of 837, twice
        {"loopend.tzx", "tzx", 1, ENDED},                     // a loop end with no loop open
        // Turbo block with no pilot and no data: the two syncs and the 1000 ms pause.
        {"turbo-zeropilot.tzx", "tzx", 1, "u100 n667 n735 o1001"},
        // A first block of length 0 ends the TAP before any header.
        {"invalid-warajevo-blockoffset.tap", nullptr, 0, EMPTY},
        // A compressed CSW with no data.
        {"empty.csw", nullptr, 0, EMPTY},
        // Snapshots are no tapes.
        {"empty.szx", nullptr, 0, EMPTY},
        {"invalid.szx", nullptr, 0, EMPTY},
        {"empty.z80", nullptr, 0, EMPTY},
        {"plus3.z80", nullptr, 0, EMPTY},
        {"sp-2000.sna.gz", nullptr, 0, EMPTY},
        {"sp-ffff.sna.gz", nullptr, 0, EMPTY},
    };
    struct Loader {
        const char* name;
        int (*load)(const uint8_t*, size_t);
    } loaders[] = {{"tap", tap_load}, {"tzx", tzx_load}, {"pzx", pzx_load}, {"csw", csw_load}};
    for (const Case& c : cases) {
        size_t size = 0;
        char* data = readfile((dir + "/" + c.file).c_str(), &size);
        ASSERT_NE(data, nullptr) << "missing conformance file " << c.file;
        std::vector<uint8_t> exact(data, data + size);
        free(data);
        for (int model : {48, 128}) {
            ZX = model;
            for (const Loader& l : loaders) {
                SCOPED_TRACE(testing::Message() << c.file << " through " << l.name << " on the " << model << "K");
                tape_reset();
                bool mine = c.loader && strcmp(c.loader, l.name) == 0;
                EXPECT_EQ(l.load(exact.data(), exact.size()), mine ? c.rc : 0);
                EXPECT_EQ(deck_summary(), mine ? c.deck : EMPTY);
            }
        }
    }
}

}  // namespace
