// The option menus of the toolbar. Checkboxes, sliders and combos edit their
// setting directly; the Model and TV combos whose change re-creates the
// machine or the window are watched by the overlay, which posts the command
// once the left button is up.
#include "ui/menus.h"

#include <cstring>

#include "app/commands.h"
#include "app/config.h"
#include "app/util.h"
#include "machine/ports.h"
#include "media/rzx_record.h"
#include "tape/deck.h"
#include "ui/overlay.h"
#include "ui/toolkit.h"
#include "ui/window.h"

// Fills the toolkit's dialog with the toolbar's option menus. Many entries write a setting
// straight through a pointer; others carry a command code and an argument. Where a setting is not
// itself a list position, the builder turns it into an index and keeps a second copy as last seen;
// menu_watch compares the two and applies the difference. Some entries of the loading menu also
// leave a menu in rebuild, which menu_watch builds again once no command is pending.
const int menu_models[7] = {16, 48, 128, 200, 210, 300, 129};
// Both tables follow the order of the combo entries in menu_model, so index 3 is the +2 (200) in
// one and 120% in the other; change a list and its table together.
const int menu_speeds[7] = {50, 60, 100, 120, 150, 200, 400};

int menu_model_index, menu_cpu_index, menu_zoom_index;
// -1 means that the menu has not been built yet, which keeps menu_watch from posting anything for
// it.
int menu_model_seen = -1, menu_cpu_seen = -1, menu_zoom_seen = -1;
static int menu_loading_index, menu_loading_seen = -1;

// The menu to build again once the command an entry posted has run.
static void (*rebuild)(void);

static inline uint32_t K(const char* s) { return ui_cmd(s); }

static int model_index(void) {
    // The Pentagon is a 128 with the flag set: 128 | 1 gives 129, the last table entry. A value
    // not in the table shows as index 1, 48K.
    int m = ZX | ZX_PENTAGON;
    for (int i = 0; i < 7; i++)
        if (menu_models[i] == m) return i;
    return 1;
}

static int speed_index(void) {
    for (int i = 0; i < 7; i++)
        if (menu_speeds[i] == ZX_FPSMUL) return i;
    return 2;
}

static const char* model_title(void) {
    static const char* const names[7] = {"16K", "48K", "128K", "+2", "+2A", "+3", "Pentagon"};
    return names[model_index()];
}

// Posts cmd with arg and builds the open menu again after it ran.
static void post_and_rebuild(uint32_t cmd, const char* arg, void (*menu)(void)) {
    ui_command((int)cmd, arg);
    // The menu is not built at once, because entries such as Play or Stop depend on what the
    // command changes when it runs.
    rebuild = menu;
}

void menu_watch(int left_button) {
    if (rebuild && !ui_pending_command()) {
        void (*menu)(void) = rebuild;
        rebuild = nullptr;
        // With no options left there is no open menu to refresh, and building one would bring it
        // back.
        if (num_options) {
            // Building may restart the opening animation; the saved value puts the dialog back at
            // the stage it had.
            float a = ui_dialog_anim;
            menu();
            ui_dialog_anim = a;
        }
    }
    // Applied even while the button is down, since this sets two flags and posts no command: index
    // 0 clears both, 1 sets ZX_FASTTAPE alone, 2 sets both.
    if (menu_loading_seen >= 0 && menu_loading_index != menu_loading_seen) {
        menu_loading_seen = menu_loading_index;
        ZX_FASTTAPE = menu_loading_index > 0;
        ZX_TURBOROM = menu_loading_index > 1;
    }
    // Dragging across a combo with the button held posts nothing until it is released, and then
    // only for the final index.
    if (left_button) return;
    if (menu_model_seen >= 0 && menu_model_index != menu_model_seen) {
        // Updated so that a change is posted once: going from index 1 to 2 sends MODE with "128".
        // One command goes out per call; a second change still differs from its seen value and
        // follows on a later call.
        menu_model_seen = menu_model_index;
        ui_command((int)K("MODE"), va("%d", menu_models[menu_model_index]));
    } else if (menu_cpu_seen >= 0 && menu_cpu_index != menu_cpu_seen) {
        menu_cpu_seen = menu_cpu_index;
        ui_command((int)K("CPU"), va("%d", menu_speeds[menu_cpu_index]));
    } else if (menu_zoom_seen >= 0 && menu_zoom_index != menu_zoom_seen) {
        menu_zoom_seen = menu_zoom_index;
        ui_command((int)K("ZOOM"), va("%d", menu_zoom_index));
    }
}

void menu_model(void) {
    ui_dialog_new("- Toggle Model -");
    // The ROM argument is the model divided by 16 plus the Pentagon flag, which differs for each
    // model: 1, 3, 8, 12, 13 and 18 for 16 to 300, and 9 for the Pentagon.
    ui_dialog_option(1, "\x17 ", va("-Change %s ROM-\n(Click, then cancel dialog to use default ROM)", model_title()),
                     K("ROM"), va("%d", ZX / 16 + ZX_PENTAGON));
    menu_model_index = menu_model_seen = model_index();
    // The literals are split after \x05 where a hex digit follows, because "\x0516K" would be read
    // as one longer escape; "+2" and "Pentagon" need no split. The range 0 to 6 has to match
    // menu_models.
    ui_dialog_combo(0,
                    "<  ZX Spectrum \x05" "16K|  ZX Spectrum \x05" "48K|  ZX Spectrum \x05" "128K|  ZX Spectrum \x05+2|"
                    "  ZX Spectrum \x05+2A|  ZX Spectrum \x05+3|  ZX \x05Pentagon",
                    nullptr, &menu_model_index, 0, 6);
    ui_dialog_separator();
    ui_dialog_separator();
    menu_cpu_index = menu_cpu_seen = speed_index();
    ui_dialog_combo(0,
                    "<CPU speed \x05" "50%|CPU speed \x05" "60%|CPU speed \x05" "100%|CPU speed \x05" "120%|"
                    "CPU speed \x05" "150%|CPU speed \x05" "200%|CPU speed \x05" "400%",
                    nullptr, &menu_cpu_index, 0, 6);
    ui_dialog_separator();
    ui_dialog_separator();
    // Written straight to the setting, which holds one less than the label: x1 is 0, x3 is 2.
    ui_dialog_combo(0, "<Run-Ahead \x05x1|Run-Ahead \x05x2|Run-Ahead \x05x3", nullptr, &ZX_RUNAHEAD, 0, 2);
    ui_dialog_separator();
    ui_dialog_separator();
    ui_dialog_ok();
}

static void menu_loading_rebuilt(void) { menu_loading(); }

static void loading_play(const char*) { post_and_rebuild(K("PLAY"), nullptr, menu_loading_rebuilt); }
static void loading_stop(const char*) { post_and_rebuild(K("STOP"), nullptr, menu_loading_rebuilt); }
// Takes the model number from the option's argument, so Reload sends MODE for the machine already
// selected.
static void loading_reload(const char* arg) { post_and_rebuild(K("MODE"), arg, menu_loading_rebuilt); }
static void loading_eject(const char*) { post_and_rebuild(K("EJEC"), nullptr, menu_loading_rebuilt); }

void menu_loading(void) {
    ui_dialog_new("- Loading options -");
    // The reverse of what menu_watch stores: no flag gives 0, one gives 1, both give 2, and larger
    // sums are held at 2.
    menu_loading_index = menu_loading_seen = (ZX_TURBOROM + ZX_FASTTAPE) > 2 ? 2 : ZX_TURBOROM + ZX_FASTTAPE;
    ui_dialog_combo(0,
                    "<\x05Real-time\x07 loading: standard|\x05" "Faster\x07 loading: compatible|"
                    "\x05Turbo\x07 loading: less reliable",
                    nullptr, &menu_loading_index, 0, 2);
    ui_dialog_separator();
    ui_dialog_separator();
    ui_dialog_checkbox2(&ZX_AUTOLOAD, "<Auto load medias\n", "- Detect model, reset and load media automatically -",
                        nullptr);
    ui_dialog_checkbox2(&ZX_FLASHLOAD, "<Load .tap files instantly\n", "- FlashLoad .tap files, if possible -", nullptr);
    ui_dialog_checkbox2(&ZX_TAPECOUNTER, "<Display tape counter\n", "- Display 3-digit counter while loading -", nullptr);
    ui_dialog_separator();
    // A leading # marks a catalogue entry: Insert then posts LIST with that text, otherwise OPEN
    // when nothing is inserted and GAME when something is. The pointer may be null, so it is
    // tested first.
    bool catalogue = ZX_MEDIA && ZX_MEDIA[0] == '#';
    // with nothing inserted, Insert asks for a file
    bool none = !ZX_MEDIA || !*ZX_MEDIA;
    ui_dialog_option(1, "\x12 Insert ", "-Insert media-", K(catalogue ? "LIST" : none ? "OPEN" : "GAME"),
                     catalogue ? ZX_MEDIA : nullptr);
    if (tape_inserted()) {
        if (tape_playing()) ui_dialog_option_ex(5, "\x11 Stop ", "-Stop media-", loading_stop, nullptr);
        else ui_dialog_option_ex(5, "\x14 Play ", "-Play media-", loading_play, nullptr);
    }
    if (ZX_MEDIA && *ZX_MEDIA) {
        ui_dialog_option_ex(5, "\xEE\x80\x80 Reload ", "-Reload media-", loading_reload, va("%d", ZX | ZX_PENTAGON));
        ui_dialog_option_ex(5, "\x12 Eject ", "-Eject media-", loading_eject, nullptr);
    }
    ui_dialog_separator();
    ui_dialog_option(1, "<Export snapshot\n", "- Save the running machine as .szx or .z80 -", K("SNAP"), nullptr);
    ui_dialog_option(1, rzx_recording() ? "<Stop RZX recording\n" : "<Record RZX\n",
                     "- Record play as an .rzx input recording -", K("RZXR"), nullptr);
    ui_dialog_separator();
    ui_dialog_ok();
}

void menu_extras(void) {
    ui_dialog_new("- Extra options and tools -");
    ui_dialog_option(1, "<\xC3\x86 Translate game menu\n\n", "-Poke game menu into English-", K("TENG"), "1");
    ui_dialog_option(5, "\x06\x17 \x07" "Build standalone player from game\n\n", "- Select any game -", K("MAKE"),
                     nullptr);
    ui_dialog_checkbox2(&ZX_BROWSER, "< \b\bMount ZXDB catalog\n",
                        "-W\fhether to browse ZXDB catalog or only local files-", nullptr);
    ui_dialog_checkbox2(&ZX_PAUSE, "< \b\bPaused if no input focus\n", "-Pause emulation while minimized-", nullptr);
    ui_dialog_checkbox2(&ZX_RESUME, "< \b\bResume saved session on launch\n",
                        "-W\fhether to resume savedstate or start fresh on launch-", nullptr);
    ui_dialog_separator();
    ui_dialog_ok();
}

// Shared by the CRT, external shader and RF boxes, which need the shader applied again after a
// change.
static void shader_changed(const char*) { app_apply_shader(); }

void menu_tv(void) {
    ui_dialog_new("- Toggle TV mode -");
    ui_dialog_slider(0, "<Blur ", nullptr, &ZX_BLUR, 0, 100);
    ui_dialog_separator();
    ui_dialog_separator();
    ui_dialog_slider(0, "<Bloom ", nullptr, &ZX_BLOOM, 0, 100);
    ui_dialog_separator();
    ui_dialog_separator();
    ui_dialog_slider(0, "<Grain ", nullptr, &ZX_GRAIN, 0, 100);
    ui_dialog_separator();
    ui_dialog_separator();
    // the zoom the window has (the setting may ask for more than the screen holds)
    int zoom = app_zoom_in_use ? app_zoom_in_use : ZX_ZOOM;
    // Held to the combo's range, which starts at 1 here: 0 selects entry 1, and 5 or more selects
    // entry 5, the one labelled x8. menu_watch posts this entry number, not the label's factor.
    menu_zoom_index = menu_zoom_seen = zoom >= 5 ? 5 : zoom < 1 ? 1 : zoom;
    ui_dialog_combo(0, "<Zoom \x05x1|Zoom \x05x2|Zoom \x05x3|Zoom \x05x4|Zoom \x05x8", nullptr, &menu_zoom_index, 1, 5);
    ui_dialog_separator();
    ui_dialog_separator();
    ui_dialog_combo(0, "<ULA \x05" "Classic|ULA+ \x05" "Enhanced|ULA+ \x05Ultrawide", nullptr, &ZX_ULAPLUS, 0, 2);
    ui_dialog_separator();
    ui_dialog_separator();
    ui_dialog_checkbox2cmd(&ZX_FULLSCREEN, "<Fullscreen\n\n", "- Enable Fullscreen mode -", K("FULL"), nullptr);
    ui_dialog_checkbox2(&ZX_CRT, "<Internal shader (CRT)\n", "- Enable CRT mode -", shader_changed);
    ui_dialog_checkbox2(&ZX_SHADED, "<External shader ", "- Use external shader -", shader_changed);
    ui_dialog_option(5, "\x17\n", "- Browse external .fx shader -", K("SHAD"), nullptr);
    ui_dialog_checkbox2(&ZX_RF, "<RF mode (extra CPU cost)\n\n", "- Enable RF mode -", shader_changed);
    ui_dialog_option(1, "\xEF\x80\xAD Palettes ", "- Change palette -", K("PAL0"), nullptr);
    ui_dialog_option(1, "Preset ", "-Reset to default configuration-", K("SETG"), nullptr);
    ui_dialog_ok();
}

// The combo positions are the setting values themselves: ZX_AY is 0 muted, 1 fast, 2 accurate;
// ZX_STEREO is 0 mono, 1 ABC, 2 ACB. Reordering the labels would change what a value means.
void menu_sound(void) {
    ui_dialog_new("- Toggle AY core -");
    ui_dialog_combo(0, "<\x05Muted|Fast \x05" "AY|Accurate \x05YM", "-Select AY configuration-", &ZX_AY, 0, 2);
    ui_dialog_separator();
    ui_dialog_separator();
    ui_dialog_combo(0, "<\x05Mono|Stereo \x05" "ABC\x07 (Western)|Stereo \x05" "ACB\x07 (Eastern)",
                    "-Select AY Stereo configuration-", &ZX_STEREO, 0, 2);
    ui_dialog_separator();
    ui_dialog_separator();
    ui_dialog_checkbox2(&ZX_TURBOSOUND, "<TurboSound (6-channels)\n\n", "- Toggle use of additional AY chip -", nullptr);
    ui_dialog_checkbox2(&ZX_WAVES, "<Display waveforms\n\n", "- Display audio waveforms -", nullptr);
    ui_dialog_separator();
    ui_dialog_ok();
}

void menu_mouse(void) {
    ui_dialog_new("- Toggle Mouse -");
    ui_dialog_combo(0, "<\t Mouse \x05Off|\t Mouse \x05Kempston|\t \x05Lightgun+Gunstick", nullptr, &ZX_MOUSE, 0, 2);
    ui_dialog_separator();
    ui_dialog_separator();
    ui_dialog_combo(0,
                    "<\xEF\x80\xBC\xEF\x80\xBD Autofire \x05Off|\xEF\x80\xBC\xEF\x80\xBD Autofire \x05slow|"
                    "\xEF\x80\xBC\xEF\x80\xBD Autofire \x05" "fast|\xEF\x80\xBC\xEF\x80\xBD Autofire \x05" "faster",
                    "-Select mouse autofire rate-", &ZX_MOUSE_AUTOFIRE, 0, 3);
    ui_dialog_separator();
    ui_dialog_separator();
    ui_dialog_separator();
    ui_dialog_ok();
}

// Only raises a flag; the change is carried out by the code that reads it.
static void klmode_changed(const char*) { ZX_KLMODE_PATCH_NEEDED = 1; }

// The command table entry of a bound key: its icon and its description.
static void binding(int key, const char** icon, const char** description) {
    *icon = "";
    *description = nullptr;
    // A key of 0, or a program without a key_binding hook, counts as unbound, like a negative
    // answer; the empty icon and null description then stay.
    int i = key && ui_program.key_binding ? ui_program.key_binding(key) : -1;
    if (i < 0) return;
    *icon = commands[i][0];
    // Takes the part after the first colon, up to the line end: "X:Load tape\nmore" gives "Load
    // tape". Without a colon the whole first line serves.
    const char* colon = strchr(commands[i][1], ':');
    const char* d = colon ? colon + 1 : commands[i][1];
    *description = va("%.*s", (int)strcspn(d, "\n"), d);
}

void (*vk_return)(void);

static void return_to_keyboard(const char*) { vk_return = menu_keyboard; }

void menu_keyboard(void) {
    ui_dialog_new("- Keyboard options and bindings -");
    ui_dialog_option(0, "ESC\x14", "Game browser", 0, nullptr);
    for (int n = 1; n <= 12; n++) {
        const char *icon, *description;
        binding(ZX_FN[n], &icon, &description);
        // The code's last character is '0' + n, which runs past the digits after 9: F9 gives
        // "F09", F10 "F0:", F11 "F0;" and F12 "F0<". Code that recovers the key number has to
        // subtract '0', not parse decimal digits.
        ui_dialog_option(1, va("\b\bF%d%s", n, icon),
                         description ? description : "-Click to assign action to this FN key-",
                         K(va("F0%c", '0' + n)), nullptr);
        // once an action is chosen for the key, this menu comes back
        if (num_options) options[num_options - 1].callback = return_to_keyboard;
    }
    ui_dialog_separator();
    ui_dialog_separator();
    ui_dialog_checkbox2(&ZX_KLMODE, "<Type letters in 48-BASIC mode\n", "W\fhether to type tokens or letters in 48-BASIC",
                        klmode_changed);
    ui_dialog_checkbox2(&issue2, "<Earlier keyboard type (issue 2)\n", "Im\fproves com\fpatibility with a few older games",
                        nullptr);
    ui_dialog_separator();
    ui_dialog_option(1, "Paste ", "Paste clipboard contents", K("CLIP"), "1");
    ui_dialog_ok();
}
