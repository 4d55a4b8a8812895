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
    // One 32-bit random number feeds four pixels, a byte each.
    const uint32_t mask = (uint32_t)amount & 0xFF;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        uint32_t r = grain_rand();
        pixels[i] |= (r & mask) * 0x010101u;
        pixels[i + 1] |= ((r >> 8) & mask) * 0x010101u;
        pixels[i + 2] |= ((r >> 16) & mask) * 0x010101u;
        pixels[i + 3] |= ((r >> 24) & mask) * 0x010101u;
    }
    for (; i < count; i++) pixels[i] |= (grain_rand() & mask) * 0x010101u;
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

// The HSV steps below are pure functions of the pixel's colour, and a frame
// holds few distinct colours, so each step remembers its recent results in a
// small direct-mapped table keyed by the colour.
namespace {
template <typename F>
struct ColourCache {
    uint32_t key[4096];
    uint32_t val[4096];
    bool ready = false;
    uint32_t operator()(uint32_t px) {
        if (!ready) {
            for (auto& k : key) k = 0xFFFFFFFFu;  // never a key: keys have no alpha bits
            ready = true;
        }
        uint32_t rgb = px & 0xFFFFFFu;
        uint32_t slot = (rgb * 2654435761u) >> 20;
        if (key[slot] != rgb) {
            key[slot] = rgb;
            val[slot] = F()(rgb);
        }
        return val[slot];
    }
};

uint32_t hsv_step(uint32_t px, int hnum, int hden, int vnum, int vden) {
    int h, s, v, r, g, b;
    rgb2hsv(px & 0xFF, (px >> 8) & 0xFF, (px >> 16) & 0xFF, &h, &s, &v);
    h = h * hnum / hden;
    v = v * vnum / vden;
    hsv2rgb(h, s, v, &r, &g, &b);
    return 0xFF000000u | ((uint32_t)b << 16) | ((uint32_t)g << 8) | (uint32_t)r;
}

struct ScanStep {
    uint32_t operator()(uint32_t px) const { return hsv_step(px, 99, 100, 98, 100); }
};
struct Dim99 {
    uint32_t operator()(uint32_t px) const { return hsv_step(px, 1, 1, 99, 100); }
};
struct Dim95 {
    uint32_t operator()(uint32_t px) const { return hsv_step(px, 1, 1, 95, 100); }
};
ColourCache<ScanStep> scan_cache;
ColourCache<Dim99> dim99_cache;
ColourCache<Dim95> dim95_cache;
}  // namespace

void scanlines(uint32_t* pixels) {
    for (int y = 0; y < CANVAS_H; y += 2) {
        uint32_t* row = pixels + y * CANVAS_W;
        for (int x = 0; x < CANVAS_W; x++) row[x] = scan_cache(row[x]);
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
                for (int k = 0; k < 8; k++) g[k] = dim99_cache(g[k]);
            for (int k = 0; k < 8; k++) {
                blur_counter = (blur_counter + 1) % 31;
                if (blur_counter <= 1) g[k] = dim95_cache(g[k]);
            }
        }
    }
}
