// The cheat menu of a loaded POK file: one entry per named trainer, each
// posting the POKE command with that trainer's poke list.
#include "media/pok.h"
#include "app/util.h"
#include "ui/overlay.h"
#include "ui/toolkit.h"

void pok_menu_open(void) {
    ui_dialog_new("-Select Cheat-");
    const uint32_t poke = ui_cmd("POKE");
    for (int i = 0; i < pok_count; ++i) {
        if (!pok_trainers[i].name[0]) continue;  // a trainer whose name was cleared
        ui_dialog_option(UI_SELECTABLE, va("%s\n", pok_trainers[i].name), nullptr, poke, pok_trainers[i].list);
    }
    ui_dialog_option(0, "\n", nullptr, 0, nullptr);
    ui_dialog_cancel();
}
