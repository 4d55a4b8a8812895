// Start-up snapshots, reached at run time the way a user would get there:
// boot the model's ROM, type the command on its keyboard, run until the ROM
// sits in its tape loader, and keep that machine as a Z80 image.
#include "media/startup.h"

#include <string.h>

#include <vector>

#include "app/keys.h"
#include "app/util.h"
#include "machine/machine.h"
#include "sound/ay.h"

uint64_t startup_build_ns;

namespace {
enum { FLAGS = 0x5C3B, MAX_WAIT = 600 };

struct built {
    int model;  // ZX | ZX_PENTAGON of the image, 0 = none yet
    bool tried;
    std::vector<uint8_t> image;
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

uint8_t peek(uint16_t a) { return MEMr[a >> 14][a & 0x3FFF]; }

void run_frame(void) { frame(-1, 1); }

// One key (up to two entries pressed together): held until the ROM's keyboard
// interrupt takes it (FLAGS bit 5), released until the editor has read it,
// then a few released frames so that the same key can follow.
bool type_key(int a, int b = -1) {
    int n = 0;
    for (; n < MAX_WAIT && !(peek(FLAGS) & 0x20); ++n) {
        keys_release_all();
        keys_press(a);
        if (b >= 0) keys_press(b);
        run_frame();
    }
    keys_release_all();
    for (; n < MAX_WAIT && (peek(FLAGS) & 0x20); ++n) run_frame();
    for (int i = 0; i < 6; ++i) run_frame();
    return n < MAX_WAIT;
}

bool type_letters(const char* s) {
    for (; *s; ++s) {
        char c = *s;
        bool ok;
        if (c == ' ') ok = type_key(KEY_SPACE);
        else if (c == '"') ok = type_key(KEY_SYMBOL, 10 + ('P' - 'A'));
        else ok = type_key(10 + (c - 'a'));
        if (!ok) return false;
    }
    return true;
}

// The ROM's LD-BYTES edge loop and its callers.
bool in_tape_loader(void) { return cpu.PC >= 0x0556 && cpu.PC < 0x0605; }

// Steps single T-states to the next instruction boundary.
void to_boundary(void) {
    for (int i = 0; i < 64 && !z80_opdone(&cpu); ++i) run(1, 0, 1, 0, -100, nullptr);
}

bool run_until_loader(void) {
    for (int n = 0; n < MAX_WAIT; ++n) {
        if (in_tape_loader()) return true;
        run_frame();
    }
    return in_tape_loader();
}

bool script(int kind) {
    const int J = 10 + ('J' - 'A'), I = 10 + ('I' - 'A'), P = 10 + ('P' - 'A'), SIX = 6;
    if (ZX < 128) {
        if (kind != STARTUP_BAS && kind != STARTUP_BIN) return false;
        if (!type_key(J) || !type_key(KEY_SYMBOL, P) || !type_key(KEY_SYMBOL, P)) return false;
        if (kind == STARTUP_BIN && (!type_key(KEY_CAPS, KEY_SYMBOL) || !type_key(I))) return false;
        if (!type_key(KEY_ENTER)) return false;
        return run_until_loader();
    }
    if (kind == STARTUP_TRDOS) return false;  // TR-DOS menus differ between ROM sets
    if (kind == STARTUP_PLUS3) {
        // The +3 menu's first item boots the disk: taken as the item is chosen.
        if (ZX != 300) return false;
        return type_key(KEY_ENTER);
    }
    if (kind == STARTUP_BAS) return type_key(KEY_ENTER) && run_until_loader();
    // CODE loader: the menu's second item is the BASIC editor.
    if (!type_key(KEY_CAPS, SIX) || !type_key(KEY_ENTER)) return false;
    if (!type_letters("load \"\" code") || !type_key(KEY_ENTER)) return false;
    return run_until_loader();
}

void put16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
}  // namespace

size_t z80_save(uint8_t* out, size_t cap) {
    bool big = ZX >= 128;
    size_t pages = big ? 8 : (ZX == 16 ? 1 : 3);
    size_t need = 87 + pages * (3 + 16384);
    if (!out || cap < need) return 0;
    memset(out, 0, 87);
    uint16_t pc = z80_opdone(&cpu) ? Z80_GET_ADDR(cpu.last_pins) : cpu.PC;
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

int startup_ready(int kind) {
    if (kind < 0 || kind >= STARTUP_KINDS) return 0;
    return images[kind][model_index()].tried;
}

void startup_forget(void) {
    for (auto& row : images)
        for (auto& b : row) { b.tried = false; b.image.clear(); }
}

const uint8_t* startup_image(int kind, size_t* len) {
    if (len) *len = 0;
    if (kind < 0 || kind >= STARTUP_KINDS) return nullptr;
    built& b = images[kind][model_index()];
    if (!b.tried) {
        b.tried = true;
        uint64_t t0 = time_ns();
        int model = ZX | ZX_PENTAGON;
        int autoplay = ZX_AUTOPLAY;
        ZX_AUTOPLAY = 0;
        boot(model, 1);
        keys_release_all();
        bool ok = script(kind);
        keys_release_all();
        ZX_AUTOPLAY = autoplay;
        if (ok) {
            to_boundary();
            b.image.resize(87 + 8 * (3 + 16384));
            b.image.resize(z80_save(b.image.data(), b.image.size()));
        }
        startup_build_ns = time_ns() - t0;
        printfx("start-up snapshot %d for model %d: %s in %.1f ms\n", kind, model, ok ? "built" : "not reached",
                startup_build_ns / 1e6);
    }
    if (b.image.empty()) return nullptr;
    if (len) *len = b.image.size();
    return b.image.data();
}
