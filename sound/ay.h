// AY-3-8912 programmable sound generator: the register file seen by the CPU,
// the fast cycle-stepped chip model, and the port handlers. Up to two chips
// (TurboSound); the accurate renderer lives in sound/ayumi.h and receives the
// same register writes.
#pragma once
#include <stdint.h>

// Bus pins of the fast core (BC1/BDIR select the bus cycle, D0-D7 the data).
#define AY38910_BC1 (1ULL << 40)
#define AY38910_BDIR (1ULL << 41)
#define AY38910_DATA_SHIFT 16
#define AY38910_DATA_MASK (0xFFULL << AY38910_DATA_SHIFT)

struct ay38910_tone_t {
    uint16_t tone_period, tone_count;
    uint32_t tone_bit, tone_off, noise_off;
};

struct ay38910_t {
    int32_t chip_type;  // 1 = AY-3-8912
    void *in_cb, *out_cb, *user_data;  // port callbacks (none installed)
    uint32_t tick;
    uint8_t addr;
    uint8_t reg[16];
    ay38910_tone_t tone[3];
    uint16_t noise_period, noise_count;
    uint32_t noise_rng, noise_bit;
    uint16_t env_period, env_count;
    bool env_holding, env_hold;
    uint8_t env_step, env_level;
    uint64_t pins;
    // Sample clock: `sample_count` loses sample_step (the sample rate) at each
    // tick and gains sample_period (the tick rate) at each sample, so samples
    // come at the exact ratio of the two rates.
    int32_t sample_period, sample_count;
    float magnitude, sample, dc_sum;
    uint32_t dc_pos;
    float dc_buf[512];
    int32_t sample_step;
};

struct ay38910_desc_t {
    int chip_type;
    int tick_hz;
    int sound_hz;
    float magnitude;
};

extern const uint8_t _ay38910_reg_mask[16];
extern const float _ay38910_volumes[16];
extern const uint8_t _ay38910_shapes[16][32];

// Register file shared by the CPU read-back, debugger and state files.
extern int32_t ay_registers[2][16];
extern uint8_t ay_current_reg[2];
extern int turbosound;  // chip receiving selects and writes (0/1)

// The two fast cores.
extern ay38910_t ay[2];

void ay38910_init(ay38910_t* a, const ay38910_desc_t* desc);
void ay38910_reset(ay38910_t* a);
// One bus access: BDIR|BC1 latches the address, BDIR alone writes data,
// BC1 alone reads data (returned on the data pins).
uint64_t ay38910_iorq(ay38910_t* a, uint64_t pins);

// The parts of a tick that run every 8th/16th tick and once per sample;
// kept out of line so the common path of a tick stays a few instructions.
void ay38910_step_generators(ay38910_t* a);
void ay38910_make_sample(ay38910_t* a, float* out);

// One input-clock tick; when a 44100 Hz sample falls due, fills out[0..2] with
// the channel levels, updates `sample` and returns true.
static inline bool ay38910_tick(ay38910_t* a, float* out) {
    a->tick += 1;
    if ((a->tick & 7) == 0) ay38910_step_generators(a);
    a->sample_count -= a->sample_step;
    if (a->sample_count > 0) return false;
    ay38910_make_sample(a, out);
    return true;
}

// n ticks at once, with the same results as n calls of ay38910_tick: jumps
// from one event (a generator step or a sample) to the next. Returns whether a
// sample was made; out[0..2] then holds the levels of the last one.
bool ay38910_run(ay38910_t* a, int n, float* out);

// Build both chips for a machine clocked at zx_freq (both cores, register file).
void ay_setup(int zx_freq);
// Machine reset: register file cleared, both cores silent.
void ay_reset(void);

// Port handlers used by the port decoder.
void port_0xfffd(uint8_t v);  // register select / TurboSound chip select
void port_0xbffd(uint8_t v);  // register write
uint8_t inport_0xfffd(void);  // register read

// The light phaser on AY port A, asked of the machine above: whether the gun
// sees light (the machine's port decoder) and whether its trigger is held
// (left mouse button or mouse autofire), 0/1. Null: no gun, trigger released.
struct ay_lightgun_hooks {
    int (*sees_light)(void);
    int (*trigger_held)(void);
};
extern ay_lightgun_hooks ay_lightgun;
