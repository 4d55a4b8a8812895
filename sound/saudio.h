// Push-mode PCM output device. The desktop build implements it over ALSA
// (sound/output_alsa.cpp); the core carries silent defaults, so headless
// programs run with no device (not valid, every push skipped).
#pragma once

struct saudio_desc {
    int sample_rate;    // requested frames per second
    int num_channels;   // requested channels (interleaved floats)
    int buffer_frames;  // device period in frames
    int packet_frames;  // granularity of pushes
    int num_packets;    // queued packets beyond the device period
};

bool saudio_setup(const saudio_desc* desc);
bool saudio_isvalid(void);
int saudio_sample_rate(void);  // granted rate (0 when not valid)
int saudio_channels(void);     // granted channels (0 when not valid)
int saudio_expect(void);       // frames the device can take now
int saudio_push(const float* frames, int num_frames);  // frames taken
void saudio_shutdown(void);
