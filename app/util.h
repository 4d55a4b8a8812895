// Shared helpers: formatting, files, strings, Unicode, hashes, time, colours,
// user messages and diagnostics.
#pragma once
#include <cstddef>
#include <cstdint>

// Formats into one of a ring of 1,024 temporary strings (per thread). The result
// stays valid until 1,024 further calls on the same thread; never free it.
const char* va(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Files and folders. readfile returns a malloc'd, zero-terminated buffer (free it
// with free()) or null; *size (if given) receives the length without the zero.
// writefile writes a temporary file in the same folder and renames it over the
// target, so a failed write leaves the old file intact. The file gets mode
// (0666 by default, 0777 for a program) less the umask.
char* readfile(const char* path, size_t* size);
bool writefile(const char* path, const void* data, size_t size, unsigned mode = 0666);
bool is_file(const char* path);
bool is_folder(const char* path);
const char* basename_of(const char* path);   // after the last '/' or '\\'
bool make_folder(const char* path);          // mkdir 0777; an existing folder is fine
bool on_path(const char* program);           // an executable of that name in a folder of PATH

// Paths. normpath makes a path absolute (against the working directory) and
// removes "." and ".." parts and doubled slashes; relpath returns the path
// relative to the working directory when it lies inside it. Results are va strings.
const char* normpath(const char* path);
const char* relpath(const char* path);
const char* cwdexe();  // the folder holding the running executable

// One integer kept as decimal text in the file name + ".db" (0 when missing).
void db_set(const char* name, int n);
int db_get(const char* name);

// Command-line arguments for flag(). flag(name) finds an argument starting with
// name (without regard to case) and returns the text after '=', "" when the
// argument is exactly name, or null.
void flag_init(int argc, char** argv);
const char* flag(const char* name);

// Strings.
const char* strstri(const char* text, const char* find);    // case-insensitive strstr
bool strbegi(const char* text, const char* prefix);
bool strendi(const char* text, const char* suffix);
// Replaces every occurrence of find by repl in place; only when repl is not longer.
char* replace(char* text, const char* find, const char* repl);
int strcnt(const char* text, char c);                         // occurrences of c
const void* memstr(const void* mem, size_t len, const void* find, size_t flen);
// Overwrites every occurrence of the len bytes old that lies wholly inside
// [begin, end) with repl, scanning on after each replacement; returns the count.
int patch(uint8_t* begin, uint8_t* end, const void* old, const void* repl, size_t len);
// Wildcards: '*' any run, '?' one character other than '.' or the end.
bool strmatch(const char* text, const char* pattern);
bool strmatchi(const char* text, const char* pattern);

// Unicode. utf8_decode reads one code point (malformed input gives U+FFFD and
// advances one byte) and returns the position after it; utf8_encode writes 1-4
// bytes and returns how many.
const char* utf8_decode(const char* text, uint32_t* cp);
int utf8_encode(char* out, uint32_t cp);
bool utf8_valid(const char* text);
// The text itself when it is valid UTF-8, otherwise its Latin-1 reading as UTF-8.
const char* as_utf8(const char* text);
// Letters with diacritics (up to U+1EF3) transliterated to ASCII. Result is a va string.
const char* romanize(const char* text);

// Hashes.
uint64_t fnv1a(const void* data, size_t size);
uint32_t crc32(uint32_t seed, const void* data, size_t size);

// Time.
uint64_t time_ns();                  // monotonic, since the first call on this thread
void sys_sleep_ns(uint64_t ns);      // whole milliseconds
void SDL_DelayPrecise(uint64_t ns);  // sleeps to just short of the deadline, then spins

// Colours. Hue 0-179, saturation and value 0-255; colours are 0xAABBGGRR.
void rgb2hsv(int r, int g, int b, int* h, int* s, int* v);
void hsv2rgb(int h, int s, int v, int* r, int* g, int* b);
uint32_t blend_rgb(uint32_t a, uint32_t b);

// User messages. While the program's window runs, alert shows the text in a
// dialog of the window (alert_window) and returns at once; before the window
// exists it writes the text to "/tmp/orbelune.warning" and shows it with
// xmessage, waiting until dismissed (without a display it goes to stderr).
// die prints, shows the text with xmessage and exits with status -1. prompt asks for a line of at most
// 255 characters; it returns null when cancelled or when no dialog tool exists.
void alert(const char* text);
[[noreturn]] void die(const char* text);
const char* prompt(const char* title, const char* text, const char* def);
// Tests and the headless runner can catch messages instead of showing them.
extern void (*alert_hook)(const char* text);
// Set by the program while its window runs; false: not shown (no window).
extern bool (*alert_window)(const char* text);
// The text-input dialog prompt opens: the desktop's dialog tools above
// (ui/dialogs.cpp); null, no dialog (prompt gives null).
extern const char* (*prompt_hook)(const char* title, const char* text, const char* def);

// Diagnostics: written to standard output while ZX_CONSOLE is on.
void putx(const char* line);
void printfx(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Runs an external program with separate argv entries (never a shell) and waits.
// Returns its exit status, or -1 when it could not be started. With out/outcap,
// its standard output is captured (zero-terminated, truncated to outcap-1).
int run_program(const char* const argv[], char* out = nullptr, size_t outcap = 0);
