// The desktop program's start-up, its single loop (one pass = one host frame)
// and the exit sequence.
#pragma once
#include <cstdint>

struct Bitmap;

// ---- shell state ----
extern Bitmap* canvas;      // the 384 x 303 emulator picture
extern int alive;           // cleared by "QUIT"
extern uint8_t browser;     // the game browser is shown (the machine does not run)
extern float dt;            // seconds the last pass took (pacing)
extern float ZX_FPS, ZX_RPS;
extern double timer;        // seconds a tape has been playing
extern int paused;          // consecutive passes the pause rule held
extern int paused_player;   // Escape's pause toggle in player mode
extern uint8_t counter;     // pass counter for the FLASH phase
extern int disk_hz;         // disk activity seen by the fast-forward decision
extern char dev_status[256];
extern int prevx, prevy;
extern int off[2];
extern int runahead_ran;    // run-ahead ran in this pass

// ---- the fast-forward decision ----
struct speed_t {
    int M;  // the machine runs
    int N;  // normal speed (paced, FLASH by pass count)
    int R;  // run-ahead frames
};
struct speed_inputs_t {
    int disk;          // D: disk activity
    int loader;        // L: PC in the ROM loader or the tape loader is busy
    int tape_long;     // T: more tape to feed (flash-load TAP before its end, or > 100 pulses)
    int tape_playing;
    int tape_stop_next;  // the next tape element is a stop ('o')
    int fastcpu, fasttape, player, rshift, browser, runahead;
};
speed_t speed_decide(const speed_inputs_t& in);
// The inputs as the machine, tape, disks and keyboard are now.
speed_inputs_t speed_inputs_now(void);
// Disk activity D of the current model.
int disk_activity(void);

// ---- the pause rule ----
struct pause_inputs_t {
    int tape_playing, player, focused, escape_pressed, pause_setting;
};
// Updates paused / paused_player; true when the pass is paused.
bool pause_rule(const pause_inputs_t& in);

// ---- pacing ----
// Frames per second the loop paces to (0 = unpaced target).
double pace_target(void);
bool pace_wanted(const speed_t& s);

// ---- one emulated frame with run-ahead ----
void run_frames(int M, int R);

// ---- start-up, loop, exit ----
void startup(int argc, char** argv);
bool loop_pass(void);   // false when the loop ends
void shutdown_app(void);
int orbelune_main(int argc, char** argv);
// SIGTERM, SIGINT and SIGHUP end the loop and the program quits as usual.
void quit_signals_install(void);

// The command line (first pass): "--help" writes README.txt; files load; the
// last option becomes the pending command.
void run_command_line(int argc, char** argv);
// "--set=NAME=VALUE" options: applied at start-up, after the configuration
// file, for this run only (the file keeps what it held, unless the user
// changes the setting in the window).
void apply_set_options(int argc, char** argv);
bool write_readme(const char* program, const char* path);
// A path given or dropped: load it, or scan a folder, or tell the user.
void open_path(const char* path);
