// Polling host gamepads when nothing happens: five pads on pipes that stay
// open and silent, plus the watched input folder, polled once per frame.
// Prints the cost per frame and its ratio to a 50 Hz frame's real time.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "app/gamepad_linux.h"
#include "app/hooks.h"
#include "app/input.h"

static double now_s(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    install_hooks();  // the layers meet as in the program
    int frames = argc > 1 ? atoi(argv[1]) : 200000;
    char dir[] = "/tmp/orbelune-padbench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    gamepad_start(dir);
    int writers[GAMEPAD_PLAYERS];
    for (int i = 0; i < GAMEPAD_PLAYERS; i++) {
        int fds[2];
        if (pipe(fds)) return 1;
        writers[i] = fds[1];
        gamepad_add_fd(fds[0], "bench pad", nullptr);
    }
    if (gamepad() != GAMEPAD_PLAYERS) return fprintf(stderr, "pads not added\n"), 1;
    for (int i = 0; i < 1000; i++) gamepad_poll();
    double t0 = now_s();
    for (int i = 0; i < frames; i++) gamepad_poll();
    double secs = now_s() - t0;
    double us = secs / frames * 1e6;
    printf("gamepad poll, %d idle pads: %.2f us per frame over %d frames; %.0fx faster than real time (20 ms frames)\n",
           gamepad(), us, frames, 20000.0 / us);
    gamepad_stop();
    for (int w : writers) close(w);
    rmdir(dir);
    return 0;
}
