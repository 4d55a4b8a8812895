// Helpers for the machine tests: boot a model and run small programs.
#pragma once
#include <cstring>
#include <string>
#include <initializer_list>
#include "machine/machine.h"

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
