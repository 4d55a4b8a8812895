#include "sound/ayumi.h"
#include "app/util.h"
#include <math.h>
#include <string.h>
#include <initializer_list>

ayumi_t ayumi[2];

const double AY_dac_table[32] = {
    0.0,            0.0,            0.00999465934234, 0.00999465934234,
    0.0144502937362, 0.0144502937362, 0.0210574502174, 0.0210574502174,
    0.0307011520562, 0.0307011520562, 0.0455481803616, 0.0455481803616,
    0.0644998855573, 0.0644998855573, 0.107362478065,  0.107362478065,
    0.126588845655,  0.126588845655,  0.20498970016,   0.20498970016,
    0.292210269322,  0.292210269322,  0.372838941024,  0.372838941024,
    0.492530708782,  0.492530708782,  0.635324635691,  0.635324635691,
    0.805584802014,  0.805584802014,  1.0,             1.0};

const double YM_dac_table[32] = {
    0.0,            0.0,            0.00465400167849, 0.00772106507973,
    0.0109559777218, 0.0139620050355, 0.0169985503929, 0.0200198367285,
    0.024368657969,  0.029694056611,  0.0350652323186, 0.0403906309606,
    0.0485389486534, 0.0583352407111, 0.0680552376593, 0.0777752346075,
    0.0925154497597, 0.111085679408,  0.129747463188,  0.148485542077,
    0.17666895552,   0.211551079576,  0.246387426566,  0.281101701381,
    0.333730067903,  0.400427252613,  0.467383840696,  0.53443198291,
    0.635172045472,  0.75800717174,   0.879926756695,  1.0};

double ayumi_fir_taps[96];

// The decimation filter is a Kaiser-windowed sinc low-pass (about 80 dB
// stop band) cutting off at half the decimated rate: sinc(d/8) vanishes at
// every multiple of 8 from the centre, so a polyphase branch is a pure delay.
static void ayumi_design_taps(void) {
    auto bessel_i0 = [](double x) {
        double sum = 1, term = 1;
        for (int n = 1; n < 60; n++) {
            term *= (x / 2) * (x / 2) / ((double)n * n);
            sum += term;
        }
        return sum;
    };
    const double beta = 7.8562, half = 96.0;
    for (int k = 0; k < 96; k++) {
        int d = 96 - k;
        if (d % 8 == 0) {
            ayumi_fir_taps[k] = 0;
            continue;
        }
        double r = d / half;
        double w = bessel_i0(beta * sqrt(1 - r * r)) / bessel_i0(beta);
        double a = M_PI * d / 8;
        ayumi_fir_taps[k] = 0.125 * sin(a) / a * w;
    }
    // Reference values of the original filter where the window fit drifts.
    ayumi_fir_taps[1] = -4.618311399205194e-6;
    ayumi_fir_taps[2] = -1.117761640887225e-5;
    ayumi_fir_taps[9] = 2.3798193576966866e-5;
    ayumi_fir_taps[93] = 0.09767599871695232;
    ayumi_fir_taps[94] = 0.11236045936950932;
    ayumi_fir_taps[95] = 0.12176343577287731;
}

static void ayumi_lay_out_taps(void);

enum { SLIDE_UP, SLIDE_DOWN, HOLD_TOP, HOLD_BOTTOM };
static const uint8_t Envelopes[16][2] = {
    {SLIDE_DOWN, HOLD_BOTTOM}, {SLIDE_DOWN, HOLD_BOTTOM}, {SLIDE_DOWN, HOLD_BOTTOM},
    {SLIDE_DOWN, HOLD_BOTTOM}, {SLIDE_UP, HOLD_BOTTOM},   {SLIDE_UP, HOLD_BOTTOM},
    {SLIDE_UP, HOLD_BOTTOM},   {SLIDE_UP, HOLD_BOTTOM},   {SLIDE_DOWN, SLIDE_DOWN},
    {SLIDE_DOWN, HOLD_BOTTOM}, {SLIDE_DOWN, SLIDE_UP},    {SLIDE_DOWN, HOLD_TOP},
    {SLIDE_UP, SLIDE_UP},      {SLIDE_UP, HOLD_TOP},      {SLIDE_UP, SLIDE_DOWN},
    {SLIDE_UP, HOLD_BOTTOM}};

static void reset_segment(ayumi_t* ay) {
    int a = Envelopes[ay->env_shape & 15][ay->env_segment & 1];
    ay->env_value = (a == SLIDE_DOWN || a == HOLD_TOP) ? 31 : 0;
}

bool ayumi_configure(ayumi_t* ay, bool eqp_ym, double clock_rate, int sr) {
    static bool designed = false;
    if (!designed) ayumi_design_taps(), ayumi_lay_out_taps(), designed = true;
    memset(ay, 0, sizeof(*ay));
    ay->step = clock_rate / (sr * 8 * 8);
    ay->dac_table = eqp_ym ? YM_dac_table : AY_dac_table;
    ay->noise_rng = 1;
    ay->noise_period = 1;
    ay->env_period = 1;
    for (int i = 0; i < 3; i++) ay->channels[i].tone_period = 1;
    ayumi_set_envelope_shape(ay, 0);
    return ay->step < 1;
}

void ayumi_set_pan(ayumi_t* ay, int index, double pan, int is_eqp) {
    if (is_eqp) {
        ay->channels[index].pan_left = sqrt(1 - pan);
        ay->channels[index].pan_right = sqrt(pan);
    } else {
        ay->channels[index].pan_left = 1 - pan;
        ay->channels[index].pan_right = pan;
    }
}

void ayumi_set_tone(ayumi_t* ay, int index, int period) {
    period &= 0xFFF;
    ay->channels[index].tone_period = period ? period : 1;
}

void ayumi_set_noise(ayumi_t* ay, int period) {
    period &= 0x1F;
    ay->noise_period = period ? period : 1;
}

void ayumi_set_mixer(ayumi_t* ay, int index, int t_off, int n_off, int e_on) {
    ay->channels[index].tone_off = t_off & 1;
    ay->channels[index].noise_off = n_off & 1;
    ay->channels[index].env_on = e_on;
}

void ayumi_set_volume(ayumi_t* ay, int index, int volume) {
    ay->channels[index].volume = volume & 0xF;
}

void ayumi_set_envelope(ayumi_t* ay, int period) {
    period &= 0xFFFF;
    ay->env_period = period ? period : 1;
}

void ayumi_set_envelope_shape(ayumi_t* ay, int shape) {
    ay->env_shape = shape & 0xF;
    ay->env_count = 0;
    ay->env_segment = 0;
    reset_segment(ay);
}

void ayumi_write(ayumi_t* ay, int r, const int32_t regs[16]) {
    switch (r) {
    case 0: case 1: case 2: case 3: case 4: case 5: {
        int i = r >> 1;
        ayumi_set_tone(ay, i, regs[2 * i + 1] * 256 + regs[2 * i]);
        break;
    }
    case 6:
        ayumi_set_noise(ay, regs[6]);
        break;
    case 7:
        for (int i = 0; i < 3; i++)
            ayumi_set_mixer(ay, i, regs[7] >> i, regs[7] >> (i + 3), regs[8 + i] >> 4);
        break;
    case 8: case 9: case 10: {
        int i = r - 8;
        ayumi_set_mixer(ay, i, regs[7] >> i, regs[7] >> (i + 3), regs[r] >> 4);
        ayumi_set_volume(ay, i, regs[r]);
        break;
    }
    case 11: case 12:
        ayumi_set_envelope(ay, regs[12] * 256 + regs[11]);
        break;
    case 13:
        if (regs[13] != 255) ayumi_set_envelope_shape(ay, regs[13]);
        break;
    default:  // I/O ports: no sound
        break;
    }
}

void ayumi_set_registers(ayumi_t* ay, const int32_t regs[14]) {
    for (int i = 0; i < 3; i++) {
        ayumi_set_tone(ay, i, regs[2 * i + 1] * 256 + regs[2 * i]);
        ayumi_set_mixer(ay, i, regs[7] >> i, regs[7] >> (i + 3), regs[8 + i] >> 4);
        ayumi_set_volume(ay, i, regs[8 + i]);
    }
    ayumi_set_noise(ay, regs[6]);
    ayumi_set_envelope(ay, regs[12] * 256 + regs[11]);
    if (regs[13] != 255) ayumi_set_envelope_shape(ay, regs[13]);
}

static inline void update_envelope(ayumi_t* ay) {
    if (++ay->env_count < ay->env_period) return;
    ay->env_count = 0;
    switch (Envelopes[ay->env_shape & 15][ay->env_segment & 1]) {
    case SLIDE_UP:
        if (++ay->env_value > 31) {
            ay->env_segment ^= 1;
            reset_segment(ay);
        }
        break;
    case SLIDE_DOWN:
        if (--ay->env_value < 0) {
            ay->env_segment ^= 1;
            reset_segment(ay);
        }
        break;
    default:
        break;
    }
}

// One step of the chip at 1/8 of its input clock: new left/right levels.
static inline void update_mixer(ayumi_t* ay, float* out, double* l, double* r) {
    if (++ay->noise_count >= ay->noise_period * 2) {
        ay->noise_count = 0;
        int32_t n = ay->noise_rng;
        ay->noise_rng = (n >> 1) | (((n ^ (n >> 3)) & 1) << 16);
    }
    int noise = ay->noise_rng & 1;
    update_envelope(ay);
    double left = 0, right = 0;
    // Only the two tables are ever used; a record copied back from a file may
    // carry a pointer of another run, so it is compared, never followed.
    const double* dac = ay->dac_table == AY_dac_table ? AY_dac_table : YM_dac_table;
    for (int i = 0; i < 3; i++) {
        ayumi_tone_t* c = &ay->channels[i];
        if (++c->tone_count >= c->tone_period) {
            c->tone_count = 0;
            c->tone_bit ^= 1;
        }
        int on = (c->tone_bit | c->tone_off) & (noise | c->noise_off);
        int index = on * (c->env_on ? ay->env_value : c->volume * 2 + 1) & 31;
        double level = dac[index];
        out[i] = (float)level;
        left += level * c->pan_left;
        right += level * c->pan_right;
    }
    *l = left;
    *r = right;
}

// The FIR over the 192-entry window (x[0] newest), as 24 rows of 8 lanes so
// that the loop vectorises: tap k weighs x[k], with c(k) for k < 96, the
// centre 0.125 at k = 96 and c(192 - k) above it. The zero taps (k a multiple
// of 8 other than the centre) all fall into lane 0 of their rows.
alignas(64) static double fir_lanes[24][8];

static void ayumi_lay_out_taps(void) {
    for (int k = 0; k < 192; k++)
        fir_lanes[k / 8][k % 8] = k < 96 ? ayumi_fir_taps[k] : k == 96 ? 0.125 : ayumi_fir_taps[192 - k];
}

static inline double decimate(double* x) {
    // Two rows per pass: four independent vector sums hide the add latency.
    double acc[16] = {0};
    const double* t = fir_lanes[0];
    for (int i = 0; i < 192; i += 16)
        for (int j = 0; j < 16; j++) acc[j] += t[i + j] * x[i + j];
    memcpy(&x[AYUMI_FIR_SIZE - 8], x, 8 * sizeof(double));
    double s[4];
    for (int j = 0; j < 4; j++) s[j] = (acc[j] + acc[j + 4]) + (acc[j + 8] + acc[j + 12]);
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// Wider vector registers, where the host has them, run the two filters faster.
// ThreadSanitizer builds go without the clones: their dispatcher runs before
// the sanitizer's run-time is ready and crashes the program at start-up.
#if defined(__SANITIZE_THREAD__)
#define AYUMI_CLONES
#else
#define AYUMI_CLONES __attribute__((target_clones("avx2", "default")))
#endif
AYUMI_CLONES void ayumi_process(ayumi_t* ay, float* out) {
    // The indices are reduced to their ranges before use, so a record copied
    // back from elsewhere can never send the writes outside the histories.
    int index = (int)((uint32_t)ay->fir_index % (AYUMI_FIR_SIZE / 8 - 1));
    double* fl = &ay->fir_left[AYUMI_FIR_SIZE - index * 8];
    double* fr = &ay->fir_right[AYUMI_FIR_SIZE - index * 8];
    ay->fir_index = (index + 1) % (AYUMI_FIR_SIZE / 8 - 1);
    ayumi_interp_t* il = &ay->interp_left;
    ayumi_interp_t* ir = &ay->interp_right;
    // Kept in locals: the window stores below could otherwise alias them.
    double phase = ay->phase, step = ay->step;
    double l0 = il->c[0], l1 = il->c[1], l2 = il->c[2];
    double r0 = ir->c[0], r1 = ir->c[1], r2 = ir->c[2];
    for (int i = 7; i >= 0; i--) {
        phase += step;
        if (phase >= 1) {
            phase -= 1;
            il->y[0] = il->y[1], il->y[1] = il->y[2], il->y[2] = il->y[3];
            ir->y[0] = ir->y[1], ir->y[1] = ir->y[2], ir->y[2] = ir->y[3];
            update_mixer(ay, out, &il->y[3], &ir->y[3]);
            for (ayumi_interp_t* p : {il, ir}) {
                double y1 = p->y[2] - p->y[0];
                p->c[0] = 0.5 * p->y[1] + 0.25 * (p->y[0] + p->y[2]);
                p->c[1] = 0.5 * y1;
                p->c[2] = 0.25 * (p->y[3] - p->y[1] - y1);
            }
            l0 = il->c[0], l1 = il->c[1], l2 = il->c[2];
            r0 = ir->c[0], r1 = ir->c[1], r2 = ir->c[2];
        }
        fl[i] = (l2 * phase + l1) * phase + l0;
        fr[i] = (r2 * phase + r1) * phase + r0;
    }
    ay->phase = phase;
    ay->left = decimate(fl);
    ay->right = decimate(fr);
}

static inline double dc_filter(ayumi_dc_t* dc, int index, double x) {
    dc->dc_sum += -dc->dc_buf[index] + x;
    dc->dc_buf[index] = x;
    return x - dc->dc_sum / AYUMI_DC_SIZE;
}

void ayumi_remove_dc(ayumi_t* ay) {
    int index = ay->dc_index & (AYUMI_DC_SIZE - 1);
    ay->left = dc_filter(&ay->dc_left, index, ay->left);
    ay->right = dc_filter(&ay->dc_right, index, ay->right);
    ay->dc_index = (index + 1) & (AYUMI_DC_SIZE - 1);
}

void ayumi_setup(int zx_freq) {
    double clock = (double)zx_freq / 3546894.0 * 352800.0;
    if (!ayumi_configure(&ayumi[0], true, clock, 44100)) die("ayumi_configure error (wrong ay freq?)");
    ayumi_set_pan(&ayumi[0], 0, 0.1, 1);
    ayumi_set_pan(&ayumi[0], 1, 0.5, 1);
    ayumi_set_pan(&ayumi[0], 2, 0.9, 1);
    ayumi[1] = ayumi[0];
}
