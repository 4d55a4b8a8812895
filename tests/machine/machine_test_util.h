// Helpers for the machine tests: boot a model and run small programs.
#pragma once
#include <cstring>
#include <string>
#include <initializer_list>
#include "app/util.h"
#include "machine/machine.h"
#include "sound/mixer.h"

// Writes bytes through the CPU's write map.
inline void poke_bytes(uint16_t addr, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
        MEMw[addr >> 14][addr & 0x3FFF] = b;
        addr++;
    }
}
inline uint8_t peek_byte(uint16_t addr) { return MEMr[addr >> 14][addr & 0x3FFF]; }
inline uint16_t peek_word(uint16_t addr) { return peek_byte(addr) | peek_byte(addr + 1) << 8; }

// Starts executing at addr with interrupts off.
inline void start_at(uint16_t addr) {
    cpu.IFF1 = cpu.IFF2 = 0;
    cpu.interrupt_latch = 0;
    pins = z80_prefetch(&cpu, addr);
}

// Boots a model (129 = Pentagon) and leaves the CPU at a HALT-free spot.
inline void boot_model(int model) {
    ZX_ULAPLUS = 0;
    ZX_MOUSE = 0;
    ZX_RF = 0;
    ZX_GRAIN = 0;
    ZX_HAL10H8 = 0;
    boot(model, 1);
}

// The busy program (screen reads and writes, floating-bus reads kept in
// memory, border and beeper writes, paging of the screen and of the bank at
// 0xC000 with reads from it, AY writes, IM 2 interrupts with a handler in
// RAM) on a freshly booted model, its sound starting from silence.
inline void load_busy_program(int model) {
    memset(mem, 0, 8 * 0x4000);
    boot_model(model);
    // The sound starts from the same silence for both runs (a reset keeps the
    // beeper's recent levels and the mixer's last ones, as it should).
    sound_boot(ZX_FREQ);
    sound_reset();
    for (float& v : output) v = 0;
    ay_sample = ay_chip_sample[0] = ay_chip_sample[1] = 0;
    audio_step = 0;
    const int ay_core = ZX_AY;
    ZX_AY = 0;
    audio_sync_ay();  // no batch of AY ticks pending
    ZX_AY = ay_core;
    palette_use(0, 0);
    for (int a = 0; a < 768; a++) MEMw[1][0x1800 + a] = uint8_t(a * 7);
    poke_bytes(0x8000, {
        0xFB,                    // EI
        0x21, 0x00, 0x40,        // loop: LD HL,0x4000
        0x11, 0x00, 0xA0,        // LD DE,0xA000
        0x7E, 0x2F, 0x77, 0x23,  // fill: LD A,(HL); CPL; LD (HL),A; INC HL
        0xDB, 0xFF,              // IN A,(0xFF)
        0x12, 0x1C,              // LD (DE),A; INC E
        0xE6, 0x17, 0xD3, 0xFE,  // AND 0x17; OUT (0xFE),A
        0x7D, 0xE6, 0x3F,        // LD A,L; AND 0x3F
        0x20, 0x0C,              // JR NZ,skip
        0x7C, 0xE6, 0x0F,        // LD A,H; AND 0x0F
        0x01, 0xFD, 0x7F,        // LD BC,0x7FFD
        0xED, 0x79,              // OUT (C),A
        0x3A, 0x00, 0xC0,        // LD A,(0xC000)
        0x00,                    // NOP
        0x01, 0xFD, 0xFF,        // skip: LD BC,0xFFFD
        0x3E, 0x08, 0xED, 0x79,  // LD A,8; OUT (C),A
        0x06, 0xBF, 0x7D,        // LD B,0xBF; LD A,L
        0xED, 0x79,              // OUT (C),A
        0x7C, 0xFE, 0x5B,        // LD A,H; CP 0x5B
        0x20, 0xD2,              // JR NZ,fill
        0x18, 0xCA,              // JR loop
    });
    for (int a = 0x9200; a <= 0x9300; a++) poke_bytes(uint16_t(a), {0x90});
    poke_bytes(0x9090, {0xF5, 0xE5, 0x2A, 0x00, 0x91, 0x23, 0x22, 0x00, 0x91, 0xE1, 0xF1, 0xFB, 0xED, 0x4D});
    cpu.SP = 0x7F00;
    cpu.I = 0x92;
    cpu.IM = 2;
    pins = z80_prefetch(&cpu, 0x8000);
}

// A counting loop at addr: INC DE; body...; JR back. Returns DE after one frame.
inline uint16_t count_loop_frame(uint16_t addr, std::initializer_list<uint8_t> body) {
    uint16_t a = addr;
    poke_bytes(a, {0x13});  // INC DE
    a++;
    poke_bytes(a, body);
    a += (uint16_t)body.size();
    int back = -(int)(a + 2 - addr);
    poke_bytes(a, {0x18, (uint8_t)back});  // JR addr
    start_at(addr);
    cpu.DE = 0;
    frame(-1, 1);
    return cpu.DE;
}

// Offset in the screen memory of the byte of column col on pixel line y.
inline int screen_offset(int col, int y) { return ((y & 0xC0) << 5) | ((y & 7) << 8) | ((y & 0x38) << 2) | col; }

// The character cell (column, row) shows glyph c of the font (the ROM's
// character set: 96 glyphs of 8 bytes from the space).
inline bool cell_shows(const uint8_t* font, int col, int row, char c) {
    const uint8_t* scr = memory_screen();
    for (int line = 0; line < 8; line++) {
        if (scr[screen_offset(col, row * 8 + line)] != font[(c - 32) * 8 + line]) return false;
    }
    return true;
}

// Text row of the screen read with a font (the ROM's character set: 96 glyphs
// of 8 bytes from the space, the last one the copyright sign, shown here as
// '@'); a cell showing no glyph (or its inverse) reads as '?'.
inline std::string screen_row_text(const uint8_t* font, int row) {
    const uint8_t* scr = memory_screen();
    std::string text;
    for (int col = 0; col < 32; col++) {
        char got = '?';
        for (int g = 0; g < 96 && got == '?'; g++) {
            bool plain = true, inverse = true;
            for (int line = 0; line < 8; line++) {
                uint8_t b = scr[screen_offset(col, row * 8 + line)];
                plain = plain && b == font[g * 8 + line];
                inverse = inverse && b == (uint8_t)~font[g * 8 + line];
            }
            if (plain || inverse) got = g == 95 ? '@' : (char)(32 + g);
        }
        text += got;
    }
    return text;
}
