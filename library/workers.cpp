// Background workers and thumbnails.
#include "library/workers.h"

#include <stdlib.h>
#include <string.h>

#include <thread>

#include "app/config.h"
#include "app/util.h"
#include "library/download.h"
#include "machine/palettes.h"
#include "machine/ula.h"
#include "ui/toolkit.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

// Static storage starts at zero, so each id begins as not requested.
std::atomic<uint16_t> screens_len[SCREENS];
size_t screens_size[SCREENS];
void* screens[SCREENS][8];

// ---- the placeholder ----------------------------------------------------------

// A white page with a large blue question mark drawn from an 8x8 pattern,
// each pattern pixel one character cell, and a flashing dot below it.
static const uint8_t* make_question_mark() {
    // Static, because question_mark points at it for the whole run and the code below recognizes
    // the placeholder by that address.
    static uint8_t scr[QUESTION_MARK_LEN];
    static const uint8_t glyph[12] = {0x3C, 0x7E, 0xE7, 0xC3, 0x03, 0x07, 0x0E, 0x1C, 0x18, 0x18, 0x00, 0x18};
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 32; x++) {
            uint8_t attr = 0x40 | (7 << 3) | 1;  // bright, white paper, blue ink
            // Puts the pattern at columns 12 to 19 and character rows 6 to 17.
            int gx = x - 12, gy = y - 6;
            bool ink = gx >= 0 && gx < 8 && gy >= 0 && gy < 12 && (glyph[gy] >> (7 - gx) & 1);
            scr[6144 + y * 32 + x] = attr;
            for (int r = 0; r < 8; r++) {
                int row = y * 8 + r;
                // Screen memory is interleaved: the third of the screen, then the line within the
                // cell, then the cell row. Row 65 gives 2048 + 256 + 0, so its bytes start at
                // 2304.
                int addr = (row & 0xC0) * 32 + (row & 7) * 256 + ((row >> 3) & 7) * 32 + x;
                scr[addr] = ink ? 0xFF : 0x00;
            }
        }
    return scr;
}
const uint8_t* question_mark = make_question_mark();

// ---- screen dumps ---------------------------------------------------------------

bool is_screen_dump_length(size_t length) {
    // The shortest is 6144 bitmap bytes plus 768 attributes. Every accepted length covers these
    // 6912 bytes, which are all that thumbnail_inplace reads.
    return length == 6912 || length == 6976 || length == 9216 || length == 12288;
}

// Shrinks by taking every step-th pixel and line, without averaging. The caller provides room for
// (256/step) x (192/step) pixels; on a refused argument they are left untouched.
void thumbnail_inplace(const uint8_t* screen, size_t length, int step, int inverted, uint32_t* pixels,
                       const uint32_t* palette) {
    if (!screen || !pixels || !palette || !is_screen_dump_length(length)) return;
    if (step != 1 && step != 2 && step != 4 && step != 8) return;
    uint32_t* out = pixels;
    for (int y = 0; y < 192; y += step) {
        const uint8_t* attrs = screen + 6144 + (y / 8) * 32;
        const uint8_t* bitmap = screen + (y & 0xC0) * 32 + (y & 7) * 256 + ((y >> 3) & 7) * 32;
        for (int col = 0; col < 32; col++) {
            uint8_t attr = attrs[col], bits = bitmap[col];
            // Inverting the bits swaps ink and paper, which is the other phase of a flashing cell.
            if (inverted && (attr & 0x80)) bits = (uint8_t)~bits;
            int bright = (attr >> 6) & 1;
            // Bright colours are the second eight entries: attribute 0x79 has ink 1 and paper 7
            // with bright set, so it picks entries 9 and 15.
            uint32_t ink = palette[(attr & 7) + 8 * bright], paper = palette[((attr >> 3) & 7) + 8 * bright];
            for (int b = 7; b >= 0; b -= step) *out++ = (bits >> b & 1) ? ink : paper;
        }
    }
}

static const uint32_t* current_palette() {
    // A setting outside 0 to 33 falls back to the first palette.
    int p = ZX_PALETTE >= 0 && ZX_PALETTE < 34 ? ZX_PALETTE : 0;
    return ZXPalettes[p];
}

uint32_t* thumbnail(const uint8_t* screen, size_t length, int step, int inverted) {
    // The step is checked before it is used as a divisor. Step 2 allocates 128 x 96 pixels of 4
    // bytes, 49,152 bytes.
    if (!is_screen_dump_length(length) || (step != 1 && step != 2 && step != 4 && step != 8)) return nullptr;
    uint32_t* out = (uint32_t*)malloc(sizeof(uint32_t) * (256 / step) * (192 / step));
    if (out) thumbnail_inplace(screen, length, step, inverted, out, current_palette());
    return out;
}

// An image file the decoder may try. Bytes of a screen dump's length are
// taken for a picture only when they start like one, since raw screen bytes
// can pass the decoder's loose tests of headerless formats.
static bool looks_like_image(const uint8_t* b, size_t n) {
    if (!is_screen_dump_length(n)) return true;
    return (n >= 8 && !memcmp(b, "\x89PNG", 4)) || (n >= 3 && b[0] == 0xFF && b[1] == 0xD8) ||
           (n >= 6 && !memcmp(b, "GIF8", 4)) || (n >= 2 && b[0] == 'B' && b[1] == 'M');
}

// Fills s[1] to s[3], numbered like the picture sizes, and leaves s[0] alone. Callers free or
// overwrite full right afterwards.
static void derive(const Pixel* full, int w, int h, void** s) {
    s[1] = ui_resize(full, w, h, 128, 96, 1, 0);
    s[3] = ui_resize(full, w, h, 32, 24, 0, 0);
    s[2] = ui_resize(full, w, h, 64, 48, 0, 0);
}

// Slots 0 and 4 point at the caller's bytes, not at a copy, so the caller must keep them alive.
// Only when slot 0 comes back different, because the placeholder replaced undecodable data, may
// the bytes be freed.
void screen_decode(const uint8_t* bytes, size_t length, void* slots[8]) {
    for (int i = 0; i < 8; i++) slots[i] = (void*)bytes;
    int w = 0, h = 0, n = 0;
    // Staying null sends the bytes down the screen dump path. stbi_info_from_memory gets the
    // dimensions from the header, so the size limit applies before pixels are allocated; the
    // length limit keeps the cast to int in range.
    unsigned char* img = nullptr;
    // a loading screen is small: pictures of more than 4096 x 4096 are refused unread
    if (looks_like_image(bytes, length) && length < (size_t)1 << 30 &&
        stbi_info_from_memory(bytes, (int)length, &w, &h, &n) && (int64_t)w * h <= 4096 * 4096)
        img = stbi_load_from_memory(bytes, (int)length, &w, &h, &n, 4);
    if (img) {
        void* s[4] = {};
        derive((const Pixel*)img, w, h, s);
        stbi_image_free(img);
        // An image file has no flash, so both phases share one picture; releasing each slot
        // separately would free it twice.
        slots[1] = slots[5] = s[1];
        slots[3] = slots[7] = s[3];
        slots[2] = slots[6] = s[2];
        return;
    }
    if (!is_screen_dump_length(length)) bytes = question_mark, length = QUESTION_MARK_LEN;
    for (int i = 0; i < 8; i++) slots[i] = (void*)bytes;
    // Both phases are drawn from this one copy, so they agree even if the palette setting changes
    // in between.
    uint32_t palette[16];
    memcpy(palette, current_palette(), sizeof palette);
    // One buffer per thread, since both workers can decode at once; at 196,608 bytes it is also
    // kept off the stack.
    static thread_local uint32_t full[256 * 192];
    thumbnail_inplace(bytes, length, 1, 0, full, palette);
    void* s[4] = {};
    derive(full, 256, 192, s);
    // Without flashing cells the second phase keeps these same pointers. Otherwise full is redrawn
    // inverted, which is possible only because the first phase's pictures are already made.
    void* t[4] = {s[0], s[1], s[2], s[3]};
    bool flashes = false;
    for (int i = 6144; i < 6912; i++) flashes |= (bytes[i] & 0x80) != 0;
    if (flashes) {
        thumbnail_inplace(bytes, length, 1, 1, full, palette);
        derive(full, 256, 192, t);
    }
    slots[1] = s[1], slots[5] = t[1];
    slots[3] = s[3], slots[7] = t[3];
    slots[2] = s[2], slots[6] = t[2];
}

// ---- local games --------------------------------------------------------------

// The loading screen inside a game file: the first 6912-byte CODE block at
// 16384 of a TAP or TZX, the screen of a 48K snapshot (SNA, Z80), the first
// 6912-byte CODE file of a TR-DOS disk, or the SCR itself.
static uint8_t* screen_of_tape(const uint8_t* b, size_t n, bool tzx) {
    size_t at = tzx ? 10 : 0;
    if (tzx && (n < 10 || memcmp(b, "ZXTape!\x1A", 8))) return nullptr;
    bool want = false;  // the last header announced the screen
    // The cap bounds the walk over files made of very many tiny blocks.
    for (int blocks = 0; at < n && blocks < 4096; blocks++) {
        size_t len = 0, data = 0;
        if (tzx) {
            uint8_t id = b[at];
            // Data blocks set len and data; the other known ids only move at forward and continue.
            // Each test also requires the block's header fields to lie inside the file, so a
            // truncated block ends in the null return.
            if (id == 0x10 && at + 5 <= n) len = b[at + 3] | b[at + 4] << 8, data = at + 5;
            else if (id == 0x11 && at + 19 <= n) len = b[at + 16] | b[at + 17] << 8 | b[at + 18] << 16, data = at + 19;
            else if (id == 0x14 && at + 11 <= n) len = b[at + 8] | b[at + 9] << 8 | b[at + 10] << 16, data = at + 11;
            else if (id == 0x30 && at + 2 <= n) { at += 2 + b[at + 1]; continue; }
            else if (id == 0x32 && at + 3 <= n) { at += 3 + (b[at + 1] | b[at + 2] << 8); continue; }
            else if (id == 0x20 && at + 3 <= n) { at += 3; continue; }
            else if (id == 0x21 && at + 2 <= n) { at += 2 + b[at + 1]; continue; }
            else if (id == 0x22) { at += 1; continue; }
            else return nullptr;  // a block this scan does not walk over
        } else {
            if (at + 2 > n) break;
            len = b[at] | b[at + 1] << 8, data = at + 2;
        }
        if (data + len > n || len < 2) break;
        const uint8_t* blk = b + data;
        // A header block is a flag byte, 17 bytes of header and a checksum, 19 in all. Type 3 is
        // CODE, followed further on by its length and start address.
        if (blk[0] == 0x00 && len == 19) {
            want = blk[1] == 3 && (blk[12] | blk[13] << 8) == 6912 && (blk[14] | blk[15] << 8) == 16384;
        } else if (blk[0] == 0xFF && len >= 6914 && want) {
            // The 6914 bytes required above are the flag, the 6912 screen bytes and the checksum;
            // the copy starts after the flag.
            uint8_t* scr = (uint8_t*)malloc(6912);
            if (scr) memcpy(scr, blk + 1, 6912);
            return scr;
        } else {
            // Any other block cancels the announcement, so only data directly following its header
            // counts.
            want = false;
        }
        at = data + len;
    }
    return nullptr;
}

static uint8_t* screen_of_z80(const uint8_t* b, size_t n) {
    if (n < 30) return nullptr;
    size_t at = 30;
    bool compressed = true;
    // A program counter of zero in the first header marks the later versions, which hold memory as
    // separate pages; otherwise one memory image follows the 30 bytes.
    int pc = b[6] | b[7] << 8;
    if (pc == 0) {  // version 2 or 3: find page 8 (48K 16384-32767, 128K bank 5)
        if (n < 32) return nullptr;
        // The extra header's length does not count its own two bytes: a length of 23 puts the
        // first page at 55.
        at = 32 + (size_t)(b[30] | b[31] << 8);
        while (at + 3 <= n) {
            size_t len = b[at] | b[at + 1] << 8;
            int page = b[at + 2];
            at += 3;
            bool raw = len == 0xFFFF;
            if (raw) len = 16384;
            if (at + len > n) return nullptr;
            if (page == 8) {
                // Zero-filled, so a page that unpacks short leaves the rest blank. The whole page
                // is unpacked, though game_screen reports only its first 6912 bytes.
                uint8_t* scr = (uint8_t*)calloc(1, 16384);
                if (!scr) return nullptr;
                if (raw) memcpy(scr, b + at, 16384);
                else
                    for (size_t i = at, o = 0; i < at + len && o < 16384;) {
                        // ED ED count value is a run: ED ED 05 00 writes five zeros. Both loops
                        // also check o, so a long count cannot write past the buffer.
                        if (i + 3 < at + len && b[i] == 0xED && b[i + 1] == 0xED) {
                            for (int k = 0; k < b[i + 2] && o < 16384; k++) scr[o++] = b[i + 3];
                            i += 4;
                        } else scr[o++] = b[i++];
                    }
                return scr;
            }
            at += len;
        }
        return nullptr;
    }
    compressed = (b[12] & 0x20) != 0;
    uint8_t* ram = (uint8_t*)calloc(1, 6912);
    if (!ram) return nullptr;
    size_t o = 0;
    // The image starts at 16384, where the screen lies, so unpacking can stop after 6912 bytes.
    for (size_t i = at; i < n && o < 6912;) {
        if (compressed && i + 3 < n && b[i] == 0xED && b[i + 1] == 0xED) {
            for (int k = 0; k < b[i + 2] && o < 6912; k++) ram[o++] = b[i + 3];
            i += 4;
        } else ram[o++] = b[i++];
    }
    return ram;
}

// TR-DOS: the first CODE file of 6912 bytes in a TRD image's catalogue
// (16-byte entries in track 0, sectors 0-7) or an SCL archive's list.
static uint8_t* screen_of_trdos(const uint8_t* b, size_t n, bool scl) {
    auto copy = [&](size_t at) -> uint8_t* {
        if (at + 6912 > n) return nullptr;
        uint8_t* scr = (uint8_t*)malloc(6912);
        if (scr) memcpy(scr, b + at, 6912);
        return scr;
    };
    if (scl) {
        if (n < 9 || memcmp(b, "SINCLAIR", 8)) return nullptr;
        int count = b[8];
        // File contents follow the whole list in list order, so the offset grows by each skipped
        // file's sector count times 256. With three files the first starts at 9 + 42 = 51.
        size_t data = 9 + (size_t)count * 14;
        for (int i = 0; i < count && 9 + (size_t)i * 14 + 14 <= n; i++) {
            const uint8_t* e = b + 9 + i * 14;
            if (e[8] == 'C' && (e[11] | e[12] << 8) == 6912) return copy(data);
            data += (size_t)e[13] * 256;
        }
        return nullptr;
    }
    for (int i = 0; i < 128 && (size_t)i * 16 + 16 <= n && i * 16 < 8 * 256; i++) {
        const uint8_t* e = b + i * 16;
        // A first byte of 0 ends the catalogue; 1 marks a deleted file, which is passed over.
        if (e[0] == 0) break;
        // Byte 15 is the track and byte 14 the sector, 16 sectors of 256 bytes to a track: track
        // 1, sector 2 is offset 4608.
        if (e[0] != 1 && e[8] == 'C' && (e[11] | e[12] << 8) == 6912) return copy(((size_t)e[15] * 16 + e[14]) * 256);
    }
    return nullptr;
}

// The file name's ending picks the reader. *len is set to 6912 before any search, so callers must
// test the pointer; when the file cannot be read *len is not written.
uint8_t* game_screen(const char* path, size_t* len) {
    size_t n = 0;
    uint8_t* b = (uint8_t*)readfile(path, &n);
    if (!b) return nullptr;
    uint8_t* scr = nullptr;
    *len = 6912;
    if (strendi(path, ".scr") && is_screen_dump_length(n)) {
        *len = n;
        // The file's own buffer is the result here, so it must not reach the free below.
        return b;
    }
    if (strendi(path, ".tap")) scr = screen_of_tape(b, n, false);
    else if (strendi(path, ".tzx")) scr = screen_of_tape(b, n, true);
    else if (strendi(path, ".sna") && n >= 27 + 6912) {
        // A SNA file has 27 bytes of registers, then memory from 16384.
        scr = (uint8_t*)malloc(6912);
        if (scr) memcpy(scr, b + 27, 6912);
    } else if (strendi(path, ".z80")) scr = screen_of_z80(b, n);
    else if (strendi(path, ".trd")) scr = screen_of_trdos(b, n, false);
    else if (strendi(path, ".scl")) scr = screen_of_trdos(b, n, true);
    free(b);
    return scr;
}

// ---- queues and workers ---------------------------------------------------------

queue_t* queue_t_new(const char* path, const record_view* view) {
    // Value-initialized, so out.len is null until the caller sets a destination; run_job releases
    // a job without one and does no work.
    queue_t* job = new queue_t{};
    if (path) job->path = strdup(path);
    if (view && view->slot[0]) zxdb_new(&job->view, view->slot[0]);
    return job;
}

// The path came from strdup and the job from new, hence the two different ways of release.
static void queue_t_free(queue_t* job) {
    if (!job) return;
    zxdb_free(&job->view);
    free(job->path);
    delete job;
}

// Never destroyed: the detached workers wait on them until the process ends.
static bounded_queue<queue_t*>& queue = *new bounded_queue<queue_t*>(QUEUE_JOBS);
static bounded_queue<queue_t*>& queue2 = *new bounded_queue<queue_t*>(QUEUE_JOBS);
static std::once_flag started[2];
static std::atomic<int> running[2];

// Owns the job and releases it on every path. It fetches only while the entry's state is 1, so
// whoever queues a job must set that first.
static void run_job(queue_t* job, int which) {
    printfx("queue recv %s\n", job->path ? job->path : "");
    if (job->out.len && job->out.len->load(std::memory_order_acquire) == 1) {
        size_t n = 0;
        uint8_t* bytes = nullptr;
        if (job->local) bytes = job->path ? game_screen(job->path, &n) : nullptr;
        else if (job->path) bytes = (uint8_t*)zxdb_download(job->path, &n, &job->view);
        // A failed fetch still finishes the entry, with the placeholder; left at 1 it would count
        // as in progress for good.
        if (!bytes || !n) {
            free(bytes);
            bytes = (uint8_t*)question_mark, n = QUESTION_MARK_LEN;
        }
        void* slots[8];
        screen_decode(bytes, n, slots);
        // Otherwise the bytes stay allocated, because slots 0 and 4 now refer to them.
        if (slots[0] != bytes && bytes != question_mark) free(bytes), n = QUESTION_MARK_LEN;  // the placeholder took over
        for (int i : {0, 4, 1, 5, 3, 7, 2, 6}) job->out.slots[i] = slots[i];
        *job->out.size = n;
        // Clamped to 2..65535 since 0 and 1 are states: 70,000 bytes publish 65535, with the full
        // length in size. This store must come last; its release pairs with the acquire loads in
        // zxdb_screen_async, which then see complete slots.
        job->out.len->store((uint16_t)(n > 65535 ? 65535 : n < 2 ? 2 : n), std::memory_order_release);
    }
    (void)which;
    queue_t_free(job);
}

static void worker_fn() {
    for (;;) run_job(queue.take(), 1);
}
static void worker_fn2() {
    for (;;) run_job(queue2.take(), 2);
}

// Hashing sends equal paths to the same queue, so one thread handles them in turn.
int worker_queue_of(const char* path) {
    if (!path) return 2;
    return (fnv1a(path, strlen(path)) & 1) ? 1 : 2;
}

// Takes over the job whether it is queued or refused; the caller must not touch it afterwards.
int worker_push_job(queue_t* job, int timeout) {
    int which = worker_queue_of(job->path);
    bounded_queue<queue_t*>& q = which == 1 ? queue : queue2;
    // Each thread starts with the first job for its queue, and just once even if several callers
    // arrive together.
    std::call_once(started[which - 1], [which] {
        std::thread(which == 1 ? worker_fn : worker_fn2).detach();
        running[which - 1].store(1);
    });
    // the worker may take and release the job as soon as it is offered
    const char* sent = va(which == 1 ? "queue send1 %s\n" : "queue send2 %s\n", job->path ? job->path : "");
    // A queue that is already full refuses at once; the timeout matters only if it fills up
    // between the two tests.
    if (q.size() >= QUEUE_JOBS || !q.offer(job, timeout)) {
        queue_t_free(job);
        return 0;
    }
    printfx("%s", sent);
    return 1;
}

int worker_push(const char* path, int timeout, const record_view* view) {
    queue_t* job = queue_t_new(path, view);
    // Without a usable id the job has no destination, so the worker only releases it.
    int id = view && view->slot[ZXDB_ID] ? atoi(view->slot[ZXDB_ID]) : -1;
    if (id >= 0 && id < SCREENS) job->out = {&screens_len[id], &screens_size[id], screens[id]};
    return worker_push_job(job, timeout);
}

float worker_progress(void) {
    if (!running[0].load()) return 1.0f;
    // 36 waiting jobs give 0.75.
    return 1.0f - (float)queue.size() / (float)QUEUE_JOBS;
}

int worker_queued(int which) { return (int)(which == 1 ? queue : queue2).size(); }

void workers_hold(bool on) {
    queue.hold(on);
    queue2.hold(on);
}

// ---- requests ---------------------------------------------------------------

static const void* ready(int id, size_t* length, int size) {
    // Callers must have seen a state above 1 through an acquire load. Size 2 is slot 2, or slot 6
    // while ZXFlashFlag is set.
    if (size < 0 || size > 3) return nullptr;
    if (length) *length = screens_size[id];
    return screens[id][size + (ZXFlashFlag ? 4 : 0)];
}

const void* zxdb_screen_async(const char* name, size_t* length, int size) {
    if (!name || !*name || !strcmp(name, "0") || !strcmp(name, "#")) return nullptr;
    if (name[0] == '#') {  // a known id that is done needs no search
        int id = atoi(name + 1);
        if (id >= 0 && id < SCREENS && screens_len[id].load(std::memory_order_acquire) > 1)
            return ready(id, length, size);
    }
    // The search fills the shared ZXDB2, so its previous record is lost.
    if (!zxdb_search(&ZXDB2, name, false)) return nullptr;
    int id = atoi(ZXDB2.slot[ZXDB_ID]);
    if (id < 0 || id >= SCREENS) return nullptr;
    uint16_t state = screens_len[id].load(std::memory_order_acquire);
    if (state == 0) {
        const char* path = zxdb_url("screen", &ZXDB2);
        if (!path) path = zxdb_url("running", &ZXDB2);
        // Set before the push, because the worker may take the job at once and ignores any state
        // but 1. Relaxed order is enough, as the queue's mutex carries the value across. A refused
        // push returns the state to 0, so a later call tries again.
        screens_len[id].store(1, std::memory_order_relaxed);
        if (!worker_push(path, 1, &ZXDB2)) screens_len[id].store(0, std::memory_order_relaxed);
        return nullptr;
    }
    if (state == 1) return nullptr;
    return ready(id, length, size);
}
