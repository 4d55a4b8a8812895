// The catalogue at its real size: a synthetic "Orbelune.db" of 60,000 titles
// (gzip, as shipped) is decompressed and indexed, then file names are turned
// into keys and looked up. Prints both times; ratio is the budget (0.5 s for
// loading, 1 ms for a search) over the time taken.
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "app/util.h"
#include "library/zxdb.h"

// Builds a pipe-separated catalogue text in memory, compresses it and hands it to zxdb_initmem,
// then times 2000 zxdb_search calls one by one. title() depends on the record number alone, so the
// search names are rebuilt from numbers and no list of titles is kept. Making the text and
// compressing it stay outside the timed spans. A failed load ends the run with 1, while slow times
// or missed names change only the printed figures.
static std::string gzip(const std::string& data) {
    z_stream z{};
    // Window bits of 31 mean a 32 KB window (15) plus 16 for a gzip wrapper instead of a zlib one.
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    gz_header h{};
    h.name = (Bytef*)"Orbelune.db";
    deflateSetHeader(&z, &h);
    // Sized after the header is set, so that one deflate call with Z_FINISH can write the whole
    // stream.
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef*)&out[0];
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Titles from a few syllables, so that buckets fill unevenly as real ones do.
static std::string title(unsigned i) {
    static const char* const parts[] = {"Moon", "Star", "Lunar", "Dizzy", "Knight", "Manic", "Jet", "Set", "Base",
                                        "Drift", "Lore", "Willy", "Attack", "Quest", "Zone", "Run", "Force",
                                        "Tower", "Sabre", "Wulf", "Atic", "Atac", "Chase", "Head"};
    unsigned n = sizeof parts / sizeof parts[0];
    std::string t = parts[i % n];
    t += " ";
    t += parts[(i / n) % n];
    if (i % 7 == 0) t += " II";
    if (i % 11 == 0) t.insert(0, "The ");
    t += ' ';
    t += std::to_string(i / (n * n));
    return t;
}

int main() {
    const unsigned records = 60000;
    std::string text;
    for (unsigned i = 1; i <= records; ++i) {
        std::string t = title(i);
        text += std::to_string(i) + "|" + std::to_string(1982 + i % 30) + "|" + t + "|" +
                (i % 5 == 0 ? "Alias " + std::to_string(i) : "") + "|Publisher " + std::to_string(i % 300) +
                "|1,ZX-Spectrum 48K|" + std::to_string(i % 10) + "|12Arcade: Action|tag\n";
        text += "@CCoder " + std::to_string(i % 1000) + "\n@MMusician\n";
        std::string file = t;
        for (char& c : file)
            if (c == ' ') c = '_';
        text += "/pub/sinclair/games/x/" + file + ".tzx.zip|0|8|Tape image|TZX\n";
        text += "/pub/sinclair/screens/load/x/scr/" + file + ".scr|0|1|Loading screen|SCR\n";
        text += "/pub/sinclair/games-info/x/" + file + ".pdf|0|28|Instructions|PDF\n";
    }
    std::string gz = gzip(text);
    printf("catalogue: %u records, %zu bytes of text, %zu bytes gzip\n", records, text.size(), gz.size());

    uint64_t t0 = time_ns();
    if (!zxdb_initmem(gz.data(), gz.size())) {
        fprintf(stderr, "the catalogue did not load\n");
        return 1;
    }
    double load_s = double(time_ns() - t0) / 1e9;
    printf("load+index: %.3f s for %d keys (ratio=%.2f against 0.5 s)\n", load_s, zxdb_count(), 0.5 / load_s);

    // File names as users drop them; each search runs both passes as needed.
    std::vector<std::string> names;
    for (unsigned i = 1; i <= 2000; ++i) {
        // 7919 shares no factor with 60000, so the 2000 numbers are scattered without repeats; i =
        // 1 gives 7920, i = 2000 gives 58001.
        unsigned k = (i * 7919u) % records + 1;
        std::string t = title(k);
        switch (i % 4) {
        case 0: names.push_back(t + " (1984)(Publisher).tzx"); break;
        case 1: names.push_back("/home/user/games/" + t + ".tap.zip"); break;
        case 2: names.push_back(t + " - Side 1.tzx"); break;
        default: names.push_back("Nothing Like " + std::to_string(i) + ".z80"); break;
        }
    }
    int found = 0;
    double kind_ms[4] = {0, 0, 0, 0};
    uint64_t t1 = time_ns();
    for (size_t i = 0; i < names.size(); ++i) {
        uint64_t s = time_ns();
        record_view v{};
        if (zxdb_search(&v, names[i].c_str(), false)) found++;
        zxdb_free(&v);
        // names[i] was made with the counter at i + 1, so this index matches the switch case that
        // built it; names[0] is a path name, kind 1. The span includes zxdb_free.
        kind_ms[(i + 1) % 4] += double(time_ns() - s) / 1e6;
    }
    double search_ms = double(time_ns() - t1) / 1e6 / double(names.size());
    printf("file-name search: %.4f ms each over %zu names, %d found (ratio=%.2f against 1 ms)\n", search_ms,
           names.size(), found, 1.0 / search_ms);
    // The four cases take turns, so each kind has 500 of the 2000 names.
    double per = double(names.size()) / 4;
    printf("  by kind: with year and publisher %.4f ms, path and two extensions %.4f ms, side %.4f ms, "
           "not in the catalogue %.4f ms\n",
           kind_ms[0] / per, kind_ms[1] / per, kind_ms[2] / per, kind_ms[3] / per);
    return 0;
}
