// Shared helpers of the media tests: a booted machine, alerts caught, and
// small snapshot writers.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/util.h"
#include "machine/machine.h"

namespace media_test {

inline std::vector<std::string>& alerts() {
    static std::vector<std::string> seen;
    return seen;
}
inline void catch_alert(const char* text) { alerts().push_back(text); }

struct Machine : ::testing::Test {
    std::string dir;
    std::string old_cwd;
    void SetUp() override {
        alert_hook = catch_alert;
        alerts().clear();
        char tmpl[] = "/tmp/orbelune_media_XXXXXX";
        dir = mkdtemp(tmpl);
        char cwd[4096];
        old_cwd = getcwd(cwd, sizeof cwd) ? cwd : "/tmp";
        ASSERT_EQ(chdir(dir.c_str()), 0);  // temporary files go under .Orbelune here
        ZX_AUTOLOAD = 1;
        ZX_TURBOSOUND = 0;
        boot(48, 0);
    }
    void TearDown() override {
        (void)!chdir(old_cwd.c_str());
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
        alert_hook = nullptr;
    }
    std::string path(const char* name) const { return dir + "/" + name; }
};

inline void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) { v[at] = (uint8_t)x; v[at + 1] = (uint8_t)(x >> 8); }

// One TAP block: flag, body and the XOR checksum, after a 16-bit length.
inline void tap_block(std::vector<uint8_t>& tap, uint8_t flag, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> b = {flag};
    b.insert(b.end(), body.begin(), body.end());
    uint8_t x = 0;
    for (uint8_t c : b) x ^= c;
    b.push_back(x);
    tap.push_back((uint8_t)b.size());
    tap.push_back((uint8_t)(b.size() >> 8));
    tap.insert(tap.end(), b.begin(), b.end());
}

// A tape header: type, 10-character name, length, two parameters.
inline std::vector<uint8_t> tap_header(uint8_t type, const char* name, uint16_t len, uint16_t p1, uint16_t p2) {
    std::vector<uint8_t> hdr(17, ' ');
    hdr[0] = type;
    memcpy(&hdr[1], name, strlen(name) < 10 ? strlen(name) : 10);
    put16(hdr, 11, len);
    put16(hdr, 13, p1);
    put16(hdr, 15, p2);
    return hdr;
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& v) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    if (!v.empty()) fwrite(v.data(), 1, v.size(), f);
    fclose(f);
}

inline std::vector<uint8_t> read_file(const std::string& path) {
    size_t n = 0;
    char* d = readfile(path.c_str(), &n);
    std::vector<uint8_t> v(d, d ? d + n : d);
    free(d);
    return v;
}

// Bank n filled with a pattern that tells banks and offsets apart.
inline uint8_t pattern(int bank, int offset) { return (uint8_t)(bank * 37 + offset * 7 + (offset >> 8)); }

// A 48K SNA of a known state; RAM holds pattern(), the stack the PC.
inline std::vector<uint8_t> make_sna48(uint16_t sp, uint16_t pc, uint8_t border) {
    std::vector<uint8_t> s(49179);
    const uint8_t head[27] = {0x3F, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x12, 0x34, 0x56, 0x78,
                              0x9A, 0xBC, 0xDE, 0xF0, 0x0F, 0xED, 0x04, 0x5A, 0xC3, 0xA5, 0, 0, 1, border};
    memcpy(s.data(), head, 27);
    put16(s, 23, sp);
    static const int banks[3] = {5, 2, 0};
    for (int i = 0; i < 3; ++i)
        for (int o = 0; o < 0x4000; ++o) s[27 + i * 0x4000 + o] = pattern(banks[i], o);
    if (sp >= 0x4000) {
        s[27 + sp - 0x4000] = (uint8_t)pc;
        if (sp < 0xFFFF) s[27 + sp + 1 - 0x4000] = (uint8_t)(pc >> 8);
    }
    return s;
}

// A 128K SNA with `latch` written to 0x7FFD; every bank holds pattern().
inline std::vector<uint8_t> make_sna128(uint8_t latch, uint16_t pc) {
    int paged = latch & 7;
    bool extra = paged == 2 || paged == 5;
    std::vector<uint8_t> s(extra ? 147487 : 131103);
    std::vector<uint8_t> head = make_sna48(0x8000, 0, 3);
    memcpy(s.data(), head.data(), 27);
    auto fill = [&](size_t at, int bank) { for (int o = 0; o < 0x4000; ++o) s[at + o] = pattern(bank, o); };
    fill(27, 5);
    fill(27 + 0x4000, 2);
    fill(27 + 0x8000, paged);
    put16(s, 49179, pc);
    s[49181] = latch;
    s[49182] = 0;
    size_t at = 49183;
    for (int b : {0, 1, 3, 4, 6, 7}) {
        if (b == paged) continue;
        fill(at, b);
        at += 0x4000;
    }
    return s;
}

}  // namespace media_test
