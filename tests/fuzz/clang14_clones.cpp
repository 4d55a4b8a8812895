// Clang 14 names the dispatcher of a target_clones function "<name>.ifunc"
// and never defines the plain name its callers use; the fuzz build routes
// the plain name to that dispatcher. Built only with clang.
struct ayumi_t;
extern "C++" void ayumi_process_dispatch(ayumi_t*, float*) __asm__("_Z13ayumi_processP7ayumi_tPf.ifunc");
void ayumi_process(ayumi_t* ay, float* out) { ayumi_process_dispatch(ay, out); }
