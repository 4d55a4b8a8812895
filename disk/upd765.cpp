// uPD765 floppy disk controller over in-memory disk images.
//
// The controller works in three phases: the CPU writes the command bytes
// (command phase), then moves sector data byte by byte through the data
// register (execution phase), then reads the result bytes ST0, ST1, ST2, C, H,
// R, N (result phase). The main status register tells the CPU which way the
// data register wants to go and whether it is ready.
#include "disk/upd765.h"
#include "disk/saved.h"

#include <cstdlib>
#include <cstring>

#include "disk/dsk.h"
#include "disk/voices.h"

fdc_t fdc;
fdc_drive_t driveA, driveB;
fdc_drive_t* active_drive = &driveA;
fdc_track_t* active_track;
int read_status_delay;

// Sector handed out by the last read, for the unstable-data rule.
static fdc_sector_t* last_read_sector;
static uint8_t unstable_copy[512];
static uint8_t format_ids[4 * 256];
static uint32_t noise = 0x9E3779B9u;

void fdc_forget_last_read(void) { last_read_sector = nullptr; }

static uint8_t random_byte(void) {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    return (uint8_t)noise;
}

void fdc_drive_clear(fdc_drive_t* d, int keep_track) {
    int cur = d->cur_track;
    for (auto& cyl : d->track)
        for (auto& t : cyl)
            if (t.owned) free(t.data);
    memset((void*)d, 0, sizeof *d);
    if (keep_track) d->cur_track = cur;
    if (last_read_sector && (uint8_t*)last_read_sector >= (uint8_t*)d &&
        (uint8_t*)last_read_sector < (uint8_t*)(d + 1))
        last_read_sector = nullptr;
}

// ---------------------------------------------------------------------------
// Phase changes and transfers

static void to_command(void) {
    fdc.phase = 0;
    fdc.byte_index = 0;
}

static void to_result(void) {
    fdc.phase = 2;
    fdc.byte_index = 0;
}

// Ends a data command: C, H, R, N of the command become the result.
static void end_chrn(void) {
    memcpy(&fdc.result[3], &fdc.command[2], 4);
    to_result();
}

static fdc_drive_t* unit_drive(void) { return (fdc.command[1] & 1) ? &driveB : &driveA; }

// Bytes moved for one sector of size code n (n = 0 uses DTL, at most 128).
static int sector_length(uint8_t n) {
    if (n == 0) {
        int dtl = fdc.command[8];
        if (dtl > 128) dtl = 128;
        return dtl < 1 ? 1 : dtl;
    }
    return 128 << (n > 8 ? 8 : n);
}

static void start_transfer(uint8_t* ptr, uint8_t* start, uint8_t* end, int length) {
    fdc.data_ptr = ptr;
    fdc.data_start = start;
    fdc.data_end = end;
    fdc.bytes_left = length;
    fdc.timeout = 2048;
    read_status_delay = 1;
}

static void track_region(uint8_t** start, uint8_t** end) {
    *start = active_track->data;
    *end = active_track->data + active_track->data_size;
}

// The transfer wraps at the end of the track's data; an empty region gives
// 0xFF and swallows writes.
static inline uint8_t xfer_get(void) {
    if (fdc.data_start == fdc.data_end) return 0xFF;
    if (fdc.data_ptr < fdc.data_start || fdc.data_ptr >= fdc.data_end) fdc.data_ptr = fdc.data_start;
    uint8_t v = *fdc.data_ptr++;
    if (fdc.data_ptr >= fdc.data_end) fdc.data_ptr = fdc.data_start;
    return v;
}

static inline void xfer_put(uint8_t v) {
    if (fdc.data_start == fdc.data_end) return;
    if (fdc.data_ptr < fdc.data_start || fdc.data_ptr >= fdc.data_end) fdc.data_ptr = fdc.data_start;
    *fdc.data_ptr++ = v;
    if (fdc.data_ptr >= fdc.data_end) fdc.data_ptr = fdc.data_start;
}

// Start shared by the data commands. Returns false when the command has
// already ended (no disk, motor off, unformatted track).
static bool data_command_start(bool formatting) {
    fdc.activity = 1;
    memset(fdc.result, 0, sizeof fdc.result);
    fdc.flags &= ~FDC_F_OVERRUN;
    active_drive = unit_drive();
    if (!active_drive->tracks || !fdc.motor_on) {
        fdc.result[0] = (fdc.command[1] & 7) | 0x48;
        end_chrn();
        return false;
    }
    fdc.result[0] = fdc.command[1] & 7;
    active_drive->cur_side = (fdc.command[1] >> 2) & 1;
    int side = (active_drive->cur_side && active_drive->extra_sides) ? 1 : 0;
    active_track = &active_drive->track[active_drive->cur_track][side];
    // Formatting is how a blank track gets its sectors, so only the other
    // commands stop at an unformatted track.
    if (!formatting && active_track->sector_count == 0) {
        fdc.result[0] |= 0x40;
        fdc.result[1] = 0x01;
        end_chrn();
        return false;
    }
    return true;
}

// Looks for the sector whose ID is C, H, R, N of the command, starting under
// the head, for the rest of this turn and one more.
static fdc_sector_t* find_sector(void) {
    fdc_track_t* t = active_track;
    int n = t->sector_count;
    int i = active_drive->cur_sector;
    if (i < 0 || i >= n) i = 0;
    int total = (n - i) + n;
    for (int k = 0; k < total; k++) {
        fdc_sector_t* s = &t->sectors[i];
        if (memcmp(s->id, &fdc.command[2], 4) == 0) {
            fdc.result[2] &= ~0x12;
            active_drive->cur_sector = i;
            return s;
        }
        if (s->id[0] == 0xFF)
            fdc.result[2] |= 0x02;
        else if (s->id[0] != fdc.command[2])
            fdc.result[2] |= 0x10;
        if (++i >= n) i = 0;
    }
    if (fdc.result[2] & 0x02) fdc.result[2] &= ~0x10;
    active_drive->cur_sector = 0;
    return nullptr;
}

// Data of a sector for a read: stored copies in turn, and for a weak sector
// read twice in a row a copy whose last byte differs each time.
static uint8_t* sector_getDataForRead(fdc_sector_t* s, uint8_t** start, uint8_t** end) {
    track_region(start, end);
    uint8_t* p = s->data;
    if (s->copies > 1) {
        s->next_copy = (s->next_copy + 1) % s->copies;
        p = s->data + (size_t)s->next_copy * s->size;
    } else if (s == last_read_sector && fdc_sector_key(s) > 0x0201FFFFu && s->size == 512 &&
               ((s->st[0] == 0x00 && s->st[1] == 0x40) || (s->st[0] == 0x20 && s->st[1] == 0x20))) {
        // Copy with the same wrap as a transfer, so a short track stays in bounds.
        uint8_t *rs = *start, *re = *end, *q = p;
        for (int i = 0; i < 512; i++) {
            if (rs == re) {
                unstable_copy[i] = 0xFF;
                continue;
            }
            if (q < rs || q >= re) q = rs;
            unstable_copy[i] = *q++;
        }
        unstable_copy[511] = random_byte();
        p = unstable_copy;
        *start = unstable_copy;
        *end = unstable_copy + 512;
    }
    last_read_sector = s;
    return p;
}

// ---------------------------------------------------------------------------
// Read data, read deleted data

static void cmd_read(void);

static void read_error_end(void) {
    fdc.result[0] |= 0x40;
    fdc.result[1] &= ~0x80;
    if ((fdc.result[1] | fdc.result[2]) & 0x20)
        fdc.result[2] &= ~0x40;
    else if (fdc.result[2] & 0x40)
        fdc.result[0] &= ~0xC0;
    end_chrn();
}

static bool overrun_end(void) {
    if (!(fdc.flags & FDC_F_OVERRUN)) return false;
    fdc.flags &= ~FDC_F_OVERRUN;
    fdc.result[0] |= 0x40;
    fdc.result[1] |= 0x10;
    end_chrn();
    return true;
}

static void read_sector_done(void) {
    active_drive->cur_sector++;
    if (overrun_end()) return;
    if ((fdc.result[1] & 0x31) || (fdc.result[2] & 0x21)) {
        read_error_end();
        return;
    }
    if (fdc.command[4] != fdc.command[6]) {
        fdc.command[4]++;
        cmd_read();
        return;
    }
    // Last sector and no terminal count: the controller reports end of cylinder.
    fdc.result[0] |= 0x40;
    if (!((fdc.result[1] | fdc.result[2]) & 0x7F))
        fdc.result[1] = 0x80;
    else if (fdc.result[2] & 0x40)
        fdc.result[0] &= ~0xC0;
    end_chrn();
}

static void cmd_read(void) {
    bool reads_deleted = fdc.command[0] == 0x4C;
    for (int guard = 0; guard < 257; guard++) {
        fdc_sector_t* s = find_sector();
        if (!s) {
            fdc.result[0] |= 0x40;
            fdc.result[1] |= 0x04;
            end_chrn();
            return;
        }
        fdc.result[1] = s->st[0] & 0x25;
        bool deleted = (s->st[1] & 0x40) != 0;
        fdc.result[2] = (deleted != reads_deleted) ? 0x40 : 0;
        if (fdc.result[2] & 0x40) {
            if (fdc.flags & FDC_F_SKIP) {
                if (fdc.command[4] == fdc.command[6]) {
                    fdc.result[0] |= 0x40;
                    if (s->st[0] & 0x20)
                        fdc.result[2] = 0;
                    else
                        fdc.result[0] &= ~0xC0;
                    end_chrn();
                    return;
                }
                fdc.command[4]++;
                continue;
            }
            fdc.command[6] = fdc.command[4];
        }
        uint8_t *start, *end;
        uint8_t* p = sector_getDataForRead(s, &start, &end);
        start_transfer(p, start, end, sector_length(fdc.command[5]));
        return;
    }
    end_chrn();
}

void fdc_read(void) {
    if (data_command_start(false)) cmd_read();
}

// ---------------------------------------------------------------------------
// Read track

static void cmd_readtrk(void);

static void readtrk_sector_done(void) {
    active_drive->cur_sector++;
    if (overrun_end()) return;
    if (--fdc.command[6] == 0) {
        fdc.result[0] |= 0x40;
        fdc.result[1] |= 0x80;
        end_chrn();
        return;
    }
    if (active_drive->cur_sector >= active_track->sector_count) active_drive->cur_sector = 0;
    fdc.command[4]++;
    cmd_readtrk();
}

static void cmd_readtrk(void) {
    int i = active_drive->cur_sector;
    if (i < 0 || i >= active_track->sector_count) i = active_drive->cur_sector = 0;
    fdc_sector_t* s = &active_track->sectors[i];
    if (memcmp(s->id, &fdc.command[2], 4) != 0) fdc.result[1] |= 0x04;
    fdc.result[1] |= s->st[0] & 0x25;
    fdc.result[2] = (fdc.result[2] & 0xBF) | (s->st[1] & 0x61);
    uint8_t *start, *end;
    uint8_t* p = sector_getDataForRead(s, &start, &end);
    start_transfer(p, start, end, sector_length(fdc.command[5]));
}

void fdc_readtrk(void) {
    if (!data_command_start(false)) return;
    fdc.command[4] = 1;
    active_drive->cur_sector = 0;
    cmd_readtrk();
}

// ---------------------------------------------------------------------------
// Write data, write deleted data

static void cmd_write(void);

static void write_sector_done(void) {
    active_drive->cur_sector++;
    if (fdc.command[4] != fdc.command[6]) {
        fdc.command[4]++;
        cmd_write();
        return;
    }
    active_drive->modified = true;
    fdc.result[0] |= 0x40;
    fdc.result[1] |= 0x80;
    end_chrn();
}

static void cmd_write(void) {
    fdc_sector_t* s = find_sector();
    if (!s) {
        fdc.result[0] |= 0x40;
        fdc.result[1] |= 0x04;
        end_chrn();
        return;
    }
    s->st[0] = 0;
    s->st[1] = fdc.command[0] == 0x49 ? 0x40 : 0;
    // Written data replaces every stored copy: the sector reads back as
    // written from now on.
    s->copies = 1;
    s->next_copy = 0;
    uint8_t *start, *end;
    track_region(&start, &end);
    start_transfer(s->data, start, end, sector_length(fdc.command[5]));
}

void fdc_write(void) {
    if (!data_command_start(false)) return;
    if (active_drive->write_protect) {
        fdc.result[0] |= 0x40;
        fdc.result[1] = 0x02;
        end_chrn();
        return;
    }
    active_drive->modified = true;
    cmd_write();
}

// ---------------------------------------------------------------------------
// Read ID

void fdc_readID(void) {
    if (!data_command_start(false)) return;
    int i = active_drive->cur_sector;
    if (i < 0 || i >= active_track->sector_count) i = 0;
    memcpy(&fdc.result[3], active_track->sectors[i].id, 4);
    active_drive->cur_sector = i + 1;
    to_result();
}

// ---------------------------------------------------------------------------
// Format track: N, sectors per track, gap length, filler; then 4 ID bytes per
// sector from the CPU.

static void format_done(void) {
    fdc_track_t* t = active_track;
    int n = fdc.command[2] > 8 ? 8 : fdc.command[2];
    int count = fdc.command[3], gap = fdc.command[4];
    int size = 128 << n;
    if (t->owned) free(t->data);
    t->owned = 0;
    t->data = nullptr;
    t->data_size = 0;
    t->sector_count = 0;
    memset(t->sectors, 0, sizeof t->sectors);
    // The sectors with their gaps and ID fields must fit on one turn of the disk.
    if (count > 0 && count <= FDC_MAX_SECTORS && count * (size + gap + 62) <= 5990) {
        uint8_t* buf = (uint8_t*)malloc((size_t)count * size);
        if (buf) {
            memset(buf, fdc.command[5], (size_t)count * size);
            t->owned = 1;
            t->data = buf;
            t->data_size = count * size;
            t->sector_count = count;
            for (int k = 0; k < count; k++) {
                fdc_sector_t* s = &t->sectors[k];
                memcpy(s->id, &format_ids[4 * k], 4);
                s->size = s->stored_size = size;
                s->copies = 1;
                s->data = buf + (size_t)k * size;
            }
        }
    }
    active_drive->cur_sector = 0;
    if (last_read_sector >= &t->sectors[0] && last_read_sector < &t->sectors[FDC_MAX_SECTORS])
        last_read_sector = nullptr;
    if (count > 0) memcpy(&fdc.result[3], &format_ids[4 * (count - 1)], 3);
    fdc.result[6] = fdc.command[2];
    to_result();
}

void fdc_writeID(void) {
    if (!data_command_start(true)) return;
    if (active_drive->write_protect) {
        fdc.result[0] |= 0x40;
        fdc.result[1] = 0x02;
        end_chrn();
        return;
    }
    active_drive->modified = true;
    int count = fdc.command[3];
    if (count == 0) {  // nothing to collect: the track ends up unformatted
        format_done();
        return;
    }
    start_transfer(format_ids, format_ids, format_ids + 4 * count, 4 * count);
}

// ---------------------------------------------------------------------------
// Scan equal / low or equal / high or equal.
//
// Each byte from the CPU is compared with the sector's byte; 0xFF on either
// side matches anything. Scan equal wants disk == CPU, low or equal disk <=
// CPU, high or equal disk >= CPU. A sector satisfies the scan when every byte
// does (ST2 0x08 "scan hit" only when they were all equal); otherwise the next
// sector R + STP is tried until EOT, where ST2 0x04 reports "not satisfied".

static void cmd_scan(void);

static void scan_byte(uint8_t cpu) {
    uint8_t disk = xfer_get();
    if (cpu == 0xFF || disk == 0xFF) return;
    if (disk != cpu) fdc.flags |= FDC_F_SCAN_UNEQUAL;
    bool ok;
    switch (fdc.command[0]) {
        case 0x51: ok = disk == cpu; break;
        case 0x59: ok = disk <= cpu; break;
        default: ok = disk >= cpu; break;
    }
    if (!ok) fdc.flags |= FDC_F_SCAN_FAIL;
}

static void scan_sector_done(void) {
    active_drive->cur_sector++;
    fdc.flags &= ~FDC_F_OVERRUN;  // forced bytes are 0xFF, which match anything
    if (fdc.flags & FDC_F_SCAN_FAIL) {
        fdc.result[2] &= ~0x08;
        if (fdc.command[4] >= fdc.command[6]) {
            fdc.result[2] |= 0x04;
            end_chrn();
            return;
        }
        fdc.command[4] += fdc.command[8];
        cmd_scan();
        return;
    }
    if (fdc.flags & FDC_F_SCAN_UNEQUAL) fdc.result[2] &= ~0x08;
    end_chrn();
}

static void cmd_scan(void) {
    for (int guard = 0; guard < 257; guard++) {
        fdc_sector_t* s = find_sector();
        if (!s) {
            fdc.result[0] |= 0x40;
            fdc.result[1] |= 0x04;
            end_chrn();
            return;
        }
        fdc.result[1] = s->st[0] & 0x25;
        if ((s->st[1] & 0x40) && (fdc.flags & FDC_F_SKIP)) {
            if (fdc.command[4] >= fdc.command[6]) {
                fdc.result[0] |= 0x40;
                end_chrn();
                return;
            }
            fdc.command[4] += fdc.command[8];
            continue;
        }
        fdc.flags &= ~FDC_F_SCAN_FAIL;
        fdc.result[2] = (fdc.result[2] & ~0x0C) | 0x08;
        fdc.flags &= ~FDC_F_SCAN_UNEQUAL;
        uint8_t *start, *end;
        uint8_t* p = sector_getDataForRead(s, &start, &end);
        start_transfer(p, start, end, sector_length(fdc.command[5]));
        return;
    }
    end_chrn();
}

void fdc_scan(void) {
    if (!data_command_start(false)) return;
    if (fdc.command[8] > 2) fdc.command[8] = 2;
    if (fdc.command[8] == 0) fdc.command[8] = 1;  // a step of 0 would never reach EOT
    fdc.flags |= FDC_F_SCAN;
    cmd_scan();
}

// ---------------------------------------------------------------------------
// Head movement and the sense commands

static void seek_to(int cylinder) {
    memset(fdc.result, 0, sizeof fdc.result);
    fdc_drive_t* d = unit_drive();
    active_drive = d;
    if (d->tracks && fdc.motor_on) {
        fdc.result[0] = fdc.command[1] & 7;
        d->cur_track = cylinder > FDC_MAX_TRACKS - 1 ? FDC_MAX_TRACKS - 1 : cylinder;
    } else {
        fdc.result[0] = (fdc.command[1] & 7) | 0x48;
    }
    fdc.flags |= (d == &driveA) ? FDC_F_SEEK_A : FDC_F_SEEK_B;
    to_command();
}

void fdc_seek(void) { seek_to(fdc.command[2]); }

void fdc_recalib(void) {
    fdc.command[2] = 0;
    play(VOICE_SEEK, 1);
    play(VOICE_READ, 1);
    seek_to(0);
}

void fdc_intstat(void) {
    uint8_t prev = fdc.result[0] & ~7;
    fdc.res_len = 2;
    if (fdc.flags & FDC_F_SEEK_A) {
        fdc.result[0] = prev | 0x20;
        fdc.result[1] = (uint8_t)driveA.cur_track;
        fdc.flags &= ~(FDC_F_SEEK_A | FDC_F_READY_A);
    } else if (fdc.flags & FDC_F_SEEK_B) {
        fdc.result[0] = prev | 0x21;
        fdc.result[1] = (uint8_t)driveB.cur_track;
        fdc.flags &= ~(FDC_F_SEEK_B | FDC_F_READY_B);
    } else if (fdc.flags & FDC_F_READY_A) {
        fdc.result[0] = (driveA.tracks && fdc.motor_on) ? 0xC0 : 0xC8;
        fdc.result[1] = (uint8_t)driveA.cur_track;
        fdc.flags &= ~FDC_F_READY_A;
    } else if (fdc.flags & FDC_F_READY_B) {
        fdc.result[0] = (driveB.tracks && fdc.motor_on) ? 0xC1 : 0xC9;
        fdc.result[1] = (uint8_t)driveB.cur_track;
        fdc.flags &= ~FDC_F_READY_B;
    } else {
        fdc.result[0] = 0x80;
        fdc.res_len = 1;
    }
    to_result();
}

void fdc_drvstat(void) {
    fdc_drive_t* d = unit_drive();
    uint8_t st3 = fdc.command[1] & 7;
    if (d->write_protect || !d->tracks) st3 |= 0x48;
    if (d->tracks && fdc.motor_on) st3 |= 0x20;
    if (d->cur_track == 0) st3 |= 0x10;
    fdc.result[0] = st3;
    to_result();
}

void fdc_specify(void) { to_command(); }

// ---------------------------------------------------------------------------
// Command table and registers

// Aborts whatever the controller was doing, without touching drives.
void fdc_abort(void) {
    to_command();
    fdc.activity = 0;
    fdc.bytes_left = 0;
    fdc.data_ptr = fdc.data_start = fdc.data_end = nullptr;
}


struct fdc_cmd_t {
    uint8_t code, bytes_in, bytes_out, to_controller;
    fdc_handler_t handler;
};

static const fdc_cmd_t fdc_cmd_table[] = {
    {0x03, 3, 0, 0, fdc_specify}, {0x04, 2, 1, 0, fdc_drvstat}, {0x07, 2, 0, 0, fdc_recalib},
    {0x08, 1, 2, 0, fdc_intstat}, {0x0F, 3, 0, 0, fdc_seek},    {0x42, 9, 7, 0, fdc_readtrk},
    {0x45, 9, 7, 1, fdc_write},   {0x46, 9, 7, 0, fdc_read},    {0x49, 9, 7, 1, fdc_write},
    {0x4A, 2, 7, 0, fdc_readID},  {0x4C, 9, 7, 0, fdc_read},    {0x4D, 6, 7, 1, fdc_writeID},
    {0x51, 9, 7, 1, fdc_scan},    {0x59, 9, 7, 1, fdc_scan},    {0x5D, 9, 7, 1, fdc_scan},
};

// The current sector's last byte has moved: what follows depends on the command.
static void sector_done(void) {
    switch (fdc.command[0]) {
        case 0x42: readtrk_sector_done(); break;
        case 0x45:
        case 0x49: write_sector_done(); break;
        case 0x46:
        case 0x4C: read_sector_done(); break;
        case 0x4D: format_done(); break;
        case 0x51:
        case 0x59:
        case 0x5D: scan_sector_done(); break;
        default: fdc_abort(); break;
    }
}

uint8_t fdc_read_status(void) {
    switch (fdc.phase) {
        case 0: return fdc.byte_index == 0 ? 0x80 : 0x90;
        case 1:
            if (read_status_delay > 0) {
                read_status_delay--;
                return fdc.to_controller ? 0x10 : 0x50;
            }
            return fdc.to_controller ? 0xB0 : 0xF0;
        default: return 0xD0;
    }
}

void fdc_write_data(uint8_t value) {
    if (fdc.phase == 0) {
        if (fdc.byte_index == 0) {
            fdc.flags = (fdc.flags & ~FDC_F_SKIP) | ((value & 0x20) ? FDC_F_SKIP : 0);
            uint8_t code = value & ~0x20;
            const fdc_cmd_t* c = nullptr;
            for (const auto& e : fdc_cmd_table)
                if (e.code == code) c = &e;
            if (!c) {
                fdc.result[0] = 0x80;
                fdc.res_len = 1;
                to_result();
                return;
            }
            fdc.command[0] = code;
            fdc.cmd_len = c->bytes_in;
            fdc.res_len = c->bytes_out;
            fdc.to_controller = c->to_controller;
            fdc.handler = c->handler;
            fdc.byte_index = 1;
        } else {
            fdc.command[fdc.byte_index++] = value;
        }
        if (fdc.byte_index >= fdc.cmd_len) {
            fdc.phase = 1;
            fdc.byte_index = 0;
            fdc.handler();
        }
        return;
    }
    if (fdc.phase == 1 && fdc.to_controller) {
        fdc.timeout = 512;
        if (fdc.flags & FDC_F_SCAN)
            scan_byte(value);
        else
            xfer_put(value);
        if (--fdc.bytes_left <= 0) sector_done();
    }
}

uint8_t fdc_read_data(void) {
    if (fdc.phase == 1 && !fdc.to_controller) {
        fdc.timeout = 512;
        uint8_t v = xfer_get();
        if (--fdc.bytes_left <= 0) sector_done();
        return v;
    }
    if (fdc.phase == 2) {
        uint8_t v = fdc.result[fdc.byte_index & 7];
        if (++fdc.byte_index >= fdc.res_len) {
            fdc.flags &= ~FDC_F_SCAN;
            to_command();
            fdc.activity = 0;
        }
        return v;
    }
    return 0xFF;
}

// A CPU that does not keep up: the controller moves a byte on its own and
// remembers the overrun.
void fdc_timeout(int t) {
    fdc.timeout -= t;
    if (fdc.timeout > 0) return;
    fdc.flags |= FDC_F_OVERRUN;
    if (fdc.to_controller)
        fdc_write_data(0xFF);
    else
        fdc_read_data();
}

void fdc_motor(int on) {
    fdc.motor_on = on ? 1 : 0;
    fdc.flags |= FDC_F_READY_A;
    play(VOICE_MOTO, on ? 10 : 0);
}

void fdc_reset(void) {
    disk_keep(DISK_PLUS3);   // the disk is released: its changes are kept first
    fdc_drive_clear(&driveA, 0);
    fdc_drive_clear(&driveB, 0);
    dsk_release();
    memset((void*)&fdc, 0, sizeof fdc);
    active_drive = &driveA;
    driveA.write_protect = 1;
    fdc.flags = FDC_F_READY_A;
    active_track = nullptr;
    read_status_delay = 0;
    last_read_sector = nullptr;
}
