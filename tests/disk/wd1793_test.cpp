#include <gtest/gtest.h>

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
    // Read and write track are not carried out.
    EXPECT_EQ(b.cmd(0xE0), 0);
    EXPECT_EQ(b.status(), 0);
    EXPECT_EQ(b.cmd(0xF0), 0);
    EXPECT_EQ(b.status(), 0);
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
