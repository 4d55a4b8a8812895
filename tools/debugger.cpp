// The debugger's texts: Z80 disassembler, listings and the register dump.
#include "tools/debugger.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/util.h"
#include "disk/upd765.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/models.h"
#include "machine/ula.h"
#include "sound/ay.h"

// Turns Z80 machine code into assembly text and formats the machine's registers and memory state
// for display. The decoder, z80dasm_op, pulls bytes and pushes characters through callbacks, so it
// needs no knowledge of the machine. z80dasm drives it with callbacks that read through MEMr and
// collect into dasm_str, and dis chains such lines by using each one's length to find the next
// address. regs builds the register dump separately. Results sit in static buffers that the next
// call overwrites, so a caller must use or copy the text first.
const char* const _z80dasm_r[8] = {"B", "C", "D", "E", "H", "L", "(HL)", "A"};
// In the two indexed tables entry 6 is left open on purpose: the code that prints it adds the
// displacement and the closing bracket, giving (IX+5).
const char* const _z80dasm_rix[8] = {"B", "C", "D", "E", "IXH", "IXL", "(IX", "A"};
const char* const _z80dasm_riy[8] = {"B", "C", "D", "E", "IYH", "IYL", "(IY", "A"};
const char* const _z80dasm_rp[4] = {"BC", "DE", "HL", "SP"};
const char* const _z80dasm_rpix[4] = {"BC", "DE", "IX", "SP"};
const char* const _z80dasm_rpiy[4] = {"BC", "DE", "IY", "SP"};
// PUSH and POP encode AF where the other register-pair instructions encode SP, hence a second set
// of pair tables.
const char* const _z80dasm_rp2[4] = {"BC", "DE", "HL", "AF"};
const char* const _z80dasm_rp2ix[4] = {"BC", "DE", "IX", "AF"};
const char* const _z80dasm_rp2iy[4] = {"BC", "DE", "IY", "AF"};
const char* const _z80dasm_cc[8] = {"NZ", "Z", "NC", "C", "PO", "PE", "P", "M"};
const char* const _z80dasm_alu[8] = {"ADD A,", "ADC A,", "SUB ", "SBC A,", "AND ", "XOR ", "OR ", "CP "};
const char* const _z80dasm_rot[8] = {"RLC ", "RRC ", "RL ", "RR ", "SLA ", "SRA ", "SLL ", "SRL "};
const char* const _z80dasm_x0z7[8] = {"RLCA", "RRCA", "RLA", "RRA", "DAA", "CPL", "SCF", "CCF"};
const char* const _z80dasm_edx1z7[8] = {"LD I,A", "LD R,A", "LD A,I", "LD A,R",
                                        "RRD",    "RLD",    "NOP (ED)", "NOP (ED)"};
const char* const _z80dasm_im[8] = {"0", "0", "1", "2", "0", "0", "1", "2"};
const char* const _z80dasm_bli[16] = {"LDI",  "CPI",  "INI",  "OUTI", "LDD",  "CPD",  "IND",  "OUTD",
                                      "LDIR", "CPIR", "INIR", "OTIR", "LDDR", "CPDR", "INDR", "OTDR"};

namespace {

// One instruction's decoding: the callbacks, the address of the next byte and
// the tables in force.
struct dasm_t {
    z80dasm_input_t in;
    z80dasm_output_t out;
    void* user;
    uint16_t pc;
    int index;  // 0 none, 1 IX, 2 IY
    const char* const* r;
    const char* const* rp;
    const char* const* rp2;

    // pc is advanced here while the callback gets no address, so the callback must keep its own
    // cursor and deliver consecutive bytes. After the call pc is the address just past the byte
    // read.
    uint8_t byte() {
        pc = (uint16_t)(pc + 1);
        return in(user);
    }
    // A null out means that only the length is wanted. Operand bytes are fetched before any
    // printing helper is entered, so the length comes out the same with or without text.
    void str(const char* s) {
        if (out)
            while (*s) out(*s++, user);
    }
    void hex(unsigned v, int digits) {
        static const char hexdigits[] = "0123456789ABCDEF";
        if (!out) return;
        out('#', user);
        for (int i = digits - 1; i >= 0; i--) out(hexdigits[(v >> (4 * i)) & 15], user);
    }
    void n() { hex(byte(), 2); }
    // Two statements fix the order of the reads: the low byte comes first in memory.
    void nn() {
        unsigned lo = byte();
        unsigned hi = byte();
        hex(hi << 8 | lo, 4);
    }
    // The target counts from the address after the displacement, which pc already holds once
    // byte() returns. For 18 FE at 8000, pc is 8002 and the offset -2, so #8000 is printed.
    void e() {
        int8_t off = (int8_t)byte();
        hex((uint16_t)(pc + off), 4);
    }
    // Widening to int before negating lets 80 print as -128; as another example, FB prints as -5.
    void d(uint8_t v) {
        if (!out) return;
        int s = (int8_t)v;
        char buf[8];
        snprintf(buf, sizeof buf, "%c%d", s < 0 ? '-' : '+', s < 0 ? -s : s);
        str(buf);
    }
    // r[i] of the tables in force; with an index prefix r[6] is the memory
    // operand and its displacement is read here.
    void reg(int i) {
        str(r[i]);
        if (i == 6 && index) {
            d(byte());
            str(")");
        }
    }
};

// Called with the CB byte already consumed. The opcode splits into x (operation group), y (bit
// number or rotation) and z (operand): CB 46 gives x=1, y=0, z=6 and prints BIT 0,(HL).
void cb_table(dasm_t& s) {
    uint8_t disp = 0;
    if (s.index) disp = s.byte();  // DD CB d op: the displacement comes first
    uint8_t op = s.byte();
    int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    auto operand = [&](void) {
        s.str(s.r[z]);
        if (s.index && z == 6) {
            s.d(disp);
            s.str(")");
        }
    };
    if (x == 0) {
        s.str(_z80dasm_rot[y]);
        operand();
        return;
    }
    static const char* const ops[4] = {"", "BIT ", "RES ", "SET "};
    s.str(ops[x]);
    char digit[3] = {(char)('0' + y), ',', 0};
    s.str(digit);
    if (!s.index) {
        s.str(s.r[z]);
        return;
    }
    s.str(s.r[6]);
    s.d(disp);
    s.str(")");
    // The bit group names the memory operand first and then any register coded in z: DD CB 05 C0
    // prints SET 0,(IX+5),B.
    if (z != 6) {
        s.str(",");
        s.str(s.r[z]);
    }
}

// Uses the plain register tables, not those in s, because an index prefix does not change an ED
// instruction. ED 4B 00 80 has x=1, y=1, z=3, so p=0 and q=1, and prints LD BC,(#8000).
void ed_table(dasm_t& s) {
    uint8_t op = s.byte();
    int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
    if (x == 1) {
        switch (z) {
        case 0:
            // Code 6 would select (HL) in the register table, but this form stores the input
            // nowhere and only sets flags.
            if (y == 6) s.str("IN (C)");
            else s.str("IN "), s.str(_z80dasm_r[y]), s.str(",(C)");
            return;
        case 1:
            if (y == 6) s.str("OUT (C),0");
            else s.str("OUT (C),"), s.str(_z80dasm_r[y]);
            return;
        case 2:
            s.str(q ? "ADC HL," : "SBC HL,");
            s.str(_z80dasm_rp[p]);
            return;
        case 3:
            if (!q) {
                s.str("LD (");
                s.nn();
                s.str("),");
                s.str(_z80dasm_rp[p]);
            } else {
                s.str("LD ");
                s.str(_z80dasm_rp[p]);
                s.str(",(");
                s.nn();
                s.str(")");
            }
            return;
        case 4: s.str("NEG"); return;
        case 5: s.str(y == 1 ? "RETI" : "RETN"); return;
        case 6: s.str("IM "), s.str(_z80dasm_im[y]); return;
        default: s.str(_z80dasm_edx1z7[y]); return;
        }
    }
    // The block instructions fill y 4 to 7 and z 0 to 3. ED B0 has y=6, z=0, which gives index 8,
    // LDIR.
    if (x == 2 && y >= 4 && z <= 3) s.str(_z80dasm_bli[(y - 4) * 4 + z]);
    else s.str("NOP (ED)");
}

// Takes the opcode after any index prefix. Registers that a prefix can replace come from the
// tables in s, so one set of cases serves the plain, IX and IY forms. Within a case the calls must
// stay in printing order, since some of them also fetch operand bytes.
void main_table(dasm_t& s, uint8_t op) {
    int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
    switch (x) {
    case 0:
        switch (z) {
        case 0:
            // Relative jumps have only the first four conditions, hence y - 4: opcode 38 has y=7
            // and uses entry 3, C.
            if (y == 0) s.str("NOP");
            else if (y == 1) s.str("EX AF,AF'");
            else if (y == 2) s.str("DJNZ "), s.e();
            else if (y == 3) s.str("JR "), s.e();
            else s.str("JR "), s.str(_z80dasm_cc[y - 4]), s.str(","), s.e();
            return;
        case 1:
            if (!q) s.str("LD "), s.str(s.rp[p]), s.str(","), s.nn();
            else s.str("ADD "), s.str(s.rp[2]), s.str(","), s.str(s.rp[p]);
            return;
        case 2: {
            static const char* const plain[4] = {"LD (BC),A", "LD A,(BC)", "LD (DE),A", "LD A,(DE)"};
            if (y < 4) s.str(plain[y]);
            else if (y == 4) s.str("LD ("), s.nn(), s.str("),"), s.str(s.rp[2]);
            else if (y == 5) s.str("LD "), s.str(s.rp[2]), s.str(",("), s.nn(), s.str(")");
            else if (y == 6) s.str("LD ("), s.nn(), s.str("),A");
            else s.str("LD A,("), s.nn(), s.str(")");
            return;
        }
        case 3: s.str(q ? "DEC " : "INC "), s.str(s.rp[p]); return;
        case 4: s.str("INC "), s.reg(y); return;
        case 5: s.str("DEC "), s.reg(y); return;
        // reg() must run before n(), because the displacement precedes the immediate value: DD 36
        // 05 2A prints LD (IX+5),#2A.
        case 6: s.str("LD "), s.reg(y), s.str(","), s.n(); return;
        default: s.str(_z80dasm_x0z7[y]); return;
        }
    case 1:
        // Opcode 76 sits where a load from (HL) to (HL) would be. Taking it out first means that
        // at most one side below is a memory operand.
        if (y == 6 && z == 6) {
            s.str("HALT");
            return;
        }
        s.str("LD ");
        // DD 66 05 is therefore LD H,(IX+5), while DD 7C, with no memory operand, goes to the
        // other branch and prints LD A,IXH.
        if (s.index && (y == 6 || z == 6)) {
            // The other side of an indexed memory operand is a plain register.
            if (y == 6) s.reg(6), s.str(","), s.str(_z80dasm_r[z]);
            else s.str(_z80dasm_r[y]), s.str(","), s.reg(6);
        } else {
            s.reg(y), s.str(","), s.reg(z);
        }
        return;
    case 2: s.str(_z80dasm_alu[y]), s.reg(z); return;
    default:
        switch (z) {
        case 0: s.str("RET "), s.str(_z80dasm_cc[y]); return;
        case 1:
            if (!q) s.str("POP "), s.str(s.rp2[p]);
            else if (p == 0) s.str("RET");
            else if (p == 1) s.str("EXX");
            else if (p == 2) s.str("JP ("), s.str(s.rp[2]), s.str(")");
            else s.str("LD SP,"), s.str(s.rp[2]);
            return;
        case 2: s.str("JP "), s.str(_z80dasm_cc[y]), s.str(","), s.nn(); return;
        case 3:
            switch (y) {
            case 0: s.str("JP "), s.nn(); return;
            case 1: cb_table(s); return;
            case 2: s.str("OUT ("), s.n(), s.str("),A"); return;
            case 3: s.str("IN A,("), s.n(), s.str(")"); return;
            case 4: s.str("EX (SP),"), s.str(s.rp[2]); return;
            // HL is written out rather than taken from s.rp because index prefixes do not affect
            // this exchange.
            case 5: s.str("EX DE,HL"); return;
            case 6: s.str("DI"); return;
            default: s.str("EI"); return;
            }
        case 4: s.str("CALL "), s.str(_z80dasm_cc[y]), s.str(","), s.nn(); return;
        case 5:
            if (!q) s.str("PUSH "), s.str(s.rp2[p]);
            else if (p == 0) s.str("CALL "), s.nn();
            else if (p == 2) ed_table(s);
            else s.str("DBL PREFIX");  // 0xDD or 0xFD right after a prefix
            return;
        case 6: s.str(_z80dasm_alu[y]), s.n(); return;
        default: s.str("RST "), s.hex(y * 8, 2); return;
        }
    }
}

}  // namespace

// Returns the address after the last byte consumed, wrapped to 16 bits. Callers get the length by
// subtracting pc and casting to uint16_t, which also holds across FFFF.
uint16_t z80dasm_op(uint16_t pc, z80dasm_input_t in, z80dasm_output_t out, void* user) {
    // The initialisers follow the field order of dasm_t, so reordering its fields means changing
    // this line too.
    dasm_t s{in, out, user, pc, 0, _z80dasm_r, _z80dasm_rp, _z80dasm_rp2};
    uint8_t op = s.byte();
    if (op == 0xDD || op == 0xFD) {
        uint8_t next = s.byte();
        if (next == 0xED) {
            // The index prefix has no effect on an ED instruction; it still
            // counts in the length.
            ed_table(s);
            return s.pc;
        }
        s.index = op == 0xDD ? 1 : 2;
        s.r = op == 0xDD ? _z80dasm_rix : _z80dasm_riy;
        s.rp = op == 0xDD ? _z80dasm_rpix : _z80dasm_rpiy;
        s.rp2 = op == 0xDD ? _z80dasm_rp2ix : _z80dasm_rp2iy;
        op = next;
    }
    main_table(s, op);
    return s.pc;
}

// ---- through the CPU's read map ------------------------------------------------------

unsigned dasm_pc;
char dasm_str[129];
static size_t dasm_len;

// Addresses wrap at 64 KiB. The top two bits choose one of four 16 KiB blocks, and a block with a
// null pointer reads as FF.
static uint8_t peek(unsigned address) {
    address &= 0xFFFF;
    const uint8_t* block = MEMr[address >> 14];
    return block ? block[address & 0x3FFF] : 0xFF;
}

// dasm_pc moves in step with the decoder's own pc, which is not passed in here.
uint8_t z80dasm_read(void*) {
    uint8_t b = peek(dasm_pc);
    dasm_pc = (dasm_pc + 1) & 0xFFFF;
    return b;
}

// Characters beyond the buffer are dropped, and the text is terminated after each one stored.
void z80dasm_write(char c, void*) {
    if (dasm_len + 1 < sizeof dasm_str) {
        dasm_str[dasm_len++] = c;
        dasm_str[dasm_len] = 0;
    }
}

// Length of the instruction in z80dasm's last line.
static int line_length(uint16_t pc) {
    // The read callback starts from dasm_pc, not from the pc argument, so both the cursor and the
    // text must be reset before each decode.
    dasm_pc = pc;
    dasm_len = 0;
    dasm_str[0] = 0;
    uint16_t next = z80dasm_op(pc, z80dasm_read, z80dasm_write, nullptr);
    return (uint16_t)(next - pc);
}

// Four digits from page128: bit 4, then 7 or 5 by bit 3, a fixed 2, and the low three bits. A
// value of 1F gives 1727.
static void bank_text(char out[5]) {
    out[0] = (char)('0' + ((page128 >> 4) & 1));
    out[1] = (page128 & 8) ? '7' : '5';
    out[2] = '2';
    out[3] = (char)('0' + (page128 & 7));
    out[4] = 0;
}

// The line begins with the instruction length as a single digit, which dis reads back and strips,
// so the two must change together.
const char* z80dasm(uint16_t pc) {
    int len = line_length(pc);
    char bank[5], bytes[16];
    bank_text(bank);
    char* b = bytes;
    // Four bytes at most are shown, though the length may be five, as for DD ED 43 00 80.
    for (int i = 0; i < len && i < 4; i++) {
        static const char hexdigits[] = "0123456789ABCDEF";
        uint8_t v = peek(pc + i);
        if (i) *b++ = ' ';
        *b++ = hexdigits[v >> 4];
        *b++ = hexdigits[v & 15];
    }
    *b = 0;
    return va("%d%s %04X: %-13s  %s", len, bank, pc, dasm_str, bytes);
}

// ---- texts cut at the end of their buffer -----------------------------------------------

namespace {
// cap must be at least 1, because add() writes the terminator even when nothing fits.
struct text_t {
    char* buf;
    size_t cap, len;
    void add(const char* s) {
        while (*s && len + 1 < cap) buf[len++] = *s++;
        buf[len] = 0;
    }
    // The implicit this counts as argument 1, so the format string is argument 2. One call adds at
    // most 255 characters.
    void addf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char tmp[256];
        va_list ap;
        va_start(ap, format);
        vsnprintf(tmp, sizeof tmp, format, ap);
        va_end(ap);
        add(tmp);
    }
};
}  // namespace

static char listing[2000];
static char dump[2000];

const char* dis(uint16_t pc, int count) {
    text_t t{listing, sizeof listing, 0};
    listing[0] = 0;
    // Ends early once the buffer is full; the last line may then be cut short.
    for (int i = 0; i < count && t.len + 1 < t.cap; i++) {
        const char* line = z80dasm(pc);
        int len = line[0] - '0';
        t.add(line + 1);
        t.add("\n");
        pc = (uint16_t)(pc + len);
    }
    return listing;
}

// The top byte of each 16 KiB block's FNV-1a hash. Four blocks at a time
// advance side by side, so their multiplies overlap.
static void block_hashes(uint8_t out[16]) {
    const uint64_t prime = 0x100000001B3ull, basis = 0xCBF29CE484222325ull;
    for (int b = 0; b < 16; b += 4) {
        uint64_t h0 = basis, h1 = basis, h2 = basis, h3 = basis;
        // Without memory the hashes stay at the starting value, whose top byte CB makes each block
        // show 57. With memory, 16 blocks of 16 KiB are read, so mem must span at least 256 KiB.
        if (mem) {
            const uint8_t* p = mem + (size_t)b * 0x4000;
            for (size_t i = 0; i < 0x4000; i++) {
                h0 = (h0 ^ p[i]) * prime;
                h1 = (h1 ^ p[i + 0x4000]) * prime;
                h2 = (h2 ^ p[i + 0x8000]) * prime;
                h3 = (h3 ^ p[i + 0xC000]) * prime;
            }
        }
        out[b] = (uint8_t)((h0 >> 56) ^ 0x9C);
        out[b + 1] = (uint8_t)((h1 >> 56) ^ 0x9C);
        out[b + 2] = (uint8_t)((h2 >> 56) ^ 0x9C);
        out[b + 3] = (uint8_t)((h3 >> 56) ^ 0x9C);
    }
}

// A null title leaves out the heading; the rest of the dump is the same.
const char* regs(const char* title) {
    text_t t{dump, sizeof dump, 0};
    dump[0] = 0;
    if (title) t.addf("\n--- %s ---\n", title);
    t.addf("af:%04x,af'%04x,bc:%04x,bc':%04x,pc:%04x,SZYHXPNC\n", cpu.AF, cpu.AF2, cpu.BC, cpu.BC2, cpu.PC);
    char flags[9];
    // Bit 7 goes first to match the SZYHXPNC heading on the line above: F = 41 prints 01000001, Z
    // and C set.
    for (int i = 0; i < 8; i++) flags[i] = (char)('0' + ((cpu.F >> (7 - i)) & 1));
    flags[8] = 0;
    t.addf("de:%04x,de'%04x,hl:%04x,hl':%04x,sp:%04x,%s\n", cpu.DE, cpu.DE2, cpu.HL, cpu.HL2, cpu.SP, flags);
    // Multiplying by 256 gives each interrupt flip-flop its own two digits, so both at 1 prints
    // iff0101.
    t.addf("iff%04x,im:%04x,ir:%02x%02x,ix :%04x,iy:%04x\n", cpu.IFF1 * 256 + cpu.IFF2, cpu.IM, cpu.I, cpu.R,
           cpu.IX, cpu.IY);
    // With turbosound on, the second chip's registers are shown in place of the first's.
    int chip = turbosound ? 1 : 0;
    t.addf("ay%dreg%X ", chip, ay_current_reg[chip]);
    for (int i = 0; i < 16; i++) t.addf("%02x", (unsigned)ay_registers[chip][i] & 0xFF);
    char bank[5];
    bank_text(bank);
    // The exclamation mark shows bit 5 of page128, which locks paging on a 128K machine.
    t.addf("\nmem%s%s", bank, (page128 & 0x20) ? "!" : " ");
    uint8_t hashes[16];
    block_hashes(hashes);
    for (int i = 0; i < 16; i++) t.addf("%02x", hashes[i]);
    t.addf("\nFE:%02x 2A:%02x 128:%02x LED:%d MOD:%02x\n", ZXBorderColor, page2a, page128, fdc.activity ? 1 : 0,
           rom_patches);
    return dump;
}

// The dump buffer is rebuilt for any title, but only these two titles send it to putx.
void dbg_regs_refresh(const char* title) {
    const char* text = regs(title);
    if (title && (!strcmp(title, "export_state") || !strcmp(title, "import_state"))) putx(text);
}
