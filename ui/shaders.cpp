// Post shaders. The window runs one fragment shader over the whole window
// bitmap; this module picks the plain one, the CRT look or the user's shader,
// and checks a user's text in a private GL context before the window ever
// sees it, so a shader that does not compile is reported instead of ending
// the program.
#define GL_GLEXT_PROTOTYPES 1
#include "ui/shaders.h"
#include "ui/dialogs.h"
#include "ui/window.h"
#include "app/config.h"
#include "app/util.h"

#include <X11/Xlib.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <GL/glxext.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

char* shader;
int shader_in_use = SHADER_NONE;

static const char fx_path[] = ".Orbelune/Orbelune.fx";

// Nearest-pixel centres blended towards the true coordinate by the blur
// setting; brightness by the bloom factor.
const char shader_tigr[] =
    "void fxShader(out vec4 color, in vec2 coord) {\n"
    "  vec2 s = vec2(textureSize(image, 0));\n"
    "  vec2 at = mix(floor(coord * s) + 0.5, coord * s, parameters2.y) / s;\n"
    "  color = vec4(texture(image, at).rgb * parameters2.x, 1.0);\n"
    "}\n";

// A curved tube with faded edges, slight chromatic aberration and a faint
// refresh band rolling upwards every 12.5 s of emulated time.
const char shader_orbelune[] =
    "void fxShader(out vec4 color, in vec2 coord) {\n"
    "  vec2 s = vec2(textureSize(image, 0));\n"
    "  vec2 c = coord * 2.0 - 1.0;\n"
    "  vec2 k = c.yx / 8.2;\n"
    "  c += c * k * k;\n"
    "  c = c * 0.5 + 0.5;\n"
    "  vec2 e = smoothstep(vec2(0.0), vec2(0.01), c) * (1.0 - smoothstep(vec2(0.99), vec2(1.0), c));\n"
    "  c = mix(floor(c * s) + 0.5, c * s, 0.3 + 0.9 * parameters2.y) / s;\n"
    "  vec3 col;\n"
    "  col.r = texture(image, c).r;\n"
    "  col.g = texture(image, (c - 0.5) / (1.0 + 0.15 / 80.0) + 0.5).g;\n"
    "  col.b = texture(image, vec2(c.x + 0.15 / 320.0, c.y)).b;\n"
    "  col *= parameters2.x;\n"
    "  float t = mod(parameters.x / -12.5, 1.0) - coord.y;\n"
    "  if (t > 0.0 && t < 0.03) col -= vec3(t);\n"
    "  color = vec4(col * e.x * e.y, 1.0);\n"
    "}\n";

static bool window_open(void) { return app && app->handle; }

// The CRT shader's curvature: its "c.yx / 8.2".
static const double crt_curve = 8.2;

// ---- which part a change reaches ---------------------------------------------
// On a software renderer the window draws only the part of the picture that
// depends on what changed. For each picture row (column) the source rows
// (columns) it can sample are worked out from the shader's own formulas,
// widened by two for the filtering, the blur mix and the colour fringes; a
// pixel is drawn when its row's span meets the changed rows and its column's
// span the changed columns.

static int clamp_to(int r, int n) { return r < 0 ? 0 : r >= n ? n - 1 : r; }

// The run of picture positions (of quad_n) whose source span meets [a, b);
// the spans grow with the position, so those are one run. False for none.
template <class Span>
static bool reaching(int a, int b, int src_n, int quad_n, Span span, int* first, int* end) {
    *first = -1;
    for (int i = 0; i < quad_n; i++) {
        int lo, hi;
        span((i + 0.5) / quad_n, src_n, &lo, &hi);
        lo = clamp_to(lo, src_n), hi = clamp_to(hi, src_n);
        if (hi >= a && lo < b) {
            if (*first < 0) *first = i;
            *end = i + 1;
        }
    }
    return *first >= 0;
}

template <class Span>
static void rect_reaching(TigrRect c, int bmp_w, int bmp_h, int quad_w, int quad_h, Span span,
                          TigrRect out[TIGR_DAMAGE_MAX], int* n) {
    TigrRect r;
    if (c.x0 >= c.x1 || c.y0 >= c.y1) return;
    if (reaching(c.x0, c.x1, bmp_w, quad_w, span, &r.x0, &r.x1) &&
        reaching(c.y0, c.y1, bmp_h, quad_h, span, &r.y0, &r.y1))
        out[(*n)++] = r;
}

// The plain shader samples between the texel's centre and the true position;
// the time does not reach it.
int shader_plain_damage(TigrRect changed, int bmp_w, int bmp_h, int quad_w, int quad_h, const float*, const float*,
                        TigrRect out[TIGR_DAMAGE_MAX]) {
    int n = 0;
    rect_reaching(changed, bmp_w, bmp_h, quad_w, quad_h,
                  [](double v, int src_n, int* lo, int* hi) {
                      int i = (int)(v * src_n);
                      *lo = i - 2, *hi = i + 2;
                  },
                  out, &n);
    return n;
}

// The rows [*a, *b) of the CRT's refresh band (where 0 < mod(time / -12.5, 1)
// - v < 0.03), one row more on each side.
static bool band_rows(float time, int quad_h, int* a, int* b) {
    double m = time / -12.5;
    m -= floor(m);
    *a = (int)floor((m - 0.03) * quad_h) - 1, *b = (int)ceil(m * quad_h) + 1;
    if (*a < 0) *a = 0;
    if (*b > quad_h) *b = quad_h;
    return *a < *b;
}

// The band's rows [a, b) across the whole picture, less what the rectangle
// c (already drawn) covers.
static void band_outside(int a, int b, int quad_w, const TigrRect* c, TigrRect out[TIGR_DAMAGE_MAX], int* n) {
    if (!c || c->y1 <= a || c->y0 >= b) {
        out[(*n)++] = {0, a, quad_w, b};
        return;
    }
    if (a < c->y0) out[(*n)++] = {0, a, quad_w, c->y0};
    if (b > c->y1) out[(*n)++] = {0, c->y1, quad_w, b};
    int y0 = a > c->y0 ? a : c->y0, y1 = b < c->y1 ? b : c->y1;
    if (c->x0 > 0) out[(*n)++] = {0, y0, c->x0, y1};
    if (c->x1 < quad_w) out[(*n)++] = {c->x1, y0, quad_w, y1};
}

// The CRT bends each coordinate away from the centre by up to (1/8.2)^2 of
// its distance from it (most at the far sides); the band follows the time.
int shader_crt_damage(TigrRect changed, int bmp_w, int bmp_h, int quad_w, int quad_h, const float* was,
                      const float* now, TigrRect out[TIGR_DAMAGE_MAX]) {
    if (memcmp(was + 1, now + 1, 3 * sizeof(float))) return -1;
    int n = 0;
    rect_reaching(changed, bmp_w, bmp_h, quad_w, quad_h,
                  [](double v, int src_n, int* lo, int* hi) {
                      double c = v * 2 - 1, bent = c + c / (crt_curve * crt_curve);
                      double a = (fmin(c, bent) * 0.5 + 0.5) * src_n, b = (fmax(c, bent) * 0.5 + 0.5) * src_n;
                      *lo = (int)floor(a) - 2, *hi = (int)floor(b) + 2;
                  },
                  out, &n);
    if (was[0] == now[0]) return n;
    // the band where it was and where it is now: one run of rows while the
    // two overlap (it moves about a row and a half a frame)
    const TigrRect* c = n ? &out[0] : nullptr;
    int a0, b0, a1, b1;
    bool was_in = band_rows(was[0], quad_h, &a0, &b0), now_in = band_rows(now[0], quad_h, &a1, &b1);
    if (was_in && now_in && a0 <= b1 && a1 <= b0) {
        band_outside(a0 < a1 ? a0 : a1, b0 > b1 ? b0 : b1, quad_w, c, out, &n);
    } else {
        if (was_in) band_outside(a0, b0, quad_w, c, out, &n);
        if (now_in) band_outside(a1, b1, quad_w, c, out, &n);
    }
    return n;
}

void crt_bend(double* x, double* y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    double c = *x / w * 2 - 1, d = *y / h * 2 - 1;
    double bc = c + c * (d / crt_curve) * (d / crt_curve), bd = d + d * (c / crt_curve) * (c / crt_curve);
    *x = (bc * 0.5 + 0.5) * w;
    *y = (bd * 0.5 + 0.5) * h;
}

// ---- the private context for checking ----------------------------------------

static Display* probe_dpy;
static GLXContext probe_ctx;
static GLXPbuffer probe_pb;
static bool probe_xerror;

static int probe_error_handler(Display*, XErrorEvent*) {
    probe_xerror = true;
    return 0;
}

static void probe_close(void) {
    if (!probe_dpy) return;
    if (probe_pb) glXDestroyPbuffer(probe_dpy, probe_pb);
    if (probe_ctx) glXDestroyContext(probe_dpy, probe_ctx);
    XCloseDisplay(probe_dpy);
    probe_dpy = nullptr, probe_ctx = nullptr, probe_pb = 0;
}

// A connection and context of its own, made for one check and closed after
// it (checks are rare: a user's shader file being loaded or chosen).
static bool probe_open(void) {
    probe_dpy = XOpenDisplay(nullptr);
    if (!probe_dpy) return false;
    static const int fb_attribs[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                                     GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    int n = 0;
    GLXFBConfig* cfg = glXChooseFBConfig(probe_dpy, DefaultScreen(probe_dpy), fb_attribs, &n);
    auto create = (PFNGLXCREATECONTEXTATTRIBSARBPROC)glXGetProcAddressARB(
        (const GLubyte*)"glXCreateContextAttribsARB");
    if (!cfg || n < 1 || !create) {
        if (cfg) XFree(cfg);
        return false;
    }
    static const int ctx_attribs[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                                      GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
    static const int pb_attribs[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
    probe_xerror = false;
    int (*old)(Display*, XErrorEvent*) = XSetErrorHandler(probe_error_handler);
    probe_ctx = create(probe_dpy, cfg[0], nullptr, True, ctx_attribs);
    if (probe_ctx) probe_pb = glXCreatePbuffer(probe_dpy, cfg[0], pb_attribs);
    XSync(probe_dpy, False);
    XSetErrorHandler(old);
    XFree(cfg);
    return probe_ctx && probe_pb && !probe_xerror;
}

static const char probe_vertex[] =
    "#version 330 core\n"
    "layout (location = 0) in vec2 pos_in;\n"
    "layout (location = 1) in vec2 uv_in;\n"
    "out vec2 uv;\n"
    "void main() { uv = uv_in; gl_Position = vec4(pos_in, 0.0, 1.0); }\n";

static bool probe_compile(GLuint s, char* log, size_t logcap, const char* what) {
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok && log && logcap) {
        char msg[2048] = {0};
        glGetShaderInfoLog(s, sizeof msg - 1, nullptr, msg);
        snprintf(log, logcap, "shader %s error : %s\n", what, msg);
    }
    return ok;
}

bool shader_check(const char* text, size_t size, char* log, size_t logcap) {
    if (log && logcap) log[0] = 0;
    if (!text) return false;
    if (!probe_open()) {
        probe_close();
        return true;
    }
    // Whatever context is current (the window's) is restored afterwards.
    GLXContext prev_ctx = glXGetCurrentContext();
    Display* prev_dpy = glXGetCurrentDisplay();
    GLXDrawable prev_draw = glXGetCurrentDrawable(), prev_read = glXGetCurrentReadDrawable();
    if (!glXMakeContextCurrent(probe_dpy, probe_pb, probe_pb, probe_ctx)) {
        probe_close();
        return true;
    }
    GLuint vs = glCreateShader(GL_VERTEX_SHADER);
    const char* vparts[1] = {probe_vertex};
    glShaderSource(vs, 1, vparts, nullptr);
    GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);
    const char* fparts[2] = {tigr_fx_prefix, text};
    GLint flens[2] = {(GLint)strlen(tigr_fx_prefix), (GLint)size};
    glShaderSource(fs, 2, fparts, flens);
    bool ok = probe_compile(vs, log, logcap, "compile") && probe_compile(fs, log, logcap, "compile");
    if (ok) {
        GLuint p = glCreateProgram();
        glAttachShader(p, vs);
        glAttachShader(p, fs);
        glLinkProgram(p);
        GLint linked = 0;
        glGetProgramiv(p, GL_LINK_STATUS, &linked);
        if (!linked) {
            ok = false;
            if (log && logcap) {
                char msg[2048] = {0};
                glGetProgramInfoLog(p, sizeof msg - 1, nullptr, msg);
                snprintf(log, logcap, "shader link error : %s\n", msg);
            }
        }
        glDeleteProgram(p);
    }
    glDeleteShader(vs);
    glDeleteShader(fs);
    glFinish();
    if (prev_ctx) glXMakeContextCurrent(prev_dpy, prev_draw, prev_read, prev_ctx);
    else glXMakeContextCurrent(probe_dpy, None, None, nullptr);
    probe_close();
    return ok;
}

// Checks a user's text; on an error the user sees the driver's log.
static bool user_shader_compiles(const char* text, size_t size) {
    char log[2300];
    if (shader_check(text, size, log, sizeof log)) return true;
    printfx("%s", log);
    alert(log);
    return false;
}

// ---- loading -------------------------------------------------------------------

static void keep_text(const char* text, size_t size) {
    char* copy = (char*)malloc(size + 1);
    if (!copy) return;
    memcpy(copy, text, size);
    copy[size] = 0;
    free(shader);
    shader = copy;
}

static bool looks_like_shader(const char* text, size_t size) {
    return text && memstr(text, size, " fxShader(", 10);
}

bool load_shaderbin(const char* text, size_t size) {
    if (!looks_like_shader(text, size)) return false;
    if (window_open() && !user_shader_compiles(text, size)) return false;
    make_folder(".Orbelune");
    if (!writefile(fx_path, text, size)) return false;
    keep_text(text, size);
    return true;
}

bool load_shader(const char* path) {
    size_t size = 0;
    char* text = path ? readfile(path, &size) : nullptr;
    bool ok = text && load_shaderbin(text, size);
    free(text);
    return ok;
}

// Start-up reads the saved shader before the window exists: it is kept and
// checked when the shader is chosen. A file given while the program runs (a
// dropped .fx) is loaded as above and takes over the window at once.
bool shader_take_text(const char* text, size_t size) {
    if (!window_open()) {
        if (!looks_like_shader(text, size)) return false;
        keep_text(text, size);
        return true;
    }
    if (!load_shaderbin(text, size)) return false;
    crt(shader);
    shader_in_use = SHADER_EXTERNAL;
    return true;
}

// ---- choosing -------------------------------------------------------------------

void crt(const char* text) {
    if (!text || !window_open()) return;
    tigrSetPostShader(app, text, (int)strlen(text));
}

void app_apply_shader(void) {
    // The brightness and blur the shaders read, until the main loop hands
    // them over with the next frame.
    if (window_open()) tigrSetPostFX2(app, 1 + (ZX_BLOOM / 100.f) * (ZX_BLOOM / 100.f), ZX_BLUR / 100.f, 0, 0);
    if (ZX_SHADED && ZX_CRT) {
        ZX_SHADED = ZX_CRT = 0;
        alert("Both internal+external shaders are not yet supported.");
    }
    if (ZX_SHADED) {
        if (is_file(fx_path)) {
            ZX_CRT = 0;
            if (!shader) return;
            if (!window_open()) return;
            if (user_shader_compiles(shader, strlen(shader))) {
                crt(shader);
                shader_in_use = SHADER_EXTERNAL;
                return;
            }
            // A saved shader that no longer compiles is skipped.
            free(shader);
            shader = nullptr;
        }
        ZX_SHADED = 0;
    }
    if (!window_open()) return;
    crt(ZX_CRT ? shader_orbelune : shader_tigr);
    tigrSetPostDamage(app, ZX_CRT ? shader_crt_damage : shader_plain_damage);
    shader_in_use = ZX_CRT ? SHADER_CRT : SHADER_PLAIN;
}

static void shader_chosen(const char* chosen) {
    if (!chosen || !strendi(chosen, ".fx")) return;
    char* path = strdup(chosen);
    if (path && load_shader(path)) {
        set_text(&ZX_SHADER, path);
        ZX_SHADED = 1;
        app_apply_shader();
    }
    free(path);
}

void app_browse_shader(void) { app_loadfile_then(ZX_FOLDER, shader_chosen); }
