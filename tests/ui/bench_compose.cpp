// Cost of one host frame of the window layer: the four UI layers blended onto
// the window bitmap and, with a private Xvfb, the present of tigrUpdate at
// zoom 4 (1536 x 1212), for a picture that changes and for one that does not. Prints milliseconds per frame and the share of one
// 50 Hz frame (20 ms) they take.
#include "ui/window.h"
#include "ui/toolkit.h"
#include "app/util.h"
#include "tests/ui/xvfb.h"

#include <cstdio>

static void fill_layers(Bitmap* layers[4]) {
    for (int i = 0; i < 4; i++) {
        Bitmap* l = layers[i];
        tigrClear(l, 0);
        // a toolbar strip, some text and a translucent band, as a busy frame has
        tigrFill(l, l->w - 62, 0, 62, l->h, 0xC0000000);
        for (int y = 8; y < l->h; y += 24) ui_print(l, l->w - 56, y, nullptr, "\xE2\x99\xAA 128K");
        if (i == 3) tigrFill(l, 0, l->h / 2 - 40, l->w, 80, 0xE0000000);
    }
}

static double compose(Bitmap* dst, Bitmap* layers[4], int frames) {
    uint64_t t0 = time_ns();
    for (int f = 0; f < frames; f++)
        for (int i = 0; i < 4; i++) tigrBlitTint(dst, layers[i], 0, 0, 0, 0, dst->w, dst->h, 0xFFFFFFFF);
    return (time_ns() - t0) / 1e6 / frames;
}

int main() {
    const int frames = 500;
    Bitmap* dst = tigrBitmap(384, 303);
    tigrClear(dst, 0xFF202020);
    Bitmap* layers[4];
    for (int i = 0; i < 4; i++) layers[i] = tigrBitmap(384, 303);
    fill_layers(layers);
    double ms = compose(dst, layers, frames);
    printf("compose 4 layers 384x303: %.3f ms/frame (%.2f%% of a 20 ms frame, %.0fx real time)\n", ms,
           ms / 20 * 100, 20 / ms);

    PrivateXvfb x;
    if (!x.start("1920x1280x24")) {
        printf("present: skipped (no Xvfb)\n");
        return 0;
    }
    if (!app_create("bench", 0, 4)) return 1;
    Bitmap* l4[4] = {ui, dbg, overlay, dialog};
    fill_layers(l4);
    for (int i = 0; i < 10; i++) tigrUpdate(app);
    // A picture that changes in every frame (one pixel is enough: the whole
    // window is drawn again), and one that does not (nothing is drawn).
    for (int changing = 1; changing >= 0; changing--) {
        uint64_t t0 = time_ns();
        for (int f = 0; f < frames / 5; f++) {
            for (int i = 0; i < 4; i++) tigrBlitTint(app, l4[i], 0, 0, 0, 0, app->w, app->h, 0xFFFFFFFF);
            if (changing) app->pix[0] = 0xFF000000u | (uint32_t)f;
            tigrUpdate(app);
        }
        double upd = (time_ns() - t0) / 1e6 / (frames / 5);
        printf("compose + tigrUpdate at zoom 4 (%dx%d window, software GL), %s: %.3f ms/frame (%.0fx real time)\n",
               app->w * 4, app->h * 4, changing ? "picture changing" : "picture unchanged", upd, 20 / upd);
    }
    tigrFree(app);
    app = nullptr;
    return 0;
}
