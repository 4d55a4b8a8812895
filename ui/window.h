// Window and framebuffer layer: the Bitmap picture type, drawing and blitting,
// PNG files, one X11/GLX window that shows a bitmap scaled by a whole number
// through a post shader, and the window's keyboard, pointer, drops and clipboard.
#pragma once
#include <cstdint>
#include <cstdio>

// A pixel word: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31 (0xAABBGGRR).
typedef uint32_t Pixel;

static inline Pixel tigrRGBA(int r, int g, int b, int a) {
    return (Pixel)(r & 255) | (Pixel)(g & 255) << 8 | (Pixel)(b & 255) << 16 | (Pixel)(a & 255) << 24;
}
static inline Pixel tigrRGB(int r, int g, int b) { return tigrRGBA(r, g, b, 255); }

struct Bitmap {
    int32_t w, h;              // size in pixels
    int32_t cx, cy, cw, ch;    // clip rectangle; cw/ch -1 = whole width/height
    Pixel* pix;                // w*h words, row-major, owned
    void* handle;              // window state of a window bitmap, null otherwise
    int32_t blitMode;          // 1: drawing blends alpha too; 0: destination alpha kept
};

// Creation flags of tigrWindow.
enum {
    TIGR_AUTO = 0x01,
    TIGR_2X = 0x02,
    TIGR_3X = 0x04,
    TIGR_4X = 0x08,
    TIGR_NOCURSOR = 0x20,
    TIGR_FULLSCREEN = 0x40,
    TIGR_8X = 0x80,
};

// Key codes: letters and digits are their ASCII codes; the rest below.
enum {
    TK_PAD0 = 128, TK_PADMUL = 138, TK_PADADD, TK_PADENTER, TK_PADSUB, TK_PADDOT, TK_PADDIV,
    TK_F1 = 144, TK_F12 = 155,
    TK_BACKSPACE = 156, TK_TAB, TK_RETURN, TK_SHIFT, TK_CONTROL, TK_ALT, TK_PAUSE, TK_CAPSLOCK,
    TK_ESCAPE, TK_SPACE, TK_PAGEUP, TK_PAGEDN, TK_END, TK_HOME, TK_LEFT, TK_UP, TK_RIGHT, TK_DOWN,
    TK_INSERT, TK_DELETE, TK_LWIN, TK_RWIN, TK_NUMLOCK, TK_SCROLL, TK_LSHIFT, TK_RSHIFT,
    TK_LCONTROL, TK_RCONTROL, TK_LALT, TK_RALT, TK_SEMICOLON, TK_EQUALS, TK_COMMA, TK_MINUS,
    TK_DOT, TK_SLASH, TK_BACKTICK, TK_LSQUARE, TK_BACKSLASH, TK_RSQUARE, TK_TICK, TK_PRINTSCREEN,
};

// ---- window ---------------------------------------------------------------
Bitmap* tigrWindow(int w, int h, const char* title, int flags);
void tigrFree(Bitmap* bmp);
void tigrUpdate(Bitmap* win);
bool tigrClosed(Bitmap* win);
const char* tigrTitle(Bitmap* win, const char* title);
float tigrTime(void);
void tigrMouse(Bitmap* win, int* x, int* y, int* buttons);
// Wheel notches since the last update: +1 up, -1 down.
float tigrWheel(Bitmap* win);
bool tigrKeyDown(Bitmap* win, int key);
bool tigrKeyUp(Bitmap* win, int key);
bool tigrKeyHeld(Bitmap* win, int key);
int tigrReadChar(Bitmap* win);
// Null-terminated list of the paths of the last completed drop (then forgotten);
// *x, *y receive the drop position in root-window pixels.
const char** tigrDropFiles(Bitmap* win, int* x, int* y);
char* tigrGetClipboard(Bitmap* win);   // malloc'd UTF-8 text or null
bool tigrToggleFullscreen(Bitmap* win);
bool tigrFocused(Bitmap* win);
int tigrSetMouseCursor(Bitmap* win, int n);
int tigrGetMouseCursor(Bitmap* win);
void tigrSetPostShader(Bitmap* win, const char* text, int size);
void tigrSetPostFX(Bitmap* win, float p1, float p2, float p3, float p4);
void tigrSetPostFX2(Bitmap* win, float q1, float q2, float q3, float q4);
// Which part of the drawn picture depends on what changed, for the post
// shader in use: the bitmap rectangle changed (columns [x0, x1), rows
// [y0, y1); nothing when empty) and the parameters of tigrSetPostFX going
// from was to now, on a picture quad_w x quad_h window pixels showing a
// bitmap bmp_w x bmp_h. Writes up to TIGR_DAMAGE_MAX rectangles of picture pixels
// {left, top, right, bottom}, counted from the picture's top left, and
// returns how many; -1 asks for the whole window. What it leaves out must
// come out the same.
enum { TIGR_DAMAGE_MAX = 12 };
struct TigrRect {
    int x0, y0, x1, y1;
};
typedef int (*TigrDamageFn)(TigrRect changed, int bmp_w, int bmp_h, int quad_w, int quad_h, const float was[4],
                            const float now[4], TigrRect out[TIGR_DAMAGE_MAX]);
// Set after tigrSetPostShader (which forgets it). With one, a software
// renderer draws and sends to the X server only those parts; otherwise every
// change draws the whole window.
void tigrSetPostDamage(Bitmap* win, TigrDamageFn fn);
// Window pixels the last update drew (0 when it drew nothing).
long tigrPixelsDrawn(Bitmap* win);
int tigrWindowFlags(Bitmap* win);      // creation flags, 0x40 = fullscreen now
int tigrWindowScale(Bitmap* win);
void tigrWindowPos(Bitmap* win, int pos[4]);  // left, top, right, bottom in window pixels
unsigned long tigrWindowId(Bitmap* win);     // the X window, 0 once closed

int tigrEnforceScale(int scale, int flags);
int tigrCalcScale(int bw, int bh, int aw, int ah);

// The fragment code every post shader is appended to, and the default shader.
extern const char tigr_fx_prefix[];
extern const char tigr_default_fx[];

// ---- bitmaps and drawing --------------------------------------------------
Bitmap* tigrBitmap(int w, int h);
Bitmap* tigrBitmap2(int w, int h, int extra);
void tigrResize(Bitmap* bmp, int w, int h);
void tigrClear(Bitmap* bmp, Pixel color);
void tigrFill(Bitmap* bmp, int x, int y, int w, int h, Pixel color);
void tigrFillRect(Bitmap* bmp, int x, int y, int w, int h, Pixel color);
void tigrRect(Bitmap* bmp, int x, int y, int w, int h, Pixel color);
void tigrLine(Bitmap* bmp, int x0, int y0, int x1, int y1, Pixel color);
void tigrPlot(Bitmap* bmp, int x, int y, Pixel color);
Pixel tigrGet(Bitmap* bmp, int x, int y);
void tigrCircle(Bitmap* bmp, int x, int y, int r, Pixel color);
void tigrFillCircle(Bitmap* bmp, int x, int y, int r, Pixel color);
void tigrBlit(Bitmap* dst, Bitmap* src, int dx, int dy, int sx, int sy, int w, int h);
void tigrBlitTint(Bitmap* dst, Bitmap* src, int dx, int dy, int sx, int sy, int w, int h, Pixel tint);
void tigrBlitAlpha(Bitmap* dst, Bitmap* src, int dx, int dy, int sx, int sy, int w, int h, float alpha);
void tigrClip(Bitmap* bmp, int cx, int cy, int cw, int ch);

// ---- text -----------------------------------------------------------------
struct TigrGlyph { int code, x, y, w, h; };
struct TigrFont {
    Bitmap* bitmap;          // white glyph pixels with alpha
    int numGlyphs;
    TigrGlyph* glyphs;
    int lineHeight;
};
extern TigrFont* tfont;      // the built-in proportional CP1252 font (made on first use)
void tigrPrint(Bitmap* dst, TigrFont* font, int x, int y, Pixel color, const char* text, ...)
    __attribute__((format(printf, 6, 7)));
int tigrTextWidth(TigrFont* font, const char* text);
int tigrTextHeight(TigrFont* font, const char* text);

// UTF-8: a malformed or overlong sequence decodes as U+FFFD (one byte consumed);
// a code point above U+10FFFF encodes as U+FFFD.
const char* tigrDecodeUTF8(const char* text, int* cp);
char* tigrEncodeUTF8(char* text, int cp);

// ---- PNG ------------------------------------------------------------------
Bitmap* tigrLoadImage(const char* path);
Bitmap* tigrLoadImageMem(const void* data, int size);
int tigrSaveImage(const char* path, Bitmap* bmp);
int tigrSaveImageFile(FILE* stream, Bitmap* bmp);

// ---- map view -------------------------------------------------------------
void tigrRenderInitMap(void);
void tigrRenderMap(Bitmap* dst, Bitmap* map, int mx, int my, int buttons, float wheel);

// ---- program level --------------------------------------------------------
extern Bitmap* app;       // the window bitmap
extern Bitmap* ui;        // toolbar, menus, notifications
extern Bitmap* dbg;       // debugger text
extern Bitmap* overlay;   // picture shown with pan and zoom
extern Bitmap* dialog;    // modal dialogs
extern int do_overlay;
extern int desktop_w, desktop_h;

bool app_create(const char* title, int fullscreen, int zoom);
void app_resize(void);
// The largest zoom (1, 2, 3, 4 or 8) not above zoom at which the 384 x 303
// window fits an area of aw x ah pixels (1 when none does; zoom itself when
// the area is unknown).
int app_fit_zoom(int zoom, int aw, int ah);
// The zoom of the open window (1, 2, 3, 4 or 8; 0 without one): smaller than
// ZX_ZOOM when that does not fit the screen.
extern int app_zoom_in_use;
bool load_overlay(const void* data, int size);
bool load_overlay_rgba(const Pixel* pixels, int w, int h);
// Chooses and compiles the post shader (video post-processing supplies it).
void app_apply_shader(void);
