// Catalogue music: MP3 decoding and the registered tracks.
#include "library/music.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if __has_include(<mpg123.h>)
#include <mpg123.h>
// Without the header, mp3_track still zeroes its outputs but returns null for every input, while
// the track list below works as usual.
#define HAVE_MPG123 1
#endif

float* mp3_track(const void* data, size_t len, size_t* samples, int* channels, int* rate) {
    if (samples) *samples = 0;
    if (channels) *channels = 0;
    if (rate) *rate = 0;
    if (!data || !len) return nullptr;
#ifdef HAVE_MPG123
    mpg123_init();  // harmless when repeated (libmpg123 1.27 and later need none)
    int err = 0;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    if (!h) return nullptr;
    // Keeps libmpg123 from writing its own messages to stderr.
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Decode to floats at whatever rate and channel count the stream has.
    mpg123_format_none(h);
    static const long rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    // Only these rates, in float, are accepted after the reset above, which is what makes the cast
    // of out to float* below valid.
    for (long r : rates) mpg123_format(h, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    std::vector<float> pcm;
    long r = 0;
    int ch = 0, enc = 0;
    bool ok = mpg123_open_feed(h) == MPG123_OK;
    if (ok) {
        unsigned char out[16384];
        size_t got = 0;
        int rc = mpg123_decode(h, (const unsigned char*)data, len, out, sizeof out, &got);
        // The first call hands over the whole stream and later calls pass no input, only draining
        // it, so MPG123_NEED_MORE is the normal end. Output is stored before rc is judged, so
        // bytes delivered with the last code are kept.
        for (;;) {
            if (rc == MPG123_NEW_FORMAT) mpg123_getformat(h, &r, &ch, &enc);
            if (got) pcm.insert(pcm.end(), (float*)out, (float*)out + got / sizeof(float));
            if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) break;
            if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) {
                ok = pcm.size() > 0;  // damage after good frames keeps what came before
                break;
            }
            rc = mpg123_decode(h, nullptr, 0, out, sizeof out, &got);
        }
    }
    mpg123_delete(h);
    if (channels) *channels = ch;
    if (rate) *rate = (int)r;
    if (!ok || pcm.empty() || ch < 1) return nullptr;
    if (ch > 2 || (r != 44100 && r != 22050)) return nullptr;
    std::vector<float> mono;
    mono.reserve(pcm.size() / (size_t)ch);
    // Samples are interleaved; the bound drops an incomplete last pair.
    for (size_t i = 0; i + (size_t)ch <= pcm.size(); i += (size_t)ch)
        mono.push_back(ch == 2 ? (pcm[i] + pcm[i + 1]) * 0.5f : pcm[i]);
    if (r == 44100) {
        // Halving in place works because i / 2 never passes i. Five samples become two, the odd
        // last one being dropped.
        for (size_t i = 0; i + 1 < mono.size(); i += 2) mono[i / 2] = (mono[i] + mono[i + 1]) * 0.5f;
        mono.resize(mono.size() / 2);
    }
    if (mono.empty()) return nullptr;
    float* result = (float*)malloc(mono.size() * sizeof(float));
    if (!result) return nullptr;
    memcpy(result, mono.data(), mono.size() * sizeof(float));
    if (samples) *samples = mono.size();
    return result;
#else
    return nullptr;
#endif
}

static std::vector<std::string> tracks;

void mp3_tracks_clear(void) { tracks.clear(); }

// Stores a copy, so the caller keeps its buffer. Adding can move the stored strings: use a pointer
// from mp3_tracks_get only until the next add or clear.
int mp3_tracks_add(const void* data, size_t len) {
    tracks.emplace_back((const char*)data, len);
    return (int)tracks.size() - 1;
}

const void* mp3_tracks_get(int index, size_t* len) {
    if (index < 0 || index >= (int)tracks.size()) {
        if (len) *len = 0;
        return nullptr;
    }
    if (len) *len = tracks[(size_t)index].size();
    return tracks[(size_t)index].data();
}

int mp3_tracks_count(void) { return (int)tracks.size(); }
