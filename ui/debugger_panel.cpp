// The debugger panel: an opaque page over the window with the machine's
// picture at half size in its top right corner. Top left: registers, flags,
// the T-state within the frame, paging, the stack. Below: a row of buttons,
// the listing (left) and the memory view (right), and the stop reason.
#include "ui/debugger_panel.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/config.h"
#include "app/util.h"
#include "machine/machine.h"
#include "tools/debug_engine.h"
#include "tools/debugger.h"
#include "ui/overlay.h"
#include "ui/toolkit.h"
#include "ui/window.h"

namespace {

// Colours (0xAABBGGRR).
const Pixel kBack = 0xFF2A1A10;     // the page
const Pixel kBar = 0xFF5A3A1C;      // the current line, the button row
const Pixel kCursor = 0xFF3A2A1C;   // the listing's cursor line
const Pixel kText = 0xFFF0F0F0;
const Pixel kDim = 0xFF8C8070;
const Pixel kHead = 0xFFE0E060;     // cyan-ish headings
const Pixel kLabel = 0xFF50E0F0;    // yellow labels
const Pixel kAlt = 0xFFE0C090;      // every other byte of the memory view
const Pixel kBreak = 0xFF3030E0;    // red breakpoint marks
const Pixel kFrame = 0xFF7A6A5A;
const Pixel kEdit = 0xFF1060C0;     // the nibble being typed into

const int kPitch = 10;              // row pitch of the text
const int kChar = 7;                // advance of one character
const int kListX = 2, kListW = 24;  // listing: x, characters
const int kMemX = 172;              // memory view
const int kRowsY = 167, kRows = 12; // listing and memory rows
const int kButtonsY = 155;
const int kStatusY = 291;

int ox, oy;                         // the panel's origin (the canvas's place in the window)

// The listing: its first address, whether it follows PC, the cursor.
uint16_t list_top;
bool follow = true;
int cursor = -1;                    // address of the cursor line, -1: PC
unsigned seen_stops = ~0u;
// The memory view: first address (a multiple of 8), the byte being typed
// into and its nibble (-1: not editing).
uint16_t mem_top = 0x5C00;
int edit_addr = -1, edit_nibble;
// The go-to field, and the view it applies to (0 listing, 1 memory).
bool goto_open;
std::string goto_text;
int focus_view;

uint8_t prev_keys[256];
// A left click on the panel itself this frame (not on a dialog or a side
// panel over it, not the right button).
bool click;
int prev_left;

uint8_t peek(uint16_t a) {
    const uint8_t* b = MEMr[a >> 14];
    return b ? b[a & 0x3FFF] : 0xFF;
}

// The instruction at a through the read map: its length and, with text, its
// mnemonic (without the va ring: the listing takes hundreds a frame).
struct reader {
    uint16_t at;
    std::string* text;
};
uint8_t read_next(void* user) { return peek(((reader*)user)->at++); }
void write_char(char c, void* user) { ((reader*)user)->text->push_back(c); }
int length_at(uint16_t a) {
    reader r{a, nullptr};
    return (uint16_t)(z80dasm_op(a, read_next, nullptr, &r) - a);
}
std::string mnemonic_at(uint16_t a) {
    std::string m;
    reader r{a, &m};
    z80dasm_op(a, read_next, write_char, &r);
    return m;
}

// The start of the instruction before a: the walk from further back that
// lands on a, started as far back as it can be.
uint16_t previous_instruction(uint16_t a) {
    for (int back = 24; back >= 1; back--) {
        uint16_t s = (uint16_t)(a - back), last = s;
        int guard = 0;
        while (s != a && (uint16_t)(a - s) <= (uint16_t)back && guard++ < 32) {
            last = s;
            s = (uint16_t)(s + length_at(s));
        }
        if (s == a && last != a) return last;
    }
    return (uint16_t)(a - 1);
}

// Text in a colour; the UI codes (1-13, '~') never come from the machine's bytes.
void text(Bitmap* b, int x, int y, Pixel colour, const char* s) {
    Pixel c[2] = {0xFF000000, colour};
    std::string clean = s;
    for (char& ch : clean)
        if ((unsigned char)ch < 32 || ch == '~' || (unsigned char)ch >= 127) ch = '.';
    ui_print(b, ox + x, oy + y, c, clean.c_str());
}

bool over(int x, int y, int w, int h) {
    int mx = ui_mx - ox, my = ui_my - oy;
    return mx >= x && mx < x + w && my >= y && my < y + h;
}

// The rows of the listing: an address and whether the row is a label.
struct row {
    uint16_t addr;
    bool label;
};
int listing_rows(row* rows) {
    int n = 0;
    uint16_t a = list_top;
    while (n < kRows) {
        if (dbg_symbol_at(a) && n < kRows) rows[n++] = {a, true};
        if (n < kRows) rows[n++] = {a, false};
        a = (uint16_t)(a + length_at(a));
    }
    return n;
}

// Keeps PC on the listing's third instruction row (after a stop, and while
// running when the listing follows the machine).
void follow_pc(void) {
    uint16_t pc = cpu.PC;
    uint16_t top = pc;
    for (int i = 0; i < 2; i++) top = previous_instruction(top);
    list_top = top;
}

void draw_registers(Bitmap* b) {
    char s[64];
    int y = 2;
    auto line = [&](Pixel c, const char* t) {
        text(b, 3, y, c, t);
        y += kPitch;
    };
    snprintf(s, sizeof s, "PC %04X  SP %04X", cpu.PC, cpu.SP);
    line(kText, s);
    snprintf(s, sizeof s, "AF %04X AF' %04X", cpu.AF, cpu.AF2);
    line(kText, s);
    snprintf(s, sizeof s, "BC %04X BC' %04X", cpu.BC, cpu.BC2);
    line(kText, s);
    snprintf(s, sizeof s, "DE %04X DE' %04X", cpu.DE, cpu.DE2);
    line(kText, s);
    snprintf(s, sizeof s, "HL %04X HL' %04X", cpu.HL, cpu.HL2);
    line(kText, s);
    snprintf(s, sizeof s, "IX %04X IY  %04X", cpu.IX, cpu.IY);
    line(kText, s);
    snprintf(s, sizeof s, "I %02X R %02X IM%d %s", cpu.I, cpu.R, cpu.IM, cpu.IFF1 ? "EI" : "DI");
    line(kText, s);
    // The flags: set ones bright.
    static const char names[] = "SZYHXPNC";
    for (int i = 0; i < 8; i++) {
        char f[2] = {names[i], 0};
        text(b, 3 + i * 2 * kChar, y, (cpu.F >> (7 - i)) & 1 ? kLabel : kDim, f);
    }
    y += kPitch;
    if (dbg_stopped()) snprintf(s, sizeof s, "T %ld of %d", dbg_frame_tstate(), frame_length());
    else snprintf(s, sizeof s, "T - of %d", frame_length());
    line(kHead, s);
    if (ZX >= 128) {
        snprintf(s, sizeof s, "ROM %d RAM %d SCR %d%s", memory_rom_number(), page128 & 7, (page128 & 8) ? 7 : 5,
                 (page128 & 0x20) ? " lock" : "");
        line(kText, s);
        if (ZX >= 210) snprintf(s, sizeof s, "7FFD %02X 1FFD %02X", page128, page2a);
        else snprintf(s, sizeof s, "7FFD %02X", page128);
        line(kDim, s);
    } else {
        line(kDim, "no paging (48K)");
    }
    // The stack: eleven words from SP.
    text(b, 126, 2, kHead, "STACK");
    for (int i = 0; i < 13; i++) {
        uint16_t a = (uint16_t)(cpu.SP + 2 * i);
        snprintf(s, sizeof s, "%04X %04X", a, peek(a) | peek((uint16_t)(a + 1)) << 8);
        text(b, 126, 2 + (i + 1) * kPitch, i == 0 ? kText : kDim, s);
    }
}

// The picture at half size, each pixel the average of four.
void draw_picture(Bitmap* b) {
    if (!canvas_pixels) return;
    const int x0 = ox + 192, y0 = oy;
    for (int y = 0; y < CANVAS_H / 2; y++) {
        int by = y0 + y;
        if (by < 0 || by >= b->h) continue;
        const uint32_t* r0 = canvas_pixels + (size_t)(2 * y) * CANVAS_W;
        const uint32_t* r1 = r0 + CANVAS_W;
        for (int x = 0; x < CANVAS_W / 2; x++) {
            int bx = x0 + x;
            if (bx < 0 || bx >= b->w) continue;
            uint32_t p[4] = {r0[2 * x], r0[2 * x + 1], r1[2 * x], r1[2 * x + 1]};
            uint32_t out = 0xFF000000;
            for (int c = 0; c < 24; c += 8) {
                unsigned sum = 0;
                for (uint32_t v : p) sum += (v >> c) & 255;
                out |= (sum / 4) << c;
            }
            b->pix[(size_t)by * b->w + bx] = out;
        }
    }
    tigrRect(b, x0 - 1, y0 - 1, CANVAS_W / 2 + 2, CANVAS_H / 2 + 2, kFrame);
}

struct button {
    const char* label;
    int x, w;
};

// The row of buttons; returns the one clicked (-1 none).
int draw_buttons(Bitmap* b) {
    static const char* const labels[] = {"F5 Run", "F10 Over", "F11 Into", "S-F11 Out", "To", "Int", "Frame"};
    tigrFill(b, ox, oy + kButtonsY - 1, 384, kPitch, kBar);
    int x = 3, clicked = -1;
    for (int i = 0; i < 7; i++) {
        int w = (int)strlen(labels[i]) * kChar;
        bool hot = over(x - 2, kButtonsY - 1, w + 4, kPitch);
        const char* l = labels[i];
        if (i == 0 && !dbg_stopped()) l = "F5 Pause";
        text(b, x, kButtonsY, hot ? kLabel : kText, l);
        if (hot && click) clicked = i;
        x += (int)strlen(l) * kChar + 10;
    }
    return clicked;
}

void draw_listing(Bitmap* b) {
    row rows[kRows];
    int n = listing_rows(rows);
    const uint16_t pc = cpu.PC;
    for (int i = 0; i < n; i++) {
        const int y = kRowsY + i * kPitch;
        const uint16_t a = rows[i].addr;
        if (rows[i].label) {
            text(b, kListX + kChar, y, kLabel, (std::string(dbg_symbol_at(a)) + ":").substr(0, kListW - 1).c_str());
            continue;
        }
        // The current line (while running PC may be part-way through it).
        const bool current = (uint16_t)(pc - a) < (uint16_t)length_at(a);
        if (current) tigrFill(b, ox, oy + y - 1, kMemX - 4, kPitch, kBar);
        else if (cursor == a) tigrFill(b, ox, oy + y - 1, kMemX - 4, kPitch, kCursor);
        if (dbg_break_at(a)) tigrFill(b, ox + kListX, oy + y + 1, 5, 5, kBreak);
        char s[64];
        snprintf(s, sizeof s, "%s%04X %s", current ? ">" : " ", a, mnemonic_at(a).c_str());
        std::string t = std::string(s).substr(0, kListW - 1);
        text(b, kListX + 6, y, current ? kLabel : kText, t.c_str());
        // A click on the line toggles its breakpoint and puts the cursor there.
        if (click && over(0, y - 1, kMemX - 4, kPitch)) {
            dbg_break_toggle(a);
            cursor = a;
            printfx("debugger: breakpoint %s at %04X\n", dbg_break_at(a) ? "set" : "cleared", a);
        }
    }
}

void draw_memory(Bitmap* b) {
    for (int r = 0; r < kRows; r++) {
        const int y = kRowsY + r * kPitch;
        const uint16_t a = (uint16_t)(mem_top + 8 * r);
        char s[16];
        snprintf(s, sizeof s, "%04X", a);
        text(b, kMemX, y, kHead, s);
        std::string chars;
        for (int i = 0; i < 8; i++) {
            const uint16_t at = (uint16_t)(a + i);
            const uint8_t v = peek(at);
            const int x = kMemX + 5 * kChar + i * 2 * kChar;
            if (edit_addr == at) tigrFill(b, ox + x + edit_nibble * kChar - 1, oy + y - 1, kChar + 1, kPitch, kEdit);
            snprintf(s, sizeof s, "%02X", v);
            text(b, x, y, (i & 1) ? kAlt : kText, s);
            chars += (v >= 32 && v < 127) ? (char)v : '.';
            // A click on a byte starts typing into it.
            if (click && over(x, y - 1, 2 * kChar, kPitch)) {
                edit_addr = at;
                int mx = ui_mx - ox;
                edit_nibble = mx >= x + kChar ? 1 : 0;
                focus_view = 1;
            }
        }
        text(b, kMemX + 22 * kChar, y, kDim, chars.c_str());
    }
}

void go_to(const char* t) {
    long a = dbg_address(t);
    if (a < 0) {
        ui_notify(va("- Not an address or a symbol: %s -", t));
        return;
    }
    if (focus_view == 1) {
        mem_top = (uint16_t)(a & ~7);
    } else {
        list_top = (uint16_t)a;
        cursor = (int)a;
        follow = false;
    }
}

void typed_into_memory(int ch) {
    int d = isdigit(ch) ? ch - '0' : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10 : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10 : -1;
    if (d < 0 || edit_addr < 0) return;
    uint16_t a = (uint16_t)edit_addr;
    uint8_t v = peek(a);
    v = edit_nibble ? (uint8_t)((v & 0xF0) | d) : (uint8_t)((v & 0x0F) | d << 4);
    MEMw[a >> 14][a & 0x3FFF] = v;  // as the CPU writes: the ROM keeps its bytes
    if (edit_nibble) {
        edit_nibble = 0;
        edit_addr = (uint16_t)(a + 1);
        if ((uint16_t)(edit_addr - mem_top) >= 8 * kRows) mem_top = (uint16_t)(mem_top + 8);
    } else {
        edit_nibble = 1;
    }
}

}  // namespace

void debugger_panel(Bitmap* b, const char* status) {
    if (!b) return;
    ox = canvas_ox, oy = canvas_oy;
    tigrClear(b, kBack);
    click = prev_left && !ui_lmb;
    prev_left = ui_lmb;
    const int W = app ? app->w : b->w;
    if (num_options || (panel_left > 0.1f && ui_mx < 62) || (panel_right > 0.1f && ui_mx >= W - 62)) click = false;
    // After a stop the listing shows PC again.
    if (dbg_stops() != seen_stops) {
        seen_stops = dbg_stops();
        follow = true;
        cursor = -1;
    }
    if (follow) follow_pc();
    draw_registers(b);
    draw_picture(b);
    int clicked = draw_buttons(b);
    tigrLine(b, ox + kMemX - 4, oy + kRowsY - 2, ox + kMemX - 4, oy + kRowsY + kRows * kPitch, kFrame);
    draw_listing(b);
    draw_memory(b);
    // The wheel scrolls the view under the pointer.
    float wheel = app && app->handle ? tigrWheel(app) : 0;
    if (wheel != 0) {
        int steps = wheel > 0 ? -3 : 3;
        if (over(0, kRowsY, kMemX - 4, kRows * kPitch)) {
            follow = false;
            for (int i = 0; i < 3; i++)
                list_top = steps < 0 ? previous_instruction(list_top) : (uint16_t)(list_top + length_at(list_top));
        } else if (over(kMemX, kRowsY, 384 - kMemX, kRows * kPitch)) {
            mem_top = (uint16_t)(mem_top + 8 * steps);
        }
    }
    if (over(0, kRowsY, kMemX - 4, kRows * kPitch)) focus_view = 0;
    else if (over(kMemX, kRowsY, 384 - kMemX, kRows * kPitch)) focus_view = 1;
    // The last row: the go-to field, or why the machine stopped, or that it runs.
    tigrFill(b, ox, oy + kStatusY - 1, 384, kPitch + 2, kBar);
    if (goto_open) {
        text(b, 3, kStatusY, kLabel, ("Go to " + std::string(focus_view ? "(memory): " : "(listing): ") + goto_text + "_").c_str());
    } else if (dbg_stopped()) {
        text(b, 3, kStatusY, kLabel, dbg_reason());
    } else {
        (void)status;
        const int n = dbg_symbols_count();
        text(b, 3, kStatusY, kDim,
             n ? va("running (F5 pauses)  %d symbols", n) : "running (F5 pauses)");
    }
    switch (clicked) {
    case 0: dbg_stopped() ? dbg_continue() : dbg_pause(); break;
    case 1: if (dbg_stopped()) dbg_step_over(); break;
    case 2: if (dbg_stopped()) dbg_step_into(); break;
    case 3: if (dbg_stopped()) dbg_step_out(); break;
    case 4: if (dbg_stopped()) dbg_run_to((uint16_t)(cursor >= 0 ? cursor : cpu.PC)); break;  // to the cursor line
    case 5: dbg_stop_at_interrupt(); if (dbg_stopped()) dbg_continue(); break;
    case 6: dbg_stop_at_frame(); if (dbg_stopped()) dbg_continue(); break;
    default: break;
    }
}

void debugger_panel_input(uint8_t keys[256], int* typed) {
    const bool open = ZX_DEBUG != 0;
    if (open != dbg_enabled()) {
        dbg_enable(open);
        if (!open) goto_open = false, edit_addr = -1;
    }
    if (!open) {
        memcpy(prev_keys, keys, 256);
        return;
    }
    auto down = [&](int k) { return keys[k] && !prev_keys[k]; };
    const bool shift = keys[TK_SHIFT] || keys[TK_LSHIFT] || keys[TK_RSHIFT];
    const bool ctrl = keys[TK_CONTROL] || keys[TK_LCONTROL] || keys[TK_RCONTROL];
    const int F5 = TK_F1 + 4, F9 = TK_F1 + 8, F10 = TK_F1 + 9, F11 = TK_F1 + 10;
    const bool was_typing = goto_open || edit_addr >= 0;
    if (goto_open) {
        int ch = *typed;
        if (down(TK_ESCAPE)) goto_open = false;
        else if (down(TK_RETURN)) {
            goto_open = false;
            go_to(goto_text.c_str());
        } else if (down(TK_BACKSPACE)) {
            if (!goto_text.empty()) goto_text.pop_back();
        } else if (ch > 32 && ch < 127 && goto_text.size() < 40) {
            goto_text += (char)ch;
        }
    } else if (edit_addr >= 0) {
        if (down(TK_ESCAPE) || down(TK_RETURN)) edit_addr = -1;
        else if (down(TK_LEFT)) edit_nibble ? edit_nibble = 0 : (edit_addr = (uint16_t)(edit_addr - 1), edit_nibble = 1);
        else if (down(TK_RIGHT)) edit_nibble ? (edit_addr = (uint16_t)(edit_addr + 1), edit_nibble = 0) : edit_nibble = 1;
        else if (down(TK_UP)) edit_addr = (uint16_t)(edit_addr - 8);
        else if (down(TK_DOWN)) edit_addr = (uint16_t)(edit_addr + 8);
        else typed_into_memory(*typed);
        if (edit_addr >= 0 && (uint16_t)(edit_addr - mem_top) >= 8 * kRows) mem_top = (uint16_t)(edit_addr & ~7);
    }
    if (!goto_open) {
        if (down(F5)) dbg_stopped() ? dbg_continue() : dbg_pause();
        if (down(F10) && dbg_stopped()) {
            if (ctrl) dbg_run_to((uint16_t)(cursor >= 0 ? cursor : cpu.PC));
            else dbg_step_over();
        }
        if (down(F11) && dbg_stopped()) shift ? dbg_step_out() : dbg_step_into();
        if (down(F9)) dbg_break_toggle((uint16_t)(cursor >= 0 ? cursor : cpu.PC));
        if (ctrl && down('G')) {
            goto_open = true;
            goto_text.clear();
            edit_addr = -1;
        }
    }
    const bool typing = was_typing || goto_open || edit_addr >= 0 || (ctrl && keys['G']);
    memcpy(prev_keys, keys, 256);
    // The panel's keys never reach the machine or the function-key bindings.
    for (int k : {F5, F9, F10, F11}) keys[k] = 0;
    if (typing) {
        memset(keys, 0, 256);
        *typed = 0;
    }
}

bool debugger_symbols_drop(const char* path) {
    int n = dbg_symbols_load(path);
    if (n <= 0) return false;
    ui_notify(va("- %d symbol%s from %s -", n, n == 1 ? "" : "s", basename_of(path)));
    return true;
}

void debugger_symbols_command(const char* path) {
    if (!path || !*path) return;
    int n = dbg_symbols_load(path);
    if (n > 0) ui_notify(va("- %d symbol%s from %s -", n, n == 1 ? "" : "s", basename_of(path)));
    else ui_notify(va("- Not a symbol file: %s -", basename_of(path)));
}
