// The I/O port decoder: partial address decoding of every model and add-on.
#pragma once
#include <cstdint>

extern uint8_t spk;             // last ULA port write: bit 4 speaker, 3 MIC, 0-2 border
extern uint8_t ear;             // tape level of the last ULA read
extern int issue2;              // keyboard issue 2 (1) or 3 (0) behaviour of bit 6
extern uint8_t kempston_mouse;  // mouse ports read since reset: bit 0 buttons, 1 X, 2 Y
extern uint64_t down;           // T-state stamp of the last light-gun trigger press

// Host pointer as the window layer last reported it (window pixels) and the
// position of the canvas inside the window; the window layer fills these.
struct zx_mouse_t {
    int x, y;
    int left, middle, right;
};
extern zx_mouse_t zx_mouse;
extern int canvas_ox, canvas_oy;
extern int mouse_pointer_shape;   // pointer shape the machine asks for (0 hidden, 1 arrow)
extern int machine_browser_shown; // the game browser is up: the keyboard reads nothing

void outport(uint16_t port, uint8_t value);
uint8_t inport(uint64_t pins);    // with the RZX replay around the decoder
uint8_t inport_(uint16_t port);   // the decoder itself
void port_0x00fe(uint8_t value);
int lightgun(void);
int lightgun_trigger(void);  // left mouse button or mouse autofire, 0/1
uint8_t gunstick(uint8_t bits);
