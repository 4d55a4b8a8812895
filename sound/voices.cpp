// Synthesised drive and camera noises. Each clip is rendered once into a WAV
// image so the mixer reads them like recorded samples.
#include "sound/voices.h"
#include "sound/mixer.h"
#include <math.h>
#include <string.h>
#include <vector>

namespace {

const int RATE = 22050;

struct Noise {
    uint32_t s;
    float next() {  // white noise in [-1, 1)
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        return (float)(int32_t)s / 2147483648.0f;
    }
};

// Decaying sine burst starting at sample t0 (no contribution before it).
float ring(int i, int t0, float hz, float tau_ms, float phase = 0) {
    if (i < t0) return 0;
    float t = (float)(i - t0) / RATE;
    return expf(-t * 1000.0f / tau_ms) * sinf(2 * (float)M_PI * hz * t + phase);
}

float decay(int i, int t0, float tau_ms) {
    if (i < t0) return 0;
    return expf(-(float)(i - t0) / RATE * 1000.0f / tau_ms);
}

// Disk motor: a low hum with its harmonics and brush noise. Every component
// completes whole cycles over the clip, so it loops without a click.
void synth_moto(float* x, int n) {
    Noise nz{0x1234567};
    float lp = 0;
    for (int i = 0; i < n; i++) {
        float ph = 2 * (float)M_PI * i / n;
        float v = 0.50f * sinf(3 * ph) + 0.30f * sinf(6 * ph + 0.7f) + 0.15f * sinf(9 * ph + 1.9f) +
                  0.10f * sinf(15 * ph + 0.3f) + 0.05f * sinf(40 * ph);
        lp += 0.2f * (nz.next() - lp);
        x[i] = v + 0.25f * lp;
    }
}

// Head stepping to track 0: a rapid train of mechanical clicks.
void synth_seek(float* x, int n) {
    Noise nz{0xBEEF01};
    const int spacing = RATE * 8 / 1000;
    int stop = n * 9 / 10;
    for (int i = 0; i < n; i++) x[i] = 0;
    for (int t0 = RATE / 200, k = 0; t0 < stop; t0 += spacing, k++) {
        float amp = 0.7f + 0.3f * ((k * 7) % 5) / 4.0f;
        for (int i = t0; i < n && i < t0 + spacing * 3; i++)
            x[i] += amp * (0.6f * ring(i, t0, 2200, 1.5f) + 0.5f * ring(i, t0, 620, 3.0f, 0.5f) +
                           0.3f * nz.next() * decay(i, t0, 0.6f));
    }
}

// Head load: a solenoid thunk with a small bounce.
void synth_read(float* x, int n) {
    Noise nz{0xC0FFEE};
    int t0 = RATE * 2 / 1000, t1 = RATE * 25 / 1000;
    for (int i = 0; i < n; i++) {
        float hit = 0.8f * ring(i, t0, 140, 12) + 0.4f * ring(i, t0, 1800, 1.0f) +
                    0.3f * nz.next() * decay(i, t0, 1.5f);
        float bounce = 0.3f * ring(i, t1, 160, 8) + 0.15f * ring(i, t1, 2100, 0.8f);
        x[i] = hit + bounce;
    }
}

// Camera: mirror-up click, shutter click, then the film-advance ratchet.
void synth_cam(float* x, int n) {
    Noise nz{0x5EED5};
    float lp1 = 0, lp2 = 0;
    int c1 = RATE * 10 / 1000, c2 = RATE * 110 / 1000;
    int w0 = RATE * 200 / 1000, w1 = RATE * 480 / 1000;
    for (int i = 0; i < n; i++) {
        float w = nz.next();
        lp1 += 0.5f * (w - lp1);
        lp2 += 0.08f * (w - lp2);
        float band = lp1 - lp2;  // a few kHz of hiss
        float v = 0.8f * band * decay(i, c1, 4) + 0.5f * ring(i, c1, 3100, 2) +
                  1.0f * band * decay(i, c2, 5) + 0.6f * ring(i, c2, 2600, 2.5f) + 0.3f * ring(i, c2, 420, 6);
        if (i >= w0 && i < w1) {
            float t = (float)(i - w0) / (w1 - w0);
            float env = sinf((float)M_PI * t);
            int tooth = RATE / 60;
            float click = decay(i, w0 + (i - w0) / tooth * tooth, 1.2f);
            v += env * (0.25f * band + 0.35f * click * band * 2);
        }
        x[i] = v;
    }
}

struct Clip {
    uint32_t id;
    int samples;
    float peak;  // target peak of the 16-bit data (the mixer applies its gain)
    void (*synth)(float*, int);
    std::vector<uint8_t> wav;
};

Clip clips[] = {
    {VOICE_ID('m', 'o', 't', 'o'), 1134, 1200, synth_moto, {}},
    {VOICE_ID('s', 'e', 'e', 'k'), 8076, 450, synth_seek, {}},
    {VOICE_ID('r', 'e', 'a', 'd'), 1646, 280, synth_read, {}},
    {VOICE_ID(0, 'c', 'a', 'm'), 11222, 16000, synth_cam, {}},
};

void put32(uint8_t* p, uint32_t v) { p[0] = v, p[1] = v >> 8, p[2] = v >> 16, p[3] = v >> 24; }
void put16(uint8_t* p, uint16_t v) { p[0] = v, p[1] = v >> 8; }

void render(Clip& c) {
    std::vector<float> x(c.samples);
    c.synth(x.data(), c.samples);
    float peak = 0;
    for (float v : x) peak = fmaxf(peak, fabsf(v));
    float scale = peak > 0 ? c.peak / peak : 0;
    uint32_t data = (uint32_t)c.samples * 2;
    c.wav.assign(44 + data, 0);
    uint8_t* h = c.wav.data();
    memcpy(h, "RIFF", 4), put32(h + 4, 36 + data), memcpy(h + 8, "WAVE", 4);
    memcpy(h + 12, "fmt ", 4), put32(h + 16, 16), put16(h + 20, 1), put16(h + 22, 1);
    put32(h + 24, RATE), put32(h + 28, RATE * 2), put16(h + 32, 2), put16(h + 34, 16);
    memcpy(h + 36, "data", 4), put32(h + 40, data);
    for (int i = 0; i < c.samples; i++) put16(h + 44 + 2 * i, (uint16_t)(int16_t)lrintf(x[i] * scale));
}

}  // namespace

const uint8_t* voice_wav(uint32_t id, size_t* size) {
    for (Clip& c : clips)
        if (c.id == id) {
            if (c.wav.empty()) render(c);
            *size = c.wav.size();
            return c.wav.data();
        }
    *size = 0;
    return nullptr;
}
