// Start-up, the main loop and the exit sequence of the desktop program.
// Everything runs on the main thread: one loop pass is one host frame, in
// which the machine runs one emulated frame (none while paused, or hidden
// extra frames with run-ahead).
#include "app/mainloop.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <signal.h>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "app/commands.h"
#include "app/config.h"
#include "app/gamepad_linux.h"
#include "app/input.h"
#include "app/keys.h"
#include "library/download.h"
#include "library/browser.h"
#include "app/util.h"
#include "disk/upd765.h"
#include "disk/wd1793.h"
#include "library/zxdb.h"
#include "library/zxdb_import.h"
#include "machine/machine.h"
#include "media/loader.h"
#include "media/state.h"
#include "media/rzx_record.h"
#include "media/rewind.h"
#include "sound/mixer.h"
#include "tape/deck.h"
#include "tape/traps.h"
#include "tools/player.h"
#include "tools/debug_engine.h"
#include "ui/debugger_panel.h"
#include "ui/overlay.h"
#include "ui/palette_editor.h"
#include "ui/record.h"
#include "tape/mic.h"
#include "media/savefile.h"
#include "disk/saved.h"
#include "ui/dialogs.h"
#include "ui/toolkit.h"
#include "ui/window.h"

// Drives the program from start-up through repeated passes to the saved session at exit. A pass
// shows the picture composed by the pass before, maps host input, decides the speed, runs the
// machine, composes window and overlay, and then sleeps until the next frame is due. The speed
// decision feeds run_frames, the FLASH rhythm and pacing alike, so these must see the same value
// within a pass. Exit stores the tape position behind the media name, and the next start-up reads
// it back from there. The globals below carry state between passes and to other modules.
Bitmap* canvas;
int alive = 1;
uint8_t browser;
float dt;
float ZX_FPS, ZX_RPS;
double timer;
// paused counts the passes in a row without focus, so 1 marks the first of them. paused_player is
// the standalone player's own toggle.
int paused, paused_player;
uint8_t counter;
int disk_hz;
char dev_status[256];
// INT_MIN can't equal a real offset, so the first composed pass calls app_resize.
int prevx = INT_MIN, prevy = INT_MIN;
int off[2];
int runahead_ran;

static int first_pass = 1;
// Figures for the console: when the first composed picture reached the
// screen, and the pass rate measured from pass 50 on.
static uint64_t passes, first_frame_ns, rate_start_ns, rate_start_pass;
static int saved_argc;
static char** saved_argv;

// ---- the fast-forward decision --------------------------------------------------

int disk_activity(void) {
    int d = 0;
    if (ZX == 300) {
        // Bit 4 of page128 is the low bit of the ROM number; bit 2 of page2a adds 2, but only
        // while its bit 0 is clear. page2a 4 with page128 0x10 gives ROM 3.
        int rom_number = ((page2a & 5) == 4 ? 2 : 0) | ((page128 >> 4) & 1);
        // A command in progress or an event the ROM has not yet sensed. The
        // skip option (0x01) and the ready-line changes (0x80, 0x100, raised by
        // every reset and motor write and kept until a disk command senses
        // them) say nothing about activity: counted, a +3 ran unpaced for good.
        d = fdc.phase != 0 || (fdc.flags & 0x7E) != 0 || (cpu.PC <= 0x3FFF && rom_number == 2);
    } else if (ZX_PENTAGON) {
        d = beta.wait == 0xFF ||
            (cpu.PC >= 0x3D00 && cpu.PC <= 0x3DFF && (page128 & 0x10) && !(page2a & 1));
    }
    // The drive sounds serve as a fallback for any model: while a read or seek voice still has
    // loops left, the disk counts as busy.
    if (!d)
        for (const voice_t& v : voice) {
            if (v.voice_id == VOICE_ID('r', 'e', 'a', 'd') && v.loops != 0) d = 1;
            if (v.voice_id == VOICE_ID('s', 'e', 'e', 'k') && v.loops != 0) d = 1;
        }
    return d;
}

// True only when flash loading is on and a TAP is present; the tape position then comes from the
// TAP pointers and not from the voc array.
static bool flash_tap_active(void) { return ZX_FLASHLOAD && TAP_sof; }

speed_inputs_t speed_inputs_now(void) {
    speed_inputs_t in{};
    in.disk = disk_hz = disk_activity();
    in.loader = (cpu.PC >= 0x0500 && cpu.PC <= 0x05FF) ? 1 : tape_hz > 40;
    in.tape_long = flash_tap_active() ? TAP_pof < TAP_eof : voc_len > 100;
    in.tape_playing = tape_playing();
    in.tape_stop_next = in.tape_long && tape_peek() == 'o';
    in.fastcpu = ZX_FASTCPU;
    in.fasttape = ZX_FASTTAPE;
    in.player = ZX_PLAYER;
    in.rshift = tigrKeyHeld_(TK_RSHIFT);
    in.browser = browser;
    in.runahead = ZX_RUNAHEAD;
    // A recording keeps to the frames the user sees, at their pace.
    if (rzx_recording()) in.fastcpu = in.fasttape = in.rshift = in.runahead = 0;
    return in;
}

speed_t speed_decide(const speed_inputs_t& in) {
    // Right Shift forces full speed only outside the standalone player, where the key is left to
    // the game.
    bool full = in.fastcpu || (!in.player && in.rshift);
    if (!full && in.fasttape && ((in.loader && in.tape_playing) || in.disk) && !in.tape_stop_next) full = true;
    // Full speed clears the pacing flag and run-ahead. An open browser cancels it and gets the
    // last line instead, with 0 for the emulated frame and pacing on.
    if (full && !in.browser) return {1, 0, 0};
    return {in.browser ? 0 : 1, 1, in.runahead};
}

// ---- the pause rule ---------------------------------------------------------------

bool pause_rule(const pause_inputs_t& in) {
    // A running tape outside the player overrides lost focus, so loading goes on in the
    // background.
    if (in.tape_playing && !in.player) {
        paused = 0;
        return false;
    }
    int f = in.focused;
    if (in.player) {
        if (in.escape_pressed) paused_player ^= 1;
        // In the player the Escape toggle replaces the focus test, so switching windows doesn't
        // pause the game.
        f = !paused_player;
    }
    // The count rises even when the pause setting is off; only the return value decides whether
    // the pass stops.
    paused = f ? 0 : paused + 1;
    return (in.player || in.pause_setting) && paused;
}

// ---- pacing -----------------------------------------------------------------------

double pace_target(void) { return ZX_FPSMUL / 100.0 * (ZX > 127 ? 50.01 : 50.08); }

bool pace_wanted(const speed_t& s) {
    // The browser is paced whatever the speed settings say. Otherwise a zero ZX_FPSMUL, a cleared
    // s.N, ZX_FASTCPU or a held Right Shift lets the loop run free.
    return browser || (ZX_FPSMUL && s.N && !ZX_FASTCPU && !tigrKeyHeld_(TK_RSHIFT));
}

static uint64_t pace_deadline;

// Sleeps until the next frame is due. Deadlines advance by whole periods, so
// the average rate holds even when one pass oversleeps; a loop that fell far
// behind (paused, a dialog, a slow disk) starts counting again from now.
static void pace(const speed_t& s) {
    static double flash_acc;
    if (!pace_wanted(s)) {
        dt = tigrTime();
        // Unpaced passes have no steady length, so FLASH is toggled by elapsed time here: 0.32 s
        // equals 16 frames at 50 Hz.
        flash_acc += dt;
        if (flash_acc >= 0.32) {
            ZXFlashFlag ^= 1;
            flash_acc = 0;
        }
        // Zero makes the next paced pass start its schedule from the current time.
        pace_deadline = 0;
        return;
    }
    double target = pace_target();
    // At 100 percent on a 48K model the target is 50.08, a period of about 19.97 ms. The guard
    // avoids a division by zero.
    uint64_t period = (uint64_t)(1e9 / (target > 0 ? target : 1));
    uint64_t now = time_ns();
    // Being up to four periods late, about 80 ms, is caught up by passes that don't sleep; beyond
    // that the backlog is dropped.
    if (!pace_deadline || now > pace_deadline + 4 * period) pace_deadline = now;
    pace_deadline += period;
    if (pace_deadline > now) SDL_DelayPrecise(pace_deadline - now);
    // tigrTime returns the seconds since its previous call, so dt covers the whole pass including
    // the sleep.
    dt = tigrTime();
}

// ---- emulated frames ----------------------------------------------------------------

// Opening a disk whose changes were kept in a newer copy: the original goes
// in, and a dialog offers to continue from the copy instead.
static int offer_saved_copy(const char* original, const char* copy) {
    ui_dialog_new("- Saved disk -");
    ui_dialog_option(0, va("%s has changes kept in\n%s\n\n", basename_of(original), basename_of(copy)), nullptr, 0,
                     nullptr);
    ui_dialog_option(1, "Continue from the saved copy\n", nullptr, cmd_key("OPEN"), copy);
    // Command 0 carries no action: keeping the original needs nothing more, while the other option
    // carries OPEN with the path of the copy.
    ui_dialog_option(1, "Use the original\n", nullptr, 0, nullptr);
    return 0;
}

// ---- rewind ---------------------------------------------------------------------

static int rewind_held;  // passes the rewind key or button has been held

static void rewind_picture(void) {
    do_audio = 0;
    frame(1, 1);
    do_audio = 1;
}

// The rewind key held past a tap (which still types DELETE), or the toolbar
// button held: a second back every few passes, each state's picture shown
// and the machine stopped; released, it runs on from the state shown.
// True when this pass belongs to the rewind (no frame runs, no sound).
static bool rewind_pass(void) {
    bool key = ZX_REWINDKEY > 0 && ZX_REWINDKEY < 256 && num_options == 0 && !browser && tigrKeyHeld_(ZX_REWINDKEY);
    if ((!key && !rewind_button) || rzx) {
        rewind_held = 0;
        if (rewind_active()) rewind_release();
        return false;
    }
    const int tap = rewind_button ? 1 : 15, every = 12;
    if (++rewind_held < tap) return false;
    if ((rewind_held - tap) % every == 0 && rewind_step()) rewind_show(rewind_picture);
    keys_release_all();
    return true;
}

void run_frames(int M, int R) {
    // Under the debugger (or with a frame it holds part-way): no run-ahead.
    if (ZX_DEBUG || dbg_suspended()) {
        runahead_ran = 0;
        do_audio = 1;
        dbg_run_frame(1, M);
        return;
    }
    runahead_ran = R >= 1;
    if (R < 1) {
        do_audio = 1;
        frame(1, M);
        return;
    }
    do_audio = 0;
    frame(-1, M);
    quicksave(10);
    tape_save_mark();
    if (R > 1) frame(-1, M);
    do_audio = 1;
    frame(1, M);
    quickload(10);
    tape_save_rollback();
}

// ---- paths, README and the command line -------------------------------------------------

void open_path(const char* path) {
    if (!path || !*path) return;
    // a catalogue title not in the cache is fetched while frames run, then opened
    std::string again = path;
    if (int r = zxdb_fetch_first2(path, [again](bool ok) {
            if (ok) open_path(again.c_str());
            else alert(va("cannot open '%s' file\n", again.c_str()));
        })) {
        if (r < 0) ui_notify("- A download runs already -");
        return;
    }
    char* p = strdup(path);
    if (load(p, 0)) {
        rewind_clear();  // the states of the last medium do not rewind into this one
        titlebar(p);
        set_text(&ZX_MEDIA, p);
    } else if (is_folder(p)) {
        on_cmd((int)cmd_key("SCAN"), p);
    } else {
        alert(va("cannot open '%s' file\n", p));
    }
    free(p);
}

bool write_readme(const char* program, const char* path) {
    std::string text = "Orbelune v1.16\n";
    text += "https://orbelune.example.org\n\n";
    text += va("%s [options] [file]\n", program ? program : "orbelune");
    for (int i = 0; i < COMMAND_COUNT; i++) {
        char name[64] = {0}, desc[256] = {0}, values[256] = {0};
        int n = sscanf(commands[i][1], "%63[^:]:%255[^\n]\n%255[^\n]", name, desc, values);
        const char* opt = name;
        while (*opt == ' ') opt++;
        char lower[64];
        snprintf(lower, sizeof lower, "%s", opt);
        for (char* c = lower; *c; c++)
            if (*c >= 'A' && *c <= 'Z') *c += 32;
        if (n >= 3) text += va("  --%-6s  %s (%s)\n", va("%s=X", lower), desc, values);
        else text += va("  --%-6s  %s\n", lower, desc);
    }
    // Options that are not toolbar commands.
    text += "  --symbols=FILE  Load debugger symbols (NAME = $ADDR, NAME: EQU ADDR, z88dk/sjasmplus maps)\n";
    return writefile(path, text.data(), text.size());
}

void apply_set_options(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (strncasecmp(argv[i], "--set=", 6)) continue;
        std::string nv = argv[i] + 6;
        size_t eq = nv.find('=');
        if (eq == std::string::npos || eq == 0 || !setting_set_for_run(nv.substr(0, eq).c_str(), nv.c_str() + eq + 1))
            printfx("bad --set \"%s\"\n", nv.c_str());
    }
}

void run_command_line(int argc, char** argv) {
    if (flag("-h") || flag("--help") || flag("-v") || flag("--version")) {
        if (write_readme(argc > 0 ? argv[0] : nullptr, "README.txt")) {
            size_t len = 0;
            char* text = readfile("README.txt", &len);
            if (text) {
                putx(text);
                alert(text);
                free(text);
            }
        }
    }
    for (int i = 1; i < argc; i++)
        if (argv[i][0] != '-') open_path(argv[i]);
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] != '-' || !strncasecmp(argv[i], "--set=", 6)) continue;  // taken at start-up
        const char* eq = strchr(argv[i], '=');
        const char* value = eq ? eq + 1 : "";  // this option's own value: one given twice runs twice
        const char* s = argv[i];
        while (*s == '-') s++;
        char key[5] = {0};
        for (int k = 0; k < 4 && s[k] && s + k != eq; k++) key[k] = (s[k] >= 'a' && s[k] <= 'z') ? s[k] - 32 : s[k];
        queue_cmd((int)cmd_key(key), value);  // every option runs, in the order given
    }
}

// ---- the status line ----------------------------------------------------------------

static uint8_t screen_copy[6912];
static int rps_count;
static double rps_time;

static void count_refresh(void) {
    const uint8_t* scr = memory_screen();
    // Counts passes whose 6912 screen bytes (6144 of bitmap, 768 of attributes) differ from the
    // last look, so a still picture gives 0 however fast the loop runs.
    if (memcmp(scr, screen_copy, sizeof screen_copy)) rps_count++;
    memcpy(screen_copy, scr, sizeof screen_copy);
    rps_time += dt;
    if (rps_time >= 1.0) {
        ZX_RPS = (float)rps_count;
        rps_count = 0;
        // Keeps the fraction, so 1.25 s leaves 0.25 for the next interval and the rate doesn't
        // drift.
        rps_time -= (int)rps_time;
    }
}

static void build_status(void) {
    count_refresh();
    int rom_number = ((page2a & 5) == 4 ? 2 : 0) | ((page128 >> 4) & 1);
    std::string s = va("%02d/", (int)ZX_RPS);
    s += va("%5.2ffps%s%3d\f\f\f\fmem%s%d%d%d%d ", ZX_FPS, runahead_ran ? "!" : "", ZX, rom_patches ? "!" : "",
            rom_number, (page128 & 8) ? 7 : 5, 2, page128 & 7);
    s += "      ";
    s += va("%02X%c%02X %04X ", page128, (page128 & 0x20) ? '!' : ' ', page2a, cpu.PC);
    // One hex digit for each voice; negative loop counts and those above 15 show as f.
    for (const voice_t& v : voice) s += va("%x", v.loops < 0 || v.loops > 15 ? 15 : v.loops);
    char sign, kind;
    if (flash_tap_active()) {
        sign = TAP_pof < TAP_eof ? '+' : ' ';
        kind = 'U';
    } else {
        sign = voc_len <= 100 ? ' ' : (mic == 0 ? '+' : '-');
        // The position may lie outside the tape, so it is checked before the kind is read.
        kind = (voc_pos >= 0 && voc_pos < voc_len) ? voc[voc_pos].kind : ' ';
        if (kind >= 'a' && kind <= 'z') kind -= 32;
    }
    s += va(" %c%c%d %dHz ", sign, kind, mic_on, disk_hz ? disk_hz : (int)tape_hz);
    s += va("\n%dm%02ds ", (int)(timer / 60), (int)timer % 60);
    snprintf(dev_status, sizeof dev_status, "%s", s.c_str());
}

// ---- start-up -----------------------------------------------------------------------

void startup(int argc, char** argv) {
    saved_argc = argc;
    saved_argv = argv;
    // 1. file arguments become absolute paths (the working directory changes next)
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] == '-') continue;
        char buf[4096];
        if (realpath(argv[i], buf)) argv[i] = strdup(buf);
        else argv[i] = strdup(normpath(argv[i]));
    }
    // 2. the executable's folder is the working directory
    if (const char* dir = cwdexe()) {
        if (chdir(dir) != 0) printfx("cannot enter %s\n", dir);
    }
    if (argc > 0) {
        const char* name = argv[0];
        if (const char* s = strrchr(name, '/')) name = s + 1;
        if (const char* s = strrchr(name, '\\')) name = s + 1;
        argv[0] = strdup(name);
    }
    const char* program = argc > 0 ? argv[0] : "orbelune";
    // 3-4. catalogue and attached blobs
    zxdb_init("Orbelune.db");
    if (!ZX_PLAYER) {
        for (int i = 0;; i++) {
            size_t len = 0;
            const uint8_t* blob = (const uint8_t*)embedded(i, &len);
            if (!blob) break;
            if (embedded_is_catalogue(blob, len)) zxdb_initmem(blob, len);
            else if (len) ZX_PLAYER |= 1;
        }
    }
    // 5-6. configuration
    if (!ZX_PLAYER) load_config();
    if (!ZX_PLAYER) apply_set_options(argc, argv);
    if (ZX_PLAYER) {
        ZX_PALETTE = 17, ZX_HORACE = 0, ZX_CONSOLE = 0, ZX_ULAPLUS = 0, ZX_SHADED = 0;
        ZX_RF = strstri(program, "-rf") ? 1 : 0;
        ZX_CRT = strstri(program, "-crt") ? 1 : 0;
    }
    loggers(ZX_CONSOLE);
    // 7. the window, titled with the program name without its extension
    char title[256];
    snprintf(title, sizeof title, "%s", program);
    if (char* dot = strrchr(title, '.')) *dot = 0;
    if (!app_create(title, ZX_FULLSCREEN, ZX_ZOOM)) die("cannot create app window");
    // 8. canvas, audio, machine
    canvas = tigrBitmap2(CANVAS_W, CANVAS_H, 0);
    canvas_pixels = canvas->pix;
    audio_init();
    gamepad_start("/dev/input");
    save_notify = ui_notify_done;
    alert_window = ui_alert;  // messages now go to a dialog of the window
    disk_offer_copy = offer_saved_copy;
    boot(ZX | ZX_PENTAGON, 0);
    // 9. a standalone player's game
    if (ZX_PLAYER) player_load_games(program, nullptr, 0);
    // 10. resume the last session
    if (!ZX_PLAYER) {
        titlebar(ZX_RESUME ? ZX_TITLE : nullptr);
        if (ZX_RESUME) {
            int shaded = ZX_SHADED;
            long long position = 0;
            if (ZX_MEDIA && *ZX_MEDIA)
                if (char* at = strrchr(ZX_MEDIA, '@')) {
                    position = atoll(at + 1);
                    *at = 0;
                }
            std::string media = ZX_MEDIA ? ZX_MEDIA : "";
            auto read_saved = [] {
                if (FILE* f = fopen("Orbelune.sav", "rb")) {
                    import_state(f, 1);
                    fclose(f);
                }
            };
            auto resume = [media, position, shaded, read_saved] {
                if (!media.empty()) load(media.c_str(), ZX);
                read_saved();
                tape_seeki(position);
                ZX_SHADED = shaded;
            };
            // A catalogue title no longer in the cache is fetched while the
            // saved machine runs on; once it is in, the session resumes again
            // with it (unless another medium was opened meanwhile).
            bool fetching = zxdb_fetch_first2(media.c_str(), [media, resume](bool ok) {
                if (ok && ZX_MEDIA && media == ZX_MEDIA) resume();
            }) > 0;
            if (fetching) {
                read_saved();
                ZX_SHADED = shaded;
            } else {
                resume();
            }
        }
    }
    // 11. the post shader
    app_apply_shader();
    prevx = prevy = INT_MIN;
    tigrTime();
}

// ---- one pass --------------------------------------------------------------------------

static void darken_window(void) {
    Pixel* p = app->pix;
    // Divides each colour channel by eight: 0xFF becomes 0x1F. The mask removes bits shifted in
    // from the neighbouring channel, and alpha is set again.
    for (int i = 0, n = app->w * app->h; i < n; i++) p[i] = ((p[i] >> 3) & 0x1F1F1F) | 0xFF000000;
    ui_print(app, (app->w - 96) / 2, app->h / 2, nullptr, "- P A U S E -");
}

static void read_host_input(void) {
    for (int k = 0; k < 256; k++) host_keys[k] = tigrKeyHeld(app, k) ? 1 : 0;
}

bool loop_pass(void) {
    // 1. present the previous picture, poll the host
    if (!app || tigrClosed(app)) return false;
    tigrUpdate(app);
    if (tigrClosed(app)) return false;
    passes++;
    if (passes == 2) first_frame_ns = time_ns();
    if (passes == 50) rate_start_ns = time_ns(), rate_start_pass = passes;

    // 2. pause rule
    // a file or input dialog of ours holding the focus does not pause the machine
    pause_inputs_t pin{tape_playing(), ZX_PLAYER, app->handle ? (int)(tigrFocused(app) || dialog_running()) : 0,
                       (int)tigrKeyDown(app, TK_ESCAPE), ZX_PAUSE};
    if (pause_rule(pin)) {
        if (paused == 1) darken_window();
        else sys_sleep_ns(500000000ull);
        tigrTime();
        return true;
    }

    // 3. shader parameters
    int ox = (app->w - CANVAS_W) / 2, oy = (app->h - CANVAS_H) / 2;
    tigrSetPostFX(app, (float)(ticks / 3494400.0), (float)ox, (float)oy, 0);
    tigrSetPostFX2(app, 1 + (ZX_BLOOM / 100.f) * (ZX_BLOOM / 100.f), ZX_BLUR / 100.f, 0, 0);

    // 4-5. typed character, input mapping, pointer
    key_char = tigrReadChar(app);
    read_host_input();
    debugger_panel_input(host_keys, &key_char);
    gamepad_poll();
    ui_frame_begin();
    input();
    mouse_t m;
    mouse(&m);
    zx_mouse.x = m.x, zx_mouse.y = m.y;
    zx_mouse.left = m.left, zx_mouse.middle = m.middle, zx_mouse.right = m.right;

    // 6. an overlay picture takes the keyboard
    if (do_overlay) keys_release_all();

    // 7. another player selected in the joystick dialog
    static int last_player = ZX_PLAYERNUM;
    if (ZX_PLAYERNUM != last_player) {
        last_player = ZX_PLAYERNUM;
        on_cmd((int)cmd_key("RJOY"), nullptr);
    }

    // 8. Escape and the right button
    if (tigrKeyDown_(TK_ESCAPE) || m.right) {
        // with a dialog open Escape only closes it (the right button not while over one of its buttons)
        if (num_options) {
            if (!m.right || m.cursor != 2) ui_dialog_new(nullptr);
        } else if (do_overlay) {
            do_overlay = 0;
            if (overlay) tigrClear(overlay, 0);
        } else if (!m.right) on_cmd((int)cmd_key("GAME"), nullptr);
    }

    // 9. speed
    speed_t s = speed_decide(speed_inputs_now());
    if (ZX_TURBOROM) rom_patch_turbo();
    // 10. BASIC input-mode patch
    if (ZX_KLMODE_PATCH_NEEDED && !ZX_PENTAGON) rom_patch_klmode(cpu.PC);
    // 11. FLASH at normal speed
    uint8_t old = counter++;
    if ((old & 15) == 15 && s.N) ZXFlashFlag ^= 1;

    // 12. the emulated frame
    machine_browser_shown = browser;
    if (!rewind_pass()) {
        run_frames(s.M, s.R);
        // The ring costs a state a second (see the note of the rewind ring's
        // benchmark): kept in player mode too; not across a replay or a recording.
        if (s.M && !rzx) rewind_frame();
    }
    tape_save_flush(0);

    // 13-14. compose the window
    tigrClear(app, 0xFF000000);
    if (ui) tigrClear(ui, (browser || do_overlay) ? 0x80000000 : 0);
    int dx = app->w - CANVAS_W, dy = app->h - CANVAS_H;
    ox = dx / 2, oy = dy / 2;
    if (ox != prevx || oy != prevy) app_resize();
    tigrBlit(app, canvas, ox, oy, 0, 0, CANVAS_W, CANVAS_H);
    prevx = ox, prevy = oy;
    off[0] = -ox, off[1] = -oy;
    canvas_ox = ox, canvas_oy = oy;

    // 15. ultrawide border
    if (ZX_ULAPLUS > 1) {
        if (dx > 1)
            for (int r = 0; r < CANVAS_H; r++) {
                int y = oy + r;
                if (y < 0 || y >= app->h) continue;
                Pixel* row = app->pix + (size_t)y * app->w;
                Pixel left = canvas->pix[r * CANVAS_W], right = canvas->pix[r * CANVAS_W + CANVAS_W - 1];
                for (int x = 0; x < ox; x++) row[x] = left;
                for (int x = ox + CANVAS_W; x < app->w; x++) row[x] = right;
            }
        if (dy > 1 && oy + 302 >= 0 && oy + 302 < app->h) {
            Pixel* row = app->pix + (size_t)(oy + 302) * app->w;
            for (int x = 0; x < app->w; x++) row[x] = canvas->pix[302 * CANVAS_W];
        }
    }

    // 16. game browser
    if (const char* sel = game_browser(ZX_BROWSER)) {
        char* choice = strdup(sel);
        browser = 0;
        machine_browser_shown = 0;  // the loader's start-up typing must reach the keyboard
        int model = tigrKeyHeld_(TK_SHIFT) ? (ZX < 128 ? 128 : 48) : 0;
        dbg_settle();  // a frame the debugger holds ends before the machine changes
        bool next_part = ZX_TITLE && strcmp(choice, ZX_TITLE) && are_sequential_urls(choice, ZX_TITLE);
        load_should_clear = !(strstri(choice, ".pok") || next_part);
        if (load(choice, model)) {
            titlebar(choice);
            set_text(&ZX_MEDIA, choice);
            memset(host_keys, 0, sizeof host_keys);
            memset(keyboard(), 0, sizeof(key_history_t));
        }
        free(choice);
    }

    // 17. pacing
    pace(s);
    if (ZX_PLAYER) return alive != 0;

    // 18. statistics
    static int frames;
    static double elapsed;
    frames++;
    elapsed += dt;
    if (elapsed >= 1.0) {
        ZX_FPS = (float)(frames / elapsed);
        frames = 0;
        elapsed = 0;
    }
    if (tape_playing()) timer += dt;

    // 19. status line, pointer shape
    if (ZX_DEBUG && !browser) build_status();
    else dev_status[0] = 0;
    if (!browser) mouse_cursor(ZX_MOUSE == 2 ? 4 : 1);

    // 20. palette editor
    if (ZX_PALETTE_PREVIEW) {
        if (draw_palette(app, ZXPalettes[ZX_PALETTE], ZXPaletteNames[ZX_PALETTE])) palette_use(ZX_PALETTE, 1);
    }

    // 21. overlay, recorder
    gui(dev_status);
    rec(ZX_PRINTUI ? app : canvas);

    // 22. dropped files, the command line, the date
    int dropx = 0, dropy = 0;
    if (const char** drops = tigrDropFiles(app, &dropx, &dropy)) {
        for (int i = 0; drops[i]; i++) {
            char* p = strdup(drops[i]);
            size_t n = strlen(p);
            while (n && (p[n - 1] == '\r' || p[n - 1] == '\n')) p[--n] = 0;
            // ZXDB's dump becomes the catalogue, on a thread of its own
            if (zxdb_import_is_dump(p)) {
                if (!zxdb_import_start(p)) ui_notify("- A catalogue import runs already -");
            } else if (!debugger_symbols_drop(p)) {
                dbg_settle();
                open_path(p);
            }
            free(p);
        }
    }
    bool installed = false;
    if (const char* imported = zxdb_import_poll(&installed)) {
        ui_notify(va("- %s -", imported));
        if (installed) {
            ZX_BROWSER = 1;  // the browser opens on the new catalogue
            filters_event |= 2;
        }
    }
    // a catalogue file fetched in the background: its command goes on
    if (!cmdkey && zxdb_fetch_ended()) {
        dbg_settle();  // commands see a machine between frames
        zxdb_fetch_frame();
    }
    if (first_pass) {
        first_pass = 0;
        run_command_line(saved_argc, saved_argv);
        time_t t = time(nullptr);
        struct tm lt;
        if (localtime_r(&t, &lt) && lt.tm_mon == 1 && lt.tm_mday == 1) ui_mirror_bak = 1;
    }

    // 23. the pending command
    ZX_FULLSCREEN = app->handle ? (tigrWindowFlags(app) & TIGR_FULLSCREEN) != 0 : ZX_FULLSCREEN;
    if (command_waiting()) dbg_settle();  // commands see a machine between frames
    dispatch_pending();
    return alive != 0;
}

// ---- exit -------------------------------------------------------------------------------

void shutdown_app(void) {
    alert_window = nullptr;  // no more frames: a message from here on needs xmessage
    dbg_settle();  // the state file holds a machine between frames
    rzx_record_stop();
    if (rate_start_ns) {
        double secs = (time_ns() - rate_start_ns) / 1e9;
        printfx("first frame after %.1f ms; %llu passes in %.3f s: %.3f Hz (target %.3f Hz)\n", first_frame_ns / 1e6,
                (unsigned long long)(passes - rate_start_pass), secs, secs > 0 ? (passes - rate_start_pass) / secs : 0,
                pace_target());
    } else if (first_frame_ns) {
        // a short run: too few passes for a rate
        printfx("first frame after %.1f ms; %llu passes\n", first_frame_ns / 1e6, (unsigned long long)passes);
    }
    // What the program saved to tape, and the changes of the disks in the drives, are kept.
    tape_save_flush(1);
    disk_keep_all();
    if (!ZX_PLAYER) {
        // the old state file stays until the new one is complete
        bool ok = false;
        if (FILE* f = fopen("Orbelune.sav.tmp", "wb")) {
            ok = export_state(f) != 0;
            ok = (fclose(f) == 0) && ok;
            if (ok) ok = rename("Orbelune.sav.tmp", "Orbelune.sav") == 0;
            if (!ok) remove("Orbelune.sav.tmp");
        }
        if (!ok) alert("Error exporting state");
        ZX |= ZX_PENTAGON;
        if (ZX_MEDIA && *ZX_MEDIA) {
            media_seek = voc_pos;
            // a position left from an earlier run is replaced, not stacked
            std::string media = ZX_MEDIA;
            size_t at = media.rfind('@');
            if (at != std::string::npos && at + 1 < media.size() &&
                media.find_first_not_of("0123456789", at + 1) == std::string::npos)
                media.resize(at);
            set_text(&ZX_MEDIA, va("%s@%llu", media.c_str(), (unsigned long long)media_seek));
        }
        save_config();
    }
    save_wait();  // the files queued for the background writer, a recording among them
    audio_quit();
    gamepad_stop();
    tigrFree(app);
    app = nullptr;
}

// ---- quitting by signal --------------------------------------------------------------

// SIGTERM (logout, shutdown, kill), SIGINT (Ctrl+C in the terminal) and SIGHUP
// end the loop at the next pass and the program shuts down as on a normal
// quit. The handlers are taken back after the first signal, so a second one
// ends a program that hangs on its way out.
static volatile sig_atomic_t quit_signal;

static void on_quit_signal(int sig) { quit_signal = sig; }

void quit_signals_install(void) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

int orbelune_main(int argc, char** argv) {
    time_ns();  // the clock's start point: program start
    quit_signals_install();
    startup(argc, argv);
    while (alive && !quit_signal && loop_pass()) {
    }
    if (quit_signal) printfx("quitting on signal %d\n", (int)quit_signal);
    shutdown_app();
    return 0;
}
