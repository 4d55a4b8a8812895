// Memory map and paging of the Spectrum family.
// The Z80 sees four 16 KiB pages; each has a read and a write pointer into the
// RAM banks, the ROM image or a scratch page. The 128K family pages through port
// 0x7FFD, the +2A/+3 also through 0x1FFD.
#pragma once
#include <cstdint>

extern uint8_t* mem;      // RAM: bank n at n * 0x4000 (256 KiB, the rest spare)
extern uint8_t* rom;      // ROM image of the model: ROM 0..3 at 0, 0x4000, 0x8000, 0xC000
extern uint8_t* dum;      // scratch page: takes ROM writes, serves missing RAM
extern uint8_t* MEMr[4];  // read blocks of pages 0..3
extern uint8_t* MEMw[4];  // write blocks of pages 0..3
extern uint8_t page128;   // last 0x7FFD value: bank, screen, ROM select, lock
extern uint8_t page2a;    // last 0x1FFD value (+2A/+3), 0x80 elsewhere

// (Re)allocates the three buffers; existing contents are kept.
void memory_alloc(void);
// Initial map, paging state, keyboard issue and the timing constants of a model.
void config(int model);
void port_0x7ffd(uint8_t value);
void port_0x1ffd(uint8_t value);

// The ROM number paged at 0x0000 by the paging registers (not the Pentagon's
// automatic TR-DOS paging).
int memory_rom_number(void);
// The 16 KiB bank that the video shows (5, or 7 with page128 bit 3).
static inline uint8_t* memory_screen(void) { return mem + ((page128 & 8) ? 7 : 5) * 0x4000; }
