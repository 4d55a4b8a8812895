// The debugger's texts: a table-driven Z80 disassembler, one-line and
// multi-line listings through the CPU's read map, and the register and
// hardware dump. Nothing here changes machine state.
#pragma once
#include <cstdint>

// Disassembler tables, indexed by the opcode fields (x = bits 7-6, y = 5-3,
// z = 2-0, p = y >> 1, q = y & 1). The index entries "(IX" and "(IY" are open:
// the displacement and ")" follow them.
extern const char* const _z80dasm_r[8];
extern const char* const _z80dasm_rix[8];
extern const char* const _z80dasm_riy[8];
extern const char* const _z80dasm_rp[4];
extern const char* const _z80dasm_rpix[4];
extern const char* const _z80dasm_rpiy[4];
extern const char* const _z80dasm_rp2[4];
extern const char* const _z80dasm_rp2ix[4];
extern const char* const _z80dasm_rp2iy[4];
extern const char* const _z80dasm_cc[8];
extern const char* const _z80dasm_alu[8];
extern const char* const _z80dasm_rot[8];
extern const char* const _z80dasm_x0z7[8];
extern const char* const _z80dasm_edx1z7[8];
extern const char* const _z80dasm_im[8];
extern const char* const _z80dasm_bli[16];

// Reader and writer callbacks: the reader returns the next instruction byte,
// the writer receives the text one character at a time.
typedef uint8_t (*z80dasm_input_t)(void* user);
typedef void (*z80dasm_output_t)(char c, void* user);

// Disassembles the instruction at pc and returns the address after it. A null
// output writes nothing but consumes exactly the same bytes.
uint16_t z80dasm_op(uint16_t pc, z80dasm_input_t in, z80dasm_output_t out, void* user);

// The reader and writer behind z80dasm: bytes at dasm_pc through MEMr,
// characters appended to dasm_str.
extern unsigned dasm_pc;
extern char dasm_str[129];
uint8_t z80dasm_read(void* user);
void z80dasm_write(char c, void* user);

// "L BBBB AAAA: MNEMONIC      BYTES" (length, bank text, address, mnemonic in
// 13 columns, the instruction bytes), a va string.
const char* z80dasm(uint16_t pc);
// count lines from pc, each the z80dasm line without its length digit and
// ended by "\n"; one 2,000-character buffer shared by every call.
const char* dis(uint16_t pc, int count);
// The register and hardware dump under an optional title; one 2,000-character
// buffer shared by every call.
const char* regs(const char* title);
// Trace hook of the loaders and the state code: the dump is rebuilt under the
// title, and the state export and import print it as a diagnostic.
void dbg_regs_refresh(const char* title);
