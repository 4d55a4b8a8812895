// SZX and Z80 writers.
#include "media/snapwrite.h"
#include "media/snapshots.h"
#include "media/startup.h"
#include "media/savefile.h"
#include "machine/machine.h"
#include "disk/upd765.h"
#include "sound/ay.h"
#include "app/util.h"

#include <cstring>
#include <zlib.h>

namespace {
void put8(std::vector<uint8_t>& b, uint8_t v) { b.push_back(v); }
// Low byte first, so 0x1234 is stored as 34 12, the order w16 reads back in the loaders.
void put16(std::vector<uint8_t>& b, uint16_t v) { b.push_back((uint8_t)v); b.push_back((uint8_t)(v >> 8)); }
void put32(std::vector<uint8_t>& b, uint32_t v) { put16(b, (uint16_t)v); put16(b, (uint16_t)(v >> 16)); }

// Starts a block; returns where its length goes.
size_t block(std::vector<uint8_t>& b, const char id[4]) {
    b.insert(b.end(), id, id + 4);
    put32(b, 0);
    return b.size();
}
// start is the offset just past the four length bytes, so the length is patched in at start - 4
// and leaves out the 8-byte block header. The CRTR block holds 32 + 2 + 2 bytes and gets 24 00 00
// 00.
void end_block(std::vector<uint8_t>& b, size_t start) {
    uint32_t n = (uint32_t)(b.size() - start);
    for (int i = 0; i < 4; i++) b[start - 4 + i] = (uint8_t)(n >> (8 * i));
}

int machine_id(void) {
    switch (ZX) {
    case 16: return 0;
    case 128: return ZX_PENTAGON ? 7 : 2;
    case 200: return 3;
    case 210: return 4;
    case 300: return 5;
    default: return 1;
    }
}
}  // namespace

std::vector<uint8_t> szx_save(void) {
    // Steps the live machine, so it must come before any state is read: registers, RAM and the
    // T-state counter then describe the same moment.
    startup_to_boundary();
    std::vector<uint8_t> b{'Z', 'X', 'S', 'T', 1, 4, (uint8_t)machine_id(), 0};
    b.reserve(0x24000);

    size_t s = block(b, "CRTR");
    const char creator[32] = "Orbelune";
    // Writes all 32 bytes of the array, the zeros after the name included, because the field has a
    // fixed width.
    for (char c : creator) put8(b, (uint8_t)c);
    put16(b, 1);
    put16(b, 0);
    end_block(b, s);

    uint16_t pc = z80_instruction_pc(&cpu);
    s = block(b, "Z80R");
    // The order is the file layout: szx_load reads these by fixed offset, from AF at 0 to PC at
    // 22.
    for (uint16_t r : {cpu.AF, cpu.BC, cpu.DE, cpu.HL, cpu.AF2, cpu.BC2, cpu.DE2, cpu.HL2, cpu.IX, cpu.IY, cpu.SP, pc})
        put16(b, r);
    put8(b, cpu.I);
    put8(b, cpu.R);
    put8(b, cpu.IFF1);
    put8(b, cpu.IFF2);
    put8(b, cpu.IM);
    // T-states since the frame interrupt, within the running machine's frame.
    put32(b, (uint32_t)frame_position());
    put8(b, 0);    // interrupt hold cycles: the default
    put8(b, 0);    // flags: none (a halted CPU resumes at its HALT)
    put16(b, cpu.WZ);
    end_block(b, s);

    s = block(b, "SPCR");
    put8(b, ZXBorderColor & 7);
    put8(b, ZX >= 128 ? page128 : 0);
    put8(b, ZX >= 210 ? page2a : 0);
    put8(b, spk);
    put32(b, 0);
    end_block(b, s);

    if (ZX >= 128) {
        // The block has room for one chip, so with two only the one picked by the low bit of
        // turbosound is kept.
        int chip = turbosound & 1;
        s = block(b, "AY\0\0");
        put8(b, 0);
        put8(b, ay_current_reg[chip]);
        for (int r = 0; r < 16; r++) put8(b, (uint8_t)ay_registers[chip][r]);
        end_block(b, s);
    }
    if (ZX == 300) {
        s = block(b, "+3\0\0");
        put8(b, 1);                       // drives
        put8(b, fdc.motor_on ? 1 : 0);
        end_block(b, s);
    }

    std::vector<uint8_t> packed(compressBound(0x4000));
    auto ram = [&](int n) {
        // Reset for each bank, since compress2 takes the buffer's capacity here and replaces it
        // with the packed length. If packing fails, the bank is stored raw with flag bit 0 clear.
        uLongf size = packed.size();
        bool z = compress2(packed.data(), &size, mem + (size_t)n * 0x4000, 0x4000, Z_BEST_COMPRESSION) == Z_OK;
        size_t at = block(b, "RAMP");
        put16(b, z ? 1 : 0);
        put8(b, (uint8_t)n);
        if (z) b.insert(b.end(), packed.begin(), packed.begin() + (long)size);
        else b.insert(b.end(), mem + (size_t)n * 0x4000, mem + (size_t)(n + 1) * 0x4000);
        end_block(b, at);
    };
    if (ZX >= 128) {
        for (int n = 0; n < 8; n++) ram(n);
    } else {
        // Banks 5, 2 and 0 are the RAM at 0x4000, 0x8000 and 0xC000; a 16K machine has just the
        // first.
        ram(5);
        if (ZX != 16) ram(2), ram(0);
    }
    return b;
}

std::vector<uint8_t> z80_export(void) {
    startup_to_boundary();
    // Room for the largest case, 87 header bytes and eight pages; z80_save returns the length
    // used, 87 + 3 * 16387 = 49248 on a 48K.
    std::vector<uint8_t> image(87 + 8 * (3 + 16384));
    image.resize(z80_save(image.data(), image.size()));
    // The 55-byte extra header ends with the 0x1FFD byte; a model without
    // that port gets the 54-byte form, which is what other readers expect of
    // it (some refuse the longer one).
    if (ZX < 210 && image.size() > 87 && image[30] == 55 && image[31] == 0) {
        // Length and erased byte must change together: a reader finds the first page at 32 + 54 =
        // 86, where it now starts.
        image[30] = 54;
        image.erase(image.begin() + 86);
    }
    return image;
}

bool snapshot_export(const char* path) {
    std::vector<uint8_t> image = strendi(path, ".szx") ? szx_save() : z80_export();
    // save_now first waits for queued background writes, so this call blocks until the file is
    // written or has failed.
    return !image.empty() && save_now(path, image.data(), image.size(), va("Snapshot exported: %s", basename_of(path)),
                                      va("Cannot write %s", path));
}
