// (The 16K has no RAM above 0x7FFF for them; its ULA is the 48K's.)
// Timing programs of the kind real software runs to tell the models apart
// and to race the beam: they synchronise to the frame interrupt with HALT
// under IM 2 and measure everything else with delay loops, by where the next
// interrupt lands in a slide of NOPs. The figures they must find are the real
// machines' (early timing): frames of 69,888 / 70,908 / 71,680 T-states, the
// first contended T-state 14,335 / 14,361 / 14,365 with the delays
// 6,5,4,3,2,1,0,0 (1,0,7,6,5,4,3,2 on the +2A/+3), the four I/O contention
// patterns and the floating bus from 14,338 / 14,364, all counted from the
// first instruction boundary that takes the interrupt.
#include <gtest/gtest.h>
#include <vector>
#include "machine_test_util.h"

namespace {

// ---- a little code assembler ----

struct code {
    std::vector<uint8_t> b;
    int t = 0;  // T-states of the code, run from uncontended memory
    code& op(int tstates, std::initializer_list<uint8_t> bytes) {
        for (uint8_t x : bytes) b.push_back(x);  // (insert draws a false -Wnonnull from GCC 12)
        t += tstates;
        return *this;
    }
    code& nop() { return op(4, {0x00}); }
    // Exactly n T-states (n = 0 or n >= 9); clobbers A, BC and the flags.
    code& delay(int n) {
        if (n >= 80) {
            // LD BC,k; loop: DEC BC; LD A,B; OR C; JR NZ,loop  = 26k + 5
            int k = (n - 5 - 12) / 26;
            op(10, {0x01, uint8_t(k), uint8_t(k >> 8)});
            op(26 * k - 5, {0x0B, 0x78, 0xB1, 0x20, 0xFB});
            n -= 26 * k + 5;
        }
        switch (n & 3) {
        case 1: op(9, {0xED, 0x57}); n -= 9; break;  // LD A,I
        case 2: op(6, {0x03}); n -= 6; break;        // INC BC
        case 3: op(7, {0x3E, 0x00}); n -= 7; break;  // LD A,0
        default: break;
        }
        EXPECT_GE(n, 0);
        while (n > 0) {
            nop();
            n -= 4;
        }
        return *this;
    }
    code& append(const code& c) {
        b.insert(b.end(), c.b.begin(), c.b.end());
        t += c.t;
        return *this;
    }
    void poke(uint16_t at) const {
        for (size_t i = 0; i < b.size(); i++) poke_bytes(uint16_t(at + i), {b[i]});
    }
};

constexpr uint16_t kIsr = 0xA000, kSecond = 0xB000, kFlag = 0xB800, kResult = 0xB802, kDone = 0xB804,
                   kValue = 0xB806;
constexpr int kIsrHead = 44;  // T-states of the handler before the body
constexpr int kSlide = 1400;  // NOPs after the body
constexpr int kLeft = 1500;   // T-states the probes leave before the next interrupt

void (*prepare)(void);  // sets up memory after the boot, before the program runs

// DI; SP and IM 2 with I = 0x90 (the vector at 0x90FF).
code im2_setup() {
    code c;
    c.op(4, {0xF3})                  // DI
        .op(10, {0x31, 0xF0, 0xBF})  // LD SP,0xBFF0
        .op(7, {0x3E, 0x90})         // LD A,0x90
        .op(9, {0xED, 0x47})         // LD I,A
        .op(8, {0xED, 0x5E});        // IM 2
    return c;
}

// The program the probes start with: IM 2, the flag cleared, EI; HALT.
code main_program() {
    code c = im2_setup();
    c.op(4, {0xAF})                                // XOR A
        .op(13, {0x32, kFlag & 0xFF, kFlag >> 8})  // LD (flag),A
        .op(4, {0xFB})                             // EI
        .op(4, {0x76});                            // HALT
    return c;
}

// The handler's first kIsrHead T-states: its first entry sets the flag and
// goes on, a later one jumps to kSecond.
code isr_head() {
    code c;
    c.op(13, {0x3A, kFlag & 0xFF, kFlag >> 8})         // LD A,(flag)
        .op(4, {0xB7})                                  // OR A
        .op(10, {0xC2, kSecond & 0xFF, kSecond >> 8})   // JP NZ,second
        .op(4, {0x3C})                                  // INC A
        .op(13, {0x32, kFlag & 0xFF, kFlag >> 8});      // LD (flag),A
    return c;
}

// Loads the program and runs it: main enables IM 2 and HALTs; the handler's
// first entry runs `body`, a padding of 12 + r T-states and EI, then a slide
// of NOPs; its second entry stores the interrupted address and stops. Returns
// how many NOPs of the slide ran, or -1.
int run_once(int model, int late, const code& body, int r) {
    boot_model(model);
    if (prepare) prepare();
    ZX_LATE = late;
    code isr = isr_head();
    EXPECT_EQ(isr.t, kIsrHead);
    isr.append(body).delay(12 + r).op(4, {0xFB});             // EI
    const uint16_t slide = uint16_t(kIsr + isr.b.size());
    for (int i = 0; i < kSlide; i++) isr.nop();
    isr.op(12, {0x18, 0xFE});                                 // JR $
    code second;
    second.op(10, {0xE1})                                     // POP HL
        .op(16, {0x22, kResult & 0xFF, kResult >> 8})         // LD (result),HL
        .op(7, {0x3E, 0x01})
        .op(13, {0x32, kDone & 0xFF, kDone >> 8})             // LD (done),A
        .op(4, {0xF3}).op(4, {0x76});                         // DI; HALT
    EXPECT_LT(kIsr + isr.b.size(), (size_t)kSecond);
    main_program().poke(0x8000);
    isr.poke(kIsr);
    second.poke(kSecond);
    poke_bytes(0x90FF, {kIsr & 0xFF, kIsr >> 8});
    poke_bytes(kDone, {0});
    start_at(0x8000);
    for (int f = 0; f < 6 && !peek_byte(kDone); f++) frame(-1, 1);
    ZX_LATE = 0;
    if (!peek_byte(kDone)) return -1;
    return peek_word(kResult) - slide;
}

// T-states from the end of `body`'s nominal time to the next frame's first
// interrupt, less the handler's fixed overhead: the four runs with 0-3 more
// T-states of padding give it to the T-state (n NOPs ran when the slide met
// the interrupt; one run more than the others for each T-state of remainder).
int time_left(int model, int late, const code& body) {
    int j[4], lo = 1 << 30;
    for (int r = 0; r < 4; r++) {
        j[r] = run_once(model, late, body, r);
        EXPECT_GT(j[r], 1) << "the slide must start well before the interrupt";
        EXPECT_LT(j[r], kSlide);
        lo = std::min(lo, j[r]);
    }
    int more = 0;
    for (int r = 0; r < 4; r++) more += j[r] > lo;
    // From the slide's start: 4 * lo + more; the slide starts kIsrHead +
    // body + 12 + 4 T-states after the handler's entry.
    return 4 * lo + more + 16;
}

struct model_timing {
    int model;
    int frame;       // T-states per frame
    int line;        // T-states per line
    int contended;   // first contended T-state (-1: none)
    int pattern[8];  // delays in each group of 8
    int floating;    // first floating-bus byte (-1: not this mechanism)
};
const model_timing k48 = {48, 69888, 224, 14335, {6, 5, 4, 3, 2, 1, 0, 0}, 14338};
const model_timing k128 = {128, 70908, 228, 14361, {6, 5, 4, 3, 2, 1, 0, 0}, 14364};
const model_timing kPlus2 = {200, 70908, 228, 14361, {6, 5, 4, 3, 2, 1, 0, 0}, 14364};
const model_timing kPlus2A = {210, 70908, 228, 14365, {1, 0, 7, 6, 5, 4, 3, 2}, -1};
const model_timing kPlus3 = {300, 70908, 228, 14365, {1, 0, 7, 6, 5, 4, 3, 2}, -1};
const model_timing kPentagon = {129, 71680, 224, -1, {}, -1};

// The published delay for an access starting at T-state t of the frame.
int delay_at(const model_timing& m, int t, int late = 0) {
    if (m.contended < 0) return 0;
    int rel = t - m.contended - late;
    if (rel < 0) return 0;
    int line = rel / m.line, in = rel % m.line;
    if (line >= 192 || in >= 128) return 0;
    return m.pattern[in & 7];
}

// Where the handler starts in the frame: found from the time left until the
// next interrupt after a plain delay, with the frame length measured.
struct sync_point {
    int frame;  // measured T-states per frame
    int entry;  // T-state of the frame at which the handler starts
};
sync_point synchronise(int model) {
    const int d1 = 68500, d2 = d1 + 70000;
    code a, b;
    a.delay(d1);
    b.delay(d2);
    int x1 = time_left(model, 0, a), x2 = time_left(model, 0, b);
    sync_point s;
    // x = frames ahead * F - entry - kIsrHead - delay
    s.frame = x2 - x1 + (d2 - d1);
    s.entry = s.frame - x1 - kIsrHead - d1;
    return s;
}

TEST(UlaTiming, FrameLengthMeasuredWithDelayLoopsOnEveryModel) {
    for (const model_timing* m : {&k48, &k128, &kPlus2, &kPlus2A, &kPlus3, &kPentagon}) {
        SCOPED_TRACE(m->model);
        sync_point s = synchronise(m->model);
        EXPECT_EQ(s.frame, m->frame);
        EXPECT_EQ(s.frame % 4, 0);
        // HALT takes the interrupt within its 4-T-state refetch, and the IM 2
        // response (acknowledge, push, vector) lasts 19 T-states.
        EXPECT_GE(s.entry, 19);
        EXPECT_LE(s.entry, 22);
    }
}

// Pads a probe so that, without contention, kLeft T-states would be left
// before the next interrupt; returns the T-states the probe waited.
int waited(int model, int late, const sync_point& s, code c) {
    c.delay(s.frame - s.entry - kIsrHead - kLeft - c.t);
    return kLeft - time_left(model, late, c);
}

// The extra T-states LD A,(HL) spends when its read starts at T-state t.
struct read_probe {
    int model, late;
    sync_point s;
    read_probe(int model_, int late_) : model(model_), late(late_), s(synchronise(model_)) {}
    int extra(int t, uint16_t hl = 0x4000) {
        code c;
        // LD HL,hl; delay; LD A,(HL): the read's first T-state is 4 in.
        c.op(10, {0x21, uint8_t(hl), uint8_t(hl >> 8)});
        c.delay(t - 4 - 10 - s.entry - kIsrHead).op(7, {0x7E});
        return waited(model, late, s, c);
    }
};

TEST(UlaTiming, FirstContendedTStateFoundByTimingReadsOf0x4000) {
    for (const model_timing* m : {&k48, &k128, &kPlus3, &kPlus2, &kPlus2A}) {
        SCOPED_TRACE(m->model);
        read_probe p(m->model, 0);
        EXPECT_EQ(p.extra(m->contended, 0x8000), 0);  // uncontended memory
        const bool quick = m == &kPlus2 || m == &kPlus2A;  // same ULA as the one before
        for (int t = m->contended - 3; t < m->contended + (quick ? 9 : 17); t++)
            EXPECT_EQ(p.extra(t), delay_at(*m, t)) << "read at " << t;
        if (quick) continue;
        // The next line, the end of the line's 128 T-states, the last line.
        for (int t : {m->contended + m->line - 1, m->contended + m->line, m->contended + m->line + 2,
                      m->contended + 120, m->contended + 128, m->contended + 191 * m->line + 3,
                      m->contended + 192 * m->line})
            EXPECT_EQ(p.extra(t), delay_at(*m, t)) << "read at " << t;
    }
    // The Pentagon never waits.
    read_probe p(129, 0);
    for (int t = 17988; t < 17996; t++) EXPECT_EQ(p.extra(t), 0) << "read at " << t;
}

TEST(UlaTiming, LateTimingMovesEveryPositionOneLater) {
    for (const model_timing* m : {&k48, &kPlus3}) {
        SCOPED_TRACE(m->model);
        read_probe p(m->model, 1);
        for (int t = m->contended - 1; t < m->contended + 10; t++)
            EXPECT_EQ(p.extra(t), delay_at(*m, t, 1)) << "read at " << t;
    }
}

// The published wait of a run of machine cycles starting at t: each
// contended cycle waits the delay at its first T-state.
struct cycle {
    bool contended;
    int length;
};
int cycles_delay(const model_timing& m, int t, std::initializer_list<cycle> cycles) {
    int total = 0;
    for (const cycle& c : cycles) {
        if (c.contended) {
            int d = delay_at(m, t);
            total += d;
            t += d;
        }
        t += c.length;
    }
    return total;
}

uint16_t jump_back;
void put_contended_code(void) {
    // LD A,(0x8000); JP jump_back
    poke_bytes(0x6000, {0x3A, 0x00, 0x80, 0xC3, uint8_t(jump_back), uint8_t(jump_back >> 8)});
}

TEST(UlaTiming, InternalCyclesAndCodeInContendedMemory) {
    for (const model_timing* m : {&k48, &k128, &kPlus3}) {
        SCOPED_TRACE(m->model);
        read_probe p(m->model, 0);
        const bool internal = m != &kPlus3;  // the +2A/+3 hold memory requests only
        for (int t = m->contended - 4; t < m->contended + 12; t++) {
            // INC (HL) with HL = 0x4000: fetch, read, one internal T-state on
            // (HL), write.
            code c;
            c.op(10, {0x21, 0x00, 0x40}).delay(t - 10 - p.s.entry - kIsrHead).op(11, {0x34});
            EXPECT_EQ(waited(m->model, 0, p.s, c),
                      cycles_delay(*m, t, {{false, 4}, {true, 3}, {internal, 1}, {true, 3}}))
                << "INC (HL) at " << t;
            // JP 0x6000, where LD A,(0x8000) and JP back run from contended
            // memory: every fetch and operand read waits, the read of 0x8000
            // does not.
            code d;
            d.delay(t - p.s.entry - kIsrHead).op(10, {0xC3, 0x00, 0x60});
            jump_back = uint16_t(kIsr + 11 + d.b.size());
            d.t += 23;
            prepare = put_contended_code;
            EXPECT_EQ(waited(m->model, 0, p.s, d),
                      cycles_delay(*m, t + 10, {{true, 4}, {true, 3}, {true, 3}, {false, 3}, {true, 4}, {true, 3}, {true, 3}}))
                << "code at 0x6000 from " << t + 10;
            prepare = nullptr;
        }
    }
}

// LDIR and CPIR spend their internal T-states on the address just written
// (DE before it steps) or just read (HL): an LDIR that writes 0x7FFF and then
// 0x8000 holds all seven of its first pass at 0x7FFF, none of its second.
void zero_at_7fff(void) { poke_bytes(0x7FFF, {0x00}); }
TEST(UlaTiming, BlockInstructionsWaitOnTheAddressJustWrittenOrRead) {
    for (const model_timing* m : {&k48, &k128, &kPlus3}) {
        SCOPED_TRACE(m->model);
        read_probe p(m->model, 0);
        const bool internal = m != &kPlus3;
        prepare = zero_at_7fff;
        for (int t = m->contended - 12; t < m->contended + 12; t++) {
            // LD HL,0; LD DE,0x7FFF; LD BC,2; LDIR
            code c;
            c.delay(t - 30 - p.s.entry - kIsrHead);
            c.op(10, {0x21, 0x00, 0x00}).op(10, {0x11, 0xFF, 0x7F}).op(10, {0x01, 0x02, 0x00}).op(37, {0xED, 0xB0});
            std::initializer_list<cycle> ldir = {
                {false, 4}, {false, 4}, {false, 3}, {true, 3}, {internal, 1}, {internal, 1},  // writes 0x7FFF
                {internal, 1}, {internal, 1}, {internal, 1}, {internal, 1}, {internal, 1},   // repeats
                {false, 4}, {false, 4}, {false, 3}, {false, 3}, {false, 1}, {false, 1}};    // writes 0x8000
            EXPECT_EQ(waited(m->model, 0, p.s, c), cycles_delay(*m, t, ldir)) << "LDIR at " << t;
            // LD HL,0x7FFF; LD BC,2; LD A,0x55; CPIR (no match)
            code d;
            d.delay(t - 27 - p.s.entry - kIsrHead);
            d.op(10, {0x21, 0xFF, 0x7F}).op(10, {0x01, 0x02, 0x00}).op(7, {0x3E, 0x55}).op(37, {0xED, 0xB1});
            std::initializer_list<cycle> cpir = {
                {false, 4}, {false, 4}, {true, 3}, {internal, 1}, {internal, 1}, {internal, 1},  // reads 0x7FFF
                {internal, 1}, {internal, 1}, {internal, 1}, {internal, 1}, {internal, 1},
                {internal, 1}, {internal, 1},                                                  // repeats
                {false, 4}, {false, 4}, {false, 3}, {false, 1}, {false, 1}, {false, 1}, {false, 1}, {false, 1}};
            EXPECT_EQ(waited(m->model, 0, p.s, d), cycles_delay(*m, t, cpir)) << "CPIR at " << t;
        }
        prepare = nullptr;
    }
}

// The published I/O contention for an I/O cycle starting at t (C:n: the
// delay at that T-state, then n T-states; N:n: n T-states).
int io_delay(const model_timing& m, int t, uint16_t port) {
    const bool high = (port & 0xC000) == 0x4000, ula = !(port & 1);
    auto c = [&](int& x, int n) {
        int d = delay_at(m, x);
        x += d + n;
        return d;
    };
    int x = t;
    if (!high && !ula) return 0;
    if (!high) {
        x += 1;
        return c(x, 3);
    }
    if (ula) {
        int d = c(x, 1);
        return d + c(x, 3);
    }
    int d = 0;
    for (int i = 0; i < 4; i++) d += c(x, 1);
    return d;
}

// The extra T-states of IN A,(C) from `port` whose I/O cycle starts at t.
int io_wait(int model, const sync_point& s, uint16_t port, int t) {
    code c;
    // delay; LD BC,port; IN A,(C): the I/O cycle starts 8 T-states in.
    c.delay(t - 8 - 10 - s.entry - kIsrHead).op(10, {0x01, uint8_t(port), uint8_t(port >> 8)});
    c.op(12, {0xED, 0x78});
    return waited(model, 0, s, c);
}

TEST(UlaTiming, TheFourIoContentionCases) {
    for (const model_timing* m : {&k48, &k128}) {
        SCOPED_TRACE(m->model);
        sync_point s = synchronise(m->model);
        for (uint16_t port : {0x00FF, 0x00FE, 0x40FF, 0x40FE}) {
            SCOPED_TRACE(port);
            for (int t = m->contended - 2; t < m->contended + 9; t++)
                EXPECT_EQ(io_wait(m->model, s, port, t), io_delay(*m, t, port)) << "I/O at " << t;
            EXPECT_EQ(io_wait(m->model, s, port, m->contended + 3 + m->line), io_delay(*m, m->contended + 3 + m->line, port));
        }
    }
    // The +3 never holds an I/O cycle.
    sync_point s = synchronise(300);
    for (int t = kPlus3.contended; t < kPlus3.contended + 4; t++) EXPECT_EQ(io_wait(300, s, 0x40FE, t), 0);
}

// What IN A,(0xFF) (A = 0) reads when the port is read at T-state t.
struct bus_probe {
    int model;
    sync_point s;
    explicit bus_probe(int model_) : model(model_), s(synchronise(model_)) {}
    int read(int t) {
        code c;
        // delay; XOR A; IN A,(0xFF): the port is read 1 T-state into the
        // I/O cycle, 4 + 4 + 3 + 1 in; LD (value),A.
        int d = t - 12 - s.entry - kIsrHead;
        c.delay(d).op(4, {0xAF}).op(11, {0xDB, 0xFF}).op(13, {0x32, kValue & 0xFF, kValue >> 8});
        if (run_once(model, 0, c, 0) < 0) return -1;
        return peek_byte(kValue);
    }
};

// Screen bytes that tell every fetch apart: bitmap bytes 0x80 + column on
// pixel line 0 and 0x20 + column on line 128, attributes 0x40 + column on
// character row 0, and 0x3C at 0x5A0F (row 16, column 15).
void fill_screen(void) {
    uint8_t* scr = memory_screen();
    memset(scr, 0x11, 0x1B00);
    for (int c = 0; c < 32; c++) {
        scr[c] = uint8_t(0x80 + c);
        scr[0x1000 + c] = uint8_t(0x20 + c);  // pixel line 128
        scr[0x1800 + c] = uint8_t(0x40 + c);
    }
    scr[0x1A0F] = 0x3C;
}

TEST(UlaTiming, FloatingBusAtTheListedTStates) {
    for (const model_timing* m : {&k48, &k128}) {
        SCOPED_TRACE(m->model);
        bus_probe p(m->model);
        prepare = fill_screen;
        auto at = [&](int t) { return p.read(t); };
        const int f = m->floating;
        EXPECT_EQ(at(f - 1), 0xFF);
        EXPECT_EQ(at(f), 0x80);      // bitmap, column 0
        EXPECT_EQ(at(f + 1), 0x40);  // its attribute
        EXPECT_EQ(at(f + 2), 0x81);  // bitmap, column 1
        EXPECT_EQ(at(f + 3), 0x41);
        for (int k = 4; k < 8; k++) EXPECT_EQ(at(f + k), 0xFF) << k;
        EXPECT_EQ(at(f + 8 * 15 + 2), 0x9F);  // column 31
        EXPECT_EQ(at(f + 128), 0xFF);         // right border
        EXPECT_EQ(at(f + m->line), 0x11);     // pixel line 1
        // The worked example: the attribute of row 16, column 15.
        EXPECT_EQ(at(f + m->line * 128 + 8 * 7 + 3), 0x3C);
        EXPECT_EQ(at(f + m->line * 128 + 8 * 7 + 2), 0x2F);
        prepare = nullptr;
    }
}

// What the ULA puts on the bus at T-state t by the published rule: in each
// group of 8 from the first floating-bus byte, on each paper line, the bitmap
// byte of column 2g, its attribute, the bitmap byte of column 2g+1, its
// attribute, then 0xFF; 0xFF outside the paper.
int ula_byte_at(const model_timing& m, int t) {
    int rel = t - m.floating;
    if (rel < 0) return 0xFF;
    int y = rel / m.line, in = rel % m.line;
    if (y >= 192 || in >= 128 || (in & 7) >= 4) return 0xFF;
    int col = (in >> 3) * 2 + ((in & 7) >> 1);
    const uint8_t* scr = memory_screen();
    return (in & 1) ? scr[0x1800 + (y >> 3) * 32 + col] : scr[screen_offset(col, y)];
}

// When IN A,(C) from a port whose high byte is contended and bit 0 set reads
// the bus: after the four C:1 checks of its I/O cycle, which starts at t.
int contended_read_time(const model_timing& m, int t) {
    for (int i = 0; i < 3; i++) t += delay_at(m, t) + 1;
    return t + delay_at(m, t);
}

TEST(UlaTiming, FloatingBusThroughAPortWithAContendedHighByte) {
    for (const model_timing* m : {&k48, &k128}) {
        SCOPED_TRACE(m->model);
        sync_point s = synchronise(m->model);
        prepare = fill_screen;
        const int example = m == &k48 ? 43046 : 43584;  // the worked example's opcode fetch
        // The worked example lands on the attribute at 0x5A0F.
        EXPECT_EQ(contended_read_time(*m, example + 8), m == &k48 ? 43069 : 43607);
        // Around the worked example, and reads that start in the border just
        // before a line's paper and wait into it.
        const int line_start = m->contended + 128 * m->line;
        std::vector<int> starts;
        for (int t = example - 8; t < example + 12; t++) starts.push_back(t);
        for (int t = line_start - 20; t < line_start + 2; t++) starts.push_back(t);
        for (int t : starts)
          for (int stepwise : {0, 1}) {  // both machine loops
            machine_stepwise = stepwise;
            code c;
            c.delay(t - 10 - s.entry - kIsrHead).op(10, {0x01, 0xFF, 0x40});  // LD BC,0x40FF
            c.op(12, {0xED, 0x78}).op(13, {0x32, kValue & 0xFF, kValue >> 8});  // IN A,(C); LD (value),A
            ASSERT_GE(run_once(m->model, 0, c, 0), 0);
            EXPECT_EQ(peek_byte(kValue), ula_byte_at(*m, contended_read_time(*m, t + 8))) << "IN A,(C) at " << t;
            if (t == example) {
                EXPECT_EQ(peek_byte(kValue), 0x3C);
            }
            machine_stepwise = 0;
        }
        prepare = nullptr;
    }
}

// The 128K/+2 paging latch is decoded from A15 = 0, A1 = 0 and IORQ alone:
// a read of 0x3FFD or 0x7FFD stores the byte on the bus, the floating bus's
// at the moment of the read, as a write would.
uint8_t latch_bitmap, latch_attr;
int latch_col, latch_y;
uint8_t latch_before;
void screen_for_latch(void) {
    uint8_t* scr = memory_screen();
    memset(scr, 0, 0x1B00);
    scr[screen_offset(latch_col, latch_y)] = latch_bitmap;
    scr[0x1800 + (latch_y >> 3) * 32 + latch_col + 1] = latch_attr;
    if (latch_before) port_0x7ffd(latch_before);
    ZX_HAL10H8 = 1;  // the paging-on-read option (on by default)
}

TEST(UlaTiming, The128KPagingLatchTakesTheFloatingBusOnReads) {
    latch_bitmap = 0x02;
    latch_attr = 0x04;
    latch_y = 64;
    latch_col = 6;
    for (const model_timing* m : {&k128, &kPlus2, &kPlus2A, &kPlus3, &kPentagon}) {
        SCOPED_TRACE(m->model);
        const bool latches = m == &k128 || m == &kPlus2;
        sync_point s = synchronise(m->model);
        // The bitmap byte of column 6 on pixel line 64 and the attribute of
        // column 7, fetched in the fourth group of the line (a read through a
        // contended port ends on the second attribute of a group or after it).
        const int bitmap_t = (latches ? m->floating : k128.floating) + m->line * 64 + 8 * 3;
        // IN A,(C) from `port` whose opcode fetch starts at t; page128 after it.
        auto paging_after = [&](uint16_t port, int t) {
            code c;
            c.delay(t - 10 - s.entry - kIsrHead).op(10, {0x01, uint8_t(port), uint8_t(port >> 8)}).op(12, {0xED, 0x78});
            prepare = screen_for_latch;
            EXPECT_GE(run_once(m->model, 0, c, 0), 0);
            ZX_HAL10H8 = 0;
            prepare = nullptr;
            return (int)page128;
        };
        // 0x3FFD (N:4): read 1 T-state into the I/O cycle, 8 T-states into
        // the instruction. 0x7FFD (C:1 x 4): read after the four checks.
        const int t3ffd = bitmap_t - 1 - 8;
        int t7ffd = -1;
        for (int t = bitmap_t - 40; t < bitmap_t && latches; t++)
            if (contended_read_time(*m, t + 8) == bitmap_t + 3) t7ffd = t;
        latch_before = 0;
        const int untouched = paging_after(0xBFFD, t3ffd);  // the AY: no paging
        for (bool locked : {false, true}) {
            latch_before = locked ? 0x21 : 0;
            const int before = locked ? 0x21 : untouched;
            if (!latches) {
                EXPECT_EQ(paging_after(0x3FFD, t3ffd), before);
                EXPECT_EQ(paging_after(0x7FFD, 20000), before);
                continue;
            }
            ASSERT_GE(t7ffd, 0);
            EXPECT_EQ(paging_after(0x3FFD, t3ffd), locked ? before : 0x02) << "the bitmap byte";
            EXPECT_EQ(paging_after(0x7FFD, t7ffd), locked ? before : 0x04) << "the attribute byte";
            EXPECT_EQ(paging_after(0x7FFD, 8000), locked ? before : 0xFF) << "the border: bank 7, locked";
            EXPECT_EQ(paging_after(0x3FFD, 8000), locked ? before : 0xFF);
        }
        latch_before = 0;
    }
}

}  // namespace

namespace {

// ---- contention of every T-state of an instruction ----
//
// The published breakdown of each instruction into the addresses it puts on
// the bus, T-state by T-state: every entry waits the delay of the T-state it
// starts in when its address is contended (the internal ones too on the
// 16K/48K/128K/+2).
struct bus_entry {
    char kind;  // 'p': pc + v, 'a': address v, 'i': IR, 'o': an I/O cycle with port v
    int v, length, times;
};
bus_entry P(int k, int length, int times = 1) { return {'p', k, length, times}; }
bus_entry At(int a, int length, int times = 1) { return {'a', a, length, times}; }
bus_entry IR(int times) { return {'i', 0, 1, times}; }
bus_entry IO(int port) { return {'o', port, 4, 1}; }

struct instr {
    std::vector<uint8_t> bytes;
    std::vector<bus_entry> bus;
    int at = -1;  // where it lies; -1: after the instruction before it in the loop
};

bool contended_address(const model_timing& m, int a) { return (a & 0xC000) == 0x4000 && m.contended >= 0; }

// A loop measured as real software measures one: the interrupt handler sets
// up the registers and enters the loop, which counts its passes in IY until
// the next frame's interrupt stores the count.
struct loop_row {
    const char* what;
    uint16_t base;               // where the loop lies
    uint8_t i;                   // I while it runs
    std::vector<uint8_t> setup;  // run before, in the handler (uncontended)
    int setup_t;
    std::vector<instr> body;     // after INC IY, before JP base, in the order they run
};

const instr kIncIy = {{0xFD, 0x23}, {P(0, 4), P(1, 4), IR(2)}};

// The passes the published rules give: the loop starts at `start` and every
// INC IY that begins before the frame's end counts.
int modelled_passes(const model_timing& m, const loop_row& row, int start, int frame_length) {
    std::vector<instr> seq = {kIncIy};
    seq.insert(seq.end(), row.body.begin(), row.body.end());
    seq.push_back({{0xC3, uint8_t(row.base), uint8_t(row.base >> 8)}, {P(0, 4), P(1, 3), P(2, 3)}});
    std::vector<int> pcs;
    int pc = row.base;
    for (const instr& x : seq) {
        pcs.push_back(x.at >= 0 ? x.at : pc);
        if (x.at < 0) pc += (int)x.bytes.size();
    }
    int t = start, passes = 0;
    for (;;) {
        for (size_t k = 0; k < seq.size(); k++) {
            if (k == 0) {
                if (t >= frame_length) return passes;
                passes++;
            }
            for (const bus_entry& e : seq[k].bus) {
                for (int n = 0; n < e.times; n++) {
                    if (e.kind == 'o') {
                        t += io_delay(m, t, uint16_t(e.v)) + 4;
                        continue;
                    }
                    int a = e.kind == 'p' ? pcs[k] + e.v : e.kind == 'i' ? row.i << 8 : e.v;
                    if (contended_address(m, a)) t += delay_at(m, t);
                    t += e.length;
                }
            }
        }
    }
}

uint8_t row_i;
uint8_t page0[0x4000];  // RAM in place of the ROM, for RST
bool ram_at_0;
void prepare_loop(void) {
    poke_bytes(uint16_t((row_i << 8) | 0xFF), {kIsr & 0xFF, kIsr >> 8});  // the vector while the loop runs
    if (ram_at_0) {
        memset(page0, 0, sizeof page0);
        page0[0x38] = 0xC9;  // RET
        MEMr[0] = MEMw[0] = page0;
    }
}

// The passes the machine runs; `start`: the T-state the loop begins at.
int measured_passes(int model, const sync_point& s, const loop_row& row, int* start) {
    boot_model(model);
    row_i = row.i;
    prepare_loop();
    code isr = isr_head();
    isr.op(14, {0xFD, 0x21, 0x00, 0x00});                             // LD IY,0
    isr.b.insert(isr.b.end(), row.setup.begin(), row.setup.end());
    isr.t += row.setup_t;
    isr.op(7, {0x3E, row.i}).op(9, {0xED, 0x47});                       // LD A,i; LD I,A
    isr.op(4, {0xFB}).op(10, {0xC3, uint8_t(row.base), uint8_t(row.base >> 8)});  // EI; JP base
    *start = s.entry + isr.t;
    code second;
    second.op(20, {0xFD, 0x22, kResult & 0xFF, kResult >> 8})         // LD (result),IY
        .op(7, {0x3E, 0x01}).op(13, {0x32, kDone & 0xFF, kDone >> 8}).op(4, {0xF3}).op(4, {0x76});
    std::vector<uint8_t> loop = kIncIy.bytes;
    for (const instr& x : row.body) {
        if (x.at >= 0) {
            for (size_t k = 0; k < x.bytes.size(); k++) poke_bytes(uint16_t(x.at + k), {x.bytes[k]});
        } else {
            loop.insert(loop.end(), x.bytes.begin(), x.bytes.end());
        }
    }
    loop.insert(loop.end(), {0xC3, uint8_t(row.base), uint8_t(row.base >> 8)});
    main_program().poke(0x8000);
    isr.poke(kIsr);
    second.poke(kSecond);
    for (size_t k = 0; k < loop.size(); k++) poke_bytes(uint16_t(row.base + k), {loop[k]});
    poke_bytes(0x90FF, {kIsr & 0xFF, kIsr >> 8});
    poke_bytes(kDone, {0});
    start_at(0x8000);
    for (int f = 0; f < 6 && !peek_byte(kDone); f++) frame(-1, 1);
    return peek_byte(kDone) ? peek_word(kResult) : -1;
}

uint8_t lo(int v) { return uint8_t(v); }
uint8_t hi(int v) { return uint8_t(v >> 8); }

TEST(UlaTiming, LoopsCountedPerFrameMatchThePublishedPerInstructionContention) {
    const int C = 0x6000, U = 0x8400;  // loops in contended and in uncontended memory
    const int sp = 0x6100, ix = 0x5F00;
    // Setup pieces (run in the handler, T-states without contention).
    const std::vector<uint8_t> ld_sp = {0x31, lo(sp), hi(sp)}, ld_ix = {0xDD, 0x21, lo(ix), hi(ix)};
    const instr jr0 = {{0x18, 0x00}, {P(0, 4), P(1, 3), P(1, 1, 5)}};
    const instr add_hl_hl = {{0x29}, {P(0, 4), IR(7)}};
    const instr push_hl = {{0xE5}, {P(0, 4), IR(1), At(sp - 1, 3), At(sp - 2, 3)}};
    const instr pop_hl = {{0xE1}, {P(0, 4), At(sp, 3), At(sp + 1, 3)}};
    const std::vector<loop_row> rows = {
        {"JR", C, 0x90, {}, 0, {jr0}},
        {"JR in uncontended memory", U, 0x90, {}, 0, {jr0, jr0}},
        {"JR cc", C, 0x90, {}, 0,
         {{{0xAF}, {P(0, 4)}}, {{0x20, 0x00}, {P(0, 4), P(1, 3)}}, {{0x28, 0x00}, {P(0, 4), P(1, 3), P(1, 1, 5)}}}},
        {"DJNZ", C, 0x90, {}, 0,
         {{{0x06, 0x02}, {P(0, 4), P(1, 3)}},
          {{0x10, 0x00}, {P(0, 4), IR(1), P(1, 3), P(1, 1, 5)}},
          {{0x10, 0x00}, {P(0, 4), IR(1), P(1, 3)}}}},
        {"DJNZ with I contended", U, 0x40, {}, 0,
         {{{0x06, 0x02}, {P(0, 4), P(1, 3)}},
          {{0x10, 0x00}, {P(0, 4), IR(1), P(1, 3), P(1, 1, 5)}},
          {{0x10, 0x00}, {P(0, 4), IR(1), P(1, 3)}}}},
        {"ADD HL,HL with I contended", U, 0x40, {}, 0, {add_hl_hl}},
        {"ADD HL,HL in contended memory", C, 0x90, {}, 0, {add_hl_hl}},
        {"ADD HL,HL uncontended", U, 0x90, {}, 0, {add_hl_hl}},
        {"ADC HL,BC with I contended", U, 0x40, {}, 0, {{{0xED, 0x4A}, {P(0, 4), P(1, 4), IR(7)}}}},
        {"INC BC, DEC BC with I contended", U, 0x40, {}, 0,
         {{{0x03}, {P(0, 4), IR(2)}}, {{0x0B}, {P(0, 4), IR(2)}}}},
        {"LD SP,HL with I contended", U, 0x40, {0x21, 0xF0, 0xBF}, 10, {{{0xF9}, {P(0, 4), IR(2)}}}},
        {"PUSH, POP with the stack contended", U, 0x90, ld_sp, 10, {push_hl, pop_hl}},
        {"PUSH, POP in contended memory", C, 0x90, {0x31, 0xF0, 0x7F}, 10,
         {{{0xE5}, {P(0, 4), IR(1), At(0x7FEF, 3), At(0x7FEE, 3)}}, {{0xE1}, {P(0, 4), At(0x7FEE, 3), At(0x7FEF, 3)}}}},
        {"CALL, RET", C, 0x90, ld_sp, 10,
         {{{0xCD, lo(C + 0x40), hi(C + 0x40)}, {P(0, 4), P(1, 3), P(2, 3), P(2, 1), At(sp - 1, 3), At(sp - 2, 3)}},
          {{0xC9}, {P(0, 4), At(sp - 2, 3), At(sp - 1, 3)}, C + 0x40}}},
        {"RST, RET", U, 0x40, ld_sp, 10,
         {{{0xFF}, {P(0, 4), IR(1), At(sp - 1, 3), At(sp - 2, 3)}}, {{0xC9}, {P(0, 4), At(sp - 2, 3), At(sp - 1, 3)}, 0x38}}},
        {"EX (SP),HL", U, 0x90, ld_sp, 10,
         {{{0xE3}, {P(0, 4), At(sp, 3), At(sp + 1, 3), At(sp + 1, 1), At(sp + 1, 3), At(sp, 3), At(sp, 1, 2)}}}},
        {"LD A,I with I contended", U, 0x40, {}, 0, {{{0xED, 0x57}, {P(0, 4), P(1, 4), IR(1)}}}},
        {"LD A,(IX+d), LD (IX+d),n", U, 0x90, ld_ix, 14,
         {{{0xDD, 0x7E, 0x05}, {P(0, 4), P(1, 4), P(2, 3), P(2, 1, 5), At(ix + 5, 3)}},
          {{0xDD, 0x36, 0x05, 0x99}, {P(0, 4), P(1, 4), P(2, 3), P(3, 3), P(3, 1, 2), At(ix + 5, 3)}}}},
        {"INC (IX+d), BIT, SET", U, 0x90, ld_ix, 14,
         {{{0xDD, 0x34, 0x05}, {P(0, 4), P(1, 4), P(2, 3), P(2, 1, 5), At(ix + 5, 3), At(ix + 5, 1), At(ix + 5, 3)}},
          {{0xDD, 0xCB, 0x05, 0x46}, {P(0, 4), P(1, 4), P(2, 3), P(3, 3), P(3, 1, 2), At(ix + 5, 3), At(ix + 5, 1)}},
          {{0xDD, 0xCB, 0x05, 0xC6},
           {P(0, 4), P(1, 4), P(2, 3), P(3, 3), P(3, 1, 2), At(ix + 5, 3), At(ix + 5, 1), At(ix + 5, 3)}}}},
        {"LD A,(IX+d) in contended memory", C, 0x90, ld_ix, 14,
         {{{0xDD, 0x7E, 0x05}, {P(0, 4), P(1, 4), P(2, 3), P(2, 1, 5), At(ix + 5, 3)}}}},
        {"INC (IX+d) in contended memory", C, 0x90, ld_ix, 14,
         {{{0xDD, 0x34, 0x05}, {P(0, 4), P(1, 4), P(2, 3), P(2, 1, 5), At(ix + 5, 3), At(ix + 5, 1), At(ix + 5, 3)}}}},
        {"LD (IX+d),n, BIT, SET in contended memory", C, 0x90, ld_ix, 14,
         {{{0xDD, 0x36, 0x05, 0x99}, {P(0, 4), P(1, 4), P(2, 3), P(3, 3), P(3, 1, 2), At(ix + 5, 3)}},
          {{0xDD, 0xCB, 0x05, 0x46}, {P(0, 4), P(1, 4), P(2, 3), P(3, 3), P(3, 1, 2), At(ix + 5, 3), At(ix + 5, 1)}},
          {{0xDD, 0xCB, 0x05, 0xC6},
           {P(0, 4), P(1, 4), P(2, 3), P(3, 3), P(3, 1, 2), At(ix + 5, 3), At(ix + 5, 1), At(ix + 5, 3)}}}},
        {"DJNZ, JR, ADD HL,HL, INC BC, LD A,I, LD SP,HL in contended memory", C, 0x40, {0x21, 0xF0, 0xBF}, 10,
         {{{0x06, 0x02}, {P(0, 4), P(1, 3)}},
          {{0x10, 0x00}, {P(0, 4), IR(1), P(1, 3), P(1, 1, 5)}},
          {{0x10, 0x00}, {P(0, 4), IR(1), P(1, 3)}}, jr0, add_hl_hl, {{0x03}, {P(0, 4), IR(2)}},
          {{0xED, 0x57}, {P(0, 4), P(1, 4), IR(1)}}, {{0xF9}, {P(0, 4), IR(2)}}}},
        {"RET cc, CALL cc, JP cc in contended memory", C, 0x40, ld_sp, 10,
         {{{0xAF}, {P(0, 4)}},
          {{0xC0}, {P(0, 4), IR(1)}},
          {{0xC4, 0x00, 0x00}, {P(0, 4), P(1, 3), P(2, 3)}},
          {{0xC2, 0x00, 0x00}, {P(0, 4), P(1, 3), P(2, 3)}},
          {{0xCC, lo(C + 0x40), hi(C + 0x40)}, {P(0, 4), P(1, 3), P(2, 3), P(2, 1), At(sp - 1, 3), At(sp - 2, 3)}},
          {{0xC8}, {P(0, 4), IR(1), At(sp - 2, 3), At(sp - 1, 3)}, C + 0x40}}},
        {"INC (HL), RLD, SET 0,(HL)", U, 0x90, {0x21, 0x00, 0x50}, 10,
         {{{0x34}, {P(0, 4), At(0x5000, 3), At(0x5000, 1), At(0x5000, 3)}},
          {{0xED, 0x6F}, {P(0, 4), P(1, 4), At(0x5000, 3), At(0x5000, 1, 4), At(0x5000, 3)}},
          {{0xCB, 0xC6}, {P(0, 4), P(1, 4), At(0x5000, 3), At(0x5000, 1), At(0x5000, 3)}}}},
        {"LDI", U, 0x90, {}, 0,
         {{{0x21, 0x00, 0x50}, {P(0, 4), P(1, 3), P(2, 3)}}, {{0x11, 0x00, 0x58}, {P(0, 4), P(1, 3), P(2, 3)}},
          {{0xED, 0xA0}, {P(0, 4), P(1, 4), At(0x5000, 3), At(0x5800, 3), At(0x5800, 1, 2)}}}},
        {"LDI into uncontended memory", C, 0x90, {}, 0,
         {{{0x21, 0x00, 0x50}, {P(0, 4), P(1, 3), P(2, 3)}}, {{0x11, 0x00, 0x90}, {P(0, 4), P(1, 3), P(2, 3)}},
          {{0xED, 0xA0}, {P(0, 4), P(1, 4), At(0x5000, 3), At(0x9000, 3), At(0x9000, 1, 2)}}}},
        {"CPI", U, 0x90, {}, 0,
         {{{0x21, 0x00, 0x50}, {P(0, 4), P(1, 3), P(2, 3)}},
          {{0xED, 0xA1}, {P(0, 4), P(1, 4), At(0x5000, 3), At(0x5000, 1, 5)}}}},
        {"INI", U, 0x40, {}, 0,
         {{{0x01, 0xFF, 0x40}, {P(0, 4), P(1, 3), P(2, 3)}}, {{0x21, 0x00, 0x50}, {P(0, 4), P(1, 3), P(2, 3)}},
          {{0xED, 0xA2}, {P(0, 4), P(1, 4), IR(1), IO(0x40FF), At(0x5000, 3)}}}},
        {"OUTI", U, 0x40, {}, 0,
         {{{0x01, 0xFF, 0x41}, {P(0, 4), P(1, 3), P(2, 3)}}, {{0x21, 0x00, 0x50}, {P(0, 4), P(1, 3), P(2, 3)}},
          {{0xED, 0xA3}, {P(0, 4), P(1, 4), IR(1), At(0x5000, 3), IO(0x40FF)}}}},
    };
    for (const model_timing* m : {&k48, &k128}) {
        SCOPED_TRACE(m->model);
        sync_point s = synchronise(m->model);
        for (const loop_row& row : rows) {
            ram_at_0 = row.body.back().at == 0x38;
            int start = 0;
            int got = measured_passes(m->model, s, row, &start);
            EXPECT_EQ(got, modelled_passes(*m, row, start, s.frame)) << row.what;
            ram_at_0 = false;
        }
    }
}

}  // namespace

namespace {

// I/O contention does not depend on the direction of the transfer: back to
// back, OUT (C),A and IN A,(C) run as many times a frame, the published count,
// whatever the port (paging through 0x7FFD included).
TEST(UlaTiming, OutAndInLoopsRunAsOftenAsThePublishedIoContentionGives) {
    for (const model_timing* m : {&k48, &k128}) {
        SCOPED_TRACE(m->model);
        sync_point s = synchronise(m->model);
        for (uint16_t port : {0x40FE, 0x7FFE, 0x41FE, 0x7EFE, 0x7FFD, 0x00FE, 0x3FFD, 0x40FF}) {
            if (m == &k48 && (port & 2) == 0) continue;  // the 48K's Fuller Box ports
            SCOPED_TRACE(port);
            for (uint8_t op : {0x79, 0x78}) {  // OUT (C),A; IN A,(C)
                const instr io = {{0xED, op}, {P(0, 4), P(1, 4), IO(port)}};
                loop_row row = {"", 0x8400, 0x90, {0x01, uint8_t(port), uint8_t(port >> 8)}, 10,
                                std::vector<instr>(40, io)};
                int start = 0;
                int got = measured_passes(m->model, s, row, &start);
                EXPECT_EQ(got, modelled_passes(*m, row, start, s.frame)) << (op == 0x79 ? "OUT (C),A" : "IN A,(C)");
            }
        }
    }
}

}  // namespace

namespace {

// ---- the border, 8 pixels every 4 T-states ----
//
// Pixel x of paper line y (x and y from the paper's top left corner; the
// border has x < 0 or x >= 256, y < 0 or y >= 192) is shown at T-state
// T(x, y) = first + line * y + x / 2, with `first` the T-state of paper pixel
// (0,0): 14,336 on the 48K, 14,362 on the 128K. The ULA samples the border
// colour for 8 pixels every 4 T-states: a change written from T(x, y) - 1 to
// T(x, y) + 2 shows from pixel x of a block (the peer's 48K and our 128K
// agree: the change written at 14,112 shows from (0, -1)).
struct stripe {
    int first_blue = -1000, last_blue = -1000;  // x of the first and last blue pixel on the row
};


// Runs `body` in the handler, and draws the frame it runs in on the canvas.
void run_drawn(int model, const code& body) {
    boot_model(model);
    if (prepare) prepare();
    code isr = isr_head();
    isr.append(body).op(4, {0xF3}).op(4, {0x76});  // DI; HALT
    main_program().poke(0x8000);
    isr.poke(kIsr);
    poke_bytes(0x90FF, {kIsr & 0xFF, kIsr >> 8});
    poke_bytes(kFlag, {0});
    start_at(0x8000);
    for (int f = 0; f < 4 && !peek_byte(kFlag); f++) frame(0, 1);
}

// Where the row of paper line y turned blue in the frame `body` ran in.
stripe border_row(int model, const code& body, int y) {
    run_drawn(model, body);
    stripe r;
    const uint32_t blue = ZXPalette[1];
    const uint32_t* row = canvas_pixels + (y + 55) * CANVAS_W;
    for (int cx = 0; cx < CANVAS_W; cx++) {
        if (row[cx] != blue) continue;
        if (r.first_blue == -1000) r.first_blue = cx - 64;
        r.last_blue = cx - 64;
    }
    return r;
}

TEST(UlaTiming, BorderChangesShowFromThePixelOfTheirTState) {
    for (const model_timing* m : {&k48, &k128}) {
        SCOPED_TRACE(m->model);
        sync_point s = synchronise(m->model);
        const int first = m->floating - 2;  // paper pixel (0,0): 14,336 / 14,362
        // OUT (0xFE),A: the write lands 1 T-state into the I/O cycle, 4 + 3 + 1 in.
        for (int y : {-1, 192})
            for (int x : {-16, 0, 256})
                for (int dt = -2; dt <= 3; dt++) {
                    const int w = first + m->line * y + x / 2 + dt;
                    code c;
                    c.delay(w - 8 - 7 - s.entry - kIsrHead).op(7, {0x3E, 0x01}).op(11, {0xD3, 0xFE});  // blue
                    c.op(7, {0x3E, 0x00}).op(11, {0xD3, 0xFE});  // black 18 T-states later
                    machine_stepwise = (dt & 1);  // both machine loops
                    stripe r = border_row(m->model, c, y);
                    machine_stepwise = 0;
                    EXPECT_EQ(r.first_blue, dt < -1 ? x - 8 : dt > 2 ? x + 8 : x)
                        << "line " << y << ", written " << dt << " T-states from pixel " << x;
                    const int width = r.last_blue - r.first_blue + 1;  // 18 T-states: 4 or 5 blocks
                    EXPECT_TRUE(width == 32 || width == 40) << width;
                }
    }
}

}  // namespace

namespace {

// A write into the screen reaches the picture by its own T-state alone: the
// first pixel line of character row 1 that shows a new attribute moves to a
// later line as the write comes later, whatever instruction ran before it.
void row1_white(void) {
    uint8_t* scr = memory_screen();
    scr[0x1820] = 0x38;  // row 1, column 0: white paper
    for (int y = 8; y < 16; y++) scr[screen_offset(0, y)] = 0x00;
}

// The code of the sweep below run from contended memory (0x6000), from where
// it jumps back to the handler's end.
std::vector<uint8_t> contended_sweep_code;
void row1_white_code_at_6000(void) {
    row1_white();
    for (size_t k = 0; k < contended_sweep_code.size(); k++) poke_bytes(uint16_t(0x6000 + k), {contended_sweep_code[k]});
}

TEST(UlaTiming, AScreenWriteReachesThePictureByItsTStateAlone) {
    struct last { const char* what; int t; std::vector<uint8_t> bytes; };
    const last lasts[] = {{"NOP", 4, {0x00}},          {"LD E,n", 7, {0x1E, 0x00}},
                          {"INC BC", 6, {0x03}},       {"LD BC,nn", 10, {0x01, 0x00, 0x00}},
                          {"LD A,I", 9, {0xED, 0x57}}, {"ADD A,(HL)", 7, {0x86}}};
    // The first pixel line of row 1 that shows the write, in the frame it ran.
    auto first_line = [](int model, const code& c) {
        run_drawn(model, c);
        int first = 16;
        for (int y = 15; y >= 8; y--)
            if (canvas_pixels[(55 + y) * CANVAS_W + 64] == ZXPalette[2]) first = y;
        return first;
    };
    for (const model_timing* m : {&k48, &k128}) {
        SCOPED_TRACE(m->model);
        sync_point s = synchronise(m->model);
        const int fetch9 = m->floating + m->line * 9 + 1;  // the attribute fetch of pixel line 9, column 0
        // From uncontended memory: the write's T-state is d, whatever came
        // before it; every last instruction gives the same line.
        prepare = row1_white;
        int prev = 8;
        for (int d = fetch9 - 24; d < fetch9 + 24; d++) {
            int line_at_d = -1;
            for (const last& l : lasts) {
                // LD HL,0x5820; LD D,0x10 (red paper); delay; the last one; LD (HL),D at d
                code c;
                c.op(10, {0x21, 0x20, 0x58}).op(7, {0x16, 0x10});
                c.delay(d - l.t - 17 - s.entry - kIsrHead);
                c.b.insert(c.b.end(), l.bytes.begin(), l.bytes.end());
                c.t += l.t;
                c.op(7, {0x72});
                machine_stepwise = d & 1;  // both machine loops
                const int first = first_line(m->model, c);
                machine_stepwise = 0;
                if (line_at_d < 0) line_at_d = first;
                EXPECT_EQ(first, line_at_d) << "the write at " << d << " after " << l.what;
            }
            EXPECT_GE(line_at_d, prev) << "the write at " << d;
            prev = line_at_d;
        }
        // Line 9's attribute is fetched at fetch9: the sweep starts with
        // writes that line 9 shows and ends with writes it misses.
        EXPECT_EQ(prev, 10) << "the sweep crosses the fetch of line 9";
        // From contended memory the code waits too, by how its own cycles
        // fall; a later start still never writes earlier.
        prepare = row1_white_code_at_6000;
        for (const last& l : lasts) {
            int was = 8;
            for (int d = fetch9 - 200; d < fetch9 + 40; d += 2) {
                code body;
                code c;  // at 0x6000: as above, then JP back to the handler's DI; HALT
                c.op(10, {0x21, 0x20, 0x58}).op(7, {0x16, 0x10});
                c.delay(d - l.t - 17 - 10 - s.entry - kIsrHead);
                c.b.insert(c.b.end(), l.bytes.begin(), l.bytes.end());
                c.op(7, {0x72}).op(10, {0xC3, (kIsr + 14) & 0xFF, (kIsr + 14) >> 8});
                contended_sweep_code = c.b;
                body.op(10, {0xC3, 0x00, 0x60});  // JP 0x6000
                machine_stepwise = (d >> 1) & 1;
                const int first = first_line(m->model, body);
                machine_stepwise = 0;
                EXPECT_GE(first, was) << "the write at " << d << " after " << l.what << ", from contended memory";
                was = first;
            }
            EXPECT_GT(was, 9) << l.what << ": the sweep crosses more than one line's fetch";
        }
        prepare = nullptr;
    }
}

// The same sweep as programs that race the beam run it: a loop of EI; HALT
// under IM 2 whose handler is only EI; RET, then the delay and the write
// from the main program. On the 128K the handler returns 33 T-states after
// the acknowledge, inside the 36 T-states of the pulse: the interrupt is
// taken once all the same, so where the write lands depends on the delay
// alone. Where the HALT meets the interrupt (0-3 T-states in) follows from
// the loop's length mod 4, kept to `phase` whatever the delay: for each, the
// 128K's threshold is that of the 48K moved by its later fetch of line 10,
// 26 + 4 x 10 T-states.
int first_line_after_halt(int model, int d, int last, int phase, bool stepwise) {
    boot_model(model);
    row1_white();
    const uint16_t org = 0x8000;
    code c = im2_setup();
    c.op(10, {0x21, 0x20, 0x58});                         // LD HL,0x5820
    const uint16_t loop = uint16_t(org + c.b.size());
    c.op(4, {0xFB}).op(4, {0x76});                        // loop: EI; HALT
    c.op(10, {0x36, 0x38});                               // LD (HL),0x38: white again
    // d T-states from the handler's return to the write: the delay, LD A,0x10,
    // the last instruction (NOP, LD E,n or INC BC), then LD (HL),A, whose
    // write begins 4 T-states in.
    static const std::vector<uint8_t> lasts[] = {{0x00}, {0x1E, 0x00}, {0x03}};
    static const int last_t[] = {4, 7, 6};
    c.delay(d - 10 - 7 - last_t[last] - 4);
    c.op(7, {0x3E, 0x10});
    for (uint8_t x : lasts[last]) c.b.push_back(x);
    c.op(7, {0x77});                                      // LD (HL),A
    c.delay(12 + ((phase - d) & 3));  // the loop's length mod 4 is that of `phase` alone
    c.op(10, {0xC3, uint8_t(loop), uint8_t(loop >> 8)});  // JP loop
    c.poke(org);
    poke_bytes(0x90FF, {kIsr & 0xFF, kIsr >> 8});
    poke_bytes(kIsr, {0xFB, 0xC9});                       // EI; RET
    start_at(org);
    machine_stepwise = stepwise;
    for (int f = 0; f < 4; f++) frame(0, 1);
    machine_stepwise = 0;
    int first = 16;
    for (int y = 15; y >= 8; y--)
        if (canvas_pixels[(55 + y) * CANVAS_W + 64] == ZXPalette[2]) first = y;
    return first;
}

TEST(UlaTiming, AWriteAfterAShortHandlerReachesThePictureByItsTStateAlone) {
  for (int phase = 0; phase < 4; phase++) {
    SCOPED_TRACE(phase);
    int threshold[2] = {-1, -1};
    for (int mi = 0; mi < 2; mi++) {
        const model_timing& m = mi ? k128 : k48;
        SCOPED_TRACE(m.model);
        // Line 10's attribute fetch, less the handler's entry and return.
        const int around = m.floating + m.line * 10 + 1 - 36;
        int prev = 0;
        for (int d = around - 44; d < around + 24; d++) {
            int line = -1;
            for (int last = 0; last < 3; last++) {
                const int first = first_line_after_halt(m.model, d, last, phase, (d + last) & 1);
                if (line < 0) line = first;
                EXPECT_EQ(first, line) << "the write " << d << " T-states after the return, last " << last;
            }
            EXPECT_GE(line, prev) << "the write " << d << " T-states after the return";
            if (line == 11 && prev == 10) threshold[mi] = d;
            prev = line;
        }
        EXPECT_EQ(prev, 11) << "the sweep crosses line 10's fetch";
    }
    EXPECT_EQ(threshold[1] - threshold[0], (k128.floating - k48.floating) + 10 * (k128.line - k48.line));
  }
}

}  // namespace

