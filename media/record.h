// Video recording: frames of 32-bit pixels (bytes R, G, B, A in memory) go to
// an ffmpeg child process through a pipe, or, where ffmpeg is not installed,
// to a built-in MPEG-1 writer (intra frames only). Also the per-kind file
// counters and the file-name cleaning shared with screenshots.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

extern FILE* rec_ffmpeg;           // pipe to the running ffmpeg, or null
extern FILE* rec_mpeg1;            // file receiving the built-in MPEG-1 stream, or null
extern int record_ffmpeg_found;    // -1 not looked for yet, 0 missing, 1 installed

// counter[kind & 15], then increments it (16-bit, wrapping). Kinds: 0 screenshots, 1 videos.
unsigned file_counter(int kind);
// Replaces each of < > : " / \ | ? * in name by '-' (in place).
void record_clean_name(char* name);

// Looks for ffmpeg once per run ("which ffmpeg" exits with 0) and remembers.
bool record_has_ffmpeg(void);
bool record_enabled(void);
// 2: ffmpeg records; 1: the built-in MPEG-1 writer records; 0: nothing could be opened.
int record_start(const char* path, int w, int h, int fps);
// Appends one frame; a frame of another size than the recording's is cropped
// or padded with black to it.
void record_frame(const uint32_t* pixels, int w, int h);
// Closes the pipe (waiting for ffmpeg to finish) and the MPEG-1 file.
void record_stop(void);

// ---- the MPEG-1 writer ----------------------------------------------------
// An elementary video stream of I-pictures: every frame is one sequence
// header, one group of pictures and one intra-coded picture.
struct mpeg1_writer {
    FILE* out;
    int w, h;            // picture size (1-4095)
    int rate_code;       // MPEG-1 frame_rate_code 1-8
    int fps;             // whole frames per second for the time codes
    int quant;           // quantiser scale 1-31
    uint64_t frames;     // frames written
};
// Picks the frame rate code nearest to fps. False when the size is unusable.
bool mpeg1_open(mpeg1_writer* m, FILE* out, int w, int h, int fps);
// Encodes one w x h frame (same size as opened). False on a write error.
bool mpeg1_frame(mpeg1_writer* m, const uint32_t* pixels);
// Writes the sequence end code. Does not close the file.
bool mpeg1_close(mpeg1_writer* m);
// Encodes one frame into memory (bytes appended to *out, *len updated; the
// buffer is grown with realloc). Used by mpeg1_frame; exposed for tests.
bool mpeg1_encode(mpeg1_writer* m, const uint32_t* pixels, uint8_t** out, size_t* len, size_t* cap);
