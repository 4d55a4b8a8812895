// The game browser.
#include "library/browser.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/config.h"
#include "app/input.h"
#include "app/mainloop.h"
#include "app/util.h"
#include "library/download.h"
#include "library/workers.h"
#include "library/zxdb.h"
#include "media/archives.h"
#include "machine/ula.h"
#include "media/loader.h"
#include "ui/dialogs.h"
#include "ui/toolkit.h"
#include "ui/window.h"

#include <sys/stat.h>

// Entry 0 is the parent folder, then come the sub-folders, then the files. A folder path ends in a
// slash, and that slash is how the rest of the code tells the two apart. The paths are heap copies
// owned by this array, and rescan frees them all, so a pointer into it must not be held across a
// rescan.
char** games;
int numgames;
// Runs parallel to games, one flag word per entry: the low two bits hold the compatibility mark (3
// ok, 2 warning, 1 error, 0 unmarked) and bits 8 to 15 hold 0x42 for a bookmark.
int* dbgames;
int numok, numwarn, numerr;
// The slots may have holes, because removing a filter just nulls its slot. Loops over them
// therefore test for null instead of stopping at the first empty one.
char* filters[MAX_FILTERS];
char filter[FILTER_LEN + 1];
// Bit 1 asks for a rescan of the local folder, bit 2 for a rebuild of the catalogue list, bit 4
// for opening the Find prompt. A filter change sets 3, and each page clears its own bit only, so a
// change made on one page still reaches the other when that is shown next.
int filters_event;
const char** zxdb_list;
int zxdb_list_count;
int selected, scroll;
// Pictures per row and per column of the grid: 0 for the text list, else 3, 6 or 12. The local
// page and the catalogue share it. The grid code divides by it, so it must not be entered with 0.
int thumbs;

static bool typing;  // the Find prompt is open
int local_selected, local_scroll;

// ---- marks and flag words ---------------------------------------------------------

int mark_next(int mark) {
    // The cycle is 0, 3, 2, 1 and back to 0, so the first click on an unmarked game marks it as
    // working. The mask keeps a word with higher bits set inside the table.
    static const int next[4] = {3, 0, 1, 2};
    return next[mark & 3];
}
static int mark_code(int mark) {
    // The result is a control byte placed in front of label text, the same way the labels below
    // use \x06 and \x07 to change colour.
    static const int code[4] = {7, 2, 6, 4};
    return code[mark & 3];
}
// The tick is the font's square-root sign (the font has no check mark).
static const char* mark_glyph(int mark) { return (mark & 3) == 0 || (mark & 3) == 3 ? "\xE2\x88\x9A" : "\xE2\x95\xB3"; }

static bool local_bookmarked(int word) { return ((word >> 8) & 0xFF) == 0x42; }

// ---- scanning ---------------------------------------------------------------------

static void note_listed(const char* folder);

// The pointers go back to null and the count to zero because list_add grows the arrays with
// realloc, which allocates afresh from null.
static void list_free() {
    for (int i = 0; i < numgames; i++) free(games[i]);
    free(games), free(dbgames);
    games = nullptr, dbgames = nullptr, numgames = 0;
}

// The path is duplicated, so callers may pass a temporary such as the result of va. Both arrays
// grow together and keep the same index.
static void list_add(const char* path, int word) {
    games = (char**)realloc(games, sizeof(char*) * (numgames + 1));
    dbgames = (int*)realloc(dbgames, sizeof(int) * (numgames + 1));
    games[numgames] = strdup(path);
    dbgames[numgames++] = word;
}

// A name has to match all the filters in use, each as a substring; with none set it passes.
static bool passes_filters(const char* name) {
    for (char* f : filters)
        if (f && !strmatchi(name, va("*%s*", f))) return false;
    return true;
}

// Folders are added in a first pass and files in a second, which gives the order the list relies
// on. The argument may be ZX_FOLDER itself: the path is resolved into a local buffer before
// set_text replaces the setting, and folder is not read after that.
void rescan(const char* folder) {
    if (!folder || !*folder) return;
    char real[PATH_MAX];
    // Resolving also collapses the parent entry: choosing "/home/games/../" makes the new folder
    // "/home" instead of letting the path grow with each step up. If it cannot be resolved, the
    // path is used as given.
    if (!realpath(folder, real)) snprintf(real, sizeof real, "%s", folder);
    set_text(&ZX_FOLDER, real);
    printfx("scanning `%s` folder...\n", real);
    list_free();
    numok = numwarn = numerr = 0;
    // The parent goes in even when the folder is empty or unreadable, so after a scan numgames is
    // at least 1, and a value of 1 means nothing was found.
    list_add(va("%s/../", real), 0);
    dir_t* d = dir_open(real, "r");
    int n = dir_count(d);
    for (int i = 0; i < n; i++)
        if (!dir_file(d, i)) list_add(dir_name(d, i), 0);
    for (int i = 0; i < n; i++) {
        if (!dir_file(d, i)) continue;
        const char* path = dir_name(d, i);
        // A side file such as "a.tap.db" stands for the marks of "a.tap" and is counted, not
        // listed. The count comes before the filter test, so the statistics cover the whole folder
        // and not just the names shown. The mask drops the bookmark byte: 0x4203 counts as 3.
        if (strendi(path, ".db")) {
            std::string game(path, strlen(path) - 3);
            switch (db_get(game.c_str()) & 0xFF) {
            case 3: numok++; break;
            case 2: numwarn++; break;
            case 1: numerr++; break;
            }
            continue;
        }
        if (!file_is_supported(path, 8) || !passes_filters(basename_of(path))) continue;
        list_add(path, db_get(path));
    }
    dir_close(d);
    note_listed(real);
    printfx("%d games\n", numgames);
    local_selected = numgames > 1 ? 1 : 0, local_scroll = 0;  // on the first entry after the parent
}

// Index 0 is refused because it is the parent folder, and separators are refused so that a rename
// cannot move the file elsewhere. The entry keeps its place in the list until the next rescan.
bool game_rename(int i, const char* name) {
    if (i <= 0 || i >= numgames || !name || !*name || strchr(name, '/') || strchr(name, '\\')) return false;
    const char* old = games[i];
    if (!strcmp(basename_of(old), name)) return false;
    std::string folder(old, basename_of(old) - old), now = folder + name;
    // The existence test is needed because rename silently replaces a file that already has the
    // new name.
    if (is_file(now.c_str()) || rename(old, now.c_str())) return false;
    // Marks are looked up by the game's path, so the side file has to take the new name too or the
    // game would lose its bookmark and mark.
    std::string olddb = std::string(old) + ".db", newdb = now + ".db";
    if (is_file(olddb.c_str())) rename(olddb.c_str(), newdb.c_str());
    free(games[i]);
    games[i] = strdup(now.c_str());
    return true;
}

// ---- availability and entry -----------------------------------------------------

// Outside a standalone player the browser always opens: with nothing to list
// it shows how to get something (a folder to open, a catalogue to import).
int game_browser_available(void) { return !ZX_PLAYER || zxdb_loaded() || numgames > 1; }

const char* const no_catalogue_line =
    "No catalogue: get ZXDB_mysql.sql.zip and drop it here, or run orbelune --import-zxdb=FILE";

static void close_browser() { browser = 0; }

// A folder is opened in place and gives null, so the browser stays up; a file gives its path. The
// path is copied into a static string because a rescan, either here or later in the same frame
// when a filter has changed, frees the list entry. The result holds until the next call.
static const char* choose_local(int i) {
    if (i < 0 || i >= numgames) return nullptr;
    static std::string chosen;
    chosen = games[i];
    if (!chosen.empty() && chosen.back() == '/') {
        rescan(chosen.c_str());
        return nullptr;
    }
    return chosen.c_str();
}

// The folder's modification time when it was last listed: a file added or
// removed there lists it again.
static struct timespec listed_mtime;
// Time of the last look at the folder, used to limit the checks in game_browser_refresh.
static uint64_t listed_check_ns;

// If the folder cannot be read the stored time is zero, so the next successful check sees a
// difference and lists it again.
static void note_listed(const char* folder) {
    struct stat st;
    listed_mtime = stat(folder, &st) == 0 ? st.st_mtim : timespec{};
}

// Returns true only when the list was rebuilt. The local page calls this on each draw, so without
// now_please the folder is examined at most once per half second.
bool game_browser_refresh(bool now_please) {
    if (!ZX_FOLDER || !*ZX_FOLDER) return false;
    uint64_t now = time_ns();
    if (!now_please && now - listed_check_ns < 500000000ull) return false;
    listed_check_ns = now;
    struct stat st;
    if (stat(ZX_FOLDER, &st) != 0) return false;
    if (st.st_mtim.tv_sec == listed_mtime.tv_sec && st.st_mtim.tv_nsec == listed_mtime.tv_nsec) return false;
    // rescan moves the selection to the top, so it is saved and put back by index, not by path. If
    // entry 9 was selected and 5 entries remain, the selection becomes 4.
    int sel = local_selected, top = local_scroll;
    std::string folder = ZX_FOLDER;
    rescan(folder.c_str());
    local_selected = std::max(0, std::min(sel, numgames - 1));
    local_scroll = std::max(0, std::min(top, numgames - 1));
    return true;
}

void game_browser_open(void) {
    browser = 1;
    if (ZX_PLAYER) return;
    // with nothing listed yet the program's own folder is shown
    if (numgames == 0) rescan(ZX_FOLDER && *ZX_FOLDER ? ZX_FOLDER : ".");
    // without a catalogue the browser opens on the local folder
    if (!zxdb_loaded()) ZX_TABS = TAB_LOCAL;
}

// The first call scans the configured folder even if the browser is closed, provided nothing is
// listed yet and there is no catalogue. A non-null result is the path of a local game to load;
// catalogue titles are started by a command and give null.
const char* game_browser(int use_catalogue) {
    static bool first = true;
    if (first) {
        first = false;
        if (numgames == 0 && !zxdb_loaded() && !ZX_PLAYER && ZX_FOLDER && *ZX_FOLDER) {
            uint64_t t = time_ns();
            rescan(ZX_FOLDER);
            printfx("%5.2fs rescan\n", (double)(time_ns() - t) / 1e9);
        }
    }
    if (!browser) return nullptr;
    if (!app || !ui) return nullptr;
    return use_catalogue ? game_browser_v2() : game_browser_v1();
}

// ---- filters ----------------------------------------------------------------------

void filters_add(const char* text) {
    // The single question mark is refused because the year and publisher buttons of the catalogue
    // pass their field's text here unchecked. Duplicates are ignored, and when all slots are taken
    // the new filter is dropped without a message.
    if (!text || !*text || !strcmp(text, "?")) return;
    for (char* f : filters)
        if (f && !strcmp(f, text)) return;
    for (char*& f : filters)
        if (!f) {
            f = strdup(text);
            filters_event = 3;
            return;
        }
}

void filters_clear(void) {
    for (char*& f : filters) free(f), f = nullptr;
    filter[0] = 0;
    typing = false;
    filters_event = 3;
}

static const char* boxed(const char* text) {
    // letters and digits in the font's circled glyphs
    static std::string out;
    // The string is static and is overwritten by the next call, so it must be used at once.
    out.clear();
    for (const char* p = text; *p; p++) {
        // The offset within the alphabet is carried over to the circled block: 'C' is 0x24B6 + 2 =
        // 0x24B8. Zero has its own case because Unicode does not place it next to the circled 1 to
        // 9.
        int c = (unsigned char)*p;
        uint32_t cp = c >= 'A' && c <= 'Z' ? 0x24B6 + (c - 'A')
                      : c >= 'a' && c <= 'z' ? 0x24D0 + (c - 'a')
                      : c >= '1' && c <= '9' ? 0x2460 + (c - '1')
                      : c == '0'             ? 0x24EA
                                             : (uint32_t)c;
        char buf[8];
        int n = 1;
        buf[0] = *p;
        // A character whose circled form the font lacks is copied as its own byte, which also lets
        // UTF-8 sequences through unchanged.
        if (cp != (uint32_t)c && ui_find_index(cp) >= 0) n = utf8_encode(buf, cp);
        out.append(buf, n);
    }
    return out.c_str();
}

void filters_draw(Bitmap* layer, int x, int y) {
    ui_at(layer, x, y);
    for (char*& f : filters) {
        if (!f) continue;
        // ui_button is true while the pointer is over the button, so the click has to be tested
        // separately. Clearing ui_click uses the click up, and widgets drawn later in the frame do
        // not react to it as well.
        if (ui_button("-Click to remove filter-", va(" %s", boxed(f))) && ui_click) {
            free(f);
            f = nullptr;
            filters_event = 3;
            ui_click = 0;
        }
    }
    if (typing) {
        bool blink = (time_ns() / 250000000) & 1;
        ui_label(va("  \x06" "Find:\x07%s%s", filter, blink ? "_" : " "));
    }
}

// Edits the text of the Find prompt and opens the prompt when a printable key is typed. Return
// turns the text into a filter; Escape, or Backspace on empty text, discards it. The text only
// dims entries while it is being typed; the lists shrink once it has become a filter.
void filters_tick(void) {
    if (num_options) return;
    size_t len = strlen(filter);
    if (typing) {
        if (tigrKeyDown_(TK_ESCAPE) || (tigrKeyDown_(TK_BACKSPACE) && !len)) {
            typing = false;
            filter[0] = 0;
            return;
        }
        if (key_longpress(TK_BACKSPACE)) filter[0] = 0;
        else if (key_repeat(TK_BACKSPACE) && len) filter[len - 1] = 0;
        if (tigrKeyDown_(TK_RETURN)) {
            // Filters match as substrings, so the singular finds both "demo" and "demos", while
            // the plural would miss the first.
            if (!strcmp(filter, "demos")) strcpy(filter, "demo");
            if (!strcmp(filter, "texts")) strcpy(filter, "text");
            filters_add(filter);
            filter[0] = 0;
            typing = false;
            return;
        }
    }
    int c = key_char;
    if (c < 32 || c >= 127) return;
    len = strlen(filter);
    // Leading and doubled spaces are dropped. A space also does not open the prompt, which leaves
    // the key free to toggle the bookmark of the selected entry.
    if (c == ' ' && (!len || filter[len - 1] == ' ')) return;
    if (!typing && c == ' ') return;
    // The buffer has FILTER_LEN + 1 bytes, so the terminator fits even when the text is full;
    // further characters are swallowed.
    if (len < FILTER_LEN) filter[len] = (char)c, filter[len + 1] = 0;
    typing = true;
    key_char = 0;
}

// ---- keyboard ---------------------------------------------------------------------

static int* sel_ptr = &local_selected;
// Together with sel_ptr this names the list the keyboard acts on. A page must point both at its
// own pair before calling game_browser_keyboard.
static int* scroll_ptr = &local_scroll;

// Moves the selection, scrolls it into view and returns the index to open, or -1. rows is the page
// length, which for a grid is the number of cells. The caller must still check for an empty list,
// where the selection rests at 0 although no entry 0 exists.
int game_browser_keyboard(int rows, int count) {
    // Taken before filters_tick, which closes the prompt on Return. Without it the same key press
    // would go on to open the selected entry.
    bool was_typing = typing;
    filters_tick();
    if (rows < 1) rows = 1;
    int& sel = *sel_ptr;
    int& top = *scroll_ptr;
    bool ctrl = tigrKeyHeld_(TK_CONTROL);
    if (key_repeat(TK_UP)) sel--;
    if (key_repeat(TK_DOWN)) sel++;
    if (tigrKeyDown_(TK_PAGEUP)) sel -= rows;
    if (tigrKeyDown_(TK_PAGEDN)) sel += rows;
    if (tigrKeyDown_(TK_HOME) || (ctrl && tigrKeyHeld_(TK_UP))) sel = 0;
    if (tigrKeyDown_(TK_END) || (ctrl && tigrKeyHeld_(TK_DOWN))) sel = count - 1;
    float wheel = app && app->handle ? tigrWheel(app) : 0;
    if (wheel) {
        int by = ctrl ? rows : 3;
        // The wheel shifts the view and the selection by the same amount, so the marker stays on
        // its screen row until either end of the list stops it.
        top -= (int)wheel * by;
        sel -= (int)wheel * by;
    }
    sel = std::max(0, std::min(sel, count - 1));
    // Scrolls by just enough to show the selection: with 10 rows, top 0 and selection 12, top
    // becomes 3 and rows 3 to 12 are shown. A list shorter than the page gives a negative limit,
    // which is raised to 0.
    if (sel < top) top = sel;
    if (sel >= top + rows) top = sel - rows + 1;
    top = std::max(0, std::min(top, count - rows));
    if (top < 0) top = 0;
    if (num_options || was_typing || typing) return -1;
    if (count > 0 && (tigrKeyDown_(TK_RETURN) || tigrKeyDown_(TK_TAB))) return sel;
    return -1;
}

// ---- statistics ---------------------------------------------------------------------

const char* compatibility_line(void) {
    // Warnings count as working here: 6 ok, 2 warnings and 2 errors give 80.0. With nothing marked
    // the division is skipped and the figure is 0.
    int all = numok + numwarn + numerr;
    double ok = all ? (numok + numwarn) * 100.0 / all : 0;
    return va("  OK:%04.1f%%     ENTER:128, +SHIFT:48, +CTRL:Try turbo", ok);
}

void draw_compatibility_stats(Bitmap* layer) {
    int all = numok + numwarn + numerr;
    if (!layer || !all || !browser) return;
    int w = layer->w, y = layer->h - 2;
    // The red part takes whatever width remains instead of being computed from numerr, so rounding
    // down the other two leaves no gap at the right edge.
    int g = w * numok / all, yl = w * numwarn / all;
    tigrFill(layer, 0, y, g, 2, tigrRGB(0, 224, 0));
    tigrFill(layer, g, y, yl, 2, tigrRGB(224, 224, 0));
    tigrFill(layer, g + yl, y, w - g - yl, 2, tigrRGB(224, 0, 0));
    ui_print(layer, 0, layer->h - 12, nullptr, compatibility_line());
}

// ---- pictures ---------------------------------------------------------------------

// Blits a w x h picture, its colours scaled by shade/256.
static void blit(Bitmap* dst, const uint32_t* px, int w, int h, int x0, int y0, int shade, int zoom = 1) {
    if (!dst || !px) return;
    // Each source pixel covers zoom x zoom screen pixels, and parts outside dst are skipped one by
    // one, so negative positions are allowed. A shade of 256 copies the colours and 128 halves
    // them (200 becomes 100). Scaling loses the alpha byte, so it is set to opaque afterwards.
    for (int y = 0; y < h * zoom; y++) {
        int dy = y0 + y;
        if (dy < 0 || dy >= dst->h) continue;
        const uint32_t* row = px + (size_t)(y / zoom) * w;
        Pixel* out = dst->pix + (size_t)dy * dst->w;
        for (int x = 0; x < w * zoom; x++) {
            int dx = x0 + x;
            if (dx < 0 || dx >= dst->w) continue;
            uint32_t p = row[x / zoom];
            if (shade < 256)
                p = ((p & 0xFF) * shade >> 8) | (((p >> 8) & 0xFF) * shade >> 8) << 8 |
                    (((p >> 16) & 0xFF) * shade >> 8) << 16;
            out[dx] = p | 0xFF000000;
        }
    }
}

// Indexed by picture size, 0 largest to 3 smallest; grid_picture_size and the slots of a picture
// use the same numbers.
static const int pic_w[4] = {256, 128, 64, 32}, pic_h[4] = {192, 96, 48, 24};

// Loading screens of local games, found in the files themselves.
struct local_picture {
    // Doubles as the state of the request: 0 not requested, 1 queued, anything else finished. A
    // queued job holds the addresses of these members, so an entry must not be moved or freed
    // while its job is running.
    std::atomic<uint16_t> len{0};
    size_t size = 0;
    void* slots[8] = {};
};
static std::map<std::string, local_picture*> local_pictures;

static const uint32_t* local_screen_async(const char* path, int size) {
    // Never waits: it returns null until the picture is there, and the caller draws the cell
    // without one and asks again on the next frame.
    local_picture*& e = local_pictures[path];
    if (!e) e = new local_picture;
    uint16_t state = e->len.load(std::memory_order_acquire);
    if (state == 0) {
        queue_t* job = queue_t_new(path, nullptr);
        job->local = true;
        job->out = {&e->len, &e->size, e->slots};
        // The queued state is stored before the job is handed over; stored afterwards, it could
        // overwrite the result of a worker that had already finished, and the picture would stay
        // pending for good. If the queue refuses the job the state returns to 0 and a later draw
        // tries again.
        e->len.store(1, std::memory_order_relaxed);
        if (!worker_push_job(job, 1)) e->len.store(0, std::memory_order_relaxed);
        return nullptr;
    }
    if (state == 1) return nullptr;
    // Slots 0 to 3 hold the four sizes for one flash phase and 4 to 7 those for the other: size 1
    // with the flash flag set reads slot 5.
    return (const uint32_t*)e->slots[size + (ZXFlashFlag ? 4 : 0)];
}

// ---- local list ---------------------------------------------------------------------

static bool typed_rejects(const char* name) { return *filter && !strmatchi(name, va("*%s*", filter)); }

// With mark set it advances the compatibility mark, otherwise it flips the bookmark; the parent
// entry and folders are left alone. The word is stored at once, but numok, numwarn and numerr
// follow only at the next rescan.
static void local_toggle(int i, bool mark) {
    if (i <= 0 || i >= numgames) return;
    const char* p = games[i];
    if (!*p || p[strlen(p) - 1] == '/') return;
    int w = dbgames[i];
    // Both cases keep the other half of the word: 0x4203 becomes 0x4202 when the mark advances and
    // 0x0003 when the bookmark is removed.
    if (mark) w = (w & ~0x7F) | mark_next(w & 3);
    else w = local_bookmarked(w) ? (w & 0xFF) : ((w & 0xFF) | 0x4200);
    dbgames[i] = w;
    db_set(p, w);
}

// text cut to at most px pixels (monospaced), with an ellipsis when cut.
std::string fit_name(const char* text, int px) {
    // A character is 7 pixels wide, so 70 pixels hold 10: a name of 12 characters keeps its first
    // 9 and the ellipsis takes the tenth place.
    int cols = px / 7;
    std::string t = text ? text : "";
    if (cols < 1) return "";
    // characters, not bytes
    int n = 0;
    size_t cut = std::string::npos;
    for (size_t i = 0; i < t.size(); i++) {
        // UTF-8 continuation bytes are not counted, so the cut falls at the start of a character
        // and does not split one.
        if (((unsigned char)t[i] & 0xC0) == 0x80) continue;
        if (n == cols - 1) cut = i;
        n++;
    }
    if (n <= cols) return t;
    return t.substr(0, cut) + "\xE2\x80\xA6";
}

// The pictures a grid of n per row uses: 128 x 96 for 3, 64 x 48 for 6,
// 32 x 24 for 12 (drawn smaller where the cell cannot hold them).
int grid_picture_size(int n) { return n == 3 ? 1 : n == 6 ? 2 : 3; }

// The largest w x h at most mw x mh with the picture's 4:3 shape, never larger than pw x ph.
void grid_picture_fit(int pw, int ph, int mw, int mh, int* w, int* h) {
    // Fits the width first and goes by the height only if the result is too tall: 128 x 96 into
    // 100 x 60 gives 100 x 75, then 80 x 60. A cell with no room yields 0, which grid_cell takes
    // as nothing to draw.
    int ww = std::min(pw, mw), hh = ww * ph / pw;
    if (hh > mh) hh = mh, ww = hh * pw / ph;
    *w = std::max(ww, 0), *h = std::max(hh, 0);
}

// Draws a pw x ph picture scaled down (nearest pixel) to w x h at (x0, y0).
static void blit_scaled(const uint32_t* px, int pw, int ph, int x0, int y0, int w, int h, int shade) {
    for (int y = 0; y < h; y++) {
        int dy = y0 + y;
        if (dy < 0 || dy >= ui->h) continue;
        const uint32_t* row = px + (size_t)(y * ph / h) * pw;
        Pixel* out = ui->pix + (size_t)dy * ui->w;
        for (int x = 0; x < w; x++) {
            int dx = x0 + x;
            if (dx < 0 || dx >= ui->w) continue;
            uint32_t p = row[x * pw / w];
            if (shade < 256)
                p = ((p & 0xFF) * shade >> 8) | (((p >> 8) & 0xFF) * shade >> 8) << 8 |
                    (((p >> 16) & 0xFF) * shade >> 8) << 16;
            out[dx] = p | 0xFF000000;
        }
    }
}

// One cell of a grid: a dark tile a pixel inside its slot, the picture as
// large as the tile holds above the name, the name and, when selected or
// hovered, a frame.
static void grid_cell(int x, int y, int cw, int ch, const uint32_t* pic, int size, const char* name, bool selected,
                      bool hover, int shade) {
    int tx = x + 1, ty = y + 1, tw = cw - 2, th = ch - 2;
    tigrFill(ui, tx, ty, tw, th, selected ? 0xFF302010 : 0xFF101010);  // opaque: no machine picture through it
    int w, h;
    // The 13 rows held back are for the name line below the picture. The picture is fitted even
    // when there is none yet.
    grid_picture_fit(pic_w[size], pic_h[size], tw - 4, th - 13, &w, &h);
    int px = x + (cw - w) / 2, py = ty + 2 + (th - 13 - h) / 2;
    if (pic && w > 0 && h > 0) blit_scaled(pic, pic_w[size], pic_h[size], px, py, w, h, shade);
    Pixel c[2] = {0xFF000000, shade < 256 ? 0xFF808080 : 0xFFFFFFFF};
    std::string shown = fit_name(name, tw - 4);
    // Without a layer the call serves to measure: the low 16 bits of the result are used as the
    // text's width for centring.
    int nw = ui_print(nullptr, 0, 0, nullptr, shown.c_str()) & 0xFFFF;
    ui_print(ui, x + (cw - nw) / 2, ty + th - 10, c, shown.c_str());
    if (selected) {
        tigrRect(ui, tx, ty, tw, th, 0xFF00FFFF);  // yellow, two pixels wide
        tigrRect(ui, tx + 1, ty + 1, tw - 2, th - 2, 0xFF00FFFF);
    } else if (hover) tigrRect(ui, tx, ty, tw, th, 0xFFFFFFFF);
}

static const char* local_grid(int top) {
    int n = thumbs, cw = app->w / n, ch = (app->h - top - 24) / n, size = grid_picture_size(n);
    // Grids turn whole pages and ignore the scroll position: with 3 x 3 cells and entry 20
    // selected, the page starts at entry 18.
    int first = (local_selected / (n * n)) * n * n;
    const char* chosen = nullptr;
    for (int k = 0; k < n * n && first + k < numgames; k++) {
        int i = first + k, x = (k % n) * cw, y = top + (k / n) * ch;
        const char* p = games[i];
        bool folder = p[strlen(p) - 1] == '/';
        const uint32_t* pic = folder ? nullptr : local_screen_async(p, size);
        std::string name = i ? basename_of(p) : "..";
        if (i && folder) {
            // The base name of a path that ends in a slash is empty, so the slash is taken off
            // first and put back for display.
            std::string f(p, strlen(p) - 1);
            name = std::string(basename_of(f.c_str())) + "/";
        }
        bool hover = ui_mx >= x && ui_mx < x + cw && ui_my >= y && ui_my < y + ch;
        grid_cell(x, y, cw, ch, pic, size, name.c_str(), i == local_selected, hover,
                  typed_rejects(name.c_str()) ? 32 : 256);
        // Choosing a folder replaces the list in the middle of the loop. That works because the
        // loop reads numgames and games[i] anew on each pass, and p is not used after this line.
        if (hover && ui_click && !num_options) chosen = choose_local(i), ui_click = 0;
    }
    return chosen;
}

static void step_view() { thumbs = thumbs == 0 ? 3 : thumbs == 3 ? 6 : thumbs == 6 ? 12 : 0; }

// Prints text at (x, y) in colour, broken into lines at spaces where the
// window is too narrow (", or " starts a line where it can); returns the y below it.
static int hint(int x, int y, const char* text, Pixel colour) {
    Pixel c[2] = {0xFF000000, colour};
    int cols = (app->w - x - 2) / 7;
    std::string rest = text;
    while (!rest.empty()) {
        std::string line = rest;
        if ((int)line.size() > cols && cols > 8) {
            // A break before "or" is taken only past the first third of the line, so that no very
            // short line results. The added 1 keeps the comma on the upper line.
            size_t cut = line.rfind(", or ", cols);
            if (cut != std::string::npos && cut > (size_t)cols / 3) cut += 1;
            else cut = line.rfind(' ', cols);
            // A word longer than the line is cut hard at the column limit. A cut of 0 would leave
            // rest unchanged and the loop would not end.
            if (cut == std::string::npos || cut == 0) cut = (size_t)cols;
            line = rest.substr(0, cut);
            rest = rest.substr(cut);
            while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        } else rest.clear();
        ui_print(ui, x, y, c, line.c_str());
        y += 10;
    }
    return y + 1;
}

// The first rows of the local page: the folder shown, the button that opens
// another and, without a catalogue, how to get one. Returns the y below them.
static int local_header(int top) {
    ui_at(ui, 4, top);
    ui_colors[1] = 0xFFFFFF00;  // cyan
    if (ui_button("-Choose the folder of your games-", "[ Open folder ]") && ui_click && !num_options) {
        ui_click = 0;
        on_cmd((int)cmd_key("SCAN"), nullptr);
    }
    // the folder's path, its start cut off when it does not fit before the view switch
    const char* folder = ZX_FOLDER && *ZX_FOLDER ? ZX_FOLDER : ".";
    // Characters left between the button and the view switch, less the two leading spaces: a
    // window 320 wide with ui_x at 120 gives 148 / 7 - 2 = 19. The end of the path is kept because
    // it names the folder itself.
    int room = (app->w - 52 - ui_x) / 7 - 2;
    std::string f = folder;
    if (room > 4 && (int)f.size() > room) f = "\xE2\x80\xA6" + f.substr(f.size() - (room - 1));
    if (room > 4) ui_label(va("  %s", f.c_str()));
    int y = top + 12;
    if (numgames <= 1) y = hint(4, y, "No games in this folder: open another, or drop a game or a folder here", 0xFFFFFFFF);
    if (!zxdb_loaded() && !thumbs) y = hint(4, y, no_catalogue_line, 0xFF00FFFF);  // yellow; the grids need the room
    return y + 2;
}

static const char* local_page(int top) {
    // Has to come before any entry is read, since it may free and rebuild the list.
    game_browser_refresh(false);
    // the view switch: a text list or grids of the games' loading screens
    ui_at(ui, app->w - 48, top);
    if (ui_button("-Change thumbnails view-", thumbs ? va("\x05%2dx%-2d", thumbs, thumbs) : "\x05 list") && ui_click &&
        !num_options)
        step_view(), ui_click = 0;
    top = local_header(top);
    int rows = (app->h - top) / 11 - 1;
    sel_ptr = &local_selected, scroll_ptr = &local_scroll;
    int pick = game_browser_keyboard(thumbs ? thumbs * thumbs : rows, numgames);
    // Backspace picks entry 0, which opens the parent folder.
    if (tigrKeyDown_(TK_BACKSPACE) && !num_options && !typing) pick = 0;
    const char* chosen = pick >= 0 ? choose_local(pick) : nullptr;
    // A pick ends the page for this frame, as choose_local may have replaced the list the rest
    // would draw.
    if (pick >= 0) return chosen;
    int sel = local_selected;
    if (sel > 0 && sel < numgames && !num_options && !typing) {
        if (tigrKeyDown_(TK_SPACE)) local_toggle(sel, tigrKeyHeld_(TK_SHIFT));
        if (tigrKeyDown_(TK_F1 + 1)) {
            // The path is copied into the callback, which runs after this function has returned,
            // and the entry is then searched for by path because its index may no longer be right.
            std::string was = games[sel];
            prompt_then("Rename", "Rename file to...", basename_of(games[sel]), [was](const char* name) {
                // the list may have changed while the dialog was open
                for (int i = 1; name && i < numgames; i++)
                    if (was == games[i]) game_rename(i, name);
            });
        }
    }
    if (thumbs) return local_grid(top);
    for (int r = 0; r < rows && local_scroll + r < numgames; r++) {
        int i = local_scroll + r;
        const char* p = games[i];
        const char* name = i == 0 ? ".." : basename_of(p);
        std::string shown = name;
        if (!*name) {  // a sub-folder: its own name with the slash
            std::string s(p, strlen(p) - 1);
            shown = std::string(basename_of(s.c_str())) + "/";
        }
        int w = dbgames[i];
        bool loaded = ZX_MEDIA && !strcmp(ZX_MEDIA, p);
        // While text is being typed, entries that do not match are dimmed, not removed, so the
        // list does not jump at each key.
        ui_alpha = typed_rejects(shown.c_str()) ? 128 : 255;
        ui_at(ui, 4, top + r * 11);
        ui_label(va("%c %c%3d.%s", mark_code(w & 3), loaded ? '*' : ' ', i + 1, i == sel ? ">" : " "));
        bool file = i > 0 && p[strlen(p) - 1] != '/';
        if (file) {
            if (ui_button("-Bookmark-", local_bookmarked(w) ? "\x06\x12" : "\x01\x12") && ui_click)
                local_toggle(i, false), ui_click = 0;
            if (ui_button("-Compatibility-", va("%c%s ", mark_code(w & 3), mark_glyph(w & 3))) && ui_click)
                local_toggle(i, true), ui_click = 0;
        } else ui_label("    ");
        shown = fit_name(shown.c_str(), app->w - ui_x - 8);  // a long name ends in an ellipsis
        // Returns at once because choose_local may have freed the entries the loop is walking.
        // ui_alpha is restored first, or everything drawn afterwards would stay dimmed.
        if (ui_button(nullptr, va("\x07%s", shown.c_str())) && ui_click && !num_options) {
            ui_click = 0;
            ui_alpha = 255;
            return choose_local(i);
        }
    }
    ui_alpha = 255;
    return nullptr;
}

const char* game_browser_v1(void) {
    const char* chosen = local_page(11);
    filters_draw(ui, 4, app->h - 22);
    draw_compatibility_stats(ui);
    // The rescan waits until the page is drawn, so no entry is freed while in use. chosen survives
    // it because it points at the copy held by choose_local.
    if (filters_event & 1) {
        filters_event &= ~1;
        if (ZX_FOLDER && *ZX_FOLDER) rescan(ZX_FOLDER);
    }
    return chosen;
}

// ---- catalogue --------------------------------------------------------------------

// Field n (1-based) of a record's head line.
static std::string field(const char* rec, int n) {
    // Fields are separated by bars and end with the first line: in "12|1985|Name|Alias" field 3 is
    // "Name" and field 5 is empty. As used here, 1 is the id, 2 the year, 3 the title, 4 the
    // alias, 5 the publisher, 6 the machine and availability letters and 8 the genre.
    const char* p = rec;
    for (int i = 1; i < n && p; i++) {
        p = strpbrk(p, "|\n");
        if (!p || *p == '\n') return "";
        p++;
    }
    if (!p) return "";
    size_t len = strcspn(p, "|\r\n");
    return std::string(p, len);
}
static int record_id(const char* rec) { return atoi(rec); }

static std::string shown_name(const char* rec, int tab) {
    // A record can be filed under its alias as well. On a letter's tab the alias is shown when it
    // begins with that letter and the title does not, so the name agrees with the tab; the tab for
    // other characters works likewise.
    std::string title = field(rec, 3), alias = field(rec, 4);
    if (tab >= TAB_A && tab < TAB_A + 26) {
        char L = (char)('A' + tab - TAB_A);
        if (toupper((unsigned char)title[0]) != L && !alias.empty() && toupper((unsigned char)alias[0]) == L)
            return alias;
    } else if (tab == TAB_OTHER) {
        if (isalpha((unsigned char)title[0]) && !alias.empty() && !isalpha((unsigned char)alias[0])) return alias;
    }
    return title;
}

static std::string upper_first(std::string s) {
    // Raises the first character and any that directly follows a full stop, so "j.r. hartley"
    // becomes "J.R. hartley".
    for (size_t i = 0; i < s.size(); i++)
        if (i == 0 || s[i - 1] == '.') s[i] = (char)toupper((unsigned char)s[i]);
    return s;
}

bool record_passes(const char* rec, int tab) {
    // The words "xxx" and "mia" are switches and are not searched for as text. Each other filter
    // must be found in at least one of the fields tried, and one that is not rejects the record.
    bool xxx = false, mia = false;
    for (char* f : filters) {
        if (!f) continue;
        if (!strcmp(f, "xxx")) { xxx = !xxx; continue; }
        if (!strcmp(f, "mia")) { mia = !mia; continue; }
        const char* star = va("*%s*", f);
        std::string genre = field(rec, 8);
        // The genre field is expected to start with a number, which is repeated literally in the
        // pattern so that the filter is matched against the text after it.
        bool ok = strmatchi(field(rec, 3).c_str(), star) || strmatchi(field(rec, 4).c_str(), star) ||
                  strmatchi(field(rec, 2).c_str(), star) || strmatchi(field(rec, 5).c_str(), star) ||
                  strmatchi(genre.c_str(), va("%d*%s*", atoi(genre.c_str()), f)) ||
                  strmatchi(rec, va("*@?*%s*", f)) || strmatchi(field(rec, 9).c_str(), va("*#%s*", f));
        if (!ok) return false;
    }
    std::string machine = field(rec, 6);
    bool adult = machine.size() > 1 && machine[1] == 'X';
    // The test for an empty field is needed: strchr also finds the terminating zero, so a missing
    // letter would otherwise count as available.
    bool available = !machine.empty() && strchr("ARD", machine[0]);
    // Bookmarks show everything unless a switch narrows them. On the other tabs the switches
    // select exactly: without "mia" only available titles pass, and with it only unavailable ones.
    if (tab == TAB_BOOKMARKS) return !((xxx && !adult) || (mia && available));
    return adult == xxx && available != mia;
}

static const char* by_id(int id) {
    static std::vector<const char*> table;
    if (table.empty()) {
        // The table is built once, from bucket 27, whose keys carry one character before the
        // number. It is not rebuilt, so the first call has to come after the catalogue is loaded,
        // or the nulls would stay.
        table.assign(SCREENS, nullptr);
        const zxdb_bucket& b = zxdb2[27];
        for (int i = 0; i < b.count; i++) {
            int n = atoi(b.keys[i] + 1);
            if (n >= 0 && n < SCREENS) table[n] = b.values[i];
        }
    }
    return id >= 0 && id < SCREENS ? table[id] : nullptr;
}

// The tab zxdb_list was built for. The initial -1 equals no tab, which forces a build on the first
// draw.
static int list_tab = -1;

// Collects the records of a tab, drops those the filters reject and sorts the rest by displayed
// name, ignoring case. The list borrows pointers to the catalogue's records and owns just its
// array. Building it puts the selection back to the top.
void zxdb_list_build(int tab) {
    std::vector<const char*> out;
    auto add_bucket = [&](int b, const char* pattern) {
        for (int i = 0; i < zxdb2[b].count; i++)
            if (strmatchi(zxdb2[b].keys[i], pattern)) out.push_back(zxdb2[b].values[i]);
    };
    bool any_filter = false;
    for (char* f : filters) any_filter |= f != nullptr;
    if (tab >= TAB_A && tab < TAB_A + 26) add_bucket(tab - TAB_A, va("%c*", 'A' + tab - TAB_A));
    else if (tab == TAB_OTHER) add_bucket(26, "?*");
    else if (tab == TAB_SEARCH) {
        // An unfiltered search would list the whole catalogue, so it stays empty and asks for the
        // Find prompt instead.
        if (any_filter)
            for (int b = 0; b < ZXDB_BUCKETS; b++) add_bucket(b, "*");
        else filters_event |= 4;
    } else if (tab == TAB_BOOKMARKS) {
        for (int id = 0; id < 65535; id++)
            if (cache_get(id) & 15)
                if (const char* r = by_id(id)) out.push_back(r);
    }
    out.erase(std::remove_if(out.begin(), out.end(), [&](const char* r) { return !record_passes(r, tab); }), out.end());
    std::vector<std::pair<std::string, const char*>> named;
    named.reserve(out.size());
    for (const char* r : out) named.push_back({shown_name(r, tab), r});
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
        return strcasecmp(a.first.c_str(), b.first.c_str()) < 0;
    });
    free(zxdb_list);
    zxdb_list = (const char**)malloc(sizeof(char*) * (named.size() + 1));
    zxdb_list_count = 0;
    // A record collected from several buckets has the same displayed name each time, so its copies
    // sort together, and comparing with the previous entry removes them when they are neighbours.
    for (auto& n : named)
        if (!zxdb_list_count || zxdb_list[zxdb_list_count - 1] != n.second) zxdb_list[zxdb_list_count++] = n.second;
    list_tab = tab;
    selected = scroll = 0;
}

void zxdb_mark_toggle(int id, bool mark) {
    // This word is laid out differently from a local one: the low four bits are the bookmark and
    // bits 4 and 5 the mark. From 0x31, a step of the mark gives 0x21 and removing the bookmark
    // gives 0x30. The list is not rebuilt, so a title unmarked on the bookmarks tab stays visible
    // until the next build.
    uint16_t w = cache_get(id);
    if (mark) w = (uint16_t)((w & ~0xF0) | mark_next((w >> 4) & 3) << 4);
    else w = (uint16_t)((w & 0xF) ? (w & ~0xF) : (w | 1));
    cache_set(id, w);
}

// The title is handed to the ZXDB command by its id. Null is returned because there is no local
// path to load yet.
static const char* post_title(int id) {
    on_cmd((int)cmd_key("ZXDB"), va("#%d", id));
    close_browser();
    return nullptr;
}

static void draw_tabs(int& tab) {
    // centred, and clear of the Resume button at the left
    int x0 = std::max((app->w - 330) / 2, 48);
    ui_at(ui, x0, 2);
    for (int t = 0; t < TABS; t++) {
        const char* label = t == TAB_LOCAL ? "\x17" : t == TAB_OTHER ? "#" : t == TAB_BOOKMARKS ? "\x12"
                            : t == TAB_SEARCH ? "\x18" : va("%c", 'A' + t - TAB_A);
        const char* tip = t == TAB_LOCAL       ? "-Browse local folder-\nClick again to change folder"
                          : t == TAB_BOOKMARKS ? "-List Bookmarks-\nClick again to change thumbnails view"
                          : t == TAB_SEARCH    ? "-Search-"
                          : t == TAB_OTHER     ? "-List other games-\nClick again to change thumbnails view"
                                               : va("-List %c games-\nClick again to change thumbnails view", 'A' + t - TAB_A);
        ui_at(ui, x0 + t * 11, 2);
        // A click on another tab switches to it; a click on the current one runs its second
        // action: choosing a folder, opening the prompt or changing the view.
        if (ui_button(tip, va("%s%s", t == tab ? "\x06" : "\x07", label)) && ui_click && !num_options) {
            ui_click = 0;
            if (t != tab) tab = t;
            else if (t == TAB_LOCAL) on_cmd((int)cmd_key("SCAN"), nullptr);
            else if (t == TAB_SEARCH) typing = true;
            else step_view();
        }
    }
}

const char* game_browser_v2(void) {
    // A stored tab outside the valid range falls back to the first letter.
    int tab = ZX_TABS >= 0 && ZX_TABS < TABS ? ZX_TABS : TAB_A;
    if (!typing && !num_options) {
        if (tigrKeyDown_(TK_LEFT)) tab = (tab + TABS - 1) % TABS;
        if (tigrKeyDown_(TK_RIGHT)) tab = (tab + 1) % TABS;
    }
    draw_tabs(tab);
    // Stored before anything is drawn, because the rows below pass ZX_TABS to shown_name.
    ZX_TABS = tab;
    if (tab == TAB_LOCAL) {
        const char* chosen = local_page(14);
        filters_draw(ui, 4, app->h - 22);
        draw_compatibility_stats(ui);
        if (filters_event & 1) {
            filters_event &= ~1;
            if (ZX_FOLDER && *ZX_FOLDER) rescan(ZX_FOLDER);
        }
        return chosen;
    }
    if (!zxdb_loaded()) {
        // the catalogue's tabs say how to get one
        int w = ui_print(nullptr, 0, 0, nullptr, no_catalogue_line) & 0xFFFF;
        hint(w < app->w ? (app->w - w) / 2 : 4, app->h / 2 - 10, no_catalogue_line, 0xFF00FFFF);
        return nullptr;
    }
    if (tab != list_tab || (filters_event & 2)) {
        filters_event &= ~2;
        zxdb_list_build(tab);
    }
    // Comes after the build, which may have just set this bit, so the prompt opens in the same
    // frame.
    if (filters_event & 4) filters_event &= ~4, typing = true;
    // queue progress
    tigrFill(ui, 0, 12, (int)(app->w * worker_progress()), 1, tigrRGB(0, 192, 224));
    int top = 16;
    int n = thumbs, per_page = n ? n * n : (app->h - top - 12) / 11;
    sel_ptr = &selected, scroll_ptr = &scroll;
    int pick = game_browser_keyboard(n ? n * n : per_page, zxdb_list_count);
    if (pick >= 0 && pick < zxdb_list_count) return post_title(record_id(zxdb_list[pick]));
    if (selected < zxdb_list_count && !num_options && !typing && tigrKeyDown_(TK_SPACE))
        zxdb_mark_toggle(record_id(zxdb_list[selected]), tigrKeyHeld_(TK_SHIFT));
    int hovered = -1;
    const char* chosen = nullptr;
    if (!n) {
        // the hovered row's screen as the page background, at half brightness
        static int background = -1;
        // Drawn before the rows so that the text lies on top, hence it shows the row hovered in an
        // earlier frame. It stays when the pointer leaves the rows. At zoom 2 the 128 x 96 picture
        // covers 256 x 192.
        if (background >= 0)
            if (const void* pic = zxdb_screen_async(va("#%d", background), nullptr, 1))
                blit(ui, (const uint32_t*)pic, 128, 96, (app->w - 256) / 2, top + (app->h - top - 192) / 2, 128, 2);
        for (int r = 0; r < per_page && scroll + r < zxdb_list_count; r++) {
            int i = scroll + r;
            const char* rec = zxdb_list[i];
            int id = record_id(rec);
            std::string name = shown_name(rec, ZX_TABS);
            // Two neighbouring rows with the same id would otherwise read alike, so the second
            // shows the alias.
            if (i > 0 && record_id(zxdb_list[i - 1]) == id && !field(rec, 4).empty()) name = field(rec, 4);
            name = upper_first(name);
            std::string year = field(rec, 2), brand = field(rec, 5);
            uint16_t w = cache_get(id);
            int mark = (w >> 4) & 3;
            ui_alpha = typed_rejects(name.c_str()) ? 128 : 255;
            ui_at(ui, 4, top + r * 11);
            ui_label(i == selected ? "\x06>" : " ");
            if (ui_button("-Bookmark-", (w & 15) ? "\x06\x12" : "\x01\x12") && ui_click)
                zxdb_mark_toggle(id, false), ui_click = 0;
            if (ui_button("-Compatibility-", va("%c%s", mark_code(mark), mark_glyph(mark))) && ui_click)
                zxdb_mark_toggle(id, true), ui_click = 0;
            // The hover alone sets the background, so the click is tested inside.
            if (ui_button(nullptr, va("\x07 %s", name.c_str()))) {
                hovered = id;
                if (ui_click && !num_options) chosen = post_title(id), ui_click = 0;
            }
            if (ui_button("-Add year filter-", va(" (%s)", year.c_str())) && ui_click) filters_add(year.c_str()), ui_click = 0;
            if (ui_button("-Add publisher filter-", va("(%s)", brand.c_str())) && ui_click)
                filters_add(brand.c_str()), ui_click = 0;
            if (ui_button("-Open catalogue page-", " \x05\xE2\x86\x92") && ui_click)
                on_cmd((int)cmd_key("LINK"), va("entry/%d", id)), ui_click = 0;
        }
        ui_alpha = 255;
        if (hovered >= 0) background = hovered;
    } else {
        int cw = app->w / n, ch = (app->h - top - 12) / n, size = grid_picture_size(n);
        int first = (selected / (n * n)) * n * n;
        for (int k = 0; k < n * n && first + k < zxdb_list_count; k++) {
            int i = first + k, x = (k % n) * cw, y = top + (k / n) * ch;
            const char* rec = zxdb_list[i];
            int id = record_id(rec);
            const uint32_t* pic = (const uint32_t*)zxdb_screen_async(va("#%d", id), nullptr, size);
            bool hover = ui_mx >= x && ui_mx < x + cw && ui_my >= y && ui_my < y + ch;
            if (hover) hovered = id;
            std::string name = upper_first(shown_name(rec, ZX_TABS));
            grid_cell(x, y, cw, ch, pic, size, name.c_str(), i == selected, hover,
                      typed_rejects(field(rec, 3).c_str()) ? 32 : 256);
            if (hover && ui_click && !num_options) chosen = post_title(id), ui_click = 0;
        }
        // the preview that follows the pointer
        static float fx, fy;
        if (n >= 6 && hovered >= 0) {
            // The preview covers a tenth of the remaining distance per frame: from 100 pixels away
            // it moves 10, then 9. It appears in the grids of 6 and 12, whose own pictures are
            // small.
            fx += (ui_mx - fx) * 0.1f, fy += (ui_my - fy) * 0.1f;
            if (const void* pic = zxdb_screen_async(va("#%d", hovered), nullptr, 1))
                blit(ui, (const uint32_t*)pic, 128, 96, (int)fx + 8, (int)fy + 8, 256);
        }
    }
    filters_draw(ui, 4, app->h - 11);
    return chosen;
}
