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
    int32_t sample_period, sample_count;
    float magnitude, sample, dc_sum;
    uint32_t dc_pos;
    float dc_buf[512];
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

// One input-clock tick; fills out[0..2] with the channel levels and updates
// `sample` when a 44100 Hz sample falls due (returns true then).
static inline bool ay38910_tick(ay38910_t* a, float* out) {
    a->tick += 1;
    if ((a->tick & 7) == 0) {
        for (int i = 0; i < 3; i++) {
            ay38910_tone_t* t = &a->tone[i];
            if (++t->tone_count >= t->tone_period) {
                t->tone_count = 0;
                t->tone_bit ^= 1;
            }
        }
        if (++a->noise_count >= a->noise_period) {
            a->noise_count = 0;
            a->noise_bit ^= 1;
            if (a->noise_bit) {
                uint32_t r = a->noise_rng;
                a->noise_rng = (r ^ (((r ^ (r >> 3)) & 1) << 17)) >> 1;
            }
        }
    }
    if ((a->tick & 15) == 0) {
        if (++a->env_count >= a->env_period) {
            a->env_count = 0;
            if (!a->env_holding) {
                a->env_step = (a->env_step + 1) & 31;
                if (a->env_hold && a->env_step == 31) a->env_holding = true;
            }
            a->env_level = _ay38910_shapes[a->reg[13]][a->env_step];
        }
    }
    a->sample_count -= 16;
    if (a->sample_count > 0) return false;
    a->sample_count += a->sample_period;
    float sum = 0;
    uint32_t noise = a->noise_rng & 1;
    for (int i = 0; i < 3; i++) {
        const ay38910_tone_t* t = &a->tone[i];
        uint8_t v = a->reg[8 + i];
        float level = (v & 0x10) ? _ay38910_volumes[a->env_level] : _ay38910_volumes[v & 15];
        if (!((t->tone_bit | t->tone_off) & (noise | t->noise_off))) level = 0;
        out[i] = level;
        sum += level;
    }
    a->dc_sum = a->dc_sum - a->dc_buf[a->dc_pos] + sum;
    a->dc_buf[a->dc_pos] = sum;
    a->dc_pos = (a->dc_pos + 1) & 511;
    a->sample = (sum - a->dc_sum / 512.0f) * a->magnitude;
    return true;
}

// Build both chips for a machine clocked at zx_freq (both cores, register file).
void ay_setup(int zx_freq);
// Machine reset: register file cleared, both cores silent.
void ay_reset(void);

// Port handlers used by the port decoder.
void port_0xfffd(uint8_t v);  // register select / TurboSound chip select
void port_0xbffd(uint8_t v);  // register write
uint8_t inport_0xfffd(void);  // register read

// Light phaser state on the AY port (owned by the machine's port decoder).
int lightgun(void);
// Light phaser trigger (left mouse button or mouse autofire), 0/1.
int lightgun_trigger(void);
