// The built-in sample clips as WAV images (mono, 16-bit, 22050 Hz, 44-byte
// header): "moto" disk motor hum, "seek" head step, "read" head load,
// "cam" camera shutter. Synthesised once on first use.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The WAV image of a clip, or null for an unknown id.
const uint8_t* voice_wav(uint32_t id, size_t* size);
