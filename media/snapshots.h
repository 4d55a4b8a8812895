// Snapshot formats: SNA, Z80 (versions 1-3), SZX (ZXST) and SCR screens.
// Each loader takes a whole file image and writes straight into the machine;
// the media loader picks and boots the model first.
#pragma once
#include <stddef.h>
#include <stdint.h>

// 1 when loaded; 0 when len is none of 49179, 131103, 147487.
int sna_load(const uint8_t* data, size_t len);
// Loads a Z80 snapshot (the caller knows it is one); 1 when loaded, 0 when
// the image is too short to hold a header.
int z80_load(const uint8_t* data, size_t len);
// Whether the bytes can be a Z80 snapshot: a version 1 image that holds all
// 48 KiB, or a version 2/3 header of a known length followed by a page.
bool z80_plausible(const uint8_t* data, size_t len);
// Type 0 copies 49152 bytes, type 3 copies 16384; type 1 expands a version-1
// stream into 49152 bytes, type 4 a page into 16384 (dst cleared first for
// types 1 and 4). Never reads past src_len. Returns the bytes written.
size_t z80_unrle(int type, uint8_t* dst, const uint8_t* src, size_t src_len);
// Model for a Z80 header (16, 48, 128, 129, 200, 210, 300) or 0 when the
// hardware is not supported.
int z80_guess(const uint8_t* header, size_t len);
// T-states since the frame's interrupt for the T-state counter of a version
// 3 header (hi: the quarter of the frame, 3 just after the interrupt, then 0,
// 1, 2; lo: counts down from a quarter's length less one to 0 within it), in
// a frame of frame_len T-states. A low word past its quarter is taken as the
// quarter's first T-state; -1 when hi is not a quarter.
long z80_counter_tstates(uint16_t lo, uint8_t hi, int frame_len);
// 1 when the image starts with "ZXST" and is longer than 8 bytes.
int szx_load(const uint8_t* data, size_t len);
// 1 for a 6912-byte screen: shown with the CPU halted.
int scr_load(const uint8_t* data, size_t len);
