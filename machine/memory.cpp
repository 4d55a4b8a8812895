// Memory map and paging: RAM banks, ROM image, scratch page and the paging ports.
#include "machine.h"
#include "../disk/upd765.h"
#include "../sound/mixer.h"

static uint8_t mem_buffer[256 * 1024];
static uint8_t rom_buffer[64 * 1024];
static uint8_t dum_buffer[16 * 1024];

uint8_t* mem = mem_buffer;
uint8_t* rom = rom_buffer;
uint8_t* dum = dum_buffer;
uint8_t* MEMr[4];
uint8_t* MEMw[4];
uint8_t page128 = 0x20;
uint8_t page2a = 0x80;

static inline uint8_t* bank(int n) { return mem + n * 0x4000; }

void memory_alloc(void) {
    // The buffers live for the whole run; re-booting keeps their contents,
    // as the real machines keep RAM across a reset.
    mem = mem_buffer;
    rom = rom_buffer;
    dum = dum_buffer;
}

int memory_rom_number(void) {
    int n = (page128 >> 4) & 1;
    if (ZX >= 210 && (page2a & 5) == 4) n += 2;
    return n;
}

void config(int model) {
    issue2 = 1;
    page128 = 0x20;
    page2a = 0x80;
    nextkey = 0;
    ZX_TS = 69888;
    ZX_FREQ = 3500000;

    MEMr[0] = rom;
    MEMr[1] = bank(5);
    MEMr[2] = dum;
    MEMr[3] = dum;
    MEMw[0] = dum;
    MEMw[1] = bank(5);
    MEMw[2] = bank(2);
    MEMw[3] = bank(0);

    if (model >= 48) {
        issue2 = 0;
        MEMr[2] = bank(2);
        MEMr[3] = bank(0);
    }
    if (model >= 128) {
        page128 = 0;
        port_0x7ffd(0);
        if (ZX_PENTAGON) {
            ZX_TS = 71680;
            ZX_FREQ = 3500000;
        } else {
            ZX_TS = 70908;
            ZX_FREQ = 3546894;
        }
    }
    if (model >= 210) {
        page2a = 0;
        port_0x1ffd(0);
    }
    if (model < 128 && ZX_PENTAGON) ZX_TS = 71680;
    floating_bus = nullptr;
}

void port_0x7ffd(uint8_t v) {
    if (ZX < 128 || (page128 & 0x20)) return;
    page128 = v;
    if (ZX >= 210 && (page2a & 1)) return;  // special configuration: map unchanged
    MEMr[3] = MEMw[3] = bank(v & 7);
    int romno = ((ZX >= 210 && (page2a & 5) == 4) ? 2 : 0) + ((v & 0x10) ? 1 : 0);
    MEMr[0] = rom + romno * 0x4000;
}

// The lock of 0x7FFD (bit 5) holds this latch too.
void port_0x1ffd(uint8_t v) {
    if (ZX < 210 || (page128 & 0x20)) return;
    page2a = v;
    if (v & 1) {
        static const uint8_t special[4][4] = {
            {0, 1, 2, 3}, {4, 5, 6, 7}, {4, 5, 6, 3}, {4, 7, 6, 3}};
        const uint8_t* m = special[(v >> 1) & 3];
        for (int i = 0; i < 4; i++) MEMr[i] = MEMw[i] = bank(m[i]);
    } else {
        // Re-applying 0x7FFD picks up the high ROM bit; while 0x7FFD is locked the
        // re-application is refused and pages 0 and 3 keep what they had.
        port_0x7ffd(page128);
        MEMr[1] = MEMw[1] = bank(5);
        MEMr[2] = MEMw[2] = bank(2);
        MEMw[0] = dum;
    }
    if (ZX == 300) {
        fdc_motor(v & 8 ? 1 : 0);
        play(0x6D6F746F /* "moto" */, (v & 8) ? 10 : 0);
    }
}
