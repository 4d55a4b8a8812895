// orbelune-run: drives the emulator without a display, for tests, benchmarks
// and batch work (screenshots, audio capture).
#include "app/runner.h"
#include "app/config.h"
#include "app/util.h"
#include "app/keys.h"
#include "machine/machine.h"
#include "sound/ay.h"
#include "sound/mixer.h"
#include "media/loader.h"
#include "media/state.h"
#include "media/record.h"
#include "library/download.h"
#include "library/zxdb.h"
#include "tools/debugger.h"
#include "tools/debug_engine.h"
#include "media/savefile.h"
#include "media/snapwrite.h"
#include "media/rzx_record.h"
#include "tape/mic.h"
#include "disk/saved.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Runs the emulated machine for a set number of frames from the command line, then writes the
// requested outputs and prints a one-line summary ending in a screen checksum. main fills the
// hooks, has runner_parse turn the arguments into a RunnerOptions, applies the settings and hands
// over to runner_main, which boots, loads media, arms the debugger, starts the recorders and steps
// the frames. The order matters: settings precede the boot, while stops and recordings are set up
// once the media are in. Sound reaches the WAV file through a callback that shares wav_file and
// wav_frames with runner_main.
const char runner_usage[] =
    "usage: orbelune-run [--model=16|48|128|200|210|300|129] [--frames=N] [--type=TEXT]\n"
    "                    [--keys=SCRIPT] [--set=NAME=VALUE]... [--png=FILE] [--scr=FILE]\n"
    "                    [--wav=FILE] [--sav=FILE] [--snap=FILE] [--rec=FILE] [--bench] [--dis=ADDR,N]\n"
    "                    [--regs] [--break=ADDR,...] [--watch=ADDR[-ADDR][:r|w]]\n"
    "                    [--watch-port=PORT[/MASK][:r|w]] [--trace=FILE] [--trace-frames=A-B]\n"
    "                    [--symbols=FILE] [--record-rzx=FILE] [MEDIA|#ID...]\n"
    "\n"
    "  --model=M      force the model (129 is the Pentagon 128)\n"
    "  --frames=N     emulated frames to run (default 250)\n"
    "  --type=TEXT    type TEXT from frame 150 as a paste is typed; \\n is ENTER\n"
    "  --keys=SCRIPT  F:KEY+KEY,F:KEY,... holds Spectrum keys (0-9, A-Z, SPACE, ENTER,\n"
    "                 CAPS, SYMBOL) for 2 frames from frame F\n"
    "  --set=N=V      set a setting before the machine starts (ZX_FLASHLOAD=0, ZX_AY=2, ...)\n"
    "  --png=FILE     write the 384x303 picture at the end\n"
    "  --scr=FILE     write the 6,912 bytes of the screen being shown\n"
    "  --wav=FILE     write everything the mixer produced (44,100 Hz 16-bit stereo)\n"
    "  --sav=FILE     write the state file at the end\n"
    "  --snap=FILE    write a snapshot at the end (FILE.szx: SZX, else Z80 version 3)\n"
    "  --rec=FILE     record the frames as a 50 fps video (ffmpeg, else built-in MPEG-1)\n"
    "  --record-rzx=FILE  record the run as an RZX input recording (from after the media load)\n"
    "  --bench        run unpaced and print ratio=X (emulated time / wall time)\n"
    "  --dis=ADDR,N   after the run, list N instructions from ADDR (hex)\n"
    "  --regs         after the run, print the register and hardware dump\n"
    "  --break=ADDR[:N],...  stop at the first of these addresses (hex or a symbol;\n"
    "                 N: at its Nth pass) and print \"break at HHHH after N T-states\"\n"
    "  --watch=ADDR[-ADDR][:r|w]  stop after the instruction that reads or writes there\n"
    "  --watch-port=PORT[/MASK][:r|w]  stop after an I/O cycle on the port (hex; the\n"
    "                 bits of MASK compared, by default the low byte for a port up to FF)\n"
    "  --trace=FILE   one line per instruction: T-state, PC, instruction, AF BC DE HL IX IY SP\n"
    "  --trace-frames=A-B  trace frames A to B only (from 0)\n"
    "  --symbols=FILE symbol file (NAME = $ADDR, NAME: EQU ADDR, z88dk/sjasmplus maps)\n"
    "\n"
    "Prints: model=M frames=N tstates=T pc=HHHH screen_crc=HHHHHHHH\n";

// Accepts a decimal number in lo..hi with nothing after it; null, empty text and trailing
// characters fail. An overflowing number is clamped by strtol to the limit of long, which the
// range check then rejects. On failure *out keeps its old value.
static bool parse_int(const char* s, long lo, long hi, int* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  long v = strtol(s, &end, 10);
  if (*end || v < lo || v > hi) return false;
  *out = int(v);
  return true;
}

// Maps a key name to the index that runner_main hands to keys_press: digits are 0-9, letters 10-35
// in either case (Z is 10 + 25 = 35), and the four named keys 36-39. An unknown or empty name
// gives -1.
static int key_index(const std::string& name) {
  if (name.size() == 1) {
    char c = name[0];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return 10 + c - 'A';
    if (c >= 'a' && c <= 'z') return 10 + c - 'a';
    return -1;
  }
  if (!strcasecmp(name.c_str(), "SPACE")) return 36;
  if (!strcasecmp(name.c_str(), "ENTER")) return 37;
  if (!strcasecmp(name.c_str(), "CAPS")) return 38;
  if (!strcasecmp(name.c_str(), "SYMBOL")) return 39;
  return -1;
}

// Splits the script at commas, then the part after the colon at plus signs. "10:CAPS+5,20:ENTER"
// gives frame 10 with keys 38 and 5, then frame 20 with key 37. Items parsed before a bad one stay
// in *out, so the caller must give up on false.
static bool parse_keys(const std::string& script, std::vector<RunnerKey>* out, std::string* error) {
  size_t pos = 0;
  // The test is <= so that a trailing comma, or an empty script, still yields one empty item,
  // which is then refused for lacking a colon.
  while (pos <= script.size()) {
    size_t comma = script.find(',', pos);
    std::string item = script.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    size_t colon = item.find(':');
    RunnerKey k;
    if (colon == std::string::npos || !parse_int(item.substr(0, colon).c_str(), 0, 100000000, &k.frame)) {
      *error = "bad --keys item \"" + item + "\" (expected F:KEY+KEY)";
      return false;
    }
    std::string keys = item.substr(colon + 1);
    size_t kp = 0;
    for (;;) {
      size_t plus = keys.find('+', kp);
      std::string name = keys.substr(kp, plus == std::string::npos ? std::string::npos : plus - kp);
      int idx = key_index(name);
      if (idx < 0) {
        *error = "unknown key \"" + name + "\" in --keys";
        return false;
      }
      k.keys.push_back(idx);
      if (plus == std::string::npos) break;
      kp = plus + 1;
    }
    out->push_back(k);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return true;
}

// Returns the text after "name=", which may be empty, or null when arg is another option. The '='
// must follow the name directly, so "--watch" does not match "--watch-port=FE" and the order of
// the tests in runner_parse is free for options sharing a prefix.
static const char* value_of(const char* arg, const char* name) {
  size_t n = strlen(name);
  if (!strncmp(arg, name, n) && arg[n] == '=') return arg + n + 1;
  return nullptr;
}

// A hex number (with an optional $, # or 0x) up to max; -1 when it is not one.
static long parse_hex(const std::string& text, long max = 0xFFFF) {
  const char* s = text.c_str();
  if (*s == '$' || *s == '#') s++;
  else if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
  if (!*s) return -1;
  // Base 16 needs the end pointer check: strtol stops at the first non-hex character, so "40G0"
  // would otherwise pass as 40.
  char* end = nullptr;
  long v = strtol(s, &end, 16);
  return *end || v < 0 || v > max ? -1 : v;
}

// ":r", ":w" or nothing (both) at the end of text, which loses it; 0 when bad.
static int access_kind(std::string* text) {
  size_t colon = text->rfind(':');
  if (colon == std::string::npos) return DBG_READ | DBG_WRITE;
  std::string k = text->substr(colon + 1);
  // The suffix is cut off before it is judged, so the caller can parse what remains as plain hex:
  // "4000-57FF:w" becomes "4000-57FF" with DBG_WRITE.
  text->resize(colon);
  if (k == "r" || k == "R") return DBG_READ;
  if (k == "w" || k == "W") return DBG_WRITE;
  if (k == "rw" || k == "RW") return DBG_READ | DBG_WRITE;
  return 0;
}

// Walks the arguments once, storing values in *o; for a single-valued option the last one given
// wins, while media, keys, settings, breaks and watches accumulate. It stops at the first bad
// argument with a message in *error. A false return with an empty *error means that help was asked
// for, which main turns into exit code 0.
bool runner_parse(int argc, char** argv, RunnerOptions* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* v;
    if ((v = value_of(a, "--model"))) {
      static const int models[] = {16, 48, 128, 200, 210, 300, 129};
      int m = 0;
      bool ok = parse_int(v, 0, 1000, &m);
      bool known = false;
      // The ok flag is part of the test because a failed parse leaves m at its initial 0; a number
      // in range but not in the list is refused as well.
      for (int x : models) known |= ok && x == m;
      if (!known) {
        *error = std::string("bad --model \"") + v + "\" (16, 48, 128, 200, 210, 300 or 129)";
        return false;
      }
      o->model = m;
    } else if ((v = value_of(a, "--frames"))) {
      if (!parse_int(v, 0, 100000000, &o->frames)) {
        *error = std::string("bad --frames \"") + v + "\"";
        return false;
      }
    } else if ((v = value_of(a, "--type"))) {
      // "\n" in the argument stands for ENTER.
      std::string t;
      for (const char* p = v; *p; ++p) {
        // Two typed characters, a backslash and an n, become one newline. A backslash before
        // something else is kept as it stands. runner_main later turns the newline into the
        // carriage return it pastes.
        if (p[0] == '\\' && p[1] == 'n') {
          t += '\n';
          ++p;
        } else {
          t += *p;
        }
      }
      o->type = t;
    } else if ((v = value_of(a, "--keys"))) {
      if (!parse_keys(v, &o->keys, error)) return false;
    } else if ((v = value_of(a, "--set"))) {
      const char* eq = strchr(v, '=');
      // The split is at the first '=', so the value may be empty or contain further '=' signs, but
      // the name may not be empty.
      if (!eq || eq == v) {
        *error = std::string("bad --set \"") + v + "\" (expected NAME=VALUE)";
        return false;
      }
      std::string name(v, size_t(eq - v));
      o->sets.emplace_back(name, eq + 1);
    } else if ((v = value_of(a, "--png"))) {
      o->png = v;
    } else if ((v = value_of(a, "--scr"))) {
      o->scr = v;
    } else if ((v = value_of(a, "--wav"))) {
      o->wav = v;
    } else if ((v = value_of(a, "--sav"))) {
      o->sav = v;
    } else if ((v = value_of(a, "--snap"))) {
      o->snap = v;
    } else if ((v = value_of(a, "--record-rzx"))) {
      o->record_rzx = v;
    } else if ((v = value_of(a, "--rec"))) {
      o->rec = v;
    } else if (!strcmp(a, "--bench")) {
      o->bench = true;
    } else if ((v = value_of(a, "--dis"))) {
      const char* comma = strchr(v, ',');
      char* end = nullptr;
      // The address must be non-empty and end exactly at the comma. "8000,10" parses as address
      // 0x8000 and 10 lines; for ",10" the parse is skipped and the -1 makes the next test fail.
      long addr = comma && comma > v ? strtol(v, &end, 16) : -1;
      if (!comma || end != comma || addr < 0 || addr > 0xFFFF || !parse_int(comma + 1, 1, 10000, &o->dis_lines)) {
        *error = std::string("bad --dis \"") + v + "\" (expected ADDR,N with ADDR in hex)";
        return false;
      }
      o->dis_addr = int(addr);
    } else if (!strcmp(a, "--regs")) {
      o->regs = true;
    } else if ((v = value_of(a, "--break"))) {
      std::string list = v;
      size_t pos = 0;
      for (;;) {
        size_t comma = list.find(',', pos);
        std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (item.empty()) {
          *error = std::string("bad --break \"") + v + "\" (expected ADDR[:N],...)";
          return false;
        }
        // Items are kept as text here because they may be symbol names, and the symbol file is not
        // read until runner_debugger_setup, which also splits off the pass count.
        o->breaks.push_back(item);
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
    } else if ((v = value_of(a, "--watch"))) {
      std::string w = v;
      int kind = access_kind(&w);
      size_t dash = w.find('-');
      long lo = parse_hex(w.substr(0, dash));
      // A single address is a range of one: without a dash, hi equals lo. "4000-57FF" watches
      // 0x4000 to 0x57FF, both given to dbg_watch; a reversed range is refused below.
      long hi = dash == std::string::npos ? lo : parse_hex(w.substr(dash + 1));
      if (!kind || lo < 0 || hi < 0 || hi < lo) {
        *error = std::string("bad --watch \"") + v + "\" (expected ADDR[-ADDR][:r|w] in hex)";
        return false;
      }
      o->watches.push_back({int(lo), int(hi), kind});
    } else if ((v = value_of(a, "--watch-port"))) {
      std::string w = v;
      int kind = access_kind(&w);
      size_t slash = w.find('/');
      long port = parse_hex(w.substr(0, slash));
      // Without a mask a port up to FF is its low byte (FE: every ULA port xxFE).
      long mask = slash != std::string::npos ? parse_hex(w.substr(slash + 1)) : port >= 0 && port <= 0xFF ? 0xFF : 0xFFFF;
      // A bad port also passes through the mask choice above and gets FFFF, so the port has to be
      // tested here in its own right. For good input, "FE" gives mask 00FF, "7FFD" gives FFFF, and
      // "FE/1" gives 0001.
      if (!kind || port < 0 || mask < 0) {
        *error = std::string("bad --watch-port \"") + v + "\" (expected PORT[/MASK][:r|w] in hex)";
        return false;
      }
      o->port_watches.push_back({int(port), int(mask), kind});
    } else if ((v = value_of(a, "--trace"))) {
      if (!*v) {
        *error = "bad --trace (expected a file name)";
        return false;
      }
      o->trace = v;
    } else if ((v = value_of(a, "--trace-frames"))) {
      std::string r = v;
      size_t dash = r.find('-');
      // The && chain stores the first frame before comparing the last one with it, and both ends
      // are included: "100-102" traces three frames.
      bool ok = dash != std::string::npos && parse_int(r.substr(0, dash).c_str(), 0, 100000000, &o->trace_first) &&
                parse_int(r.substr(dash + 1).c_str(), 0, 100000000, &o->trace_last) && o->trace_last >= o->trace_first;
      if (!ok) {
        *error = std::string("bad --trace-frames \"") + v + "\" (expected A-B, A <= B)";
        return false;
      }
    } else if ((v = value_of(a, "--symbols"))) {
      o->symbols = v;
    } else if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      *error = "";
      return false;
    } else if (a[0] == '-' && a[1] == '-') {
      *error = std::string("unknown option \"") + a + "\"";
      return false;
    } else {
      // Whatever does not start with two dashes is taken as media, including a "#id" title and an
      // argument with a single dash other than -h.
      o->media.push_back(a);
    }
  }
  // Setting names are checked after the whole command line is read, so a misspelt one ends the run
  // before the machine starts. Values are judged later, by setting_set in main.
  for (const auto& s : o->sets) {
    if (!setting_is_text(s.first.c_str()) && !setting_find(s.first.c_str())) {
      *error = "unknown setting \"" + s.first + "\"";
      return false;
    }
  }
  return true;
}

// ---- running the machine ----

// Media are loaded as the desktop program loads a file from its command line.
static int runner_load_media(const char* path, int model) { return load(path, model); }

// The state file, written to a temporary name and renamed into place.
static int runner_save_state(const char* path) {
  // Writing beside the target and renaming means a failed export leaves an earlier file at path
  // untouched. The temporary file is removed on failure.
  std::string tmp = std::string(path) + ".part";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return 0;
  int ok = export_state(f) != 0;
  // fclose stands first in the expression so that the file is closed even when the export failed.
  // Its result counts because buffered data may not reach the disk until then.
  ok = (fclose(f) == 0) && ok;
  if (!ok || rename(tmp.c_str(), path) != 0) {
    remove(tmp.c_str());
    return 0;
  }
  return 1;
}

// Non-null while sound is being captured. runner_main opens and closes it; wav_capture writes to
// it and ignores calls when it is null.
static FILE* wav_file;
// Stereo frames written so far, four bytes apiece. runner_main needs the total to complete the
// header at the end.
static uint64_t wav_frames;

// Writes the low byte first whatever the host's byte order, as WAV requires: 44100 is 0xAC44 and
// goes out as 44 AC 00 00.
static void wav_put32(FILE* f, uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  fwrite(b, 1, 4, f);
}
// Writes the 44-byte header of a 16-bit stereo file. runner_main calls it twice, first with 0
// frames to reserve the space and finally with the real count, so its length must not depend on
// frames. For one second, 44100 frames, the data size is 176400 and the RIFF size 176436.
static void wav_header(FILE* f, uint32_t frames) {
  uint32_t bytes = frames * 4;
  fwrite("RIFF", 1, 4, f);
  wav_put32(f, 36 + bytes);
  fwrite("WAVEfmt ", 1, 8, f);
  wav_put32(f, 16);
  // Two 16-bit fields are packed into one little-endian write: the format tag 1 lands in the low
  // half, the channel count 2 in the high half.
  wav_put32(f, 1 | (2 << 16));   // PCM, 2 channels
  wav_put32(f, 44100);
  wav_put32(f, 44100 * 4);
  wav_put32(f, 4 | (16 << 16));  // block align 4, 16 bits
  fwrite("data", 1, 4, f);
  wav_put32(f, bytes);
}
// The callback given to audio_capture. n counts stereo frames, not samples, hence the element size
// of 4.
static void wav_capture(const int16_t* frames, int n) {
  if (!wav_file || n <= 0) return;
  fwrite(frames, 4, size_t(n), wav_file);
  wav_frames += uint64_t(n);
}

// Writes through a temporary file and a rename, like every file we write.
static bool write_out(const std::string& path, const void* data, size_t size) {
  if (writefile(path.c_str(), data, size)) return true;
  fprintf(stderr, "orbelune-run: cannot write %s\n", path.c_str());
  return false;
}

// The debugger's stops and the trace, armed once the media are in.
static bool runner_debugger_setup(const RunnerOptions& o) {
  // Symbols come first because the breakpoints below may be given by name.
  if (!o.symbols.empty() && dbg_symbols_load(o.symbols.c_str()) <= 0) {
    fprintf(stderr, "orbelune-run: %s is not a symbol file\n", o.symbols.c_str());
    return false;
  }
  for (const std::string& b : o.breaks) {
    std::string item = b;
    int hits = 0;
    // A count is what follows the last colon: "8000:3" stops at the third pass. Without a colon,
    // hits stays 0 and the whole item is the address.
    size_t colon = item.rfind(':');
    if (colon != std::string::npos) {
      if (!parse_int(item.substr(colon + 1).c_str(), 1, 1000000000, &hits)) {
        fprintf(stderr, "orbelune-run: bad --break \"%s\" (N is a pass count from 1)\n", b.c_str());
        return false;
      }
      item.resize(colon);
    }
    long addr = dbg_address(item.c_str());
    if (addr < 0) {
      fprintf(stderr, "orbelune-run: bad --break \"%s\" (not an address or a symbol)\n", b.c_str());
      return false;
    }
    dbg_break_set(uint16_t(addr), unsigned(hits));
  }
  for (const auto& w : o.watches) dbg_watch(uint16_t(w.lo), uint16_t(w.hi), w.kind);
  for (const auto& w : o.port_watches) dbg_watch_port(uint16_t(w.port), uint16_t(w.mask), w.kind);
  if (!o.trace.empty() && !dbg_trace_open(o.trace.c_str())) {
    fprintf(stderr, "orbelune-run: cannot write %s\n", o.trace.c_str());
    return false;
  }
  dbg_enable(true);
  return true;
}

// Returns 0 on success and 1 on failure. Problems before the first frame end the run at once,
// removing the temporary WAV file; problems while writing results set rc and go on, so one
// unwritable output does not cost the others.
int runner_main(const RunnerOptions& o) {
  std::string wav_tmp;
  if (!o.wav.empty()) {
    wav_tmp = o.wav + ".part";
    wav_file = fopen(wav_tmp.c_str(), "wb");
    if (!wav_file) {
      fprintf(stderr, "orbelune-run: cannot write %s\n", o.wav.c_str());
      return 1;
    }
    // A placeholder with a length of zero; the real sizes are written over it after the run.
    // Capture starts before the boot, so sound mixed during boot and loading is included.
    wav_header(wav_file, 0);
    audio_capture(wav_capture);
  }

  // Catalogue titles ("#id") are found in "Orbelune.db" of the working folder.
  zxdb_init("Orbelune.db");
  // Zero means that no model was forced. The machine then boots as a 48, but the loader below is
  // given the zero itself, so it can tell a forced model from this fallback.
  int model = o.model ? o.model : 48;
  boot(model, 0);
  for (const auto& m : o.media) {
    if (!runner_load_media(m.c_str(), o.model)) {
      fprintf(stderr, "orbelune-run: cannot load %s\n", m.c_str());
      if (wav_file) fclose(wav_file), remove(wav_tmp.c_str());
      return 1;
    }
  }

  if (!runner_debugger_setup(o)) {
    if (wav_file) fclose(wav_file), remove(wav_tmp.c_str());
    return 1;
  }

  if (!o.rec.empty() && !record_start(o.rec.c_str(), CANVAS_W, CANVAS_H, 50)) {
    fprintf(stderr, "orbelune-run: cannot record %s\n", o.rec.c_str());
    if (wav_file) fclose(wav_file), remove(wav_tmp.c_str());
    return 1;
  }

  if (!o.record_rzx.empty() && !rzx_record_start(o.record_rzx.c_str())) {
    fprintf(stderr, "orbelune-run: cannot record %s\n", o.record_rzx.c_str());
    if (!o.rec.empty()) record_stop();
    if (wav_file) fclose(wav_file), remove(wav_tmp.c_str());
    return 1;
  }

  // Timing starts here so that boot, media loading and debugger setup do not count towards the
  // --bench ratio.
  uint64_t start = time_ns();
  uint64_t emulated = 0;
  int frames_run = 0;
  for (int f = 0; f < o.frames; ++f) {
    // The keyboard is prepared first, then pasted text and scripted keys are applied, so that the
    // frame run below sees this frame's keys.
    keys_frame_begin();
    if (f == 150 && !o.type.empty()) {
      std::string t = o.type;
      for (char& c : t)
        if (c == '\n') c = '\r';
      keys_paste(t.c_str());
    }
    keys_paste_frame();
    // A scripted key is held for two frames: one given for frame 10 is pressed in frames 10 and
    // 11. Overlapping items add up.
    for (const auto& k : o.keys)
      if (f >= k.frame && f < k.frame + 2)
        for (int e : k.keys) keys_press(e);
    // FLASH swaps ink and paper every 16 frames.
    if (f && f % 16 == 0) ZXFlashFlag ^= 1;
    // Set again on each pass to follow the frame window. A negative trace_last means no upper end.
    if (!o.trace.empty()) dbg_trace_on(f >= o.trace_first && (o.trace_last < 0 || f <= o.trace_last));
    // The first argument is 0 when a PNG or a video needs the picture, and -1 otherwise.
    if (!dbg_run_frame(o.png.empty() && o.rec.empty() ? -1 : 0, 1)) {
      // Stopped at a break: the run ends here, in the frame it reached.
      frames_run = f + 1;
      break;
    }
    frames_run = f + 1;
    tape_save_flush(0);
    // Counted after the stop test, so a frame cut short by a break adds nothing to the emulated
    // time.
    emulated += uint64_t(frame_length());
    if (!o.rec.empty()) record_frame(canvas_pixels, CANVAS_W, CANVAS_H);
  }
  if (!o.rec.empty()) record_stop();
  rzx_record_stop();
  uint64_t wall = time_ns() - start;

  int rc = 0;
  const bool stopped = dbg_stopped();
  if (stopped) printf("%s\n", dbg_reason());
  if (!o.trace.empty() && !dbg_trace_close()) {
    fprintf(stderr, "orbelune-run: cannot write %s\n", o.trace.c_str());
    rc = 1;
  }
  if (wav_file) {
    // The flush comes while the callback is still installed, so whatever it delivers is written
    // and counted before the header is completed.
    audio_flush();
    audio_capture(nullptr);
    // The final header has the same length as the placeholder, so it replaces that and leaves the
    // samples where they are.
    fseek(wav_file, 0, SEEK_SET);
    wav_header(wav_file, uint32_t(wav_frames));
    bool ok = fflush(wav_file) == 0;
    ok = (fclose(wav_file) == 0) && ok;
    wav_file = nullptr;
    if (!ok || rename(wav_tmp.c_str(), o.wav.c_str()) != 0) {
      remove(wav_tmp.c_str());
      fprintf(stderr, "orbelune-run: cannot write %s\n", o.wav.c_str());
      rc = 1;
    }
  }
  const uint8_t* scr = memory_screen();
  if (!o.scr.empty() && !write_out(o.scr, scr, 6912)) rc = 1;
  if (!o.png.empty()) {
    int len = 0;
    // The picture is encoded in memory, four bytes a pixel, and then goes through write_out like
    // the screen dump. The buffer belongs to this function and is released below, also when the
    // write failed.
    unsigned char* png = stbi_write_png_to_mem((const unsigned char*)canvas_pixels, CANVAS_W * 4,
                                               CANVAS_W, CANVAS_H, 4, &len);
    if (!png || !write_out(o.png, png, size_t(len))) rc = 1;
    free(png);
  }
  if (!o.sav.empty() && runner_save_state(o.sav.c_str()) != 1) {
    fprintf(stderr, "orbelune-run: cannot write %s\n", o.sav.c_str());
    rc = 1;
  }
  if (!o.snap.empty() && !snapshot_export(o.snap.c_str())) {
    fprintf(stderr, "orbelune-run: cannot write %s\n", o.snap.c_str());
    rc = 1;
  }
  // What the machine saved to tape or disk during the run is kept.
  tape_save_flush(1);
  disk_keep_all();
  save_wait();
  if (o.bench) {
    // T-states divided by the clock give emulated seconds. With a 3,500,000 Hz clock, 250 frames
    // of 69,888 T-states are 4.992 seconds; run in 0.05 seconds of wall time, that prints
    // ratio=99.84. A wall time of zero prints 0.00 instead of dividing by it.
    double seconds = double(emulated) / double(ZX_FREQ);
    printf("ratio=%.2f\n", wall ? seconds / (double(wall) / 1e9) : 0.0);
  }
  if (o.dis_addr >= 0) {
    // line by line: the debugger's listing buffer holds a screenful, not N lines
    uint16_t pc = uint16_t(o.dis_addr);
    for (int i = 0; i < o.dis_lines; ++i) {
      const char* line = z80dasm(pc);
      printf("%s\n", line + 1);
      // The first character of the line is the instruction's length as a digit, which is why the
      // text is printed from the second. The cast wraps the address: a three-byte instruction at
      // FFFE is followed by 0001.
      pc = uint16_t(pc + (line[0] - '0'));
    }
  }
  if (o.regs) fputs(regs(nullptr), stdout);
  // The Pentagon runs as model 128 with a flag, so it is turned back into the 129 that --model
  // accepts.
  int shown = ZX_PENTAGON && ZX == 128 ? 129 : ZX;
  // After a stop, the frame count includes the unfinished frame. The checksum covers the 6,912
  // bytes that --scr writes, so runs can be compared without saving a file.
  printf("model=%d frames=%d tstates=%llu pc=%04X screen_crc=%08X\n", shown, stopped ? frames_run : o.frames,
         (unsigned long long)dbg_tstates(), cpu.PC, crc32(0, scr, 6912));
  return rc;
}

// The hooks the headless runner fills (no window, no sound device).
static void runner_install_hooks(void) {
  ay_lightgun = {lightgun, lightgun_trigger};
  loader_catalogue = {zxdb_model_for_path, zxdb_fetch_media, zxdb_release_current};
  regs_replaced_hook = dbg_regs_refresh;
}

// Exit codes: 0 for help or a good run, 1 when the run or an output failed, 2 for a bad command
// line or setting value.
int main(int argc, char** argv) {
  runner_install_hooks();
  RunnerOptions o;
  std::string error;
  if (!runner_parse(argc, argv, &o, &error)) {
    if (error.empty()) {
      fputs(runner_usage, stdout);
      return 0;
    }
    fprintf(stderr, "orbelune-run: %s\n%s", error.c_str(), runner_usage);
    return 2;
  }
  // Applied in command-line order, so a later --set of the same name wins, and before runner_main
  // boots the machine.
  for (const auto& s : o.sets)
    if (!setting_set(s.first.c_str(), s.second.c_str())) {
      fprintf(stderr, "orbelune-run: bad value \"%s\" for %s\n", s.second.c_str(), s.first.c_str());
      return 2;
    }
  return runner_main(o);
}
