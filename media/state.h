// Machine states: the portable state file ("Orbelune.sav") and the eleven
// in-memory quick-save slots (0-9 for the user, 10 for run-ahead).
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <vector>

// After a snapshot or a state file set the machine's registers (or a state
// was written): tells the debugger above, titled by what happened; null, no
// debugger.
extern void (*regs_replaced_hook)(const char* title);
void regs_replaced(const char* title);

// Model code when every write succeeded, 0 otherwise.
int export_state(FILE* file);
// Model code when the file was read without error, 0 otherwise (a file of
// another format is refused before anything changes).
int import_state(FILE* file, int boot_arg);

struct quicksave_t;
enum { QUICKSAVE_SLOTS = 11 };
// The slot record, or null for a slot above 10.
quicksave_t* quicksave(unsigned slot);
// The slot record, or null; an empty slot or one above 10 changes nothing.
quicksave_t* quickload(unsigned slot);
// Exchanges the contents of two slots (the deck moves its saves down).
void quicksave_swap(unsigned a, unsigned b);
// Model saved in a slot (0 = empty).
int quicksave_model(unsigned slot);
// A slot as one zlib-compressed block (empty for an empty slot), and back:
// false, the slot unchanged, when the block is not one of these.
std::vector<uint8_t> quicksave_pack(unsigned slot);
bool quicksave_unpack(unsigned slot, const std::vector<uint8_t>& packed);
