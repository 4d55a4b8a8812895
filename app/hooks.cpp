// How the layers meet. Each line fills a hook that a lower module declares
// next to a call it makes upwards; a hook left null means "not present" to
// that module (the headless runner fills only the ones it needs).
#include "app/hooks.h"

#include "app/commands.h"
#include "app/config.h"
#include "app/input.h"
#include "app/mainloop.h"
#include "app/util.h"

#include "library/browser.h"
#include "library/download.h"
#include "library/zxdb.h"
#include "machine/ports.h"
#include "media/loader.h"
#include "media/pok.h"
#include "media/state.h"
#include "sound/ay.h"
#include "sound/output_alsa.h"
#include "sound/saudio.h"
#include "tools/debugger.h"
#include "ui/dialogs.h"
#include "ui/overlay.h"
#include "ui/shaders.h"
#include "ui/toolkit.h"

void install_hooks(void) {
    // core: a shader file's text goes to the window's picture code
    shader_text_hook = shader_take_text;
    // core: prompt opens the desktop's text-input dialog
    prompt_hook = dialog_prompt;
    // sound: the light phaser on AY port A asks the machine and the host pointer
    ay_lightgun = {lightgun, lightgun_trigger};
    // sound: the mixer pushes to the ALSA device
    saudio_output = alsa_output;
    // media: the loader asks the catalogue for a title's model and bytes
    loader_catalogue = {zxdb_model_for_path, zxdb_fetch_media, zxdb_release_current};
    // media: new registers refresh the debugger's text
    regs_replaced_hook = dbg_regs_refresh;
    // media: a POK file opens the overlay's cheat menu
    pok_menu_hook = pok_menu_open;
    // media: a cheat's "Enter value" asks beside the running machine
    pok_ask_hook = prompt_then;
    // ui: the overlay, menus and lobby post commands, read keys and the pointer
    // through host input, and ask the main loop about the browser and the pace
    ui_program.command = on_cmd;
    ui_program.key_held = tigrKeyHeld_;
    ui_program.key_down = tigrKeyDown_;
    ui_program.pointer = ui_input;
    ui_program.key_binding = vk_find;
    ui_program.browser_available = game_browser_available;
    ui_program.browser_shown = [] { return (int)browser; };
    ui_program.frame_rate = [] { return ZX_FPS; };
    ui_program.pending_command = [] { return cmdkey; };
}
