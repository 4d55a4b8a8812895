/*
 * Drives the floppy controller byte by byte and checks its status, data and result bytes against
 * disks built in memory. A test loads an image, sends command bytes, moves data while fdc.phase is
 * 1, then takes the results in phase 2; they must be drained before the next command is sent. The
 * controller and driveA are globals shared by the tests, so a test sets them up with insert_disk
 * or fdc_reset before its first command. Expected sector contents are recomputed with pattern()
 * from track, side, sector and offset.
 */
#include <set>

#include "fdc_helpers.h"

using bytes = std::vector<uint8_t>;

static bytes sector_bytes(int t, int s, int r, int len) {
    bytes b;
    for (int i = 0; i < len; i++) b.push_back(pattern(t, s, r, i));
    return b;
}

TEST(Upd765, ReadWithSkipWalksThePhasesAndStatusValues) {
    insert_disk(plus3_disk(40).build());
    EXPECT_EQ(fdc_read_status(), 0x80);
    fdc_write_data(0x66);  // read data, skip bit set
    EXPECT_EQ(fdc_read_status(), 0x90);
    fdc_send({0, 0, 0, 3, 2, 3, 0x2A});
    EXPECT_EQ(fdc_read_status(), 0x90);
    fdc_write_data(0xFF);
    EXPECT_EQ(fdc.activity, 1);
    EXPECT_EQ(fdc_read_status(), 0x50);  // not ready yet, once
    bytes got;
    // Status is polled before each byte, as a CPU loop would do: 0xF0 means a byte is ready for
    // the CPU in the execution phase, and 0xD0 below means a result byte is.
    for (int i = 0; i < 512; i++) {
        EXPECT_EQ(fdc_read_status(), 0xF0) << "byte " << i;
        got.push_back(fdc_read_data());
    }
    EXPECT_EQ(got, sector_bytes(0, 0, 3, 512));
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(fdc_read_status(), 0xD0);
        fdc_read_data();
    }
    EXPECT_EQ(fdc_read_status(), 0x80);
    EXPECT_EQ(fdc.activity, 0);
    // The result buffer still holds its bytes after they were read out. 0x40 with 0x80 is how a
    // read ends when it passes its last sector (here R = 3) without being stopped from outside.
    EXPECT_EQ(bytes(fdc.result, fdc.result + 7), (bytes{0x40, 0x80, 0, 0, 0, 3, 2}));
}

TEST(Upd765, MultiSectorReadRunsToEndOfCylinder) {
    insert_disk(plus3_disk(40).build());
    seek(5);
    read_cmd(0x46, 5, 0, 1, 2, 9);
    bytes data = fdc_take_all();
    bytes want;
    for (int r = 1; r <= 9; r++) {
        bytes s = sector_bytes(5, 0, r, 512);
        want.insert(want.end(), s.begin(), s.end());
    }
    EXPECT_EQ(data, want);
    EXPECT_EQ(fdc_results(), (bytes{0x40, 0x80, 0, 5, 0, 9, 2}));
}

// Each case must go straight to the result phase. The format row uses c and r only as a record of
// its size code 2 and count 9; its result echoes the command's last four parameters.
TEST(Upd765, FailuresBeforeAnyTransfer) {
    struct Case {
        const char* what;
        bool disk, motor, protect;
        int code, c, r;
        bytes result;
    } cases[] = {
        {"no disk", false, true, false, 0x46, 0, 1, {0x48, 0, 0, 0, 0, 1, 2}},
        {"motor off", true, false, false, 0x46, 0, 1, {0x48, 0, 0, 0, 0, 1, 2}},
        {"sector missing", true, true, false, 0x46, 0, 12, {0x40, 0x04, 0, 0, 0, 12, 2}},
        {"wrong cylinder", true, true, false, 0x46, 7, 1, {0x40, 0x04, 0x10, 7, 0, 1, 2}},
        {"write protected", true, true, true, 0x45, 0, 1, {0x40, 0x02, 0, 0, 0, 1, 2}},
        {"format protected", true, true, true, 0x4D, 2, 9, {0x40, 0x02, 0, 2, 9, 0x2A, 0xE5}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fdc_reset();
        if (k.disk) {
            bytes img = plus3_disk(40).build();
            ASSERT_EQ(dsk_load(img.data(), img.size()), 0);
        }
        // Motor and protection are assigned in every case, after the reset and the load, so
        // nothing carries over from the case before.
        fdc.motor_on = k.motor;
        driveA.write_protect = k.protect;
        if (k.code == 0x4D)
            fdc_send({0x4D, 0, 2, 9, 0x2A, 0xE5});
        else
            read_cmd(k.code, k.c, 0, k.r, 2, k.r);
        EXPECT_EQ(fdc.phase, 2);
        EXPECT_EQ(fdc_results(), k.result);
    }
}

TEST(Upd765, BadCylinderMarkReplacesWrongCylinder) {
    TestDisk d = plus3_disk(2);
    // With 0xFF as the cylinder in the sector's ID, a failed search for cylinder 9 sets 0x02 in
    // the third result byte instead of the 0x10 that an ordinary wrong cylinder gives.
    d.tracks[0].sectors[0].c = 0xFF;
    insert_disk(d.build());
    read_cmd(0x46, 9, 0, 1, 2, 1);
    bytes r = fdc_results();
    EXPECT_EQ(r[0], 0x40);
    EXPECT_EQ(r[1], 0x04);
    EXPECT_EQ(r[2], 0x02);
}

TEST(Upd765, InvalidCommandsAnswerOneByte) {
    fdc_reset();
    for (int code : {0xC6, 0x00, 0x1F, 0xFF, 0x86}) {
        SCOPED_TRACE(code);
        fdc_write_data((uint8_t)code);
        EXPECT_EQ(fdc_read_status(), 0xD0);
        EXPECT_EQ(fdc_results(), bytes{0x80});
        EXPECT_EQ(fdc_read_status(), 0x80);
    }
}

TEST(Upd765, SeekRecalibrateAndSenseInterrupt) {
    insert_disk(plus3_disk(40).build());
    fdc_send({0x0F, 0, 200});
    EXPECT_EQ(fdc_read_status(), 0x80);  // no result phase
    // A seek to 200 stops at track 101, the furthest the head goes.
    EXPECT_EQ(driveA.cur_track, 101);
    fdc_send({0x08});
    EXPECT_EQ(fdc_results(), (bytes{0x20, 101}));
    // The first sense interrupt used up the pending seek end, so a second one is answered as an
    // invalid command with the single byte 0x80.
    fdc_send({0x08});
    EXPECT_EQ(fdc_results(), bytes{0x80});
    fdc_send({0x07, 0});
    fdc_send({0x08});
    EXPECT_EQ(fdc_results(), (bytes{0x20, 0}));
    // Seeking drive B, which never holds a disk.
    fdc_send({0x0F, 1, 5});
    fdc_send({0x08});
    // 0x69 is 0x40 abnormal end + 0x20 seek end + 0x08 not ready + 0x01 for drive B.
    EXPECT_EQ(fdc_results(), (bytes{0x69, 0}));
}

TEST(Upd765, StateAfterResetAndMotorChange) {
    fdc_reset();
    fdc_send({0x04, 0});
    // 0x58 is write protected (0x40), track 0 (0x10) and two sides (0x08), without the ready bit
    // 0x20. With a disk in and the motor on, the answer below becomes 0x30: ready and track 0.
    EXPECT_EQ(fdc_results(), bytes{0x58});
    fdc_send({0x08});
    // Reset leaves one ready-change interrupt to collect: 0xC0, plus 0x08 because the drive is not
    // ready. Starting the motor with a disk in raises another, this time without 0x08.
    EXPECT_EQ(fdc_results(), (bytes{0xC8, 0}));
    fdc_send({0x08});
    EXPECT_EQ(fdc_results(), bytes{0x80});
    bytes img = plus3_disk(40).build();
    ASSERT_EQ(dsk_load(img.data(), img.size()), 0);
    fdc_motor(1);
    fdc_send({0x08});
    EXPECT_EQ(fdc_results(), (bytes{0xC0, 0}));
    fdc_send({0x04, 0});
    EXPECT_EQ(fdc_results(), bytes{0x30});
    fdc_send({0x03, 0xAF, 0x03});  // specify: accepted, no result
    EXPECT_EQ(fdc_read_status(), 0x80);
}

TEST(Upd765, SlowReaderLosesBytesAndGetsOverrun) {
    insert_disk(plus3_disk(40).build());
    read_cmd(0x46, 0, 0, 1, 2, 2);
    long ticks = 0;
    // The tick limit keeps a controller that never leaves the execution phase from hanging the
    // test.
    while (fdc.phase == 1 && ticks < 10000000) {
        fdc_tick(1);
        ticks++;
    }
    // The total fits 2048 ticks until the first byte is lost and 512 for each of the other 511,
    // 263680 in all. The command then ends after sector 1 although it asked for sectors 1 to 2.
    EXPECT_EQ(ticks, 2048 + 511 * 512);
    EXPECT_EQ(fdc_results(), (bytes{0x40, 0x10, 0, 0, 0, 1, 2}));
    // The next read is not blamed for the old overrun.
    read_cmd(0x46, 0, 0, 2, 2, 2);
    EXPECT_EQ(fdc_take_all(), sector_bytes(0, 0, 2, 512));
    EXPECT_EQ(fdc_results(), (bytes{0x40, 0x80, 0, 0, 0, 2, 2}));
}

TEST(Upd765, ReadIdWalksTheTrackAndWraps) {
    insert_disk(plus3_disk(2, 1, 4).build());
    std::vector<int> seen;
    for (int i = 0; i < 5; i++) {
        fdc_send({0x4A, 0});
        bytes r = fdc_results();
        ASSERT_EQ(r.size(), 7u);
        EXPECT_EQ(r[0], 0);
        seen.push_back(r[5]);
    }
    // Four sectors and five reads: the fifth comes round to sector 1 again.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 1}));
}

// Sends the format command, then the four ID bytes (cylinder, head, sector, size) for each sector.
// The cylinder comes from the drive's current track, so seek first. The results are left for the
// caller to take.
static void format_track(int n, int count, int gap, int filler, int first_r) {
    fdc_send({0x4D, 0, n, count, gap, filler});
    for (int k = 0; k < count; k++) {
        EXPECT_EQ(fdc.phase, 1);
        fdc_send({driveA.cur_track, 0, first_r + k, n});
    }
}

TEST(Upd765, FormatFitsOnlyWithinOneTurn) {
    insert_disk(plus3_disk(4).build());
    seek(1);
    format_track(2, 9, 82, 0xE5, 0xC1);  // 9 x (512 + 82 + 62) = 5904
    // The last ID written is reported: nine sectors from 0xC1 end at 0xC9.
    EXPECT_EQ(fdc_results(), (bytes{0, 0, 0, 1, 0, 0xC9, 2}));
    read_cmd(0x46, 1, 0, 0xC5, 2, 0xC5);
    EXPECT_EQ(fdc_take_all(), bytes(512, 0xE5));
    EXPECT_EQ(fdc_results()[1], 0x80);

    seek(2);
    format_track(2, 10, 82, 0xE5, 1);  // 6560 bytes: does not fit
    fdc_results();
    // A format that does not fit leaves the track with no sectors at all; the old ones are gone
    // too.
    EXPECT_EQ(driveA.track[2][0].sector_count, 0);
    fdc_send({0x4A, 0});
    EXPECT_EQ(fdc_results()[1], 0x01);  // missing address mark

    // A blank track can be formatted again, and a count of 0 ends at once.
    format_track(1, 4, 10, 0x11, 1);
    fdc_results();
    EXPECT_EQ(driveA.track[2][0].sector_count, 4);
    fdc_send({0x4D, 0, 2, 0, 10, 0});
    EXPECT_EQ(fdc.phase, 2);
    fdc_results();
    // The zero-count format skips the ID phase but still clears the four sectors just made.
    EXPECT_EQ(driveA.track[2][0].sector_count, 0);
}

// Only the low byte of the index counts, so the values repeat every 256 bytes: indexes 5 and 261
// both give 0xA5.
static uint8_t ramp(size_t i) { return (uint8_t)(0xA0 ^ i); }

TEST(Upd765, WriteThenReadBack) {
    insert_disk(plus3_disk(4).build());
    seek(3);
    read_cmd(0x45, 3, 0, 4, 2, 5);
    // As with a read, the first poll says not ready. The direction bit 0x40 is clear in both
    // values because data now flows to the controller.
    EXPECT_EQ(fdc_read_status(), 0x10);
    EXPECT_EQ(fdc_read_status(), 0xB0);
    fdc_give(1024, ramp);
    EXPECT_EQ(fdc_results(), (bytes{0x40, 0x80, 0, 3, 0, 5, 2}));
    EXPECT_TRUE(driveA.modified);
    read_cmd(0x46, 3, 0, 4, 2, 5);
    bytes got = fdc_take_all();
    ASSERT_EQ(got.size(), 1024u);
    for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], ramp(i)) << i;
    fdc_results();
    // The neighbours are untouched.
    read_cmd(0x46, 3, 0, 6, 2, 6);
    EXPECT_EQ(fdc_take_all(), sector_bytes(3, 0, 6, 512));
    fdc_results();
}

TEST(Upd765, SlowWriterStoresFillerBytes) {
    insert_disk(plus3_disk(2).build());
    read_cmd(0x45, 0, 0, 2, 2, 2);
    fdc_write_data(0x12);
    // Only one byte was supplied; ticking alone makes the controller finish the sector, with 0xFF
    // for each byte that came too late.
    for (long t = 0; fdc.phase == 1 && t < 1000000; t++) fdc_tick(1);
    fdc_results();
    read_cmd(0x46, 0, 0, 2, 2, 2);
    bytes got = fdc_take_all();
    EXPECT_EQ(got[0], 0x12);
    EXPECT_EQ(got[1], 0xFF);
    EXPECT_EQ(got[511], 0xFF);
}

TEST(Upd765, DeletedDataAndControlMark) {
    TestDisk d = plus3_disk(2);
    d.tracks[0].sectors[1].st2 = 0x40;  // sector 2 holds deleted data
    insert_disk(d.build());
    // Without skip the read stops after the marked sector.
    read_cmd(0x46, 0, 0, 2, 2, 5);
    EXPECT_EQ(fdc_take_all().size(), 512u);
    // A normal end (0x00) with the control mark 0x40, at sector 2 although the last sector asked
    // for was 5.
    EXPECT_EQ(fdc_results(), (bytes{0x00, 0, 0x40, 0, 0, 2, 2}));
    // With skip it is stepped over.
    read_cmd(0x66, 0, 0, 1, 2, 3);
    bytes got = fdc_take_all();
    // Sectors 1 and 3 only, 2 x 512 bytes.
    EXPECT_EQ(got.size(), 1024u);
    EXPECT_EQ(bytes(got.begin() + 512, got.end()), sector_bytes(0, 0, 3, 512));
    fdc_results();
    // Read deleted data takes it normally.
    read_cmd(0x4C, 0, 0, 2, 2, 2);
    EXPECT_EQ(fdc_take_all(), sector_bytes(0, 0, 2, 512));
    EXPECT_EQ(fdc_results(), (bytes{0x40, 0x80, 0, 0, 0, 2, 2}));
    // Write deleted data marks a sector.
    read_cmd(0x49, 0, 0, 4, 2, 4);
    fdc_give(512, ramp);
    fdc_results();
    EXPECT_EQ(driveA.track[0][0].sectors[3].st[1], 0x40);
}

TEST(Upd765, ReadTrackGoesInPhysicalOrder) {
    TestDisk d = plus3_disk(2, 1, 3);
    // Each sector's data moves with its ID, so the content shows which sector was read, whatever
    // its place on the track.
    std::swap(d.tracks[1].sectors[0], d.tracks[1].sectors[2]);  // physical order 3, 2, 1
    insert_disk(d.build());
    seek(1);
    read_cmd(0x42, 1, 0, 1, 2, 3);
    bytes got = fdc_take_all();
    bytes want;
    for (int r : {3, 2, 1}) {
        bytes s = sector_bytes(1, 0, r, 512);
        want.insert(want.end(), s.begin(), s.end());
    }
    EXPECT_EQ(got, want);
    bytes r = fdc_results();
    EXPECT_EQ(r[0], 0x40);
    EXPECT_EQ(r[1], 0x80 | 0x04);  // end of track; some IDs differed from the expected R
}

TEST(Upd765, ExtendedCopiesComeInTurnUntilWritten) {
    TestDisk d = plus3_disk(1, 1, 2, 2, true);
    TestSector& s = d.tracks[0].sectors[1];
    s.data.clear();
    // Three 512-byte copies, filled with 0x10, 0x11 and 0x12, make 1536 bytes for a 512-byte
    // sector.
    for (int copy = 0; copy < 3; copy++) s.data.insert(s.data.end(), 512, (uint8_t)(0x10 + copy));
    s.st1 = 0x20, s.st2 = 0x20;
    insert_disk(d.build());
    EXPECT_EQ(driveA.track[0][0].sectors[1].copies, 3);
    std::vector<int> firsts;
    for (int i = 0; i < 4; i++) {
        read_cmd(0x46, 0, 0, 2, 2, 2);
        bytes got = fdc_take_all();
        firsts.push_back(got[0]);
        EXPECT_EQ(fdc_results()[1], 0x20);  // data error as stored
    }
    // The first read after loading gives the second copy, then the turn passes on and wraps to the
    // first.
    EXPECT_EQ(firsts, (std::vector<int>{0x11, 0x12, 0x10, 0x11}));
    read_cmd(0x45, 0, 0, 2, 2, 2);
    fdc_give(512, ramp);
    fdc_results();
    // Three reads, one for each former copy, would show a copy still holding old data: byte 5 must
    // be 0xA5, not 0x10 to 0x12.
    for (int i = 0; i < 3; i++) {
        read_cmd(0x46, 0, 0, 2, 2, 2);
        EXPECT_EQ(fdc_take_all()[5], ramp(5));
        fdc_results();
    }
}

TEST(Upd765, UnstableSectorReadsDifferentlyEachTime) {
    TestDisk d = plus3_disk(1, 1, 3);
    d.tracks[0].sectors[2].st1 = 0x20;
    d.tracks[0].sectors[2].st2 = 0x20;
    insert_disk(d.build());
    std::set<int> last;
    bytes first_read;
    for (int i = 0; i < 8; i++) {
        read_cmd(0x46, 0, 0, 3, 2, 3);
        bytes got = fdc_take_all();
        ASSERT_EQ(got.size(), 512u);
        if (i == 0) first_read = got;
        // Only the last byte may vary between reads; the 511 before it must match the first read.
        EXPECT_TRUE(std::equal(got.begin(), got.end() - 1, first_read.begin()));
        last.insert(got[511]);
        fdc_results();
    }
    // The changing byte must take at least three values in eight reads, so switching between two
    // is not enough.
    EXPECT_GT(last.size(), 2u);
    // Sector 1 (R < 2) is stable.
    d = plus3_disk(1, 1, 3);
    d.tracks[0].sectors[0].st1 = d.tracks[0].sectors[0].st2 = 0x20;
    insert_disk(d.build());
    for (int i = 0; i < 3; i++) {
        read_cmd(0x46, 0, 0, 1, 2, 1);
        EXPECT_EQ(fdc_take_all(), sector_bytes(0, 0, 1, 512));
        fdc_results();
    }
}

// The byte callback receives only an index, so the scan value of the current case reaches it
// through this global.
static uint8_t g_scan_value;
static uint8_t scan_byte_of(size_t i) { return (uint8_t)(g_scan_value ? g_scan_value : pattern(0, 0, 2, (int)i)); }

TEST(Upd765, ScanComparesTheCpuBytes) {
    struct Case {
        const char* what;
        int code;
        uint8_t value;  // 0: the sector's own bytes
        // Expected scan bits: 0x08 for an equal match, 0x04 for not satisfied, 0 for satisfied
        // without being equal.
        int st2;
        int sectors;    // sectors scanned
    } cases[] = {
        {"equal hit", 0x51, 0, 0x08, 1},
        {"don't care bytes", 0x51, 0xFF, 0x08, 1},
        {"equal miss runs to EOT", 0x51, 0x01, 0x04, 3},
        {"low or equal satisfied", 0x59, 0xFE, 0x00, 1},
        {"high or equal miss", 0x5D, 0xFE, 0x04, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TestDisk d = plus3_disk(1, 1, 4);
        // Sectors 2 to 4 get the same bytes, since the CPU side repeats sector 2's pattern for
        // each sector scanned.
        for (int r = 1; r < 4; r++) d.tracks[0].sectors[r].data = sector_bytes(0, 0, 2, 512);
        insert_disk(d.build());
        g_scan_value = k.value;
        // Starts at sector 2 and ends at 4 in steps of 1, so a scan that is never satisfied covers
        // three sectors.
        fdc_send({k.code, 0, 0, 0, 2, 2, 4, 0x2A, 1});
        int sectors = 0;
        while (fdc.phase == 1 && sectors < 10) {
            fdc_give(512, scan_byte_of);
            sectors++;
        }
        EXPECT_EQ(sectors, k.sectors);
        bytes r = fdc_results();
        EXPECT_EQ(r[2] & 0x0C, k.st2);
        EXPECT_EQ(fdc.flags & FDC_F_SCAN, 0);
    }
}
