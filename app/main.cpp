// Orbelune: the desktop program.
#include "app/mainloop.h"
#include "app/util.h"
#include "tools/player.h"

int main(int argc, char** argv) {
  flag_init(argc, argv);
  // Building players needs no window.
  if (const char* game = flag("--make")) return make_headless(game);
  return orbelune_main(argc, argv);
}
