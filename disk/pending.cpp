// Stand-ins for functions other modules supply.
#include <cstdint>

// The sound mixer (sound/) supplies the real sample-voice player.
[[gnu::weak]] int play(uint32_t, int) { return 0; }
