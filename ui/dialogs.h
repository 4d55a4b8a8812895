// Native dialogs through the desktop's dialog tools (zenity, else kdialog):
// open file, save file, select folder, colour chooser and a one-line prompt.
// Every text goes to the tool as its own argument; a cancelled dialog, or no
// tool at all, gives null (false for the colour chooser).
#pragma once
#include "ui/window.h"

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
