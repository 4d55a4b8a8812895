// Picture filters run on the CPU after a frame: film grain and the RF look
// (ghosting, scanlines, colour bleed). They work on 384 x 303 pixel words with
// red in bits 0-7, green 8-15, blue 16-23 and alpha 24-31.
#include <cstdint>
#include "machine.h"
#include "../app/util.h"

static uint32_t grain_seed = 0x9E3779B9u;

static inline uint32_t grain_rand(void) {
    // xorshift32: cheap and good enough for noise.
    uint32_t x = grain_seed;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return grain_seed = x;
}

void grain(uint32_t* pixels, int count, int amount) {
    if (amount <= 0) return;
    for (int i = 0; i < count; i++) {
        uint32_t n = grain_rand() & (uint32_t)amount & 0xFF;
        pixels[i] |= n * 0x010101u;
    }
}

void blit_tint_half(uint32_t* dst, const uint32_t* src, int count) {
    // The source pixel is weighted by the tint's alpha 0x7F (about half) and
    // mixed into the destination; the result stays opaque.
    const uint32_t a = 0x7F + (0x7F >> 7), ia = 256 - a;
    for (int i = 0; i < count; i++) {
        uint32_t s = src[i], d = dst[i];
        uint32_t r = ((s & 0xFF) * a + (d & 0xFF) * ia) >> 8;
        uint32_t g = (((s >> 8) & 0xFF) * a + ((d >> 8) & 0xFF) * ia) >> 8;
        uint32_t b = (((s >> 16) & 0xFF) * a + ((d >> 16) & 0xFF) * ia) >> 8;
        dst[i] = 0xFF000000u | (b << 16) | (g << 8) | r;
    }
}

static inline uint32_t scale_value(uint32_t px, int num, int den) {
    int h, s, v, r, g, b;
    rgb2hsv(px & 0xFF, (px >> 8) & 0xFF, (px >> 16) & 0xFF, &h, &s, &v);
    v = v * num / den;
    hsv2rgb(h, s, v, &r, &g, &b);
    return 0xFF000000u | ((uint32_t)b << 16) | ((uint32_t)g << 8) | (uint32_t)r;
}

void scanlines(uint32_t* pixels) {
    for (int y = 0; y < CANVAS_H; y += 2) {
        uint32_t* row = pixels + y * CANVAS_W;
        for (int x = 0; x < CANVAS_W; x++) {
            uint32_t px = row[x];
            int h, s, v, r, g, b;
            rgb2hsv(px & 0xFF, (px >> 8) & 0xFF, (px >> 16) & 0xFF, &h, &s, &v);
            h = h * 99 / 100;
            v = v * 98 / 100;
            hsv2rgb(h, s, v, &r, &g, &b);
            row[x] = 0xFF000000u | ((uint32_t)b << 16) | ((uint32_t)g << 8) | (uint32_t)r;
        }
    }
}

static int blur_counter;

void blur(uint32_t* pixels) {
    for (int y = 55; y <= 247; y++) {
        uint32_t* row = pixels + y * CANVAS_W;
        for (int b = 0; b < 32; b++) {
            uint32_t* g = row + 64 + 8 * b + ((b & 1) ? 0 : 1);
            // Two halves of four, right half first; each reads its inputs
            // (positions k-2 .. k) before writing.
            for (int half = 4; half >= 0; half -= 4) {
                uint32_t in[6];
                for (int i = 0; i < 6; i++) in[i] = g[half - 2 + i];
                for (int k = half; k < half + 4; k++) {
                    uint32_t cur = in[k - half + 2], p1 = in[k - half + 1], p2 = in[k - half];
                    uint32_t R = cur & 0xFF, G = (cur >> 8) & 0xFF, B;
                    if ((k & 1) == 0) {
                        R = ((p1 & 0xFF) + 3 * R) >> 2;
                        G = (((p1 >> 8) & 0xFF) + 3 * G) >> 2;
                        B = (((p2 >> 16) & 0xFF) + 3 * ((p1 >> 16) & 0xFF)) >> 2;
                    } else {
                        B = (p2 >> 16) & 0xFF;
                    }
                    g[k] = 0xFF000000u | (B << 16) | (G << 8) | R;
                }
            }
            if (b & 1)
                for (int k = 0; k < 8; k++) g[k] = scale_value(g[k], 99, 100);
            for (int k = 0; k < 8; k++) {
                blur_counter = (blur_counter + 1) % 31;
                if (blur_counter <= 1) g[k] = scale_value(g[k], 95, 100);
            }
        }
    }
}
