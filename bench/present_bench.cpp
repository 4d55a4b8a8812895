// What the desktop program costs while it shows the start screen and nothing
// else happens: the program runs in a fresh folder on a private Xvfb with
// Mesa's software renderer, and the CPU time it uses (all its threads, the
// renderer's included) is read from /proc over a stretch of seconds. Cases:
// the default looks (RF and CRT on, the largest zoom that fits 1920 x 1080:
// 3), each of the two alone, the TV looks off, and the default window
// unfocused (the pointer moved off it: the pause setting stops the machine). Prints the share of one core
// and the CPU milliseconds per 20 ms frame. Skips when Xvfb is missing.
//   bench_present_bench [seconds]   (default 10)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/util.h"

namespace {

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// Starts Xvfb on a free display; returns its pid (-1 on failure) and the display name.
pid_t start_xvfb(std::string* display) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        char fd[16];
        snprintf(fd, sizeof fd, "%d", fds[1]);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "+extension",
               "GLX", "-noreset", (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    char buf[32] = {0};
    size_t n = 0;
    while (pid > 0 && n < sizeof buf - 1) {
        ssize_t r = read(fds[0], buf + n, sizeof buf - 1 - n);
        if (r <= 0) break;
        n += (size_t)r;
        if (memchr(buf, '\n', n)) break;
    }
    close(fds[0]);
    if (pid > 0 && (n == 0 || buf[0] < '0' || buf[0] > '9')) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    char name[24];
    snprintf(name, sizeof name, ":%d", atoi(buf));
    *display = name;
    return pid;
}

// CPU time of a process so far (user + system, every thread), in seconds.
double cpu_seconds(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    std::ifstream f(path);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t p = text.rfind(')');
    if (p == std::string::npos) return -1;
    // fields after the command: state is field 3; utime and stime are 14 and 15
    std::vector<std::string> fields;
    size_t i = p + 2;
    while (i < text.size() && fields.size() < 13) {
        size_t e = text.find(' ', i);
        if (e == std::string::npos) e = text.size();
        fields.push_back(text.substr(i, e - i));
        i = e + 1;
    }
    if (fields.size() < 13) return -1;
    return (atof(fields[11].c_str()) + atof(fields[12].c_str())) / (double)sysconf(_SC_CLK_TCK);
}

// The program's top-level window once it is mapped (0 after the deadline).
Window find_window(Display* d, double deadline_s) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadline_s);
    while (std::chrono::steady_clock::now() < until) {
        Window root = DefaultRootWindow(d), parent, *kids = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (XQueryTree(d, root, &root, &parent, &kids, &n)) {
            for (unsigned k = 0; k < n && !found; k++) {
                XWindowAttributes wa;
                char* name = nullptr;
                if (XGetWindowAttributes(d, kids[k], &wa) && wa.map_state == IsViewable &&
                    XFetchName(d, kids[k], &name) && name && strcasestr(name, "orbelune"))
                    found = kids[k];
                if (name) XFree(name);
            }
            if (kids) XFree(kids);
        }
        if (found) return found;
        sleep_s(0.05);
    }
    return 0;
}

struct Figures {
    double focused = -1, unfocused = -1;
    int width = 0, height = 0;
};

// One run of the program with the given extra arguments.
Figures run_case(const std::string& program, const std::vector<std::string>& args, double seconds, bool unfocused) {
    Figures fig;
    std::string display;
    pid_t xvfb = start_xvfb(&display);
    if (xvfb < 0) return fig;
    char dir_template[] = "/tmp/orbelune-present-XXXXXX";
    std::string dir = mkdtemp(dir_template) ? dir_template : "";
    std::error_code ec;
    std::filesystem::copy_file(program, dir + "/orbelune", ec);
    chmod((dir + "/orbelune").c_str(), 0755);
    pid_t pid = -1;
    if (!dir.empty() && !ec) {
        pid = fork();
        if (pid == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
            if (chdir(dir.c_str()) != 0) _exit(127);
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 1), dup2(devnull, 2);
            std::vector<std::string> a = {dir + "/orbelune"};
            a.insert(a.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& s : a) argv.push_back(s.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    Display* d = pid > 0 ? XOpenDisplay(display.c_str()) : nullptr;
    Window w = d ? find_window(d, 60) : 0;
    if (w) {
        XWindowAttributes wa;
        XGetWindowAttributes(d, w, &wa);
        fig.width = wa.width, fig.height = wa.height;
        // the pointer on the window: the keys go to it (pointer-root focus)
        XWarpPointer(d, None, w, 0, 0, 0, 0, wa.width / 2, wa.height / 2);
        XSync(d, False);
        sleep_s(2);  // start-up done, the picture settled
        double t0 = cpu_seconds(pid);
        sleep_s(seconds);
        fig.focused = (cpu_seconds(pid) - t0) / seconds;
        if (unfocused) {
            XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 1915, 1075);
            XSync(d, False);
            sleep_s(2);
            t0 = cpu_seconds(pid);
            sleep_s(seconds);
            fig.unfocused = (cpu_seconds(pid) - t0) / seconds;
        }
    }
    if (d) XCloseDisplay(d);
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    return fig;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 10;
    if (seconds <= 0) seconds = 10;
    if (!on_path("Xvfb")) {
        printf("present: skipped (needs Xvfb)\n");
        return 0;
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool unfocused;
    } cases[] = {
        {"default looks", {}, true},
        {"RF only", {"--set=ZX_CRT=0"}, false},
        {"CRT only", {"--set=ZX_RF=0"}, false},
        {"TV looks off", {"--set=ZX_RF=0", "--set=ZX_CRT=0"}, false},
    };
    for (const Case& c : cases) {
        Figures f = run_case(ORBELUNE_PROGRAM, c.args, seconds, c.unfocused);
        if (f.focused < 0) {
            printf("present %-13s: the program's window did not come up\n", c.name);
            continue;
        }
        printf("present %-13s %dx%d: %5.1f %% of a core over %.0f s (%.2f ms CPU per 20 ms frame)\n", c.name, f.width,
               f.height, f.focused * 100, seconds, f.focused * 20);
        if (f.unfocused >= 0)
            printf("present %-13s unfocused: %5.1f %% of a core over %.0f s\n", c.name, f.unfocused * 100, seconds);
    }
    return 0;
}
