// Stand-ins for functions other modules supply; their real definitions
// replace these at link time.
#include <cstdint>
#include "machine.h"
#include "../data/roms.h"

// Beta 128 interface (disk/): no controller attached yet.
[[gnu::weak]] uint8_t beta_read(int) { return 0xFF; }
[[gnu::weak]] void beta_write(int, uint8_t) {}
[[gnu::weak]] void beta_reset(void) {}
[[gnu::weak]] void beta_create(void) {}
// TR-DOS ROM (disk/ may supply a user override).
[[gnu::weak]] const uint8_t* trdos_rom(void) { return builtin_romtrdos; }
// Media loader (media/).
[[gnu::weak]] void eject(int) {}
// RZX replay (media/): no replay running.
[[gnu::weak]] int rzx = 0;
[[gnu::weak]] void RZX_tick(void) {}
[[gnu::weak]] uint8_t rzx_port_read(void) { return 0xFA; }
