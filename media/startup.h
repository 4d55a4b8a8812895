// Start-up snapshots: the machine just after the ROM was told to load from
// tape (LOAD "" or LOAD "" CODE) or to boot a disk. They are built at run
// time, once per model and ROM set, by booting the model's ROM and typing the
// command, and kept as Z80 version-3 images that z80_load restores.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum startup_kind { STARTUP_BAS, STARTUP_BIN, STARTUP_PLUS3, STARTUP_TRDOS, STARTUP_KINDS };

// The image for the running model (ZX, ZX_PENTAGON) or null when none can be
// made (for example without a TR-DOS ROM). Builds it when missing; building
// runs the machine, so callers boot the model again afterwards.
const uint8_t* startup_image(int kind, size_t* len);
// 1 when the image was made (or found impossible) for the running model and
// the ROM images it has booted with.
int startup_ready(int kind);
// Forgets every built image (after the ROM slots changed).
void startup_forget(void);
// Writes the running machine as an uncompressed Z80 version-3 image.
size_t z80_save(uint8_t* out, size_t cap);
// Runs single T-states up to the next instruction boundary (before a snapshot).
void startup_to_boundary(void);
// Wall time spent building, per model, for the benchmark (nanoseconds).
extern uint64_t startup_build_ns;
// Restores the image for the running model with z80_load (and the TR-DOS
// paging the Z80 format cannot hold). 0 when there is none.
int startup_restore(int kind);
