// The host audio device over ALSA, in push mode: the mixer asks how many
// frames the device can take now and writes them without blocking. Floats are
// written as they are when the device takes them, else converted to 16 bits.
#include "sound/output_alsa.h"
#include "app/util.h"
#include <alsa/asoundlib.h>
#include <math.h>
#include <string.h>

namespace {
snd_pcm_t* pcm;
bool valid;
bool is_float;
int granted_rate, granted_channels;
snd_pcm_uframes_t buffer_size;
// The mixer asks for the free space once per queued frame; the device is
// asked at most every half millisecond, and pushes in between are taken off
// the last answer.
int cached_avail;
uint64_t cached_at_ns;
bool cached;

bool open_device(const saudio_desc* d, snd_pcm_format_t format) {
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        pcm = nullptr;
        return false;
    }
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = (unsigned)d->sample_rate, channels = (unsigned)d->num_channels;
    snd_pcm_uframes_t period = (snd_pcm_uframes_t)d->buffer_frames;
    // The device queue holds the period plus the packets a push may add.
    buffer_size = (snd_pcm_uframes_t)(d->buffer_frames + d->packet_frames * d->num_packets);
    bool ok = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
              snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
              snd_pcm_hw_params_set_format(pcm, hw, format) >= 0 &&
              snd_pcm_hw_params_set_channels_near(pcm, hw, &channels) >= 0 &&
              snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) >= 0 &&
              snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer_size) >= 0 &&
              snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr) >= 0 &&
              snd_pcm_hw_params(pcm, hw) >= 0;
    if (ok) {
        snd_pcm_sw_params_t* sw;
        snd_pcm_sw_params_alloca(&sw);
        snd_pcm_get_params(pcm, &buffer_size, &period);
        if (snd_pcm_sw_params_current(pcm, sw) >= 0) {
            snd_pcm_sw_params_set_start_threshold(pcm, sw, period);
            snd_pcm_sw_params_set_avail_min(pcm, sw, period);
            snd_pcm_sw_params(pcm, sw);
        }
        ok = snd_pcm_prepare(pcm) >= 0;
    }
    if (!ok) {
        snd_pcm_close(pcm);
        pcm = nullptr;
        return false;
    }
    granted_rate = (int)rate;
    granted_channels = (int)channels;
    is_float = format == SND_PCM_FORMAT_FLOAT;
    return true;
}

// Writes interleaved frames of `bytes_per_frame`, recovering from an underrun
// once; returns the frames the device took.
int write_frames(const void* data, int n, int bytes_per_frame) {
    int done = 0;
    for (int attempt = 0; attempt < 2 && done < n; attempt++) {
        snd_pcm_sframes_t r = snd_pcm_writei(pcm, (const char*)data + (size_t)done * bytes_per_frame,
                                             (snd_pcm_uframes_t)(n - done));
        if (r == -EAGAIN) break;
        if (r < 0) {
            if (snd_pcm_recover(pcm, (int)r, 1) < 0) break;
            continue;
        }
        done += (int)r;
    }
    return done;
}
}  // namespace

// The library reports every failed probe on stderr; a missing device is
// normal (the emulator then runs silently), so only one line is printed.
static void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

static bool alsa_setup(const saudio_desc* desc) {
    if (valid) return true;
    snd_lib_error_set_handler(quiet_alsa_errors);
    valid = open_device(desc, SND_PCM_FORMAT_FLOAT) || open_device(desc, SND_PCM_FORMAT_S16);
    if (!valid) printfx("audio: no ALSA playback device, running silently\n");
    return valid;
}

static bool alsa_isvalid(void) { return valid; }
static int alsa_sample_rate(void) { return valid ? granted_rate : 0; }
static int alsa_channels(void) { return valid ? granted_channels : 0; }

static int alsa_expect(void) {
    if (!valid) return 0;
    uint64_t now = time_ns();
    if (cached && now - cached_at_ns < 500000) return cached_avail;
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    if (avail < 0) {
        if (snd_pcm_recover(pcm, (int)avail, 1) < 0) return 0;
        avail = snd_pcm_avail_update(pcm);
        if (avail < 0) return 0;
    }
    if ((snd_pcm_uframes_t)avail > buffer_size) avail = (snd_pcm_sframes_t)buffer_size;
    cached = true;
    cached_at_ns = now;
    cached_avail = (int)avail;
    return cached_avail;
}

static int push_frames(const float* frames, int num_frames);

static int alsa_push(const float* frames, int num_frames) {
    if (!valid || num_frames <= 0) return 0;
    int done = push_frames(frames, num_frames);
    cached_avail = cached_avail > done ? cached_avail - done : 0;
    return done;
}

static int push_frames(const float* frames, int num_frames) {
    int ch = granted_channels;
    if (is_float && ch == 2) return write_frames(frames, num_frames, 2 * (int)sizeof(float));
    // Converted in blocks: 16-bit samples and/or another channel count.
    int done = 0;
    while (done < num_frames) {
        enum { BLOCK = 256, MAXCH = 8 };
        union { int16_t s[BLOCK * MAXCH]; float f[BLOCK * MAXCH]; } buf;
        int k = num_frames - done < BLOCK ? num_frames - done : BLOCK;
        int c = ch < MAXCH ? ch : MAXCH;
        for (int i = 0; i < k; i++)
            for (int j = 0; j < c; j++) {
                float v = frames[2 * (done + i) + (j & 1)];
                if (is_float) {
                    buf.f[i * c + j] = v;
                } else {
                    v = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v;
                    buf.s[i * c + j] = (int16_t)lrintf(v * 32767.0f);
                }
            }
        int w = write_frames(buf.s, k, c * (is_float ? (int)sizeof(float) : 2));
        done += w;
        if (w < k) break;
    }
    return done;
}

static void alsa_shutdown(void) {
    if (!valid) return;
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
    pcm = nullptr;
    valid = false;
    cached = false;
}

const saudio_device alsa_output = {alsa_setup,   alsa_isvalid, alsa_sample_rate, alsa_channels,
                                     alsa_expect, alsa_push,    alsa_shutdown};
