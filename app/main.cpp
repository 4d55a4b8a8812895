// Orbelune: the desktop program.
#include "app/mainloop.h"
#include "app/util.h"

int main(int argc, char** argv) {
  flag_init(argc, argv);
  return orbelune_main(argc, argv);
}
