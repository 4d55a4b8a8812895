// The multiplayer lobby chat: an IRC client that lives in the overlay.
//
// The connection is made without blocking: a name lookup (when the host is not
// an address) and the connect itself are polled once a frame, and the lobby
// counts as unreachable after ircd_connect_timeout_ns. Received bytes collect
// in a 4,095-byte buffer and are handled line by line; the client's log goes
// to chat_printf, which watches it for channel events and turns channel
// messages into chat lines.
#include "tools/lobby.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "app/config.h"
#include "app/util.h"
#include "ui/toolkit.h"
#include "ui/window.h"

m_ircd ircd;
char* chat_lines[CHAT_SLOTS];
int chat_users;
uint64_t ircd_connect_timeout_ns = 5000000000ull;
int chat_attempted;
const char* (*chat_prompt)(const char* title, const char* text, const char* def) = prompt;

static const char chat_tooltip[] = "- Click here or RSHIFT+ENTER to chat -";
static const char chat_warning[] =
    "Cannot connect to multiplayer lobby server.\nPublic releases have no multiplayer support yet.";

#define IRCD_LOG(c, ...) ((c)->log ? (c)->log : printfx)(__VA_ARGS__)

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

void ircd_close(m_ircd* c) {
    if (c->sock >= 0) close(c->sock);
    c->sock = -1;
    c->registered = c->connecting = 0;
    c->len = 0;
    c->buf[0] = 0;
    drop_lookup(c);
    drop_addresses(c);
}

static void connect_failed(m_ircd* c, const char* why) {
    IRCD_LOG(c, "cannot connect to %s:%d (%s)\n", c->peer, c->port, why);
    ircd_close(c);
}

static void connected(m_ircd* c) {
    c->connecting = 0;
    drop_addresses(c);
    IRCD_LOG(c, "connected to %s:%d\n", c->peer, c->port);
    c->registered = 0;
    c->len = 0;
    c->buf[0] = 0;
    ircd_parse(c, nullptr);
}

// Starts a non-blocking connect to the next address of the list; closes the
// client when none is left.
static void connect_next(m_ircd* c) {
    while (c->next) {
        addrinfo* a = (addrinfo*)c->next;
        c->next = a->ai_next;
        char host[INET6_ADDRSTRLEN] = "?";
        const void* in = a->ai_family == AF_INET6 ? (const void*)&((sockaddr_in6*)a->ai_addr)->sin6_addr
                                                  : (const void*)&((sockaddr_in*)a->ai_addr)->sin_addr;
        inet_ntop(a->ai_family, in, host, sizeof host);
        snprintf(c->peer, sizeof c->peer, "%s", host);
        int s = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0) continue;
        if (connect(s, a->ai_addr, a->ai_addrlen) == 0) {
            c->sock = s;
            connected(c);
            return;
        }
        if (errno == EINPROGRESS) {
            c->sock = s;
            return;
        }
        IRCD_LOG(c, "cannot connect to %s:%d (%s)\n", c->peer, c->port, strerror(errno));
        close(s);
    }
    connect_failed(c, "no address left");
}

int ircd_init(m_ircd* c, const char* host, int port) {
    ircd_close(c);
    if (!host || !*host) host = "127.0.0.1";
    snprintf(c->peer, sizeof c->peer, "%s", host);
    c->port = port;
    if (port <= 0 || port > 65535) {
        connect_failed(c, "bad port");
        return -1;
    }
    c->connecting = 1;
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
        return c->sock >= 0 ? 0 : -1;
    }
    // A host name: looked up in the background, polled by ircd_update.
    ircd_lookup* l = (ircd_lookup*)calloc(1, sizeof *l);
    if (!l) {
        connect_failed(c, "out of memory");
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
        connect_failed(c, "cannot look the name up");
        return -1;
    }
    c->lookup = l;
    return 0;
}

// One step of a connect under way: 1 while it goes on or once it stands.
static int connect_step(m_ircd* c) {
    if (time_ns() >= c->deadline) {
        connect_failed(c, "timed out");
        return 0;
    }
    if (ircd_lookup* l = (ircd_lookup*)c->lookup) {
        int e = gai_error(&l->cb);
        if (e == EAI_INPROGRESS) return 1;
        if (e != 0) {
            connect_failed(c, gai_strerror(e));
            return 0;
        }
        c->addresses = c->next = l->cb.ar_result;
        l->cb.ar_result = nullptr;
        drop_lookup(c);
        connect_next(c);
        return c->sock >= 0;
    }
    if (c->sock < 0) return 0;
    pollfd p{c->sock, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0) return 1;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(c->sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) {
        connected(c);
        return 1;
    }
    IRCD_LOG(c, "cannot connect to %s:%d (%s)\n", c->peer, c->port, strerror(err));
    close(c->sock);
    c->sock = -1;
    connect_next(c);
    return c->sock >= 0;
}

// ---- the line protocol ----------------------------------------------------------

int servmsg(int sock, const char* command, const char* parameters, const char* trailing) {
    if (sock < 0 || !command) return -1;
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
    ssize_t sent = send(sock, line, (size_t)n, MSG_NOSIGNAL);
    if (sent < 0) return -1;
    IRCD_LOG(&ircd, "[send %d bytes] %s", (int)sent, line);
    return (int)sent;
}

void ircd_parse(m_ircd* c, const char* line) {
    if (!line) {
        char params[128];
        snprintf(params, sizeof params, "%s test localhost", c->user);
        servmsg(c->sock, "NICK", c->nick, nullptr);
        servmsg(c->sock, "USER", params, c->realname);
        c->registered = 1;
        return;
    }
    if (!strncmp(line, "PING", 4) && (line[4] == ' ' || !line[4])) {
        const char* token = strstr(line, " :");
        token = token ? token + 2 : line[4] ? line + 5 : "";
        servmsg(c->sock, "PONG", nullptr, token);
        return;
    }
    // ":server NNN target :text"
    if (line[0] == ':') {
        const char* sp = strchr(line, ' ');
        if (sp && sp[1] >= '0' && sp[1] <= '9' && sp[2] >= '0' && sp[2] <= '9' && sp[3] >= '0' &&
            sp[3] <= '9' && sp[4] == ' ') {
            int number = (sp[1] - '0') * 100 + (sp[2] - '0') * 10 + (sp[3] - '0');
            if (number == 1) servmsg(c->sock, "JOIN", c->channel, nullptr);
        }
    }
}

int ircd_update(m_ircd* c) {
    if (c->connecting) {
        if (!connect_step(c)) return 0;
        if (c->connecting) return 1;  // the lookup or the connect goes on
    }
    if (c->sock < 0) return 0;
    int room = IRCD_RECV_MAX - c->len;
    if (room <= 0) {
        // a line longer than the buffer holds: it is dropped
        IRCD_LOG(c, "dropped %d bytes without a line end\n", c->len);
        c->len = 0;
        room = IRCD_RECV_MAX;
    }
    ssize_t got = recv(c->sock, c->buf + c->len, (size_t)room, 0);
    if (got <= 0) return 1;  // nothing new (a closed connection simply stays quiet)
    IRCD_LOG(c, "[recv %d bytes] %.*s\n", (int)got, (int)got, c->buf + c->len);
    c->len += (int)got;
    c->buf[c->len] = 0;
    int start = 0;
    for (;;) {
        char* lf = (char*)memchr(c->buf + start, '\n', (size_t)(c->len - start));
        if (!lf) break;
        int end = (int)(lf - c->buf);
        int next = end + 1;
        while (end > start && c->buf[end - 1] == '\r') end--;
        c->buf[end] = 0;
        IRCD_LOG(c, "%.*s\n", end - start, c->buf + start);
        ircd_parse(c, c->buf + start);
        start = next;
    }
    if (start) {
        memmove(c->buf, c->buf + start, (size_t)(c->len - start));
        c->len -= start;
        c->buf[c->len] = 0;
    }
    return 1;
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

bool chat_queue(const char* name, const char* text) {
    if (!name) name = "";
    if (!text) text = "";
    static const char action[] = ":\1ACTION ";
    std::string t;
    if (!strncmp(text, action, sizeof action - 1)) t = std::string(":~") + (text + sizeof action - 1);
    else t = text;
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] == '~' && i + 1 < t.size() && t[i + 1] >= '1' && t[i + 1] <= '6') {
            out += (char)(t[i + 1] - '0');
            i++;
        } else {
            out += t[i];
        }
    }
    int colour = (int)(fnv1a(name, strlen(name)) % 6) + 1;
    int max = chat_maxlines();
    if (max <= 0) return false;
    for (;;) {
        for (int i = 0; i < max; i++)
            if (!chat_lines[i]) {
                chat_lines[i] = strdup(va("%c%s \a%s", colour, name, out.c_str()));
                return chat_lines[i] != nullptr;
            }
        if (!chat_scroll()) return false;
    }
}

// Splits a logged protocol line at spaces into source, command, target and the
// rest, and acts on the channel events among them.
static void chat_event(const char* text) {
    size_t n = strlen(text);
    while (n && (text[n - 1] == '\n' || text[n - 1] == '\r')) n--;
    const char* end = text + n;
    const char* field[4];
    int len[4];
    const char* p = text;
    for (int i = 0; i < 4; i++) {
        field[i] = p;
        const char* sp = i < 3 ? (const char*)memchr(p, ' ', (size_t)(end - p)) : nullptr;
        const char* e = sp ? sp : end;
        len[i] = (int)(e - p);
        p = sp ? sp + 1 : end;
    }
    printfx("who: %.*s\n", len[0], field[0]);
    printfx("cmd: %.*s\n", len[1], field[1]);
    printfx("dst: %.*s\n", len[2], field[2]);
    printfx("txt: %.*s\n", len[3], field[3]);
    std::string cmd(field[1], (size_t)len[1]);
    if (cmd == "353") {
        const char* txt = field[3];
        const char* colon = (const char*)memchr(txt, ':', (size_t)len[3]);
        if (!colon) return;
        int names = colon + 1 < end ? 1 : 0;
        for (const char* q = colon + 1; q < end; q++) names += *q == ' ';
        if (colon + 1 < end && end[-1] == ' ') names--;
        if (len[3] && txt[0] == '=') chat_users = names;
        else chat_users += names;
    } else if (cmd == "JOIN") {
        chat_users++;
    } else if (cmd == "PART" || cmd == "QUIT") {
        if (chat_users > 0) chat_users--;
    } else if (cmd == "PRIVMSG" && len[2] && field[2][0] == '#') {
        std::string who(field[0], (size_t)len[0]);
        size_t bang = who.find('!');
        std::string name = who;
        if (bang != std::string::npos) {
            size_t at = who.find('@', bang);
            name = who.substr(bang + 1, at == std::string::npos ? std::string::npos : at - bang - 1);
        } else if (!name.empty() && name[0] == ':') {
            name.erase(0, 1);
        }
        if (!name.empty() && name[0] == '~') name.erase(0, 1);
        chat_queue(name.c_str(), std::string(field[3], (size_t)len[3]).c_str());
    }
}

void chat_printf(const char* format, ...) {
    static char text[IRCD_RECV_MAX * 2 + 256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    putx(text);
    if (text[0] == ':') chat_event(text);
}

void chat_send(const char* message) {
    if (!message) return;
    std::string m;
    for (const char* s = message; *s; s++)
        if (*s != '\r' && *s != '\n') m += *s;
    if (m.empty()) return;
    chat_queue(ircd.user, m.c_str());
    servmsg(ircd.sock, "PRIVMSG", ircd.channel, m.c_str());
    if (m[0] == '/') {
        size_t sp = m.find(' ');
        std::string command = m.substr(1, sp == std::string::npos ? std::string::npos : sp - 1);
        if (!command.empty())
            servmsg(ircd.sock, command.c_str(), ircd.channel, sp == std::string::npos ? nullptr : m.c_str() + sp + 1);
    }
}

// ---- the overlay ------------------------------------------------------------------

// The names of this run: "zx" and 22 random digits, the account name, the
// client's description and the lobby channel.
static void chat_identity(m_ircd* c) {
    std::mt19937_64 rng;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    rng.seed((uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec);
    c->nick[0] = 'z', c->nick[1] = 'x';
    for (int i = 0; i < 22; i++) c->nick[2 + i] = (char)('0' + rng() % 10);
    c->nick[24] = 0;
    const char* account = nullptr;
    if (passwd* pw = getpwuid(geteuid())) account = pw->pw_name;
    if (!account || !*account) account = getenv("USER");
    // One word of printable bytes: USER takes it as one of its parameters.
    int n = 0;
    for (const char* s = account ? account : ""; *s && n < 31; s++)
        if ((unsigned char)*s > ' ') c->user[n++] = *s;
    c->user[n] = 0;
    if (!n) snprintf(c->user, sizeof c->user, "zx");
    snprintf(c->realname, sizeof c->realname, "Orbelunev1.16");
    snprintf(c->channel, sizeof c->channel, "#orbelune112");
}

static void multiplayer_dialog(void) {
    uint32_t join = ui_cmd("JOIN");
    ui_dialog_new("- Multiplayer -");
    ui_dialog_option(1, "\x13", "Test A", join, "16");
    ui_dialog_option(1, "\xEE\x80\x81\n", "Test A", join, "16");
    ui_dialog_separator();
    ui_dialog_option(1, "Return to lobby\n", "Test A", ui_cmd("WIPE"), va("%d", ZX | ZX_PENTAGON));
    ui_dialog_cancel();
}

void chat_draw(Bitmap* bmp) {
    if (!bmp) return;
    if (!chat_attempted) {
        chat_attempted = 1;
        ircd.log = chat_printf;
        chat_identity(&ircd);
        ircd_init(&ircd, ZX_LOBBY_HOST, ZX_LOBBY_PORT);
    }
    if (!ircd_update(&ircd)) {
        ZX_LOBBY = 0;
        alert(chat_warning);
        return;
    }
    if (ui_browser_shown()) return;

    ui_state saved;
    ui_push(&saved);
    bool ask = false, names = false;
    ui_at(bmp, (bmp->w - 16) / 2 - 8, 4);
    ui_mirror = sin(time_ns() / 1e9) > 0;
    ask |= ui_button(chat_tooltip, chat_users > 1 ? "\xE2\x98\xBB" : "\xE2\x98\xBA") && ui_click;
    ask |= ui_button(chat_tooltip, va("\f%d\n", chat_users)) && ui_click;
    int y = ui_y;
    for (int i = 0; i < CHAT_SLOTS && chat_lines[i]; i++, y += 10) {
        const char* line = chat_lines[i];
        const char* bell = strchr(line, '\a');
        if (!bell) bell = line + strlen(line);
        ui_at(bmp, bmp->w / 6, y);
        ui_monospaced = 0;
        names |= ui_button(chat_tooltip, va("%.*s", (int)(bell - line), line)) && ui_click;
        ui_x += 8;
        ui_monospaced = 0;
        ask |= ui_button(chat_tooltip, bell) && ui_click;
    }
    ui_pop(&saved);
    if (num_options) ask = names = false;  // a dialog above takes the clicks
    if (ui_key_held(TK_RSHIFT) && ui_key_down(TK_RETURN)) ask = true;
    if (names) multiplayer_dialog();
    else if (ask && chat_prompt)
        if (const char* message = chat_prompt("Chat", "Message to the lobby", "")) chat_send(message);
}
