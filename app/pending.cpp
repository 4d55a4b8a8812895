// Defaults for entry points that other modules supply; a strong definition in
// the owning module replaces each of them at link time.
#include "app/pending.h"

#include <cstring>

#include "app/commands.h"
#include "app/config.h"
#include "app/util.h"
#include "machine/machine.h"
#include "ui/toolkit.h"
#include "ui/window.h"

// Overlay UI: the window title "Orbelune <model> - <file>" and ZX_TITLE.
[[gnu::weak]] void titlebar(const char* path) {
    const char* model = "48";
    switch (ZX) {
    case 16: model = "16"; break;
    case 128: model = ZX_PENTAGON ? "P128" : "128"; break;
    case 200: model = "+2"; break;
    case 210: model = "+2A"; break;
    case 300: model = "+3"; break;
    }
    const char* base = path && *path ? basename_of(path) : nullptr;
    if (path) set_text(&ZX_TITLE, base ? base : nullptr);
    if (app && app->handle)
        tigrTitle(app, va("Orbelune %s%s%s", model, base ? " - " : "", base ? base : ""));
}

// Overlay UI: until the overlay exists, dialogs and the UI layer are still
// composed so that the dispatcher's dialogs can be seen and used.
[[gnu::weak]] void gui(const char* status) {
    (void)status;
    if (!app) return;
    if (ui) tigrBlitTint(app, ui, 0, 0, 0, 0, app->w, app->h, 0xFFFFFFFF);
    if (dialog && ui_dialog_render(dialog, 0))
        tigrBlitTint(app, dialog, 0, 0, 0, 0, app->w, app->h, 0xFFFFFFFF);
}
// Overlay UI: the About dialog.
[[gnu::weak]] void help(void) {}
// Overlay UI: short labels of the window's key codes.
[[gnu::weak]] const char* const* keyicons(void) {
    static const char* table[256];
    static char ascii[96][2];
    if (!table[32]) {
        for (int c = 32; c < 128; c++) ascii[c - 32][0] = (char)c, table[c] = ascii[c - 32];
        table[170] = "\xE2\xAD\xA0", table[171] = "\xE2\xAD\xA1", table[172] = "\xE2\xAD\xA2",
        table[173] = "\xE2\xAD\xA3";
        table[165] = "\xE2\x96\xA1", table[158] = "\xE2\x86\xB2", table[157] = "\x13";
    }
    return table;
}
// Overlay UI: console banner; the diagnostics follow ZX_CONSOLE themselves.
[[gnu::weak]] void loggers(int on) {
    if (on) fputs("open console\n", stdout), fflush(stdout);
}
// Window layer: wheel notches of the last update.
// Recording and screenshots.
[[gnu::weak]] void rec(Bitmap*) {}
[[gnu::weak]] void rec_command(uint32_t) {}
// Video post-processing: the palette editor and the shader file dialog.
[[gnu::weak]] int draw_palette(Bitmap*, const uint32_t*, const char*) { return 0; }
[[gnu::weak]] void app_browse_shader(void) {}
// Game library (catalogue, browser, local folders).
[[gnu::weak]] const char* game_browser(int) { return nullptr; }
[[gnu::weak]] int game_browser_available(void) { return 0; }
[[gnu::weak]] void rescan(const char*) {}
// Machine models: the BASIC input-mode patch.
[[gnu::weak]] void rom_patch_klmode(uint16_t) {}

// Video post-processing: until its shaders exist, the plain look (nearest
// pixel blended towards linear by the blur setting, times the bloom factor).
[[gnu::weak]] void app_apply_shader(void) {
    static const char plain[] =
        "void fxShader(out vec4 color, in vec2 coord) {\n"
        "  vec2 s = vec2(textureSize(image, 0));\n"
        "  vec2 at = mix(floor(coord * s) + 0.5, coord * s, parameters2.y) / s;\n"
        "  color = vec4(texture(image, at).rgb * parameters2.x, 1.0);\n"
        "}\n";
    if (app && app->handle) tigrSetPostShader(app, plain, (int)sizeof plain - 1);
}
