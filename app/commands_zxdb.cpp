// The dispatcher's catalogue commands and the fetches behind the left panel.
#include "app/commands_zxdb.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/commands.h"
#include "app/config.h"
#include "app/util.h"
#include "library/download.h"
#include "library/music.h"
#include "library/zxdb.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "media/archives.h"
#include "media/loader.h"
#include "media/pok.h"
#include "sound/mixer.h"
#include "ui/overlay.h"
#include "ui/toolkit.h"
#include "ui/window.h"

// A fetch on the main thread that takes a while puts its progress up as a
// notification and shows the window once, so that the user sees it.
static void show_progress(const char* text) {
    ui_notify(text);
    // Without a window or overlay the notification is still registered, just not drawn at once.
    if (!app || !app->handle || !ui) return;
    ui_notify_draw();
    tigrBlitTint(app, ui, 0, 0, 0, 0, app->w, app->h, 0xFFFFFFFF);
    tigrUpdate(app);
}
// The comma expression installs show_progress as the download hook during static initialization;
// the bool exists only to make that assignment run.
static const bool progress_shown = (download_progress = show_progress, true);

// Whether the command asking for path must stop here: its file is being
// fetched in the background (the command goes on in then), or another fetch
// runs (the user is told so).
static bool fetch_first(const char* path, const record_view* view, std::function<void(bool)> then) {
    int r = zxdb_fetch_first(path, view, std::move(then));
    if (r < 0) ui_notify("- A download runs already -");
    // Only 0 lets the caller go on; a running fetch of either sort makes it return.
    return r != 0;
}

void zxdb_denied(void) {
    ui_dialog_new(nullptr);
    ui_dialog_option(0, "<\x02Oops!\x07\n\nCannot load media. Distribution denied?\n", nullptr, 0, nullptr);
    ui_dialog_separator();
    ui_dialog_ok();
}

char* zxdb_fetch_extra(const char* kind, size_t* length) {
    // Set first, so the length is 0 on each failing path. On success the caller owns the buffer
    // and must free it; on null the denial dialog is already up, so the caller need not report
    // anything.
    if (length) *length = 0;
    const char* url = kind ? zxdb_url(kind, &ZXDB) : nullptr;
    std::string path = url ? url : "";
    size_t n = 0;
    char* data = path.empty() ? nullptr : zxdb_download(path.c_str(), &n, &ZXDB);
    // Unpacking may replace both the buffer and its length, which is why their addresses are
    // passed. Data that cannot be unpacked is treated like a failed download.
    if (data && !zxdb_unpack2(&data, &n)) {
        free(data);
        data = nullptr;
    }
    if (!data) {
        zxdb_denied();
        return nullptr;
    }
    if (length) *length = n;
    return data;
}

// ---- "ZXDB" -------------------------------------------------------------------

static void cmd_zxdb(const char* arg) {
    if (!arg || !*arg) return;
    std::string address = arg;
    // A title not in the cache yet is fetched while the machine runs on (and
    // the ROM file of the entry below, which goes over the ROM after loading).
    for (const char* handle : {address.c_str(), address == "#4424" ? "#4424#10" : nullptr}) {
        // When a fetch ends well, the whole command starts over and the loop checks its handles
        // from the beginning. The address is captured by value because this call has returned by
        // then.
        int r = zxdb_fetch_first2(handle, [address](bool ok) {
            if (ok) cmd_zxdb(address.c_str());
            else zxdb_denied();
        });
        if (r < 0) ui_notify("- A download runs already -");
        if (r) return;
    }
    // This is decided before load, while ZX_MEDIA still names the previous medium: on model 300,
    // an address that follows on from it is loaded without the clearing.
    if (ZX == 300 && ZX_MEDIA && are_sequential_urls(address.c_str(), ZX_MEDIA)) load_should_clear = 0;
    if (!load(address.c_str(), 0)) {
        zxdb_denied();
        return;
    }
    // ZX_MEDIA changes only after a successful load, so a denied title leaves the previous one on
    // record.
    set_text(&ZX_MEDIA, address.c_str());
    if (ZXDB.slot[ZXDB_TITLE] && *ZXDB.slot[ZXDB_TITLE]) titlebar(ZXDB.slot[ZXDB_TITLE]);
    if (address == "#4424") {
        // This entry is a ROM: its file 10 goes over the ROM in use.
        size_t n = 0;
        char* image = zxdb_download2("#4424#10", &n);
        if (image && zxdb_unpack2(&image, &n) && n >= 1 && n <= 65535 && rom) memcpy(rom, image, n);
        free(image);
        ZX_KLMODE = 0;
        ZX_TURBOROM = 0;
        // The ROM under the running program has just been replaced, so the CPU is initialized
        // again.
        z80_init(&cpu);
    } else if (strcnt(ZX_MEDIA, '#') == 1) {
        // One '#' names a title as a whole, so its media are offered for choice. The list's own
        // handles, such as "#123#4", hold two and load without asking again.
        on_cmd((int)cmd_key("LIST"), va("#%d", atoi(strchr(ZX_MEDIA, '#') + 1)));
    }
}

// ---- "LIST" -------------------------------------------------------------------

static const char* const media_kinds[] = {".sna.zip", ".z80.zip", ".tap.zip", ".tzx.zip", ".pzx.zip",
                                          ".rom.zip", ".dsk.zip", ".trd.zip", ".scl.zip", ".fdi.zip"};

// The small-digit glyphs of the font: U+1CCF0 + digit.
static std::string small_number(int n) {
    std::string out;
    // Works digit by digit: 12 becomes U+1CCF1 followed by U+1CCF2, each encoded as UTF-8.
    for (char d : std::to_string(n)) {
        char buf[8];
        int len = utf8_encode(buf, 0x1CCF0u + (uint32_t)(d - '0'));
        out.append(buf, (size_t)len);
    }
    return out;
}

int zxdb_media_rows(const char* arg, zxdb_media_row* rows, int max) {
    record_view view{};
    if (!arg || !zxdb_search(&view, arg, false)) return 0;
    std::vector<zxdb_media_row> found;
    for (int i = 0; i < ZXDB_MAX_DOWNLOADS; ++i) {
        const char* url = zxdb_url(std::to_string(i).c_str(), &view);
        // Download numbers may have gaps, so an empty one is skipped and does not end the loop.
        if (!url) continue;
        const char* name = basename_of(url);
        bool listed = false;
        for (const char* k : media_kinds) listed |= strendi(name, k);
        if (!listed || strstr(name, "(MasterTape)") || strstr(name, "(MasterDisk)")) continue;
        zxdb_media_row r{};
        // The inner extension: between the last two dots.
        std::string n = name;
        // The listed kinds all end in ".zip", so four characters can be cut: "Game.tap.zip"
        // becomes "Game.tap", and the part after the last dot gives "TAP".
        std::string inner = n.substr(0, n.size() - 4);
        inner = inner.substr(inner.rfind('.') + 1);
        for (char& c : inner) c = (char)toupper((unsigned char)c);
        snprintf(r.type, sizeof r.type, "%.7s", inner.c_str());
        const char* shown = name;
        // A name of 54 characters or more is shown from its first bracket on, dropping the title
        // in front; without a bracket it stays whole.
        if (strlen(name) >= 54 && strchr(name, '(')) shown = strchr(name, '(');
        snprintf(r.name, sizeof r.name, "%s", shown);
        // Title number and download number together form the handle that cmd_zxdb takes. The text
        // is copied into the row, so it outlasts zxdb_free below.
        snprintf(r.handle, sizeof r.handle, "#%s#%d", view.slot[ZXDB_ID], i);
        found.push_back(r);
    }
    zxdb_free(&view);
    // Sorting by type first puts equal types side by side, which the numbering below and the
    // separators in cmd_list depend on.
    std::stable_sort(found.begin(), found.end(), [](const zxdb_media_row& a, const zxdb_media_row& b) {
        int t = strcmp(a.type, b.type);
        return t ? t < 0 : strcmp(a.name, b.name) < 0;
    });
    int n = 0, in_group = 0;
    for (size_t i = 0; i < found.size() && n < max; ++i) {
        zxdb_media_row r = found[i];
        // Counts within a type, starting at 1. Three TAP files are labelled "TAP", small 2 and
        // small 3, because the first row of a group shows the type in place of its number.
        in_group = i && !strcmp(found[i - 1].type, r.type) ? in_group + 1 : 1;
        snprintf(r.label, sizeof r.label, "%s", in_group == 1 ? r.type : small_number(in_group).c_str());
        rows[n++] = r;
    }
    return n;
}

static void cmd_list(const char* arg) {
    static zxdb_media_row rows[ZXDB_MAX_DOWNLOADS];
    int n = zxdb_media_rows(arg, rows, ZXDB_MAX_DOWNLOADS);
    // A title with no listed media opens no dialog.
    if (!n) return;
    uint32_t load = cmd_key("ZXDB");
    ui_dialog_new("- Select media -");
    for (int i = 0; i < n; ++i) {
        if (i && strcmp(rows[i].type, rows[i - 1].type)) ui_dialog_separator();
        // Label and name are two options on one row with the same command, so either can be
        // clicked.
        ui_dialog_option(UI_SELECTABLE, va("%s ", rows[i].label), nullptr, load, rows[i].handle);
        ui_dialog_option(UI_SELECTABLE, va("%s\n", rows[i].name), nullptr, load, rows[i].handle);
    }
    ui_dialog_separator();
    ui_dialog_option(UI_SELECTABLE, "-Change media-\n", nullptr, cmd_key("GAME"), nullptr);
    ui_dialog_cancel();
}

// ---- "MP3L", "MP3P" -------------------------------------------------------------

static void cmd_mp3l(void) {
    const char* url = zxdb_url("mp3", &ZXDB);
    std::string path = url ? url : "";
    // Once the file has arrived, the callback runs this function again, and that second run goes
    // on to the download call below. Without an address the fetch is skipped and the denial
    // follows.
    if (!path.empty() && fetch_first(path.c_str(), &ZXDB, [](bool ok) {
            if (ok) cmd_mp3l();
            else zxdb_denied();
        }))
        return;
    size_t n = 0;
    char* data = path.empty() ? nullptr : zxdb_download(path.c_str(), &n, &ZXDB);
    if (!data) {
        zxdb_denied();
        return;
    }
    // The old tracks are dropped only when new data is in hand, so a failed download leaves them
    // in place.
    mp3_tracks_clear();
    // "PK" is the signature of a ZIP archive. zip_open takes a path, so the data goes to a
    // temporary file first; anything else is added as a single track.
    if (n > 2 && data[0] == 'P' && data[1] == 'K') {
        make_folder(".Orbelune");
        char tmp[] = ".Orbelune/$$mp3-XXXXXX";
        int fd = mkstemp(tmp);
        bool ok = fd >= 0 && write(fd, data, n) == (ssize_t)n;
        // The file is closed even after a failed write, and an error on closing counts as a
        // failure too.
        if (fd >= 0) ok = close(fd) == 0 && ok;
        if (ok)
            if (zip_t* z = zip_open(tmp, "r")) {
                for (int i = 0; i < zip_count(z); ++i) {
                    if (!zip_file(z, i) || !strendi(zip_name(z, i), ".mp3")) continue;
                    if (char* track = zip_extract(z, i)) {
                        mp3_tracks_add(track, zip_size(z, i));
                        free(track);
                    }
                }
                zip_close(z);
            }
        // The temporary file is removed whenever it was created, whether or not the archive could
        // be read.
        if (fd >= 0) unlink(tmp);
    } else {
        mp3_tracks_add(data, n);
    }
    free(data);
    uint32_t play = cmd_key("MP3P");
    ui_dialog_new("-Select track-");
    // Labels count from 1, but the argument is the index from 0: "Track 01" posts "0".
    for (int i = 0; i < mp3_tracks_count(); ++i)
        ui_dialog_option(UI_SELECTABLE, va("Track %02d\n", i + 1), nullptr, play, va("%d", i));
    ui_dialog_option(UI_SELECTABLE, "Cancel\n", nullptr, cmd_key("MP3M"), nullptr);
}

// Only tracks the dialog registered are played: the argument is their number.
static void cmd_mp3p(const char* arg) {
    // The voice goes on reading these samples after the function returns, so the buffer is kept
    // here until another track takes over.
    static float* playing;
    if (!arg || !*arg) return;
    char* end = nullptr;
    long index = strtol(arg, &end, 10);
    size_t len = 0;
    // Text after the number makes the argument invalid: "3x" plays nothing.
    const void* data = *end ? nullptr : mp3_tracks_get((int)index, &len);
    if (!data) return;
    size_t samples = 0;
    int channels = 0, rate = 0;
    float* track = mp3_track(data, len, &samples, &channels, &rate);
    if (!track) {
        alert(va("Unsupported MP3 audio stream, %dch %dHz", channels, rate));
        return;
    }
    // The voice is given a null buffer before the new track starts, and the old samples are freed
    // only after both calls.
    play_stream(VOICE_ID(0, 'm', 'p', '3'), nullptr, 0, 0);
    play_stream(VOICE_ID(0, 'm', 'p', '3'), track, (uint32_t)samples, -1);
    free(playing);  // the voice now plays the new buffer
    playing = track;
}

// ---- "POKE" without a poke list: the title's cheat file -----------------------

static void cmd_cheats(void) {
    const char* url = zxdb_url("pok", &ZXDB);
    // A title without a cheat file address skips the fetch; zxdb_fetch_extra then fails and shows
    // the denial.
    if (url && fetch_first(std::string(url).c_str(), &ZXDB, [](bool ok) {
            if (ok) cmd_cheats();
            else zxdb_denied();
        }))
        return;
    size_t n = 0;
    char* pok = zxdb_fetch_extra("pok", &n);
    if (!pok) return;
    // The file may arrive and still not be readable as pokes; this case needs its own message,
    // since zxdb_fetch_extra reports only a failed fetch.
    if (!pok_load((const uint8_t*)pok, n)) zxdb_denied();
    free(pok);
}

// True means the key was taken, even if the handler found nothing to do, and run_key then stops. A
// "POKE" with an argument returns false and is handled there.
bool zxdb_command(uint32_t key, const char* arg) {
    if (key == cmd_key("ZXDB")) cmd_zxdb(arg);
    else if (key == cmd_key("LIST")) cmd_list(arg);
    else if (key == cmd_key("MP3L")) cmd_mp3l();
    else if (key == cmd_key("MP3P")) cmd_mp3p(arg);
    else if (key == cmd_key("POKE") && !(arg && *arg)) cmd_cheats();
    else return false;
    return true;
}
