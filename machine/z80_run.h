// The Z80 core's run loop: the decoder steps as labelled blocks inside one
// function, dispatched by decode_step with an indexed jump, and the system
// around the CPU (the caller's `Sys`) inlined into the same loop, so that a
// T-state costs no call.
//
// Sys supplies two members, both inlined into the loop:
//   bool tick(uint64_t& pins)    the system's part of the coming T-states: it
//       runs every T-state in which the CPU is held and the part before the
//       CPU clock of the T-state in which it is not (it may change INT, NMI
//       and WAIT); false ends the run before that clock.
//   uint64_t bus(uint64_t pins)  the bus transaction on the pins the CPU
//       has just driven; returns them with the data bus filled for reads.
// z80_tick() is this loop with a system that stops after one clock.
#pragma once
#include <stddef.h>
#include "z80.h"
#include "z80_ids.inc"

namespace z80_impl {

#define Z80_SZP _z80_szp_flags
#define Z80_SZXY(v) (Z80_SZP[(uint8_t)(v)] & (uint8_t)~Z80_PF)

// Byte offsets inside the record of HL/IX/IY (selected by the DD/FD prefix)
// and of the eight register operands B C D E H L - A.
constexpr uint8_t z80_hl_off[3] = {offsetof(z80_t, HL), offsetof(z80_t, IX), offsetof(z80_t, IY)};
constexpr uint8_t z80_r8_off[8] = {offsetof(z80_t, B), offsetof(z80_t, C), offsetof(z80_t, D), offsetof(z80_t, E),
                                   offsetof(z80_t, H), offsetof(z80_t, L), offsetof(z80_t, F), offsetof(z80_t, A)};

#define Z80_HX (*(uint16_t*)((uint8_t*)c + z80_hl_off[c->index_select]))
#define Z80_XH (((uint8_t*)c)[z80_hl_off[c->index_select] + 1])
#define Z80_XL (((uint8_t*)c)[z80_hl_off[c->index_select]])
#define Z80_R8(i) (((uint8_t*)c)[z80_r8_off[(i)]])

[[gnu::always_inline]] inline void _z80_add8(z80_t* c, uint8_t v) {
    unsigned a = c->A, r = a + v;
    c->F = (uint8_t)(Z80_SZXY(r) | ((a ^ v ^ r) & Z80_HF) | (((a ^ r) & (v ^ r) & 0x80) >> 5) | ((r >> 8) & Z80_CF));
    c->A = (uint8_t)r;
}
[[gnu::always_inline]] inline void _z80_adc8(z80_t* c, uint8_t v) {
    unsigned a = c->A, r = a + v + (c->F & Z80_CF);
    c->F = (uint8_t)(Z80_SZXY(r) | ((a ^ v ^ r) & Z80_HF) | (((a ^ r) & (v ^ r) & 0x80) >> 5) | ((r >> 8) & Z80_CF));
    c->A = (uint8_t)r;
}
[[gnu::always_inline]] inline uint8_t sub_flags(unsigned a, unsigned v, unsigned r) {
    return (uint8_t)(Z80_NF | ((a ^ v ^ r) & Z80_HF) | (((a ^ v) & (a ^ r) & 0x80) >> 5) | ((r >> 8) & Z80_CF));
}
[[gnu::always_inline]] inline void _z80_sub8(z80_t* c, uint8_t v) {
    unsigned a = c->A, r = a - v;
    c->F = (uint8_t)(Z80_SZXY(r) | sub_flags(a, v, r));
    c->A = (uint8_t)r;
}
[[gnu::always_inline]] inline void _z80_sbc8(z80_t* c, uint8_t v) {
    unsigned a = c->A, r = a - v - (c->F & Z80_CF);
    c->F = (uint8_t)(Z80_SZXY(r) | sub_flags(a, v, r));
    c->A = (uint8_t)r;
}
// CP: X and Y come from the operand, not from the result.
[[gnu::always_inline]] inline void _z80_cp8(z80_t* c, uint8_t v) {
    unsigned a = c->A, r = a - v;
    c->F = (uint8_t)((Z80_SZP[(uint8_t)r] & (Z80_SF | Z80_ZF)) | (v & (Z80_XF | Z80_YF)) | sub_flags(a, v, r));
}
[[gnu::always_inline]] inline void _z80_and8(z80_t* c, uint8_t v) { c->A &= v; c->F = Z80_SZP[c->A] | Z80_HF; }
[[gnu::always_inline]] inline void _z80_xor8(z80_t* c, uint8_t v) { c->A ^= v; c->F = Z80_SZP[c->A]; }
[[gnu::always_inline]] inline void _z80_or8(z80_t* c, uint8_t v) { c->A |= v; c->F = Z80_SZP[c->A]; }
[[gnu::always_inline]] inline void _z80_neg8(z80_t* c) {
    uint8_t v = c->A;
    c->A = 0;
    _z80_sub8(c, v);
}
[[gnu::always_inline]] inline uint8_t _z80_inc8(z80_t* c, uint8_t v) {
    uint8_t r = (uint8_t)(v + 1);
    c->F = (uint8_t)((c->F & Z80_CF) | Z80_SZXY(r) | ((v ^ r) & Z80_HF) | (r == 0x80 ? Z80_VF : 0));
    return r;
}
[[gnu::always_inline]] inline uint8_t _z80_dec8(z80_t* c, uint8_t v) {
    uint8_t r = (uint8_t)(v - 1);
    c->F = (uint8_t)((c->F & Z80_CF) | Z80_NF | Z80_SZXY(r) | ((v ^ r) & Z80_HF) | (r == 0x7F ? Z80_VF : 0));
    return r;
}
[[gnu::always_inline]] inline uint16_t _z80_add16(z80_t* c, uint16_t a, uint16_t b) {
    uint32_t r = (uint32_t)a + b;
    c->F = (uint8_t)((c->F & (Z80_SF | Z80_ZF | Z80_VF)) | (((a ^ b ^ r) >> 8) & Z80_HF) |
                     ((r >> 16) & Z80_CF) | ((r >> 8) & (Z80_XF | Z80_YF)));
    return (uint16_t)r;
}
[[gnu::always_inline]] inline uint16_t _z80_adc16(z80_t* c, uint16_t a, uint16_t b) {
    uint32_t r = (uint32_t)a + b + (c->F & Z80_CF);
    c->F = (uint8_t)(((r >> 8) & (Z80_SF | Z80_XF | Z80_YF)) | ((r & 0xFFFF) ? 0 : Z80_ZF) |
                     (((a ^ b ^ r) >> 8) & Z80_HF) | (((~(a ^ b) & (a ^ r)) >> 13) & Z80_VF) |
                     ((r >> 16) & Z80_CF));
    return (uint16_t)r;
}
[[gnu::always_inline]] inline uint16_t _z80_sbc16(z80_t* c, uint16_t a, uint16_t b) {
    uint32_t r = (uint32_t)a - b - (c->F & Z80_CF);
    c->F = (uint8_t)(Z80_NF | ((r >> 8) & (Z80_SF | Z80_XF | Z80_YF)) | ((r & 0xFFFF) ? 0 : Z80_ZF) |
                     (((a ^ b ^ r) >> 8) & Z80_HF) | ((((a ^ b) & (a ^ r)) >> 13) & Z80_VF) |
                     ((r >> 16) & Z80_CF));
    return (uint16_t)r;
}

// Accumulator rotates and the other one-byte A/F instructions.
constexpr uint8_t SZP_MASK = Z80_SF | Z80_ZF | Z80_PF;
[[gnu::always_inline]] inline void _z80_rlca(z80_t* c) {
    uint8_t a = c->A;
    c->A = (uint8_t)((a << 1) | (a >> 7));
    c->F = (uint8_t)((c->F & SZP_MASK) | (c->A & (Z80_XF | Z80_YF)) | (a >> 7));
}
[[gnu::always_inline]] inline void _z80_rrca(z80_t* c) {
    uint8_t a = c->A;
    c->A = (uint8_t)((a >> 1) | (a << 7));
    c->F = (uint8_t)((c->F & SZP_MASK) | (c->A & (Z80_XF | Z80_YF)) | (a & 1));
}
[[gnu::always_inline]] inline void _z80_rla(z80_t* c) {
    uint8_t a = c->A;
    c->A = (uint8_t)((a << 1) | (c->F & Z80_CF));
    c->F = (uint8_t)((c->F & SZP_MASK) | (c->A & (Z80_XF | Z80_YF)) | (a >> 7));
}
[[gnu::always_inline]] inline void _z80_rra(z80_t* c) {
    uint8_t a = c->A;
    c->A = (uint8_t)((a >> 1) | ((c->F & Z80_CF) << 7));
    c->F = (uint8_t)((c->F & SZP_MASK) | (c->A & (Z80_XF | Z80_YF)) | (a & 1));
}
[[gnu::always_inline]] inline void _z80_daa(z80_t* c) {
    uint8_t a = c->A, f = c->F, diff = 0, lo = a & 0x0F;
    bool carry = (f & Z80_CF) || a > 0x99;
    if ((f & Z80_HF) || lo > 9) diff |= 0x06;
    if (carry) diff |= 0x60;
    bool half = (f & Z80_NF) ? ((f & Z80_HF) && lo < 6) : lo > 9;
    c->A = (uint8_t)((f & Z80_NF) ? a - diff : a + diff);
    c->F = (uint8_t)(Z80_SZP[c->A] | (f & Z80_NF) | (half ? Z80_HF : 0) | (carry ? Z80_CF : 0));
}
[[gnu::always_inline]] inline void _z80_cpl(z80_t* c) {
    c->A ^= 0xFF;
    c->F = (uint8_t)((c->F & (SZP_MASK | Z80_CF)) | Z80_HF | Z80_NF | (c->A & (Z80_XF | Z80_YF)));
}
// SCF and CCF: X and Y from A alone right after an instruction that wrote the
// flags (Q = F); after any other, from A OR F.
[[gnu::always_inline]] inline uint8_t scf_ccf_xy(const z80_t* c) {
    return (uint8_t)(((c->Q ^ c->F) | c->A) & (Z80_XF | Z80_YF));
}
[[gnu::always_inline]] inline void _z80_scf(z80_t* c) { c->F = (uint8_t)((c->F & 0xC4) | scf_ccf_xy(c) | Z80_CF); }
[[gnu::always_inline]] inline void _z80_ccf(z80_t* c) {
    c->F = (uint8_t)(scf_ccf_xy(c) | ((c->F & Z80_CF) << 4) | ((c->F & 0xC5) ^ Z80_CF));
}

// CB group: rotates and shifts (with SLL), RES and SET. BIT goes through _z80_bit.
[[gnu::always_inline]] inline uint8_t _z80_cb_action(z80_t* c, uint8_t op, uint8_t v) {
    uint8_t mask = (uint8_t)(1 << ((op >> 3) & 7));
    switch (op >> 6) {
    case 2: return (uint8_t)(v & ~mask);
    case 3: return (uint8_t)(v | mask);
    default: break;
    }
    uint8_t r, cy;
    switch ((op >> 3) & 7) {
    case 0: r = (uint8_t)((v << 1) | (v >> 7)); cy = v >> 7; break;               // RLC
    case 1: r = (uint8_t)((v >> 1) | (v << 7)); cy = v & 1; break;                // RRC
    case 2: r = (uint8_t)((v << 1) | (c->F & Z80_CF)); cy = v >> 7; break;        // RL
    case 3: r = (uint8_t)((v >> 1) | ((c->F & Z80_CF) << 7)); cy = v & 1; break;  // RR
    case 4: r = (uint8_t)(v << 1); cy = v >> 7; break;                            // SLA
    case 5: r = (uint8_t)((v >> 1) | (v & 0x80)); cy = v & 1; break;              // SRA
    case 6: r = (uint8_t)((v << 1) | 1); cy = v >> 7; break;                      // SLL
    default: r = (uint8_t)(v >> 1); cy = v & 1; break;                            // SRL
    }
    c->F = (uint8_t)(Z80_SZP[r] | cy);
    return r;
}
// BIT n: X and Y come from `xy` (the register itself, or W for memory operands).
[[gnu::always_inline]] inline void _z80_bit(z80_t* c, uint8_t op, uint8_t v, uint8_t xy) {
    uint8_t m = (uint8_t)(v & (1 << ((op >> 3) & 7)));
    c->F = (uint8_t)((c->F & Z80_CF) | Z80_HF | (Z80_SZP[m] & SZP_MASK) | (xy & (Z80_XF | Z80_YF)));
}
[[gnu::always_inline]] inline void _z80_ld_a_ir(z80_t* c, uint8_t v) {
    c->A = v;
    c->F = (uint8_t)(Z80_SZXY(v) | (c->IFF2 ? Z80_PF : 0) | (c->F & Z80_CF));
}
[[gnu::always_inline]] inline uint8_t _z80_rrd(z80_t* c, uint8_t m) {
    uint8_t r = (uint8_t)((c->A << 4) | (m >> 4));
    c->A = (uint8_t)((c->A & 0xF0) | (m & 0x0F));
    c->F = (uint8_t)(Z80_SZP[c->A] | (c->F & Z80_CF));
    return r;
}
[[gnu::always_inline]] inline uint8_t _z80_rld(z80_t* c, uint8_t m) {
    uint8_t r = (uint8_t)((m << 4) | (c->A & 0x0F));
    c->A = (uint8_t)((c->A & 0xF0) | (m >> 4));
    c->F = (uint8_t)(Z80_SZP[c->A] | (c->F & Z80_CF));
    return r;
}

// Block instruction flags (called after the registers have been stepped).
[[gnu::always_inline]] inline void _z80_ldi_ldd(z80_t* c, uint8_t v) {
    uint8_t n = (uint8_t)(v + c->A);
    c->F = (uint8_t)((c->F & (Z80_SF | Z80_ZF | Z80_CF)) | (n & Z80_XF) | ((n << 4) & Z80_YF) |
                     (c->BC ? Z80_VF : 0));
}
[[gnu::always_inline]] inline void _z80_cpi_cpd(z80_t* c, uint8_t v) {
    uint8_t r = (uint8_t)(c->A - v);
    uint8_t h = (uint8_t)((c->A ^ v ^ r) & Z80_HF);
    uint8_t f = (uint8_t)((Z80_SZP[r] & (Z80_SF | Z80_ZF)) | Z80_NF | h | (c->F & Z80_CF) | (c->BC ? Z80_VF : 0));
    if (h) r--;
    c->F = (uint8_t)(f | (r & Z80_XF) | ((r << 4) & Z80_YF));
}
// INI/IND/OUTI/OUTD family: `add` is C+1 or C-1 for the input forms, L for the output forms.
[[gnu::always_inline]] inline void _z80_ini_ind(z80_t* c, uint8_t v, uint8_t add) {
    unsigned k = (unsigned)v + add;
    c->F = (uint8_t)((Z80_SZP[c->B] & (Z80_SF | Z80_ZF | Z80_XF | Z80_YF)) | ((v & 0x80) ? Z80_NF : 0) |
                     (k > 0xFF ? (Z80_HF | Z80_CF) : 0) | (Z80_SZP[(uint8_t)((k & 7) ^ c->B)] & Z80_PF));
}
// A repeating INIR/INDR/OTIR/OTDR, after the single-step flags above and the
// step back to its ED byte: X and Y from the high byte of PC, and H and P/V
// from the B +/- 1 the chip works out during the extra T-states. With carry
// from data + `add`, that is B - 1 when data bit 7 is set (H: the low nibble
// of B borrows) and B + 1 otherwise (H: it carries); without carry, B itself
// and H stays clear. P/V is the single-step parity XOR the odd parity of
// the low 3 bits of that value.
[[gnu::always_inline]] inline void _z80_block_io_repeat(z80_t* c, uint8_t v, uint8_t add) {
    uint8_t b = c->B, x = b, h = 0;
    if ((unsigned)v + add > 0xFF) {
        if (v & 0x80) { x = (uint8_t)(b - 1); h = (b & 0x0F) == 0x00 ? Z80_HF : 0; }
        else { x = (uint8_t)(b + 1); h = (b & 0x0F) == 0x0F ? Z80_HF : 0; }
    }
    uint8_t pv = (uint8_t)((c->F ^ Z80_SZP[x & 7] ^ Z80_PF) & Z80_PF);
    c->F = (uint8_t)((c->F & ~(Z80_XF | Z80_YF | Z80_HF | Z80_PF)) | ((c->PC >> 8) & (Z80_XF | Z80_YF)) | h | pv);
}


// The instruction boundary: count the instruction, then fetch the next
// opcode or start accepting a latched NMI / INT. Sets the next step.
[[gnu::always_inline]] inline uint64_t _z80_boundary(z80_t* c, uint64_t pins, unsigned& step) {
    c->instruction_count++;
    c->index_select = 0;
    c->prefix_pending = 0;
    // nothing of the last instruction's operands outlives it (a state file
    // of the same machine is then always the same)
    c->operand_address = 0;
    c->data_latch = 0;
    uint64_t latch = c->interrupt_latch;
    if (latch) [[unlikely]] {
        latch = (latch & Z80_NMI) | (c->last_pins & Z80_INT);  // INT as of the last tick
        c->interrupt_latch = latch;
        if (latch & Z80_NMI) {
            c->interrupt_latch = 0;
            if (pins & Z80_HALT) { pins &= ~Z80_HALT; c->PC++; }
            step = Z80_STEP_NMI_T2;
            return Z80_SET_ADDR(pins, c->PC) | Z80_M1 | Z80_MREQ | Z80_RD;  // byte discarded
        }
        if ((latch & Z80_INT) && c->IFF1) {
            c->interrupt_latch = 0;
            if (pins & Z80_HALT) { pins &= ~Z80_HALT; c->PC++; }
            c->IFF1 = c->IFF2 = 0;
            step = c->IM == 0 ? Z80_STEP_IM0_T2 : c->IM == 1 ? Z80_STEP_IM1_T2 : Z80_STEP_IM2_T2;
            return pins;
        }
    }
    pins = Z80_SET_ADDR(pins, c->PC) | Z80_M1 | Z80_MREQ | Z80_RD;
    c->PC++;
    c->m1_count++;
    step = Z80_STEP_FETCH_T2;
    return pins;
}

// The debugger's look at an instruction boundary: through the system when it
// has its own (it brings its clocks up to date first), else straight.
template <class Sys>
[[gnu::always_inline]] inline void debug_boundary(Sys& sys, const z80_t* c, uint64_t pins) {
    if constexpr (requires { sys.at_boundary(c, pins); }) sys.at_boundary(c, pins);
    else z80_debug.boundary(c, pins);
}

// The boundary as the steps reach it (every fetch, and EI's): the debugger's
// hook first, while it is armed.
template <class Sys>
[[gnu::always_inline]] inline uint64_t boundary_hooked(Sys& sys, z80_t* c, uint64_t pins, unsigned& step) {
    if (z80_debug.armed) [[unlikely]] {
        if (z80_debug.armed == 1 || (z80_debug.at[c->PC >> 3] >> (c->PC & 7) & 1)) debug_boundary(sys, c, pins);
    }
    return _z80_boundary(c, pins, step);
}

// First step of CALL nn fetched from 0x056C: the tape loader trap. Out of
// line, so that the loop's code stays small.
// Leaves the next step in c->decode_step.
uint64_t _z80_trap(z80_t* c, uint64_t pins, unsigned next);

}  // namespace z80_impl

// The end of a T-state, written out at every exit of every step: interrupt
// bookkeeping,
//   interrupt_latch = ((NMI rising edge) | latched NMI) & NMI | INT level,
// computed only while NMI or INT is active (after INT drops, the latched INT
// bit may linger until the next instruction boundary, which re-derives it
// from last_pins before deciding); the bus transaction; the system's next
// T-state; and the jump to the next step. Where the next step is a constant
// the jump is a direct one, so the host predicts each step's successor by
// itself instead of through one shared indirect jump.
#define Z80_TAIL_BODY(target)                                                                               \
    {                                                                                                       \
        if (pins & (Z80_NMI | Z80_INT)) [[unlikely]]                                                        \
            c->interrupt_latch = (((pins & ~c->last_pins) | c->interrupt_latch) & Z80_NMI) | (pins & Z80_INT); \
        c->last_pins = pins;                                                                                \
        pins = sys.bus(pins);                                                                               \
        if (!sys.tick(pins)) goto z80_exit;                                                                 \
        pins &= ~(Z80_M1 | Z80_MREQ | Z80_IORQ | Z80_RD | Z80_WR | Z80_RFSH | Z80_RETI | Z80_ICYC);         \
        goto target;                                                                                        \
    }
#define Z80_TAIL_TO(target)                                       \
    {                                                             \
        if constexpr (z80_impl::compact<Sys>()) goto z80_tail;    \
        else Z80_TAIL_BODY(target)                                \
    }
#define Z80_TAIL() Z80_TAIL_TO(*z80_labels[step])
#define Z80_NEXT(n) { step = (n); Z80_TAIL() }
#define Z80_GOTO(n) { step = n; Z80_TAIL_TO(z80_l##n) }
#define Z80_FETCH() { pins = _z80_boundary(c, pins, step); goto z80_tail; }
#define Z80_DONE() goto z80_tail;
#define Z80_TRAP(n) { pins = _z80_trap(c, pins, (n)); step = c->decode_step; goto z80_tail; }

namespace z80_impl {
// A compact loop: every step ends in one shared tail with one indexed jump.
// Much smaller and quicker to compile, about half as fast. Chosen by a system
// with `static constexpr bool compact = true` (single ticks), and for every
// system in the sanitizer and fuzzing builds.
template <class Sys>
constexpr bool compact() {
#ifdef ORBELUNE_COMPACT_CPU
    return true;
#else
    if constexpr (requires { Sys::compact; }) return Sys::compact;
    else return false;
#endif
}
}  // namespace z80_impl

// The loop is one very large function: the jump threading and points-to
// passes take minutes on it and gain nothing measurable, so they are off.
#if defined(__clang__) && defined(ORBELUNE_COMPACT_CPU)
// The fuzzing build tests the loaders, not this loop, and clang takes minutes
// over it: it is left unoptimised and uninstrumented there.
#define Z80_RUN_OPTIONS __attribute__((no_sanitize("address", "undefined", "coverage"), optnone))
#elif defined(__clang__)
#define Z80_RUN_OPTIONS
#else
#define Z80_RUN_OPTIONS [[gnu::optimize("no-thread-jumps", "no-tree-pta")]]
#endif
template <class Sys>
Z80_RUN_OPTIONS inline uint64_t z80_run(z80_t* c, uint64_t pins, Sys& system) {
    using namespace z80_impl;
    static const void* const z80_labels[Z80_STEP_COUNT] = {
#include "z80_labels.inc"
    };
    Sys sys = system;  // a local copy, so that its fields can live in registers
    unsigned step = c->decode_step;
    if (!sys.tick(pins)) goto z80_exit;
    // The control outputs of the last T-state are dropped; each step drives
    // the ones it needs.
    pins &= ~(Z80_M1 | Z80_MREQ | Z80_IORQ | Z80_RD | Z80_WR | Z80_RFSH | Z80_RETI | Z80_ICYC);
    goto *z80_labels[step];
#define _z80_boundary(c, p, s) z80_impl::boundary_hooked(sys, c, p, s)
#include "z80_steps.inc"
#undef _z80_boundary
z80_tail:
    Z80_TAIL_BODY(*z80_labels[step])
z80_exit:
    c->decode_step = (uint16_t)step;
    system = sys;
    return pins;
}

#undef Z80_TAIL
#undef Z80_TAIL_BODY
#undef Z80_RUN_OPTIONS
#undef Z80_TAIL_TO
#undef Z80_GOTO
#undef Z80_NEXT
#undef Z80_FETCH
#undef Z80_DONE
#undef Z80_TRAP
#undef Z80_SZP
#undef Z80_SZXY
#undef Z80_HX
#undef Z80_XH
#undef Z80_XL
#undef Z80_R8
