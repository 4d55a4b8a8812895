// The save tape and the MIC decoder.
//
// Every change of the MIC bit records the time since the previous one. A
// silence longer than MIC_GAP ends a block: its pulses are decoded as a ROM
// style recording (a pilot tone of equal pulses, two shorter sync pulses,
// then two pulses per bit, most significant bit first). The bit threshold is
// taken from the block itself, halfway between its shortest and its longest
// bit, so savers with other pulse lengths decode as well. A block is kept
// when its XOR checksum is right, which keeps sound effects on the MIC line
// from turning into blocks.
#include "tape/mic.h"
#include "machine/machine.h"
#include "media/savefile.h"
#include "app/config.h"
#include "app/util.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

enum {
    MIC_GAP = 20000,          // T-states without an edge that end a block
    MIC_MAX = 1 << 21,        // pulses kept per block (64 KiB of data needs 1 Mi)
    MIC_PILOT_MIN = 128,      // pilot pulses before a block counts
};

static uint16_t mic_pulses[MIC_MAX];
static uint32_t mic_n;
static uint64_t mic_last;     // ticks at the previous edge
static bool mic_live;         // edges seen since the last decode
int mic_blocks;

static void mic_decode(void) {
    const uint16_t* p = mic_pulses;
    uint32_t n = mic_n;
    mic_n = 0;
    mic_live = false;
    // Pilot: a run of pulses within a fifth of the first one.
    uint32_t i = 0, j = 0;
    uint64_t pilot = 0;
    while (i < n) {
        uint32_t ref = p[i];
        uint64_t sum = 0;
        for (j = i; j < n && p[j] * 5u >= ref * 4u && p[j] * 5u <= ref * 6u; j++) sum += p[j];
        if (j - i >= MIC_PILOT_MIN && ref >= 200) {
            pilot = sum / (j - i);
            break;
        }
        i = j > i ? j : i + 1;
    }
    if (!pilot || j + 2 >= n) return;
    // Two sync pulses, each shorter than the pilot's.
    if (p[j] * 4u >= pilot * 3u) return;
    uint32_t d = j + 2;
    uint32_t pairs = (n - d) / 2;
    uint32_t bytes = pairs / 8;
    if (bytes < 2) return;
    uint32_t lo = 0xFFFFFFFF, hi = 0;
    for (uint32_t k = 0; k < bytes * 8; k++) {
        uint32_t s = p[d + 2 * k] + p[d + 2 * k + 1];
        if (s < lo) lo = s;
        if (s > hi) hi = s;
    }
    // With only one kind of bit in the block, the pilot tells which: the ROM's
    // 0 lasts 0.39 of a pilot pulse pair, its 1 0.79.
    uint64_t threshold = hi * 10 > lo * 14 ? (lo + hi) / 2 : pilot * 2 * 59 / 100;
    std::vector<uint8_t> block(bytes);
    uint8_t x = 0;
    for (uint32_t b = 0; b < bytes; b++) {
        uint8_t v = 0;
        for (int k = 0; k < 8; k++) {
            uint32_t at = d + 2 * (b * 8 + k);
            v = (uint8_t)(v << 1 | ((uint32_t)p[at] + p[at + 1] > threshold));
        }
        block[b] = v;
        x ^= v;
    }
    if (x) return;
    mic_blocks++;
    tape_save_block(block.data(), block.size());
}

void mic_edge(void) {
    uint64_t now = ticks;
    uint64_t d = now - mic_last;
    mic_last = now;
    if (d > MIC_GAP) {
        if (mic_live) mic_decode();
        mic_live = true;   // this edge starts a recording
        return;
    }
    if (mic_n < MIC_MAX) mic_pulses[mic_n++] = (uint16_t)d;
}

void mic_frame(void) {
    if (mic_live && ticks - mic_last > MIC_GAP) mic_decode();
}

// ---- the save tape ----

static std::string save_path;
// The save tape, shared with the background writer while a write of it runs
// (then the next block goes into a copy).
static std::shared_ptr<std::vector<uint8_t>> save_buf = std::make_shared<std::vector<uint8_t>>();
static bool save_dirty;

static std::vector<uint8_t>& save_tap_for_change(void) {
    if (save_buf.use_count() > 1) save_buf = std::make_shared<std::vector<uint8_t>>(*save_buf);
    return *save_buf;
}

static std::string save_name(void) {
    std::string title = ZX_TITLE && *ZX_TITLE ? basename_of(ZX_TITLE) : "";
    size_t dot = title.rfind('.');
    if (dot != std::string::npos && dot > 0) title.resize(dot);
    // A title that is itself a save tape continues it.
    if (title.size() > 6 && !strcasecmp(title.c_str() + title.size() - 6, "-saved")) title.resize(title.size() - 6);
    for (char& c : title)
        if (c == '/' || c == '\\' || (unsigned char)c < 32) c = '_';
    if (title.empty()) title = "untitled";
    std::string folder = ZX_FOLDER && *ZX_FOLDER ? ZX_FOLDER : ".";
    if (folder.back() != '/') folder += '/';
    return folder + title + "-saved.tap";
}

void tape_save_block(const uint8_t* block, size_t size) {
    if (!size || size > 0xFFFF) return;
    std::string path = save_name();
    std::vector<uint8_t>& save_tap = save_tap_for_change();
    if (path != save_path) {
        // A new save tape: what an earlier session saved there is kept in front.
        save_path = path;
        save_tap.clear();
        size_t len = 0;
        if (char* old = readfile(path.c_str(), &len)) {
            save_tap.assign(old, old + len);
            free(old);
        }
    }
    save_tap.push_back((uint8_t)size);
    save_tap.push_back((uint8_t)(size >> 8));
    save_tap.insert(save_tap.end(), block, block + size);
    save_dirty = true;
}

void tape_save_flush(int wait) {
    if (save_dirty) {
        save_dirty = false;
        const char* base = basename_of(save_path.c_str());
        const char* done = va("Saved %s", base);
        const char* failed = va("Cannot write %s: the blocks are kept until the next save", save_path.c_str());
        if (wait)
            save_now(save_path.c_str(), save_buf->data(), save_buf->size(), done, failed);
        else
            save_async(save_path.c_str(), std::shared_ptr<const std::vector<uint8_t>>(save_buf), done, failed);
    }
    save_poll();
}

const char* tape_save_path(void) { return save_path.c_str(); }
const uint8_t* tape_save_data(size_t* size) {
    if (size) *size = save_buf->size();
    return save_buf->data();
}
void tape_save_reset(void) {
    save_path.clear();
    save_tap_for_change().clear();
    save_dirty = false;
    mic_n = 0;
    mic_live = false;
    mic_blocks = 0;
}

static struct {
    size_t size;
    std::string path;
    bool dirty, live;
    uint32_t n;
    uint64_t last;
    int blocks;
} mark;

void tape_save_mark(void) {
    mark.size = save_buf->size();
    mark.path = save_path;
    mark.dirty = save_dirty;
    mark.live = mic_live;
    mark.n = mic_n;
    mark.last = mic_last;
    mark.blocks = mic_blocks;
}

void tape_save_rollback(void) {
    if (save_path == mark.path && save_buf->size() > mark.size) save_tap_for_change().resize(mark.size);
    else if (save_path != mark.path) save_path = mark.path, save_tap_for_change().clear();
    save_dirty = mark.dirty;
    mic_live = mark.live;
    mic_n = mark.n;
    mic_last = mark.last;
    mic_blocks = mark.blocks;
}
