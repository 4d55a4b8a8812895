// The game browser's costs: scanning a folder of 10,000 files; the catalogue
// grid of 144 thumbnails while 500 loading screens arrive from a local web
// archive (the longest frame shows whether the page ever waits for a
// worker); and the CPU time of drawing a full page once every picture is in.
// Ratios are the budgets (1 s, one 20 ms frame, 2 ms) over the time taken.
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "app/config.h"
#include "app/hooks.h"
#include "app/mainloop.h"
#include "app/util.h"
#include "library/browser.h"
#include "library/workers.h"
#include "library/zxdb.h"
#include "ui/toolkit.h"
#include "ui/window.h"
#include "../tests/library/library_fixture.h"

static double now_s(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

enum { TITLES = 500 };

int main() {
    install_hooks();  // the layers meet as in the program
    char tmpl[] = "/tmp/orbelune_bench_browser_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    if (chdir(dir.c_str())) return 1;

    // 1. a folder of 10,000 files (a tenth of them flag files)
    make_folder("many");
    for (int i = 0; i < 10000; i++) {
        const char* name = i % 10 == 9 ? va("many/game%05d.tap.db", i - 1) : va("many/game%05d.tap", i);
        writefile(name, i % 10 == 9 ? "3" : "x", 1);
    }
    double t0 = now_s(CLOCK_MONOTONIC);
    rescan("many");
    double scan = now_s(CLOCK_MONOTONIC) - t0;
    printf("rescan: %d entries of 10,000 files in %.3f s (ratio=%.2f against 1 s)\n", numgames, scan, 1.0 / scan);

    // 2. a catalogue of 500 titles with a loading screen each, served locally
    std::string db, web = dir + "/web";
    for (int i = 1; i <= TITLES; i++) {
        db += va("%d|1984|Alpha %03d||Bench|A,ZX-Spectrum 48K|5|12Arcade|\n/pub/scr/a%03d.scr|0|1|Loading screen|SCR\n",
                 i, i, i);
        std::string scr(6912, '\0');
        for (int k = 0; k < 6912; k++) scr[k] = (char)(k * (i + 3) >> 3);
        library_test::put(web + va("/pub/scr/a%03d.scr", i), scr);
    }
    std::string gz = library_test::gzip(db, "Orbelune.db");
    if (!zxdb_initmem(gz.data(), gz.size())) return fprintf(stderr, "the catalogue did not load\n"), 1;
    library_test::Server server;
    if (!library_test::have_python() || !server.start(web)) {
        printf("browser page: skipped, python3 with http.server is not installed\n");
        return 0;
    }
    set_text(&ZX_ARCHIVE, server.base().c_str());

    app = tigrBitmap(384, 303);
    ui = tigrBitmap(384, 303);
    browser = 1, ZX_BROWSER = 1, ZX_TABS = TAB_A, thumbs = 12;
    ui_mx = ui_my = -1;
    double longest = 0, cpu_sum = 0;
    int frames = 0, done = 0;
    t0 = now_s(CLOCK_MONOTONIC);
    while (done < TITLES && now_s(CLOCK_MONOTONIC) - t0 < 120) {
        selected = (frames / 25) * 144 % TITLES;  // the next page every half second
        tigrClear(ui, 0x80000000);
        double w0 = now_s(CLOCK_MONOTONIC), c0 = now_s(CLOCK_THREAD_CPUTIME_ID);
        game_browser(1);
        double w1 = now_s(CLOCK_MONOTONIC), c1 = now_s(CLOCK_THREAD_CPUTIME_ID);
        longest = std::max(longest, w1 - w0);
        cpu_sum += c1 - c0;
        frames++;
        done = 0;
        for (int i = 1; i <= TITLES; i++) done += screens_len[i].load(std::memory_order_acquire) > 1;
        usleep(20000);
    }
    double fetch = now_s(CLOCK_MONOTONIC) - t0;
    printf("fetching %d screens: %.2f s, %d frames, longest frame %.2f ms, %.3f ms CPU on average "
           "(ratio=%.2f against a 20 ms frame)\n",
           done, fetch, frames, longest * 1e3, cpu_sum / frames * 1e3, 0.020 / longest);

    // 3. a full page, every picture ready
    selected = 0;
    double worst = 0;
    cpu_sum = 0;
    for (int i = 0; i < 200; i++) {
        tigrClear(ui, 0x80000000);
        double c0 = now_s(CLOCK_THREAD_CPUTIME_ID);
        game_browser(1);
        double c = now_s(CLOCK_THREAD_CPUTIME_ID) - c0;
        cpu_sum += c, worst = std::max(worst, c);
    }
    double avg = cpu_sum / 200;
    printf("144-thumbnail page: %.3f ms CPU per frame, worst %.3f ms (ratio=%.2f against 2 ms)\n", avg * 1e3,
           worst * 1e3, 0.002 / avg);
    server.stop();
    const char* argv[] = {"rm", "-rf", dir.c_str(), nullptr};
    run_program(argv);
    return 0;
}
