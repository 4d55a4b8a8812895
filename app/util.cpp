// Shared helpers.
#include "app/util.h"
#include "app/config.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Low-level helpers for the rest of the program: text formatting, files, paths, flags, string
// matching, UTF-8, hashes, timing, colours and user messages. Much of it rests on a per-thread
// ring of buffers: va, normpath, as_utf8 and romanize take a slot there and return a pointer
// nobody frees, which a later call on that thread will reuse. readfile instead returns malloc
// memory that the caller frees. Flag lookups need flag_init to run first. Messages go to a hook if
// one is set, otherwise to stderr and, where a display exists, to a window started through
// run_program.
extern char** environ;

// ---------------------------------------------------------------------------
// va: a per-thread ring of growable buffers.

namespace {
struct VaSlot {
  char* text = nullptr;
  size_t cap = 0;
};
// A returned string lives until 1024 more slots are taken on the same thread, or until the thread
// ends and the destructor frees the buffers. Copy a string that must last longer or that another
// thread keeps.
struct VaRing {
  VaSlot slot[1024];
  unsigned next = 0;
  ~VaRing() {
    for (auto& s : slot) free(s.text);
  }
};
thread_local VaRing va_ring;

char* va_take(size_t need) {
  // The mask needs a power-of-two slot count. 1024 also divides the range of unsigned, so the
  // sequence stays in step when next wraps round to 0.
  VaSlot& s = va_ring.slot[va_ring.next++ & 1023];
  // A slot only grows: once it has held a long string it keeps that capacity for its next users.
  // The old contents are not cleared, so the caller must write its own terminator.
  if (s.cap < need) {
    size_t cap = need < 64 ? 64 : need;
    char* p = static_cast<char*>(realloc(s.text, cap));
    // Callers use the result unchecked, so running out of memory ends the process here rather than
    // returning null.
    if (!p) abort();
    s.text = p;
    s.cap = cap;
  }
  return s.text;
}
}  // namespace

// Formats into a stack buffer first, which measures the text and in the common short case also
// produces it. Only longer text is formatted a second time, straight into the ring slot.
static const char* vva(const char* format, va_list ap) {
  va_list copy;
  // vsnprintf uses up the list it is given, so the first pass works on a copy and leaves ap intact
  // for a possible second pass.
  va_copy(copy, ap);
  char small[256];
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) n = 0;
  char* out = va_take(size_t(n) + 1);
  // n excludes the terminator: 255 characters plus the zero just fill the 256-byte buffer and are
  // copied, while 256 characters were cut short and need the second pass.
  if (size_t(n) < sizeof small)
    memcpy(out, small, size_t(n) + 1);
  else
    vsnprintf(out, size_t(n) + 1, format, ap);
  return out;
}

const char* va(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const char* r = vva(format, ap);
  va_end(ap);
  return r;
}

// ---------------------------------------------------------------------------
// Files.

char* readfile(const char* path, size_t* size) {
  // Clearing the size first means every failure return leaves it at 0. On success the buffer has
  // one zero byte after the data, not counted in the size, so text can be used as a C string.
  if (size) *size = 0;
  if (!path || !*path) return nullptr;
  FILE* f = fopen(path, "rb");
  if (!f) return nullptr;
  struct stat st;
  // Folders, pipes and devices are refused; the check is made on the open file, so it concerns the
  // same file that is read.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    fclose(f);
    return nullptr;
  }
  // The reported size is only a first guess. A file that reports 0 bytes still gets a 4096-byte
  // buffer and is read until its real end.
  size_t cap = st.st_size > 0 ? size_t(st.st_size) : 4096;
  size_t len = 0;
  char* buf = static_cast<char*>(malloc(cap + 1));
  if (!buf) {
    fclose(f);
    return nullptr;
  }
  for (;;) {
    size_t got = fread(buf + len, 1, cap - len, f);
    len += got;
    // Only a short read ends the loop. A 100-byte file fills its 100-byte buffer exactly, so the
    // buffer grows to 200 and a second read returning 0 shows the end.
    if (len < cap) break;  // end of file or error
    size_t ncap = cap * 2;
    char* nb = static_cast<char*>(realloc(buf, ncap + 1));
    if (!nb) {
      free(buf);
      fclose(f);
      return nullptr;
    }
    buf = nb;
    cap = ncap;
  }
  bool failed = ferror(f);
  fclose(f);
  if (failed) {
    free(buf);
    return nullptr;
  }
  buf[len] = 0;
  if (size) *size = len;
  return buf;
}

bool writefile(const char* path, const void* data, size_t size, unsigned mode) {
  // Writes to a temporary file beside the target and renames it over the target at the end.
  // Readers see either the old contents or the complete new ones, and a failure before the rename
  // leaves the old file as it was.
  if (!path || !*path) return false;
  const char* tmpl = va("%s.XXXXXX", path);
  char tmp[PATH_MAX];
  if (strlen(tmpl) >= sizeof tmp) return false;
  // mkstemp replaces the X characters in place, so it needs a writable array of its own; the name
  // is used again for the rename or the unlink.
  strcpy(tmp, tmpl);
  int fd = mkstemp(tmp);
  if (fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  bool ok = true;
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      // A signal that arrives before anything was written is no failure, so the same write is
      // tried again. A partial write just moves p on and the loop sends the rest.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= size_t(n);
  }
  // The permissions a new file of that mode would get under the umask.
  mode_t mask = umask(0);
  // The umask can only be read by setting it, so the old value is put back at once.
  umask(mask);
  // mkstemp creates the file for its owner alone, so the wanted mode has to be applied by hand:
  // 0666 under a umask of 022 becomes 0644.
  if (ok) fchmod(fd, mode_t(mode & 0777) & ~mask);
  // The data must reach the disk before the rename does; otherwise a crash could leave the new
  // name on an empty or partial file.
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp, path) != 0) ok = false;
  if (!ok) unlink(tmp);
  return ok;
}

bool is_file(const char* path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const char* path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

const char* basename_of(const char* path) {
  // Both slash kinds count as separators, so "a/b\c.tap" gives "c.tap". The result points into the
  // given path, and a path ending in a separator gives an empty string.
  if (!path) return "";
  const char* b = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') b = p + 1;
  return b;
}

bool make_folder(const char* path) {
  // A folder that exists already counts as success, but a plain file of that name does not. Parent
  // folders are not created.
  return mkdir(path, 0777) == 0 || (errno == EEXIST && is_folder(path));
}

bool on_path(const char* name) {
    const char* path = getenv("PATH");
    if (!path) return false;
    for (const char* p = path;;) {
        const char* e = strchr(p, ':');
        size_t n = e ? (size_t)(e - p) : strlen(p);
        char full[4096];
        // An empty PATH entry, as between the colons of "/bin::/usr/bin", stands for the current
        // directory.
        if (n == 0) snprintf(full, sizeof full, "./%s", name);
        else snprintf(full, sizeof full, "%.*s/%s", (int)n, p, name);
        if (access(full, X_OK) == 0) return true;
        if (!e) return false;
        p = e + 1;
    }
}

// ---------------------------------------------------------------------------
// Paths.

const char* normpath(const char* path) {
  // Works on the text alone: symbolic links are not followed and the path need not exist. A
  // relative path is first joined to the working directory.
  if (!path) return nullptr;
  char cwd[PATH_MAX];
  const char* full = path;
  if (path[0] != '/') {
    if (!getcwd(cwd, sizeof cwd)) return nullptr;
    full = va("%s/%s", cwd, path);
  }
  // Split into parts and resolve "." and "..".
  size_t n = strlen(full);
  // Each part written is no longer than the slash and name it came from, so the output cannot
  // outgrow the input; the spare bytes hold the terminator and a lone "/".
  char* out = va_take(n + 2);
  size_t o = 0;
  const char* p = full;
  while (*p) {
    while (*p == '/') ++p;
    if (!*p) break;
    const char* e = p;
    while (*e && *e != '/') ++e;
    size_t len = size_t(e - p);
    if (len == 1 && p[0] == '.') {
      // skip
    } else if (len == 2 && p[0] == '.' && p[1] == '.') {
      while (o > 0 && out[o - 1] != '/') --o;
      // The loop above drops the last name and this drops its slash: "/a/b" followed by ".." goes
      // from length 4 to 3 to 2, leaving "/a". At the root o is 0 and ".." has no effect.
      if (o > 0) --o;
    } else {
      out[o++] = '/';
      memcpy(out + o, p, len);
      o += len;
    }
    p = e;
  }
  // The root comes out of the loop as an empty string, since slashes are written only in front of
  // names.
  if (o == 0) out[o++] = '/';
  out[o] = 0;
  return out;
}

const char* relpath(const char* path) {
  if (!path) return nullptr;
  char cwd[PATH_MAX];
  // A path that is already relative is returned as a copy, without being normalized.
  if (path[0] != '/' || !getcwd(cwd, sizeof cwd)) return va("%s", path);
  const char* abs = normpath(path);
  size_t n = strlen(cwd);
  if (n == 1) return va("%s", abs + 1);  // working directory is "/"
  // The slash test keeps the match on a whole folder name: with "/home/a" as working directory,
  // "/home/ab/x" shares the prefix but is not inside it.
  if (!strncmp(abs, cwd, n) && abs[n] == '/') return va("%s", abs + n + 1);
  if (!strcmp(abs, cwd)) return va("./");
  return abs;
}

const char* cwdexe() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so one byte is held back for it.
  ssize_t n = readlink(va("/proc/%d/exe", int(getpid())), buf, sizeof buf - 1);
  if (n <= 0) return va("./");
  buf[n] = 0;
  char* slash = strrchr(buf, '/');
  // Cutting after the slash keeps it, so a file name can be appended directly to the result.
  if (slash) slash[1] = 0;
  return va("%s", buf);
}

// ---------------------------------------------------------------------------
// Integer flag files.

void db_set(const char* name, int n) {
  const char* text = va("%d", n);
  writefile(va("%s.db", name), text, strlen(text));
}

int db_get(const char* name) {
  char* text = readfile(va("%s.db", name), nullptr);
  // A missing file reads as 0, the same as a stored 0 or text that does not start with a number.
  if (!text) return 0;
  int n = atoi(text);
  free(text);
  return n;
}

// ---------------------------------------------------------------------------
// Command-line flags.

static int flag_argc;
// Only the pointer is kept, and flag returns pointers into these strings, so the argument array
// must outlive its use. Before flag_init the count is 0 and lookups find nothing.
static char** flag_argv;

void flag_init(int argc, char** argv) {
  flag_argc = argc;
  flag_argv = argv;
}

const char* flag(const char* name) {
  size_t n = strlen(name);
  for (int i = 1; i < flag_argc; ++i) {
    const char* a = flag_argv[i];
    if (!a || strncasecmp(a, name, n)) continue;
    // A bare flag gives an empty string and an absent one gives null, so callers can test for
    // presence apart from the value. Names are compared without regard to case, and the first
    // match wins.
    if (a[n] == 0) return "";
    const char* eq = strchr(a + n, '=');
    if (eq) return eq + 1;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Strings.

const char* strstri(const char* text, const char* find) {
  if (!text || !find) return nullptr;
  if (!*find) return text;
  for (; *text; ++text) {
    const char* a = text;
    const char* b = find;
    while (*a && *b && tolower((unsigned char)*a) == tolower((unsigned char)*b)) ++a, ++b;
    if (!*b) return text;
  }
  return nullptr;
}

bool strbegi(const char* text, const char* prefix) {
  return text && prefix && !strncasecmp(text, prefix, strlen(prefix));
}

bool strendi(const char* text, const char* suffix) {
  if (!text || !suffix) return false;
  size_t a = strlen(text), b = strlen(suffix);
  return a >= b && !strcasecmp(text + a - b, suffix);
}

char* replace(char* text, const char* find, const char* repl) {
  size_t fl = strlen(find), rl = strlen(repl);
  // The edit is done in place, so a replacement longer than the searched text leaves the string
  // unchanged. With the shorter sizes the write position never passes the read position.
  if (!text || fl == 0 || rl > fl) return text;
  char* w = text;
  for (char* r = text; *r;) {
    // Replaced text is not searched again: "aXXb" with "XX" turned into "Y" becomes "aYb", and the
    // scan goes on from the "b".
    if (!strncmp(r, find, fl)) {
      memcpy(w, repl, rl);
      w += rl;
      r += fl;
    } else {
      *w++ = *r++;
    }
  }
  *w = 0;
  return text;
}

int strcnt(const char* text, char c) {
  int n = 0;
  if (text)
    for (; *text; ++text) n += *text == c;
  return n;
}

const void* memstr(const void* mem, size_t len, const void* find, size_t flen) {
  if (!mem || !find || flen == 0 || flen > len) return nullptr;
  const unsigned char* m = static_cast<const unsigned char*>(mem);
  const unsigned char* f = static_cast<const unsigned char*>(find);
  for (size_t i = 0; i + flen <= len; ++i)
    if (m[i] == f[0] && !memcmp(m + i, f, flen)) return m + i;
  return nullptr;
}

int patch(uint8_t* begin, uint8_t* end, const void* old, const void* repl, size_t len) {
  // Replaces each occurrence of len bytes in [begin, end) with as many bytes from repl and returns
  // the number of replacements. Bad or empty arguments change nothing and return 0.
  if (!begin || !end || end <= begin || !old || !repl || len == 0) return 0;
  const uint8_t* o = static_cast<const uint8_t*>(old);
  int count = 0;
  uint8_t* p = begin;
  while ((size_t)(end - p) >= len) {
    // The search covers only starting positions from which a full len bytes still fit, so the
    // memcmp below cannot read past end. The loop condition keeps this length at 1 or more.
    p = static_cast<uint8_t*>(memchr(p, o[0], (size_t)(end - p) - len + 1));
    if (!p) break;
    if (!memcmp(p, o, len)) {
      memmove(p, repl, len);
      // Skipping the bytes just written keeps a replacement that contains the old pattern from
      // being patched again.
      p += len;
      count++;
    } else {
      p++;
    }
  }
  return count;
}

// ASCII case folding by table: the catalogue search runs the matcher over
// thousands of keys, and a call to tolower per character was most of its time.
struct Fold {
  unsigned char c[256];
};
// Built at compile time. Bytes outside A-Z map to themselves, so UTF-8 sequences pass unchanged
// and accented letters are not folded.
static constexpr Fold fold = [] {
  Fold f{};
  for (int i = 0; i < 256; ++i) f.c[i] = (unsigned char)(i >= 'A' && i <= 'Z' ? i + 32 : i);
  return f;
}();

static bool match(const char* t, const char* p, bool icase) {
  // Iterative matcher with backtracking to the last '*'.
  const char* star = nullptr;
  // Where in the text the last star's match currently ends. For "abcbd" against "a*bd", the first
  // "b" leads to a mismatch on "c", so the star takes in one more character at a time until "bd"
  // fits at the end.
  const char* resume = nullptr;
  while (*t) {
    if (*p == '*') {
      star = p++;
      resume = t;
      continue;
    }
    bool same = icase ? fold.c[(unsigned char)*p] == fold.c[(unsigned char)*t] : *p == *t;
    // A question mark stands for one byte other than a dot, while a star may cover dots too. The
    // test of *p stops a finished pattern from running on while text remains.
    if (*p && ((*p == '?' && *t != '.') || (*p != '?' && same))) {
      ++p;
      ++t;
      continue;
    }
    // Only the latest star is retried: everything before it already matched at its earliest place,
    // so widening an older star could gain nothing.
    if (star) {
      p = star + 1;
      t = ++resume;
      continue;
    }
    return false;
  }
  while (*p == '*') ++p;
  return *p == 0;
}

bool strmatch(const char* text, const char* pattern) {
  return text && pattern && match(text, pattern, false);
}

bool strmatchi(const char* text, const char* pattern) {
  return text && pattern && match(text, pattern, true);
}

// ---------------------------------------------------------------------------
// Unicode.

const char* utf8_decode(const char* text, uint32_t* cp) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  // Returns the position after one character. At the terminator it returns text itself, so loops
  // must test for the end. Malformed input yields U+FFFD and moves on by a single byte, which lets
  // decoding recover at the next good sequence.
  unsigned c = s[0];
  if (c < 0x80) {
    *cp = c;
    return text + (c ? 1 : 0);
  }
  int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  // The range test above gives 3 for any lead byte from 0xE0 on that is not a 4-byte lead, so 0xF5
  // and up must be rejected here.
  if (c >= 0xF5) len = 0;
  if (!len) {
    *cp = 0xFFFD;
    return text + 1;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2
  // 82 AC gives 2, then 0x82, then 0x20AC.
  uint32_t v = c & (0x7F >> len);
  for (int i = 1; i < len; ++i) {
    // A string cut off in mid-sequence fails here too, because its zero terminator is no
    // continuation byte; nothing beyond it is read.
    if ((s[i] & 0xC0) != 0x80) {
      *cp = 0xFFFD;
      return text + 1;
    }
    v = (v << 6) | (s[i] & 0x3F);
  }
  // The smallest code point that needs each length. A lower value is an overlong form and is
  // rejected, as are surrogates and values above 0x10FFFF.
  static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < least[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    *cp = 0xFFFD;
    return text + 1;
  }
  *cp = v;
  return text + len;
}

int utf8_encode(char* out, uint32_t cp) {
  // Writes 1 to 4 bytes without a terminator and returns the count. Code points that UTF-8 cannot
  // carry are written as U+FFFD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out[0] = char(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = char(0xC0 | (cp >> 6));
    out[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = char(0xE0 | (cp >> 12));
    out[1] = char(0x80 | ((cp >> 6) & 0x3F));
    out[2] = char(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (cp >> 18));
  out[1] = char(0x80 | ((cp >> 12) & 0x3F));
  out[2] = char(0x80 | ((cp >> 6) & 0x3F));
  out[3] = char(0x80 | (cp & 0x3F));
  return 4;
}

bool utf8_valid(const char* text) {
  if (!text) return true;
  while (*text) {
    uint32_t cp;
    const char* next = utf8_decode(text, &cp);
    // A genuine U+FFFD in the text takes three bytes, while the decoder's error result moves on by
    // one; that tells them apart.
    if (cp == 0xFFFD && !(next - text == 3 && !memcmp(text, "\xEF\xBF\xBD", 3))) return false;
    text = next;
  }
  return true;
}

const char* as_utf8(const char* text) {
  // Valid text comes back as the same pointer, not a copy. Otherwise each byte is taken as a
  // Latin-1 character, which needs at most two UTF-8 bytes, hence the buffer of twice the length.
  if (!text || utf8_valid(text)) return text;
  size_t n = strlen(text);
  char* out = va_take(n * 2 + 1);
  size_t o = 0;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s; ++s)
    o += size_t(utf8_encode(out + o, *s));
  out[o] = 0;
  return out;
}

namespace {
struct Roman {
  uint16_t cp;
  const char* ascii;
};
// Must stay sorted by code point, since romanize finds entries by binary search. Replacements must
// stay within two letters to fit its buffer.
const Roman roman_table[] = {
{0x00C0,"A"}, {0x00C1,"A"}, {0x00C2,"A"}, {0x00C3,"A"}, {0x00C4,"A"}, {0x00C5,"A"}, {0x00C6,"AE"}, {0x00C7,"C"},
{0x00C8,"E"}, {0x00C9,"E"}, {0x00CA,"E"}, {0x00CB,"E"}, {0x00CC,"I"}, {0x00CD,"I"}, {0x00CE,"I"}, {0x00CF,"I"},
{0x00D0,"D"}, {0x00D1,"N"}, {0x00D2,"O"}, {0x00D3,"O"}, {0x00D4,"O"}, {0x00D5,"O"}, {0x00D6,"O"}, {0x00D8,"O"},
{0x00D9,"U"}, {0x00DA,"U"}, {0x00DB,"U"}, {0x00DC,"U"}, {0x00DD,"Y"}, {0x00DE,"TH"}, {0x00DF,"ss"}, {0x00E0,"a"},
{0x00E1,"a"}, {0x00E2,"a"}, {0x00E3,"a"}, {0x00E4,"a"}, {0x00E5,"a"}, {0x00E6,"ae"}, {0x00E7,"c"}, {0x00E8,"e"},
{0x00E9,"e"}, {0x00EA,"e"}, {0x00EB,"e"}, {0x00EC,"i"}, {0x00ED,"i"}, {0x00EE,"i"}, {0x00EF,"i"}, {0x00F0,"d"},
{0x00F1,"n"}, {0x00F2,"o"}, {0x00F3,"o"}, {0x00F4,"o"}, {0x00F5,"o"}, {0x00F6,"o"}, {0x00F8,"o"}, {0x00F9,"u"},
{0x00FA,"u"}, {0x00FB,"u"}, {0x00FC,"u"}, {0x00FD,"y"}, {0x00FE,"th"}, {0x00FF,"y"}, {0x0100,"A"}, {0x0101,"a"},
{0x0102,"A"}, {0x0103,"a"}, {0x0104,"A"}, {0x0105,"a"}, {0x0106,"C"}, {0x0107,"c"}, {0x0108,"C"}, {0x0109,"c"},
{0x010A,"C"}, {0x010B,"c"}, {0x010C,"C"}, {0x010D,"c"}, {0x010E,"D"}, {0x010F,"d"}, {0x0110,"D"}, {0x0111,"d"},
{0x0112,"E"}, {0x0113,"e"}, {0x0114,"E"}, {0x0115,"e"}, {0x0116,"E"}, {0x0117,"e"}, {0x0118,"E"}, {0x0119,"e"},
{0x011A,"E"}, {0x011B,"e"}, {0x011C,"G"}, {0x011D,"g"}, {0x011E,"G"}, {0x011F,"g"}, {0x0120,"G"}, {0x0121,"g"},
{0x0122,"G"}, {0x0123,"g"}, {0x0124,"H"}, {0x0125,"h"}, {0x0126,"H"}, {0x0127,"h"}, {0x0128,"I"}, {0x0129,"i"},
{0x012A,"I"}, {0x012B,"i"}, {0x012C,"I"}, {0x012D,"i"}, {0x012E,"I"}, {0x012F,"i"}, {0x0130,"I"}, {0x0131,"i"},
{0x0132,"IJ"}, {0x0133,"ij"}, {0x0134,"J"}, {0x0135,"j"}, {0x0136,"K"}, {0x0137,"k"}, {0x0138,"k"}, {0x0139,"L"},
{0x013A,"l"}, {0x013B,"L"}, {0x013C,"l"}, {0x013D,"L"}, {0x013E,"l"}, {0x013F,"L"}, {0x0140,"l"}, {0x0141,"L"},
{0x0142,"l"}, {0x0143,"N"}, {0x0144,"n"}, {0x0145,"N"}, {0x0146,"n"}, {0x0147,"N"}, {0x0148,"n"}, {0x0149,"n"},
{0x014A,"N"}, {0x014B,"n"}, {0x014C,"O"}, {0x014D,"o"}, {0x014E,"O"}, {0x014F,"o"}, {0x0150,"O"}, {0x0151,"o"},
{0x0152,"OE"}, {0x0153,"oe"}, {0x0154,"R"}, {0x0155,"r"}, {0x0156,"R"}, {0x0157,"r"}, {0x0158,"R"}, {0x0159,"r"},
{0x015A,"S"}, {0x015B,"s"}, {0x015C,"S"}, {0x015D,"s"}, {0x015E,"S"}, {0x015F,"s"}, {0x0160,"S"}, {0x0161,"s"},
{0x0162,"T"}, {0x0163,"t"}, {0x0164,"T"}, {0x0165,"t"}, {0x0166,"T"}, {0x0167,"t"}, {0x0168,"U"}, {0x0169,"u"},
{0x016A,"U"}, {0x016B,"u"}, {0x016C,"U"}, {0x016D,"u"}, {0x016E,"U"}, {0x016F,"u"}, {0x0170,"U"}, {0x0171,"u"},
{0x0172,"U"}, {0x0173,"u"}, {0x0174,"W"}, {0x0175,"w"}, {0x0176,"Y"}, {0x0177,"y"}, {0x0178,"Y"}, {0x0179,"Z"},
{0x017A,"z"}, {0x017B,"Z"}, {0x017C,"z"}, {0x017D,"Z"}, {0x017E,"z"}, {0x017F,"s"}, {0x0180,"b"}, {0x0181,"B"},
{0x0187,"C"}, {0x0188,"c"}, {0x0189,"D"}, {0x018A,"D"}, {0x0191,"F"}, {0x0192,"f"}, {0x0193,"G"}, {0x0197,"I"},
{0x0198,"K"}, {0x0199,"k"}, {0x019A,"l"}, {0x019D,"N"}, {0x019E,"n"}, {0x019F,"O"}, {0x01A0,"O"}, {0x01A1,"o"},
{0x01A4,"P"}, {0x01A5,"p"}, {0x01AB,"t"}, {0x01AC,"T"}, {0x01AD,"t"}, {0x01AE,"T"}, {0x01AF,"U"}, {0x01B0,"u"},
{0x01B2,"V"}, {0x01B3,"Y"}, {0x01B4,"y"}, {0x01B5,"Z"}, {0x01B6,"z"}, {0x01C4,"DZ"}, {0x01C5,"Dz"}, {0x01C6,"dz"},
{0x01C7,"LJ"}, {0x01C8,"Lj"}, {0x01C9,"lj"}, {0x01CA,"NJ"}, {0x01CB,"Nj"}, {0x01CC,"nj"}, {0x01CD,"A"}, {0x01CE,"a"},
{0x01CF,"I"}, {0x01D0,"i"}, {0x01D1,"O"}, {0x01D2,"o"}, {0x01D3,"U"}, {0x01D4,"u"}, {0x01D5,"U"}, {0x01D6,"u"},
{0x01D7,"U"}, {0x01D8,"u"}, {0x01D9,"U"}, {0x01DA,"u"}, {0x01DB,"U"}, {0x01DC,"u"}, {0x01DE,"A"}, {0x01DF,"a"},
{0x01E0,"A"}, {0x01E1,"a"}, {0x01E4,"G"}, {0x01E5,"g"}, {0x01E6,"G"}, {0x01E7,"g"}, {0x01E8,"K"}, {0x01E9,"k"},
{0x01EA,"O"}, {0x01EB,"o"}, {0x01EC,"O"}, {0x01ED,"o"}, {0x01F0,"j"}, {0x01F1,"DZ"}, {0x01F2,"Dz"}, {0x01F3,"dz"},
{0x01F4,"G"}, {0x01F5,"g"}, {0x01F8,"N"}, {0x01F9,"n"}, {0x01FA,"A"}, {0x01FB,"a"}, {0x0200,"A"}, {0x0201,"a"},
{0x0202,"A"}, {0x0203,"a"}, {0x0204,"E"}, {0x0205,"e"}, {0x0206,"E"}, {0x0207,"e"}, {0x0208,"I"}, {0x0209,"i"},
{0x020A,"I"}, {0x020B,"i"}, {0x020C,"O"}, {0x020D,"o"}, {0x020E,"O"}, {0x020F,"o"}, {0x0210,"R"}, {0x0211,"r"},
{0x0212,"R"}, {0x0213,"r"}, {0x0214,"U"}, {0x0215,"u"}, {0x0216,"U"}, {0x0217,"u"}, {0x0218,"S"}, {0x0219,"s"},
{0x021A,"T"}, {0x021B,"t"}, {0x021E,"H"}, {0x021F,"h"}, {0x0226,"A"}, {0x0227,"a"}, {0x0228,"E"}, {0x0229,"e"},
{0x022A,"O"}, {0x022B,"o"}, {0x022C,"O"}, {0x022D,"o"}, {0x022E,"O"}, {0x022F,"o"}, {0x0230,"O"}, {0x0231,"o"},
{0x0232,"Y"}, {0x0233,"y"}, {0x1E00,"A"}, {0x1E01,"a"}, {0x1E02,"B"}, {0x1E03,"b"}, {0x1E04,"B"}, {0x1E05,"b"},
{0x1E06,"B"}, {0x1E07,"b"}, {0x1E08,"C"}, {0x1E09,"c"}, {0x1E0A,"D"}, {0x1E0B,"d"}, {0x1E0C,"D"}, {0x1E0D,"d"},
{0x1E0E,"D"}, {0x1E0F,"d"}, {0x1E10,"D"}, {0x1E11,"d"}, {0x1E12,"D"}, {0x1E13,"d"}, {0x1E14,"E"}, {0x1E15,"e"},
{0x1E16,"E"}, {0x1E17,"e"}, {0x1E18,"E"}, {0x1E19,"e"}, {0x1E1A,"E"}, {0x1E1B,"e"}, {0x1E1C,"E"}, {0x1E1D,"e"},
{0x1E1E,"F"}, {0x1E1F,"f"}, {0x1E20,"G"}, {0x1E21,"g"}, {0x1E22,"H"}, {0x1E23,"h"}, {0x1E24,"H"}, {0x1E25,"h"},
{0x1E26,"H"}, {0x1E27,"h"}, {0x1E28,"H"}, {0x1E29,"h"}, {0x1E2A,"H"}, {0x1E2B,"h"}, {0x1E2C,"I"}, {0x1E2D,"i"},
{0x1E2E,"I"}, {0x1E2F,"i"}, {0x1E30,"K"}, {0x1E31,"k"}, {0x1E32,"K"}, {0x1E33,"k"}, {0x1E34,"K"}, {0x1E35,"k"},
{0x1E36,"L"}, {0x1E37,"l"}, {0x1E38,"L"}, {0x1E39,"l"}, {0x1E3A,"L"}, {0x1E3B,"l"}, {0x1E3C,"L"}, {0x1E3D,"l"},
{0x1E3E,"M"}, {0x1E3F,"m"}, {0x1E40,"M"}, {0x1E41,"m"}, {0x1E42,"M"}, {0x1E43,"m"}, {0x1E44,"N"}, {0x1E45,"n"},
{0x1E46,"N"}, {0x1E47,"n"}, {0x1E48,"N"}, {0x1E49,"n"}, {0x1E4A,"N"}, {0x1E4B,"n"}, {0x1E4C,"O"}, {0x1E4D,"o"},
{0x1E4E,"O"}, {0x1E4F,"o"}, {0x1E50,"O"}, {0x1E51,"o"}, {0x1E52,"O"}, {0x1E53,"o"}, {0x1E54,"P"}, {0x1E55,"p"},
{0x1E56,"P"}, {0x1E57,"p"}, {0x1E58,"R"}, {0x1E59,"r"}, {0x1E5A,"R"}, {0x1E5B,"r"}, {0x1E5C,"R"}, {0x1E5D,"r"},
{0x1E5E,"R"}, {0x1E5F,"r"}, {0x1E60,"S"}, {0x1E61,"s"}, {0x1E62,"S"}, {0x1E63,"s"}, {0x1E64,"S"}, {0x1E65,"s"},
{0x1E66,"S"}, {0x1E67,"s"}, {0x1E68,"S"}, {0x1E69,"s"}, {0x1E6A,"T"}, {0x1E6B,"t"}, {0x1E6C,"T"}, {0x1E6D,"t"},
{0x1E6E,"T"}, {0x1E6F,"t"}, {0x1E70,"T"}, {0x1E71,"t"}, {0x1E72,"U"}, {0x1E73,"u"}, {0x1E74,"U"}, {0x1E75,"u"},
{0x1E76,"U"}, {0x1E77,"u"}, {0x1E78,"U"}, {0x1E79,"u"}, {0x1E7A,"U"}, {0x1E7B,"u"}, {0x1E7C,"V"}, {0x1E7D,"v"},
{0x1E7E,"V"}, {0x1E7F,"v"}, {0x1E80,"W"}, {0x1E81,"w"}, {0x1E82,"W"}, {0x1E83,"w"}, {0x1E84,"W"}, {0x1E85,"w"},
{0x1E86,"W"}, {0x1E87,"w"}, {0x1E88,"W"}, {0x1E89,"w"}, {0x1E8A,"X"}, {0x1E8B,"x"}, {0x1E8C,"X"}, {0x1E8D,"x"},
{0x1E8E,"Y"}, {0x1E8F,"y"}, {0x1E90,"Z"}, {0x1E91,"z"}, {0x1E92,"Z"}, {0x1E93,"z"}, {0x1E94,"Z"}, {0x1E95,"z"},
{0x1E96,"h"}, {0x1E97,"t"}, {0x1E98,"w"}, {0x1E99,"y"}, {0x1E9A,"a"}, {0x1E9B,"s"}, {0x1E9E,"SS"}, {0x1EA0,"A"},
{0x1EA1,"a"}, {0x1EA2,"A"}, {0x1EA3,"a"}, {0x1EA4,"A"}, {0x1EA5,"a"}, {0x1EA6,"A"}, {0x1EA7,"a"}, {0x1EA8,"A"},
{0x1EA9,"a"}, {0x1EAA,"A"}, {0x1EAB,"a"}, {0x1EAC,"A"}, {0x1EAD,"a"}, {0x1EAE,"A"}, {0x1EAF,"a"}, {0x1EB0,"A"},
{0x1EB1,"a"}, {0x1EB2,"A"}, {0x1EB3,"a"}, {0x1EB4,"A"}, {0x1EB5,"a"}, {0x1EB6,"A"}, {0x1EB7,"a"}, {0x1EB8,"E"},
{0x1EB9,"e"}, {0x1EBA,"E"}, {0x1EBB,"e"}, {0x1EBC,"E"}, {0x1EBD,"e"}, {0x1EBE,"E"}, {0x1EBF,"e"}, {0x1EC0,"E"},
{0x1EC1,"e"}, {0x1EC2,"E"}, {0x1EC3,"e"}, {0x1EC4,"E"}, {0x1EC5,"e"}, {0x1EC6,"E"}, {0x1EC7,"e"}, {0x1EC8,"I"},
{0x1EC9,"i"}, {0x1ECA,"I"}, {0x1ECB,"i"}, {0x1ECC,"O"}, {0x1ECD,"o"}, {0x1ECE,"O"}, {0x1ECF,"o"}, {0x1ED0,"O"},
{0x1ED1,"o"}, {0x1ED2,"O"}, {0x1ED3,"o"}, {0x1ED4,"O"}, {0x1ED5,"o"}, {0x1ED6,"O"}, {0x1ED7,"o"}, {0x1ED8,"O"},
{0x1ED9,"o"}, {0x1EDA,"O"}, {0x1EDB,"o"}, {0x1EDC,"O"}, {0x1EDD,"o"}, {0x1EDE,"O"}, {0x1EDF,"o"}, {0x1EE0,"O"},
{0x1EE1,"o"}, {0x1EE2,"O"}, {0x1EE3,"o"}, {0x1EE4,"U"}, {0x1EE5,"u"}, {0x1EE6,"U"}, {0x1EE7,"u"}, {0x1EE8,"U"},
{0x1EE9,"u"}, {0x1EEA,"U"}, {0x1EEB,"u"}, {0x1EEC,"U"}, {0x1EED,"u"}, {0x1EEE,"U"}, {0x1EEF,"u"}, {0x1EF0,"U"},
{0x1EF1,"u"}, {0x1EF2,"Y"}, {0x1EF3,"y"},
};
}  // namespace

const char* romanize(const char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  char* out = va_take(n * 2 + 1);  // at most two ASCII letters per code point of 2+ bytes
  size_t o = 0;
  while (*text) {
    uint32_t cp;
    const char* next = utf8_decode(text, &cp);
    if (cp < 0x80) {
      out[o++] = char(cp);
    } else {
      const char* rep = nullptr;
      // Finds the first entry not below cp. lo may end one past the table, so the bound is checked
      // before the entry is compared.
      size_t lo = 0, hi = sizeof roman_table / sizeof roman_table[0];
      while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (roman_table[mid].cp < cp)
          lo = mid + 1;
        else
          hi = mid;
      }
      if (lo < sizeof roman_table / sizeof roman_table[0] && roman_table[lo].cp == cp)
        rep = roman_table[lo].ascii;
      if (rep) {
        for (; *rep; ++rep) out[o++] = *rep;
      } else {
        // Not a letter we know: keep the original bytes.
        size_t len = size_t(next - text);
        memcpy(out + o, text, len);
        o += len;
      }
    }
    text = next;
  }
  out[o] = 0;
  return out;
}

// ---------------------------------------------------------------------------
// Hashes.

uint64_t fnv1a(const void* data, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // The 64-bit FNV-1a start value, which is also the result for empty data.
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

uint32_t crc32(uint32_t seed, const void* data, size_t size) {
  static uint32_t table[256];
  // The table is filled once, on the first call; the language makes other threads wait until this
  // initializer is done.
  static bool ready = [] {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return true;
  }();
  (void)ready;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // Inverting on the way in and out lets calls be chained: start with seed 0 and pass each result
  // as the seed for the next block to get the CRC of the blocks joined together.
  uint32_t c = ~seed;
  for (size_t i = 0; i < size; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

// ---------------------------------------------------------------------------
// Time.

static uint64_t clock_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t time_ns() {
  // Each thread counts from its own first call, so values from different threads do not share a
  // starting point.
  thread_local uint64_t start = clock_ns();
  return clock_ns() - start;
}

void sys_sleep_ns(uint64_t ns) {
  // Rounds down to whole milliseconds: 1,999,999 ns sleeps for 1 ms, and anything under a
  // millisecond requests no sleep.
  uint64_t ms = ns / 1000000;
  struct timespec ts = {time_t(ms / 1000), long((ms % 1000) * 1000000)};
  // When a signal interrupts the sleep, nanosleep stores the remaining time back in ts, so the
  // loop waits only for the rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void SDL_DelayPrecise(uint64_t ns) {
  // One sleep to an absolute time short of the deadline, then a spin over the
  // rest. The margin follows the usual lateness of a wake-up (a slow average
  // of what was seen), capped at half a millisecond: a late wake-up beyond
  // that costs a little precision on one frame, while a margin that grew with
  // the worst wake-up on a busy machine would spin a good part of every frame.
  static uint64_t typical_late = 100000;
  const uint64_t cap = 500000;
  uint64_t now = clock_ns();
  uint64_t target = now + ns;
  // With the starting average of 100,000 ns the margin is 150,000 ns. A wait no longer than the
  // margin skips the sleep and is spun through entirely.
  uint64_t margin = typical_late + 50000 < cap ? typical_late + 50000 : cap;
  if (ns > margin) {
    uint64_t wake = target - margin;
    struct timespec ts = {time_t(wake / 1000000000ull), long(wake % 1000000000ull)};
    // The wake-up time is absolute, so restarting after a signal adds no drift.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    now = clock_ns();
    uint64_t late = now > wake ? now - wake : 0;
    if (late > 4 * cap) late = 4 * cap;  // one freak wake-up moves the average a little only
    // A running average with weight 1/16 for the new sample: from 100,000, a wake-up 260,000 ns
    // late moves it to 110,000.
    typical_late = (typical_late * 15 + late) / 16;
  }
  while (clock_ns() < target) {
  }
}

// ---------------------------------------------------------------------------
// Colours.

void rgb2hsv(int r, int g, int b, int* h, int* s, int* v) {
  // Hue runs from 0 to 179, in steps of two degrees, and saturation and value from 0 to 255. (200,
  // 100, 50) has a spread of 150 and gives hue 10, saturation 191, value 200.
  int mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
  int mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
  int d = mx - mn;
  *v = mx;
  *s = mx ? (d * 255 + mx / 2) / mx : 0;
  // Greys have no hue; returning here also avoids a division by zero below.
  if (d == 0) {
    *h = 0;
    return;
  }
  int hh;
  if (mx == r)
    hh = (30 * (g - b) + d / 2) / d;  // -30..30
  else if (mx == g)
    hh = 60 + (30 * (b - r) + d / 2) / d;
  else
    hh = 120 + (30 * (r - g) + d / 2) / d;
  // Reds leaning towards blue come out negative and wrap to the top of the range, so -10 becomes
  // 170.
  if (hh < 0) hh += 180;
  *h = hh % 180;
}

void hsv2rgb(int h, int s, int v, int* r, int* g, int* b) {
  // Brings any hue, negative ones included, into 0 to 179, so region below is 0 to 5.
  h = ((h % 180) + 180) % 180;
  if (s <= 0) {
    *r = *g = *b = v;
    return;
  }
  int region = h / 30;
  // The position within the 30-step region, scaled to 0-255. Hue 10, saturation 191, value 200
  // gives rem 85, p 50 and t 100, so region 0 returns (200, 100, 50).
  int rem = (h - region * 30) * 255 / 30;
  int p = v * (255 - s) / 255;
  int q = v * (255 - s * rem / 255) / 255;
  int t = v * (255 - s * (255 - rem) / 255) / 255;
  switch (region) {
    case 0: *r = v, *g = t, *b = p; break;
    case 1: *r = q, *g = v, *b = p; break;
    case 2: *r = p, *g = v, *b = t; break;
    case 3: *r = p, *g = q, *b = v; break;
    case 4: *r = t, *g = p, *b = v; break;
    default: *r = v, *g = p, *b = q; break;
  }
}

uint32_t blend_rgb(uint32_t a, uint32_t b) {
  // Average each of the four channels without carries between them.
  return ((a >> 1) & 0x7F7F7F7Fu) + ((b >> 1) & 0x7F7F7F7Fu) + (a & b & 0x01010101u);
}

// ---------------------------------------------------------------------------
// Messages.

void (*alert_hook)(const char* text) = nullptr;
// Returns true when it has shown the message, which keeps alert from starting xmessage as well.
bool (*alert_window)(const char* text) = nullptr;

// Runs a program found through PATH, waits for it and returns its exit status, or -1 if it could
// not be started or did not exit normally. argv must end with a null pointer. With a buffer given,
// standard output is captured and cut to outcap - 1 characters plus a terminator.
int run_program(const char* const argv[], char* out, size_t outcap) {
  int pipefd[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out && outcap) {
    if (pipe(pipefd) != 0) {
      posix_spawn_file_actions_destroy(&fa);
      return -1;
    }
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    posix_spawn_file_actions_addclose(&fa, pipefd[1]);
  }
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (out && outcap) {
    // The parent's copy of the write end has to be closed, or the read loop would never see the
    // end of the output.
    close(pipefd[1]);
    size_t len = 0;
    if (rc == 0) {
      for (;;) {
        char buf[512];
        ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size_t take = size_t(n);
        // Once the buffer is full, take becomes 0 but reading goes on, so the child does not block
        // on a full pipe and can finish.
        if (len + take > outcap - 1) take = outcap - 1 - len;
        memcpy(out + len, buf, take);
        len += take;
      }
    }
    out[len] = 0;
    close(pipefd[0]);
  }
  if (rc != 0) return -1;
  int status = 0;
  // Waiting also reaps the child, which would otherwise stay behind as a zombie.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    // posix_spawnp reports a missing program through exit status 127.
    return WEXITSTATUS(status);
  }
  return -1;
}

void alert(const char* text) {
  if (!text) text = "";
  if (alert_hook) {
    // The hook replaces the other outputs completely; with it set, nothing is printed to stderr
    // from here.
    alert_hook(text);
    return;
  }
  if (alert_window && alert_window(text)) {
    fprintf(stderr, "%s\n", text);
    return;
  }
  fprintf(stderr, "%s\n", text);
  const char* path = "/tmp/orbelune.warning";
  // Without a display, or if the text cannot be saved for xmessage, the line on stderr is all the
  // user gets.
  if (!getenv("DISPLAY") || !writefile(path, text, strlen(text))) return;
  const char* argv[] = {"xmessage", "-center", "-file", path, nullptr};
  // Returns only when xmessage has ended, so the caller is held up until the window is closed.
  run_program(argv);
}

void die(const char* text) {
  fprintf(stderr, "%s\n", text ? text : "");
  // Flushed before the hook or window runs, so the message is out even if those stall or fail.
  fflush(stderr);
  if (alert_hook)
    alert_hook(text ? text : "");
  else if (getenv("DISPLAY")) {
    const char* path = "/tmp/orbelune.warning";
    if (writefile(path, text ? text : "", text ? strlen(text) : 0)) {
      const char* argv[] = {"xmessage", "-center", "-file", path, nullptr};
      run_program(argv);
    }
  }
  // The parent process sees status 255, since only the low eight bits of -1 are passed on.
  exit(-1);
}

const char* (*prompt_hook)(const char* title, const char* text, const char* def);

const char* prompt(const char* title, const char* text, const char* def) {
  // Without a hook there is no way to ask, and the caller gets null rather than def.
  return prompt_hook ? prompt_hook(title, text, def) : nullptr;
}

void putx(const char* line) {
  if (!ZX_CONSOLE || !line) return;
  fputs(line, stdout);
  // Flushed on each call so that the text shows at once even when stdout is a pipe or file, where
  // it would otherwise be held in a buffer.
  fflush(stdout);
}

void printfx(const char* format, ...) {
  if (!ZX_CONSOLE) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(stdout, format, ap);
  va_end(ap);
  fflush(stdout);
}
