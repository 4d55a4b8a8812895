// The lobby chat's step per frame (pumping the connection and drawing the
// chat):
// - with 32 lines shown and nothing arriving, and while a server's burst of
//   1,000 channel messages, sent at once, is taken in (a plain socket on
//   127.0.0.1 plays the server); CPU time per frame and its ratio to the
//   20 ms a frame lasts;
// - the longest frame from switching the chat on until it is in the channel
//   (name lookup, connect, TLS handshake, registration, join), against a
//   private ngircd on 127.0.0.1, plain and through TLS with a test CA made by
//   openssl; wall-clock time (and the most CPU time a frame took, which a
//   busy host does not inflate), 20 connections each. These need ngircd and
//   openssl and are left out (said so) without them.
#include <arpa/inet.h>
#include <algorithm>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "../tests/tools/ircd_server.h"
#include "app/config.h"
#include "app/util.h"
#include "tools/lobby.h"
#include "ui/window.h"

static double cpu_ms(void) {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void send_all(int s, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(s, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            pollfd p{s, POLLOUT, 0};
            poll(&p, 1, 1);  // the reader is this thread: the burst must fit the socket's buffers
            continue;
        }
        done += (size_t)n;
    }
}

static std::string message(int i) {
    char line[200];
    snprintf(line, sizeof line, ":user%d!~user%d@127.0.0.1 PRIVMSG #orbelune112 :message %d of the burst, ~2some red~7 text\r\n",
             i % 7, i % 7, i);
    return line;
}

static bool last_line_has(const char* what) {
    for (int i = CHAT_SLOTS - 1; i >= 0; i--)
        if (chat_lines[i]) return strstr(chat_lines[i], what) != nullptr;
    return false;
}

static int steady_and_burst(void) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    if (bind(l, (sockaddr*)&a, sizeof a) || listen(l, 1) || getsockname(l, (sockaddr*)&a, &alen)) {
        perror("listen");
        return 1;
    }
    int sndbuf = 1 << 20;
    setsockopt(l, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    snprintf(ircd.nick, sizeof ircd.nick, "zx0123456");
    snprintf(ircd.user, sizeof ircd.user, "bench");
    snprintf(ircd.realname, sizeof ircd.realname, "Orbelunev1.16");
    snprintf(ircd.channel, sizeof ircd.channel, "#orbelune112");
    ZX_LOBBY = 1;
    chat_active = 1;
    if (ircd_init(&ircd, "127.0.0.1", ntohs(a.sin_port)) < 0) return 1;
    int server = accept(l, nullptr, nullptr);
    for (int i = 0; i < 1000 && ircd.state == IRCD_CONNECTING; i++) ircd_update(&ircd), usleep(1000);
    if (ircd.state != IRCD_REGISTERING) {
        fprintf(stderr, "no connection\n");
        return 1;
    }
    send_all(server, ":irc.bench 001 zx0123456 :Welcome\r\n"
                     ":zx0123456!~bench@127.0.0.1 JOIN #orbelune112\r\n"
                     ":irc.bench 353 zx0123456 = #orbelune112 :a b c d e f g\r\n");
    std::string first;
    for (int i = 0; i < CHAT_SLOTS; i++) first += message(i);
    send_all(server, first);
    for (int i = 0; i < 1000 && !last_line_has("message 31 "); i++) chat_draw(app), usleep(1000);
    int shown = 0;
    while (shown < CHAT_SLOTS && chat_lines[shown]) shown++;

    // 32 lines shown, nothing arriving
    const int frames = 3000;
    double worst = 0, start = cpu_ms();
    for (int i = 0; i < frames; i++) {
        double t = cpu_ms();
        chat_draw(app);
        double d = cpu_ms() - t;
        if (d > worst) worst = d;
    }
    double steady = (cpu_ms() - start) / frames;
    printf("chat step, %d lines shown: %.3f ms CPU a frame (worst %.3f ms), ratio=%.1f\n", shown, steady, worst,
           20.0 / steady);

    // 1,000 lines sent in one go
    std::string burst;
    for (int i = 0; i < 1000; i++) burst += message(1000 + i);
    send_all(server, burst);
    int taken = 0;
    worst = 0;
    start = cpu_ms();
    while (!last_line_has("message 1999 ") && taken < 100000) {
        double t = cpu_ms();
        chat_draw(app);
        double d = cpu_ms() - t;
        if (d > worst) worst = d;
        taken++;
    }
    double total = cpu_ms() - start;
    printf("burst of 1,000 lines (%zu bytes): taken in over %d frames, %.3f ms CPU in all, worst frame %.3f ms, "
           "ratio=%.1f\n",
           burst.size(), taken, total, worst, 20.0 / (worst > 0 ? worst : 1e-9));
    close(server);
    close(l);
    chat_stop();
    chat_clear();
    return last_line_has("message 1999 ") ? 0 : 1;
}

static double wall_ms(void) { return time_ns() / 1e6; }

// Switches the chat on `rounds` times and runs frames (1 ms apart) until it is
// in the channel; prints the longest frame of each phase over all rounds.
static int connect_frames(const char* what, int rounds) {
    const char* names[] = {"off", "connecting", "TLS handshake", "registering", "joining", "joined"};
    double worst[6] = {0}, all_worst = 0, cpu_worst = 0;
    std::vector<double> per_round;
    for (int r = 0; r < rounds; r++) {
        chat_stop();
        ZX_LOBBY = 1;
        double round_worst = 0;
        uint64_t deadline = time_ns() + 20000000000ull;
        while (!(chat_active && ircd.state == IRCD_JOINED)) {
            if (time_ns() > deadline || (chat_active && ircd.state == IRCD_DOWN)) {
                printf("%s: no connection (%s)\n", what, chat_status());
                return 1;
            }
            int phase = ircd.state;
            double t = wall_ms(), c = cpu_ms();
            chat_draw(app);
            double d = wall_ms() - t;
            cpu_worst = std::max(cpu_worst, cpu_ms() - c);
            if (ircd.state > phase) phase = ircd.state;  // the frame that moved on counts for the new phase
            worst[phase] = std::max(worst[phase], d);
            round_worst = std::max(round_worst, d);
            usleep(1000);
        }
        per_round.push_back(round_worst);
        all_worst = std::max(all_worst, round_worst);
    }
    std::sort(per_round.begin(), per_round.end());
    printf("%s, %d connections: longest frame %.3f ms (median of the rounds' longest %.3f ms, most CPU in a frame "
           "%.3f ms);",
           what, rounds, all_worst, per_round[per_round.size() / 2], cpu_worst);
    for (int p = 1; p < 5; p++)
        if (worst[p] > 0) printf(" %s %.3f ms", names[p], worst[p]);
    printf("\n");
    chat_stop();
    return 0;
}

int main() {
    app = tigrBitmap(1152, 909);  // three times the picture: 32 lines fit
    int fails = steady_and_burst();

    if (NgircdServer::binary().empty()) {
        printf("connecting to ngircd: left out, ngircd is not installed\n");
        return fails;
    }
    TestCa ca;
    bool tls = ca.make("DNS:localhost");
    if (!tls) printf("TLS handshake: left out, %s\n", ca.error.c_str());
    NgircdServer server;
    if (!(tls ? server.start(ca.cert, ca.key) : server.start())) {
        printf("ngircd did not start\n%s", server.log_text().c_str());
        return 1;
    }
    tigrFree(app);
    app = tigrBitmap(384, 303);
    set_text(&ZX_LOBBY_HOST, "127.0.0.1");
    ZX_LOBBY_PORT = server.port;
    ZX_LOBBY_TLS = 0;
    fails += connect_frames("plain connect to 127.0.0.1", 20);
    set_text(&ZX_LOBBY_HOST, "localhost");
    fails += connect_frames("plain connect to localhost (name looked up)", 20);
    if (tls) {
        ZX_LOBBY_PORT = server.tls_port;
        ZX_LOBBY_TLS = 1;
        set_text(&ZX_LOBBY_CA, ca.ca.c_str());
        fails += connect_frames("TLS connect to localhost", 20);
    }
    return fails;
}
