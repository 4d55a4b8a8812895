// The media loader: read, unwrap, guess the model, boot, dispatch.
#include "media/loader.h"
#include "disk/saved.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "app/config.h"
#include "app/util.h"
#include "disk/dsk.h"
#include "disk/fdi.h"
#include "disk/trdos.h"
#include "disk/upd765.h"
#include "disk/wd1793.h"
#include "machine/machine.h"
#include "media/archives.h"
#include "media/pok.h"
#include "media/rzx_record.h"
#include "media/snapshots.h"
#include "media/state.h"
#include "media/startup.h"
#include "tape/deck.h"
#include "tape/pzx.h"
#include "tape/tzx.h"

char* guessnam_;
uint8_t* guessbin_;
size_t guesslen_;
int load_should_clear = 1;
int64_t media_seek;

loader_catalogue_hooks loader_catalogue;

static const char supported[] =
    ".fx .pal.pok.scr.ay .gz .zip.rar.rom.sna.z80.rzx.szx.tap.tzx.pzx.csw.dsk.img.mgt.trd.fdi.scl.$b.$c.$d.";

int file_is_supported(const char* name, int skip) {
    if (!name) return 0;
    const char* dot = strrchr(name, '.');
    if (!dot || skip < 0 || skip >= (int)sizeof supported) return 0;
    std::string ext = dot;
    if (ext.size() > 16) return 0;
    const char* list = supported + skip;
    return strstri(list, (ext + ".").c_str()) || strstri(list, (ext + " ").c_str());
}

static bool has(const uint8_t* b, size_t len, const char* sig) {
    size_t n = strlen(sig);
    return len >= n && memcmp(b, sig, n) == 0;
}

// ---------------------------------------------------------------------------
// model guessing

// Looks for "48" then "128" within the 10-byte tape name at pos.
static int name_model(const uint8_t* b, size_t len, size_t pos) {
    if (pos >= len) return 0;
    size_t n = len - pos < 10 ? len - pos : 10;
    if (memstr(b + pos, n, "48", 2)) return 48;
    if (memstr(b + pos, n, "128", 3)) return 128;
    return 0;
}

int guess_v1(const uint8_t* b, size_t len) {
    if (!b || len == 0) return 0;
    if (has(b, len, "ZXAYEMUL")) return 128;
    if (has(b, len, "ZXST")) {
        // Header: signature, major and minor version, machine id, flags.
        if (len < 8) return 0;
        static const int ids[17] = {16, 48, 128, 200, 210, 300, 300, 129, 0, 0, 0, 0, 0, 0, 0, 48, 128};
        return b[6] <= 16 ? ids[b[6]] : 0;
    }
    if (has(b, len, "RZX!")) {
        // The machine the recording's snapshot was taken on.
        int m = rzx_snapshot_model(b, len);
        return m ? m : 128;
    }
    if (has(b, len, "MV - CPC") || has(b, len, "EXTENDED")) return 300;
    if (len > 23 && has(b, len, "Compressed Square Wave") && b[22] == 0x1A) return 0;
    static const uint8_t code_hdr[4] = {0x13, 0, 0, 3}, prog_hdr[4] = {0x13, 0, 0, 0};
    if (len >= 4 && !memcmp(b, code_hdr, 4)) return 48;
    if (has(b, len, "ZXTape!") && len > 7 && b[7] == 0x1A) {
        for (size_t off = 0; off <= 13 && off + 4 <= len; ++off)
            if (!memcmp(b + off, code_hdr, 4)) return 48;
        const uint8_t* p = (const uint8_t*)memstr(b, len, prog_hdr, 4);
        return p ? name_model(b, len, (size_t)(p - b) + 4) : 0;
    }
    if (len >= 2 && (b[0] | b[1] << 8) == 19) return name_model(b, len, 4);
    if (has(b, len, "PZXT")) {
        const uint8_t* p = (const uint8_t*)memstr(b, len, "DATA", 4);
        return p ? name_model(b, len, (size_t)(p - b) + 26) : 0;
    }
    if (b[0] == 0xF3) {
        if (len == 16384) return 48;
        if (len == 32768) return 128;
        if (len == 65536) return 210;
    }
    if (len == 6912 || len == 49179) return 48;
    if (len == 131103 || len == 147487) return ZX_PENTAGON ? 129 : 128;
    if (identify_disk(b, len)) return 129;
    if (len < 132000) {
        if (b[0] == 'N') return 0;
        int m = z80_guess(b, len);
        if (m) return m;
        return identify_headerless_disk(b, len) ? 129 : 0;
    }
    return identify_headerless_disk(b, len) || len > 147487 ? 129 : 0;
}

static int name_hints(const char* path, bool* zx7) {
    const char* n = path;
    if (const char* s = strrchr(n, '/')) n = s + 1;
    if (const char* s = strrchr(n, '\\')) n = s + 1;
    if (!*n) return 0;
    const char* t = n + 1;
    if (strstr(t, "48")) return 48;
    if (strstr(t, "128")) return 128;
    if (strstri(t, "pentagon")) return 129;
    if (strstri(t, ".dsk")) return 300;
    if (strstri(t, ".$b") || strstri(t, ".$c") || strstri(t, ".scl") || strstri(t, ".img")) return 129;
    if (strstri(t, ".mgt") || strstri(t, ".fdi") || strstri(t, ".trd")) return 129;
    if (strstr(t, "ZX7")) *zx7 = true;
    return 0;
}

static char* dup_text(const char* s) {
    size_t n = strlen(s);
    char* d = (char*)malloc(n + 1);
    if (d) memcpy(d, s, n + 1);
    return d;
}

static void forget_guess(void) {
    free(guessnam_);
    free(guessbin_);
    guessnam_ = nullptr;
    guessbin_ = nullptr;
    guesslen_ = 0;
}

// First member of an archive whose name is supported (skipping screens,
// cheats, shaders and AY files in the first pass).
template <typename NameAt, typename IsFile>
static int pick_supported(int count, NameAt name_at, IsFile is_file) {
    for (int skip : {20, 0})
        for (int i = 0; i < count; ++i)
            if (is_file(i) && file_is_supported(name_at(i), skip)) return i;
    return -1;
}

// Whether some loader can take these bytes. Everything but the Z80 snapshot
// is known by a signature, a length or the name; bytes none of them can take
// are refused before the running machine, its tape or its disk is touched.
static bool recognisable(const char* name, const uint8_t* b, size_t len) {
    if (!b || !len) return false;
    const char* dot = strrchr(name, '.');
    if (dot && dot[1] && strlen(dot) <= 4 && strstri(".img.mgt.trd.fdi.scl.$b .$c .", dot)) return true;
    if (b[0] == 0xF3 && (len == 16384 || len == 32768 || len == 65536)) return true;
    if (len <= 10) return false;
    for (const char* sig : {"ZXAYEMUL", "MV - CPC", "EXTENDED", "PZXT", "ZXTape!", "Compressed Square Wave", "RZX!", "ZXST"})
        if (has(b, len, sig)) return true;
    if ((b[0] | b[1] << 8) == 19) return true;  // a TAP starting with a header
    if (len == 6912 || len == 49179 || len == 131103 || len == 147487) return true;
    if (b[0] == 'N') {  // a cheat file: lines of trainer names and pokes, ended by a 'Y' line
        for (size_t p = 0; p < len;) {
            if (b[p] == 'Y') return true;
            if (b[p] != 'N' && b[p] != 'M' && b[p] != 'Z') break;
            while (p < len && b[p] != '\r' && b[p] != '\n') ++p;
            while (p < len && (b[p] == '\r' || b[p] == '\n')) ++p;
        }
    }
    return len > 87 && z80_plausible(b, len);
}

static bool guess_ok;  // the last guess_v2 read a medium

int guess_v2(const char* path) {
    guess_ok = false;
    if (!path) return 0;
    int model = 0;
    size_t len = 0;
    std::string name = path;
    char* data = nullptr;
    if (path[0] == '#') {
        // A catalogue title: its file comes from the cache or the web archive
        // and its download name stands for the path from here on.
        char* fetched = nullptr;
        if (loader_catalogue.fetch_media) data = loader_catalogue.fetch_media(path, &len, &fetched);
        if (fetched) name = fetched;
        free(fetched);
    } else {
        data = readfile(path, &len);
    }
    if (!data) return 0;
    bool zx7 = false;
    for (int depth = 0;; ++depth) {
        int hint = name_hints(name.c_str(), &zx7);
        if (hint) model = hint;  // over the catalogue's model, applied below
        const uint8_t* b = (const uint8_t*)data;
        // Archives inside archives are unwrapped too, but not without end.
        bool wrapped = len >= 3 && b[0] == 0x1F && b[1] == 0x8B && b[2] == 8;
        bool zip = len > 8 && (!memcmp(b, "PK\3\4", 4) || !memcmp(b, "PK00PK\3\4", 8));
        bool rar = has(b, len, "Rar!");
        if ((wrapped || zip || rar) && depth >= 8) { free(data); return 0; }
        if (wrapped) {
            size_t n = 0;
            char* stored = nullptr;
            char* out = gunzip_ex(b, len, &n, &stored);
            free(data);
            if (!out) return 0;
            if (stored && *stored) {
                name = basename_of(stored);
            } else {
                std::string base = basename_of(name.c_str());
                if (strendi(base.c_str(), ".gz")) base.resize(base.size() - 3);
                name = base;
            }
            free(stored);
            data = out;
            len = n;
            continue;
        }
        if (zip) {
            make_folder(".Orbelune");
            const char* tmp = ".Orbelune/loadbin.zip";
            char* out = nullptr;
            size_t n = 0;
            if (writefile(tmp, b, len)) {
                if (zip_t* z = zip_open(tmp, "r")) {
                    int i = pick_supported(zip_count(z), [&](int k) { return zip_name(z, k); },
                                           [&](int k) { return zip_file(z, k); });
                    if (i >= 0 && (out = zip_extract(z, i))) {
                        n = zip_size(z, i);
                        name = zip_name(z, i);
                    }
                    zip_close(z);
                }
            }
            unlink(tmp);
            free(data);
            if (!out) return 0;
            data = out;
            len = n;
            continue;
        }
        if (rar) {
            char* out = nullptr;
            size_t n = 0;
            if (rar_t* r = rar_open_mem(b, len)) {
                int i = pick_supported(rar_count(r), [&](int k) { return rar_name(r, k); },
                                       [&](int k) { return rar_file(r, k); });
                if (i >= 0 && (out = rar_extract(r, i, &n))) name = rar_name(r, i);
                rar_close(r);
            }
            free(data);
            if (!out) return 0;
            data = out;
            len = n;
            continue;
        }
        break;
    }
    if (!recognisable(name.c_str(), (const uint8_t*)data, len)) {
        putx("unknown file format");
        free(data);
        return 0;
    }
    // Only now the old medium goes (the flash loader reads the old bytes).
    forget_guess();
    eject(0);
    // also makes it the current catalogue entry
    int listed = loader_catalogue.model_for_path ? loader_catalogue.model_for_path(path) : 0;
    if (!model) model = listed;
    int m = guess_v1((const uint8_t*)data, len);
    if (m) model = m;
    else if (zx7 && model == 0) model = 128;
    guessbin_ = (uint8_t*)data;
    guesslen_ = len;
    guessnam_ = dup_text(basename_of(name.c_str()));
    guess_ok = true;
    return model;
}

// ---------------------------------------------------------------------------
// loading

int load(const char* path, int model) {
    if (!path) return 0;
    if (strendi(path, ".fx")) {
        size_t n = 0;
        char* text = readfile(path, &n);
        bool ok = text && config_load_shaderbin(text, n);
        free(text);
        if (ok) {
            set_text(&ZX_SHADER, path);
            ZX_SHADED = 1;
            return 1;
        }
    }
    if (strendi(path, ".pal")) {
        size_t n = 0;
        char* data = readfile(path, &n);
        bool ok = data && pal_loadbin(data, n);
        free(data);
        if (ok) {
            ZX_PALETTE = 33;
            palette_use(33, 0);
            return 1;
        }
    }
    // A disk whose changes were kept in a newer copy: continue from the copy?
    std::string chosen = path;
    if (const char* copy = disk_newer_copy(path))
        if (disk_offer_copy(path, copy)) chosen = copy;
    path = chosen.c_str();
    const int recording_model = ZX | ZX_PENTAGON;
    int g = guess_v2(path);
    if (!guess_ok) return 0;  // nothing read: the machine is left as it is
    if (model == 0) model = g ? g : (ZX | ZX_PENTAGON);
    if (model > 0 && load_should_clear && ZX_AUTOLOAD) {
        if (model == 129) boot(129, 1);
        else if (model == 16 || model == 128 || model == 200 || model == 210 || model == 300) boot(model, 1);
        else boot(48, 1);
    }
    int c = load_should_clear;
    load_should_clear = 1;
    if (!guessnam_ || !guessbin_ || !guesslen_) return 0;
    // A disk that goes in remembers the file it came from, for its saved copy.
    disk_origin_pending(path, guessnam_);
    int rc = mount(guessnam_, guessbin_, guesslen_, c != 0);
    disk_origin_pending(nullptr, nullptr);
    // A recording goes on across a medium of the same model: from a snapshot
    // of the machine as the medium left it.
    if (rzx_recording()) {
        if (recording_model != (ZX | ZX_PENTAGON)) rzx_record_stop();
        else rzx_record_resync();
    }
    return rc;
}

void reload(int model, int force) {
    if (!ZX_MEDIA || !*ZX_MEDIA) return;
    std::string path = ZX_MEDIA;
    load(path.c_str(), force ? model : 0);
}

// TR-DOS image: the catalogue gets a "boot" program when it has none.
static void make_bootable(uint8_t* b, size_t len, bool trd) {
    static const char boot_b[] = "boot    B";
    if (memstr(b, len, boot_b, 9)) return;
    if (has(b, len, "SINCLAIR") && len > 9) {
        int files = b[8];
        for (int i = 0; i < files; ++i) {
            size_t e = 9 + (size_t)i * 14;
            if (e + 14 > len) break;
            if (b[e + 8] == 'B' || b[e + 8] == 'b') {
                memcpy(b + e, boot_b, 9);
                return;
            }
        }
        return;
    }
    if (trd && len > 1024) {
        for (int i = 0; i < 64; ++i) {
            size_t e = (size_t)i * 16;
            if (b[e + 8] == 'B' || b[e + 8] == 'b') {
                memcpy(b + e, boot_b, 9);
                return;
            }
        }
    }
}

int mount(const char* name, const uint8_t* bytes, size_t len, bool autoload) {
    if (!bytes || len == 0) return 0;
    const char* dot = name ? strrchr(name, '.') : nullptr;
    static const char trdos_exts[] = ".img.mgt.trd.fdi.scl.$b .$c .";
    if (dot && dot[1] && strlen(dot) <= 4) {
        std::string ext = dot;
        const char* at = strstri(trdos_exts, (ext + ".").c_str());
        if (!at) at = strstri(trdos_exts, (ext + " ").c_str());
        if (at) {
            int format = (int)(at - trdos_exts) / 4 + 1;
            if (format > 6) format = 6;
            std::string image((const char*)bytes, len);
            if (autoload) make_bootable((uint8_t*)image.data(), image.size(), strcasecmp(dot, ".trd") == 0);
            bool boots = autoload && memstr(image.data(), image.size(), "boot    B", 9);
            // The start-up image is made before the disk goes in.
            if (boots && !startup_ready(STARTUP_TRDOS)) {
                startup_image(STARTUP_TRDOS, nullptr);
                boot(ZX | ZX_PENTAGON, 1);
            }
            int rc = LoadFDI_mem(&fdd[0], (const uint8_t*)image.data(), image.size(), format);
            if (!rc) return 0;
            // The disk stays in the drive; without the ROM the user is told why nothing starts.
            if (!trdos_check_rom()) return rc;
            if (boots && startup_restore(STARTUP_TRDOS)) return 1;
            return rc;
        }
    }
    if (bytes[0] == 0xF3) {
        int slot = -1;
        if (len == 16384 && ZX <= 48) slot = ROMSLOT_48;
        else if (len == 32768 && ZX == 128 && !ZX_PENTAGON) slot = ROMSLOT_128;
        else if (len == 32768 && ZX == 200) slot = ROMSLOT_PLUS2;
        else if (len == 32768 && ZX == 128 && ZX_PENTAGON) slot = ROMSLOT_PENTAGON;
        else if (len == 65536 && ZX >= 210) slot = ROMSLOT_PLUS3;
        if (slot >= 0 && rom_slot_set(slot, bytes, len)) {
            startup_forget();
            rom_restore();
            cpu.PC = 0;
            return 1;
        }
    }
    return loadbin(bytes, len, autoload);
}

int loadbin(const uint8_t* bytes, size_t len, bool autoload) {
    if (!bytes || len == 0) return 0;
    int r = loadbin_(bytes, len, autoload);
    if (r != 0 && r != 2) {
        loadbin_(bytes, len, autoload);
        r = loadbin_(bytes, len, autoload);
    }
    return r;
}

// Tape auto-load: restores the start-up image for the running model and the
// tape's first header (a CODE header: the CODE loader, anything else: the
// BASIC loader). Making the image runs the machine, which must not see the
// tape, so then the tape is taken out and inserted again afterwards.
template <typename Insert>
static void tape_autoload(Insert insert) {
    int kind = tape_type == 3 ? STARTUP_BIN : STARTUP_BAS;
    if (!startup_ready(kind)) {
        tape_reset();
        startup_image(kind, nullptr);
        boot(ZX | ZX_PENTAGON, 1);
        insert();
    }
    startup_restore(kind);
}

int loadbin_(const uint8_t* b, size_t len, bool autoload) {
    ZX_AUTOPLAY = 1;
    ZX_AUTOSTOP = 0;
    bool aut = ZX_AUTOLOAD ? autoload : false;
    if (!b || len <= 10) return 0;
    if (load_ay(b, len)) return 4;
    if (has(b, len, "MV - CPC") || has(b, len, "EXTENDED")) {
        if (aut) {
            // Made before the disk goes in: the image must not see it.
            if (!startup_ready(STARTUP_PLUS3)) {
                startup_image(STARTUP_PLUS3, nullptr);
                boot(ZX | ZX_PENTAGON, 1);
            }
            startup_restore(STARTUP_PLUS3);
        }
        // A damaged image is refused (the drive keeps its disk), not reported as loaded.
        if (dsk_load(b, len) != 0) return 0;
        return 3;
    }
    if (pzx_load(b, len)) {
        if (aut) tape_autoload([&] { pzx_load(b, len); });
        ZX_AUTOSTOP = tape_num_stops <= 1 && len > 65535;
        return 2;
    }
    if (has(b, len, "ZXTape!")) {
        if (tzx_load(b, len) == 1) {
            if (aut) tape_autoload([&] { tzx_load(b, len); });
            ZX_AUTOSTOP = tape_num_stops <= 1 && len > 65535;
            return 2;
        }
        // Parsing stopped at an unknown block: the deck holds the tape up to
        // there, and the image is no other format.
        if (tape_inserted()) {
            if (aut) tape_autoload([&] { tzx_load(b, len); });
            return 2;
        }
        return 0;
    }
    if (tap_load(b, len)) {
        if (aut) tape_autoload([&] { tap_load(b, len); });
        ZX_AUTOSTOP = len > 65535;
        return 2;
    }
    if (csw_load(b, len)) {
        if (aut) tape_autoload([&] { csw_load(b, len); });
        ZX_AUTOSTOP = 1;
        return 2;
    }
    if (len >= 4 && !memcmp(b, "RZX!", 4)) rzx_record_stop();  // a replay ends a recording
    if (RZX_load(b, len)) return 1;
    if (szx_load(b, len)) return 1;
    if (len == 6912) return scr_load(b, len);
    if (rom_load(b, len)) return 1;
    if (len == 49179 || len == 131103 || len == 147487) {
        sna_load(b, len);
        regs_replaced("load .sna");
        return 1;
    }
    if (b[0] == 'N' && pok_load(b, len)) return 1;
    if (len <= 87 || !z80_plausible(b, len)) {
        putx("unknown file format");
        return 0;
    }
    z80_load(b, len);
    regs_replaced("load .z80");
    return 1;
}

void eject(int forget) {
    if (wd) Reset1793(wd, fdd, 2);
    fdc_reset();
    tape_reset();
    media_seek = 0;
    if (forget) set_text(&ZX_MEDIA, nullptr);
    rzx_close();
    rzx_frame = 0;
    rzx_counter = 0;
    rzx_last_port = 0;
    if (loader_catalogue.release_current) loader_catalogue.release_current();
}
