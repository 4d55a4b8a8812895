// Native dialogs through the desktop's dialog tools (zenity, else kdialog):
// open file, save file, select folder, colour chooser and a one-line prompt.
// Every text goes to the tool as its own argument; a cancelled dialog, or no
// tool at all, gives null (false for the colour chooser).
#pragma once
#include "ui/window.h"

#include <functional>

// Results are temporary strings (see va): copy them to keep them.
const char* app_loadfile(const char* folder);              // "*.*", folder or the working directory
const char* app_savefile(void);                            // in the working directory
const char* app_selectfolder(const char* title, const char* folder);
bool app_choosecolor(const char* title, Pixel* colour);    // alpha is kept
// One line of text (at most 255 characters); the program installs it as
// app/util.h's prompt_hook.
const char* dialog_prompt(const char* title, const char* text, const char* def);

// The tool the dialogs use: "zenity", "kdialog" or null. Exposed for tests.
const char* dialog_tool(void);

// The same dialogs run beside the main loop: the tool is started as a child
// process and the call returns at once; dialogs_poll, once a frame, takes
// the answer when the tool has ended and calls done with it (null when it
// was cancelled). One dialog at a time: while one is open, or when no tool
// is installed, nothing starts (the user is told) and the result is false.
using dialog_done = std::function<void(const char* result)>;
bool app_loadfile_then(const char* folder, dialog_done done);
bool app_savefile_then(dialog_done done);
bool app_selectfolder_then(const char* title, const char* folder, dialog_done done);
bool prompt_then(const char* title, const char* text, const char* def, dialog_done done);
bool app_choosecolor_then(const char* title, Pixel colour, std::function<void(bool, Pixel)> done);
bool dialogs_poll(void);     // true in the frame an answer was taken
bool dialog_running(void);
