// WD1793 over FDI-layout disk records.
//
// Status register bits: 0x01 busy, 0x02 index (type I) or data request (types
// II/III), 0x04 track 0 (type I) or lost data, 0x08 CRC error, 0x10 seek error
// or record not found, 0x20 head loaded, 0x40 write protected, 0x80 not ready.
#include "disk/wd1793.h"

#include <cstddef>
#include <cstring>

wd1793_t beta;
wd1793_t* wd = &beta;

static_assert(offsetof(wd1793_t, verbose) < 48 && offsetof(wd1793_t, xfer_ptr) == 48,
              "the saved part of the controller is its first 48 bytes");

static void reset_keep(wd1793_t* w) {
    fdd_t* keep[4];
    memcpy(keep, w->disk, sizeof keep);
    memset(w, 0, offsetof(wd1793_t, disk));
    w->registers[4] = 0x0C;
    w->last_cmd = 0xD0;
    w->xfer_end = nullptr;
    memcpy(w->disk, keep, sizeof keep);
}

void Reset1793(wd1793_t* w, fdd_t* disks, int mode) {
    if (!w) return;
    if (disks && mode == 1)
        for (int i = 0; i < 4; i++) memset(&disks[i], 0, sizeof disks[i]);
    if (disks && mode == 2)
        for (int i = 0; i < 4; i++) fdi_eject(&disks[i]);
    reset_keep(w);
    for (int i = 0; i < 4; i++) w->disk[i] = disks ? &disks[i] : nullptr;
}

void Reset1793(wd1793_t* w) {
    if (w) reset_keep(w);
}

void beta_create(void) { Reset1793(wd, fdd, 1); }

size_t Save1793(const wd1793_t* w, uint8_t* buf, size_t cap) {
    if (!w || !buf || cap < 48) return 0;
    memcpy(buf, w, 48);
    return 48;
}

size_t Load1793(wd1793_t* w, const uint8_t* buf, size_t cap) {
    if (!w || !buf || cap < 48) return 0;
    memcpy(w, buf, 48);
    return 48;
}

static fdd_t* selected(wd1793_t* w) {
    fdd_t* d = w->disk[w->drive_no & 3];
    return d && d->image ? d : nullptr;
}

static uint8_t track0_status(wd1793_t* w) { return w->head_track[w->drive_no & 3] == 0 ? 0x06 : 0x02; }

// The transfer has moved its last byte (or was cut short).
static void transfer_end(wd1793_t* w) {
    w->registers[0] &= ~0x03;
    w->irq = 0x80;
    w->wait = 0;
}

static void start_transfer(wd1793_t* w, uint8_t* p, uint8_t* limit, size_t bytes, bool write) {
    size_t room = (size_t)(limit - p);
    if (bytes > room) bytes = room;  // never past the end of the image
    w->xfer_ptr = p;
    w->xfer_end = p + bytes;
    (write ? w->write_left : w->read_left) = (int32_t)bytes;
    w->registers[0] |= 0x03;
    w->irq = 0x40;
    w->wait = 255;
}

static void sector_command(wd1793_t* w, uint8_t cmd, bool write) {
    fdd_t* d = selected(w);
    // The side byte of the ID counts only when the command asks to compare
    // it: TR-DOS formats both sides with side 0 in every ID.
    int side_id = (cmd & 0x02) ? (cmd >> 3) & 1 : -1;
    uint8_t* p = d ? SeekFDI(d, w->side_no, w->head_track[w->drive_no & 3], side_id, w->registers[1],
                             w->registers[2])
                   : nullptr;
    if (!p) {
        w->registers[0] = (w->registers[0] & 0xE7) | 0x10;
        w->irq = 0x80;
        return;
    }
    int count = 1;
    if (cmd & 0x10) {  // multiple sectors: to the end of the track
        count = d->disk_sectors - w->registers[2] + 1;
        if (count < 1) count = 1;
    }
    start_transfer(w, p, d->image + d->image_size, (size_t)d->sec_size * count, write);
}

static void read_address(wd1793_t* w) {
    fdd_t* d = selected(w);
    int track = w->head_track[w->drive_no & 3];
    for (int r = 0; d && r < 256; r++) {
        if (SeekFDI(d, w->side_no, track, -1, track, r)) {
            start_transfer(w, d->header, d->header + 6, 6, false);
            return;
        }
    }
    w->registers[0] |= 0x10;
    w->irq = 0x80;
}

// Read track and write track move one revolution of the disk, index hole to
// index hole, through this buffer. The place in it follows from the bytes
// left, so a restored controller state carries on where it was.
static uint8_t track_raw[WD_TRACK_BYTES];
static uint8_t track_mark[WD_TRACK_BYTES];

static bool track_command(const wd1793_t* w) {
    uint8_t c = w->last_cmd & 0xF0;
    return c == 0xE0 || c == 0xF0;
}

static void start_track(wd1793_t* w, bool write) {
    fdd_t* d = selected(w);
    if (!d) {  // not ready
        w->irq = 0x80;
        return;
    }
    if (!write) fdi_read_track(d, w->side_no, w->head_track[w->drive_no & 3], track_raw, sizeof track_raw);
    w->xfer_ptr = nullptr;
    w->xfer_end = nullptr;
    (write ? w->write_left : w->read_left) = WD_TRACK_BYTES;
    w->registers[0] |= 0x03;
    w->irq = 0x40;
    w->wait = 255;
}

// One byte of write track. F5 writes the sync byte A1 and F6 the index sync
// byte C2 (both with a missing clock), F7 the two CRC bytes; every other value
// is written as it is.
static void write_track_byte(wd1793_t* w, uint8_t value) {
    size_t at = (size_t)(WD_TRACK_BYTES - w->write_left);
    if (at >= WD_TRACK_BYTES) return;
    int used = 1;
    switch (value) {
        case 0xF5: track_raw[at] = 0xA1, track_mark[at] = TRACK_SYNC; break;
        case 0xF6: track_raw[at] = 0xC2, track_mark[at] = TRACK_INDEX_SYNC; break;
        case 0xF7:
            track_raw[at] = 0, track_mark[at] = TRACK_CRC;
            if (at + 1 < WD_TRACK_BYTES) {
                track_raw[at + 1] = 0, track_mark[at + 1] = TRACK_CRC;
                used = 2;
            }
            break;
        default: track_raw[at] = value, track_mark[at] = TRACK_DATA; break;
    }
    w->write_left -= used;
    if (w->write_left > 0) {
        w->wait = 255;
        return;
    }
    // The index hole came round again: the track is on the disk, or, when the
    // image cannot take its layout, the disk reports itself write protected.
    w->write_left = 0;
    fdd_t* d = selected(w);
    int ok = d && fdi_write_track(d, w->side_no, w->head_track[w->drive_no & 3], track_raw, track_mark,
                                  WD_TRACK_BYTES);
    transfer_end(w);
    if (!ok) w->registers[0] |= 0x40;
    else d->modified = 1;
}

static void step(wd1793_t* w, uint8_t cmd, int out) {
    uint8_t& head = w->head_track[w->drive_no & 3];
    if (out) {
        if (head == 0) {
            if (cmd & 0x10) w->registers[1] = 0;
        } else {
            head--;
        }
    } else {
        head++;
    }
    if (cmd & 0x10) w->registers[1] = head;
    w->registers[0] = head == 0 ? 0x06 : 0x02;
    w->irq = 0x80;
}

static void command(wd1793_t* w, uint8_t cmd) {
    w->irq = 0;
    if ((cmd & 0xF0) == 0xD0) {  // force interrupt, accepted even while busy
        w->write_left = w->read_left = 0;
        w->wait = 0;
        w->last_cmd = 0xD0;
        if (w->registers[0] & 0x01)
            w->registers[0] &= ~0x01;
        else
            w->registers[0] = track0_status(w);
        if (cmd & 0x08) w->irq = 0x80;
        return;
    }
    if (w->registers[0] & 0x01) return;
    w->registers[0] = 0;
    w->last_cmd = cmd;
    uint8_t head_load = (cmd & 0x08) ? 0x20 : 0;
    switch (cmd & 0xF0) {
        case 0x00:  // restore
            w->head_track[w->drive_no & 3] = 0;
            w->registers[1] = 0;
            w->registers[0] = 0x06 | head_load;
            w->irq = 0x80;
            break;
        case 0x10:  // seek to the track in the data register
            w->write_left = w->read_left = 0;
            w->head_track[w->drive_no & 3] = w->registers[3];
            w->registers[1] = w->registers[3];
            w->registers[0] = track0_status(w) | head_load;
            w->irq = 0x80;
            break;
        case 0x20:
        case 0x30: step(w, cmd, w->last_step == 0x20); break;
        case 0x40:
        case 0x50:
            w->last_step = 0;
            step(w, cmd, 0);
            break;
        case 0x60:
        case 0x70:
            w->last_step = 0x20;
            step(w, cmd, 1);
            break;
        case 0x80:
        case 0x90: sector_command(w, cmd, false); break;
        case 0xA0:
        case 0xB0: sector_command(w, cmd, true); break;
        case 0xC0: read_address(w); break;
        case 0xE0: start_track(w, false); break;
        case 0xF0: start_track(w, true); break;
    }
}

uint8_t Read1793(wd1793_t* w, int reg) {
    if (!w) return 0xFF;
    switch (reg) {
        case 0: {
            uint8_t v = w->registers[0];
            if (!selected(w)) v |= 0x80;
            if (w->last_cmd < 0x80 || w->last_cmd == 0xD0)
                w->registers[0] = (w->registers[0] ^ 0x02) & 0xC7;  // the index hole passes by
            else
                w->registers[0] &= 0xC3;  // error bits are reported once
            return v;
        }
        case 1:
        case 2: return w->registers[reg];
        case 3:
            if (w->read_left <= 0) return w->registers[3];
            if (track_command(w)) {
                size_t at = (size_t)(WD_TRACK_BYTES - w->read_left);
                w->registers[3] = at < WD_TRACK_BYTES ? track_raw[at] : 0x4E;
                if (--w->read_left == 0)
                    transfer_end(w);
                else
                    w->wait = 255;
                return w->registers[3];
            }
            if (!w->xfer_ptr || w->xfer_ptr >= w->xfer_end) {
                w->read_left = 0;
                transfer_end(w);
                return w->registers[3];
            }
            w->registers[3] = *w->xfer_ptr++;
            if (--w->read_left == 0) {
                transfer_end(w);
            } else {
                w->wait = 255;
                fdd_t* d = selected(w);
                if (d && d->sec_size > 0 && w->read_left % d->sec_size == 0) w->registers[2]++;
            }
            return w->registers[3];
        case 4:
            if (w->wait) {
                if (--w->wait == 0) {  // the CPU gave up on the transfer
                    w->write_left = w->read_left = 0;
                    w->irq = 0x80;
                    w->registers[0] = (w->registers[0] & 0xF8) | 0x04;
                    return 0x80;
                }
            }
            return w->irq;
        default: return 0xFF;
    }
}

uint8_t Write1793(wd1793_t* w, int reg, uint8_t value) {
    if (!w) return 0;
    switch (reg) {
        case 0: command(w, value); break;
        case 1:
        case 2:
            if (!(w->registers[0] & 0x01)) w->registers[reg] = value;
            break;
        case 3:
            if (w->write_left > 0 && track_command(w)) {
                write_track_byte(w, value);
            } else if (w->write_left > 0) {
                if (w->xfer_ptr && w->xfer_ptr < w->xfer_end) {
                    *w->xfer_ptr++ = value;
                    if (fdd_t* d = selected(w)) d->modified = 1;
                }
                if (--w->write_left == 0) {
                    transfer_end(w);
                } else {
                    w->wait = 255;
                    fdd_t* d = selected(w);
                    if (d && d->sec_size > 0 && w->write_left % d->sec_size == 0) w->registers[2]++;
                }
            }
            w->registers[3] = value;
            break;
        case 4:
            if ((value & 0x04) && !(w->registers[4] & 0x04)) reset_keep(w);  // reset line released
            w->registers[4] = value;
            w->drive_no = value & 3;
            w->side_no = (value & 0x10) ? 0 : 1;
            break;
        default: break;
    }
    return w->irq;
}
