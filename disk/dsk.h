// +3 disk images in the two DSK layouts ("MV - CPC" standard, "EXTENDED").
#pragma once
#include <cstddef>
#include <cstdint>

// Maps an image onto drive A. The bytes are copied once into a buffer the disk
// module keeps until the disk is ejected or replaced; every sector points into
// it, and writes by the controller change it in memory only. Returns 0 on
// success; 22 (no signature, or a track block without "Track-Info"), 23 (bad
// side count) or 24 (more than 29 sectors on a track) on failure, in which
// case drive A keeps the disk it had.
int dsk_load(const uint8_t* image, size_t length);

// Releases the image buffer (the controller reset calls it).
void dsk_release(void);

// The image bytes currently in drive A (null when none).
const uint8_t* dsk_image(size_t* length);
