// Bitmap drawing, clipping, blending, UTF-8, PNG files and the map view.
#include "ui/window.h"
#include "ui/toolkit.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Counts pixels whose whole 32-bit value is nonzero, whatever their alpha. It measures what was
// drawn only when the bitmap was all zero beforehand.
int count_set(Bitmap* b) {
    int n = 0;
    for (int i = 0; i < b->w * b->h; i++) n += b->pix[i] != 0;
    return n;
}

// Owns one bitmap and frees it at the end of the scope, also when an ASSERT leaves the test early.
// The conversion lets it be passed directly to the tigr functions. Pass it by reference or as the
// pointer, since a copied Bmp would free the same bitmap again.
struct Bmp {
    Bitmap* b;
    Bmp(int w, int h) : b(tigrBitmap(w, h)) {}
    ~Bmp() { tigrFree(b); }
    Bitmap* operator->() { return b; }
    operator Bitmap*() { return b; }
};

// The rectangle's one-pixel border is left alone, so a 10 x 10 request at 0,0 fills 8 x 8 pixels,
// from 1 to 8 in both directions.
TEST(Bitmap, FillRectTouchesOnlyTheInside) {
    Bmp b(20, 20);
    tigrFillRect(b, 0, 0, 10, 10, 0xFFFFFFFF);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++)
            EXPECT_EQ(tigrGet(b, x, y) != 0, x >= 1 && x <= 8 && y >= 1 && y <= 8) << x << "," << y;
}

TEST(Bitmap, RectOutlinesAndDegenerateSizes) {
    {
        Bmp b(10, 10);
        tigrRect(b, 2, 2, 4, 3, 0xFFFFFFFF);
        // perimeter of a 4 x 3 box: 10 pixels, corners (2,2) and (5,4), inside untouched
        EXPECT_EQ(count_set(b), 10);
        EXPECT_NE(tigrGet(b, 2, 2), 0u);
        EXPECT_NE(tigrGet(b, 5, 4), 0u);
        EXPECT_EQ(tigrGet(b, 3, 3), 0u);
        // The column just right of the box: x runs from 2 to 2 + 4 - 1 = 5.
        EXPECT_EQ(tigrGet(b, 6, 4), 0u);
    }
    {
        // w = 1 is one vertical line of h pixels, each blended once
        Bmp b(10, 10);
        // Half-transparent colour makes overdraw visible, because a pixel blended twice would come
        // out brighter than its neighbours.
        tigrRect(b, 3, 1, 1, 6, 0x80FFFFFF);
        EXPECT_EQ(count_set(b), 6);
        for (int y = 1; y <= 6; y++) EXPECT_EQ(tigrGet(b, 3, y), tigrGet(b, 3, 1));
    }
    {
        Bmp b(10, 10);
        // A width of zero or a negative height draws nothing at all, not even a single edge.
        tigrRect(b, 1, 1, 0, 5, 0xFFFFFFFF);
        tigrRect(b, 1, 1, 5, -1, 0xFFFFFFFF);
        EXPECT_EQ(count_set(b), 0);
    }
}

TEST(Bitmap, LineExcludesItsEndPoint) {
    Bmp b(10, 10);
    // Start and end coincide, and as the end is excluded no pixel is left.
    tigrLine(b, 4, 4, 4, 4, 0xFFFFFFFF);
    EXPECT_EQ(count_set(b), 0);
    // Pixels 0 to 4 are drawn. Lines that share end points can therefore be chained without
    // blending the joint twice.
    tigrLine(b, 0, 0, 5, 0, 0xFFFFFFFF);
    EXPECT_EQ(count_set(b), 5);
    EXPECT_EQ(tigrGet(b, 5, 0), 0u);
    tigrLine(b, 9, 9, 6, 6, 0xFFFFFFFF);   // backwards diagonal
    EXPECT_NE(tigrGet(b, 9, 9), 0u);
    EXPECT_NE(tigrGet(b, 7, 7), 0u);
    EXPECT_EQ(tigrGet(b, 6, 6), 0u);
    // far off the bitmap: clipped, no crash
    tigrLine(b, -1000, -5, 1000, 20, 0xFFFFFFFF);
}

TEST(Bitmap, ClipRectangleLimitsDrawingButNotFill) {
    Bmp b(16, 16);
    // The clip covers x 4 to 6 and y 4 to 5, which is the 6 pixels counted below.
    tigrClip(b, 4, 4, 3, 2);
    // Starting at -1 with size 18 makes the filled inside exactly 0 to 15, the whole bitmap, so
    // the clip alone limits the result.
    tigrFillRect(b, -1, -1, 18, 18, 0xFFFFFFFF);
    EXPECT_EQ(count_set(b), 6);
    EXPECT_NE(tigrGet(b, 4, 4), 0u);
    EXPECT_NE(tigrGet(b, 6, 5), 0u);
    EXPECT_EQ(tigrGet(b, 7, 5), 0u);
    tigrPlot(b, 0, 0, 0xFFFFFFFF);
    EXPECT_EQ(tigrGet(b, 0, 0), 0u);
    tigrFill(b, 0, 0, 2, 2, 0xFF0000FF);   // ignores the clip rectangle
    EXPECT_EQ(tigrGet(b, 1, 1), 0xFF0000FFu);
    tigrFill(b, 14, 14, 100, 100, 0xFF00FF00);   // bounded by the bitmap
    EXPECT_EQ(tigrGet(b, 15, 15), 0xFF00FF00u);
    EXPECT_EQ(tigrGet(b, 16, 16), 0u);   // outside reads 0
    // a clip rectangle reaching past the bitmap is cut to it
    tigrClip(b, 10, 10, 100, 100);
    // The inside of this rectangle reaches x and y 38, well past the 16 x 16 bitmap, so drawing
    // must stop at the bitmap's edge and not at the clip rectangle's requested one.
    tigrFillRect(b, 0, 0, 40, 40, 0xFFFFFFFF);
    EXPECT_NE(tigrGet(b, 15, 15), 0u);
}

TEST(Bitmap, BlitClipsAgainstSourceAndDestination) {
    Bmp src(4, 4), dst(6, 6);
    // Gives each source pixel its own opaque value, y * 4 + x + 1, so a check on the destination
    // tells which source pixel arrived.
    for (int i = 0; i < 16; i++) src->pix[i] = 0xFF000000u | (uint32_t)(i + 1);
    // Cutting 2 columns and 1 row has to advance the source by the same amount: destination 0,0
    // receives source 2,1, and column 2 is past the copied part.
    tigrBlit(dst, src, -2, -1, 0, 0, 4, 4);   // top-left cut
    EXPECT_EQ(tigrGet(dst, 0, 0), tigrGet(src, 2, 1));
    EXPECT_EQ(tigrGet(dst, 1, 2), tigrGet(src, 3, 3));
    EXPECT_EQ(tigrGet(dst, 2, 0), 0u);
    tigrClear(dst, 0);
    // From 1,1 the source has 3 x 3 pixels left, while from 4,4 the destination has 2 x 2; the
    // smaller area wins, hence 4 pixels.
    tigrBlit(dst, src, 4, 4, 1, 1, 10, 10);   // runs off both bitmaps
    EXPECT_EQ(tigrGet(dst, 4, 4), tigrGet(src, 1, 1));
    EXPECT_EQ(tigrGet(dst, 5, 5), tigrGet(src, 2, 2));
    EXPECT_EQ(count_set(dst), 4);
    tigrClear(dst, 0);
    tigrBlit(dst, src, 0, 0, -2, 0, 4, 4);    // negative source origin shifts the destination
    EXPECT_EQ(tigrGet(dst, 2, 0), tigrGet(src, 0, 0));
    EXPECT_EQ(tigrGet(dst, 1, 0), 0u);
    // The clip is set before the clear on purpose of the count: the previous blit left pixels
    // outside it, such as 2,0, so a total of 4 also shows that tigrClear ignores the clip
    // rectangle.
    tigrClip(dst, 1, 1, 2, 2);
    tigrClear(dst, 0);
    tigrBlit(dst, src, 0, 0, 0, 0, 4, 4);
    EXPECT_EQ(count_set(dst), 4);
    EXPECT_EQ(tigrGet(dst, 1, 1), tigrGet(src, 1, 1));
}

TEST(Bitmap, BlitTintBlendsAndMultiplies) {
    Bmp src(1, 1), dst(1, 1);
    // Colours are 0xAARRGGBB. Each row gives the destination before the blit, the source, the
    // tint, the blend mode and the exact destination expected afterwards.
    struct Case { Pixel d, s, tint; int mode; Pixel want; } cases[] = {
        {0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFF},   // opaque copy
        {0xFF000000, 0x00FFFFFF, 0xFFFFFFFF, 1, 0xFF000000},   // transparent source leaves dst
        {0xFF000000, 0xFFFFFFFF, 0xFF0000FF, 1, 0xFF0000FF},   // tint colour multiplies
        {0xFF000000, 0xFFFFFFFF, 0x80FFFFFF, 1, 0xFF808080},   // tint alpha halves
        {0x00000000, 0x80FFFFFF, 0xFFFFFFFF, 1, 0x80808080},   // alpha blends too
        {0x00000000, 0x80FFFFFF, 0xFFFFFFFF, 0, 0x00808080},   // mode 0 keeps dst alpha
        {0x10203040, 0xFF0A0B0C, 0xFFFFFFFF, 0, 0x100A0B0C},
    };
    for (const Case& c : cases) {
        dst->pix[0] = c.d;
        src->pix[0] = c.s;
        // The mode belongs to the destination bitmap and stays set until changed, so it is written
        // for each row.
        dst->blitMode = c.mode;
        tigrBlitTint(dst, src, 0, 0, 0, 0, 1, 1, c.tint);
        EXPECT_EQ(dst->pix[0], c.want) << std::hex << c.s << " tint " << c.tint;
    }
    // The last table row left mode 0 behind.
    dst->blitMode = 1;
    dst->pix[0] = 0xFF000000;
    src->pix[0] = 0xFFFFFFFF;
    tigrBlitAlpha(dst, src, 0, 0, 0, 0, 1, 1, 7.0f);   // clamped to 1
    EXPECT_EQ(dst->pix[0], 0xFFFFFFFFu);
    dst->pix[0] = 0xFF000000;
    tigrBlitAlpha(dst, src, 0, 0, 0, 0, 1, 1, -1.0f);  // clamped to 0
    EXPECT_EQ(dst->pix[0], 0xFF000000u);
}

TEST(Bitmap, ResizeKeepsTheTopLeftAndExtraBytes) {
    // Asks for 64 extra bytes, which lie directly behind the Bitmap record and are reached as b +
    // 1.
    Bitmap* b = tigrBitmap2(3, 3, 64);
    for (int i = 0; i < 9; i++) b->pix[i] = 0xFF000000u | (uint32_t)i;
    memset(b + 1, 0xAB, 64);   // the owner's bytes behind the record
    // The row length changes from 3 to 5, so pixels have to move to keep their coordinates: value
    // 5 was at index 1 * 3 + 2 and must now be at 1 * 5 + 2. The third row is dropped and new
    // columns read 0.
    tigrResize(b, 5, 2);
    EXPECT_EQ(b->w, 5);
    EXPECT_EQ(b->h, 2);
    EXPECT_EQ(tigrGet(b, 2, 1), 0xFF000005u);
    EXPECT_EQ(tigrGet(b, 3, 1), 0u);
    // The last of the 64 bytes still holds its value, so the resize kept the whole extra area.
    EXPECT_EQ(((unsigned char*)(b + 1))[63], 0xAB);
    tigrFree(b);
}

TEST(Bitmap, CirclesStayRound) {
    Bmp b(21, 21);
    // Radius 5 reaches 10,5 and 15,10 exactly, while the corner 15,15 is about 7 pixels from the
    // centre and must stay empty.
    tigrFillCircle(b, 10, 10, 5, 0x80FFFFFF);
    EXPECT_NE(tigrGet(b, 10, 5), 0u);
    EXPECT_NE(tigrGet(b, 15, 10), 0u);
    EXPECT_EQ(tigrGet(b, 15, 15), 0u);
    // each pixel blended once: every set pixel has the same value
    for (int i = 0; i < 21 * 21; i++)
        if (b->pix[i]) { EXPECT_EQ(b->pix[i], tigrGet(b, 10, 10)); }
    Bmp c(21, 21);
    tigrCircle(c, 10, 10, 5, 0x80FFFFFF);
    EXPECT_EQ(tigrGet(c, 10, 10), 0u);
    EXPECT_NE(tigrGet(c, 5, 10), 0u);
    // The outline uses the same half-transparent colour, so points shared by mirrored arcs must
    // also be blended just once.
    for (int i = 0; i < 21 * 21; i++)
        if (c->pix[i]) { EXPECT_EQ(c->pix[i], tigrGet(c, 5, 10)); }
}

// A bad sequence yields U+FFFD and advances a single byte, so decoding resumes at the very next
// byte. For the text cut short this also keeps the decoder from stepping over the terminating
// zero.
TEST(Utf8, MalformedInputDecodesAsReplacement) {
    struct Case { const char* text; int cp; int advance; } cases[] = {
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x97\xB2", 0x1F5F2, 4},
        {"\xC0\x80", 0xFFFD, 1},           // overlong zero
        {"\xE0\x80\xAF", 0xFFFD, 1},       // overlong slash
        {"\xED\xA0\x80", 0xFFFD, 1},       // surrogate
        {"\xF4\x90\x80\x80", 0xFFFD, 1},   // above U+10FFFF
        {"\x80", 0xFFFD, 1},               // lone continuation
        {"\xE2\x82", 0xFFFD, 1},           // cut short by the end of the text
        {"\xFF", 0xFFFD, 1},
    };
    for (const Case& c : cases) {
        // Not a value the decoder should return, so a call that leaves cp unwritten fails the
        // comparison.
        int cp = -1;
        const char* next = tigrDecodeUTF8(c.text, &cp);
        EXPECT_EQ(cp, c.cp) << c.text;
        EXPECT_EQ(next - c.text, c.advance) << c.text;
    }
    char buf[8];
    // Values outside the Unicode range, above 0x10FFFF or negative, are encoded as U+FFFD, the
    // bytes EF BF BD.
    struct Enc { int cp; const char* bytes; } enc[] = {
        {0x41, "A"}, {0xE9, "\xC3\xA9"}, {0x20AC, "\xE2\x82\xAC"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, "\xEF\xBF\xBD"}, {-5, "\xEF\xBF\xBD"},
    };
    for (const Enc& e : enc) {
        char* end = tigrEncodeUTF8(buf, e.cp);
        // The returned pointer marks the end of the bytes, so the string is built from the range
        // and needs no terminator in buf.
        EXPECT_EQ(std::string(buf, end), e.bytes) << e.cp;
    }
}

TEST(Png, RoundTripKeepsAlphaAndWriteErrorsAreReported) {
    Bmp b(7, 5);
    // The four bytes of pixel i are i, 3i, 5i and 7i with no carry between them; i = 34 gives
    // 0x2266AAEE. Alpha thus stays low while the colours are larger, which shows any loss from
    // scaling colour by alpha.
    for (int i = 0; i < 35; i++) b->pix[i] = (uint32_t)(i * 0x01030507u);
    char path[] = "/tmp/orbelune_png_XXXXXX";
    // mkstemp fills in the name and creates the file. The descriptor is closed at once because
    // saving and loading go by path.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(tigrSaveImage(path, b), 1);
    Bitmap* back = tigrLoadImage(path);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->w, 7);
    EXPECT_EQ(back->h, 5);
    EXPECT_EQ(memcmp(back->pix, b->pix, 35 * 4), 0);
    tigrFree(back);

    FILE* f = fopen(path, "rb");
    std::string data;
    int ch;
    while ((ch = fgetc(f)) != EOF) data += (char)ch;
    fclose(f);
    // The cuts leave nothing, just the 8-byte PNG signature, the header chunk with a little of the
    // next one, and half of the file. Each must give null, not a partly filled bitmap.
    for (size_t cut : {(size_t)0, (size_t)8, (size_t)40, data.size() / 2}) {
        Bitmap* t = tigrLoadImageMem(data.data(), (int)cut);
        EXPECT_EQ(t, nullptr) << "truncated to " << cut;
        tigrFree(t);
    }
    unlink(path);

    EXPECT_EQ(tigrSaveImage("/nonexistent-folder/x.png", b), 0);
    // A stream opened for reading refuses writes, so this reaches the write-error path without
    // needing a full disk.
    FILE* ro = fopen("/dev/null", "rb");
    EXPECT_EQ(tigrSaveImageFile(ro, b), 0);
    fclose(ro);
    EXPECT_EQ(tigrLoadImage("/nonexistent-folder/x.png"), nullptr);
}

TEST(Font, PrintMeasuresAndDraws) {
    // The width of several lines is that of the widest one, and a newline adds nothing to it.
    EXPECT_EQ(tigrTextWidth(nullptr, "A\nBB"), tigrTextWidth(nullptr, "BB"));
    EXPECT_GT(tigrTextWidth(nullptr, "BB"), tigrTextWidth(nullptr, "B"));
    EXPECT_LT(tigrTextWidth(nullptr, "ii"), tigrTextWidth(nullptr, "MM"));   // proportional
    EXPECT_EQ(tigrTextHeight(nullptr, "A\nB\nC"), 3 * tigrTextHeight(nullptr, "A"));
    // Windows-1252 specials come from their Unicode code points
    EXPECT_GT(tigrTextWidth(nullptr, "\xE2\x82\xAC"), 0);
    Bmp b(64, 32);
    tigrPrint(b, tfont, 2, 2, 0xFF00FF00, "Hi %d\r", 42);
    int green = 0;
    // Counts only pixels of exactly the text colour, so partly covered edge pixels are left out;
    // the limit of 10 is loose and does not depend on exact glyph shapes.
    for (int i = 0; i < 64 * 32; i++) green += b->pix[i] == 0xFF00FF00;
    EXPECT_GT(green, 10);
    EXPECT_EQ(tigrGet(b, 0, 0), 0u);
}

TEST(MapView, UniformMapAndCrosshair) {
    Bmp map(200, 100), dst(40, 30);
    tigrClear(map, 0xFF336699);
    // Sets up the map view before its first render; the calls below then run one after another on
    // that view.
    tigrRenderInitMap();
    tigrRenderMap(dst, map, 20, 15, 0, 0);
    // a uniform picture stays exactly its colour under bicubic sampling
    EXPECT_EQ(tigrGet(dst, 5, 5), 0xFF336699u);
    // The crosshair is centred on the position passed in and drawn over the map in its own colour.
    // Its horizontal arm covers 17 and 20 but stops before 24.
    EXPECT_EQ(tigrGet(dst, 20, 15), 0xFFF0FFFFu);
    EXPECT_EQ(tigrGet(dst, 17, 15), 0xFFF0FFFFu);
    EXPECT_EQ(tigrGet(dst, 24, 15), 0xFF336699u);   // end point excluded
    // zooming and dragging stay inside the map without touching pixels off it
    for (int i = 0; i < 40; i++) tigrRenderMap(dst, map, 3, 3, 0, 1);
    tigrRenderMap(dst, map, 10, 10, 1, 0);
    // The position jumps from 10,10 to 39,29 with the same flag still set. The corner checked next
    // must still show the map's colour, so no pixel from outside the map was mixed in.
    tigrRenderMap(dst, map, 39, 29, 1, 0);
    EXPECT_EQ(tigrGet(dst, 0, 29), 0xFF336699u);
}

}  // namespace
