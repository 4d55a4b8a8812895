// Writes the seed images of every fuzz target into DIR/<target>/.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "app/util.h"
#include "tests/fuzz/seeds.h"
#include "tests/fuzz/targets.h"

// Fills a corpus folder: it walks the target table, makes one subfolder per target and writes
// there the images that fuzz_seeds returns for that name. The first failed write ends the run with
// status 1.
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    mkdir(argv[1], 0755);
    // Must run before fuzz_setup, which changes into a scratch folder where a relative DIR would
    // lead elsewhere. It also reports a failed mkdir, while a folder that already exists passes.
    char* full = realpath(argv[1], nullptr);
    if (!full) {
        fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    std::string dir = full;
    free(full);
    fuzz_setup();  // the state seeds boot the machine; works in a scratch folder
    int written = 0;
    for (int i = 0; i < fuzz_target_count; i++) {
        std::string sub = dir + "/" + fuzz_targets[i].name;
        mkdir(sub.c_str(), 0755);
        for (auto& [name, bytes] : fuzz_seeds(fuzz_targets[i].name)) {
            std::string path = sub + "/" + name;
            if (!writefile(path.c_str(), bytes.data(), bytes.size())) {
                fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
            written++;
        }
    }
    printf("%d seeds written under %s\n", written, dir.c_str());
    return 0;
}
