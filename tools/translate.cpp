// Game-menu translation.
#include "tools/translate.h"

#include <cstring>

#include "app/util.h"

// Overwrites Spanish and Italian menu words in a block of memory with English ones of the same
// byte length. translate hands this combined table to translate_pairs, which walks it backwards
// and lets patch do the search and replacement for each pair. The order of the rows therefore
// matters: a word that begins a longer one must stand before it, as "TASTI" does before
// "TASTIERA", and of the two "GIOCA" rows "PLAY" is tried before "GAME". An English word may not
// be longer than the foreign one, hence short forms such as "DWN" for "GIU".
const char* const any2en[ANY2EN_COUNT][2] = {
    {"ABAJO", "DOWN"},         {"ABORTA", "ABORT"},     {"ABORTAR", "ABORT"},
    {"ANNULLA", "ABORT"},      {"ARRIBA", "UP"},        {"BOMBA", "BOMB"},
    {"BOMBA", "BOMB"},         {"COGER", "PICK"},       {"COMENZAR", "START"},
    {"CONTROLES", "CONTROLS"}, {"CONTROLLI", "CONTROLS"}, {"CURSORES", "CURSOR"},
    {"CURSORI", "CURSOR"},     {"DEFINIR", "DEFINE"},   {"DEFINISCI", "DEFINE"},
    {"DERECHA", "RIGHT"},      {"DESTRA", "RIGHT"},     {"DISPARO", "FIRE"},
    {"EMPEZAR", "START"},      {"FUEGO", "FIRE"},       {"FUOCO", "FIRE"},
    {"GIOCA", "GAME"},         {"GIOCA", "PLAY"},       {"GIU", "DWN"},
    {"INIZIA", "START"},       {"INSTRUCCIONES", "INSTRUCTIONS"}, {"ISTRUZIONI", "TUTORIAL"},
    {"IZQUIERDA", "LEFT"},     {"JUEGO", "GAME"},       {"JUGAR", "PLAY"},
    {"PAUSA", "PAUSE"},        {"PAUSA", "PAUSE"},      {"PREMI UN TASO", "PRESS ANY KEY"},
    {"PULSA UNA TECLA", "PRESS ANY KEY"}, {"RACCOGLI", "PICK"}, {"REDEFINIR", "DEFINE"},
    {"REINICIA", "RESET"},     {"REINICIAR", "RESET"},  {"RIDEFINISCI", "DEFINE"},
    {"RIPARTI", "RESET"},      {"SALTA", "JUMP"},       {"SALTAR", "JUMP"},
    {"SALTO", "JUMP"},         {"SALTO", "JUMP"},       {"SINISTRA", "LEFT"},
    {"SPARO", "FIRE"},         {"SU", "UP"},            {"TASTI", "KEYS"},
    {"TASTIERA", "KEYBOARD"},  {"TECLADO", "KEYPAD"},   {"TECLAS", "KEYS"},
    {"USA", "USE"},            {"VIDAS", "LIFES"},      {"VITE", "LIFE"},
};

// The Italian pairs of any2en, in its order (of each doubled word the second).
const char* const it2en[IT2EN_COUNT][2] = {
    {"ANNULLA", "ABORT"},   {"BOMBA", "BOMB"},        {"CONTROLLI", "CONTROLS"}, {"CURSORI", "CURSOR"},
    {"DEFINISCI", "DEFINE"}, {"DESTRA", "RIGHT"},     {"FUOCO", "FIRE"},         {"GIOCA", "GAME"},
    {"GIOCA", "PLAY"},      {"GIU", "DWN"},           {"INIZIA", "START"},       {"ISTRUZIONI", "TUTORIAL"},
    {"PAUSA", "PAUSE"},     {"PREMI UN TASO", "PRESS ANY KEY"}, {"RACCOGLI", "PICK"}, {"RIDEFINISCI", "DEFINE"},
    {"RIPARTI", "RESET"},   {"SALTA", "JUMP"},        {"SALTO", "JUMP"},         {"SINISTRA", "LEFT"},
    {"SPARO", "FIRE"},      {"SU", "UP"},             {"TASTI", "KEYS"},         {"TASTIERA", "KEYBOARD"},
    {"USA", "USE"},         {"VITE", "LIFE"},
};

// The Spanish pairs of any2en, in its order (of each doubled word the first).
const char* const es2en[ES2EN_COUNT][2] = {
    {"ABAJO", "DOWN"},       {"ABORTA", "ABORT"},     {"ABORTAR", "ABORT"},      {"ARRIBA", "UP"},
    {"BOMBA", "BOMB"},       {"COGER", "PICK"},       {"COMENZAR", "START"},     {"CONTROLES", "CONTROLS"},
    {"CURSORES", "CURSOR"},  {"DEFINIR", "DEFINE"},   {"DERECHA", "RIGHT"},      {"DISPARO", "FIRE"},
    {"EMPEZAR", "START"},    {"FUEGO", "FIRE"},       {"INSTRUCCIONES", "INSTRUCTIONS"}, {"IZQUIERDA", "LEFT"},
    {"JUEGO", "GAME"},       {"JUGAR", "PLAY"},       {"PAUSA", "PAUSE"},        {"PULSA UNA TECLA", "PRESS ANY KEY"},
    {"REDEFINIR", "DEFINE"}, {"REINICIA", "RESET"},   {"REINICIAR", "RESET"},    {"SALTAR", "JUMP"},
    {"SALTO", "JUMP"},       {"TECLADO", "KEYPAD"},   {"TECLAS", "KEYS"},        {"VIDAS", "LIFES"},
};

// Makes two passes per pair, one for plain text and one for text whose last byte has bit 7 set,
// and returns the sum of what patch reported for both. Missing memory, a zero size or a missing
// table gives 0 without any log line.
int translate_pairs(uint8_t* memory, size_t size, const char* const (*pairs)[2], int count) {
    if (!memory || !size || !pairs) return 0;
    uint8_t* end = memory + size;
    int total = 0;
    // Last to first: a word that begins a longer one ("REINICIA" of
    // "REINICIAR") comes after it.
    for (int i = count - 1; i >= 0; i--) {
        const char* foreign = pairs[i][0];
        const char* english = pairs[i][1];
        size_t n = strlen(foreign), m = strlen(english);
        // A longer word would overwrite the bytes behind the original, so the pair is reported and
        // left out while the others still run.
        if (m > n) {
            alert(va("Error: %s/%s translation length mismatch", foreign, english));
            continue;
        }
        uint8_t from[64], to[64];
        // The bound covers both buffers, since m is at most n by now. An empty word must be
        // skipped because n - 1 is used as an index below.
        if (n == 0 || n > sizeof from) continue;
        memcpy(from, foreign, n);
        memcpy(to, english, m);
        // Spaces fill the rest so that nothing in the program moves: "ABAJO" becomes "DOWN " with
        // one space, five bytes each.
        memset(to + m, ' ', n - m);
        total += patch(memory, end, from, to, n);
        // Programs often end a string with bit 7 set on its last character.
        from[n - 1] = (uint8_t)(from[n - 1] + 0x80);
        // The mark has to stay on the same byte, even when that byte is now padding. For "ABAJO"
        // the final 0x4F becomes 0xCF in the search, and the final space of "DOWN " goes from 0x20
        // to 0xA0, so the string still ends where it did.
        to[n - 1] = (uint8_t)(to[n - 1] + 0x80);
        total += patch(memory, end, from, to, n);
    }
    printfx("%d translation patch(es) found\n", total);
    return total;
}

int translate(uint8_t* memory, size_t size, int language) {
    (void)language;  // every table goes to English
    // The language tables have the same shape and could be passed here with their own counts.
    return translate_pairs(memory, size, any2en, ANY2EN_COUNT);
}
