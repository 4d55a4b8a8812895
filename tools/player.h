// Standalone players: a copy of the running executable followed by sections,
// each a 16-byte marker and an attached file (a game, or the catalogue).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The 16 marker bytes, made at run time so the program's own bytes never hold them.
const uint8_t* embed_marker(void);
enum { EMBED_MARKER_SIZE = 16 };

// The index-th payload (0 = first) of an executable image and its size; null
// (size 0) when there is none or it is empty. A payload ends where the next
// marker begins, or at the end of the image.
const uint8_t* embedded_in(const uint8_t* image, size_t len, int index, size_t* size);
// The same for the running executable, read whole on first use and kept; the
// program ends with "cannot read argv[0]" when it cannot be read.
const void* embedded(int index, size_t* size);
// A payload that is the catalogue database (gzip or RAR holding "Orbelune.db").
bool embedded_is_catalogue(const void* blob, size_t len);

// Player start-up: the model a game payload boots (48 or 128 by the program's
// name, else guessed from the payload; 0 keeps the machine as it is).
int player_model(const char* program, const uint8_t* blob, size_t len);
// Boots and loads every game payload in order: of the image, or of the
// running executable when image is null.
void player_load_games(const char* program, const uint8_t* image, size_t len);

// Builds the four players of a game file: "%s.linux", "%s-CRT.linux",
// "%s-CRT-RF.linux" and "%s-RF.linux", each the executable image (null: the
// running one), the marker and the game, written under a temporary name,
// renamed, and marked executable as the umask allows. outputs receives the
// paths written.
enum {
    MAKE_OK,
    MAKE_NO_INPUT,       // the game file cannot be read
    MAKE_NO_EXECUTABLE,  // the executable cannot be read
    MAKE_EMPTY,          // the executable is empty
    MAKE_NO_OUTPUT,      // the first output cannot be written
    MAKE_SOME_COPIES,    // the first output was written, a further copy was not
};
int player_make(const char* game, const uint8_t* exe, size_t exe_len, std::string outputs[4]);
// The "MAKE" command: the game at the path, or one chosen in ZX_FOLDER.
void make_command(const char* path);
// "--make=GAME": builds without a window, prints the outputs (0) or the failure (1).
int make_headless(const char* game);
