// Defaults for functions that other modules supply; a strong definition
// elsewhere replaces each of them.
#include <cstdint>

#include "ui/toolkit.h"
#include "ui/window.h"

// The command dispatcher of the main loop supplies the real one.
[[gnu::weak]] void on_cmd(int key, const char* arg) { (void)key, (void)arg; }

// Video post-processing supplies the real one; the window keeps its default shader.
[[gnu::weak]] void app_apply_shader(void) {}

// The main loop, the dispatcher and host input supply these; programs made
// of the desktop side alone (tests, benchmarks) see a machine without them.
[[gnu::weak]] uint8_t browser;
[[gnu::weak]] float ZX_FPS;
[[gnu::weak]] int cmdkey;
[[gnu::weak]] int tigrKeyHeld_(int) { return 0; }
[[gnu::weak]] int tigrKeyDown_(int) { return 0; }
[[gnu::weak]] int game_browser_available(void) { return 0; }

// Host input mapping: the command table index of a bound key.
[[gnu::weak]] int vk_find(int) { return -1; }
