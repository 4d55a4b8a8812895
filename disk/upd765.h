// NEC uPD765 floppy disk controller of the +3, driven through its main status
// register (port 0x2FFD) and data register (port 0x3FFD). The CPU moves every
// sector byte through the data register itself; the controller only counts
// T-states to notice a CPU that is too slow (overrun).
#pragma once
#include <cstddef>
#include <cstdint>

enum {
    FDC_MAX_TRACKS = 102,
    FDC_MAX_SECTORS = 29,
};

// flags bits
enum {
    FDC_F_SKIP = 0x01,
    FDC_F_SEEK_A = 0x02,
    FDC_F_SEEK_B = 0x04,
    FDC_F_OVERRUN = 0x10,
    FDC_F_SCAN = 0x20,
    FDC_F_SCAN_FAIL = 0x40,
    FDC_F_READY_A = 0x80,
    FDC_F_READY_B = 0x100,
    FDC_F_SCAN_UNEQUAL = 0x200,  // the scanned sector had a byte that differed
};

struct fdc_sector_t {
    uint8_t id[4];        // C, H, R, N
    uint8_t st[4];        // stored ST1, ST2, 0, 0
    int32_t size;         // nominal size in bytes
    uint8_t* data;        // first stored copy
    int32_t stored_size;  // bytes stored for the sector
    int32_t copies;       // stored copies, at least 1
    int32_t next_copy;    // copy returned by the last read
};

struct fdc_track_t {
    int32_t sector_count;  // 0 = unformatted
    int32_t data_size;
    uint8_t* data;         // sector data, one sector after another
    fdc_sector_t sectors[FDC_MAX_SECTORS];
    int32_t owned;         // data is a buffer of the track's own (after a format)
};

struct fdc_drive_t {
    int32_t tracks;        // 0 = no disk
    int32_t cur_track;     // head position 0..101
    int32_t extra_sides;   // sides - 1
    int32_t cur_side;
    int32_t cur_sector;    // index of the next sector under the head
    bool modified;
    int32_t write_protect;
    fdc_track_t track[FDC_MAX_TRACKS][2];
};

struct fdc_t;
typedef void (*fdc_handler_t)(void);

struct fdc_t {
    int32_t timeout;
    int32_t motor_on;
    int32_t activity;
    int32_t flags;
    int32_t phase;         // 0 command, 1 execution, 2 result
    int32_t byte_index;
    int32_t bytes_left;
    int32_t cmd_len, res_len;
    int32_t to_controller;
    fdc_handler_t handler;
    uint8_t* data_ptr;
    uint8_t* data_end;
    uint8_t command[12];
    uint8_t result[8];
    uint8_t* data_start;   // where the transfer wraps to when it reaches data_end
};

extern fdc_t fdc;
extern fdc_drive_t driveA, driveB;
extern fdc_drive_t* active_drive;
extern fdc_track_t* active_track;
extern int read_status_delay;

void fdc_reset(void);
uint8_t fdc_read_status(void);
uint8_t fdc_read_data(void);
void fdc_write_data(uint8_t value);
void fdc_timeout(int t);  // the execution-phase part of fdc_tick

// Called once per T-state; costs one compare while no transfer runs.
inline void fdc_tick(int t) {
    if (fdc.phase == 1) fdc_timeout(t);
}

// Ends a transfer in progress and returns to the command phase.
void fdc_abort(void);
// Forgets the sector of the last read (a new disk went in).
void fdc_forget_last_read(void);

// Port 0x1FFD bit 3: the motor line of the drive.
void fdc_motor(int on);

// Releases every buffer a track owns and empties the drive (head position kept
// when keep_track is set).
void fdc_drive_clear(fdc_drive_t* d, int keep_track);

// Packed little-endian C,H,R,N of a sector, as used for the unstable-data test.
inline uint32_t fdc_sector_key(const fdc_sector_t* s) {
    return s->id[0] | (s->id[1] << 8) | (s->id[2] << 16) | ((uint32_t)s->id[3] << 24);
}
