#include <cstring>
#include <random>

#include "fdc_helpers.h"

using bytes = std::vector<uint8_t>;

TEST(Dsk, StandardLayoutTakesTheTrackSizeCode) {
    TestDisk d = plus3_disk(3, 2, 9, 2);
    for (auto& t : d.tracks)
        for (auto& s : t.sectors) s.n = 6;  // IDs claim 8 KiB sectors
    bytes img = d.build();
    fdc_reset();
    ASSERT_EQ(dsk_load(img.data(), img.size()), 0);
    EXPECT_EQ(driveA.tracks, 3);
    EXPECT_EQ(driveA.extra_sides, 1);
    EXPECT_EQ(driveA.write_protect, 0);
    EXPECT_FALSE(driveA.modified);
    const fdc_track_t& t = driveA.track[2][1];
    ASSERT_EQ(t.sector_count, 9);
    EXPECT_EQ(t.sectors[4].size, 512);
    EXPECT_EQ(t.sectors[4].id[2], 5);
    EXPECT_EQ(t.sectors[4].data[10], pattern(2, 1, 5, 10));
}

TEST(Dsk, TrackCountsAreClampedAndSidesAnswerTheHeadBit) {
    for (int tracks : {42, 110}) {
        SCOPED_TRACE(tracks);
        bytes img = plus3_disk(tracks, 1, 1, 1).build();
        insert_disk(img);
        int used = tracks > 102 ? 102 : tracks;
        EXPECT_EQ(driveA.tracks, used);
        seek(used - 1);
        read_cmd(0x46, used - 1, 0, 1, 1, 1);
        bytes got = fdc_take_all();
        EXPECT_EQ(got[3], pattern(used - 1, 0, 1, 3));
        fdc_results();
    }
    // Single-sided disk: the head bit reads side 0 (the ID then says H=0).
    insert_disk(plus3_disk(2).build());
    read_cmd(0x46, 0, 1, 1, 2, 1);
    EXPECT_EQ(active_track, &driveA.track[0][0]);
    EXPECT_EQ(fdc_results()[1], 0x04);
}

TEST(Dsk, ExtendedUnformattedTrackHasNoAddressMark) {
    TestDisk d = plus3_disk(3, 1, 9, 2, true);
    d.tracks[1].formatted = false;
    bytes img = d.build();
    insert_disk(img);
    seek(1);
    read_cmd(0x46, 1, 0, 1, 2, 1);
    EXPECT_EQ(fdc_results(), (bytes{0x40, 0x01, 0, 1, 0, 1, 2}));
    seek(2);  // the block after the gap belongs to track 2
    read_cmd(0x46, 2, 0, 9, 2, 9);
    bytes got = fdc_take_all();
    EXPECT_EQ(got[100], pattern(2, 0, 9, 100));
}

TEST(Dsk, RefusedImagesKeepTheDiskInTheDrive) {
    bytes good = plus3_disk(2).build();
    struct Case {
        const char* what;
        int code;
        void (*spoil)(bytes&);
    } cases[] = {
        {"no signature", 22, [](bytes& b) { b[0] = 'X'; }},
        {"too short for its header", 22, [](bytes& b) { b.resize(100); }},
        {"track block without Track-Info", 22, [](bytes& b) { b[0x100 + 3] = 'x'; }},
        {"three sides", 23, [](bytes& b) { b[0x31] = 3; }},
        {"30 sectors", 24, [](bytes& b) { b[0x100 + 0x15] = 30; }},
        {"extended with three sides", 23,
         [](bytes& b) {
             memcpy(b.data(), "EXTENDED", 8);
             b[0x31] = 0x43;
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        insert_disk(good);
        seek(1);
        bytes bad = good;
        k.spoil(bad);
        EXPECT_EQ(dsk_load(bad.data(), bad.size()), k.code);
        EXPECT_EQ(driveA.tracks, 2);
        read_cmd(0x46, 1, 0, 2, 2, 2);
        EXPECT_EQ(fdc_take_all()[0], pattern(1, 0, 2, 0));
        fdc_results();
    }
}

TEST(Dsk, SecondImageReplacesTheFirstAndTheHeadStays) {
    insert_disk(plus3_disk(40).build());
    seek(7);
    bytes other = plus3_disk(10, 1, 4, 3).build();
    ASSERT_EQ(dsk_load(other.data(), other.size()), 0);
    EXPECT_EQ(driveA.cur_track, 7);
    EXPECT_EQ(driveA.tracks, 10);
    EXPECT_EQ(driveA.track[20][0].sector_count, 0);
    EXPECT_EQ(driveA.track[7][0].sector_count, 4);
    EXPECT_EQ(driveA.track[7][0].sectors[0].size, 1024);
}

// Reads every sector of every track the drive says it has, and a read track
// of each: whatever the image claims, this must stay inside it (the sanitizer
// build, which CI runs for these tests, fails on any byte read past it), and
// every command must end in its seven result bytes with the controller ready
// for the next one.
static void read_everything(void) {
    auto finish = [](const char* what, int t, int side) {
        fdc_take_all(70000);
        std::vector<uint8_t> r = fdc_results();
        EXPECT_EQ(r.size(), 7u) << what << " on track " << t << " side " << side;
        EXPECT_EQ(fdc.phase, 0) << what << " on track " << t << " side " << side;
    };
    for (int t = 0; t < driveA.tracks; t++) {
        seek(t);
        for (int side = 0; side <= driveA.extra_sides; side++) {
            const fdc_track_t& tr = driveA.track[t][side];
            for (int k = 0; k < tr.sector_count; k++) {
                const fdc_sector_t& s = tr.sectors[k];
                read_cmd(0x46, s.id[0], side, s.id[2], s.id[3], s.id[2]);
                finish("read data", t, side);
            }
            read_cmd(0x42, t, side, 1, 2, 3);
            finish("read track", t, side);
        }
    }
}

TEST(Dsk, LyingHeadersStayInsideTheImage) {
    TestDisk ext = plus3_disk(3, 2, 4, 2, true);
    std::vector<bytes> images;
    {   // standard: block size far larger than the file
        bytes b = plus3_disk(5).build();
        b[0x32] = 0xFF, b[0x33] = 0xFF;
        images.push_back(b);
    }
    {   // standard: more tracks than blocks
        bytes b = plus3_disk(3).build();
        b[0x30] = 80;
        images.push_back(b);
    }
    {   // extended: a sector stores more than its track block holds
        bytes b = ext.build();
        b[0x100 + 0x18 + 6] = 0xFF, b[0x100 + 0x18 + 7] = 0xFF;
        images.push_back(b);
    }
    {   // extended: track table sizes beyond the file, and a cut file
        bytes b = ext.build();
        for (int i = 0; i < 6; i++) b[0x34 + i] = 0xFF;
        b.resize(b.size() - 3000);
        images.push_back(b);
    }
    {   // N = 0 with a zero stored length, and a huge size code
        bytes b = ext.build();
        b[0x100 + 0x18 + 3] = 0;
        b[0x100 + 0x18 + 6] = b[0x100 + 0x18 + 7] = 0;
        b[0x100 + 0x18 + 8 + 3] = 0xFF;
        images.push_back(b);
    }
    {   // a track header exactly at the end
        bytes b = plus3_disk(2).build();
        b.resize(0x100 + 0x100);
        images.push_back(b);
    }
    for (size_t i = 0; i < images.size(); i++) {
        SCOPED_TRACE(i);
        fdc_reset();
        ASSERT_EQ(dsk_load(images[i].data(), images[i].size()), 0);
        fdc_motor(1);
        read_everything();
    }
}

// Damaged images are either refused with one of the documented codes, leaving
// the disk that was in the drive, or taken and then read whole.
TEST(Dsk, MutatedImagesAreRefusedOrReadWhole) {
    std::mt19937 rng(1234);
    bytes base_std = plus3_disk(3, 2, 3, 1).build();
    bytes base_ext = plus3_disk(3, 2, 3, 1, true).build();
    bytes resident = plus3_disk(2).build();
    int refused = 0, taken = 0;
    for (int round = 0; round < 400; round++) {
        SCOPED_TRACE(round);
        bytes b = (round & 1) ? base_ext : base_std;
        int edits = 1 + rng() % 8;
        for (int e = 0; e < edits; e++) {
            size_t at = rng() % 0x400;  // headers are where the lies matter
            if (at < b.size()) b[at] = (uint8_t)rng();
        }
        if (rng() % 4 == 0) b.resize(rng() % b.size());
        insert_disk(resident);
        size_t len_before = 0;
        const uint8_t* before = dsk_image(&len_before);
        int rc = dsk_load(b.data(), b.size());
        if (rc != 0) {
            refused++;
            EXPECT_TRUE(rc == 22 || rc == 23 || rc == 24) << rc;
            size_t len_after = 0;
            EXPECT_EQ(dsk_image(&len_after), before);
            EXPECT_EQ(len_after, len_before);
            EXPECT_EQ(driveA.tracks, 2);
            continue;
        }
        taken++;
        size_t len_after = 0;
        EXPECT_NE(dsk_image(&len_after), nullptr);
        EXPECT_EQ(len_after, b.size());
        read_everything();
    }
    // Both paths were exercised.
    EXPECT_GT(refused, 20);
    EXPECT_GT(taken, 20);
}
