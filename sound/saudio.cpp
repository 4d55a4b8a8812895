// No-device defaults; the ALSA layer of the desktop build replaces them.
#include "sound/saudio.h"

[[gnu::weak]] bool saudio_setup(const saudio_desc*) { return false; }
[[gnu::weak]] bool saudio_isvalid(void) { return false; }
[[gnu::weak]] int saudio_sample_rate(void) { return 0; }
[[gnu::weak]] int saudio_channels(void) { return 0; }
[[gnu::weak]] int saudio_expect(void) { return 0; }
[[gnu::weak]] int saudio_push(const float*, int) { return 0; }
[[gnu::weak]] void saudio_shutdown(void) {}
