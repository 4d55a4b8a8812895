// The multiplayer lobby chat: a small IRC client (RFC 1459/2812 lines over
// TCP, optionally through TLS) that joins the lobby channel, shows its last
// lines at the top of the window and sends what the user types. Everything
// but the TLS handshake (which has a thread of its own) runs on the main
// thread, and the socket never blocks a frame (the connect included). A lost
// connection is made again by itself after a growing pause; the chat's own
// row says what the connection is doing.
#pragma once
#include "ui/dialogs.h"
#include <cstdint>

struct Bitmap;

enum {
    IRCD_RECV_MAX = 4095,  // received bytes kept until they form lines
    IRCD_LINE_MAX = 512,   // longest line sent, line feed included
    IRCD_SEND_MAX = 8192,  // bytes waiting for the socket to take them
    IRCD_NICK_TRIES = 5,   // new nicknames tried when the server refuses one
    CHAT_SLOTS = 32,
};

enum ircd_state {
    IRCD_DOWN,         // no connection (why says what happened)
    IRCD_CONNECTING,   // the name lookup or the TCP connect is under way
    IRCD_HANDSHAKE,    // the TLS handshake is under way
    IRCD_REGISTERING,  // NICK and USER sent, waiting for the welcome
    IRCD_JOINING,      // welcomed, JOIN sent
    IRCD_JOINED,       // in the channel
};

struct m_ircd {
    int sock = -1;             // -1 when not connected
    ircd_state state = IRCD_DOWN;
    uint64_t deadline = 0;     // time_ns() when the connect, handshake or registration is given up
    char nick[32] = "";        // the nickname sent (or the one the server gave us)
    char base_nick[32] = "";   // the one asked for; retries add digits to it
    int nick_tries = 0;        // refused nicknames so far on this connection
    char user[32] = "";        // the account name, at most 31 characters
    char realname[32] = "";    // the last parameter of USER
    char channel[64] = "";
    char host[256] = "";       // the server's name as configured (TLS checks it)
    char peer[64] = "";        // address the connect goes to, for the log
    int port = 0;
    int tls = 0;               // 1: the connection goes through TLS
    char ca[512] = "";         // a CA file trusted besides the system's store
    void* ssl = nullptr;       // the TLS session (SSL*) once the handshake is done
    void* tls_job = nullptr;   // the handshake under way on its thread
    void* addresses = nullptr; // addresses still to try (struct addrinfo list)
    void* next = nullptr;      // the one after the current attempt
    void* lookup = nullptr;    // a name lookup in progress
    char buf[IRCD_RECV_MAX + 1] = "";
    int len = 0;
    char out[IRCD_SEND_MAX];   // lines the socket has not taken yet
    int out_len = 0;
    uint64_t last_line = 0;    // time_ns() of the last line received
    uint64_t ping_sent = 0;    // time_ns() of our PING, 0 when none is out
    int names_fresh = 1;       // the next names reply starts the count again
    // Why the connection is down or the channel was not joined ("" when
    // nothing went wrong); final: trying again would fail the same way
    // (nickname or certificate refused), so no new attempt follows by itself.
    char why[192] = "";
    int final = 0;
    // The server's latest error reply while connected, and when it came.
    char note[192] = "";
    uint64_t note_time = 0;
    void (*log)(const char* format, ...) __attribute__((format(printf, 1, 2))) = nullptr;
};

extern m_ircd ircd;                  // the program's one client
extern char* chat_lines[CHAT_SLOTS]; // oldest first; null = free slot
extern int chat_users;               // users in the channel, from the names list, joins and parts
// How long a connect (and then a TLS handshake) may take before it is given up.
extern uint64_t ircd_connect_timeout_ns;
// How long the server may take to welcome us once NICK and USER are sent.
extern uint64_t ircd_register_timeout_ns;
// After this much silence we send a PING; with no line for ircd_ping_timeout_ns
// after it, the connection counts as lost.
extern uint64_t ircd_ping_idle_ns, ircd_ping_timeout_ns;

// Starts connecting to host:port without blocking (through TLS when tls is
// set, trusting ca besides the system's store when it names a file). The
// registration follows by itself once the connection stands. 0 when under
// way, -1 when it failed at once (why says so).
int ircd_init(m_ircd* c, const char* host, int port, int tls = 0, const char* ca = nullptr);
// Pumps the connection: finishes a pending connect or handshake, sends what
// waits, reads what has arrived (at most 4,095 bytes a call), handles every
// complete line and watches for a silent server. 0 when there is no
// connection (it failed, timed out, was closed or lost), 1 otherwise.
int ircd_update(m_ircd* c);
// Reacts to one received line (without its line end); null sends the
// registration (NICK and USER).
void ircd_parse(m_ircd* c, const char* line);
// Queues "command[ parameters][ :trailing]\n" and sends what the socket
// takes. Carriage returns, line feeds and NUL bytes are left out of every part
// and the line is cut to 512 bytes. Returns the bytes of the line, -1 when
// there is no connection or the queue is full.
int servmsg(m_ircd* c, const char* command, const char* parameters, const char* trailing);
// Closes the connection and forgets its state (why is kept).
void ircd_close(m_ircd* c);
// A nickname of at most 9 characters: base cut to leave room for random
// digits ("zx" and 7 digits when base is empty).
void ircd_random_nick(char* out, int size, const char* base);

// Appends a line from name; false when none was added (no line fits the
// window, or the text was a CTCP request other than an ACTION). The text is
// what came in: a CTCP ACTION is shown as an action, other CTCP requests are
// dropped, control characters are dropped, Latin-1 is turned into UTF-8 and
// "~1" to "~6" pick colours.
bool chat_queue(const char* name, const char* text);
// Drops the oldest line; false when there was none.
bool chat_scroll(void);
// Lines that fit the window: floor((height - 192) / 20 - 1.5), 0..32.
int chat_maxlines(void);
// Sends what the user typed to the channel and shows it locally; "/me text"
// goes as an action, another "/cmd rest" also as the raw command
// "cmd #channel :rest". Without a channel to send to it says so instead.
void chat_send(const char* message);
// Frees every chat line and resets the count (tests).
void chat_clear(void);
// What the chat's own row says about the connection.
const char* chat_status(void);
// The pause before the n-th new attempt in a row (0 = the first): 5 s,
// 10 s, 20 s, ... up to 5 minutes.
uint64_t chat_retry_pause_ns(int n);
// The first pause (5 s; tests shorten it).
extern uint64_t chat_retry_first_ns;

// The per-frame step while ZX_LOBBY is on: connects when the chat was off,
// pumps the connection, connects again after a pause when it is lost, draws
// the chat onto bmp and handles its clicks and typing.
void chat_draw(Bitmap* bmp);
// ZX_LOBBY went off: leaves the server (QUIT) and closes the connection.
void chat_stop(void);

// The text-input dialog the chat asks with: it opens beside the running
// machine and hands the text (null: cancelled) to done when it closes
// (prompt_then by default; tests replace it). False: no dialog opened.
extern bool (*chat_prompt)(const char* title, const char* text, const char* def, dialog_done done);
// The chat has started its connection (cleared when it is switched off;
// tests that bring their own connection set it).
extern int chat_active;
