// User settings and the configuration file.
#include "app/config.h"
#include "app/util.h"
#include "data/roms.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

// Every setting is a plain global that starts with its default, and the tables below pair names
// with the addresses of these globals, so lookup by name, loading and saving work from the same
// lists. load_config() reads the ini file into them, then the ROM images, the shader and the
// palette; save_config() first takes back the values given for one run, then writes the integer
// table and the text table. Text settings own heap strings that set_text() replaces. A ROM slot
// points either at its built-in image or at a malloc'd copy it owns. In player mode neither the
// ini file nor the ROM files are read, and nothing is saved.
int ZX = 128;
int ZX_PENTAGON = 0;

int ZX_REWINDKEY = 156;
int ZX_RF = 1, ZX_CRT = 1, ZX_AY = 1, ZX_TURBOROM = 0, ZX_RUNAHEAD = 0, ZX_MOUSE = 1,
    ZX_MOUSE_AUTOFIRE = 0, ZX_ULAPLUS = 2, ZX_FPSMUL = 100, ZX_AUTOLOCALE = 0, ZX_FASTTAPE = 1,
    ZX_BROWSER = 1, ZX_ALTROMS = 0, ZX_PALETTE = 0, ZX_PALETTE_PREVIEW = 0, ZX_MULTIFACE = 0;
// The zeros of F1 to F12 mean that no command is bound; input() then sends the key's redefinition
// command instead.
int ZX_FN[13] = {0x47414D45};  // Escape: "GAME"
int ZX_JOYSTICKS[5] = {19, 4, 8, 0, 0};
int ZX_JOYSTICKS_AUTOFIRE[5];
int ZX_JOYSTICKS_DEADZONE[10] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15};

// Host key codes of the window layer: arrows 170-173 (Left, Up, Right, Down),
// Tab 157, Space 165, Return 158, Escape 164.
enum { K_LEFT = 170, K_UP = 171, K_RIGHT = 172, K_DOWN = 173, K_TAB = 157, K_SPACE = 165,
       K_RETURN = 158, K_ESCAPE = 164 };
#define PAD_P0 {K_LEFT, K_RIGHT, K_UP, K_DOWN, K_TAB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}
#define PAD_PN {K_LEFT, K_RIGHT, K_UP, K_DOWN, K_TAB, K_UP, K_TAB, K_TAB, K_SPACE, K_RETURN, \
                0, 0, 0, 0, 0, K_ESCAPE}
// Rows 0-4 belong to the players, row 5 is what the editor's Preset copies and row 6 is its backup
// for Cancel. Only rows 0-4 are in the settings table, so the last two are not stored.
int ZX_GAMEPAD[7][16] = {PAD_P0, PAD_PN, PAD_PN, PAD_PN, PAD_PN, PAD_P0, PAD_P0};

int ZX_ZOOM = 4, ZX_FULLSCREEN = 0, ZX_WAVES = 0, ZX_SHADED = 0, ZX_LOBBY = 0, ZX_HORACE = 0,
    ZX_BLUR = 50, ZX_BLOOM = 0, ZX_TABS = 2, ZX_STEREO = 1, ZX_FLASHLOAD = 1, ZX_PAUSE = 1,
    ZX_CONSOLE = 0, ZX_TURBOSOUND = 0, ZX_RESUME = 1, ZX_AUTOLOAD = 1, ZX_TAPECOUNTER = 1,
    ZX_GRAIN = 0, ZX_LATE = 0;
char* ZX_FOLDER = nullptr;
char* ZX_TITLE = nullptr;
char* ZX_MEDIA = nullptr;
char* ZX_SHADER = nullptr;
// Heap copies, not literals, because set_text() frees the old value when it stores a new one.
char* ZX_ARCHIVE = strdup("https://spectrumcomputing.co.uk");
char* ZX_MIRROR = strdup("https://archive.org/download/mirror-ftp-nvg/Mirror_ftp_nvg.zip/");
char* ZX_LOBBY_HOST = strdup("127.0.0.1");
int ZX_LOBBY_PORT = 6667;
int ZX_LOBBY_TLS = 0;
char* ZX_LOBBY_NICK = nullptr;
char* ZX_LOBBY_CA = nullptr;

int ZX_DEBUG = 0, ZX_DEVTOOLS = 0, ZX_FASTCPU = 0, ZX_KLMODE = 0, ZX_KLMODE_PATCH_NEEDED = 0,
    ZX_AUTOPLAY = 0, ZX_AUTOSTOP = 0, ZX_PRINTUI = 0, ZX_PLAYERNUM = 0, ZX_HAL10H8 = 1;
int ZX_JOYSTICKS_AUTOFIRE_BUTTON[5];
int ZX_MOUSE_AUTOFIRE_BUTTON = 0;
int ZX_PLAYER = 0;

// The copy is made before the old text is freed, so value may point into the setting's own current
// text. A null value clears the setting.
void set_text(char** setting, const char* value) {
  char* copy = value ? strdup(value) : nullptr;
  free(*setting);
  *setting = copy;
}

// ---------------------------------------------------------------------------
// The table of stored integer settings, in the order they are written.

namespace {
// The key is a std::string because the names of the array elements are put together at run time.
struct IntSetting {
  std::string key;
  int* value;
};

// Built once, on the first call. The entries hold addresses of globals, so they stay valid, and
// the order here is the order of the lines in the file.
const std::vector<IntSetting>& int_settings() {
  static const std::vector<IntSetting> table = [] {
    std::vector<IntSetting> t = {
        {"ZX", &ZX}, {"ZX_RF", &ZX_RF}, {"ZX_CRT", &ZX_CRT}, {"ZX_AY", &ZX_AY},
        {"ZX_TURBOROM", &ZX_TURBOROM}, {"ZX_RUNAHEAD", &ZX_RUNAHEAD}, {"ZX_MOUSE", &ZX_MOUSE},
        {"ZX_MOUSE_AUTOFIRE", &ZX_MOUSE_AUTOFIRE}, {"ZX_ULAPLUS", &ZX_ULAPLUS},
        {"ZX_FPSMUL", &ZX_FPSMUL}, {"ZX_AUTOLOCALE", &ZX_AUTOLOCALE},
        {"ZX_FASTTAPE", &ZX_FASTTAPE}, {"ZX_BROWSER", &ZX_BROWSER}, {"ZX_ALTROMS", &ZX_ALTROMS},
        {"ZX_PALETTE", &ZX_PALETTE}, {"ZX_PALETTE_PREVIEW", &ZX_PALETTE_PREVIEW},
        {"ZX_MULTIFACE", &ZX_MULTIFACE}, {"ZX_REWINDKEY", &ZX_REWINDKEY}};
    for (int i = 0; i < 13; ++i) t.push_back({"ZX_FN[" + std::to_string(i) + "]", &ZX_FN[i]});
    for (int p = 0; p < 5; ++p) {
      std::string n = std::to_string(p);
      t.push_back({"ZX_JOYSTICKS[" + n + "]", &ZX_JOYSTICKS[p]});
      t.push_back({"ZX_JOYSTICKS_AUTOFIRE[" + n + "]", &ZX_JOYSTICKS_AUTOFIRE[p]});
      // The two sticks of a player lie side by side: "ZX_JOYSTICKS_DEADZONE[2][1]" is element 2 *
      // 2 + 1 = 5.
      t.push_back({"ZX_JOYSTICKS_DEADZONE[" + n + "][0]", &ZX_JOYSTICKS_DEADZONE[p * 2]});
      t.push_back({"ZX_JOYSTICKS_DEADZONE[" + n + "][1]", &ZX_JOYSTICKS_DEADZONE[p * 2 + 1]});
    }
    for (int p = 0; p < 5; ++p)
      for (int b = 0; b < 16; ++b)
        t.push_back({"ZX_GAMEPAD[" + std::to_string(p) + "][" + std::to_string(b) + "]",
                     &ZX_GAMEPAD[p][b]});
    std::vector<IntSetting> rest = {
        {"ZX_ZOOM", &ZX_ZOOM}, {"ZX_FULLSCREEN", &ZX_FULLSCREEN}, {"ZX_WAVES", &ZX_WAVES},
        {"ZX_SHADED", &ZX_SHADED}, {"ZX_LOBBY", &ZX_LOBBY}, {"ZX_HORACE", &ZX_HORACE},
        {"ZX_BLUR", &ZX_BLUR}, {"ZX_BLOOM", &ZX_BLOOM}, {"ZX_TABS", &ZX_TABS},
        {"ZX_STEREO", &ZX_STEREO}, {"ZX_FLASHLOAD", &ZX_FLASHLOAD}, {"ZX_PAUSE", &ZX_PAUSE},
        {"ZX_CONSOLE", &ZX_CONSOLE}, {"ZX_TURBOSOUND", &ZX_TURBOSOUND},
        {"ZX_RESUME", &ZX_RESUME}, {"ZX_AUTOLOAD", &ZX_AUTOLOAD},
        {"ZX_TAPECOUNTER", &ZX_TAPECOUNTER}, {"ZX_GRAIN", &ZX_GRAIN}, {"ZX_LATE", &ZX_LATE},
        {"ZX_LOBBY_PORT", &ZX_LOBBY_PORT}, {"ZX_LOBBY_TLS", &ZX_LOBBY_TLS}};
    t.insert(t.end(), rest.begin(), rest.end());
    return t;
  }();
  return table;
}

struct TextSetting {
  const char* key;
  // Points at the global pointer itself, so that set_text() can free and replace the string it
  // holds.
  char** value;
};
const TextSetting text_settings[] = {
    {"ZX_FOLDER", &ZX_FOLDER}, {"ZX_TITLE", &ZX_TITLE}, {"ZX_MEDIA", &ZX_MEDIA},
    {"ZX_SHADER", &ZX_SHADER}, {"ZX_ARCHIVE", &ZX_ARCHIVE}, {"ZX_MIRROR", &ZX_MIRROR},
    {"ZX_LOBBY_HOST", &ZX_LOBBY_HOST}, {"ZX_LOBBY_NICK", &ZX_LOBBY_NICK},
    {"ZX_LOBBY_CA", &ZX_LOBBY_CA}};

// Settings that live only while the program runs, reachable by name too.
const struct {
  const char* key;
  int* value;
} runtime_settings[] = {
    {"ZX_PENTAGON", &ZX_PENTAGON}, {"ZX_DEBUG", &ZX_DEBUG}, {"ZX_DEVTOOLS", &ZX_DEVTOOLS},
    {"ZX_FASTCPU", &ZX_FASTCPU}, {"ZX_KLMODE", &ZX_KLMODE}, {"ZX_AUTOPLAY", &ZX_AUTOPLAY},
    {"ZX_AUTOSTOP", &ZX_AUTOSTOP}, {"ZX_PRINTUI", &ZX_PRINTUI},
    {"ZX_PLAYERNUM", &ZX_PLAYERNUM}, {"ZX_HAL10H8", &ZX_HAL10H8}};
}  // namespace

// Returns the live global, so writing through the result changes the setting at once. Names of
// text settings give null here.
int* setting_find(const char* name) {
  if (!name) return nullptr;
  for (const auto& s : int_settings())
    if (!strcasecmp(s.key.c_str(), name)) return s.value;
  for (const auto& s : runtime_settings)
    if (!strcasecmp(s.key, name)) return s.value;
  return nullptr;
}

bool setting_is_text(const char* name) {
  if (!name) return false;
  for (const auto& s : text_settings)
    if (!strcasecmp(s.key, name)) return true;
  return false;
}

// Text settings are tried first and take any string. Integers are read with base 0, so "0x10" is
// 16 and "010" is 8, while the ini file is read as decimal.
bool setting_set(const char* name, const char* value) {
  if (!name || !value) return false;
  for (const auto& s : text_settings)
    if (!strcasecmp(s.key, name)) {
      set_text(s.value, value);
      return true;
    }
  int* p = setting_find(name);
  if (!p) return false;
  char* end = nullptr;
  long v = strtol(value, &end, 0);
  // Refuses a value without digits, such as "", and one with anything after the number, even a
  // space; the setting then keeps its value.
  if (end == value || *end) return false;
  *p = int(v);
  return true;
}

// Settings given for one run: the value each had before and the one given.
namespace {
// Exactly one of number and text is non-null, and that pointer also identifies the setting.
// text_was_set tells a null text from an empty one, so that a null can be put back as null.
struct RunSetting {
  int* number;
  char** text;
  int number_before, number_given;
  std::string text_before, text_given;
  bool text_was_set;
};
std::vector<RunSetting> run_settings;

char** text_setting(const char* name) {
  for (const auto& s : text_settings)
    if (!strcasecmp(s.key, name)) return s.value;
  return nullptr;
}
}  // namespace

// Keeps one record per setting, with the oldest value before and the newest value given. With ZX
// at 128, giving 48 and then 16 leaves number_before at 128 and number_given at 16.
bool setting_set_for_run(const char* name, const char* value) {
  if (!name || !value) return false;
  char** text = text_setting(name);
  int* number = text ? nullptr : setting_find(name);
  if (!text && !number) return false;
  RunSetting before{number, text, number ? *number : 0, 0, text && *text ? *text : "", "", text && *text};
  for (const RunSetting& r : run_settings)
    if (r.number == number && r.text == text) before = r;  // the first value before the run
  // A refused value returns before the list is touched, so an earlier record stays as it was.
  if (!setting_set(name, value)) return false;
  // Read back from the setting, not from the argument, so that the comparison at exit uses the
  // converted number.
  if (number) before.number_given = *number;
  else before.text_given = *text ? *text : "";
  for (RunSetting& r : run_settings)
    if (r.number == number && r.text == text) {
      r = before;
      return true;
    }
  run_settings.push_back(before);
  return true;
}

// At exit: each setting given for the run that still holds the value given
// goes back to the one it had before.
static void restore_run_settings() {
  for (const RunSetting& r : run_settings) {
    // If ZX_ZOOM was 4, was given as 2 and was later changed to 3, then 3 differs from 2 and the 3
    // stays.
    if (r.number && *r.number == r.number_given) *r.number = r.number_before;
    // text_given is a std::string, so this compares the characters and not the pointers; a null
    // text counts as empty.
    if (r.text && (*r.text ? *r.text : "") == r.text_given)
      set_text(r.text, r.text_was_set ? r.text_before.c_str() : nullptr);
  }
  run_settings.clear();
}

// ---------------------------------------------------------------------------
// ROM slots.

const uint8_t* rom48_ = builtin_rom48;
const uint8_t* rom128_ = builtin_rom128;
const uint8_t* romplus2_ = builtin_romplus2;
const uint8_t* romplus341_ = builtin_romplus3;
const uint8_t* rompentagon128_ = builtin_rompentagon;

const RomSlot rom_slots[ROMSLOT_COUNT] = {
    {&rom48_, builtin_rom48, 16384, "48"},
    {&rom128_, builtin_rom128, 32768, "128"},
    {&romplus2_, builtin_romplus2, 32768, "+2"},
    {&romplus341_, builtin_romplus3, 65536, "+3"},
    {&rompentagon128_, builtin_rompentagon, 32768, "128p"},
};

// The length must match exactly: slot 0 takes 16384 bytes and nothing else.
bool rom_slot_set(int slot, const void* data, size_t len) {
  if (slot < 0 || slot >= ROMSLOT_COUNT || !data || len != rom_slots[slot].size) return false;
  // An image that holds exactly the built-in one is the built-in image (the
  // files written at exit are such copies), not the user's own.
  if (!memcmp(data, rom_slots[slot].builtin, len)) {
    rom_slot_reset(slot);
    return true;
  }
  // The copy is made before the reset frees the old image. A failed malloc thus leaves the slot
  // unchanged, and data may even be the slot's current image.
  uint8_t* copy = static_cast<uint8_t*>(malloc(len));
  if (!copy) return false;
  memcpy(copy, data, len);
  rom_slot_reset(slot);
  *rom_slots[slot].image = copy;
  return true;
}

void rom_slot_reset(int slot) {
  if (slot < 0 || slot >= ROMSLOT_COUNT) return;
  const uint8_t* cur = *rom_slots[slot].image;
  // The slot holds either the built-in image, which must not reach free(), or a copy from
  // rom_slot_set(), which the slot owns.
  if (cur != rom_slots[slot].builtin) free(const_cast<uint8_t*>(cur));
  *rom_slots[slot].image = rom_slots[slot].builtin;
}

// ---------------------------------------------------------------------------
// Reading and writing the file.

bool (*shader_text_hook)(const char* text, size_t size);
bool config_load_shaderbin(const char* text, size_t size) { return shader_text_hook && shader_text_hook(text, size); }

static const char* ini_path = ".Orbelune/Orbelune.ini";

// A setting that the file lacks keeps the value it has. Both passes see every line:
// "ZX_TITLE=1942" looks like an integer to the first, but setting_find() knows no text names, so
// the second pass stores it.
void load_config() {
  run_settings.clear();  // what the file holds now is what a --set replaces
  if (!ZX_PLAYER) {
    if (FILE* f = fopen(ini_path, "r")) {
      // First pass: lines whose value is an integer.
      char line[1024];
      while (fgets(line, sizeof line, f)) {
        char key[128];
        int value;
        if (sscanf(line, "%127[^=]=%d", key, &value) == 2) {
          // The whole value must be a number ("12abc" is not).
          const char* eq = strchr(line, '=');
          char* end = nullptr;
          strtol(eq + 1, &end, 10);
          while (end && (*end == ' ' || *end == '\r' || *end == '\n' || *end == '\t')) ++end;
          if (end && *end == 0)
            if (int* p = setting_find(key)) *p = value;
        }
      }
      // Second pass: key and text.
      rewind(f);
      while (fgets(line, sizeof line, f)) {
        char key[128], text[128];
        size_t n = strlen(line);
        // The feof() test keeps a last line without a newline from being taken for one that is too
        // long.
        if (n && line[n - 1] != '\n' && !feof(f)) {
          // A longer line than the buffer: drop the rest of it.
          int c;
          while ((c = fgetc(f)) != EOF && c != '\n') {
          }
        }
        // With nothing after the "=" only the key matches, so the setting keeps its value. A null
        // text, which is saved as an empty value, therefore does not come back as an empty string.
        if (sscanf(line, " %127[^=]=%127[^\n]", key, text) == 2) {
          size_t tl = strlen(text);
          if (tl && text[tl - 1] == '\r') text[tl - 1] = 0;
          for (const auto& s : text_settings)
            if (!strcasecmp(s.key, key)) set_text(s.value, text);
        }
      }
      fclose(f);
      // The file carries the Pentagon flag in bit 0 of ZX, which is free because the model numbers
      // are even: 129 becomes ZX 128 with ZX_PENTAGON 1.
      ZX_PENTAGON = ZX & 1;
      ZX &= ~1;
    }
    // User ROM images replace their slots.
    for (int i = 0; i < ROMSLOT_COUNT; ++i) {
      size_t len;
      char* data = readfile(va(".Orbelune/Orbelune.%s", rom_slots[i].suffix), &len);
      if (!data) continue;
      if (!rom_slot_set(i, data, len))
        printfx("ROM file .Orbelune/Orbelune.%s is %zu bytes, not %zu: ignored\n",
                rom_slots[i].suffix, len, rom_slots[i].size);
      free(data);
    }
  }
  // The user's shader and external palette.
  size_t len = 0;
  char* fx = readfile(".Orbelune/Orbelune.fx", &len);
  if (fx && len > 0) {
    // Shading stays on only when the file exists, is not empty and is accepted; otherwise the
    // setting is turned off.
    if (!config_load_shaderbin(fx, len)) ZX_SHADED = 0;
  } else {
    ZX_SHADED = 0;
  }
  free(fx);
  // 33 is the value that takes the palette from the file. If the file is absent, empty or refused,
  // the setting falls back to 0.
  if (ZX_PALETTE == 33) {
    char* pal = readfile(".Orbelune/Orbelune.pal", &len);
    if (!pal || len == 0 || !config_load_palette(pal, len)) ZX_PALETTE = 0;
    free(pal);
  }
  if (ZX_FOLDER && *ZX_FOLDER) {
    const char* p = normpath(ZX_FOLDER);
    set_text(&ZX_FOLDER, p ? p : "");
  }
  // A media name that starts with '#' is not a path and is left alone here and in save_config().
  if (ZX_MEDIA && *ZX_MEDIA && ZX_MEDIA[0] != '#') set_text(&ZX_MEDIA, normpath(ZX_MEDIA));
}

// Changes the live settings as well: values given for the run are taken back, and the media and
// folder paths stay in the form relpath() gives them.
void save_config() {
  if (ZX_PLAYER) return;
  // Must come before the paths are rewritten, or a media or folder text given for the run might no
  // longer equal text_given and would not be taken back.
  restore_run_settings();
  if (ZX_MEDIA && *ZX_MEDIA && ZX_MEDIA[0] != '#') set_text(&ZX_MEDIA, relpath(ZX_MEDIA));
  if (ZX_FOLDER && *ZX_FOLDER) set_text(&ZX_FOLDER, relpath(ZX_FOLDER));
  make_folder(".Orbelune");
  std::string out;
  for (const auto& s : int_settings()) {
    int v = *s.value;
    // The reverse of the split in load_config(): ZX 128 with the Pentagon flag is written as 129.
    if (s.value == &ZX) v = ZX | (ZX_PENTAGON ? 1 : 0);
    out += s.key + "=" + std::to_string(v) + "\n";
  }
  for (const auto& s : text_settings) {
    out += s.key;
    out += "=";
    if (*s.value) out += *s.value;
    out += "\n";
  }
  writefile(ini_path, out.data(), out.size());
  for (int i = 0; i < ROMSLOT_COUNT; ++i) {
    const char* path = va(".Orbelune/Orbelune.%s", rom_slots[i].suffix);
    // Only missing files are written, so an image the user has put there is kept.
    if (!is_file(path)) writefile(path, *rom_slots[i].image, rom_slots[i].size);
  }
}
