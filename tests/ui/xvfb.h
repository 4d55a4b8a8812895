// Starts a private Xvfb for one test process (-displayfd picks a free display,
// so parallel tests never share one) and ends it again.
#pragma once
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/util.h"

struct PrivateXvfb {
    pid_t pid = -1;
    std::string display;

    static bool available() { return on_path("Xvfb"); }

    // Returns false when Xvfb is missing or did not come up.
    bool start(const char* screen = "1280x1024x24") {
        if (!available()) return false;
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            // the server goes when the test process goes, however it ends
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            char fd[16];
            snprintf(fd, sizeof fd, "%d", fds[1]);
            int devnull = open("/dev/null", 1);
            if (devnull >= 0) dup2(devnull, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "+extension",
                   "GLX", "-noreset", (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) { close(fds[0]); return false; }
        char buf[32] = {0};
        size_t n = 0;
        while (n < sizeof buf - 1) {
            ssize_t r = read(fds[0], buf + n, sizeof buf - 1 - n);
            if (r <= 0) break;
            n += (size_t)r;
            if (memchr(buf, '\n', n)) break;
        }
        close(fds[0]);
        int num = atoi(buf);
        if (n == 0 || buf[0] < '0' || buf[0] > '9') { stop(); return false; }
        char name[24];
        snprintf(name, sizeof name, ":%d", num);
        display = name;
        setenv("DISPLAY", display.c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        return true;
    }

    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st;
            waitpid(pid, &st, 0);
        }
        pid = -1;
    }
    ~PrivateXvfb() { stop(); }
};
