// Disk changes kept in a copy: a disk whose sectors were written is saved,
// when it is ejected, replaced or the program ends, into "<name>-saved.<ext>"
// beside the file it came from (+3 disks as Extended DSK, TR-DOS disks from
// TRD and SCL files as TRD). The original file is never written, and a disk
// that is write protected, or whose file is read-only, is never saved.
#pragma once
#include <cstdint>
#include <vector>

enum { DISK_PLUS3 = 0, DISK_BETA = 1 };  // drive A of the +3; DISK_BETA + n: Beta drive n

// The file the next disk inserted comes from (the loader sets it around a load;
// null clears it): path of the file, and name of the image (an archive member).
void disk_origin_pending(const char* path, const char* name);
// A disk went into the drive: it takes the pending origin and starts unmodified.
void disk_inserted(int drive);
// The disk in the drive is about to go: its copy is written when it was modified.
void disk_keep(int drive);
// Every modified disk, written before this returns (exit).
void disk_keep_all(void);

// "<folder of path>/<stem of name>-saved.<ext>", or "" when the image's kind
// has no copy ("name" without folder; a stem already ending in "-saved" is kept).
std::vector<char> disk_copy_name(const char* path, const char* name);
// The copy of the file at path when it exists, is not older and differs from
// it, else null (a va string).
const char* disk_newer_copy(const char* path);
// Asked when a file with a newer copy is opened: 1 opens the copy. By default
// (the runner) the copy is taken; the desktop opens the original and offers the copy.
extern int (*disk_offer_copy)(const char* original, const char* copy);

// The images as they would be written (tests).
std::vector<uint8_t> dsk_extended_image(void);
std::vector<uint8_t> trd_image(int beta_drive);
