// The debugger's engine: what stops the machine, stepping, the trace and the
// symbols. The CPU calls on_boundary() at every instruction boundary while
// the hook is armed; a stop swaps from the frame's own stack back to the
// caller of dbg_run_frame, leaving the frame exactly where it was.
#include "tools/debug_engine.h"

#include <sys/mman.h>
#include <ucontext.h>

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/util.h"
#include "machine/machine.h"
#include "tools/debugger.h"

namespace {

// ---- configuration ----------------------------------------------------------

struct breakpoint {
    uint16_t addr;
    unsigned wanted;  // stop from this pass on (0/1: every pass)
    unsigned hits;
};
struct watch {
    uint16_t lo, hi;
    int kind;
};
struct port_watch {
    uint16_t port, mask;
    int kind;
};

std::vector<breakpoint> breakpoints;
uint8_t break_map[8192];  // one bit per address
std::vector<watch> watches;
std::vector<port_watch> port_watches;

enum step_mode { RUN, INTO, OVER, OUT, TO, PAUSE };
step_mode mode = RUN;
uint16_t step_addr;  // OVER / TO: where to stop
uint16_t step_sp;    // OVER: SP at the start; OUT: the routine's level
bool stop_interrupt, stop_frame;
uint64_t frame_seen;  // frame_int_ticks when the frame stop was asked for
bool enabled;

// ---- what the instruction under way does (worked out at its boundary) --------

struct pending_hit {
    int kind;  // 0 none, else DBG_READ / DBG_WRITE
    bool port;
    uint16_t addr, pc;
} pending;
bool pending_return;     // the instruction is a return
bool pending_interrupt;  // the boundary takes an interrupt

// ---- stopping -----------------------------------------------------------------

char reason[128];
bool held;       // stopped: frames do not run
bool quiet;      // settling: no stops
unsigned stop_count;

// The frame's own stack and the two contexts.
ucontext_t caller_ctx, frame_ctx;
void* frame_stack;
const size_t kStackSize = 4u << 20;
bool in_frame;   // a frame runs on its stack (begun, not ended)
bool inside;     // executing on the frame's stack now
int frame_render, frame_running;

bool trace_enabled;
FILE* trace_file;
std::string trace_path, trace_tmp;

bool wanted(void) {
    return enabled && (!breakpoints.empty() || !watches.empty() || !port_watches.empty() || mode != RUN ||
                       stop_interrupt || stop_frame || (trace_file && trace_enabled));
}

void on_boundary(const z80_t* c, uint64_t pins);

void arm(void) {
    z80_debug.boundary = on_boundary;
    z80_debug.at = break_map;
    // Breakpoints alone: the CPU calls only where one is set.
    const bool breaks_only = watches.empty() && port_watches.empty() && mode == RUN && !stop_interrupt &&
                             !stop_frame && !(trace_file && trace_enabled) && !pending.kind;
    z80_debug.armed = !wanted() ? 0 : breaks_only ? 2 : 1;
}

uint8_t peek(uint16_t a) {
    const uint8_t* block = MEMr[a >> 14];
    return block ? block[a & 0x3FFF] : 0xFF;
}

// The instruction at pc: its length and its text.
struct dasm_out {
    char text[64];
    size_t n;
};
struct dasm_in {
    uint16_t at;
};
uint8_t read_byte(void* user) {
    dasm_in* in = (dasm_in*)((void**)user)[0];
    return peek(in->at++);
}
void write_char(char c, void* user) {
    dasm_out* out = (dasm_out*)((void**)user)[1];
    if (out && out->n + 1 < sizeof out->text) out->text[out->n++] = c, out->text[out->n] = 0;
}
int instruction(uint16_t pc, char* text = nullptr, size_t size = 0) {
    dasm_in in{pc};
    dasm_out out{};
    void* user[2] = {&in, text ? &out : nullptr};
    uint16_t next = z80dasm_op(pc, read_byte, text ? write_char : nullptr, user);
    if (text && size) snprintf(text, size, "%s", out.text);
    return (uint16_t)(next - pc);
}

bool is_return(uint16_t pc) {
    uint8_t op = peek(pc);
    if (op == 0xC9 || (op & 0xC7) == 0xC0) return true;  // RET, RET cc
    if (op == 0xDD || op == 0xFD) return false;
    return op == 0xED && (peek((uint16_t)(pc + 1)) & 0xC7) == 0x45;  // RETN, RETI
}

// CALL, CALL cc, RST and the repeating block instructions: step over runs them whole.
bool runs_over(uint16_t pc) {
    uint8_t op = peek(pc);
    if (op == 0xCD || (op & 0xC7) == 0xC4 || (op & 0xC7) == 0xC7) return true;
    if (op == 0xED) return (peek((uint16_t)(pc + 1)) & 0xF4) == 0xB0;  // LDIR..OTDR
    return false;
}

uint64_t stop_pins;
bool stopped_after_ei;   // the boundary is EI's (its step holds the IFFs at 0)

void suspend(void) {
    held = true;
    stop_count++;
    mode = RUN;
    arm();
    // A state saved while stopped resumes with the fetch at PC (the loops
    // overwrite both once the machine goes on).
    cpu.decode_step = 0;
    ::pins = stop_pins;
    // Right after EI the CPU holds both IFFs at 0 through the boundary (no
    // interrupt before the next instruction) and sets them after it: while
    // stopped they read as the instruction left them.
    const bool after_ei = stopped_after_ei && !cpu.IFF1;
    if (after_ei) cpu.IFF1 = cpu.IFF2 = 1;
    printfx("debugger: %s\n", reason);
    swapcontext(&frame_ctx, &caller_ctx);  // back here when the machine continues
    if (after_ei) cpu.IFF1 = cpu.IFF2 = 0;
}

void stop(const char* format, ...) __attribute__((format(printf, 1, 2)));
void stop(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(reason, sizeof reason, format, ap);
    va_end(ap);
    suspend();
}

// The memory and I/O cycles of the instruction at the boundary (or of the
// interrupt it takes), found by running it on a copy of the CPU whose bus
// reads memory and writes nothing.
void predict(uint64_t pins) {
    pending.kind = 0;
    if (watches.empty() && port_watches.empty()) return;
    const uint16_t pc = cpu.PC;
    z80_t c = cpu;
    c.decode_step = 0;  // the fetch at the boundary
    uint64_t p = pins;
    const uint8_t armed = z80_debug.armed;
    int (*trap)(void) = z80_trap_hook;
    z80_debug.armed = 0;
    z80_trap_hook = [] { return 0; };  // the tape trap does its work only for real
    for (int t = 0; t < 64; t++) {
        p = z80_tick(&c, p);
        if (t > 0 && z80_opdone(&c)) break;
        const uint16_t a = Z80_GET_ADDR(p);
        int kind = 0;
        bool port = false;
        if (p & Z80_MREQ) {
            if (p & Z80_RD) {
                p = Z80_SET_DATA(p, peek(a));
                // data reads: not the fetches of the instruction's own bytes
                if (!(p & Z80_M1) && a != (uint16_t)(c.PC - 1)) kind = DBG_READ;
            } else if (p & Z80_WR) {
                kind = DBG_WRITE;
            }
        } else if (p & Z80_IORQ) {
            if (p & Z80_M1) p = Z80_SET_DATA(p, 0xFF);
            else if (p & Z80_RD) p = Z80_SET_DATA(p, 0xFF), kind = DBG_READ, port = true;
            else if (p & Z80_WR) kind = DBG_WRITE, port = true;
        }
        if (!kind || pending.kind) continue;
        if (port) {
            for (const port_watch& w : port_watches)
                if ((w.kind & kind) && (a & w.mask) == (w.port & w.mask)) pending = {kind, true, a, pc};
        } else {
            for (const watch& w : watches)
                if ((w.kind & kind) && a >= w.lo && a <= w.hi) pending = {kind, false, a, pc};
        }
    }
    z80_trap_hook = trap;
    z80_debug.armed = armed;
}

// Whether the boundary takes an interrupt (as _z80_boundary decides).
bool takes_interrupt(void) {
    uint64_t latch = cpu.interrupt_latch;
    if (!latch) return false;
    latch = (latch & Z80_NMI) | (cpu.last_pins & Z80_INT);
    return (latch & Z80_NMI) || ((latch & Z80_INT) && cpu.IFF1);
}

void trace_line(uint16_t pc) {
    char text[64];
    instruction(pc, text, sizeof text);
    fprintf(trace_file, "%llu %04X %-18s AF=%04X BC=%04X DE=%04X HL=%04X IX=%04X IY=%04X SP=%04X\n",
            (unsigned long long)dbg_tstates(), pc, text, cpu.AF, cpu.BC, cpu.DE, cpu.HL, cpu.IX, cpu.IY, cpu.SP);
}

void on_boundary(const z80_t* c, uint64_t pins) {
    if (c != &cpu) return;  // a scratch CPU (the machine's tables, a test's own)
    const uint16_t pc = cpu.PC;
    const bool halted = (pins & Z80_HALT) != 0;
    if (trace_file && trace_enabled) trace_line(pc);
    if (!quiet && inside) {
        stop_pins = pins;
        stopped_after_ei = cpu.decode_step == 0xFB;  // EI's step: one per opcode, numbered by it
        const unsigned long long t = dbg_tstates();
        if (pending.kind) {
            const pending_hit h = pending;
            pending.kind = 0;
            const char* verb = h.kind == DBG_WRITE ? "written" : "read";
            if (h.port) stop("port %04X %s at %04X", h.addr, verb, h.pc);
            else stop("watch %04X %s by the instruction at %04X", h.addr, verb, h.pc);
        } else if (mode == INTO) {
            stop("step at %04X after %llu T-states", pc, t);
        } else if (mode == PAUSE) {
            stop("paused at %04X after %llu T-states", pc, t);
        } else if (mode == OVER && pc == step_addr && cpu.SP >= step_sp) {
            stop("step at %04X after %llu T-states", pc, t);
        } else if (mode == OUT && pending_return && cpu.SP > step_sp) {
            stop("returned to %04X after %llu T-states", pc, t);
        } else if (mode == TO && pc == step_addr && !halted) {
            stop("run to %04X after %llu T-states", pc, t);
        } else if (stop_interrupt && pending_interrupt) {
            stop_interrupt = false;
            stop("interrupt: %04X after %llu T-states", pc, t);
        } else if (stop_frame && frame_int_ticks != frame_seen) {
            stop_frame = false;
            stop("frame start at %04X after %llu T-states", pc, t);
        } else if (!halted && (break_map[pc >> 3] >> (pc & 7) & 1)) {
            for (breakpoint& b : breakpoints) {
                if (b.addr != pc) continue;
                if (++b.hits >= b.wanted) stop("break at %04X after %llu T-states", pc, t);
                break;
            }
        }
    }
    // What the coming instruction does (worked out after a stop, so that
    // memory changed while stopped counts).
    pending_return = mode == OUT && is_return(cpu.PC);
    pending_interrupt = stop_interrupt && takes_interrupt();
    if (!quiet && inside) predict(pins);
    else pending.kind = 0;
}

void frame_entry(void) {
    inside = true;
    frame(frame_render, frame_running);
    inside = false;
    in_frame = false;
    // returns to caller_ctx through uc_link
}

// Runs the frame's stack until the frame ends or stops.
void enter_frame(void) {
    swapcontext(&caller_ctx, &frame_ctx);
    inside = false;
}

void start_frame(int render, int running) {
    if (!frame_stack) {
        frame_stack = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (frame_stack == MAP_FAILED) {
            frame_stack = nullptr;
            frame(render, running);  // no stack of its own: the frame runs without stops
            return;
        }
        mprotect(frame_stack, 4096, PROT_NONE);  // a guard page below the stack
    }
    getcontext(&frame_ctx);
    frame_ctx.uc_stack.ss_sp = frame_stack;
    frame_ctx.uc_stack.ss_size = kStackSize;
    frame_ctx.uc_link = &caller_ctx;
    makecontext(&frame_ctx, frame_entry, 0);
    frame_render = render, frame_running = running;
    in_frame = true;
    enter_frame();
}

void resume_frame(void) {
    inside = true;
    swapcontext(&caller_ctx, &frame_ctx);
    inside = false;
}

void go(step_mode m) {
    mode = m;
    held = false;
    reason[0] = 0;
    arm();
}

}  // namespace

// ---- running frames ---------------------------------------------------------------

int dbg_run_frame(int render, int running) {
    if (held) return 0;
    if (in_frame) {
        if (!running) return 0;  // a redraw waits for the frame under way
        resume_frame();
    } else if (z80_debug.armed && running) {
        start_frame(render, running);
    } else {
        frame(render, running);
        return 1;
    }
    return in_frame ? 0 : 1;
}

bool dbg_stopped(void) { return held; }
bool dbg_suspended(void) { return in_frame; }

void dbg_settle(void) {
    if (!in_frame) return;
    quiet = true;
    resume_frame();
    quiet = false;
    pending.kind = 0;
}

const char* dbg_reason(void) { return reason; }

void dbg_enable(bool on) {
    enabled = on;
    if (!on) {
        held = false;
        mode = RUN;
        reason[0] = 0;
    }
    arm();
}
bool dbg_enabled(void) { return enabled; }

void dbg_clear(void) {
    breakpoints.clear();
    memset(break_map, 0, sizeof break_map);
    watches.clear();
    port_watches.clear();
    mode = RUN;
    stop_interrupt = stop_frame = false;
    pending.kind = 0;
    held = false;
    reason[0] = 0;
    arm();
}

// ---- what stops the machine ---------------------------------------------------------

void dbg_break_set(uint16_t addr, unsigned hits) {
    for (breakpoint& b : breakpoints)
        if (b.addr == addr) {
            b.wanted = hits, b.hits = 0;
            return;
        }
    breakpoints.push_back({addr, hits, 0});
    break_map[addr >> 3] |= (uint8_t)(1 << (addr & 7));
    arm();
}

void dbg_break_clear(uint16_t addr) {
    for (size_t i = 0; i < breakpoints.size(); i++)
        if (breakpoints[i].addr == addr) breakpoints.erase(breakpoints.begin() + (long)i--);
    break_map[addr >> 3] &= (uint8_t)~(1 << (addr & 7));
    arm();
}

bool dbg_break_at(uint16_t addr) { return break_map[addr >> 3] >> (addr & 7) & 1; }

void dbg_break_toggle(uint16_t addr) {
    if (dbg_break_at(addr)) dbg_break_clear(addr);
    else dbg_break_set(addr);
}

void dbg_watch(uint16_t lo, uint16_t hi, int kind) {
    if (hi < lo) std::swap(lo, hi);
    watches.push_back({lo, hi, kind & (DBG_READ | DBG_WRITE)});
    arm();
}

void dbg_watch_port(uint16_t port, uint16_t mask, int kind) {
    port_watches.push_back({port, mask, kind & (DBG_READ | DBG_WRITE)});
    arm();
}

void dbg_stop_at_interrupt(void) {
    stop_interrupt = true;
    pending_interrupt = takes_interrupt();
    arm();
}

void dbg_stop_at_frame(void) {
    stop_frame = true;
    frame_seen = frame_int_ticks;
    arm();
}

void dbg_pause(void) {
    if (held) return;
    mode = PAUSE;
    arm();
}

// ---- stepping -------------------------------------------------------------------

void dbg_continue(void) { go(RUN); }
void dbg_step_into(void) { go(INTO); }

void dbg_step_over(void) {
    if (!runs_over(cpu.PC)) return go(INTO);
    step_addr = (uint16_t)(cpu.PC + instruction(cpu.PC));
    step_sp = cpu.SP;
    go(OVER);
}

void dbg_step_out(void) {
    step_sp = cpu.SP;
    go(OUT);
    pending_return = is_return(cpu.PC);
}

void dbg_run_to(uint16_t addr) {
    step_addr = addr;
    go(TO);
}

// ---- the trace --------------------------------------------------------------------

bool dbg_trace_open(const char* path) {
    dbg_trace_close();
    trace_path = path;
    trace_tmp = trace_path + ".part";
    trace_file = fopen(trace_tmp.c_str(), "w");
    if (!trace_file) return false;
    setvbuf(trace_file, nullptr, _IOFBF, 1 << 20);
    arm();
    return true;
}

void dbg_trace_on(bool on) {
    trace_enabled = on;
    arm();
}

bool dbg_trace_close(void) {
    if (!trace_file) return true;
    bool ok = fflush(trace_file) == 0;
    ok = fclose(trace_file) == 0 && ok;
    trace_file = nullptr;
    arm();
    if (ok) ok = rename(trace_tmp.c_str(), trace_path.c_str()) == 0;
    if (!ok) remove(trace_tmp.c_str());
    return ok;
}

// ---- state ------------------------------------------------------------------------------

uint64_t dbg_tstates(void) { return in_frame && ticks ? ticks - 1 : ticks; }
long dbg_frame_tstate(void) {
    long t = (long)(ticks - frame_int_ticks);
    return in_frame ? t : frame_position();
}
unsigned dbg_stops(void) { return stop_count; }

// ---- symbols ------------------------------------------------------------------------------

namespace {
std::vector<dbg_symbol> symbols;
std::vector<int> by_addr;  // index of the first symbol at each address, or -1

void index_symbols(void) {
    by_addr.assign(65536, -1);
    for (size_t i = 0; i < symbols.size(); i++)
        if (by_addr[symbols[i].addr] < 0) by_addr[symbols[i].addr] = (int)i;
}

// A number: $8000, #8000, 0x8000, 8000h, or decimal. -1 when it is none.
long parse_number(const char* s, const char* e) {
    while (s < e && isspace((unsigned char)*s)) s++;
    while (e > s && isspace((unsigned char)e[-1])) e--;
    if (s >= e) return -1;
    int base = 10;
    if (*s == '$' || *s == '#') s++, base = 16;
    else if (e - s > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2, base = 16;
    else if (e[-1] == 'h' || e[-1] == 'H') e--, base = 16;
    if (s >= e || e - s > 8) return -1;
    long v = 0;
    for (; s < e; s++) {
        int d = isdigit((unsigned char)*s) ? *s - '0' : isxdigit((unsigned char)*s) ? (tolower(*s) - 'a' + 10) : 99;
        if (d >= base) return -1;
        v = v * base + d;
    }
    return v <= 0xFFFF ? v : -1;
}

bool name_char(char c) { return isalnum((unsigned char)c) || c == '_' || c == '.' || c == '@' || c == '?'; }

// 1: a symbol, 0: blank or a comment, -1: anything else.
int parse_line(const char* s, const char* e, dbg_symbol* out) {
    if (const char* semi = (const char*)memchr(s, ';', (size_t)(e - s))) e = semi;
    while (s < e && isspace((unsigned char)*s)) s++;
    while (e > s && isspace((unsigned char)e[-1])) e--;
    if (s == e) return 0;
    const char* n = s;
    while (n < e && name_char(*n)) n++;
    if (n == s || isdigit((unsigned char)*s)) return -1;
    std::string name(s, n);
    const char* p = n;
    if (p < e && *p == ':') p++;
    while (p < e && isspace((unsigned char)*p)) p++;
    const char* value;
    if (p < e && *p == '=') value = p + 1;
    else if (e - p > 4 && strncasecmp(p, "EQU", 3) == 0 && isspace((unsigned char)p[3])) value = p + 4;
    else return -1;
    // z88dk map lines carry more after the value: "= $8000 ; addr, public, ..."
    // (the comment is already cut off) or ", ..." fields.
    const char* end = value;
    while (end < e && *end != ',') end++;
    long v = parse_number(value, end);
    if (v < 0) return -1;
    out->name = name;
    out->addr = (uint16_t)v;
    return 1;
}
}  // namespace

int dbg_symbols_parse(const char* text, size_t len, std::vector<dbg_symbol>* out) {
    std::vector<dbg_symbol> found;
    size_t other = 0;
    const char* s = text;
    const char* end = text + len;
    while (s < end) {
        const char* e = (const char*)memchr(s, '\n', (size_t)(end - s));
        if (!e) e = end;
        if (memchr(s, 0, (size_t)(e - s))) return 0;  // binary
        dbg_symbol sym;
        int r = parse_line(s, e, &sym);
        if (r > 0) found.push_back(sym);
        else if (r < 0) other++;
        s = e + 1;
    }
    // A map file's headings and section lines are tolerated, a few of them.
    if (found.empty() || other * 8 > found.size()) return 0;
    const int n = (int)found.size();
    if (out) *out = std::move(found);
    return n;
}

int dbg_symbols_load(const char* path) {
    size_t len = 0;
    char* text = readfile(path, &len);
    if (!text) return 0;
    std::vector<dbg_symbol> found;
    int n = len <= (16u << 20) ? dbg_symbols_parse(text, len, &found) : 0;
    free(text);
    if (n <= 0) return 0;
    symbols = std::move(found);
    index_symbols();
    return n;
}

int dbg_symbols_count(void) { return (int)symbols.size(); }

const char* dbg_symbol_at(uint16_t addr) {
    if (by_addr.empty() || by_addr[addr] < 0) return nullptr;
    return symbols[(size_t)by_addr[addr]].name.c_str();
}

long dbg_address(const char* text) {
    if (!text) return -1;
    while (isspace((unsigned char)*text)) text++;
    size_t n = strlen(text);
    while (n && isspace((unsigned char)text[n - 1])) n--;
    if (!n) return -1;
    std::string t(text, n);
    for (const dbg_symbol& s : symbols)
        if (s.name == t) return s.addr;
    for (const dbg_symbol& s : symbols)
        if (!strcasecmp(s.name.c_str(), t.c_str())) return s.addr;
    // A bare hex number counts as hex here (addresses are written in hex).
    const char* b = t.c_str();
    const char* e = b + t.size();
    long v = parse_number(b, e);
    bool plain = *b != '$' && *b != '#' && !(t.size() > 2 && b[1] == 'x') && e[-1] != 'h' && e[-1] != 'H';
    if (plain) {
        char* stop = nullptr;
        long h = strtol(b, &stop, 16);
        v = stop == e && h >= 0 && h <= 0xFFFF ? h : -1;
    }
    return v;
}
