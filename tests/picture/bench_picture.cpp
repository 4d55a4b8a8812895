// Cost of the picture per displayed frame: grain and the RF look on the CPU,
// the present through the CRT shader at zoom 4 (under a private Xvfb with
// software OpenGL, so the GPU's work is counted on the CPU too), and the
// emulation speed while recording at 50 frames per second through ffmpeg and
// through the built-in MPEG-1 writer. Prints milliseconds and ratios to real time.
#include "ui/shaders.h"
#include "ui/window.h"
#include "app/config.h"
#include "app/util.h"
#include "machine/machine.h"
#include "media/record.h"
#include "tests/ui/xvfb.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

static double ms_since(uint64_t t0, int n) { return (double)(time_ns() - t0) / 1e6 / n; }

// Emulated time / wall time for `frames` frames with the recorder fed each one.
static double record_ratio(const char* path, int frames, int* mode) {
    *mode = record_start(path, CANVAS_W, CANVAS_H, 50);
    uint64_t t0 = time_ns(), emulated = 0;
    for (int f = 0; f < frames; f++) {
        frame(1, 1);
        emulated += (uint64_t)frame_length();
        record_frame(canvas_pixels, CANVAS_W, CANVAS_H);
    }
    record_stop();
    double wall = (double)(time_ns() - t0) / 1e9;
    unlink(path);
    return (double)emulated / ZX_FREQ / wall;
}

int main() {
    boot(48, 0);
    for (int f = 0; f < 100; f++) frame(0, 1);

    ZX_GRAIN = 50, ZX_RF = 1;
    const int n = 300;
    uint64_t t0 = time_ns();
    for (int i = 0; i < n; i++) ula_post();
    double post = ms_since(t0, n);
    ZX_GRAIN = 0;
    t0 = time_ns();
    for (int i = 0; i < n; i++) ula_post();
    double rf = ms_since(t0, n);
    printf("grain + RF on the CPU: %.3f ms/frame (RF alone %.3f ms)\n", post, rf);

    char dir[] = "/tmp/orbelune-bench-XXXXXX";
    if (mkdtemp(dir) && chdir(dir) == 0) {
        int mode;
        ZX_GRAIN = 0, ZX_RF = 0;
        record_ffmpeg_found = -1;
        if (record_has_ffmpeg()) {
            double r = record_ratio("ffmpeg.mp4", 500, &mode);
            printf("emulation while recording through ffmpeg: ratio=%.2f (mode %d)\n", r, mode);
        } else {
            printf("emulation while recording through ffmpeg: skipped (not installed)\n");
        }
        record_ffmpeg_found = 0;
        double r = record_ratio("builtin.mp4", 250, &mode);
        printf("emulation while recording through the built-in MPEG-1 writer: ratio=%.2f (mode %d)\n", r, mode);
        if (chdir("/tmp") == 0) rmdir(dir);
    }

    PrivateXvfb x;
    if (!x.start("1920x1280x24")) {
        printf("present: skipped (no Xvfb)\n");
        return 0;
    }
    ZX_CRT = 1, ZX_SHADED = 0, ZX_RF = 1, ZX_GRAIN = 50;
    if (!app_create("bench", 0, 4)) return 1;
    app_apply_shader();
    for (int i = 0; i < 10; i++) tigrUpdate(app);
    const int frames = 100;
    t0 = time_ns();
    for (int f = 0; f < frames; f++) {
        ula_post();
        for (int y = 0; y < CANVAS_H; y++)
            memcpy(app->pix + y * app->w, canvas_pixels + y * CANVAS_W, CANVAS_W * 4);
        tigrSetPostFX2(app, 1.0f, 0.5f, 0, 0);
        tigrUpdate(app);
    }
    double all = ms_since(t0, frames);
    printf("grain + RF + present through the CRT shader at zoom 4 (%dx%d, software GL): %.3f ms/frame\n",
           app->w * 4, app->h * 4, all);
    tigrFree(app);
    app = nullptr;
    return 0;
}
