// AY music files ("ZXAYEMUL"): a song table of Z80 players with their memory
// blocks, played on a plain 128K with a small driver at 0x0000. All pointers
// are big-endian, signed and relative to their own position.
#include <string.h>

#include <vector>

#include "machine/machine.h"
#include "media/loader.h"
#include "tape/deck.h"

int ay_song_count, ay_song_current;

namespace {
std::vector<uint8_t> ay_file;

uint16_t be16(const std::vector<uint8_t>& f, size_t at) { return (uint16_t)(f[at] << 8 | f[at + 1]); }

// Follows the relative pointer at `at`; -1 when the target (with `need` bytes)
// lies outside the file.
long follow(const std::vector<uint8_t>& f, size_t at, size_t need) {
    if (at + 2 > f.size()) return -1;
    long target = (long)at + (int16_t)be16(f, at);
    if (target < 0 || (size_t)target + need > f.size()) return -1;
    return target;
}

struct song_ptrs {
    long data, points, blocks;
};

bool song_at(const std::vector<uint8_t>& f, int index, song_ptrs* s) {
    long table = follow(f, 18, (size_t)(f[16] + 1) * 4);
    if (table < 0) return false;
    size_t entry = (size_t)table + (size_t)index * 4;
    if (follow(f, entry, 1) < 0) return false;  // name
    s->data = follow(f, entry + 2, 14);
    if (s->data < 0) return false;
    s->points = follow(f, (size_t)s->data + 10, 6);
    s->blocks = follow(f, (size_t)s->data + 12, 2);
    return s->points >= 0 && s->blocks >= 0;
}

void poke(uint16_t a, uint8_t v) {
    if (a < 0x4000) MEMr[0][a] = v;  // the ROM image in memory is the player's page
    else MEMw[a >> 14][a & 0x3FFF] = v;
}
}  // namespace

int load_ay(const uint8_t* b, size_t len) {
    if (!b || len < 20 || memcmp(b, "ZXAYEMUL", 8) != 0) return 0;
    std::vector<uint8_t> f(b, b + len);
    for (size_t at : {10, 12, 14})
        if (be16(f, at) && follow(f, at, 1) < 0) return 0;
    int songs = f[16] + 1;
    for (int i = 0; i < songs; ++i) {
        song_ptrs s;
        if (!song_at(f, i, &s)) return 0;
        // Block list: (address, length, pointer) entries ended by address 0.
        for (size_t e = (size_t)s.blocks;; e += 6) {
            if (e + 2 > f.size()) return 0;
            if (be16(f, e) == 0) break;
            if (e + 6 > f.size() || follow(f, e + 4, 1) < 0) return 0;
        }
    }
    ay_file.swap(f);
    ay_song_count = songs;
    play_track(ay_file[17]);
    return 1;
}

void play_track(int index) {
    if (ay_file.empty() || ay_song_count <= 0) return;
    const std::vector<uint8_t>& f = ay_file;
    index %= ay_song_count;
    if (index < 0) index += ay_song_count;
    song_ptrs s;
    if (!song_at(f, index, &s)) return;
    ay_song_current = index;
    ZX = 128;
    ZX_PENTAGON = 0;
    boot(128, 1);
    mic_on = 0;
    ZXBorderColor = 0;
    spk = 0;
    memset(MEMr[0], 0xFF, 0x4000);
    memset(MEMr[0], 0xC9, 256);
    for (int p = 1; p < 4; ++p) memset(MEMw[p], 0, 0x4000);
    MEMr[0][0x38] = 0xFB;
    uint16_t stack = be16(f, (size_t)s.points), init = be16(f, (size_t)s.points + 2),
             inter = be16(f, (size_t)s.points + 4);
    if (init == 0) init = be16(f, (size_t)s.blocks);
    uint8_t* r = MEMr[0];
    const uint8_t with_int[13] = {0xF3, 0xCD, (uint8_t)init, (uint8_t)(init >> 8), 0xED, 0x56, 0xFB, 0x76,
                                  0xCD, (uint8_t)inter, (uint8_t)(inter >> 8), 0x18, 0xF7};
    const uint8_t without[10] = {0xF3, 0xCD, (uint8_t)init, (uint8_t)(init >> 8), 0xED, 0x5E, 0xFB, 0x76, 0x18, 0xFA};
    if (inter) memcpy(r, with_int, sizeof with_int);
    else memcpy(r, without, sizeof without);
    // The blocks in order, a later one over an earlier one.
    struct block { uint32_t addr, n; size_t src; };
    std::vector<block> list;
    for (size_t e = (size_t)s.blocks; e + 6 <= f.size() && be16(f, e); e += 6) {
        uint32_t addr = be16(f, e), n = be16(f, e + 2);
        long src = (long)(e + 4) + (int16_t)be16(f, e + 4);
        if (src < 0 || (size_t)src >= f.size()) continue;
        if (n > f.size() - (size_t)src) n = (uint32_t)(f.size() - (size_t)src);
        if (addr + n > 0x10000) n = 0x10000 - addr;
        list.push_back({addr, n, (size_t)src});
    }
    uint64_t total = 0;
    for (const block& b : list) total += b.n;
    if (total <= 0x10000) {   // the usual few blocks: copied as listed
        for (const block& b : list)
            for (uint32_t k = 0; k < b.n; ++k) poke((uint16_t)(b.addr + k), f[b.src + k]);
        list.clear();
    }
    // More than the memory holds (thousands of table entries of six bytes can
    // each copy the whole file): worked out from the last block back, writing
    // only addresses no later block wrote, so each address is written once.
    // free_from[x]: the first address at or after x that no block wrote yet.
    static uint32_t free_from[0x10001];
    if (!list.empty())
        for (uint32_t x = 0; x <= 0x10000; ++x) free_from[x] = x;
    auto next_free = [&](uint32_t x) {
        while (free_from[x] != x) x = free_from[x] = free_from[free_from[x]];
        return x;
    };
    for (size_t i = list.size(); i-- > 0;) {
        const block& b = list[i];
        for (uint32_t x = next_free(b.addr); x < b.addr + b.n; x = next_free(x)) {
            poke((uint16_t)x, f[b.src + (x - b.addr)]);
            free_from[x] = x + 1;
        }
    }
    uint16_t regs = (uint16_t)(f[(size_t)s.data + 8] << 8 | f[(size_t)s.data + 9]);
    cpu.WZ = 0;
    cpu.I = 0;
    cpu.AF = cpu.BC = cpu.DE = cpu.HL = regs;
    cpu.AF2 = cpu.BC2 = cpu.DE2 = cpu.HL2 = regs;
    cpu.IX = cpu.IY = regs;
    cpu.SP = stack;
}
