// Native dialogs: zenity when it is installed, kdialog otherwise. Arguments are
// separate argv entries (never a shell), so paths and texts are taken as they are.
#include "ui/dialogs.h"
#include "app/util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

const char* dialog_tool(void) {
    if (on_path("zenity")) return "zenity";
    if (on_path("kdialog")) return "kdialog";
    return nullptr;
}

// Runs the tool and returns its first output line, or null when it was
// cancelled (non-zero status) or printed nothing.
static const char* run_dialog(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    static char out[8192];
    out[0] = 0;
    int rc = run_program(argv.data(), out, sizeof out);
    if (rc != 0) return nullptr;
    char* nl = strchr(out, '\n');
    if (nl) *nl = 0;
    if (!out[0]) return nullptr;
    return va("%s", out);
}

static std::string cwd() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

static std::string as_folder(const char* folder) {
    std::string f = folder && *folder ? folder : cwd();
    if (f.back() != '/') f += '/';
    return f;
}

const char* app_loadfile(const char* folder) {
    const char* tool = dialog_tool();
    if (!tool) return nullptr;
    std::string dir = as_folder(folder);
    if (!strcmp(tool, "zenity"))
        return run_dialog({"zenity", "--file-selection", "--title=Open", "--filename=" + dir, "--file-filter=*.*"});
    return run_dialog({"kdialog", "--getopenfilename", dir, "*.*"});
}

const char* app_savefile(void) {
    const char* tool = dialog_tool();
    if (!tool) return nullptr;
    std::string dir = as_folder(nullptr);
    if (!strcmp(tool, "zenity"))
        return run_dialog({"zenity", "--file-selection", "--save", "--title=Save", "--filename=" + dir,
                           "--file-filter=*.*"});
    return run_dialog({"kdialog", "--getsavefilename", dir, "*.*"});
}

const char* app_selectfolder(const char* title, const char* folder) {
    const char* tool = dialog_tool();
    if (!tool) return nullptr;
    std::string dir = as_folder(folder);
    std::string t = title ? title : "Select folder";
    if (!strcmp(tool, "zenity"))
        return run_dialog({"zenity", "--file-selection", "--directory", "--title=" + t, "--filename=" + dir});
    return run_dialog({"kdialog", "--getexistingdirectory", dir, "--title", t});
}

// Accepts "#rrggbb", "rgb(r,g,b)" and "rgba(r,g,b,a)".
static bool parse_colour(const char* s, int* r, int* g, int* b) {
    unsigned rr, gg, bb;
    double a;
    if (s[0] == '#' && strlen(s) >= 7 && sscanf(s + 1, "%2x%2x%2x", &rr, &gg, &bb) == 3) {
        *r = (int)rr, *g = (int)gg, *b = (int)bb;
        return true;
    }
    if (sscanf(s, "rgb(%u,%u,%u)", &rr, &gg, &bb) == 3 || sscanf(s, "rgba(%u,%u,%u,%lf)", &rr, &gg, &bb, &a) == 4) {
        if (rr > 255 || gg > 255 || bb > 255) return false;
        *r = (int)rr, *g = (int)gg, *b = (int)bb;
        return true;
    }
    return false;
}

bool app_choosecolor(const char* title, Pixel* colour) {
    const char* tool = dialog_tool();
    if (!tool || !colour) return false;
    Pixel c = *colour;
    int r = c & 255, g = (c >> 8) & 255, b = (c >> 16) & 255;
    std::string t = title ? title : "Colour";
    const char* out;
    if (!strcmp(tool, "zenity"))
        out = run_dialog({"zenity", "--color-selection", "--title=" + t, va("--color=rgb(%d,%d,%d)", r, g, b)});
    else
        out = run_dialog({"kdialog", "--title", t, "--getcolor", "--default", va("#%02x%02x%02x", r, g, b)});
    if (!out || !parse_colour(out, &r, &g, &b)) return false;
    *colour = (c & 0xFF000000u) | (Pixel)r | (Pixel)g << 8 | (Pixel)b << 16;
    return true;
}

const char* dialog_prompt(const char* title, const char* text, const char* def) {
    const char* tool = dialog_tool();
    if (!tool) return nullptr;
    std::string t = title ? title : "", x = text ? text : "", d = def ? def : "";
    const char* out;
    if (!strcmp(tool, "zenity"))
        out = run_dialog({"zenity", "--entry", "--title=" + t, "--text=" + x, "--entry-text=" + d});
    else
        out = run_dialog({"kdialog", "--title", t, "--inputbox", x, d});
    if (!out) return nullptr;
    // at most 255 characters, cut at a character boundary
    size_t n = strlen(out);
    if (n > 255) {
        n = 255;
        while (n && ((unsigned char)out[n] & 0xC0) == 0x80) n--;
    }
    return va("%.*s", (int)n, out);
}
