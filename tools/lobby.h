// The multiplayer lobby chat: a small IRC client (RFC 1459 lines over TCP)
// that joins the lobby channel, shows its last lines at the top of the window
// and sends what the user types. Everything runs on the main thread; the
// socket never blocks a frame (the connect included).
#pragma once
#include <cstdint>

struct Bitmap;

enum {
    IRCD_RECV_MAX = 4095,  // received bytes kept until they form lines
    IRCD_LINE_MAX = 512,   // longest line sent, line feed included
    CHAT_SLOTS = 32,
};

struct m_ircd {
    int sock = -1;             // -1 when not connected
    int registered = 0;        // 1 once NICK and USER have been sent
    int connecting = 0;        // a connect is under way on sock
    uint64_t deadline = 0;     // time_ns() when the connect is given up
    char nick[32] = "";
    char user[32] = "";        // the account name, at most 31 characters
    char realname[32] = "";    // the last parameter of USER
    char channel[64] = "";
    char peer[64] = "";        // address the connect goes to, for the log
    int port = 0;
    void* addresses = nullptr; // addresses still to try (struct addrinfo list)
    void* next = nullptr;      // the one after the current attempt
    void* lookup = nullptr;    // a name lookup in progress
    char buf[IRCD_RECV_MAX + 1] = "";
    int len = 0;
    void (*log)(const char* format, ...) __attribute__((format(printf, 1, 2))) = nullptr;
};

extern m_ircd ircd;                  // the program's one client
extern char* chat_lines[CHAT_SLOTS]; // oldest first; null = free slot
extern int chat_users;               // estimated users in the channel
// How long a connect may take before the lobby counts as unreachable.
extern uint64_t ircd_connect_timeout_ns;

// Starts connecting to host:port without blocking. The registration follows
// by itself once the connection stands. 0 when under way, -1 when it failed.
int ircd_init(m_ircd* c, const char* host, int port);
// Pumps the connection: finishes a pending connect, reads what has arrived
// (at most 4,095 bytes a call) and handles every complete line. 0 when not
// connected (the connect failed or timed out), 1 otherwise.
int ircd_update(m_ircd* c);
// Reacts to one received line (without its line end); null sends the
// registration (NICK and USER).
void ircd_parse(m_ircd* c, const char* line);
// Sends "command[ parameters][ :trailing]\n". Carriage returns, line feeds and
// NUL bytes are left out of every part and the line is cut to 512 bytes.
// Returns the bytes sent, -1 on failure.
int servmsg(int sock, const char* command, const char* parameters, const char* trailing);
// Closes the socket and forgets the client's state (tests, re-connecting).
void ircd_close(m_ircd* c);

// The log sink the client writes to while the chat runs: shown on the
// console and watched for channel events (names, joins, parts, messages).
void chat_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends a line from name; false when no line fits the window.
bool chat_queue(const char* name, const char* text);
// Drops the oldest line; false when there was none.
bool chat_scroll(void);
// Lines that fit the window: floor((height - 192) / 20 - 1.5), 0..32.
int chat_maxlines(void);
// Sends what the user typed: shown locally, sent to the channel, and a
// "/cmd rest" message also as the raw command "cmd #channel :rest".
void chat_send(const char* message);
// Frees every chat line and resets the count (tests).
void chat_clear(void);

// The per-frame step while ZX_LOBBY is on: connects on first use, pumps the
// connection, draws the chat onto bmp and handles its clicks and typing.
void chat_draw(Bitmap* bmp);

// The text-input dialog the chat asks with (prompt by default; tests replace it).
extern const char* (*chat_prompt)(const char* title, const char* text, const char* def);
// The one connection attempt of the run has been made (tests may clear it).
extern int chat_attempted;
