// The LD-BYTES trap that hands TAP blocks straight to the ROM's caller, and
// the turbo patch of the ROM loader's timing constants.
#include "tape/traps.h"
#include "tape/deck.h"
#include "tape/mic.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "app/config.h"

#include <cstdlib>

// Is the 48K BASIC ROM paged at 0x0000 for this model?
static bool basic48_paged(void) {
    int r = 2 * ((page2a & 5) == 4) + ((page128 >> 4) & 1);
    int e = (ZX > 127) + 2 * (ZX > 209);
    return r == e;
}

// SA-CONTRL's two uses of SA-BYTES: CALL 0x04C2 at 0x098A (the header) and
// JP 0x04C2 at 0x099E (the data). The block goes straight to the save tape;
// what SA/LD-RET does at the end of a recording follows: the border is
// restored, interrupts are enabled and the CPU resumes at its RET. Its BREAK
// test is left out: a recording takes seconds, in which the key that answered
// "press any key" is long released, but this one takes no time at all, and
// SPACE still held from that answer would read as BREAK.
static int save_trap(void) {
    if (!ZX_FLASHLOAD || !basic48_paged()) return 0;
    uint8_t* block = (uint8_t*)malloc((size_t)cpu.DE + 2);
    if (!block) return 0;
    uint8_t x = block[0] = (uint8_t)(cpu.AF >> 8);
    for (uint32_t i = 0; i < cpu.DE; i++) {
        uint16_t a = (uint16_t)(cpu.IX + i);
        x ^= block[1 + i] = MEMr[a >> 14][a & 0x3FFF];
    }
    block[1 + cpu.DE] = x;
    tape_save_block(block, (size_t)cpu.DE + 2);
    free(block);
    cpu.IX = (uint16_t)(cpu.IX + cpu.DE);
    cpu.DE = 0;
    cpu.AF |= 1;   // carry set: saved
    if (cpu.PC == 0x098B) {   // the CALL's return address
        cpu.SP = (uint16_t)(cpu.SP - 2);
        MEMw[cpu.SP >> 14][cpu.SP & 0x3FFF] = 0x8D;
        uint16_t hi = (uint16_t)(cpu.SP + 1);
        MEMw[hi >> 14][hi & 0x3FFF] = 0x09;
    }
    // SA/LD-RET: LD A,(BORDCR); AND 0x38; RRCA x3; OUT (0xFE),A ... EI ... RET
    uint8_t border = (uint8_t)((MEMr[0x5C48 >> 14][0x5C48 & 0x3FFF] & 0x38) >> 3);
    outport((uint16_t)(border << 8 | 0xFE), border);
    cpu.IFF1 = cpu.IFF2 = 1;
    cpu.PC = 0x0555;
    return 1;
}

int rom_patch_trap(void) {
    if (cpu.PC != 0x056D) return cpu.PC == 0x098B || cpu.PC == 0x099F ? save_trap() : 0;
    if (!ZX_FLASHLOAD || !TAP_sof || !basic48_paged()) return 0;
    uint16_t saved = cpu.AF;
    cpu.AF = cpu.AF2;   // as the ROM's EX AF,AF' would
    int ok = TAP_load2((uint8_t)(cpu.AF2 >> 8), cpu.IX, cpu.DE);
    uint8_t f = (uint8_t)cpu.AF;
    f = ok ? (uint8_t)(f | 0x40) : (uint8_t)(f & 0xBE);
    cpu.AF = f;          // A = 0
    cpu.AF2 = saved;
    cpu.PC = 0x05E2;     // the RET that ends LD-BYTES
    return 1;
}

static inline uint8_t tap_byte(const uint8_t* p) { return p < TAP_eof ? *p : 0; }

static inline const uint8_t* tap_skip(const uint8_t* p, size_t n) {
    return (size_t)(TAP_eof - p) > n ? p + n : TAP_eof;
}

int TAP_load2(uint8_t flag, uint16_t dest, uint16_t count) {
    if (!TAP_sof || !TAP_eof) return 0;
    if (TAP_pof >= TAP_eof) TAP_pof = TAP_sof;   // the tape starts over
    const uint8_t* p = TAP_pof;
    uint32_t n = tap_byte(p) | tap_byte(p + 1) << 8;
    if (n == 0) { TAP_pof = tap_skip(p, 2); return 0; }
    if (n == 1) { TAP_pof = tap_skip(p, 3); return 0; }
    if (tap_byte(p + 2) != flag) { TAP_pof = tap_skip(p, 2 + (size_t)n); return 0; }

    cpu.IX = (uint16_t)(cpu.IX + count);
    cpu.DE = 0;
    uint32_t d = n - 2;                 // data bytes between flag and checksum
    const uint8_t* data = p + 3;
    auto poke = [](uint32_t addr, uint8_t v) {
        if (addr <= 0xFFFF) MEMw[addr >> 14][addr & 0x3FFF] = v;   // never wraps to 0x0000
    };
    uint8_t b;
    if (d >= count) {
        for (uint32_t i = 0; i < count; i++) poke(dest + i, tap_byte(data + i));
        b = tap_byte(data + count);
    } else {
        // A short block: the flag byte fills the start, the data lands at the end.
        uint32_t lead = count - d;
        for (uint32_t i = 0; i < lead; i++) poke(dest + i, flag);
        for (uint32_t i = 0; i < d; i++) poke(dest + lead + i, tap_byte(data + i));
        b = tap_byte(data + d);
    }
    TAP_pof = tap_skip(p, 2 + (size_t)n);
    cpu.HL = b;
    cpu.BC = 0xCB01;
    cpu.PC = 0x05E2;
    return 1;
}

void rom_patch_turbo(void) {
    if (rom_patches & 1) return;
    // Operand bytes of the loader's timing instructions in the 48K BASIC ROM.
    uint8_t* r = rom + (ZX < 128 ? 0 : ZX < 210 ? 0x4000 : 0xC000);
    r[0x0572] = 0x01; r[0x0573] = 0x00;          // LD HL,0x0415 -> LD HL,0x0001
    r[0x0581] = 0x4E;                            // LD B,0x9C -> LD B,0x4E
    r[0x0588] = 0x63;                            // LD A,0xC6 -> LD A,0x63
    static const uint16_t scaled[] = {0x05A6, 0x05C7, 0x05CF, 0x05D4};
    for (uint16_t a : scaled) r[a] = (uint8_t)(r[a] / 2.6);
    r[0x05E8] = 0x01;                            // LD A,0x16 -> LD A,0x01
    rom_patches |= 1;
}
