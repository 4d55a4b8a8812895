// The mixer's calls to the output device; without one, no device is present.
#include "sound/saudio.h"

// Forwards each call through a table of function pointers that starts out all null. Every wrapper
// tests its own pointer, so before a device is installed the calls return false or 0 and shutdown
// does nothing.
saudio_device saudio_output;

bool saudio_setup(const saudio_desc* d) { return saudio_output.setup && saudio_output.setup(d); }
bool saudio_isvalid(void) { return saudio_output.isvalid && saudio_output.isvalid(); }
int saudio_sample_rate(void) { return saudio_output.sample_rate ? saudio_output.sample_rate() : 0; }
int saudio_channels(void) { return saudio_output.channels ? saudio_output.channels() : 0; }
int saudio_expect(void) { return saudio_output.expect ? saudio_output.expect() : 0; }
int saudio_push(const float* f, int n) { return saudio_output.push ? saudio_output.push(f, n) : 0; }
void saudio_shutdown(void) {
    if (saudio_output.shutdown) saudio_output.shutdown();
}
