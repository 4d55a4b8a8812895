// TR-DOS disk changes kept in a "-saved.trd" copy: a sector written through
// the controller marks the disk, the eject writes the copy (the original file
// is never written), an unchanged or read-only disk leaves no copy, and the
// newer copy is the one offered when the original is opened again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/util.h"
#include "disk/fdi.h"
#include "disk/saved.h"
#include "disk/wd1793.h"
#include "media/savefile.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes file_bytes(const std::string& path) {
    size_t n = 0;
    char* d = readfile(path.c_str(), &n);
    bytes b;
    if (d) b.assign(d, d + n), free(d);
    return b;
}

struct SavedCopy : ::testing::Test {
    std::string dir, trd, copy;
    bytes original;
    wd1793_t w{};
    void SetUp() override {
        char tmpl[] = "/tmp/orbelune_kept_XXXXXX";
        dir = mkdtemp(tmpl);
        trd = dir + "/game.trd";
        copy = dir + "/game-saved.trd";
        original.assign(655360, 0);
        for (size_t i = 0; i < original.size(); i++) original[i] = (uint8_t)(i / 256 + i % 7);
        ASSERT_TRUE(writefile(trd.c_str(), original.data(), original.size()));
        save_notify = [](const char*) {};
    }
    void TearDown() override {
        Reset1793(&w, fdd, 2);
        save_wait();
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }
    void insert(const std::string& path) {
        bytes b = file_bytes(path);
        disk_origin_pending(path.c_str(), basename_of(path.c_str()));
        ASSERT_EQ(LoadFDI_mem(&fdd[0], b.data(), b.size(), FDI_TRD), FDI_TRD);
        disk_origin_pending(nullptr, nullptr);
        Reset1793(&w, fdd, 0);
        Write1793(&w, WD_SYSTEM, 0x3C);  // drive A, side 0
    }
    // Writes logical sector 1 of track 0 (the second on the disk) through the controller.
    void write_sector(uint8_t fill) {
        Write1793(&w, WD_SECTOR, 2);
        ASSERT_EQ(Write1793(&w, WD_STATUS, 0xA0), 0x40);
        for (int i = 0; i < 256; i++) Write1793(&w, WD_DATA, fill);
        ASSERT_EQ(w.irq, 0x80);
    }
};

TEST_F(SavedCopy, WrittenSectorIsKeptOnEject) {
    insert(trd);
    EXPECT_EQ(fdd[0].modified, 0);
    write_sector(0x5A);
    EXPECT_EQ(fdd[0].modified, 1);
    fdi_eject(&fdd[0]);
    save_wait();
    EXPECT_EQ(file_bytes(trd), original) << "the original is never written";
    bytes want = original;
    memset(want.data() + 256, 0x5A, 256);
    EXPECT_EQ(file_bytes(copy), want);

    // The copy is newer: opening the original offers it.
    const char* offered = disk_newer_copy(trd.c_str());
    ASSERT_TRUE(offered);
    EXPECT_EQ(std::string(offered), copy);
    // Continuing from the copy and changing it again rewrites the same copy.
    insert(copy);
    write_sector(0x33);
    fdi_eject(&fdd[0]);
    save_wait();
    memset(want.data() + 256, 0x33, 256);
    EXPECT_EQ(file_bytes(copy), want);
    EXPECT_FALSE(is_file((dir + "/game-saved-saved.trd").c_str()));
}

// File times are coarse and a restore keeps them: a copy as old as the
// original counts when its content differs; an older or identical one does not.
TEST_F(SavedCopy, OfferedWhenNotOlderAndDifferent) {
    bytes changed = original;
    changed[300] ^= 0xFF;
    const struct { const char* what; long copy_age; bool differs; bool offered; } cases[] = {
        {"same time, changed", 0, true, true},
        {"same time, identical", 0, false, false},
        {"newer, changed", -5, true, true},
        {"older, changed", 5, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes& b = c.differs ? changed : original;
        ASSERT_TRUE(writefile(copy.c_str(), b.data(), b.size()));
        struct timespec t[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
        ASSERT_EQ(utimensat(AT_FDCWD, trd.c_str(), t, 0), 0);
        t[0].tv_sec = t[1].tv_sec = 1700000000 - c.copy_age;
        ASSERT_EQ(utimensat(AT_FDCWD, copy.c_str(), t, 0), 0);
        const char* offered = disk_newer_copy(trd.c_str());
        EXPECT_EQ(offered != nullptr, c.offered);
        if (offered) {
            EXPECT_EQ(std::string(offered), copy);
        }
    }
}

TEST_F(SavedCopy, UnchangedOrReadOnlyDiskLeavesNoCopy) {
    insert(trd);
    fdi_eject(&fdd[0]);
    save_wait();
    EXPECT_FALSE(is_file(copy.c_str())) << "nothing was written to the disk";
    EXPECT_EQ(disk_newer_copy(trd.c_str()), nullptr);

    ASSERT_EQ(chmod(trd.c_str(), 0444), 0);
    insert(trd);
    write_sector(0x11);
    fdi_eject(&fdd[0]);
    save_wait();
    EXPECT_FALSE(is_file(copy.c_str())) << "a read-only image is never saved";
}

TEST(SavedCopyName, NamesAndKinds) {
    auto name = [](const char* path, const char* member) { return std::string(disk_copy_name(path, member).data()); };
    EXPECT_EQ(name("/g/Game.DSK", "Game.DSK"), "/g/Game-saved.dsk");
    EXPECT_EQ(name("/g/x.scl", "x.scl"), "/g/x-saved.trd");
    EXPECT_EQ(name("/g/pack.zip", "side a.trd"), "/g/side a-saved.trd");
    EXPECT_EQ(name("/g/a-saved.dsk", "a-saved.dsk"), "/g/a-saved.dsk");
    EXPECT_EQ(name("/g/a.fdi", "a.fdi"), "") << "only DSK, TRD and SCL images get a copy";
    EXPECT_EQ(name("", "a.dsk"), "") << "a disk from memory has no file beside it";
}

}  // namespace
