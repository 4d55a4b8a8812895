// Snapshots of the running machine for other emulators: SZX (ZXST 1.4) and
// Z80 version 3. The CPU is first run to an instruction boundary.
#pragma once
#include <cstdint>
#include <vector>

// The SZX image: registers with the T-state counter, paging and border, the
// AY chip, the +3 drive state and every RAM bank (zlib-compressed).
std::vector<uint8_t> szx_save(void);
// The Z80 version 3 image: the extra header is 55 bytes long (with the
// 0x1FFD byte) on the +2A/+3 and 54 bytes on every other model.
std::vector<uint8_t> z80_export(void);
// Writes "name.szx" as SZX and anything else (".z80") as Z80; true when written.
// The result is reported through save_notify.
bool snapshot_export(const char* path);
