// The headless runner's options (app/runner.cpp).
#pragma once
#include <string>
#include <vector>

struct RunnerKey {
  int frame;                    // first frame the keys are held
  std::vector<int> keys;        // keytbl entries: 0-9 digits, 10-35 A-Z, 36 SPACE,
                                // 37 ENTER, 38 CAPS SHIFT, 39 SYMBOL SHIFT
};

struct RunnerOptions {
  int model = 0;                // 0: the medium's model, or a 48K without media
  int frames = 250;
  std::string type;             // typed from frame 150, as a paste
  std::vector<RunnerKey> keys;
  std::vector<std::pair<std::string, std::string>> sets;
  std::string png, scr, wav, sav, rec, snap;
  std::string record_rzx;       // --record-rzx: RZX recording of the run
  bool bench = false;
  int dis_addr = -1, dis_lines = 0;  // --dis=ADDR,N: listing after the run
  bool regs = false;                 // --regs: the register dump after the run
  std::vector<std::string> media;
  // The debugger: stop at the first hit (before --regs/--dis and the last line).
  std::vector<std::string> breaks;   // --break=ADDR[:N],...: addresses or symbols, N the pass to stop at
  struct Watch {
    int lo, hi, kind;                // kind: 1 read, 2 write, 3 both
  };
  std::vector<Watch> watches;        // --watch=ADDR[-ADDR][:r|w]
  struct PortWatch {
    int port, mask, kind;
  };
  std::vector<PortWatch> port_watches;  // --watch-port=PORT[/MASK][:r|w]
  std::string trace;                 // --trace=FILE: one line per instruction
  int trace_first = 0, trace_last = -1;  // --trace-frames=A-B (-1: to the end)
  std::string symbols;               // --symbols=FILE
};

// Parses the arguments; on an error writes a message to *error and returns false.
bool runner_parse(int argc, char** argv, RunnerOptions* out, std::string* error);
extern const char runner_usage[];
