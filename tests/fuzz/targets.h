// The loaders of hostile input as fuzz targets: one entry per loader, each
// taking a whole file image. Used by the libFuzzer programs and by the
// regression test that replays the inputs which once broke a loader.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct fuzz_target {
    const char* name;
    // Feeds one input to the loader (and to what reads the loaded data later:
    // the disk controller, the replay, the extracted members); returns what
    // the loader returned.
    int (*run)(const uint8_t* data, size_t len);
    // The loader alone on the machine as it stands (no fresh boot, nothing
    // used afterwards), so that a test can check what a refusal leaves; null
    // for the whole media path, which ejects and boots by design.
    int (*load)(const uint8_t* data, size_t len);
};

extern const fuzz_target fuzz_targets[];
extern const int fuzz_target_count;

// Quiet alerts, a private scratch folder as the working directory, a booted
// 48K. Called once per process before the first input.
void fuzz_setup(void);
// Removes the scratch folder fuzz_setup made (also done at exit).
void fuzz_teardown(void);
const fuzz_target* fuzz_find(const char* name);
// The TR-DOS drive the fdi target loads into.
struct fdd_t;
fdd_t* fuzz_fdi_drive(void);
