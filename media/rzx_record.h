// RZX recording of the running machine: the snapshot it starts from, then per
// frame the instruction count and every value the CPU read from a port.
#pragma once
#include <stdint.h>

#include "media/rzx.h"

// Starts recording to `path` from the machine as it is now (between frames).
// The machine continues from the snapshot written into the file, so a replay
// starts exactly where the recording did. False when a recording or replay
// is running already, or the snapshot could not be made.
bool rzx_record_start(const char* path);
// Ends the recording and queues the file for the background writer (written
// under a temporary name and renamed). Nothing happens when not recording.
void rzx_record_stop(void);
// True while recording (rzx == 2).
inline bool rzx_recording(void) { return rzx == 2; }
// The machine changed behind the port reads (a tape or disk loaded, a block
// flash-loaded): a snapshot goes into the recording at the next frame start.
void rzx_record_resync(void);
// Frame loop, at the frame interrupt: closes one frame and opens the next.
void rzx_record_tick(void);
// Frames recorded so far.
uint32_t rzx_record_frames(void);

// Port reads while recording: the value read is kept for the current frame
// (at most as many as a replay takes in one frame).
enum { RZX_RECORD_MAX_INPUTS = 32768 };
extern uint8_t rzx_rec_inputs[RZX_RECORD_MAX_INPUTS];
extern uint32_t rzx_rec_count;
inline uint8_t rzx_record_read(uint8_t v) {
    if (rzx_rec_count < RZX_RECORD_MAX_INPUTS) rzx_rec_inputs[rzx_rec_count++] = v;
    return v;
}
