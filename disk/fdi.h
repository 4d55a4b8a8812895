// TR-DOS disk images. Every disk of the Beta 128 interface is held in memory
// in the FDI layout; TRD, SCL, IMG, MGT, raw dumps and Hobeta files are
// converted into it when loaded.
#pragma once
#include <cstddef>
#include <cstdint>

struct fdd_t {
    int32_t format;        // 0 = empty; 1 IMG, 2 raw dump, 3 TRD, 4 FDI, 5 SCL, 6 Hobeta, 7..14 raw geometries
    int32_t disk_sides;
    int32_t disk_tracks;
    int32_t disk_sectors;  // of the last sector found
    int32_t sec_size;      // of the last sector found
    uint8_t* image;        // FDI-layout bytes, owned by the record
    int32_t image_size;
    uint8_t header[6];     // C, H, R, N, flags, 0 of the last sector found
    uint8_t verbose;
    uint8_t modified;      // a sector or track was written since the disk went in
};

extern fdd_t fdd[4];

enum { FDI_IMG = 1, FDI_MGT = 2, FDI_TRD = 3, FDI_FDI = 4, FDI_SCL = 5, FDI_HOBETA = 6 };

// Size code to bytes: 0 128, 1 256, 2 512, 3 1024, 4 and above 4096.
int fdi_sec_size(int code);

// Builds an empty formatted image; returns the start of its data area (a
// sector dump in track order can be copied straight there), or null when the
// size is not one of the sector sizes or the geometry cannot be described.
uint8_t* NewFDI(fdd_t* d, int sides, int tracks, int sectors, int size);

// Loads a file into the record; returns the format code loaded, 0 on failure
// (the record then keeps what it had). A null path empties the record.
int LoadFDI(fdd_t* d, const char* path, int format);
// The same over bytes in memory.
int LoadFDI_mem(fdd_t* d, const uint8_t* data, size_t len, int format);
// Empties the record and releases its image.
void fdi_eject(fdd_t* d);

// Data of the sector with the given ID (an id below 0 matches anything) on a
// physical side and track, or null.
uint8_t* SeekFDI(fdd_t* d, int side, int track, int side_id, int track_id, int sector_id);

// Raw double-density tracks, as the controller's read track and write track
// commands see them.
enum { TRACK_DATA = 0, TRACK_SYNC = 1, TRACK_INDEX_SYNC = 2, TRACK_CRC = 3 };
// Fills cap bytes with the track as it passes the head from the index hole:
// gaps, sync bytes, the ID and data field of every sector with their CRCs.
// A track the image does not hold reads as gap. Returns cap.
size_t fdi_read_track(fdd_t* d, int side, int track, uint8_t* out, size_t cap);
// Takes a track written from index to index: raw bytes, and for each whether
// it is data, a sync byte (A1 or C2 written with a missing clock) or a CRC
// byte still to be filled in (the CRC bytes are filled in raw). The sectors
// found replace the track's sectors when the image can hold them: as many as
// the track had, each no larger than the one it replaces. Returns 1 when the
// track was written, 0 when the image was left as it was.
int fdi_write_track(fdd_t* d, int side, int track, uint8_t* raw, const uint8_t* mark, size_t len);

// Content checks used to recognise disk files without a known extension.
bool is_trd(const uint8_t* p, size_t len);
bool is_scl(const uint8_t* p, size_t len);
bool is_hobeta(const uint8_t* p, size_t len);
bool is_fdi(const uint8_t* p, size_t len);
bool is_img(const uint8_t* p, size_t len);
bool is_mgt(const uint8_t* p, size_t len);
const char* identify_disk(const uint8_t* p, size_t len);             // "SCL", "FDI" or null
const char* identify_headerless_disk(const uint8_t* p, size_t len);  // also "TRD", "Hobeta", "MGT"
