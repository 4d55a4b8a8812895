// Standalone players: reading the sections attached to the executable,
// starting a player's games, and building players from game files.
#include "tools/player.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/config.h"
#include "app/util.h"
#include "machine/machine.h"
#include "media/loader.h"
#include "ui/dialogs.h"
#include "ui/toolkit.h"

// ---- the marker ------------------------------------------------------------------------

// Stored with a lower-case first letter; the volatile step keeps the compiler
// from folding the upper-case form into the program's bytes.
static const char marker_lower[EMBED_MARKER_SIZE + 1] = "orbeluneEmBeDdEd";
// ASCII letters differ by 32 between cases, so subtracting this from the stored first byte gives
// its capital.
static volatile int marker_case = 'a' - 'A';

// Builds the marker on the first call and returns the same static buffer afterwards. A zero first
// byte means not built yet, which works because the finished marker starts with a letter. The 16
// bytes carry no terminating NUL, so callers must compare by length and not as a string.
const uint8_t* embed_marker(void) {
    static uint8_t marker[EMBED_MARKER_SIZE];
    if (!marker[0]) {
        memcpy(marker, marker_lower, EMBED_MARKER_SIZE);
        marker[0] = (uint8_t)(marker[0] - marker_case);
    }
    return marker;
}

// ---- reading -------------------------------------------------------------------------------

static const uint8_t* find_marker(const uint8_t* image, size_t len, size_t from) {
    // A start beyond the end would make len - from wrap to a huge unsigned value. A start equal to
    // len is allowed and finds nothing.
    if (from > len) return nullptr;
    return (const uint8_t*)memmem(image + from, len - from, embed_marker(), EMBED_MARKER_SIZE);
}

// Walks from marker to marker, counting index down to 0. With a 1,000-byte program, a 50-byte game
// and a second section, the markers sit at 1000 and 1066: index 0 gives offset 1016 and size 1066
// - 1016 = 50, index 1 starts at 1082. The result points into image, so it lives only as long as
// that buffer.
const uint8_t* embedded_in(const uint8_t* image, size_t len, int index, size_t* size) {
    if (size) *size = 0;
    if (!image || index < 0) return nullptr;
    const uint8_t* m = find_marker(image, len, 0);
    while (m) {
        size_t start = (size_t)(m - image) + EMBED_MARKER_SIZE;
        const uint8_t* next = find_marker(image, len, start);
        // The payload runs up to the next marker: the builder writes sections
        // back to back, so its last byte sits right before that marker.
        size_t end = next ? (size_t)(next - image) : len;
        if (index == 0) {
            // An empty section yields the same null as a missing one, so a caller counting upwards
            // stops here too.
            if (end == start) return nullptr;
            if (size) *size = end - start;
            return image + start;
        }
        index--;
        m = next;
    }
    return nullptr;
}

// The running executable, read once and kept for the rest of the run.
static const uint8_t* self_image(size_t* len) {
    static char* image;
    static size_t image_len;
    static bool tried;
    if (!tried) {
        // Set before the read, so a failed read is remembered as null and not repeated. The buffer
        // is never freed, because payload pointers handed out by embedded point into it.
        tried = true;
        image = readfile("/proc/self/exe", &image_len);
    }
    *len = image_len;
    return (const uint8_t*)image;
}

const void* embedded(int index, size_t* size) {
    size_t len = 0;
    const uint8_t* image = self_image(&len);
    if (!image) die("cannot read argv[0]");
    return embedded_in(image, len, index, size);
}

// Recognises the database by the file name inside the archive header. For gzip the name follows
// the 10 fixed header bytes and is compared with its NUL, 12 bytes in all, so at least 22 bytes
// must be there. The RAR test compares 11 bytes at offset 56, without a NUL. The length is tested
// first so that short payloads are not read past their end.
bool embedded_is_catalogue(const void* blob, size_t len) {
    const uint8_t* b = (const uint8_t*)blob;
    if (!b) return false;
    if (len > 10 + 11 && b[0] == 0x1F && b[1] == 0x8B && b[2] == 0x08 && !memcmp(b + 10, "Orbelune.db", 12))
        return true;
    if (len > 56 + 11 && !memcmp(b, "Rar!", 4) && !memcmp(b + 56, "Orbelune.db", 11)) return true;
    return false;
}

// ---- starting a player -------------------------------------------------------------------

int player_model(const char* program, const uint8_t* blob, size_t len) {
    // The name wins over the contents, and "48" is looked for before "128", so a name holding both
    // gives 48.
    if (program && strstr(program, "48")) return 48;
    if (program && strstr(program, "128")) return 128;
    return guess_v1(blob, len);
}

void player_load_games(const char* program, const uint8_t* image, size_t len) {
    // Ends at the first null payload. The catalogue is skipped but still uses up an index.
    for (int i = 0;; i++) {
        size_t n = 0;
        const uint8_t* blob = image ? embedded_in(image, len, i, &n) : (const uint8_t*)embedded(i, &n);
        if (!blob) break;
        if (embedded_is_catalogue(blob, n)) continue;
        // Bit 0 of the model is the Pentagon flag and the rest is the machine: 128 gives ZX 128
        // with the flag off, 129 would give ZX 128 with it on. Both globals are set before boot,
        // and boot comes before loadbin so that the game goes into the freshly started machine.
        // With 0 the game is loaded into the machine as it stands.
        if (int m = player_model(program, blob, n)) {
            ZX = m & ~1;
            ZX_PENTAGON = m & 1;
            boot(m, 0);
        }
        loadbin(blob, n, 1);
    }
}

// ---- building --------------------------------------------------------------------------------

int player_make(const char* game, const uint8_t* exe, size_t exe_len, std::string outputs[4]) {
    // Cleared before anything can fail, so a non-empty entry afterwards means that file was
    // written in this call.
    for (int i = 0; i < 4; i++) outputs[i].clear();
    size_t game_len = 0;
    char* data = game && *game ? readfile(game, &game_len) : nullptr;
    if (!data) return MAKE_NO_INPUT;
    // The image from self_image is shared and must not be freed here, unlike data, which this
    // function owns and releases on each path out.
    if (!exe) exe = self_image(&exe_len);
    if (!exe) {
        free(data);
        return MAKE_NO_EXECUTABLE;
    }
    if (!exe_len) {
        free(data);
        return MAKE_EMPTY;
    }
    // The executable as it is (with any sections it carries), the marker, the game.
    std::vector<uint8_t> out;
    out.reserve(exe_len + EMBED_MARKER_SIZE + game_len);
    // Sections already in the executable stay in front, so the new game gets the highest index:
    // after a catalogue at 0 it becomes 1.
    out.insert(out.end(), exe, exe + exe_len);
    out.insert(out.end(), embed_marker(), embed_marker() + EMBED_MARKER_SIZE);
    out.insert(out.end(), (uint8_t*)data, (uint8_t*)data + game_len);
    free(data);

    // The extension of the game stays in the name: "game.tap" gives "game.tap.linux",
    // "game.tap-CRT.linux" and so on. All four files get identical bytes.
    static const char* const forms[4] = {"%s.%s", "%s-CRT.%s", "%s-CRT-RF.%s", "%s-RF.%s"};
    int result = MAKE_OK;
    for (int i = 0; i < 4; i++) {
        std::string path = va(forms[i], game, "linux");
        if (writefile(path.c_str(), out.data(), out.size(), 0777)) {
            outputs[i] = path;
        } else if (i == 0) {
            // Without the first file the other three are not tried; a later failure is logged and
            // the loop goes on.
            return MAKE_NO_OUTPUT;
        } else {
            printfx("cannot write %s\n", path.c_str());
            result = MAKE_SOME_COPIES;
        }
    }
    return result;
}

// Null for MAKE_OK, MAKE_EMPTY and MAKE_SOME_COPIES, which the callers handle themselves.
static const char* make_failure(int result) {
    switch (result) {
    case MAKE_NO_INPUT: return "Cannot read input file";
    case MAKE_NO_EXECUTABLE: return "Cannot read Orbelune executable";
    case MAKE_NO_OUTPUT: return "Cannot create output executable.";
    default: return nullptr;
    }
}

void make_command(const char* path) {
    std::string game;
    if (path && *path) game = path;
    else {
        // the game comes from the open dialog, which runs beside the machine
        app_loadfile_then(ZX_FOLDER, [](const char* chosen) {
            if (chosen && *chosen) ui_command((int)ui_cmd("MAKE"), chosen);
        });
        return;
    }
    std::string outputs[4];
    int result = player_make(game.c_str(), nullptr, 0, outputs);
    if (result == MAKE_EMPTY) return;
    ui_dialog_new(nullptr);
    if (const char* failure = make_failure(result)) {
        ui_dialog_option(0, va("<\x02Oops!\x07\n\n%s\n", failure), nullptr, 0, nullptr);
        ui_dialog_ok();
        return;
    }
    ui_dialog_option(0, va("<\x04Success\n\n\x05%s\x07 saved.%.*s", basename_of(outputs[0].c_str()), 2, "\n\n"),
                     nullptr, 0, nullptr);
    ui_dialog_ok();
    // the folder the player went to
    const std::string& out = outputs[0];
    size_t slash = out.find_last_of("/\\");
    std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : out.substr(0, slash);
    ui_notify_done(va("Player built in %s", folder.c_str()));
}

int make_headless(const char* game) {
    std::string outputs[4];
    int result = player_make(game, nullptr, 0, outputs);
    // Paths go to standard output even when a copy failed, so a partial result lists what exists
    // and still returns 1 with a message on standard error.
    for (const std::string& out : outputs)
        if (!out.empty()) printf("%s\n", out.c_str());
    if (result == MAKE_OK) return 0;
    const char* failure = make_failure(result);
    if (result == MAKE_EMPTY) failure = "Cannot read Orbelune executable";
    if (result == MAKE_SOME_COPIES) failure = "Cannot create every output executable.";
    fprintf(stderr, "%s\n", failure);
    return 1;
}
