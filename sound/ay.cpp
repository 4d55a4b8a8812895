/*
 * Port writes land in a per-chip register file and go on to two sound models: the fast core here
 * and the ayumi renderer. In the fast core a data write refreshes the periods and mixer flags,
 * ay38910_run moves the tick count from event to event, and the generators and sample maker turn
 * that state into channel levels and one DC-free sample. The low bit of turbosound picks the chip
 * for selects, writes and reads. ay_setup must run first, since a reset leaves the noise seed and
 * sample clock alone.
 */
#include "sound/ay.h"
#include "sound/ayumi.h"
#include "sound/mixer.h"
#include "app/config.h"
#include <string.h>

// Bits kept per register. The coarse tone registers keep four, so a tone period never exceeds
// 4095.
const uint8_t _ay38910_reg_mask[16] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF,
                                       0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF};

const float _ay38910_volumes[16] = {
    0.0f,           0.00999465934234f, 0.0144502937362f, 0.0210574502174f,
    0.0307011520562f, 0.0455481803616f, 0.0644998855573f, 0.107362478065f,
    0.126588845655f, 0.20498970016f,  0.292210269322f, 0.372838941024f,
    0.492530708782f, 0.635324635691f, 0.805584802014f, 1.0f};

// Envelope shapes as 32 steps of levels 0..15: a ramp, then what the shape
// does after it (fall to 0, repeat, reverse, or hold at the top).
const uint8_t _ay38910_shapes[16][32] = {
    {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
    {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Bytes are stored here as written, unmasked; masking happens on read-back and on the way into the
// fast core.
int32_t ay_registers[2][16];
uint8_t ay_current_reg[2];
int turbosound;
ay38910_t ay[2];

static void ay38910_update_values(ay38910_t* a) {
    for (int i = 0; i < 3; i++) {
        ay38910_tone_t* t = &a->tone[i];
        // Coarse 1 and fine 0x2C give 256 + 44 = 300. The running count is left alone, so a period
        // write does not restart the wave.
        t->tone_period = (uint16_t)(a->reg[2 * i + 1] * 256 + a->reg[2 * i]);
        if (t->tone_period == 0) t->tone_period = 1;
        // A set bit in register 7 disables its source: 0x38 leaves the three tones on and noise
        // off everywhere.
        t->tone_off = (a->reg[7] >> i) & 1;
        t->noise_off = (a->reg[7] >> (i + 3)) & 1;
    }
    a->noise_period = a->reg[6] ? a->reg[6] : 1;
    a->env_period = (uint16_t)(a->reg[12] * 256 + a->reg[11]);
    if (a->env_period == 0) a->env_period = 1;
}

// Writing the shape register restarts the envelope; the counter runs on.
static void ay38910_restart_env(ay38910_t* a) {
    uint8_t shape = a->reg[13];
    a->env_holding = false;
    a->env_step = 0;
    // False only for shapes 8, 10, 12 and 14, which cycle through their 32 steps for ever.
    a->env_hold = !((shape & 8) && !(shape & 1));
}

void ay38910_step_generators(ay38910_t* a) {
    for (int i = 0; i < 3; i++) {
        ay38910_tone_t* t = &a->tone[i];
        // The >= matters when a write drops the period below the running count: the wave flips at
        // the next step instead of counting until the 16-bit counter wraps.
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
            // A 17-bit shift register: bit 0 xor bit 3 enters at bit 16, so 1 becomes 0x10000.
            // Zero would stay zero, hence the seed of 1. It moves on every second noise period,
            // when noise_bit rises.
            a->noise_rng = (r ^ (((r ^ (r >> 3)) & 1) << 17)) >> 1;
        }
    }
    // Calls come every 8 ticks, so this passes on every other one. The caller must have updated
    // tick beforehand.
    if ((a->tick & 15) == 0 && ++a->env_count >= a->env_period) {
        a->env_count = 0;
        if (!a->env_holding) {
            a->env_step = (a->env_step + 1) & 31;
            // Step 31 holds the shape's resting level: 15 for shapes 11 and 13, 0 for the other
            // holding ones.
            if (a->env_hold && a->env_step == 31) a->env_holding = true;
        }
        a->env_level = _ay38910_shapes[a->reg[13] & 15][a->env_step & 31];
    }
}

void ay38910_make_sample(ay38910_t* a, float* out) {
    a->sample_count += a->sample_period;
    float sum = 0;
    uint32_t noise = a->noise_rng & 1;
    for (int i = 0; i < 3; i++) {
        const ay38910_tone_t* t = &a->tone[i];
        uint8_t v = a->reg[8 + i];
        float level = (v & 0x10) ? _ay38910_volumes[a->env_level & 15] : _ay38910_volumes[v & 15];
        // A disabled source counts as high. With tone and noise both disabled the level stays
        // constant, so volume writes alone can shape the output.
        if (!((t->tone_bit | t->tone_off) & (noise | t->noise_off))) level = 0;
        out[i] = level;
        sum += level;
    }
    uint32_t pos = a->dc_pos & 511;
    // Running sum of the last 512 mixes: the oldest leaves as the newest enters. A constant mix of
    // 1.0 starts at 511/512 and fades to 0 once the ring is full. The levels in out keep their
    // offset.
    a->dc_sum = a->dc_sum - a->dc_buf[pos] + sum;
    a->dc_buf[pos] = sum;
    a->dc_pos = (pos + 1) & 511;
    a->sample = (sum - a->dc_sum / 512.0f) * a->magnitude;
}

bool ay38910_run(ay38910_t* a, int n, float* out) {
    bool fresh = false;
    // A record that was never set up (or came back damaged) has no sample
    // rate of its own: the usual one stands in.
    const int64_t step = a->sample_step > 0 ? a->sample_step : 44100;
    // From one sample (or the end of the batch) to the next: the generator
    // steps in between (every tick whose count is a multiple of 8) run with
    // the tick count each of them would see, then the sample is made.
    while (n > 0) {
        // Rounded up: a count of 1750000 at step 44100 gives 40 ticks and leaves -14000, which
        // shortens the next wait.
        int64_t to_sample = ((int64_t)a->sample_count + step - 1) / step;  // ticks until the count runs out
        if (to_sample < 1) to_sample = 1;                 // a count already spent: this tick
        int k = to_sample < n ? (int)to_sample : n;
        uint32_t end = a->tick + (uint32_t)k;
        // Counts the multiples of 8 passed: tick 13 with k = 20 gives (5 + 20) >> 3 = 3 steps, at
        // 16, 24 and 32, before tick ends at 33.
        for (int g = (int)(((a->tick & 7) + (uint32_t)k) >> 3); g > 0; g--) {
            a->tick = (a->tick | 7) + 1;
            ay38910_step_generators(a);
        }
        a->tick = end;
        a->sample_count = (int32_t)(a->sample_count - step * k);
        n -= k;
        if (a->sample_count <= 0) {
            ay38910_make_sample(a, out);
            fresh = true;
        }
    }
    return fresh;
}

void ay38910_init(ay38910_t* a, const ay38910_desc_t* desc) {
    memset(a, 0, sizeof(*a));
    a->chip_type = desc->chip_type;
    a->noise_rng = 1;
    a->sample_period = desc->tick_hz;
    a->sample_step = desc->sound_hz > 0 ? desc->sound_hz : 1;
    a->sample_count = a->sample_period;
    a->magnitude = desc->magnitude;
    // Needed even with all registers zero: it raises the cleared periods to 1.
    ay38910_update_values(a);
    ay38910_restart_env(a);
}

void ay38910_reset(ay38910_t* a) {
    a->tick = 0;
    a->addr = 0;
    memset(a->reg, 0, sizeof(a->reg));
    ay38910_update_values(a);
    ay38910_restart_env(a);
}

uint64_t ay38910_iorq(ay38910_t* a, uint64_t pins) {
    uint64_t bus = pins & (AY38910_BDIR | AY38910_BC1);
    if (bus == (AY38910_BDIR | AY38910_BC1)) {
        a->addr = (uint8_t)((pins >> AY38910_DATA_SHIFT) & 0x0F);
    } else if (bus == AY38910_BDIR) {
        uint8_t r = a->addr & 15;
        // Uses the address latched earlier, so a select must come before the data.
        a->reg[r] = (uint8_t)((pins >> AY38910_DATA_SHIFT) & _ay38910_reg_mask[r]);
        ay38910_update_values(a);
        if (r == 13) ay38910_restart_env(a);
    } else if (bus == AY38910_BC1) {
        pins = (pins & ~AY38910_DATA_MASK) | ((uint64_t)a->reg[a->addr & 15] << AY38910_DATA_SHIFT);
    }
    a->pins = pins;
    return pins;
}

void ay_setup(int zx_freq) {
    ay38910_desc_t d = {1, zx_freq / 2, 44100, 1.0f};
    ay38910_init(&ay[0], &d);
    ay38910_init(&ay[1], &d);
    ayumi_setup(zx_freq);
    memset(ay_registers, 0, sizeof(ay_registers));
    memset(ay_current_reg, 0, sizeof(ay_current_reg));
    turbosound = 0;
}

void ay_reset(void) {
    memset(ay_registers, 0, sizeof(ay_registers));
    memset(ay_current_reg, 0, sizeof(ay_current_reg));
    turbosound = 0;
    const int zero[14] = {0};
    for (int c = 0; c < 2; c++) {
        ayumi_set_registers(&ayumi[c], zero);
        ay38910_reset(&ay[c]);
    }
}

void port_0xfffd(uint8_t v) {
    // 0xFF picks chip 0 and 0xFE chip 1, and each chip keeps its own selected register. With
    // TurboSound off these values select registers 15 and 14.
    if (ZX_TURBOSOUND && (v == 0xFE || v == 0xFF)) {
        turbosound = (~v) & 0xFF;
        return;
    }
    int chip = turbosound & 1;
    uint8_t r = v & 0x0F;
    ay_current_reg[chip] = r;
    ay[chip].addr = r;
}

void port_0xbffd(uint8_t v) {
    audio_sync_ay();  // the ticks before the write use the old value
    int chip = turbosound & 1;
    int r = ay_current_reg[chip] & 15;
    // Stored before the renderer is called, because ayumi_write combines it with neighbouring
    // registers from this file.
    ay_registers[chip][r] = v;
    ay38910_iorq(&ay[chip], AY38910_BDIR | ((uint64_t)v << AY38910_DATA_SHIFT));
    ayumi_write(&ayumi[chip], r, ay_registers[chip]);
}

ay_lightgun_hooks ay_lightgun;

uint8_t inport_0xfffd(void) {
    int chip = turbosound & 1;
    int r = ay_current_reg[chip] & 15;
    int32_t* regs = ay_registers[chip];
    if (r == 14) {
        if (ZX_MOUSE == 2) {
            int trigger = ay_lightgun.trigger_held && ay_lightgun.trigger_held();
            int light = ay_lightgun.sees_light ? ay_lightgun.sees_light() : 0;
            // Bit 5 is low while the trigger is held and bit 4 is high on light: both together
            // read 0xDF.
            uint8_t v = (uint8_t)((trigger ? 0xCF : 0xEF) | (light << 4));
            regs[14] = v;
            return v;
        }
        return (regs[7] & 0x40) ? (uint8_t)(regs[14] & ~0x40) : 0xBF;
    }
    // With bit 7 of register 7 clear, port B is an input and reads as all ones.
    if (r == 15 && !(regs[7] & 0x80)) return 0xFF;
    return (uint8_t)(regs[r] & _ay38910_reg_mask[r]);
}
