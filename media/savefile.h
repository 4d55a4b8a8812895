// Files the running machine produces (the save tape, disk copies): written by
// one background thread, so that a slow disk never holds up a frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Queues `data` to be written to `path` (atomically, through writefile). A
// newer job for the same path replaces one that has not started yet. `done`
// is shown when the file is written, `failed` when it is not; either may be null.
void save_async(const char* path, std::vector<uint8_t> data, const char* done, const char* failed);
// The same over bytes shared with the caller, who must not change them while
// the job holds them (use_count() > 1): no copy is made on this thread.
void save_async(const char* path, std::shared_ptr<const std::vector<uint8_t>> data, const char* done,
                const char* failed);
// Main thread, once per frame: hands the messages of finished jobs to save_notify.
void save_poll(void);
// Blocks until every queued job has finished (exit, tests), then polls.
void save_wait(void);
// Writes now on the calling thread; true when written. Reports as save_async.
bool save_now(const char* path, const void* data, size_t size, const char* done, const char* failed);
// Where messages go; by default the diagnostics (the desktop shows them as notifications).
extern void (*save_notify)(const char* text);
