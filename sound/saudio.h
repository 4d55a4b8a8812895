// Push-mode PCM output device. The program above provides it (the desktop
// build: ALSA, sound/output_alsa.h) by filling `saudio_output`; with no device
// installed, headless programs run silently (not valid, every push skipped).
#pragma once

struct saudio_desc {
    int sample_rate;    // requested frames per second
    int num_channels;   // requested channels (interleaved floats)
    int buffer_frames;  // device period in frames
    int packet_frames;  // granularity of pushes
    int num_packets;    // queued packets beyond the device period
};

// The device: one function for each call below; null members, no device.
struct saudio_device {
    bool (*setup)(const saudio_desc* desc);
    bool (*isvalid)(void);
    int (*sample_rate)(void);
    int (*channels)(void);
    int (*expect)(void);
    int (*push)(const float* frames, int num_frames);
    void (*shutdown)(void);
};
extern saudio_device saudio_output;

bool saudio_setup(const saudio_desc* desc);
bool saudio_isvalid(void);
int saudio_sample_rate(void);  // granted rate (0 when not valid)
int saudio_channels(void);     // granted channels (0 when not valid)
int saudio_expect(void);       // frames the device can take now
int saudio_push(const float* frames, int num_frames);  // frames taken
void saudio_shutdown(void);
