// Seed images for the fuzz targets, each built from the format's layout (or by
// the project's own writers: state files, ZIP members, gzip).
#include "tests/fuzz/seeds.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include "disk/fdi.h"
#include "machine/machine.h"
#include "machine/models.h"
#include "media/archives.h"
#include "media/state.h"

namespace {

using seeds = std::vector<std::pair<std::string, fuzz_bytes>>;

// The little-endian writers build on this one and cut off high bits without checking: p16 of
// 0x12345 stores 0x45, 0x23.
void p8(fuzz_bytes& b, uint32_t v) { b.push_back((uint8_t)v); }
void p16(fuzz_bytes& b, uint32_t v) { p8(b, v); p8(b, v >> 8); }
void p24(fuzz_bytes& b, uint32_t v) { p16(b, v); p8(b, v >> 16); }
void p32(fuzz_bytes& b, uint32_t v) { p16(b, v); p16(b, v >> 16); }
void pbe16(fuzz_bytes& b, uint32_t v) { p8(b, v >> 8); p8(b, v); }
void text(fuzz_bytes& b, const char* s) { while (*s) b.push_back((uint8_t)*s++); }
void more(fuzz_bytes& b, const fuzz_bytes& m) { for (uint8_t v : m) b.push_back(v); }
// The count is unsigned. Callers that pad up to an offset, as in 54 - ext.size(), must not be past
// it already, or the subtraction wraps to a huge count.
void fill(fuzz_bytes& b, size_t n, uint8_t v) { while (n--) b.push_back(v); }
// Adds the selector that load_sna, run_archive and load_fdi take from the first input byte to
// choose a length or format. The other targets read the image from byte 0 and need no prefix.
fuzz_bytes with_prefix(uint8_t first, const fuzz_bytes& m) {
    fuzz_bytes b{first};
    more(b, m);
    return b;
}

// Flag, data and XOR checksum.
fuzz_bytes block(uint8_t flag, const fuzz_bytes& data) {
    fuzz_bytes b{flag};
    more(b, data);
    // Starting from the flag makes the XOR of the finished block zero. For flag 0xFF and data 1,
    // 2, 3, 4 the data gives 4, so the last byte is 0xFB.
    uint8_t x = flag;
    for (uint8_t v : data) x ^= v;
    b.push_back(x);
    return b;
}
fuzz_bytes header(uint8_t type, uint16_t length, uint16_t p1, uint16_t p2) {
    fuzz_bytes h{type};
    // The name field is exactly ten characters, padded with spaces. With the type and three words
    // that makes 17 bytes, or 19 once block() adds flag and checksum.
    text(h, "game      ");
    p16(h, length); p16(h, p1); p16(h, p2);
    return block(0x00, h);
}
// Ten bytes long, the length that tap() and tzx_all() pass to header(); a longer program needs
// those calls changed too.
fuzz_bytes program() { return {0x00, 0x0A, 0x05, 0x00, 0xF5, '"', 'h', 'i', '"', 0x0D}; }

fuzz_bytes tap() {
    fuzz_bytes t, h = header(0, 10, 10, 10), d = block(0xFF, program());
    // The length word counts flag and checksum but not itself: 19 for the header, 12 for the
    // ten-byte program.
    p16(t, (uint32_t)h.size()); more(t, h);
    p16(t, (uint32_t)d.size()); more(t, d);
    return t;
}

fuzz_bytes tzx_head() {
    fuzz_bytes t;
    text(t, "ZXTape!");
    p8(t, 0x1A); p8(t, 1); p8(t, 20);
    return t;
}
fuzz_bytes tzx_std(const fuzz_bytes& blk, uint16_t pause) {
    fuzz_bytes b{0x10};
    p16(b, pause); p16(b, (uint32_t)blk.size()); more(b, blk);
    return b;
}
// Every kind of block the parser knows, in one tape.
fuzz_bytes tzx_all() {
    fuzz_bytes t = tzx_head();
    more(t, tzx_std(header(0, 10, 10, 10), 1000));
    more(t, tzx_std(block(0xFF, program()), 1000));
    fuzz_bytes d = block(0xFF, {1, 2, 3, 4});
    p8(t, 0x11); p16(t, 2168); p16(t, 667); p16(t, 735); p16(t, 855); p16(t, 1710); p16(t, 3223); p8(t, 8);
    p16(t, 100); p24(t, (uint32_t)d.size()); more(t, d);
    p8(t, 0x12); p16(t, 2168); p16(t, 50);
    p8(t, 0x13); p8(t, 2); p16(t, 667); p16(t, 735);
    // The 6 is the number of bits used in the last byte, so two bytes play 8 + 6 = 14 bits. The
    // direct recording below uses 4 in the same way and gives 12 samples.
    p8(t, 0x14); p16(t, 855); p16(t, 1710); p8(t, 6); p16(t, 10); p24(t, 2); p8(t, 0xAA); p8(t, 0x55);
    p8(t, 0x15); p16(t, 79); p16(t, 10); p8(t, 4); p24(t, 2); p8(t, 0xF0); p8(t, 0x0F);
    // Generalized data: pilot table of one symbol, data of two symbols.
    fuzz_bytes g;
    // Pause, then for the pilot: stream entries, pulses per symbol, symbols; then the same three
    // for the data. Two data symbols need one bit each, so the 16 symbols fit in the two bytes
    // 0xA5, 0x5A. These fields take 14 bytes, a figure tzx_generalized counts on.
    p16(g, 10); p32(g, 2); p8(g, 1); p8(g, 1); p32(g, 16); p8(g, 2); p8(g, 2);
    p8(g, 0); p16(g, 2168);                      // pilot symbol
    p8(g, 0); p16(g, 100); p8(g, 0); p16(g, 50);  // pilot stream: symbol, repeats
    p8(g, 0); p16(g, 855); p16(g, 855);           // data symbols 0 and 1
    p8(g, 0); p16(g, 1710); p16(g, 1710);
    p8(g, 0xA5); p8(g, 0x5A);
    p8(t, 0x19); p32(t, (uint32_t)g.size()); more(t, g);
    p8(t, 0x20); p16(t, 500);
    p8(t, 0x21); p8(t, 3); text(t, "abc");
    // Opens a loop of three passes that the 0x25 below closes. The tone of four pulses between
    // them therefore plays 12 pulses.
    p8(t, 0x24); p16(t, 3);
    p8(t, 0x12); p16(t, 1000); p16(t, 4);
    p8(t, 0x25);
    p8(t, 0x22);
    p8(t, 0x2B); p32(t, 1); p8(t, 1);
    p8(t, 0x30); p8(t, 6); text(t, "Side 1");
    p8(t, 0x32); p16(t, 4); p8(t, 1); p8(t, 0); p8(t, 1); text(t, "t");
    p8(t, 0x33); p8(t, 1); p8(t, 0); p8(t, 1); p8(t, 0);
    p8(t, 0x35); text(t, "CUSTOM INFO     "); p32(t, 2); p8(t, 0); p8(t, 0);
    // 0x5A is the letter Z, so this block repeats the ten bytes of tzx_head(), as found where two
    // tapes were joined into one.
    p8(t, 0x5A); text(t, "XTape!"); p8(t, 0x1A); p8(t, 1); p8(t, 20);
    p8(t, 0x2A); p32(t, 0);
    p8(t, 0x20); p16(t, 0);
    // The jump is relative, so 1 leads to the next block and the tape goes on; 0 would point the
    // jump at itself.
    p8(t, 0x23); p16(t, 1);
    p8(t, 0x27);
    return t;
}

fuzz_bytes pzx() {
    fuzz_bytes t;
    text(t, "PZXT"); p32(t, 2); p8(t, 1); p8(t, 0);
    // A word with the top bit set is a repeat count for the duration after it: 100 pulses of 2168,
    // then single pulses of 667 and 735.
    text(t, "PULS"); p32(t, 8); p16(t, 0x8000 | 100); p16(t, 2168); p16(t, 667); p16(t, 735);
    fuzz_bytes d = block(0xFF, program());
    // The first 8 covers bit count, tail and the two pulse counts, the second the four pulse
    // words. The count below is in bits, 12 * 8 = 96, with the top bit giving the starting level.
    text(t, "DATA"); p32(t, (uint32_t)(8 + 8 + d.size()));
    p32(t, 0x80000000u | (uint32_t)(d.size() * 8)); p16(t, 945); p8(t, 2); p8(t, 2);
    p16(t, 855); p16(t, 855); p16(t, 1710); p16(t, 1710);
    more(t, d);
    text(t, "PAUS"); p32(t, 4); p32(t, 3500000);
    text(t, "BRWS"); p32(t, 4); text(t, "game");
    text(t, "STOP"); p32(t, 2); p16(t, 0);
    return t;
}

fuzz_bytes csw(int version) {
    fuzz_bytes t;
    text(t, "Compressed Square Wave"); p8(t, 0x1A);
    fuzz_bytes rle;
    for (int i = 0; i < 200; i++) p8(rle, 20);
    for (int i = 0; i < 50; i++) { p8(rle, 9); p8(rle, 18); }
    // A zero byte is an escape: the run length follows in four bytes. It is needed for runs above
    // 255 samples, and here gives 100000 samples, over two seconds at 44100 Hz.
    p8(rle, 0); p32(rle, 100000);
    if (version == 1) {
        p8(t, 1); p8(t, 1); p16(t, 44100); p8(t, 1); p8(t, 0); fill(t, 3, 0);
        more(t, rle);
    } else {
        p8(t, 2); p8(t, 0); p32(t, 44100); p32(t, (uint32_t)rle.size()); p8(t, 2); p8(t, 0); p8(t, 0);
        fill(t, 16, ' ');
        // n goes in as the capacity of the buffer and comes back as the packed size. Without the
        // resize the image would end in unused bytes.
        uLongf n = compressBound(rle.size());
        fuzz_bytes z(n);
        compress(z.data(), &n, rle.data(), rle.size());
        z.resize(n);
        more(t, z);
    }
    return t;
}

// ---- snapshots ----------------------------------------------------------------

fuzz_bytes z80_regs(uint16_t pc, uint8_t flags12) {
    fuzz_bytes h;
    p16(h, 0x1234); p16(h, 0x5678); p16(h, 0x9ABC); p16(h, pc); p16(h, 0xFF00);
    p8(h, 0x3F); p8(h, 0x11); p8(h, flags12); p16(h, 0); p16(h, 0); p16(h, 0); p16(h, 0); p16(h, 0);
    p8(h, 0); p8(h, 0); p16(h, 0); p16(h, 0); p8(h, 1); p8(h, 1); p8(h, 1);
    return h;
}
fuzz_bytes z80_v1() {
    fuzz_bytes z = z80_regs(0x8000, 0x20);
    for (int i = 0; i < 300; i++) p8(z, (uint8_t)i);
    // ED ED count value packs a run, here 200 bytes of 0x55. The 00 ED ED 00 after it is the end
    // marker of version 1 memory.
    p8(z, 0xED); p8(z, 0xED); p8(z, 200); p8(z, 0x55);
    p8(z, 0); p8(z, 0xED); p8(z, 0xED); p8(z, 0);
    return z;
}
fuzz_bytes z80_v3(uint8_t hw, int pages, bool compressed) {
    fuzz_bytes z = z80_regs(0, 0);
    fuzz_bytes ext;
    p16(ext, 0x8000); p8(ext, hw); p8(ext, 0x10); p8(ext, 0); p8(ext, 0x04); p8(ext, 0x0E);
    fill(ext, 16, 0);
    // The 7 bytes of fields and 16 zeros above make 23, so this adds 31 to reach the 54 written as
    // the length of the extension.
    fill(ext, 54 - ext.size(), 0);
    p16(z, 54); more(z, ext);
    for (int p = 0; p < pages; p++) {
        fuzz_bytes page;
        if (compressed) { p8(page, 0xED); p8(page, 0xED); p8(page, 255); p8(page, (uint8_t)p); p8(page, 0x11); }
        else fill(page, 16384, (uint8_t)p);
        // 0xFFFF is not a size but the mark for a page stored raw, which is then 16384 bytes. A
        // compressed page here is 5 bytes: a run of 255 and one literal.
        p16(z, compressed ? (uint32_t)page.size() : 0xFFFF);
        p8(z, (uint8_t)(3 + p));
        more(z, page);
    }
    return z;
}

fuzz_bytes szx() {
    fuzz_bytes t;
    text(t, "ZXST"); p8(t, 1); p8(t, 4); p8(t, 2); p8(t, 0);
    text(t, "CRTR"); p32(t, 37); text(t, "fuzz"); fill(t, 33, 0);
    // Block sizes leave out the tag and the size word. Here eleven register pairs, PC, five single
    // bytes and 8 zeros add up to 22 + 2 + 5 + 8 = 37. The pairs hold distinct values, 0x0000 to
    // 0xAAAA, so swapped registers would show.
    text(t, "Z80R"); p32(t, 37);
    for (int i = 0; i < 11; i++) p16(t, 0x1111u * (unsigned)i);
    p16(t, 0x8000); p8(t, 0x3F); p8(t, 0); p8(t, 1); p8(t, 1); p8(t, 1); fill(t, 8, 0);
    text(t, "SPCR"); p32(t, 8); p8(t, 2); p8(t, 0x03); p8(t, 0); p8(t, 2); fill(t, 4, 0);
    fuzz_bytes page(16384);
    for (size_t i = 0; i < page.size(); i++) page[i] = (uint8_t)(i * 7);
    uLongf n = compressBound(page.size());
    fuzz_bytes z(n);
    compress(z.data(), &n, page.data(), page.size());
    z.resize(n);
    // The 3 is the flag word and the page number before the data. Flag 1 says the page is
    // zlib-packed, and the block after this one has flag 0 and plain bytes.
    text(t, "RAMP"); p32(t, (uint32_t)(3 + z.size())); p16(t, 1); p8(t, 5); more(t, z);
    text(t, "RAMP"); p32(t, 3 + 64); p16(t, 0); p8(t, 0); fill(t, 64, 0xAA);
    return t;
}

// An AY file with one song: name, data, points, one memory block.
fuzz_bytes ay() {
    fuzz_bytes f;
    // Pointers in this format are big-endian and count from their own position, not from the start
    // of the file. Inserting a byte anywhere shifts the targets behind it, so the offsets noted
    // below must be worked out again.
    text(f, "ZXAYEMUL");
    p8(f, 0); p8(f, 0);
    pbe16(f, 0);          // special player
    pbe16(f, 10);         // author at 12 + 10 = 22
    pbe16(f, 0);          // misc
    p8(f, 0); p8(f, 0);   // one song, first 0
    pbe16(f, 8);          // song table at 18 + 8 = 26
    text(f, "fuzz"); p8(f, 0); fill(f, 26 - f.size(), 0);
    // song table: name pointer, data pointer
    pbe16(f, 4);          // name at 30
    pbe16(f, 6);          // data at 28 + 6 = 34
    text(f, "s"); p8(f, 0); fill(f, 34 - f.size(), 0);
    // song data (14 bytes): channels, length, fade, hi, lo, points, blocks
    p8(f, 0); p8(f, 1); p8(f, 2); p8(f, 3); pbe16(f, 100); pbe16(f, 10); p8(f, 0); p8(f, 0);
    pbe16(f, 4);          // points at 44 + 4 = 48
    pbe16(f, 8);          // blocks at 46 + 8 = 54
    pbe16(f, 0xF000); pbe16(f, 0x8000); pbe16(f, 0x8003);   // stack, init, interrupt
    // block: address, length, pointer to data
    pbe16(f, 0x8000); pbe16(f, 4); pbe16(f, 4);             // data at 58 + 4 = 62
    // A zero address ends the block list. The four bytes after it load at 0x8000, with a RET at
    // 0x8000 for init and another at 0x8003 for the interrupt, so both calls return at once.
    pbe16(f, 0);
    p8(f, 0xC9); p8(f, 0x00); p8(f, 0x00); p8(f, 0xC9);
    return f;
}

fuzz_bytes pok() {
    fuzz_bytes f;
    // M lines continue a trainer, a Z line closes it and Y ends the file. A value of 256 asks the
    // player for the number. The first trainer uses CR LF and the second plain LF, so both line
    // ends are covered.
    text(f, "NInfinite lives\r\nM  8 35136 0 58\r\nZ  8 35137 256 59\r\nNNo enemies\nZ 0 40000 201 0\nY\r\n");
    return f;
}

fuzz_bytes rzx(bool compressed, bool snapshot) {
    fuzz_bytes f;
    text(f, "RZX!"); p8(f, 0); p8(f, 13); p32(f, 0);
    // RZX block lengths include the id byte and the length itself: 1 + 4 + 20 + 2 + 2 = 29. The 17
    // and 18 below are counted the same way.
    p8(f, 0x10); p32(f, 29); text(f, "fuzz"); fill(f, 16, 0); p16(f, 1); p16(f, 0);
    if (snapshot) {
        fuzz_bytes scr(6912, 0x38);
        p8(f, 0x30); p32(f, (uint32_t)(17 + scr.size())); p32(f, 0); text(f, "scr"); p8(f, 0);
        p32(f, (uint32_t)scr.size()); more(f, scr);
    }
    fuzz_bytes frames;
    for (int i = 0; i < 5; i++) {
        // An input count of 0xFFFF means the frame repeats the inputs of the one before, so no
        // bytes follow it. The first frame cannot use it, having nothing to repeat.
        p16(frames, 1000); p16(frames, i == 3 ? 0xFFFF : 3); 
        if (i != 3) { p8(frames, 0xBF); p8(frames, 0xFF); p8(frames, (uint8_t)i); }
    }
    if (compressed) {
        uLongf n = compressBound(frames.size());
        fuzz_bytes z(n);
        compress(z.data(), &n, frames.data(), frames.size());
        z.resize(n);
        frames = z;
    }
    p8(f, 0x80); p32(f, (uint32_t)(18 + frames.size())); p32(f, 5); p8(f, 0); p32(f, 100); p32(f, compressed ? 2 : 0);
    more(f, frames);
    return f;
}

// A state file written by the program's own writer for a booted model.
fuzz_bytes state(int model) {
    boot(model, 0);
    char* buf = nullptr;
    size_t n = 0;
    FILE* f = open_memstream(&buf, &n);
    fuzz_bytes out;
    if (f) {
        export_state(f);
        // The stream's buffer and size are final only once it is closed, so the copy comes after
        // this. The buffer belongs to the caller, hence the free.
        fclose(f);
        out.assign(buf, buf + n);
        free(buf);
    }
    // Returns to a 48K so that the next seed does not start from whichever model was booted above.
    boot(48, 0);
    return out;
}

fuzz_bytes gzip_of(const fuzz_bytes& data, const char* name) {
    // The fourth byte is the flag field, where 8 announces a file name ending in zero before the
    // data. The name must be written exactly when that flag is set, or the reader starts inflating
    // at the wrong byte.
    fuzz_bytes g = {0x1F, 0x8B, 8, (uint8_t)(name ? 8 : 0), 0, 0, 0, 0, 0, 3};
    if (name) { text(g, name); p8(g, 0); }
    fuzz_bytes raw(deflate_bounds(data.size()) + 64);
    size_t n = deflate_encode(data.data(), data.size(), raw.data(), raw.size(), 6);
    raw.resize(n);
    more(g, raw);
    // The trailer describes the data before packing: its CRC-32, then its length.
    p32(g, (uint32_t)::crc32(0, data.data(), (uInt)data.size()));
    p32(g, (uint32_t)data.size());
    return g;
}

// A ZIP made by the project's writer in a scratch file.
fuzz_bytes zip_of(const std::vector<std::pair<const char*, fuzz_bytes>>& members, int level) {
    char path[] = "/tmp/orbelune_seed_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    // Only the unique name from mkstemp is kept; zip_open creates the archive under it. The file
    // is read back after zip_close has finished it. If the name or the archive cannot be made, the
    // seed is empty.
    unlink(path);
    fuzz_bytes out;
    if (zip_t* z = zip_open(path, "w")) {
        for (auto& m : members) zip_append_mem(z, m.first, nullptr, m.second.data(), m.second.size(), level);
        zip_close(z);
        if (FILE* f = fopen(path, "rb")) {
            // An int, since as a char the byte 0xFF could not be told from EOF and would cut the
            // archive short.
            int c;
            while ((c = fgetc(f)) != EOF) out.push_back((uint8_t)c);
            fclose(f);
        }
    }
    unlink(path);
    return out;
}

// RAR 4 with stored members, from the published block layout.
fuzz_bytes rar4(const std::vector<std::pair<std::string, fuzz_bytes>>& members) {
    fuzz_bytes out = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    auto put_block = [&](const fuzz_bytes& body) {
        // The header check is the low 16 bits of a CRC-32 over the header from its type byte on,
        // leaving out the check itself. Member data stays outside it and has its own CRC in the
        // file header.
        p16(out, (uint16_t)::crc32(0, body.data(), (uInt)body.size()));
        more(out, body);
    };
    fuzz_bytes main = {0x73};
    p16(main, 0); p16(main, 13); p16(main, 0); p32(main, 0);
    put_block(main);
    for (const auto& m : members) {
        fuzz_bytes h = {0x74};
        // 0x8000 says that data follows the header. The header size includes its own two check
        // bytes, 32 plus the name; 0x30 below is the method for stored data.
        p16(h, 0x8000); p16(h, (uint32_t)(32 + m.first.size()));
        p32(h, (uint32_t)m.second.size()); p32(h, (uint32_t)m.second.size()); p8(h, 0);
        p32(h, (uint32_t)::crc32(0, m.second.data(), (uInt)m.second.size()));
        p32(h, (uint32_t)((2020 - 1980) << 25 | 6 << 21 | 15 << 16));
        p8(h, 20); p8(h, 0x30); p16(h, (uint32_t)m.first.size()); p32(h, 0x20);
        text(h, m.first.c_str());
        put_block(h);
        more(out, m.second);
    }
    fuzz_bytes end = {0x7B};
    p16(end, 0x4000); p16(end, 7);
    put_block(end);
    return out;
}

// ---- disks --------------------------------------------------------------------

// A DSK of `tracks` tracks with 9 sectors of 512 bytes (extended: one sector
// stored twice, one track unformatted).
fuzz_bytes dsk(bool extended, int tracks, int sides) {
    fuzz_bytes out(256, 0);
    memcpy(out.data(), extended ? "EXTENDED CPC DSK File\r\nDisk-Info\r\n" : "MV - CPCEMU Disk-File\r\nDisk-Info\r\n", 34);
    out[0x30] = (uint8_t)tracks;
    out[0x31] = (uint8_t)sides;
    const int spt = 9, size = 512;
    size_t block_size = 256 + spt * size + (extended ? size : 0);
    // The extended format keeps track sizes in one byte as multiples of 256. With the doubled
    // sector a track takes 256 + 4608 + 512 = 5376 bytes, stored as 21.
    block_size = (block_size + 255) / 256 * 256;
    if (!extended) { out[0x32] = (uint8_t)block_size; out[0x33] = (uint8_t)(block_size >> 8); }
    for (int t = 0; t < tracks; t++)
        for (int s = 0; s < sides; s++) {
            int i = t * sides + s;
            // The size entry stays 0, which marks the track as unformatted, and no block is
            // written for it. With 3 tracks and 2 sides this is entry 4.
            if (extended && t == tracks - 1 && s == 0 && tracks > 1) continue;   // unformatted
            fuzz_bytes blk(256, 0);
            memcpy(blk.data(), "Track-Info\r\n", 12);
            blk[0x10] = (uint8_t)t; blk[0x11] = (uint8_t)s; blk[0x14] = 2; blk[0x15] = spt; blk[0x16] = 0x4E; blk[0x17] = 0xE5;
            for (int k = 0; k < spt; k++) {
                uint8_t* e = &blk[0x18 + 8 * k];
                // The size code in e[3] still says 512 while the stored length says 1024; that
                // mismatch tells a reader there are two copies.
                size_t stored = extended && k == 0 ? 2 * size : size;
                e[0] = (uint8_t)t; e[1] = (uint8_t)s; e[2] = (uint8_t)(k + 1); e[3] = 2;
                e[6] = (uint8_t)stored; e[7] = (uint8_t)(stored >> 8);
            }
            // Appending may move the buffer of blk, so the sector entries, written through
            // pointers into it, are finished in their own loop first.
            for (int k = 0; k < spt; k++) fill(blk, extended && k == 0 ? 2 * size : size, (uint8_t)(t + k));
            blk.resize(block_size, 0);
            if (extended) out[0x34 + i] = (uint8_t)(block_size / 256);
            more(out, blk);
        }
    return out;
}

// A TR-DOS catalogue with one BASIC file and the system sector.
fuzz_bytes trd(size_t tracks) {
    fuzz_bytes d(tracks * 16 * 256, 0);
    // The entry places a one-sector file at track 1, sector 0, so the image needs at least two
    // tracks to contain it. The system sector, the ninth of track 0, agrees: one file, first free
    // place track 1, sector 1.
    memcpy(d.data(), "boot    B\x10\x00\x10\x00\x01\x00\x01", 16);
    uint8_t* s = d.data() + 8 * 256;
    s[0xE1] = 1; s[0xE2] = 1; s[0xE3] = 0x16; s[0xE4] = 1; s[0xE5] = 0x10; s[0xE7] = 0x10;
    memcpy(s + 0xF5, "SPECCY\0\0", 8);
    return d;
}
fuzz_bytes scl() {
    fuzz_bytes f;
    text(f, "SINCLAIR"); p8(f, 2);
    text(f, "boot    B"); p16(f, 16); p16(f, 16); p8(f, 1);
    text(f, "data    C"); p16(f, 0x8000); p16(f, 512); p8(f, 2);
    // Three sectors, the sum of the counts 1 and 2 in the two entries. The 32-bit sum that closes
    // the file covers all bytes before it, signature included.
    fill(f, 3 * 256, 0x42);
    uint32_t sum = 0;
    for (uint8_t v : f) sum += v;
    p32(f, sum);
    return f;
}
fuzz_bytes hobeta() {
    fuzz_bytes f;
    text(f, "prog    C"); p16(f, 0x8000); p16(f, 300); p8(f, 0); p8(f, 2);
    unsigned sum = 0;
    for (int i = 0; i < 15; i++) sum += f[i];
    p8(f, 0); f.push_back(0);
    sum = 0;
    for (int i = 0; i < 16; i++) sum += f[i];
    f[16] = (uint8_t)sum;
    fill(f, 300, 0x77);
    return f;
}
fuzz_bytes fdi_image() {
    fdd_t d;
    // Zeroed first because fdi_eject gets the structure even when NewFDI fails. The image is
    // copied out before the eject, as the drive owns that memory.
    memset(&d, 0, sizeof d);
    fuzz_bytes out;
    if (uint8_t* data = NewFDI(&d, 1, 2, 5, 256)) {
        memset(data, 0x5A, 256);
        out.assign(d.image, d.image + d.image_size);
    }
    fdi_eject(&d);
    return out;
}

}  // namespace

// The names must match the table in targets.cpp. A target without a branch here gets an empty
// list, and the seed writer then leaves its folder empty without an error.
std::vector<std::pair<std::string, fuzz_bytes>> fuzz_seeds(const std::string& target) {
    seeds s;
    if (target == "tap") {
        s.push_back({"two-blocks.tap", tap()});
    } else if (target == "tzx") {
        s.push_back({"all-blocks.tzx", tzx_all()});
        fuzz_bytes t = tzx_head();
        more(t, tzx_std(header(3, 4, 32768, 0), 1000));
        more(t, tzx_std(block(0xFF, {1, 2, 3, 4}), 0));
        s.push_back({"code.tzx", t});
    } else if (target == "pzx") {
        s.push_back({"program.pzx", pzx()});
    } else if (target == "csw") {
        s.push_back({"v1.csw", csw(1)});
        s.push_back({"v2.csw", csw(2)});
    } else if (target == "sna") {
        // A 27-byte header alone is enough: load_sna pads with zeros to the length picked by the
        // prefix, 49179 for 0 and 131103 for 1. The 128K seed adds 49152 bytes of memory so that
        // PC and the paging byte land behind it.
        fuzz_bytes h = {0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x00, 0x80, 1, 2};
        s.push_back({"48k.sna", with_prefix(0, h)});
        fuzz_bytes h128 = h;
        fill(h128, 49152, 0);
        p16(h128, 0x8000); p8(h128, 0x13); p8(h128, 0);
        s.push_back({"128k.sna", with_prefix(1, h128)});
    } else if (target == "z80") {
        s.push_back({"v1.z80", z80_v1()});
        s.push_back({"v3-48k.z80", z80_v3(0, 3, true)});
        s.push_back({"v3-128k.z80", z80_v3(4, 8, true)});
        s.push_back({"v3-plus3.z80", z80_v3(7, 2, false)});
    } else if (target == "szx") {
        s.push_back({"128k.szx", szx()});
    } else if (target == "scr") {
        fuzz_bytes f(6912, 0);
        for (size_t i = 0; i < f.size(); i++) f[i] = (uint8_t)(i * 3);
        s.push_back({"screen.scr", f});
    } else if (target == "ay") {
        s.push_back({"song.ay", ay()});
    } else if (target == "pok") {
        s.push_back({"two.pok", pok()});
    } else if (target == "rzx") {
        s.push_back({"plain.rzx", rzx(false, false)});
        s.push_back({"compressed.rzx", rzx(true, false)});
        s.push_back({"snapshot.rzx", rzx(true, true)});
    } else if (target == "state") {
        s.push_back({"48k.sav", state(48)});
        s.push_back({"128k.sav", state(128)});
    } else if (target == "loadbin") {
        s.push_back({"tape.tap", tap()});
        s.push_back({"tape.tzx", tzx_all()});
        s.push_back({"tape.tap.gz", gzip_of(tap(), "game.tap")});
        // The text file comes first, so the loader has to look past the first member to find the
        // tape.
        s.push_back({"tape.zip", zip_of({{"readme.txt", {'h', 'i'}}, {"game.tap", tap()}}, 6)});
        s.push_back({"tape.rar", rar4({{"game.tap", tap()}})});
        s.push_back({"cheat.pok", pok()});
        s.push_back({"replay.rzx", rzx(false, true)});
        s.push_back({"disk.dsk", dsk(false, 2, 1)});
        s.push_back({"disk.scl.zip", zip_of({{"disk.scl", scl()}}, 0)});
        s.push_back({"song.ay", ay()});
    } else if (target == "archive") {
        s.push_back({"stored.zip", with_prefix(0, zip_of({{"a.tap", tap()}, {"b/", {}}}, 0))});
        s.push_back({"deflated.zip", with_prefix(0, zip_of({{"a.tap", tap()}, {"c.txt", fuzz_bytes(500, 'c')}}, 9))});
        s.push_back({"named.gz", with_prefix(1, gzip_of(tap(), "game.tap"))});
        s.push_back({"stored.rar", with_prefix(2, rar4({{"a.tap", tap()}, {"b.txt", {'b'}}}))});
    } else if (target == "dsk") {
        s.push_back({"standard.dsk", dsk(false, 3, 1)});
        s.push_back({"extended.dsk", dsk(true, 3, 2)});
    } else if (target == "fdi") {
        // load_fdi turns the first byte into a format with d[0] % 6 + 1, so the constant is stored
        // less one: a byte of 2 selects format 3.
        s.push_back({"img", with_prefix(FDI_IMG - 1, trd(4))});
        s.push_back({"mgt", with_prefix(FDI_MGT - 1, fuzz_bytes(163840, 0xE5))});
        s.push_back({"trd", with_prefix(FDI_TRD - 1, trd(2))});
        s.push_back({"fdi", with_prefix(FDI_FDI - 1, fdi_image())});
        s.push_back({"scl", with_prefix(FDI_SCL - 1, scl())});
        s.push_back({"hobeta", with_prefix(FDI_HOBETA - 1, hobeta())});
    }
    return s;
}

// ---- tapes that ask the deck for as much as their format allows -------------

namespace {

const size_t KB = 1024;

// Repeats `block` until the image holds a kilobyte.
fuzz_bytes tzx_of(const fuzz_bytes& block) {
    fuzz_bytes t = tzx_head();
    while (t.size() + block.size() <= KB) t.insert(t.end(), block.begin(), block.end());
    return t;
}

// A generalized-data block whose pilot stream repeats one symbol of `pulses`
// different pulses 65,535 times per entry, for as many entries as fit.
fuzz_bytes tzx_generalized(int pulses) {
    fuzz_bytes body;
    p16(body, 0);            // pause
    // Taken off are the tape header, block id and length, fixed fields, symbol flags and the pulse
    // words; the rest holds three-byte entries. Two pulses leave 990 / 3 = 330 entries, about 43
    // million pulses; 255 leave 161, about 2.7 billion.
    size_t entries = (KB - 10 - 5 - 14 - 1 - 2 * (size_t)pulses) / 3;
    p32(body, (uint32_t)entries);
    p8(body, (uint32_t)pulses); p8(body, 1);
    p32(body, 0); p8(body, 0); p8(body, 2);
    p8(body, 0);             // symbol flags
    for (int k = 0; k < pulses; k++) p16(body, 300 + (uint32_t)k);
    for (size_t i = 0; i < entries; i++) { p8(body, 0); p16(body, 0xFFFF); }
    fuzz_bytes t = tzx_head();
    p8(t, 0x19); p32(t, (uint32_t)body.size());
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

// A loop of 65,535 passes over `inner` blocks that do nothing and one pulse.
fuzz_bytes tzx_loop_walk() {
    fuzz_bytes t = tzx_head();
    p8(t, 0x24); p16(t, 0xFFFF);
    p8(t, 0x13); p8(t, 1); p16(t, 500);
    while (t.size() + 2 <= KB) p8(t, 0x22);   // group ends: nothing to render
    p8(t, 0x25);
    return t;
}

fuzz_bytes pzx_of(const char* tag, const fuzz_bytes& body) {
    fuzz_bytes t;
    text(t, "PZXT"); p32(t, 2); p8(t, 1); p8(t, 0);
    while (t.size() + 8 + body.size() <= KB) {
        text(t, tag); p32(t, (uint32_t)body.size());
        t.insert(t.end(), body.begin(), body.end());
    }
    return t;
}

fuzz_bytes hostile_csw_head(int version) {
    fuzz_bytes t;
    text(t, "Compressed Square Wave\x1A");
    if (version == 1) {
        p8(t, 1); p8(t, 1); p16(t, 44100); p8(t, 1); p8(t, 0); p8(t, 0); p8(t, 0); p8(t, 0);
    } else {
        p8(t, 2); p8(t, 0); p32(t, 44100); p32(t, 0xFFFFFFFF); p8(t, 2); p8(t, 0); p8(t, 0);
        while (t.size() < 52) p8(t, 0);
    }
    return t;
}
// Version 2: a zlib stream of `pattern` repeated until the packed image is a kilobyte.
fuzz_bytes csw2_of(const fuzz_bytes& pattern) {
    fuzz_bytes best;
    // Grows the repeat count by an eighth per round and keeps the last image that still fits, so
    // the result comes close to the limit without passing it. The second limit, on reps, ends the
    // search for a pattern that never fills the kilobyte.
    for (size_t reps = 1024;; reps += reps / 8) {
        fuzz_bytes raw;
        for (size_t i = 0; i < reps; i++) raw.insert(raw.end(), pattern.begin(), pattern.end());
        uLongf n = compressBound((uLong)raw.size());
        fuzz_bytes packed(n);
        if (compress2(packed.data(), &n, raw.data(), (uLong)raw.size(), 9) != Z_OK) break;
        packed.resize(n);
        fuzz_bytes t = hostile_csw_head(2);
        t.insert(t.end(), packed.begin(), packed.end());
        if (t.size() > KB || reps > ((size_t)1 << 26)) break;
        best = t;
    }
    return best;
}

}  // namespace

std::vector<std::pair<std::string, fuzz_bytes>> fuzz_hostile_tapes() {
    std::vector<std::pair<std::string, fuzz_bytes>> v;
    fuzz_bytes b;
    // TAP: the smallest blocks, each a pilot, syncs, bits and a second of pause.
    fuzz_bytes tap;
    // A header-sized block of 19 bytes with a valid checksum: 17 times 0x20 XORs to 0x20, the last
    // byte. Then 200 blocks of 5 bytes fit, 21 + 1000 = 1021, also valid since 0xFF ^ 0 = 0xFF.
    p16(tap, 19); p8(tap, 0);
    for (int i = 0; i < 18; i++) p8(tap, 0x20);
    while (tap.size() + 5 <= KB) { p16(tap, 3); p8(tap, 0xFF); p8(tap, 0); p8(tap, 0xFF); }
    v.push_back({"tap:smallest-blocks", tap});
    b.clear(); p8(b, 0x20); p16(b, 0);
    v.push_back({"tzx:stop-blocks", tzx_of(b)});
    b.clear(); p8(b, 0x20); p16(b, 0xFFFF);
    v.push_back({"tzx:longest-pauses", tzx_of(b)});
    b.clear(); p8(b, 0x2A); p32(b, 0);
    v.push_back({"tzx:stop-if-48k", tzx_of(b)});
    b.clear(); p8(b, 0x10); p16(b, 0xFFFF); p16(b, 0);
    v.push_back({"tzx:empty-standard-blocks", tzx_of(b)});
    b.clear(); p8(b, 0x12); p16(b, 0xFFFF); p16(b, 0xFFFF);
    v.push_back({"tzx:pure-tones", tzx_of(b)});
    v.push_back({"tzx:generalized-2-pulses", tzx_generalized(2)});
    v.push_back({"tzx:generalized-255-pulses", tzx_generalized(255)});
    v.push_back({"tzx:loop-walk", tzx_loop_walk()});
    // The top bit of a pause holds the level, so this is the longest duration, about ten minutes
    // at 3.5 MHz.
    b.clear(); p32(b, 0x7FFFFFFF);
    v.push_back({"pzx:longest-pauses", pzx_of("PAUS", b)});
    b.clear();
    // 0xFFFF is a repeat count of 32767. 0x8001 has the top bit set again, so its low bits are the
    // high part of a long duration: 1 * 65536 + 0.
    for (int i = 0; i < 16; i++) { p16(b, 0xFFFF); p16(b, 0x8001); p16(b, 0x0000); }
    v.push_back({"pzx:longest-pulses", pzx_of("PULS", b)});
    fuzz_bytes c1 = hostile_csw_head(1);
    // Each five-byte escape asks for 4294967295 samples, and 198 of them fit after the 32-byte
    // header.
    while (c1.size() + 5 <= KB) { p8(c1, 0); p32(c1, 0xFFFFFFFF); }
    v.push_back({"csw:longest-runs", c1});
    v.push_back({"csw2:packed-short-pulses", csw2_of({1})});
    v.push_back({"csw2:packed-long-runs", csw2_of({0, 0xFF, 0xFF, 0xFF, 0xFF})});
    return v;
}

