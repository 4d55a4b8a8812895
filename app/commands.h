// The command dispatcher: every user action that is not plain emulated input
// arrives as one pending command, a key of up to four ASCII letters packed
// big-endian ("BOOT" = 0x424F4F54) and an optional text argument.
#pragma once
#include <cstdint>

// The one pending command (0 = none) and its argument (null = none).
extern int cmdkey;
extern char* cmdarg;

// Posts a command; a later post in the same pass replaces an earlier one.
void on_cmd(int key, const char* arg);
// Queues a command behind the pending one and those queued before it (the
// command line's options): dispatch_pending takes the next one in a pass
// where nothing else is pending, so each runs, in order.
void queue_cmd(int key, const char* arg);
// Whether a command is pending or queued.
bool command_waiting(void);

// The 34 user commands: icon and "NAME:description[\nvalues]" (NAME right-
// aligned in four characters). The README, the command line and the
// function-key bindings use the same table.
enum { COMMAND_COUNT = 34 };
extern const char* commands[COMMAND_COUNT][2];

// Packs up to four characters (leading spaces skipped) into a command key.
uint32_t cmd_key(const char* name);

// Takes and clears the pending command, else the first queued one, and
// executes it.
void dispatch_pending(void);
// Executes one command.
void dispatch(int key, const char* arg);

// The model list of "MODE" and the next entry after the current model.
int mode_next(int current);
// The TV mode cycle's remembered mode (-1 until first used).
extern int tv_mode;

// Makes each interface bit unique across the five players (the lowest player
// holding it keeps it); returns, per bit index 0-5 of the order Fuller,
// Kempston, Kempston B, Cursor, Interface II 1, Interface II 2, the highest
// player the dialog offers it to (4 when nobody holds it).
void joy_unique(int owner[6]);
