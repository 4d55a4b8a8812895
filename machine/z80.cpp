// Z80 core (placeholder bodies until the step table lands).
#include "z80.h"
#include <string.h>

const uint8_t _z80_szp_flags[256] = {0};
void z80_init(z80_t* c) { memset(c, 0, sizeof *c); }
void z80_reset(z80_t* c) { z80_init(c); }
uint64_t z80_prefetch(z80_t* c, uint16_t pc) { c->PC = pc; c->decode_step = 0; return 0; }
bool z80_opdone(z80_t* c) { return (c->last_pins & (Z80_M1 | Z80_RD)) == (Z80_M1 | Z80_RD) && !c->prefix_pending; }
uint64_t z80_tick(z80_t*, uint64_t pins) { return pins; }
void z80_quickreset(int) {}
[[gnu::weak]] int rom_patch_trap(void) { return 0; }
