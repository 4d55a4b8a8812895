// Native dialogs: zenity when it is installed, kdialog otherwise. Arguments are
// separate argv entries (never a shell), so paths and texts are taken as they are.
#include "ui/dialogs.h"
#include "app/util.h"
#include "ui/toolkit.h"

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Turns a request for a path, a colour or a line of text into a zenity or kdialog command line,
// runs it and reads the answer from what the tool prints. The argument builders return an empty
// list when neither tool is found. The blocking calls hand the list to run_dialog; the others hand
// it to start, which records the child in current, and dialogs_poll must then be called repeatedly
// to empty the pipe, collect the exit status and call back. Both routes meet in answer.
extern char** environ;

const char* dialog_tool(void) {
    if (on_path("zenity")) return "zenity";
    if (on_path("kdialog")) return "kdialog";
    return nullptr;
}

using args_t = std::vector<std::string>;

// The most of a tool's output either form keeps, its terminating zero included.
constexpr size_t answer_max = 8192;

// The answer of a tool that ended with status rc after printing out: its
// first line, or null when it was cancelled (non-zero status) or printed nothing.
static const char* answer(int rc, char* out) {
    if (rc != 0) return nullptr;
    char* nl = strchr(out, '\n');
    if (nl) *nl = 0;
    if (!out[0]) return nullptr;
    // Passed as an argument, not as the format, so a percent sign in a file name stays as it is.
    return va("%s", out);
}

// Runs the tool and waits for its answer (the headless callers and the tests).
static const char* run_dialog(const args_t& args) {
    if (args.empty()) return nullptr;
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    static char out[answer_max];
    // The buffer is static, so without this a run that writes nothing could give the previous
    // dialog's answer again.
    out[0] = 0;
    int rc = run_program(argv.data(), out, sizeof out);
    return answer(rc, out);
}

static std::string cwd() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

// The trailing slash makes zenity open the folder itself: with "/home/games" it would open /home
// with "games" as the chosen name. cwd falls back to ".", so f is not empty when back() looks at
// it.
static std::string as_folder(const char* folder) {
    std::string f = folder && *folder ? folder : cwd();
    if (f.back() != '/') f += '/';
    return f;
}

static args_t loadfile_args(const char* folder) {
    const char* tool = dialog_tool();
    if (!tool) return {};
    std::string dir = as_folder(folder);
    if (!strcmp(tool, "zenity"))
        return {"zenity", "--file-selection", "--title=Open", "--filename=" + dir, "--file-filter=*.*"};
    return {"kdialog", "--getopenfilename", dir, "*.*"};
}

static args_t savefile_args(void) {
    const char* tool = dialog_tool();
    if (!tool) return {};
    std::string dir = as_folder(nullptr);
    if (!strcmp(tool, "zenity"))
        return {"zenity", "--file-selection", "--save", "--title=Save", "--filename=" + dir, "--file-filter=*.*"};
    return {"kdialog", "--getsavefilename", dir, "*.*"};
}

static args_t selectfolder_args(const char* title, const char* folder) {
    const char* tool = dialog_tool();
    if (!tool) return {};
    std::string dir = as_folder(folder);
    std::string t = title ? title : "Select folder";
    if (!strcmp(tool, "zenity"))
        return {"zenity", "--file-selection", "--directory", "--title=" + t, "--filename=" + dir};
    return {"kdialog", "--getexistingdirectory", dir, "--title", t};
}

const char* app_loadfile(const char* folder) { return run_dialog(loadfile_args(folder)); }
const char* app_savefile(void) { return run_dialog(savefile_args()); }
const char* app_selectfolder(const char* title, const char* folder) {
    return run_dialog(selectfolder_args(title, folder));
}

// Accepts "#rrggbb", "rgb(r,g,b)" and "rgba(r,g,b,a)".
static bool parse_colour(const char* s, int* r, int* g, int* b) {
    unsigned rr, gg, bb;
    double a;
    // Two hex digits per channel, so "#ff8000" gives 255, 128, 0; whatever follows the seventh
    // character is ignored.
    if (s[0] == '#' && strlen(s) >= 7 && sscanf(s + 1, "%2x%2x%2x", &rr, &gg, &bb) == 3) {
        *r = (int)rr, *g = (int)gg, *b = (int)bb;
        return true;
    }
    if (sscanf(s, "rgb(%u,%u,%u)", &rr, &gg, &bb) == 3 || sscanf(s, "rgba(%u,%u,%u,%lf)", &rr, &gg, &bb, &a) == 4) {
        // Tested before the outputs are written, so a rejected text such as rgb(256,0,0) leaves
        // them untouched.
        if (rr > 255 || gg > 255 || bb > 255) return false;
        *r = (int)rr, *g = (int)gg, *b = (int)bb;
        return true;
    }
    return false;
}

static args_t colour_args(const char* title, Pixel c) {
    const char* tool = dialog_tool();
    if (!tool) return {};
    // A Pixel holds red in its low byte, then green, blue and alpha: 0xFF0080FF is red 255, green
    // 128, blue 0 and reaches kdialog as "#ff8000".
    int r = c & 255, g = (c >> 8) & 255, b = (c >> 16) & 255;
    std::string t = title ? title : "Colour";
    if (!strcmp(tool, "zenity")) return {"zenity", "--color-selection", "--title=" + t, va("--color=rgb(%d,%d,%d)", r, g, b)};
    return {"kdialog", "--title", t, "--getcolor", "--default", va("#%02x%02x%02x", r, g, b)};
}

// The colour a chooser answered, keeping the alpha of c.
static bool colour_answer(const char* out, Pixel c, Pixel* colour) {
    int r, g, b;
    // A cancelled dialog or an unreadable answer leaves *colour as it was.
    if (!out || !parse_colour(out, &r, &g, &b)) return false;
    *colour = (c & 0xFF000000u) | (Pixel)r | (Pixel)g << 8 | (Pixel)b << 16;
    return true;
}

bool app_choosecolor(const char* title, Pixel* colour) {
    if (!colour) return false;
    return colour_answer(run_dialog(colour_args(title, *colour)), *colour, colour);
}

static args_t prompt_args(const char* title, const char* text, const char* def) {
    const char* tool = dialog_tool();
    if (!tool) return {};
    std::string t = title ? title : "", x = text ? text : "", d = def ? def : "";
    if (!strcmp(tool, "zenity")) return {"zenity", "--entry", "--title=" + t, "--text=" + x, "--entry-text=" + d};
    return {"kdialog", "--title", t, "--inputbox", x, d};
}

// At most 255 characters, cut at a character boundary.
static const char* prompt_answer(const char* out) {
    if (!out) return nullptr;
    size_t n = strlen(out);
    if (n > 255) {
        // The limit counts bytes. If a two-byte character sits at 254 and 255, out[255] is a
        // continuation byte (10xxxxxx), so n steps back to 254, finds the lead byte and stops: the
        // character is dropped whole.
        n = 255;
        while (n && ((unsigned char)out[n] & 0xC0) == 0x80) n--;
    }
    return va("%.*s", (int)n, out);
}

const char* dialog_prompt(const char* title, const char* text, const char* def) {
    return prompt_answer(run_dialog(prompt_args(title, text, def)));
}

// ---- dialogs that run beside the main loop -----------------------------------------

namespace {
struct running_dialog {
    pid_t pid = -1;
    int fd = -1;
    std::string out;
    dialog_done done;
};
running_dialog current;
}  // namespace

bool dialog_running(void) { return current.pid > 0; }

// On false, done is dropped without being called; on true it is called later, from dialogs_poll.
static bool start(const args_t& args, dialog_done done) {
    if (current.pid > 0) {
        ui_notify("- A dialog is already open -");
        return false;
    }
    if (args.empty()) {
        alert("Cannot open a dialog: install zenity or kdialog");
        return false;
    }
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child runs these in the order they were added: the write end has to become its standard
    // output before the two original descriptors are closed.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Held open here as well, the write end would keep the pipe from ever reporting its end and
    // cost one descriptor per dialog.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    // Lets read return at once when the pipe is empty, so that drain cannot hold up the frame.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    current.pid = pid, current.fd = fds[0];
    current.out.clear();
    current.done = std::move(done);
    return true;
}

// Reads what the tool has printed so far, keeping as much as run_dialog would.
static void drain(void) {
    const size_t keep = answer_max - 1;
    for (;;) {
        char buf[512];
        ssize_t n = read(current.fd, buf, sizeof buf);
        if (n > 0) {
            // Output past the limit is still read, only not stored, so the tool does not block on
            // it: with 8000 bytes held, a read of 512 adds 191 to reach 8191.
            if (current.out.size() < keep) current.out.append(buf, std::min<size_t>((size_t)n, keep - current.out.size()));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

bool dialogs_poll(void) {
    if (current.pid <= 0) return false;
    drain();  // what the tool printed so far (it would stall on a full pipe)
    int status = 0;
    pid_t r = waitpid(current.pid, &status, WNOHANG);
    if (r == 0) return false;
    drain();  // ended: whatever is left in the pipe is the rest of the answer
    close(current.fd);
    // A tool killed by a signal, or a failed waitpid, counts as -1, which answer treats like a
    // cancelled dialog.
    int rc = r == current.pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::vector<char> out(current.out.begin(), current.out.end());
    out.push_back(0);
    dialog_done done = std::move(current.done);
    // The slot is emptied before the callback runs, so done can open the next dialog; otherwise
    // start would still see the old pid and refuse.
    current = running_dialog{};
    const char* result = answer(rc, out.data());
    // A copy, because the callback may call va itself while it still uses its argument.
    std::string keep = result ? result : "";
    if (done) done(result ? keep.c_str() : nullptr);
    return true;
}

bool app_loadfile_then(const char* folder, dialog_done done) { return start(loadfile_args(folder), std::move(done)); }
bool app_savefile_then(dialog_done done) { return start(savefile_args(), std::move(done)); }
bool app_selectfolder_then(const char* title, const char* folder, dialog_done done) {
    return start(selectfolder_args(title, folder), std::move(done));
}
bool prompt_then(const char* title, const char* text, const char* def, dialog_done done) {
    // Unlike in dialogs_poll, done is called without a test here, so it must hold a function.
    return start(prompt_args(title, text, def),
                 [done = std::move(done)](const char* out) { done(prompt_answer(out)); });
}
bool app_choosecolor_then(const char* title, Pixel colour, std::function<void(bool, Pixel)> done) {
    // The starting colour is captured by value, so a cancelled chooser reports false together with
    // the unchanged colour. Here too done must not be empty.
    return start(colour_args(title, colour), [colour, done = std::move(done)](const char* out) {
        Pixel c = colour;
        bool ok = colour_answer(out, colour, &c);
        done(ok, c);
    });
}
