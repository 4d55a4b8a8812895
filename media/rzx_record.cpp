// RZX recording. The file is made of a creator block, then for every stretch
// of the run a snapshot (SZX, compressed) and an input recording block with
// the frames from there on. A new stretch starts where the machine changed
// without a port read telling it (a flash-loaded tape block, a medium that
// reset the machine): a replay loads its snapshot at that frame and goes on.
//
// The recorded machine itself is loaded from each snapshot it writes, at the
// same point as a replay loads it, so that recording and replay go through
// the same state and end on the same machine.
#include "media/rzx_record.h"

#include <string.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "app/util.h"
#include "machine/machine.h"
#include "machine/z80.h"
#include "media/savefile.h"
#include "media/snapshots.h"
#include "media/snapwrite.h"
#include "media/startup.h"

uint8_t rzx_rec_inputs[RZX_RECORD_MAX_INPUTS];
uint32_t rzx_rec_count;

namespace {
struct stretch {
    std::vector<uint8_t> snapshot;  // SZX image
    uint32_t tstates = 0;           // T-states into the frame at its start
    uint32_t frames = 0;
    std::vector<uint8_t> data;      // the frames, uncompressed
};

std::string out_path;
std::vector<stretch> stretches;
bool frame_open;                 // the first frame interrupt of a stretch opens its first frame
bool resync_wanted;
uint32_t fetch_base;  // cpu.m1_count at the frame's start
std::vector<uint8_t> prev_inputs;
int (*saved_trap)(void);

void put16(std::vector<uint8_t>& b, uint32_t v) { b.push_back((uint8_t)v); b.push_back((uint8_t)(v >> 8)); }
void put32(std::vector<uint8_t>& b, uint32_t v) { put16(b, v & 0xFFFF); put16(b, v >> 16); }

// A flash-loaded block puts bytes into memory without port reads.
int recording_trap(void) {
    int handled = saved_trap ? saved_trap() : 0;
    if (handled) resync_wanted = true;
    return handled;
}

// The machine continues from `image` as a replay would: the image's own
// frame position when between frames, the running frame's inside it.
void continue_from(const std::vector<uint8_t>& image) {
    const uint64_t int_line = pins & ZXPIN_INT;
    szx_load(image.data(), image.size());
    pins |= int_line;
}

// Opens a new stretch at the current machine (which must be at an
// instruction boundary).
void begin_stretch(void) {
    stretch s;
    s.snapshot = szx_save();
    s.tstates = (uint32_t)frame_position();
    s.data.reserve(1 << 20);
    stretches.push_back(std::move(s));
    prev_inputs.clear();
    continue_from(stretches.back().snapshot);
    rzx_rec_count = 0;
    fetch_base = cpu.m1_count;
}

void close_frame(void) {
    stretch& s = stretches.back();
    uint32_t fetches = cpu.m1_count - fetch_base;  // modulo 2^32
    fetch_base = cpu.m1_count;
    put16(s.data, fetches > 0xFFFF ? 0xFFFF : (uint32_t)fetches);
    uint32_t n = rzx_rec_count;
    if (n && n == prev_inputs.size() && memcmp(prev_inputs.data(), rzx_rec_inputs, n) == 0) {
        put16(s.data, 0xFFFF);  // the previous frame's values again
    } else {
        put16(s.data, n);
        s.data.insert(s.data.end(), rzx_rec_inputs, rzx_rec_inputs + n);
        if (n) prev_inputs.assign(rzx_rec_inputs, rzx_rec_inputs + n);
    }
    ++s.frames;
    rzx_rec_count = 0;
}

void block_header(std::vector<uint8_t>& f, uint8_t id, size_t body) {
    f.push_back(id);
    put32(f, (uint32_t)(body + 5));
}

std::vector<uint8_t> assemble(void) {
    std::vector<uint8_t> f{'R', 'Z', 'X', '!', 0, 13};
    put32(f, 0);
    block_header(f, 0x10, 24);
    char name[20] = "Orbelune";
    f.insert(f.end(), name, name + 20);
    put16(f, 1);
    put16(f, 16);
    for (const stretch& s : stretches) {
        uLongf zn = compressBound(s.snapshot.size());
        std::vector<uint8_t> z(zn);
        if (compress2(z.data(), &zn, s.snapshot.data(), s.snapshot.size(), Z_BEST_COMPRESSION) != Z_OK) return {};
        block_header(f, 0x30, 12 + zn);
        put32(f, 2);  // embedded, compressed
        f.insert(f.end(), {'s', 'z', 'x', 0});
        put32(f, (uint32_t)s.snapshot.size());
        f.insert(f.end(), z.begin(), z.begin() + (long)zn);

        zn = compressBound(s.data.size());
        z.assign(zn, 0);
        if (compress2(z.data(), &zn, s.data.data(), s.data.size(), Z_BEST_COMPRESSION) != Z_OK) return {};
        block_header(f, 0x80, 13 + zn);
        put32(f, s.frames);
        f.push_back(0);
        put32(f, s.tstates);
        put32(f, 2);  // compressed
        f.insert(f.end(), z.begin(), z.begin() + (long)zn);
    }
    return f;
}
}  // namespace

bool rzx_record_start(const char* path) {
    if (!path || !*path || rzx) return false;
    startup_to_boundary();
    out_path = path;
    stretches.clear();
    begin_stretch();
    frame_open = false;
    resync_wanted = false;
    saved_trap = z80_trap_hook;
    z80_trap_hook = recording_trap;
    rzx = 2;
    save_notify(va("RZX recording: %s", basename_of(path)));
    return true;
}

void rzx_record_resync(void) {
    if (rzx == 2) resync_wanted = true;
}

uint32_t rzx_record_frames(void) {
    uint32_t n = 0;
    for (const stretch& s : stretches) n += s.frames;
    return n;
}

void rzx_record_tick(void) {
    if (rzx != 2) return;
    if (!frame_open) {
        // The stretch's first frame starts here: a replay reads its first
        // frame at this same interrupt.
        frame_open = true;
        rzx_rec_count = 0;
        fetch_base = cpu.m1_count;
        return;
    }
    close_frame();
    // A new stretch needs the CPU between two instructions; until it is,
    // frames go on in the old one (a replay corrects them with the snapshot).
    if (resync_wanted && z80_opdone(&cpu)) {
        resync_wanted = false;
        begin_stretch();
    }
}

void rzx_record_stop(void) {
    if (rzx != 2) return;
    // The frame in progress ends here.
    if (frame_open && (rzx_rec_count || cpu.m1_count != fetch_base)) close_frame();
    rzx = 0;
    z80_trap_hook = saved_trap;
    saved_trap = nullptr;
    std::vector<uint8_t> file = assemble();
    uint32_t frames = rzx_record_frames();
    stretches.clear();
    prev_inputs.clear();
    if (file.empty()) {
        save_notify(va("Cannot write %s", out_path.c_str()));
        return;
    }
    save_async(out_path.c_str(), std::move(file), va("RZX recording saved: %s (%u frames)", basename_of(out_path.c_str()), frames),
               va("Cannot write %s", out_path.c_str()));
}
