// A bare Z80 system for the CPU tests: flat 64 KiB of RAM, ports answered by
// a callback, and the bus transaction performed the way the machine does it.
#pragma once
#include <stdint.h>
#include <string.h>
#include "machine/z80.h"

struct TestBus {
    uint8_t mem[65536];
    // Port read result (default: 0xFF) and port write sink.
    uint8_t (*in)(TestBus*, uint16_t port) = nullptr;
    void (*out)(TestBus*, uint16_t port, uint8_t v) = nullptr;
    uint8_t int_vector = 0xFF;  // byte placed on the bus by an interrupt acknowledge
    void* user = nullptr;

    TestBus() { memset(mem, 0, sizeof mem); }

    uint64_t transact(uint64_t pins) {
        uint16_t a = Z80_GET_ADDR(pins);
        if (pins & Z80_MREQ) {
            if (pins & Z80_RD) pins = Z80_SET_DATA(pins, mem[a]);
            else if (pins & Z80_WR) mem[a] = Z80_GET_DATA(pins);
        } else if (pins & Z80_IORQ) {
            if (pins & Z80_M1) pins = Z80_SET_DATA(pins, int_vector);
            else if (pins & Z80_RD) pins = Z80_SET_DATA(pins, in ? in(this, a) : 0xFF);
            else if (pins & Z80_WR) { if (out) out(this, a, Z80_GET_DATA(pins)); }
        }
        return pins;
    }
};
