// ZXDB's MySQL dump into "Orbelune.db".
//
// The dump is read in 1 MB pieces (a zip member is inflated as it is read),
// cut into tokens and statements; CREATE TABLE gives each table's column
// names, INSERT rows of the tables a record needs keep only the columns it
// uses. mysqldump writes the tables in name order, so every row is kept until
// the end and the records are put together then: one per entry, in id order.
#include "library/zxdb_import.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/util.h"
#include "library/zxdb.h"
#include "media/archives.h"

namespace {

// Carries a finished message from the stream, the lexer or the importer up to zxdb_import, which
// hands the text to its caller and returns -1. Throwing lets deeply nested parsing stop without
// passing error codes back, and Source closes its file and inflater as the stack unwinds.
struct Fail {
    std::string why;
};

// ---- the byte stream: a plain file or a member of a zip archive -----------------------

struct Source {
    FILE* f = nullptr;
    bool deflated = false;
    z_stream z{};
    // z_ready tells the destructor whether inflateInit2 succeeded, so inflateEnd runs only on an
    // initialised stream. ended is set when inflate reports the end of the member, and read then
    // returns 0 without touching the file again.
    bool z_ready = false, ended = false;
    std::vector<uint8_t> in;
    uint64_t in_left = 0;  // archive bytes after the member's start not read yet
    // For a zip member, size is the unpacked size the archive states; for a plain file it is the
    // file's length. produced counts the bytes handed out so far, so it also serves as the
    // position in the dump for error messages.
    uint64_t size = 0, produced = 0;
    uint32_t crc = 0, crc_expected = 0;
    bool zip = false;
    std::string name;

    ~Source() {
        if (z_ready) inflateEnd(&z);
        if (f) fclose(f);
    }

    static uint64_t length_of(FILE* f) {
        struct stat s;
        return fstat(fileno(f), &s) == 0 ? (uint64_t)s.st_size : 0;
    }

    void open(const char* path) {
        name = basename_of(path);
        f = fopen(path, "rb");
        if (!f) throw Fail{va("cannot read %s", path)};
        struct stat s;
        if (fstat(fileno(f), &s) || !S_ISREG(s.st_mode)) throw Fail{va("%s is not a file", path)};
        uint8_t magic[4] = {0};
        // The first four bytes decide between archive and plain file, whatever the file is called.
        // A file shorter than four bytes counts as plain, and the rewind gives the probed bytes
        // back to the parser.
        size_t got = fread(magic, 1, 4, f);
        if (got == 4 && !memcmp(magic, "PK\3\4", 4)) return open_zip(path);
        rewind(f);
        size = length_of(f);
        in_left = size;
    }

    // The member named ZXDB_mysql.sql, or else the archive's only ".sql" file.
    void open_zip(const char* path) {
        zip = true;
        zip_t* a = zip_open(path, "r");
        if (!a) throw Fail{va("%s: not a zip archive this program can read", name.c_str())};
        int pick = -1, sql = 0, sql_at = -1;
        for (int i = 0; i < zip_count(a); i++) {
            if (!zip_file(a, i)) continue;
            const char* n = zip_name(a, i);
            // The loop goes on after a match, so with several members of this name the last one is
            // used. Other ".sql" members are only counted here, with the place of the latest; they
            // matter when no member has the expected name and there is exactly one of them.
            if (!strcasecmp(basename_of(n), "ZXDB_mysql.sql")) pick = i;
            else if (strendi(n, ".sql")) sql++, sql_at = i;
        }
        if (pick < 0 && sql == 1) pick = sql_at;
        if (pick < 0) {
            zip_close(a);
            throw Fail{va("%s: no ZXDB_mysql.sql in the archive", name.c_str())};
        }
        // What the reading needs is taken from the archive handle before it is closed. From here
        // on the member is read straight through f, from its data offset.
        int codec = zip_codec(a, pick);
        uint64_t start = zip_offset(a, pick);
        size = zip_size(a, pick);
        crc_expected = zip_hash(a, pick);
        name = va("%s/%s", name.c_str(), zip_name(a, pick));
        zip_close(a);
        if (codec != 0 && codec != 8) throw Fail{va("%s: compressed with method %d, not stored or deflated", name.c_str(), codec)};
        uint64_t total = length_of(f);
        // The test against total must come before the subtraction below: both are unsigned, so a
        // start beyond the end of the file would wrap around to a huge in_left.
        if (start > total || fseeko(f, (off_t)start, SEEK_SET)) throw Fail{va("%s: the archive is cut", name.c_str())};
        // A deflated member is bounded only by the end of the archive here, because inflate finds
        // the end of its own data. A stored member has no such mark, so its in_left is cut down to
        // exactly size bytes.
        in_left = total - start;
        if (codec == 0) {
            if (in_left < size) throw Fail{va("%s: the archive is cut", name.c_str())};
            in_left = size;
            return;
        }
        deflated = true;
        in.resize(1 << 18);
        // Negative window bits ask zlib for a raw deflate stream with no zlib or gzip header,
        // which is how zip stores its members. The checksum therefore has to be kept by read
        // itself.
        if (inflateInit2(&z, -15) != Z_OK) throw Fail{"out of memory"};
        z_ready = true;
    }

    // Up to cap bytes; 0 at the end. A damaged or cut member throws.
    size_t read(uint8_t* out, size_t cap) {
        size_t got = 0;
        if (!deflated) {
            if (!in_left) {
                // A stored member's checksum can only be judged once its last byte has been
                // counted, which is at the call that would report the end. The parser reads to the
                // end before anything is written, so a mismatch still leaves the old catalogue in
                // place.
                if (zip && crc != crc_expected) throw Fail{va("%s: the archive's checksum does not match", name.c_str())};
                return 0;
            }
            got = fread(out, 1, (size_t)std::min<uint64_t>(cap, in_left), f);
            if (!got) throw Fail{va("%s: read error at byte %llu", name.c_str(), (unsigned long long)produced)};
            in_left -= got;
        } else {
            if (ended) return 0;
            z.next_out = out;
            z.avail_out = (uInt)cap;
            // Goes round until inflate has given at least one byte or the stream has ended.
            // Without the loop, a call that only consumed input would return 0, which the lexer
            // takes for the end of the dump.
            while (z.avail_out == cap) {
                if (!z.avail_in) {
                    if (!in_left) throw Fail{va("%s: the archive is cut at byte %llu of the dump", name.c_str(), (unsigned long long)produced)};
                    size_t n = fread(in.data(), 1, (size_t)std::min<uint64_t>(in.size(), in_left), f);
                    if (!n) throw Fail{va("%s: read error", name.c_str())};
                    in_left -= n;
                    z.next_in = in.data();
                    z.avail_in = (uInt)n;
                }
                int rc = inflate(&z, Z_NO_FLUSH);
                if (rc == Z_STREAM_END) {
                    ended = true;
                    break;
                }
                // Z_BUF_ERROR with no input left only means that inflate wants more, so the next
                // turn reads another piece. The same code with input still waiting is treated as
                // damage.
                if (rc != Z_OK && !(rc == Z_BUF_ERROR && !z.avail_in))
                    throw Fail{va("%s: damaged compressed data at byte %llu of the dump", name.c_str(), (unsigned long long)produced)};
            }
            got = cap - z.avail_out;
        }
        crc = (uint32_t)::crc32((uLong)crc, (const Bytef*)out, (uInt)got);
        produced += got;
        // Stops as soon as the output passes the stated size, rather than unpacking a wrongly
        // described member to its end first.
        if (zip && produced > size) throw Fail{va("%s: the member is longer than the archive says", name.c_str())};
        // In the deflated case the end is known in the same call that delivers the last bytes, so
        // size and checksum are compared before those bytes reach the lexer.
        if (ended && (produced != size || crc != crc_expected))
            throw Fail{va("%s: the archive's size or checksum does not match", name.c_str())};
        return got;
    }
};

// ---- tokens ---------------------------------------------------------------------------------

enum Kind { END, WORD, IDENT, STRING, PUNCT };

// A value or text longer than this is kept only up to it (the rest is read and dropped).
const size_t TEXT_CAP = 65536;
// MySQL's own limit of columns in a table.
const size_t MAX_COLUMNS = 4096;
// What the kept rows may take: the real dump needs about a tenth of it.
const uint64_t KEPT_LIMIT = (uint64_t)1 << 30;

// Turns the byte stream into tokens through one sliding window. buf holds the dump's bytes from
// offset base on, pos is the next byte to read and len the end of the valid part. A refill moves
// the unread bytes to the front, so pointers into buf and saved values of pos do not survive peek,
// get or fill; positions kept for messages use offset() instead.
struct Lexer {
    Source* src;
    zxdb_import_status* st;
    std::vector<uint8_t> buf = std::vector<uint8_t>(1 << 20);
    size_t pos = 0, len = 0;
    uint64_t base = 0, last_say = 0;
    bool eof = false;
    std::string table;  // of the statement being read, for messages

    // Position in the unpacked dump, which a refill leaves unchanged: with 1000 bytes already
    // dropped from the window and pos at 24 it gives 1024, and after the bytes before pos are
    // dropped it is still 1024 + 0.
    uint64_t offset() const { return base + pos; }

    [[noreturn]] void fail(const char* what, uint64_t at) {
        if (table.empty()) throw Fail{va("%s: %s at byte %llu", src->name.c_str(), what, (unsigned long long)at)};
        throw Fail{va("%s: %s in table `%s` at byte %llu", src->name.c_str(), what, table.c_str(), (unsigned long long)at)};
    }

    // At least need bytes from pos on, unless the stream ends first.
    bool fill(size_t need) {
        // need has to fit into buf; the callers here ask for three bytes at most. The quick return
        // keeps the common case free of moves, and eof stops further reads once the source has
        // reported its end.
        if (len - pos >= need) return true;
        if (eof) return false;
        memmove(buf.data(), buf.data() + pos, len - pos);
        base += pos;
        len -= pos;
        pos = 0;
        while (len < need && !eof) {
            // This is the only place where a cancel request is noticed, so it takes effect at the
            // next refill. Once the dump has been read to its end, the writing of the catalogue is
            // not interrupted.
            if (st && st->cancel.load(std::memory_order_relaxed)) throw Fail{"stopped"};
            size_t n = src->read(buf.data() + len, buf.size() - len);
            if (!n) eof = true;
            len += n;
            if (st) {
                // Progress counts unpacked bytes taken into the window, the same unit as total, so
                // the two can be divided directly even for a compressed dump.
                st->done.store(base + len, std::memory_order_relaxed);
                if (st->progress_lines && st->say) {
                    uint64_t now = time_ns();
                    // Lines are at least one second apart. last_say starts at 0, so the first
                    // refill normally prints one at once.
                    if (now - last_say >= 1000000000ull) {
                        last_say = now;
                        uint64_t total = st->total.load();
                        st->say(va("read %.1f of %.1f MB (%d%%)", (base + len) / 1e6, total / 1e6,
                                   total ? (int)((base + len) * 100 / total) : 0));
                    }
                }
            }
        }
        return len - pos >= need;
    }
    // Looks k bytes ahead without consuming anything and gives -1 past the end. Bytes come back as
    // 0 to 255, so a byte of 0x80 or more cannot be confused with the end.
    int peek(size_t k = 0) {
        if (pos + k >= len && !fill(k + 1)) return -1;
        return buf[pos + k];
    }
    int get() {
        if (pos >= len && !fill(1)) return -1;
        return buf[pos++];
    }

    void skip_line() {
        for (;;) {
            if (pos >= len && !fill(1)) return;
            // Searches the whole window at once and, when there is no line feed in it, drops the
            // window and refills. Comment lines longer than the buffer are therefore no problem,
            // and a last line without a line feed simply ends with the stream.
            const uint8_t* nl = (const uint8_t*)memchr(buf.data() + pos, '\n', len - pos);
            if (nl) {
                pos = (size_t)(nl - buf.data()) + 1;
                return;
            }
            pos = len;
        }
    }

    // White space and comments ("-- ", "#", "/* */" including mysqldump's "/*!...*/").
    void skip_space() {
        for (;;) {
            int c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                pos++;
            } else if (c == '#') {
                skip_line();
            } else if (c == '-' && peek(1) == '-') {
                int d = peek(2);
                // MySQL takes "--" as a comment only when white space or the end follows. In "--5"
                // the two signs belong to an expression, so nothing is skipped.
                if (d != -1 && d != ' ' && d != '\t' && d != '\n' && d != '\r') return;
                skip_line();
            } else if (c == '/' && peek(1) == '*') {
                uint64_t at = offset();
                pos += 2;
                for (;;) {
                    int e = get();
                    if (e == -1) fail("unterminated comment", at);
                    if (e == '*' && peek() == '/') {
                        pos++;
                        break;
                    }
                }
            } else {
                return;
            }
        }
    }

    // A quoted string with MySQL's escapes; into out (capped), or dropped when out is null.
    void read_string(std::string* out) {
        // Expects pos on the opening quote. Plain runs are copied in one go up to the next quote
        // or backslash, and a run that reaches the end of the window continues after the refill at
        // the top of the loop.
        uint64_t at = offset();
        int q = get();
        for (;;) {
            if (pos >= len && !fill(1)) fail("unterminated string", at);
            const uint8_t* p = buf.data() + pos;
            size_t n = len - pos, i = 0;
            while (i < n && p[i] != q && p[i] != '\\') i++;
            // Appends only what still fits: with 65530 bytes collected, a run of 20 adds 6. The
            // rest is still scanned, since otherwise the closing quote would not be found and the
            // following values would be misread.
            if (out && out->size() < TEXT_CAP) out->append((const char*)p, std::min(i, TEXT_CAP - out->size()));
            pos += i;
            if (i == n) continue;
            int c = get();
            if (c == '\\') {
                int e = get();
                if (e == -1) fail("unterminated string", at);
                char r;
                switch (e) {
                case '0': r = 0; break;
                case 'b': r = 8; break;
                case 'n': r = '\n'; break;
                case 'r': r = '\r'; break;
                case 't': r = '\t'; break;
                case 'Z': r = 26; break;
                case '%': case '_':
                    // MySQL keeps the backslash of \% and \_, so these two escapes give two
                    // characters, where the others give one.
                    if (out && out->size() < TEXT_CAP) *out += '\\';
                    r = (char)e;
                    break;
                default: r = (char)e;
                }
                if (out && out->size() < TEXT_CAP) *out += r;
            } else if (peek() == q) {  // a doubled quote
                // Two quotes in a row stand for one inside the string: 'It''s' gives It's. A quote
                // followed by something else was the closing one and has already been consumed.
                pos++;
                if (out && out->size() < TEXT_CAP) *out += (char)q;
            } else {
                return;
            }
        }
    }

    static bool word_char(int c) {
        // The comparison with ' ' also rejects -1, so words end at the end of the dump. Dots and
        // signs are allowed, which makes -1.5 and db.table one word each; bytes from 0x80 up pass
        // as well.
        return c > ' ' && c != '(' && c != ')' && c != ',' && c != ';' && c != '`' && c != '\'' && c != '"';
    }

    void read_word(std::string* out) {
        // out may be null to skip a word without storing it. The byte that ends the word stays
        // unread for the caller.
        if (out) out->clear();
        for (;;) {
            int c = peek();
            if (!word_char(c)) return;
            // a comment right after a word ends it
            if ((c == '/' && peek(1) == '*') || (c == '-' && peek(1) == '-') || c == '#') return;
            if (out && out->size() < TEXT_CAP) *out += (char)c;
            pos++;
        }
    }

    // The next token; text holds words, names and strings.
    Kind next(std::string* text, char* punct, uint64_t* at = nullptr) {
        skip_space();
        // Taken after the white space and comments, so messages point at the token itself and not
        // at the gap before it.
        if (at) *at = offset();
        int c = peek();
        if (c == -1) return END;
        if (c == '(' || c == ')' || c == ',' || c == ';') {
            pos++;
            *punct = (char)c;
            return PUNCT;
        }
        if (c == '`') {
            uint64_t start = offset();
            pos++;
            // A backquoted name becomes IDENT rather than WORD, which lets create tell a column
            // called `key` from the keyword KEY. A doubled backquote stands for one, as with
            // quotes.
            text->clear();
            for (;;) {
                int e = get();
                if (e == -1) fail("unterminated name", start);
                if (e == '`') {
                    if (peek() != '`') break;
                    pos++;
                }
                if (text->size() < TEXT_CAP) *text += (char)e;
            }
            return IDENT;
        }
        if (c == '\'' || c == '"') {
            text->clear();
            read_string(text);
            return STRING;
        }
        uint64_t start = offset();
        read_word(text);
        // No progress means the byte can start no token, for example a control code. Returning an
        // empty word instead would leave the callers looping on the same spot.
        if (offset() == start) fail(va("a stray byte 0x%02X", c), start);
        return WORD;
    }
};

// ---- the tables a record needs --------------------------------------------------------------

struct Value {
    std::string text;
    // Tells SQL NULL from an empty string, and also marks a field whose column the dump does not
    // have: insert sets it before each row, and read_row clears it for the values it finds.
    bool null = false;
};

struct Column {
    const char* name;
    // A table lacking a needed column is skipped with a warning, or ends the import if the table
    // is required. A column that is not needed may be missing, and its field then reads as null.
    bool needed;  // without it the table is of no use
};

// These numbers index both tables and seen, so their order has to match the rows of tables
// exactly.
enum {
    T_ENTRIES, T_RELEASES, T_PUBLISHERS, T_LABELS, T_ALIASES, T_MACHINETYPES, T_GENRETYPES, T_AUTHORS, T_ROLES,
    T_DOWNLOADS, T_FILETYPES, T_SCORES, T_TAGS, T_MEMBERS, T_COUNT
};

struct Table {
    const char* name;
    bool required;  // the import fails without it
    std::vector<Column> columns;
};

// The order of the columns here is a contract with take, which reads its row by position: r[0] is
// the first column listed, r[1] the second. Moving or inserting a column means changing the
// matching case there. The order in the dump does not matter, since insert maps it by name.
const Table tables[T_COUNT] = {
    {"entries", true, {{"id", true}, {"title", true}, {"machinetype_id", false}, {"genretype_id", false},
                       {"availabletype_id", false}, {"is_xrated", false}}},
    {"releases", false, {{"entry_id", true}, {"release_seq", true}, {"release_year", true}}},
    {"publishers", false, {{"entry_id", true}, {"release_seq", true}, {"publisher_seq", false}, {"label_id", true}}},
    {"labels", false, {{"id", true}, {"name", true}}},
    {"aliases", false, {{"entry_id", true}, {"release_seq", false}, {"title", true}}},
    {"machinetypes", false, {{"id", true}, {"text", true}}},
    {"genretypes", false, {{"id", true}, {"text", true}}},
    {"authors", false, {{"entry_id", true}, {"author_seq", false}, {"label_id", true}}},
    {"roles", false, {{"entry_id", true}, {"label_id", true}, {"roletype_id", true}}},
    {"downloads", true, {{"entry_id", true}, {"file_link", true}, {"file_size", false}, {"filetype_id", true}}},
    {"filetypes", false, {{"id", true}, {"text", true}}},
    {"scores", false, {{"entry_id", true}, {"score", true}, {"votes", false}}},
    {"tags", false, {{"id", true}, {"name", true}}},
    {"members", false, {{"tag_id", true}, {"entry_id", true}}},
};

int table_of(const std::string& name) {
    // Names are compared without regard to case. Tables that are not listed give -1, and their
    // rows are then parsed but not kept.
    for (int t = 0; t < T_COUNT; t++)
        if (!strcasecmp(tables[t].name, name.c_str())) return t;
    return -1;
}

// Accepts only text that is a number to its last character and fits a long long. On failure *out
// is left alone, which take relies on: it presets a sequence or vote count to 0 and ignores the
// result.
bool to_int(const Value& v, long long* out) {
    const char* s = v.text.c_str();
    if (v.null || !*s) return false;
    char* end;
    errno = 0;
    long long n = strtoll(s, &end, 10);
    if (*end || errno) return false;
    *out = n;
    return true;
}

int to_id(const Value& v) {
    long long n;
    // Ids are 0 to 2147483647; NULL, malformed, negative and larger values become -1. Since -1
    // cannot be a real id, callers use it for "none" and test with >= 0.
    return to_int(v, &n) && n >= 0 && n <= 0x7FFFFFFF ? (int)n : -1;
}

// Text that cannot break a record: "|", line breaks and other control codes become spaces.
std::string clean(const std::string& s) {
    // Replaces byte for byte, so the length stays the same. The unsigned cast matters where char
    // is signed: without it, the bytes of accented UTF-8 letters would count as below 0x20 and be
    // blanked.
    std::string out = s;
    for (char& c : out)
        if (c == '|' || (unsigned char)c < 0x20) c = ' ';
    return out;
}

// Checks the characters, not the shape, so "1-2.3" passes. That is enough for years, sizes and
// scores to go into a record without clean, since neither "|" nor a line break can be among them.
bool decimal(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!(c >= '0' && c <= '9') && c != '.' && c != '-') return false;
    return true;
}

struct Entry {
    int id;
    std::string title;
    int machine = -1, genre = -1;
    std::string avail;
    bool xrated = false;
};
struct Author {
    int entry, seq, label;
};
struct Download {
    int entry, type;
    std::string link, size;
};

// Reads the dump into the maps and lists below, one statement at a time, and joins them in write.
// parse has to run to its end first, because a record draws on tables that may come anywhere in
// the dump. Where a record has room for one value only, such as a publisher or a score, take
// already picks the winner, so those maps hold one item per entry.
struct Importer {
    Lexer lx;
    // CREATE TABLE column names, by table
    std::unordered_map<std::string, std::vector<std::string>> created;
    // Set once an INSERT with usable columns has been met, and used by parse to decide which
    // tables to complain about at the end.
    bool seen[T_COUNT] = {};
    uint64_t kept = 0;  // bytes of the rows kept, roughly
    // A dump may spread one table over many INSERT statements, and each would raise the same
    // complaint. Remembering the lines keeps each text to a single report.
    std::vector<std::string> warned;

    std::vector<Entry> entries;
    std::unordered_map<int, std::string> years, labels, machines, genres, filetypes, tag_names;
    std::unordered_map<int, std::pair<long long, int>> publisher;       // entry: (seq, label)
    std::unordered_map<int, std::pair<long long, std::string>> alias;   // entry: (release, title)
    std::unordered_map<int, std::pair<long long, std::string>> scores;  // entry: (votes, score)
    std::unordered_map<uint64_t, std::string> roles;                    // entry << 32 | label: letters
    std::vector<Author> authors;
    std::vector<Download> downloads;
    std::vector<std::pair<int, int>> members;  // entry, tag

    void warn(const std::string& line) {
        if (std::find(warned.begin(), warned.end(), line) != warned.end()) return;
        warned.push_back(line);
        if (lx.st && lx.st->say) lx.st->say(line.c_str());
    }

    // Tokens until the ";" that ends the statement.
    void skip_statement(uint64_t start) {
        // Works on tokens and not on raw bytes, so a ";" inside a string, a quoted name or a
        // comment does not end the statement early.
        std::string text;
        char p;
        for (;;) {
            Kind k = lx.next(&text, &p);
            if (k == END) lx.fail("unterminated statement", start);
            if (k == PUNCT && p == ';') return;
        }
    }

    // A table name: `name`, name, or a database-qualified form of either.
    bool read_name(std::string* name) {
        // A backquoted form arrives as separate names with dots between them, and the loop keeps
        // the last. An unquoted one comes as a single word, because dots are word characters, so
        // db.entries is cut after its last dot to give entries.
        std::string text;
        char p;
        Kind k = lx.next(&text, &p);
        if (k != IDENT && k != WORD) return false;
        *name = text;
        for (;;) {
            if (lx.peek() != '.') break;
            lx.pos++;
            k = lx.next(&text, &p);
            if (k != IDENT && k != WORD) return false;
            *name = text;
        }
        if (k == WORD) {
            size_t dot = name->rfind('.');
            if (dot != std::string::npos) *name = name->substr(dot + 1);
        }
        return !name->empty();
    }

    void create(uint64_t start) {
        std::string text;
        char p = 0;
        Kind k = lx.next(&text, &p);
        while (k == WORD && (!strcasecmp(text.c_str(), "TEMPORARY") || !strcasecmp(text.c_str(), "OR") ||
                             !strcasecmp(text.c_str(), "REPLACE")))
            k = lx.next(&text, &p);
        if (k != WORD || strcasecmp(text.c_str(), "TABLE")) return skip_statement(start);
        std::string name;
        uint64_t name_at = lx.offset();
        if (!read_name(&name)) lx.fail("a CREATE TABLE without a table name", name_at);
        if (!strcasecmp(name.c_str(), "IF")) {  // IF NOT EXISTS name
            lx.next(&text, &p);
            if (!read_name(&name)) lx.fail("a CREATE TABLE without a table name", name_at);
        }
        lx.table = name;
        uint64_t at;
        k = lx.next(&text, &p, &at);
        if (k != PUNCT || p != '(') return skip_statement(start);  // CREATE TABLE ... LIKE / AS
        std::vector<std::string> cols;
        for (;;) {
            // one definition: a column, or a key or constraint
            k = lx.next(&text, &p, &at);
            if (k == END) lx.fail("unterminated statement", start);
            if (k == PUNCT) lx.fail("a malformed CREATE TABLE", at);
            static const char* const not_columns[] = {"PRIMARY", "KEY",      "UNIQUE",  "INDEX", "CONSTRAINT",
                                                      "FOREIGN", "FULLTEXT", "SPATIAL", "CHECK", "PERIOD"};
            // A quoted name is a column even if it spells a keyword. An unquoted word is one
            // unless it opens a key or constraint definition.
            bool column = k == IDENT;
            if (k == WORD) {
                column = true;
                for (const char* w : not_columns)
                    if (!strcasecmp(text.c_str(), w)) column = false;
            }
            if (column) {
                if (cols.size() >= MAX_COLUMNS) lx.fail("more columns than a table can have", at);
                // The order of cols is what counts: insert matches the values of a row to these
                // names by position when the INSERT lists no columns. A key or constraint taken
                // for a column would shift the values after it.
                cols.push_back(text);
            }
            // Skips the rest of the definition up to the "," or ")" at its own level. In
            // "decimal(10,2)," the first comma is at depth 1 and passes, the ")" brings the depth
            // back to 0, and the second comma ends the definition.
            int depth = 0;
            for (;;) {
                k = lx.next(&text, &p, &at);
                if (k == END) lx.fail("unterminated statement", start);
                if (k != PUNCT) continue;
                if (p == '(') depth++;
                else if (p == ')' && depth) depth--;
                else if (p == ';') lx.fail("a malformed CREATE TABLE", at);
                else if (depth == 0) break;
            }
            if (p == ')') break;
        }
        // only the tables a record needs are remembered
        std::string key = name;
        // insert lowers the name in the same way before its lookup, and parse looks the tables up
        // by their lower-case names. A second CREATE of the same table replaces the first.
        for (char& c : key) c = (char)tolower((unsigned char)c);
        if (table_of(key) >= 0) created[key] = cols;
        // Consumes the table options after the closing bracket, up to the ";".
        skip_statement(start);
        lx.table.clear();
    }

    void insert(uint64_t start) {
        std::string text;
        char p = 0;
        Kind k;
        uint64_t at;
        // Steps over modifiers such as IGNORE. INTO is optional in MySQL: when it is there, the
        // name is the token after it, otherwise the first word that is not a modifier is the name.
        for (;;) {
            k = lx.next(&text, &p, &at);
            if (k != WORD) break;
            if (!strcasecmp(text.c_str(), "INTO")) {
                k = lx.next(&text, &p, &at);
                break;
            }
            if (strcasecmp(text.c_str(), "IGNORE") && strcasecmp(text.c_str(), "LOW_PRIORITY") &&
                strcasecmp(text.c_str(), "DELAYED") && strcasecmp(text.c_str(), "HIGH_PRIORITY"))
                break;
        }
        if (k != IDENT && k != WORD) lx.fail("an INSERT without a table name", at);
        std::string name = text;
        if (k == WORD && name.rfind('.') != std::string::npos) name = name.substr(name.rfind('.') + 1);
        while (lx.peek() == '.') {
            lx.pos++;
            k = lx.next(&text, &p, &at);
            if (k != IDENT && k != WORD) lx.fail("an INSERT without a table name", at);
            name = text;
        }
        lx.table = name;
        int t = table_of(name);
        // an optional list of columns
        std::vector<std::string> listed;
        k = lx.next(&text, &p, &at);
        if (k == PUNCT && p == '(') {
            for (;;) {
                k = lx.next(&text, &p, &at);
                if (k != IDENT && k != WORD) lx.fail("a malformed column list", at);
                if (listed.size() >= MAX_COLUMNS) lx.fail("more columns than a table can have", at);
                listed.push_back(text);
                k = lx.next(&text, &p, &at);
                if (k == PUNCT && p == ')') break;
                if (k != PUNCT || p != ',') lx.fail("a malformed column list", at);
            }
            k = lx.next(&text, &p, &at);
        }
        if (k != WORD || (strcasecmp(text.c_str(), "VALUES") && strcasecmp(text.c_str(), "VALUE"))) {
            if (k == END) lx.fail("unterminated statement", start);
            // Covers forms without a VALUES list, such as INSERT ... SELECT, whose rows are not in
            // the text. Only tables a record uses are worth a warning.
            if (t >= 0) warn(va("ZXDB: an INSERT of another form into `%s` at byte %llu is skipped", name.c_str(),
                                (unsigned long long)start));
            skip_statement(start);
            lx.table.clear();
            return;
        }
        // where each value goes
        std::vector<int> want;
        size_t expected = 0;
        if (t >= 0) {
            std::string key = name;
            for (char& c : key) c = (char)tolower((unsigned char)c);
            auto it = created.find(key);
            // Columns listed in the INSERT itself take precedence over those of the CREATE TABLE,
            // as they describe this statement's rows.
            const std::vector<std::string>* cols = listed.empty() ? (it == created.end() ? nullptr : &it->second) : &listed;
            if (!cols) {
                if (tables[t].required) lx.fail("rows without a CREATE TABLE before them", start);
                warn(va("ZXDB: rows of `%s` come without a CREATE TABLE; they are skipped", name.c_str()));
                t = -1;
            } else {
                expected = cols->size();
                // want has one item per value of a row: the field of tables[t].columns it goes to,
                // or -1 to drop it. For `labels`, declared here as id, name, an INSERT listing
                // (name, id) gives want = {1, 0}, so the first value lands in r[1] and the second
                // in r[0].
                want.assign(cols->size(), -1);
                bool usable = true;
                for (size_t c = 0; c < tables[t].columns.size(); c++) {
                    const Column& col = tables[t].columns[c];
                    size_t i = 0;
                    while (i < cols->size() && strcasecmp((*cols)[i].c_str(), col.name)) i++;
                    if (i < cols->size()) {
                        want[i] = (int)c;
                    } else if (col.needed) {
                        if (tables[t].required) lx.fail(va("no column `%s`", col.name), start);
                        warn(va("ZXDB: table `%s` has no column `%s`; what it holds stays empty", name.c_str(), col.name));
                        usable = false;
                    } else {
                        warn(va("ZXDB: table `%s` has no column `%s`; that field stays empty", name.c_str(), col.name));
                    }
                }
                // Clearing t turns the rest of the statement into plain skipping: the rows are
                // still read, so that the ";" is found, but nothing is stored or counted. seen
                // stays false, too.
                if (!usable) t = -1, want.clear();
                else seen[t] = true;
            }
        }
        // One row is reused for the whole statement, with its strings' memory. The reset before
        // each read is therefore essential: a field without a column in the dump has to read as
        // null, not as a leftover.
        std::vector<Value> row(t >= 0 ? tables[t].columns.size() : 0);
        for (;;) {
            k = lx.next(&text, &p, &at);
            if (k == END) lx.fail("unterminated statement", start);
            if (k != PUNCT || p != '(') lx.fail("a malformed row", at);
            for (Value& v : row) v.text.clear(), v.null = true;
            size_t n = read_row(want, row);
            if (t >= 0) {
                // A different number of values means the mapping by position cannot be trusted for
                // this row, so the import stops instead of putting text into the wrong fields.
                if (n != expected) lx.fail(va("a row of %zu values for %zu columns", n, expected), at);
                take(t, row);
                // 64 bytes stand for the bookkeeping of one row, so that very many short rows
                // reach the limit as well. Rows that take rejects are counted too, which makes
                // this an estimate on the high side.
                kept += 64;
                for (const Value& v : row) kept += v.text.size();
                if (kept > KEPT_LIMIT) lx.fail("more rows than a catalogue can take", at);
            }
            k = lx.next(&text, &p, &at);
            if (k == END) lx.fail("unterminated statement", start);
            if (k == PUNCT && p == ';') break;
            if (k == PUNCT && p == ',') continue;
            // The rows before this clause have already been taken as they stand; the update rules
            // after it are ignored.
            if (k == WORD && !strcasecmp(text.c_str(), "ON")) {  // ON DUPLICATE KEY UPDATE ...
                skip_statement(start);
                break;
            }
            lx.fail("a malformed row", at);
        }
        lx.table.clear();
    }

    // The values of one row after its "("; returns how many there were.
    size_t read_row(const std::vector<int>& want, std::vector<Value>& row) {
        size_t n = 0;
        std::string word;
        // An empty "()" is a row of no values. It is handled apart because the loop below demands
        // something before a "," or ")".
        lx.skip_space();
        if (lx.peek() == ')') {
            lx.pos++;
            return 0;
        }
        for (;;) {
            // v is null for a value that no field wants. Its text is then parsed without being
            // stored, so long texts in unused columns cost no memory.
            Value* v = n < want.size() && want[n] >= 0 ? &row[(size_t)want[n]] : nullptr;
            if (v) v->null = false;
            bool any = false;
            for (;;) {
                lx.skip_space();
                uint64_t at = lx.offset();
                int c = lx.peek();
                if (c == ',' || c == ')') {
                    if (!any) lx.fail("a missing value", at);
                    break;
                }
                if (c == '\'' || c == '"') {
                    // A value may have a word before its string, as in _binary 'abc'; the word is
                    // stored first and then replaced by abc. A quoted 'NULL' stays ordinary text,
                    // because only the bare word sets null.
                    if (v) v->text.clear();  // _binary '...' and the like: the string is the value
                    lx.read_string(v ? &v->text : nullptr);
                } else if (Lexer::word_char(c)) {
                    lx.read_word(v ? &word : nullptr);
                    // Only the first word of a value is kept. Calls such as NOW() are not
                    // evaluated: the "(" after the word is no part of a value and ends the import
                    // with a message.
                    if (v && !any) {
                        if (!strcasecmp(word.c_str(), "NULL")) v->null = true;
                        else v->text = word;
                    }
                    // read_word stops at once on "--", so a value like --5 would make no progress
                    // and loop here without end.
                    if (lx.offset() == at) lx.fail("a malformed value", at);
                } else {
                    lx.fail(c == -1 ? "unterminated statement" : "a malformed value", at);
                }
                any = true;
            }
            n++;
            // Consumes the separator that the inner loop only peeked at. A "," leads on to the
            // next value, and otherwise it was the ")" that closes the row.
            if (lx.get() == ')') return n;
        }
    }

    // r follows the column order of tables[t], and fields without a column in the dump arrive as
    // null. Rows without a usable id are dropped silently, since nothing could be joined to them.
    void take(int t, const std::vector<Value>& r) {
        switch (t) {
        case T_ENTRIES: {
            int id = to_id(r[0]);
            if (id < 0) return;
            Entry e;
            e.id = id;
            e.title = r[1].text;
            e.machine = to_id(r[2]);
            e.genre = to_id(r[3]);
            // NULL, or a dump without this column, counts as "A". Otherwise only the first
            // character is kept, and an empty text stays empty.
            e.avail = r[4].null ? "A" : r[4].text.substr(0, 1);
            long long x;
            e.xrated = to_int(r[5], &x) && x;
            entries.push_back(std::move(e));
            break;
        }
        case T_RELEASES: {
            long long seq;
            int id = to_id(r[0]);
            // Only release number 0 gives the year. If an entry has several such rows, the last
            // one wins.
            if (id >= 0 && to_int(r[1], &seq) && seq == 0 && !r[2].null && decimal(r[2].text)) years[id] = r[2].text;
            break;
        }
        case T_PUBLISHERS: {
            long long rel, seq = 0;
            int id = to_id(r[0]), label = to_id(r[3]);
            if (id < 0 || label < 0 || !to_int(r[1], &rel) || rel != 0) return;
            to_int(r[2], &seq);
            auto it = publisher.find(id);
            // Among the publishers of release 0 the lowest sequence number wins, and on a tie the
            // first row read stays. A missing sequence counts as 0 and so comes before positive
            // ones.
            if (it == publisher.end() || seq < it->second.first) publisher[id] = {seq, label};
            break;
        }
        case T_LABELS: {
            int id = to_id(r[0]);
            if (id >= 0 && !r[1].null) labels[id] = r[1].text;
            break;
        }
        case T_ALIASES: {
            long long rel = 0;
            int id = to_id(r[0]);
            if (id < 0 || r[2].null || r[2].text.empty()) return;
            to_int(r[1], &rel);
            auto it = alias.find(id);
            // The alias with the lowest release number is kept. Rows with 5, 2 and 2 end with the
            // first of the two 2s.
            if (it == alias.end() || rel < it->second.first) alias[id] = {rel, r[2].text};
            break;
        }
        case T_MACHINETYPES:
        case T_GENRETYPES:
        case T_FILETYPES:
        case T_TAGS: {
            int id = to_id(r[0]);
            if (id < 0 || r[1].null) return;
            auto& m = t == T_MACHINETYPES ? machines : t == T_GENRETYPES ? genres : t == T_FILETYPES ? filetypes : tag_names;
            m[id] = r[1].text;
            break;
        }
        case T_AUTHORS: {
            long long seq = 0;
            int id = to_id(r[0]), label = to_id(r[2]);
            if (id < 0 || label < 0) return;
            to_int(r[1], &seq);
            // Clamping comes before the cast, so an oversized sequence number still sorts to the
            // far end instead of wrapping to an arbitrary place.
            authors.push_back({id, (int)std::clamp<long long>(seq, -0x7FFFFFFF, 0x7FFFFFFF), label});
            break;
        }
        case T_ROLES: {
            int id = to_id(r[0]), label = to_id(r[1]);
            if (id < 0 || label < 0 || r[2].null || r[2].text.empty()) return;
            // Both ids are between 0 and 2147483647, so they fill separate halves of the key
            // without overlapping. write builds the same key to find a person's letters.
            std::string& letters = roles[(uint64_t)id << 32 | (uint32_t)label];
            char c = r[2].text[0];
            // Each letter is kept once, because every letter becomes a credit line of its own in
            // write. Control codes, blanks and "|" are refused, as they would spoil that line.
            if ((unsigned char)c > ' ' && c != '|' && letters.find(c) == std::string::npos && letters.size() < 16) letters += c;
            break;
        }
        case T_DOWNLOADS: {
            int id = to_id(r[0]);
            if (id < 0 || r[1].null) return;
            Download d;
            d.entry = id;
            d.type = to_id(r[3]);
            d.link = r[1].text;
            if (!r[2].null && decimal(r[2].text)) d.size = r[2].text;
            downloads.push_back(std::move(d));
            break;
        }
        case T_SCORES: {
            long long votes = 0;
            int id = to_id(r[0]);
            if (id < 0 || r[1].null || !decimal(r[1].text)) return;
            to_int(r[2], &votes);
            auto it = scores.find(id);
            // The score with the most votes is used, and a tie keeps the earlier row. A missing
            // count is 0, yet the first valid score is stored whatever its votes.
            if (it == scores.end() || votes > it->second.first) scores[id] = {votes, r[1].text};
            break;
        }
        case T_MEMBERS: {
            int tag = to_id(r[0]), id = to_id(r[1]);
            // Turned round to entry first, because write sorts and joins this list by entry.
            if (tag >= 0 && id >= 0) members.push_back({id, tag});
            break;
        }
        }
    }

    void parse() {
        std::string text;
        char p;
        for (;;) {
            uint64_t start;
            Kind k = lx.next(&text, &p, &start);
            if (k == END) break;
            // Empty statements are normal here: a version comment leaves its lone ";" behind.
            if (k == PUNCT && p == ';') continue;
            if (k == WORD && !strcasecmp(text.c_str(), "CREATE")) create(start);
            else if (k == WORD && (!strcasecmp(text.c_str(), "INSERT") || !strcasecmp(text.c_str(), "REPLACE"))) insert(start);
            else if (k == PUNCT && p != '(') lx.fail("a malformed statement", start);
            else skip_statement(start);
        }
        for (int t = 0; t < T_COUNT; t++) {
            if (seen[t]) continue;
            std::string key = tables[t].name;
            bool made = created.count(key) != 0;
            // A required table that was created but has no rows passes this test. For `entries`
            // that case is caught by zxdb_import before anything is written.
            if (tables[t].required && !made) throw Fail{va("%s: no table `%s` in the dump", lx.src->name.c_str(), tables[t].name)};
            if (!made) warn(va("ZXDB: no table `%s` in the dump; what it holds stays empty", tables[t].name));
        }
    }

    // A download line, or "" for a link the catalogue cannot hold.
    std::string download_line(const Download& d) {
        std::string link = clean(d.link);
        // One slash of the scheme's two is kept, so a full address becomes a path that begins with
        // its host: after either scheme, host/a.zip turns into /host/a.zip. Links that are already
        // paths stay as they are.
        if (!strncasecmp(link.c_str(), "https://", 8)) link = link.substr(7);
        else if (!strncasecmp(link.c_str(), "http://", 7)) link = link.substr(6);
        // Lines for files are recognisable by their leading "/", so anything else, including a
        // bare "/", gives "" and write leaves it out.
        if (link.size() < 2 || link[0] != '/') return "";
        auto type = filetypes.find(d.type);
        std::string line = link + "|" + d.size + "|" + (d.type >= 0 ? std::to_string(d.type) : std::string()) + "|";
        if (type != filetypes.end()) line += clean(type->second);
        return line;
    }

    // Writes the records as a gzip stream named Orbelune.db; returns the number of titles.
    int write(const char* out_path) {
        // Sorting the four lists by entry id lets the loop below join them in one pass, with a
        // cursor in each. The sorts are stable on purpose: of two rows with the same entry id the
        // first in the dump comes first and is the one used, and downloads keep the order of the
        // dump.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
        std::stable_sort(authors.begin(), authors.end(), [](const Author& a, const Author& b) {
            return a.entry != b.entry ? a.entry < b.entry : a.seq < b.seq;
        });
        std::stable_sort(downloads.begin(), downloads.end(), [](const Download& a, const Download& b) { return a.entry < b.entry; });
        std::stable_sort(members.begin(), members.end(), [](const std::pair<int, int>& a, const std::pair<int, int>& b) {
            return a.first < b.first;
        });

        // The temporary file sits in the directory of the target, so the final rename stays within
        // one file system and replaces the old catalogue in one step.
        std::string tmp = std::string(out_path) + ".XXXXXX";
        int fd = mkstemp(&tmp[0]);
        if (fd < 0) throw Fail{va("cannot write %s", out_path)};
        // mkstemp creates the file readable by its owner alone; the usual permissions are restored
        // before the file takes its final name.
        fchmod(fd, 0644);
        FILE* f = fdopen(fd, "wb");
        if (!f) {
            close(fd);
            unlink(tmp.c_str());
            throw Fail{va("cannot write %s", out_path)};
        }
        z_stream z{};
        // 31 is a window of 15 bits plus 16, which makes zlib write a gzip wrapper. The header
        // with the name has to be set before the first deflate call; the catalogue's loader looks
        // for a gzip stream of this name.
        deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        gz_header h{};
        h.name = (Bytef*)"Orbelune.db";
        deflateSetHeader(&z, &h);
        std::vector<uint8_t> out(1 << 18);
        // Write errors are only noted here, so that the compressor and the file are closed along
        // one path before the failure is thrown at the end.
        bool ok = true;
        auto pump = [&](const std::string& s, int flush) {
            z.next_in = (Bytef*)s.data();
            z.avail_in = (uInt)s.size();
            // deflate has taken its whole input once it leaves room in the output buffer. A
            // completely filled buffer may mean that more is waiting, so the loop runs again.
            do {
                z.next_out = out.data();
                z.avail_out = (uInt)out.size();
                deflate(&z, flush);
                size_t n = out.size() - z.avail_out;
                if (n && fwrite(out.data(), 1, n, f) != n) ok = false;
            } while (z.avail_out == 0);
        };
        std::string chunk;
        size_t a = 0, d = 0, m = 0;
        int titles = 0;
        for (size_t i = 0; i < entries.size(); i++) {
            const Entry& e = entries[i];
            // The ids are sorted, so duplicates are neighbours and comparing with the one before
            // is enough. A record for the same id twice would find its credits, downloads and tags
            // already used up by the first.
            if (i && entries[i - 1].id == e.id) continue;  // one record per id
            titles++;
            auto text_of = [](const std::unordered_map<int, std::string>& map, int id) -> std::string {
                auto it = map.find(id);
                return it == map.end() ? std::string() : clean(it->second);
            };
            std::string year = years.count(e.id) ? years[e.id] : std::string();
            std::string al = alias.count(e.id) ? clean(alias[e.id].second) : std::string();
            std::string brand = publisher.count(e.id) ? text_of(labels, publisher[e.id].second) : std::string();
            std::string score = scores.count(e.id) ? scores[e.id].second : std::string();
            // The number and its text are joined without a gap: genre 7 with the text Arcade gives
            // 7Arcade. zxdb_genre drops the number again for display.
            std::string genre = e.genre >= 0 ? std::to_string(e.genre) + text_of(genres, e.genre) : std::string();
            // Availability letter, an optional X and a comma come before the machine's name, so an
            // X-rated entry with "A" and the machine text 48K gives AX,48K. The comma is written
            // even if the machine is unknown.
            std::string machine = clean(e.avail) + (e.xrated ? "X" : "") + "," + (e.machine >= 0 ? text_of(machines, e.machine) : "");
            while (m < members.size() && members[m].first < e.id) m++;
            std::string tags;
            for (; m < members.size() && members[m].first == e.id; m++) {
                std::string name = text_of(tag_names, members[m].second);
                if (name.empty()) continue;
                if (!tags.empty()) tags += ' ';
                // Tags are joined as "#one #two". Members whose tag has no name are passed over,
                // which is why the blank depends on tags being non-empty and not on the position
                // in the list.
                tags += "#" + name;
            }
            // Nine fields in the order of ZXDB_ID to ZXDB_TAGS. Empty ones keep their "|", because
            // a reader can tell the fields apart only by counting. The line begins with a digit,
            // credits with "@" and downloads with "/", so the first byte tells the three kinds
            // apart.
            chunk += std::to_string(e.id) + "|" + year + "|" + clean(e.title) + "|" + al + "|" + brand + "|" + machine +
                     "|" + score + "|" + genre + "|" + tags + "\n";
            while (a < authors.size() && authors[a].entry < e.id) a++;
            for (; a < authors.size() && authors[a].entry == e.id; a++) {
                std::string name = text_of(labels, authors[a].label);
                if (name.empty()) continue;
                auto r = roles.find((uint64_t)e.id << 32 | (uint32_t)authors[a].label);
                // A person without a role row gets "?" in place of the letter. One with several
                // letters gets a line for each: the letters CG give "@C" and "@G" lines with the
                // same name.
                if (r == roles.end()) chunk += "@?" + name + "\n";
                else
                    for (char c : r->second) chunk += std::string("@") + c + name + "\n";
            }
            while (d < downloads.size() && downloads[d].entry < e.id) d++;
            for (; d < downloads.size() && downloads[d].entry == e.id; d++) {
                std::string line = download_line(downloads[d]);
                if (!line.empty()) chunk += line + "\n";
            }
            // Text is compressed in pieces of about 1 MB, which keeps memory steady and avoids a
            // deflate call per record. Where the pieces are cut has no effect on the unpacked
            // text.
            if (chunk.size() > (1 << 20)) {
                pump(chunk, Z_NO_FLUSH);
                chunk.clear();
            }
        }
        // Needed even when chunk is empty, since this call writes the last compressed block and
        // the gzip trailer.
        pump(chunk, Z_FINISH);
        deflateEnd(&z);
        // The data is forced to disk before the rename. In the other order, a power cut could
        // leave the catalogue's name pointing at an incomplete file.
        if (fflush(f) || fsync(fileno(f))) ok = false;
        if (fclose(f)) ok = false;
        // The rename is tried only if every step before it succeeded. On failure the temporary
        // file goes and the previous catalogue stays untouched.
        if (!ok || rename(tmp.c_str(), out_path)) {
            unlink(tmp.c_str());
            throw Fail{va("cannot write %s", out_path)};
        }
        return titles;
    }
};

}  // namespace

int zxdb_import(const char* dump, const char* out_path, zxdb_import_status* status, std::string* error) {
    try {
        if (!dump || !*dump) throw Fail{"no dump named"};
        // Declared before the importer, which keeps a bare pointer to it, so it is destroyed after
        // the importer.
        Source src;
        src.open(dump);
        // The size is known only after open, so until then a progress display sees a total of 0
        // and has to cope with that.
        if (status) status->total = src.size, status->done = 0;
        auto imp = std::make_unique<Importer>();
        imp->lx.src = &src;
        imp->lx.st = status;
        imp->parse();
        // Checked before write, so a dump without titles cannot replace a good catalogue with an
        // empty one.
        if (imp->entries.empty()) throw Fail{va("%s: no rows in table `entries`", src.name.c_str())};
        return imp->write(out_path);
    } catch (const Fail& f) {
        if (error) *error = f.why;
        return -1;
    } catch (const std::bad_alloc&) {
        if (error) *error = "out of memory";
        return -1;
    }
}

// ---- the command ------------------------------------------------------------------------

static void say_line(const char* line) {
    printf("%s\n", line);
    fflush(stdout);
}

int zxdb_import_command(const char* dump) {
    if (!dump || !*dump) {
        fprintf(stderr, "usage: orbelune --import-zxdb=ZXDB_mysql.sql.zip\n");
        return 1;
    }
    // the dump is named from where the user is; the catalogue goes beside the program
    char full[4096];
    // The path is made absolute before the chdir below, which would otherwise change what a
    // relative name refers to. realpath fails for a file that does not exist; normpath is the
    // fallback, and the import then reports the name.
    const char* absolute = realpath(dump, full) ? full : normpath(dump);
    std::string path = absolute ? absolute : dump;
    if (const char* dir = cwdexe())
        if (chdir(dir) != 0) printf("cannot enter %s\n", dir);
    zxdb_import_status st;
    st.say = say_line;
    st.progress_lines = true;
    std::string error;
    int titles = zxdb_import(path.c_str(), "Orbelune.db", &st, &error);
    if (titles < 0) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    printf("%d titles\n", titles);
    return 0;
}

// ---- in the program -------------------------------------------------------------------

static std::thread worker;
static zxdb_import_status job;
// Moves 0 to 1 in zxdb_import_start, 1 to 2 at the end of the worker and 2 to 0 in
// zxdb_import_poll. A new import can start only at 0, so a finished one has to be polled first.
static std::atomic<int> state;  // 0 idle, 1 running, 2 finished (message waiting)
static std::mutex message_lock;
static std::string message;

bool zxdb_import_is_dump(const char* path) {
    const char* name = path ? basename_of(path) : "";
    return !strcasecmp(name, "ZXDB_mysql.sql") || !strcasecmp(name, "ZXDB_mysql.sql.zip");
}

// Guarded by message_lock, like message. The worker fills it in and poll takes it over.
static zxdb_index* built;  // the new catalogue, indexed, for the main thread to put in place

static void import_thread(std::string path) {
    std::string error, text;
    zxdb_index* index = nullptr;
    int titles = zxdb_import(path.c_str(), "Orbelune.db", &job, &error);
    if (titles < 0) {
        text = "Cannot import ZXDB: " + error;
    } else {
        size_t len = 0;
        // The file just written is read back and indexed here on the worker, so the main thread
        // only has to swap the result in. A failure at this point is reported, but the new file is
        // already in place on disk.
        char* data = readfile("Orbelune.db", &len);
        index = data ? zxdb_build(data, len) : nullptr;
        free(data);
        text = index ? va("%d titles", titles) : "Cannot load the new Orbelune.db";
    }
    printfx("%s\n", text.c_str());
    std::lock_guard<std::mutex> hold(message_lock);
    message = text;
    built = index;
    // Comes last, after message and built are filled in. The release pairs with the acquire in
    // poll, so whoever sees 2 also sees both of them.
    state.store(2, std::memory_order_release);
}

bool zxdb_import_start(const char* path) {
    if (!path || state.load() != 0) return false;
    // Assigning to a std::thread that is still joinable ends the program, so an old one is joined
    // first. With state at 0 its work is done, and the wait is short.
    if (worker.joinable()) worker.join();  // finished long ago
    // Reset before the thread starts, so that neither an old cancel request nor old progress
    // figures carry over into the new run.
    job.done = 0, job.total = 0, job.cancel = false;
    job.say = [](const char* line) { printfx("%s\n", line); };
    state.store(1);
    printfx("importing %s\n", path);
    worker = std::thread(import_thread, std::string(path));
    // The static's initialiser runs once, so the exit handler is registered once however many
    // imports follow. Registered after worker was constructed, it runs before worker's destructor,
    // which would end the program if the thread were still joinable.
    static bool stop_at_exit = (atexit(zxdb_import_stop), true);
    (void)stop_at_exit;
    return true;
}

float zxdb_import_fraction(void) {
    // -1 means that no import is running. While one is, the value goes from 0 to 1, with 0 as long
    // as the total is unknown: 250 of 1000 bytes gives 0.25. It measures reading alone, so it
    // stays at 1 while the catalogue is written and indexed.
    if (state.load(std::memory_order_relaxed) != 1) return -1;
    uint64_t total = job.total.load(std::memory_order_relaxed), done = job.done.load(std::memory_order_relaxed);
    return total ? (float)std::min<double>(1.0, (double)done / (double)total) : 0.f;
}

// Frames seen while the import ran, and the longest gap between two of them.
static int frames;
static uint64_t last_frame, longest_frame;

const char* zxdb_import_poll(bool* installed) {
    int now_state = state.load(std::memory_order_acquire);
    if (now_state == 1) {
        uint64_t now = time_ns();
        // last_frame is 0 before the first frame of an import, and that frame only sets the
        // starting point; otherwise the time since the clock's origin would count as a gap.
        if (last_frame && now - last_frame > longest_frame) longest_frame = now - last_frame;
        last_frame = now;
        frames++;
    }
    // Meant to be called once per frame from the main thread. It returns null until the worker is
    // done, then the message exactly once; the text stays valid until a later import finishes.
    if (now_state != 2) return nullptr;
    printfx("catalogue import: %d frames ran meanwhile, the longest took %.1f ms\n", frames, longest_frame / 1e6);
    frames = 0, last_frame = longest_frame = 0;
    static std::string shown;
    {
        // The worker sets state to 2 while it still holds this lock, so taking it here also waits
        // out the last moments of that block.
        std::lock_guard<std::mutex> hold(message_lock);
        shown = message;
        if (installed) *installed = built != nullptr;
        zxdb_install(built);  // a few pointer copies: the index was built on the import's thread
        built = nullptr;
    }
    if (worker.joinable()) worker.join();  // it has finished: this returns at once
    // Set after the join and the handover, so zxdb_import_start finds nothing left over from this
    // run.
    state.store(0);
    return shown.c_str();
}

void zxdb_import_stop(void) {
    // The worker notices the request at its next refill and gives up with the message "stopped".
    // If it is already writing or indexing, the join waits until that work is complete.
    job.cancel = true;
    if (worker.joinable()) worker.join();
}
