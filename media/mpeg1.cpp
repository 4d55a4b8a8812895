// A small MPEG-1 video writer: intra pictures only, one slice per row of
// macroblocks, the default intra quantiser matrix and a fixed quantiser scale.
// Pictures are converted from RGBA to Y'CbCr 4:2:0 (BT.601 studio range); the
// picture is padded to whole 16 x 16 macroblocks by repeating its last column
// and row. Every frame starts with a sequence header and a closed group of
// pictures, so any frame can be decoded on its own.
#include "media/record.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// ---- bit writer -------------------------------------------------------------

struct bits_t {
    uint8_t** buf;
    size_t* len;
    size_t* cap;
    uint32_t acc = 0;   // pending bits, left-aligned in the low `n` bits
    int n = 0;
    bool ok = true;

    void byte(uint8_t b) {
        if (*len == *cap) {
            size_t nc = *cap ? *cap * 2 : 65536;
            uint8_t* p = (uint8_t*)realloc(*buf, nc);
            if (!p) { ok = false; return; }
            *buf = p, *cap = nc;
        }
        (*buf)[(*len)++] = b;
    }
    // Appends the low `count` bits of v, most significant first (count <= 24).
    void put(uint32_t v, int count) {
        acc = (acc << count) | (v & ((1u << count) - 1));
        n += count;
        while (n >= 8) {
            n -= 8;
            byte((uint8_t)(acc >> n));
        }
        acc &= (1u << n) - 1;
    }
    // Zero bits up to the next byte boundary.
    void align() {
        if (n) put(0, 8 - n);
    }
    void start_code(uint8_t code) {
        align();
        put(0x000001, 24);
        put(code, 8);
    }
};

// ---- tables -----------------------------------------------------------------

const uint8_t zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Default intra quantiser matrix, row-major (row = vertical frequency).
const uint8_t intra_matrix[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                  19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                  22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                  26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// Intra DC size codes: {code, length} for sizes 0-8.
const uint16_t dc_lum[9][2] = {{4, 3}, {0, 2}, {1, 2}, {5, 3}, {6, 3}, {14, 4}, {30, 5}, {62, 6}, {126, 7}};
const uint16_t dc_chr[9][2] = {{0, 2}, {1, 2}, {2, 2}, {6, 3}, {14, 4}, {30, 5}, {62, 6}, {126, 7}, {254, 8}};

// Run/level codes (without the sign bit) of the DCT coefficient table, as
// bit strings; pairs not listed are sent with the escape code.
struct vlc_src { int run, level; const char* code; };
const vlc_src vlc_list[] = {
    {0, 1, "11"},           {0, 2, "0100"},          {0, 3, "00101"},         {0, 4, "0000110"},
    {0, 5, "00100110"},     {0, 6, "00100001"},      {0, 7, "0000001010"},    {0, 8, "000000011101"},
    {0, 9, "000000011000"}, {0, 10, "000000010011"}, {0, 11, "000000010000"}, {0, 12, "0000000011010"},
    {0, 13, "0000000011001"}, {0, 14, "0000000011000"}, {0, 15, "0000000010111"},
    {1, 1, "011"},          {1, 2, "000110"},        {1, 3, "00100101"},      {1, 4, "0000001100"},
    {1, 5, "000000011011"}, {1, 6, "0000000010110"}, {1, 7, "0000000010101"},
    {2, 1, "0101"},         {2, 2, "0000100"},       {2, 3, "0000001011"},    {2, 4, "000000010100"},
    {2, 5, "0000000010100"},
    {3, 1, "00111"},        {3, 2, "00100100"},      {3, 3, "000000011100"},  {3, 4, "0000000010011"},
    {4, 1, "00110"},        {4, 2, "0000001111"},    {4, 3, "000000010010"},
    {5, 1, "000111"},       {5, 2, "0000001001"},    {5, 3, "0000000010010"},
    {6, 1, "000101"},       {6, 2, "000000011110"},
    {7, 1, "000100"},       {7, 2, "000000010101"},
    {8, 1, "0000111"},      {8, 2, "000000010001"},
    {9, 1, "0000101"},      {9, 2, "0000000010001"},
    {10, 1, "00100111"},    {10, 2, "0000000010000"},
    {11, 1, "00100011"},    {12, 1, "00100010"},     {13, 1, "00100000"},     {14, 1, "0000001110"},
    {15, 1, "0000001101"},  {16, 1, "0000001000"},   {17, 1, "000000011111"}, {18, 1, "000000011010"},
    {19, 1, "000000011001"}, {20, 1, "000000010111"}, {21, 1, "000000010110"},
};

enum { VLC_RUNS = 22, VLC_LEVELS = 16 };
uint16_t vlc_code[VLC_RUNS][VLC_LEVELS], vlc_len[VLC_RUNS][VLC_LEVELS];
double dct_basis[8][8];   // C(u)/2 * cos((2x+1) u pi / 16)
bool tables_ready;

void tables_init(void) {
    if (tables_ready) return;
    for (const vlc_src& v : vlc_list) {
        uint16_t c = 0;
        int n = 0;
        for (const char* p = v.code; *p; p++) c = (uint16_t)(c << 1 | (*p == '1')), n++;
        vlc_code[v.run][v.level] = c, vlc_len[v.run][v.level] = (uint16_t)n;
    }
    for (int u = 0; u < 8; u++)
        for (int x = 0; x < 8; x++)
            dct_basis[u][x] = (u ? 0.5 : 0.5 / std::sqrt(2.0)) * std::cos((2 * x + 1) * u * M_PI / 16);
    tables_ready = true;
}

// ---- picture planes -----------------------------------------------------------

std::vector<uint8_t> plane_y, plane_cb, plane_cr;

inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

void convert(const uint32_t* pix, int w, int h, int pw, int ph) {
    plane_y.resize((size_t)pw * ph);
    plane_cb.resize((size_t)(pw / 2) * (ph / 2));
    plane_cr.resize((size_t)(pw / 2) * (ph / 2));
    for (int y = 0; y < ph; y++) {
        const uint32_t* row = pix + (size_t)(y < h ? y : h - 1) * w;
        uint8_t* out = &plane_y[(size_t)y * pw];
        for (int x = 0; x < pw; x++) {
            uint32_t p = row[x < w ? x : w - 1];
            int r = p & 255, g = (p >> 8) & 255, b = (p >> 16) & 255;
            out[x] = (uint8_t)(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        }
    }
    for (int y = 0; y < ph / 2; y++)
        for (int x = 0; x < pw / 2; x++) {
            int r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; k++) {
                int sx = 2 * x + (k & 1), sy = 2 * y + (k >> 1);
                uint32_t p = pix[(size_t)(sy < h ? sy : h - 1) * w + (sx < w ? sx : w - 1)];
                r += p & 255, g += (p >> 8) & 255, b += (p >> 16) & 255;
            }
            size_t at = (size_t)y * (pw / 2) + x;
            plane_cb[at] = (uint8_t)clamp255(((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128);
            plane_cr[at] = (uint8_t)clamp255(((112 * r - 94 * g - 18 * b + 512) >> 10) + 128);
        }
}

// ---- one block ------------------------------------------------------------------

void fdct(const uint8_t* src, int stride, double out[64]) {
    double tmp[64];
    for (int y = 0; y < 8; y++)
        for (int u = 0; u < 8; u++) {
            double s = 0;
            for (int x = 0; x < 8; x++) s += dct_basis[u][x] * src[y * stride + x];
            tmp[y * 8 + u] = s;
        }
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 8; u++) {
            double s = 0;
            for (int y = 0; y < 8; y++) s += dct_basis[v][y] * tmp[y * 8 + u];
            out[v * 8 + u] = s;
        }
}

void put_block(bits_t& bw, const uint8_t* src, int stride, bool chroma, int& dc_pred, int quant) {
    double f[64];
    fdct(src, stride, f);
    // DC: the coefficient is 8 x the block's mean; it is sent as the mean.
    int dc = clamp255((int)std::lround(f[0] / 8));
    int diff = dc - dc_pred;
    dc_pred = dc;
    int mag = diff < 0 ? -diff : diff, size = 0;
    while (mag >> size) size++;
    const uint16_t* code = chroma ? dc_chr[size] : dc_lum[size];
    bw.put(code[0], code[1]);
    if (size) bw.put((uint32_t)(diff > 0 ? diff : diff + (1 << size) - 1), size);
    // AC coefficients in zigzag order, as runs of zeros and levels.
    int run = 0;
    for (int i = 1; i < 64; i++) {
        int at = zigzag[i];
        double q = 8.0 * f[at] / (quant * intra_matrix[at]);
        int level = (int)std::lround(q);
        if (level > 255) level = 255;
        if (level < -255) level = -255;
        if (!level) {
            run++;
            continue;
        }
        int a = level < 0 ? -level : level;
        if (run < VLC_RUNS && a < VLC_LEVELS && vlc_len[run][a]) {
            bw.put(vlc_code[run][a], vlc_len[run][a]);
            bw.put(level < 0, 1);
        } else {
            bw.put(1, 6);          // escape
            bw.put((uint32_t)run, 6);
            if (a < 128) bw.put((uint32_t)level & 255, 8);
            else if (level > 0) bw.put(0, 8), bw.put((uint32_t)level, 8);
            else bw.put(0x80, 8), bw.put((uint32_t)(level + 256), 8);
        }
        run = 0;
    }
    bw.put(2, 2);   // end of block
}

const double rates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};

}  // namespace

bool mpeg1_open(mpeg1_writer* m, FILE* out, int w, int h, int fps) {
    tables_init();
    if (!m || w < 1 || h < 1 || w > 4095 || h > 4095) return false;
    memset(m, 0, sizeof *m);
    m->out = out, m->w = w, m->h = h, m->quant = 4;
    if (fps < 1) fps = 24;
    m->rate_code = 1;
    for (int c = 2; c <= 8; c++)
        if (std::fabs(rates[c] - fps) < std::fabs(rates[m->rate_code] - fps)) m->rate_code = c;
    m->fps = (int)std::lround(rates[m->rate_code]);
    return true;
}

bool mpeg1_encode(mpeg1_writer* m, const uint32_t* pixels, uint8_t** out, size_t* len, size_t* cap) {
    tables_init();
    bits_t bw{out, len, cap};
    const int mbw = (m->w + 15) / 16, mbh = (m->h + 15) / 16;
    convert(pixels, m->w, m->h, mbw * 16, mbh * 16);

    // Sequence header: size, square pixels, rate, variable bit rate.
    bw.start_code(0xB3);
    bw.put((uint32_t)m->w, 12), bw.put((uint32_t)m->h, 12);
    bw.put(1, 4), bw.put((uint32_t)m->rate_code, 4);
    bw.put(0x3FFFF, 18), bw.put(1, 1);   // bit rate, marker
    bw.put(1023, 10);                     // VBV buffer size
    bw.put(0, 1), bw.put(0, 1), bw.put(0, 1);   // not constrained, default matrices

    // Group of pictures with its time code; closed.
    uint64_t f = m->frames;
    uint64_t secs = f / (uint64_t)m->fps;
    bw.start_code(0xB8);
    bw.put(0, 1);
    bw.put((uint32_t)((secs / 3600) % 24), 5), bw.put((uint32_t)((secs / 60) % 60), 6), bw.put(1, 1);
    bw.put((uint32_t)(secs % 60), 6), bw.put((uint32_t)(f % (uint64_t)m->fps), 6);
    bw.put(1, 1), bw.put(0, 1);

    // Picture header: temporal reference 0, I-picture.
    bw.start_code(0x00);
    bw.put(0, 10), bw.put(1, 3), bw.put(0xFFFF, 16), bw.put(0, 1);

    const int pw = mbw * 16, cw = mbw * 8;
    for (int my = 0; my < mbh; my++) {
        bw.start_code((uint8_t)(my + 1));
        bw.put((uint32_t)m->quant, 5), bw.put(0, 1);
        int pred_y = 128, pred_cb = 128, pred_cr = 128;
        for (int mx = 0; mx < mbw; mx++) {
            bw.put(1, 1);   // address increment 1
            bw.put(1, 1);   // intra, quantiser unchanged
            const uint8_t* y0 = &plane_y[(size_t)my * 16 * pw + mx * 16];
            put_block(bw, y0, pw, false, pred_y, m->quant);
            put_block(bw, y0 + 8, pw, false, pred_y, m->quant);
            put_block(bw, y0 + 8 * pw, pw, false, pred_y, m->quant);
            put_block(bw, y0 + 8 * pw + 8, pw, false, pred_y, m->quant);
            size_t c0 = (size_t)my * 8 * cw + mx * 8;
            put_block(bw, &plane_cb[c0], cw, true, pred_cb, m->quant);
            put_block(bw, &plane_cr[c0], cw, true, pred_cr, m->quant);
        }
    }
    bw.align();
    if (bw.ok) m->frames++;
    return bw.ok;
}

bool mpeg1_frame(mpeg1_writer* m, const uint32_t* pixels) {
    static uint8_t* buf;
    static size_t cap;
    size_t len = 0;
    if (!m->out || !mpeg1_encode(m, pixels, &buf, &len, &cap)) return false;
    return fwrite(buf, 1, len, m->out) == len;
}

bool mpeg1_close(mpeg1_writer* m) {
    static const uint8_t end[4] = {0, 0, 1, 0xB7};
    return m->out && fwrite(end, 1, 4, m->out) == 4;
}
