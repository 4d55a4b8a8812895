// Downloads of catalogue files into the per-title cache, unwrapping of
// fetched bytes, web pages in the desktop's browser, and the flag file of
// bookmarks and compatibility marks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

struct record_view;

// The catalogue's web archive ("/pub/", "/zxdb/" paths) and the archive
// mirror ("/nvg/" paths): settings ZX_ARCHIVE and ZX_MIRROR (app/config.h).

// ".Orbelune/L/key[id].zip/file" for a title and a download path (va string),
// or null without a title.
const char* zxdb_cache_path(const record_view* view, const char* path);
// The title as a file name: romanized, quotes, dots and blanks dropped,
// everything else but letters, digits and parentheses turned into "-".
const char* zxdb_cache_key(const char* title);
// The web address of a download path (va string).
const char* zxdb_address(const char* path);

// Bytes of a catalogue file (malloc'd, zero-terminated; the caller frees them),
// from the cache or fetched and then cached; null when it cannot be had.
char* zxdb_download(const char* path, size_t* length, const record_view* view);
// The same for a handle "#id" or "#id#n".
char* zxdb_download2(const char* handle, size_t* length);
// For the media loader: the bytes and the download name (malloc'd) of a handle.
char* zxdb_fetch_media(const char* handle, size_t* length, char** name);
// Strips gzip, RAR and ZIP wrappers (the buffer is replaced in place).
// 1 when the bytes are no longer wrapped, 0 when unwrapping failed.
int zxdb_unpack2(char** bytes, size_t* length);

// One HTTP(S) fetch: redirects followed (at most 10), certificates checked,
// 10 s to connect, given up after 30 s without a byte, statuses of 400 and
// above fail, replies over 64 MiB are refused. Null on failure.
char* download(const char* address, size_t* length);
// Shown while a fetch on the main thread runs longer than a second: the
// desktop program sets it to put the text up as a notification.
extern void (*download_progress)(const char* text);

// One catalogue file fetched on a thread of its own, so that frames keep
// running meanwhile (the desktop program; the runner fetches in line). The
// thread stores the file in the cache; its bytes are also kept for the next
// zxdb_download of the same path, should the cache refuse them.
// Whether zxdb_download(path, view) would answer without the network.
bool zxdb_at_hand(const char* path, const record_view* view);
// Starts fetching path for the title of view (copied); false when a fetch
// runs already or there is nothing to fetch.
bool zxdb_fetch_start(const char* path, const record_view* view);
// For a command that needs the file path of a title: 0 when it is at hand (the
// command goes on and reads it without the network); 1 when a fetch of it
// started (then(true) runs from zxdb_fetch_frame once it is in, then(false)
// when it failed); -1 when another fetch runs. On 1 and -1 the command stops.
int zxdb_fetch_first(const char* path, const record_view* view, std::function<void(bool)> then);
// The same for the file of a handle "#id" or "#id#n" (0 for anything else).
int zxdb_fetch_first2(const char* handle, std::function<void(bool)> then);
// The main loop, between frames: whether a fetch has ended, and ending it
// (its continuation runs).
bool zxdb_fetch_ended(void);
void zxdb_fetch_frame(void);
// While a fetch runs: its file name (valid until the fetch ends), the bytes
// so far and the announced length (0 unknown); false when none runs.
bool zxdb_fetch_progress(const char** name, int64_t* now, int64_t* total);
// Polled between frames: 0 nothing new, 1 the fetch ended with the file,
// -1 it failed. Each end is reported once.
int zxdb_fetch_poll(void);

// Opens a web page with xdg-open (the address is one argument). A path such
// as "entry/1234" is a page of the catalogue's web site (ZX_ARCHIVE); anything
// but http and https addresses is refused.
void visit(const char* url);

// Flag words by catalogue id, kept in ".Orbelune/Orbelune.fav" (65,536 little-
// endian 16-bit words). Bits 0-3 bookmark, 4-7 compatibility mark.
void cache_load(void);
void cache_save(void);
uint16_t cache_get(int id);
void cache_set(int id, uint16_t word);
// Forgets the table so that the next use reads the file again (tests).
void cache_forget(void);
