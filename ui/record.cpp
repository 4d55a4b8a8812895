// The desktop side of screenshots and video: files are named after the window
// title and a per-kind counter, in the working directory.
#include "ui/record.h"
#include "ui/toolkit.h"
#include "app/util.h"
#include "machine/machine.h"
#include "media/record.h"
#include "sound/mixer.h"

#include <cstdlib>
#include <cstring>
#include <string>

static uint32_t rec_pending;
static std::string last_shot;   // the picture file the last screenshot wrote

static std::string clean(const char* name) {
    std::string s = name ? name : "";
    record_clean_name(s.data());
    return s;
}

bool screenshot(const char* name, Bitmap* bmp) {
    if (!bmp) return false;
    std::string base = clean(name);
    unsigned n = file_counter(0);
    last_shot = va("%s-%04x.png", base.c_str(), n);
    bool png = tigrSaveImage(last_shot.c_str(), bmp) != 0;
    bool scr = writefile(va("%s-%04x.scr", base.c_str(), n), memory_screen(), 6912);
    return png && scr;
}

void rec_command(uint32_t key) { rec_pending = key; }

static const char* title(void) {
    const char* t = app ? tigrTitle(app, nullptr) : nullptr;
    return t && *t ? t : "Orbelune";
}

void rec(Bitmap* bmp) {
    uint32_t key = rec_pending;
    rec_pending = 0;
    if (!bmp) return;
    if (key == ui_cmd("PIC2")) {
        if (screenshot(title(), bmp)) ui_notify_done(va("Saved screenshot %s", last_shot.c_str()));
        else ui_notify_done(va("Cannot save screenshot %s", last_shot.c_str()));
        play(VOICE_ID(0, 'c', 'a', 'm'), 1);
    } else if (key == ui_cmd("REC2")) {
        if (record_enabled()) {
            record_stop();
            play(VOICE_ID('t', 'a', 'p', 'e'), 0);
        } else {
            // The video is named like a screenshot, so a title never turns
            // into a folder path.
            std::string path = va("%s-%04x.mp4", clean(title()).c_str(), file_counter(1));
            int mode = record_start(path.c_str(), bmp->w, bmp->h, 50);
            if (mode == 1) alert("FFMPEG not installed.\nUsing suboptimal MPEG1 encoder.\n");
            if (mode == 0) alert("Cannot record video");
            if (mode) {
                ui_notify_done(va("Recording to %s", path.c_str()));
                play(VOICE_ID('t', 'a', 'p', 'e'), 1);
                record_frame(bmp->pix, bmp->w, bmp->h);
            }
        }
    } else if (record_enabled()) {
        record_frame(bmp->pix, bmp->w, bmp->h);
    }
}
