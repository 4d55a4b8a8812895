#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "disk/wd1793.h"

using bytes = std::vector<uint8_t>;

namespace {

// A controller over the four drives, drive A holding a TRD-shaped disk whose
// sector bytes tell where they are: byte 0 = logical sector & 0xFF, byte 1 =
// logical sector >> 8, the rest the offset within the sector.
struct Beta {
    fdd_t disks[4]{};
    wd1793_t w{};
    explicit Beta(bool with_disk = true) {
        Reset1793(&w, disks, 1);
        if (with_disk) {
            uint8_t* data = NewFDI(&disks[0], 2, 80, 16, 256);
            for (int n = 0; n < 2560; n++) {
                uint8_t* s = data + n * 256;
                for (int i = 0; i < 256; i++) s[i] = (uint8_t)i;
                s[0] = (uint8_t)n;
                s[1] = (uint8_t)(n >> 8);
            }
            disks[0].format = FDI_TRD;
        }
        Write1793(&w, WD_SYSTEM, 0x3C);  // drive A, side 0, out of reset
    }
    ~Beta() { Reset1793(&w, disks, 2); }
    uint8_t status() { return Read1793(&w, WD_STATUS); }
    uint8_t cmd(uint8_t c) { return Write1793(&w, WD_STATUS, c); }
};

}  // namespace

TEST(Wd1793, StatusIndexBitTogglesAfterRestore) {
    for (bool disk : {true, false}) {
        SCOPED_TRACE(disk);
        Beta b(disk);
        EXPECT_EQ(b.cmd(0x00), 0x80);
        uint8_t nd = disk ? 0 : 0x80;
        EXPECT_EQ(b.status(), 0x06 | nd);
        EXPECT_EQ(b.status(), 0x04 | nd);
        EXPECT_EQ(b.status(), 0x06 | nd);
        b.cmd(0x08);  // restore with head load
        EXPECT_EQ(b.status(), 0x26 | nd);
    }
}

TEST(Wd1793, TypeOneCommandsMoveTheHead) {
    Beta b;
    b.cmd(0x00);
    b.cmd(0x60 | 0x10);  // step out with update, on track 0
    EXPECT_EQ(b.w.head_track[0], 0);
    EXPECT_EQ(Read1793(&b.w, WD_TRACK), 0);
    EXPECT_EQ(b.status() & 0x04, 0x04);
    b.cmd(0x50);  // step in, update
    b.cmd(0x50);
    EXPECT_EQ(b.w.head_track[0], 2);
    EXPECT_EQ(Read1793(&b.w, WD_TRACK), 2);
    b.cmd(0x30);  // step again (inwards), update
    EXPECT_EQ(Read1793(&b.w, WD_TRACK), 3);
    b.cmd(0x70);  // step out, update
    b.cmd(0x20);  // step again: outwards now, no update
    EXPECT_EQ(b.w.head_track[0], 1);
    EXPECT_EQ(Read1793(&b.w, WD_TRACK), 2);
    EXPECT_EQ(b.status(), 0x02);
    Write1793(&b.w, WD_DATA, 40);
    EXPECT_EQ(b.cmd(0x18), 0x80);  // seek with head load
    EXPECT_EQ(b.w.head_track[0], 40);
    EXPECT_EQ(Read1793(&b.w, WD_TRACK), 40);
    EXPECT_EQ(b.status(), 0x22);
}

TEST(Wd1793, MultiSectorReadCountsTheSectorRegister) {
    Beta b;
    Write1793(&b.w, WD_DATA, 3);
    b.cmd(0x10);
    Write1793(&b.w, WD_TRACK, 3);
    Write1793(&b.w, WD_SECTOR, 9);
    EXPECT_EQ(b.cmd(0x90), 0x40);
    EXPECT_EQ(b.status() & 0x03, 0x03);
    bytes got;
    while (b.w.read_left > 0 && got.size() < 10000) got.push_back(Read1793(&b.w, WD_DATA));
    ASSERT_EQ(got.size(), 8u * 256);
    for (int k = 0; k < 8; k++) EXPECT_EQ(got[k * 256], (uint8_t)(3 * 32 + 8 + k)) << k;  // side 0 of cylinder 3
    EXPECT_EQ(Read1793(&b.w, WD_SECTOR), 16);
    EXPECT_EQ(Read1793(&b.w, WD_SYSTEM), 0x80);
    EXPECT_EQ(b.status() & 0x03, 0);
    EXPECT_EQ(b.w.wait, 0);  // nothing left to time out
}

TEST(Wd1793, SideSelectAndSideCompare) {
    Beta b;
    Write1793(&b.w, WD_SYSTEM, 0x2C);  // bit 4 clear: side 1
    Write1793(&b.w, WD_SECTOR, 1);
    b.cmd(0x80);
    EXPECT_EQ(Read1793(&b.w, WD_DATA), 16);  // logical sector 16 = cylinder 0 side 1
    b.cmd(0xD0);
    b.cmd(0x80 | 0x02);  // compare side 0 in the ID: not on this side
    EXPECT_EQ(b.status() & 0x10, 0x10);
    EXPECT_EQ(b.status() & 0x10, 0);  // error bits are reported once
}

TEST(Wd1793, WriteSectorAndReadAddress) {
    Beta b;
    Write1793(&b.w, WD_SECTOR, 2);
    EXPECT_EQ(b.cmd(0xA0), 0x40);
    for (int i = 0; i < 256; i++) Write1793(&b.w, WD_DATA, (uint8_t)(0xFF - i));
    EXPECT_EQ(b.w.irq, 0x80);
    uint8_t* s = SeekFDI(&b.disks[0], 0, 0, 0, 0, 2);
    EXPECT_EQ(s[0], 0xFF);
    EXPECT_EQ(s[255], 0);
    EXPECT_EQ(SeekFDI(&b.disks[0], 0, 0, 0, 0, 3)[0], 2);  // the next sector (logical 2) is untouched

    Write1793(&b.w, WD_DATA, 5);
    b.cmd(0x10);
    Write1793(&b.w, WD_SYSTEM, 0x2C);
    EXPECT_EQ(b.cmd(0xC0), 0x40);
    bytes id;
    for (int i = 0; i < 6; i++) id.push_back(Read1793(&b.w, WD_DATA));
    EXPECT_EQ(id, (bytes{5, 1, 1, 1, 2, 0}));
    EXPECT_EQ(b.w.irq, 0x80);
}

TEST(Wd1793, NotFoundAndNoDisk) {
    Beta b;
    Write1793(&b.w, WD_SECTOR, 17);
    EXPECT_EQ(b.cmd(0x80), 0x80);
    EXPECT_EQ(b.status(), 0x10);
    Beta none(false);
    Write1793(&none.w, WD_SECTOR, 1);
    EXPECT_EQ(none.cmd(0x88), 0x80);
    EXPECT_EQ(none.status(), 0x90);
    EXPECT_EQ(none.cmd(0xC0), 0x80);
    EXPECT_EQ(none.status() & 0x10, 0x10);
    // Read and write track with no disk: not ready, finished at once.
    EXPECT_EQ(none.cmd(0xE0), 0x80);
    EXPECT_EQ(none.status(), 0x80);
    EXPECT_EQ(none.cmd(0xF0), 0x80);
    EXPECT_EQ(none.status(), 0x80);
    EXPECT_EQ(none.w.write_left, 0);
}

namespace {

// The order TR-DOS lays its 16 sectors out on a track.
const int kInterleave[16] = {1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 8, 16};

// Data TR-DOS would put in a sector: distinct per place on the disk and never
// one of the bytes write track treats specially (F5-F7).
uint8_t fill(int track, int side, int sector, int i) { return (uint8_t)((track * 7 + side * 3 + sector * 5 + i) & 0x7F); }

// A track as TR-DOS's FORMAT writes it: gap, then per sector sync bytes, the
// ID (track, side byte, sector, size code 1) with its CRC, a gap, sync bytes,
// the data mark, 256 data bytes with their CRC, and a gap. TR-DOS puts side
// byte 0 in the IDs of both sides.
bytes trdos_track(int track, int side, int side_byte = 0) {
    bytes t(80, 0x4E);
    auto put = [&](uint8_t v, int n) { t.insert(t.end(), n, v); };
    for (int r : kInterleave) {
        put(0x00, 12), put(0xF5, 3), put(0xFE, 1);
        t.push_back((uint8_t)track), t.push_back((uint8_t)side_byte), t.push_back((uint8_t)r), t.push_back(1);
        put(0xF7, 1), put(0x4E, 22), put(0x00, 12), put(0xF5, 3), put(0xFB, 1);
        for (int i = 0; i < 256; i++) t.push_back(fill(track, side, r, i));
        put(0xF7, 1), put(0x4E, 54);
    }
    return t;
}

void select(Beta& b, int track, int side) {
    Write1793(&b.w, WD_SYSTEM, side ? 0x2C : 0x3C);
    Write1793(&b.w, WD_DATA, (uint8_t)track);
    b.cmd(0x18);
    Write1793(&b.w, WD_TRACK, (uint8_t)track);
}

// Writes a track the way TR-DOS does: the layout while the controller asks
// for data, then gap bytes until it raises the interrupt at the index hole.
// Returns the number of bytes the controller took.
int write_track(Beta& b, const bytes& layout) {
    EXPECT_EQ(b.cmd(0xF0), 0x40);
    size_t n = 0;
    for (int guard = 0; guard < 100000; guard++) {
        uint8_t sys = Read1793(&b.w, WD_SYSTEM);
        if (sys & 0x80) break;
        if (sys & 0x40) Write1793(&b.w, WD_DATA, n < layout.size() ? layout[n] : 0x4E), n++;
    }
    return (int)n;
}

bytes read_sector(Beta& b, int sector) {
    Write1793(&b.w, WD_SECTOR, (uint8_t)sector);
    bytes got;
    if (b.cmd(0x80) != 0x40) return got;
    while (b.w.read_left > 0 && got.size() < 4096) got.push_back(Read1793(&b.w, WD_DATA));
    return got;
}

bytes read_track(Beta& b) {
    bytes got;
    if (b.cmd(0xE0) != 0x40) return got;
    while (!(Read1793(&b.w, WD_SYSTEM) & 0x80) && got.size() < 10000) got.push_back(Read1793(&b.w, WD_DATA));
    return got;
}

// Offsets of the bytes that follow each A1 A1 A1 <mark> in a raw track.
std::vector<size_t> marks(const bytes& t, uint8_t mark) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 4 <= t.size(); i++)
        if (t[i] == 0xA1 && t[i + 1] == 0xA1 && t[i + 2] == 0xA1 && t[i + 3] == mark) at.push_back(i + 4);
    return at;
}

}  // namespace

TEST(Wd1793, TrDosFormatOfABlankDiskReadsBack) {
    Beta b(false);
    ASSERT_NE(NewFDI(&b.disks[0], 2, 80, 16, 256), nullptr);
    b.disks[0].format = FDI_TRD;
    for (int track = 0; track < 80; track++)
        for (int side = 0; side < 2; side++) {
            SCOPED_TRACE(testing::Message() << "track " << track << " side " << side);
            select(b, track, side);
            // Each F7 puts two CRC bytes on the disk, so 32 fewer bytes fill the revolution.
            ASSERT_EQ(write_track(b, trdos_track(track, side)), WD_TRACK_BYTES - 32);
            ASSERT_EQ(b.status() & 0x43, 0) << "the format did not finish cleanly";
        }
    for (int track = 0; track < 80; track++)
        for (int side = 0; side < 2; side++) {
            select(b, track, side);
            for (int r = 1; r <= 16; r++) {
                bytes want(256);
                for (int i = 0; i < 256; i++) want[i] = fill(track, side, r, i);
                ASSERT_EQ(read_sector(b, r), want) << "track " << track << " side " << side << " sector " << r;
            }
        }
    // The track keeps TR-DOS's order of sectors and its IDs.
    select(b, 41, 1);
    bytes raw = read_track(b);
    ASSERT_EQ(raw.size(), (size_t)WD_TRACK_BYTES);
    auto ids = marks(raw, 0xFE);
    ASSERT_EQ(ids.size(), 16u);
    for (int k = 0; k < 16; k++)
        EXPECT_EQ(bytes(raw.begin() + ids[k], raw.begin() + ids[k] + 4), (bytes{41, 0, (uint8_t)kInterleave[k], 1}))
            << k;
    // Read address gives the ID as written; a command that compares the side
    // finds side 0 in it.
    EXPECT_EQ(b.cmd(0xC0), 0x40);
    bytes id;
    for (int i = 0; i < 6; i++) id.push_back(Read1793(&b.w, WD_DATA));
    EXPECT_EQ(id, (bytes{41, 0, 1, 1, 2, 0}));
    Write1793(&b.w, WD_SECTOR, 3);
    EXPECT_EQ(b.cmd(0x80 | 0x02 | 0x08), 0x80);  // side 1 wanted: not found
    EXPECT_EQ(b.status() & 0x10, 0x10);
    EXPECT_EQ(b.cmd(0x80 | 0x02), 0x40);  // side 0 wanted: found
    b.cmd(0xD0);

    // A track formatted with the physical side in its IDs reads back the same.
    select(b, 7, 1);
    ASSERT_EQ(write_track(b, trdos_track(7, 1, 1)), WD_TRACK_BYTES - 32);
    bytes want(256);
    for (int i = 0; i < 256; i++) want[i] = fill(7, 1, 12, i);
    EXPECT_EQ(read_sector(b, 12), want);
}

TEST(Wd1793, ReadTrackGivesIdsAndDataWithTheirCrcs) {
    Beta b;
    select(b, 5, 1);
    bytes raw = read_track(b);
    ASSERT_EQ(raw.size(), (size_t)WD_TRACK_BYTES);
    EXPECT_EQ(b.status() & 0x03, 0);
    EXPECT_EQ(Read1793(&b.w, WD_SECTOR), 0);  // a track transfer does not count sectors
    auto ids = marks(raw, 0xFE), data = marks(raw, 0xFB);
    ASSERT_EQ(ids.size(), 16u);
    ASSERT_EQ(data.size(), 16u);
    for (int k = 0; k < 16; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(bytes(raw.begin() + ids[k], raw.begin() + ids[k] + 4), (bytes{5, 1, (uint8_t)(k + 1), 1}));
        EXPECT_LT(ids[k], data[k]);
        int logical = 5 * 32 + 16 + k;
        EXPECT_EQ(raw[data[k]], (uint8_t)logical);
        EXPECT_EQ(raw[data[k] + 1], (uint8_t)(logical >> 8));
        EXPECT_EQ(raw[data[k] + 255], 255);
    }
    // CRC-CCITT from FFFF over A1 A1 A1 FE 05 01 09 01.
    EXPECT_EQ(raw[ids[8] + 4], 0xF8);
    EXPECT_EQ(raw[ids[8] + 5], 0xD0);

    // A formatted zero sector carries the CRC of A1 A1 A1 FB and 256 zeros.
    Beta blank(false);
    ASSERT_NE(NewFDI(&blank.disks[0], 2, 80, 16, 256), nullptr);
    blank.disks[0].format = FDI_TRD;
    select(blank, 0, 0);
    raw = read_track(blank);
    ids = marks(raw, 0xFE), data = marks(raw, 0xFB);
    ASSERT_EQ(ids.size(), 16u);
    ASSERT_EQ(data.size(), 16u);
    EXPECT_EQ(bytes(raw.begin() + ids[0], raw.begin() + ids[0] + 6), (bytes{0, 0, 1, 1, 0xFA, 0x0C}));
    EXPECT_EQ(raw[data[0] + 256], 0xE1);
    EXPECT_EQ(raw[data[0] + 257], 0x22);
}

TEST(Wd1793, FormatTheImageCannotHoldReportsWriteProtect) {
    // Ten sectors of 512 bytes per track: TR-DOS's sixteen do not fit the image's layout.
    Beta b(false);
    uint8_t* data = NewFDI(&b.disks[0], 2, 80, 10, 512);
    ASSERT_NE(data, nullptr);
    b.disks[0].format = FDI_IMG;
    memset(data, 0x3C, 5120);
    std::vector<uint8_t> before(b.disks[0].image, b.disks[0].image + b.disks[0].image_size);
    select(b, 0, 0);
    write_track(b, trdos_track(0, 0));
    EXPECT_EQ(b.w.irq, 0x80);
    EXPECT_EQ(b.status() & 0x43, 0x40);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), b.disks[0].image)) << "the refused format changed the disk";

    // The same layout with a sector larger than the one it replaces: refused too.
    Beta t;
    before.assign(t.disks[0].image, t.disks[0].image + t.disks[0].image_size);
    bytes big = trdos_track(0, 0);
    big[80 + 12 + 3 + 1 + 3] = 2;  // the first ID asks for 512 bytes
    select(t, 0, 0);
    write_track(t, big);
    EXPECT_EQ(t.status() & 0x43, 0x40);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), t.disks[0].image));

    // A write track cut short by a force interrupt leaves the track as it was.
    select(t, 0, 0);
    EXPECT_EQ(t.cmd(0xF0), 0x40);
    for (int i = 0; i < 3000; i++) Write1793(&t.w, WD_DATA, 0x00);
    EXPECT_EQ(t.cmd(0xD8), 0x80);
    EXPECT_EQ(t.w.write_left, 0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), t.disks[0].image));
}

TEST(Wd1793, ForceInterruptEndsATransfer) {
    Beta b;
    Write1793(&b.w, WD_SECTOR, 1);
    b.cmd(0x80);
    uint8_t first = Read1793(&b.w, WD_DATA);
    EXPECT_EQ(b.cmd(0x00), 0);  // busy: other commands are ignored
    EXPECT_EQ(b.cmd(0xD8), 0x80);
    EXPECT_EQ(b.w.read_left, 0);
    EXPECT_EQ(b.status() & 0x01, 0);
    EXPECT_EQ(Read1793(&b.w, WD_DATA), first);  // no more data
    for (int i = 0; i < 300; i++) Read1793(&b.w, WD_SYSTEM);
    EXPECT_EQ(b.status() & 0x04, 0);  // and no lost data later
    // Idle force interrupt without the interrupt bit: status of a type I command.
    EXPECT_EQ(b.cmd(0xD0), 0);
    EXPECT_EQ(b.status(), 0x06);
}

TEST(Wd1793, AbandonedTransferTimesOut) {
    Beta b;
    Write1793(&b.w, WD_SECTOR, 1);
    b.cmd(0x80);
    for (int i = 0; i < 254; i++) EXPECT_EQ(Read1793(&b.w, WD_SYSTEM), 0x40) << i;
    EXPECT_EQ(Read1793(&b.w, WD_SYSTEM), 0x80);
    EXPECT_EQ(b.w.read_left, 0);
    EXPECT_EQ(b.status() & 0x07, 0x04);  // lost data, no longer busy
}

TEST(Wd1793, SystemPortResetsOnTheRisingEdge) {
    Beta b;
    Write1793(&b.w, WD_TRACK, 9);
    Write1793(&b.w, WD_SYSTEM, 0x0C);  // bit 2 already high: no reset
    EXPECT_EQ(Read1793(&b.w, WD_TRACK), 9);
    Write1793(&b.w, WD_SYSTEM, 0x08);
    EXPECT_EQ(Read1793(&b.w, WD_TRACK), 9);
    Write1793(&b.w, WD_SYSTEM, 0x0C);
    EXPECT_EQ(Read1793(&b.w, WD_TRACK), 0);
    EXPECT_EQ(b.w.last_cmd, 0xD0);
    EXPECT_EQ(b.w.disk[0], &b.disks[0]);
    EXPECT_NE(b.disks[0].image, nullptr);
    EXPECT_EQ(b.w.side_no, 1);
    EXPECT_EQ(b.w.registers[4], 0x0C);
}

TEST(Wd1793, SaveAndLoadTheRegisters) {
    Beta b;
    Write1793(&b.w, WD_SECTOR, 7);
    uint8_t buf[64];
    EXPECT_EQ(Save1793(&b.w, buf, 47), 0u);
    EXPECT_EQ(Save1793(&b.w, buf, sizeof buf), 48u);
    Write1793(&b.w, WD_SECTOR, 1);
    EXPECT_EQ(Load1793(&b.w, buf, sizeof buf), 48u);
    EXPECT_EQ(Read1793(&b.w, WD_SECTOR), 7);
    EXPECT_EQ(b.w.disk[0], &b.disks[0]);
}

TEST(Wd1793, MultiSectorReadStopsAtTheEndOfTheImage) {
    Beta b;
    // One track of 16 sectors whose sector 1 is stored last: reading "to the
    // end of the track" from there would run 15 sectors past the image.
    fdd_t& d = b.disks[0];
    uint8_t* data = NewFDI(&d, 1, 1, 16, 256);
    ASSERT_NE(data, nullptr);
    uint8_t* first = d.image + 14 + 7;
    first[5] = 0x00, first[6] = 0x0F;  // sector 1 at offset 15 * 256
    Write1793(&b.w, WD_SECTOR, 1);
    EXPECT_EQ(b.cmd(0x90), 0x40);
    int n = 0;
    while (b.w.read_left > 0 && n < 10000) {
        Read1793(&b.w, WD_DATA);
        n++;
    }
    EXPECT_EQ(n, 256);
    EXPECT_EQ(b.w.irq, 0x80);
}
