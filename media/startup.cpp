// Start-up snapshots, reached at run time the way a user would get there:
// boot the model's ROM, type the command on its keyboard, run until the ROM
// sits in its tape loader, and keep that machine as a Z80 image.
#include "media/startup.h"

#include <string.h>

#include <vector>

#include "app/keys.h"
#include "app/util.h"
#include "disk/trdos.h"
#include "disk/upd765.h"
#include "machine/machine.h"
#include "media/snapshots.h"
#include "sound/ay.h"

uint64_t startup_build_ns;

namespace {
// System variables of the 48 BASIC ROM that every Sinclair ROM and TR-DOS
// share: the two key sets of the keyboard interrupt (a set is free while bit 7
// of its first byte is set) and FLAGS, whose bit 5 says that the interrupt
// found a new key that the editor has not taken yet. E_LINE points at the
// line being edited.
enum { KSTATE = 0x5C00, FLAGS = 0x5C3B, E_LINE = 0x5C59, MAX_FRAMES = 1500 };

struct built {
    bool tried;
    uint64_t roms;  // hash of the ROM images the image was made with
    std::vector<uint8_t> image;
    bool trdos;  // the TR-DOS ROM was paged in when the image was taken
};
built images[STARTUP_KINDS][8];

int model_index(void) {
    switch (ZX) {
        case 16: return 0;
        case 48: return 1;
        case 128: return ZX_PENTAGON ? 3 : 2;
        case 200: return 4;
        case 210: return 5;
        case 300: return 6;
    }
    return 7;
}

size_t rom_size(void) { return ZX >= 210 ? 65536 : ZX >= 128 ? 49152 : 16384; }

uint8_t peek(uint16_t a) { return MEMr[a >> 14][a & 0x3FFF]; }

int frames_left;

// One frame of the running machine, within the build's budget: the CPU with
// its frame interrupt, memory and ports (keyboard, paging, disk controllers),
// without the picture, sound or memory contention, which only change timing
// that the ROM's key and tape waits do not depend on.
bool step(void) {
    if (frames_left <= 0) return false;
    --frames_left;
    const int len = frame_length();
    const int int_len = frame_interrupt_length();
    const bool disks = ZX == 300 || ZX_PENTAGON;
    uint64_t p = pins | ZXPIN_INT;
    frame_int_ticks = ticks + 1;  // as frame() counts: raised in the first T-state
    for (int t = 0; t < len; ++t) {
        if (t == int_len) p &= ~ZXPIN_INT;
        ++ticks;
        if (disks) fdc_tick(1);
        p = transact(z80_tick(&cpu, p));
    }
    pins = p;
    return true;
}

bool set_free(int s) { return peek((uint16_t)(KSTATE + 4 * s)) & 0x80; }

// Which key combination occupies each key set (-1 none): the interrupt takes
// a key again only into a free set, and a combination still held in a set is
// treated as a repeat, not as a new key.
int held[2];

// Presses a combination of up to two keys for one frame, as soon as the
// editor has taken the previous key and a set is free for this one; done when
// the keyboard interrupt has put it into a set.
bool type_key(int a, int b = -1) {
    const int combo = a * 64 + b + 1;
    for (;;) {
        for (int s = 0; s < 2; ++s)
            if (set_free(s)) held[s] = -1;
        bool taken = !(peek(FLAGS) & 0x20);
        bool room = (set_free(0) || set_free(1)) && held[0] != combo && held[1] != combo;
        if (!taken || !room) {
            if (!step()) return false;
            continue;
        }
        bool was_free[2] = {set_free(0), set_free(1)};
        keys_release_all();
        keys_press(a);
        if (b >= 0) keys_press(b);
        bool ok = step();
        keys_release_all();
        if (!ok) return false;
        for (int s = 0; s < 2; ++s)
            if (was_free[s] && !set_free(s)) {
                held[s] = combo;
                return true;
            }
    }
}

int letter(char c) { return 10 + (c - 'a'); }

// Text in a ROM editor that spells keywords out (128 BASIC).
bool type_text(const char* s) {
    for (; *s; ++s) {
        char c = *s;
        bool ok;
        if (c == ' ') ok = type_key(KEY_SPACE);
        else if (c == '"') ok = type_key(KEY_SYMBOL, letter('p'));
        else if (c >= '0' && c <= '9') ok = type_key(c - '0');
        else if (c == ':') ok = type_key(KEY_SYMBOL, letter('z'));
        else ok = type_key(letter(c));
        if (!ok) return false;
    }
    return true;
}

// The ROM number that holds 48 BASIC (and its tape loader) on this model.
int basic_rom(void) {
    // The substitute +2A/+3 set holds its BASIC as ROM 1 as well as ROM 3, and
    // its ROM 0 pages ROM 1 in: that is where the editor then runs.
    if (ZX >= 210) return memcmp(rom + 0x4000, rom + 0xC000, 0x4000) ? 3 : 1;
    return ZX >= 128 ? 1 : 0;
}

// The ROM's LD-BYTES edge loop and its callers.
bool in_tape_loader(void) {
    return cpu.PC >= 0x0556 && cpu.PC < 0x0605 && memory_rom_number() == basic_rom() &&
           !(ZX_PENTAGON && MEMr[0] == rom + 0x8000);
}

// Steps single T-states to the next instruction boundary.
void to_boundary(void) {
    for (int i = 0; i < 64 && !z80_opdone(&cpu); ++i) run(1, 0, 1, 0, -100, nullptr);
}

bool run_until_loader(void) {
    while (!in_tape_loader())
        if (!step()) return false;
    return true;
}

// Runs until the ROM reads the keyboard: interrupts on and both key sets
// initialised. Returns 1 for a ROM with a start-up menu (the 128K family's
// ROM 0 takes the keys), 0 for a ROM that starts in 48 BASIC (the 16K and 48K,
// and 128K ROM sets without a menu), -1 when neither happens.
int wait_ready(void) {
    int in_basic = 0;
    for (;;) {
        bool keys = cpu.IFF1 && set_free(0) && set_free(1) && !(peek(FLAGS) & 0x20);
        if (keys) {
            // 48 BASIC takes keys once its editor waits for one (the start-up
            // code before that drops them); a ROM whose editor lives elsewhere
            // is given a few frames instead.
            bool basic = memory_rom_number() == basic_rom();
            if (ZX < 128 && (is_basic_mode() || ++in_basic > 10)) return 0;
            if (ZX >= 128 && memory_rom_number() == 0) return 1;
            // The 128K ROM 0 passes through 48 BASIC while it starts; staying
            // there means a ROM set without the menu.
            if (ZX >= 128 && basic && ++in_basic > 50) return 0;
        } else {
            in_basic = 0;
        }
        if (!step()) return -1;
    }
}

// Runs until the editor has taken the last key typed, and a frame more for it
// to put the key into the edit line.
bool settle(void) {
    for (int n = 0; n < 50 && (peek(FLAGS) & 0x20); ++n)
        if (!step()) return false;
    return !(peek(FLAGS) & 0x20) && step();
}

// LOAD "" (and CODE) in 48 BASIC: keywords come from single keys. An editor
// that spells keywords out (OpenSE BASIC) puts the J key in as the letter
// itself, so the rest of the word follows as letters.
bool type_load_48(bool code) {
    if (!type_key(letter('j')) || !settle()) return false;
    const uint16_t e_line = (uint16_t)(peek(E_LINE) | peek(E_LINE + 1) << 8);
    const bool spelled = peek(e_line) == 'j';
    if (spelled) {
        // Put the whole word in, replacing the letter.
        if (!type_key(KEY_CAPS, 0) || !type_text("load \"\"")) return false;
        if (code && !type_text(" code")) return false;
    } else {
        if (!type_key(KEY_SYMBOL, letter('p')) || !type_key(KEY_SYMBOL, letter('p'))) return false;
        if (code && (!type_key(KEY_CAPS, KEY_SYMBOL) || !type_key(letter('i')))) return false;
    }
    return type_key(KEY_ENTER);
}

// The menu's second item on every 128K-family ROM 0 is the 128 BASIC editor.
bool menu_basic(void) { return type_key(KEY_CAPS, 6) && type_key(KEY_ENTER) && wait_ready() == 1; }

bool script(int kind) {
    held[0] = held[1] = -1;
    if (kind == STARTUP_PLUS3 && ZX != 300) return false;
    if (kind == STARTUP_TRDOS && (!ZX_PENTAGON || !trdos_rom_present())) return false;
    int menu = wait_ready();
    if (menu < 0) return false;
    switch (kind) {
        case STARTUP_BAS:
        case STARTUP_BIN:
            if (!menu) return type_load_48(kind == STARTUP_BIN) && run_until_loader();
            // The first item loads from tape (the +2A/+3 "Loader" tries the
            // disk drive first and goes on to the tape).
            if (kind == STARTUP_BAS) return type_key(KEY_ENTER) && run_until_loader();
            if (!menu_basic()) return false;
            // +3 BASIC loads from the disk drive until told that tape is the
            // default device.
            if (ZX == 300 && !(type_text("load \"t:\"") && type_key(KEY_ENTER) && wait_ready() == 1)) return false;
            return type_text("load \"\" code") && type_key(KEY_ENTER) && run_until_loader();
        case STARTUP_PLUS3:
            // Taken the moment the menu's "Loader" key is in: the menu takes
            // it after the restore and boots the disk inserted meanwhile.
            return menu && type_key(KEY_ENTER);
        case STARTUP_TRDOS:
            // TR-DOS is entered from BASIC at 15616; its command line takes
            // keywords from single keys, and RUN with no name runs "boot".
            if (menu && !menu_basic()) return false;
            if (menu ? !type_text("randomize usr 15616") : !(type_key(letter('t')) && type_key(KEY_CAPS, KEY_SYMBOL) &&
                                                                type_key(letter('l')) && type_text("15616")))
                return false;
            if (!type_key(KEY_ENTER)) return false;
            for (int n = 0; n < 100 && MEMr[0] != rom + 0x8000; ++n)
                if (!step()) return false;
            if (MEMr[0] != rom + 0x8000) return false;
            if (wait_ready() < 0) return false;
            return type_key(letter('r')) && type_key(KEY_ENTER);
    }
    return false;
}

void put16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
}  // namespace

size_t z80_save(uint8_t* out, size_t cap) {
    bool big = ZX >= 128;
    size_t pages = big ? 8 : (ZX == 16 ? 1 : 3);
    size_t need = 87 + pages * (3 + 16384);
    if (!out || cap < need) return 0;
    memset(out, 0, 87);
    uint16_t pc = z80_instruction_pc(&cpu);
    out[0] = cpu.A; out[1] = cpu.F;
    put16(out + 2, cpu.BC); put16(out + 4, cpu.HL);
    put16(out + 8, cpu.SP);
    out[10] = cpu.I;
    out[11] = cpu.R & 0x7F;
    out[12] = (uint8_t)((cpu.R >> 7) | (ZXBorderColor & 7) << 1);
    put16(out + 13, cpu.DE);
    put16(out + 15, cpu.BC2); put16(out + 17, cpu.DE2); put16(out + 19, cpu.HL2);
    out[21] = (uint8_t)(cpu.AF2 >> 8); out[22] = (uint8_t)cpu.AF2;
    put16(out + 23, cpu.IY); put16(out + 25, cpu.IX);
    out[27] = cpu.IFF1; out[28] = cpu.IFF2;
    out[29] = cpu.IM & 3;
    put16(out + 30, 55);
    put16(out + 32, pc);
    int mode = 0;
    if (ZX == 128) mode = ZX_PENTAGON ? 9 : 4;
    else if (ZX == 200) mode = 12;
    else if (ZX == 210) mode = 13;
    else if (ZX == 300) mode = 7;
    out[34] = (uint8_t)mode;
    out[35] = page128;
    if (ZX == 16) out[37] = 0x80;
    out[38] = ay_current_reg[turbosound & 1];
    for (int r = 0; r < 16; ++r) out[39 + r] = (uint8_t)ay_registers[turbosound & 1][r];
    out[86] = page2a;
    // T-state counter: a quarter-frame countdown and the quarter (counting
    // from 3), of the running machine's frame length.
    uint32_t quarter = (uint32_t)frame_length() / 4;
    uint32_t t = (uint32_t)frame_position();
    put16(out + 55, (uint16_t)(quarter - t % quarter - 1));
    out[57] = (uint8_t)((t / quarter + 3) % 4);
    size_t p = 87;
    auto page = [&](int number, int bank) {
        put16(out + p, 0xFFFF);
        out[p + 2] = (uint8_t)number;
        memcpy(out + p + 3, mem + bank * 0x4000, 0x4000);
        p += 3 + 0x4000;
    };
    if (big) {
        for (int b = 0; b < 8; ++b) page(b + 3, b);
    } else {
        page(8, 5);
        if (ZX != 16) { page(4, 2); page(5, 0); }
    }
    return p;
}

// The hash of the ROM images of the model as booted.
static uint64_t booted_roms(void) { return fnv1a(rom, rom_size()); }

void startup_to_boundary(void) { to_boundary(); }

int startup_ready(int kind) {
    if (kind < 0 || kind >= STARTUP_KINDS) return 0;
    const built& b = images[kind][model_index()];
    return b.tried && b.roms == booted_roms();
}

void startup_forget(void) {
    for (auto& row : images)
        for (auto& b : row) { b.tried = false; b.image.clear(); }
}

static built* build(int kind) {
    if (kind < 0 || kind >= STARTUP_KINDS) return nullptr;
    built& b = images[kind][model_index()];
    if (startup_ready(kind)) return &b;
    int model = ZX | ZX_PENTAGON;
    uint64_t t0 = time_ns();
    int autoplay = ZX_AUTOPLAY, ay = ZX_AY;
    ZX_AUTOPLAY = 0;
    ZX_AY = 0;  // the image keeps the AY registers only: no need to render sound
    boot(model, 1);
    uint64_t roms = booted_roms();
    if (b.tried && b.roms == roms) {
        ZX_AUTOPLAY = autoplay;
        ZX_AY = ay;
        return &b;
    }
    b.tried = true;
    b.roms = roms;
    b.image.clear();
    keys_release_all();
    frames_left = MAX_FRAMES;
    bool ok = script(kind);
    keys_release_all();
    ZX_AUTOPLAY = autoplay;
    ZX_AY = ay;
    if (ok) {
        to_boundary();
        b.trdos = ZX_PENTAGON && MEMr[0] == rom + 0x8000;
        b.image.resize(87 + 8 * (3 + 16384));
        b.image.resize(z80_save(b.image.data(), b.image.size()));
    }
    startup_build_ns = time_ns() - t0;
    printfx("start-up snapshot %d for model %d: %s in %.1f ms (%d frames)\n", kind, model,
            ok ? "built" : "not reached", startup_build_ns / 1e6, MAX_FRAMES - frames_left);
    return &b;
}

const uint8_t* startup_image(int kind, size_t* len) {
    if (len) *len = 0;
    built* b = build(kind);
    if (!b || b->image.empty()) return nullptr;
    if (len) *len = b->image.size();
    return b->image.data();
}

int startup_restore(int kind) {
    size_t n = 0;
    const uint8_t* snap = startup_image(kind, &n);
    if (!snap || !z80_load(snap, n)) return 0;
    if (images[kind][model_index()].trdos) MEMr[0] = rom + 0x8000;
    return 1;
}
