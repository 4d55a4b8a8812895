// The GPU post shaders: the plain one, the built-in CRT look and a user's
// external shader (.fx), the choice between them, and the user shader file
// ".Orbelune/Orbelune.fx".
#pragma once
#include <cstddef>

// The external shader text in memory (zero-terminated), or null.
extern char* shader;
// Shader texts: each defines fxShader(out vec4 color, in vec2 coord) and is
// appended to the window's fragment prefix.
extern const char shader_tigr[];
extern const char shader_orbelune[];

// Which post shader the window runs now.
enum { SHADER_NONE = -1, SHADER_PLAIN = 0, SHADER_CRT = 1, SHADER_EXTERNAL = 2 };
extern int shader_in_use;

// Accepts only text that contains " fxShader(". With the window open the
// text is compiled first: a text that does not compile is reported with the
// driver's log and refused (nothing saved, the shader in use kept). Then it is
// written to ".Orbelune/Orbelune.fx" (refused if that fails) and kept in `shader`.
bool load_shaderbin(const char* text, size_t size);
// A shader file's text given to the program (config's shader_text_hook):
// before the window exists it is only kept; with the window, load_shaderbin.
bool shader_take_text(const char* text, size_t size);
bool load_shader(const char* path);
// Chooses and compiles the post shader from ZX_SHADED and ZX_CRT.
void app_apply_shader(void);
// Native open dialog in ZX_FOLDER for a ".fx" file, loaded and switched on.
void app_browse_shader(void);
// Compiles text as the post shader of the window (nothing for null or no window).
void crt(const char* text);

// Where a point (x, y) of a w x h window bitmap shown through the CRT shader
// comes from in the bitmap: the shader's curvature (constant 8.2) on
// coordinates from -1 to 1 across the picture. The pointer follows it so
// that clicks land where the curved picture shows things.
void crt_bend(double* x, double* y, int w, int h);

// Which part of the picture a change reaches through the plain and the CRT
// shader (the window's TigrDamageFn): the window redraws only that part on a
// software renderer.
struct TigrRect;
int shader_plain_damage(TigrRect changed, int bmp_w, int bmp_h, int quad_w, int quad_h, const float* was,
                        const float* now, TigrRect* out);
int shader_crt_damage(TigrRect changed, int bmp_w, int bmp_h, int quad_w, int quad_h, const float* was,
                      const float* now, TigrRect* out);

// Compiles text (appended to the window's prefix) in a private GL context and
// links it. True when it compiles or when no context can be had to tell; on an
// error, log receives the driver's message.
bool shader_check(const char* text, size_t size, char* log, size_t logcap);
