// The game browser: a full-window page listing the games of a local folder,
// or the catalogue by initial letter, by bookmark or by search, as a text
// list or as grids of loading screens; with bookmarks, compatibility marks
// and filters typed by the user.
#pragma once
#include <cstdint>

struct Bitmap;

// Local list: entry 0 is the folder's real path + "/../", then sub-folders
// (ending in "/"), then game files; dbgames[i] is the file's flag word
// (bits 0-6 the mark, bits 8-15 0x42 when bookmarked).
extern char** games;
extern int numgames;
extern int* dbgames;
extern int numok, numwarn, numerr;

// Filters: up to 16; filter is the text being typed. filters_event bits:
// 0x01 rescan the local folder, 0x02 rebuild the catalogue list, 0x04 open Find.
enum { MAX_FILTERS = 16, FILTER_LEN = 30 };
extern char* filters[MAX_FILTERS];
extern char filter[FILTER_LEN + 1];
extern int filters_event;

// Catalogue list (record texts), the selected and first visible row, and the
// thumbnail view (0 list, 3, 6 or 12 per row).
extern const char** zxdb_list;
extern int zxdb_list_count;
extern int selected, scroll;
extern int thumbs;
// The local list's selected and first visible row.
extern int local_selected, local_scroll;

// Tabs: 0 local folder, 1 "#", 2..27 "A".."Z", 28 bookmarks, 29 search.
enum { TAB_LOCAL = 0, TAB_OTHER = 1, TAB_A = 2, TAB_BOOKMARKS = 28, TAB_SEARCH = 29, TABS = 30 };

const char* game_browser(int use_catalogue);
// The line the browser shows while no catalogue is loaded.
extern const char* const no_catalogue_line;
int game_browser_available(void);
// Shows the browser (the "GAME" command).
void game_browser_open(void);
void rescan(const char* folder);
// Lists ZX_FOLDER again when a file was added or removed there since the last
// listing (looked at twice a second while the local page shows, or now);
// true when it did.
bool game_browser_refresh(bool now);
int game_browser_keyboard(int rows, int count);
const char* game_browser_v1(void);
const char* game_browser_v2(void);

void filters_add(const char* text);
void filters_draw(Bitmap* layer, int x, int y);
void filters_tick(void);
void filters_clear(void);
void draw_compatibility_stats(Bitmap* layer);
// The statistics line ("  OK:..%  ENTER:128, ...").
const char* compatibility_line(void);

// Marks: 0 none, 1 fail, 2 warn, 3 good; a toggle steps 0 -> 3 -> 2 -> 1 -> 0.
int mark_next(int mark);
// A catalogue record passes the filters (tab: the current tab).
bool record_passes(const char* record, int tab);
// Rebuilds the catalogue list for a tab.
void zxdb_list_build(int tab);
// Catalogue flag word of a title: toggles the bookmark or steps the mark.
void zxdb_mark_toggle(int id, bool mark);
// text cut to fit px pixels of the monospaced font, ending in an ellipsis when cut.
#include <string>
std::string fit_name(const char* text, int px);
// The picture size (1: 128 x 96, 2: 64 x 48, 3: 32 x 24) of a grid of n per
// row, and the largest w x h of that 4:3 shape that fits mw x mh, never
// larger than the picture (a grid's tiles show it scaled down to that).
int grid_picture_size(int n);
void grid_picture_fit(int pw, int ph, int mw, int mh, int* w, int* h);
// Renames local entry i (and its ".db" file); false when refused or failed.
bool game_rename(int i, const char* name);
