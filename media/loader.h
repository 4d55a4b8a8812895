// The one entry for every medium: reading, archive unwrapping, model
// guessing, booting and the dispatch to the format loaders.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The last file read (its base name, its bytes after unwrapping, their length);
// kept until the next read (the tape flash loader points into guessbin_).
extern char* guessnam_;
extern uint8_t* guessbin_;
extern size_t guesslen_;
// 1: load boots the guessed model and auto-loads; callers clear it before a
// load that must add to the running machine. Set back to 1 after every load.
extern int load_should_clear;
// Tape position to restore after start-up (the number after the last '@').
extern int64_t media_seek;

// The catalogue above (library/), asked by load and eject; null members: no
// catalogue (no title is listed, "#id" handles cannot be fetched).
struct loader_catalogue_hooks {
    // The model of the catalogue entry matching a path (0 none); it also
    // becomes the current entry.
    int (*model_for_path)(const char* path);
    // The bytes (malloc'd, *len set) and download name (malloc'd) of a title
    // "#id" or "#id#n"; null when it cannot be had.
    char* (*fetch_media)(const char* handle, size_t* len, char** name);
    // Forgets the current entry (the medium is ejected).
    void (*release_current)(void);
};
extern loader_catalogue_hooks loader_catalogue;

int load(const char* path, int model);
void reload(int model, int force);
int guess_v2(const char* path);
int guess_v1(const uint8_t* bytes, size_t len);
int mount(const char* name, const uint8_t* bytes, size_t len, bool autoload);
// 0 not recognised, 1 snapshot/ROM/POK/SCR/RZX, 2 tape, 3 +3 disk, 4 AY music.
int loadbin(const uint8_t* bytes, size_t len, bool autoload);
int loadbin_(const uint8_t* bytes, size_t len, bool autoload);
void eject(int forget);
int file_is_supported(const char* name, int skip);

// AY music files ("ZXAYEMUL").
int load_ay(const uint8_t* bytes, size_t len);
void play_track(int index);
extern int ay_song_count, ay_song_current;
