// The cassette deck: the whole tape as one flat array of pulse elements,
// played lazily into the EAR line whenever the CPU reads port 0xFE.
#pragma once
#include <stdint.h>
#include <stddef.h>

// One pulse element, 6 bytes: word = pulse_len << 14 | pulse_count.
struct [[gnu::packed]] voc_entry {
    uint32_t word;     // bits 14..31 pulse length (T-states), bits 0..13 pulse count
    uint8_t polarity;  // level code applied at the end of each pulse (0 toggle, 1 keep, 2 low, 3 high)
    uint8_t kind;      // 'l' pilot, 'n' sync/single, 't' data bit, 'L' sample, 'u' pause, 'o' stop
};
static_assert(sizeof(voc_entry) == 6, "voc_entry must be 6 bytes");

static inline uint32_t voc_pulse_len(const voc_entry& e) { return e.word >> 14; }
static inline uint32_t voc_pulse_count(const voc_entry& e) { return e.word & 0x3FFF; }

enum {
    TAPE_CAPACITY = 25165824,          // elements in the reserved buffer (144 MiB)
    TAPE_PAUSE_WORD = 0x4DDB,          // pulse_len 1, pulse_count 3547: one millisecond
    // An image of N bytes may render TAPE_BASE_ELEMENTS + 64 * N elements.
    // Real tapes stay far below (about 8 per byte of data, plus the pauses);
    // the base covers the lead-in and five stops or 50-second silences.
    TAPE_BASE_ELEMENTS = 262144,
    TAPE_ELEMENTS_PER_BYTE = 64,
    // A packed image (CSW 2) is credited one more element per pulse run it
    // unpacks to, up to this many per byte of the file.
    TAPE_PACKED_RUNS_PER_BYTE = 128,
};

// Deck state (emulation thread only).
extern voc_entry* voc;
extern int32_t voc_len, voc_pos, voc_units, voc_count;
extern voc_entry q;                    // element being played; all-zero = nothing loaded
extern int mic;                        // EAR level produced by the tape: 0 or 0x40
extern int mic_on;                     // play button down
extern int tape_level;                 // level code stored in newly rendered elements
extern uint64_t tape_tstate;           // ticks at the previous tape read
extern uint8_t tape_type;              // second byte of the first data block, 0xFF if none
extern int tape_has_turbo, tape_num_stops, tape_issue2, tape_counter;
extern uint8_t tape_preview[1001];
extern const uint8_t *TAP_sof, *TAP_pof, *TAP_eof;   // raw TAP image kept for flash loading
extern uint32_t autoplay_numreads, autoplay_freq, tape_hz, autoplay, autostop, been_hz;
extern uint64_t autoplay_last;
extern int tape_overflow;              // a render call found the element buffer full

// Building a tape: tape_reset, render calls, tape_finish.
void tape_reset(void);
void tape_render_pilot(int count, int len);
void tape_render_sync(int len);
void tape_render_data(const uint8_t* data, size_t bytes, int last_bits, int zero_len, int one_len, int pulses);
void tape_render_full(const uint8_t* data, size_t bytes, int last_bits, int pilot_len, int sync1, int sync2,
                      int pilot_count, int zero_len, int one_len, int pause_ms);
void tape_render_standard(const uint8_t* data, size_t bytes, int pilot_count);
void tape_render_pause(int ms);
void tape_render_pause2(int ms, int code);
void tape_render_stop(void);
void tape_render_bit(int bit, int len);
// Single pulses of the given lengths (a symbol's pulses), each with the
// current level code, as tape_render_sync renders them.
void tape_render_sequence(const uint16_t* lens, int n);
void tape_render_polarity(int code);
// Appends `count` pulses of `len` T-states; splits what does not fit one element.
void tape_render_pulses(uint64_t len, uint64_t count, int polarity, int kind);
void tape_finish(void);
// Appends `times` more copies of the elements from index `from` to the end
// (a repeated pulse pattern); refused as a whole when they do not fit.
void tape_repeat(int32_t from, uint64_t times);
// Bounds the tape being built (after tape_reset) by the size of its image, so
// that a few bytes asking for millions of pulses are refused before they cost
// time and memory. A packed image (CSW 2) gives the number of pulse runs it
// unpacked to (see TAPE_PACKED_RUNS_PER_BYTE). tape_room tells how many more
// elements fit.
void tape_limit(size_t image_bytes, size_t unpacked_runs = 0);
uint64_t tape_room(void);
// Refuses a tape that did not fit (the buffer or its image's bound): empties the
// deck and tells the user. Returns 0.
int tape_refuse_overflow(void);
// Refuses a tape that asks for more work than its image can describe (the
// same message as a tape beyond its image's bound). Returns 0.
int tape_refuse_damaged(void);

// Playing.
int mic_read(uint64_t ref_ticks);
uint64_t mic_read_tapeblock(int index);
void tape_play(int on);
void tape_stop(void);
void tape_rewind(void);
void tape_next(void);
void tape_prev(void);
int tape_seeki(int64_t index);
int tape_seekf(double fraction);
// The tape's signal upside down (for tapes recorded inverted): flips the
// EAR level and swaps the forced levels of every element. A new tape starts
// the right way up.
void tape_invert(void);
extern int tape_inverted;
int tape_inserted(void);
int tape_playing(void);
int tape_feeding(void);
int tape_peek(void);
double tape_tellf(void);

// Loader statistics: called by the port 0xFE read right after mic_read.
void tape_loader_stats(void);
// Auto-play and auto-stop: called by frame_new at the start of each frame.
void tape_frame_automation(void);
