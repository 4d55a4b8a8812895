/*
 * Collects beeper and AY levels into finished stereo frames, holds them in a ring, and adds the
 * sample voices only when frames leave it. audio_clock_ay and audio_sync_ay bring the chip values
 * up to date, audio_sample finishes a frame, and audio_queue first pushes older frames to the
 * device and then stores the new one. push_audio is the one place where voices advance, so their
 * pace follows the frames drained, with or without a device. audio_init ends with audio_reset,
 * since the ring needs its silent lead before frames are queued.
 */
#include "sound/mixer.h"
#include "sound/ay.h"
#include "sound/ayumi.h"
#include "sound/beeper.h"
#include "sound/saudio.h"
#include "sound/voices.h"
#include "app/config.h"
#include "app/util.h"
#include <math.h>
#include <stdlib.h>
#include <string.h>

float output[7];
float ay_sample;
float ay_chip_sample[2];

float audio_mixed[AUDIO_RING][2];
int audio_write, audio_read;
int do_audio = 1;
float audio_buffer1[AUDIO_RING], audio_buffer2[AUDIO_RING], audio_buffer3[AUDIO_RING],
    audio_buffer4[AUDIO_RING], audio_buffer5[AUDIO_RING], audio_buffer6[AUDIO_RING],
    audio_buffer7[AUDIO_RING];
int audio_overruns, audio_underruns;
uint64_t audio_overruns_total, audio_underruns_total;
voice_t voice[4];

static float* const audio_buffers[7] = {audio_buffer1, audio_buffer2, audio_buffer3, audio_buffer4,
                                        audio_buffer5, audio_buffer6, audio_buffer7};
static bool audio_valid;      // device open with the wanted format
uint8_t audio_step;
static uint64_t audio_stats_ns;
static void (*audio_capture_cb)(const int16_t*, int);

// Adding AUDIO_RING keeps the remainder non-negative after the write index wraps: write 10, read
// 8190 gives 12. Equal indices mean empty, so the ring holds at most 8191 frames.
static inline int audio_filled(void) { return (audio_write - audio_read + AUDIO_RING) % AUDIO_RING; }

// The divider step up to which the fast core has been ticked.
static uint8_t ay_synced_step;

void audio_sync_ay(void) {
    if (ZX < 128 || ZX_AY != 1) {
        // Without the fast core the marker still follows the divider, so switching to it later
        // does not replay old steps.
        ay_synced_step = audio_step;
        return;
    }
    // The 8-bit subtraction survives the wrap: from 250 to 4 is 10 steps. It holds only while
    // syncs are less than 256 steps apart.
    uint8_t from = ay_synced_step, n = (uint8_t)(audio_step - from);
    if (!n) return;
    ay_synced_step = audio_step;
    // Ticks fall on the odd steps among from + 1 .. from + n.
    int ticks = (from & 1) ? n / 2 : (n + 1) / 2;
    bool fresh = ay38910_run(&ay[0], ticks, &output[1]);
    if (ZX_TURBOSOUND) fresh |= ay38910_run(&ay[1], ticks, &output[4]);
    // The chip values change only when a core makes a sample.
    if (fresh) {
        ay_chip_sample[0] = ay[0].sample;
        ay_chip_sample[1] = ZX_TURBOSOUND ? ay[1].sample : ay_chip_sample[0];
        ay_sample = (ay_chip_sample[0] + ay_chip_sample[1]) * 0.5f;
    }
}

void audio_clock_ay(void) {
    switch (ZX_AY) {
    case 0:
        ay_sample = ay_chip_sample[0] = ay_chip_sample[1] = 0;
        break;
    case 1:
        audio_sync_ay();
        return;
    case 2:
        ayumi_process(&ayumi[0], &output[1]);
        ayumi_remove_dc(&ayumi[0]);
        ay_chip_sample[0] = (float)((ayumi[0].left + ayumi[0].right) * 0.5 * 2);
        if (ZX_TURBOSOUND) {
            ayumi_process(&ayumi[1], &output[4]);
            ayumi_remove_dc(&ayumi[1]);
            ay_chip_sample[1] = (float)((ayumi[1].left + ayumi[1].right) * 0.5 * 2);
        } else {
            // With one chip its value is copied, so the average below leaves the level unchanged
            // instead of halving it.
            ay_chip_sample[1] = ay_chip_sample[0];
        }
        ay_sample = (ay_chip_sample[0] + ay_chip_sample[1]) * 0.5f;
        break;
    default:
        break;
    }
    ay_synced_step = audio_step;
}

// A beeper sample fell due: finish it and queue the frame.
void audio_sample(void) {
    // The chips and the beeper advance even when do_audio is 0; only the queueing is skipped.
    audio_sync_ay();
    beeper_boundary(&buzz);
    if (!do_audio) return;
    output[0] = buzz.sample;
    float g = ZX_AY ? 0.98f : 0.0f;
    float mono = (buzz.sample * 0.75f + ay_sample * 0.25f) * g;
    // The divisor is 2 for an odd ZX and 1 for an even one; it scales only the stereo channel
    // sums.
    audio_queue(output, (ZX & 1) + 1, mono);
}

void audio_queue(const float* out, int divisor, float mono) {
    if (audio_valid) {
        int n = saudio_expect();
        if (n > 0) {
            // Strictly more than n, so a device push never empties the ring. Otherwise nothing is
            // pushed and the frames wait for a later call.
            if (audio_filled() > n) {
                push_audio(n);
            } else {
                audio_underruns++;
                audio_underruns_total++;
            }
        }
    } else if (audio_filled() >= 1024) {
        // No device: drain the ring anyway (to the capture, if any), so the
        // sample voices keep their pace and end when they should.
        push_audio(audio_filled());
    }
    // When the ring is full the new frame is dropped, waveform histories included; the queued ones
    // stay untouched.
    if ((audio_write + 1) % AUDIO_RING == audio_read) {
        audio_overruns++;
        audio_overruns_total++;
    } else {
        float* f = audio_mixed[audio_write];
        f[0] = f[1] = mono;
        if (ZX_STEREO) {
            // One channel goes left, one right and the third to both at half weight. Dividing by
            // 1.5 keeps full scale: (1 + 0.5) / 1.5 = 1.
            float a = (out[1] + out[4]) / divisor;
            float b = (out[2] + out[5]) / divisor;
            float c = (out[3] + out[6]) / divisor;
            float left, right;
            if (ZX_STEREO == 2) {
                left = (a + c * 0.5f) / 1.5f;
                right = (b + c * 0.5f) / 1.5f;
            } else {
                left = (a + b * 0.5f) / 1.5f;
                right = (c + b * 0.5f) / 1.5f;
            }
            // Muted (ZX_AY 0) is silence on both sides. The mono value itself
            // is no test: the AY part of it has its DC taken out, so it passes
            // through exactly 0 while the channels are loud.
            float h = ZX_AY ? 0.98f : 0.0f;
            f[0] = (left * 0.5f + out[0] * 0.5f) * h;
            f[1] = (right * 0.5f + out[0] * 0.5f) * h;
        }
        for (int i = 0; i < 7; i++) audio_buffers[i][audio_write] = out[i];
        audio_write = (audio_write + 1) % AUDIO_RING;
    }
    // The per-second counters restart once a second; the clock is read only
    // every 1,024 frames, not for each of the 44,100.
    static unsigned stats_countdown;
    if ((stats_countdown++ & 1023) == 0) {
        uint64_t now = time_ns();
        if (now - audio_stats_ns > 1000000000ULL) {
            audio_stats_ns = now;
            audio_overruns = audio_underruns = 0;
        }
    }
}

static void capture_frames(const float* frames, int n) {
    int16_t buf[2 * 512];
    while (n > 0) {
        int k = n < 512 ? n : 512;
        for (int i = 0; i < 2 * k; i++) {
            float v = frames[i];
            // Voices are added without a limit, so the sum can pass full scale; clamping first
            // keeps the value within 16 bits.
            v = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v;
            buf[i] = (int16_t)lrintf(v * 32767.0f);
        }
        audio_capture_cb(buf, k);
        frames += 2 * k;
        n -= k;
    }
}

void push_audio(int n) {
    // The device and the capture need contiguous frames, so a run across the ring's end is split:
    // read 8000 with n = 500 pushes 192, then 308 from index 0. The caller must not ask for more
    // than audio_filled().
    while (audio_read + n > AUDIO_RING) {
        int first = AUDIO_RING - audio_read;
        push_audio(first);
        audio_read = 0;
        n -= first;
    }
    for (int i = 0; i < n; i++) {
        // Voices are 22050 Hz and frames 44100 Hz, hence half a sample per frame. They are added
        // in place, so each frame must be pushed just once.
        float v = mix(0.5f);
        audio_mixed[audio_read + i][0] += v;
        audio_mixed[audio_read + i][1] += v;
    }
    if (n > 0) {
        if (audio_valid) saudio_push(audio_mixed[audio_read], n);
        if (audio_capture_cb) capture_frames(audio_mixed[audio_read], n);
    }
    audio_read = (audio_read + n) % AUDIO_RING;
}

float mix(float step) {
    float sum = 0;
    int count = 0;
    for (voice_t& v : voice) {
        if (v.loops == 0) continue;
        if (v.length == 0) {  // nothing to play: finished at once
            v.loops = 0;
            continue;
        }
        v.position += step;
        if (v.position >= v.length) {
            // A count of -1 goes to -2 and on downwards, away from 0, which is how it loops
            // forever.
            v.loops -= 1;
            // Keeping the excess preserves the pitch across the loop; if the step overshoots a
            // whole clip, the position restarts at 0 to stay inside the samples.
            v.position -= v.length;
            if (v.position >= v.length) v.position = 0;
            if (v.loops == 0) continue;
        }
        sum += v.samples[(uint32_t)v.position];
        count++;
    }
    float r = sum / (count ? count : 1);
    // Muting happens after the loop, so voices still advance and end on time while silent.
    return ZX_AY ? r : 0.0f;
}

void audio_capture(void (*cb)(const int16_t* frames, int n)) { audio_capture_cb = cb; }

void audio_flush(void) {
    int n = audio_filled();
    if (n > 0) push_audio(n);
}

void audio_quit(void) {
    if (audio_valid) saudio_shutdown();
    // Clearing the flag makes a second call, such as the one from atexit, do nothing.
    audio_valid = false;
}

void audio_init(void) {
    saudio_desc d = {44100, 2, 1024, 64, 32};
    saudio_setup(&d);
    atexit(audio_quit);
    audio_valid = saudio_isvalid();
    // Having no device is accepted, but one with another format is fatal, as nothing here
    // resamples.
    if (audio_valid && (saudio_sample_rate() != 44100 || saudio_channels() != 2))
        die(va("Cannot initialize audio [%dHz,%dch]", saudio_sample_rate(), saudio_channels()));
    audio_reset();
}

void audio_reset(void) {
    for (float* b : audio_buffers) memset(b, 0, sizeof(float) * AUDIO_RING);
    memset(audio_mixed, 0, sizeof(audio_mixed));
    // The ring starts half full, about 93 ms of silence, as a cushion against underruns.
    audio_write = 4096;
    audio_read = 0;
    if (audio_valid) {
        static const float silence[1024][2] = {};
        for (int i = 0; i < 4; i++) saudio_push(silence[0], 1024);
    }
}

// --- voices ---

struct clip_t {
    uint32_t id;
    float gain;
    float* samples;
    uint32_t length;
};
static clip_t clips[4] = {{VOICE_ID('m', 'o', 't', 'o'), 7, nullptr, 0},
                          {VOICE_ID('s', 'e', 'e', 'k'), 30, nullptr, 0},
                          {VOICE_ID('r', 'e', 'a', 'd'), 50, nullptr, 0},
                          {VOICE_ID(0, 'c', 'a', 'm'), 1, nullptr, 0}};

static void clips_load(void) {
    static bool loaded = false;
    if (loaded) return;
    // Set before loading, so a clip that fails is not retried; its samples stay null and play()
    // returns 0 for it.
    loaded = true;
    for (clip_t& c : clips) {
        size_t size = 0;
        const uint8_t* wav = voice_wav(c.id, &size);
        if (!wav || size < 44) continue;
        uint32_t n = (uint32_t)((size - 44) / 2);
        c.samples = (float*)malloc(sizeof(float) * (n ? n : 1));
        if (!c.samples) continue;
        for (uint32_t i = 0; i < n; i++) {
            int16_t s = (int16_t)(wav[44 + 2 * i] | (wav[45 + 2 * i] << 8));
            // The gain restores quiet data to a usable level: a seek peak of 450 becomes 450 /
            // 32768 * 30, about 0.41.
            c.samples[i] = s / 32768.0f * c.gain;
        }
        c.length = n;
    }
}

static int play_voice(uint32_t id, int loops, const float* samples, uint32_t length) {
    for (voice_t& v : voice)
        if (v.voice_id == id) {
            // A slot that already has this id keeps its position, so repeating a request for a
            // running voice changes only the passes left and causes no restart.
            v.loops = loops;
            return 1;
        }
    for (voice_t& v : voice)
        if (v.loops == 0) {
            v.voice_id = id;
            v.samples = samples;
            v.length = length;
            v.loops = loops;
            v.position = 0;
            return 1;
        }
    return 0;
}

int play(uint32_t id, int loops) {
    clips_load();
    for (const clip_t& c : clips)
        if (c.id == id && c.samples) return play_voice(id, loops, c.samples, c.length);
    return 0;
}

int play_stream(uint32_t id, const float* samples, uint32_t length, int loops) {
    if (loops == 0) {
        voice_t* v = play_findvoice(id);
        if (!v) return 0;
        v->loops = 0;
        // A finished voice keeps its id, but a stopped stream gives it up, so its next start takes
        // a free slot from position 0.
        v->voice_id = 0;
        return 1;
    }
    // A new buffer under a playing id replaces the old one, which its owner
    // may already have freed.
    for (voice_t& v : voice)
        if (v.voice_id == id && v.samples != samples) {
            v.samples = samples;
            v.length = length;
            // The old position could lie beyond the end of the new buffer.
            v.position = 0;
        }
    return play_voice(id, loops, samples, length);
}

voice_t* play_findvoice(uint32_t id) {
    for (voice_t& v : voice)
        if (v.loops != 0 && v.voice_id == id) return &v;
    return nullptr;
}

// Zero loops marks every slot free; the sample buffers belong to others and are not released.
void mixer_reset(void) { memset(voice, 0, sizeof(voice)); }

void sound_boot(int zx_freq) {
    turbosound = 0;
    beeper_init(&buzz, zx_freq, 44100, 0.25f);
    ay_setup(zx_freq);
}

void sound_reset(void) {
    beeper_reset(&buzz);
    ay_reset();
    mixer_reset();
    audio_reset();
}
