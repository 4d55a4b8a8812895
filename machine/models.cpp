// Models: power-on, the reset button, ROM installation and the BASIC editor
// query.
#include <cstring>
#include "machine.h"
#include "../app/util.h"
#include "../data/roms.h"
#include "../disk/trdos.h"
#include "../disk/upd765.h"
#include "../disk/wd1793.h"
#include "../sound/ay.h"
#include "../sound/beeper.h"
#include "../sound/mixer.h"
#include "../tape/deck.h"

int rom_patches;

void rom_restore(void) {
    rom_patches = 0;
    if (ZX >= 210) {
        memcpy(rom, romplus341_, 65536);
    } else if (ZX == 200) {
        memcpy(rom, romplus2_, 32768);
    } else if (ZX == 128) {
        memcpy(rom, rom128_, 32768);
    } else {
        memcpy(rom, rom48_, 16384);
    }
    if (ZX == 128 && ZX_PENTAGON) memcpy(rom, rompentagon128_, 32768);
    if (ZX == 128 || ZX == 200) memcpy(rom + 0x8000, trdos_rom(), 16384);
    if (ZX_ALTROMS && ZX <= 200) {
        if (ZX >= 128) {
            memcpy(rom, builtin_romse128, 16384);
            memcpy(rom + 0x4000, builtin_romse48, 16384);
            memcpy(rom + 0x4000 + 0x3D00, rom48_ + 0x3D00, 768);
            memset(rom + 0x240, 0, 3);
        } else if (ZX != 16) {
            memcpy(rom, builtin_romse48, 16384);
            memcpy(rom + 0x3D00, rom48_ + 0x3D00, 768);
        } else {
            memcpy(rom + 0x3D00, rom48_ + 0x3D00, 768);
        }
    }
}

void reset(int keep_media) {
    ZX_KLMODE_PATCH_NEEDED = ZX_KLMODE != 0;

    if (ZX == 128) {
        page2a = 0x80;
    } else {
        ZX_PENTAGON = 0;
        if (ZX < 210) {
            page2a = 0x80;
        } else {
            page2a = 0;
            port_0x1ffd(0);
        }
    }
    page128 = ZX < 128 ? 0x20 : 0;
    // Applied with the lock bit clear so that the 128K map is rebuilt.
    if (ZX >= 128) port_0x7ffd(page128);

    cpu.decode_step = 0;
    cpu.IR = 0;
    cpu.PC = 0;

    sound_reset();
    pins = 0;
    ticks = 0;
    tape_ticks = 0;
    zx_int = 0;
    int_counter = 0;
    frame_int_ticks = 0;
    ear = 0;
    spk = 0;
    buzz.state = 0;
    buzz.sample = 0;
    turbosound = 0;

    ula_reset();
    palette_use(ZX_PALETTE, 0);
    mouse_pointer_shape = 1;

    kempston_mouse = 0;
    tape_hz = 0;
    autoplay = autostop = 0;
    mic = 0;
    tape_rewind();
    mic_on = ((TAP_sof && TAP_pof < TAP_eof) || voc_len > 100) ? 1 : 0;

    if (keep_media) {
        beta_reset();
    } else {
        eject(0);
    }
}

void boot0(int model, int keep_media) {
    (void)model;
    memory_alloc();
    config(ZX);
    z80_init(&cpu);
    pins = 0;

    sound_boot(ZX_FREQ);

    fdc_reset();
    static int beta_created = 0;
    if (!beta_created) {
        beta_created = 1;
        beta_create();
    }
    rom_restore();
    reset(keep_media);
    cpu.PC = 0;
    cpu.AF = cpu.BC = cpu.DE = cpu.HL = cpu.IX = cpu.IY = cpu.WZ = cpu.SP = 0xFFFF;
    cpu.IR = 0;
    cpu.AF2 = cpu.BC2 = cpu.DE2 = cpu.HL2 = 0xFFFF;
}

void boot(int model, int keep_media) {
    if (model) {
        ZX = model & 0x1FE;
        ZX_PENTAGON = model & 1;
    }
    boot0(ZX, keep_media);
    if ((model & 1) && !ZX_PENTAGON) {
        ZX_PENTAGON = 1;
        rom_restore();
    }
}

int rom_load(const uint8_t* data, size_t len) {
    int model;
    if (len == 16384) model = 48;
    else if (len == 32768) model = 128;
    else if (len == 65536) model = 210;
    else return 0;
    if (!data || data[0] != 0xF3) return 0;
    ZX = model;
    ZX_PENTAGON = 0;
    boot0(model, 0);
    ZXBorderColor = 0;
    memcpy(rom, data, len);
    cpu.PC = 0;
    cpu.decode_step = 0;
    pins = 0;
    return 1;
}

int is_basic_mode(void) {
    uint16_t pc = cpu.PC;
    if (pc > 0x3FFF) return 0;
    uint16_t sp = cpu.SP;
    if (sp == 0xFFFF) return 0;
    for (int i = 0; i < 4; i++) {
        uint16_t a = (uint16_t)(sp + i), b = (uint16_t)(a + 1);
        uint16_t w = MEMr[a >> 14][a & 0x3FFF] | (MEMr[b >> 14][b & 0x3FFF] << 8);
        if (w > 0x3FFF) continue;
        uint8_t hi = w >> 8;
        if (hi == 0x0F || hi == 0x15 || hi == 0x26 || hi == 0x27) return 1;
        if (hi == 0x07 && ZX >= 210) return 1;
    }
    return 0;
}
