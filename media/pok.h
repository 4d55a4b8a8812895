// POK cheat files: named trainers, each a list of memory pokes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>

// One trainer of the last POK file read: its menu label and its poke list in
// the form the POKE command takes (":bank,address,value,old" groups, at most
// 255 characters; longer lists are cut after the last whole poke).
struct pok_trainer {
    char name[256];
    char list[256];
};
enum { POK_MAX_TRAINERS = 256 };
extern pok_trainer pok_trainers[POK_MAX_TRAINERS];
extern int pok_count;

// Parses a POK file and opens the "-Select Cheat-" menu; 1 on success.
int pok_load(const uint8_t* bytes, size_t len);
// Applies a poke list to the running machine, in order. A poke whose value
// is 256 asks for the value (pok_ask_hook): it and the pokes after it are
// applied when the dialog closes; without the hook, or when it asks nothing,
// that poke is skipped.
void pok_apply(const char* list);
// Asks for one line beside the running machine and returns at once (true
// when it asks): `done` gets the answer, or null when cancelled, once the
// dialog closes. The desktop's dialogs above (ui/dialogs.h prompt_then).
extern bool (*pok_ask_hook)(const char* title, const char* text, const char* def,
                            std::function<void(const char*)> done);
// Shows the menu of pok_trainers: the overlay UI above; null, no menu.
extern void (*pok_menu_hook)(void);
