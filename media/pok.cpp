// POK cheat files. Format: "N name" starts a trainer, "M bank addr value old"
// adds a poke, "Z ..." adds the trainer's last poke, "Y" ends the file.
#include "media/pok.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "app/util.h"
#include "machine/memory.h"

pok_trainer pok_trainers[POK_MAX_TRAINERS];
int pok_count;
void (*pok_menu_hook)(void);

// Reads up to four decimal numbers separated by blanks; returns how many.
static int read_numbers(const char* s, const char* end, long out[4]) {
    int n = 0;
    while (n < 4) {
        while (s < end && (*s == ' ' || *s == '\t')) ++s;
        if (s >= end) break;
        bool neg = false;
        if (*s == '-' || *s == '+') neg = *s++ == '-';
        if (s >= end || !isdigit((unsigned char)*s)) break;
        long v = 0;
        while (s < end && isdigit((unsigned char)*s)) {
            if (v < 100000000) v = v * 10 + (*s - '0');
            ++s;
        }
        out[n++] = neg ? -v : v;
    }
    return n;
}

int pok_load(const uint8_t* bytes, size_t len) {
    if (!bytes || len == 0 || bytes[0] != 'N') return 0;
    const char* p = (const char*)bytes;
    const char* end = p + len;
    int count = 0;
    char name[256] = "", list[256] = "";
    bool pending = false, full = false;
    // Parsed aside: a file refused part way keeps the trainers of the last one.
    static pok_trainer parsed[POK_MAX_TRAINERS];
    auto flush = [&]() {
        if (pending && name[0] && count < POK_MAX_TRAINERS) {
            snprintf(parsed[count].name, sizeof parsed[count].name, "%s", name);
            snprintf(parsed[count].list, sizeof parsed[count].list, "%s", list);
            ++count;
        }
        pending = false;
    };
    while (p < end) {
        const char* eol = p;
        while (eol < end && *eol != '\r' && *eol != '\n') ++eol;
        char kind = *p;
        if (kind == 'N') {
            flush();
            size_t n = (size_t)(eol - p - 1);
            if (n > 255) n = 255;
            memcpy(name, p + 1, n);
            name[n] = 0;
            list[0] = 0;
            pending = true;
            full = false;
        } else if (kind == 'M' || kind == 'Z') {
            long v[4];
            if (read_numbers(p + 1, eol, v) < 4) break;
            char group[64];
            int g = snprintf(group, sizeof group, ":%ld,%ld,%ld,%ld", v[0], v[1], v[2], v[3]);
            size_t used = strlen(list);
            // The list keeps whole pokes only: one that does not fit, and all
            // after it, are dropped.
            if (!full && used + (size_t)g <= 255) memcpy(list + used, group, (size_t)g + 1);
            else full = true;
            if (v[2] == 256) name[0] = 0;
        } else if (kind == 'Y') {
            flush();
            memcpy(pok_trainers, parsed, sizeof(pok_trainer) * (size_t)count);
            pok_count = count;
            if (pok_menu_hook) pok_menu_hook();
            return 1;
        } else {
            break;
        }
        p = eol;
        while (p < end && (*p == '\r' || *p == '\n')) ++p;
    }
    putx(".pok error");
    return 0;
}

bool (*pok_ask_hook)(const char* title, const char* text, const char* def, std::function<void(const char*)> done);

static void poke(int bank, int addr, int value) {
    if (!mem) return;
    if (bank & 8) {
        uint16_t a = (uint16_t)addr;
        MEMw[a >> 14][a & 0x3FFF] = (uint8_t)value;
    } else {
        mem[(bank & 7) * 0x4000 + (addr & 0x3FFF)] = (uint8_t)value;
    }
}

// Applies the pokes of `p` in order up to one whose value is asked; that one
// and the rest follow when its dialog closes (a cancelled or refused dialog
// skips it).
static void apply_from(const char* p) {
    while (*p) {
        while (*p && !isdigit((unsigned char)*p)) ++p;
        if (!*p) break;
        int bank, addr, value, old;
        const char* next = strchr(p, ':');
        std::string rest = next ? next + 1 : "";
        if (sscanf(p, "%d,%d,%d,%d", &bank, &addr, &value, &old) == 4) {
            if (value != 256) {
                poke(bank, addr, value);
            } else if (pok_ask_hook &&
                       pok_ask_hook("Enter value", "Enter value", va("%d", old), [bank, addr, rest](const char* typed) {
                           if (typed) poke(bank, addr, atoi(typed));
                           apply_from(rest.c_str());
                       })) {
                return;
            }
        }
        if (!next) break;
        p = next + 1;
    }
}

void pok_apply(const char* list) {
    if (!list || !mem) return;
    apply_from(list);
}
