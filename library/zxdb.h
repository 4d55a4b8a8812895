// The ZXDB catalogue: "Orbelune.db" loaded once, a name index over it, search
// keys made from media file names, record views and download paths by kind.
// The index and the text are read-only once loaded, so any thread may search.
#pragma once
#include <cstddef>
#include <cstdint>

// A record cut into fields. slot[0] is an owned copy of the record text,
// slot[1] a second owned copy that the other slots point into:
//   2..10  head fields: id, year, title, alias, publisher, machine, score,
//          genre, tags
//   11..26 up to 16 credit lines without the at sign (role letter, name)
//   27..90 up to 64 download lines ("path|x|type code|type name...")
enum { ZXDB_SLOTS = 91, ZXDB_HEAD = 2, ZXDB_CREDITS = 11, ZXDB_DOWNLOADS = 27, ZXDB_MAX_CREDITS = 16,
       ZXDB_MAX_DOWNLOADS = 64 };
enum { ZXDB_ID = 2, ZXDB_YEAR, ZXDB_TITLE, ZXDB_ALIAS, ZXDB_BRAND, ZXDB_MACHINE, ZXDB_SCORE, ZXDB_GENRE,
       ZXDB_TAGS };
struct record_view {
    char* slot[ZXDB_SLOTS];
};

// The record of the medium now loaded, and that of the last thumbnail lookup.
extern record_view ZXDB, ZXDB2;

// One bucket of the name index: keys (owned) and the record texts they lead to.
struct zxdb_bucket {
    char** keys;
    const char** values;
    int count, capacity;
};
enum { ZXDB_BUCKETS = 28 };
extern zxdb_bucket zxdb2[ZXDB_BUCKETS];
// A..Z are 0..25; 27 for keys starting with "#", 26 for the rest.
int zxdb_bucket_of(const char* key);

// 1 when there was nothing to load or it loaded, 0 when the file was unusable.
int zxdb_init(const char* path);
// A gzip stream named "Orbelune.db" or a RAR archive holding it first.
int zxdb_initmem(const void* blob, size_t len);
// The same in two steps: index an image apart from the catalogue in use (any
// thread), then put it in place of that one (the main thread, between frames).
struct zxdb_index;
zxdb_index* zxdb_build(const void* blob, size_t len);  // null when it does not decompress
void zxdb_install(zxdb_index* index);
bool zxdb_loaded(void);
int zxdb_count(void);  // keys in all buckets

// Fills view for a media file name or "#id"; false (and an empty view) when
// nothing is found. With any clear, several different records find nothing.
bool zxdb_search(record_view* view, const char* name, bool any);
bool zxdb_search_by_name(record_view* view, const char* key, bool any);
// The search key a file name gives in the loose (strict = false) or strict pass.
const char* zxdb_key(const char* name, bool strict);

// Views: cut a record text into a view (owned copies) and release one.
bool zxdb_new(record_view* view, const char* text);
void zxdb_free(record_view* view);
// Ordering of record texts: with a publisher first, then higher score first.
int zxdb_compare(const char* a, const char* b);

// Download path for a kind (a number, "play", or a kind word), or null. The
// result is a temporary string of this thread (see va).
const char* zxdb_url(const char* kind, const record_view* view);
int zxdb_model(const record_view* view);  // 16, 48, 128, 129, 200, 210, 300 or 0

// Handles "#id" or "#id#n": the record (one of a ring of 16 views of this
// thread) and the kind ("n", or "play"); null for "", "0", "#" or no record.
record_view* zxdb_handle2(const char* handle, const char** kind);
char* zxdb_url2(const char* handle);  // malloc'd copy of the handle's path, or null

// The next side of the same title: file names of equal length (over 8) whose
// character differences add up to +1 or -1.
int are_sequential_urls(const char* a, const char* b);

// The left panel's extras of a record, in panel order: label, tooltip and the
// kind word for zxdb_url. zxdb_extra(view, i) is null when the record has no
// such file (or i is past the end).
struct zxdb_extra_t {
    const char* label;    // "Inlay", "Screen", "Tunes", "Bonus", "Cheats", "Maps", "Help"
    const char* tooltip;  // "- Toggle Inlay -" ...
    const char* kind;     // "inlay", "screen", "ay", "mp3", "pok", "map", "instr"
};
enum { ZXDB_EXTRAS = 7 };
extern const zxdb_extra_t zxdb_extras[ZXDB_EXTRAS];
const char* zxdb_extra(const record_view* view, int i);
// The panel's "Team" text: "- Credits -" and one line per role ("Code: A, B").
const char* zxdb_credits(const record_view* view);
// The genre without its leading number.
const char* zxdb_genre(const record_view* view);

// The current record (ZXDB) for a medium the loader reads; returns its model.
int zxdb_model_for_path(const char* path);
void zxdb_release_current(void);
