// The disassembler's texts and lengths (with a black-box check of the lengths
// against Debian's z80dasm), the listing and the register dump.
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/util.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/ula.h"
#include "sound/ay.h"
#include "tools/debugger.h"

namespace {

// A 64 KiB address space of its own, read through the callbacks; the user
// value carries both the space and the text.
struct Space {
    uint8_t bytes[65536] = {};
    // The address of the next read. Its 16 bits make it wrap from 0xFFFF to 0x0000, so an
    // instruction may straddle the end of the space.
    uint16_t at = 0;
    // Counts the callback's calls, so that decode can hold the returned address against the bytes
    // really consumed.
    int reads = 0;
    std::string text;
};

// The callback gets no address, only the user value, so the bytes must be asked for strictly in
// order, starting where decode set at.
uint8_t space_read(void* user) {
    Space* s = (Space*)user;
    s->reads++;
    return s->bytes[s->at++];
}
void text_write(char c, void* user) { ((Space*)user)->text.push_back(c); }

struct Decoded {
    std::string text;
    int length;
};

// Decodes one instruction placed at pc twice, with and without a text callback, and checks that
// both runs agree before returning the text and length. The space is static and reused, so each
// call must reset all of its state.
Decoded decode(const std::vector<uint8_t>& code, uint16_t pc = 0x8000) {
    static Space s;
    // Bytes beyond the given code read as zero, whatever an earlier case left there.
    memset(s.bytes, 0, sizeof s.bytes);
    // The cast wraps the address: with pc 0xFFFF the second byte of the code goes to 0x0000, where
    // the reader will fetch it.
    for (size_t i = 0; i < code.size(); i++) s.bytes[(uint16_t)(pc + i)] = code[i];
    s.at = pc, s.reads = 0, s.text.clear();
    // The result is the address after the instruction, already wrapped to 16 bits.
    uint16_t next = z80dasm_op(pc, space_read, text_write, &s);
    // Both results are copied out here because the silent run below resets the same Space.
    int reads = s.reads;
    std::string text = s.text;
    // Without an output the same bytes are consumed.
    s.at = pc, s.reads = 0, s.text.clear();
    uint16_t next_silent = z80dasm_op(pc, space_read, nullptr, &s);
    EXPECT_EQ(next, next_silent) << text;
    EXPECT_EQ(reads, s.reads) << text;
    // The address must advance by exactly one for each byte read, so reading ahead or skipping a
    // byte fails here.
    EXPECT_EQ((uint16_t)(pc + reads), next) << text;
    // The subtraction is cut to 16 bits to survive the wrap: from pc 0xFFFF to next 0x0001 it
    // gives 2.
    return {text, (uint16_t)(next - pc)};
}

TEST(Disassembler, TextsAndLengths) {
    struct Case {
        std::vector<uint8_t> code;
        // Matters for relative jumps, whose text shows the target, counted from the end of the
        // instruction. DJNZ with 0x80 at 0x8000 goes to 0x8002 - 128 = 0x7F82, and JR C with 0x7F
        // at 0xFFF0 wraps to 0x0071. A DD prefix lengthens the instruction, so DD 20 00 names
        // 0x8003, not 0x8002.
        uint16_t pc;
        const char* text;
        // Counts prefixes and operands too: the ignored DD before ED 44 makes NEG three bytes
        // long.
        int length;
    } cases[] = {
        {{0xED, 0x00}, 0x8000, "NOP (ED)", 2},
        {{0xED, 0x70}, 0x8000, "IN (C)", 2},
        {{0xED, 0x71}, 0x8000, "OUT (C),0", 2},
        {{0xED, 0x4D}, 0x8000, "RETI", 2},
        {{0xED, 0x55}, 0x8000, "RETN", 2},
        {{0xED, 0x4E}, 0x8000, "IM 0", 2},
        {{0xED, 0x5E}, 0x8000, "IM 2", 2},
        {{0xED, 0xB0}, 0x8000, "LDIR", 2},
        {{0xED, 0xBB}, 0x8000, "OTDR", 2},
        {{0xED, 0xA4}, 0x8000, "NOP (ED)", 2},
        {{0xED, 0x43, 0x34, 0x12}, 0x8000, "LD (#1234),BC", 4},
        {{0xED, 0x7B, 0x00, 0x80}, 0x8000, "LD SP,(#8000)", 4},
        {{0xED, 0x78}, 0x8000, "IN A,(C)", 2},
        {{0xED, 0x6A}, 0x8000, "ADC HL,HL", 2},
        {{0xED, 0x57}, 0x8000, "LD A,I", 2},
        {{0xED, 0x77}, 0x8000, "NOP (ED)", 2},
        {{0xDD, 0xDD}, 0x8000, "DBL PREFIX", 2},
        {{0xFD, 0xDD}, 0x8000, "DBL PREFIX", 2},
        {{0xDD, 0xED, 0x44}, 0x8000, "NEG", 3},
        {{0xFD, 0xED, 0x6A}, 0x8000, "ADC HL,HL", 3},
        {{0xDD, 0x76}, 0x8000, "HALT", 2},
        {{0xDD, 0x00}, 0x8000, "NOP", 2},
        {{0xDD, 0x36, 0x80, 0xFF}, 0x8000, "LD (IX-128),#FF", 4},
        {{0xDD, 0x36, 0xFB, 0xFF}, 0x8000, "LD (IX-5),#FF", 4},
        {{0xFD, 0x7E, 0x7F}, 0x8000, "LD A,(IY+127)", 3},
        {{0xDD, 0x34, 0x00}, 0x8000, "INC (IX+0)", 3},
        {{0xDD, 0x74, 0x01}, 0x8000, "LD (IX+1),H", 3},
        {{0xDD, 0x66, 0x01}, 0x8000, "LD H,(IX+1)", 3},
        {{0xDD, 0x65}, 0x8000, "LD IXH,IXL", 2},
        {{0xFD, 0x26, 0x0F}, 0x8000, "LD IYH,#0F", 3},
        {{0xDD, 0x86, 0xF4}, 0x8000, "ADD A,(IX-12)", 3},
        {{0xDD, 0x09}, 0x8000, "ADD IX,BC", 2},
        {{0xFD, 0x29}, 0x8000, "ADD IY,IY", 2},
        {{0xFD, 0x21, 0x34, 0x12}, 0x8000, "LD IY,#1234", 4},
        {{0xDD, 0x22, 0x00, 0x5C}, 0x8000, "LD (#5C00),IX", 4},
        {{0xFD, 0xE9}, 0x8000, "JP (IY)", 2},
        {{0xDD, 0xF9}, 0x8000, "LD SP,IX", 2},
        {{0xDD, 0xE3}, 0x8000, "EX (SP),IX", 2},
        {{0xDD, 0xE5}, 0x8000, "PUSH IX", 2},
        {{0xDD, 0xEB}, 0x8000, "EX DE,HL", 2},
        {{0xDD, 0xCB, 0x05, 0x06}, 0x8000, "RLC (IX+5)", 4},
        {{0xDD, 0xCB, 0x05, 0xC0}, 0x8000, "SET 0,(IX+5),B", 4},
        {{0xDD, 0xCB, 0x05, 0x04}, 0x8000, "RLC IXH", 4},
        {{0xFD, 0xCB, 0xFE, 0x7E}, 0x8000, "BIT 7,(IY-2)", 4},
        {{0xFD, 0xCB, 0x01, 0x8D}, 0x8000, "RES 1,(IY+1),IYL", 4},
        {{0xCB, 0x7E}, 0x8000, "BIT 7,(HL)", 2},
        {{0xCB, 0x30}, 0x8000, "SLL B", 2},
        {{0xCB, 0x1F}, 0x8000, "RR A", 2},
        {{0xCB, 0xD4}, 0x8000, "SET 2,H", 2},
        {{0x18, 0xFE}, 0x8000, "JR #8000", 2},
        {{0x18, 0x00}, 0xFFFF, "JR #0001", 2},
        {{0x10, 0x80}, 0x8000, "DJNZ #7F82", 2},
        {{0x38, 0x7F}, 0xFFF0, "JR C,#0071", 2},
        {{0xDD, 0x20, 0x00}, 0x8000, "JR NZ,#8003", 3},
        {{0xC3, 0x34, 0x12}, 0x8000, "JP #1234", 3},
        {{0xCA, 0x00, 0x00}, 0x8000, "JP Z,#0000", 3},
        {{0xF4, 0xFF, 0xFF}, 0x8000, "CALL P,#FFFF", 3},
        {{0xCD, 0x00, 0x40}, 0x8000, "CALL #4000", 3},
        {{0x08}, 0x8000, "EX AF,AF'", 1},
        {{0xD9}, 0x8000, "EXX", 1},
        {{0x22, 0x5D, 0x5C}, 0x8000, "LD (#5C5D),HL", 3},
        {{0x3A, 0x00, 0x80}, 0x8000, "LD A,(#8000)", 3},
        {{0x1A}, 0x8000, "LD A,(DE)", 1},
        {{0x3E, 0x0F}, 0x8000, "LD A,#0F", 2},
        {{0x36, 0xAA}, 0x8000, "LD (HL),#AA", 2},
        {{0x76}, 0x8000, "HALT", 1},
        {{0x70}, 0x8000, "LD (HL),B", 1},
        {{0x9E}, 0x8000, "SBC A,(HL)", 1},
        {{0xE6, 0x0F}, 0x8000, "AND #0F", 2},
        {{0xD3, 0xFE}, 0x8000, "OUT (#FE),A", 2},
        {{0xDB, 0x1F}, 0x8000, "IN A,(#1F)", 2},
        {{0xF1}, 0x8000, "POP AF", 1},
        {{0xC0}, 0x8000, "RET NZ", 1},
        {{0xE8}, 0x8000, "RET PE", 1},
        {{0x27}, 0x8000, "DAA", 1},
        {{0xFB}, 0x8000, "EI", 1},
        {{0xFF}, 0x8000, "RST #38", 1},
        {{0xC7}, 0x8000, "RST #00", 1},
    };
    for (const Case& c : cases) {
        Decoded d = decode(c.code, c.pc);
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.length, c.length) << c.text;
    }
}

// Debian's z80dasm as a black box: wherever it decodes a documented
// instruction, our length is its length.
TEST(Disassembler, LengthsMatchDebiansDisassembler) {
    if (access("/usr/bin/z80dasm", X_OK) != 0) GTEST_SKIP() << "z80dasm is not installed (apt-get install z80dasm)";
    // Every form, each at the start of an 8-byte slot padded with NOPs, so a
    // short decode finds its way back to the next slot.
    std::vector<std::vector<uint8_t>> forms;
    // The four prefix bytes are left out here because they do not make an instruction alone; the
    // next loop adds them with a second byte.
    for (int b = 0; b < 256; b++)
        if (b != 0xCB && b != 0xDD && b != 0xED && b != 0xFD) forms.push_back({(uint8_t)b});
    for (int b = 0; b < 256; b++) {
        forms.push_back({0xED, (uint8_t)b});
        forms.push_back({0xCB, (uint8_t)b});
        // DD CB and FD CB are skipped at this point since they need a displacement and then the
        // opcode; the two lines below supply both.
        if (b != 0xCB) forms.push_back({0xDD, (uint8_t)b}), forms.push_back({0xFD, (uint8_t)b});
        forms.push_back({0xDD, 0xCB, 0x05, (uint8_t)b});
        forms.push_back({0xFD, 0xCB, 0x05, (uint8_t)b});
    }
    // Form i starts at address i * 8. The 1786 forms take 14288 bytes, so every address fits the
    // four hex digits that the pattern below expects.
    std::vector<uint8_t> image(forms.size() * 8, 0);
    for (size_t i = 0; i < forms.size(); i++) memcpy(&image[i * 8], forms[i].data(), forms[i].size());
    char path[] = "/tmp/z80dasm_forms_XXXXXX";
    // mkstemp replaces the X characters in path itself, so argv below must use the same array.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, image.data(), image.size()), (ssize_t)image.size());
    close(fd);
    std::vector<char> out(8u << 20);
    // Origin 0 makes the printed addresses equal to offsets in the image, which is what lets
    // address / 8 serve as the form's index.
    const char* argv[] = {"z80dasm", "-a", "-t", "-g", "0", path, nullptr};
    int rc = run_program(argv, out.data(), out.size());
    // The file is removed before the exit code is checked, so a failed run does not leave it
    // behind.
    unlink(path);
    ASSERT_EQ(rc, 0);

    // "mnemonic ... ;ADDR\tBB BB ... \t" : the last address comment of a line.
    std::regex tail(";([0-9a-f]{4})\t((?:[0-9a-f]{2} )+)");
    // Zero means that there is no length to compare, and such a form is skipped later.
    std::vector<int> theirs(forms.size(), 0);
    const char* p = out.data();
    while (*p) {
        const char* e = strchr(p, '\n');
        std::string line(p, e ? e - p : strlen(p));
        p = e ? e + 1 : p + line.size();
        std::smatch m, last;
        // Goes through all matches and keeps the last one. The match refers into line, which
        // therefore has to stay alive and unchanged until the length is taken.
        for (auto it = std::sregex_iterator(line.begin(), line.end(), tail); it != std::sregex_iterator(); ++it)
            last = *it;
        if (last.empty()) continue;
        unsigned address = std::stoul(last[1].str(), nullptr, 16);
        // Only an address at the start of a slot belongs to a form; the others are padding or the
        // tail of a short decode.
        if (address % 8 || address / 8 >= forms.size()) continue;
        if (line.find("defb") != std::string::npos) continue;  // undocumented or illegal: our own cases
        // Each byte is printed as two digits and a space, so "dd 21 00 00 " has 12 characters and
        // gives a length of 4.
        theirs[address / 8] = (int)last[2].str().size() / 3;
    }
    int compared = 0;
    for (size_t i = 0; i < forms.size(); i++) {
        if (!theirs[i]) continue;
        // The whole slot is passed, so operands the form did not spell out are the same zeros that
        // the other disassembler saw.
        std::vector<uint8_t> code(image.begin() + i * 8, image.begin() + i * 8 + 8);
        Decoded d = decode(code, 0x4000);
        char hex[16];
        snprintf(hex, sizeof hex, "%02X %02X %02X %02X", code[0], code[1], code[2], code[3]);
        EXPECT_EQ(d.length, theirs[i]) << hex << ": " << d.text;
        compared++;
    }
    // The documented instructions: about 250 plain, 80 ED, 250 CB, and the
    // indexed forms of every prefix.
    EXPECT_GT(compared, 650) << "z80dasm decoded too few forms for the check to mean much";
    printf("compared %d instruction forms with z80dasm\n", compared);
}

// ---- through the machine's read map --------------------------------------------------

class MachineText : public ::testing::Test {
protected:
    // The booted machine's four read pointers, one for each 16 KiB quarter of the address space.
    uint8_t* saved[4];
    uint8_t page[4][0x4000];
    uint8_t saved_page128 = 0;
    // Boots a 128 and then points its read map at the fixture's own zeroed pages, so the tests see
    // only bytes they put there. The pointers have to be saved before they are overwritten.
    void SetUp() override {
        boot(128, 0);
        memcpy(saved, MEMr, sizeof saved);
        saved_page128 = page128;
        memset(page, 0, sizeof page);
        for (int i = 0; i < 4; i++) MEMr[i] = page[i];
        page128 = 0;
    }
    // Without this the global read map would go on pointing into a fixture object that is about to
    // be destroyed.
    void TearDown() override {
        memcpy(MEMr, saved, sizeof saved);
        page128 = saved_page128;
    }
    void put(uint16_t at, std::vector<uint8_t> code) {
        // The top two address bits pick the page and the low 14 the offset. The 16-bit address
        // wraps, so code put at 0xFFFF continues in page 0 at offset 0.
        for (uint8_t b : code) page[at >> 14][at & 0x3FFF] = b, at++;
    }
};

// The first digit of a z80dasm line is the instruction's length, which dis leaves out. The next
// four follow page128: bit 4, then 5 or 7 by bit 3, then 2, then the low three bits. So 0 gives
// 0520, 0x3F gives 1727 and 0x13 gives 1523.
TEST_F(MachineText, LinesListingsAndTheBankText) {
    put(0x8000, {0xC3, 0x34, 0x12});
    EXPECT_STREQ(z80dasm(0x8000), "30520 8000: JP #1234       C3 34 12");
    put(0x8000, {0xDD, 0x36, 0xFB, 0xFF});
    EXPECT_STREQ(z80dasm(0x8000), "40520 8000: LD (IX-5),#FF  DD 36 FB FF");
    put(0xFFFF, {0x18, 0x00});  // the second byte wraps to 0x0000
    EXPECT_STREQ(z80dasm(0xFFFF), "20520 FFFF: JR #0001       18 00");
    put(0x9000, {0xFD, 0xCB, 0x01, 0x8D});  // a mnemonic wider than its column
    // A text of up to 13 characters is padded so that the bytes line up; this one has 16 and is
    // still followed by two spaces.
    EXPECT_STREQ(z80dasm(0x9000), "40520 9000: RES 1,(IY+1),IYL  FD CB 01 8D");

    put(0x8000, {0xDD, 0xDD, 0x00, 0xC3, 0x34, 0x12});
    EXPECT_STREQ(dis(0x8000, 3),
                 "0520 8000: DBL PREFIX     DD DD\n"
                 "0520 8002: NOP            00\n"
                 "0520 8003: JP #1234       C3 34 12\n");
    page128 = 0x3F;
    EXPECT_STREQ(z80dasm(0x8002), "11727 8002: NOP            00");
    page128 = 0x13;
    EXPECT_EQ(std::string(z80dasm(0x8002)).substr(0, 6), "11523 ");

    // A long listing stops at the end of its buffer.
    const char* longest = dis(0x8000, 1000);
    // With the terminator that is 2000 bytes. A line takes at least 29 characters, so the text
    // ends after fewer than 70 of the 1000 lines asked for.
    EXPECT_EQ(strlen(longest), 1999u);
    EXPECT_EQ(std::string(longest).substr(0, 5), "1523 ");
}

TEST_F(MachineText, RegisterDump) {
    // Almost every register gets its own value, so a swapped pair shows in the dump. The low byte
    // of AF, 0x45, is 01000101 in binary and appears as the flag digits under SZYHXPNC.
    cpu.AF = 0x1245, cpu.AF2 = 0xA1B2, cpu.BC = 0x0102, cpu.BC2 = 0x0304, cpu.PC = 0x8000;
    cpu.DE = 0x0506, cpu.DE2 = 0x0708, cpu.HL = 0x090A, cpu.HL2 = 0x0B0C, cpu.SP = 0xFFF0;
    cpu.IFF1 = 1, cpu.IFF2 = 0, cpu.IM = 2, cpu.I = 0x3F, cpu.R = 0x05, cpu.IX = 0xCAFE, cpu.IY = 0x5C3A;
    turbosound = 0;
    ay_current_reg[0] = 0x0D;
    // Multiples of 17 print as doubled digits, 00, 11 up to ff, which makes a wrong order easy to
    // spot.
    for (int i = 0; i < 16; i++) ay_registers[0][i] = i * 17;
    ZXBorderColor = 2;
    page2a = 0x04;
    page128 = 0x3F;
    // In i * 7 alone all 16 KiB blocks would be identical, since 0x4000 * 7 is a multiple of 256.
    // Adding the block number gives each block its own content and lets the test notice hashes in
    // the wrong order.
    for (size_t i = 0; i < 256 * 1024; i++) mem[i] = (uint8_t)(i * 7 + (i >> 14));

    std::string hashes;
    for (int b = 0; b < 16; b++) {
        char h[3];
        // The shift leaves the top byte of the 64-bit hash, so the result always fits two hex
        // digits.
        snprintf(h, sizeof h, "%02x", (unsigned)((fnv1a(mem + b * 0x4000, 0x4000) >> 56) ^ 0x9C));
        hashes += h;
    }
    std::string body =
        "af:1245,af'a1b2,bc:0102,bc':0304,pc:8000,SZYHXPNC\n"
        "de:0506,de'0708,hl:090a,hl':0b0c,sp:fff0,01000101\n"
        "iff0100,im:0002,ir:3f05,ix :cafe,iy:5c3a\n"
        "ay0regD 00112233445566778899aabbccddeeff\n"
        "mem1727!" + hashes + "\n"
        "FE:02 2A:04 128:3f LED:0 MOD:" + std::string(va("%02x", rom_patches)) + "\n";
    // Copied into a string because it is compared again after further calls of regs.
    std::string untitled = regs(nullptr);
    EXPECT_EQ(untitled.substr(0, 3), "af:") << "no title line without a title";
    EXPECT_EQ(untitled, body);
    EXPECT_EQ(std::string(regs("load .sna")), "\n--- load .sna ---\n" + untitled);

    // The second chip's registers when it is the one receiving writes.
    turbosound = 1;
    ay_current_reg[1] = 7;
    for (int i = 0; i < 16; i++) ay_registers[1][i] = 0xF0 | i;
    // Searching up to the start of the mem line also proves that nothing follows the sixteen
    // values.
    EXPECT_NE(std::string(regs(nullptr)).find("ay1reg7 f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\nmem"), std::string::npos);
    turbosound = 0;

    // A changed byte shows in the hash of its own block only.
    std::string before = untitled.substr(untitled.find("mem") + 8, 32);
    // Byte 100 of block 5 changes by one bit. In the dump "mem1727!" takes 8 characters, and then
    // come two digits for each of the 16 blocks.
    mem[5 * 0x4000 + 100] ^= 1;
    std::string after = std::string(regs(nullptr));
    after = after.substr(after.find("mem") + 8, 32);
    for (int b = 0; b < 16; b++)
        EXPECT_EQ(before.substr(b * 2, 2) == after.substr(b * 2, 2), b != 5) << "block " << b;
}

// The state code's traces are printed (with the console on); the loaders' are not.
TEST_F(MachineText, TracesOfTheStateCodeArePrinted) {
    // Kept so that the global setting can be put back before the expectations run.
    int console = ZX_CONSOLE;
    ZX_CONSOLE = 1;
    testing::internal::CaptureStdout();
    dbg_regs_refresh("load .sna");
    dbg_regs_refresh("export_state");
    std::string out = testing::internal::GetCapturedStdout();
    ZX_CONSOLE = console;
    EXPECT_EQ(out.substr(0, 25), "\n--- export_state ---\naf:");
    EXPECT_EQ(out.find("load .sna"), std::string::npos);
    // Equality with a single dump shows that the trace was printed once and that the other call
    // added nothing.
    EXPECT_EQ(out, regs("export_state"));
}

// Figures: the dump and the listing as the overlay makes them once a frame.
TEST_F(MachineText, DumpAndListingTimePerFrame) {
    // Undoes the redirection from SetUp, so the listing decodes the booted machine's memory at
    // address 0 and not the fixture's zeros.
    memcpy(MEMr, saved, sizeof saved);
    cpu.PC = 0;
    const int rounds = 200;
    // the same machine gives the same text every time
    const std::string dump = regs(nullptr), listing = dis(cpu.PC, 22);
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 22) << listing;
    int same = 0;
    uint64_t start = time_ns();
    // Each text is compared with the first one, so the measured time includes the comparison as
    // well.
    for (int i = 0; i < rounds; i++) same += dump == regs(nullptr);
    uint64_t middle = time_ns();
    for (int i = 0; i < rounds; i++) same += listing == dis(cpu.PC, 22);
    uint64_t end = time_ns();
    EXPECT_EQ(same, 2 * rounds);
    // Nanoseconds for all rounds become milliseconds for one: 20,000,000 ns over 200 rounds is 0.1
    // ms. The figure is only reported; no limit is set on it.
    double ms = (end - start) / 1e6 / rounds;
    printf("regs %.3f ms + dis(PC, 22) %.3f ms = %.3f ms per frame\n", (middle - start) / 1e6 / rounds,
           (end - middle) / 1e6 / rounds, ms);
    RecordProperty("regs_dis_ms", std::to_string(ms));
}

}  // namespace
