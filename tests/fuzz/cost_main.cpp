// What one input costs its loader: wall time and the memory it makes the
// process touch, each input measured alone in a fresh child process.
//   fuzz_cost TARGET FILE...   the given files through one fuzz target
//   fuzz_cost --tapes          hand-made 1 KB tapes that ask the deck for as
//                              much as their format allows, through tap, tzx,
//                              pzx and csw, and as dropped files through the
//                              media loader
// Prints one line per input (median time of five runs, the most memory of
// them) and the worst time and memory at the end.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/util.h"
#include "tape/deck.h"
#include "tests/fuzz/seeds.h"
#include "tests/fuzz/targets.h"

namespace {

struct cost {
    double ms, cpu_ms;
    long kb;
    int result;
};

long status_kb(const char* key) {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long v = 0;
    size_t n = strlen(key);
    while (fgets(line, sizeof line, f))
        if (!strncmp(line, key, n)) v = atol(line + n);
    fclose(f);
    return v;
}

// Runs the input in a child so that every measure starts from the same
// process: the deck's element pages and the allocator's arenas untouched.
bool measure(const fuzz_target* t, const fuzz_bytes& in, cost* out) {
    int fd[2];
    if (pipe(fd)) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fd[0]);
        fuzz_setup();
        // The deck's buffer as a fresh process has it: the boot above wrote
        // its first elements, and the input must pay for touching them.
        madvise(voc, (size_t)TAPE_CAPACITY * sizeof(voc_entry), MADV_DONTNEED);
        FILE* f = fopen("/proc/self/clear_refs", "w");
        if (f) { fputs("5", f); fclose(f); }   // the peak starts again from here
        long before = status_kb("VmRSS:");
        timespec a, b, ca, cb;
        clock_gettime(CLOCK_MONOTONIC, &a);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ca);
        cost c;
        c.result = t->run(in.data(), in.size());
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cb);
        clock_gettime(CLOCK_MONOTONIC, &b);
        c.ms = (double)(b.tv_sec - a.tv_sec) * 1e3 + (double)(b.tv_nsec - a.tv_nsec) / 1e6;
        c.cpu_ms = (double)(cb.tv_sec - ca.tv_sec) * 1e3 + (double)(cb.tv_nsec - ca.tv_nsec) / 1e6;
        c.kb = status_kb("VmHWM:") - before;
        ssize_t w = write(fd[1], &c, sizeof c);
        fuzz_teardown();
        _exit(w == (ssize_t)sizeof c ? 0 : 1);
    }
    close(fd[1]);
    ssize_t r = read(fd[0], out, sizeof *out);
    close(fd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return r == (ssize_t)sizeof *out && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, fuzz_bytes>> inputs;
    std::vector<const fuzz_target*> targets;
    if (argc == 2 && !strcmp(argv[1], "--tapes")) {
        for (auto& [name, bytes] : fuzz_hostile_tapes()) {
            std::string t = name.substr(0, name.find(':'));
            if (t == "csw2") t = "csw";
            targets.push_back(fuzz_find(t.c_str()));
            inputs.push_back({name, bytes});
            // The same bytes as a dropped file: the media loader's whole path.
            targets.push_back(fuzz_find("loadbin"));
            inputs.push_back({"loadbin:" + name, bytes});
        }
    } else if (argc >= 3 && fuzz_find(argv[1])) {
        for (int i = 2; i < argc; i++) {
            size_t n = 0;
            char* d = readfile(argv[i], &n);
            if (!d) { fprintf(stderr, "cannot read %s\n", argv[i]); return 1; }
            inputs.push_back({argv[i], fuzz_bytes(d, d + n)});
            free(d);
            targets.push_back(fuzz_find(argv[1]));
        }
    } else {
        fprintf(stderr, "usage: %s TARGET FILE... | --tapes\n", argv[0]);
        return 2;
    }
    cost worst_t = {0, 0, 0, 0}, worst_m = {0, 0, 0, 0};
    std::string name_t, name_m;
    for (size_t i = 0; i < inputs.size(); i++) {
        // The median of five runs, each in its own process: one busy moment
        // of the host does not make the figure.
        cost runs[5], c;
        for (cost& r : runs)
            if (!measure(targets[i], inputs[i].second, &r)) {
                printf("%-40s FAILED (the loader crashed or could not be measured)\n", inputs[i].first.c_str());
                return 1;
            }
        auto median = [&](double cost::*field) {
            double v[5];
            for (int k = 0; k < 5; k++) v[k] = runs[k].*field;
            std::sort(v, v + 5);
            return v[2];
        };
        c = runs[0];
        c.ms = median(&cost::ms);
        c.cpu_ms = median(&cost::cpu_ms);
        for (const cost& r : runs) c.kb = std::max(c.kb, r.kb);
        printf("%-40s %6zu bytes  %8.3f ms (%8.3f ms CPU)  %8ld KB  loader returned %d\n", inputs[i].first.c_str(),
               inputs[i].second.size(), c.ms, c.cpu_ms, c.kb, c.result);
        if (c.ms >= worst_t.ms) worst_t = c, name_t = inputs[i].first;
        if (c.kb >= worst_m.kb) worst_m = c, name_m = inputs[i].first;
    }
    printf("slowest: %.3f ms, %.3f ms CPU (%s); most memory: %ld KB (%s)\n", worst_t.ms, worst_t.cpu_ms,
           name_t.c_str(), worst_m.kb, name_m.c_str());
    return 0;
}
