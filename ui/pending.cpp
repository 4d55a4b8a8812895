// Defaults for functions that other modules supply; a strong definition
// elsewhere replaces each of them.
#include "ui/toolkit.h"
#include "ui/window.h"

// The command dispatcher of the main loop supplies the real one.
[[gnu::weak]] void on_cmd(int key, const char* arg) { (void)key, (void)arg; }

// Video post-processing supplies the real one; the window keeps its default shader.
[[gnu::weak]] void app_apply_shader(void) {}
