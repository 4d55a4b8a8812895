// The on-screen window: Xlib with an OpenGL 3.3 core context through GLX.
// The window bitmap is uploaded as a texture (the rows that changed) and drawn
// as one quad through the post shader, scaled by a whole number and centred;
// an update that would show what the window already shows, or that the user
// cannot see (unmapped, minimised, wholly covered), draws nothing.
// Input is polled once per update: the whole key map, the pointer, the wheel
// (button events), close requests, Xdnd drops and the CLIPBOARD selection.
#define GL_GLEXT_PROTOTYPES 1
#include "ui/window.h"
#include "ui/toolkit.h"
#include "app/config.h"
#include "app/util.h"

#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <GL/glxext.h>

#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/time.h>
#include <vector>

#include <stb_image.h>

// ---- fatal errors ---------------------------------------------------------

[[noreturn]] static void tigr_fatal(const char* msg) {
    fprintf(stderr, "tigr fatal error: %s\n", msg);
    // Callers depend on this not returning: they use the handle they tested without a further
    // check.
    exit(1);
}

// ---- display-wide state ---------------------------------------------------

static Display* dpy = nullptr;
static GLXFBConfig fbconfig;
// Also marks that display_init has run. Any step failing after it is set ends the program, so no
// half-made state is seen later.
static XVisualInfo* visual = nullptr;
static PFNGLXCREATECONTEXTATTRIBSARBPROC create_context = nullptr;
static XIM xim = nullptr;
static Atom wm_delete, a_utf8, a_netwmname, a_netwmstate, a_fullscreen, a_clipboard, a_tigrclip, a_targets;
static Atom a_dndaware, a_dndenter, a_dndposition, a_dndstatus, a_dnddrop, a_dndfinished, a_dndselection,
    a_dndleave, a_dndcopy, a_dnddata, a_dndtypelist, a_textplain, a_urilist, a_incr;

// May be called repeatedly. A failure is reported rather than fatal, so app_create can ask for the
// desktop size first; display_init turns the same failure into an exit.
static bool open_display() {
    if (dpy) return true;
    dpy = XOpenDisplay(nullptr);
    return dpy != nullptr;
}

// Mesa's software renderer starts a rasterizer thread per core by default;
// for a picture of this size handing the work around costs more than the
// threads save (the default looks at zoom 3, idle: a quarter of a core with
// one, half a core or more with fifteen). A value the user set is kept; ours
// is taken back once the first context exists, so that the programs we start
// do not inherit it.
static bool lp_threads_set;

static void display_init() {
    if (visual) return;
    // Has to precede the creation of the first context. The flag records that the value is ours,
    // so tigrWindow removes that one and leaves a user's setting alone.
    if (!getenv("LP_NUM_THREADS")) lp_threads_set = setenv("LP_NUM_THREADS", "1", 0) == 0;
    if (!open_display()) tigr_fatal("Cannot connect to X server");
    static const int attribs[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                                  GLX_RGBA_BIT, GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR, GLX_RED_SIZE, 8,
                                  GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, GLX_DOUBLEBUFFER, True,
                                  None};
    int n = 0;
    GLXFBConfig* configs = glXChooseFBConfig(dpy, DefaultScreen(dpy), attribs, &n);
    if (!configs || n < 1) tigr_fatal("Failed to choose FB config");
    // The first match is copied out before the array is freed. tigrWindow needs the same config
    // again for the context, because context and window must agree on it.
    fbconfig = configs[0];
    XFree(configs);
    visual = glXGetVisualFromFBConfig(dpy, fbconfig);
    if (!visual) tigr_fatal("No appropriate visual found");
    create_context = (PFNGLXCREATECONTEXTATTRIBSARBPROC)glXGetProcAddressARB(
        (const GLubyte*)"glXCreateContextAttribsARB");
    if (!create_context) tigr_fatal("Failed to get glXCreateContextAttribsARB");
    // typed text needs the host's character type; numbers keep the C rules
    setlocale(LC_CTYPE, "");
    // Without this fallback Xlib would be left with a locale it cannot handle.
    if (!XSupportsLocale()) setlocale(LC_CTYPE, "C");
    XSetLocaleModifiers("");
    xim = XOpenIM(dpy, nullptr, nullptr, nullptr);
    if (!xim) {
        // The input method the environment names may not be running; "@im=none" selects the one
        // built into Xlib, so that typing still works.
        XSetLocaleModifiers("@im=none");
        xim = XOpenIM(dpy, nullptr, nullptr, nullptr);
    }
    if (!xim) tigr_fatal("Failed to create input method");
    // With False an atom is created when the server does not know it yet, so these are valid even
    // if no other client uses them. work_area asks with True instead, where absence is an answer.
    wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    a_utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    a_netwmname = XInternAtom(dpy, "_NET_WM_NAME", False);
    a_netwmstate = XInternAtom(dpy, "_NET_WM_STATE", False);
    a_fullscreen = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
    a_clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    a_tigrclip = XInternAtom(dpy, "TIGR_CLIPBOARD", False);
    a_targets = XInternAtom(dpy, "TARGETS", False);
    a_dndaware = XInternAtom(dpy, "XdndAware", False);
    a_dndenter = XInternAtom(dpy, "XdndEnter", False);
    a_dndposition = XInternAtom(dpy, "XdndPosition", False);
    a_dndstatus = XInternAtom(dpy, "XdndStatus", False);
    a_dnddrop = XInternAtom(dpy, "XdndDrop", False);
    a_dndfinished = XInternAtom(dpy, "XdndFinished", False);
    a_dndleave = XInternAtom(dpy, "XdndLeave", False);
    a_dndselection = XInternAtom(dpy, "XdndSelection", False);
    a_dndcopy = XInternAtom(dpy, "XdndActionCopy", False);
    a_dnddata = XInternAtom(dpy, "XDND_DATA", False);
    a_dndtypelist = XInternAtom(dpy, "XdndTypeList", False);
    a_textplain = XInternAtom(dpy, "text/plain", False);
    a_urilist = XInternAtom(dpy, "text/uri-list", False);
    a_incr = XInternAtom(dpy, "INCR", False);
}

// ---- window state ---------------------------------------------------------

struct TigrWin {
    Window win;
    GLXContext ctx;
    XIC ic;
    // Saves a glXMakeCurrent per draw. Code that releases the context while the window lives must
    // clear it, or make_current would skip the call and GL would run without a context.
    bool current;
    // Set when the user closes the window: the X window and the context are gone, but this record
    // stays until tigr_free_window, so entry points that reach X or GL test it first.
    bool closed;
    // scale is the number of window pixels per bitmap pixel in each direction.
    int flags, scale;
    // Left, top, right and bottom of the picture in window pixels, worked out again at each
    // update; left and top are negative when the picture is larger than the window.
    int pos[4];
    // Indexed by TK_ codes, now and at the previous update; keymap below holds raw X key codes
    // instead.
    uint8_t keys[256], prev[256];
    // a key pressed and released between two polls: held for one pass
    uint8_t latched[256], latched_kc[256];
    char keymap[32];
    // characters typed, oldest first; one is read per call
    int chars[64];
    // Both counters run on without being reset; their difference is the number of unread
    // characters and the slot is the counter modulo 64. Unsigned wrap-around does no harm because
    // 64 divides the range.
    unsigned char_head, char_tail;
    int mouseX, mouseY, mouseButtons;
    unsigned prevMask;
    float wheel;
    float p1[4], p2[4];
    GLuint prog, vao, vbo, tex[2];
    GLint u_model, u_projection, u_parameters, u_parameters2, u_image;
    // Size of the texture storage. It starts at 0, so the first present allocates it.
    int texw, texh;
    // What the window shows: the pixels last uploaded, the size of the window
    // then and the shader parameters drawn with. An update that would show
    // the same again draws nothing.
    std::vector<Pixel> shown;
    int shown_ww, shown_wh;
    float shown_p1[4], shown_p2[4];
    // stale forces a full redraw even though no pixel changed; present clears it.
    bool stale, obscured;
    // Partial updates: which part of the picture a change reaches through the
    // shader, and the software renderer's copy of part of the back buffer to
    // the window (the back buffer is then never swapped, so it keeps what was
    // drawn last).
    TigrDamageFn damage;
    void (*copy_sub)(Display*, GLXDrawable, int, int, int, int);
    // Window pixels the last present drew, 0 when it found nothing to do.
    long pixels_drawn;
    char title[127];
    int cursor;
    // Created on first use and kept until the window is freed.
    Cursor cursors[5];
    // drag and drop
    Window dnd_source;
    Atom dnd_type;
    int dropx, dropy;
    // Raw text of the last drop, waiting for tigrDropFiles to split it into drop_list. Both are
    // owned here.
    char* drop_text;
    std::vector<char*> drop_list;
};

// Null for a null bitmap and for one without a window, which callers use as their one validity
// test.
static TigrWin* W(Bitmap* b) { return b ? (TigrWin*)b->handle : nullptr; }

static void make_current(TigrWin* w) {
    if (!w->current && w->ctx) {
        glXMakeCurrent(dpy, w->win, w->ctx);
        w->current = true;
    }
}

// ---- shaders --------------------------------------------------------------

static const char vertex_src[] =
    "#version 330 core\n"
    "layout (location = 0) in vec2 pos_in;\n"
    "layout (location = 1) in vec2 uv_in;\n"
    "out vec2 uv;\n"
    "uniform mat4 model;\n"
    "uniform mat4 projection;\n"
    "void main() {\n"
    "  uv = uv_in;\n"
    "  gl_Position = projection * model * vec4(pos_in, 0.0, 1.0);\n"
    "}\n";

const char tigr_fx_prefix[] =
    "#version 330 core\n"
    "in vec2 uv;\n"
    "out vec4 color;\n"
    "uniform sampler2D image;\n"
    "uniform vec4 parameters;\n"
    "uniform vec4 parameters2;\n"
    "void fxShader(out vec4 color, in vec2 coord);\n"
    "void main() { fxShader(color, uv); }\n";

// Nearest and linear sampling mixed by parameters.xy, alternate half-lines
// darkened by parameters.z, contrast towards grey 0.5 by parameters.w.
const char tigr_default_fx[] =
    "void fxShader(out vec4 color, in vec2 coord) {\n"
    "  vec2 size = vec2(textureSize(image, 0));\n"
    "  vec2 px = coord * size;\n"
    "  vec2 at = mix(floor(px) + 0.5, px, parameters.xy) / size;\n"
    "  vec4 c = texture(image, at);\n"
    "  float line = fract(px.y) < 0.5 ? 1.0 : 1.0 - parameters.z;\n"
    "  c.rgb *= line;\n"
    "  c.rgb = mix(vec3(0.5), c.rgb, parameters.w);\n"
    "  color = vec4(c.rgb, 1.0);\n"
    "}\n";

static GLuint compile(GLenum type, const char* const* parts, const GLint* lens, int n) {
    GLuint s = glCreateShader(type);
    // A null lens means that each part ends at its zero byte; otherwise the parts need no
    // terminator, which lets callers pass shader text by size.
    glShaderSource(s, n, parts, lens);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {0};
        glGetShaderInfoLog(s, sizeof log - 1, nullptr, log);
        tigr_fatal(va("shader compile error : %s\n", log));
    }
    return s;
}

static void build_program(TigrWin* w, const char* text, int size) {
    const char* vparts[1] = {vertex_src};
    GLuint vs = compile(GL_VERTEX_SHADER, vparts, nullptr, 1);
    // The prefix brings the version line, the uniforms and main(), so the text has to define
    // fxShader and must not repeat those.
    const char* fparts[2] = {tigr_fx_prefix, text ? text : ""};
    GLint flens[2] = {(GLint)strlen(tigr_fx_prefix), text ? (GLint)size : 0};
    GLuint fs = compile(GL_FRAGMENT_SHADER, fparts, flens, 2);
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = {0};
        glGetProgramInfoLog(p, sizeof log - 1, nullptr, log);
        tigr_fatal(va("shader link error : %s\n", log));
    }
    // An attached shader is merely marked for deletion and goes with its program. The old program
    // is dropped after the new one has linked.
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (w->prog) glDeleteProgram(w->prog);
    w->prog = p;
    // A uniform the shader does not use gets location -1. GL ignores writes to it, and
    // parameters_changed takes it as a reason not to redraw.
    w->u_model = glGetUniformLocation(p, "model");
    w->u_projection = glGetUniformLocation(p, "projection");
    w->u_parameters = glGetUniformLocation(p, "parameters");
    w->u_parameters2 = glGetUniformLocation(p, "parameters2");
    w->u_image = glGetUniformLocation(p, "image");
    // The damage function describes one particular shader, so it is forgotten with it.
    // tigrSetPostDamage must therefore be called after tigrSetPostShader; until then updates draw
    // the whole window.
    w->damage = nullptr;
    w->stale = true;
}

void tigrSetPostShader(Bitmap* win, const char* text, int size) {
    TigrWin* w = W(win);
    if (!w || w->closed || !text) return;
    if (size < 0) size = (int)strlen(text);
    make_current(w);
    build_program(w, text, size);
    // The context was made current just for the build; present takes it again when it next draws.
    glXMakeCurrent(dpy, None, nullptr);
    w->current = false;
}

void tigrSetPostFX(Bitmap* win, float a, float b, float c, float d) {
    TigrWin* w = W(win);
    // Storing is enough: the next update compares these values with the ones last drawn and
    // redraws if the shader reads them.
    if (w) w->p1[0] = a, w->p1[1] = b, w->p1[2] = c, w->p1[3] = d;
}

void tigrSetPostFX2(Bitmap* win, float a, float b, float c, float d) {
    TigrWin* w = W(win);
    if (w) w->p2[0] = a, w->p2[1] = b, w->p2[2] = c, w->p2[3] = d;
}

void tigrSetPostDamage(Bitmap* win, TigrDamageFn fn) {
    TigrWin* w = W(win);
    if (w) w->damage = fn, w->stale = true;
}

long tigrPixelsDrawn(Bitmap* win) {
    TigrWin* w = W(win);
    return w ? w->pixels_drawn : 0;
}

// ---- scale ----------------------------------------------------------------

int tigrEnforceScale(int scale, int flags) {
    // Without a scale flag the answer is 1 whatever was passed. With one, the flag is a lower
    // bound: under TIGR_3X a scale of 2 becomes 3 and a scale of 5 stays 5.
    if (!(flags & (TIGR_2X | TIGR_3X | TIGR_4X | TIGR_8X))) return 1;
    if ((flags & TIGR_8X) && scale < 8) scale = 8;
    if ((flags & TIGR_4X) && scale < 4) scale = 4;
    if ((flags & TIGR_3X) && scale < 3) scale = 3;
    if ((flags & TIGR_2X) && scale < 2) scale = 2;
    return scale;
}

// Largest whole scale at which both sides fit, and 1 even if that does not. For 384x303 in
// 1920x1080 it is 3 (1152x909), since 4 would need 1212 rows.
int tigrCalcScale(int bw, int bh, int aw, int ah) {
    int n = 1;
    if (bw <= 0 || bh <= 0) return 1;
    while ((n + 1) * bw <= aw && (n + 1) * bh <= ah) n++;
    return n;
}

// ---- creation -------------------------------------------------------------

static void set_title(TigrWin* w, const char* title) {
    // keep at most 126 bytes, cut at a character boundary
    size_t n = strlen(title);
    if (n > 126) {
        // Leaves room for the terminator in the 127 bytes. Stepping back over continuation bytes
        // drops a character that straddles the cut as a whole, so the UTF-8 stays valid.
        n = 126;
        while (n && ((unsigned char)title[n] & 0xC0) == 0x80) n--;
    }
    memcpy(w->title, title, n);
    w->title[n] = 0;
    XStoreName(dpy, w->win, w->title);
    // Window managers that know _NET_WM_NAME read the title as UTF-8 from here and prefer it to
    // the one XStoreName sets.
    XChangeProperty(dpy, w->win, a_netwmname, a_utf8, 8, PropModeReplace, (const unsigned char*)w->title, (int)n);
}

// Turns off waiting for the vertical blank, so that a swap does not hold up the update. The MESA
// and SGI calls act on the current context, so this must come after glXMakeCurrent.
static void swap_interval_zero(TigrWin* w) {
    const char* ext = glXQueryExtensionsString(dpy, DefaultScreen(dpy));
    if (!ext) return;
    if (strstr(ext, "GLX_EXT_swap_control")) {
        auto f = (PFNGLXSWAPINTERVALEXTPROC)glXGetProcAddressARB((const GLubyte*)"glXSwapIntervalEXT");
        if (f) { f(dpy, w->win, 0); return; }
    }
    if (strstr(ext, "GLX_MESA_swap_control")) {
        auto f = (int (*)(unsigned))glXGetProcAddressARB((const GLubyte*)"glXSwapIntervalMESA");
        if (f) { f(0); return; }
    }
    if (strstr(ext, "GLX_SGI_swap_control")) {
        auto f = (PFNGLXSWAPINTERVALSGIPROC)glXGetProcAddressARB((const GLubyte*)"glXSwapIntervalSGI");
        if (f) f(0);
    }
}

static bool send_fullscreen_toggle(TigrWin* w) {
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w->win;
    ev.xclient.message_type = a_netwmstate;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;   // toggle
    ev.xclient.data.l[1] = (long)a_fullscreen;
    ev.xclient.data.l[2] = 0;
    ev.xclient.data.l[3] = 1;
    // Goes to the root window because the window manager listens there. The result says that the
    // request was sent, not that it was honoured.
    Status st = XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
                           &ev);
    XFlush(dpy);
    return st != 0;
}

Bitmap* tigrWindow(int w, int h, const char* title, int flags) {
    display_init();
    int scr = DefaultScreen(dpy);
    int sw = DisplayWidth(dpy, scr), sh = DisplayHeight(dpy, scr);
    // First guess from the whole screen. With TIGR_AUTO it starts at 1 and the scale flags alone
    // raise it.
    int scale = (flags & TIGR_AUTO) ? 1 : tigrCalcScale(w, h, sw, sh);
    scale = tigrEnforceScale(scale, flags);

    Window root = RootWindow(dpy, visual->screen);
    XSetWindowAttributes swa;
    memset(&swa, 0, sizeof swa);
    swa.colormap = XCreateColormap(dpy, root, visual->visual, AllocNone);
    swa.event_mask = StructureNotifyMask;
    swa.background_pixel = 0;
    swa.border_pixel = 0;
    Window xw = XCreateWindow(dpy, root, 0, 0, w * scale, h * scale, 0, visual->depth, InputOutput, visual->visual,
                              CWColormap | CWEventMask | CWBackPixel | CWBorderPixel, &swa);
    XMapWindow(dpy, xw);
    // Waits for the window to be mapped, because the window manager may give it another size than
    // requested and the scale below is worked out from the real one.
    for (;;) {
        XEvent ev;
        XWindowEvent(dpy, xw, StructureNotifyMask, &ev);
        if (ev.type == MapNotify) break;
    }
    XWindowAttributes wa;
    XGetWindowAttributes(dpy, xw, &wa);
    scale = tigrEnforceScale(tigrCalcScale(w, h, wa.width, wa.height), flags);
    // Back to an exact multiple of the bitmap, so that the picture fills the window without
    // margins: 384x303 at scale 3 asks for 1152x909.
    XResizeWindow(dpy, xw, w * scale, h * scale);

    // The parentheses matter: they zero every plain member, and the code relies on null handles,
    // zero sizes and released keys at the start.
    TigrWin* tw = new TigrWin();
    tw->win = xw;
    tw->flags = flags;
    tw->scale = scale;
    // Replaces the creation mask, so size changes are no longer reported as events; tigrUpdate
    // asks for the size each time instead.
    XSelectInput(dpy, xw, ButtonPressMask | KeyPressMask | KeyReleaseMask | ExposureMask | VisibilityChangeMask);
    set_title(tw, title ? title : "");
    tw->ic = XCreateIC(xim, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, xw, XNFocusWindow,
                       xw, nullptr);
    if (!tw->ic) {
        printf("Failed to create input context\n");
        exit(0);
    }
    // Asks for a close request to arrive as a client message; without it the window manager would
    // cut the connection.
    XSetWMProtocols(dpy, xw, &wm_delete, 1);

    static const int ctx_attribs[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                                      GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
    tw->ctx = create_context(dpy, fbconfig, nullptr, True, ctx_attribs);
    XSync(dpy, False);
    if (!tw->ctx) tigr_fatal("Failed to create OpenGL 3.3 context");
    // Needs to be current before the swap interval, the renderer name and the GL objects below.
    glXMakeCurrent(dpy, xw, tw->ctx);
    if (lp_threads_set) unsetenv("LP_NUM_THREADS"), lp_threads_set = false;
    tw->current = true;
    swap_interval_zero(tw);
    // On a software renderer every pixel drawn and sent costs the CPU, so
    // updates draw only the part that changed and copy just that to the
    // window. A GPU draws the whole window and swaps.
    const char* renderer = (const char*)glGetString(GL_RENDERER);
    const char* glx_ext = glXQueryExtensionsString(dpy, DefaultScreen(dpy));
    if (renderer && glx_ext && strstr(glx_ext, "GLX_MESA_copy_sub_buffer") &&
        (strstr(renderer, "llvmpipe") || strstr(renderer, "softpipe") || strstr(renderer, "swrast")))
        tw->copy_sub = (void (*)(Display*, GLXDrawable, int, int, int, int))glXGetProcAddressARB(
            (const GLubyte*)"glXCopySubBufferMESA");

    Bitmap* bmp = tigrBitmap(w, h);
    bmp->handle = tw;
    // The contrast parameter of the default shader: 1 leaves colours as they are, while 0 would
    // turn the whole picture into middle grey.
    tw->p1[3] = 1;
    // Keys already down when the window opens match the first poll and so do not count as pressed.
    XQueryKeymap(dpy, tw->keymap);
    tw->cursor = 1;
    if (flags & TIGR_NOCURSOR) tigrSetMouseCursor(bmp, 0);

    // Four corners as x, y, u, v in a unit square; the model matrix stretches it over the
    // picture's rectangle, so this buffer never changes.
    static const float quad[] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1};
    glGenVertexArrays(1, &tw->vao);
    glBindVertexArray(tw->vao);
    glGenBuffers(1, &tw->vbo);
    glBindBuffer(GL_ARRAY_BUFFER, tw->vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), (void*)0);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), (void*)(2 * sizeof(float)));
    glEnableVertexAttribArray(1);
    build_program(tw, tigr_default_fx, (int)strlen(tigr_default_fx));
    glGenTextures(2, tw->tex);
    for (int i = 0; i < 2; i++) {
        glBindTexture(GL_TEXTURE_2D, tw->tex[i]);
        // The shader needs linear filtering to blend between pixels; it gets sharp pixels by
        // sampling at the exact centre of a texel.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    // If the request cannot be sent the flag is taken back, so that tigrWindowFlags does not
    // report a fullscreen that was not asked for.
    if (flags & TIGR_FULLSCREEN)
        if (!send_fullscreen_toggle(tw)) tw->flags &= ~TIGR_FULLSCREEN;
    // the structure events of the creation are of no further use
    XSync(dpy, False);
    XEvent ev;
    while (XCheckWindowEvent(dpy, xw, StructureNotifyMask, &ev)) {}
    return bmp;
}

void tigr_free_window(Bitmap* bmp) {
    TigrWin* w = W(bmp);
    if (!w) return;
    // After a close request the X window, input context and GL context are gone already, so just
    // the parts below are left to release.
    if (!w->closed) {
        make_current(w);
        glDeleteTextures(2, w->tex);
        glDeleteBuffers(1, &w->vbo);
        glDeleteVertexArrays(1, &w->vao);
        if (w->prog) glDeleteProgram(w->prog);
        glXMakeCurrent(dpy, None, nullptr);
        glXDestroyContext(dpy, w->ctx);
        if (w->ic) XDestroyIC(w->ic);
        XDestroyWindow(dpy, w->win);
    }
    for (int i = 0; i < 5; i++)
        if (w->cursors[i]) XFreeCursor(dpy, w->cursors[i]);
    for (char* s : w->drop_list) free(s);
    free(w->drop_text);
    XFlush(dpy);
    delete w;
    // Makes later calls with this bitmap find no window; the bitmap itself is not freed here.
    bmp->handle = nullptr;
}

// ---- small queries --------------------------------------------------------

bool tigrClosed(Bitmap* win) {
    TigrWin* w = W(win);
    return !w || w->closed;
}

const char* tigrTitle(Bitmap* win, const char* title) {
    TigrWin* w = W(win);
    if (!w) return "";
    if (title && !w->closed) set_title(w, title);
    return w->title;
}

float tigrTime(void) {
    // The time of the last call is shared by all callers, so each call returns the seconds since
    // whichever call came before it. The first one returns 0.
    static bool started = false;
    static uint64_t last;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    uint64_t now = (uint64_t)tv.tv_sec * 1000000u + tv.tv_usec;
    if (!started) {
        started = true;
        last = now;
        return 0;
    }
    float dt = (float)((now - last) / 1e6);
    last = now;
    return dt;
}

void tigrMouse(Bitmap* win, int* x, int* y, int* buttons) {
    TigrWin* w = W(win);
    if (x) *x = w ? w->mouseX : 0;
    if (y) *y = w ? w->mouseY : 0;
    if (buttons) *buttons = w ? w->mouseButtons : 0;
}

float tigrWheel(Bitmap* win) {
    TigrWin* w = W(win);
    return w ? w->wheel : 0;
}

bool tigrKeyDown(Bitmap* win, int k) {
    TigrWin* w = W(win);
    // True for the one update in which the key changed, since tigrUpdate copies keys to prev
    // before reading new input.
    return w && k >= 0 && k < 256 && w->keys[k] && !w->prev[k];
}
bool tigrKeyUp(Bitmap* win, int k) {
    TigrWin* w = W(win);
    return w && k >= 0 && k < 256 && w->prev[k] && !w->keys[k];
}
bool tigrKeyHeld(Bitmap* win, int k) {
    TigrWin* w = W(win);
    return w && k >= 0 && k < 256 && w->keys[k];
}

int tigrReadChar(Bitmap* win) {
    TigrWin* w = W(win);
    // 0 means nothing is waiting, so a caller loops until it gets 0 to take all characters of one
    // pass.
    if (!w || w->char_head == w->char_tail) return 0;
    return w->chars[w->char_tail++ % 64];
}

int tigrWindowFlags(Bitmap* win) { return W(win) ? W(win)->flags : 0; }
int tigrWindowScale(Bitmap* win) { return W(win) ? W(win)->scale : 1; }
void tigrWindowPos(Bitmap* win, int pos[4]) {
    TigrWin* w = W(win);
    for (int i = 0; i < 4; i++) pos[i] = w ? w->pos[i] : 0;
}
unsigned long tigrWindowId(Bitmap* win) { return W(win) && !W(win)->closed ? W(win)->win : 0; }

bool tigrToggleFullscreen(Bitmap* win) {
    TigrWin* w = W(win);
    if (!w || w->closed) return false;
    return send_fullscreen_toggle(w);
}

static int ignore_x_error(Display*, XErrorEvent*) { return 0; }

static bool pointer_inside(TigrWin* w) {
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask;
    // False when the pointer is on another screen; the window coordinates would mean nothing then.
    if (!XQueryPointer(dpy, w->win, &root, &child, &rx, &ry, &wx, &wy, &mask)) return false;
    XWindowAttributes wa;
    XGetWindowAttributes(dpy, w->win, &wa);
    return wx >= 0 && wy >= 0 && wx < wa.width && wy < wa.height;
}

bool tigrFocused(Bitmap* win) {
    TigrWin* w = W(win);
    if (!w || w->closed) return false;
    Window f;
    int revert;
    XGetInputFocus(dpy, &f, &revert);
    if (f == w->win) return true;
    if (f == None) return false;
    // With pointer-root focus, or the focus on the root window or on a frame
    // around ours (focus-follows-pointer set-ups), the keys go to the window
    // under the pointer.
    if (f == PointerRoot) return pointer_inside(w);
    // The frames belong to the window manager and may go away meanwhile: a
    // vanished one ends the walk instead of the program.
    XSync(dpy, False);
    // The sync before it delivers errors of earlier requests to the old handler. XQueryTree waits
    // for its reply, so its own errors arrive before the old handler is put back.
    XErrorHandler old = XSetErrorHandler(ignore_x_error);
    bool around = false;
    for (Window up = w->win; !around;) {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, up, &root, &parent, &kids, &n)) break;
        if (kids) XFree(kids);
        // Set before the test for the root, so that focus on the root window itself counts as
        // being around ours.
        around = parent == f;
        if (!parent || parent == root) break;
        up = parent;
    }
    XSetErrorHandler(old);
    return around && pointer_inside(w);
}

int tigrGetMouseCursor(Bitmap* win) { return W(win) ? W(win)->cursor : 1; }

int tigrSetMouseCursor(Bitmap* win, int n) {
    TigrWin* w = W(win);
    if (!w) return 0;
    if (n < 0) return w->cursor;
    // Numbers wrap at 5, so 6 is the arrow again; a negative number just asks for the current
    // cursor.
    n %= 5;
    if (n == w->cursor || w->closed) return w->cursor;
    if (!w->cursors[n]) {
        if (n == 0) {
            static const char empty[8] = {0};
            // Used as shape and mask alike: with no mask bit set nothing is drawn, which hides the
            // pointer.
            Pixmap pm = XCreateBitmapFromData(dpy, w->win, empty, 8, 8);
            XColor black;
            memset(&black, 0, sizeof black);
            w->cursors[0] = XCreatePixmapCursor(dpy, pm, pm, &black, &black, 0, 0);
            XFreePixmap(dpy, pm);
        } else {
            // 1 arrow, 2 hand, 3 text bar, 4 crosshair; slot 0 is filled in because 0 is handled
            // above.
            static const unsigned shapes[5] = {0, XC_left_ptr, XC_hand2, XC_xterm, XC_crosshair};
            w->cursors[n] = XCreateFontCursor(dpy, shapes[n]);
        }
    }
    XDefineCursor(dpy, w->win, w->cursors[n]);
    XFlush(dpy);
    w->cursor = n;
    return n;
}

// ---- keyboard -------------------------------------------------------------

static int key_code(KeySym k) {
    // Letters of either case give the upper-case code, so XK_c and XK_C both return 'C'. The
    // ranges work because these keysyms are consecutive. A key without a code returns 0, which
    // read_keys skips.
    if (k >= XK_a && k <= XK_z) return (int)(k - XK_a) + 'A';
    if (k >= XK_A && k <= XK_Z) return (int)(k - XK_A) + 'A';
    if (k >= XK_0 && k <= XK_9) return (int)(k - XK_0) + '0';
    if (k >= XK_KP_0 && k <= XK_KP_9) return TK_PAD0 + (int)(k - XK_KP_0);
    if (k >= XK_F1 && k <= XK_F12) return TK_F1 + (int)(k - XK_F1);
    switch (k) {
    // keypad digits as the key map reports them with Num Lock off
    case XK_KP_Insert: return TK_PAD0;
    case XK_KP_End: return TK_PAD0 + 1;
    case XK_KP_Down: return TK_PAD0 + 2;
    case XK_KP_Next: return TK_PAD0 + 3;
    case XK_KP_Left: return TK_PAD0 + 4;
    case XK_KP_Begin: return TK_PAD0 + 5;
    case XK_KP_Right: return TK_PAD0 + 6;
    case XK_KP_Home: return TK_PAD0 + 7;
    case XK_KP_Up: return TK_PAD0 + 8;
    case XK_KP_Prior: return TK_PAD0 + 9;
    case XK_KP_Delete: case XK_KP_Decimal: return TK_PADDOT;
    case XK_KP_Multiply: return TK_PADMUL;
    case XK_KP_Add: return TK_PADADD;
    case XK_KP_Enter: return TK_PADENTER;
    case XK_KP_Subtract: return TK_PADSUB;
    case XK_KP_Divide: return TK_PADDIV;
    case XK_BackSpace: return TK_BACKSPACE;
    case XK_Tab: case XK_ISO_Left_Tab: return TK_TAB;
    case XK_Return: return TK_RETURN;
    case XK_Pause: return TK_PAUSE;
    case XK_Caps_Lock: return TK_CAPSLOCK;
    case XK_Escape: return TK_ESCAPE;
    case XK_space: return TK_SPACE;
    case XK_Prior: return TK_PAGEUP;
    case XK_Next: return TK_PAGEDN;
    case XK_End: return TK_END;
    case XK_Home: return TK_HOME;
    case XK_Left: return TK_LEFT;
    case XK_Up: return TK_UP;
    case XK_Right: return TK_RIGHT;
    case XK_Down: return TK_DOWN;
    case XK_Insert: return TK_INSERT;
    case XK_Delete: return TK_DELETE;
    case XK_Meta_L: case XK_Super_L: return TK_LWIN;
    case XK_Meta_R: case XK_Super_R: return TK_RWIN;
    case XK_Num_Lock: return TK_NUMLOCK;
    case XK_Scroll_Lock: return TK_SCROLL;
    case XK_Shift_L: return TK_LSHIFT;
    case XK_Shift_R: return TK_RSHIFT;
    case XK_Control_L: return TK_LCONTROL;
    case XK_Control_R: return TK_RCONTROL;
    case XK_Alt_L: return TK_LALT;
    case XK_Alt_R: case XK_ISO_Level3_Shift: return TK_RALT;
    case XK_semicolon: return TK_SEMICOLON;
    case XK_equal: return TK_EQUALS;
    case XK_comma: return TK_COMMA;
    case XK_minus: return TK_MINUS;
    case XK_period: return TK_DOT;
    case XK_slash: return TK_SLASH;
    case XK_grave: return TK_BACKTICK;
    case XK_bracketleft: return TK_LSQUARE;
    case XK_backslash: return TK_BACKSLASH;
    case XK_bracketright: return TK_RSQUARE;
    case XK_apostrophe: return TK_TICK;
    case XK_Print: return TK_PRINTSCREEN;
    }
    return 0;
}

static void combine_modifiers(TigrWin* w) {
    // The combined entries are derived from the left and right ones, so this has to run after
    // every change to those, latched taps included.
    w->keys[TK_SHIFT] = w->keys[TK_LSHIFT] | w->keys[TK_RSHIFT];
    w->keys[TK_CONTROL] = w->keys[TK_LCONTROL] | w->keys[TK_RCONTROL];
    w->keys[TK_ALT] = w->keys[TK_LALT] | w->keys[TK_RALT];
}

// One bit per key code, lowest bit first: key code 38 is bit 6 of byte 4.
static bool key_bit(const char* km, int kc) { return (km[kc >> 3] >> (kc & 7)) & 1; }

// A key goes down: true when it is taken as a key (Alt+Return is not).
static bool key_goes_down(TigrWin* w, int code) {
    // The test on TK_RETURN itself limits the toggle to the moment the key goes down.
    if (code == TK_RETURN && (w->keys[TK_LALT] || w->keys[TK_RALT]) && !w->keys[TK_RETURN]) {
        // Alt+Return switches fullscreen and is not seen as Return
        if (send_fullscreen_toggle(w)) {
            // Follows the request, not a confirmation by the window manager. When the request
            // cannot be sent, the key is passed on as a plain Return.
            w->flags ^= TIGR_FULLSCREEN;
            return false;
        }
    }
    return true;
}

// A key press event: the characters it types, unless the key was down at the
// last poll and still is (a held key's repeats type nothing, as before).
static void key_press_event(TigrWin* w, XKeyEvent& ev, const char* km) {
    int kc = (int)ev.keycode & 255;
    // keymap still holds the previous poll here, which is why the event loop must finish before
    // read_keys overwrites it.
    if (key_bit(w->keymap, kc) && key_bit(km, kc)) return;
    if (!w->ic) return;
    char buf[64];
    KeySym ks;
    Status st = 0;
    int n = Xutf8LookupString(w->ic, &ev, buf, sizeof buf - 1, &ks, &st);
    // Drops results without text, such as a bare keysym, an unfinished composition or a text too
    // long for the buffer.
    if (n <= 0 || (st != XLookupChars && st != XLookupBoth)) return;
    buf[n] = 0;
    // One event may type several characters. With 64 unread the rest is dropped, so that unread
    // ones are not overwritten.
    for (const char* p = buf; *p && w->char_head - w->char_tail < 64;) {
        int cp;
        p = tigrDecodeUTF8(p, &cp);
        w->chars[w->char_head++ % 64] = cp;
    }
}

// The keys from the key map polled this pass (km), and the keys whose press
// event came though they are up again (pressed, by key code): those count as
// held for this pass, so that no tap between two polls is lost.
static void read_keys(TigrWin* w, const char* km, const uint8_t* pressed) {
    for (int code = 0; code < 256; code++)
        if (w->latched[code]) {
            // Ends the one-pass hold from last time first, unless the key has really gone down
            // since.
            w->latched[code] = 0;
            if (!key_bit(km, w->latched_kc[code])) w->keys[code] = 0;
        }
    // X key codes start at 8.
    for (int kc = 8; kc < 256; kc++) {
        bool now = key_bit(km, kc), was = key_bit(w->keymap, kc);
        int code = 0;
        // Looks up a keysym just for keys with something to report. Group 0 and level 0 make the
        // code independent of Shift and of the active layout group, so press and release give the
        // same one.
        if (now != was || (pressed[kc] && !now)) code = key_code(XkbKeycodeToKeysym(dpy, (KeyCode)kc, 0, 0));
        if (!code) continue;
        if (now != was) {
            // The swallowed Return is left out of keys, but its bit is still stored in keymap
            // below, so the next poll sees no change and does not toggle again.
            if (now && !key_goes_down(w, code)) continue;
            w->keys[code] = now;
        } else if (!was && !w->keys[code] && key_goes_down(w, code)) {
            // The key was up at both polls, yet its press event came: it is set for one pass and
            // noted with its key code, so that the next pass can tell whether it is down by then.
            // Two physical keys with one code do not disturb each other, as a code already held is
            // left alone.
            w->keys[code] = 1;
            w->latched[code] = 1;
            w->latched_kc[code] = (uint8_t)kc;
        }
    }
    combine_modifiers(w);
    // Last, because the loop compares with the previous map.
    memcpy(w->keymap, km, 32);
}

// ---- drag and drop --------------------------------------------------------

static void send_client(Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.display = dpy;
    ev.xclient.window = to;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = l0, ev.xclient.data.l[1] = l1, ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3, ev.xclient.data.l[4] = l4;
    XSendEvent(dpy, to, False, NoEventMask, &ev);
}

// Receiving side of an Xdnd drag: enter picks the data type, position is answered with an
// acceptance, and drop requests the data. The data arrives later as a selection notice, which
// dnd_selection completes.
static void dnd_message(TigrWin* w, XClientMessageEvent& m) {
    if (m.message_type == a_dndenter) {
        w->dnd_source = (Window)m.data.l[0];
        // the file list as text: plain text, or a URI list when only that is offered
        w->dnd_type = a_textplain;
        bool plain = false, uri = false;
        auto note = [&](Atom t) { plain |= t == a_textplain; uri |= t == a_urilist; };
        // Bit 0 says that the source offers more than three types and lists them in a property;
        // otherwise they are in the message itself.
        if (m.data.l[1] & 1) {
            Atom type;
            int fmt;
            unsigned long n = 0, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy, w->dnd_source, a_dndtypelist, 0, 64, False, XA_ATOM, &type, &fmt, &n, &after,
                                   &data) == Success && data && fmt == 32) {
                // Xlib hands over 32-bit items as longs, the size of Atom, hence the cast.
                for (unsigned long i = 0; i < n; i++) note(((Atom*)data)[i]);
            }
            if (data) XFree(data);
        } else
            for (int i = 2; i < 5; i++) note((Atom)m.data.l[i]);
        if (!plain && uri) w->dnd_type = a_urilist;
    } else if (m.message_type == a_dndposition) {
        Window src = (Window)m.data.l[0];
        // Root-window coordinates packed in one value: 0x00640032 is x 100, y 50. tigrDropFiles
        // returns them without converting them to the window.
        w->dropx = (int)((unsigned long)m.data.l[2] >> 16 & 0xFFFF);
        w->dropy = (int)((unsigned long)m.data.l[2] & 0xFFFF);
        // The source waits for this answer before it allows a drop. The 1 accepts, and the empty
        // rectangle asks it to go on reporting each movement.
        send_client(src, a_dndstatus, (long)w->win, 1, 0, 0, (long)a_dndcopy);
    } else if (m.message_type == a_dnddrop) {
        w->dnd_source = (Window)m.data.l[0];
        // The source writes the data into our property and then notifies us, so nothing can be
        // read here yet.
        XConvertSelection(dpy, a_dndselection, w->dnd_type ? w->dnd_type : a_textplain, a_dnddata, w->win,
                          (Time)m.data.l[2]);
    } else if (m.message_type == a_dndleave) {
        w->dnd_source = 0;
    }
}

static void dnd_selection(TigrWin* w, XSelectionEvent& s) {
    bool ok = false;
    if (s.property == a_dnddata) {
        Atom type;
        int fmt;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, w->win, a_dnddata, 0, 1 << 24, True, AnyPropertyType, &type, &fmt, &n, &after,
                               &data) == Success) {
            // Accepts plain bytes delivered in one piece; incremental transfers count as a failed
            // drop.
            if (type != a_incr && data && fmt == 8) {
                free(w->drop_text);
                // One byte more than the data, because the property need not end in a zero.
                w->drop_text = (char*)malloc(n + 1);
                memcpy(w->drop_text, data, n);
                w->drop_text[n] = 0;
                ok = true;
            }
        }
        if (data) XFree(data);
        XDeleteProperty(dpy, w->win, a_dnddata);
    }
    // Sent on failure too, since the source keeps its data and waits until it is told that the
    // drag is over.
    if (w->dnd_source) send_client(w->dnd_source, a_dndfinished, (long)w->win, ok ? 1 : 0, ok ? (long)a_dndcopy : 0,
                                   0, 0);
    w->dnd_source = 0;
}

static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const char** tigrDropFiles(Bitmap* win, int* x, int* y) {
    static const char* none[1] = {nullptr};
    TigrWin* w = W(win);
    if (x) *x = w ? w->dropx : 0;
    if (y) *y = w ? w->dropy : 0;
    if (!w || w->closed) return none;
    long version = 5;
    // Marks the window as a drop target, so drops are possible from the first call of this
    // function on. Format 32 takes its data as long, hence the type of version.
    XChangeProperty(dpy, w->win, a_dndaware, XA_ATOM, 32, PropModeReplace, (unsigned char*)&version, 1);
    XFlush(dpy);
    // The list of the previous call is freed here, so a caller that wants to keep a path must copy
    // it. The result is never null; without a drop it is an empty list.
    for (char* s : w->drop_list) free(s);
    w->drop_list.clear();
    if (!w->drop_text) return none;
    // one path per line; a "file://" URI loses its scheme and its %-escapes
    for (char* p = w->drop_text; *p;) {
        char* e = strchr(p, '\n');
        std::string line = e ? std::string(p, e) : std::string(p);
        p = e ? e + 1 : p + strlen(p);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
        // In a URI list, lines starting with '#' are comments.
        if (line.empty() || line[0] == '#') continue;
        if (line.compare(0, 7, "file://") == 0) {
            std::string path;
            for (size_t i = 7; i < line.size(); i++) {
                int hi, lo;
                if (line[i] == '%' && i + 2 < line.size() + 0 && (hi = hexval(line[i + 1])) >= 0 &&
                    (lo = hexval(line[i + 2])) >= 0 && (hi || lo)) {
                    path += (char)(hi * 16 + lo);
                    i += 2;
                } else path += line[i];
            }
            line = path;
        }
        w->drop_list.push_back(strdup(line.c_str()));
    }
    free(w->drop_text);
    w->drop_text = nullptr;
    // Ends the array for the caller, which gets no count.
    w->drop_list.push_back(nullptr);
    return (const char**)w->drop_list.data();
}

// ---- clipboard ------------------------------------------------------------

char* tigrGetClipboard(Bitmap* win) {
    TigrWin* w = W(win);
    if (!w || w->closed) return nullptr;
    // Without an owner nobody would answer, and the wait below would run its full length.
    if (XGetSelectionOwner(dpy, a_clipboard) == None) return nullptr;
    XConvertSelection(dpy, a_clipboard, a_utf8, a_tigrclip, w->win, CurrentTime);
    XSync(dpy, False);
    // the owner is another client: give it a moment to answer
    XEvent ev;
    bool got = false;
    // At most 250 rounds of one millisecond, so an owner that does not answer costs about a
    // quarter of a second.
    for (int i = 0; i < 250 && !got; i++) {
        while (XCheckTypedWindowEvent(dpy, w->win, SelectionNotify, &ev)) {
            if (ev.xselection.selection == a_clipboard) { got = true; break; }
            // A notice for a drag and drop may turn up in the same queue; it is completed here
            // because the check has already removed it.
            dnd_selection(w, ev.xselection);
        }
        if (!got) sys_sleep_ns(1000000);
    }
    // None as property means that the owner could not deliver UTF-8 text.
    if (!got || ev.xselection.property == None) return nullptr;
    Atom type;
    int fmt;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    char* out = nullptr;
    if (XGetWindowProperty(dpy, w->win, a_tigrclip, 0, 1 << 24, True, AnyPropertyType, &type, &fmt, &n, &after,
                           &data) == Success && data && type != a_incr && fmt == 8 && n > 0) {
        // A fresh block that nothing here keeps, so it is up to the caller to free it.
        out = (char*)malloc(n + 1);
        memcpy(out, data, n);
        out[n] = 0;
    }
    if (data) XFree(data);
    return out;
}

// ---- update ---------------------------------------------------------------

// The rectangle of pix that differs from what the window shows (empty when
// nothing does); the copy is brought up to date.
static TigrRect changed_rect(Bitmap* bmp, TigrWin* w) {
    size_t n = (size_t)bmp->w * bmp->h, row = (size_t)bmp->w * sizeof(Pixel);
    // With a different pixel count there is nothing to compare row by row, so the copy is renewed
    // and the whole picture counts as changed.
    if (w->shown.size() != n) {
        w->shown.assign(bmp->pix, bmp->pix + n);
        return {0, 0, bmp->w, bmp->h};
    }
    int top = 0, bottom = bmp->h;
    const Pixel* a = bmp->pix;
    Pixel* b = w->shown.data();
    while (top < bottom && !memcmp(a + (size_t)top * bmp->w, b + (size_t)top * bmp->w, row)) top++;
    while (bottom > top && !memcmp(a + (size_t)(bottom - 1) * bmp->w, b + (size_t)(bottom - 1) * bmp->w, row))
        bottom--;
    if (top >= bottom) return {0, 0, 0, 0};
    int left = bmp->w, right = 0;
    // Each row can only widen the range. If one row differs at column 5 and another at column 9,
    // left ends as 5 and right as 10, and pixels already inside the range are not compared again
    // from the left.
    for (int y = top; y < bottom; y++) {
        const Pixel* p = a + (size_t)y * bmp->w;
        const Pixel* q = b + (size_t)y * bmp->w;
        int l = 0, r = bmp->w;
        while (l < left && !memcmp(p + l, q + l, sizeof(Pixel))) l++;
        if (l < left) left = l;
        while (r > right && r > l && !memcmp(p + r - 1, q + r - 1, sizeof(Pixel))) r--;
        if (r > right) right = r;
    }
    // Rows outside top to bottom are equal already, so these are enough to bring the copy up to
    // date.
    memcpy(b + (size_t)top * bmp->w, a + (size_t)top * bmp->w, row * (bottom - top));
    if (left >= right) left = 0, right = bmp->w;
    return {left, top, right, bottom};
}

// Whether a parameter the program reads changed since the last update; the
// copy is brought up to date and *was receives the values shown until now.
static bool parameters_changed(TigrWin* w, float was_p1[4], bool* p2_changed) {
    bool c1 = w->u_parameters >= 0 && memcmp(w->shown_p1, w->p1, sizeof w->p1);
    *p2_changed = w->u_parameters2 >= 0 && memcmp(w->shown_p2, w->p2, sizeof w->p2);
    // Must run before the next line overwrites the old values. When the shader ignores the
    // parameters, was receives the current ones, so the damage function sees no difference.
    memcpy(was_p1, c1 ? w->shown_p1 : w->p1, sizeof w->p1);
    memcpy(w->shown_p1, w->p1, sizeof w->p1);
    memcpy(w->shown_p2, w->p2, sizeof w->p2);
    return c1;
}

static void draw_quad(TigrWin* w, int ww, int wh) {
    glUseProgram(w->prog);
    // Maps window pixels to clip space with y pointing down: x 0 to -1, x ww to 1, y 0 to 1 and y
    // wh to -1.
    float proj[16] = {2.0f / ww, 0, 0, 0, 0, -2.0f / wh, 0, 0, 0, 0, -1, 0, -1, 1, 0, 1};
    // Moves the unit square to the picture's place, so margins stay outside the quad.
    float model[16] = {(float)(w->pos[2] - w->pos[0]), 0, 0, 0, 0, (float)(w->pos[3] - w->pos[1]), 0, 0, 0, 0, 1, 0,
                       (float)w->pos[0], (float)w->pos[1], 0, 1};
    glUniformMatrix4fv(w->u_projection, 1, GL_FALSE, proj);
    glUniformMatrix4fv(w->u_model, 1, GL_FALSE, model);
    glUniform4fv(w->u_parameters, 1, w->p1);
    glUniform4fv(w->u_parameters2, 1, w->p2);
    glUniform1i(w->u_image, 0);
    glBindVertexArray(w->vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// The window rectangles that must be drawn, from the shader's picture
// rectangles, clipped to the window (drawing a part twice draws the same
// pixels). Returns how many, or -1 when the whole window must be drawn.
static int damaged_rects(TigrWin* w, TigrRect changed, Bitmap* bmp, const float was[4], int ww, int wh,
                         TigrRect out[TIGR_DAMAGE_MAX]) {
    TigrRect got[TIGR_DAMAGE_MAX];
    // The function gets the changed bitmap pixels, both sizes and the old and new parameters. It
    // answers with rectangles in window pixels counted from the picture's corner, hence the shift
    // by pos below.
    int n = w->damage(changed, bmp->w, bmp->h, w->pos[2] - w->pos[0], w->pos[3] - w->pos[1], was, w->p1, got);
    if (n < 0 || n > TIGR_DAMAGE_MAX) return -1;
    int m = 0;
    for (int i = 0; i < n; i++) {
        TigrRect r = {got[i].x0 + w->pos[0], got[i].y0 + w->pos[1], got[i].x1 + w->pos[0], got[i].y1 + w->pos[1]};
        if (r.x0 < 0) r.x0 = 0;
        if (r.y0 < 0) r.y0 = 0;
        if (r.x1 > ww) r.x1 = ww;
        if (r.y1 > wh) r.y1 = wh;
        // Rectangles outside the window vanish here, so 0 is a valid result: nothing visible to
        // draw.
        if (r.x0 < r.x1 && r.y0 < r.y1) out[m++] = r;
    }
    return m;
}

static void present(Bitmap* bmp, TigrWin* w, int ww, int wh) {
    // Both comparisons also store what they saw, so from here on the update has to be drawn;
    // whatever forces a redraw without a pixel change goes through stale.
    TigrRect changed = changed_rect(bmp, w);
    int y0 = changed.y0, y1 = changed.y1;
    bool resized = w->texw != bmp->w || w->texh != bmp->h;
    bool moved = w->shown_ww != ww || w->shown_wh != wh;
    float was_p1[4];
    bool p2_changed;
    bool params = parameters_changed(w, was_p1, &p2_changed);
    w->pixels_drawn = 0;
    if (y0 >= y1 && !resized && !moved && !params && !p2_changed && !w->stale) return;
    // what to draw: the whole window, or on a software renderer only the
    // parts the shader says depend on what changed
    TigrRect rects[TIGR_DAMAGE_MAX];
    int n = -1;
    // A partial draw needs the back buffer to hold the last picture at the same size and place.
    // Changes to the second parameter set always redraw everything, since the damage function is
    // told about the first set alone.
    if (w->copy_sub && w->damage && !resized && !moved && !p2_changed && !w->stale)
        n = damaged_rects(w, changed, bmp, was_p1, ww, wh, rects);
    w->shown_ww = ww, w->shown_wh = wh;
    w->stale = false;
    make_current(w);
    // Mesa's software renderer looks at the window's size again only after a
    // swap: a resized window is swapped once (showing what it showed) before
    // it is drawn whole at its new size.
    if (w->copy_sub && moved) glXSwapBuffers(dpy, w->win);
    glViewport(0, 0, ww, wh);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, w->tex[0]);
    // New size, new storage. Otherwise whole rows are sent, since those lie in one block in the
    // bitmap. If merely a parameter changed, y0 equals y1 and the texture is left as it is.
    if (resized) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, bmp->w, bmp->h, 0, GL_RGBA, GL_UNSIGNED_BYTE, bmp->pix);
        w->texw = bmp->w, w->texh = bmp->h;
    } else if (y0 < y1)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y0, bmp->w, y1 - y0, GL_RGBA, GL_UNSIGNED_BYTE,
                        bmp->pix + (size_t)y0 * bmp->w);
    if (n < 0) {
        // the quad covers the whole window at a whole-number scale that fills
        // it; only a window with margins needs them cleared
        if (w->pos[0] > 0 || w->pos[1] > 0 || w->pos[2] < ww || w->pos[3] < wh) {
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        draw_quad(w, ww, wh);
        // Copying leaves the back buffer intact for later partial draws, whereas its content is
        // undefined after a swap.
        if (w->copy_sub) w->copy_sub(dpy, w->win, 0, 0, ww, wh);
        else glXSwapBuffers(dpy, w->win);
        w->pixels_drawn = (long)ww * wh;
    } else {
        // the back buffer still holds the last picture: each rectangle is
        // drawn there and copied to the window
        glEnable(GL_SCISSOR_TEST);
        for (int i = 0; i < n; i++) {
            const TigrRect& r = rects[i];
            // GL counts rows from the bottom: in a window 303 high, rows 10 to 20 start at 303 -
            // 20 = 283. The copy below uses the same origin.
            glScissor(r.x0, wh - r.y1, r.x1 - r.x0, r.y1 - r.y0);
            draw_quad(w, ww, wh);
        }
        glDisable(GL_SCISSOR_TEST);
        for (int i = 0; i < n; i++) {
            const TigrRect& r = rects[i];
            w->copy_sub(dpy, w->win, r.x0, wh - r.y1, r.x1 - r.x0, r.y1 - r.y0);
            w->pixels_drawn += (long)(r.x1 - r.x0) * (r.y1 - r.y0);
        }
    }
    GLenum err = glGetError();
    // Any GL error since the last check ends up here, including one raised outside this function.
    if (err != GL_NO_ERROR) tigr_fatal(va("got GL error %x when doing %s\n", err, "present"));
}

// Whether the window can be seen: mapped, and not wholly covered. Exposed
// parts mean that what it showed is gone and must be drawn again.
static bool visible(TigrWin* w, const XWindowAttributes& wa) {
    XEvent ev;
    // Takes just these two kinds out of the queue, so that they count for the drawing of this very
    // update; the loop in tigrUpdate handles those that come later.
    while (XCheckWindowEvent(dpy, w->win, ExposureMask | VisibilityChangeMask, &ev)) {
        if (ev.type == Expose) w->stale = true;
        else if (ev.type == VisibilityNotify) {
            w->obscured = ev.xvisibility.state == VisibilityFullyObscured;
            w->stale = true;
        }
    }
    // While unmapped the window stays stale, so the first update after it returns draws
    // everything.
    if (wa.map_state != IsViewable) w->stale = true;
    return wa.map_state == IsViewable && !w->obscured;
}

void tigrUpdate(Bitmap* bmp) {
    TigrWin* w = W(bmp);
    if (!w || w->closed) return;
    // Runs on every update of an open window, even without focus, so that a key press is not
    // reported for more than one pass.
    memcpy(w->prev, w->keys, sizeof w->keys);
    w->wheel = 0;

    XWindowAttributes wa;
    XGetWindowAttributes(dpy, w->win, &wa);
    int ww = wa.width > 0 ? wa.width : 1, wh = wa.height > 0 ? wa.height : 1;
    if (w->flags & TIGR_AUTO) {
        // With TIGR_AUTO the scale is fixed and the bitmap follows the window: 1200x909 at scale 3
        // becomes 400x303. Without it the bitmap is fixed and the scale follows.
        int nw = ww / w->scale, nh = wh / w->scale;
        if (nw > 0 && nh > 0) tigrResize(bmp, nw, nh);
    } else {
        w->scale = tigrEnforceScale(tigrCalcScale(bmp->w, bmp->h, ww, wh), w->flags);
    }
    // Centres the picture. A window 1201 wide at scale 3 holds 400 pixels, so the picture spans 0
    // to 1200 and the odd column is a margin that present clears.
    w->pos[0] = (ww - w->scale * bmp->w) / 2;
    w->pos[1] = (wh - w->scale * bmp->h) / 2;
    w->pos[2] = w->pos[0] + w->scale * bmp->w;
    w->pos[3] = w->pos[1] + w->scale * bmp->h;

    if (visible(w, wa)) present(bmp, w, ww, wh);

    // Without focus the input state keeps its last values, and the events handled below wait in
    // the queue.
    if (!tigrFocused(bmp)) return;

    Window root, child;
    int rx, ry, px, py;
    unsigned mask = 0;
    XQueryPointer(dpy, w->win, &root, &child, &rx, &ry, &px, &py, &mask);
    // From window pixels to bitmap pixels, using the picture's place worked out above.
    w->mouseX = (px - w->pos[0]) / w->scale;
    w->mouseY = (py - w->pos[1]) / w->scale;
    unsigned buttons = mask & (Button1Mask | Button2Mask | Button3Mask);
    // Reports one button at a time, left before right before middle; X numbers the right button 3
    // and the middle one 2.
    auto button_of = [](unsigned b) { return (b & Button1Mask) ? 1 : (b & Button3Mask) ? 2 : (b & Button2Mask) ? 4 : 0; };
    bool inside = px > 0 && px < ww && py > 0 && py < wh;
    if (inside && buttons != w->prevMask) w->mouseButtons = button_of(buttons);
    w->prevMask = buttons;

    // The key map, then the queue: the key events sent before the key map's
    // answer are in the queue by then.
    char km[32];
    XQueryKeymap(dpy, km);
    uint8_t pressed[256] = {0};
    unsigned clicked = 0;
    int click_x = 0, click_y = 0;

    // key presses, clicks, wheel notches, close requests, drop messages and
    // selection notices, in queue order
    bool close_requested = false;
    while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if ((ev.type == KeyPress || ev.type == KeyRelease) && ev.xkey.window == w->win) {
            // An event the input method has taken, for example part of a composed character, must
            // not be used again as a key.
            if (XFilterEvent(&ev, None)) continue;
            if (ev.type == KeyPress) {
                pressed[ev.xkey.keycode & 255] = 1;
                key_press_event(w, ev.xkey, km);
            }
        } else if (ev.type == ButtonPress && ev.xbutton.window == w->win) {
            if (ev.xbutton.button == Button4) w->wheel += 1;
            else if (ev.xbutton.button == Button5) w->wheel -= 1;
            else if (ev.xbutton.button >= Button1 && ev.xbutton.button <= Button3) {
                // The masks follow one another like the button numbers, so button 3 shifts
                // Button1Mask (0x100) by two to 0x400, which is Button3Mask.
                clicked |= Button1Mask << (ev.xbutton.button - Button1);
                click_x = ev.xbutton.x, click_y = ev.xbutton.y;
            }
        } else if (ev.type == ClientMessage && ev.xclient.window == w->win) {
            // Only noted here: later events in the queue still need the window, so it is destroyed
            // after the loop.
            if (ev.xclient.format == 32 && (Atom)ev.xclient.data.l[0] == wm_delete) close_requested = true;
            else dnd_message(w, ev.xclient);
        } else if (ev.type == SelectionNotify && ev.xselection.requestor == w->win) {
            dnd_selection(w, ev.xselection);
        } else if (ev.type == Expose && ev.xexpose.window == w->win) {
            w->stale = true;
        } else if (ev.type == VisibilityNotify && ev.xvisibility.window == w->win) {
            w->obscured = ev.xvisibility.state == VisibilityFullyObscured;
            w->stale = true;
        }
    }

    // Needs the complete set of presses from the queue, and replaces the old key map that
    // key_press_event was comparing with.
    read_keys(w, km, pressed);
    // A click that ended before this poll counts as held for this pass, where
    // it was made; the next pass sees the button up.
    unsigned missed = clicked & ~buttons;
    if (missed && !buttons && click_x > 0 && click_x < ww && click_y > 0 && click_y < wh) {
        w->mouseX = (click_x - w->pos[0]) / w->scale;
        w->mouseY = (click_y - w->pos[1]) / w->scale;
        w->mouseButtons = button_of(missed);
        // Makes the next poll see a change. For a quick left click the mask is 0x100 now and 0
        // then, so with the pointer inside, mouseButtons goes to 1 for this pass and back to 0.
        w->prevMask = missed;
    }

    if (close_requested) {
        // The context must be released before it is destroyed; its textures, buffers and program
        // go with it. The record stays, so that tigrClosed can report the closing.
        glXMakeCurrent(dpy, None, nullptr);
        glXDestroyContext(dpy, w->ctx);
        w->ctx = nullptr;
        w->current = false;
        if (w->ic) XDestroyIC(w->ic), w->ic = nullptr;
        XDestroyWindow(dpy, w->win);
        XFlush(dpy);
        w->closed = true;
    }
}

// ---- program level --------------------------------------------------------

Bitmap* app = nullptr;
Bitmap* ui = nullptr;
Bitmap* dbg = nullptr;
Bitmap* overlay = nullptr;
Bitmap* dialog = nullptr;
int do_overlay = 0;
// Screen size in pixels, 0 while the display cannot be opened; app_fit_zoom takes that as unknown.
int desktop_w = 0, desktop_h = 0;

int app_fit_zoom(int zoom, int aw, int ah) {
    if (zoom <= 0) zoom = 1;
    // There are no steps between 4 and 8, so 5 and above mean 8.
    if (zoom >= 5) zoom = 8;
    if (aw <= 0 || ah <= 0) return zoom;
    static const int steps[] = {8, 4, 3, 2};
    // Takes the largest step that is not above the wish and fits. Zoom 4 on 1920x1080 needs 1212
    // rows, so the result is 3 (1152x909). If nothing fits the answer is 1.
    for (int z : steps)
        if (z <= zoom && 384 * z <= aw && 303 * z <= ah) return z;
    return 1;
}

// The part of the screen windows may cover: the window manager's work area
// of the first desktop when it publishes one, else the whole screen.
static void work_area(int* w, int* h) {
    *w = desktop_w, *h = desktop_h;
    Atom prop = XInternAtom(dpy, "_NET_WORKAREA", True);
    if (prop == None) return;
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), prop, 0, 4, False, XA_CARDINAL, &type, &format, &n, &after,
                           &data) == Success &&
        data && format == 32 && n >= 4) {
        // The four values are x, y, width and height, delivered as longs; the position is not
        // used.
        long* v = (long*)data;
        if (v[2] > 0 && v[3] > 0) *w = (int)v[2], *h = (int)v[3];
    }
    if (data) XFree(data);
}

void app_resize(void) {
    if (!app) return;
    // Every layer is replaced by a new one of the window's size, so pointers to the old layers and
    // their contents are lost. The overlay picture goes too, which is why do_overlay is cleared.
    Bitmap** layers[4] = {&ui, &dbg, &overlay, &dialog};
    for (Bitmap** l : layers) {
        tigrFree(*l);
        *l = tigrBitmap(app->w, app->h);
    }
    do_overlay = 0;
    tigrClear(app, 0xFF000000);
}

// The zoom the window really has, which may be below the setting when the screen is too small; 0
// without a window.
int app_zoom_in_use;

bool app_create(const char* title, int fullscreen, int zoom) {
    if (open_display()) {
        desktop_w = DisplayWidth(dpy, DefaultScreen(dpy));
        desktop_h = DisplayHeight(dpy, DefaultScreen(dpy));
    } else desktop_w = desktop_h = 0;
    if (zoom <= 0) zoom = 1;
    if (zoom >= 5) zoom = 8;
    if (app) {
        // Compares the request with the settings before it is fitted to the screen, so asking for
        // the same zoom again keeps the window even if a smaller one is in use.
        if (zoom == ZX_ZOOM && fullscreen == ZX_FULLSCREEN) return true;
        tigrFree(app);
        app = nullptr;
    }
    // A zoom larger than the screen would clip the picture: this window uses
    // the largest zoom that fits; the setting itself stays as it was.
    if (dpy) {
        int aw = desktop_w, ah = desktop_h;
        // A fullscreen window covers panels and docks as well, so it may use the whole screen.
        if (!fullscreen) work_area(&aw, &ah);
        int fit = app_fit_zoom(zoom, aw, ah);
        if (fit != zoom) printfx("zoom %d does not fit %dx%d: using %d\n", zoom, aw, ah, fit);
        zoom = fit;
    }
    // TIGR_AUTO lets the bitmap grow with the window, while the zoom flag added below keeps the
    // scale from falling under the chosen one.
    int flags = TIGR_AUTO | (fullscreen ? TIGR_FULLSCREEN : 0);
    if (zoom == 2) flags |= TIGR_2X;
    if (zoom == 3) flags |= TIGR_3X;
    if (zoom == 4) flags |= TIGR_4X;
    if (zoom == 8) flags |= TIGR_8X;
    app = tigrWindow(384, 303, title ? title : "", flags);
    app_zoom_in_use = app ? zoom : 0;
    app_apply_shader();
    app_resize();
    return app != nullptr;
}

static void set_overlay(Bitmap* b) {
    // Takes over b and frees the layer that was there, so callers must not free b or keep the old
    // pointer.
    tigrFree(overlay);
    overlay = b;
    tigrRenderInitMap();
}

bool load_overlay(const void* data, int size) {
    if (!data || size <= 0) return false;
    int w, h, n;
    // The 4 asks for RGBA whatever the file holds, so the copy below can count four bytes per
    // pixel; n is the file's own channel count and is not needed.
    unsigned char* px = stbi_load_from_memory((const stbi_uc*)data, size, &w, &h, &n, 4);
    if (!px) return false;
    Bitmap* b = tigrBitmap(w, h);
    memcpy(b->pix, px, (size_t)w * h * 4);
    stbi_image_free(px);
    // The overlay takes the size of the picture, not of the window, until app_resize replaces it.
    set_overlay(b);
    return true;
}

bool load_overlay_rgba(const Pixel* pixels, int w, int h) {
    if (!pixels || w <= 0 || h <= 0) return false;
    Bitmap* b = tigrBitmap(w, h);
    // The pixels are copied, so the caller keeps its own buffer.
    memcpy(b->pix, pixels, (size_t)w * h * 4);
    set_overlay(b);
    return true;
}
