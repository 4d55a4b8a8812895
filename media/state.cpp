// State file and quick-save slots.
#include "media/state.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "app/keys.h"
#include "app/util.h"
#include "disk/dsk.h"
#include "disk/fdi.h"
#include "disk/upd765.h"
#include "disk/wd1793.h"
#include "machine/machine.h"
#include "sound/ay.h"
#include "sound/ayumi.h"
#include "sound/mixer.h"
#include "sound/beeper.h"
#include "tape/deck.h"
#include "tape/traps.h"

void (*regs_replaced_hook)(const char* title);

void regs_replaced(const char* title) {
    if (regs_replaced_hook) regs_replaced_hook(title);
}

// ---------------------------------------------------------------------------
// state file (big-endian)

// The decoder's state after the banks: this tag, five words and two pin words.
static const uint8_t kDecoderTag[4] = {'D', 'E', 'C', '1'};
static const size_t kDecoderSize = 4 + 5 * 2 + 2 * 8;

namespace {
// Failures are only counted, so export_state can write straight through and look at the total once
// at the end.
struct writer {
    FILE* f;
    int errors = 0;
    void bytes(const void* p, size_t n) { if (fwrite(p, 1, n, f) != n) ++errors; }
    void u16(unsigned v) { uint8_t b[2] = {(uint8_t)(v >> 8), (uint8_t)v}; bytes(b, 2); }
    void u64(uint64_t v) { for (int i = 7; i >= 0; --i) { uint8_t b = (uint8_t)(v >> (8 * i)); bytes(&b, 1); } }
    // A record is two words, the port and then the value cut to its low byte, which is also all
    // that the import keeps of it.
    void port(unsigned port, unsigned value) { u16(port); u16(value & 0xFF); }
};
// The error count is never cleared, so one short read makes each later bank() return at once. u16
// and u64 start from zeroed bytes, so input that is not there reads as 0.
struct reader {
    FILE* f;
    int errors = 0;
    bool bytes(void* p, size_t n) {
        if (fread(p, 1, n, f) == n) return true;
        ++errors;
        return false;
    }
    unsigned u16() { uint8_t b[2] = {0, 0}; bytes(b, 2); return (unsigned)(b[0] << 8 | b[1]); }
    uint64_t u64() { uint64_t v = 0; for (int i = 0; i < 8; ++i) { uint8_t b = 0; bytes(&b, 1); v = v << 8 | b; } return v; }
    // A bank stored with its length: at most 16384 bytes go into the bank, the
    // rest of a longer record is skipped.
    void bank(uint8_t* dst) {
        // A length of 20000 fills the bank and skips 3616 bytes; a shorter record leaves the tail
        // of the bank as it was. After a failed read the length may be a mere 0, so it is not
        // used.
        unsigned n = u16();
        if (errors) return;
        unsigned take = n < 0x4000 ? n : 0x4000;
        bytes(dst, take);
        if (n > take && fseek(f, (long)(n - take), SEEK_CUR) != 0) ++errors;
    }
};

// Starts one past the selected register and ends on it, so that replaying the records leaves the
// same register selected. With register 7 current the order is 8 to 15, then 0 to 7.
void write_chip(writer& w, int chip) {
    for (int i = 0; i < 16; ++i) {
        int r = (ay_current_reg[chip] + 1 + i) & 15;
        w.port(0xFFFD, (unsigned)r);
        w.port(0xBFFD, (unsigned)ay_registers[chip][r]);
    }
}
}  // namespace

int export_state(FILE* file) {
    if (!file) return 0;
    writer w{file};
    static const uint8_t sig[4] = {0x58, 0x70, 0x31, 0x1A};
    w.bytes(sig, 4);
    w.u16((unsigned)ZX);
    w.u16((rom_patches & 1 ? 0x8000 : 0) | (ZX_PENTAGON ? 2 : 0) | (issue2 ? 1 : 0));
    for (uint16_t r : {cpu.AF, cpu.AF2, cpu.BC, cpu.BC2, cpu.DE, cpu.DE2, cpu.HL, cpu.HL2}) w.u16(r);
    w.u16(cpu.IFF1 ? 1 : 0);
    w.u16(cpu.IFF2 ? 1 : 0);
    w.u16((unsigned)cpu.Q << 8 | cpu.IM);  // Q in the high byte: files written before it carry 0 there
    for (uint16_t r : {cpu.IR, cpu.IX, cpu.IY, cpu.PC, cpu.SP, cpu.WZ, cpu.decode_step}) w.u16(r);
    w.u64(pins);
    w.port(0x00FE, ZXBorderColor);
    if (ZX >= 210) w.port(0x1FFD, page2a);
    if (ZX > 127) {
        w.port(0x7FFD, page128);
        int active = turbosound & 1, other = active ^ 1;
        w.port(0xFFFD, (unsigned)((255 - active) ^ 1));
        write_chip(w, other);
        w.port(0xFFFD, (unsigned)(255 - active));
        write_chip(w, active);
    }
    if (ZX_ULAPLUS && ulaplus_enabled) {
        w.port(0xBF3B, 0x40);
        w.port(0xFF3B, 1);
        for (int i = 0; i < 64; ++i) {
            w.port(0xBF3B, (unsigned)i);
            w.port(0xFF3B, ulaplus_registers[i]);
        }
    }
    w.u16(0);
    for (int b = 0; b < 4; ++b) { w.u16(0x4000); w.bytes(rom + b * 0x4000, 0x4000); }
    for (int b = 0; b < 16; ++b) { w.u16(0x4000); w.bytes(mem + b * 0x4000, 0x4000); }
    // The rest of the decoder's state, for a machine kept in the middle of
    // an instruction (a frame can end inside one). After the banks, where a
    // reader that does not know it stops.
    // Between two instructions the next fetch sets all but the pins, so the
    // same machine always gives the same file.
    w.bytes(kDecoderTag, 4);
    bool between = cpu.decode_step == 0 && !cpu.prefix_pending;
    for (unsigned v : {(unsigned)cpu.operand_address, (unsigned)cpu.data_latch, (unsigned)cpu.opcode,
                       (unsigned)cpu.index_select, (unsigned)cpu.prefix_pending})
        w.u16(between ? 0 : v);
    w.u64(cpu.last_pins);
    w.u64(cpu.interrupt_latch);
    regs_replaced("export_state");
    if (w.errors) {
        alert("export errors");
        return 0;
    }
    return ZX;
}

// Walks the records of a whole state file held in memory: true when every
// one of them is there, so that a file cut short is refused before the
// machine is booted and overwritten.
static bool state_complete(const uint8_t* p, size_t n) {
    size_t at = 4 + 2 * 2 + 18 * 2 + 8;  // signature, model, flags, registers, pins
    auto u16 = [&](unsigned* v) {
        if (at > n || n - at < 2) return false;
        *v = (unsigned)(p[at] << 8 | p[at + 1]);
        at += 2;
        return true;
    };
    if (at > n) return false;
    unsigned port = 0, v = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        if (!u16(&port)) return false;
        if (port == 0) break;
        if (!u16(&v)) return false;
    }
    for (int b = 0; b < 20; ++b) {
        if (!u16(&v) || n - at < v) return false;
        at += v;
    }
    // the decoder's state whole, or not there at all (a file written before it)
    return at == n || (n - at >= kDecoderSize && !memcmp(p + at, kDecoderTag, 4));
}

static int import_state_stream(FILE* file, int boot_arg);

// Reads from the current position of the file to its end, checks the copy, and only then lets
// import_state_stream touch the machine. A wrong signature returns 0 silently, while a truncated
// file also raises an alert. The caller's file is left open at its end.
int import_state(FILE* file, int boot_arg) {
    if (!file) return 0;
    uint8_t sig[4];
    if (fread(sig, 1, 4, file) != 4 || memcmp(sig, "\x58\x70\x31\x1A", 4) != 0) return 0;
    std::vector<uint8_t> all(sig, sig + 4);
    uint8_t chunk[16384];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, file)) > 0;) all.insert(all.end(), chunk, chunk + got);
    if (!state_complete(all.data(), all.size())) {
        alert(".sav import errors");
        return 0;
    }
    // The memory stream starts at the signature again, which is why the four bytes already read
    // were put at the front of the vector. The vector has to outlive the stream, as fmemopen works
    // directly on its buffer.
    FILE* copy = fmemopen(all.data(), all.size(), "rb");
    if (!copy) return 0;
    int rc = import_state_stream(copy, boot_arg);
    fclose(copy);
    return rc;
}

static int import_state_stream(FILE* file, int boot_arg) {
    reader r{file};
    uint8_t sig[4];
    if (!r.bytes(sig, 4) || memcmp(sig, "\x58\x70\x31\x1A", 4) != 0) return 0;
    unsigned model = r.u16(), flags = r.u16();
    if (r.errors) {
        alert(".sav import errors");
        return 0;
    }
    // The Pentagon flag is known before booting, so the machine gets the
    // Pentagon timing and ROM from the start.
    ZX = (int)model;
    boot((int)(model & 0x1FE) | ((flags & 2) ? 1 : 0), boot_arg);
    if (flags & 0x8000) rom_patches |= 1;
    ZX_PENTAGON = (flags & 2) ? 1 : 0;
    issue2 = flags & 1;
    cpu.AF = (uint16_t)r.u16(); cpu.AF2 = (uint16_t)r.u16();
    cpu.BC = (uint16_t)r.u16(); cpu.BC2 = (uint16_t)r.u16();
    cpu.DE = (uint16_t)r.u16(); cpu.DE2 = (uint16_t)r.u16();
    cpu.HL = (uint16_t)r.u16(); cpu.HL2 = (uint16_t)r.u16();
    cpu.IFF1 = r.u16() ? 1 : 0;
    cpu.IFF2 = r.u16() ? 1 : 0;
    unsigned im = r.u16();
    cpu.IM = (uint8_t)(im & 3);
    if (cpu.IM == 3) cpu.IM = 2;
    cpu.Q = (uint8_t)(im >> 8);
    cpu.IR = (uint16_t)r.u16();
    cpu.IX = (uint16_t)r.u16();
    cpu.IY = (uint16_t)r.u16();
    cpu.PC = (uint16_t)r.u16();
    cpu.SP = (uint16_t)r.u16();
    cpu.WZ = (uint16_t)r.u16();
    cpu.decode_step = (uint16_t)r.u16();
    pins = r.u64();
    for (int guard = 0; !r.errors && guard < 100000; ++guard) {
        unsigned port = r.u16();
        if (port == 0 || r.errors) break;
        uint8_t v = (uint8_t)r.u16();
        if (r.errors) break;
        if (port == 0x00FE) ZXBorderColor = v & 7;
        // The latch is set unlocked so that the write rebuilds the map even
        // when the saved value locks paging; the write then stores v itself.
        if (port == 0x7FFD) page128 = v & ~0x20;
        if (port == 0x1FFD) {
            // The lock also holds 0x1FFD: lifted for this write, whatever the order of the ports.
            const uint8_t latch = page128;
            page2a = v;
            page128 &= ~0x20;
            outport((uint16_t)port, v);
            page128 = latch;
            continue;
        }
        outport((uint16_t)port, v);
    }
    for (int b = 0; b < 4 && !r.errors; ++b) r.bank(rom + b * 0x4000);
    for (int b = 0; b < 16 && !r.errors; ++b) r.bank(mem + b * 0x4000);
    // The decoder's state inside an instruction; a file without it (written
    // before it was kept) leaves what a fresh CPU has.
    cpu.operand_address = 0, cpu.data_latch = 0, cpu.opcode = 0, cpu.index_select = 0, cpu.prefix_pending = 0;
    cpu.last_pins = 0, cpu.interrupt_latch = 0;
    uint8_t tag[4];
    if (!r.errors && fread(tag, 1, 4, file) == 4 && !memcmp(tag, kDecoderTag, 4)) {
        reader d{file};
        unsigned operand = d.u16(), latch = d.u16(), opcode = d.u16(), index = d.u16(), prefix = d.u16();
        uint64_t last = d.u64(), interrupt = d.u64();
        if (!d.errors) {
            cpu.operand_address = (uint16_t)operand;
            cpu.data_latch = (uint8_t)latch;
            cpu.opcode = (uint8_t)opcode;
            cpu.index_select = (uint8_t)(index < 3 ? index : 0);
            cpu.prefix_pending = prefix ? 1 : 0;
            cpu.last_pins = last;
            cpu.interrupt_latch = interrupt;
        }
    }
    regs_replaced("import_state");
    if (r.errors) {
        alert(".sav import errors");
        return 0;
    }
    return ZX;
}

// ---------------------------------------------------------------------------
// quick-save slots

namespace {
// A page pointer saved as (buffer, offset): the buffers may move when a model
// is booted again.
struct page_ref {
    uint8_t which;  // 0 mem, 1 rom, 2 dum
    uint32_t offset;
};
// A page at mem + 0x14000 becomes {0, 0x14000}. Any pointer outside mem and rom is taken as the
// dummy page, and an offset within that page is lost.
page_ref ref_of(const uint8_t* p) {
    if (p >= mem && p < mem + 0x40000) return {0, (uint32_t)(p - mem)};
    if (p >= rom && p < rom + 0x10000) return {1, (uint32_t)(p - rom)};
    return {2, 0};
}
uint8_t* ptr_of(page_ref r) { return r.which == 0 ? mem + r.offset : r.which == 1 ? rom + r.offset : dum; }
}  // namespace

// Held entirely in memory and never written to a file, so fields may be added freely as long as
// quicksave and quickload both handle them. Disk image pointers are kept only to recognise the
// same disk later; the bytes themselves are copied into the vectors.
struct quicksave_t {
    int model;  // 0 = empty
    z80_t cpu;
    uint64_t pins;
    int int_counter, rom_patches, zx_ts, zx_freq, pentagon;
    page_ref memr[4], memw[4];
    uint8_t ram[0x40000];
    int flash;
    uint8_t border;
    uint32_t palette[64];
    int32_t keymap[5][5];
    int issue2, nextkey;
    uint8_t kempston, kempston2, fuller, kempston_mouse;
    uint8_t ear, spk, zx_int;
    uint64_t ticks, frame_int_ticks;
    int border_phase, frame_resume;
    uint8_t fetch[4];
    uint8_t page2a, page128;
    beeper_t buzz;
    ay38910_t ay[2];
    ayumi_t ayumi[2];
    int turbosound;
    uint8_t ay_current_reg[2];
    int32_t ay_registers[2][16];
    uint8_t ulaplus_mode, ulaplus_data, ulaplus_enabled, ulaplus_grayscale;
    uint8_t ulaplus_registers[65];
    // +3 controller and drives, with the disk bytes they point into.
    fdc_t fdc;
    fdc_drive_t drive_a, drive_b;
    const uint8_t* dsk_ptr;
    std::vector<uint8_t> dsk_bytes;
    // Beta 128 controller and its four disk records' bytes.
    std::vector<uint8_t> beta;
    fdd_t fdd[4];
    std::vector<uint8_t> fdd_bytes[4];
    // Tape deck (the element array itself stays in place).
    int mic, mic_on, tape_level, tape_has_turbo, tape_num_stops, tape_issue2, tape_counter;
    int32_t voc_len, voc_pos, voc_count, voc_units;
    uint8_t tape_type;
    uint64_t tape_tstate, tape_ticks, autoplay_last;
    voc_entry q;
    uint32_t tape_hz, autoplay, autostop, autoplay_freq, autoplay_numreads, been_hz;
    bool tap_present;
    size_t tap_pof, tap_eof;
};

static quicksave_t* quicksaves[QUICKSAVE_SLOTS];

// The record is created zeroed on first use and then reused, so saving again overwrites it in
// place. It belongs to the slot table and callers must not free it.
quicksave_t* quicksave(unsigned slot) {
    if (slot >= QUICKSAVE_SLOTS) return nullptr;
    if (!quicksaves[slot]) quicksaves[slot] = new quicksave_t();
    quicksave_t* s = quicksaves[slot];
    s->model = ZX;
    s->pentagon = ZX_PENTAGON;
    s->cpu = cpu;
    s->pins = pins;
    s->int_counter = int_counter;
    s->rom_patches = rom_patches;
    s->zx_ts = ZX_TS;
    s->zx_freq = ZX_FREQ;
    // Pages are stored as references because raw pointers could be stale after quickload boots
    // another model.
    for (int i = 0; i < 4; ++i) { s->memr[i] = ref_of(MEMr[i]); s->memw[i] = ref_of(MEMw[i]); }
    memcpy(s->ram, mem, sizeof s->ram);
    s->flash = ZXFlashFlag;
    s->border = ZXBorderColor;
    memcpy(s->palette, ZXPalette, sizeof s->palette);
    memcpy(s->keymap, keymap, sizeof s->keymap);
    s->issue2 = issue2;
    s->nextkey = nextkey;
    s->kempston = kempston; s->kempston2 = kempston2; s->fuller = fuller; s->kempston_mouse = kempston_mouse;
    s->ear = ear; s->spk = spk; s->zx_int = zx_int;
    s->ticks = ticks;
    s->frame_int_ticks = frame_int_ticks;
    s->border_phase = border_phase;
    s->frame_resume = frame_resume;
    memcpy(s->fetch, fetch, 4);
    s->page2a = page2a; s->page128 = page128;
    s->buzz = buzz;
    audio_sync_ay();  // the fast core runs in batches: bring it up to now first
    memcpy(s->ay, ay, sizeof s->ay);
    memcpy(s->ayumi, ayumi, sizeof s->ayumi);
    s->turbosound = turbosound;
    memcpy(s->ay_current_reg, ay_current_reg, sizeof s->ay_current_reg);
    memcpy(s->ay_registers, ay_registers, sizeof s->ay_registers);
    s->ulaplus_mode = ulaplus_mode; s->ulaplus_data = ulaplus_data;
    s->ulaplus_enabled = ulaplus_enabled; s->ulaplus_grayscale = ulaplus_grayscale;
    memcpy(s->ulaplus_registers, ulaplus_registers, sizeof s->ulaplus_registers);
    s->fdc = fdc;
    s->drive_a = driveA;
    s->drive_b = driveB;
    size_t dsk_len = 0;
    s->dsk_ptr = dsk_image(&dsk_len);
    // With no disk inserted both ends of the range are null, which gives an empty vector.
    s->dsk_bytes.assign(s->dsk_ptr, s->dsk_ptr ? s->dsk_ptr + dsk_len : s->dsk_ptr);
    s->beta.resize(65536);
    // The buffer is at full size while Save1793 fills it and is then resized to the returned
    // length. An empty vector therefore means that there is no controller state to load.
    s->beta.resize(wd ? Save1793(wd, s->beta.data(), s->beta.size()) : 0);
    for (int i = 0; i < 4; ++i) {
        s->fdd[i] = fdd[i];
        s->fdd_bytes[i].assign(fdd[i].image, fdd[i].image ? fdd[i].image + fdd[i].image_size : fdd[i].image);
    }
    s->mic = mic; s->mic_on = mic_on; s->tape_level = tape_level; s->tape_has_turbo = tape_has_turbo;
    s->tape_num_stops = tape_num_stops; s->tape_issue2 = tape_issue2; s->tape_counter = tape_counter;
    s->voc_len = voc_len; s->voc_pos = voc_pos; s->voc_count = voc_count; s->voc_units = voc_units;
    s->tape_type = tape_type; s->tape_tstate = tape_tstate; s->tape_ticks = tape_ticks;
    s->autoplay_last = autoplay_last; s->q = q;
    s->tape_hz = tape_hz; s->autoplay = autoplay; s->autostop = autostop; s->autoplay_freq = autoplay_freq;
    s->autoplay_numreads = autoplay_numreads; s->been_hz = been_hz;
    s->tap_present = TAP_sof != nullptr;
    // Tape positions are kept as offsets from TAP_sof, so they can be applied to whatever tape is
    // in the deck at load time.
    s->tap_pof = TAP_sof ? (size_t)(TAP_pof - TAP_sof) : 0;
    s->tap_eof = TAP_sof ? (size_t)(TAP_eof - TAP_sof) : 0;
    return s;
}

// Only the pointers move, so a record pointer obtained earlier follows its contents to the other
// slot.
void quicksave_swap(unsigned a, unsigned b) {
    if (a >= QUICKSAVE_SLOTS || b >= QUICKSAVE_SLOTS) return;
    quicksave_t* t = quicksaves[a];
    quicksaves[a] = quicksaves[b];
    quicksaves[b] = t;
}

// The record's plain fields lie in three stretches around its byte vectors;
// the vectors follow them in the packed block, each after its length.
namespace {
struct stretch_of {
    size_t at, len;
};
void stretches(const quicksave_t* s, stretch_of out[3]) {
    const uint8_t* b = (const uint8_t*)s;
    out[0] = {0, (size_t)((const uint8_t*)&s->dsk_bytes - b)};
    out[1] = {(size_t)((const uint8_t*)&s->fdd[0] - b), sizeof s->fdd};
    out[2] = {(size_t)((const uint8_t*)&s->mic - b), sizeof *s - (size_t)((const uint8_t*)&s->mic - b)};
}
std::vector<uint8_t>* vectors_of(quicksave_t* s, int i) {
    return i == 0 ? &s->dsk_bytes : i == 1 ? &s->beta : &s->fdd_bytes[i - 2];
}
}  // namespace

std::vector<uint8_t> quicksave_pack(unsigned slot) {
    if (slot >= QUICKSAVE_SLOTS || !quicksaves[slot] || !quicksaves[slot]->model) return {};
    quicksave_t* s = quicksaves[slot];
    std::vector<uint8_t> raw;
    stretch_of st[3];
    stretches(s, st);
    size_t total = 0;
    for (auto& x : st) total += x.len;
    for (int i = 0; i < 6; ++i) total += 4 + vectors_of(s, i)->size();
    raw.reserve(total);
    for (auto& x : st) raw.insert(raw.end(), (const uint8_t*)s + x.at, (const uint8_t*)s + x.at + x.len);
    for (int i = 0; i < 6; ++i) {
        const std::vector<uint8_t>& v = *vectors_of(s, i);
        uint32_t n = (uint32_t)v.size();
        raw.insert(raw.end(), (const uint8_t*)&n, (const uint8_t*)&n + 4);
        raw.insert(raw.end(), v.begin(), v.end());
    }
    uLongf zn = compressBound(raw.size());
    std::vector<uint8_t> out(8 + zn);
    uint64_t n = raw.size();
    memcpy(out.data(), &n, 8);
    if (compress2(out.data() + 8, &zn, raw.data(), raw.size(), 1) != Z_OK) return {};
    out.resize(8 + zn);
    return out;
}

bool quicksave_unpack(unsigned slot, const std::vector<uint8_t>& packed) {
    if (slot >= QUICKSAVE_SLOTS || packed.size() < 8) return false;
    uint64_t n = 0;
    memcpy(&n, packed.data(), 8);
    if (n < sizeof(quicksave_t) / 2 || n > (64u << 20)) return false;
    std::vector<uint8_t> raw(n);
    uLongf got = n;
    if (uncompress(raw.data(), &got, packed.data() + 8, packed.size() - 8) != Z_OK || got != n) return false;
    if (!quicksaves[slot]) quicksaves[slot] = new quicksave_t();
    quicksave_t* s = quicksaves[slot];
    stretch_of st[3];
    stretches(s, st);
    size_t p = 0;
    for (auto& x : st) p += x.len;
    if (p > n) return false;
    // The vectors' lengths are checked before anything is changed.
    for (size_t q2 = p, i = 0; i < 6; ++i) {
        uint32_t len = 0;
        if (q2 + 4 > n) return false;
        memcpy(&len, &raw[q2], 4);
        if (len > n - q2 - 4) return false;
        q2 += 4 + len;
    }
    p = 0;
    for (auto& x : st) {
        memcpy((uint8_t*)s + x.at, &raw[p], x.len);
        p += x.len;
    }
    for (int i = 0; i < 6; ++i) {
        uint32_t len = 0;
        memcpy(&len, &raw[p], 4);
        vectors_of(s, i)->assign(raw.begin() + (long)p + 4, raw.begin() + (long)(p + 4 + len));
        p += 4 + len;
    }
    return true;
}

int quicksave_model(unsigned slot) {
    return slot < QUICKSAVE_SLOTS && quicksaves[slot] ? quicksaves[slot]->model : 0;
}

quicksave_t* quickload(unsigned slot) {
    if (slot >= QUICKSAVE_SLOTS || !quicksaves[slot] || !quicksaves[slot]->model) return nullptr;
    quicksave_t* s = quicksaves[slot];
    // Saved on another model: that model's memory layout and ROMs come back first.
    if (s->model != ZX || s->pentagon != ZX_PENTAGON) boot(s->model | s->pentagon, 1);
    ZX = s->model;
    ZX_PENTAGON = s->pentagon;
    ZX_TS = s->zx_ts;
    ZX_FREQ = s->zx_freq;
    // Both latches are written unlocked (the lock would refuse them), 0x7FFD
    // last, with its lock.
    page128 = s->page128 & ~0x20;
    if (ZX >= 210) {
        page2a = s->page2a;
        port_0x1ffd(s->page2a);
    }
    port_0x7ffd(s->page128);
    cpu = s->cpu;
    pins = s->pins;
    int_counter = s->int_counter;
    rom_patches = s->rom_patches;
    for (int i = 0; i < 4; ++i) { MEMr[i] = ptr_of(s->memr[i]); MEMw[i] = ptr_of(s->memw[i]); }
    floating_bus = nullptr;
    memcpy(mem, s->ram, sizeof s->ram);
    ZXFlashFlag = s->flash;
    ZXBorderColor = s->border;
    memcpy(ZXPalette, s->palette, sizeof s->palette);
    memcpy(keymap, s->keymap, sizeof s->keymap);
    issue2 = s->issue2;
    nextkey = s->nextkey;
    kempston = s->kempston; kempston2 = s->kempston2; fuller = s->fuller; kempston_mouse = s->kempston_mouse;
    ear = s->ear; spk = s->spk; zx_int = s->zx_int;
    ticks = s->ticks;
    frame_int_ticks = s->frame_int_ticks;
    border_phase = s->border_phase;
    frame_resume = s->frame_resume;
    memcpy(fetch, s->fetch, 4);
    page2a = s->page2a; page128 = s->page128;
    buzz = s->buzz;
    audio_sync_ay();  // settle the pending batch, so none is applied to the restored chips
    memcpy(ay, s->ay, sizeof s->ay);
    memcpy(ayumi, s->ayumi, sizeof s->ayumi);
    turbosound = s->turbosound;
    memcpy(ay_current_reg, s->ay_current_reg, sizeof s->ay_current_reg);
    memcpy(ay_registers, s->ay_registers, sizeof s->ay_registers);
    ulaplus_mode = s->ulaplus_mode; ulaplus_data = s->ulaplus_data;
    ulaplus_enabled = s->ulaplus_enabled; ulaplus_grayscale = s->ulaplus_grayscale;
    memcpy(ulaplus_registers, s->ulaplus_registers, sizeof s->ulaplus_registers);
    // Disk records point into the disk bytes: they come back only while the
    // same disk is still inserted.
    size_t dsk_len = 0;
    const uint8_t* dsk_now = dsk_image(&dsk_len);
    if (dsk_now == s->dsk_ptr && dsk_len == s->dsk_bytes.size()) {
        fdc = s->fdc;
        driveA = s->drive_a;
        driveB = s->drive_b;
        if (dsk_now && dsk_len) memcpy((uint8_t*)dsk_now, s->dsk_bytes.data(), dsk_len);
    }
    bool same_disks = true;
    for (int i = 0; i < 4; ++i)
        if (fdd[i].image != s->fdd[i].image || (size_t)fdd[i].image_size != s->fdd_bytes[i].size()) same_disks = false;
    if (same_disks) {
        for (int i = 0; i < 4; ++i) {
            if (fdd[i].image && !s->fdd_bytes[i].empty()) memcpy(fdd[i].image, s->fdd_bytes[i].data(), s->fdd_bytes[i].size());
            fdd[i] = s->fdd[i];
        }
        if (wd && !s->beta.empty()) Load1793(wd, s->beta.data(), s->beta.size());
    }
    mic = s->mic; mic_on = s->mic_on; tape_level = s->tape_level; tape_has_turbo = s->tape_has_turbo;
    tape_num_stops = s->tape_num_stops; tape_issue2 = s->tape_issue2; tape_counter = s->tape_counter;
    // The tape in the deck stays; its position is kept within its length.
    voc_count = s->voc_count; voc_units = s->voc_units;
    voc_pos = s->voc_pos < voc_len ? s->voc_pos : voc_len;
    q = s->q;
    tape_type = s->tape_type; tape_tstate = s->tape_tstate; tape_ticks = s->tape_ticks;
    autoplay_last = s->autoplay_last;
    tape_hz = s->tape_hz; autoplay = s->autoplay; autostop = s->autostop; autoplay_freq = s->autoplay_freq;
    autoplay_numreads = s->autoplay_numreads; been_hz = s->been_hz;
    if (TAP_sof && s->tap_present) {
        size_t len = (size_t)(TAP_eof - TAP_sof);
        TAP_pof = TAP_sof + (s->tap_pof < len ? s->tap_pof : len);
    }
    return s;
}
