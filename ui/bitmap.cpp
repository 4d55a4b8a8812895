// Off-screen bitmaps: creation, drawing, blitting with clipping and blending,
// the UTF-8 codec, PNG files, the proportional CP1252 font and the map view.
#include "ui/window.h"
#include "ui/toolkit.h"
#include "app/util.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <stb_image.h>
#include <stb_image_write.h>

// ---- creation -------------------------------------------------------------

Bitmap* tigrBitmap2(int w, int h, int extra) {
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    if (extra < 0) extra = 0;
    // Zeroed memory clears the fields not set below. The extra bytes follow the struct in the same
    // block, so tigrFree releases both with one free.
    Bitmap* b = (Bitmap*)calloc(1, sizeof(Bitmap) + (size_t)extra);
    if (!b) die("out of memory");
    b->w = w;
    b->h = h;
    b->cx = b->cy = 0;
    // A negative clip size means "up to the bitmap's edge" to clipbox, so an unclipped bitmap
    // stays unclipped after tigrResize.
    b->cw = b->ch = -1;
    // The extra pixel keeps the request above zero bytes for an empty bitmap, where calloc may
    // return null and be mistaken for exhausted memory.
    b->pix = (Pixel*)calloc((size_t)w * h + 1, sizeof(Pixel));
    if (!b->pix) die("out of memory");
    b->handle = nullptr;
    b->blitMode = 1;
    return b;
}

Bitmap* tigrBitmap(int w, int h) { return tigrBitmap2(w, h, 0); }

// The window side frees its own state; an off-screen bitmap is just memory.
void tigr_free_window(Bitmap* win);

void tigrFree(Bitmap* bmp) {
    if (!bmp) return;
    // The window state has to go first, while the struct and its pixels still exist.
    if (bmp->handle) tigr_free_window(bmp);
    free(bmp->pix);
    free(bmp);
}

void tigrResize(Bitmap* bmp, int w, int h) {
    if (!bmp || w < 0 || h < 0 || (bmp->w == w && bmp->h == h)) return;
    Pixel* np = (Pixel*)calloc((size_t)w * h + 1, sizeof(Pixel));
    if (!np) die("out of memory");
    // The common top left part survives and new area is transparent black. Going from 4x3 to 6x2
    // copies 4 pixels of 2 rows; columns 4 and 5 stay zero. Rows are copied singly because their
    // pitch changes.
    int cw = w < bmp->w ? w : bmp->w, ch = h < bmp->h ? h : bmp->h;
    for (int y = 0; y < ch; y++) memcpy(np + (size_t)y * w, bmp->pix + (size_t)y * bmp->w, cw * sizeof(Pixel));
    free(bmp->pix);
    // The pixel block moves, so a pix pointer taken before the resize is invalid afterwards. The
    // clip rectangle is kept as it was set.
    bmp->pix = np;
    bmp->w = w;
    bmp->h = h;
}

// Values are stored unchecked; clipbox limits them to the bitmap each time something is drawn.
void tigrClip(Bitmap* bmp, int cx, int cy, int cw, int ch) {
    bmp->cx = cx;
    bmp->cy = cy;
    bmp->cw = cw;
    bmp->ch = ch;
}

// Effective clip rectangle [x0, x1) x [y0, y1), inside the bitmap.
struct ClipBox { int x0, y0, x1, y1; };
static inline ClipBox clipbox(const Bitmap* b) {
    ClipBox c;
    c.x0 = b->cx < 0 ? 0 : b->cx;
    c.y0 = b->cy < 0 ? 0 : b->cy;
    // The right edge counts from the unclamped cx: cx -10 with cw 30 gives [0, 20). The box may
    // come out empty or reversed, which callers must treat as nothing to draw.
    c.x1 = b->cw < 0 ? b->w : b->cx + b->cw;
    c.y1 = b->ch < 0 ? b->h : b->cy + b->ch;
    if (c.x1 > b->w) c.x1 = b->w;
    if (c.y1 > b->h) c.y1 = b->h;
    return c;
}

// ---- blending -------------------------------------------------------------

// Mixes colour s into d with weight a (0-255). With mode 1 the alpha channel
// becomes a + d.a * (1 - a); with mode 0 the destination alpha is kept.
static inline Pixel blend(Pixel d, Pixel s, unsigned a, int mode) {
    if (a == 0) return d;
    unsigned na = 255 - a;
    // Adding 127 rounds to nearest. Mixing 200 over 100 with a = 128 gives (25600 + 12700 + 127) /
    // 255 = 150, and a = 255 returns s exactly.
    unsigned r = ((s & 255) * a + (d & 255) * na + 127) / 255;
    unsigned g = (((s >> 8) & 255) * a + ((d >> 8) & 255) * na + 127) / 255;
    unsigned b = (((s >> 16) & 255) * a + ((d >> 16) & 255) * na + 127) / 255;
    unsigned da = d >> 24;
    unsigned oa = mode ? (255 * a + da * na + 127) / 255 : da;
    return r | g << 8 | b << 16 | oa << 24;
}

void tigrPlot(Bitmap* bmp, int x, int y, Pixel c) {
    ClipBox cb = clipbox(bmp);
    if (x < cb.x0 || y < cb.y0 || x >= cb.x1 || y >= cb.y1) return;
    Pixel* p = &bmp->pix[(size_t)y * bmp->w + x];
    *p = blend(*p, c, c >> 24, bmp->blitMode);
}

Pixel tigrGet(Bitmap* bmp, int x, int y) {
    // Reading ignores the clip rectangle. The 0 returned outside the bitmap cannot be told from a
    // transparent black pixel.
    if (!bmp || x < 0 || y < 0 || x >= bmp->w || y >= bmp->h) return 0;
    return bmp->pix[(size_t)y * bmp->w + x];
}

// Overwrites every pixel, alpha included, whatever the clip rectangle says.
void tigrClear(Bitmap* bmp, Pixel c) {
    size_t n = (size_t)bmp->w * bmp->h;
    for (size_t i = 0; i < n; i++) bmp->pix[i] = c;
}

void tigrFill(Bitmap* bmp, int x, int y, int w, int h, Pixel c) {
    // The far edges are taken before x and y are clamped, so the visible part keeps its place: x
    // -5 with w 20 fills columns 0 to 14. Pixels are stored, not blended, and the clip rectangle
    // is not consulted.
    int x1 = x + w, y1 = y + h;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (x1 > bmp->w) x1 = bmp->w;
    if (y1 > bmp->h) y1 = bmp->h;
    for (int j = y; j < y1; j++)
        for (int i = x; i < x1; i++) bmp->pix[(size_t)j * bmp->w + i] = c;
}

// Blends the half-open range [x0, x1) of one row, clipping once for the row instead of once per
// pixel as tigrPlot does. A range that is empty after clipping draws nothing.
static void blend_span(Bitmap* bmp, int x0, int x1, int y, Pixel c) {
    ClipBox cb = clipbox(bmp);
    if (y < cb.y0 || y >= cb.y1) return;
    if (x0 < cb.x0) x0 = cb.x0;
    if (x1 > cb.x1) x1 = cb.x1;
    Pixel* row = bmp->pix + (size_t)y * bmp->w;
    for (int x = x0; x < x1; x++) row[x] = blend(row[x], c, c >> 24, bmp->blitMode);
}

void tigrFillRect(Bitmap* bmp, int x, int y, int w, int h, Pixel c) {
    // the inside of the outline tigrRect draws with the same arguments
    x += 1, y += 1, w -= 2, h -= 2;
    // With x 10 and w 5 this fills columns 11 to 13, leaving the outline's pixels alone so that a
    // translucent colour is not blended there twice. A width or height of 2 or less fills nothing.
    for (int j = 0; j < h; j++) blend_span(bmp, x, x + w, y + j, c);
}

// Bresenham's walk, with dy held negative so one error term serves both axes. The end point is not
// drawn: (0,0) to (3,1) plots (0,0), (1,0) and (2,1). Callers that need the last pixel plot it
// themselves or start the next line there.
void tigrLine(Bitmap* bmp, int x0, int y0, int x1, int y1, Pixel c) {
    int dx = abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    int dy = -abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    while (x0 != x1 || y0 != y1) {
        tigrPlot(bmp, x0, y0, c);
        int e2 = 2 * err;
        if (e2 >= dy) err += dy, x0 += sx;
        if (e2 <= dx) err += dx, y0 += sy;
    }
}

void tigrRect(Bitmap* bmp, int x, int y, int w, int h, Pixel c) {
    if (w < 1 || h < 1) return;
    int x1 = x + w - 1, y1 = y + h - 1;
    if (w == 1 || h == 1) {
        // a single line, each pixel once
        tigrLine(bmp, x, y, x1, y1, c);
        // tigrLine leaves out its end point; for a 1x1 rectangle it draws nothing at all and this
        // is the single pixel.
        tigrPlot(bmp, x1, y1, c);
        return;
    }
    // The four sides run head to tail. Each stops before the corner where the next one starts, so
    // every corner is blended once.
    tigrLine(bmp, x, y, x1, y, c);
    tigrLine(bmp, x1, y, x1, y1, c);
    tigrLine(bmp, x1, y1, x, y1, c);
    tigrLine(bmp, x, y1, x, y, c);
}

void tigrCircle(Bitmap* bmp, int x0, int y0, int r, Pixel c) {
    if (r < 0) return;
    if (r == 0) { tigrPlot(bmp, x0, y0, c); return; }
    // midpoint circle; every octant point once (the axis points are shared)
    int x = r, y = 0, err = 1 - r;
    while (x >= y) {
        int px[8] = {x0 + x, x0 - x, x0 + x, x0 - x, x0 + y, x0 - y, x0 + y, x0 - y};
        int py[8] = {y0 + y, y0 + y, y0 - y, y0 - y, y0 + x, y0 + x, y0 - x, y0 - x};
        for (int i = 0; i < 8; i++) {
            // Mirrored points coincide on the axes (y = 0) and on the diagonal (x = y). Plotting
            // them twice would make a translucent outline uneven.
            bool dup = false;
            for (int k = 0; k < i; k++) dup |= px[k] == px[i] && py[k] == py[i];
            if (!dup) tigrPlot(bmp, px[i], py[i], c);
        }
        y++;
        // A negative err means the midpoint lies inside the circle, so x stays; otherwise x steps
        // in. Radius 3 visits (3,0), (3,1) and (2,2).
        if (err < 0) err += 2 * y + 1;
        else x--, err += 2 * (y - x) + 1;
    }
}

void tigrFillCircle(Bitmap* bmp, int x0, int y0, int r, Pixel c) {
    if (r < 0) return;
    // half-width of every row from the same midpoint walk, then one span per row
    std::vector<int> half(r + 1, 0);
    int x = r, y = 0, err = 1 - r;
    while (x >= y) {
        // Each octant point gives the width of two rows. The larger value is kept because one x
        // can occur with several y: radius 3 ends with half = 3, 3, 2, 1, matching the outline of
        // tigrCircle.
        if (half[y] < x) half[y] = x;
        if (half[x] < y) half[x] = y;
        y++;
        if (err < 0) err += 2 * y + 1;
        else x--, err += 2 * (y - x) + 1;
    }
    for (int j = -r; j <= r; j++) {
        int hw = half[abs(j)];
        // The span's end is exclusive, hence the + 1. Drawing each row once keeps a translucent
        // disc even.
        blend_span(bmp, x0 - hw, x0 + hw + 1, y0 + j, c);
    }
}

// ---- blitting -------------------------------------------------------------

static bool clip_blit(Bitmap* dst, Bitmap* src, int& dx, int& dy, int& sx, int& sy, int& w, int& h) {
    // Adjusts the caller's arguments in place; false means nothing is left to copy. Moving one
    // start moves the other by the same amount: dx -3, sx 0, w 8 becomes dx 0, sx 3, w 5. Both
    // starts must be settled before the far ends are trimmed, since w and h are measured from
    // them.
    ClipBox cb = clipbox(dst);
    if (dx < cb.x0) { int d = cb.x0 - dx; sx += d; w -= d; dx = cb.x0; }
    if (dy < cb.y0) { int d = cb.y0 - dy; sy += d; h -= d; dy = cb.y0; }
    if (sx < 0) { dx -= sx; w += sx; sx = 0; }
    if (sy < 0) { dy -= sy; h += sy; sy = 0; }
    if (dx + w > cb.x1) w = cb.x1 - dx;
    if (dy + h > cb.y1) h = cb.y1 - dy;
    if (sx + w > src->w) w = src->w - sx;
    if (sy + h > src->h) h = src->h - sy;
    return w > 0 && h > 0;
}

void tigrBlit(Bitmap* dst, Bitmap* src, int dx, int dy, int sx, int sy, int w, int h) {
    if (!dst || !src || !clip_blit(dst, src, dx, dy, sx, sy, w, h)) return;
    // A plain copy, alpha included, with no blending. memmove allows the source and destination
    // ranges of a row to overlap.
    for (int j = 0; j < h; j++)
        memmove(dst->pix + (size_t)(dy + j) * dst->w + dx, src->pix + (size_t)(sy + j) * src->w + sx,
                (size_t)w * sizeof(Pixel));
}

void tigrBlitTint(Bitmap* dst, Bitmap* src, int dx, int dy, int sx, int sy, int w, int h, Pixel tint) {
    if (!dst || !src || !clip_blit(dst, src, dx, dy, sx, sy, w, h)) return;
    // The tint's colour multiplies the source colour and its alpha scales the source alpha. White
    // pixels therefore take on exactly the tint colour, which is how tigrPrint colours its glyphs.
    unsigned tr = tint & 255, tg = (tint >> 8) & 255, tb = (tint >> 16) & 255, ta = tint >> 24;
    bool white = (tint & 0xFFFFFF) == 0xFFFFFF;
    int mode = dst->blitMode;
    for (int j = 0; j < h; j++) {
        Pixel* d = dst->pix + (size_t)(dy + j) * dst->w + dx;
        const Pixel* s = src->pix + (size_t)(sy + j) * src->w + sx;
        for (int i = 0; i < w; i++) {
            Pixel p = s[i];
            unsigned a = p >> 24;
            if (!a) continue;   // the common case of a mostly transparent layer
            if (ta != 255) a = (a * ta + 127) / 255;
            if (!white)
                p = ((p & 255) * tr + 127) / 255 | ((((p >> 8) & 255) * tg + 127) / 255) << 8 |
                    ((((p >> 16) & 255) * tb + 127) / 255) << 16;
            // Opaque pixels skip the divisions of blend but follow the same alpha rule: mode 1
            // makes the destination opaque, mode 0 keeps its alpha.
            if (a == 255) d[i] = (p & 0xFFFFFF) | (mode ? 0xFF000000u : (d[i] & 0xFF000000u));
            else d[i] = blend(d[i], p, a, mode);
        }
    }
}

void tigrBlitAlpha(Bitmap* dst, Bitmap* src, int dx, int dy, int sx, int sy, int w, int h, float alpha) {
    // Written as a negated test so that NaN also becomes 0 before the conversion to an integer.
    if (!(alpha > 0)) alpha = 0;
    if (alpha > 1) alpha = 1;
    unsigned a = (unsigned)(alpha * 255);
    // A white tint leaves the colours alone, so this scales just the alpha; 0.5 becomes 127 by
    // truncation.
    tigrBlitTint(dst, src, dx, dy, sx, sy, w, h, 0xFFFFFF | a << 24);
}

// ---- UTF-8 ----------------------------------------------------------------

const char* tigrDecodeUTF8(const char* text, int* cp) {
    const unsigned char* s = (const unsigned char*)text;
    unsigned c = s[0];
    int n;
    unsigned v, min;
    // A zero byte decodes like any other character and the result points past it, so callers test
    // for the end of the string before calling.
    if (c < 0x80) { *cp = (int)c; return text + 1; }
    // C0 and C1 could start nothing but overlong forms, and bytes above F4 would exceed 0x10FFFF.
    // For E2 82 AC, v goes 2, 0x82, 0x20AC.
    if (c >= 0xC2 && c <= 0xDF) n = 1, v = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) n = 2, v = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, v = c & 0x07, min = 0x10000;
    else { *cp = 0xFFFD; return text + 1; }
    for (int i = 1; i <= n; i++) {
        // a zero byte is not a continuation, so the walk never passes the end
        if ((s[i] & 0xC0) != 0x80) { *cp = 0xFFFD; return text + 1; }
        v = v << 6 | (s[i] & 0x3F);
    }
    // min rejects overlong forms, such as E0 80 80 for zero; surrogates are refused too. A bad
    // sequence advances one byte, so decoding always progresses and can pick up at the next valid
    // character.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) { *cp = 0xFFFD; return text + 1; }
    *cp = (int)v;
    return text + 1 + n;
}

// Writes one to four bytes without a terminating zero and returns the position after them. The
// caller provides the room and ends the string.
char* tigrEncodeUTF8(char* text, int cp) {
    unsigned c = (unsigned)cp;
    if (cp < 0 || c > 0x10FFFF) c = 0xFFFD;
    unsigned char* s = (unsigned char*)text;
    if (c < 0x80) *s++ = (unsigned char)c;
    else if (c < 0x800) *s++ = 0xC0 | (c >> 6), *s++ = 0x80 | (c & 0x3F);
    else if (c < 0x10000) *s++ = 0xE0 | (c >> 12), *s++ = 0x80 | ((c >> 6) & 0x3F), *s++ = 0x80 | (c & 0x3F);
    else
        *s++ = 0xF0 | (c >> 18), *s++ = 0x80 | ((c >> 12) & 0x3F), *s++ = 0x80 | ((c >> 6) & 0x3F),
        *s++ = 0x80 | (c & 0x3F);
    return (char*)s;
}

// ---- PNG ------------------------------------------------------------------

Bitmap* tigrLoadImageMem(const void* data, int size) {
    if (!data || size <= 0) return nullptr;
    int w, h, n;
    // The final 4 requests four channels whatever the file holds, so the copy below can rely on
    // four bytes per pixel; n receives the file's own count and is not used.
    unsigned char* px = stbi_load_from_memory((const stbi_uc*)data, size, &w, &h, &n, 4);
    if (!px) return nullptr;
    Bitmap* b = tigrBitmap(w, h);
    memcpy(b->pix, px, (size_t)w * h * 4);
    stbi_image_free(px);
    return b;
}

Bitmap* tigrLoadImage(const char* path) {
    size_t size = 0;
    char* data = path ? readfile(path, &size) : nullptr;
    if (!data) return nullptr;
    // The decoder takes its length as an int, so a larger file is refused rather than having its
    // size cut.
    Bitmap* b = size < 0x7FFFFFFF ? tigrLoadImageMem(data, (int)size) : nullptr;
    free(data);
    return b;
}

// The encoder's output callback: it appends, so the PNG may arrive in several pieces.
static void png_collect(void* ctx, void* data, int size) {
    std::vector<unsigned char>* out = (std::vector<unsigned char>*)ctx;
    out->insert(out->end(), (unsigned char*)data, (unsigned char*)data + size);
}

static bool png_encode(Bitmap* bmp, std::vector<unsigned char>& out) {
    if (!bmp || bmp->w <= 0 || bmp->h <= 0) return false;
    return stbi_write_png_to_func(png_collect, &out, bmp->w, bmp->h, 4, bmp->pix, bmp->w * 4) != 0 && !out.empty();
}

int tigrSaveImage(const char* path, Bitmap* bmp) {
    std::vector<unsigned char> out;
    // The image is encoded fully in memory first, so an encoding failure leaves an existing file
    // untouched.
    if (!path || !png_encode(bmp, out)) return 0;
    return writefile(path, out.data(), out.size()) ? 1 : 0;
}

int tigrSaveImageFile(FILE* stream, Bitmap* bmp) {
    std::vector<unsigned char> out;
    if (!stream || !png_encode(bmp, out)) return 0;
    if (fwrite(out.data(), 1, out.size(), stream) != out.size()) return 0;
    // Flushing brings out write errors that buffering would hide. The stream stays open and
    // belongs to the caller.
    return fflush(stream) == 0 && !ferror(stream) ? 1 : 0;
}

// ---- the proportional CP1252 font -----------------------------------------

// Code points of the Windows-1252 characters 0x80-0x9F (0 = unassigned).
static const uint16_t cp1252_high[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

TigrFont* tfont = nullptr;
static TigrFont tfont_store;

// Glyphs are cut from the 8x8 UI font: each keeps its ink columns plus one
// column of spacing; a glyph with no ink (or none in the font) is 4 wide.
static void tfont_make() {
    // Static because tfont keeps pointing at the array after this function returns.
    static TigrGlyph glyphs[224];
    const int cell = 9;
    Bitmap* b = tigrBitmap(224 * cell, 9);
    for (int i = 0; i < 224; i++) {
        int code = 32 + i;
        int cp = code >= 0x80 && code < 0xA0 ? cp1252_high[code - 0x80] : code;
        int idx = cp ? ui_find_index(cp) : -1;
        uint64_t bits = idx >= 0 ? bescii_bit[idx].bits : 0;
        int left = 8, right = -1;
        for (int r = 0; r < 8; r++) {
            // The top row is in the highest byte of bits, and the leftmost column is bit 7 of its
            // row.
            unsigned row = (bits >> (8 * (7 - r))) & 255;
            for (int c = 0; c < 8; c++)
                if (row & (0x80 >> c)) {
                    if (c < left) left = c;
                    if (c > right) right = c;
                }
        }
        TigrGlyph& g = glyphs[i];
        g.code = code;
        g.x = i * cell;
        g.y = 0;
        g.h = 9;
        if (right < 0) { g.w = 4; continue; }
        // Ink in columns 1 to 5 gives 5 - 1 + 2 = 6: five of ink and one of spacing. The copy
        // below shifts the ink to the left of its cell, so the spacing falls on the right.
        g.w = right - left + 2;
        for (int r = 0; r < 8; r++) {
            unsigned row = (bits >> (8 * (7 - r))) & 255;
            for (int c = left; c <= right; c++)
                if (row & (0x80 >> c)) b->pix[(size_t)r * b->w + g.x + c - left] = 0xFFFFFFFF;
        }
    }
    tfont_store.bitmap = b;
    tfont_store.numGlyphs = 224;
    tfont_store.glyphs = glyphs;
    tfont_store.lineHeight = 10;
    tfont = &tfont_store;
}

static TigrFont* font_or_default(TigrFont* font) {
    if (font) return font;
    // The default font is built on first use, by printing or by measuring, and then kept.
    if (!tfont) tfont_make();
    return tfont;
}

// The glyph for a code point: Latin-1 directly, the Windows specials by table, '?' otherwise.
static TigrGlyph* font_glyph(TigrFont* f, int cp) {
    int code = -1;
    if (cp >= 32 && cp < 0x80) code = cp;
    else if (cp >= 0xA0 && cp <= 0xFF) code = cp;
    else
        for (int i = 0; i < 32; i++)
            if (cp1252_high[i] && cp1252_high[i] == cp) code = 0x80 + i;
    // Glyph index is the CP1252 code minus 32: the euro sign 0x20AC is table entry 0, code 0x80,
    // glyph 96. A font with fewer glyphs can yield null here, and callers skip the character.
    if (code < 0) code = '?';
    int i = code - 32;
    return i >= 0 && i < f->numGlyphs ? &f->glyphs[i] : nullptr;
}

void tigrPrint(Bitmap* dst, TigrFont* font, int x, int y, Pixel color, const char* text, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, text);
    // text is a printf format, so a literal percent sign must be doubled. Output is cut at 1023
    // bytes, and a UTF-8 sequence broken by the cut prints as '?'.
    vsnprintf(buf, sizeof buf, text, ap);
    va_end(ap);
    TigrFont* f = font_or_default(font);
    int startx = x;
    const char* p = buf;
    while (*p) {
        int cp;
        p = tigrDecodeUTF8(p, &cp);
        if (cp == '\r') continue;
        if (cp == '\n') { x = startx; y += f->lineHeight; continue; }
        TigrGlyph* g = font_glyph(f, cp);
        if (!g) continue;
        tigrBlitTint(dst, f->bitmap, x, y, g->x, g->y, g->w, g->h, color);
        x += g->w;
    }
}

// Measures the widest line with the same decoding and glyph choice as tigrPrint, but takes the
// text literally, not as a format. The spacing column after the last glyph is included; null gives
// 0.
int tigrTextWidth(TigrFont* font, const char* text) {
    TigrFont* f = font_or_default(font);
    int w = 0, best = 0;
    const char* p = text;
    while (p && *p) {
        int cp;
        p = tigrDecodeUTF8(p, &cp);
        if (cp == '\r') continue;
        if (cp == '\n') { w = 0; continue; }
        TigrGlyph* g = font_glyph(f, cp);
        if (g) w += g->w;
        if (w > best) best = w;
    }
    return best;
}

int tigrTextHeight(TigrFont* font, const char* text) {
    TigrFont* f = font_or_default(font);
    int lines = 1;
    // An empty or null text counts as one line, and a trailing newline adds another. Counting
    // bytes is enough, as no byte of a multi-byte UTF-8 sequence equals a newline.
    for (const char* p = text; p && *p; p++) lines += *p == '\n';
    return f->lineHeight * lines;
}

// ---- map view -------------------------------------------------------------

static struct {
    bool init;
    float zoom, minzoom, maxzoom;
    // The centre of the view, in map pixels.
    float cx, cy;
    bool dragging;
    int lastx, lasty;
    // The last rendered view, at the size of dst and owned here; map is the caller's and is kept
    // to notice a change of bitmap.
    Bitmap* cache;
    Bitmap* map;
    int mw, mh;
} mapview = {false, 1, 1, 1, 0, 0, false, 0, 0, nullptr, nullptr, 0, 0};

// The next tigrRenderMap resets zoom and position and renders afresh. A map redrawn in place needs
// this call, because changes are detected by pointer and size, not by content.
void tigrRenderInitMap(void) { mapview.init = false; }

// The Catmull-Rom kernel: 1 at zero and 0 at the other integers, so sampling exactly on a pixel
// returns that pixel. Halfway between two, the weights are -0.0625, 0.5625, 0.5625, -0.0625, which
// add up to 1.
static inline float cubic(float t) {
    t = fabsf(t);
    if (t < 1) return 1.5f * t * t * t - 2.5f * t * t + 1;
    if (t < 2) return -0.5f * t * t * t + 2.5f * t * t - 4 * t + 2;
    return 0;
}

static Pixel bicubic(Bitmap* m, float x, float y) {
    int ix = (int)floorf(x), iy = (int)floorf(y);
    float fx = x - ix, fy = y - iy;
    float acc[4] = {0, 0, 0, 0};
    for (int j = -1; j <= 2; j++) {
        float wy = cubic(j - fy);
        int yy = iy + j;
        // Neighbours beyond the map repeat its edge pixel.
        yy = yy < 0 ? 0 : yy >= m->h ? m->h - 1 : yy;
        for (int i = -1; i <= 2; i++) {
            float w = wy * cubic(i - fx);
            int xx = ix + i;
            xx = xx < 0 ? 0 : xx >= m->w ? m->w - 1 : xx;
            Pixel p = m->pix[(size_t)yy * m->w + xx];
            for (int k = 0; k < 4; k++) acc[k] += w * ((p >> (8 * k)) & 255);
        }
    }
    Pixel out = 0;
    for (int k = 0; k < 4; k++) {
        int v = (int)lrintf(acc[k]);
        // The negative weights can overshoot next to sharp edges, so each channel is clamped
        // before packing.
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        out |= (Pixel)v << (8 * k);
    }
    return out;
}

void tigrRenderMap(Bitmap* dst, Bitmap* map, int mx, int my, int buttons, float wheel) {
    if (!dst || !map || map->w <= 0 || map->h <= 0 || dst->w <= 0 || dst->h <= 0) return;
    bool changed = false;
    if (!mapview.init || mapview.map != map || mapview.mw != map->w || mapview.mh != map->h) {
        mapview.init = true;
        mapview.map = map;
        mapview.mw = map->w;
        mapview.mh = map->h;
        mapview.zoom = 1;
        mapview.minzoom = 1;
        // At this zoom the width of dst spans a single map pixel.
        mapview.maxzoom = (float)(map->w > map->h ? map->w : map->h);
        mapview.cx = map->w / 2.0f;
        mapview.cy = map->h / 2.0f;
        mapview.dragging = false;
        if (mapview.cache) tigrFree(mapview.cache), mapview.cache = nullptr;
        printfx("MAP INIT: map dimensions: %dx%d center(%f,%f)\n", map->w, map->h, mapview.cx, mapview.cy);
    }
    float big = (float)(map->w > map->h ? map->w : map->h);
    // Map pixels per dst pixel. A 256x192 map on a 512 wide dst gives 0.5 at zoom 1 and 0.25 at
    // zoom 2.
    float k = big / (dst->w * mapview.zoom);
    if (buttons & 1) {
        // The first frame of a press just records the pointer; moving at once would jump by the
        // distance from an old position.
        if (!mapview.dragging) mapview.dragging = true;
        else if (mx != mapview.lastx || my != mapview.lasty) {
            mapview.cx -= (mx - mapview.lastx) * k;
            mapview.cy -= (my - mapview.lasty) * k;
            changed = true;
        }
        mapview.lastx = mx, mapview.lasty = my;
    } else mapview.dragging = false;
    if (wheel != 0) {
        // keep the map point under the pointer where it is
        float px = mapview.cx + (mx - dst->w / 2.0f) * k, py = mapview.cy + (my - dst->h / 2.0f) * k;
        // The second factor is about 1 / 1.05, so a step in and a step out cancel.
        float z = mapview.zoom * (wheel > 0 ? 1.05f : 0.952381f);
        z = z < mapview.minzoom ? mapview.minzoom : z > mapview.maxzoom ? mapview.maxzoom : z;
        if (z != mapview.zoom) {
            mapview.zoom = z;
            k = big / (dst->w * z);
            mapview.cx = px - (mx - dst->w / 2.0f) * k;
            mapview.cy = py - (my - dst->h / 2.0f) * k;
            changed = true;
        }
    }
    if (!mapview.cache || mapview.cache->w != dst->w || mapview.cache->h != dst->h) {
        if (mapview.cache) tigrFree(mapview.cache);
        mapview.cache = tigrBitmap(dst->w, dst->h);
        changed = true;
    }
    // Rendering reads 16 map pixels for each output pixel, so it runs when the view or the size of
    // dst has changed; other frames reuse the cache.
    if (changed) {
        // keep the view inside the map; a view larger than the map stays centred
        float vw = dst->w * k, vh = dst->h * k;
        // With a map 256 wide and vw = 128, the centre is held between 64 and 192.
        if (vw >= map->w) mapview.cx = map->w / 2.0f;
        else mapview.cx = fminf(fmaxf(mapview.cx, vw / 2), map->w - vw / 2);
        if (vh >= map->h) mapview.cy = map->h / 2.0f;
        else mapview.cy = fminf(fmaxf(mapview.cy, vh / 2), map->h - vh / 2);
        Bitmap* c = mapview.cache;
        // Alpha 0 marks the places outside the map, which the copy at the end skips.
        tigrClear(c, 0);
        for (int j = 0; j < c->h; j++) {
            float sy = mapview.cy + (j - c->h / 2.0f) * k;
            if (sy < 0 || sy >= map->h) continue;
            for (int i = 0; i < c->w; i++) {
                float sx = mapview.cx + (i - c->w / 2.0f) * k;
                if (sx < 0 || sx >= map->w) continue;
                c->pix[(size_t)j * c->w + i] = bicubic(map, sx, sy);
            }
        }
    }
    // pixels outside the map stay as they were in dst
    Bitmap* c = mapview.cache;
    for (size_t i = 0, n = (size_t)c->w * c->h; i < n; i++)
        if (c->pix[i] >> 24) dst->pix[i] = c->pix[i];
    // The pointer's cross goes on dst, not into the cache, so it can move without a new render.
    // tigrLine omits its end point, so + 4 makes each arm reach 3 pixels either side.
    tigrLine(dst, mx - 3, my, mx + 4, my, 0xFFF0FFFF);
    tigrLine(dst, mx, my - 3, mx, my + 4, 0xFFF0FFFF);
}
