// Accurate AY/YM renderer: the chip stepped at 1/8 of its input clock, a YM2149
// DAC, sub-sample cubic interpolation, a 192-tap decimation filter, DC removal
// and equal-power stereo panning.
#pragma once
#include <stdint.h>

#define AYUMI_FIR_SIZE 192
#define AYUMI_DC_SIZE 1024

struct ayumi_tone_t {
    int32_t tone_period, tone_count, tone_bit, tone_off, noise_off, env_on, volume;
    double pan_left, pan_right;
};

struct ayumi_interp_t {
    double c[4];
    double y[4];
};

struct ayumi_dc_t {
    double dc_sum;
    double dc_buf[AYUMI_DC_SIZE];
};

struct ayumi_t {
    ayumi_tone_t channels[3];
    int32_t noise_period, noise_count, noise_rng;
    int32_t env_count, env_period, env_shape, env_segment, env_value;
    const double* dac_table;
    double step, phase;
    ayumi_interp_t interp_left, interp_right;
    double fir_left[AYUMI_FIR_SIZE * 2], fir_right[AYUMI_FIR_SIZE * 2];
    int32_t fir_index;
    ayumi_dc_t dc_left, dc_right;
    int32_t dc_index;
    double left, right;
};

extern ayumi_t ayumi[2];
extern const double AY_dac_table[32];
extern const double YM_dac_table[32];

// Decimation filter: c(k) weighs x[k] and x[192 - k] of the window; taps at
// multiples of 8 (k = 0, 8, ..., 88) are zero and the centre x[96] weighs 0.125.
extern double ayumi_fir_taps[96];

// Set up a renderer: false when the clock is too high for the sample rate.
bool ayumi_configure(ayumi_t* ay, bool eqp_ym, double clock_rate, int sr);
void ayumi_set_pan(ayumi_t* ay, int index, double pan, int is_eqp);
void ayumi_set_tone(ayumi_t* ay, int index, int period);
void ayumi_set_noise(ayumi_t* ay, int period);
void ayumi_set_mixer(ayumi_t* ay, int index, int t_off, int n_off, int e_on);
void ayumi_set_volume(ayumi_t* ay, int index, int volume);
void ayumi_set_envelope(ayumi_t* ay, int period);
void ayumi_set_envelope_shape(ayumi_t* ay, int shape);
// Apply registers 0..13 at once (register 13 only when it is not 255).
void ayumi_set_registers(ayumi_t* ay, const int32_t regs[14]);
// Apply a write of register r, reading all values from the 16-entry file regs.
void ayumi_write(ayumi_t* ay, int r, const int32_t regs[16]);

// One output step (8 sub-samples); out[0..2] receives the channel levels of
// the chip update made in it, if any. Result in `left`/`right`.
void ayumi_process(ayumi_t* ay, float* out);
void ayumi_remove_dc(ayumi_t* ay);

// Both renderers for a machine clocked at zx_freq; stops the program with a
// message when the clock cannot be rendered.
void ayumi_setup(int zx_freq);
