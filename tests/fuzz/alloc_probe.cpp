// The allocator seen from the test: malloc, calloc and realloc pass straight
// on to the C library after noting the largest single request. Not built into
// the sanitizer builds, whose allocator is the sanitizer's own (there the
// largest allocation is capped through ASAN_OPTIONS instead).
#include "tests/fuzz/alloc_probe.h"

#include <stddef.h>

#if defined(__SANITIZE_ADDRESS__)
#define ORBELUNE_PROBE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORBELUNE_PROBE 0
#endif
#endif
#ifndef ORBELUNE_PROBE
#define ORBELUNE_PROBE 1
#endif

static size_t largest;

#if ORBELUNE_PROBE
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

static inline void note(size_t n) {
    if (n > largest) largest = n;
}
void* malloc(size_t n) {
    note(n);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
    note(m && n > (size_t)-1 / m ? (size_t)-1 : n * m);
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
    note(n);
    return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
}
#endif

bool alloc_probe_active(void) { return ORBELUNE_PROBE; }
void alloc_probe_reset(void) { largest = 0; }
size_t alloc_probe_largest(void) { return largest; }
