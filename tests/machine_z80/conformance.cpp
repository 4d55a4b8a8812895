// Conformance runs of the Z80 core:
//   z80_conformance zexdoc|zexall DIR   the instruction exercisers in a small CP/M system
//   z80_conformance fuse DIR            the per-instruction vectors (tests.in / tests.expected)
// Exit status 0 = pass, 1 = fail, 77 = the data folder is absent (skipped).
//
// Mapping of the core's pins onto the vectors' event times. The vectors time
// every bus event at the end of its machine cycle (fetches, memory reads and
// writes) or one T-state into it (port accesses). With the T-state at which
// the core first drives the request counted from 0 at the fetch of the first
// opcode:
//   opcode fetch  M1|MREQ|RD at T1  -> event time = tick + 4
//   memory read   MREQ|RD at T2     -> tick + 2
//   memory write  MREQ|WR at T2     -> tick + 2
//   port read     IORQ|RD at T3     -> tick - 1
//   port write    IORQ|WR at T2     -> tick
// The vectors' contention events (MC, PC) have no counterpart here: this core
// is held by the machine instead of being told about contention. They serve
// only to recognise the operand reads the vectors leave out (see run_case).
// A halted CPU refetches the HALT opcode, so after HALT the core's fetch
// address is the HALT's own; the vectors keep PC past the HALT. Both mean the
// same state: the PC compared is the fetch address, plus 1 while halted.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include <sstream>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include "harness.h"
#include "machine/z80_run.h"

static bool read_file(const std::string& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::stringstream ss;
    ss << f.rdbuf();
    out = ss.str();
    return true;
}

// ---------------------------------------------------------------------------
// CP/M harness: the program at 0x0100, BDOS through CALL 5, end at a jump to 0.
//
// The exercisers walk a table of test descriptors (`LD HL,tests` followed by
// the walking loop). To use every host core, each test runs as a job of its
// own: a copy of the program whose table holds only that test. Every job is
// a complete CP/M run through the CPU's run loop and the bus (the loop the
// machine uses; z80_tick is the same loop stopped after one clock, and the
// bus vectors below check it T-state by T-state); the lines are printed in
// the program's order.

struct CpmJob {
    TestBus bus;
    z80_t cpu;
    std::string out;
    uint64_t ticks = 0;
};

// The BDOS entry (0x0005) jumps to 0xFF00, where OUT (0),A hands the call to
// the harness and RET returns to the program.
static void cpm_out(TestBus* b, uint16_t port, uint8_t) {
    if ((port & 0xFF) != 0) return;
    CpmJob* j = (CpmJob*)b->user;
    if (j->cpu.C == 2) {
        j->out += (char)j->cpu.E;
    } else if (j->cpu.C == 9) {
        for (uint16_t a = j->cpu.DE, n = 0; b->mem[a] != '$' && n < 0xFFFF; a++, n++) j->out += (char)b->mem[a];
    }
}

static void cpm_run(CpmJob* j, const std::string& prog, int table, int entry) {
    j->bus.user = j;
    j->bus.out = cpm_out;
    memcpy(j->bus.mem + 0x100, prog.data(), prog.size());
    if (table >= 0) {  // keep only test `entry` in the table
        uint8_t* t = j->bus.mem + table;
        t[0] = t[2 * entry];
        t[1] = t[2 * entry + 1];
        t[2] = t[3] = 0;
    }
    const uint8_t bdos[] = {0xC3, 0x00, 0xFF};  // 0x0005: JP 0xFF00 (and (6) = top of memory)
    memcpy(j->bus.mem + 5, bdos, sizeof bdos);
    const uint8_t stub[] = {0xD3, 0x00, 0xC9};  // 0xFF00: OUT (0),A; RET
    memcpy(j->bus.mem + 0xFF00, stub, sizeof stub);
    z80_init(&j->cpu);
    z80_prefetch(&j->cpu, 0x0100);
    j->cpu.SP = 0xFF00;
    // The run ends at the opcode fetch from 0x0000 (the program's warm boot).
    struct cpm_system {
        TestBus* mem;
        uint64_t ticks;
        bool done;
        bool tick(uint64_t&) {
            if (done) return false;
            ticks++;
            return true;
        }
        uint64_t bus(uint64_t pins) {
            if ((pins & (Z80_M1 | Z80_MREQ | Z80_RD)) == (Z80_M1 | Z80_MREQ | Z80_RD) && Z80_GET_ADDR(pins) == 0) {
                done = true;
                return pins;
            }
            return mem->transact(pins);
        }
    } sys{&j->bus, 0, false};
    z80_run(&j->cpu, 0, sys);
    j->ticks = sys.ticks;
}

static std::vector<std::string> cpm_lines(const std::string& s) {
    std::vector<std::string> v;
    std::string l;
    for (char ch : s) {
        if (ch == '\r') continue;
        if (ch == '\n') { v.push_back(l); l.clear(); } else l += ch;
    }
    if (!l.empty()) v.push_back(l);
    return v;
}

static int run_zex(const std::string& dir, const char* name) {
    std::string prog;
    if (!read_file(dir + "/" + name + ".com", prog)) {
        printf("skipped: %s/%s.com is absent\n", dir.c_str(), name);
        return 77;
    }
    if (prog.empty() || prog.size() > 0xFE00 - 0x100) { printf("%s: unexpected program size\n", name); return 1; }
    // Locate the test table: LD HL,tests; LD A,(HL); INC HL; OR (HL); JP Z,...
    int table = -1, count = 0;
    for (size_t i = 0; i + 7 <= prog.size() && table < 0; i++) {
        const uint8_t* p = (const uint8_t*)prog.data() + i;
        if (p[0] == 0x21 && p[3] == 0x7E && p[4] == 0x23 && p[5] == 0xB6 && p[6] == 0xCA) table = p[1] | p[2] << 8;
    }
    if (table >= 0x100) {
        while (true) {
            size_t o = (size_t)(table - 0x100 + 2 * count);
            if (o + 1 >= prog.size()) { table = -1; break; }
            if (!prog[o] && !prog[o + 1]) break;
            count++;
        }
    } else {
        table = -1;
    }
    int jobs = table < 0 ? 1 : count;  // without a recognisable table: one run of the whole program
    std::vector<std::unique_ptr<CpmJob>> runs(jobs);
    for (auto& r : runs) r = std::make_unique<CpmJob>();
    std::atomic<int> next{0};
    unsigned workers = std::max(1u, std::min((unsigned)jobs, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; w++)
        pool.emplace_back([&] {
            for (int k; (k = next++) < jobs;) cpm_run(runs[k].get(), prog, table, k);
        });
    for (auto& t : pool) t.join();

    int ok = 0, err = 0;
    bool complete = true;
    uint64_t ticks = 0;
    for (int k = 0; k < jobs; k++) {
        std::vector<std::string> lines = cpm_lines(runs[k]->out);
        ticks += runs[k]->ticks;
        bool done = false;
        for (size_t n = 0; n < lines.size(); n++) {
            const std::string& l = lines[n];
            if (n == 0 && k > 0) continue;  // the banner, printed once
            if (l.find("Tests complete") != std::string::npos) { done = true; if (k + 1 < jobs) continue; }
            printf("%s\n", l.c_str());
            if (l.find("ERROR") != std::string::npos) err++;
            else if (l.size() >= 2 && l.compare(l.size() - 2, 2, "OK") == 0) ok++;
        }
        complete &= done;
    }
    printf("%s: %d OK, %d ERROR, %s, %llu T-states in %d runs\n", name, ok, err,
           complete ? "complete" : "incomplete", (unsigned long long)ticks, jobs);
    return (ok > 0 && err == 0 && complete && (table < 0 || ok == count)) ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Per-instruction vectors.

struct Event {
    int time;
    std::string type;
    int addr, data;
    bool operator==(const Event& o) const {
        return time == o.time && type == o.type && addr == o.addr && data == o.data;
    }
};

struct Regs {
    unsigned r[12];  // AF BC DE HL AF' BC' DE' HL' IX IY SP PC
    unsigned i, rr, iff1, iff2, im, halted, tstates;
};

struct Case {
    std::string name;
    Regs in;
    std::vector<std::pair<int, std::vector<int>>> mem;   // input memory blocks
    std::vector<Event> events;                           // expected (MR MW PR PW only)
    std::vector<Event> mc;                               // expected memory contention events
    Regs out;
    std::vector<std::pair<int, std::vector<int>>> changes;
};

static std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream is(s);
    for (std::string l; std::getline(is, l);) v.push_back(l);
    return v;
}

static bool parse_regs(const std::string& l1, const std::string& l2, Regs& r) {
    std::istringstream a(l1), b(l2);
    for (unsigned& x : r.r) if (!(a >> std::hex >> x)) return false;
    return bool(b >> std::hex >> r.i >> r.rr >> std::dec >> r.iff1 >> r.iff2 >> r.im >> r.halted >> r.tstates);
}

static bool parse_block(const std::string& l, std::pair<int, std::vector<int>>& blk) {
    std::istringstream is(l);
    int addr;
    if (!(is >> std::hex >> addr) || addr < 0) return false;
    blk.first = addr;
    for (std::string t; is >> t && t != "-1";) blk.second.push_back((int)strtol(t.c_str(), nullptr, 16));
    return true;
}

static bool load_cases(const std::string& dir, std::vector<Case>& cases) {
    std::string tin, tex;
    if (!read_file(dir + "/tests.in", tin) || !read_file(dir + "/tests.expected", tex)) return false;
    auto li = lines_of(tin), le = lines_of(tex);
    size_t i = 0;
    while (i < li.size()) {
        if (li[i].empty()) { i++; continue; }
        Case c;
        c.name = li[i++];
        if (i + 1 >= li.size() || !parse_regs(li[i], li[i + 1], c.in)) return false;
        i += 2;
        while (i < li.size() && li[i] != "-1") {
            std::pair<int, std::vector<int>> blk;
            if (!parse_block(li[i++], blk)) return false;
            c.mem.push_back(blk);
        }
        i++;
        cases.push_back(c);
    }
    size_t j = 0, k = 0;
    while (j < le.size() && k < cases.size()) {
        if (le[j].empty()) { j++; continue; }
        Case& c = cases[k++];
        if (le[j++] != c.name) return false;
        while (j < le.size() && !le[j].empty() && le[j][0] == ' ') {
            std::istringstream is(le[j++]);
            Event e{};
            std::string addr, data;
            is >> e.time >> e.type >> addr >> data;
            e.addr = (int)strtol(addr.c_str(), nullptr, 16);
            e.data = (int)strtol(data.c_str(), nullptr, 16);
            if (e.type == "MC") c.mc.push_back(e);
            else if (e.type != "PC") c.events.push_back(e);
        }
        if (j + 1 >= le.size() || !parse_regs(le[j], le[j + 1], c.out)) return false;
        j += 2;
        while (j < le.size() && !le[j].empty()) {
            std::pair<int, std::vector<int>> blk;
            if (!parse_block(le[j++], blk)) return false;
            c.changes.push_back(blk);
        }
    }
    return k == cases.size();
}

static uint8_t fuse_in(TestBus*, uint16_t port) { return (uint8_t)(port >> 8); }

static std::string hex4(unsigned v) { char b[8]; snprintf(b, sizeof b, "%04x", v & 0xFFFF); return b; }

static std::string run_case(const Case& t) {
    static TestBus bus;
    static uint8_t initial[65536];
    for (int a = 0; a < 65536; a++) bus.mem[a] = (uint8_t)(0xDEADBEEFu >> (24 - 8 * (a & 3)));
    for (auto& b : t.mem)
        for (size_t n = 0; n < b.second.size(); n++) bus.mem[(b.first + n) & 0xFFFF] = (uint8_t)b.second[n];
    memcpy(initial, bus.mem, sizeof initial);
    bus.in = fuse_in;
    bus.out = nullptr;

    z80_t c;
    z80_init(&c);
    const Regs& r = t.in;
    c.AF = r.r[0]; c.BC = r.r[1]; c.DE = r.r[2]; c.HL = r.r[3];
    c.AF2 = r.r[4]; c.BC2 = r.r[5]; c.DE2 = r.r[6]; c.HL2 = r.r[7];
    c.IX = r.r[8]; c.IY = r.r[9]; c.SP = r.r[10];
    c.WZ = 0;  // the vectors start with MEMPTR 0
    c.I = r.i; c.R = r.rr; c.IFF1 = r.iff1; c.IFF2 = r.iff2; c.IM = r.im;
    z80_prefetch(&c, r.r[11]);

    std::vector<Event> ev;
    uint64_t pins = 0;
    int tick = 0;
    for (;; tick++) {
        pins = z80_tick(&c, pins);
        // The vectors' SCF and CCF (37, 3F and their DD/FD forms) take X and
        // Y from A alone: the chip does that right after an instruction that
        // wrote the flags, which Q = F stands for. The first tick (the end
        // of no instruction, which clears Q) only starts the first fetch.
        if (tick == 0) c.Q = c.F;
        if (tick > 0 && z80_opdone(&c) && tick >= (int)r.tstates) break;
        if (tick > 100000) return "runaway";
        uint64_t before = pins;
        pins = bus.transact(pins);
        uint16_t a = Z80_GET_ADDR(pins);
        if (before & Z80_MREQ) {
            if (before & Z80_RD) ev.push_back({tick + ((before & Z80_M1) ? 4 : 2), "MR", a, Z80_GET_DATA(pins)});
            else if (before & Z80_WR) ev.push_back({tick + 2, "MW", a, Z80_GET_DATA(pins)});
        } else if (before & Z80_IORQ) {
            if (before & Z80_RD) ev.push_back({tick - 1, "PR", a, Z80_GET_DATA(pins)});
            else if (before & Z80_WR) ev.push_back({tick, "PW", a, Z80_GET_DATA(pins)});
        }
    }

    std::string err;
    bool halted = (pins & Z80_HALT) != 0;
    unsigned pc = (uint16_t)(Z80_GET_ADDR(pins) + (halted ? 1 : 0));
    const unsigned got[12] = {c.AF, c.BC, c.DE, c.HL, c.AF2, c.BC2, c.DE2, c.HL2, c.IX, c.IY, c.SP, pc};
    static const char* names[12] = {"AF", "BC", "DE", "HL", "AF'", "BC'", "DE'", "HL'", "IX", "IY", "SP", "PC"};
    Regs o = t.out;
    // BIT n,(HL) (CB 46-7E): these vectors take X and Y from the byte read.
    // On the chip, and in this core, they come from the high byte of MEMPTR,
    // which the vectors start at 0.
    if (t.name.size() == 4 && t.name.compare(0, 2, "cb") == 0 && t.name[2] >= '4' && t.name[2] <= '7' &&
        (t.name[3] == '6' || t.name[3] == 'e'))
        o.r[0] &= ~(unsigned)(Z80_XF | Z80_YF);
    for (int n = 0; n < 12; n++)
        if (got[n] != o.r[n]) err += std::string(" ") + names[n] + "=" + hex4(got[n]) + " want " + hex4(o.r[n]);
    auto chk = [&](const char* nm, unsigned g, unsigned w) {
        if (g != w) err += std::string(" ") + nm + "=" + std::to_string(g) + " want " + std::to_string(w);
    };
    chk("I", c.I, o.i);
    chk("R", c.R, o.rr);
    chk("IFF1", c.IFF1, o.iff1);
    chk("IFF2", c.IFF2, o.iff2);
    chk("IM", c.IM, o.im);
    chk("halted", halted, o.halted);
    chk("T", (unsigned)tick, o.tstates);

    static uint8_t expect[65536];
    memcpy(expect, initial, sizeof expect);
    for (auto& b : t.changes)
        for (size_t n = 0; n < b.second.size(); n++) expect[(b.first + n) & 0xFFFF] = (uint8_t)b.second[n];
    for (int a = 0; a < 65536; a++)
        if (bus.mem[a] != expect[a]) {
            err += " mem[" + hex4(a) + "]=" + std::to_string(bus.mem[a]) + " want " + std::to_string(expect[a]);
            break;
        }
    // The vectors' model skips the operand read of a conditional jump, call or
    // DJNZ that is not taken and logs only the cycle's contention (MC at the
    // cycle start). The chip performs that read, and so does this core: such a
    // read is accepted where the vector shows its cycle.
    for (size_t n = 0; n < ev.size(); n++) {
        const Event& e = ev[n];
        if (e.type != "MR" || (n < t.events.size() && e == t.events[n])) continue;
        bool shown = false;
        for (auto& m : t.mc) shown |= m.time == e.time - 3 && m.addr == e.addr;
        bool listed = false;
        for (auto& x : t.events) listed |= x == e;
        if (shown && !listed && ev.size() > t.events.size()) { ev.erase(ev.begin() + (long)n); n--; }
    }
    if (!(ev == t.events)) {
        err += " events:";
        size_t n = 0;
        while (n < ev.size() && n < t.events.size() && ev[n] == t.events[n]) n++;
        auto show = [](const std::vector<Event>& v, size_t i) {
            if (i >= v.size()) return std::string("(none)");
            return std::to_string(v[i].time) + " " + v[i].type + " " + hex4(v[i].addr) + " " + std::to_string(v[i].data);
        };
        err += " #" + std::to_string(n) + " got " + show(ev, n) + " want " + show(t.events, n);
    }
    return err;
}

static int run_fuse(const std::string& dir) {
    std::vector<Case> cases;
    std::string probe;
    if (!read_file(dir + "/tests.in", probe)) {
        printf("skipped: %s/tests.in is absent\n", dir.c_str());
        return 77;
    }
    if (!load_cases(dir, cases)) { printf("cannot parse the vectors in %s\n", dir.c_str()); return 1; }
    int pass = 0, fail = 0;
    for (auto& t : cases) {
        std::string e = run_case(t);
        if (e.empty()) pass++;
        else { fail++; printf("FAIL %s:%s\n", t.name.c_str(), e.c_str()); }
    }
    printf("z80 vectors: %d passed, %d failed\n", pass, fail);
    return fail == 0 && pass > 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc < 3) { fprintf(stderr, "usage: %s zexdoc|zexall|fuse DIR\n", argv[0]); return 2; }
    std::string what = argv[1], dir = argv[2];
    if (what == "fuse") return run_fuse(dir);
    if (what == "zexdoc" || what == "zexall") return run_zex(dir, what.c_str());
    return 2;
}
