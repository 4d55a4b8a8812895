// What the debugger costs the machine: the busy 48K program of the machine
// benchmark run for 1,500 frames through the debugger's frame runner with
// nothing set, with one breakpoint that is never reached, with one in the
// program's inner loop whose hit count is never reached, with a memory
// watch (each instruction's cycles worked out on a copy of the CPU) and with
// the trace of every instruction into a file. Prints the ratio to real
// time of each and checks that the runs end with the same machine.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "app/util.h"
#include "machine/machine.h"
#include "sound/mixer.h"
#include "tools/debug_engine.h"

static void poke(uint16_t addr, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
        MEMw[addr >> 14][addr & 0x3FFF] = b;
        addr++;
    }
}

static void setup(void) {
    ZX_ULAPLUS = 0;
    memset(mem, 0, 8 * 0x4000);
    boot(48, 1);
    palette_use(0, 0);
    for (int a = 0; a < 768; a++) MEMw[1][0x1800 + a] = uint8_t(a * 7);
    poke(0x8000, {0xFB, 0x21, 0x00, 0x40, 0x01, 0x00, 0x18, 0x7E, 0x2F, 0x77, 0x23, 0xE6, 0x17, 0xD3,
                  0xFE, 0x0B, 0x78, 0xB1, 0x20, 0xF3, 0x01, 0xFD, 0xFF, 0x3E, 0x08, 0xED, 0x79,
                  0x06, 0xBF, 0xED, 0x79, 0x18, 0xDD});
    for (int a = 0x9200; a <= 0x9300; a++) poke(uint16_t(a), {0x90});
    poke(0x9090, {0xF5, 0xE5, 0x2A, 0x00, 0x91, 0x23, 0x22, 0x00, 0x91, 0xE1, 0xF1, 0xFB, 0xED, 0x4D});
    cpu.SP = 0x7F00;
    cpu.I = 0x92;
    cpu.IM = 2;
    pins = z80_prefetch(&cpu, 0x8000);
}

static uint32_t run(const char* name, int frames) {
    setup();
    uint64_t t0 = time_ns();
    for (int f = 0; f < frames; f++)
        while (!dbg_run_frame(0, 1)) dbg_continue();
    double wall = double(time_ns() - t0) / 1e9;
    double ratio = double(frames) * frame_length() / ZX_FREQ / wall;
    uint32_t state = crc32(crc32(0, mem, 8 * 0x4000), &cpu.PC, sizeof cpu - offsetof(z80_t, PC));
    printf("%-28s %d frames: %.3f s wall, ratio=%.1f (state %08x)\n", name, frames, wall, ratio, state);
    return state;
}

int main(int argc, char** argv) {
    int frames = argc > 1 ? atoi(argv[1]) : 1500;
    if (frames < 1) frames = 1500;
    dbg_enable(true);
    run("(warming up)", frames / 10 > 0 ? frames / 10 : 1);
    uint32_t none = run("nothing set", frames);
    dbg_break_set(0x0000);  // never reached: the program runs in RAM with IM 2
    uint32_t one = run("one breakpoint", frames);
    dbg_clear();
    dbg_break_set(0x8007, 4000000000u);  // in the fill loop, its hit count never reached
    uint32_t passed = run("one breakpoint passed often", frames);
    dbg_clear();
    dbg_watch(0x5C00, 0x5C01, DBG_WRITE);
    uint32_t watched = run("one memory watch", frames);
    dbg_clear();
    if (dbg_trace_open("/tmp/orbelune_debugger_bench.trace")) {
        dbg_trace_on(true);
        run("trace (a tenth of the frames)", frames / 10 > 0 ? frames / 10 : 1);
        dbg_trace_close();
        remove("/tmp/orbelune_debugger_bench.trace");
    }
    bool same = one == none && passed == none && watched == none;
    printf("the runs %s\n", same ? "end with the same machine" : "DIFFER");
    return same ? 0 : 1;
}
