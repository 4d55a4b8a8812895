// The rewind ring. A state is the quick-save record of slot 10 (the one
// run-ahead borrows within a frame), packed with zlib; the oldest states go
// when the ring would hold more than its budget.
#include "media/rewind.h"

#include <stdlib.h>

#include <deque>
#include <vector>

#include "media/state.h"

int rewind_button;

namespace {
const unsigned SLOT = 10;
std::deque<std::vector<uint8_t>> ring;
size_t held_bytes;
int since;          // frames since the newest state was taken
long shown = -1;    // index of the state restored, while rewinding

void drop_oldest(void) {
    held_bytes -= ring.front().size();
    ring.pop_front();
}
}  // namespace

size_t rewind_budget(void) {
    const char* v = getenv("ZX_REWIND_MB");
    long mb = 64;
    if (v && *v) {
        char* end = nullptr;
        long n = strtol(v, &end, 10);
        if (end && !*end && n >= 1 && n <= 4096) mb = n;
    }
    return (size_t)mb << 20;
}

void rewind_frame(void) {
    if (shown >= 0) return;
    if (++since < REWIND_EVERY && !ring.empty()) return;
    quicksave(SLOT);
    std::vector<uint8_t> packed = quicksave_pack(SLOT);
    if (packed.empty()) return;
    since = 0;
    const size_t budget = rewind_budget();
    held_bytes += packed.size();
    ring.push_back(std::move(packed));
    while (held_bytes > budget && ring.size() > 1) drop_oldest();
}

bool rewind_step(void) {
    long at = shown >= 0 ? shown - 1 : (long)ring.size() - (since == 0 ? 2 : 1);
    if (at < 0 || at >= (long)ring.size()) return false;
    if (!quicksave_unpack(SLOT, ring[(size_t)at]) || !quickload(SLOT)) return false;
    shown = at;
    return true;
}

void rewind_show(void (*run_frame)(void)) {
    if (shown < 0) return;
    run_frame();
    if (quicksave_unpack(SLOT, ring[(size_t)shown])) quickload(SLOT);
}

void rewind_release(void) {
    if (shown < 0) return;
    while ((long)ring.size() > shown + 1) {
        held_bytes -= ring.back().size();
        ring.pop_back();
    }
    shown = -1;
    since = 0;
}

void rewind_clear(void) {
    ring.clear();
    held_bytes = 0;
    since = 0;
    shown = -1;
}

size_t rewind_count(void) { return ring.size(); }
size_t rewind_bytes(void) { return held_bytes; }
bool rewind_active(void) { return shown >= 0; }
