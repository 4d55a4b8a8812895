// Loading a 40 KB program from tape, unpaced: in real time through the ROM
// loader, through the turbo-patched loader, and by flash loading. Prints wall
// time and the ratio of emulated to wall time.
#include <stdio.h>
#include <string.h>
#include <vector>
#include "tape/deck.h"
#include "tape/tzx.h"
#include "tape/traps.h"
#include "machine/machine.h"
#include "app/config.h"
#include "app/keys.h"
#include "app/util.h"
#include "data/roms.h"

// Builds a two-part tape image in memory, boots a 48K machine, types LOAD "" on its keyboard and
// runs frames until the code block sits in RAM. The loading modes share that one image and differ
// only in the two settings handed to load(), so their times compare directly. A mode that runs out
// of frames is reported and turns the exit status to 1.
typedef std::vector<uint8_t> bytes;

static void put16(bytes& b, unsigned v) { b.push_back(v & 0xFF); b.push_back((v >> 8) & 0xFF); }

static void tap_block(bytes& tap, uint8_t flag, const bytes& data) {
    // The stored length counts the flag and the checksum too, so a 17-byte header goes out as 19.
    put16(tap, (unsigned)data.size() + 2);
    tap.push_back(flag);
    uint8_t x = flag;
    for (uint8_t v : data) { tap.push_back(v); x ^= v; }
    // XOR of the flag and the data, so XOR over the whole block including this byte gives 0.
    tap.push_back(x);
}

static void header(bytes& tap, uint8_t type, const char* name, unsigned len, unsigned p1, unsigned p2) {
    bytes h{type};
    for (int i = 0; i < 10; i++) h.push_back(i < (int)strlen(name) ? name[i] : ' ');
    put16(h, len); put16(h, p1); put16(h, p2);
    tap_block(tap, 0x00, h);
}

// 0x6000 + 40960 is exactly 0x10000; a larger sum would run past the 64 KB address space in
// code_loaded().
static const unsigned CODE_LEN = 40960, CODE_AT = 0x6000;

// 10 CLEAR 24575: LOAD "" CODE, then 40 KB of code bytes for 0x6000 (up to 0xFFFF).
static bytes make_tap(void) {
    bytes line{0xFD, '2', '4', '5', '7', '5', 0x0E, 0x00, 0x00, 0xFF, 0x5F, 0x00, 0x3A, 0xEF, 0x22, 0x22, 0xAF, 0x0D};
    // The line number is stored high byte first, unlike the length after it.
    bytes prog{0x00, 0x0A};
    put16(prog, (unsigned)line.size());
    prog.insert(prog.end(), line.begin(), line.end());
    bytes code(CODE_LEN);
    for (unsigned i = 0; i < CODE_LEN; i++) code[i] = (uint8_t)(i * 13 + 7);
    bytes tap;
    // The 10 is the autostart line: the program runs once loaded and itself loads the code.
    header(tap, 0, "bench", (unsigned)prog.size(), 10, (unsigned)prog.size());
    tap_block(tap, 0xFF, prog);
    header(tap, 3, "data", CODE_LEN, CODE_AT, 0x8000);
    tap_block(tap, 0xFF, code);
    return tap;
}

// Compares against the formula make_tap() fills with; the two must change together.
static bool code_loaded(void) {
    for (unsigned i = 0; i < CODE_LEN; i++) {
        unsigned a = CODE_AT + i;
        if (MEMr[a >> 14][a & 0x3FFF] != (uint8_t)(i * 13 + 7)) return false;
    }
    return true;
}

static void frames(int n) {
    for (int i = 0; i < n; i++) {
        if (ZX_TURBOROM) rom_patch_turbo();
        frame(-1, 1);
    }
}

// Pass -1 for no key. The released frames at the end let the same combination, typed twice in a
// row, register as two presses.
static void press(int a, int b) {
    keys_release_all();
    if (a >= 0) keys_press(a);
    if (b >= 0) keys_press(b);
    frames(4);
    keys_release_all();
    frames(4);
}

// Returns the emulated frames from pressing ENTER until the code is in memory, -1 if never.
static int load(const bytes& tap, int flash, int turbo, double* wall) {
    ZX_FLASHLOAD = flash;
    ZX_TURBOROM = turbo;
    boot(48, 0);
    keys_release_all();
    frames(120);
    tap_load(tap.data(), tap.size());
    press(keys_entry_of("J"), -1);
    press(KEY_SYMBOL, keys_entry_of("P"));
    press(KEY_SYMBOL, keys_entry_of("P"));
    keys_release_all();
    keys_press(KEY_ENTER);
    tape_play(1);
    uint64_t t0 = time_ns();
    int n = 0;
    for (; n < 40000; n++) {
        if (n == 4) keys_release_all();
        frames(1);
        // Checked every 25 frames only, so the count is a multiple of 25.
        if (n % 25 == 0 && code_loaded()) break;
    }
    *wall = (time_ns() - t0) / 1e9;
    return n < 40000 ? n : -1;
}

int main(void) {
    alert_hook = [](const char*) {};
    if (builtin_rom_is_substitute("48")) {
        printf("tape_bench: needs the Sinclair 48K ROM (build with ORBELUNE_ROM_DIR)\n");
        return 0;
    }
    bytes tap = make_tap();
    struct { const char* name; int flash, turbo; } modes[] = {
        {"real-time", 0, 0}, {"turbo ROM", 0, 1}, {"flash load", 1, 0}};
    int failed = 0;
    for (auto& m : modes) {
        double wall = 0;
        int n = load(tap, m.flash, m.turbo, &wall);
        if (n < 0) {
            printf("tape_bench: 40 KB %-10s never finished loading (%.3f s wall)\n", m.name, wall);
            failed++;
            continue;
        }
        // 69888 T-states per frame at 3.5 MHz: 250 frames make 4.99 s.
        double emulated = n * 69888.0 / 3500000.0;
        printf("tape_bench: 40 KB %-10s %6d frames, %7.2f s emulated, %7.3f s wall, %6.1fx real time\n", m.name, n,
               emulated, wall, wall > 0 ? emulated / wall : 0.0);
    }
    return failed ? 1 : 0;
}
