// Catalogue music: MP3 tracks decoded with libmpg123 into the mono 22,050 Hz
// samples of the stream voice, and the tracks the track dialog offers.
#pragma once
#include <cstddef>

// Decodes a whole MP3 stream to mono 22,050 Hz float samples (malloc'd).
// Stereo is averaged per pair, 44,100 Hz averaged per two samples. Null for
// data that does not decode, and for streams of more than two channels or of
// another rate than 44,100 or 22,050 Hz (*channels and *rate then tell which).
float* mp3_track(const void* data, size_t len, size_t* samples, int* channels, int* rate);

// The tracks registered by the last track dialog: copies of their bytes.
void mp3_tracks_clear(void);
int mp3_tracks_add(const void* data, size_t len);  // its number from 0
const void* mp3_tracks_get(int index, size_t* len);
int mp3_tracks_count(void);
