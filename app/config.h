// User settings (the ZX_ globals), the ROM slots they can override, and the
// configuration file ".Orbelune/Orbelune.ini".
#pragma once
#include <cstddef>
#include <cstdint>

// ---- model ----
extern int ZX;            // 16, 48, 128, 200 (+2), 210 (+2A), 300 (+3)
extern int ZX_PENTAGON;   // Pentagon 128 timing and paging (with ZX = 128)

// ---- settings stored in the configuration file (in file order) ----
// The key held to rewind (a window key code; 156 is Backspace, 0 none).
extern int ZX_REWINDKEY;
extern int ZX_RF, ZX_CRT, ZX_AY, ZX_TURBOROM, ZX_RUNAHEAD, ZX_MOUSE, ZX_MOUSE_AUTOFIRE,
    ZX_ULAPLUS, ZX_FPSMUL, ZX_AUTOLOCALE, ZX_FASTTAPE, ZX_BROWSER, ZX_ALTROMS, ZX_PALETTE,
    ZX_PALETTE_PREVIEW, ZX_MULTIFACE;
extern int ZX_FN[13];                      // command keys of Escape and F1-F12
extern int ZX_JOYSTICKS[5];                // per player interface bits and layout
extern int ZX_JOYSTICKS_AUTOFIRE[5];       // per player autofire rate 0-3
extern int ZX_JOYSTICKS_DEADZONE[10];      // [player * 2 + stick]
extern int ZX_GAMEPAD[7][16];              // players 0-4, preset, editing backup
extern int ZX_ZOOM, ZX_FULLSCREEN, ZX_WAVES, ZX_SHADED, ZX_LOBBY, ZX_HORACE, ZX_BLUR,
    ZX_BLOOM, ZX_TABS, ZX_STEREO, ZX_FLASHLOAD, ZX_PAUSE, ZX_CONSOLE, ZX_TURBOSOUND,
    ZX_RESUME, ZX_AUTOLOAD, ZX_TAPECOUNTER, ZX_GRAIN;
// 1: a "late timing" ULA, every contention and screen fetch one T-state later.
extern int ZX_LATE;
// Text settings: malloc'd copies or null; change them with set_text().
extern char* ZX_FOLDER;
extern char* ZX_TITLE;
extern char* ZX_MEDIA;
extern char* ZX_SHADER;
// The catalogue's web archive (scheme, host, optional port) for "/pub/" and
// "/zxdb/" downloads, and the base address of the archive mirror for "/nvg/".
extern char* ZX_ARCHIVE;
extern char* ZX_MIRROR;
extern char* ZX_LOBBY_HOST;  // the lobby chat's IRC server (default "127.0.0.1")
extern int ZX_LOBBY_PORT;    // and its TCP port (default 6667)
extern int ZX_LOBBY_TLS;     // 1: the lobby connection goes through TLS (default 0)
extern char* ZX_LOBBY_NICK;  // the lobby nickname (null: "zx" and 7 random digits)
extern char* ZX_LOBBY_CA;    // a CA file trusted for the lobby besides the system's store
void set_text(char** setting, const char* value);

// ---- settings that exist only while the program runs ----
extern int ZX_DEBUG, ZX_DEVTOOLS, ZX_FASTCPU, ZX_KLMODE, ZX_KLMODE_PATCH_NEEDED, ZX_AUTOPLAY,
    ZX_AUTOSTOP, ZX_PRINTUI, ZX_PLAYERNUM, ZX_HAL10H8;
extern int ZX_JOYSTICKS_AUTOFIRE_BUTTON[5];
extern int ZX_MOUSE_AUTOFIRE_BUTTON;
extern int ZX_PLAYER;  // player mode (a standalone player carrying one game)

// Looks an integer setting up by its name (without regard to case); null when
// there is none. Used by the headless runner's --set and by the dispatcher.
int* setting_find(const char* name);
// Whether name (without regard to case) is one of the text settings.
bool setting_is_text(const char* name);
// Sets any setting, integer or text, from text. Returns false for an unknown
// name or a value that is not a number for an integer setting.
bool setting_set(const char* name, const char* value);
// The same for this run only (the desktop program's --set): save_config writes
// the value the setting had before, unless it was changed again meanwhile.
bool setting_set_for_run(const char* name, const char* value);

// ---- ROM slots ----
// Each slot points at its current image (initially the built-in one); the
// builtin pointers never change. Sizes: 16, 32, 32, 64 and 32 KiB.
enum { ROMSLOT_48, ROMSLOT_128, ROMSLOT_PLUS2, ROMSLOT_PLUS3, ROMSLOT_PENTAGON, ROMSLOT_COUNT };
extern const uint8_t* rom48_;
extern const uint8_t* rom128_;
extern const uint8_t* romplus2_;
extern const uint8_t* romplus341_;
extern const uint8_t* rompentagon128_;
struct RomSlot {
  const uint8_t** image;   // the slot pointer above
  const uint8_t* builtin;  // the built-in image
  size_t size;
  const char* suffix;      // override file ".Orbelune/Orbelune.<suffix>"
};
extern const RomSlot rom_slots[ROMSLOT_COUNT];
// Installs data as the slot's image when its length is the slot's size (copied;
// the slot owns the copy); an exact copy of the built-in image puts the slot
// back on the built-in one. Returns false and leaves the slot alone otherwise.
bool rom_slot_set(int slot, const void* data, size_t len);
void rom_slot_reset(int slot);  // back to the built-in image

// ---- the configuration file ----
void load_config();
void save_config();

// The shader and palette files read at start-up (and dropped while running).
// A shader's text goes to the desktop's picture code above through
// shader_text_hook (ui/shaders.cpp); null: no shaders, refused. A palette is
// the machine's (machine/palettes.cpp).
extern bool (*shader_text_hook)(const char* text, size_t size);
bool config_load_shaderbin(const char* text, size_t size);
bool config_load_palette(const char* data, size_t size);
