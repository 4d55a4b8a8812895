// Models: power-on, the reset button, ROM installation and the BASIC editor
// query.
#include <cstring>
#include "machine.h"
#include "../app/util.h"
#include "../data/roms.h"
#include "../disk/trdos.h"
#include "../disk/upd765.h"
#include "../disk/wd1793.h"
#include "../media/loader.h"
#include "../sound/ay.h"
#include "../sound/beeper.h"
#include "../sound/mixer.h"
#include "../tape/deck.h"
#include "../tape/traps.h"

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
    printfx("reset: model %d%s\n", ZX | ZX_PENTAGON, keep_media ? ", media kept" : "");
    ZX_KLMODE_PATCH_NEEDED = ZX_KLMODE != 0;
    // The letter-input variant decides by FLAGS2 bit 5, which the ROM's own
    // start-up clears: with the setting off it must not outlive the reset.
    if ((rom_patches & 2) && !ZX_KLMODE) rom_restore();

    // The lock is lifted first: it would refuse the writes below.
    page128 = ZX < 128 ? 0x20 : 0;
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
    frame_resume = 0;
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

    // The +3 drive is emptied either way: here when the other media stay,
    // else by the eject in reset() below.
    if (keep_media) fdc_reset();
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

// ---- BASIC input mode ----
//
// The letter-input variant of the 48 BASIC ROM: two hooks and a small tokenizer
// placed in the ROM's unused space. While FLAGS2 bit 5 is clear the editor's
// cursor is forced from K to L mode, so letter keys type letters, and when
// ENTER hands the line to the syntax checker the typed keyword spellings are
// turned into their tokens first (outside strings, up to a REM; spaces inside
// keywords such as GO TO are optional; a keyword must not run into a further
// letter). Key decoding is forced to L mode as well, for the first key after a
// report, which comes before the cursor is printed. With FLAGS2 bit 5 set the ROM behaves as the original.
//
// Assembled at origin 0; the one internal absolute address (CALL match) is
// relocated when the code is placed.
//   kdec:  LD D,(IY+1) / BIT 5,(IY+$30) / RET NZ / SET 3,D / RET
//   curs:  LD HL,FLAGS / BIT 5,(IY+$30) / RET NZ / SET 2,(HL) / RET
//   tok:   CALL EDITOR / BIT 5,(IY+$30) / RET NZ / LD HL,(E_LINE) / LD C,0
//   t_loop: quote toggle (C bit 0), stop at CR or REM, try `match` at the
//          start of a word (C bit 1 = previous character a letter); a match
//          writes the token, drops the rest of the spelling and one space
//          after it with RECLAIM-2 ($19E8)
//   match: walks the keyword table at $0096 (tokens $A5-$FF, last character
//          with bit 7 set); returns NC, A = token, B = characters matched
static const uint8_t klmode_code[] = {
    0xFD, 0x56, 0x01, 0xFD, 0xCB, 0x30, 0x6E, 0xC0, 0xCB, 0xDA, 0xC9, 0x21, 0x3B, 0x5C, 0xFD, 0xCB,
    0x30, 0x6E, 0xC0, 0xCB, 0xD6, 0xC9, 0xCD, 0x2C, 0x0F, 0xFD, 0xCB, 0x30, 0x6E, 0xC0, 0x2A, 0x59,
    0x5C, 0x0E, 0x00, 0x7E, 0xFE, 0x0D, 0xC8, 0xFE, 0x22, 0x20, 0x08, 0x79, 0xEE, 0x01, 0xE6, 0x01,
    0x4F, 0x18, 0x44, 0xCB, 0x41, 0x20, 0x40, 0xFE, 0xEA, 0xC8, 0xCB, 0x49, 0x20, 0x2A, 0xC5, 0xCD,
    0x7A, 0x00, 0xD1, 0x4B, 0x38, 0x22, 0xF5, 0xE5, 0x58, 0x16, 0x00, 0x19, 0x7E, 0xFE, 0x20, 0x20,
    0x01, 0x1C, 0xE1, 0xF1, 0x77, 0x23, 0xF5, 0x1D, 0x28, 0x06, 0x4B, 0x06, 0x00, 0xCD, 0xE8, 0x19,
    0xF1, 0xFE, 0xEA, 0xC8, 0x0E, 0x00, 0x18, 0xBB, 0x7E, 0xCB, 0x89, 0xF6, 0x20, 0xFE, 0x61, 0x38,
    0x06, 0xFE, 0x7B, 0x30, 0x02, 0xCB, 0xC9, 0x23, 0x18, 0xA9, 0x11, 0x96, 0x00, 0x3E, 0xA5, 0xF5,
    0xE5, 0x06, 0x00, 0x1A, 0xE6, 0x7F, 0xFE, 0x20, 0x20, 0x0C, 0x7E, 0xFE, 0x20, 0x20, 0x04, 0x23,
    0x04, 0x18, 0xF7, 0x13, 0x18, 0xED, 0x4F, 0x7E, 0xFE, 0x61, 0x38, 0x06, 0xFE, 0x7B, 0x30, 0x02,
    0xD6, 0x20, 0xB9, 0x20, 0x1B, 0x23, 0x04, 0x1A, 0x13, 0x17, 0x30, 0xD7, 0x79, 0xD6, 0x41, 0xFE,
    0x1A, 0x30, 0x09, 0x7E, 0xF6, 0x20, 0xD6, 0x61, 0xFE, 0x1A, 0x38, 0x09, 0xE1, 0xF1, 0xB7, 0xC9,
    0x1A, 0x13, 0x17, 0x30, 0xFB, 0xE1, 0xF1, 0x3C, 0x20, 0xB5, 0x37, 0xC9,
};
enum { KL_KDEC = 0x00, KL_CURS = 0x0B, KL_TOK = 0x16, KL_MATCH = 0x7A, KL_RELOC_MATCH = 0x40 };

// The places the hooks go and the ROM routines the code relies on, with the
// bytes the original 48 BASIC ROM has there.
struct rom_signature {
    uint16_t addr;
    uint8_t len;
    uint8_t bytes[7];
};
static const rom_signature klmode_signatures[] = {
    {0x02FC, 6, {0xFD, 0x4E, 0x07, 0xFD, 0x56, 0x01}},        // key decoding: LD C,(MODE) / LD D,(FLAGS)
    {0x12B1, 6, {0xCD, 0x2C, 0x0F, 0xCD, 0x17, 0x1B}},        // CALL EDITOR / CALL LINE-SCAN
    {0x18F3, 7, {0x21, 0x3B, 0x5C, 0xCB, 0x9E, 0x3E, 0x4B}},  // cursor: LD HL,FLAGS / RES 3,(HL) / LD A,'K'
    {0x0095, 4, {0xBF, 0x52, 0x4E, 0xC4}},                    // keyword table: "?" "RND"
    {0x0F2C, 4, {0x2A, 0x3D, 0x5C, 0xE5}},                    // EDITOR: LD HL,(ERR_SP) / PUSH HL
    {0x19E8, 7, {0xC5, 0x78, 0x2F, 0x47, 0x79, 0x2F, 0x4F}},  // RECLAIM-2
};

// Builds the letter-input variant of a 48 BASIC ROM image into out. Returns 0
// when the image is not one the variant can be made of (another BASIC, or no
// unused space for the code), leaving out unspecified.
int rom_klmode_variant(const uint8_t* basic, uint8_t* out) {
    for (const rom_signature& s : klmode_signatures)
        if (memcmp(basic + s.addr, s.bytes, s.len) != 0) return 0;
    // Unused space: a run of 0x00 or 0xFF below the character set.
    const int need = (int)sizeof(klmode_code);
    int base = -1;
    for (int i = 0x3800; i + need <= 0x3D00 && base < 0;) {
        uint8_t v = basic[i];
        int j = i;
        if (v == 0x00 || v == 0xFF)
            while (j < 0x3D00 && basic[j] == v) j++;
        // Keep one byte of the run before the code, in case it ends a table.
        if (j - i >= need + 1) base = i + 1;
        i = j > i ? j : i + 1;
    }
    if (base < 0) return 0;
    memcpy(out, basic, 16384);
    memcpy(out + base, klmode_code, sizeof(klmode_code));
    uint16_t m = (uint16_t)(base + KL_MATCH);
    out[base + KL_RELOC_MATCH] = (uint8_t)m;
    out[base + KL_RELOC_MATCH + 1] = (uint8_t)(m >> 8);
    uint16_t tok = (uint16_t)(base + KL_TOK), curs = (uint16_t)(base + KL_CURS);
    uint16_t kdec = (uint16_t)(base + KL_KDEC);
    out[0x02FF] = 0xCD;          // LD D,(IY+1) -> CALL kdec
    out[0x0300] = (uint8_t)kdec;
    out[0x0301] = (uint8_t)(kdec >> 8);
    out[0x12B2] = (uint8_t)tok;  // CALL EDITOR -> CALL tok
    out[0x12B3] = (uint8_t)(tok >> 8);
    out[0x18F3] = 0xCD;          // LD HL,FLAGS -> CALL curs
    out[0x18F4] = (uint8_t)curs;
    out[0x18F5] = (uint8_t)(curs >> 8);
    return 1;
}

static const uint16_t kWaitKey = 0x15D4, kWaitKeyEnd = 0x1601;

void rom_patch_klmode(uint16_t pc) {
    if (ZX_PENTAGON) return;
    int romno;
    const uint8_t* clean;
    if (ZX < 128) romno = 0, clean = rom48_;
    else if (ZX == 128) romno = 1, clean = rom128_ + 0x4000;
    else if (ZX == 200) romno = 1, clean = romplus2_ + 0x4000;
    else romno = 3, clean = romplus341_ + 0xC000;
    // The editor waits for a key: the CPU is in WAIT-KEY, INPUT-AD or
    // CALL-SUB (the same addresses in every model's 48 BASIC), code the
    // variant leaves as it is. Where in that loop a frame ends depends on the
    // frame's length and the contention.
    if (pc < kWaitKey || pc >= kWaitKeyEnd) return;
    // The 48 BASIC ROM must be the one paged in (not the 128 editor, not a
    // RAM configuration of the +2A/+3).
    int n = ((page128 >> 4) & 1) + ((page2a & 4) ? 2 : 0);
    if (n != romno || MEMr[0] != rom + romno * 0x4000) return;
    ZX_KLMODE_PATCH_NEEDED = 0;

    // The variant is made from the slot's own image, and only while the ROM in
    // place is that image (the turbo patch aside): an alternative or loaded
    // BASIC is left alone.
    uint8_t* in_use = rom + romno * 0x4000;
    if (memcmp(in_use, clean, 0x0500) != 0 || memcmp(in_use + 0x0600, clean + 0x0600, 0x3A00) != 0)
        return;
    static uint8_t variant[16384];
    if (!rom_klmode_variant(clean, variant)) return;
    if (memcmp(variant + kWaitKey, clean + kWaitKey, kWaitKeyEnd - kWaitKey) != 0) return;
    memcpy(in_use, variant, 16384);
    if (rom_patches & 1) {
        rom_patches &= ~1;
        rom_patch_turbo();
    }
    rom_patches |= 2;

    uint8_t& flags2 = MEMw[1][0x5C6A - 0x4000];
    uint8_t& flags = MEMw[1][0x5C3B - 0x4000];
    if (ZX_KLMODE) {
        flags2 = flags2 & ~0x20;
        flags = flags & 0x0C;
    } else {
        flags2 = flags2 | 0x20;
        flags = flags & 0xF3;
    }
    nextkey = 38;
}
