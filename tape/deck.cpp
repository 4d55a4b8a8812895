// Tape deck: pulse element storage, renderers, lazy playback, transport,
// loader statistics and auto-play/auto-stop.
#include "tape/deck.h"
#include "tape/traps.h"
#include "tape/mic.h"
#include "machine/machine.h"
#include "app/config.h"
#include "app/util.h"
#include <string.h>
#include <algorithm>
#include <sys/mman.h>

voc_entry* voc;
int32_t voc_len, voc_pos, voc_units, voc_count;
voc_entry q;
int mic, mic_on, tape_level;
int tape_inverted;
uint64_t tape_tstate;
uint8_t tape_type = 0xFF;
int tape_has_turbo, tape_num_stops, tape_issue2, tape_counter;
uint8_t tape_preview[1001];
const uint8_t *TAP_sof, *TAP_pof, *TAP_eof;
uint32_t autoplay_numreads, autoplay_freq, tape_hz, autoplay, autostop, been_hz;
uint64_t autoplay_last;
int tape_overflow;

// Elements the tape being built may still take (the buffer's last slot stays
// free for tape_finish's closing stop). Set from the image size by tape_limit.
static int32_t voc_limit = TAPE_CAPACITY - 1;
static size_t voc_image_bytes;   // the size that set voc_limit

static const size_t VOC_BYTES = (size_t)TAPE_CAPACITY * sizeof(voc_entry);   // 150,994,944

static inline bool is_pause_or_stop(uint8_t kind) { return kind == 'u' || kind == 'o'; }
static inline bool flash_mode(void) { return ZX_FLASHLOAD && TAP_sof; }
static inline bool in_rom_loader(void) { return cpu.PC >= 0x0500 && cpu.PC <= 0x05FF; }

// The buffer is reserved once as virtual memory; pages cost nothing until a tape touches them.
static void voc_reserve(void) {
    if (voc) return;
    void* p = mmap(nullptr, VOC_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) die("tape: cannot reserve the tape element buffer");
    // Large pages where the system offers them: a long tape then costs a few
    // hundred page faults instead of tens of thousands.
    madvise(p, VOC_BYTES, MADV_HUGEPAGE);
    voc = (voc_entry*)p;
}

// One element. The last slot of the buffer is kept for tape_finish's closing stop.
static inline void put1(uint32_t len, uint32_t count, int polarity, int kind) {
    if (voc_len >= voc_limit) { tape_overflow = 1; return; }
    voc_entry& e = voc[voc_len++];
    e.word = (len << 14) | (count & 0x3FFF);
    e.polarity = (uint8_t)polarity;
    e.kind = (uint8_t)kind;
}

void tape_render_pulses(uint64_t len, uint64_t count, int polarity, int kind) {
    if (!count) return;   // an element of no pulses would never end
    if (len - 1 < 0x3FFFF && count <= 0x3FFF) {   // one element: the common case
        put1((uint32_t)len, (uint32_t)count, polarity, kind);
        return;
    }
    if (len == 0) {
        // Zero-length pulses take no time: only their net effect on the level matters.
        if (polarity == 1) return;
        if (polarity == 0 && !(count & 1)) return;
        count = 1;
    }
    // A run that cannot fit is refused before it fills the buffer: the load
    // fails either way, and a few bytes of a hostile file would otherwise
    // write the whole 144 MiB first.
    const uint64_t room = tape_room();
    const uint64_t pieces = len <= 0x3FFFF ? (count + 0x3FFE) / 0x3FFF : ((len + 0x3FFFE) / 0x3FFFF) * count;
    if (pieces > room || (len > 0x3FFFF && count > room)) { tape_overflow = 1; return; }
    if (len <= 0x3FFFF) {
        while (count > 0x3FFF && !tape_overflow) { put1((uint32_t)len, 0x3FFF, polarity, kind); count -= 0x3FFF; }
        if (!tape_overflow) put1((uint32_t)len, (uint32_t)count, polarity, kind);
        return;
    }
    // A pulse longer than one element holds: pieces that keep the level, the last applies the code.
    for (uint64_t c = 0; c < count && !tape_overflow; c++) {
        uint64_t left = len;
        while (left > 0x3FFFF && !tape_overflow) { put1(0x3FFFF, 1, 1, kind); left -= 0x3FFFF; }
        if (!tape_overflow) put1((uint32_t)left, 1, polarity, kind);
    }
}

static void put_pauses(int ms, int code) {
    if (ms <= 0 || tape_overflow) return;
    if ((uint64_t)ms > tape_room()) { tape_overflow = 1; return; }
    int32_t from = voc_len;
    put1(1, 3547, code, 'u');
    tape_repeat(from, (uint64_t)ms - 1);
}

// Fills the `total` elements after base[0, unit) with copies of that unit, by
// doubling copies of what is already there, which always starts with whole
// units: each copy lands on a unit boundary and never overlaps.
static void copy_after(voc_entry* base, uint64_t unit, uint64_t total) {
    for (uint64_t done = 0; done < total;) {
        uint64_t n = std::min(unit + done, total - done);
        memcpy(base + unit + done, base, (size_t)n * sizeof(voc_entry));
        done += n;
    }
}

void tape_repeat(int32_t from, uint64_t times) {
    if (tape_overflow || times == 0 || from < 0 || from >= voc_len) return;
    uint64_t unit = (uint64_t)(voc_len - from);
    if (times > tape_room() / unit) { tape_overflow = 1; return; }
    copy_after(voc + from, unit, unit * times);
    voc_len += (int32_t)(unit * times);
}

void tape_reset(void) {
    memset(tape_preview, 0, sizeof(tape_preview));
    voc_reserve();
    tape_type = 0xFF;
    voc_units = voc_count = voc_pos = 0;
    tape_has_turbo = tape_num_stops = tape_issue2 = tape_counter = 0;
    TAP_sof = TAP_pof = TAP_eof = nullptr;
    mic = mic_on = tape_level = 0;
    tape_inverted = 0;
    tape_tstate = 0;
    memset(&q, 0, sizeof(q));
    tape_overflow = 0;
    voc_limit = TAPE_CAPACITY - 1;
    voc_len = 0;
    put_pauses(100, 2);
}

uint64_t tape_room(void) { return voc_len < voc_limit ? (uint64_t)(voc_limit - voc_len) : 0; }

void tape_limit(size_t image_bytes, size_t unpacked_runs) {
    voc_image_bytes = image_bytes;
    uint64_t packed = std::min<uint64_t>(unpacked_runs, (uint64_t)TAPE_PACKED_RUNS_PER_BYTE * image_bytes);
    uint64_t n = (uint64_t)TAPE_BASE_ELEMENTS + (uint64_t)TAPE_ELEMENTS_PER_BYTE * image_bytes + packed;
    voc_limit = n < (uint64_t)(TAPE_CAPACITY - 1) ? (int32_t)n : TAPE_CAPACITY - 1;
}

void tape_render_pilot(int count, int len) {
    uint64_t plen = (uint64_t)(float)((double)(uint32_t)len * 1.05);
    if (len != 2168 && (count & 1)) tape_issue2 = 1;
    tape_render_pulses(plen, (uint32_t)count, tape_level, 'l');
}

void tape_render_sync(int len) { tape_render_pulses((uint32_t)len, 1, tape_level, 'n'); }

void tape_render_sequence(const uint16_t* lens, int n) {
    for (int i = 0; i < n && !tape_overflow; i++) tape_render_sync(lens[i]);
}

void tape_render_data(const uint8_t* data, size_t bytes, int last_bits, int zero_len, int one_len, int pulses) {
    if (!bytes) return;
    if (tape_type == 0xFF && bytes > 1) tape_type = data[1];
    if (last_bits < 0) last_bits = 0;
    if (last_bits > 8) last_bits = 8;
    uint32_t z = (uint32_t)zero_len & 0x3FFFF, o = (uint32_t)one_len & 0x3FFFF, n = (uint32_t)pulses & 0x3FFF;
    if (!n) return;
    for (size_t i = 0; i < bytes && !tape_overflow; i++) {
        int bits = i + 1 == bytes ? last_bits : 8;
        for (int b = 0; b < bits; b++) {
            bool one = (data[i] << b) & 0x80;
            if (one ? o : z) put1(one ? o : z, n, tape_level, 't');
            else tape_render_pulses(0, n, tape_level, 't');
        }
    }
}

void tape_render_full(const uint8_t* data, size_t bytes, int last_bits, int pilot_len, int sync1, int sync2,
                      int pilot_count, int zero_len, int one_len, int pause_ms) {
    tape_render_pilot(pilot_count, pilot_len);
    tape_render_sync(sync1);
    tape_render_sync(sync2);
    tape_render_data(data, bytes, last_bits, zero_len, one_len, 2);
    tape_render_pause(pause_ms);
}

void tape_render_standard(const uint8_t* data, size_t bytes, int pilot_count) {
    tape_render_pulses(2276, (uint32_t)pilot_count, tape_level, 'l');
    tape_render_sync(667);
    tape_render_sync(735);
    tape_render_data(data, bytes, 8, 855, 1710, 2);
    tape_render_pause(1000);
}

void tape_render_pause(int ms) { put_pauses(ms, 2); }
void tape_render_pause2(int ms, int code) { put_pauses(ms, code); }

void tape_render_stop(void) {
    put1(1, 3547, 2, 'o');
    if (!tape_overflow) tape_num_stops++;
}

void tape_render_bit(int bit, int len) { tape_render_pulses((uint32_t)len, 1, bit ? 3 : 2, 'L'); }
void tape_render_polarity(int code) { tape_level = code; }

static inline bool same(const voc_entry& a, const voc_entry& b) {
    return a.word == b.word && a.polarity == b.polarity && a.kind == b.kind;
}

// The first index of the run of elements equal to voc[i] that ends at i.
// Compared a growing chunk at a time: a chunk of elements all equal to their
// neighbours is one memcmp of the chunk against itself shifted by one.
static int32_t same_run_start(int32_t i) {
    int32_t lo = i;
    // Short runs one element at a time.
    for (int k = 0; k < 64; k++) {
        if (lo == 0 || !same(voc[lo - 1], voc[lo])) return lo;
        lo--;
    }
    // Then chunks, doubled after a chunk that matched and halved after one that did not.
    for (int32_t step = 64; lo > 0 && step > 0;) {
        int32_t from = lo > step ? lo - step : 0;
        if (!memcmp(&voc[from], &voc[from + 1], (size_t)(lo - from) * sizeof(voc_entry))) {
            lo = from;
            if (step < (1 << 20)) step *= 2;
        } else {
            step /= 2;
        }
    }
    return lo;
}

void tape_finish(void) {
    // Trailing silence becomes stops, so the deck halts right after the last
    // data. Silences are long runs of one element: each run is found and
    // rewritten in bulk.
    for (int32_t i = voc_len - 1; i >= 0 && is_pause_or_stop(voc[i].kind);) {
        int32_t lo = same_run_start(i);
        voc[lo].word = (1u << 14) | (voc[lo].word & 0x3FFF);
        voc[lo].kind = 'o';
        copy_after(voc + lo, 1, (uint64_t)(i - lo));
        i = lo - 1;
    }
    // Closing stop: the slot kept free by put1 guarantees room for it.
    voc_entry& e = voc[voc_len++];
    e.word = TAPE_PAUSE_WORD; e.polarity = 2; e.kind = 'o';
    tape_num_stops++;

    // The preview strip: 1000 cells, element j in cell j * 1000 / n. A cell
    // shows the colour of the block it ends in (the colour steps at each stop)
    // or 0 where it ends in a pilot, pause or stop; a cell holding a pause or
    // stop also blanks the cell before it. Cells without elements stay 1.
    memset(tape_preview, 1, sizeof(tape_preview));
    int c = 1;
    const int64_t n = voc_len;
    int64_t j = 0;
    for (int cell = 0; cell < 1000 && j < n; cell++) {
        // First element of the next cell: the least j with j * 1000 >= (cell + 1) * n.
        int64_t end = ((int64_t)(cell + 1) * n + 999) / 1000;
        if (end > n) end = n;
        if (j >= end) continue;
        int64_t stops = 0;
        bool quiet = false;
        if (end - j >= 64 && same(voc[j], voc[j + 1]) && same(voc[j], voc[end - 1]) &&
            !memcmp(&voc[j], &voc[j + 1], (size_t)(end - j - 1) * sizeof(voc_entry))) {
            // A long cell of one element repeated (a silence, a pilot tone).
            uint8_t k = voc[j].kind;
            stops = k == 'o' ? end - j : 0;
            quiet = is_pause_or_stop(k);
            j = end;
        }
        for (; j < end; j++) {
            uint8_t k = voc[j].kind;
            stops += k == 'o';
            quiet |= is_pause_or_stop(k);
        }
        c = (int)((c - 1 + stops) % 6) + 1;
        uint8_t last = voc[end - 1].kind;
        tape_preview[cell] = (uint8_t)(last == 'l' || is_pause_or_stop(last) ? 0 : c);
        if (quiet && cell >= 1) tape_preview[cell - 1] = 0;
    }
}

static int refuse(bool damaged) {
    size_t bytes = voc_image_bytes;
    tape_reset();
    if (damaged)
        alert(va("This tape is damaged: it asks for more pulses than a file of %zu bytes can describe.", bytes));
    else
        alert("This tape is too long to be played: it needs more than 25,165,824 pulse elements.");
    return 0;
}

int tape_refuse_overflow(void) { return refuse(voc_limit < TAPE_CAPACITY - 1); }
int tape_refuse_damaged(void) { return refuse(true); }

// ---------------------------------------------------------------------------
// Playback

uint64_t mic_read_tapeblock(int index) {
    if (index < 0 || index >= voc_len) return 0;
    const voc_entry& e = voc[index];
    uint32_t len = voc_pulse_len(e), n = voc_pulse_count(e);
    if ((rom_patches & 1) && in_rom_loader()) {
        // The patched ROM loader times edges about 2.6 times faster: shorten what it reads.
        switch (e.kind) {
        case 'l': len = (len - 358) & 0x3FFFF; n = ((2 * n) & 0xFFFF) / 6; break;
        case 'n': len = (len - 358) & 0x3FFFF; break;
        case 't': len = (uint32_t)(((len - 358) & 0x3FFFF) / 2.6); break;
        default: break;
        }
    }
    return ((uint64_t)len << 14 | (n & 0x3FFF)) | ((uint64_t)e.polarity << 32) | ((uint64_t)e.kind << 40);
}

static inline void load_q(int32_t index) {
    uint64_t v = mic_read_tapeblock(index);
    q.word = (uint32_t)v;
    q.polarity = (uint8_t)(v >> 32);
    q.kind = (uint8_t)(v >> 40);
}

static inline void apply_level(uint8_t code) {
    switch (code) {
    case 0: mic ^= 0x40; break;
    case 2: mic = 0; break;
    case 3: mic = 0x40; break;
    default: break;
    }
}

int mic_read(uint64_t ref) {
    int32_t pos = voc_pos;
    uint64_t now = ticks, prev = tape_tstate;
    tape_tstate = now;
    if (pos >= voc_len) mic_on = 0;
    if (!mic_on) return mic;

    int32_t e1 = (int32_t)(now - ref), e2 = (int32_t)(now - prev);
    int32_t elapsed = e1 < e2 ? e1 : e2;
    int32_t plen = (int32_t)voc_pulse_len(q);
    int32_t remaining, step;

    if (tape_hz <= 300 || elapsed > 59) {
        been_hz = 0;
        if (is_pause_or_stop(q.kind) && (in_rom_loader() || !tape_has_turbo)) {
            // Read only now and then: a pause advances one T-state per read.
            if (plen == 0) { mic = 0; load_q(pos); plen = (int32_t)voc_pulse_len(q); }
            remaining = 1;
            step = plen < 1 ? plen : 1;
            goto pulse_loop;
        }
    } else {
        been_hz++;
        if (been_hz > 10 && q.kind == 'u') {
            // Polled steadily: skip a silence of 3 seconds or more.
            int32_t end = pos;
            while (end < voc_len && !memcmp(&voc[end], &q, sizeof(q))) end++;
            if (end - pos >= 3000) {
                int32_t np = end;
                if (np > 1) np -= 2;
                if (np < pos) np = pos;
                voc_pos = np;
            }
        }
    }

    remaining = elapsed < 0 ? 0 : elapsed;
    if (plen == 0) { mic = 0; load_q(voc_pos); plen = (int32_t)voc_pulse_len(q); }
    step = plen < remaining ? plen : remaining;
    if (elapsed <= 0) return mic;

pulse_loop:
    while (remaining > 0) {
        int32_t units = voc_units + step;
        if (units < plen) {
            voc_units = units;
        } else {
            voc_units = units - plen;
            apply_level(q.polarity);
            voc_count++;
            if ((uint32_t)voc_count >= voc_pulse_count(q)) {
                voc_count = 0;
                bool last = voc_pos + 1 >= voc_len;
                if (!last) voc_pos++;
                load_q(voc_pos);
                if (q.kind == 'o') { mic_on = 0; return mic; }
                plen = (int32_t)voc_pulse_len(q);
                if (last && plen == 0) return mic;   // nothing left that takes time
            }
        }
        remaining -= step;
        step = remaining < plen ? remaining : plen;
    }
    return mic;
}

void tape_play(int on) {
    mic_on = on != 0;
    if (on && tape_inserted() && voc_pos < voc_len - 1 && is_pause_or_stop(q.kind)) {
        mic_read(tape_ticks);
        voc_pos++;
        load_q(voc_pos);
        voc_units = voc_count = 0;
    }
}

void tape_stop(void) { mic_on = 0; }

void tape_invert(void) {
    for (int32_t i = 0; i < voc_len; i++)
        if (voc[i].polarity >= 2) voc[i].polarity ^= 1;
    if (q.polarity >= 2) q.polarity ^= 1;
    mic ^= 0x40;
    tape_inverted ^= 1;
}

void tape_rewind(void) {
    mic = 0;
    mic_on = tape_inserted();
    voc_units = voc_count = voc_pos = 0;
    tape_level = 0;
    tape_tstate = 0;
    memset(&q, 0, sizeof(q));
}

static void seek_clear(void) {
    memset(&q, 0, sizeof(q));
    voc_units = voc_count = 0;
}

void tape_next(void) {
    mic_on = 0;
    if (voc_len <= 0) return;
    int32_t i = voc_pos < 0 ? 0 : voc_pos;
    while (i < voc_len && voc[i].kind == 'l') i++;
    while (i < voc_len && voc[i].kind != 'l') i++;
    voc_pos = i < voc_len ? i : voc_len - 1;
    seek_clear();
    tape_tstate = 0;
}

void tape_prev(void) {
    mic_on = 0;
    if (voc_len <= 0) return;
    int32_t i = voc_pos >= voc_len ? voc_len - 1 : voc_pos;
    while (i >= 0 && voc[i].kind == 'l') i--;
    while (i >= 0 && voc[i].kind != 'l') i--;
    while (i >= 0 && voc[i].kind == 'l') i--;
    voc_pos = i < 0 ? 0 : i;
    seek_clear();
    tape_tstate = 0;
}

int tape_seeki(int64_t index) {
    if (flash_mode()) return 0;
    if (index >= 0 && index < voc_len) voc_pos = (int32_t)index;
    seek_clear();
    return voc_pos;
}

int tape_seekf(double fraction) {
    if (flash_mode()) return 0;
    if (fraction >= 0 && fraction <= 1 && voc_len > 0) voc_pos = (int32_t)((voc_len - 1) * fraction);
    seek_clear();
    return voc_pos;
}

int tape_inserted(void) { return flash_mode() ? TAP_pof < TAP_eof : voc_len > 100; }

int tape_playing(void) { return flash_mode() ? mic_on && TAP_pof > TAP_sof : mic_on && voc_len != 0; }

int tape_feeding(void) {
    if (flash_mode()) return 0;
    return mic_on && voc_len != 0 && (voc_pos >= voc_len || !is_pause_or_stop(voc[voc_pos].kind));
}

int tape_peek(void) {
    if (flash_mode()) return 'u';
    return voc_pos >= 0 && voc_pos < voc_len ? voc[voc_pos].kind : ' ';
}

double tape_tellf(void) {
    if (flash_mode()) return TAP_eof > TAP_sof ? (double)(TAP_pof - TAP_sof) / (double)(TAP_eof - TAP_sof) : 0;
    return (double)voc_pos / (voc_len ? voc_len : 1);
}

// ---------------------------------------------------------------------------
// Loader statistics and automation

static inline uint8_t peek(uint16_t addr) { return MEMr[addr >> 14][addr & 0x3FFF]; }

static bool code_at(uint16_t addr, const uint8_t* bytes, int n) {
    for (int i = 0; i < n; i++)
        if (peek((uint16_t)(addr + i)) != bytes[i]) return false;
    return true;
}

// Does the IN just executed belong to a tape loading loop?
static bool loader_pattern(uint16_t pc) {
    static const uint8_t p1[] = {0xDB, 0xFE, 0x1F};
    static const uint8_t p2[] = {0xDB, 0xFE, 0xE6, 0x40};
    static const uint8_t p3[] = {0xDB, 0xFE, 0xA9, 0xE6, 0x40};
    static const uint8_t p4[] = {0xDB, 0xFE, 0xA0, 0xC2, 0x88, 0xFD};
    static const uint8_t p5[] = {0xDB, 0xFE, 0xA0, 0xCA, 0x48, 0xFD};
    static const uint8_t p6[] = {0xED, 0x78, 0xA8, 0xE6, 0x40};
    static const uint8_t p7[] = {0x2C, 0xDB, 0xFE, 0xA4, 0xC2};
    static const uint8_t p8[] = {0x2C, 0xDB, 0xFE, 0xA4, 0xCA};
    uint16_t a = (uint16_t)(pc - 2), b = (uint16_t)(pc - 3);
    return code_at(a, p1, sizeof p1) || code_at(a, p2, sizeof p2) || code_at(a, p3, sizeof p3) ||
           code_at(a, p4, sizeof p4) || code_at(a, p5, sizeof p5) || code_at(a, p6, sizeof p6) ||
           code_at(b, p7, sizeof p7) || code_at(b, p8, sizeof p8);
}

void tape_loader_stats(void) {
    if (!tape_inserted()) return;
    if (loader_pattern(cpu.PC)) autoplay_numreads++;
    autoplay_freq++;
    if ((float)(ticks - autoplay_last) > 69888.0f) {
        autoplay_last = ticks;
        tape_hz = autoplay_freq;
        autoplay_freq = 0;
        if (autoplay_numreads <= 9) autostop++;
        else if (autoplay_numreads > 200) autoplay++;
        autoplay_numreads = 0;
    }
}

void tape_frame_automation(void) {
    static int frames;
    mic_frame();
    if (tape_inserted()) {
        if (autoplay && !tape_playing()) {
            if (ZX_AUTOPLAY) {
                printfx("auto-play tape (%u Hz, %u reads)\n", tape_hz, autoplay_numreads);
                tape_play(1);
            } else if (cpu.PC <= 0x3FFF && voc_pos == 0) {
                printfx("auto-play tape (rom)\n");
                tape_play(1);
            }
        }
        autoplay = autostop = 0;
    }
    if (++frames % 50 == 0) {
        if (autostop && tape_playing() && ZX_AUTOSTOP) {
            printfx("auto-stop tape (%u Hz, %u reads)\n", tape_hz, autoplay_numreads);
            mic_on = 0;
        }
        autoplay = autostop = 0;
    }
}
