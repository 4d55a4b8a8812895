// The save tape: blocks the machine writes to tape, from the SA-BYTES trap or
// decoded from the MIC output, collected into a TAP file in ZX_FOLDER named
// after the running title ("<title>-saved.tap", "untitled-saved.tap").
#pragma once
#include <cstddef>
#include <cstdint>

// Port 0xFE write that changed the MIC bit (bit 3); reads `ticks`.
void mic_edge(void);
// Once per frame: a block whose pulses stopped a while ago is decoded.
void mic_frame(void);

// Appends one block (flag byte, data, checksum) to the save tape.
void tape_save_block(const uint8_t* block, size_t size);
// Main thread, after a frame: writes the save tape when blocks arrived.
// `wait` writes on this thread (exit); otherwise the write runs in the background.
void tape_save_flush(int wait);
// The save tape's path (empty before the first block) and its TAP bytes.
const char* tape_save_path(void);
const uint8_t* tape_save_data(size_t* size);
// Forgets the save tape (the next block starts from the file on disk).
void tape_save_reset(void);
// Run-ahead: what frames run after the mark and then rolled back saved is
// forgotten, so those frames, run again, do not save twice.
void tape_save_mark(void);
void tape_save_rollback(void);
// Blocks decoded from the MIC line so far (diagnostics, tests).
extern int mic_blocks;
