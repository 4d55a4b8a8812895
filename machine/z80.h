// Zilog Z80 (NMOS) emulated one T-state at a time on a 64-bit pin word.
//
// The core never touches memory or ports: each z80_tick() advances the CPU by
// one clock and returns the pins it drives; the caller performs the bus
// transaction the pins describe (filling the data bus on reads) and passes
// the pins back on the next call, together with INT, NMI and WAIT.
#pragma once
#include <stdint.h>

// Pin word layout.
#define Z80_A_MASK   0xFFFFull             // address bus A0-A15
#define Z80_D_SHIFT  16                    // data bus D0-D7 in bits 16-23
#define Z80_D_MASK   (0xFFull << 16)
#define Z80_M1       (1ull << 24)
#define Z80_MREQ     (1ull << 25)
#define Z80_IORQ     (1ull << 26)
#define Z80_RD       (1ull << 27)
#define Z80_WR       (1ull << 28)
#define Z80_HALT     (1ull << 29)
#define Z80_INT      (1ull << 30)
#define Z80_RES      (1ull << 31)
#define Z80_NMI      (1ull << 32)
#define Z80_WAIT     (1ull << 33)
#define Z80_RFSH     (1ull << 34)
#define Z80_ICYC     (1ull << 35)             // an internal T-state (no request; the ULA checks its address)
#define Z80_RETI     (1ull << 38)

#define Z80_GET_ADDR(p)   ((uint16_t)((p) & Z80_A_MASK))
#define Z80_GET_DATA(p)   ((uint8_t)((p) >> Z80_D_SHIFT))
#define Z80_SET_DATA(p,d) (((p) & ~Z80_D_MASK) | ((uint64_t)(uint8_t)(d) << Z80_D_SHIFT))
#define Z80_SET_ADDR(p,a) (((p) & ~Z80_A_MASK) | (uint16_t)(a))

// Flag bits of F.
#define Z80_CF 0x01
#define Z80_NF 0x02
#define Z80_VF 0x04
#define Z80_PF 0x04
#define Z80_XF 0x08
#define Z80_HF 0x10
#define Z80_YF 0x20
#define Z80_ZF 0x40
#define Z80_SF 0x80

// A 16-bit register pair with its 8-bit halves (little-endian host).
#define Z80_PAIR(pair, hi, lo) \
    union { uint16_t pair; struct { uint8_t lo, hi; }; }

// Register record. Field order is fixed: state files and snapshots read and
// write these fields.
struct z80_t {
    uint16_t decode_step;       // current decoder step (0 = fetch pending)
    uint16_t operand_address;   // effective address of (HL)/(IX+d)/(IY+d)
    uint8_t  data_latch;        // displacement, interrupt vector byte, ...
    uint8_t  opcode;            // current opcode byte
    uint8_t  index_select;      // 0 HL, 1 IX, 2 IY (DD/FD prefixes)
    uint8_t  prefix_pending;    // a prefix byte was read, instruction not done
    uint64_t last_pins;         // pins after the last tick (NMI edge detect)
    uint64_t interrupt_latch;   // bit 32: NMI edge seen, bit 30: INT level
    uint32_t instruction_count; // +1 at every instruction boundary (wraps; use differences)
    uint32_t m1_count;          // +1 at every opcode fetch (M1): a DD/FD/CB/ED prefix is one of
                                // its own, DD CB d op's d and op are not, nor is an interrupt
                                // acknowledge; the fetch count RZX input frames hold (wraps)
    uint16_t PC;
    Z80_PAIR(AF, A, F);
    Z80_PAIR(BC, B, C);
    Z80_PAIR(DE, D, E);
    Z80_PAIR(HL, H, L);
    Z80_PAIR(IX, IXH, IXL);
    Z80_PAIR(IY, IYH, IYL);
    Z80_PAIR(WZ, W, Z);         // MEMPTR
    uint16_t SP;
    Z80_PAIR(IR, I, R);
    uint16_t AF2, BC2, DE2, HL2; // alternate set AF', BC', DE', HL'
    uint8_t  IM;
    uint8_t  IFF1, IFF2;
    uint8_t  Q;                 // F after an instruction that wrote the flags, else 0 (read by SCF/CCF)
};
// Quick-save slots and the run-ahead copy hold this record: keep it at 64 bytes.
static_assert(sizeof(z80_t) == 64);

// Power-on / reset: registers to their reset values; the pin word to start
// from is 0.
void z80_init(z80_t* cpu);
void z80_reset(z80_t* cpu);
// Start an instruction fetch at new_pc with the next tick (after loading a
// snapshot); no instruction has run before it, so Q = 0. Returns 0.
uint64_t z80_prefetch(z80_t* cpu, uint16_t new_pc);
// True when the last pins show an opcode fetch with no prefix pending: the
// boundary between two instructions.
bool z80_opdone(const z80_t* cpu);
// The address of the instruction at hand: the one just fetched at a
// boundary, else the one the next fetch reads (PC).
uint16_t z80_instruction_pc(const z80_t* cpu);
// One T-state: one step of the decoder, chosen by decode_step. Loops that
// run the CPU for many T-states use z80_run (z80_run.h), which inlines the
// steps and the system's bus into one loop; this is the same loop stopped
// after one clock.
uint64_t z80_tick(z80_t* cpu, uint64_t pins);

// Reset line on the machine's global `cpu`: full != 0 clears only PC and IR;
// full == 0 also sets AF..WZ, SP and the alternate set to 0xFFFF.
void z80_quickreset(int full);

// Tape traps, called when CALL nn is executed from 0x056C (the loader, PC
// already 0x056D) or 0x098A (the saver, PC 0x098B), or JP nn from 0x099E
// (the saver, PC 0x099F). Non-zero: the trap handled it; the CALL is abandoned and the next
// instruction is fetched at the PC the trap left (tape/traps.cpp).
int rom_patch_trap(void);
// What the core calls for the trap: rom_patch_trap unless replaced (tests,
// debugger).
extern int (*z80_trap_hook)(void);

// The debugger's hook, installed by the program: while `armed` is non-zero the
// CPU calls `boundary` at every instruction boundary, before it fetches the
// next instruction or accepts an interrupt (cpu.PC is the address of the next
// instruction; pins are the CPU's pins of that T-state; c the CPU, which is
// not the machine's for a scratch CPU run on its own). A loop that keeps
// the machine's clocks in registers brings `ticks` and the picture up to
// the T-state in progress first. With `armed` 0 the only cost is the test;
// with 2 (breakpoints only) a bit test of PC decides.
struct z80_debug_hook {
    uint8_t armed;       // 0 off, 1 every boundary, 2 only where `at` marks PC
    const uint8_t* at;   // armed 2: one bit per address (bit a & 7 of byte a >> 3)
    void (*boundary)(const z80_t* c, uint64_t pins);
};
extern z80_debug_hook z80_debug;

// S, Z, parity-even and the X/Y bits of every byte value.
extern const uint8_t _z80_szp_flags[256];
