// The ZXDB catalogue: loading, the name index, search keys, record views,
// download paths and the model a title needs.
#include "library/zxdb.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "app/util.h"
#include "media/archives.h"

// Turns the decompressed catalogue text into records that can be found by name or id, and answers
// questions about a found record. Loading runs from zxdb_init through zxdb_initmem and zxdb_build
// to zxdb_install, which puts the bucket arrays in place before it sets the loaded flag that
// searches test. Bucket values point straight into the catalogue text, so that text has to outlive
// them. A search turns a file name into a wildcard pattern, ranks the matching keys and copies the
// winning record into a record_view. Paths, model, credits and genre are then read from the slots
// of that view.
record_view ZXDB, ZXDB2;
// Keys and values are parallel arrays. A value is the start of a record in the catalogue text, and
// several keys may share one value.
zxdb_bucket zxdb2[ZXDB_BUCKETS];

static char* zxdb_alloc;  // the decompressed catalogue text, kept until exit
static std::atomic<bool> loaded;
// Claimed by the first zxdb_initmem that gets going and given back only when its build fails, so
// two loads cannot run at once.
static std::atomic<bool> loading;

// Per bucket, the key indexes in case-insensitive key order: a pattern with a
// literal start only visits the keys that begin with it.
static std::vector<uint32_t> sorted[ZXDB_BUCKETS];

// A catalogue indexed apart from the one in use (on the importer's thread),
// put in place by zxdb_install on the main thread.
struct zxdb_index {
    char* text;
    zxdb_bucket buckets[ZXDB_BUCKETS];
    std::vector<uint32_t> sorted[ZXDB_BUCKETS];
};

// Keys live in large blocks that are never freed; each thread fills its own.
static char* key_copy(const char* s, size_t n) {
    static thread_local char* block;
    static thread_local size_t left;
    // A key takes its length plus a zero from the current block. When it does not fit, a new block
    // of 1 MiB, or more for a longer key, is started and the rest of the old one is left unused.
    if (n + 1 > left) {
        size_t size = std::max<size_t>(n + 1, 1 << 20);
        block = (char*)malloc(size);
        if (!block) return nullptr;
        left = size;
    }
    char* out = block;
    memcpy(out, s, n);
    out[n] = 0;
    block += n + 1;
    left -= n + 1;
    return out;
}

int zxdb_bucket_of(const char* key) {
    if (!key) return 26;
    if (key[0] == '#') return 27;
    int c = (unsigned char)key[0];
    // A key that starts with a non-ASCII byte is filed under the first byte of its romanized form,
    // so that it shares a letter bucket with plain spellings.
    if (c >= 0x80) {
        const char* r = romanize(key);
        c = r ? (unsigned char)r[0] : 0;
    }
    if (isalpha(c)) return toupper(c) - 'A';
    return 26;
}

static void insert(zxdb_bucket* buckets, const char* key, size_t n, const char* value) {
    if (!n) return;
    int b = zxdb_bucket_of(key);
    zxdb_bucket& k = buckets[b];
    // Grows by half and keeps a spare entry: an empty bucket gets room for 2 keys, the second key
    // raises that to 4, the fourth to 7.
    if (k.count + 1 >= k.capacity) {
        int cap = (int)(k.capacity * 1.5) + 1;
        if (cap < k.count + 2) cap = k.count + 2;
        char** keys = (char**)realloc(k.keys, sizeof(char*) * cap);
        if (!keys) return;
        // Each array is stored as soon as it has moved, because realloc has released the old
        // block. If the second realloc fails, the old capacity still holds for both arrays.
        k.keys = keys;
        const char** values = (const char**)realloc(k.values, sizeof(char*) * cap);
        if (!values) return;
        k.values = values;
        k.capacity = cap;
    }
    char* copy = key_copy(key, n);
    if (!copy) return;
    k.keys[k.count] = copy;
    // The value is not copied. Its address also serves as the identity of the record when
    // zxdb_search_by_name compares two matches.
    k.values[k.count] = value;
    k.count++;
}

bool zxdb_loaded(void) { return loaded.load(std::memory_order_acquire); }

// Counts keys, not titles: one record can add its id, title, alias and romanized title. 0 until a
// catalogue is loaded.
int zxdb_count(void) {
    int n = 0;
    if (!zxdb_loaded()) return 0;
    for (auto& b : zxdb2) n += b.count;
    return n;
}

// Field i (0-based) of a head line: start and length.
static const char* field(const char* line, const char* end, int i, size_t* n) {
    const char* p = line;
    for (; i > 0; --i) {
        const char* bar = (const char*)memchr(p, '|', (size_t)(end - p));
        // With too few bars the result is end with length 0, which callers can still turn into an
        // empty string.
        if (!bar) {
            *n = 0;
            return end;
        }
        p = bar + 1;
    }
    const char* bar = (const char*)memchr(p, '|', (size_t)(end - p));
    *n = (size_t)((bar ? bar : end) - p);
    return p;
}

// Cuts the text in place into zero-terminated records, each a head line with its credit and
// download lines, and files every record under up to four keys. The newlines inside a record stay,
// since zxdb_new splits on them later.
static void index_text(zxdb_index* x, char* text, size_t len) {
    char* p = text;
    char* end = text + len;
    while (p < end) {
        // The head line.
        char* head = p;
        char* eol = (char*)memchr(p, '\n', (size_t)(end - p));
        char* line_end = eol ? eol : end;
        char* last_end = line_end;  // end of the record's last line
        p = eol ? eol + 1 : end;
        // Credit and download lines belong to it.
        while (p < end && (*p == '@' || *p == '/')) {
            eol = (char*)memchr(p, '\n', (size_t)(end - p));
            last_end = eol ? eol : end;
            p = eol ? eol + 1 : end;
        }
        if (last_end > head && last_end[-1] == '\r') last_end--;
        // p has already moved past this newline, so overwriting it does not disturb the scan. A
        // last record without a newline ends at end, where nothing is written; the buffer must
        // supply that zero itself.
        if (last_end < end) *last_end = 0;
        char* head_end = line_end;
        if (head_end > head && head_end[-1] == '\r') head_end--;
        // Credit and download lines that followed the empty head are skipped along with it.
        if (head_end == head) continue;  // an empty line
        size_t n;
        const char* id = field(head, head_end, 0, &n);
        if (n) {
            std::string key(1, '#');
            key.append(id, n);
            insert(x->buckets, key.c_str(), key.size(), head);
        }
        const char* title = field(head, head_end, 2, &n);
        // Fields are not zero-terminated inside the text, so the title is copied before it goes to
        // functions that expect a C string. An empty title adds no key, as insert ignores length
        // 0.
        std::string t(title, n);
        insert(x->buckets, t.c_str(), n, head);
        const char* alias = field(head, head_end, 3, &n);
        if (n) insert(x->buckets, std::string(alias, n).c_str(), n, head);
        const char* roman = romanize(t.c_str());
        if (roman && strcmp(roman, t.c_str())) insert(x->buckets, roman, strlen(roman), head);
    }
    for (int b = 0; b < ZXDB_BUCKETS; ++b) {
        zxdb_bucket& k = x->buckets[b];
        std::vector<uint32_t>& order = x->sorted[b];
        order.resize((size_t)k.count);
        for (int i = 0; i < k.count; ++i) order[(size_t)i] = (uint32_t)i;
        // Only the order list is sorted; keys and values stay in catalogue order, which breaks
        // ties in searches. The comparison must ignore case just as the binary search in
        // zxdb_search_by_name does.
        std::sort(order.begin(), order.end(),
                  [&](uint32_t x, uint32_t y) { return strcasecmp(k.keys[x], k.keys[y]) < 0; });
    }
}

// The catalogue text of a gzip or RAR image, indexed; null when it does not decompress.
zxdb_index* zxdb_build(const void* blob, size_t len) {
    const uint8_t* b = (const uint8_t*)blob;
    char* text = nullptr;
    size_t n = 0;
    if (!b || !len) return nullptr;
    // The format is told by its first bytes, 1F 8B 08 for gzip with deflate or "Rar!"; anything
    // else, plain text included, gives null.
    if (len > 3 && b[0] == 0x1F && b[1] == 0x8B && b[2] == 8) text = gunzip(b, len, &n);
    else if (len > 4 && !memcmp(b, "Rar!", 4)) text = unrar_mem(b, len, &n);
    if (!text) return nullptr;
    zxdb_index* x = new zxdb_index{};
    x->text = text;
    index_text(x, text, n);
    return x;
}

// A catalogue loaded before keeps its text and keys (lists and records made
// from it may still point there); only its bucket arrays are released.
void zxdb_install(zxdb_index* x) {
    if (!x) return;
    bool replacing = zxdb_loaded();
    for (int b = 0; b < ZXDB_BUCKETS; ++b) {
        if (replacing) {
            free(zxdb2[b].keys);
            free(zxdb2[b].values);
        }
        zxdb2[b] = x->buckets[b];
        // The swap leaves the previous order list in x, and deleting x releases it.
        sorted[b].swap(x->sorted[b]);
    }
    static auto* retired = new std::vector<char*>;  // catalogues replaced while the program ran
    if (zxdb_alloc) retired->push_back(zxdb_alloc);
    zxdb_alloc = x->text;
    delete x;
    // Set here too for a catalogue installed without zxdb_initmem, so that a later zxdb_initmem is
    // turned away.
    loading = true;
    // Comes after the buckets and order lists are filled: the release pairs with the acquire in
    // zxdb_loaded, so a thread that sees true on the first load also sees the finished index.
    loaded.store(true, std::memory_order_release);
    printfx("%d ZXDB entries\n", zxdb_count());
}

int zxdb_initmem(const void* blob, size_t len) {
    // The exchange stands last so that a call refused for another reason does not claim the flag.
    // A refusal and a failed build both return 0.
    if (zxdb_loaded() || !blob || !len || loading.exchange(true)) return 0;
    zxdb_index* x = zxdb_build(blob, len);
    if (!x) {
        loading = false;
        alert("cannot uncompress .db file");
        return 0;
    }
    zxdb_install(x);
    return 1;
}

int zxdb_init(const char* path) {
    // A missing file is not an error and returns 1, so 1 does not prove that a catalogue is
    // present; zxdb_loaded tells that.
    if (!path || !is_file(path)) return 1;
    size_t len = 0;
    char* data = readfile(path, &len);
    if (!data) return 0;
    int ok = zxdb_initmem(data, len);
    free(data);
    return ok;
}

// ---------------------------------------------------------------------------
// record views

static bool type_listed(int code) {
    // 0 is also the code zxdb_new passes for a line whose third field does not start with a digit,
    // so such lines are kept.
    static const int codes[] = {0, 1, 2, 4, 5, 6, 7, 8, 10, 11, 17, 18, 22, 23, 27, 28, 29, 30, 31, 33, 59, 63, 67, 74};
    for (int c : codes)
        if (c == code) return true;
    return false;
}

void zxdb_free(record_view* view) {
    if (!view) return;
    // Only slots 0 and 1 own memory; the others point into slot 1. The view must be zeroed or
    // filled by zxdb_new beforehand, and clearing it afterwards makes a second call harmless.
    free(view->slot[0]);
    free(view->slot[1]);
    memset(view, 0, sizeof *view);
}

// Slot 0 keeps the record whole while slot 1 is cut into lines and fields. The view is released
// first, so text must not point into that same view.
bool zxdb_new(record_view* view, const char* text) {
    zxdb_free(view);
    if (!text) return false;
    view->slot[0] = strdup(text);
    view->slot[1] = strdup(text);
    if (!view->slot[0] || !view->slot[1]) {
        zxdb_free(view);
        return false;
    }
    char* p = view->slot[1];
    int credits = 0, downloads = 0;
    for (bool first = true; *p; first = false) {
        char* line = p;
        char* eol = strchr(p, '\n');
        p = eol ? eol + 1 : p + strlen(p);
        if (eol) *eol = 0;
        size_t n = strlen(line);
        if (n && line[n - 1] == '\r') line[--n] = 0;
        if (first) {
            char* f = line;
            for (int i = 0; i < 9; ++i) {
                view->slot[ZXDB_HEAD + i] = f;
                char* bar = strchr(f, '|');
                if (!bar) {
                    for (int j = i + 1; j < 9; ++j) view->slot[ZXDB_HEAD + j] = f + strlen(f);
                    break;
                }
                // The ninth field is not cut, so it keeps any further bars. When the head has
                // fewer fields, the missing ones point at its closing zero and read as empty
                // strings instead of null.
                if (i < 8) *bar = 0, f = bar + 1;
            }
        } else if (line[0] == '@') {
            if (credits < ZXDB_MAX_CREDITS) view->slot[ZXDB_CREDITS + credits++] = line + 1;
        } else if (line[0] == '/') {
            // Lines beyond the limit and PDF files are left out, so download numbers count only
            // the kept lines.
            if (downloads >= ZXDB_MAX_DOWNLOADS || strendi(va("%.*s", (int)strcspn(line, "|"), line), ".pdf"))
                continue;
            // The type code is the third field.
            const char* f = strchr(line, '|');
            f = f ? strchr(f + 1, '|') : nullptr;
            // For "/pub/a.tap|0|8|T" f stands on the second bar and the code is 8.
            int code = f && isdigit((unsigned char)f[1]) ? atoi(f + 1) : 0;
            if (type_listed(code)) view->slot[ZXDB_DOWNLOADS + downloads++] = line;
        }
    }
    if (!view->slot[ZXDB_HEAD])  // an empty text: empty fields
        for (int j = 0; j < 9; ++j) view->slot[ZXDB_HEAD + j] = view->slot[1];
    return true;
}

// Sort order for records, best first: those with a non-empty fifth field come before the rest,
// then the higher seventh field wins. Scores of 7.5 for a and 8.25 for b give 75, which puts b
// first; a difference under 0.01 counts as equal.
int zxdb_compare(const char* a, const char* b) {
    auto brand = [](const char* t) {
        size_t n;
        // A record holds several lines, so the fields are looked up in the head line only.
        const char* end = t + strcspn(t, "\r\n");
        field(t, end, 4, &n);
        return n != 0;
    };
    auto score = [](const char* t) {
        size_t n;
        const char* end = t + strcspn(t, "\r\n");
        const char* s = field(t, end, 6, &n);
        return n ? strtod(std::string(s, n).c_str(), nullptr) : 0.0;
    };
    bool pa = brand(a), pb = brand(b);
    if (pa != pb) return pa ? -1 : 1;
    // Scores come from the catalogue file: keep odd ones ("inf", "nan") in range.
    double d = (score(b) - score(a)) * 100;
    if (d != d) return 0;
    if (d > 1e9) return 1000000000;
    if (d < -1e9) return -1000000000;
    return (int)d;
}

// ---------------------------------------------------------------------------
// lookups

bool zxdb_search_by_name(record_view* view, const char* key, bool any) {
    zxdb_free(view);
    if (!key || !*key || !loaded) return false;
    if (key[0] != '#') printfx("%s\n", key);
    std::vector<std::pair<int, int>> found;  // bucket, index
    // Length of the part before the first wildcard: 5 for "MANIC*". With 0 the whole bucket is
    // tried against the pattern.
    size_t lit = strcspn(key, "*?");
    auto scan = [&](int b) {
        const zxdb_bucket& k = zxdb2[b];
        const std::vector<uint32_t>& order = sorted[b];
        size_t lo = 0, hi = order.size();
        if (lit) {
            // The keys that begin with the literal start, without regard to case.
            auto less = [&](uint32_t i, const char*) { return strncasecmp(k.keys[i], key, lit) < 0; };
            auto more = [&](const char*, uint32_t i) { return strncasecmp(k.keys[i], key, lit) > 0; };
            lo = (size_t)(std::lower_bound(order.begin(), order.end(), key, less) - order.begin());
            hi = (size_t)(std::upper_bound(order.begin() + (long)lo, order.end(), key, more) - order.begin());
        }
        size_t first = found.size();
        for (size_t j = lo; j < hi; ++j)
            if (strmatchi(k.keys[order[j]], key)) found.push_back({b, (int)order[j]});
        // Matches were collected alphabetically; going back to catalogue order lets the stable
        // sort below leave equally ranked records in that order.
        std::sort(found.begin() + (long)first, found.end());  // back to index order
    };
    // A pattern starting with "*" can match a key in any bucket, while a literal first character
    // confines the matches to one.
    if (key[0] == '*')
        for (int b = 0; b < ZXDB_BUCKETS; ++b) scan(b);
    else scan(zxdb_bucket_of(key));
    if (found.empty()) return false;
    std::stable_sort(found.begin(), found.end(), [](const std::pair<int, int>& x, const std::pair<int, int>& y) {
        return zxdb_compare(zxdb2[x.first].values[x.second], zxdb2[y.first].values[y.second]) < 0;
    });
    const char* winner = nullptr;
    const char* v0 = zxdb2[found[0].first].values[found[0].second];
    // Without any, the match must be unambiguous: a single key, or two keys of the same record,
    // such as title and alias. Other results are refused, whatever their ranking.
    if (found.size() == 1 || any) winner = v0;
    else if (found.size() == 2 && zxdb2[found[1].first].values[found[1].second] == v0) winner = v0;
    if (!winner) return false;
    return zxdb_new(view, winner);
}

static void cut_at(std::string& s, const char* what) {
    size_t at = s.find(what);
    if (at != std::string::npos) s.resize(at);
}

// Builds a search pattern from a file name: "games/ManicMiner(1983).tap" loses its folder,
// extension and bracket, gets a star at the word border and ends as "MANIC*MINER". Null and names
// with non-ASCII bytes give an empty key.
const char* zxdb_key(const char* name, bool strict) {
    if (!name) return "";
    for (const char* p = name; *p; ++p)
        if ((unsigned char)*p >= 128) return "";
    const char* base = name;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    std::string s = base;
    // Extensions: a dot and three or two characters without another dot.
    while (s.size() > 4) {
        // Runs until no extension is left, so "GAME.TAP.ZIP" becomes "GAME.TAP" and then "GAME".
        // Names of four characters or fewer are left alone.
        size_t n = s.size();
        if (s[n - 4] == '.' && s.find('.', n - 3) == std::string::npos) s.resize(n - 4);
        else if (s[n - 3] == '.' && s.find('.', n - 2) == std::string::npos) s.resize(n - 3);
        else break;
    }
    cut_at(s, " (");
    cut_at(s, "(");
    std::string t;
    for (size_t i = 0; i < s.size(); ++i) {
        t += s[i];
        if (i + 1 < s.size()) {
            unsigned char c = (unsigned char)s[i], d = (unsigned char)s[i + 1];
            // Must happen before the upper-casing below, which would hide the word borders:
            // "JetPac2" becomes "Jet*Pac*2".
            if ((islower(c) && isupper(d)) || (isalpha(c) && isdigit(d))) t += '*';
        }
    }
    for (char& c : t) c = (char)toupper((unsigned char)c);
    size_t a = t.find_first_not_of(' ');
    t = a == std::string::npos ? "" : t.substr(a);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    for (size_t at; (at = t.find("  ")) != std::string::npos;) t.erase(at, 1);
    static const char* const articles[][2] = {{", THE", "THE "}, {", LOS", "LOS "}, {", LAS", "LAS "},
                                              {", EL", "EL "},   {", LA", "LA "},   {", IL", "IL "},
                                              {", A", "A "},     {", O", "O "}};
    // A trailing article moves to the front, "HOBBIT, THE" to "THE HOBBIT". This has to precede
    // the strict cut, which would drop everything from the comma on.
    for (auto& r : articles) {
        size_t n = strlen(r[0]);
        if (t.size() >= n && !t.compare(t.size() - n, n, r[0])) {
            t = r[1] + t.substr(0, t.size() - n);
            break;
        }
    }
    if (strict) {
        size_t cut = t.size();
        // A separator that is absent gives npos, which the minimum ignores, so the earliest one
        // present wins.
        for (const char* w : {"_-_", " - ", ",", ":"}) cut = std::min(cut, t.find(w));
        // A dash right after a digit also ends a strict key: "GAME 2-EXTRA" becomes "GAME 2".
        for (size_t i = 1; i < t.size(); ++i)
            if (t[i] == '-' && isdigit((unsigned char)t[i - 1])) {
                cut = std::min(cut, i);
                break;
            }
        t.resize(std::min(cut, t.size()));
    }
    static const char* const suffixes[] = {
        " TAPE 1",   " PART 1",  " TAPE 2",     " SIDE 2",      " SIDE 1",       " EXPERT",
        " STANDARD", " DEMONSTRATOR", " BUGFIX", " SIDEA-V2",   " SIDEA-V1",     " MEDIUM CASE",
        " SMALL CARDBOARD CASE", " SMALL CASE", " RELEASE 3", " RELEASE 2", " RELEASE 1", " SIDEB-V2",
        " SIDEB-V1", " SIDE B",  " SIDE A",     " PART II",     " PART 2"};
    // Cuts at the first place the words occur, not just at the end, and drops all that follows.
    for (const char* w : suffixes) cut_at(t, w);
    // Blanks and most punctuation become wildcards, so "JET SET WILLY" turns into "JET*SET*WILLY"
    // and matches titles punctuated differently.
    for (char& c : t) {
        if (c == '-') c = '*';
        if (!isalnum((unsigned char)c) && !strchr("!'.*&", c)) c = '*';
    }
    for (const char* w : {"*48K", "*128K", "*48", "*128"}) {
        size_t at = t.find(w);
        if (at != std::string::npos) {
            // The star before the memory size is kept, so "GAME*48K" becomes the open pattern
            // "GAME*".
            t.resize(at + 1);
            break;
        }
    }
    return va("%s", t.c_str());
}

bool zxdb_search(record_view* view, const char* name, bool any) {
    zxdb_free(view);
    if (!name || !loaded) return false;
    // atoi stops at a second "#", so "#1234#5" looks up the key "#1234".
    if (name[0] == '#') return zxdb_search_by_name(view, va("#%d", atoi(name + 1)), any);
    static const char* const numerals[][2] = {{"*2", "* II"}, {"*3", "* III"}, {"*4", "* IV"}, {"*5", "* V"},
                                              {"*III", "* 3"}, {"*II", "* 2"},  {"*IV", "* 4"}, {"*V", "* 5"}};
    // The first pass uses the full key, the second the strictly shortened one. Within a pass the
    // numeral swaps build on each other, and each changed key is tried at once.
    for (int strict = 0; strict < 2; ++strict) {
        std::string key = zxdb_key(name, strict);
        if (key.empty()) return false;
        if (zxdb_search_by_name(view, key.c_str(), any)) return true;
        for (auto& n : numerals) {
            std::string before = key;
            size_t pn = strlen(n[0]);
            // A numeral at the end is replaced: "RAMBO*3" becomes "RAMBO* III".
            if (key.size() >= pn && !key.compare(key.size() - pn, pn, n[0]))
                key = key.substr(0, key.size() - pn) + n[1];
            size_t at = key.find(n[0]);
            if (at != std::string::npos) {
                std::string over = std::string(n[1]) + "*";
                if (key.size() < at + over.size()) key.resize(at + over.size());
                // Inside the key the new numeral is written over what follows, not inserted:
                // "RAMBO*3*THE*MOVIE" becomes "RAMBO* III**MOVIE". The resize above makes room
                // when the key is too short for it.
                key.replace(at, over.size(), over);
            }
            if (key != before && zxdb_search_by_name(view, key.c_str(), any)) return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// download paths and models

static const char* download_n(int n, const record_view* view) {
    if (n < 0 || n >= ZXDB_MAX_DOWNLOADS) return nullptr;
    const char* line = view->slot[ZXDB_DOWNLOADS + n];
    if (!line) return nullptr;
    return va("%.*s", (int)strcspn(line, "|"), line);
}

// Finds a download path by kind: a number picks that kept download line directly, a word is
// translated into the type fields to look for, and the first line containing them wins. Null when
// the record has none.
const char* zxdb_url(const char* kind, const record_view* view) {
    if (!kind || !view || !view->slot[ZXDB_ID]) return nullptr;
    if (isdigit((unsigned char)kind[0])) return download_n(atoi(kind), view);
    if (strstri(kind, "play")) {
        // Order of preference for something to run; the first kind the record offers is taken.
        for (const char* k : {"bugfix", "tape", "disk", "rom", "snap"})
            if (const char* u = zxdb_url(k, view)) return u;
        return nullptr;
    }
    auto has = [&](const char* w) { return strstri(kind, w) != nullptr; };
    // A kind that no test below knows is itself used as the text to look for. The tests accept any
    // kind containing their word, so order matters: "inlay" and "overlay" must be tested before
    // "ay", and "png|map" before "map".
    const char* pattern = kind;
    if (has("runn")) pattern = "|2|R";
    else if (has("screen")) pattern = "|1|L";
    else if (has("inlay") && has("side")) pattern = "|4|I";
    else if (has("inlay") && has("back")) pattern = "|6|I";
    else if (has("inlay")) pattern = "|5|I";
    else if (has("bugfix")) pattern = "|22|B";
    else if (has("tape")) pattern = "|8|T";
    else if (has("snap")) pattern = "|10|S";
    else if (has("disk")) pattern = "|11|D";
    else if (has("rom")) pattern = "|17|C";
    else if (has("mp3")) pattern = "|27|B";
    else if (has("scanned")) pattern = "|29|S";
    else if (has("instr")) pattern = "|28|I";
    else if (has("overlay")) pattern = "|30|K";
    else if (has("ay")) pattern = "|23|R";
    else if (has("png|map")) pattern = "png|0|31|G";
    else if (has("map")) pattern = "|31|G";
    else if (has("comic")) pattern = "|59|C";
    else if (has("rzx")) pattern = "|63|R";
    else if (has("pok")) pattern = "|74|P";
    for (int n = 0; n < ZXDB_MAX_DOWNLOADS; ++n) {
        const char* line = view->slot[ZXDB_DOWNLOADS + n];
        if (line && strstri(line, pattern)) return download_n(n, view);
    }
    return nullptr;
}

int zxdb_model(const record_view* view) {
    if (!view || !view->slot[ZXDB_ID] || !*view->slot[ZXDB_ID]) return 0;
    const char* m = view->slot[ZXDB_MACHINE];
    const char* comma = m ? strchr(m, ',') : nullptr;
    if (!comma) return 0;
    // Only the text after the first comma names the machine; without a comma the model is unknown,
    // 0.
    m = comma + 1;
    if (strstr(m, "Pentagon")) return 129;
    // The first hit decides, so the order carries meaning: "+2A" must be tested before "+2", and
    // "48K/128K" has to give 128 before the plain "48" test sees it.
    if (strstr(m, "+3")) return 300;
    if (strstr(m, "+2A") || strstr(m, "+2B")) return 210;
    if (strstr(m, "+2")) return 200;
    if (strstr(m, "USR0") || strstr(m, "48K/128K")) return 128;
    if (strstr(m, "128")) return 128;
    if (strstr(m, "48")) return 48;
    if (strstr(m, "16")) return 16;
    return 0;
}

record_view* zxdb_handle2(const char* handle, const char** kind) {
    if (kind) *kind = nullptr;
    if (!handle || !*handle || !strcmp(handle, "0") || !strcmp(handle, "#")) return nullptr;
    // Results live in a ring of 16 views per thread. The caller must not free them, and a view is
    // overwritten after 16 further calls on that thread, failed searches included.
    thread_local record_view ring[16];
    thread_local int next;
    record_view* view = &ring[next];
    next = (next + 1) % 16;
    zxdb_free(view);
    if (!zxdb_search(view, handle, false)) return nullptr;
    const char* last = strrchr(handle, '#');
    // A second "#" followed by a digit selects a download: "#1234#2" gives kind "2", while "#1234"
    // or a plain name gives "play".
    bool two = handle[0] == '#' && last && last != handle && isdigit((unsigned char)last[1]);
    if (kind) *kind = two ? va("%s", last + 1) : "play";
    return view;
}

char* zxdb_url2(const char* handle) {
    const char* kind = nullptr;
    record_view* view = zxdb_handle2(handle, &kind);
    const char* url = view ? zxdb_url(kind, view) : nullptr;
    // Copied to the heap because zxdb_url returns a va string; the caller frees it.
    return url ? strdup(url) : nullptr;
}

int are_sequential_urls(const char* a, const char* b) {
    if (!a || !b) return 0;
    const char* x = strrchr(a, '/');
    const char* y = strrchr(b, '/');
    x = x ? x + 1 : a;
    y = y ? y + 1 : b;
    size_t n = strlen(x);
    if (n != strlen(y) || n <= 8) return 0;
    long sum = 0;
    // Only file names of equal length above 8 are compared, by the sum of their byte differences:
    // "Game-Side1" and "Game-Side2" give -1 and count as neighbours. A step from 9 to 10 changes
    // the length and does not.
    for (size_t i = 0; i < n; ++i) sum += (long)(unsigned char)x[i] - (long)(unsigned char)y[i];
    return sum == 1 || sum == -1;
}

// ---------------------------------------------------------------------------
// the left panel's data

const zxdb_extra_t zxdb_extras[ZXDB_EXTRAS] = {
    {"Inlay", "- Toggle Inlay -", "inlay"},          {"Screen", "- Toggle Screen$ -", "screen"},
    {"Tunes", "- Toggle Music Tracks -", "ay"},      {"Bonus", "- Toggle Bonus Track(s) -", "mp3"},
    {"Cheats", "- Enable Cheats -", "pok"},          {"Maps", "- Toggle Game Map -", "map"},
    {"Help", "- Toggle Instructions -", "instr"}};

const char* zxdb_extra(const record_view* view, int i) {
    if (i < 0 || i >= ZXDB_EXTRAS) return nullptr;
    return zxdb_url(zxdb_extras[i].kind, view);
}

const char* zxdb_credits(const record_view* view) {
    if (!view || !view->slot[ZXDB_ID]) return "";
    // Each letter matches the label at the same position, so the two lists must be changed
    // together. Their order sets the order of the output, and credits with other letters are left
    // out.
    static const char roles[] = "CASDGMTWVX?";
    static const char* const labels[] = {"Code: ",         "Inlay: ",  "Screen: ",        "Design: ",
                                         "Graphics: ",     "Music: ",  "Translation: ",   "Story Writing: ",
                                         "Levels: ",       "Sound Effects: ", ""};
    std::string out = "- Credits -";
    for (int r = 0; roles[r]; ++r) {
        std::string names;
        for (int i = 0; i < ZXDB_MAX_CREDITS; ++i) {
            const char* c = view->slot[ZXDB_CREDITS + i];
            if (!c || c[0] != roles[r] || !c[1]) continue;
            if (!names.empty()) names += ", ";
            names += c + 1;
        }
        if (!names.empty()) out += std::string("\n") + labels[r] + names;
    }
    return va("%s", out.c_str());
}

const char* zxdb_genre(const record_view* view) {
    // The genre may start with a number, which is skipped: "33Arcade" gives "Arcade". The result
    // points into the view and lasts as long as it does.
    const char* g = view ? view->slot[ZXDB_GENRE] : nullptr;
    if (!g) return "";
    while (isdigit((unsigned char)*g)) g++;
    return g;
}

// ---------------------------------------------------------------------------
// the current record

int zxdb_model_for_path(const char* path) {
    // Released before anything can fail, so a failed lookup leaves the current record empty, not
    // stale. The result 0 means either no match or no known model.
    zxdb_free(&ZXDB);
    if (!path || !zxdb_search(&ZXDB, path, false)) return 0;
    return zxdb_model(&ZXDB);
}

// Pointers taken from the slots of ZXDB are invalid after this.
void zxdb_release_current(void) { zxdb_free(&ZXDB); }
