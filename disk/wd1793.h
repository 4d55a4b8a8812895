// WD1793 floppy controller of the Beta 128 interface (Pentagon, TR-DOS).
// Commands finish at once; data moves as fast as the CPU reads or writes the
// data register, and a transfer the CPU abandons ends after 255 idle reads of
// the interface's system port.
#pragma once
#include <cstddef>
#include <cstdint>

#include "disk/fdi.h"

struct wd1793_t {
    uint32_t reserved0[4];
    uint8_t registers[5];  // status, track, sector, data, last system-register value
    uint8_t drive_no;
    uint8_t side_no;
    uint8_t head_track[4];
    uint8_t last_step;     // 0x20 out, 0 in
    uint8_t irq;           // 0x80 interrupt request, 0x40 data request
    uint8_t wait;          // idle system-port reads left during a transfer
    uint8_t last_cmd;
    int32_t write_left, read_left;
    uint32_t reserved1;
    uint8_t verbose;
    uint8_t* xfer_ptr;     // next data byte
    fdd_t* disk[4];
    uint8_t* xfer_end;     // end of the bytes the transfer may touch
};

// Bytes in one revolution of a double-density track (250 kbit/s at 300 rpm):
// what read track delivers and write track takes.
enum { WD_TRACK_BYTES = 6250 };

// Register numbers: 0 command/status, 1 track, 2 sector, 3 data, 4 system.
enum { WD_STATUS = 0, WD_TRACK = 1, WD_SECTOR = 2, WD_DATA = 3, WD_SYSTEM = 4 };

extern wd1793_t beta;  // the Beta 128 controller
extern wd1793_t* wd;   // points at it

uint8_t Read1793(wd1793_t* w, int reg);
uint8_t Write1793(wd1793_t* w, int reg, uint8_t value);  // returns the irq byte
// mode 0 keeps the disks, 1 initialises the four records, 2 ejects them.
void Reset1793(wd1793_t* w, fdd_t* disks, int mode);
// Reset keeping whatever disks the controller has.
void Reset1793(wd1793_t* w);
// First model build: initialises the controller over the four drives in fdd.
void beta_create(void);
// Copy the controller state up to (not including) the transfer pointer.
size_t Save1793(const wd1793_t* w, uint8_t* buf, size_t cap);
size_t Load1793(wd1793_t* w, const uint8_t* buf, size_t cap);
