// Saving: the main thread's share of a save (block appended, write queued)
// against the background write itself, for a save tape growing by 48 KB
// blocks; and the MIC decoder's cost, a loop of port 0xFE writes with the MIC
// bit steady and with it toggling. Prints times and ratios to real time.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <vector>
#include "tape/mic.h"
#include "media/savefile.h"
#include "machine/machine.h"
#include "app/config.h"
#include "app/util.h"

static double ratio_of(uint8_t xor_mask, int frames) {
    boot(48, 0);
    for (int f = 0; f < 100; f++) frame(-1, 1);
    // DI; LD C,0; loop: LD A,C; XOR mask; LD C,A; OUT (0xFE),A; JR loop
    const uint8_t prog[] = {0xF3, 0x0E, 0x00, 0x79, 0xEE, xor_mask, 0x4F, 0xD3, 0xFE, 0x18, 0xF8};
    memcpy(mem + 2 * 0x4000, prog, sizeof prog);
    z80_prefetch(&cpu, 0x8000);
    pins = 0;
    uint64_t t0 = time_ns();
    for (int f = 0; f < frames; f++) frame(-1, 1);
    double wall = (time_ns() - t0) / 1e9;
    return (double)frames * frame_length() / ZX_FREQ / wall;
}

int main() {
    save_notify = [](const char*) {};
    char dir[] = "/tmp/orbelune-savebench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    ZX_FOLDER = dir;
    std::vector<uint8_t> block(49154, 0x55);
    double worst_main = 0, worst_write = 0, worst_append = 0;
    for (int i = 0; i < 20; i++) {
        uint64_t t0 = time_ns();
        tape_save_block(block.data(), block.size());
        double append_ms = (time_ns() - t0) / 1e6;
        if (append_ms > worst_append) worst_append = append_ms;
        tape_save_flush(0);
        double main_ms = (time_ns() - t0) / 1e6;
        save_wait();
        double write_ms = (time_ns() - t0) / 1e6;
        if (main_ms > worst_main) worst_main = main_ms;
        if (write_ms > worst_write) worst_write = write_ms;
    }
    printf("save tape of 20 x 48 KB blocks: main thread at most %.3f ms per save (%.3f ms of it appending), "
           "background write at most %.2f ms\n", worst_main, worst_append, worst_write);
    unlink(tape_save_path());
    rmdir(dir);
    ratio_of(0x10, 200);   // warm-up
    double steady = ratio_of(0x10, 1000), toggling = ratio_of(0x18, 1000), steady2 = ratio_of(0x10, 1000);
    if (steady2 < steady) steady = steady2;
    printf("port 0xFE loop, MIC steady: ratio=%.2f; MIC toggling every write: ratio=%.2f\n", steady, toggling);
    return 0;
}
