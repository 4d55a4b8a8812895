// The audio step run once per T-state, the 44100 Hz stereo frame ring between
// the emulation and the host device, the waveform histories and the sample
// voices (disk noises, camera shutter, streamed music).
#pragma once
#include <stdint.h>
#include "app/config.h"
#include "sound/beeper.h"

#define AUDIO_RING 8192

// Per-T-state source levels: [0] beeper sample, [1..3] chip 1 channels A-C,
// [4..6] chip 2 channels A-C (TurboSound). Levels hold between updates.
extern float output[7];
// Mixed AY value, (chip 1 + chip 2) / 2, and the last value of each chip.
extern float ay_sample;
extern float ay_chip_sample[2];

// The frame ring: audio_write is the next frame to fill, audio_read the next
// to hand to the device. Filled = (audio_write - audio_read) mod AUDIO_RING.
extern float audio_mixed[AUDIO_RING][2];
extern int audio_write, audio_read;
// Waveform histories, indexed like the ring: beeper, chip 1 A-C, chip 2 A-C.
extern float audio_buffer1[AUDIO_RING], audio_buffer2[AUDIO_RING], audio_buffer3[AUDIO_RING],
    audio_buffer4[AUDIO_RING], audio_buffer5[AUDIO_RING], audio_buffer6[AUDIO_RING],
    audio_buffer7[AUDIO_RING];
// Statistics: this second's and total ring overruns (frame dropped because the
// ring was full) and underruns (device wanted more than the ring held).
extern int audio_overruns, audio_underruns;
extern uint64_t audio_overruns_total, audio_underruns_total;

// 0 while frames that will be rolled back run (run-ahead): the main loop
// clears and sets it, the mixer then queues nothing.
extern int do_audio;

struct voice_t {
    uint32_t voice_id;     // up to four ASCII letters, most significant first
    const float* samples;  // mono data at 22050 Hz, not owned
    uint32_t length;       // number of samples
    int32_t loops;         // passes still to play; 0 = free, -1 = forever
    double position;       // read position in samples
};
extern voice_t voice[4];

// One T-state of sound: beeper step, AY clocking, frame queueing. Inline, as
// it runs for every T-state: only the beeper countdown and the AY clock
// divider are done here; the work itself is out of line. The fast AY core
// ticks on every odd step of the 8-bit divider; its ticks are run in batches
// (every 16 steps, and before anything looks at the chip: a register write or
// a finished beeper sample), which gives the same results as ticking each one
// in its T-state. The accurate core renders on every 16th step.
extern uint8_t audio_step;     // divides the T-state clock for the AY cores
void audio_clock_ay(void);     // the AY work due at a 16th step
void audio_sample(void);       // a beeper sample fell due: finish and queue it
void audio_sync_ay(void);      // run the fast core's ticks due up to now
inline void sys_audio(void) {
    buzz.counter -= buzz.step;
    bool produced = buzz.counter <= 0;
    if (ZX >= 128 && (++audio_step & 15) == 0) audio_clock_ay();
    // The beeper sample is finished after the AY step; it reads only the
    // port 0xFE state, so the order does not change the result.
    if (produced) audio_sample();
}

// The machine runs the T-states in which sys_audio() would only count in one
// go: audio_quiet() is how many of the coming T-states have nothing else to
// do, audio_skip(n) counts n of them (n <= audio_quiet()); the T-state after
// them goes through sys_audio() again. Exactly as n calls of sys_audio().
// The fast AY core's 16th steps only bring its batch up to date, which the
// next beeper sample (or register write) does as well, so they do not count
// as work here.
inline int audio_quiet(void) {
    int q = buzz.counter > 0 ? (buzz.counter - 1) / buzz.step : 0;
    if (ZX >= 128 && ZX_AY != 1) {
        int a = 15 - (audio_step & 15);
        if (a < q) q = a;
    }
    return q;
}
inline void audio_skip(int n) {
    buzz.counter -= buzz.step * n;
    if (ZX >= 128) audio_step = (uint8_t)(audio_step + n);
}

// Append one frame to the ring (pushing to the device first when it is ready).
void audio_queue(const float* out, int divisor, float mono);
// Hand n frames from the ring to the device (and the capture hook).
void push_audio(int n);
// Next voice sample (sum of the active voices averaged); advances them by step.
float mix(float step);

void audio_init(void);   // open the device once at start-up
void audio_reset(void);  // ring = 4096 silent frames, histories cleared
void audio_quit(void);   // close the device

// Sample voices. play() takes the built-in clips "moto", "seek", "read", "cam";
// returns 1 when a slot took the request. play_stream() plays caller-owned
// samples (loops 0 stops that id).
int play(uint32_t id, int loops);
int play_stream(uint32_t id, const float* samples, uint32_t length, int loops);
voice_t* play_findvoice(uint32_t id);
void mixer_reset(void);

// Capture of everything handed towards the device: cb receives n interleaved
// stereo frames of 16-bit samples at 44100 Hz (2 * n values), in order, whether
// or not a device is open. Without a device the ring is drained into the hook
// whenever it holds 1024 frames; call audio_flush() at the end to hand over the
// rest. Pass null to stop capturing.
void audio_capture(void (*cb)(const int16_t* frames, int n));
void audio_flush(void);

// Machine set-up and reset helpers for the whole sound subsystem:
// sound_boot() builds the beeper and both AY chips for the clock zx_freq;
// sound_reset() restarts them silent, clears the voices and the ring.
void sound_boot(int zx_freq);
void sound_reset(void);

// Four-letter voice ids.
#define VOICE_ID(a, b, c, d) (((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d))
