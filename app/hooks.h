// How the layers meet: where a lower module calls up, it declares a hook next
// to the call and the program fills it here (docs/design.md has the list).
#pragma once

// Installs every hook of the desktop program; main() calls it first.
void install_hooks(void);
