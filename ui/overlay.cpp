// The overlay: what is drawn over the emulated picture every frame and the
// clicks on it. Layers are composed in a fixed order: debugger text,
// waveforms, the panels, the notification, the UI layer, the overlay
// picture, the chat, the open dialog and the screenmate.
#include "ui/overlay.h"
#include "ui/debugger_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "app/commands.h"
#include "app/config.h"
#include "app/util.h"
#include "data/roms.h"
#include "library/download.h"
#include "library/zxdb.h"
#include "library/zxdb_import.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/models.h"
#include "machine/ports.h"
#include "machine/ula.h"
#include "media/record.h"
#include "media/rzx_record.h"
#include "media/rewind.h"
#include "media/state.h"
#include "sound/mixer.h"
#include "tape/deck.h"
#include "tools/debugger.h"
#include "tools/lobby.h"
#include "ui/dialogs.h"
#include "ui/menus.h"
#include "ui/toolkit.h"

// ---- the command table ----------------------------------------------------

const char* commands[COMMAND_COUNT][2] = {
    {"\xE2\x99\xAC", "  AY:Toggle AY core\n0:off, 1:fast, 2:accurate"},
    {"\xEE\x80\x80", "BOOT:Restart Game"},
    {"\xF0\x9F\x97\xB2", " CPU:Toggle Z80 speed\n0:25Hz, 1:30Hz, 2:50Hz, 3:60Hz, 4:75Hz, 5:7MHz, 6:14MHz"},
    {"\xEF\x80\xB4", " DEV:Debugger"},
    {"d", "DEVT:Toggle DevTools"},
    {"\xEF\x80\x9E", "FAST:Toggle FastLoad\n0:off, 1:faster loading speed"},
    {"\xEF\x81\x89", "FIRE:Toggle Autofire\n0:off, 1:slow, 2:fast, 3:faster"},
    {"\x14", "GAME:Game Browser"},
    {"\x0B", "GUNS:Toggle Lightgun\n0:off, 1:lightgun+gunstick"},
    {"i", "HELP:About Dialog"},
    {"\x13", " JOY:Toggle Joysticks\n0:off, 1:cursor, 2:kempston, 3:custom"},
    {"k", "KEYB:Toggle Keyboard Issue 2/3\n2:earlier, 3:classic keyboard"},
    {"L", "  KL:Toggle 48-BASIC input mode\nK:token based, L:letter based"},
    {"\xE2\xAD\xA1", "LOAD:Load savegame"},
    {"\x09", "MICE:Toggle Mouse\n0:off, 1:kempston"},
    {"\xEE\x80\x8C", "MODE:Toggle Model\n16, 48, 128, +2, +2A, +3, Pentagon"},
    {"\x14\x08\x08\x08\x14\x08\x08\x08", "NEXT:Find next tape block"},
    {"\xEF\x80\x99", " NMI:Magic button (NMI)"},
    {"\xEE\x80\x81", "PAD0:Gamepad bindings"},
    {"\xEF\x80\xAD", " PAL:Toggle Palette\n0:own, ...:others"},
    {"\x16", " PIC:Screenshot"},
    {"\x14", "PLAY:Play Tape"},
    {"+", "POLR:Toggle Tape Polarity"},
    {"\x0F\x08\x08\x08\x0F\x08\x08\x08", "PREV:Find previous tape block"},
    {"R", " REC:VideoREC\nRecords session to mp4 file (no sound)"},
    {"\xF0\x9F\xAF\x87", " RUN:Toggle Run-Ahead\n0:off, 1:reduced input latency, 2:improved input latency"},
    {"\xE2\xAD\xA3", "SAVE:Save Game"},
    {"\x17", "SCAN:Scan local folder"},
    {"\xE2\x96\xA0", "STOP:Stop Tape"},
    {"T", "TENG:Translate game menu\n0:off, 1:poke game menu into English"},
    {"\xEF\x80\x8C", "TURB:Toggle TurboROM\n0:off, 1:TurboROM .tap loader"},
    {"\xE2\x96\x92", "  TV:Toggle TV mode\n0:off, 1:crt, 2:rf, 3:rf+crt"},
    {"U", " ULA:Toggle ULAplus\n0:off, 1:on, 2:on+ultrawide"},
    {"\xEF\x81\x91", "WIPE:Clear Medias"},
};

// Turns a command's name into the number that ui_command takes and that ui_pending_command is
// compared with. A trailing underscore makes a command of its own, such as "PIC_" next to "PIC".
static inline int K(const char* s) { return (int)ui_cmd(s); }

// ---- window title, About, console -----------------------------------------

static const char* model_name(void) {
    // ZX 128 stands for two machines, so ZX_PENTAGON has to tell them apart. A value without a
    // case is shown as "48".
    switch (ZX) {
    case 16: return "16";
    case 128: return ZX_PENTAGON ? "P128" : "128";
    case 200: return "+2";
    case 210: return "+2A";
    case 300: return "+3";
    }
    return "48";
}

// Stores the base name of path as ZX_TITLE and rewrites the window's title. With a null path
// ZX_TITLE stays as it is and the title shows no game name; an empty path passes null on to
// set_text.
void titlebar(const char* path) {
    const char* base = path && *path ? basename_of(path) : nullptr;
    if (path) {
        // path may be ZX_TITLE itself, which set_text frees: go on with the new copy
        set_text(&ZX_TITLE, base);
        base = ZX_TITLE;
    }
    // ZX_TITLE is already stored at this point, so it is kept up to date even when there is no
    // window to name.
    if (!app || !app->handle) return;
    if (ZX_PLAYER) {
        // a standalone player is called after itself
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        // readlink writes no terminating zero. Its limit of sizeof exe - 1 leaves room for one
        // here, and a failed call (-1) leaves an empty string, for which the fixed name is used
        // below.
        exe[n > 0 ? n : 0] = 0;
        tigrTitle(app, n > 0 ? basename_of(exe) : "Orbelune");
        return;
    }
    tigrTitle(app, va("Orbelune%s %s%s%s", "", model_name(), base ? " - " : "", base ? base : ""));
}

// The ROM slot of the model in use.
static int current_rom_slot(void) {
    // The Pentagon has to be tested before the switch, because it also runs with ZX at 128 and
    // would get the 128's slot.
    if (ZX_PENTAGON) return ROMSLOT_PENTAGON;
    switch (ZX) {
    case 128: return ROMSLOT_128;
    case 200: return ROMSLOT_PLUS2;
    case 210: case 300: return ROMSLOT_PLUS3;
    }
    return ROMSLOT_48;
}

// A slot holds a user's image when its current pointer differs from the built-in one. The contents
// are not compared, so an identical copy loaded from elsewhere still counts as alternative.
static bool alternative_roms(void) {
    for (const RomSlot& s : rom_slots)
        if (*s.image != s.builtin) return true;
    return false;
}

// One or two lines on the licence of the ROM image in use.
static const char* rom_licence(void) {
    // Indexed by ROM slot, so the names must stay in the order of the ROMSLOT constants.
    static const char* const keys[ROMSLOT_COUNT] = {"48", "128", "+2", "+3", "128p"};
    int slot = current_rom_slot();
    if (*rom_slots[slot].image != rom_slots[slot].builtin) return "<ROM: your own image, on its owner's terms\n";
    if (builtin_rom_is_substitute(keys[slot]) == 1) return "<ROM: OpenSE BASIC, free software (GPL)\n";
    return "<ROM: Sinclair BASIC (c) Amstrad, who allow\n<  passing it on with emulators, not for sale\n";
}

void help(void) {
    ui_dialog_new("- About -");
    ui_dialog_option(0, "\x05Orbelune\x07 v1.16\n", nullptr, 0, nullptr);
    ui_dialog_option(0, "ZX Spectrum emulator\n", nullptr, 0, nullptr);
    ui_dialog_separator();
    ui_dialog_option(0, "<Program: (c) 2026 the Orbelune developers\n", nullptr, 0, nullptr);
    // the licence text may take two rows
    const char* lic = rom_licence();
    // Each text of rom_licence ends its first row with a newline, and this code relies on it: nl
    // is not tested for null. The first row is printed up to and including that newline, and what
    // follows, if not empty, becomes a second row.
    const char* nl = strchr(lic, '\n');
    ui_dialog_option(0, va("%.*s", (int)(nl - lic + 1), lic), nullptr, 0, nullptr);
    if (nl[1]) ui_dialog_option(0, nl + 1, nullptr, 0, nullptr);
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) snprintf(cwd, sizeof cwd, ".");
    std::string folder = std::string(cwd) + "/.Orbelune";
    // Keeps the end of a long path, the part that tells folders apart. A path of 60 characters
    // becomes "..." plus its last 41, which is 44 in all, the longest that is shown whole.
    if (folder.size() > 44) folder = "..." + folder.substr(folder.size() - 41);
    ui_dialog_option(0, "<Settings folder:\n", nullptr, 0, nullptr);
    ui_dialog_option(0, va("<  %s\n", folder.c_str()), nullptr, 0, nullptr);
    ui_dialog_separator();
    // The string is split after \x05 because a hex escape takes in every hex digit that follows,
    // and the E of Escape is one. The rows for F1 and Alt need the same split; Right Shift does
    // not, since R is no hex digit.
    ui_dialog_option(0, "<\x05" "Escape\x07      game browser, close menu\n", nullptr, 0, nullptr);
    ui_dialog_option(0, "<\x05" "F1-F12\x07      your bound actions\n", nullptr, 0, nullptr);
    ui_dialog_option(0, "<\x05Right Shift\x07 full speed while held\n", nullptr, 0, nullptr);
    ui_dialog_option(0, "<\x05" "Alt+Return\x07  fullscreen\n", nullptr, 0, nullptr);
    ui_dialog_ok();
}

void logo(void) {
    static const char* const rows[5] = {
        "\xE2\x96\x84\xE2\x96\x80\xE2\x96\x84 \xE2\x96\x88\xE2\x96\x80\xE2\x96\x84 \xE2\x96\x88\xE2\x96\x84\xE2\x96\x84 "
        "\xE2\x96\x88   \xE2\x96\x88\xE2\x96\x80\xE2\x96\x80 \xE2\x96\x88   \xE2\x96\x88 \xE2\x96\x88 \xE2\x96\x88\xE2\x96\x84 "
        "\xE2\x96\x88 \xE2\x96\x88\xE2\x96\x80\xE2\x96\x80",
        "\xE2\x96\x88 \xE2\x96\x88 \xE2\x96\x88\xE2\x96\x80\xE2\x96\x84 \xE2\x96\x88 \xE2\x96\x88 \xE2\x96\x88   "
        "\xE2\x96\x88\xE2\x96\x80  \xE2\x96\x88   \xE2\x96\x88 \xE2\x96\x88 \xE2\x96\x88\xE2\x96\x80\xE2\x96\x88 "
        "\xE2\x96\x88\xE2\x96\x80 ",
        "\xE2\x96\x80\xE2\x96\x84\xE2\x96\x80 \xE2\x96\x80 \xE2\x96\x80 \xE2\x96\x80\xE2\x96\x80  \xE2\x96\x80\xE2\x96\x80\xE2\x96\x80 "
        "\xE2\x96\x80\xE2\x96\x80\xE2\x96\x80 \xE2\x96\x80\xE2\x96\x80\xE2\x96\x80 \xE2\x96\x80\xE2\x96\x80\xE2\x96\x80 "
        "\xE2\x96\x80 \xE2\x96\x80 \xE2\x96\x80\xE2\x96\x80\xE2\x96\x80",
        "",
        "",
    };
    // the three letter rows, a rainbow underline and the version
    cputs("");
    static const char colours[3] = {2, 6, 4};
    // The colour code is a single byte put in front of the row, and the \x07 at the end returns to
    // the usual colour so that it does not run on into the next line.
    for (int r = 0; r < 3; r++) cputs(va("%c%s\x07", colours[r], rows[r]));
    cputs("\x02\xE2\x96\x80\xE2\x96\x80\xE2\x96\x80\x06\xE2\x96\x80\xE2\x96\x80\xE2\x96\x80\x04\xE2\x96\x80\xE2\x96\x80"
          "\xE2\x96\x80\x05\xE2\x96\x80\xE2\x96\x80\xE2\x96\x80\x01\xE2\x96\x80\xE2\x96\x80\xE2\x96\x80\x03\xE2\x96\x80"
          "\xE2\x96\x80\xE2\x96\x80\x07");
    cputs("\x07 v1.16");
}

void loggers(int on) {
    // diagnostics follow ZX_CONSOLE themselves (putx, printfx)
    if (!on) return;
    logo();
    cputs("open console");
    fflush(stdout);
}

// Returns a table from key code to the UTF-8 icon for that key. It is filled on the first call and
// lives in static storage, so callers must not free it. Codes without an icon stay null and have
// to be tested before use.
const char* const* keyicons(void) {
    static const char* table[256];
    static char ascii[96][2];
    // The entry for the space character is the first one filled, so it doubles as the mark that
    // the table has been built.
    if (!table[32]) {
        // Each printable code gets its own two-byte string. Only the first byte is written; the
        // second is the terminating zero that static storage starts with.
        for (int c = 32; c < 128; c++) ascii[c - 32][0] = (char)c, table[c] = ascii[c - 32];
        table[170] = "\xE2\xAD\xA0", table[171] = "\xE2\xAD\xA1", table[172] = "\xE2\xAD\xA2",
        table[173] = "\xE2\xAD\xA3";
        table[TK_SPACE] = "\xE2\x96\xA1", table[TK_RETURN] = "\xE2\x86\xB2", table[TK_TAB] = "\x13";
    }
    return table;
}

// ---- waveforms ------------------------------------------------------------

void draw_audio(Bitmap* bmp, int n, const float* const* buffers, int length) {
    // Spreads n waves evenly over the bitmap's height and writes them in a faint white. Pixels are
    // replaced, not blended; the low alpha takes effect when the layer is laid over the picture. A
    // null buffer leaves its lane empty without moving the others.
    if (!bmp || n <= 0 || length <= 0) return;
    const Pixel colour = 0x20FFFFFF;
    for (int i = 0; i < n; i++) {
        const float* b = buffers[i];
        if (!b) continue;
        // The n centres divide the height into n + 1 equal parts: four waves on 240 rows lie at
        // 48, 96, 144 and 192.
        int centre = bmp->h * (i + 1) / (n + 1);
        int prev = centre;
        for (int x = 0; x < bmp->w; x++) {
            int y = centre - (int)(b[x % length] * 16);
            if (y < 0) y = 0;
            if (y >= bmp->h) y = bmp->h - 1;
            // Each column is filled from the previous height to the new one, so a steep wave stays
            // a joined line and not loose dots. The first column has no predecessor and starts at
            // its own height.
            int y0 = x ? prev : y, lo = y0 < y ? y0 : y, hi = y0 < y ? y : y0;
            Pixel* p = bmp->pix + (size_t)lo * bmp->w + x;
            for (int yy = lo; yy <= hi; yy++, p += bmp->w) *p = colour;
            prev = y;
        }
    }
}

static void waveforms(void) {
    // the histories end at the ring's write position; show the latest frame's worth
    static float window[7][1024];
    const float* rings[7] = {audio_buffer1, audio_buffer2, audio_buffer3, audio_buffer4,
                             audio_buffer5, audio_buffer6, audio_buffer7};
    // Below ZX 128 just the first history is drawn; from there on it is the first four, or all
    // seven with ZX_TURBOSOUND.
    int n = ZX >= 128 ? (ZX_TURBOSOUND ? 7 : 4) : 1;
    // The write position is read once so that all the waves are cut at the same moment.
    int end = audio_write;
    const float* use[7];
    for (int i = 0; i < n; i++) {
        // Adding AUDIO_RING keeps the left side of % from going negative when the write position
        // is less than 1024. With end at 100 and j at 0 the sum is AUDIO_RING - 924, near the
        // ring's end. The ring must hold at least 1024 samples for this.
        for (int j = 0; j < 1024; j++) window[i][j] = rings[i][(end - 1024 + j + AUDIO_RING) % AUDIO_RING];
        use[i] = window[i];
    }
    draw_audio(ui, n, use, 1024);
}

// ---- panels ---------------------------------------------------------------

float panel_left, panel_right;

// Moves a quarter of the remaining way each frame, towards 1 near the edge and towards 0 away from
// it: 0, 0.25, 0.44, 0.58 and so on. A full panel left alone is still above the drawing limit of
// 0.1 after eight frames (0.75^8 is just over 0.1) and below it after nine.
float panel_slide(float s, bool near_edge) { return 0.75f * s + (near_edge ? 0.25f : 0.0f); }

// The strip of a panel: x0 its left edge, width 62 s, edge line at line_x.
static void panel_strip(int x0, int width, int line_x, float s) {
    if (width <= 0) return;
    // Black whose alpha grows with the slide, up to 192 of 255, so a panel fades in while it
    // widens.
    Pixel shade = (Pixel)(int)(192 * s) << 24;
    for (int y = 0; y < ui->h; y++) {
        Pixel* row = ui->pix + (size_t)y * ui->w;
        for (int x = x0 < 0 ? 0 : x0; x < x0 + width && x < ui->w; x++) row[x] = shade;
    }
    if (line_x >= 0 && line_x < ui->w)
        for (int y = 0; y < ui->h; y++) ui->pix[(size_t)y * ui->w + line_x] = 0xFFFFFF | (Pixel)(int)(240 * s) << 24;
}

// A toolbar button: its tooltip (or the alternative's help while the right
// button is held); returns 1 for a left click, 2 for a right click.
static int prev_rmb;
static int tool(const char* text, const char* tip, const char* alt_help) {
    // The help text replaces the tooltip just while the right button is down and the caller gave
    // one; a null alt_help keeps the tooltip.
    const char* shown = (ui_rmb && alt_help) ? alt_help : tip;
    int h = ui_button(shown, text);
    // The pen moves to the start of the next row whether or not the button was hit, so a run of
    // tool calls stacks into a column.
    ui_y += 11;
    ui_x = ui_cr;
    if (!h || !ui_click) return 0;
    // This looks at the right button as it was at the end of the last draw_ui. A click that is
    // reported as the button goes up would look like a left click if the present state were used.
    return prev_rmb ? 2 : 1;
}

// ---- the reset button's power glitch ------------------------------------------

static int glitching;
// An xorshift generator must not start at zero, because zero yields zero for ever. From any other
// seed its steps never reach zero.
static uint32_t noise_state = 0x12345678;
static inline uint32_t noise(void) {
    noise_state ^= noise_state << 13, noise_state ^= noise_state >> 17, noise_state ^= noise_state << 5;
    return noise_state;
}

// One frame of the held reset button: grey noise goes straight onto the window's bitmap, a few
// screen bytes are spoiled and the processor is sent to address 0. The panels are blended on later
// in gui, so they stay visible above the noise. The actual restart waits for the button's release
// in draw_ui.
static void power_glitch(void) {
    Pixel* p = app->pix;
    for (int i = 0, n = app->w * app->h; i < n; i++) {
        uint32_t g = noise() & 255;
        p[i] = 0xFF000000u | g << 16 | g << 8 | g;
    }
    // Bit 3 of page128 selects which 16K bank is on screen, 7 or 5. The 6912 bytes picked from
    // cover the pixels and the attributes, so both shapes and colours get damaged.
    uint8_t* screen = mem + ((page128 & 8) ? 7 : 5) * 0x4000;
    for (int i = 0; i < 8; i++) screen[noise() % 6912] = (uint8_t)noise();
    cpu.PC = 0;
}

// ---- the tape counter and the tape bar --------------------------------------

double tape_counter_value(int64_t position, int64_t zero) {
    // The counter moves one unit per 2887.5 of position and wraps at 1000. fmod keeps the sign of
    // its first argument, so a tape wound back before the zero mark needs the correction below:
    // one unit behind gives -1 and is shown as 999.
    double v = fmod((double)(position - zero) / 2887.5, 1000.0);
    return v < 0 ? v + 1000.0 : v;
}

counter_roll tape_counter_roll(double value) {
    // in hundredths: digit i, the digit below it and that digit's tenths
    counter_roll r{};
    // The small addition keeps a value such as 129.95, which may come out of the multiplication a
    // hair below 12995, from losing a hundredth to floor.
    int64_t n = (int64_t)floor(value * 100.0 + 1e-6);
    for (int i = 0, unit = 1; i < 3; i++, unit *= 10) {
        r.digit[i] = (int)(n / (100 * unit) % 10);
        int lower = (int)(n / (10 * unit) % 10), tenths = (int)(n / unit % 10);
        // A wheel turns only while the one below it passes from 9 to 0, as on a mechanical
        // counter. For 129.95 the units show 9 with shift 5 * 7 / 9 = 3, the tens show 2 with
        // shift 7, and the hundreds rest at 1 because the digit below is 2. The shift stays within
        // 0 to 7 pixel rows.
        r.shift[i] = lower == 9 ? tenths * 7 / 9 : 0;
    }
    return r;
}

// A glyph is packed with its top row in the highest byte, hence the 7 - r.
static inline unsigned glyph_row(uint64_t bits, int r) { return (unsigned)(bits >> (8 * (7 - r))) & 255; }

static uint64_t digit_bits(int d) {
    int idx = ui_find_index((uint64_t)('0' + d));
    // A digit the font does not have yields an empty glyph, so the counter draws a blank instead
    // of indexing with -1.
    return idx < 0 ? 0 : bescii_bit[idx].bits;
}

// Builds one glyph from two neighbours on the wheel. With digit 9 and shift 3 it shows rows 3 to 7
// of the 9 and below them rows 0 to 2 of the 0, which the modulo makes the successor of 9.
static void draw_counter_digit(int x, int y, int digit, int shift) {
    uint64_t a = digit_bits(digit), b = digit_bits((digit + 1) % 10), out = 0;
    for (int r = 0; r < 8; r++) {
        int src = r + shift;
        unsigned row = src < 8 ? glyph_row(a, src) : glyph_row(b, src - 8);
        out |= (uint64_t)row << (8 * (7 - r));
    }
    Pixel c[2] = {0xFF000000, 0xFFE0FFFF};
    ui_print_glyph8x8(ui, x, y, c, out);
}

static void draw_tape_counter(void) {
    // the machine's own readout: not over the browser, the debugger or a dialog
    if (!ZX_TAPECOUNTER || !tape_inserted() || do_overlay || ui_browser_shown() || ZX_DEBUG || num_options) return;
    int y = app->h * 13 / 14, x = app->w / 2 - 10;
    counter_roll r = tape_counter_roll(tape_counter_value(voc_pos, tape_counter));
    // digit[0] is the units wheel, so it goes furthest right: x + 14 for the units, x + 7 for the
    // tens and x for the hundreds.
    for (int i = 0; i < 3; i++) draw_counter_digit(x + (2 - i) * 7, y, r.digit[i], r.shift[i]);
    ui_at(ui, x - 12, y);
    bool playing = tape_playing();
    if (ui_button(playing ? "STOP" : "PLAY", playing ? "\xE2\x96\xA0" : "\x14") && ui_click)
        ui_command(K(playing ? "STOP" : "PLAY"), nullptr);
}

// Set while a drag that reached the tape bar is going on. It stays set when the pointer leaves the
// bar and ends with the button's release.
static int seeking;

int tape_bar_bottom(int h) {
    // the CRT look bends the picture's corners in and fades its last rows
    return ZX_CRT ? h - h * 3 / 100 - 1 : h;
}

static void tape_bar(void) {
    if (!tape_inserted() || do_overlay || ui_browser_shown()) {
        // A drag cut short by the browser, the overlay picture or the tape's removal is dropped
        // here, so no PLAY command follows from it.
        seeking = 0;
        return;
    }
    int W = ui->w, rows = 3;
    int H = tape_bar_bottom(ui->h);
    // Progress in thousandths, the unit of the preview's cells. The product is taken in 64 bits
    // since the position times 1000 can exceed an int, and an empty tape would otherwise divide by
    // zero.
    int played = voc_len > 0 ? (int)((int64_t)voc_pos * 1000 / voc_len) : 0;
    for (int x = 0; x < W; x++) {
        int cell = (int)((int64_t)x * 1000 / W);
        uint8_t c = tape_preview[cell];
        if (!c) continue;
        // Uses the bright half of the palette. The palette's own alpha is masked off and replaced:
        // opaque up to the play position, fainter for what is still to come.
        Pixel colour = (ZXPalette[8 + (c & 7)] & 0xFFFFFF) | (cell <= played ? 0xFF000000u : 0x60000000u);
        for (int y = H - rows; y < H; y++) ui->pix[(size_t)y * W + x] = colour;
    }
    // The zone that reacts is larger than the bar: twice its height upwards, and downwards to the
    // window's last row, also when the CRT look has raised the bar.
    bool over = ui_my >= H - 2 * rows && ui_my < H + (ui->h - H) && ui_mx >= 0 && ui_mx < W;
    if (over && app->handle) tigrSetMouseCursor(app, 2);
    if (over && ui_lmb) seeking = 1;
    if (seeking) {
        if (ui_lmb) {
            // A drag may run past either side, so the column is clamped to 0 to W - 1 and the
            // fraction passed to tape_seekf stays from 0 to just under 1.
            int mx = ui_mx < 0 ? 0 : ui_mx >= W ? W - 1 : ui_mx;
            tape_seekf((double)mx / W);
        } else {
            seeking = 0;
            // The tape is moved in each frame of the drag; playing is asked for once, when the
            // button comes up.
            ui_command(K("PLAY"), nullptr);
        }
    }
}

// ---- the deck --------------------------------------------------------------

float deck_spacing = 1.0f;
static int deck_top;
Pixel deck_thumbs[DECK_SLOTS][DECK_W * DECK_H];
static int deck_used[DECK_SLOTS];

float deck_wheel(float spacing, float wheel) {
    if (wheel > 0) return 0.95f * spacing + 0.05f;
    if (wheel < 0) return 0.95f * spacing + 0.005f;
    return spacing;
}

// The spacing is a fraction of a card's height. The result depends on deck_top, which right_panel
// sets from the last button's position just before it calls deck.
int deck_slot_y(int i, float spacing) { return deck_top + (int)(i * spacing * (float)DECK_H); }

// The paper area of the machine picture reduced to DECK_W x DECK_H, each
// pixel the average of the block it covers (point samples give dots).
void deck_reduce(const Pixel* canvas, int top, Pixel* out) {
    for (int y = 0; y < DECK_H; y++)
        for (int x = 0; x < DECK_W; x++) {
            // Neighbouring blocks share their bounds, so each source pixel is counted exactly once
            // even when 256 or 192 does not divide evenly. DECK_W must not exceed 256 nor DECK_H
            // 192, or a block could be empty and n zero in the division below.
            int x0 = x * 256 / DECK_W, x1 = (x + 1) * 256 / DECK_W, y0 = y * 192 / DECK_H, y1 = (y + 1) * 192 / DECK_H;
            unsigned r = 0, g = 0, b = 0, n = 0;
            for (int yy = y0; yy < y1; yy++)
                for (int xx = x0; xx < x1; xx++) {
                    // Skips the 64 border pixels on the left and the top border rows, whose number
                    // the caller gives.
                    Pixel p = canvas[(size_t)(top + yy) * CANVAS_W + 64 + xx];
                    r += p & 255, g += (p >> 8) & 255, b += (p >> 16) & 255, n++;
                }
            out[y * DECK_W + x] = 0xFF000000u | (b / n) << 16 | (g / n) << 8 | (r / n);
        }
}

static void live_thumb(Pixel* out) {
    if (!canvas_pixels) return;
    // The paper area starts 63 rows down on the Pentagon and 55 on the others.
    deck_reduce(canvas_pixels, ZX_PENTAGON ? 63 : 55, out);
}

void deck_save(void) {
    // slot 0 takes the save, then each state moves one slot down
    quicksave(0);
    // The swaps run from the last slot to the first, which rotates the deck by one. With four
    // slots A B C D, A being the new save, the result is D A B C. The oldest state ends up in slot
    // 0, where the next quicksave overwrites it.
    for (int i = DECK_SLOTS - 1; i >= 1; i--) quicksave_swap(i, i - 1);
    // The pictures and the used marks follow the states one place down, and the last one falls
    // off. The regions overlap, hence memmove, and this has to happen before the new picture is
    // written to slot 1.
    memmove(deck_thumbs[2], deck_thumbs[1], sizeof(deck_thumbs[0]) * (DECK_SLOTS - 2));
    memmove(deck_used + 2, deck_used + 1, sizeof(int) * (DECK_SLOTS - 2));
    live_thumb(deck_thumbs[1]);
    deck_used[1] = 1;
    play(VOICE_ID(0, 'c', 'a', 'm'), 1);
}

static void deck(int right_edge, float s) {
    // The wheel is read through the window, so without one the deck's spacing cannot change here.
    float wheel = app->handle ? tigrWheel(app) : 0;
    int x0 = right_edge + (62 - DECK_W) / 2;  // inside the panel
    Pixel live[DECK_W * DECK_H];
    live_thumb(live);
    bool over_deck = ui_mx >= x0 && ui_mx < x0 + DECK_W;
    int bottom = deck_slot_y(DECK_SLOTS - 1, deck_spacing) + DECK_H;
    if (over_deck && ui_my < bottom && wheel != 0) deck_spacing = deck_wheel(deck_spacing, wheel);
    int hit = -1;
    // drawn from the last slot up, so the upper ones lie on top
    for (int i = DECK_SLOTS - 1; i >= 0; i--) {
        // Slot 0 is the live picture and is always drawn, as the card to save with. The other
        // slots need both a mark from deck_save in this run and a stored state.
        if (i && (!deck_used[i] || !quicksave_model(i))) continue;
        int y0 = deck_slot_y(i, deck_spacing);
        const Pixel* pic = i ? deck_thumbs[i] : live;
        // The card takes the panel's slide as its alpha, so it fades in and out together with the
        // strip behind it.
        Pixel a = (Pixel)(int)(255 * s) << 24;
        for (int y = 0; y < DECK_H && y0 + y < ui->h; y++)
            for (int x = 0; x < DECK_W; x++) {
                int X = x0 + x;
                if (X < 0 || X >= ui->w) continue;
                ui->pix[(size_t)(y0 + y) * ui->w + X] = (pic[y * DECK_W + x] & 0xFFFFFF) | a;
            }
        tigrRect(ui, x0 - 1, y0 - 1, DECK_W + 2, DECK_H + 2, 0xFFE0FFFF);
        const int cx[4] = {x0 - 1, x0 + DECK_W, x0 - 1, x0 + DECK_W}, cy[4] = {y0 - 1, y0 - 1, y0 + DECK_H, y0 + DECK_H};
        for (int k = 0; k < 4; k++) tigrPlot(ui, cx[k], cy[k], 0xFF808080);
        tigrPrint(ui, tfont, x0 + 2, y0 + 1, 0xFFE0FFFF, "%s", i ? va("%d", i) : "+");
        int next = i + 1 < DECK_SLOTS ? deck_slot_y(i + 1, deck_spacing) : y0 + DECK_H;
        int visible = next - y0 < DECK_H ? next - y0 : DECK_H;
        if (i + 1 < DECK_SLOTS && !(deck_used[i + 1] && quicksave_model(i + 1))) visible = DECK_H;
        if (over_deck && ui_my >= y0 && ui_my < y0 + visible) hit = i;
    }
    if (hit < 0) return;
    if (app->handle) tigrSetMouseCursor(app, 2);
    ui_notify(hit ? va("- Quickload %d -\n(Mouse w\fheel collapses deck)", hit)
                  : "- Quicksave -\n(Mouse w\fheel collapses deck)");
    if (ui_click && !prev_rmb) {
        if (hit == 0) deck_save();
        else quickload(hit), rzx_record_resync();
    }
}

// ---- the side panels ---------------------------------------------------------

static const char* model_label(void) {
    const char* m = " 48K";
    switch (ZX) {
    case 16: m = " 16K"; break;
    case 128: m = ZX_PENTAGON ? "P128" : "128K"; break;
    case 200: m = " +2"; break;
    case 210: m = "+2A"; break;
    case 300: m = " +3"; break;
    }
    // The exclamation mark appears when any slot holds an image other than the built-in one, not
    // just the slot of the model in use.
    return alternative_roms() ? va("%s!", m) : m;
}

// Reduces the bits of the first joystick setting to one character for the button. The order
// decides: 19 (16 + 2 + 1) must be caught first, or its bit 1 would make it "C". A setting of 3
// does show "C", and 16 alone falls through to the last "J".
static const char* joystick_letter(void) {
    int j = ZX_JOYSTICKS[0];
    if (!j) return "0";
    if ((j & 16) && (j & 1) && (j & 2)) return "J";
    if (j & 4) return "1";
    if (j & 8) return "2";
    if (j & 1) return "C";
    if (j & 2) return "K";
    return "J";
}

// ---- the catalogue's extras as the overlay picture -----------------------------

static int overlay_extra = -1;   // the extra shown as the overlay picture, -1 none

// A screen dump (6912 bytes) as a 256 x 192 picture in the current palette.
static bool show_screen(const uint8_t* scr) {
    // Static because the picture takes 196,608 bytes, a lot for the stack. Each call overwrites
    // it.
    static Pixel pic[256 * 192];
    for (int y = 0; y < 192; y++)
        for (int x = 0; x < 256; x++) {
            // Spectrum screen rows are not stored in sequence: the address takes the third of the
            // screen, then the line within a character, then the character row. For y = 65 this is
            // 0x800 + 0x100 + 0 = 0x900, the second line of the middle third.
            int bits = scr[((y & 0xC0) << 5) | ((y & 7) << 8) | ((y & 0x38) << 2) | (x >> 3)];
            int attr = scr[6144 + (y >> 3) * 32 + (x >> 3)];
            bool ink = (bits >> (7 - (x & 7))) & 1;
            // The two colours come from the attribute's low and middle three bits, and bit 6 adds
            // 8 for the bright half of the palette. Bit 7, flash, is not looked at, so a flashing
            // cell is shown in its resting state.
            int c = ink ? (attr & 7) : ((attr >> 3) & 7);
            pic[y * 256 + x] = ZXPalette[c + ((attr & 0x40) ? 8 : 0)] | 0xFF000000u;
        }
    return load_overlay_rgba(pic, 256, 192);
}

// Text as a picture as large as the text (rounded up to 16 pixels), at least the window's size.
static bool show_text(const char* text) {
    const char* t = as_utf8(text);
    // Printing to a null bitmap just measures: the width comes back in the low 16 bits and the
    // height in the high ones.
    int size = ui_print(nullptr, 4, 4, nullptr, t);
    // Adds a margin of 4 on each side and rounds up to a multiple of 16. A text 100 pixels wide
    // needs 108 and gets 112.
    int w = ((size & 0xFFFF) + 8 + 15) / 16 * 16, h = ((size >> 16) + 8 + 15) / 16 * 16;
    if (w < app->w) w = app->w;
    if (h < app->h) h = app->h;
    Bitmap* b = tigrBitmap(w, h);
    tigrClear(b, 0xFF000000);
    ui_print(b, 4, 4, nullptr, t);
    bool ok = load_overlay_rgba(b->pix, w, h);
    // The bitmap goes away here, so load_overlay_rgba must not hold on to the pixels it was given.
    tigrFree(b);
    return ok;
}

static void toggle_extra(int i, const char* path) {
    // A second click on the extra being shown hides it. Both conditions are needed, because
    // do_overlay can also be on for a picture that did not come from here.
    if (do_overlay && overlay_extra == i) {
        do_overlay = 0, overlay_extra = -1;
        if (overlay) tigrClear(overlay, 0);
        return;
    }
    // not in the cache yet: fetched while the machine runs on, then shown
    std::string wanted = path ? path : "";
    if (!wanted.empty())
        if (int r = zxdb_fetch_first(wanted.c_str(), &ZXDB, [i, wanted](bool ok) {
                if (ok) toggle_extra(i, wanted.c_str());
                else ui_notify("- Cannot download the file -");
            })) {
            if (r < 0) ui_notify("- A download runs already -");
            return;
        }
    size_t len = 0;
    char* data = zxdb_download(path, &len, &ZXDB);
    if (!data) {
        ui_notify("- Cannot download the file -");
        return;
    }
    // A failed unpack sets the length to zero, so none of the viewers below is tried, yet data
    // still reaches the free.
    if (!zxdb_unpack2(&data, &len)) len = 0;
    if (overlay) tigrClear(overlay, 0x60000000);
    bool shown = false;
    int w, h;
    // The kind is found from the contents: a picture format that is recognised, then a screen dump
    // by its exact length, then text for the rest. A dump of 6931 bytes carries 19 extra bytes in
    // front, which len - 6912 skips.
    if (len && ui_image_info(data, (int)len, &w, &h)) shown = load_overlay(data, (int)len);
    else if (len == 6912 || len == 6912 + 17 + 2) shown = show_screen((const uint8_t*)data + (len - 6912));
    else if (len) shown = show_text(data);
    free(data);
    if (shown) do_overlay = 1, overlay_extra = i;
}

// A label of the catalogue entry whose tooltip shows one of its fields.
static void entry_label(const char* label, const char* value) {
    // A field that is missing or empty takes up no row, so the labels below it move up.
    if (!value || !*value) return;
    ui_colors[1] = 0xFFE0FFFF;
    ui_button(value, label);
    ui_y += 11;
    ui_x = ui_cr;
}

static void left_panel(float s) {
    // Slides the column in from the left: x is -58 at s = 0.1, where drawing begins, and 5 when
    // the panel is fully open.
    int x = (int)((6.5f * s - 6) * 11);
    int y = 4;
    ui_at(ui, x, y);
    ui_colors[1] = 0xFFE0FFFF;
    // The scan button is offered just when no browser is available and ZX_BROWSER is off.
    if (!(ui_program.browser_available && ui_program.browser_available()) && !ZX_BROWSER) {
        if (tool("\x17", "- Scan games folder -", nullptr)) ui_command(K("SCAN"), nullptr);
    }
    if (tool(ui_browser_shown() ? "\x14" : "\x0E", ui_browser_shown() ? "Resume" : "Pause", nullptr)) ui_command(K("GAME"), nullptr);
    // the catalogue entry of the running game
    const char* id = ZXDB.slot[ZXDB_ID];
    if (!id || !*id) return;
    ui_y += 4;
    if (ui_button(va("- %s -", id), "ZXDB") && ui_click) ui_command(K("LINK"), va("entry/%s", id));
    ui_y += 11, ui_x = ui_cr;
    entry_label("Title", ZXDB.slot[ZXDB_TITLE]);
    entry_label("Alias", ZXDB.slot[ZXDB_ALIAS]);
    entry_label("Year", ZXDB.slot[ZXDB_YEAR]);
    entry_label("Brand", ZXDB.slot[ZXDB_BRAND]);
    entry_label("Genre", zxdb_genre(&ZXDB));
    entry_label("Score", ZXDB.slot[ZXDB_SCORE]);
    int credits = 0;
    while (credits < ZXDB_MAX_CREDITS && ZXDB.slot[ZXDB_CREDITS + credits]) credits++;
    if (credits > 1) entry_label("Team", zxdb_credits(&ZXDB));
    else if (credits == 1) entry_label("Author", ZXDB.slot[ZXDB_CREDITS] + 1);
    entry_label("Tags", ZXDB.slot[ZXDB_TAGS]);
    entry_label("Model", ZXDB.slot[ZXDB_MACHINE]);
    if (tool("Media", "- Select media -", nullptr)) ui_command(K("LIST"), va("#%s", id));
    ui_y += 4;
    for (int i = 0; i < ZXDB_EXTRAS; i++) {
        const char* path = zxdb_extra(&ZXDB, i);
        if (!path) continue;
        // toggle_extra gets a copy so that its text does not depend on what the catalogue calls
        // made there do to the pointer from zxdb_extra. The copy is freed in this same pass,
        // clicked or not.
        char* keep = strdup(path);
        if (tool(zxdb_extras[i].label, zxdb_extras[i].tooltip, nullptr)) {
            if (!strcmp(zxdb_extras[i].kind, "mp3")) ui_command(K("MP3L"), nullptr);
            else if (!strcmp(zxdb_extras[i].kind, "pok")) ui_command(K("POKE"), nullptr);
            else toggle_extra(i, keep);
        }
        free(keep);
    }
}

static void right_panel(float s) {
    int W = ui->w;
    int edge = W - (int)(62 * s);
    int x = edge + 6;
    // With a window the real state is asked for; without one the setting has to do.
    int fullscreen = app->handle ? (tigrWindowFlags(app) & TIGR_FULLSCREEN) != 0 : ZX_FULLSCREEN;
    ui_at(ui, x, 4);
    int c;
    if (tool(va("%s%d", ZXFlashFlag ? "\x18" : "\x10", (int)((ui_program.frame_rate ? ui_program.frame_rate() : 0.0f) + 0.5f)),
             "- Frames per second -\nClick to toggle max speed", nullptr))
        ui_command(K("MAX"), nullptr);
    if ((c = tool("\x16", "- Screenshot -\n(Right-click captures UI)", nullptr))) ui_command(K(c == 2 ? "PIC_" : "PIC"), nullptr);
    if ((c = tool(record_enabled() ? "\x15\x02\xE2\x97\x8F" : "\x15", "- VideoREC -\n(Right-click records UI)", nullptr)))
        ui_command(K(c == 2 ? "REC_" : "REC"), nullptr);
    // In a normal window the test stops before tool is called, so the button takes no row and the
    // ones below move up.
    if (fullscreen && tool("\xE2\x95\xB3", "- Quit Orbelune -", nullptr)) ui_command(K("QUIT"), nullptr);
    // reset: held, a power glitch; released, the machine starts again
    int reset_y = ui_y;
    c = tool("\xF0\x9F\x97\xB2", "- Reset -\n(Right-click for \xEF\x80\x99 Magic button [NMI])", nullptr);
    (void)reset_y;
    // ui_hover describes the button drawn last, so it must be read before the next tool call.
    bool over_reset = ui_hover;
    if (over_reset && ui_lmb && !ui_rmb) glitching = 1;
    if (c == 2) ui_command(K("NMI"), nullptr);
    // From here on most buttons share a pattern: a left click opens the matching menu and a right
    // click steps the setting directly through its command.
    if ((c = tool(model_label(), "- Toggle Model -", "- Toggle Model -\n16, 48, 128, +2, +2A, +3, Pentagon\n"))) {
        if (c == 2) ui_command(K("MODE"), nullptr);
        else menu_model();
    }
    if ((c = tool("\xEF\x80\x9E", "- Loading options -", "- Toggle FastMedia -\n0:off, 1:faster media loading"))) {
        if (c == 2) ui_command(K("FAST"), nullptr);
        else menu_loading();
    }
    if ((c = tool(va("\xCE\x9E%d", ZX_AUTOLOCALE), "- Extra options -",
                  "- Translate game menu -\n0:off, 1:poke game menu into English"))) {
        if (c == 2) ui_command(K("TENG"), nullptr);
        else menu_extras();
    }
    // The digit on the button: the shaded mode counts as 4 and hides the other two, otherwise rf
    // adds 2 and crt adds 1, so both together give 3.
    int tv = ZX_SHADED ? 4 : ZX_RF * 2 + ZX_CRT;
    if ((c = tool(va("\xE2\x96\x92%d", tv), "- Toggle TV mode -", "- Toggle TV mode -\n0:off, 1:crt, 2:rf, 3:rf+crt, 4:ext"))) {
        if (c == 2) ui_command(K("TV"), nullptr);
        else menu_tv();
    }
    if ((c = tool(va("\xE2\x99\xAA%d", ZX_AY), "- Toggle AY core -", "- Toggle AY core -\n0:off, 1:fast, 2:accurate"))) {
        if (c == 2) ui_command(K("AY"), nullptr);
        else menu_sound();
    }
    if ((c = tool(va("\x13%s", joystick_letter()), "- Toggle Joysticks -",
                  "- Toggle Joysticks -\n0:off, 1:sinclair1, 2:sinclair2\nC:ursor, K:empston, J:fuller+cursor+kempston")))
        ui_command(K(c == 2 ? "JOY" : "JOY0"), nullptr);
    if ((c = tool(va("\x09%d", ZX_MOUSE), "- Toggle Mouse -", "- Toggle Mouse -\n0:off, 1:kempston"))) {
        if (c == 2) ui_command(K("MICE"), nullptr);
        else menu_mouse();
    }
    if ((c = tool(va("~%s~%d", ZX_KLMODE ? "L" : "K", ZX_KLMODE), "- Keyboard options -",
                  "- Toggle 48-BASIC input mode -\nK:token based, L:letter based"))) {
        if (c == 2) ui_command(K("KL"), nullptr);
        else menu_keyboard();
    }
    if (tool(ZX_LOBBY ? (ZXFlashFlag ? "\xE2\x97\x8F\xE2\x97\x8B" : "\xE2\x97\x8B\xE2\x97\x8F") : "\xE2\x97\x8B\xE2\x97\x8B",
             "- Toggle multiplayer chat/lobby -", nullptr))
        ui_command(K("CHAT"), nullptr);
    if (tool(ZX_CONSOLE ? (ZXFlashFlag ? ">_" : "> ") : ">", "- Toggle console -", nullptr)) {
        ZX_CONSOLE ^= 1;
        loggers(ZX_CONSOLE);
    }
    if (tool("i", "- About -", nullptr)) ui_command(K("HELP"), nullptr);
    if (tool("\xEF\x80\xB4", "- Debug -", nullptr)) ui_command(K("DEV"), nullptr);
    if (tool("Open", "- Open a file -\nTape, disk, snapshot, archive...", nullptr)) ui_command(K("OPEN"), nullptr);
    if (tool(rzx_recording() ? "RZX\x02\xE2\x97\x8F" : "RZX", "- RZX recording -\nRecords play as .rzx; click again to stop", nullptr))
        ui_command(K("RZXR"), nullptr);
    tool("<<", "- Rewind -\nHold: a second back at a time (or hold Backspace)", nullptr);
    // Rewinding goes by the button being held, not by a click, so the result of tool is ignored
    // and the flag is worked out afresh each time this panel is drawn.
    rewind_button = ui_hover && ui_lmb;
    // the deck of quick saves below the buttons
    deck_top = ui_y + 6;
    deck(edge, s);
}

void draw_ui(void) {
    if (!app || !ui) return;
    int W = ui->w, H = ui->h;
    int mx = ui_mx, my = ui_my;
    // While the window reports cursor 0 the pointer is taken to be in the middle, so mouse
    // movement in that state cannot slide a panel open.
    if (app->handle && tigrGetMouseCursor(app) == 0) mx = W / 2, my = H / 2;
    // a pointer outside the window is near neither edge
    bool free_view = !ui_browser_shown() && !do_overlay && my >= 0 && my < H;
    // Over the debugger's panel a side panel opens only at the very edge
    // (the listing and the memory view reach the sides), then stays while
    // the pointer is over it.
    const int reach_left = ZX_DEBUG && panel_left <= 0.1f ? 4 : 62;
    const int reach_right = ZX_DEBUG && panel_right <= 0.1f ? 4 : 61;
    panel_left = panel_slide(panel_left, free_view && mx >= 0 && mx < reach_left);
    panel_right = panel_slide(panel_right, free_view && mx >= W - reach_right && mx < W);
    // The buttons read the global pointer position, so the adjusted one is put in place for the
    // whole drawing and the real one is given back at the end, for the layers gui handles later.
    int saved_mx = ui_mx, saved_my = ui_my;
    ui_mx = mx, ui_my = my;

    if (panel_left > 0.1f) {
        int w = (int)(62 * panel_left);
        panel_strip(0, w, w, panel_left);
        left_panel(panel_left);
    }
    if (panel_right > 0.1f) {
        int w = (int)(62 * panel_right);
        panel_strip(W - w, w, W - w, panel_right);
        right_panel(panel_right);
    }
    // the notification line leaves the open panels uncovered (the deck
    // reaches the window's foot)
    ui_notify_left = panel_left > 0.1f ? (int)(62 * panel_left) : 0;
    ui_notify_right = panel_right > 0.1f ? (int)(62 * panel_right) : 0;
    // the reset button held down
    if (glitching) {
        if (ui_lmb) power_glitch();
        else {
            // Runs once, in the first frame after the release, wherever the pointer is by then.
            // The ROM is restored before the restart is asked for, so the machine does not boot
            // from a changed one.
            glitching = 0;
            rom_restore();
            ui_command(K("BOOT"), nullptr);
        }
    }
    // recording: a blinking mark at the top right
    if ((record_enabled() || rzx_recording()) && ZXFlashFlag) {
        Pixel c[2] = {0xFF000000, 0xFF0000FF};
        ui_print(ui, W - 10, 2, c, "\xE2\x97\x8F");
    }
    if (ui_browser_shown()) {
        ui_at(ui, 3, 2);
        // the browser holds the machine: this button leaves it
        if (ui_button(nullptr, "Resume") && ui_click) ui_command(K("GAME"), nullptr);
    }
    draw_tape_counter();
    tape_bar();
    menu_watch(ui_lmb);
    ui_mx = saved_mx, ui_my = saved_my;
    // Has to stay at the end: tool and deck compare against the previous frame's state while this
    // frame is being drawn.
    prev_rmb = ui_rmb;
}

// ---- the screenmate -------------------------------------------------------------

mate_t mate;

// Starts a quarter of the way across with the feet 10 rows above the picture, so the figure falls
// into view.
void mate_reset(int width) { mate = mate_t{(float)(width / 4), -10.f, 0.f, 1, 0, 0}; }

bool mate_solid(const Bitmap* pic, int x, int y, const Pixel* bg, int count) {
    if (!pic || x < 0 || y < 0 || x >= pic->w || y >= pic->h) return false;
    Pixel p = pic->pix[(size_t)y * pic->w + x];
    int r = p & 255, g = (p >> 8) & 255, b = (p >> 16) & 255;
    for (int i = 0; i < count; i++) {
        int dr = r - (int)(bg[i] & 255), dg = g - (int)((bg[i] >> 8) & 255), db = b - (int)((bg[i] >> 16) & 255);
        // Colours within a distance of 40 (40 * 40 = 1600) of a background colour count as
        // background, which tolerates slight shading. One match is enough to make the pixel not
        // solid. Points outside the picture are not solid either.
        if (dr * dr + dg * dg + db * db < 1601) return false;
    }
    return true;
}

// A row under the figure's feet (its middle columns) holds something solid.
static bool row_solid(const Bitmap* pic, int x, int y, const Pixel* bg, int count) {
    // Columns 2 to 5 of the 8 are tested, so the figure drops off a ledge when just its outer edge
    // still touches it.
    for (int dx = 2; dx < 6; dx++)
        if (mate_solid(pic, x + dx, y, bg, count)) return true;
    return false;
}

// Moves the figure by one frame: sideways first, then the jump, gravity and landing, then the
// picture's limits. y is the row of the feet and grows downwards. A held figure is skipped
// entirely, since the pointer places it.
void mate_step(mate_t* m, const Bitmap* pic, const Pixel* bg, int count, int left, int right, int up) {
    if (m->held || !pic) return;
    if (left) m->x -= 2, m->facing = -1;
    if (right) m->x += 2, m->facing = 1;
    // Jumping needs the grounded flag left by the previous step. Gravity acts in the same frame,
    // so the rise starts at 5.5 pixels and shrinks by 0.25 each time, which adds up to about 63
    // pixels when nothing stops it.
    if (up && m->grounded) m->vy = -5.75f, m->grounded = 0;
    float old = m->y;
    m->vy += 0.25f;
    float ny = old + m->vy;
    m->grounded = 0;
    if (m->vy >= 0) {
        // the first solid row between the old and the new feet
        int from = (int)floorf(old) + 1, to = (int)floorf(ny);
        if (from < 0) from = 0;
        for (int y = from; y <= to && y < pic->h; y++)
            if (row_solid(pic, (int)m->x, y, bg, count)) {
                ny = (float)(y - 1);
                m->vy = 0;
                m->grounded = 1;
                break;
            }
        // standing: still on something solid
        if (!m->grounded && m->vy <= 0.25f && row_solid(pic, (int)m->x, (int)floorf(old) + 1, bg, count)) {
            ny = old, m->vy = 0, m->grounded = 1;
        }
    }
    m->y = ny;
    // A rise is stopped at row 55. The picture's last row acts as a floor even without anything
    // solid, so the figure cannot fall out.
    if (m->y < 55 && m->vy < 0) m->y = 55, m->vy = 0;
    if (m->y > pic->h - 1) m->y = (float)(pic->h - 1), m->vy = 0, m->grounded = 1;
    if (m->x < 0) m->x = 0;
    if (m->x > pic->w - 8) m->x = (float)(pic->w - 8);
}

// The legs change every 6 pixels walked and repeat after 24: x = 13 gives frame 2 and x = 24 gives
// frame 0 again. Tying them to the position keeps the steps in time with the movement.
int mate_frame(float x) { return ((int)x / 6) % 4; }

// Head and body, then four frames of legs.
static const uint64_t mate_top = 0x0018181C3E5A1818ULL;   // head, arms
static const uint64_t mate_legs[4] = {
    0x1818242442000000ULL,  // stride
    0x1818181414000000ULL,  // passing
    0x1818242222000000ULL,  // stride, other leg
    0x181818280C000000ULL,  // passing, other leg
};

static void screenmate(void) {
    if (!canvas_pixels) return;
    // it lives on the machine's picture, wherever that sits in the window
    Bitmap pic{};
    // The bitmap only borrows the machine's pixels; nothing is copied, and it must not be freed.
    pic.w = CANVAS_W, pic.h = CANVAS_H, pic.pix = canvas_pixels;
    int ox = canvas_ox, oy = canvas_oy;
    static bool started;
    if (!started) mate_reset(CANVAS_W), started = true;
    // backgrounds: the border and the paper colours on the screen
    Pixel bg[17];
    int n = 0;
    bg[n++] = ZXPalette[ZXBorderColor & 7];
    bool seen[16] = {};
    const uint8_t* attrs = mem + ((page128 & 8) ? 7 : 5) * 0x4000 + 0x1800;
    for (int i = 0; i < 768; i++) {
        int paper = ((attrs[i] >> 3) & 7) | ((attrs[i] & 0x40) ? 8 : 0);
        if (!seen[paper]) seen[paper] = true, bg[n++] = ZXPalette[paper];
    }
    // pick up and drop with the left button
    int mx = ui_mx - ox, my = ui_my - oy;
    float cx = mate.x + 4, cy = mate.y - 8;
    bool near = fabsf(mx - cx) <= 8 && fabsf(my - cy) <= 8;
    if ((near || mate.held) && app->handle) tigrSetMouseCursor(app, 2);
    if (mate.held) {
        // Places the figure so that its centre, as worked out above from x + 4 and y - 8, lies
        // under the pointer. Clearing the speed makes a dropped figure fall from rest.
        if (ui_lmb) mate.x = (float)mx - 4, mate.y = (float)my + 8, mate.vy = 0;
        else mate.held = 0;
    } else if (near && ui_lmb) mate.held = 1;
    int left = ui_key_held(TK_LEFT), right = ui_key_held(TK_RIGHT), up = ui_key_held(TK_UP);
    mate_step(&mate, &pic, bg, n, left, right, up);
    int x = (int)mate.x + ox, y = (int)mate.y + oy;
    Pixel c[2] = {0xFF000000, 0xFFFFFFFF};
    // ui_mirror is shared by everything that prints glyphs, so it is put back after the two halves
    // of the figure are drawn.
    int saved = ui_mirror;
    int mirror = mate.facing < 0;
    ui_mirror = mirror;
    ui_print_glyph8x8(app, x, y - 15, c, mate_top);
    // The two glyphs cover 16 rows that end at y, the row of the feet. Without a direction key the
    // second leg frame serves as the standing pose.
    ui_print_glyph8x8(app, x, y - 7, c, mate_legs[(left || right) ? mate_frame(mate.x) : 1]);
    ui_mirror = saved;
    // the keys being pressed, above the head
    const char* const* icons = keyicons();
    char label[64] = {0};
    size_t len = 0;
    static const int shown_keys[] = {TK_LEFT, TK_UP, TK_RIGHT, TK_DOWN, TK_SPACE, TK_RETURN};
    // The strict comparison leaves a byte for the terminating zero. An icon that no longer fits is
    // left out whole, so a UTF-8 sequence is never cut.
    for (int k : shown_keys)
        if (ui_key_held(k) && icons[k] && len + strlen(icons[k]) < sizeof label) {
            strcat(label, icons[k]);
            len += strlen(icons[k]);
        }
    if (len) ui_print(app, x - 4, y - 26, nullptr, label);
}

// ---- composition -------------------------------------------------------------

// A row of a layer with nothing drawn in it (every alpha 0).
static bool row_empty(const Pixel* row, int w) {
    Pixel any = 0;
    // Collecting all bits with OR allows a single test of the alpha byte at the end instead of one
    // per pixel.
    for (int i = 0; i < w; i++) any |= row[i];
    return (any >> 24) == 0;
}

// Blends layer onto app, skipping the runs of empty rows (most of a frame's
// overlay is transparent).
static void blend_layer(Bitmap* layer) {
    // Limited to the area both bitmaps share, because the layer and the window need not have the
    // same size.
    int W = app->w < layer->w ? app->w : layer->w, H = app->h < layer->h ? app->h : layer->h;
    for (int y = 0; y < H;) {
        if (row_empty(layer->pix + (size_t)y * layer->w, W)) {
            y++;
            continue;
        }
        int y0 = y;
        while (y < H && !row_empty(layer->pix + (size_t)y * layer->w, W)) y++;
        // Each run of rows with something in them is blended in one call, with source and target
        // at the same place.
        tigrBlitTint(app, layer, 0, y0, 0, y0, W, y - y0, 0xFFFFFFFF);
    }
}

// The progress of a catalogue import, along the bottom of the window.
static void import_bar(void) {
    float done = zxdb_import_fraction();
    if (done < 0) return;
    // Half the window's width, or nearly all of it when half would be under 160: a window of 352
    // gives 176, one of 300 gives 292.
    int w = app->w / 2 < 160 ? app->w - 8 : app->w / 2, x = (app->w - w) / 2, y = app->h - 24;
    tigrFill(app, x - 1, y - 1, w + 2, 14, tigrRGB(0, 0, 0));
    tigrRect(app, x - 1, y - 1, w + 2, 14, tigrRGB(224, 224, 224));
    tigrFill(app, x + 1, y + 1, (int)((w - 2) * done), 10, tigrRGB(0, 192, 224));
    // the dump is read by then; the records are written and indexed
    if (done >= 1) ui_print(app, x + 4, y + 2, nullptr, "\x07Importing ZXDB: writing Orbelune.db");
    else ui_print(app, x + 4, y + 2, nullptr, va("\x07Importing ZXDB: %d%%", (int)(done * 100)));
}

// The progress of a catalogue file fetched in the background, at the same place.
static void fetch_bar(void) {
    const char* name = nullptr;
    int64_t now = 0, total = 0;
    if (!zxdb_fetch_progress(&name, &now, &total)) return;
    // The fraction is capped at 1 in case more arrives than was announced, which would push the
    // bar out of its frame. With an unknown total the bar stays empty and the text counts bytes.
    float done = total > 0 ? (float)std::min<double>(1.0, (double)now / (double)total) : 0.f;
    const char* text = total > 0 ? va("\x07" "Downloading %s: %d%%", name, (int)(done * 100))
                                 : va("\x07" "Downloading %s: %lld bytes", name, (long long)now);
    // half the window, or wider where the line needs it (about 8 pixels a character)
    int w = std::min(std::max(app->w / 2, (int)strlen(text) * 8 + 8), app->w - 8);
    // above the notification line, which says so when a second fetch is asked for
    int x = (app->w - w) / 2, y = app->h - 44;
    tigrFill(app, x - 1, y - 1, w + 2, 14, tigrRGB(0, 0, 0));
    tigrRect(app, x - 1, y - 1, w + 2, 14, tigrRGB(224, 224, 224));
    tigrFill(app, x + 1, y + 1, (int)((w - 2) * done), 10, tigrRGB(0, 192, 224));
    ui_print(app, x + 4, y + 2, nullptr, text);
}

void gui(const char* status) {
    if (!app) return;
    // 0. the answer of a file or input dialog that has ended
    dialogs_poll();
    // 1. the debugger's panel
    if (ZX_DEBUG && dbg) debugger_panel(dbg, status);
    // 2. waveforms
    if (!ui_browser_shown() && !do_overlay && ZX_WAVES && ZX_AY >= 1 && ui) waveforms();
    // 3. the panels; a dialog keeps the clicks to itself
    int click = ui_click, had_dialog = num_options;
    // draw_ui sees no click while a dialog is open, so the toolbar beneath it cannot be triggered
    // through it.
    if (num_options) ui_click = 0;
    draw_ui();
    // a menu the toolbar opened in this frame does not take the click that opened it
    ui_click = had_dialog || !num_options ? click : 0;
    // 4. debugger, notification, panels
    if (ZX_DEBUG && dbg) blend_layer(dbg);
    if (ui) blend_layer(ui);
    // the notification line lies over everything the panels drew
    Bitmap* layer = ui_layer;
    // The notification prints to ui_layer, so that is pointed at the window for one call. It has
    // to be after the blending above, or the panels would cover the line.
    ui_layer = app;
    ui_notify_draw();
    ui_layer = layer;
    import_bar();
    fetch_bar();
    // 5. the overlay picture, panned and zoomed
    if (do_overlay && overlay) {
        // Packs the buttons into bits for tigrRenderMap: left is 1, right is 2, both are 3.
        int buttons = ui_lmb | ui_rmb << 1;
        tigrRenderMap(app, overlay, ui_mx, ui_my, buttons, app->handle ? tigrWheel(app) : 0);
    }
    // 6. the lobby
    if (ZX_LOBBY) chat_draw(app);
    else chat_stop();
    // 7. the open dialog
    if (dialog && ui_dialog_render(dialog, app->handle ? tigrWheel(app) : 0)) blend_layer(dialog);
    // 8. the screenmate (also while the joystick menu is being opened)
    if (ZX_HORACE || ui_pending_command() == K("JOY0")) screenmate();
}

// ---- the commands the table leaves open -------------------------------------------

static int value_or_step(const char* arg, int current, int count) {
    if (arg && *arg) {
        int v = atoi(arg[0] == '=' ? arg + 1 : arg);
        return v < 0 ? 0 : v >= count ? count - 1 : v;
    }
    return (current + 1) % count;
}

void fire_command(const char* arg) {
    static const char* const names[4] = {"off", "slow", "fast", "faster"};
    // The mask keeps the present value within the four names before it is stepped.
    int v = value_or_step(arg, ZX_JOYSTICKS_AUTOFIRE[0] & 3, 4);
    ZX_JOYSTICKS_AUTOFIRE[0] = v;
    ui_notify(va("- Autofire: %d (%s) -", v, names[v]));
}

void guns_command(const char* arg) {
    // ZX_MOUSE holds one device at a time, with 2 for the lightgun, so switching the gun on
    // replaces the mouse and switching it off leaves 0, not the earlier setting. The first
    // joystick is turned off along with it.
    int on = value_or_step(arg, ZX_MOUSE == 2, 2);
    ZX_MOUSE = on ? 2 : 0;
    if (on) ZX_JOYSTICKS[0] = 0;
    ui_notify(va("- Lightgun: %d (%s) -", on, on ? "lightgun+gunstick" : "off"));
}

void polr_command(const char* arg) {
    int want = value_or_step(arg, tape_inverted, 2);
    // tape_invert takes no target value, so it is called just when the wanted polarity differs.
    // The message reads tape_inverted afterwards and so reports the state actually reached.
    if (want != tape_inverted) tape_invert();
    ui_notify(va("- Tape polarity: %s -", tape_inverted ? "inverted" : "normal"));
}
