// ULA video: colour table, attribute decoding, border, ULAplus and the
// end-of-frame finishing steps.
#pragma once
#include <cstdint>

enum { CANVAS_W = 384, CANVAS_H = 303 };

// The 384 x 303 picture the machine draws (pixel words, red in bits 0-7,
// alpha in 24-31). Points at a built-in buffer; the window layer may point it
// at its own bitmap's pixels.
extern uint32_t* canvas_pixels;

extern uint32_t ZXPalette[64];   // live colours (0-15 standard, all 64 with ULAplus)
extern uint8_t ZXBorderColor;    // 0-7
extern int ZXFlashFlag;          // FLASH phase 0/1

extern uint8_t ulaplus_registers[65];  // 64 palette registers, then the mode register
extern uint8_t ulaplus_data;           // selected register 0-63
extern uint8_t ulaplus_mode;           // 0 palette group, else mode group
extern uint8_t ulaplus_enabled;
extern uint8_t ulaplus_grayscale;
extern int flick_hz;                   // toggled once per RF-processed frame
extern int seen;                       // frames in a row the ULA diagnostic held

// Writes 8 pixels for bitmap byte bits (bit 7 leftmost) and attribute attr at out;
// words at or beyond end are not written. Border: bits 0xFF, attr = border colour.
static inline void draw_8_pixels(uint32_t* out, const uint32_t* palette, uint32_t* pixels,
                                 uint32_t* end, uint8_t bits, uint8_t attr);

void ula_reset(void);
void ulaplus_select(uint8_t v);  // register select
void ulaplus_write(uint8_t v);   // data write
uint8_t ulaplus_read(void);      // data read
// After each running frame (the 128K's I-register diagnostic).
void ula_diagnostics(void);
// After a rendered frame with post steps: grain, then the RF look.
void ula_post(void);

// Per-pixel filters on a 384 x 303 pixel buffer (machine/filters.cpp).
void grain(uint32_t* pixels, int count, int amount);
void scanlines(uint32_t* pixels);
void blur(uint32_t* pixels);
void blit_tint_half(uint32_t* dst, const uint32_t* src, int count);

// ---- implementation of the hot drawing routine ----
static inline void draw_8_pixels(uint32_t* out, const uint32_t* palette, uint32_t* pixels,
                                 uint32_t* end, uint8_t bits, uint8_t attr) {
    (void)pixels;
    uint32_t ink, paper;
    if (ulaplus_enabled) {
        int g = (attr >> 6) << 4;
        ink = palette[g + (attr & 7)];
        paper = palette[g + 8 + ((attr >> 3) & 7)];
    } else {
        int b = (attr & 0x40) >> 3;
        ink = palette[(attr & 7) + b];
        paper = palette[((attr >> 3) & 7) + b];
        if ((attr & 0x80) && ZXFlashFlag) bits = ~bits;
    }
    long room = end - out;
    if (room >= 8) {
        for (int i = 0; i < 8; i++) out[i] = (bits & (0x80 >> i)) ? ink : paper;
    } else {
        for (int i = 0; i < room; i++) out[i] = (bits & (0x80 >> i)) ? ink : paper;
    }
}
