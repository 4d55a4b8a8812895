// The lobby chat's step per frame (pumping the connection and drawing the
// chat): with 32 lines shown and nothing arriving, and while a server's burst
// of 1,000 channel messages, sent at once, is taken in. The server is a plain
// socket on 127.0.0.1. Prints the CPU time per frame and its ratio to the
// 20 ms a frame lasts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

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

int main() {
    app = tigrBitmap(1152, 909);  // three times the picture: 32 lines fit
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
    ircd.log = chat_printf;
    snprintf(ircd.nick, sizeof ircd.nick, "zx0123456789012345678901");
    snprintf(ircd.user, sizeof ircd.user, "bench");
    snprintf(ircd.realname, sizeof ircd.realname, "Orbelunev1.16");
    snprintf(ircd.channel, sizeof ircd.channel, "#orbelune112");
    ZX_LOBBY = 1;
    chat_attempted = 1;
    if (ircd_init(&ircd, "127.0.0.1", ntohs(a.sin_port)) < 0) return 1;
    int server = accept(l, nullptr, nullptr);
    for (int i = 0; i < 1000 && ircd.connecting; i++) ircd_update(&ircd), usleep(1000);
    if (ircd.sock < 0 || ircd.connecting) {
        fprintf(stderr, "no connection\n");
        return 1;
    }
    send_all(server, ":irc.bench 001 zx0123456789012345678901 :Welcome\r\n"
                     ":irc.bench 353 zx0123456789012345678901 = #orbelune112 :a b c d e f g\r\n");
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
    ircd_close(&ircd);
    return last_line_has("message 1999 ") ? 0 : 1;
}
