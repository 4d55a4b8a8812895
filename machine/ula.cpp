// ULA video state: colour table, ULAplus registers, diagnostics and post steps.
#include <cstdlib>
#include <cstring>
#include "machine.h"
#include "palettes.h"
#include "../app/util.h"

static uint32_t canvas_buffer[CANVAS_W * CANVAS_H];
uint32_t* canvas_pixels = canvas_buffer;

uint32_t ZXPalette[64];
uint8_t ZXBorderColor;
int ZXFlashFlag;

uint8_t ulaplus_registers[65];
uint8_t ulaplus_data;
uint8_t ulaplus_mode;
uint8_t ulaplus_enabled;
uint8_t ulaplus_grayscale;
int flick_hz;
int seen;

void ula_reset(void) {
    memset(ulaplus_registers, 0, sizeof ulaplus_registers);
    ulaplus_data = ulaplus_mode = ulaplus_enabled = ulaplus_grayscale = 0;
}

void ulaplus_select(uint8_t v) {
    ulaplus_data = v & 0x3F;
    ulaplus_mode = v >> 6;
}

void ulaplus_write(uint8_t v) {
    if (ulaplus_mode) {
        ulaplus_registers[64] = v;
        ulaplus_enabled = v & 1;
        ulaplus_grayscale = (v >> 1) & 1;
        return;
    }
    ulaplus_registers[ulaplus_data] = v;
    uint32_t r, g, b;
    if (ulaplus_grayscale) {
        r = g = b = v;
    } else {
        // GGGRRRBB: three bits of green and red, two of blue (the missing blue
        // bit repeats the others' high bit so that full blue is 0xE0).
        r = (v << 3) & 0xE0;
        g = v & 0xE0;
        b = ((v & 3) << 6) | ((v & 3) ? 0x20 : 0);
    }
    ZXPalette[ulaplus_data] = 0xFF000000u | (b << 16) | (g << 8) | r;
}

uint8_t ulaplus_read(void) {
    return ulaplus_mode ? ulaplus_registers[64] : ulaplus_registers[ulaplus_data];
}

void ula_diagnostics(void) {
    if (!ZX_HAL10H8 || ZX_PENTAGON || (ZX != 128 && ZX != 200)) return;
    int i = cpu.I;
    if (i >= 0x40 && i <= 0x7F) {
        printfx("HAL10 I=$%02x[bank:%d] (seen %d frames)\n", i, 2, ++seen);
    } else if (i >= 0xC0 && (page128 & 1)) {
        printfx("HAL10 I=$%02x[bank:%d] (seen %d frames)\n", i, page128 & 7, ++seen);
    } else {
        seen = 0;
    }
}

void ula_post(void) {
    int h = (int)(ZX_GRAIN * 0.63);
    if (h) grain(canvas_pixels, CANVAS_W * CANVAS_H, h);
    static int last_rf = 0;
    if (ZX_RF) {
        static uint32_t* blend = nullptr;
        if (!blend) blend = (uint32_t*)calloc(CANVAS_W * CANVAS_H, 4);
        if (ZX_RF != last_rf) memcpy(blend, canvas_pixels, CANVAS_W * CANVAS_H * 4);
        blit_tint_half(blend, canvas_pixels, CANVAS_W * CANVAS_H);
        memcpy(canvas_pixels, blend, CANVAS_W * CANVAS_H * 4);
        scanlines(canvas_pixels);
        flick_hz ^= 1;
        blur(canvas_pixels);
    }
    // Remembered on every rendered frame, so switching RF on later starts the
    // ghosting from the current picture.
    last_rf = ZX_RF;
}
