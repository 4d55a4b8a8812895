// The largest single allocation the process asked for since the last reset,
// so that a test can tell a loader that sized a buffer from a lying field
// before refusing it from one that refused first.
#pragma once
#include <stddef.h>

bool alloc_probe_active(void);   // false in the sanitizer builds
void alloc_probe_reset(void);
size_t alloc_probe_largest(void);
