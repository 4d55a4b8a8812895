// Bare Z80 core speed: a fixed instruction mix on flat 64 KiB of RAM with the
// bus transaction done between ticks, as the machine does it. Prints million
// T-states per second and the ratio to a real 3.5 MHz Z80.
//
// The mix: when zexdoc.com is present, its first test (16-bit ADC/SBC with a
// CRC over every result) runs for a fixed number of T-states; otherwise a
// built-in loop of loads, ALU, stack, indexed and block instructions.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include "machine/z80_run.h"

static uint8_t mem[65536];
static z80_t c;

// The harness: a T-state budget and flat memory; I/O reads return 0xFF.
struct flat_bus {
    uint64_t left;
    bool tick(uint64_t&) { return left-- != 0; }
    uint64_t bus(uint64_t pins) {
        if (pins & Z80_MREQ) {
            if (pins & Z80_RD) pins = Z80_SET_DATA(pins, mem[Z80_GET_ADDR(pins)]);
            else if (pins & Z80_WR) mem[Z80_GET_ADDR(pins)] = Z80_GET_DATA(pins);
        } else if (pins & Z80_IORQ) {
            if (pins & Z80_RD) pins = Z80_SET_DATA(pins, 0xFF);
        }
        return pins;
    }
};

static double now(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Built-in loop (assembled by hand):
//   0100: LD SP,0xF000 ; LD IX,0x8000 ; LD HL,0x9000 ; LD DE,0xA000
//   loop: LD BC,0x0010 ; LDIR ; LD A,(IX+3) ; ADD A,(HL) ; LD (IX+4),A ; INC (HL)
//         PUSH HL ; POP DE ; EX DE,HL ; SBC HL,DE ; RLC B ; BIT 3,(IX+1)
//         LD HL,0x9000 ; LD DE,0xA000 ; DJNZ $ ; OUT (0xFE),A ; IN A,(0xFE) ; JP loop
static const uint8_t builtin[] = {
    0x31, 0x00, 0xF0, 0xDD, 0x21, 0x00, 0x80, 0x21, 0x00, 0x90, 0x11, 0x00, 0xA0,
    0x01, 0x10, 0x00, 0xED, 0xB0, 0xDD, 0x7E, 0x03, 0x86, 0xDD, 0x77, 0x04, 0x34,
    0xE5, 0xD1, 0xEB, 0xED, 0x52, 0xCB, 0x00, 0xDD, 0xCB, 0x01, 0x5E,
    0x21, 0x00, 0x90, 0x11, 0x00, 0xA0, 0x10, 0xFE, 0xD3, 0xFE, 0xDB, 0xFE, 0xC3, 0x0D, 0x01,
};

int main(int argc, char** argv) {
    // T-states to run; an optional argument gives another count (for profiling runs).
    uint64_t total = 2000000000ull;
    if (argc > 1 && strtoull(argv[1], nullptr, 10) > 0) total = strtoull(argv[1], nullptr, 10);
    const char* mix = "built-in loop";
    FILE* f = fopen(ORBELUNE_SHARED_DIR "/conformance/z80/zexdoc.com", "rb");
    if (f) {
        size_t n = fread(mem + 0x100, 1, 0xF000, f);
        fclose(f);
        if (n > 0) {
            mix = "zexdoc first test";
            const uint8_t bdos[] = {0xC3, 0x00, 0xFF};  // CALL 5 -> 0xFF00: RET
            memcpy(mem + 5, bdos, sizeof bdos);
            mem[0xFF00] = 0xC9;
        }
    } else {
        memcpy(mem + 0x100, builtin, sizeof builtin);
    }
    z80_init(&c);
    z80_prefetch(&c, 0x0100);
    c.SP = 0xFF00;
    uint64_t pins = 0;
    double t0 = now();
    flat_bus sys{total};
    pins = z80_run(&c, pins, sys);
    double dt = now() - t0;
    double mts = total / dt / 1e6;
    printf("z80 core (%s): %.0f million T-states/s, %.1f x a 3.5 MHz Z80 (%llu instructions)\n", mix, mts,
           mts / 3.5, (unsigned long long)c.instruction_count);
    return 0;
}
