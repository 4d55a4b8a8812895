// The dispatcher's catalogue commands: "ZXDB" (load a title's medium), "LIST"
// (its media), "MP3L" / "MP3P" (its music tracks), "POKE" without a poke list
// (its cheat file), and the extras of the left panel.
#pragma once
#include <cstddef>
#include <cstdint>

// Executes key when it is one of the catalogue commands; false otherwise.
bool zxdb_command(uint32_t key, const char* arg);

// "Cannot load media. Distribution denied?" in a dialog.
void zxdb_denied(void);

// The bytes of an extra of the current title (a kind word of zxdb_extras),
// unwrapped; null after showing zxdb_denied() when it cannot be had.
char* zxdb_fetch_extra(const char* kind, size_t* length);

// The rows of the media list of "#id": label, name and the handle it loads,
// sorted and grouped by type (the label is the type on the first row of a group
// and the small-digit number on the others). Exposed for tests.
struct zxdb_media_row {
    char label[32];
    char name[256];
    char handle[32];
    char type[8];
};
int zxdb_media_rows(const char* arg, zxdb_media_row* rows, int max);
