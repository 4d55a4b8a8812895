// Catalogue downloads: addresses, fetching with libcurl, the per-title cache
// of ZIP archives, unwrapping, web pages and the flag file.
#include "library/download.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include <curl/curl.h>

#include "app/config.h"
#include "app/util.h"
#include "library/zxdb.h"
#include "media/archives.h"

// Turns catalogue paths and handles into malloc'ed file bytes that the caller frees. zxdb_download
// looks first in a one-entry memory slot, then in the title's ZIP archive, then on the network,
// and stores what it fetched there. The background fetch runs that same function on a worker
// thread; the main loop collects the result with zxdb_fetch_frame, which fills the slot and calls
// the waiting callback, so that a repeated download finds the bytes at once. The per-title flag
// words are a separate table, loaded on first use and guarded by their own lock.
void (*download_progress)(const char* text);

// Static construction runs on the main thread.
static const std::thread::id main_thread = std::this_thread::get_id();

// ---------------------------------------------------------------------------
// paths and addresses

const char* zxdb_cache_key(const char* title) {
    const char* r = romanize(title ? title : "");
    std::string k;
    for (const char* p = r; p && *p; ++p) {
        char c = *p;
        if (strchr(" .`'\"", c)) continue;
        if (c == ':') k += '-';
        else if (isalnum((unsigned char)c) || c == '(' || c == ')') k += c;
        else k += '-';
    }
    // Erasing one dash of a pair until no pair is left shrinks runs of any length to a single
    // dash: "A: -B" becomes "A--B" and then "A-B".
    for (size_t at; (at = k.find("--")) != std::string::npos;) k.erase(at, 1);
    return va("%s", k.c_str());
}

// Builds folder/title[id].zip/member, or returns null when the record has no id or a part is
// refused; callers then work without the cache. The id in brackets keeps titles with equal keys
// apart.
const char* zxdb_cache_path(const record_view* view, const char* path) {
    if (!view || !path || !view->slot[ZXDB_ID] || !*view->slot[ZXDB_ID]) return nullptr;
    const char* key = zxdb_cache_key(view->slot[ZXDB_TITLE]);
    // A key that starts with a digit, a dash or a parenthesis, or that is empty, goes to the "#"
    // folder.
    char folder = isalpha((unsigned char)key[0]) ? (char)toupper((unsigned char)key[0]) : '#';
    const char* file = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') file = p + 1;
    // An id or file name that could climb out of the cache folder is not used.
    const char* id = view->slot[ZXDB_ID];
    for (const char* p = id; *p; ++p)
        if (!isdigit((unsigned char)*p)) return nullptr;
    // A path ending in a slash leaves an empty file name, which cannot name a member.
    if (!*file || !strcmp(file, ".") || !strcmp(file, "..")) return nullptr;
    return va(".Orbelune/%c/%s[%s].zip/%s", folder, key, id, file);
}

static const char* archive_host() {
    return ZX_ARCHIVE && *ZX_ARCHIVE ? ZX_ARCHIVE : "https://spectrumcomputing.co.uk";
}
static const char* mirror_base() {
    return ZX_MIRROR && *ZX_MIRROR ? ZX_MIRROR : "https://archive.org/download/mirror-ftp-nvg/Mirror_ftp_nvg.zip/";
}

// Maps a catalogue path to a full address by its prefix. A path without a leading slash is taken
// as an address already.
const char* zxdb_address(const char* path) {
    if (!path) return nullptr;
    if (path[0] != '/') return va("%s", path);
    if (!strncmp(path, "/nvg/", 5)) {
        const char* base = mirror_base();
        size_t n = strlen(base);
        // path + 5 skips "/nvg/", so "/nvg/games/a.zip" adds "games/a.zip" to the base, with
        // exactly one slash between them if the base ends in none or one.
        return va("%s%s%s", base, n && base[n - 1] == '/' ? "" : "/", path + 5);
    }
    if (!strncmp(path, "/pub/", 5) || !strncmp(path, "/zxdb/", 6)) {
        // path brings its own leading slash, so those at the end of a configured host are dropped
        // first.
        std::string host = archive_host();
        while (!host.empty() && host.back() == '/') host.pop_back();
        return va("%s%s", host.c_str(), path);
    }
    // With no known prefix, the first component after the slash is the host name.
    return va("https://%s", path + 1);
}

// ---------------------------------------------------------------------------
// fetching

namespace {
// What a background fetch shows while it runs.
struct fetch_meter {
    // Atomic because the worker writes them while another thread reads them for display. total
    // stays 0 as long as curl does not know the size.
    std::atomic<int64_t> now{0}, total{0};
};
// Being thread-local, it is null on other threads, so a foreground download running at the same
// time cannot disturb the numbers of the background one.
thread_local fetch_meter* meter;  // set on the background fetch's thread

// State of one download call, handed to both curl callbacks. It lives on the stack of download,
// which outlasts the transfer because curl_easy_perform blocks.
struct Transfer {
    std::string body;
    // Tells the size limit apart from other failed writes, since curl itself reports only a write
    // error.
    bool too_big = false;
    bool main = false;
    // Nanoseconds from time_ns. shown is 0 until the first report, so at first only the one-second
    // delay counts.
    uint64_t start = 0, shown = 0;
    const char* name = "";
};
}  // namespace

// 64 MiB, or 67108864 bytes. The limit is given to curl for announced sizes and checked again in
// on_body for replies whose size is not known beforehand.
static const size_t max_reply = 64u << 20;

static size_t on_body(char* data, size_t size, size_t count, void* user) {
    Transfer* t = (Transfer*)user;
    size_t n = size * count;
    if (t->body.size() + n > max_reply) {
        t->too_big = true;
        // Taking fewer bytes than offered makes curl end the transfer with an error.
        return 0;
    }
    t->body.append(data, n);
    return n;
}

// curl calls this on the thread that runs the transfer, which is why the thread-local meter finds
// the right fetch. Returning 0 lets the transfer go on; a nonzero value would abort it.
static int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    Transfer* t = (Transfer*)user;
    if (meter) {
        meter->now.store(now, std::memory_order_relaxed);
        meter->total.store(total, std::memory_order_relaxed);
    }
    if (!t->main || !download_progress) return 0;
    uint64_t now_ns = time_ns();
    // From the second second on, four times a second at most (showing it
    // presents a frame, which must not hold the transfer up).
    if (now_ns - t->start < 1000000000ull || now_ns - t->shown < 250000000ull) return 0;
    t->shown = now_ns;
    // Without a known total there is no percentage, and dividing by it would fail. With 1500000 of
    // 6000000 bytes the text shows 25%.
    if (total > 0)
        download_progress(va("Downloading %s\n%lld of %lld bytes (%d%%)", t->name, (long long)now, (long long)total,
                             (int)(now * 100 / total)));
    else download_progress(va("Downloading %s\n%lld bytes", t->name, (long long)now));
    return 0;
}

// Blocks until the transfer ends. The result is malloc'ed and has a zero byte after the data that
// length does not count, so text can be read as a C string. Null means failure, and an empty reply
// counts as one.
char* download(const char* address, size_t* length) {
    if (length) *length = 0;
    if (!address || !*address) return nullptr;
    static std::once_flag once;
    // Downloads may begin on two threads at once, and curl's global set-up must be done once
    // before the first handle.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* c = curl_easy_init();
    if (!c) return nullptr;
    Transfer t;
    t.main = std::this_thread::get_id() == main_thread;
    t.start = time_ns();
    t.name = basename_of(address);
    curl_easy_setopt(c, CURLOPT_URL, address);
    // Only the web: a catalogue line cannot make us read local files.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects have their own protocol list, so the restriction is repeated for them.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit above, this gives up when less than one byte per second arrives for
    // 30 seconds. There is no limit on the total time, so a slow but moving transfer can finish.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)max_reply);
    // Keeps curl from using signals for its timeouts, which is needed when transfers run on
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Orbelune/1.16");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // curl calls the progress function only when this is switched off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    if (rc != CURLE_OK || status >= 400 || t.too_big || t.body.empty()) {
        printfx("download %s failed: %s\n", address, t.too_big ? "reply too large" : curl_easy_strerror(rc));
        return nullptr;
    }
    char* out = (char*)malloc(t.body.size() + 1);
    if (!out) return nullptr;
    memcpy(out, t.body.data(), t.body.size());
    out[t.body.size()] = 0;
    if (length) *length = t.body.size();
    return out;
}

// ---------------------------------------------------------------------------
// the cache

// Adding to a title's archive: the old archive plus the new member is
// written under a temporary name, checked and renamed over the old one.
// One lock serialises the writers, so two members added at once both stay.
static std::mutex cache_lock;
// With the process id it makes each temporary name differ, between calls as well as between
// running copies of the program.
static std::atomic<unsigned> temp_serial;

static std::string temp_name(const std::string& near) {
    // Ends in ".zip" so that the member path "tmp/member" still names it.
    return near + va(".%d.%u.tmp.zip", (int)getpid(), temp_serial.fetch_add(1));
}

static bool cache_store(const char* cachepath, const void* data, size_t len) {
    const char* split = strstr(cachepath, ".zip/");
    if (!split) return false;
    std::string archive(cachepath, (size_t)(split - cachepath) + 4);
    std::string member = split + 5;
    std::string folder = archive.substr(0, archive.rfind('/'));
    std::lock_guard<std::mutex> hold(cache_lock);
    make_folder(".Orbelune");
    make_folder(folder.c_str());
    std::string tmp = temp_name(archive);
    bool ok = true;
    // An existing archive is copied first so that its members survive. If it cannot be read or
    // copied in full, ok turns false and the old file stays untouched.
    if (is_file(archive.c_str())) {
        size_t n = 0;
        char* old = readfile(archive.c_str(), &n);
        FILE* f = old ? fopen(tmp.c_str(), "wb") : nullptr;
        ok = f && fwrite(old, 1, n, f) == n;
        // fclose writes out what is still buffered, so a full disk may show only here. It stands
        // first in the expression so that the file is closed even when ok is already false.
        if (f) ok = fclose(f) == 0 && ok;
        free(old);
    }
    if (ok) ok = zipme((tmp + "/" + member).c_str(), data, len) == 1;
    if (ok) {
        // The new archive must hold the member before it replaces the old one.
        zip_t* z = zip_open(tmp.c_str(), "r");
        ok = z && zip_find(z, member.c_str()) >= 0 && zip_size(z, zip_find(z, member.c_str())) == len;
        if (z) zip_close(z);
    }
    // The temporary file lies in the same folder, so rename replaces the archive in one step and a
    // reader opens either the old or the new one, which is why cache_read takes no lock.
    if (ok) ok = rename(tmp.c_str(), archive.c_str()) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        printfx("cannot store %s in the cache\n", cachepath);
    }
    return ok;
}

// The member of that exact name (names may hold "*" or "@").
static char* cache_read(const char* cachepath, size_t* length) {
    const char* split = strstr(cachepath, ".zip/");
    if (!split) return nullptr;
    std::string archive(cachepath, (size_t)(split - cachepath) + 4);
    zip_t* z = zip_open(archive.c_str(), "r");
    if (!z) return nullptr;
    int i = zip_find(z, split + 5);
    char* data = i >= 0 ? zip_extract(z, i) : nullptr;
    if (data) *length = zip_size(z, i);
    zip_close(z);
    return data;
}

// Matches data starting with "<!", as in an HTML doctype. Such a page can arrive with a success
// status, which download accepts.
static bool is_error_page(const char* data, size_t len) { return len > 2 && data[0] == '<' && data[1] == '!'; }

// The bytes of the last background fetch, until a download of that path takes them.
static std::mutex kept_lock;
static std::string kept_path;
// Owned by this slot; null means the slot is empty. kept_lock guards path, data and length
// together.
static char* kept_data;
static size_t kept_len;

// Hands the bytes over to the caller, so a second request for the same path finds the slot empty
// and goes on to the cache.
static char* take_kept(const char* path, size_t* length) {
    std::lock_guard<std::mutex> hold(kept_lock);
    if (!kept_data || kept_path != path) return nullptr;
    char* data = kept_data;
    if (length) *length = kept_len;
    kept_data = nullptr;
    kept_path.clear();
    return data;
}

char* zxdb_download(const char* path, size_t* length, const record_view* view) {
    if (length) *length = 0;
    if (!path || !*path) return nullptr;
    // The slot comes first because it also serves files that have no cache path or could not be
    // stored.
    if (char* data = take_kept(path, length)) return data;
    const char* cp = zxdb_cache_path(view, path);
    std::string cachepath = cp ? cp : "";
    if (!cachepath.empty()) {
        size_t n = 0;
        if (char* data = cache_read(cachepath.c_str(), &n)) {
            if (length) *length = n;
            return data;
        }
    }
    std::string address = zxdb_address(path);
    size_t n = 0;
    char* data = download(address.c_str(), &n);
    if (!data) return nullptr;
    // Checked before storing, as a cached error page would be returned on every later request.
    if (is_error_page(data, n)) {
        printfx("download %s: an error page\n", address.c_str());
        free(data);
        return nullptr;
    }
    if (!cachepath.empty()) cache_store(cachepath.c_str(), data, n);  // a failure keeps the bytes for this run
    if (length) *length = n;
    return data;
}

// Tells whether zxdb_download would do without the network. It follows the same order, slot and
// then archive, but only looks the member up and extracts nothing.
bool zxdb_at_hand(const char* path, const record_view* view) {
    if (!path || !*path) return true;  // nothing to fetch: the download fails at once
    {
        std::lock_guard<std::mutex> hold(kept_lock);
        if (kept_data && kept_path == path) return true;
    }
    const char* cp = zxdb_cache_path(view, path);
    if (!cp) return false;
    std::string cachepath = cp;
    const char* split = strstr(cachepath.c_str(), ".zip/");
    if (!split) return false;
    std::string archive(cachepath.c_str(), (size_t)(split - cachepath.c_str()) + 4);
    zip_t* z = zip_open(archive.c_str(), "r");
    if (!z) return false;
    bool found = zip_find(z, split + 5) >= 0;
    zip_close(z);
    return found;
}

// ---------------------------------------------------------------------------
// the background fetch

namespace {
// Hand-over goes by state: in 0 and 2 the fields belong to the main loop's side, in 1 the worker
// fills data and len. path, name and view do not change while it runs, so they can be read without
// a lock.
struct background_fetch {
    // Must be joined before it is assigned again, because assigning to a joinable std::thread ends
    // the process.
    std::thread thread;
    std::atomic<int> state{0};  // 0 idle, 1 running, 2 ended (result set)
    fetch_meter meter;
    std::string path, name;
    record_view view{};
    char* data = nullptr;
    size_t len = 0;
};
}  // namespace

// Never destroyed: a fetch still running at exit is left to the process's end.
static background_fetch& fetching = *new background_fetch;

static void fetch_thread(background_fetch* f) {
    meter = &f->meter;
    size_t n = 0;
    char* data = zxdb_download(f->path.c_str(), &n, &f->view);
    meter = nullptr;
    f->data = data;
    f->len = n;
    // Comes last: the release store pairs with the acquire loads, so whoever sees 2 also sees data
    // and len.
    f->state.store(2, std::memory_order_release);
}

// Starts the single background fetch. False for an empty path, while one is running, and also
// while an ended one has not yet been collected by zxdb_fetch_poll.
bool zxdb_fetch_start(const char* path, const record_view* view) {
    if (!path || !*path || fetching.state.load(std::memory_order_acquire) != 0) return false;
    if (fetching.thread.joinable()) fetching.thread.join();  // ended and reported: returns at once
    fetching.path = path;
    fetching.name = basename_of(path);
    // The fetch keeps a record view of its own, and the one from the previous fetch is released
    // before a new one is built.
    zxdb_free(&fetching.view);
    fetching.view = record_view{};
    if (view && view->slot[0]) zxdb_new(&fetching.view, view->slot[0]);
    fetching.meter.now.store(0);
    fetching.meter.total.store(0);
    fetching.data = nullptr;
    fetching.len = 0;
    // Set before the thread exists; done afterwards, it could overwrite the 2 of a worker that
    // ended quickly, and the result would never be collected.
    fetching.state.store(1, std::memory_order_release);
    printfx("fetching %s in the background\n", path);
    fetching.thread = std::thread(fetch_thread, &fetching);
    return true;
}

// False unless a fetch is running, and then the outputs are left as they were.
bool zxdb_fetch_progress(const char** name, int64_t* now, int64_t* total) {
    if (fetching.state.load(std::memory_order_acquire) != 1) return false;
    if (name) *name = fetching.name.c_str();
    if (now) *now = fetching.meter.now.load(std::memory_order_relaxed);
    if (total) *total = fetching.meter.total.load(std::memory_order_relaxed);
    return true;
}

// Passes of the main loop seen while the fetch ran, and the longest gap between two.
static int fetch_frames;
// Both in nanoseconds; fetch_last is 0 until the first pass of a fetch has been seen.
static uint64_t fetch_last, fetch_longest;

// Collects an ended fetch once: 1 for success, -1 for failure, 0 when there is nothing to collect.
int zxdb_fetch_poll(void) {
    if (fetching.state.load(std::memory_order_acquire) != 2) return 0;
    if (fetching.thread.joinable()) fetching.thread.join();  // it has ended: returns at once
    int result = fetching.data ? 1 : -1;
    if (fetching.data) {
        std::lock_guard<std::mutex> hold(kept_lock);
        // Bytes of an earlier fetch that nobody took are released here. A failed fetch leaves the
        // slot as it is.
        free(kept_data);
        kept_data = fetching.data;
        kept_len = fetching.len;
        kept_path = fetching.path;
    }
    fetching.data = nullptr;
    printfx("background fetch of %s %s: %d frames ran meanwhile, the longest took %.1f ms\n", fetching.path.c_str(),
            result > 0 ? "done" : "failed", fetch_frames, fetch_longest / 1e6);
    fetch_frames = 0, fetch_last = fetch_longest = 0;
    // Only now may a new fetch start, since that overwrites the path and counters used above.
    fetching.state.store(0, std::memory_order_release);
    return result;
}

static std::function<void(bool)> fetched_then;

// Returns 0 when the bytes are at hand, and the caller goes on by itself without then being
// called. 1 means a fetch has started and then will be called later from zxdb_fetch_frame. -1
// means another fetch or callback is pending, and then is dropped.
int zxdb_fetch_first(const char* path, const record_view* view, std::function<void(bool)> then) {
    if (zxdb_at_hand(path, view)) return 0;
    if (fetched_then || !zxdb_fetch_start(path, view)) return -1;
    fetched_then = std::move(then);
    return 1;
}

// The same for a catalogue handle, which starts with "#". Other names give 0, so the caller loads
// them directly.
int zxdb_fetch_first2(const char* handle, std::function<void(bool)> then) {
    if (!handle || handle[0] != '#') return 0;
    const char* kind = nullptr;
    record_view* view = zxdb_handle2(handle, &kind);
    const char* url = view ? zxdb_url(kind, view) : nullptr;
    if (!url) return 0;  // nothing to fetch: the load fails as before
    std::string path = url;
    return zxdb_fetch_first(path.c_str(), view, std::move(then));
}

// Called while a fetch runs, it also measures the gaps between calls for the log line of
// zxdb_fetch_poll. It does not collect the result.
bool zxdb_fetch_ended(void) {
    int state = fetching.state.load(std::memory_order_acquire);
    if (state == 1) {
        uint64_t now = time_ns();
        // The first pass has no predecessor, so it only sets the starting time.
        if (fetch_last && now - fetch_last > fetch_longest) fetch_longest = now - fetch_last;
        fetch_last = now;
        fetch_frames++;
    }
    return state == 2;
}

void zxdb_fetch_frame(void) {
    int ended = zxdb_fetch_poll();
    if (!ended) return;
    std::function<void(bool)> then = std::move(fetched_then);
    // Cleared before the call so that the callback can itself start the next fetch;
    // zxdb_fetch_first refuses while a callback is stored.
    fetched_then = nullptr;
    if (then) then(ended > 0);
}

char* zxdb_download2(const char* handle, size_t* length) {
    if (length) *length = 0;
    const char* kind = nullptr;
    record_view* view = zxdb_handle2(handle, &kind);
    if (!view) return nullptr;
    const char* url = zxdb_url(kind, view);
    if (!url) return nullptr;
    std::string path = url;
    return zxdb_download(path.c_str(), length, view);
}

// Like zxdb_download2, but on success it also gives the file name as a strdup'ed string for the
// caller to free.
char* zxdb_fetch_media(const char* handle, size_t* length, char** name) {
    if (length) *length = 0;
    if (name) *name = nullptr;
    const char* kind = nullptr;
    record_view* view = zxdb_handle2(handle, &kind);
    const char* url = view ? zxdb_url(kind, view) : nullptr;
    if (!url) return nullptr;
    std::string path = url;
    char* data = zxdb_download(path.c_str(), length, view);
    if (data && name) *name = strdup(basename_of(path.c_str()));
    return data;
}

// Peels gzip, RAR and ZIP layers until the data starts with none of their signatures, then returns
// 1. A ZIP holding a gzip file takes two rounds, and the third finds plain data. On 0, *bytes
// still holds the last layer reached and remains the caller's.
int zxdb_unpack2(char** bytes, size_t* length) {
    if (!bytes || !length) return 0;
    for (int depth = 0;; ++depth) {
        const uint8_t* b = (const uint8_t*)*bytes;
        size_t len = *length;
        if (!b) return 0;
        bool gz = len > 3 && b[0] == 0x1F && b[1] == 0x8B && b[2] == 8;
        bool rar = len > 4 && !memcmp(b, "Rar!", 4);
        bool zip = (len > 4 && !memcmp(b, "PK\3\4", 4)) || (len > 8 && !memcmp(b, "PK00PK\3\4", 8));
        if (!gz && !rar && !zip) return 1;
        // Up to eight layers are removed; data still wrapped after that counts as a failure.
        if (depth >= 8) return 0;  // wrappers without end
        char* out = nullptr;
        size_t n = 0;
        if (gz) out = gunzip(b, len, &n);
        else if (rar) out = unrar_mem(b, len, &n);
        else {
            make_folder(".Orbelune");
            // zip_open takes a path, so the bytes go through a temporary file. mkstemp fills in
            // the X's with a unique name.
            char tmp[] = ".Orbelune/$$download2-XXXXXX";
            int fd = mkstemp(tmp);
            if (fd < 0) return 0;
            bool ok = write(fd, b, len) == (ssize_t)len;
            ok = close(fd) == 0 && ok;
            if (ok)
                if (zip_t* z = zip_open(tmp, "r")) {
                    // Takes the first member that can be extracted; one that fails is passed over
                    // for the next.
                    for (int i = 0; i < zip_count(z) && !out; ++i)
                        if (zip_file(z, i) && strmatchi(zip_name(z, i), "*")) {
                            out = zip_extract(z, i);
                            n = out ? zip_size(z, i) : 0;
                        }
                    zip_close(z);
                }
            unlink(tmp);
        }
        if (!out) return 0;
        // The old layer is freed only once the new one exists, as b points into it during
        // unpacking.
        free(*bytes);
        *bytes = out;
        *length = n;
    }
}

void visit(const char* url) {
    if (!url || !*url) return;
    // "entry/1234" and other paths name pages of the catalogue's web site.
    std::string address = url;
    // Without a scheme the text is a path on the archive host: "entry/1234" gets a slash in front,
    // "/entry/1234" keeps its own.
    if (address.find("://") == std::string::npos) {
        std::string host = archive_host();
        while (!host.empty() && host.back() == '/') host.pop_back();
        address = host + (address[0] == '/' ? "" : "/") + address;
    }
    // Only web pages: an argument from outside cannot make xdg-open run a file.
    if (!strbegi(address.c_str(), "https://") && !strbegi(address.c_str(), "http://")) {
        printfx("not a web address: %s\n", url);
        return;
    }
    const char* argv[] = {"xdg-open", address.c_str(), nullptr};
    run_program(argv);
}

// ---------------------------------------------------------------------------
// flags

static const char* fav_path = ".Orbelune/Orbelune.fav";
static std::mutex flags_lock;
// 65536 words indexed by title id. Null means not loaded yet.
static uint16_t* flags;

// Needs flags_lock held by the caller, and so does save_locked. The mutex is not recursive, so
// neither may call the cache_ functions below.
static void load_locked() {
    if (flags) return;
    flags = (uint16_t*)calloc(65536, 2);
    if (!flags) return;
    size_t n = 0;
    char* data = readfile(fav_path, &n);
    // Without a readable file the table stays all zero, meaning no flags.
    if (!data) return;
    if (n != 131072) printfx("%s is %zu bytes, not 131072: read as far as it goes\n", fav_path, n);
    // A short file leaves the remaining words zero, an odd last byte is dropped, and anything
    // beyond 131072 bytes is ignored.
    size_t words = n / 2 < 65536 ? n / 2 : 65536;
    const uint8_t* b = (const uint8_t*)data;
    // Low byte first whatever the machine's own order: the bytes 34 12 (hex) give 0x1234.
    // save_locked writes the same layout.
    for (size_t i = 0; i < words; ++i) flags[i] = (uint16_t)(b[2 * i] | b[2 * i + 1] << 8);
    free(data);
}

static void save_locked() {
    if (!flags) return;
    uint8_t* out = (uint8_t*)malloc(131072);
    if (!out) return;
    for (size_t i = 0; i < 65536; ++i) out[2 * i] = (uint8_t)flags[i], out[2 * i + 1] = (uint8_t)(flags[i] >> 8);
    make_folder(".Orbelune");
    if (!writefile(fav_path, out, 131072)) printfx("cannot write %s\n", fav_path);
    free(out);
}

void cache_load(void) {
    std::lock_guard<std::mutex> hold(flags_lock);
    load_locked();
}

void cache_save(void) {
    std::lock_guard<std::mutex> hold(flags_lock);
    load_locked();
    save_locked();
}

// Ids outside 0 to 65535 read as 0, like a title without flags.
uint16_t cache_get(int id) {
    std::lock_guard<std::mutex> hold(flags_lock);
    load_locked();
    return flags && id >= 0 && id < 65536 ? flags[id] : 0;
}

void cache_set(int id, uint16_t word) {
    std::lock_guard<std::mutex> hold(flags_lock);
    load_locked();
    // An unchanged word ends here, which spares rewriting the whole file; a real change is written
    // at once.
    if (!flags || id < 0 || id >= 65536 || flags[id] == word) return;
    flags[id] = word;
    save_locked();
}

// Drops the table from memory without saving; the next access reads the file again.
void cache_forget(void) {
    std::lock_guard<std::mutex> hold(flags_lock);
    free(flags);
    flags = nullptr;
}
