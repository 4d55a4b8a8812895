// Weak stand-in for the machine's CPU record until machine/ defines the real
// global `cpu` (the machine module supplies it).
#include "z80.h"

[[gnu::weak]] z80_t cpu;
