// AY music files: the song's memory blocks go in as the file lists them.
#include "media/loader.h"
#include "media_fixture.h"

namespace {

using bytes = std::vector<uint8_t>;

void be16(bytes& f, int v) { f.push_back((uint8_t)(v >> 8)); f.push_back((uint8_t)v); }

struct block { int addr; bytes data; };

// One song whose block table lists `blocks` in order, `repeat` times over.
// Its data follows the table, each block's pointer relative to itself.
bytes ay_file(const std::vector<block>& blocks, int repeat = 1) {
    bytes f = {'Z', 'X', 'A', 'Y', 'E', 'M', 'U', 'L', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    be16(f, 2);                 // 18: song table at 20
    be16(f, 4); be16(f, 4);     // 20: name at 24, 22: data at 26
    be16(f, 0);                 // 24: name
    bytes data(14, 0);
    data[10] = 0, data[11] = 4;   // 36: points at 40
    data[12] = 0, data[13] = 8;   // 38: blocks at 46
    f.insert(f.end(), data.begin(), data.end());
    be16(f, 0xF000); be16(f, 0x8000); be16(f, 0);   // 40: stack, init, no interrupt routine
    size_t table = f.size(), entries = blocks.size() * (size_t)repeat;
    size_t payload = table + entries * 6 + 2;
    std::vector<size_t> at;
    for (const block& b : blocks) at.push_back(payload), payload += b.data.size();
    for (int r = 0; r < repeat; r++)
        for (size_t i = 0; i < blocks.size(); i++) {
            size_t e = f.size();
            be16(f, blocks[i].addr); be16(f, (int)blocks[i].data.size()); be16(f, (int)(at[i] - (e + 4)));
        }
    be16(f, 0);
    for (const block& b : blocks) f.insert(f.end(), b.data.begin(), b.data.end());
    return f;
}

uint8_t peek(int a) { return MEMr[a >> 14][a & 0x3FFF]; }

struct AyMusic : media_test::Machine {};

TEST_F(AyMusic, LaterBlocksGoOverEarlierOnes) {
    bytes f = ay_file({{0x8000, bytes(8, 'A')}, {0x8004, bytes(8, 'B')}, {0x7FFE, bytes(4, 'C')}, {0x0001, bytes(2, 'D')}});
    ASSERT_EQ(load_ay(f.data(), f.size()), 1);
    std::string got;
    for (int a = 0x7FFD; a <= 0x800C; a++) got += (char)peek(a);
    EXPECT_EQ(got, std::string("\0CCCCAABBBBBBBB\0", 16));
    // The player's driver at 0 (DI; CALL 0x8000; ...) is overwritten where a
    // block says so, and only there.
    EXPECT_EQ(peek(0), 0xF3);
    EXPECT_EQ(peek(1), 'D');
    EXPECT_EQ(peek(2), 'D');
    EXPECT_EQ(peek(3), 0x80);
}

TEST_F(AyMusic, ThousandsOfBlocksOverTheSameMemory) {
    // 2,000 table entries of a few bytes each, every one copying the same 12 KB.
    bytes big(12000);
    for (size_t i = 0; i < big.size(); i++) big[i] = (uint8_t)(i * 7 + 3);
    bytes last(100, 0x55);
    bytes f = ay_file({{0x4000, big}}, 2000);
    // ... then one more block over part of it: the last word stands.
    bytes g = ay_file({{0x4000, big}, {0x5000, last}}, 1000);
    ASSERT_EQ(load_ay(f.data(), f.size()), 1);
    for (size_t i = 0; i < big.size(); i++) ASSERT_EQ(peek(0x4000 + (int)i), big[i]) << i;
    ASSERT_EQ(load_ay(g.data(), g.size()), 1);
    for (size_t i = 0; i < big.size(); i++) {
        uint8_t want = i >= 0x1000 && i < 0x1000 + last.size() ? 0x55 : big[i];
        ASSERT_EQ(peek(0x4000 + (int)i), want) << i;
    }
}

}  // namespace
