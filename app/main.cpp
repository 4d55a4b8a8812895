// Orbelune: the desktop program.
#include "app/hooks.h"
#include "app/mainloop.h"
#include "app/util.h"
#include "library/zxdb_import.h"
#include "tools/player.h"

int main(int argc, char** argv) {
  install_hooks();
  flag_init(argc, argv);
  // Building players needs no window.
  if (const char* game = flag("--make")) return make_headless(game);
  // Building the catalogue from ZXDB's dump needs none either.
  if (const char* dump = flag("--import-zxdb")) return zxdb_import_command(dump);
  return orbelune_main(argc, argv);
}
