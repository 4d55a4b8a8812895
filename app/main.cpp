// Orbelune: the desktop program.
#include "app/config.h"
#include "app/util.h"

#include <cstdio>

// The main loop lives in its own unit once the window layer exists; until then
// the program says what it is and stops.
[[gnu::weak]] int orbelune_main(int argc, char** argv) {
  (void)argc, (void)argv;
  fprintf(stderr, "orbelune: the desktop program is not built yet\n");
  return 1;
}

int main(int argc, char** argv) {
  flag_init(argc, argv);
  return orbelune_main(argc, argv);
}
