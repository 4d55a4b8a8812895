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

// Recording and screenshots.
[[gnu::weak]] void rec(Bitmap*) {}
[[gnu::weak]] void rec_command(uint32_t) {}
// Video post-processing: the palette editor and the shader file dialog.
[[gnu::weak]] int draw_palette(Bitmap*, const uint32_t*, const char*) { return 0; }
[[gnu::weak]] void app_browse_shader(void) {}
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
