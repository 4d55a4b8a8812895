// Drives the real program on a private Xvfb display: starts the server and
// the program, finds and focuses its window, types through XTest, drops
// files with an Xdnd source of its own, grabs the window's pixels and closes
// it like a window manager would.
#pragma once
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace x11 {

inline void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void spit(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// The value of key in the text of a configuration file ("" when missing).
inline std::string ini_value(const std::string& ini, const std::string& key) {
    size_t p = ini.find("\n" + key + "=");
    if (p == std::string::npos) return "";
    p += key.size() + 2;
    return ini.substr(p, ini.find('\n', p) - p);
}

// One TAP block: its length, the body and the XOR checksum.
inline std::string tap_block(const std::string& body) {
    uint8_t x = 0;
    for (char c : body) x ^= (uint8_t)c;
    size_t n = body.size() + 1;
    return std::string(1, (char)(n & 255)) + (char)(n >> 8) + body + (char)x;
}

// The body of a tape header: type, ten-character name, length and the two parameters.
inline std::string tap_header(int type, const char* name, int len, int p1, int p2) {
    std::string h = {0x00, (char)type};
    std::string n = name;
    n.resize(10, ' ');
    h += n;
    for (int v : {len, p1, p2}) h += (char)(v & 255), h += (char)(v >> 8);
    return h;
}

// A TAP with a BASIC program "10 BORDER 2" that runs by itself.
inline std::string border_tap() {
    std::string prog = {0x00, 0x0A, 0x09, 0x00, (char)0xE7, '2', 0x0E, 0x00, 0x00, 0x02, 0x00, 0x00, 0x0D};
    return tap_block(tap_header(0, "border", (int)prog.size(), 10, (int)prog.size())) +
           tap_block(std::string(1, (char)0xFF) + prog);
}

// How much redder than green and blue a window pixel (0xAABBGGRR) is.
inline double red_share(uint32_t p) {
    int r = p & 255, g = (p >> 8) & 255, b = (p >> 16) & 255;
    return (r + 1.0) / (g + b + 2.0);
}

inline bool have(const char* program) {
    std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    size_t p = 0;
    while (p <= path.size()) {
        size_t e = path.find(':', p);
        if (e == std::string::npos) e = path.size();
        std::string f = path.substr(p, e - p) + "/" + program;
        if (access(f.c_str(), X_OK) == 0) return true;
        p = e + 1;
    }
    return false;
}

// A private X server; the display number comes back through -displayfd.
// The screen must hold the whole window for its pixels to be read.
struct Server {
    pid_t pid = -1;
    std::string display;
    bool start(const char* screen = "1280x1024x24") {
        int fds[2];
        if (pipe(fds)) return false;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1), dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                   (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        char buf[32] = {0};
        size_t n = 0;
        while (n < sizeof buf - 1) {
            ssize_t r = read(fds[0], buf + n, 1);
            if (r <= 0 || buf[n] == '\n') break;
            n++;
        }
        close(fds[0]);
        buf[n] = 0;
        if (!n) return false;
        display = std::string(":") + buf;
        return true;
    }
    ~Server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The program under test, run from a folder of its own (it works beside its
// executable); exe names the program file in that folder.
struct Program {
    pid_t pid = -1;
    std::string dir;
    int status = -1;
    bool start(const std::string& exe_dir, const std::string& display, const std::vector<std::string>& args,
               const std::string& path_prefix, const std::string& exe_name = "orbelune") {
        dir = exe_dir;
        pid = fork();
        if (pid == 0) {
            int out = open((dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            int err = open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1), dup2(err, 2);
            setenv("DISPLAY", display.c_str(), 1);
            std::string path = path_prefix + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
            setenv("PATH", path.c_str(), 1);
            std::vector<char*> argv;
            std::string exe = dir + "/" + exe_name;
            argv.push_back(exe.data());
            std::vector<std::string> copy = args;
            for (auto& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        return pid > 0;
    }
    // Waits up to ms for the exit; true when it ended.
    bool wait(int ms) {
        for (int t = 0; t < ms; t += 20) {
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                pid = -1;
                return true;
            }
            sleep_ms(20);
        }
        return false;
    }
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

inline std::string window_name(Display* d, Window w) {
    std::string name;
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False), net = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, net, 0, 256, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
        name.assign((char*)data, n);
        XFree(data);
    }
    if (name.empty()) {
        char* s = nullptr;
        if (XFetchName(d, w, &s) && s) {
            name = s;
            XFree(s);
        }
    }
    return name;
}

inline Window find_window(Display* d, Window root, const char* part) {
    Window r, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, root, &r, &parent, &kids, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; i++) {
        std::string name = window_name(d, kids[i]);
        for (auto& c : name) c = (char)tolower((unsigned char)c);
        XWindowAttributes a;
        if (name.find(part) != std::string::npos && XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable)
            found = kids[i];
        else found = find_window(d, kids[i], part);
    }
    if (kids) XFree(kids);
    return found;
}

// Window pixels as 0xAABBGGRR words (alpha opaque).
struct Shot {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[(size_t)y * w + x]; }
};

inline Shot grab(Display* d, Window w) {
    Shot s;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return s;
    XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return s;
    s.w = a.width, s.h = a.height;
    s.px.resize((size_t)s.w * s.h);
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++) {
            unsigned long p = XGetPixel(img, x, y);
            uint32_t r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
            s.px[(size_t)y * s.w + x] = 0xFF000000u | b << 16 | g << 8 | r;
        }
    XDestroyImage(img);
    return s;
}

// One window pixel as 0xAABBGGRR (0 when it cannot be read).
inline uint32_t pixel(Display* d, Window w, int x, int y) {
    XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0;
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    uint32_t r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
    return 0xFF000000u | b << 16 | g << 8 | r;
}

inline void focus(Display* d, Window w) {
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
}

inline void key(Display* d, KeySym sym, bool down) {
    KeyCode code = XKeysymToKeycode(d, sym);
    XTestFakeKeyEvent(d, code, down, CurrentTime);
    XSync(d, False);
}

// A tap as a person makes it: the program takes a press that ends before its
// next poll from the X events, so the hold can be shorter than a frame.
inline void tap(Display* d, KeySym sym, int hold_ms = 5, int gap_ms = 120) {
    key(d, sym, true);
    sleep_ms(hold_ms);
    key(d, sym, false);
    sleep_ms(gap_ms);
}

// The pointer to (x, y) of window w; button n (1 left, 3 right) down or up.
inline void pointer(Display* d, Window w, int x, int y) {
    XWarpPointer(d, None, w, 0, 0, 0, 0, x, y);
    XSync(d, False);
}
inline void button(Display* d, unsigned n, bool down) {
    XTestFakeButtonEvent(d, n, down, CurrentTime);
    XSync(d, False);
}

// Polls cond every 20 ms until it holds or ms have passed; whether it held.
template <class F>
inline bool wait_until(F cond, int ms) {
    for (int t = 0; t < ms; t += 20) {
        if (cond()) return true;
        sleep_ms(20);
    }
    return cond();
}

inline void close_window(Display* d, Window w) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
}

// An Xdnd source: offers "file://path" as text/plain and answers the
// target's selection request. Returns whether the target asked for the data.
inline bool drop_file(Display* d, Window target, const std::string& path, int timeout_ms = 30000) {
    Window src = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom XdndSelection = XInternAtom(d, "XdndSelection", False);
    Atom XdndEnter = XInternAtom(d, "XdndEnter", False), XdndPosition = XInternAtom(d, "XdndPosition", False);
    Atom XdndDrop = XInternAtom(d, "XdndDrop", False), XdndLeave = XInternAtom(d, "XdndLeave", False);
    Atom XdndActionCopy = XInternAtom(d, "XdndActionCopy", False);
    Atom text_plain = XInternAtom(d, "text/plain", False), uri_list = XInternAtom(d, "text/uri-list", False);
    XSetSelectionOwner(d, XdndSelection, src, CurrentTime);
    auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
        XEvent e;
        memset(&e, 0, sizeof e);
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long)src;
        e.xclient.data.l[1] = l1, e.xclient.data.l[2] = l2, e.xclient.data.l[3] = l3, e.xclient.data.l[4] = l4;
        XSendEvent(d, target, False, NoEventMask, &e);
        XFlush(d);
    };
    send(XdndEnter, 5L << 24, (long)text_plain, (long)uri_list, 0);
    send(XdndPosition, 0, (100L << 16) | 100, CurrentTime, (long)XdndActionCopy);
    sleep_ms(200);
    send(XdndDrop, 0, CurrentTime, 0, 0);
    std::string text = "file://" + path + "\r\n";
    bool asked = false;
    for (int t = 0; t < timeout_ms && !asked; t += 10) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != SelectionRequest) continue;
            XSelectionRequestEvent& r = e.xselectionrequest;
            XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace, (const unsigned char*)text.data(),
                            (int)text.size());
            XEvent n;
            memset(&n, 0, sizeof n);
            n.xselection.type = SelectionNotify;
            n.xselection.requestor = r.requestor;
            n.xselection.selection = r.selection;
            n.xselection.target = r.target;
            n.xselection.property = r.property;
            n.xselection.time = r.time;
            XSendEvent(d, r.requestor, False, NoEventMask, &n);
            XFlush(d);
            asked = true;
        }
        sleep_ms(10);
    }
    if (!asked) send(XdndLeave, 0, 0, 0, 0);
    sleep_ms(200);
    XDestroyWindow(d, src);
    XSync(d, False);
    return asked;
}

// A test of the real program: a private Xvfb display with XTest, and a
// temporary folder holding a copy of the program, its .Orbelune folder and an
// xmessage that records messages instead of waiting for a person. The folder
// is kept when the test fails.
class ProgramTest : public ::testing::Test {
protected:
    Server server;
    Display* dpy = nullptr;
    std::string dir, stubs;
    Program program;
    Window win = 0;

    void SetUp() override {
        if (!have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(server.start()) << "Xvfb did not start";
        dpy = XOpenDisplay(server.display.c_str());
        ASSERT_NE(dpy, nullptr);
        int ev, er, maj, min;
        if (!XTestQueryExtension(dpy, &ev, &er, &maj, &min)) GTEST_SKIP() << "no XTest on the display";
        char tmpl[] = "/tmp/obXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::string exe = slurp(ORBELUNE_EXE);
        ASSERT_FALSE(exe.empty());
        spit(dir + "/orbelune", exe);
        chmod((dir + "/orbelune").c_str(), 0755);
        mkdir((dir + "/.Orbelune").c_str(), 0755);
        stubs = dir + "/stubs";
        mkdir(stubs.c_str(), 0755);
        spit(stubs + "/xmessage", "#!/bin/sh\necho \"$@\" >> \"" + dir + "/xmessage.log\"\n");
        chmod((stubs + "/xmessage").c_str(), 0755);
    }
    // A fixture's own SetUp goes on only when this one got everything ready.
    bool ready() const { return !IsSkipped() && !HasFatalFailure(); }
    void TearDown() override {
        if (program.pid > 0) {
            kill(program.pid, SIGKILL);
            waitpid(program.pid, nullptr, 0);
            program.pid = -1;
        }
        if (dpy) XCloseDisplay(dpy);
        if (!dir.empty() && !HasFailure()) {
            const char* argv[] = {"rm", "-rf", dir.c_str(), nullptr};
            pid_t p = fork();
            if (p == 0) execvp("rm", (char**)argv), _exit(1);
            waitpid(p, nullptr, 0);
        }
    }
    // Starts the program and waits for its window; the window gets the focus.
    void launch(const std::vector<std::string>& args = {}) {
        ASSERT_TRUE(program.start(dir, server.display, args, stubs));
        wait_until([&] { return (win = find_window(dpy, DefaultRootWindow(dpy), "orbelune")) != 0; }, 60000);
        ASSERT_NE(win, 0u) << "no window; stderr: " << slurp(dir + "/stderr.txt");
        focus(dpy, win);
    }
    // Closes the window as a window manager would and waits for the exit.
    void quit() {
        focus(dpy, win);
        close_window(dpy, win);
        ASSERT_TRUE(program.wait(10000)) << "the program did not end after the close request";
        EXPECT_EQ(program.status, 0) << slurp(dir + "/stderr.txt");
        win = 0;
    }
};

}  // namespace x11
