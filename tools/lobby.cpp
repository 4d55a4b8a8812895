// The multiplayer lobby chat: an IRC client that lives in the overlay.
//
// The connection is made without blocking: a name lookup (when the host is not
// an address), the connect itself and the TLS handshake (which runs on a
// thread of its own) are polled once a frame, each with its own time limit. Lines to send wait in a small queue
// until the socket takes them; received bytes collect in a 4,095-byte buffer
// and are handled line by line. A connection that fails, closes or falls
// silent is made again after a pause that doubles each time (5 s up to five
// minutes); a refused nickname is replaced by another a few times, and a
// refused certificate ends the attempts until the chat is switched on again.
#include "tools/lobby.h"

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pwd.h>
#include <mutex>
#include <random>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "app/config.h"
#include "app/util.h"
#include "ui/toolkit.h"
#include "ui/window.h"

m_ircd ircd;
char* chat_lines[CHAT_SLOTS];
int chat_users;
uint64_t ircd_connect_timeout_ns = 5000000000ull;
uint64_t ircd_register_timeout_ns = 60000000000ull;
uint64_t ircd_ping_idle_ns = 120000000000ull;
uint64_t ircd_ping_timeout_ns = 240000000000ull;
uint64_t chat_retry_first_ns = 5000000000ull;
int chat_active;
bool (*chat_prompt)(const char* title, const char* text, const char* def, dialog_done done) = prompt_then;

static const char chat_tooltip[] = "- Click here or RSHIFT+ENTER to chat -";
static const uint64_t kNoteNs = 5000000000ull;  // how long a server's error reply stays in the row

#define IRCD_LOG(c, ...) ((c)->log ? (c)->log : printfx)(__VA_ARGS__)

static std::string printable(const char* text);

// The connection is down: says why (logged, kept in c->why) and closes it.
static void go_down(m_ircd* c, int final, const char* format, ...) __attribute__((format(printf, 3, 4)));
static void go_down(m_ircd* c, int final, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(c->why, sizeof c->why, format, ap);
    va_end(ap);
    c->final = final;
    IRCD_LOG(c, "lobby %s:%d: %s\n", c->host, c->port, c->why);
    ircd_close(c);
}

// ---- connecting ---------------------------------------------------------------

// A name lookup in progress. Its memory stays with the resolver while a
// cancel has not gone through, so it is only freed once the lookup is over.
struct ircd_lookup {
    gaicb cb;
    addrinfo hints;
    char name[256];
    char service[8];
};

static void drop_lookup(m_ircd* c) {
    ircd_lookup* l = (ircd_lookup*)c->lookup;
    c->lookup = nullptr;
    if (!l) return;
    if (gai_error(&l->cb) == EAI_INPROGRESS && gai_cancel(&l->cb) != EAI_CANCELED) return;  // left to the resolver
    if (l->cb.ar_result) freeaddrinfo(l->cb.ar_result);
    free(l);
}

static void drop_addresses(m_ircd* c) {
    if (c->addresses) freeaddrinfo((addrinfo*)c->addresses);
    c->addresses = c->next = nullptr;
}

// ---- TLS --------------------------------------------------------------------------
//
// The handshake costs a few milliseconds of CPU (key exchange, certificate
// checks), too much for a frame on a busy machine, so it runs on a thread of
// its own. The thread owns the socket and the session until it is done; the
// client polls for the result once a frame and takes both over. A client
// that gives up first (timeout, chat off) leaves them to the thread, which
// then closes them itself.

struct tls_job {
    std::thread thread;
    std::atomic<int> phase{0};  // 0 under way, 1 done, 2 given up by the client
    int sock = -1;
    char host[256] = "", ca[512] = "";
    SSL* ssl = nullptr;         // the session, when ok
    int ok = 0, final = 0;
    char why[192] = "";         // why it failed, for the chat row
    char log[256] = "";         // what the log gets
};

static std::mutex& tls_mutex() {
    static std::mutex* m = new std::mutex;  // never destroyed: a thread may outlive the exit
    return *m;
}

// The TLS settings shared by every connection of the run: the system's store
// (looked up one certificate at a time in its hashed folder, not read whole)
// and the extra CA file. Rebuilt when the CA file changes. With tls_mutex
// held; the result carries a reference for the caller.
static SSL_CTX* tls_context(tls_job* j) {
    static SSL_CTX* ctx;
    static std::string* ctx_ca = new std::string;
    if (!ctx || *ctx_ca != j->ca) {
        if (ctx) SSL_CTX_free(ctx);
        *ctx_ca = j->ca;
        ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx) {
            snprintf(j->why, sizeof j->why, "TLS is not available");
            j->final = 1;
            return nullptr;
        }
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_default_verify_dir(ctx);
        SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        if (*j->ca && SSL_CTX_load_verify_locations(ctx, j->ca, nullptr) != 1) {
            ERR_clear_error();
            SSL_CTX_free(ctx);
            ctx = nullptr;
            snprintf(j->why, sizeof j->why, "cannot read the CA file %s", j->ca);
            j->final = 1;
            return nullptr;
        }
    }
    SSL_CTX_up_ref(ctx);
    return ctx;
}

// Why a certificate was refused, in words that fit the chat's row.
static void refusal(tls_job* j, long verify) {
    const char* why = X509_verify_cert_error_string(verify);
    snprintf(j->log, sizeof j->log, "certificate of %.100s refused: %s", j->host, why);
    switch (verify) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: why = "unknown issuer"; break;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: why = "self-signed"; break;
    case X509_V_ERR_CERT_HAS_EXPIRED: why = "expired"; break;
    case X509_V_ERR_CERT_NOT_YET_VALID: why = "not valid yet"; break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        snprintf(j->why, sizeof j->why, "certificate refused: not for %.100s", j->host);
        j->final = 1;
        return;
    }
    snprintf(j->why, sizeof j->why, "certificate refused: %s", why);
    j->final = 1;
}

static void handshake(tls_job* j) {
    SSL_CTX* ctx;
    {
        std::lock_guard<std::mutex> hold(tls_mutex());
        ctx = tls_context(j);
    }
    if (!ctx) return;
    SSL* s = SSL_new(ctx);
    SSL_CTX_free(ctx);  // the session holds its own reference
    if (!s || SSL_set_fd(s, j->sock) != 1) {
        if (s) SSL_free(s);
        snprintf(j->why, sizeof j->why, "TLS is not available");
        j->final = 1;
        return;
    }
    j->ssl = s;
    // the certificate must name the host as configured: an address or a name
    in6_addr any;
    bool address = inet_pton(AF_INET, j->host, &any) == 1 || inet_pton(AF_INET6, j->host, &any) == 1;
    bool named = address ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), j->host) == 1
                         : SSL_set_tlsext_host_name(s, j->host) == 1 && SSL_set1_host(s, j->host) == 1;
    if (!named) {
        snprintf(j->why, sizeof j->why, "TLS cannot check the name %.100s", j->host);
        j->final = 1;
        return;
    }
    // the socket stays non-blocking: short waits, so a client that gives up is noticed
    while (j->phase.load(std::memory_order_relaxed) == 0) {
        ERR_clear_error();
        int r = SSL_connect(s);
        if (r == 1) {
            snprintf(j->log, sizeof j->log, "TLS with %.100s: %s, %s", j->host, SSL_get_version(s), SSL_get_cipher_name(s));
            j->ok = 1;
            return;
        }
        int e = SSL_get_error(s, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            pollfd p{j->sock, (short)(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            poll(&p, 1, 50);
            continue;
        }
        long verify = SSL_get_verify_result(s);
        if (verify != X509_V_OK) {
            refusal(j, verify);
            return;
        }
        unsigned long err = ERR_get_error();
        snprintf(j->why, sizeof j->why, "TLS failed: %s", err ? ERR_reason_error_string(err) : "closed by the server");
        return;
    }
}

static void tls_thread(tls_job* j) {
    handshake(j);
    int running = 0;
    if (j->phase.compare_exchange_strong(running, 1, std::memory_order_acq_rel)) return;  // the client takes it
    // given up: nobody else will close them
    if (j->ssl) SSL_free(j->ssl);
    close(j->sock);
    delete j;
}

// The client stops waiting for its handshake. True when the thread still
// runs and has kept the socket (the client must not close it).
static bool tls_abandon(m_ircd* c) {
    tls_job* j = (tls_job*)c->tls_job;
    c->tls_job = nullptr;
    if (!j) return false;
    int running = 0;
    if (j->phase.compare_exchange_strong(running, 2, std::memory_order_acq_rel)) {
        j->thread.detach();
        return true;
    }
    j->thread.join();  // it has finished already
    if (j->ssl) SSL_free(j->ssl);
    delete j;
    return false;
}

void ircd_close(m_ircd* c) {
    if (tls_abandon(c)) c->sock = -1;
    if (c->ssl) SSL_free((SSL*)c->ssl);
    c->ssl = nullptr;
    if (c->sock >= 0) close(c->sock);
    c->sock = -1;
    c->state = IRCD_DOWN;
    c->len = c->out_len = 0;
    c->buf[0] = 0;
    c->ping_sent = 0;
    c->names_fresh = 1;
    c->nick_tries = 0;
    drop_lookup(c);
    drop_addresses(c);
    if (c == &ircd) chat_users = 0;
}

static void start_tls(m_ircd* c) {
    tls_job* j = new tls_job;
    j->sock = c->sock;
    snprintf(j->host, sizeof j->host, "%s", c->host);
    snprintf(j->ca, sizeof j->ca, "%s", c->ca);
    try {
        j->thread = std::thread(tls_thread, j);
    } catch (...) {
        delete j;
        go_down(c, 0, "TLS failed: no thread for the handshake");
        return;
    }
    c->tls_job = j;
    c->state = IRCD_HANDSHAKE;
    c->deadline = time_ns() + ircd_connect_timeout_ns;
}

// One look at the handshake: 1 while it goes on or once it is done.
static int handshake_step(m_ircd* c) {
    tls_job* j = (tls_job*)c->tls_job;
    if (j->phase.load(std::memory_order_acquire) == 0) {
        if (time_ns() < c->deadline) return 1;
        go_down(c, 0, "TLS failed: timed out");
        return 0;
    }
    j->thread.join();
    c->tls_job = nullptr;
    if (*j->log) IRCD_LOG(c, "%s:%d: %s\n", c->host, c->port, j->log);
    if (!j->ok) {
        if (j->ssl) SSL_free(j->ssl);
        int final = j->final;
        std::string why = j->why;
        delete j;
        go_down(c, final, "%s", why.c_str());
        return 0;
    }
    c->ssl = j->ssl;
    delete j;
    ircd_parse(c, nullptr);
    return c->state != IRCD_DOWN;
}

static void connected(m_ircd* c) {
    drop_addresses(c);
    IRCD_LOG(c, "connected to %s:%d\n", c->peer, c->port);
    c->len = 0;
    c->buf[0] = 0;
    if (c->tls) start_tls(c);
    else ircd_parse(c, nullptr);
}

// Starts a non-blocking connect to the next address of the list; gives up
// with the last reason when none is left.
static void connect_next(m_ircd* c) {
    char last[96] = "no address";
    while (c->next) {
        addrinfo* a = (addrinfo*)c->next;
        c->next = a->ai_next;
        char host[INET6_ADDRSTRLEN] = "?";
        const void* in = a->ai_family == AF_INET6 ? (const void*)&((sockaddr_in6*)a->ai_addr)->sin6_addr
                                                  : (const void*)&((sockaddr_in*)a->ai_addr)->sin_addr;
        inet_ntop(a->ai_family, in, host, sizeof host);
        snprintf(c->peer, sizeof c->peer, "%s", host);
        int s = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0) {
            snprintf(last, sizeof last, "%s", strerror(errno));
            continue;
        }
        if (connect(s, a->ai_addr, a->ai_addrlen) == 0) {
            c->sock = s;
            connected(c);
            return;
        }
        if (errno == EINPROGRESS) {
            c->sock = s;
            return;
        }
        snprintf(last, sizeof last, "%s", strerror(errno));
        IRCD_LOG(c, "cannot connect to %s:%d (%s)\n", c->peer, c->port, last);
        close(s);
    }
    go_down(c, 0, "cannot connect: %s", last);
}

int ircd_init(m_ircd* c, const char* host, int port, int tls, const char* ca) {
    ircd_close(c);
    c->why[0] = c->note[0] = 0;
    c->final = 0;
    if (!host || !*host) host = "127.0.0.1";
    snprintf(c->host, sizeof c->host, "%s", host);
    snprintf(c->peer, sizeof c->peer, "%s", host);
    snprintf(c->ca, sizeof c->ca, "%s", ca ? ca : "");
    c->port = port;
    c->tls = tls != 0;
    if (port <= 0 || port > 65535) {
        go_down(c, 1, "cannot connect: bad port %d", port);
        return -1;
    }
    c->state = IRCD_CONNECTING;
    c->deadline = time_ns() + ircd_connect_timeout_ns;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    char service[8];
    snprintf(service, sizeof service, "%d", port);
    addrinfo* list = nullptr;
    if (getaddrinfo(host, service, &hints, &list) == 0) {
        c->addresses = c->next = list;
        connect_next(c);
        return c->state != IRCD_DOWN ? 0 : -1;
    }
    // A host name: looked up in the background, polled by ircd_update.
    ircd_lookup* l = (ircd_lookup*)calloc(1, sizeof *l);
    if (!l) {
        go_down(c, 0, "cannot connect: out of memory");
        return -1;
    }
    snprintf(l->name, sizeof l->name, "%s", host);
    memcpy(l->service, service, sizeof service);
    l->hints = hints;
    l->hints.ai_flags = AI_NUMERICSERV;
    l->cb.ar_name = l->name;
    l->cb.ar_service = l->service;
    l->cb.ar_request = &l->hints;
    gaicb* list_a[1] = {&l->cb};
    if (getaddrinfo_a(GAI_NOWAIT, list_a, 1, nullptr) != 0) {
        free(l);
        go_down(c, 0, "cannot look %s up", host);
        return -1;
    }
    c->lookup = l;
    return 0;
}

// One step of a connect under way: 1 while it goes on or once it stands.
static int connect_step(m_ircd* c) {
    if (time_ns() >= c->deadline) {
        go_down(c, 0, "cannot connect: timed out");
        return 0;
    }
    if (ircd_lookup* l = (ircd_lookup*)c->lookup) {
        int e = gai_error(&l->cb);
        if (e == EAI_INPROGRESS) return 1;
        if (e != 0) {
            go_down(c, 0, "cannot connect: %s", gai_strerror(e));
            return 0;
        }
        c->addresses = c->next = l->cb.ar_result;
        l->cb.ar_result = nullptr;
        drop_lookup(c);
        connect_next(c);
        return c->state != IRCD_DOWN;
    }
    if (c->sock < 0) return 0;
    pollfd p{c->sock, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0) return 1;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(c->sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) {
        connected(c);
        return c->state != IRCD_DOWN;
    }
    IRCD_LOG(c, "cannot connect to %s:%d (%s)\n", c->peer, c->port, strerror(err));
    close(c->sock);
    c->sock = -1;
    if (!c->next) {
        go_down(c, 0, "cannot connect: %s", strerror(err));
        return 0;
    }
    connect_next(c);
    return c->state != IRCD_DOWN;
}

// ---- moving bytes -----------------------------------------------------------------

// Bytes received (> 0), nothing yet (0) or the connection is gone (-1, why set).
static int transport_recv(m_ircd* c, char* buf, int size) {
    if (c->ssl) {
        ERR_clear_error();
        int n = SSL_read((SSL*)c->ssl, buf, size);
        if (n > 0) return n;
        int e = SSL_get_error((SSL*)c->ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
        if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && errno == 0)) go_down(c, 0, "closed by the server");
        else go_down(c, 0, "connection lost");
        return -1;
    }
    ssize_t n = recv(c->sock, buf, (size_t)size, 0);
    if (n > 0) return (int)n;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    if (n == 0) go_down(c, 0, "closed by the server");
    else go_down(c, 0, "connection lost: %s", strerror(errno));
    return -1;
}

// Sends what waits in the queue as far as the socket takes it; false when
// the connection is gone.
static bool flush(m_ircd* c) {
    while (c->out_len > 0 && c->sock >= 0) {
        int n;
        if (c->ssl) {
            ERR_clear_error();
            n = SSL_write((SSL*)c->ssl, c->out, c->out_len);
            if (n <= 0) {
                int e = SSL_get_error((SSL*)c->ssl, n);
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return true;
                go_down(c, 0, "connection lost");
                return false;
            }
        } else {
            ssize_t s = send(c->sock, c->out, (size_t)c->out_len, MSG_NOSIGNAL);
            if (s < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
                go_down(c, 0, "connection lost: %s", strerror(errno));
                return false;
            }
            n = (int)s;
        }
        memmove(c->out, c->out + n, (size_t)(c->out_len - n));
        c->out_len -= n;
    }
    return c->sock >= 0;
}

// ---- the line protocol ----------------------------------------------------------

int servmsg(m_ircd* c, const char* command, const char* parameters, const char* trailing) {
    if (!c || c->sock < 0 || !command) return -1;
    if (c->state == IRCD_CONNECTING || c->state == IRCD_HANDSHAKE) return -1;
    char line[IRCD_LINE_MAX + 1];
    const int room = IRCD_LINE_MAX - 1;  // the line feed takes the last byte
    int n = 0;
    bool cut = false;
    auto add = [&](const char* s) {
        for (; s && *s; s++) {
            if (*s == '\r' || *s == '\n') continue;
            if (n == room) {
                cut = true;
                return;
            }
            line[n++] = *s;
        }
    };
    add(command);
    if (parameters && *parameters) add(" "), add(parameters);
    if (trailing) add(" :"), add(trailing);
    if (cut) {
        // do not leave half a UTF-8 sequence at the end
        int lead = n;
        while (lead > 0 && ((unsigned char)line[lead - 1] & 0xC0) == 0x80) lead--;
        if (lead > 0) {
            unsigned char b = (unsigned char)line[lead - 1];
            int need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (need > n - (lead - 1)) n = lead - 1;
        }
    }
    line[n++] = '\n';
    line[n] = 0;
    if (c->out_len + n > IRCD_SEND_MAX) {
        IRCD_LOG(c, "[send queue full, %d bytes dropped] %s", n, line);
        return -1;
    }
    memcpy(c->out + c->out_len, line, (size_t)n);
    c->out_len += n;
    IRCD_LOG(c, "[send %d bytes] %s", n, line);
    return flush(c) ? n : -1;
}

// One received line split into its parts (pointers into a copy of the line).
struct irc_message {
    const char* nick = "";  // the source up to "!" or "@"
    const char* user = "";  // between "!" and "@"
    const char* command = "";
    const char* param[16] = {};
    int params = 0;
    const char* last() const { return params ? param[params - 1] : ""; }
};

static void split(char* p, irc_message* m) {
    if (*p == '@') {  // message tags
        while (*p && *p != ' ') p++;
        while (*p == ' ') p++;
    }
    if (*p == ':') {
        char* source = ++p;
        while (*p && *p != ' ') p++;
        if (*p) *p++ = 0;
        m->nick = source;
        if (char* at = strchr(source, '@')) *at = 0;
        if (char* bang = strchr(source, '!')) *bang = 0, m->user = bang + 1;
    }
    while (*p == ' ') p++;
    m->command = p;
    while (*p && *p != ' ') p++;
    while (*p) {
        *p++ = 0;
        while (*p == ' ') p++;
        if (!*p) break;
        if (*p == ':' || m->params == 15) {
            m->param[m->params++] = *p == ':' ? p + 1 : p;
            break;
        }
        m->param[m->params++] = p;
        while (*p && *p != ' ') p++;
    }
}

static void note(m_ircd* c, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void note(m_ircd* c, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(c->note, sizeof c->note, format, ap);
    va_end(ap);
    c->note_time = time_ns();
}

// An error reply's text: the parameter it is about and the server's words.
static std::string error_text(const irc_message& m) {
    if (m.params >= 3) return printable(m.param[m.params - 2]) + ": " + printable(m.last());
    return printable(m.last());
}

static bool is_nick_refusal(int number) { return number == 432 || number == 433 || number == 436 || number == 437; }
static bool is_join_refusal(int number) {
    return number == 403 || number == 405 || number == 471 || number == 473 || number == 474 ||
           number == 475 || number == 476 || number == 477 || number == 489;
}

static void on_numeric(m_ircd* c, int number, const irc_message& m) {
    if (number == 1) {
        if (m.params && *m.param[0]) snprintf(c->nick, sizeof c->nick, "%s", m.param[0]);
        c->state = IRCD_JOINING;
        c->why[0] = 0;
        servmsg(c, "JOIN", c->channel, nullptr);
        return;
    }
    if (number == 353) {
        if (c->names_fresh) chat_users = 0, c->names_fresh = 0;
        for (const char* q = m.last(); *q;) {
            while (*q == ' ') q++;
            if (!*q) break;
            chat_users++;
            while (*q && *q != ' ') q++;
        }
        return;
    }
    if (number == 366) {
        c->names_fresh = 1;
        return;
    }
    if (number < 400 || number > 599) return;
    if (c->state == IRCD_REGISTERING && is_nick_refusal(number)) {
        if (c->nick_tries >= IRCD_NICK_TRIES) {
            go_down(c, 1, "nickname refused: %s", error_text(m).c_str());
            return;
        }
        c->nick_tries++;
        ircd_random_nick(c->nick, sizeof c->nick, c->base_nick);
        IRCD_LOG(c, "nickname refused (%s), trying %s\n", error_text(m).c_str(), c->nick);
        servmsg(c, "NICK", c->nick, nullptr);
        return;
    }
    if (c->state == IRCD_JOINING && is_join_refusal(number)) {
        snprintf(c->why, sizeof c->why, "cannot join %s", error_text(m).c_str());
        return;
    }
    note(c, "%s", error_text(m).c_str());
}

static bool is_us(const m_ircd* c, const char* nick) { return !strcasecmp(nick, c->nick); }

void ircd_parse(m_ircd* c, const char* line) {
    if (!line) {
        char params[128];
        snprintf(params, sizeof params, "%s test localhost", c->user);
        c->state = IRCD_REGISTERING;
        c->deadline = time_ns() + ircd_register_timeout_ns;
        c->last_line = time_ns();
        servmsg(c, "NICK", c->nick, nullptr);
        servmsg(c, "USER", params, c->realname);
        return;
    }
    std::string copy(line);
    irc_message m;
    split(copy.data(), &m);
    const std::string cmd = m.command;
    if (cmd == "PING") {
        servmsg(c, "PONG", nullptr, m.params ? m.param[0] : "");
        return;
    }
    if (cmd == "ERROR") {
        go_down(c, 0, "closed by the server: %s", printable(m.last()).c_str());
        return;
    }
    if (cmd.size() == 3 && isdigit((unsigned char)cmd[0]) && isdigit((unsigned char)cmd[1]) &&
        isdigit((unsigned char)cmd[2])) {
        on_numeric(c, atoi(cmd.c_str()), m);
        return;
    }
    const char* target = m.params ? m.param[0] : "";
    bool ours = !strcasecmp(target, c->channel);
    if (cmd == "JOIN" && ours) {
        if (is_us(c, m.nick)) {
            c->state = IRCD_JOINED;
            c->why[0] = 0;
            c->names_fresh = 1;
        } else {
            chat_users++;
        }
    } else if ((cmd == "PART" && ours) || (cmd == "KICK" && ours && m.params >= 2)) {
        const char* who = cmd == "KICK" ? m.param[1] : m.nick;
        if (is_us(c, who)) {
            c->state = IRCD_JOINING;
            chat_users = 0;
            if (cmd == "KICK") snprintf(c->why, sizeof c->why, "kicked from %s: %s", c->channel, printable(m.last()).c_str());
            else snprintf(c->why, sizeof c->why, "left %s", c->channel);
        } else if (chat_users > 0) {
            chat_users--;
        }
    } else if (cmd == "QUIT") {
        if (chat_users > 0 && !is_us(c, m.nick)) chat_users--;
    } else if (cmd == "NICK" && m.params) {
        if (is_us(c, m.nick)) snprintf(c->nick, sizeof c->nick, "%s", m.param[0]);
    } else if (cmd == "PRIVMSG" && m.params >= 2 && target[0] == '#' && c == &ircd) {
        std::string name = *m.user ? m.user : m.nick;
        if (!name.empty() && name[0] == '~') name.erase(0, 1);
        chat_queue(name.c_str(), m.last());
    }
}

int ircd_update(m_ircd* c) {
    if (c->state == IRCD_DOWN) return 0;
    if (c->state == IRCD_CONNECTING && (!connect_step(c) || c->state == IRCD_CONNECTING)) return c->state != IRCD_DOWN;
    if (c->state == IRCD_HANDSHAKE && (!handshake_step(c) || c->state == IRCD_HANDSHAKE)) return c->state != IRCD_DOWN;
    if (!flush(c)) return 0;
    int room = IRCD_RECV_MAX - c->len;
    if (room <= 0) {
        // a line longer than the buffer holds: it is dropped
        IRCD_LOG(c, "dropped %d bytes without a line end\n", c->len);
        c->len = 0;
        room = IRCD_RECV_MAX;
    }
    int got = transport_recv(c, c->buf + c->len, room);
    if (got < 0) return 0;
    uint64_t now = time_ns();
    if (got > 0) {
        IRCD_LOG(c, "[recv %d bytes] %.*s\n", got, got, c->buf + c->len);
        c->len += got;
        c->buf[c->len] = 0;
        int start = 0;
        for (;;) {
            char* lf = (char*)memchr(c->buf + start, '\n', (size_t)(c->len - start));
            if (!lf) break;
            int end = (int)(lf - c->buf);
            int next = end + 1;
            while (end > start && c->buf[end - 1] == '\r') end--;
            c->buf[end] = 0;
            c->last_line = now;
            c->ping_sent = 0;
            IRCD_LOG(c, "%.*s\n", end - start, c->buf + start);
            ircd_parse(c, c->buf + start);
            if (c->state == IRCD_DOWN) return 0;
            start = next;
        }
        if (start) {
            memmove(c->buf, c->buf + start, (size_t)(c->len - start));
            c->len -= start;
            c->buf[c->len] = 0;
        }
    }
    if (c->state == IRCD_REGISTERING && now >= c->deadline) {
        go_down(c, 0, "no welcome from the server");
        return 0;
    }
    // a silent server gets a PING, and a connection that stays silent after it is lost
    if (!c->ping_sent && now - c->last_line >= ircd_ping_idle_ns) {
        servmsg(c, "PING", nullptr, "orbelune");
        c->ping_sent = now;
    } else if (c->ping_sent && now - c->ping_sent >= ircd_ping_timeout_ns) {
        go_down(c, 0, "no answer from the server");
        return 0;
    }
    return c->state != IRCD_DOWN;
}

// ---- nicknames -------------------------------------------------------------------

static std::mt19937_64& nick_rng() {
    static std::mt19937_64 rng = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::seed_seq seed{(uint64_t)now.tv_sec, (uint64_t)now.tv_nsec, (uint64_t)getpid()};
        return std::mt19937_64(seed);
    }();
    return rng;
}

void ircd_random_nick(char* out, int size, const char* base) {
    if (!base || !*base) base = "zx";
    int keep = (int)strlen(base);
    if (keep > 5) keep = 5;
    int digits = 9 - keep;
    if (size < 10) return;
    memcpy(out, base, (size_t)keep);
    for (int i = 0; i < digits; i++) out[keep + i] = (char)('0' + nick_rng()() % 10);
    out[keep + digits] = 0;
}

// The nickname the user set, reduced to what IRC allows (letters, digits and
// "-[]\`^{}_|", not starting with a digit or "-"); "" when nothing is left.
static void clean_nick(char* out, int size, const char* wanted) {
    int n = 0;
    for (const char* s = wanted ? wanted : ""; *s && n < size - 1; s++) {
        unsigned char b = (unsigned char)*s;
        bool special = strchr("[]\\`^{}_|", b) != nullptr;
        bool ok = isalpha(b) || special || (n && (isdigit(b) || b == '-'));
        if (ok && b < 128) out[n++] = (char)b;
    }
    out[n] = 0;
}

// ---- chat lines -------------------------------------------------------------------

int chat_maxlines(void) {
    int h = app ? app->h : 0;
    int n = (int)floor((h - 192) / 20 - 1.5);
    return n < 0 ? 0 : n > CHAT_SLOTS ? CHAT_SLOTS : n;
}

bool chat_scroll(void) {
    if (!chat_lines[0]) return false;
    free(chat_lines[0]);
    memmove(chat_lines, chat_lines + 1, sizeof chat_lines - sizeof chat_lines[0]);
    chat_lines[CHAT_SLOTS - 1] = nullptr;
    return true;
}

void chat_clear(void) {
    for (char*& line : chat_lines) free(line), line = nullptr;
    chat_users = 0;
}

// Text as it may be shown: UTF-8 (Latin-1 converted), without control
// characters and IRC's colour and style codes.
static std::string printable(const char* text) {
    const char* u = as_utf8(text ? text : "");
    std::string out;
    for (const unsigned char* s = (const unsigned char*)u; *s; s++) {
        if (*s == 3 || *s == 4) {  // colour: digits (or hex digits) with an optional background
            bool hex = *s == 4;
            int most = hex ? 6 : 2;
            auto skip = [&](const unsigned char* p) {
                int n = 0;
                while (n < most && (hex ? isxdigit(p[n]) : isdigit(p[n]))) n++;
                return n;
            };
            int n = skip(s + 1);
            if (n && s[1 + n] == ',' && skip(s + 2 + n)) n += 1 + skip(s + 2 + n);
            s += n;
            continue;
        }
        if (*s < 0x20 || *s == 0x7F) continue;
        if (*s == 0xC2 && s[1] >= 0x80 && s[1] <= 0x9F) {  // C1 controls
            s++;
            continue;
        }
        out += (char)*s;
    }
    return out;
}

bool chat_queue(const char* name, const char* text) {
    std::string t = text ? text : "";
    bool action = false;
    if (!t.empty() && t[0] == '\1') {  // CTCP: only an ACTION is shown
        t.erase(0, 1);
        if (!t.empty() && t.back() == '\1') t.pop_back();
        if (t.compare(0, 6, "ACTION") != 0 || (t.size() > 6 && t[6] != ' ')) return false;
        t.erase(0, t.size() > 6 ? 7 : 6);
        action = true;
    }
    t = printable(t.c_str());
    std::string who = printable(name ? name : "");
    int colour = (int)(fnv1a(who.data(), who.size()) % 6) + 1;
    // an action reads as a sentence that goes on from the name, in its colour
    std::string out = action ? std::string(1, (char)colour) : "";
    out.reserve(t.size() + 1);
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] == '~' && i + 1 < t.size() && t[i + 1] >= '1' && t[i + 1] <= '6') {
            out += (char)(t[i + 1] - '0');
            i++;
        } else {
            out += t[i];
        }
    }
    int max = chat_maxlines();
    if (max <= 0) return false;
    for (;;) {
        for (int i = 0; i < max; i++)
            if (!chat_lines[i]) {
                chat_lines[i] = strdup(va("%c%s \a%s", colour, who.c_str(), out.c_str()));
                return chat_lines[i] != nullptr;
            }
        if (!chat_scroll()) return false;
    }
}

void chat_send(const char* message) {
    if (!message) return;
    std::string m;
    for (const char* s = message; *s; s++)
        if (*s != '\r' && *s != '\n') m += *s;
    if (m.empty()) return;
    if (ircd.state != IRCD_JOINED) {
        if (ircd.state == IRCD_DOWN) note(&ircd, "not sent: not connected");
        else note(&ircd, "not sent: not in %s yet", ircd.channel);
        return;
    }
    if (m == "/me" || m.compare(0, 4, "/me ") == 0) {
        std::string action = "\1ACTION " + m.substr(m.size() > 3 ? 4 : 3) + "\1";
        if (servmsg(&ircd, "PRIVMSG", ircd.channel, action.c_str()) > 0) chat_queue(ircd.user, action.c_str());
        return;
    }
    if (servmsg(&ircd, "PRIVMSG", ircd.channel, m.c_str()) > 0) chat_queue(ircd.user, m.c_str());
    if (m[0] == '/') {
        size_t sp = m.find(' ');
        std::string command = m.substr(1, sp == std::string::npos ? std::string::npos : sp - 1);
        if (!command.empty())
            servmsg(&ircd, command.c_str(), ircd.channel, sp == std::string::npos ? nullptr : m.c_str() + sp + 1);
    }
}

// ---- connecting again ---------------------------------------------------------------

static uint64_t retry_at;  // time_ns() of the next attempt while the connection is down
static int retries;        // attempts in a row that did not get us welcomed

uint64_t chat_retry_pause_ns(int n) {
    const uint64_t most = 300000000000ull;
    uint64_t pause = chat_retry_first_ns;
    for (int i = 0; i < n && pause < most; i++) pause *= 2;
    return pause < most ? pause : most;
}

// The names of this run (a new nickname each connection), then the connect.
static void chat_connect(void) {
    m_ircd* c = &ircd;
    c->log = printfx;
    clean_nick(c->base_nick, 31, ZX_LOBBY_NICK);
    if (*c->base_nick) snprintf(c->nick, sizeof c->nick, "%.31s", c->base_nick);
    else ircd_random_nick(c->nick, sizeof c->nick, nullptr);
    const char* account = nullptr;
    if (passwd* pw = getpwuid(geteuid())) account = pw->pw_name;
    if (!account || !*account) account = getenv("USER");
    // One word of printable bytes: USER takes it as one of its parameters.
    int n = 0;
    for (const char* s = account ? account : ""; *s && n < 31; s++)
        if ((unsigned char)*s > ' ' && (unsigned char)*s < 127) c->user[n++] = *s;
    c->user[n] = 0;
    if (!n) snprintf(c->user, sizeof c->user, "zx");
    snprintf(c->realname, sizeof c->realname, "Orbelunev1.16");
    snprintf(c->channel, sizeof c->channel, "#orbelune112");
    ircd_init(c, ZX_LOBBY_HOST, ZX_LOBBY_PORT, ZX_LOBBY_TLS, ZX_LOBBY_CA);
}

// Pumps the connection and makes it again when its pause is over.
static void chat_step(void) {
    uint64_t now = time_ns();
    if (!chat_active) {
        chat_active = 1;
        retries = 0;
        chat_connect();
    } else if (ircd.state == IRCD_DOWN && !ircd.final && now >= retry_at) {
        chat_connect();
    }
    bool was_up = ircd.state != IRCD_DOWN;
    if (ircd.state >= IRCD_JOINING) retries = 0;  // welcomed: a loss starts the pauses again
    ircd_update(&ircd);
    if (ircd.state >= IRCD_JOINING) retries = 0;
    if (ircd.state == IRCD_DOWN && (was_up || retry_at <= now)) retry_at = time_ns() + chat_retry_pause_ns(retries++);
}

void chat_stop(void) {
    if (!chat_active) return;
    chat_active = 0;
    retries = 0;
    if (ircd.state >= IRCD_REGISTERING && servmsg(&ircd, "QUIT", nullptr, "chat off") > 0) {
        // no more to send, and nothing left unread: a close with unread bytes
        // would reset the connection before the server has read the QUIT
        shutdown(ircd.sock, SHUT_WR);
        char scrap[4096];
        while (recv(ircd.sock, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
        }
        IRCD_LOG(&ircd, "left the lobby\n");
    }
    ircd_close(&ircd);
    ircd.why[0] = ircd.note[0] = 0;
}

const char* chat_status(void) {
    uint64_t now = time_ns();
    if (*ircd.note && now - ircd.note_time < kNoteNs) return ircd.note;
    switch (ircd.state) {
    case IRCD_DOWN:
        if (!*ircd.why) return "not connected";
        if (ircd.final || !chat_active) return ircd.why;
        return va("%s \xC2\xB7 again in %d s", ircd.why, (int)((retry_at > now ? retry_at - now : 0) / 1000000000ull + 1));
    case IRCD_CONNECTING: return va("connecting to %s...", ircd.host);
    case IRCD_HANDSHAKE: return va("securing the connection to %s...", ircd.host);
    case IRCD_REGISTERING: return "signing in...";
    case IRCD_JOINING: return *ircd.why ? ircd.why : va("joining %s...", ircd.channel);
    case IRCD_JOINED: break;
    }
    return va("%d %s in %s", chat_users, chat_users == 1 ? "user" : "users", ircd.channel);
}

// ---- the overlay ------------------------------------------------------------------

static void multiplayer_dialog(void) {
    uint32_t join = ui_cmd("JOIN");
    ui_dialog_new("- Multiplayer -");
    ui_dialog_option(1, "\x13", "Test A", join, "16");
    ui_dialog_option(1, "\xEE\x80\x81\n", "Test A", join, "16");
    ui_dialog_separator();
    ui_dialog_option(1, "Return to lobby\n", "Test A", ui_cmd("WIPE"), va("%d", ZX | ZX_PENTAGON));
    ui_dialog_cancel();
}

// Width of a text in proportional type (nothing is drawn).
static int text_width(const char* text) {
    ui_monospaced = 0;
    return ui_print(nullptr, 0, 0, nullptr, text) & 0xFFFF;
}

// The text cut to fit width: the part before " · again in..." loses its
// end first, the countdown stays.
static std::string fit(const char* text, int width) {
    std::string head = text, tail;
    if (text_width(text) <= width) return head;
    size_t sep = head.find(" \xC2\xB7 ");
    if (sep != std::string::npos) tail = head.substr(sep), head.erase(sep);
    while (!head.empty() && text_width((head + "..." + tail).c_str()) > width) {
        // one character off the end: its continuation bytes, then its first byte
        while (!head.empty() && ((unsigned char)head.back() & 0xC0) == 0x80) head.pop_back();
        if (!head.empty()) head.pop_back();
    }
    return head + "..." + tail;
}

// A dark translucent band behind a row of text that starts at x.
static void band(Bitmap* bmp, int x, int y, int w) {
    tigrFillRect(bmp, x - 3, y - 2, w + 6, 12, 0xA0000000);
}

void chat_draw(Bitmap* bmp) {
    if (!bmp) return;
    chat_step();
    if (ui_browser_shown()) return;

    ui_state saved;
    ui_push(&saved);
    bool ask = false, names = false;
    // the icon and the connection's state, kept inside the window
    std::string status = fit(chat_status(), bmp->w - 8 - 14);
    const char* state = status.c_str();
    Pixel tint = ircd.state == IRCD_JOINED ? 0xFFE0FFFFu
                 : ircd.state == IRCD_DOWN ? 0xFF8080FFu
                                           : 0xFF80FFFFu;
    int state_w = text_width(state);
    int x = (bmp->w - 16) / 2 - 8;
    int row_w = 14 + state_w;
    if (x + row_w > bmp->w - 4) x = bmp->w - 4 - row_w;
    if (x < 4) x = 4;
    band(bmp, x, 4, row_w);
    ui_at(bmp, x, 4);
    ui_mirror = sin(time_ns() / 1e9) > 0;
    ask |= ui_button(chat_tooltip, chat_users > 1 ? "\xE2\x98\xBB" : "\xE2\x98\xBA") && ui_click;
    ui_x = x + 14;
    ui_colors[1] = tint;
    ui_monospaced = 0;
    ask |= ui_button(chat_tooltip, state) && ui_click;
    int y = 16;
    for (int i = 0; i < CHAT_SLOTS && chat_lines[i]; i++, y += 10) {
        const char* line = chat_lines[i];
        const char* bell = strchr(line, '\a');
        if (!bell) bell = line + strlen(line);
        std::string who(line, (size_t)(bell - line));
        int lx = bmp->w / 6;
        band(bmp, lx, y, text_width(who.c_str()) + 8 + text_width(bell));
        ui_at(bmp, lx, y);
        ui_monospaced = 0;
        names |= ui_button(chat_tooltip, who.c_str()) && ui_click;
        ui_x += 8;
        ui_monospaced = 0;
        ask |= ui_button(chat_tooltip, bell) && ui_click;
    }
    ui_pop(&saved);
    if (num_options) ask = names = false;  // a dialog above takes the clicks
    if (ui_key_held(TK_RSHIFT) && ui_key_down(TK_RETURN)) ask = true;
    if (names) multiplayer_dialog();
    else if (ask && chat_prompt)
        chat_prompt("Chat", "Message to the lobby", "", [](const char* message) {
            if (message) chat_send(message);
        });
}
