// The floppy controller's share of the T-state loop: fdc_tick(1) once per
// T-state while idle and while a sector transfer waits for the CPU, plus a
// CPU-paced read of whole tracks. Prints each as a ratio to real time (one
// emulated second = 3,546,900 T-states on the +3).
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/util.h"
#include "disk/dsk.h"
#include "disk/upd765.h"

static const uint64_t TSTATES = 3546900ull * 20;  // 20 emulated seconds

static std::vector<uint8_t> make_disk(void) {
    std::vector<uint8_t> img(256 + 40 * (256 + 9 * 512), 0);
    memcpy(img.data(), "MV - CPCEMU Disk-File\r\n", 23);
    img[0x30] = 40, img[0x31] = 1;
    img[0x32] = (256 + 9 * 512) & 0xFF, img[0x33] = (256 + 9 * 512) >> 8;
    for (int t = 0; t < 40; t++) {
        uint8_t* b = &img[256 + t * (256 + 9 * 512)];
        memcpy(b, "Track-Info\r\n", 12);
        b[0x14] = 2, b[0x15] = 9;
        for (int k = 0; k < 9; k++) b[0x18 + 8 * k] = (uint8_t)t, b[0x1A + 8 * k] = (uint8_t)(k + 1), b[0x1B + 8 * k] = 2;
    }
    return img;
}

static void report(const char* what, uint64_t ns, uint64_t tstates) {
    double emulated = tstates / 3546900.0;
    printf("%-40s %8.1f x real time\n", what, emulated / (ns / 1e9));
}

int main() {
    std::vector<uint8_t> img = make_disk();
    fdc_reset();
    if (dsk_load(img.data(), img.size())) return 1;
    fdc_motor(1);

    uint64_t t0 = time_ns();
    for (uint64_t i = 0; i < TSTATES; i++) {
        fdc_tick(1);
        asm volatile("" ::: "memory");  // as in the frame loop, the state may change between T-states
    }
    report("fdc_tick idle", time_ns() - t0, TSTATES);

    // A read the CPU never serves: the controller times out and moves the
    // bytes itself, command after command.
    uint64_t sink = 0;
    t0 = time_ns();
    for (uint64_t i = 0; i < TSTATES; i++) {
        if (fdc.phase == 0)
            for (int b : {0x46, 0, 0, 0, 1, 2, 9, 0x2A, 0xFF}) fdc_write_data((uint8_t)b);
        else if (fdc.phase == 2)
            sink += fdc_read_data();
        fdc_tick(1);
    }
    report("fdc_tick during overrunning reads", time_ns() - t0, TSTATES);

    // Whole tracks read as fast as the CPU can: 32 T-states per byte, the
    // pace of the +3 ROM's INI loop.
    uint64_t bytes = 0;
    t0 = time_ns();
    for (int pass = 0; pass < 40; pass++)
        for (int t = 0; t < 40; t++) {
            for (int b : {0x0F, 0, t}) fdc_write_data((uint8_t)b);
            for (int b : {0x46, 0, t, 0, 1, 2, 9, 0x2A, 0xFF}) fdc_write_data((uint8_t)b);
            while (fdc.phase == 1) {
                for (int k = 0; k < 32; k++) fdc_tick(1);
                sink += fdc_read_status();
                sink += fdc_read_data();
                bytes++;
            }
            while (fdc.phase == 2) sink += fdc_read_data();
        }
    report("CPU-paced track reads", time_ns() - t0, bytes * 32);
    return sink == 42 ? 2 : 0;
}
