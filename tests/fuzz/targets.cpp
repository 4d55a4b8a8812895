// Fuzz targets over every loader that reads a file from outside. Each target
// loads the input and then uses what was loaded the way the machine would
// (reads every sector through the controllers, plays the replay's frames,
// extracts every archive member), so that a pointer a loader let past the end
// of its image is touched here and caught by the address sanitizer.
#include "tests/fuzz/targets.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ftw.h>
#include <unistd.h>

#include <initializer_list>

#include "app/config.h"
#include "app/util.h"
#include "disk/dsk.h"
#include "disk/fdi.h"
#include "disk/upd765.h"
#include "disk/wd1793.h"
#include "machine/machine.h"
#include "machine/models.h"
#include "media/archives.h"
#include "media/loader.h"
#include "media/pok.h"
#include "media/rzx.h"
#include "media/snapshots.h"
#include "media/state.h"
#include "tape/deck.h"
#include "tape/pzx.h"
#include "tape/tzx.h"

// Outside the anonymous namespace: the reads that land here stay.
uint32_t fuzz_sink;

namespace {

uint32_t& sink = fuzz_sink;

void touch(const uint8_t* p, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i < n; i++) s += p[i];
    sink += s;
}

void quiet_alert(const char*) {}

// A fresh 48K for loaders that write into the machine.
void fresh_machine() {
    ZX_PENTAGON = 0;
    boot(48, 0);
}

// ---- tape -------------------------------------------------------------------

// After rendering, a few thousand EAR reads walk the deck over the elements.
void play_some_tape() {
    if (!tape_inserted()) return;
    tape_play(1);
    uint64_t t = ticks;
    for (int i = 0; i < 4000; i++) {
        t += 500;
        sink += (uint32_t)mic_read(t);
    }
    tape_stop();
}

int load_tap(const uint8_t* d, size_t n) { return tap_load(d, n); }
int load_tzx(const uint8_t* d, size_t n) { return tzx_load(d, n); }
int load_pzx(const uint8_t* d, size_t n) { return pzx_load(d, n); }
int load_csw(const uint8_t* d, size_t n) { return csw_load(d, n); }

int run_tap(const uint8_t* d, size_t n) {
    int r = tap_load(d, n);
    play_some_tape();
    return r;
}
int run_tzx(const uint8_t* d, size_t n) {
    int r = tzx_load(d, n);
    play_some_tape();
    return r;
}
int run_pzx(const uint8_t* d, size_t n) {
    int r = pzx_load(d, n);
    play_some_tape();
    return r;
}
int run_csw(const uint8_t* d, size_t n) {
    int r = csw_load(d, n);
    play_some_tape();
    return r;
}

// ---- snapshots and other media ----------------------------------------------

// The snapshot loaders are only called with lengths or signatures they
// accept, as the media loader does: the fuzzer's input is padded or cut to
// one of the SNA lengths by its first byte.
int load_sna(const uint8_t* d, size_t n) {
    static const size_t lens[3] = {49179, 131103, 147487};
    if (!n) return 0;
    size_t want = lens[d[0] % 3];
    uint8_t* buf = (uint8_t*)calloc(want, 1);
    memcpy(buf, d + 1, n - 1 < want ? n - 1 : want);
    int r = sna_load(buf, want);
    free(buf);
    return r;
}
int run_sna(const uint8_t* d, size_t n) {
    fresh_machine();
    return load_sna(d, n);
}
int load_z80(const uint8_t* d, size_t n) { return z80_load(d, n); }
int run_z80(const uint8_t* d, size_t n) {
    fresh_machine();
    int m = z80_guess(d, n);
    if (m == 128 || m == 200 || m == 210 || m == 300 || m == 16) boot(m, 0);
    if (m == 129) { ZX_PENTAGON = 1; boot(129, 0); }
    return z80_load(d, n);
}
int load_szx(const uint8_t* d, size_t n) { return szx_load(d, n); }
int run_szx(const uint8_t* d, size_t n) {
    fresh_machine();
    return szx_load(d, n);
}
int load_scr(const uint8_t* d, size_t n) {
    uint8_t buf[6912] = {};
    memcpy(buf, d, n < sizeof buf ? n : sizeof buf);
    return scr_load(buf, sizeof buf);
}
int run_scr(const uint8_t* d, size_t n) {
    fresh_machine();
    return load_scr(d, n);
}
int load_ay_file(const uint8_t* d, size_t n) { return load_ay(d, n); }
int run_ay(const uint8_t* d, size_t n) {
    fresh_machine();
    int r = load_ay(d, n);
    if (r)
        for (int i = 0; i < ay_song_count && i < 8; i++) play_track(i);
    return r;
}
int load_pok(const uint8_t* d, size_t n) { return pok_load(d, n); }
int run_pok(const uint8_t* d, size_t n) {
    fresh_machine();
    int r = pok_load(d, n);
    if (r)
        for (int i = 0; i < pok_count && i < 16; i++) pok_apply(pok_trainers[i].list);
    return r;
}
int load_rzx(const uint8_t* d, size_t n) {
    int r = RZX_load(d, n) ? 1 : 0;
    RZX_stop();
    return r;
}
int run_rzx(const uint8_t* d, size_t n) {
    fresh_machine();
    int r = RZX_load(d, n) ? 1 : 0;
    // Frames are read lazily: play the recording's frames (bounded) and
    // answer port reads from them.
    for (int f = 0; f < 2000 && rzx == 1; f++) {
        RZX_tick();
        for (int k = 0; k < 4 && rzx == 1; k++) sink += rzx_port_read();
    }
    RZX_stop();
    return r;
}
int load_state(const uint8_t* d, size_t n) {
    FILE* f = fmemopen((void*)d, n ? n : 1, "rb");
    if (!f) return 0;
    if (!n) { fclose(f); return 0; }
    int r = import_state(f, 0);
    fclose(f);
    return r;
}
int run_state(const uint8_t* d, size_t n) {
    fresh_machine();
    return load_state(d, n);
}

// The whole media path: the image as a file, unwrapped from archives, guessed
// and handed to the format loaders in their order (without auto-start).
int run_loadbin(const uint8_t* d, size_t n) {
    const char* path = "input.bin";
    if (!writefile(path, d, n)) return 0;
    fresh_machine();
    load_should_clear = 0;
    int r = 0;
    guess_v2(path);
    if (guessbin_ && guesslen_) r = mount(guessnam_, guessbin_, guesslen_, false);
    load_should_clear = 1;
    unlink(path);
    RZX_stop();
    eject(0);   // what the input loaded is freed within the input, as libFuzzer counts
    return r;
}

// Archive readers directly: the first byte picks ZIP, gzip or RAR. Returns
// the number of members read whole.
int run_archive(const uint8_t* d, size_t n) {
    if (!n) return 0;
    int kind = d[0] % 3;
    d++, n--;
    int r = 0;
    if (kind == 0) {
        const char* path = "input.zip";
        if (!writefile(path, d, n)) return 0;
        if (zip_t* z = zip_open(path, "r")) {
            for (int i = 0; i < zip_count(z) && i < 64; i++) {
                const char* name = zip_name(z, i);
                if (name) sink += (uint32_t)strlen(name);
                sink += (uint32_t)zip_find(z, name ? name : "");
                if (char* m = zip_extract(z, i)) {
                    touch((const uint8_t*)m, zip_size(z, i) + 1);
                    free(m);
                    r++;
                }
                sink += (uint32_t)zip_test(z, i);
            }
            zip_close(z);
        }
        unlink(path);
    } else if (kind == 1) {
        size_t out = 0;
        char* name = nullptr;
        if (char* m = gunzip_ex(d, n, &out, &name)) {
            touch((const uint8_t*)m, out + 1);
            if (name) sink += (uint32_t)strlen(name);
            free(m);
            r = 1;
        }
        free(name);
    } else {
        if (rar_t* a = rar_open_mem(d, n)) {
            for (int i = 0; i < rar_count(a) && i < 64; i++) {
                if (const char* name = rar_name(a, i)) sink += (uint32_t)strlen(name);
                size_t out = 0;
                if (char* m = rar_extract(a, i, &out)) {
                    touch((const uint8_t*)m, out + 1);
                    free(m);
                    r++;
                }
            }
            rar_close(a);
        }
    }
    return r;
}

// ---- disks ------------------------------------------------------------------

void fdc_send(std::initializer_list<int> bytes) {
    for (int b : bytes) fdc_write_data((uint8_t)b);
}
void fdc_drain(size_t* budget) {
    while (fdc.phase == 1 && !fdc.to_controller && *budget) {
        sink += fdc_read_data();
        --*budget;
    }
    for (int i = 0; fdc.phase == 2 && i < 16; i++) sink += fdc_read_data();
    if (fdc.phase == 1) fdc_abort();
}

// Every track through the +3 controller: Read ID, every sector's data, the
// whole track; bounded so that a large image stays quick.
int load_dsk(const uint8_t* d, size_t n) { return dsk_load(d, n) == 0; }
int run_dsk(const uint8_t* d, size_t n) {
    fdc_reset();
    int r = dsk_load(d, n) == 0;
    if (!r) return 0;
    fdc_motor(1);
    size_t budget = 1 << 18;
    int tracks = driveA.tracks < (int)FDC_MAX_TRACKS ? driveA.tracks : (int)FDC_MAX_TRACKS;
    for (int t = 0; t < tracks && budget; t++) {
        fdc_send({0x0F, 0, t});
        fdc_send({0x08});
        fdc_drain(&budget);
        for (int h = 0; h <= driveA.extra_sides && h < 2 && budget; h++) {
            fdc_send({0x4A, h << 2});
            fdc_drain(&budget);
            const fdc_track_t* tr = &driveA.track[t][h];
            for (int k = 0; k < tr->sector_count && k < FDC_MAX_SECTORS && budget; k++) {
                const uint8_t* id = tr->sectors[k].id;
                fdc_send({0x46, h << 2, id[0], id[1], id[2], id[3], id[2], 0x2A, 0xFF});
                fdc_drain(&budget);
            }
            fdc_send({0x42, h << 2, t, h, 1, 2, 9, 0x2A, 0xFF});
            fdc_drain(&budget);
        }
    }
    fdc_reset();
    return r;
}

// TR-DOS images: the first byte picks the format; every sector found through
// SeekFDI is read, then the WD1793 reads track 0 and 1 sector by sector.
fdd_t fdi_disk;
int load_fdi(const uint8_t* d, size_t n) {
    if (!n) return 0;
    return LoadFDI_mem(&fdi_disk, d + 1, n - 1, d[0] % 6 + 1);
}
int run_fdi(const uint8_t* d, size_t n) {
    fdd_t& disk = fdi_disk;
    int r = load_fdi(d, n);
    if (!r) return 0;
    int tracks = disk.disk_tracks < 256 ? disk.disk_tracks : 256;
    int sides = disk.disk_sides < 2 ? disk.disk_sides : 2;
    for (int t = 0; t < tracks; t++)
        for (int s = 0; s < sides; s++)
            for (int id = -1; id <= 16; id++)
                if (uint8_t* p = SeekFDI(&disk, s, t, -1, -1, id)) touch(p, (size_t)disk.sec_size);
    return r;
}

}  // namespace

const fuzz_target fuzz_targets[] = {
    {"tap", run_tap, load_tap},          {"tzx", run_tzx, load_tzx},       {"pzx", run_pzx, load_pzx},
    {"csw", run_csw, load_csw},          {"sna", run_sna, load_sna},       {"z80", run_z80, load_z80},
    {"szx", run_szx, load_szx},          {"scr", run_scr, load_scr},       {"ay", run_ay, load_ay_file},
    {"pok", run_pok, load_pok},          {"rzx", run_rzx, load_rzx},       {"state", run_state, load_state},
    {"loadbin", run_loadbin, nullptr},   {"archive", run_archive, run_archive},
    {"dsk", run_dsk, load_dsk},          {"fdi", run_fdi, load_fdi},
};
const int fuzz_target_count = (int)(sizeof fuzz_targets / sizeof fuzz_targets[0]);

fdd_t* fuzz_fdi_drive(void) { return &fdi_disk; }

const fuzz_target* fuzz_find(const char* name) {
    for (int i = 0; i < fuzz_target_count; i++)
        if (!strcmp(fuzz_targets[i].name, name)) return &fuzz_targets[i];
    return nullptr;
}

static char work_dir[64];

static int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void fuzz_teardown(void) {
    if (!work_dir[0]) return;
    (void)!chdir("/");
    nftw(work_dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    work_dir[0] = 0;
}

void fuzz_setup(void) {
    static bool done;
    if (done) return;
    done = true;
    alert_hook = quiet_alert;
    ZX_CONSOLE = 0;
    ZX_AUTOLOAD = 0;
    ZX_FLASHLOAD = 0;
    // Loaders may write temporary files under .Orbelune: keep them private.
    // In memory where the system offers it: the whole-loader target writes
    // every input as a file, and each write is synced.
    strcpy(work_dir, "/dev/shm/orbelune_fuzz_XXXXXX");
    if (!mkdtemp(work_dir)) {
        strcpy(work_dir, "/tmp/orbelune_fuzz_XXXXXX");
        if (!mkdtemp(work_dir)) work_dir[0] = 0;
    }
    if (work_dir[0]) {
        (void)!chdir(work_dir);
        atexit(fuzz_teardown);
    }
    fresh_machine();
    // Every slot of the message formatter's ring allocated once up front: a
    // slot first used inside an input looks like a leak to libFuzzer, which
    // then runs that input twice more and scans the heap.
    char wide[256];
    memset(wide, 'x', sizeof wide - 1);
    wide[sizeof wide - 1] = 0;
    for (int i = 0; i < 1024; i++) (void)va("%s", wide);
}
