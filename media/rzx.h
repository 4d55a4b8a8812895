// RZX input recordings: an initial snapshot, then per frame the values the
// program read from its input ports. Playback answers every port read of the
// emulated CPU from the recording.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
    RZX_OK = 0,
    RZX_NOTFOUND = -1,
    RZX_INVALID = -2,
    RZX_FINISHED = -3,
    RZX_UNSUPPORTED = -4,
    RZX_NOMEMORY = -5,
    RZX_SYNCLOST = -6,
};
const char* rzx_result_name(int code);

extern int rzx;                 // 0 idle, 1 playing, 2 recording (media/rzx_record.h)
extern int rzx_status;          // bit 1: input block open, bit 3: its frames are compressed
extern uint32_t rzx_frame;      // frames played
extern uint64_t rzx_counter;    // cpu.m1_count at the last block start or interrupt
extern uint16_t rzx_icount;     // the current frame's recorded fetch count
extern uint32_t rzx_tstates;    // T-states at the start of the input block
extern uint8_t rzx_last_port;   // last value handed to the CPU
extern int rzx_protected;       // a security block was seen
extern char rzx_creator[20];    // creator name (up to 19 characters)

// The model of the recording's first snapshot, as guessed for that snapshot
// opened alone; 0 when there is none in the file (or it is an external one).
int rzx_snapshot_model(const uint8_t* bytes, size_t len);

bool RZX_load(const uint8_t* bytes, size_t len);
bool RZX_play(const char* path, int mode);
int rzx_playback(const char* path);
int rzx_playback_mem(const uint8_t* bytes, size_t len);
void RZX_tick(void);
int rzx_update(uint16_t* fetch_count);
void RZX_stop(void);
void RZX_reset(void);
void rzx_close(void);
int RZX_callback(int event, const void* data);

// Port reads while playing: the next recorded byte of the current frame, or
// 0xFA once the frame's list is used up. Also stored in rzx_last_port.
uint8_t rzx_port_read(void);
