// Game-menu translation: common Spanish and Italian menu words in the running
// game's memory are overwritten, in place, by English words padded with spaces.
#pragma once
#include <cstddef>
#include <cstdint>

// Pairs (foreign word, English word), upper case, Latin-1.
enum { ANY2EN_COUNT = 54, IT2EN_COUNT = 26, ES2EN_COUNT = 28 };
extern const char* const any2en[ANY2EN_COUNT][2];
extern const char* const it2en[IT2EN_COUNT][2];
extern const char* const es2en[ES2EN_COUNT][2];

// The language code "en" packed as a number.
enum { LANGUAGE_EN = 0x656E };

// Patches memory with every pair of any2en, last to first, each as written and
// with bit 7 set on the last byte of both words; returns the number of
// replacements. The language does not change the result.
int translate(uint8_t* memory, size_t size, int language = LANGUAGE_EN);
// The same over another pair table (a pair whose English word is longer than
// its foreign word is reported and skipped).
int translate_pairs(uint8_t* memory, size_t size, const char* const (*pairs)[2], int count);
