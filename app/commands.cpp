// The command dispatcher: what each command key does when the main loop
// executes it at the end of a pass.
#include "app/commands.h"
#include "app/commands_zxdb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <string>

#include "app/config.h"
#include "app/input.h"
#include "app/mainloop.h"
#include "media/snapwrite.h"
#include "library/browser.h"
#include "app/util.h"
#include "library/download.h"
#include "library/zxdb.h"
#include "machine/machine.h"
#include "media/loader.h"
#include "media/pok.h"
#include "media/rzx_record.h"
#include "media/savefile.h"
#include "media/state.h"
#include "sound/mixer.h"
#include "tape/deck.h"
#include "tools/player.h"
#include "tools/translate.h"
#include "ui/dialogs.h"
#include "ui/overlay.h"
#include "ui/record.h"
#include "ui/shaders.h"
#include "ui/debugger_panel.h"
#include "ui/toolkit.h"
#include "ui/window.h"

// Turns command keys into changed settings, resets, media actions and dialogs. on_cmd fills a slot
// for one command, queue_cmd lines up others behind it, and dispatch_pending takes the slot first,
// then the queue, and hands one command to run_key. run_key offers the key to zxdb_command and
// then works down one chain of comparisons. Handlers that need a later step, such as a file
// chooser or a dialog to redraw, post another command with on_cmd, so the work goes on in a later
// pass through the same slot.
int cmdkey;
char* cmdarg;

void on_cmd(int key, const char* arg) {
    // The copy is made before the old argument is freed, so a caller may pass cmdarg itself.
    char* copy = arg ? strdup(arg) : nullptr;
    free(cmdarg);
    cmdkey = key;
    cmdarg = copy;
}

uint32_t cmd_key(const char* name) {
    while (name && *name == ' ') name++;
    uint32_t v = 0;
    // Short names are not padded: "TV" packs to 0x5456. A null or empty name gives 0, which the
    // slot reads as no command. The unsigned cast keeps a byte above 127 from spreading its sign
    // over the earlier letters.
    for (int i = 0; name && name[i] && i < 4; i++) v = v << 8 | (unsigned char)name[i];
    return v;
}

// ---- argument helpers -------------------------------------------------------

static bool has_arg(const char* arg) { return arg && *arg; }
static int num(const char* arg) { return arg ? (int)strtol(arg, nullptr, 10) : 0; }

// A toggle: no argument flips 0 and 1; "^N" gives (old XOR 1) XOR N; otherwise
// N (a first character that is not a digit is skipped).
static void toggle(int* v, const char* arg) {
    // Any nonzero value counts as on here, so a 2 becomes 0.
    if (!has_arg(arg)) {
        *v = !*v;
        return;
    }
    // With *v at 1, "^1" gives (1 ^ 1) ^ 1 = 1, the old value, and "^0" gives 0, the flipped one.
    if (arg[0] == '^') {
        *v = (*v ^ 1) ^ num(arg + 1);
        return;
    }
    // "=1" is read as 1, while a minus sign is kept as part of the number.
    if (!(arg[0] >= '0' && arg[0] <= '9') && arg[0] != '-') arg++;
    *v = num(arg);
}

static void step10(int* v, const char* arg) {
    // The step wraps below 100: 90 becomes 0 and 95 becomes 5.
    if (has_arg(arg)) *v = num(arg) % 100;
    else *v = (*v + 10) % 100;
}

// The window is re-created only when there is one (a headless caller just
// takes the new setting).
static bool recreate_window(int fullscreen, int zoom) {
    if (!app) return true;
    const char* title = app->handle ? tigrTitle(app, nullptr) : "";
    char copy[128];
    // The title goes into a local buffer first, so app_create gets a string that does not hang on
    // the old window. Anything past 127 characters is cut.
    snprintf(copy, sizeof copy, "%s", title ? title : "");
    return app_create(copy, fullscreen, zoom);
}

// After a reset or NMI: a ROM that halts at once or enables interrupts at the
// interrupt entry is not one the machine can run, so the model boots afresh.
static void rom_check(void) {
    // 0x76 is the Z80's HALT and 0xFB its EI; 0x38 is where interrupt mode 1 enters. The second
    // test reads MEMr[0] afresh, so it judges whatever a boot in the first one left mapped there.
    if (MEMr[0] && MEMr[0][3] == 0x76) boot(ZX, 0);
    if (MEMr[0] && MEMr[0][0x38] == 0xFB) boot(ZX, 0);
}

// ---- model cycle ----------------------------------------------------------------

static const int model_list[7] = {16, 48, 128, 200, 210, 300, 129};
// The position in model_list of the entry mode_next returned last; the cycle goes on from here
// when the current model is not in the list.
static int mode_index;

// 128 stands at index 2, so the next model is 200; 129 is the last entry and wraps to 16. A value
// that is not in the list moves one entry on from the remembered position.
int mode_next(int current) {
    for (int i = 0; i < 7; i++) {
        int k = (mode_index + i) % 7;
        if (model_list[k] == current) {
            mode_index = (k + 1) % 7;
            return model_list[mode_index];
        }
    }
    mode_index = (mode_index + 1) % 7;
    return model_list[mode_index];
}

// RZX recording on and off. Without an argument the file is named after the
// time in the working folder.
static void rzx_record_toggle(const char* path) {
    // A running recording is stopped even when a path is given; the path matters only for starting
    // one.
    if (rzx_recording()) {
        rzx_record_stop();
        return;
    }
    std::string name;
    if (path) {
        name = path;
    } else {
        time_t now = time(nullptr);
        struct tm tm_now;
        localtime_r(&now, &tm_now);
        char stamp[64];
        strftime(stamp, sizeof stamp, "orbelune-%Y%m%d-%H%M%S.rzx", &tm_now);
        name = stamp;
    }
    if (!rzx_record_start(name.c_str())) save_notify("Cannot record while a replay runs");
}

static void cmd_mode(const char* arg) {
    // ZX | ZX_PENTAGON rebuilds the number used in model_list: 128 with the flag set gives 129,
    // and the next two lines split it again into 128 and 1. The mask 0x1FE drops only the flag bit
    // and still has room for 300 (0x12C).
    int m = has_arg(arg) ? num(arg) : mode_next(ZX | ZX_PENTAGON);
    ZX_PENTAGON = m & 1;
    ZX = m & 0x1FE;
    boot(ZX, 1);
    reload(ZX, 1);
    // When the Pentagon flag was asked for but did not survive boot and reload, it is set again,
    // and rom_restore runs with the flag in place.
    if (ZX == 128 && (m & 1) && !ZX_PENTAGON) {
        ZX_PENTAGON = 1;
        rom_restore();
    }
    titlebar(ZX_TITLE);
}

// ---- TV looks -------------------------------------------------------------------

int tv_mode = -1;

static void cmd_tv(const char* arg) {
    // The first use derives the mode from the settings in force, so the cycle starts from the
    // present look: RF on and CRT off gives 2, a shader gives 4.
    if (tv_mode < 0) tv_mode = ZX_SHADED ? 4 : ZX_RF * 2 + ZX_CRT;
    if (has_arg(arg)) tv_mode = num(arg);
    else tv_mode = (tv_mode + 1) % ((ZX_SHADER && *ZX_SHADER) ? 5 : 4);
    // Bit 1 is RF and bit 0 is CRT, so mode 3 turns both on. Mode 4 has both bits clear and leaves
    // the shader alone on; the cycle reaches it only when a shader is set.
    ZX_RF = (tv_mode >> 1) & 1;
    ZX_CRT = tv_mode & 1;
    ZX_SHADED = tv_mode == 4;
    app_apply_shader();
}

// ---- joysticks ------------------------------------------------------------------

static const int joy_bits[6] = {16, 2, 32, 1, 4, 8};
static const char* const joy_names[6] = {"Fuller", "Kempston", "Kempston B", "Cursor (Protek, AGF)",
                                         "Interface II/Sinclair 1", "Interface II/Sinclair 2"};
static const char* const joy_tips[6] = {
    "-Less common interface with unique key mapping-", "-Most popular interface with wide game support-",
    "-Additional Kempston interface in Port 55-",     "-Early interface with BASIC arrow keys mapping-",
    "-Left port on Interface 2, mapped to keys 6:0-", "-Right port on Interface 2, mapped to keys 1:5-"};

void joy_unique(int owner[6]) {
    for (int b = 0; b < 6; b++) {
        owner[b] = 4;
        bool found = false;
        // Players are walked upward, so the lowest holder wins: with bit 2 set for indexes 1 and
        // 3, owner becomes 1 and the bit is cleared in ZX_JOYSTICKS[3]. The settings themselves
        // change, not just the result.
        for (int p = 0; p < 5; p++) {
            if (!(ZX_JOYSTICKS[p] & joy_bits[b])) continue;
            if (!found) owner[b] = p, found = true;
            else ZX_JOYSTICKS[p] &= ~joy_bits[b];
        }
    }
}

static void joy_dialog(void) {
    int owner[6];
    // Duplicates are removed before anything is drawn, so the boxes show the settings as they
    // stand afterwards.
    joy_unique(owner);
    int p = ZX_PLAYERNUM < 0 || ZX_PLAYERNUM > 4 ? 0 : ZX_PLAYERNUM;
    uint32_t JOY = cmd_key("JOY");
    ui_dialog_new("- Toggle Joysticks -");
    // the combo's bar runs under its row: the second separator keeps it off the first interface row
    ui_dialog_combo(0, "Player 1|Player 2|Player 3|Player 4|Player 5", "-Select player-", &ZX_PLAYERNUM, 0, 4);
    ui_dialog_separator();
    ui_dialog_separator();
    for (int b = 0; b < 6; b++) {
        // An interface held by a lower player is not offered to this one; a separator takes its
        // row. If index 0 holds Kempston, the other four players see no Kempston row.
        if (p > owner[b]) {
            ui_dialog_separator();
            continue;
        }
        // Each row has two targets: the box posts "^bit", which flips this interface alone, and
        // the name posts "=bit", which makes it the player's only one.
        int bit = joy_bits[b];
        // the boxes start each row at the same x: a straight column
        ui_dialog_option(5, va("<%s", (ZX_JOYSTICKS[p] & bit) ? ui_box_checked : ui_box_unchecked),
                         "Click here to toggle this option separately", JOY, va("^%d", bit));
        ui_dialog_option(5, va("%s\n", joy_names[b]), joy_tips[b], JOY, va("=%d", bit));
    }
    ui_dialog_option(5, p == 0 ? "No joysticks\n" : "Disabled\n", "-Disable joystick-", JOY, "=0");
    ui_dialog_combo(0, "Autofire: off|Autofire: slow|Autofire: fast|Autofire: faster", "-Select joystick autofire rate-",
                    &ZX_JOYSTICKS_AUTOFIRE[p], 0, 3);
    for (int i = 0; i < 3; i++) ui_dialog_separator();
    ui_dialog_checkbox2(&ZX_HORACE, "Screenmate\n", "- Keep Horace screenmate around while playing -", nullptr);
    if (p > 0) ui_dialog_option(1, " Bindings", "-Remap joystick bindings-", cmd_key("PAD0"), nullptr);
    // Sums of joy_bits per player: 19 is 16 + 2 + 1, so the first player gets Fuller, Kempston and
    // Cursor. The second and third get one Interface II port each, the last two nothing.
    static const char* const presets[5] = {"=19", "=4", "=8", "=0", "=0"};
    ui_dialog_option(5, " Preset\f\f", "-Reset to default configuration-", JOY, presets[p]);
    ui_dialog_ok();
}

static void cmd_joy(const char* arg) {
    int p = ZX_PLAYERNUM < 0 || ZX_PLAYERNUM > 4 ? 0 : ZX_PLAYERNUM;
    if (has_arg(arg)) {
        // "=" replaces the whole mask and "^" flips the bits named. Any other first character
        // changes nothing, though the dialog is still posted again.
        if (arg[0] == '=') ZX_JOYSTICKS[p] = num(arg + 1);
        else if (arg[0] == '^') ZX_JOYSTICKS[p] ^= num(arg + 1);
        // The dialog was built from the old mask, so it is posted again to be drawn with the new
        // one.
        on_cmd((int)cmd_key("JOY0"), nullptr);
    }
    // The first player's joysticks and the mouse exclude each other; the "MICE" command does the
    // reverse and clears ZX_JOYSTICKS[0] when it sets mouse mode 2.
    if (ZX_JOYSTICKS[0]) ZX_MOUSE = 0;
}

// ---- palettes -------------------------------------------------------------------

static bool external_palette_loaded(void) { return (ZXPalettes[33][0] & 0xFF000000u) != 0; }

static void pal_dialog(const char* arg) {
    if (has_arg(arg)) {
        // "^1" flips the editor setting and leaves the palette alone; other arguments are palette
        // numbers brought into 0-33.
        if (!strcmp(arg, "^1")) ZX_PALETTE_PREVIEW ^= 1;
        else ZX_PALETTE = ((num(arg) % 34) + 34) % 34;
    }
    uint32_t PAL0 = cmd_key("PAL0");
    ui_dialog_new("- Toggle Palette -");
    for (int i = 0; i < 33; i++) {
        // each name starts with the two digits of its bloom value; a name
        // that ends in a line feed ends a row of the menu
        const char* name = ZXPaletteNames[i] ? ZXPaletteNames[i] : va("00Palette %d\n", i);
        for (int d = 0; d < 2 && *name >= '0' && *name <= '9'; d++) name++;
        ui_dialog_option(5, va("%s%s", i == ZX_PALETTE ? "\x05" : "", name), nullptr, PAL0, va("%d", i));
    }
    // With nothing loaded in entry 33 there is no external palette to select, so the row asks for
    // a file instead.
    if (external_palette_loaded())
        ui_dialog_option(5, va("%sExternal\n", ZX_PALETTE == 33 ? "\x05" : ""), nullptr, PAL0, "33");
    else ui_dialog_option(5, "External\n", nullptr, cmd_key("PALB"), nullptr);
    ui_dialog_option(1, "- Browse external .pal palette -\n", nullptr, cmd_key("PALB"), nullptr);
    ui_dialog_checkbox2(&ZX_PALETTE_PREVIEW, "Editor  ", "- Display Palette editor -", nullptr);
    ui_dialog_ok();
    // Starts the repeating "PAL1" command, which keeps applying the chosen palette while the
    // dialog is up.
    on_cmd((int)cmd_key("PAL1"), nullptr);
}

// ---- user ROMs ------------------------------------------------------------------

static void cmd_rom(const char* arg) {
    // Without an argument the code comes from the model: 48 / 16 gives 3, 128 gives 8 or, with the
    // Pentagon flag, 9, and 200, 210 and 300 give 12, 13 and 18. A code without a slot ends the
    // command.
    int code = has_arg(arg) ? num(arg) : (ZX_PENTAGON | (ZX / 16));
    int slot = -1;
    switch (code) {
    case 1: case 3: slot = ROMSLOT_48; break;
    case 8: slot = ROMSLOT_128; break;
    case 9: slot = ROMSLOT_PENTAGON; break;
    case 12: slot = ROMSLOT_PLUS2; break;
    case 13: case 18: slot = ROMSLOT_PLUS3; break;
    }
    if (slot < 0) return;
    // "CODE:PATH" installs that file; the code alone asks for one
    const char* colon = arg ? strchr(arg, ':') : nullptr;
    if (!colon) {
        // The choice comes back as a new "ROM" command such as "9:PATH". The code is captured by
        // value, so the slot stays the one asked for even if the model changes while the dialog is
        // open.
        app_loadfile_then(ZX_FOLDER, [code](const char* path) {
            if (path) on_cmd((int)cmd_key("ROM"), va("%d:%s", code, path));
        });
        return;
    }
    char* chosen = strdup(colon + 1);
    // The slot is reset before the file is read, so a failed read or a wrong size leaves it reset
    // and does not bring back the ROM installed before.
    rom_slot_reset(slot);
    size_t len = 0;
    char* data = readfile(chosen, &len);
    // The length must match the slot's size exactly, and the copy in the settings folder is
    // written only once the slot has accepted the data.
    if (data && len == rom_slots[slot].size && rom_slot_set(slot, data, len)) {
        make_folder(".Orbelune");
        writefile(va(".Orbelune/Orbelune.%s", rom_slots[slot].suffix), data, len);
    }
    free(data);
    free(chosen);
    rom_restore();
    on_cmd((int)cmd_key("BOOT"), nullptr);
}

// A file chosen in the open dialog, posted with cmd.
static void choose_then(uint32_t cmd) {
    app_loadfile_then(ZX_FOLDER, [cmd](const char* path) {
        if (path) on_cmd((int)cmd, path);
    });
}

// ---- the table --------------------------------------------------------------------

static void run_key(uint32_t k, const char* arg);

// Runs at once, past the slot and the queue; the argument stays the caller's to free.
void dispatch(int key, const char* arg) { run_key((uint32_t)key, arg); }

struct queued_cmd {
    int key;
    // Keeps "no argument" apart from an empty one: nullopt goes to the handler as null, an empty
    // string as "".
    std::optional<std::string> arg;
};
static std::deque<queued_cmd> queued;

void queue_cmd(int key, const char* arg) {
    // The slot is used only when the queue is empty too. Otherwise the new command would overtake
    // the waiting ones, since dispatch_pending looks at the slot first.
    if (!cmdkey && queued.empty()) on_cmd(key, arg);
    else queued.push_back({key, arg ? std::optional<std::string>(arg) : std::nullopt});
}

bool command_waiting(void) { return cmdkey || !queued.empty(); }

void dispatch_pending(void) {
    int key = cmdkey;
    char* arg = cmdarg;
    // The slot is emptied before the command runs, because handlers post follow-ups with on_cmd;
    // clearing it afterwards would lose them. Taking over the pointer also keeps on_cmd from
    // freeing the argument still in use.
    cmdkey = 0;
    cmdarg = nullptr;
    if (!key && !queued.empty()) {
        key = queued.front().key;
        arg = queued.front().arg ? strdup(queued.front().arg->c_str()) : nullptr;
        queued.pop_front();
    }
    if (key) run_key((uint32_t)key, arg);
    // The argument lives only as long as run_key, so a handler that needs it later must copy it.
    free(arg);
}

#define K(s) cmd_key(s)

static void run_key(uint32_t k, const char* arg) {
    // The catalogue's commands ("ZXDB", "LIST", "MP3L", "MP3P", "POKE" without a list).
    if (zxdb_command(k, arg)) return;
    // The sixteen button keys differ in their last byte alone, which runs from '0' (0x30) to '?'
    // (0x3F), so one range test covers them.
    uint32_t but0 = K("BUT0");
    if (k == K("AY")) {
        ZX_AY = has_arg(arg) ? num(arg) : (ZX_AY == 0 ? 1 : ZX_AY == 1 ? 2 : 0);
    } else if (k == K("BLUM")) step10(&ZX_BLOOM, arg);
    else if (k == K("BLUR")) step10(&ZX_BLUR, arg);
    else if (k == K("GRAI")) step10(&ZX_GRAIN, arg);
    else if (k == K("BOOT")) {
        rzx_record_stop();
        reset(1);
        // A missing argument or 0 only resets; a nonzero one also calls reload. rom_check comes
        // last because it looks at the ROM mapped after these steps.
        if (has_arg(arg) && num(arg)) reload(ZX, 1);
        rom_check();
    } else if (k == K("CHAT")) toggle(&ZX_LOBBY, arg);
    else if (k == K("CLIP")) {
        // A paste still running is left to finish and the new request is dropped.
        if (!input_paste_pending() && app && app->handle) {
            char* text = tigrGetClipboard(app);
            if (text) input_paste(text);
            free(text);
        }
    } else if (k == K("CPU")) {
        if (has_arg(arg)) ZX_FPSMUL = num(arg);
        else {
            // From off (0) the cycle starts again at its first speed.
            static const int speeds[7] = {50, 60, 100, 120, 150, 200, 400};
            // 400 wraps to 50, and a speed that is not in the list, such as 75, ends at 0.
            int next = ZX_FPSMUL == 0 ? 50 : 0;
            for (int i = 0; i < 7; i++)
                if (speeds[i] == ZX_FPSMUL) next = speeds[(i + 1) % 7];
            ZX_FPSMUL = next;
        }
    } else if (k == K("CRT")) toggle(&ZX_CRT, arg);
    else if (k == K("DEV")) toggle(&ZX_DEBUG, arg);
    else if (k == K("DEVT")) toggle(&ZX_DEVTOOLS, arg);
    else if (k == K("EJEC")) {
        rzx_record_stop();
        tape_reset();
        eject(1);
        titlebar(ZX_MEDIA);
    } else if ((k >> 8) == (('F' << 8) | '0') && (k & 0xFF) >= '1' && (k & 0xFF) <= '<') {
        // The last character counts on past '9' in ASCII order: ':' is 10, ';' is 11 and '<' is
        // 12, so "F01" to "F0<" give 1 to 12.
        vk_redefine((int)(k & 0xFF) - '0');
    } else if (k == K("FAST")) toggle(&ZX_FASTTAPE, arg);
    else if (k == K("FULL")) {
        // An existing window is asked for its real state, which may differ from the setting; the
        // setting is changed only if the window could be made again.
        int now = app && app->handle ? (tigrWindowFlags(app) & TIGR_FULLSCREEN) != 0 : ZX_FULLSCREEN;
        int fs = has_arg(arg) ? num(arg) != 0 : !now;
        if (recreate_window(fs, ZX_ZOOM)) ZX_FULLSCREEN = fs;
    } else if (k == K("GAME")) {
        if (game_browser_available()) {
            if (browser) browser = 0;
            else game_browser_open();
            ui_dialog_new(nullptr);
        }
    } else if (k == K("HELP")) help();
    else if (k == K("HOR1")) toggle(&ZX_HORACE, arg);
    else if (k == K("JOY")) cmd_joy(arg);
    else if (k == K("JOY0")) joy_dialog();
    else if (k == K("KEYB")) {
        // Only 2 selects issue 2; any other number clears the flag.
        if (has_arg(arg)) issue2 = num(arg) == 2;
        else issue2 = !issue2;
    } else if (k == K("KL")) {
        toggle(&ZX_KLMODE, arg);
        ZX_KLMODE_PATCH_NEEDED = 1;
    } else if (k == K("LINK")) visit(arg);
    else if (k == K("LOAD")) {
        quickload(0);
        // The loaded state does not follow from the input recorded so far, so the recording gets a
        // snapshot block to go on from.
        rzx_record_resync();
    }
    else if (k == K("MAX")) toggle(&ZX_FASTCPU, arg);
    else if (k == K("MICE")) {
        ZX_MOUSE = has_arg(arg) ? num(arg) : (ZX_MOUSE + 1) % 3;
        if (ZX_MOUSE == 2) ZX_JOYSTICKS[0] = 0;
    } else if (k == K("MODE")) cmd_mode(arg);
    else if (k == K("MP3M")) play_stream(VOICE_ID(0, 'm', 'p', '3'), nullptr, 0, 0);
    else if (k == K("NEXT")) tape_next();
    else if (k == K("PREV")) tape_prev();
    else if (k == K("NMI")) {
        // This only raises the pin. Recording and replay are both ended, so neither runs on past
        // the NMI.
        pins |= ZXPIN_NMI;
        rzx_record_stop();
        RZX_stop();
        rom_check();
    } else if (k == K("PAD0") || k == K("PAD1") || k == K("PAD2") || k == K("PAD3") || (k >= but0 && k <= but0 + 15)) {
        pad_command(k);
    } else if (k == K("PAL")) {
        // The double remainder brings negative numbers into range too: -1 gives 33. Without an
        // argument, 33 is followed by 0.
        ZX_PALETTE = has_arg(arg) ? ((num(arg) % 34) + 34) % 34 : (ZX_PALETTE + 1) % 34;
        palette_use(ZX_PALETTE, 1);
    } else if (k == K("PAL0")) pal_dialog(arg);
    else if (k == K("PAL1")) {
        // "PAL1" posts itself again until num_options is 0. Meanwhile it fills the slot, so queued
        // commands wait, but a command posted by a click replaces it.
        if (num_options) {
            palette_use(ZX_PALETTE, 1);
            on_cmd((int)K("PAL1"), nullptr);
        }
    } else if (k == K("PALB")) {
        const char* path = arg;
        if (!has_arg(arg)) choose_then(K("PALB"));
        else if (path && strendi(path, ".pal") && pal_load(path)) {
            // 33 is the "External" entry of the palette dialog, just after the named palettes
            // 0-32.
            ZX_PALETTE = 33;
            palette_use(33, 1);
            on_cmd((int)K("PAL0"), nullptr);
        }
    } else if (k == K("PALP")) toggle(&ZX_PALETTE_PREVIEW, arg);
    else if (k == K("PIC") || k == K("REC") || k == K("PIC_") || k == K("REC_")) {
        int shift = tigrKeyHeld_(TK_SHIFT);
        bool plain = (k & 0xFF) != '_';
        // Shift turns ZX_PRINTUI on for "PIC" and "REC" and off for "PIC_" and "REC_".
        ZX_PRINTUI = plain ? shift : !shift;
        // Both forms end in the same key: "PIC" is shifted up and gets a '2', while "PIC_" first
        // loses its last character, so each becomes "PIC2".
        uint32_t base = plain ? k : k >> 8;
        on_cmd((int)(base << 8 | '2'), nullptr);
    } else if (k == K("PIC2") || k == K("REC2")) rec_command(k);
    else if (k == K("PLAY")) {
        tape_play(1);
        ZX_AUTOSTOP = ZX_AUTOPLAY = 0;
    } else if (k == K("POKE")) {
        // zxdb_command has already taken a "POKE" without an argument, so only poke text arrives
        // here.
        if (has_arg(arg)) pok_apply(arg);
    } else if (k == K("QUIT")) alive = 0;
    else if (k == K("RF")) toggle(&ZX_RF, arg);
    else if (k == K("RJOY")) on_cmd((int)K("JOY0"), nullptr);
    else if (k == K("ROM")) cmd_rom(arg);
    else if (k == K("RZXR")) rzx_record_toggle(has_arg(arg) ? arg : nullptr);
    else if (k == K("RZXB")) rzx_record_resync();  // a bookmark: a snapshot block in the recording
    else if (k == K("RUN")) ZX_RUNAHEAD = has_arg(arg) ? num(arg) : (ZX_RUNAHEAD + 1) % 3;
    else if (k == K("SAVE")) {
        quicksave(0);
        play(VOICE_ID(0, 'c', 'a', 'm'), 1);
    } else if (k == K("SNAP")) {
        // Export snapshot: the argument or a file chosen in the save dialog;
        // ".z80" writes Z80, anything else SZX (".szx" added when missing).
        std::string path = has_arg(arg) ? arg : "";
        if (path.empty())
            app_savefile_then([](const char* chosen) {
                if (chosen && *chosen) on_cmd((int)cmd_key("SNAP"), chosen);
            });
        if (!path.empty()) {
            // The name is extended, not changed: "game" becomes "game.szx" and "game.sna" becomes
            // "game.sna.szx".
            if (!strendi(path.c_str(), ".szx") && !strendi(path.c_str(), ".z80")) path += ".szx";
            snapshot_export(path.c_str());
        }
    } else if (k == K("OPEN")) {
        // without a path the open dialog asks for one
        if (has_arg(arg)) open_path(arg);
        else choose_then(K("OPEN"));
    } else if (k == K("SCAN")) {
        if (has_arg(arg)) {
            rescan(arg);
            ui_dialog_new(nullptr);
        } else
            app_selectfolder_then("Select games folder", ZX_FOLDER, [](const char* chosen) {
                if (chosen) on_cmd((int)cmd_key("SCAN"), chosen);
            });
    } else if (k == K("SETG")) {
        ZX_GRAIN = 0, ZX_PALETTE = 0, ZX_BLUR = 50, ZX_ULAPLUS = 2, ZX_BLOOM = 1;
        palette_use(0, 1);
        ZX_RF = 1, ZX_PALETTE_PREVIEW = 0, ZX_SHADED = 0, ZX_CRT = 1;
        app_apply_shader();
        // Zoom and windowed mode are applied one after the other, and each setting is stored only
        // if its own window could be made. The second call uses whichever zoom resulted from the
        // first.
        if (recreate_window(ZX_FULLSCREEN, 2)) ZX_ZOOM = 2;
        if (recreate_window(0, ZX_ZOOM)) ZX_FULLSCREEN = 0;
    } else if (k == K("SHAD")) app_browse_shader();
    else if (k == K("STOP")) {
        mic_on = 0;
        ZX_AUTOPLAY = ZX_AUTOSTOP = 0;
    } else if (k == K("TENG")) {
        toggle(&ZX_AUTOLOCALE, arg);
        if (ZX_AUTOLOCALE) {
            int patched = translate(mem, 256 * 1024, LANGUAGE_EN);
            // The setting is read again after translate ran; if it is off by then, no dialog
            // appears.
            if (ZX_AUTOLOCALE) {
                ui_dialog_new(nullptr);
                ui_dialog_option(0, patched ? "Game patched. Play, then go to main menu.\n\n" : "Nothing to translate\n\n",
                                 nullptr, 0, nullptr);
                ui_dialog_ok();
            }
        }
    } else if (k == K("TURB")) {
        toggle(&ZX_TURBOROM, arg);
        // With a tape in, the machine is booted and the media loaded again under the new setting;
        // otherwise only the setting changes.
        if (tape_inserted()) {
            boot(ZX, 1);
            reload(ZX, 1);
        }
    } else if (k == K("TV")) cmd_tv(arg);
    else if (k == K("ULA")) ZX_ULAPLUS = has_arg(arg) ? num(arg) : (ZX_ULAPLUS + 1) % 3;
    else if (k == K("WAVE")) toggle(&ZX_WAVES, arg);
    else if (k == K("WIPE")) {
        // As in cmd_rom, the slots are changed first and rom_restore follows, so the reset already
        // runs with the restored ROMs.
        for (int s = 0; s < ROMSLOT_COUNT; s++) rom_slot_reset(s);
        rom_restore();
        reset(0);
        zxdb_release_current();
        set_text(&ZX_MEDIA, nullptr);
        set_text(&ZX_TITLE, nullptr);
        titlebar("");
        rom_check();
    } else if (k == K("ZOOM")) {
        // A zoom of 0 counts as 1, so it steps to 2, and 5 wraps to 0. The window is then created
        // with 0, but 1 is stored, so the next step gives 2.
        int zoom = has_arg(arg) ? num(arg) : (ZX_ZOOM + (ZX_ZOOM == 0 ? 1 : 0) + 1) % 6;
        if (recreate_window(ZX_FULLSCREEN, zoom)) ZX_ZOOM = zoom ? zoom : 1;
    } else if (k == K("FIRE")) fire_command(arg);
    else if (k == K("GUNS")) guns_command(arg);
    else if (k == K("POLR")) polr_command(arg);
    // Tools: the standalone player builder.
    else if (k == K("MAKE")) make_command(arg);
    // The debugger's symbol file (--symbols=FILE).
    else if (k == K("SYMB")) debugger_symbols_command(arg);
    // Unknown keys are ignored.
}
