// Video recording through an ffmpeg child process fed raw RGBA frames on its
// standard input, or through the built-in MPEG-1 writer.
#include "media/record.h"
#include "app/util.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

FILE* rec_ffmpeg;
FILE* rec_mpeg1;
int record_ffmpeg_found = -1;

static uint16_t counters[16];
static pid_t ffmpeg_pid = -1;
static int rec_w, rec_h;
static mpeg1_writer mpeg;
static std::string mpeg_path, mpeg_tmp;
static std::vector<uint32_t> fit_buf;

unsigned file_counter(int kind) { return counters[kind & 15]++; }

void record_clean_name(char* name) {
    for (char* p = name; p && *p; p++)
        if (strchr("<>:\"/\\|?*", *p)) *p = '-';
}

bool record_has_ffmpeg(void) {
    if (record_ffmpeg_found < 0) {
        const char* argv[] = {"which", "ffmpeg", nullptr};
        char out[512];
        record_ffmpeg_found = run_program(argv, out, sizeof out) == 0;
    }
    return record_ffmpeg_found == 1;
}

bool record_enabled(void) { return rec_ffmpeg || rec_mpeg1; }

// Starts ffmpeg with its standard input on a pipe; the output path is one
// argument, marked as a plain file so that a name beginning with '-' or holding
// a ':' is never read as an option or a protocol.
static bool ffmpeg_spawn(const char* path, int w, int h, int fps) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    std::string rate = std::to_string(fps), size = std::to_string(w) + "x" + std::to_string(h);
    std::string out = std::string("file:") + path;
    const char* argv[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-framerate", rate.c_str(),
                          "-f", "rawvideo", "-pix_fmt", "rgba", "-s", size.c_str(), "-i", "-",
                          "-threads", "0", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-y",
                          out.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "ffmpeg", &fa, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        return false;
    }
    rec_ffmpeg = fdopen(fds[1], "wb");
    if (!rec_ffmpeg) {
        close(fds[1]);
        waitpid(pid, nullptr, 0);
        return false;
    }
    ffmpeg_pid = pid;
    return true;
}

int record_start(const char* path, int w, int h, int fps) {
    static bool registered;
    if (!registered) registered = true, atexit(record_stop);
    record_stop();
    if (!path || !*path || w < 1 || h < 1) return 0;
    // A finished ffmpeg must not end this process through SIGPIPE.
    struct sigaction sa;
    if (sigaction(SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
    rec_w = w, rec_h = h;
    if (record_has_ffmpeg()) {
        // x264 takes 4:2:0 pictures of even sizes only: an odd row or column
        // (the 303 rows of the machine's picture) is padded with black.
        rec_w = (w + 1) & ~1, rec_h = (h + 1) & ~1;
        return ffmpeg_spawn(path, rec_w, rec_h, fps) ? 2 : 0;
    }
    // The stream is written under a temporary name and renamed when it ends.
    mpeg_path = path;
    mpeg_tmp = mpeg_path + ".part";
    FILE* f = fopen(mpeg_tmp.c_str(), "wb");
    if (!f) return 0;
    if (!mpeg1_open(&mpeg, f, w, h, fps)) {
        fclose(f);
        remove(mpeg_tmp.c_str());
        return 0;
    }
    rec_mpeg1 = f;
    return 1;
}

// The frame as rec_w x rec_h pixels: cropped, or padded with opaque black.
static const uint32_t* fit(const uint32_t* pixels, int w, int h) {
    if (w == rec_w && h == rec_h) return pixels;
    fit_buf.assign((size_t)rec_w * rec_h, 0xFF000000u);
    for (int y = 0; y < rec_h && y < h; y++)
        memcpy(&fit_buf[(size_t)y * rec_w], pixels + (size_t)y * w, sizeof(uint32_t) * (size_t)(w < rec_w ? w : rec_w));
    return fit_buf.data();
}

void record_frame(const uint32_t* pixels, int w, int h) {
    if (!pixels || w < 1 || h < 1) return;
    if (rec_ffmpeg) {
        const uint32_t* p = fit(pixels, w, h);
        size_t n = (size_t)rec_w * rec_h;
        if (fwrite(p, 4, n, rec_ffmpeg) != n) {
            printfx("ffmpeg stopped taking frames (%s)\n", strerror(errno));
            record_stop();
        }
    } else if (rec_mpeg1) {
        if (!mpeg1_frame(&mpeg, fit(pixels, w, h))) {
            printfx("cannot write %s\n", mpeg_path.c_str());
            record_stop();
        }
    }
}

void record_stop(void) {
    if (rec_ffmpeg) {
        fclose(rec_ffmpeg);
        rec_ffmpeg = nullptr;
        if (ffmpeg_pid > 0) {
            int st;
            while (waitpid(ffmpeg_pid, &st, 0) < 0 && errno == EINTR) {
            }
        }
        ffmpeg_pid = -1;
    }
    if (rec_mpeg1) {
        bool ok = mpeg1_close(&mpeg);
        ok = fclose(rec_mpeg1) == 0 && ok;
        rec_mpeg1 = nullptr;
        if (!ok || rename(mpeg_tmp.c_str(), mpeg_path.c_str()) != 0) {
            printfx("cannot write %s\n", mpeg_path.c_str());
            remove(mpeg_tmp.c_str());
        }
    }
}
