// The Beta 128 disk interface as the port decoder reaches it.
#include "machine.h"
#include "../disk/wd1793.h"

uint8_t beta_read(int reg) { return Read1793(wd, reg); }
void beta_write(int reg, uint8_t value) { Write1793(wd, reg, value); }
void beta_reset(void) { Reset1793(wd); }
