// Builds DSK images in memory for the tests, in both layouts.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

// Test disks are described as plain sector, track and disk records, which are then serialised into
// one byte image. The helper at the end fills such a record with predictable contents, and a test
// can alter it before asking for the bytes. Serialising leaves the record unchanged, writing a
// 256-byte disk header and then the track blocks in vector order, so the order of the tracks
// decides their numbering.
struct TestSector {
    uint8_t c, h, r, n;
    uint8_t st1 = 0, st2 = 0;
    std::vector<uint8_t> data;  // stored bytes (extended: their length is stored)
};

struct TestTrack {
    bool formatted = true;
    uint8_t n = 2;  // standard layout: the track's size code
    std::vector<TestSector> sectors;
};

struct TestDisk {
    bool extended = false;
    int sides = 1;
    std::vector<TestTrack> tracks;  // index track * sides + side
    int track_count() const { return (int)tracks.size() / sides; }

    std::vector<uint8_t> build() const {
        std::vector<uint8_t> out(256, 0);
        memcpy(out.data(), extended ? "EXTENDED CPC DSK File\r\nDisk-Info\r\n" : "MV - CPCEMU Disk-File\r\nDisk-Info\r\n", 34);
        out[0x30] = (uint8_t)track_count();
        out[0x31] = (uint8_t)sides;
        size_t std_block = 256;
        // The standard layout has one block size for the whole disk, so the largest track sets it:
        // nine sectors with n = 2 give 256 + 9 * 512 = 4864 bytes.
        for (const auto& t : tracks) {
            size_t b = 256 + t.sectors.size() * (128u << t.n);
            if (b > std_block) std_block = b;
        }
        if (!extended) {
            out[0x32] = std_block & 0xFF;
            out[0x33] = (uint8_t)(std_block >> 8);
        }
        for (size_t i = 0; i < tracks.size(); i++) {
            const TestTrack& t = tracks[i];
            // An unformatted track adds no block here, and its size entry in the header stays 0.
            if (extended && !t.formatted) continue;
            std::vector<uint8_t> blk(256, 0);
            memcpy(blk.data(), "Track-Info\r\n", 12);
            blk[0x10] = (uint8_t)(i / sides);
            blk[0x11] = (uint8_t)(i % sides);
            blk[0x14] = t.n;
            blk[0x15] = (uint8_t)t.sectors.size();
            blk[0x16] = 0x4E;
            blk[0x17] = 0xE5;
            for (size_t k = 0; k < t.sectors.size(); k++) {
                const TestSector& s = t.sectors[k];
                // The 256-byte track header has room for 29 entries, as 0x18 + 8 * 29 = 256. The
                // insert below may reallocate blk, so this pointer is taken anew for each sector.
                uint8_t* e = &blk[0x18 + 8 * k];
                e[0] = s.c, e[1] = s.h, e[2] = s.r, e[3] = s.n, e[4] = s.st1, e[5] = s.st2;
                e[6] = s.data.size() & 0xFF;
                e[7] = (uint8_t)(s.data.size() >> 8);
                std::vector<uint8_t> d = s.data;
                // Standard sectors are zero-filled or cut to the track's size, while the entry
                // above keeps the original length.
                if (!extended) d.resize(128u << t.n, 0);
                blk.insert(blk.end(), d.begin(), d.end());
            }
            if (extended) {
                blk.resize((blk.size() + 255) / 256 * 256, 0);
                // Sizes are stored in 256-byte units, hence the rounding up.
                out[0x34 + i] = (uint8_t)(blk.size() / 256);
            } else {
                blk.resize(std_block, 0);
            }
            out.insert(out.end(), blk.begin(), blk.end());
        }
        return out;
    }
};

// A disk in the +3 format: sectors R = 1..spt of 128 << n bytes, byte i of
// track t, side s, sector r holds pattern(t, s, r, i).
inline uint8_t pattern(int t, int s, int r, int i) { return (uint8_t)(t * 7 + s * 101 + r * 13 + i); }

inline TestDisk plus3_disk(int tracks, int sides = 1, int spt = 9, int n = 2, bool extended = false) {
    TestDisk d;
    d.extended = extended;
    d.sides = sides;
    // Sides vary fastest, matching the track * sides + side index.
    for (int t = 0; t < tracks; t++)
        for (int s = 0; s < sides; s++) {
            TestTrack tr;
            tr.n = (uint8_t)n;
            for (int r = 1; r <= spt; r++) {
                TestSector sec{(uint8_t)t, (uint8_t)s, (uint8_t)r, (uint8_t)n, 0, 0, {}};
                for (int i = 0; i < (128 << n); i++) sec.data.push_back(pattern(t, s, r, i));
                tr.sectors.push_back(sec);
            }
            d.tracks.push_back(tr);
        }
    return d;
}
