// POK cheat files: named trainers, each a list of memory pokes.
#pragma once
#include <stddef.h>
#include <stdint.h>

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
// Applies a poke list to the running machine.
void pok_apply(const char* list);
// Shows the menu of pok_trainers: the overlay UI above; null, no menu.
extern void (*pok_menu_hook)(void);
