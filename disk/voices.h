// Drive noises played through the mixer's sample voices.
#pragma once
#include <cstdint>

// Packs four-character names into big-endian 32-bit ids at compile time ("moto" becomes
// 0x6D6F746F) and declares the call that plays one.
constexpr uint32_t disk_voice(const char (&s)[5]) {
    return (uint32_t)(uint8_t)s[0] << 24 | (uint32_t)(uint8_t)s[1] << 16 | (uint32_t)(uint8_t)s[2] << 8 |
           (uint32_t)(uint8_t)s[3];
}
constexpr uint32_t VOICE_MOTO = disk_voice("moto");
constexpr uint32_t VOICE_SEEK = disk_voice("seek");
constexpr uint32_t VOICE_READ = disk_voice("read");

int play(uint32_t id, int loops);  // the sound mixer's (sound/mixer.h)
