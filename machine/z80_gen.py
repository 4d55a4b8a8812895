#!/usr/bin/env python3
# Generates the Z80 decoder's step table:
#   z80_ids.inc    fixed step numbers shared with z80.cpp
#   z80_steps.inc  one labelled block per T-state step, included inside the
#                  run loop of z80_run.h
#   z80_labels.inc the label table indexed by decode_step
#
# Run from anywhere: python3 machine/z80_gen.py
#
# Every instruction is written below as a list of machine cycles. The
# compiler turns the list into one step per T-state. Steps 0-255 are the
# first execution steps of the unprefixed opcodes (the tick after the
# opcode fetch's T4), 256-511 those of the ED opcodes; everything else is
# numbered from 512 on. The last step of an instruction jumps to `fetch`,
# which starts the next instruction (or an interrupt) in that same tick.
import os
import re

T = ('tick',)        # close the current T-state; the next item opens a new one
END = ('end',)       # the sequence ends on its own (no fetch appended)

WAITCHK = "if (pins & Z80_WAIT) goto done;"
D = "Z80_GET_DATA(pins)"


def mr(addr, dst):
    """Memory read, 3 T: T2 address + MREQ|RD (WAIT sampled), T3 data latched.
    dst is an lvalue, or code with $D standing for the data byte."""
    latch = dst.replace('$D', D) if '$D' in dst else f"{dst} = {D};"
    return [T, f"pins = Z80_SET_ADDR(pins, {addr}) | Z80_MREQ | Z80_RD; {WAITCHK}",
            T, latch, T]


def mrpc(dst):
    """Operand read at PC (PC advances when the byte is latched)."""
    latch = dst.replace('$D', D) if '$D' in dst else f"{dst} = {D};"
    return [T, f"pins = Z80_SET_ADDR(pins, c->PC) | Z80_MREQ | Z80_RD; {WAITCHK}",
            T, latch + " c->PC++;", T]


def mw(addr, val):
    """Memory write, 3 T: T2 address, data, MREQ|WR (WAIT sampled)."""
    return [T, f"pins = Z80_SET_DATA(Z80_SET_ADDR(pins, {addr}), {val}) | Z80_MREQ | Z80_WR; {WAITCHK}",
            T, T]


def ior(addr, dst):
    """I/O read, 4 T: T3 port address + IORQ|RD (WAIT sampled), T4 data latched."""
    latch = dst.replace('$D', D) if '$D' in dst else f"{dst} = {D};"
    return [T, T, f"pins = Z80_SET_ADDR(pins, {addr}) | Z80_IORQ | Z80_RD; {WAITCHK}",
            T, latch, T]


def iow(addr, val):
    """I/O write, 4 T: T2 port address, data, IORQ|WR; T3 WAIT sampled."""
    return [T, f"pins = Z80_SET_DATA(Z80_SET_ADDR(pins, {addr}), {val}) | Z80_IORQ | Z80_WR;",
            T, WAITCHK, T, T]


def internal(n):
    """n internal T-states: no request, the address of the cycle before them
    stays on the bus (the ULA's contention checks each of them)."""
    return [ICYC, T] * n


ICYC = "pins |= Z80_ICYC;"


def IF(cond, a, b):
    return ('if', cond, a, b)


def push(hi, lo):
    return ["c->SP--;"] + mw("c->SP", hi) + ["c->SP--;"] + mw("c->SP", lo)


PUSH_PC = push("c->PC >> 8", "c->PC & 0xFF")
POP_PC = mr("c->SP", "c->Z") + ["c->SP++;"] + mr("c->SP", "c->W") + ["c->SP++; c->PC = c->WZ;"]
REFRESH = "pins = Z80_SET_ADDR(pins, c->IR) | Z80_MREQ | Z80_RFSH; c->R = (c->R & 0x80) | ((c->R + 1) & 0x7F);"
IXY = "(c->index_select == 1 ? c->IX : c->IY)"


def prefix_fetch(next_step):
    return [f"pins = Z80_SET_ADDR(pins, c->PC) | Z80_M1 | Z80_MREQ | Z80_RD; c->PC++; c->m1_count++; "
            f"c->decode_step = {next_step};", END]


# -------------------------------------------------------------------------
# Sequence compiler: items -> steps

FIXED = {}          # name -> number
steps = {}          # number -> code
next_free = [512]


def alloc():
    n = next_free[0]
    next_free[0] += 1
    return n


def compile_seq(items):
    """Returns (code of the first tick, [(step, code) of the following ticks])."""
    done = []
    cur = []
    cur_id = None
    first = None
    ended = False
    for it in items:
        assert not ended, "items after the end of a sequence"
        if isinstance(it, str):
            cur.append(it)
        elif it == T:
            nid = alloc()
            cur = [x.replace("$NEXT", str(nid)) for x in cur]
            cur.append(f"c->decode_step = {nid};")
            if cur_id is None:
                first = cur
            else:
                done.append((cur_id, cur))
            cur, cur_id = [], nid
        elif it == END:
            ended = True
        elif it[0] == 'if':
            _, cond, a, b = it
            ca, da = compile_seq(a)
            cb, db = compile_seq(b)
            cur.append(f"if ({cond}) {{ {ca} }} else {{ {cb} }}")
            done += [(n, [s]) for n, s in da + db]
            ended = True
        else:
            raise ValueError(it)
    if not ended:
        cur.append("goto fetch;")
    if cur_id is None:
        first = cur
    else:
        done.append((cur_id, cur))
    return " ".join(first), [(n, " ".join(c)) for n, c in done]


# Q, the latch SCF and CCF read: at the end of every instruction it takes F
# when the instruction wrote the flags, 0 when it did not. The store goes into
# the instruction's last step, next to the fetch of the next one.
FLAG_WRITERS = re.compile(r"c->F =|c->AF =|_z80_(add8|adc8|sub8|sbc8|and8|xor8|or8|cp8|neg8|inc8|dec8|add16|adc16|"
                          r"sbc16|rlca|rrca|rla|rra|daa|cpl|scf|ccf|bit|ld_a_ir|rrd|rld|ldi_ldd|cpi_cpd|ini_ind)\(")
Q_FROM_F = "c->Q = c->F;"
Q_CLEAR = "c->Q = 0;"
Q_CB = "c->Q = (c->opcode & 0x80) ? 0 : c->F;"   # CB group: RES and SET leave the flags alone


def define(number, items, q=None):
    """q: the Q update of the instruction; by default F when its code writes
    the flags, else 0."""
    first, rest = compile_seq(items)
    if q is None:
        code = first + " ".join(c for _, c in rest)
        q = Q_CB if "_z80_cb_action" in code else Q_FROM_F if FLAG_WRITERS.search(code) else Q_CLEAR
    first = first.replace("goto fetch;", q + " goto fetch;")
    assert number not in steps
    steps[number] = first
    for n, c in rest:
        steps[n] = c.replace("goto fetch;", q + " goto fetch;")


def fixed(name):
    FIXED[name] = alloc()
    return FIXED[name]


# -------------------------------------------------------------------------
# Operands

R8 = ["c->B", "c->C", "c->D", "c->E", "c->H", "c->L", None, "c->A"]
R8X = ["c->B", "c->C", "c->D", "c->E", "XH", "XL", None, "c->A"]   # H/L follow DD/FD
RP = ["c->BC", "c->DE", "HX", "c->SP"]
RP2 = [("c->B", "c->C"), ("c->D", "c->E"), ("XH", "XL"), ("c->A", "c->F")]
CC = ["!(c->F & Z80_ZF)", "(c->F & Z80_ZF)", "!(c->F & Z80_CF)", "(c->F & Z80_CF)",
      "!(c->F & Z80_PF)", "(c->F & Z80_PF)", "!(c->F & Z80_SF)", "(c->F & Z80_SF)"]
ALU = ["_z80_add8", "_z80_adc8", "_z80_sub8", "_z80_sbc8",
       "_z80_and8", "_z80_xor8", "_z80_or8", "_z80_cp8"]
ROT = ["_z80_rlca", "_z80_rrca", "_z80_rla", "_z80_rra",
       "_z80_daa", "_z80_cpl", "_z80_scf", "_z80_ccf"]
ADDR = "c->operand_address"


def hl_ind(items):
    """An instruction with a (HL) operand: with DD/FD, read d and spend 5
    internal T-states first; the operand address becomes IX+d / IY+d."""
    disp = mrpc("c->data_latch") + internal(4) + \
        [f"c->WZ = {ADDR} = (uint16_t)({IXY} + (int8_t)c->data_latch);"] + internal(1)
    return [IF("c->index_select", disp + items, [f"{ADDR} = c->HL;"] + items)]


def main_op(op):
    x, y, z = op >> 6, (op >> 3) & 7, op & 7
    p, q = y >> 1, y & 1
    if x == 1:
        if op == 0x76:                                   # HALT: refetch until an interrupt
            return ["c->PC--; pins |= Z80_HALT;"]
        if z == 6:
            return hl_ind(mr(ADDR, R8[y]))               # LD r,(HL)
        if y == 6:
            return hl_ind(mw(ADDR, R8[z]))               # LD (HL),r
        return [f"{R8X[y]} = {R8X[z]};"]                 # LD r,r'
    if x == 2:
        if z == 6:
            return hl_ind(mr(ADDR, "c->data_latch") + [f"{ALU[y]}(c, c->data_latch);"])
        return [f"{ALU[y]}(c, {R8X[z]});"]
    if x == 0:
        if z == 0:
            if y == 0:
                return []                                # NOP
            if y == 1:
                return ["{ uint16_t t = c->AF; c->AF = c->AF2; c->AF2 = t; }"]
            if y == 2:                                   # DJNZ d
                return ["c->B--;"] + internal(1) + mrpc("c->data_latch") + [
                    IF("c->B", internal(5) + ["c->WZ = c->PC = (uint16_t)(c->PC + (int8_t)c->data_latch);"], [])]
            if y == 3:                                   # JR d
                return mrpc("c->data_latch") + internal(5) + \
                    ["c->WZ = c->PC = (uint16_t)(c->PC + (int8_t)c->data_latch);"]
            return mrpc("c->data_latch") + [             # JR cc,d
                IF(CC[y - 4], internal(5) + ["c->WZ = c->PC = (uint16_t)(c->PC + (int8_t)c->data_latch);"], [])]
        if z == 1:
            if q == 0:                                   # LD rp,nn
                if p == 3:
                    return mrpc("c->data_latch") + mrpc("c->SP = (uint16_t)(($D << 8) | c->data_latch);")
                hi, lo = RP2[p]
                return mrpc(lo) + mrpc(hi)
            return [f"c->WZ = HX + 1; HX = _z80_add16(c, HX, {RP[p]});"] + internal(7)   # ADD HL,rp
        if z == 2:
            if q == 0:
                if p == 0:
                    return mw("c->BC", "c->A") + ["c->WZ = (uint16_t)((c->A << 8) | ((c->BC + 1) & 0xFF));"]
                if p == 1:
                    return mw("c->DE", "c->A") + ["c->WZ = (uint16_t)((c->A << 8) | ((c->DE + 1) & 0xFF));"]
                if p == 2:                               # LD (nn),HL
                    return mrpc("c->Z") + mrpc("c->W") + mw("c->WZ", "XL") + ["c->WZ++;"] + mw("c->WZ", "XH")
                return mrpc("c->Z") + mrpc("c->W") + mw("c->WZ", "c->A") + \
                    ["c->WZ = (uint16_t)((c->A << 8) | ((c->WZ + 1) & 0xFF));"]
            if p == 0:
                return mr("c->BC", "c->A") + ["c->WZ = c->BC + 1;"]
            if p == 1:
                return mr("c->DE", "c->A") + ["c->WZ = c->DE + 1;"]
            if p == 2:                                   # LD HL,(nn)
                return mrpc("c->Z") + mrpc("c->W") + mr("c->WZ", "XL") + ["c->WZ++;"] + mr("c->WZ", "XH")
            return mrpc("c->Z") + mrpc("c->W") + mr("c->WZ", "c->A") + ["c->WZ++;"]
        if z == 3:
            return [f"{RP[p]}{'++' if q == 0 else '--'};"] + internal(2)
        if z in (4, 5):
            fn = "_z80_inc8" if z == 4 else "_z80_dec8"
            if y == 6:
                return hl_ind(mr(ADDR, "c->data_latch") + [f"c->data_latch = {fn}(c, c->data_latch);"] + internal(1) +
                              mw(ADDR, "c->data_latch"))
            return [f"{R8X[y]} = {fn}(c, {R8X[y]});"]
        if z == 6:
            if y == 6:                                   # LD (HL),n / LD (IX+d),n
                return [IF("c->index_select",
                           mrpc("c->data_latch") +
                           [f"c->WZ = {ADDR} = (uint16_t)({IXY} + (int8_t)c->data_latch);"] +
                           mrpc("c->data_latch") + internal(2) + mw(ADDR, "c->data_latch"),
                           [f"{ADDR} = c->HL;"] + mrpc("c->data_latch") + mw(ADDR, "c->data_latch"))]
            return mrpc(R8X[y])
        return [f"{ROT[y]}(c);"]
    # x == 3
    if z == 0:                                           # RET cc
        return internal(1) + [IF(CC[y], POP_PC, [])]
    if z == 1:
        if q == 0:                                       # POP rp2
            hi, lo = RP2[p]
            return mr("c->SP", lo) + ["c->SP++;"] + mr("c->SP", hi) + ["c->SP++;"]
        if p == 0:
            return POP_PC                                # RET
        if p == 1:                                       # EXX
            return ["{ uint16_t t = c->BC; c->BC = c->BC2; c->BC2 = t; t = c->DE; c->DE = c->DE2; c->DE2 = t; "
                    "t = c->HL; c->HL = c->HL2; c->HL2 = t; }"]
        if p == 2:
            return ["c->PC = HX;"]                       # JP (HL)
        return ["c->SP = HX;"] + internal(2)             # LD SP,HL
    if z == 2:                                           # JP cc,nn
        return mrpc("c->Z") + mrpc("c->W") + [f"if ({CC[y]}) c->PC = c->WZ;"]
    if z == 3:
        if y == 0:                                       # JP nn, with the tape saver trap
            return ["if (c->PC == 0x099F) [[unlikely]] return z80_trap_step(c, pins, $NEXT);"] + \
                mrpc("c->Z") + mrpc("c->W") + ["c->PC = c->WZ;"]
        if y == 1:                                       # CB prefix
            return ["c->prefix_pending = 1;",
                    IF("c->index_select", ddcb_seq(), prefix_fetch("Z80_STEP_CB_T2"))]
        if y == 2:                                       # OUT (n),A
            return mrpc("c->Z") + ["c->W = c->A;"] + iow("c->WZ", "c->A") + ["c->Z++;"]
        if y == 3:                                       # IN A,(n)
            return mrpc("c->Z") + ["c->W = c->A;"] + ior("c->WZ", "c->A") + ["c->WZ++;"]
        if y == 4:                                       # EX (SP),HL
            return mr("c->SP", "c->Z") + mr("(uint16_t)(c->SP + 1)", "c->W") + internal(1) + \
                mw("(uint16_t)(c->SP + 1)", "XH") + mw("c->SP", "XL") + internal(2) + ["HX = c->WZ;"]
        if y == 5:
            return ["{ uint16_t t = c->DE; c->DE = c->HL; c->HL = t; }"]
        if y == 6:
            return ["c->IFF1 = c->IFF2 = 0;"]
        # EI: no interrupt is accepted before the next instruction has begun
        return ["c->Q = 0; c->IFF1 = c->IFF2 = 0; pins = z80_boundary(c, pins); c->IFF1 = c->IFF2 = 1;", END]
    if z == 4:                                           # CALL cc,nn
        return mrpc("c->Z") + mrpc("c->W") + [IF(CC[y], internal(1) + PUSH_PC + ["c->PC = c->WZ;"], [])]
    if z == 5:
        if q == 0:                                       # PUSH rp2
            hi, lo = RP2[p]
            return internal(1) + push(hi, lo)
        if p == 0:                                       # CALL nn, with the tape loader and saver traps
            return ["if ((c->PC == 0x056D) | (c->PC == 0x098B)) [[unlikely]] return z80_trap_step(c, pins, $NEXT);"] + \
                mrpc("c->Z") + mrpc("c->W") + internal(1) + PUSH_PC + ["c->PC = c->WZ;"]
        if p == 1:
            return ["c->index_select = 1; c->prefix_pending = 1;"] + prefix_fetch("Z80_STEP_FETCH_T2")
        if p == 2:
            return ["c->prefix_pending = 1;"] + prefix_fetch("Z80_STEP_ED_T2")
        return ["c->index_select = 2; c->prefix_pending = 1;"] + prefix_fetch("Z80_STEP_FETCH_T2")
    if z == 6:
        return mrpc("c->data_latch") + [f"{ALU[y]}(c, c->data_latch);"]
    return internal(1) + PUSH_PC + [f"c->WZ = c->PC = 0x{y * 8:02X};"]   # RST


def ddcb_seq():
    """DD CB d op / FD CB d op: d and op are plain memory reads (no M1)."""
    bit = mr(ADDR, "c->data_latch") + internal(1) + ["_z80_bit(c, c->opcode, c->data_latch, c->W);"]
    other = mr(ADDR, "c->data_latch") + internal(1) + ["c->data_latch = _z80_cb_action(c, c->opcode, c->data_latch); "
                                         "if ((c->opcode & 7) != 6) Z80_R8(c->opcode & 7) = c->data_latch;"] + \
        mw(ADDR, "c->data_latch")
    return mrpc("c->data_latch") + \
        [f"c->WZ = {ADDR} = (uint16_t)({IXY} + (int8_t)c->data_latch);"] + \
        mrpc("c->opcode") + internal(2) + [IF("(c->opcode & 0xC0) == 0x40", bit, other)]


def block_repeat(flags):
    """The 5 extra T-states of a repeating block instruction, which goes back
    to its own ED byte; X and Y then come from the high byte of that address,
    and `flags` adjusts the rest."""
    return internal(5) + ["c->PC -= 2; c->WZ = c->PC + 1; " + flags]


XY_FROM_PC = "c->F = (uint8_t)((c->F & ~(Z80_XF | Z80_YF)) | ((c->PC >> 8) & (Z80_XF | Z80_YF)));"


def ed_op(op):
    x, y, z = op >> 6, (op >> 3) & 7, op & 7
    p, q = y >> 1, y & 1
    if x == 1:
        if z == 0:                                       # IN r,(C) / IN F,(C)
            store = "" if y == 6 else f" {R8[y]} = c->data_latch;"
            return ior("c->BC", "c->data_latch") + \
                [f"c->WZ = c->BC + 1; c->F = (uint8_t)(_z80_szp_flags[c->data_latch] | (c->F & Z80_CF));{store}"]
        if z == 1:                                       # OUT (C),r / OUT (C),0
            return iow("c->BC", "0" if y == 6 else R8[y]) + ["c->WZ = c->BC + 1;"]
        if z == 2:
            rr = ["c->BC", "c->DE", "c->HL", "c->SP"][p]
            fn = "_z80_sbc16" if q == 0 else "_z80_adc16"
            return [f"c->WZ = c->HL + 1; c->HL = {fn}(c, c->HL, {rr});"] + internal(7)
        if z == 3:
            if q == 0:                                   # LD (nn),rr
                lo, hi = [("c->C", "c->B"), ("c->E", "c->D"), ("c->L", "c->H"),
                          ("(c->SP & 0xFF)", "(c->SP >> 8)")][p]
                return mrpc("c->Z") + mrpc("c->W") + mw("c->WZ", lo) + ["c->WZ++;"] + mw("c->WZ", hi)
            if p == 3:                                   # LD SP,(nn)
                return mrpc("c->Z") + mrpc("c->W") + mr("c->WZ", "c->data_latch") + ["c->WZ++;"] + \
                    mr("c->WZ", "c->SP = (uint16_t)(($D << 8) | c->data_latch);")
            lo, hi = [("c->C", "c->B"), ("c->E", "c->D"), ("c->L", "c->H")][p]
            return mrpc("c->Z") + mrpc("c->W") + mr("c->WZ", lo) + ["c->WZ++;"] + mr("c->WZ", hi)
        if z == 4:
            return ["_z80_neg8(c);"]
        if z == 5:                                       # RETN / RETI (RETI: y == 1)
            reti = "pins |= Z80_RETI; " if y == 1 else ""
            return [reti + "c->IFF1 = c->IFF2;"] + POP_PC
        if z == 6:
            return [f"c->IM = {[0, 0, 1, 2][y & 3]};"]
        if y == 0:
            return internal(1) + ["c->I = c->A;"]                   # LD I,A
        if y == 1:
            return internal(1) + ["c->R = c->A;"]                   # LD R,A
        if y == 2:
            return internal(1) + ["_z80_ld_a_ir(c, c->I);"]
        if y == 3:
            return internal(1) + ["_z80_ld_a_ir(c, c->R);"]
        if y == 4:                                       # RRD
            return mr("c->HL", "c->data_latch") + internal(4) + \
                ["c->data_latch = _z80_rrd(c, c->data_latch);"] + mw("c->HL", "c->data_latch") + \
                ["c->WZ = c->HL + 1;"]
        if y == 5:                                       # RLD
            return mr("c->HL", "c->data_latch") + internal(4) + \
                ["c->data_latch = _z80_rld(c, c->data_latch);"] + mw("c->HL", "c->data_latch") + \
                ["c->WZ = c->HL + 1;"]
        return []
    if x == 2 and z <= 3 and y >= 4:
        dec = y & 1                                      # LDD/CPD/IND/OUTD
        rep = y >= 6
        step = "--" if dec else "++"
        if z == 0:                                       # LDI LDD LDIR LDDR
            tail = [IF("c->BC", block_repeat(XY_FROM_PC), [])] if rep else []
            return mr("c->HL", "c->data_latch") + mw("c->DE", "c->data_latch") + \
                [f"c->HL{step}; c->DE{step}; c->BC--; _z80_ldi_ldd(c, c->data_latch);"] + internal(2) + tail
        if z == 1:                                       # CPI CPD CPIR CPDR
            tail = [IF("c->BC && !(c->F & Z80_ZF)", block_repeat(XY_FROM_PC), [])] if rep else []
            return mr("c->HL", "c->data_latch") + \
                [f"c->HL{step}; c->BC--; c->WZ{step}; _z80_cpi_cpd(c, c->data_latch);"] + internal(5) + tail
        if z == 2:                                       # INI IND INIR INDR
            add = f"(uint8_t)(c->C {'-' if dec else '+'} 1)"
            tail = [IF("c->B", block_repeat(f"_z80_block_io_repeat(c, c->data_latch, {add});"), [])] if rep else []
            return internal(1) + ior("c->BC", "c->data_latch") + mw("c->HL", "c->data_latch") + \
                [f"c->WZ = c->BC {'-' if dec else '+'} 1; c->B--; c->HL{step}; "
                 f"_z80_ini_ind(c, c->data_latch, {add});"] + tail
        # OUTI OUTD OTIR OTDR
        tail = [IF("c->B", block_repeat("_z80_block_io_repeat(c, c->data_latch, c->L);"), [])] if rep else []
        return internal(1) + mr("c->HL", "c->data_latch") + ["c->B--;"] + iow("c->BC", "c->data_latch") + \
            [f"c->HL{step}; c->WZ = c->BC {'-' if dec else '+'} 1; _z80_ini_ind(c, c->data_latch, c->L);"] + tail
    return []                                            # undefined: 8 T no-operation


def build():
    fx = {}
    for name in ["FETCH_T2", "FETCH_T3", "FETCH_T4", "ED_T2", "ED_T3", "ED_T4", "CB_T2", "CB_T3", "CB_T4",
                 "CB_REG", "CB_HL", "CB_BIT_HL", "NMI_T2", "IM0_T2", "IM1_T2", "IM2_T2"]:
        fx[name] = fixed(name)
    for op in range(256):
        # POP AF and EX AF,AF' load F without the flag logic: Q = 0 after them.
        define(op, main_op(op), Q_CLEAR if op in (0x08, 0xF1) else None)
    for op in range(256):
        define(256 + op, ed_op(op))

    fetch_t2 = ("if (pins & Z80_WAIT) { pins |= Z80_M1 | Z80_MREQ | Z80_RD; goto done; } "
                "c->opcode = Z80_GET_DATA(pins);")
    for kind, dispatch in [("FETCH", "c->decode_step = c->opcode;"),
                           ("ED", "c->decode_step = 256 + c->opcode;"),
                           ("CB", "c->decode_step = (c->opcode & 7) != 6 ? Z80_STEP_CB_REG : "
                                  "(c->opcode & 0xC0) == 0x40 ? Z80_STEP_CB_BIT_HL : Z80_STEP_CB_HL;")]:
        steps[fx[kind + "_T2"]] = fetch_t2 + f" c->decode_step = Z80_STEP_{kind}_T3;"
        steps[fx[kind + "_T3"]] = REFRESH + f" c->decode_step = Z80_STEP_{kind}_T4;"
        steps[fx[kind + "_T4"]] = dispatch

    define(fx["CB_REG"], ["{ uint8_t& r = Z80_R8(c->opcode & 7); "
                          "if ((c->opcode & 0xC0) == 0x40) _z80_bit(c, c->opcode, r, r); "
                          "else r = _z80_cb_action(c, c->opcode, r); }"])
    define(fx["CB_HL"], mr("c->HL", "c->data_latch") +
           internal(1) + ["c->data_latch = _z80_cb_action(c, c->opcode, c->data_latch);"] + mw("c->HL", "c->data_latch"))
    define(fx["CB_BIT_HL"], mr("c->HL", "c->data_latch") + internal(1) + ["_z80_bit(c, c->opcode, c->data_latch, c->W);"])

    # Interrupts: the boundary tick (T1) has already been spent in `fetch`.
    ack_wait = "if (pins & Z80_WAIT) goto done;"
    define(fx["NMI_T2"], ["if (pins & Z80_WAIT) { pins |= Z80_M1 | Z80_MREQ | Z80_RD; goto done; } c->IFF1 = 0;",
                          T, REFRESH, T, T, T] + PUSH_PC + ["c->WZ = c->PC = 0x0066;"])
    ack = "pins = Z80_SET_ADDR(pins, c->PC) | Z80_M1 | Z80_IORQ;"
    define(fx["IM0_T2"], [ack, T, ack_wait + " c->opcode = Z80_GET_DATA(pins);", T, REFRESH, T,
                          "c->decode_step = c->opcode;", END])
    define(fx["IM1_T2"], [ack, T, ack_wait, T, REFRESH, T, T, T, T] + PUSH_PC + ["c->WZ = c->PC = 0x0038;"])
    define(fx["IM2_T2"], [ack, T, ack_wait + " c->data_latch = Z80_GET_DATA(pins);", T, REFRESH, T, T, T, T] +
           PUSH_PC + ["c->WZ = (uint16_t)((c->I << 8) | c->data_latch);"] + mr("c->WZ", "c->data_latch") +
           ["c->WZ++;"] + mr("c->WZ", "c->PC = (uint16_t)(($D << 8) | c->data_latch);"))
    return fx


def main():
    fx = build()
    here = os.path.dirname(os.path.abspath(__file__))
    n = next_free[0]
    assert sorted(steps) == list(range(n)), "step numbers must be dense"
    with open(os.path.join(here, "z80_ids.inc"), "w") as f:
        f.write("// Generated by z80_gen.py; do not edit.\n")
        for name, num in fx.items():
            f.write(f"#define Z80_STEP_{name} {num}\n")
        f.write(f"#define Z80_STEP_COUNT {n}\n")
    with open(os.path.join(here, "z80_steps.inc"), "w") as f:
        f.write("// Generated by z80_gen.py; do not edit.\n")
        for num in range(n):
            f.write(f"z80_l{num}: {{ {z80_macros(steps[num])} }} Z80_DONE()\n")
    with open(os.path.join(here, "z80_labels.inc"), "w") as f:
        f.write("// Generated by z80_gen.py; do not edit.\n")
        for num in range(n):
            f.write(f"&&z80_l{num}," + ("\n" if num % 16 == 15 else ""))
        f.write("\n")


def z80_macros(code):
    """A step's code in the form the run loop includes: leaving the step is a
    macro (a known next step, a computed one, the instruction boundary, or
    staying), the register operands named as the loop's header names them."""
    code = re.sub(r"return z80_trap_step\(c, pins, (\w+)\);", r"Z80_TRAP(\1)", code)
    code = re.sub(r"Z80_STEP_([A-Z0-9_]+)", lambda m: str(FIXED[m.group(1)]), code)
    code = re.sub(r"c->decode_step = (\d+);", r"Z80_GOTO(\1)", code)
    code = re.sub(r"c->decode_step = ([^;]+);", r"Z80_NEXT(\1)", code)
    code = code.replace("goto fetch;", "Z80_FETCH()").replace("goto done;", "Z80_DONE();")
    code = code.replace("pins = z80_boundary(c, pins);", "pins = _z80_boundary(c, pins, step);")
    code = re.sub(r"\b(HX|XH|XL|R8)\b", r"Z80_\1", code)
    code = code.replace("Z80_Z80_R8", "Z80_R8")
    assert "decode_step" not in code and "return" not in code, code
    return code


main()
