// Tape images built in code, and a readable summary of the rendered deck.
#pragma once
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>
#include "tape/deck.h"
#include "machine/machine.h"

using bytes = std::vector<uint8_t>;

inline void put16(bytes& b, uint32_t v) { b.push_back(v & 0xFF); b.push_back((v >> 8) & 0xFF); }
inline void put24(bytes& b, uint32_t v) { put16(b, v); b.push_back((v >> 16) & 0xFF); }
inline void put32(bytes& b, uint32_t v) { put16(b, v); put16(b, v >> 16); }
// Byte by byte: GCC 12 warns falsely about vector::insert into small vectors.
inline void append(bytes& b, const bytes& more) { for (uint8_t v : more) b.push_back(v); }
inline void append(bytes& b, const char* s) { while (*s) b.push_back((uint8_t)*s++); }
inline void fill(bytes& b, size_t n, uint8_t v) { while (n--) b.push_back(v); }

// flag, data and XOR checksum, as a TAP block or a standard TZX block stores them.
inline bytes tape_block(uint8_t flag, const bytes& data) {
    bytes b{flag};
    append(b, data);
    uint8_t x = flag;
    for (uint8_t v : data) x ^= v;
    b.push_back(x);
    return b;
}

// A 17-byte header: type, 10-character name, length, two parameters.
inline bytes tape_header(uint8_t type, const char* name, uint16_t length, uint16_t p1, uint16_t p2) {
    bytes h{type};
    char n[10];
    memset(n, ' ', 10);
    memcpy(n, name, strlen(name) < 10 ? strlen(name) : 10);
    for (char c : n) h.push_back((uint8_t)c);
    put16(h, length); put16(h, p1); put16(h, p2);
    return tape_block(0x00, h);
}

inline bytes tap_of(const std::vector<bytes>& blocks) {
    bytes t;
    for (auto& b : blocks) { put16(t, (uint32_t)b.size()); append(t, b); }
    return t;
}

inline bytes tzx_header() {
    bytes t;
    append(t, "ZXTape!");
    t.push_back(0x1A); t.push_back(1); t.push_back(20);
    return t;
}

inline bytes tzx_standard(const bytes& block, uint16_t pause) {
    bytes b{0x10};
    put16(b, pause); put16(b, (uint32_t)block.size());
    append(b, block);
    return b;
}

// The deck as runs: "u100 l2276x8063 n667 n735 t*152 u1000 o1".
// Pauses and stops count elements; pilots and syncs show length x count (per
// element); data bits and samples count elements ("t*N", "L*N").
inline std::string deck_summary(int32_t from = 0, int32_t to = -1) {
    if (to < 0) to = voc_len;
    std::string s;
    int32_t i = from;
    while (i < to) {
        const voc_entry& e = voc[i];
        int32_t j = i + 1;
        char buf[64];
        if (e.kind == 'u' || e.kind == 'o' || e.kind == 't' || e.kind == 'L') {
            while (j < to && voc[j].kind == e.kind) j++;
            if (e.kind == 't' || e.kind == 'L') snprintf(buf, sizeof buf, "%c*%d", e.kind, j - i);
            else snprintf(buf, sizeof buf, "%c%d", e.kind, j - i);
        } else {
            snprintf(buf, sizeof buf, "%c%u", e.kind, voc_pulse_len(e));
            if (voc_pulse_count(e) != 1) snprintf(buf + strlen(buf), sizeof buf - strlen(buf), "x%u", voc_pulse_count(e));
        }
        if (!s.empty()) s += ' ';
        s += buf;
        i = j;
    }
    return s;
}

inline int count_kind(int kind) {
    int n = 0;
    for (int32_t i = 0; i < voc_len; i++) n += voc[i].kind == kind;
    return n;
}

// Does character cell (col, row) of the screen show ch in the ROM's font?
inline bool screen_shows(int col, int row, char ch) {
    const uint8_t* font = rom + (ZX >= 128 ? 0x4000 : 0) + 0x3D00 + (ch - 32) * 8;
    const uint8_t* scr = mem + 5 * 0x4000;
    for (int k = 0; k < 8; k++) {
        int y = row * 8 + k;
        if (scr[((y & 0xC0) << 5) | ((y & 7) << 8) | ((y & 0x38) << 2) | col] != font[k]) return false;
    }
    return true;
}
