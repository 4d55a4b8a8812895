// Cost of composing the overlay onto the window bitmap at zoom 4 (a 384 x 303
// bitmap shown four times enlarged): with the toolbar fully open, the deck
// shown and the waveforms on; and with both panels closed. Prints CPU
// milliseconds per frame and the share of one 50 Hz frame (20 ms).
#include <cstdio>
#include <ctime>

#include "app/config.h"
#include "app/hooks.h"
#include "app/util.h"
#include "machine/machine.h"
#include "machine/models.h"
#include "media/state.h"
#include "ui/overlay.h"
#include "ui/toolkit.h"
#include "ui/window.h"

static double cpu_ms(void) {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Best of five runs of `frames` frames: the per-frame clear of the UI layer and gui().
static double run(int frames) {
    double best = 1e30;
    for (int r = 0; r < 5; r++) {
        double t0 = cpu_ms();
        for (int f = 0; f < frames; f++) {
            tigrClear(ui, 0);
            gui("");
        }
        double ms = (cpu_ms() - t0) / frames;
        if (ms < best) best = ms;
    }
    return best;
}

int main() {
    install_hooks();  // the layers meet as in the program
    app = tigrBitmap(384, 303);
    app_resize();
    ZX = 128;
    boot(128, 0);
    for (int i = 0; i < 30; i++) frame(1, 1);
    // toolbar open, deck with saves in all nine slots, waveforms of four voices
    for (int i = 0; i < 9; i++) deck_save();
    ZX_WAVES = 1, ZX_AY = 1, ZX_TAPECOUNTER = 1;
    ui_mx = app->w - 5, ui_my = 40;
    for (int i = 0; i < 60; i++) tigrClear(ui, 0), gui("");
    double open = run(500);
    printf("overlay, toolbar open + deck + waveforms: %.3f ms/frame (%.2f%% of a 20 ms frame)\n", open, open / 20 * 100);
    // pointer at the centre: the panels slide away
    ZX_WAVES = 0;
    ui_mx = app->w / 2, ui_my = app->h / 2;
    for (int i = 0; i < 60; i++) tigrClear(ui, 0), gui("");
    double closed = run(2000);
    printf("overlay, both panels closed: %.3f ms/frame (%.2f%% of a 20 ms frame)\n", closed, closed / 20 * 100);
    return 0;
}
