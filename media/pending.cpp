// Stand-ins for functions other modules supply; their real definitions
// replace these at link time.
#include <stddef.h>
#include <stdint.h>

// Overlay UI: the "-Select Cheat-" menu over pok_trainers.
[[gnu::weak]] void pok_menu_open(void) {}
// Catalogue: the model of the catalogue entry matching a path (0 = none).
[[gnu::weak]] int zxdb_model_for_path(const char*) { return 0; }
// Catalogue: the bytes and download name of a title "#id" or "#id#n".
[[gnu::weak]] char* zxdb_fetch_media(const char*, size_t* len, char** name) {
    if (len) *len = 0;
    if (name) *name = nullptr;
    return nullptr;
}
// Catalogue: release the current entry.
[[gnu::weak]] void zxdb_release_current(void) {}
// Debugger: refresh the register text under a title.
[[gnu::weak]] void dbg_regs_refresh(const char*) {}
