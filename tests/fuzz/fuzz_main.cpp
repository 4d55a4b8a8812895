// libFuzzer entry: FUZZ_TARGET (set per program at build time) names the
// loader of targets.cpp that every input goes to.
#include <stdio.h>
#include <stdlib.h>

#include "tests/fuzz/targets.h"

static const fuzz_target* target;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_setup();
    target = fuzz_find(FUZZ_TARGET);
    if (!target) {
        fprintf(stderr, "no fuzz target named %s\n", FUZZ_TARGET);
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    target->run(data, size);
    return 0;
}
