// Defaults for state other modules own; their real definitions replace these.
#include <stdint.h>

[[gnu::weak]] uint8_t spk;       // machine: last port 0xFE write
[[gnu::weak]] uint8_t ear;       // machine: tape level of the last port 0xFE read
[[gnu::weak]] int lightgun(void) { return 0; }          // machine: light phaser sees light
[[gnu::weak]] int lightgun_trigger(void) { return 0; }  // host input: phaser trigger held
