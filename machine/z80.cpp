// Zilog Z80 (NMOS), stepped one T-state per call.
//
// The decoder's steps and its run loop are in z80_run.h (the steps generated
// by z80_gen.py from a cycle-by-cycle description of every instruction); this
// file holds the flag table, the entry points and the loader trap.
#include "z80.h"
#include <stddef.h>
#include <string.h>

#include "z80_run.h"

extern z80_t cpu;  // the machine's CPU (used by z80_quickreset)

static_assert(sizeof(void*) == 8, "64-bit host expected");
static_assert(offsetof(z80_t, AF) + 1 == offsetof(z80_t, A), "little-endian register pairs expected");

// S, Z, Y, X from the value, P/V set for even parity.
static constexpr uint8_t szp_entry(int v) {
    int bits = 0;
    for (int i = 0; i < 8; i++) bits += (v >> i) & 1;
    return (uint8_t)((v & (Z80_SF | Z80_YF | Z80_XF)) | (v == 0 ? Z80_ZF : 0) | ((bits & 1) ? 0 : Z80_PF));
}
#define Z80_SZP16(b) szp_entry(b+0), szp_entry(b+1), szp_entry(b+2), szp_entry(b+3), szp_entry(b+4), \
    szp_entry(b+5), szp_entry(b+6), szp_entry(b+7), szp_entry(b+8), szp_entry(b+9), szp_entry(b+10), \
    szp_entry(b+11), szp_entry(b+12), szp_entry(b+13), szp_entry(b+14), szp_entry(b+15)
const uint8_t _z80_szp_flags[256] = {
    Z80_SZP16(0x00), Z80_SZP16(0x10), Z80_SZP16(0x20), Z80_SZP16(0x30),
    Z80_SZP16(0x40), Z80_SZP16(0x50), Z80_SZP16(0x60), Z80_SZP16(0x70),
    Z80_SZP16(0x80), Z80_SZP16(0x90), Z80_SZP16(0xA0), Z80_SZP16(0xB0),
    Z80_SZP16(0xC0), Z80_SZP16(0xD0), Z80_SZP16(0xE0), Z80_SZP16(0xF0),
};
#undef Z80_SZP16

namespace {
// The system of a single tick: one CPU clock, the bus left to the caller.
struct one_tick {
    static constexpr bool compact = true;
    bool pending = true;
    bool tick(uint64_t&) {
        bool run = pending;
        pending = false;
        return run;
    }
    uint64_t bus(uint64_t p) { return p; }
};
}  // namespace

uint64_t z80_tick(z80_t* c, uint64_t pins) {
    one_tick once;
    return z80_run(c, pins, once);
}

namespace z80_impl {
uint64_t _z80_trap(z80_t* c, uint64_t pins, unsigned next) {
    unsigned step = next;
    if (z80_trap_hook()) {  // abandon the CALL, fetch at the trap's PC
        c->Q = 0;
        pins = _z80_boundary(c, pins, step);
    }
    c->decode_step = (uint16_t)step;
    return pins;
}
}  // namespace z80_impl

void z80_init(z80_t* c) {
    memset(c, 0, sizeof *c);
    c->AF = c->BC = c->DE = c->HL = c->IX = c->IY = c->WZ = c->SP = 0xFFFF;
    c->AF2 = c->BC2 = c->DE2 = c->HL2 = 0xFFFF;
}

void z80_reset(z80_t* c) { z80_init(c); }

uint64_t z80_prefetch(z80_t* c, uint16_t new_pc) {
    c->PC = new_pc;
    c->decode_step = 0;  // step 0 is NOP's: it goes straight to the fetch
    c->Q = 0;
    c->last_pins = 0;  // no fetch yet: the pins the next tick starts from
    return 0;
}

uint16_t z80_instruction_pc(const z80_t* c) {
    return z80_opdone(c) ? Z80_GET_ADDR(c->last_pins) : c->PC;
}

bool z80_opdone(const z80_t* c) {
    return (c->last_pins & (Z80_M1 | Z80_RD)) == (Z80_M1 | Z80_RD) && !c->prefix_pending;
}

void z80_quickreset(int full) {
    cpu.PC = 0;
    cpu.IR = 0;
    if (full) return;
    cpu.AF = cpu.BC = cpu.DE = cpu.HL = cpu.IX = cpu.IY = cpu.WZ = cpu.SP = 0xFFFF;
    cpu.AF2 = cpu.BC2 = cpu.DE2 = cpu.HL2 = 0xFFFF;
}

int (*z80_trap_hook)(void) = rom_patch_trap;

static void no_boundary(const z80_t*, uint64_t) {}
z80_debug_hook z80_debug = {0, nullptr, no_boundary};
