// The I/O port decoder. Tests run in a fixed order; the first that matches a
// port address handles the access, reproducing the partial decoding of the
// real machines and add-ons.
#include <cstdlib>
#include "machine.h"
#include "../disk/upd765.h"
#include "../media/rzx_record.h"
#include "../sound/ay.h"
#include "../sound/mixer.h"
#include "../tape/deck.h"
#include "../tape/mic.h"

uint8_t spk;
uint8_t ear;
int issue2;
uint8_t kempston_mouse;
uint64_t down;
zx_mouse_t zx_mouse;
int canvas_ox, canvas_oy;
int mouse_pointer_shape = 1;
int machine_browser_shown;

static inline bool trdos_paged(void) { return ZX_PENTAGON && MEMr[0] == rom + 0x8000; }

static inline int beta_register(uint16_t a) {
    if (a & 0x80) return 4;
    return (a & 0x60) >> 5;
}

void port_0x00fe(uint8_t v) {
    if ((v ^ spk) & 8) [[unlikely]] mic_edge();
    spk = v;
    ZXBorderColor = v & 7;
}

void outport(uint16_t a, uint8_t v) {
    if (trdos_paged() && (a & 3) == 3) {
        beta_write(beta_register(a), v);
        return;
    }
    if (ZX >= 210) {
        if ((a & 0xF002) == 0x1000) { port_0x1ffd(v); return; }
        if ((a & 0xF002) == 0x3000) { if (ZX == 300) fdc_write_data(v); return; }
        if ((a & 0xC002) == 0xC000) { port_0xfffd(v); return; }
        goto family128;
    }
    if (ZX <= 127) {
        if (ZX_ULAPLUS) {
            if ((a & 0x40C4) == 0) { ulaplus_select(v); return; }
            if ((a & 0xC4) == 0) { ulaplus_write(v); return; }
        }
        goto ula;
    }
family128:
    if ((a & 0x8002) == 0) { port_0x7ffd(v); return; }
    if (!ZX_ULAPLUS) {
        if ((a & 0x4002) == 0) { port_0xbffd(v); return; }
        if ((a & 2) == 0) { port_0xfffd(v); return; }
    } else {
        if ((a & 0x40C4) == 0) {
            ulaplus_select(v);
            if ((a & 0x4002) == 0) port_0xbffd(v);
            return;
        }
        if ((a & 0x4002) == 0) { port_0xbffd(v); return; }
        if ((a & 0xC4) == 0) { ulaplus_write(v); return; }
        if ((a & 2) == 0) { port_0xfffd(v); return; }
    }
ula:
    // Fuller Box AY ports, then the ULA.
    if ((a & 0xC0) == 0) { port_0xfffd(v); return; }
    if ((a & 0xA0) == 0) { port_0xbffd(v); return; }
    if ((a & 1) == 0) port_0x00fe(v);
}

static uint8_t mouse_buttons(void) {
    int l = (zx_mouse.left || ZX_MOUSE_AUTOFIRE_BUTTON) ? 1 : 0;
    mouse_pointer_shape = 0;
    return (uint8_t)~(zx_mouse.right * 1 + l * 2 + zx_mouse.middle * 4);
}
static uint8_t mouse_xbyte(void) {
    mouse_pointer_shape = 0;
    return (uint8_t)zx_mouse.x;
}
static uint8_t mouse_ybyte(void) {
    mouse_pointer_shape = 0;
    return (uint8_t)(0 - zx_mouse.y);
}

static uint8_t keyboard_byte(uint16_t a) {
    uint8_t k = 0xFF;
    if (machine_browser_shown) return k;
    uint8_t hi = a >> 8;
    if (!(hi & 0x01)) k &= keymap[4][1];
    if (!(hi & 0x02)) k &= keymap[3][1];
    if (!(hi & 0x04)) k &= keymap[2][1];
    if (!(hi & 0x08)) k &= keymap[1][1];
    if (!(hi & 0x10)) k &= keymap[1][2];
    if (!(hi & 0x20)) k &= keymap[2][2];
    if (!(hi & 0x40)) k &= keymap[3][2];
    if (!(hi & 0x80)) k &= keymap[4][2];
    return k;
}

uint8_t inport_(uint16_t a) {
    if (trdos_paged() && (a & 3) == 3) {
        play(0x7365656B /* "seek" */, 1);
        play(0x6D6F746F /* "moto" */, 10);
        return beta_read(beta_register(a));
    }
    if (ZX >= 210 && (a & 0xF002) == 0x2000) return ZX == 300 ? fdc_read_status() : 0xFF;
    if ((ZX == 128 && !ZX_PENTAGON) || ZX == 200) {
        if (ZX_HAL10H8 && (a & 0x8002) == 0) {
            // Reading 0x7FFD on these machines latches whatever is on the bus
            // into the paging register.
            uint8_t b = floating_bus ? *floating_bus : 0xFF;
            port_0x7ffd(b);
            return b;
        }
    }
    if (ZX_MOUSE == 1) {
        if (a == 0xFADF) {
            uint8_t was = kempston_mouse;
            kempston_mouse |= 1;
            return (was & 2) ? mouse_buttons() : kempston;
        }
        if (a == 0xFBDF) {
            uint8_t was = kempston_mouse;
            kempston_mouse |= 2;
            return (was & 1) ? mouse_xbyte() : kempston;
        }
        if (a == 0xFFDF) {
            uint8_t was = kempston_mouse;
            kempston_mouse |= 4;
            return ((was & 3) == 3) ? mouse_ybyte() : kempston;
        }
        if ((kempston_mouse & 3) == 3) {
            if ((a & 0x520) == 0) return mouse_buttons();
            if ((a & 0x420) == 0) return mouse_xbyte();
            if ((a & 0x20) == 0) return mouse_ybyte();
        }
    }
    if (!(ZX_MOUSE == 1 && (kempston_mouse & 3) == 3)) {
        if ((a & 0xC8) == 0) return kempston2;
        if ((a & 0x20) == 0) return ZX_MOUSE == 2 ? gunstick(0xFF) : kempston;
    }
    if (ZX >= 210) {
        // The +2A/+3 show the byte the ULA fetches, with bit 0 set, on low odd
        // ports while paging is unlocked (the 0x0FFD reading that programs use
        // to find the floating bus); the disk and AY tests below would
        // otherwise claim these addresses.
        if ((a & 1) && a <= 0x0FFF && !(page128 & 0x20) && floating_bus) return *floating_bus | 1;
        if ((a & 0xD002) == 0) return ZX == 300 ? fdc_read_status() : 0xFF;
        if ((a & 0xC002) == 0) return ZX == 300 ? fdc_read_data() : 0xFF;
    }
    if (ZX_ULAPLUS && (a & 0xC4) == 0) return ulaplus_read();
    if (ZX_MOUSE == 2 && (a & 0x1001) == 0) return gunstick(keyboard_byte(a));
    // The AY answers reads with A15 set (0xFFFD, 0xBFFD); 0x7FFD and other
    // low ports with A1 clear fall through to the floating bus.
    if (ZX >= 128 && (a & 0x8002) == 0x8000) return inport_0xfffd();
    if ((a & 0x80) == 0) return fuller;
    if ((a & 1) == 0) {
        uint8_t k = keyboard_byte(a);
        if (!(spk & (issue2 ? 0x18 : 0x10))) k &= ~0x40;
        ear = (uint8_t)mic_read(tape_ticks);
        k ^= ear;
        tape_loader_stats();
        return k;
    }
    // Unattached port: the Pentagon's bus floats high; the others see what the
    // ULA is fetching.
    if (ZX_PENTAGON) return 0xFF;
    if (ZX >= 210) {
        if (a <= 0x0FFF && !(page128 & 0x20) && floating_bus) return *floating_bus | 1;
        return 0xFF;
    }
    return floating_bus ? *floating_bus : 0xFF;
}

uint8_t inport(uint64_t p) {
    if (rzx) return rzx == 1 ? rzx_port_read() : rzx_record_read(inport_((uint16_t)p));
    return inport_((uint16_t)p);
}

// Light guns. The pointer maps onto the paper area of the canvas.
static bool aimed(int* px, int* py) {
    *px = zx_mouse.x - canvas_ox - 64;
    *py = zx_mouse.y - canvas_oy - 55;
    return *px >= 0 && *px <= 255 && *py >= 0 && *py <= 191;
}

int lightgun(void) {
    int px, py;
    if (!aimed(&px, &py)) return 0;
    long e = ZX >= 128 ? px / 2 + py * 228 + 14364 : px / 2 + py * 224 + 14336;
    long t = (long)frame_ticks();
    if (labs(t - e) > 3648) return 0;
    uint8_t attr = memory_screen()[0x1800 + (py >> 3) * 32 + (px >> 3)];
    int paper = (attr >> 3) & 7;
    return (paper == 6 || paper == 7 || (attr & 4)) ? 1 : 0;
}

int lightgun_trigger(void) { return zx_mouse.left || ZX_MOUSE_AUTOFIRE_BUTTON; }

uint8_t gunstick(uint8_t bits) {
    if (zx_mouse.left || zx_mouse.right || ZX_MOUSE_AUTOFIRE_BUTTON) {
        down = ticks;
    } else if (ticks - down > 425447) {
        return bits;
    }
    bits &= ~1;
    int px, py;
    if (aimed(&px, &py)) {
        const uint8_t* scr = memory_screen();
        int off = ((py & 0xC0) << 5) | ((py & 7) << 8) | ((py & 0x38) << 2) | (px >> 3);
        uint8_t attr = scr[0x1800 + (py >> 3) * 32 + (px >> 3)];
        bool light = scr[off] ? (attr & 4) != 0 : ((attr >> 3) & 7) >= 6;
        if (light) bits &= ~4;
    }
    return bits;
}
