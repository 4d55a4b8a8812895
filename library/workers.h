// Background workers and thumbnails: loading screens of catalogue titles are
// fetched through the cache and decoded on two threads, each fed by its own
// bounded queue, and kept per title at four sizes and in both flash phases.
// Screen dumps also turn into pixels here for other users.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "library/zxdb.h"

// A bounded queue with a timed offer and a blocking take.
template <class T>
struct bounded_queue {
    explicit bounded_queue(size_t cap) : capacity(cap) {}
    // False when the queue stayed full for timeout_ms milliseconds.
    bool offer(T item, int timeout_ms) {
        std::unique_lock<std::mutex> lock(m);
        if (!not_full.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                               [&] { return items.size() < capacity; }))
            return false;
        items.push_back(item);
        not_empty.notify_one();
        return true;
    }
    T take() {
        std::unique_lock<std::mutex> lock(m);
        not_empty.wait(lock, [&] { return !items.empty() && !held; });
        T item = items.front();
        items.pop_front();
        not_full.notify_one();
        return item;
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(m);
        return items.size();
    }
    // While held, take() waits even when items are queued (tests fill a queue).
    void hold(bool on) {
        std::lock_guard<std::mutex> lock(m);
        held = on;
        not_empty.notify_all();
    }

  private:
    size_t capacity;
    std::mutex m;
    std::condition_variable not_empty, not_full;
    std::deque<T> items;
    bool held = false;
};

enum { SCREENS = 65536, QUEUE_JOBS = 144, QUESTION_MARK_LEN = 6912 };

// Per catalogue id: 0 not requested, 1 queued or in progress, larger: done
// (the length of the screen data, at most 65535; screens_size holds the full
// length). The slots are written before the length is published (release).
extern std::atomic<uint16_t> screens_len[SCREENS];
extern size_t screens_size[SCREENS];
// 0 and 4 raw bytes, 1 and 5 128x96, 2 and 6 64x48, 3 and 7 32x24 pixels;
// 0..3 the normal flash phase, 4..7 the inverted one. Never released.
extern void* screens[SCREENS][8];
extern const uint8_t* question_mark;  // the placeholder screen dump (6912 bytes)

// Where a job leaves its pictures: a catalogue title's entry, or a local
// game's (library/browser.cpp keeps those).
struct screen_entry {
    std::atomic<uint16_t>* len;
    size_t* size;
    void** slots;
};

// A job: the record of the title, an owned copy of the download path (for a
// local game its file path) and where the result goes. The worker frees it.
struct queue_t {
    record_view view;
    char* path;
    screen_entry out;
    bool local;
};
queue_t* queue_t_new(const char* path, const record_view* view);

// The picture of size (0 raw bytes, 1 128x96, 2 64x48, 3 32x24) of a media
// name or "#id" in the current flash phase, or null while it is not ready
// (the first call queues its fetch).
const void* zxdb_screen_async(const char* name, size_t* length, int size);
// Queues a fetch of path for a title; 1 when queued, 0 when its queue is full
// or stayed busy for timeout milliseconds (the job is then released).
int worker_push(const char* path, int timeout, const record_view* view);
// Queues a prepared job (the same routing by path); the job is released when refused.
int worker_push_job(queue_t* job, int timeout);
// 1 - jobs waiting in the first queue / 144; 1 before its thread exists.
float worker_progress(void);
// Jobs waiting in queue 1 or 2.
int worker_queued(int which);
// Tests: hold or release both workers (queued jobs wait while held).
void workers_hold(bool on);
// The queue (1 or 2) a path goes to: odd FNV-1a hashes to the first.
int worker_queue_of(const char* path);

// Screen dump (6912, 6976, 9216 or 12288 bytes) to (256/step) x (192/step)
// pixels with the 16 colours of palette; step 1, 2, 4 or 8. With inverted,
// cells whose attribute flashes show their other phase.
void thumbnail_inplace(const uint8_t* screen, size_t length, int step, int inverted, uint32_t* pixels,
                       const uint32_t* palette);
// The same into a new malloc'd picture with the current palette (null for
// lengths that are not a screen dump).
uint32_t* thumbnail(const uint8_t* screen, size_t length, int step, int inverted);
bool is_screen_dump_length(size_t length);
// The loading screen inside a local game file (malloc'd, *len bytes): the
// first 6912-byte CODE block at 16384 of a TAP or TZX, the screen of a 48K
// SNA or Z80 snapshot, the first 6912-byte CODE file of a TRD or SCL disk,
// or an SCR itself; null when there is none.
uint8_t* game_screen(const char* path, size_t* len);
// Decodes bytes (an image file or a screen dump) into the 8 slots.
void screen_decode(const uint8_t* bytes, size_t length, void* slots[8]);
