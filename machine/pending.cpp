// Stand-ins for functions other modules supply; their real definitions
// replace these at link time.
#include <cstdint>
#include "machine.h"

// Media loader (media/).
[[gnu::weak]] void eject(int) {}
// RZX replay (media/): no replay running.
[[gnu::weak]] int rzx = 0;
[[gnu::weak]] void RZX_tick(void) {}
[[gnu::weak]] uint8_t rzx_port_read(void) { return 0xFA; }
