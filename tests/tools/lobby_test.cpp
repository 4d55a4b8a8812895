// Lobby chat: the IRC line protocol over a socket pair, the chat lines and
// their drawing, the connection that never blocks a frame, and the whole
// client against a real ngircd on 127.0.0.1.
#include "tools/lobby.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "app/config.h"
#include "app/hooks.h"
#include "app/input.h"
#include "app/util.h"
#include "ircd_server.h"
#include "machine/machine.h"
#include "ui/toolkit.h"
#include "ui/window.h"

namespace {

std::vector<std::string> alerts;
void catch_alert(const char* text) { alerts.push_back(text); }

const char* typed;  // what the fake text-input dialog answers
std::string asked;  // the title it was asked with
const char* fake_prompt(const char* title, const char*, const char*) {
    asked = title ? title : "";
    return typed;
}

const char* kChannel = "#orbelune112";

// The client's state before a test: no connection, no lines, a 384 x 303 window.
class Lobby : public ::testing::Test {
  protected:
    int peer = -1;  // the server's end of a socket pair
    void SetUp() override {
        ircd_close(&ircd);
        chat_clear();
        chat_attempted = 0;
        alerts.clear();
        alert_hook = catch_alert;
        chat_prompt = fake_prompt;
        typed = nullptr;
        asked.clear();
        ui_dialog_new(nullptr);
        ui_mx = ui_my = -100, ui_click = 0;
        if (app) tigrFree(app);
        app = tigrBitmap(384, 303);
        ZX_LOBBY = 1;
        ircd.log = chat_printf;
        snprintf(ircd.nick, sizeof ircd.nick, "zx0123456789012345678901");
        snprintf(ircd.user, sizeof ircd.user, "tester");
        snprintf(ircd.realname, sizeof ircd.realname, "Orbelunev1.16");
        snprintf(ircd.channel, sizeof ircd.channel, "%s", kChannel);
    }
    void TearDown() override {
        ircd_close(&ircd);
        chat_clear();
        if (peer >= 0) close(peer);
        alert_hook = nullptr;
        tigrFree(app);
        app = nullptr;
    }
    // A connected client whose server is the other end of a socket pair.
    void pair() {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
        ircd.sock = sv[0];
        peer = sv[1];
        chat_attempted = 1;  // chat_draw uses this connection
    }
    void serve(const std::string& data) { ASSERT_EQ(write(peer, data.data(), data.size()), (ssize_t)data.size()); }
    // Everything the client has sent so far.
    std::string sent() {
        std::string s;
        char buf[8192];
        ssize_t n;
        while ((n = read(peer, buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
        return s;
    }
    int lines() {
        int n = 0;
        while (n < CHAT_SLOTS && chat_lines[n]) n++;
        return n;
    }
};

// ---- the line protocol ----------------------------------------------------------

TEST_F(Lobby, RegistersThenJoinsAfterTheWelcomeAndAnswersPing) {
    pair();
    ircd_parse(&ircd, nullptr);
    EXPECT_EQ(sent(), "NICK zx0123456789012345678901\nUSER tester test localhost :Orbelunev1.16\n");
    EXPECT_EQ(ircd.registered, 1);
    serve(":irc.x 002 zx0123456789012345678901 :Your host\r\n");
    ASSERT_EQ(ircd_update(&ircd), 1);
    EXPECT_EQ(sent(), "");  // other numerics are only logged
    serve(":irc.x 001 zx0123456789012345678901 :Welcome\r\nPING :abc\r\n");
    ASSERT_EQ(ircd_update(&ircd), 1);
    EXPECT_EQ(sent(), "JOIN #orbelune112\nPONG :abc\n");
}

TEST_F(Lobby, LinesSplitAcrossReadsAreJoined) {
    pair();
    serve("PIN");
    ircd_update(&ircd);
    EXPECT_EQ(sent(), "");
    serve("G :abc\r");
    ircd_update(&ircd);
    serve("\n");
    ircd_update(&ircd);
    EXPECT_EQ(sent(), "PONG :abc\n");
}

TEST_F(Lobby, AClosedConnectionStaysQuiet) {
    pair();
    close(peer);
    peer = -1;
    // nothing arrives, sending fails without a signal, the chat stays on
    EXPECT_EQ(ircd_update(&ircd), 1);
    chat_send("anyone there?");
    EXPECT_EQ(servmsg(ircd.sock, "PING", nullptr, "x"), -1);
    chat_draw(app);
    EXPECT_EQ(ZX_LOBBY, 1);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(Lobby, OversizedInputNeverOverrunsTheBuffer) {
    pair();
    // 9,000 bytes without a line end, then a PING: the long line is dropped,
    // the buffer never holds more than 4,095 bytes and the PING is answered.
    serve(std::string(9000, 'x') + "\r\nPING :abc\r\n");
    std::string out;
    for (int i = 0; i < 20 && out.find("PONG") == std::string::npos; i++) {
        ASSERT_EQ(ircd_update(&ircd), 1);
        ASSERT_LE(ircd.len, IRCD_RECV_MAX);
        out += sent();
    }
    EXPECT_EQ(out, "PONG :abc\n");
}

TEST_F(Lobby, SentLinesCannotCarryASecondCommand) {
    pair();
    struct Case {
        const char *command, *params, *trailing, *line;
    } cases[] = {
        {"PRIVMSG", "#c", "hi\r\nQUIT :bye", "PRIVMSG #c :hiQUIT :bye\n"},
        {"USER", "ro\not test localhost", "Orbe\rlune", "USER root test localhost :Orbelune\n"},
        {"NICK", "zx1", nullptr, "NICK zx1\n"},
        {"JOIN", "", nullptr, "JOIN\n"},
        {"PONG", nullptr, "", "PONG :\n"},
    };
    for (const Case& c : cases) {
        servmsg(ircd.sock, c.command, c.params, c.trailing);
        EXPECT_EQ(sent(), c.line) << c.command;
    }
    // what the user types goes the same way
    chat_send("hi\r\nQUIT :bye");
    EXPECT_EQ(sent(), "PRIVMSG #orbelune112 :hiQUIT :bye\n");
}

TEST_F(Lobby, LinesAreCutAt512BytesOnACharacterBoundary) {
    pair();
    servmsg(ircd.sock, "PRIVMSG", kChannel, std::string(600, 'a').c_str());
    std::string line = sent();
    ASSERT_EQ(line.size(), 512u);
    EXPECT_EQ(line.back(), '\n');
    std::string e;
    for (int i = 0; i < 300; i++) e += "\xC3\xA9";  // é
    servmsg(ircd.sock, "PRIVMSG", kChannel, e.c_str());
    line = sent();
    ASSERT_LE(line.size(), 512u);
    EXPECT_GE(line.size(), 510u);
    line.pop_back();
    EXPECT_TRUE(utf8_valid(line.c_str()));
}

TEST_F(Lobby, SlashMeIsSentAsMessageAndAsRawCommand) {
    pair();
    chat_send("/me waves");
    EXPECT_EQ(sent(), "PRIVMSG #orbelune112 :/me waves\nme #orbelune112 :waves\n");
    chat_send("/names");
    EXPECT_EQ(sent(), "PRIVMSG #orbelune112 :/names\nnames #orbelune112\n");
    chat_send("");
    EXPECT_EQ(sent(), "");
    // both messages are shown locally under the user name
    ASSERT_EQ(lines(), 2);
    EXPECT_NE(strstr(chat_lines[0], "tester \a/me waves"), nullptr);
}

// ---- channel events and chat lines ------------------------------------------------

TEST_F(Lobby, UserCountFollowsNamesJoinsAndParts) {
    struct Step {
        const char* line;
        int users;
    } steps[] = {
        {":irc.x 353 me = #orbelune112 :a b @c", 3},
        {":irc.x 353 me = #orbelune112 :a b @c ", 3},  // a trailing space is no name
        {":irc.x 353 me = #orbelune112 :solo", 1},   // "=" starts the count again
        {":irc.x 353 me * #orbelune112 :d e", 3},    // other lists add to it
        {":d!~d@h JOIN :#orbelune112", 4},
        {":d!~d@h PART #orbelune112", 3},
        {":e!~e@h QUIT :Quit: bye", 2},
        {":irc.x 366 me #orbelune112 :End of NAMES list", 2},
    };
    for (const Step& s : steps) {
        chat_printf("%s\n", s.line);
        EXPECT_EQ(chat_users, s.users) << s.line;
    }
}

TEST_F(Lobby, ChannelMessagesBecomeColouredLines) {
    chat_printf(":bob!~bobby@127.0.0.1 PRIVMSG #orbelune112 :hi ~2red ~7kept\n");
    chat_printf(":bob!~bobby@127.0.0.1 PRIVMSG zx0123 :a private message is not shown\n");
    chat_printf(":amy!amy@127.0.0.1 PRIVMSG #orbelune112 :\1ACTION waves\1\n");
    ASSERT_EQ(lines(), 2);
    int bobby = (int)(fnv1a("bobby", 5) % 6) + 1, amy = (int)(fnv1a("amy", 3) % 6) + 1;
    EXPECT_EQ(std::string(chat_lines[0]), std::string(1, (char)bobby) + "bobby \a:hi \x02red ~7kept");
    EXPECT_EQ(std::string(chat_lines[1]), std::string(1, (char)amy) + "amy \a:~waves\1");
}

TEST_F(Lobby, LinesThatFitTheWindow) {
    struct Case {
        int h, lines;
    } cases[] = {{100, 0}, {192, 0}, {262, 1}, {303, 3}, {606, 18}, {909, 32}, {2000, 32}};
    for (const Case& c : cases) {
        tigrResize(app, 384, c.h);
        EXPECT_EQ(chat_maxlines(), c.lines) << c.h;
    }
    tigrResize(app, 384, 303);
    for (const char* t : {"one", "two", "three", "four"}) EXPECT_TRUE(chat_queue("x", t));
    ASSERT_EQ(lines(), 3);
    EXPECT_NE(strstr(chat_lines[0], "\atwo"), nullptr);
    EXPECT_NE(strstr(chat_lines[2], "\afour"), nullptr);
    // a window too small for any line drops them
    tigrResize(app, 384, 200);
    EXPECT_FALSE(chat_queue("x", "five"));
    EXPECT_TRUE(chat_scroll());
    EXPECT_EQ(lines(), 2);
}

// ---- drawing and clicks -------------------------------------------------------------

// Red (code 2) and white pixels of the first chat row.
struct RowInk {
    int red = 0, first_red = 1 << 30, first_white = 1 << 30;
};
RowInk first_row_ink() {
    RowInk r;
    for (int y = 16; y < 26; y++)
        for (int x = 0; x < app->w; x++) {
            Pixel p = app->pix[y * app->w + x];
            if (p == 0xFF0000FFu) r.red++, r.first_red = std::min(r.first_red, x);
            if (p == 0xFFFFFFFFu) r.first_white = std::min(r.first_white, x);
        }
    return r;
}

TEST_F(Lobby, TildeTwoTurnsTheRestOfTheLineRed) {
    pair();
    // a sender whose own colour is not red
    const char* name = "bob";
    for (const char* n : {"bob", "amy", "eve", "joe"})
        if (fnv1a(n, strlen(n)) % 6 + 1 != 2) name = n;
    ASSERT_NE(fnv1a(name, strlen(name)) % 6 + 1, 2u);
    serve(std::string(":") + name + "!~" + name + "@h PRIVMSG #orbelune112 :plain ~2red\r\n");
    tigrClear(app, 0xFF000000);
    chat_draw(app);
    ASSERT_EQ(lines(), 1);
    RowInk ink = first_row_ink();
    EXPECT_GT(ink.red, 10);
    EXPECT_GT(ink.first_red, ink.first_white + 20);  // after "plain"
    // the same text without the code has no red
    chat_clear();
    serve(std::string(":") + name + "!~" + name + "@h PRIVMSG #orbelune112 :plain red\r\n");
    tigrClear(app, 0xFF000000);
    chat_draw(app);
    EXPECT_EQ(first_row_ink().red, 0);
}

TEST_F(Lobby, ClicksAskForAMessageOrOpenTheMultiplayerDialog) {
    pair();
    serve(":bob!~bob@h PRIVMSG #orbelune112 :hello there\r\n");
    chat_draw(app);
    ASSERT_EQ(lines(), 1);
    sent();
    // the sender's name (from x = 384 / 6, first row at y = 16)
    ui_mx = 66, ui_my = 19, ui_click = 1;
    chat_draw(app);
    ASSERT_GT(num_options, 0);
    EXPECT_STREQ(options[0].label, "- Multiplayer -\n");
    bool lobby = false;
    for (int i = 0; i < num_options; i++)
        if (!strcmp(options[i].label, "Return to lobby\n"))
            lobby = options[i].command == ui_cmd("WIPE") && !strcmp(options[i].tooltip, "Test A");
    EXPECT_TRUE(lobby);
    EXPECT_EQ(asked, "");
    // the line's text asks for a message, which goes to the channel
    ui_dialog_new(nullptr);
    typed = "hi bob";
    ui_mx = 64 + 40, ui_my = 19, ui_click = 1;
    chat_draw(app);
    EXPECT_EQ(asked, "Chat");
    EXPECT_EQ(sent(), "PRIVMSG #orbelune112 :hi bob\n");
    ASSERT_EQ(lines(), 2);
    // a cancelled dialog sends nothing; the icon asks too
    typed = nullptr;
    asked.clear();
    ui_mx = (384 - 16) / 2 - 8 + 3, ui_my = 7, ui_click = 1;
    chat_draw(app);
    EXPECT_EQ(asked, "Chat");
    EXPECT_EQ(sent(), "");
    // without a click nothing happens
    asked.clear();
    ui_click = 0;
    chat_draw(app);
    EXPECT_EQ(asked, "");
}

// Right Shift + Return asks for a message too. The keys take the program's
// way: the window's key states, host input's key history, the hooks the
// program installs.
TEST_F(Lobby, RightShiftAndReturnAskForAMessage) {
    install_hooks();
    boot(48, 0);
    pair();
    memset(host_keys, 0, sizeof host_keys);
    for (int i = 0; i < 3; i++) input();
    chat_draw(app);
    sent();
    typed = "hello";
    host_keys[TK_RSHIFT] = 1;  // alone: nothing
    input();
    chat_draw(app);
    EXPECT_EQ(asked, "");
    host_keys[TK_RETURN] = 1;
    input();
    chat_draw(app);
    EXPECT_EQ(asked, "Chat");
    EXPECT_EQ(sent(), "PRIVMSG #orbelune112 :hello\n");
    // Return held on does not ask again
    asked.clear();
    input();
    chat_draw(app);
    EXPECT_EQ(asked, "");
    // nor does Left Shift + Return
    host_keys[TK_RSHIFT] = 0, host_keys[TK_RETURN] = 0, host_keys[TK_LSHIFT] = 1;
    input();
    host_keys[TK_RETURN] = 1;
    input();
    chat_draw(app);
    EXPECT_EQ(asked, "");
    memset(host_keys, 0, sizeof host_keys);
    ui_program = {};
}

// ---- connecting without blocking ------------------------------------------------------

// Runs frames until the warning comes: the seconds it took, the frames
// that ran meanwhile and the longest frame.
struct Attempt {
    double seconds = 0, longest = 0;
    int frames = 0;
};
Attempt run_until_warned(double limit) {
    Attempt a;
    uint64_t start = time_ns();
    while (alerts.empty() && (time_ns() - start) / 1e9 < limit) {
        uint64_t t = time_ns();
        chat_draw(app);
        a.longest = std::max(a.longest, (time_ns() - t) / 1e9);
        a.frames++;
        usleep(10000);
    }
    a.seconds = (time_ns() - start) / 1e9;
    return a;
}

const char* kWarning = "Cannot connect to multiplayer lobby server.\nPublic releases have no multiplayer support yet.";

TEST_F(Lobby, NothingListeningWarnsOnceAndSwitchesTheChatOff) {
    set_text(&ZX_LOBBY_HOST, "127.0.0.1");
    ZX_LOBBY_PORT = free_port();
    Attempt a = run_until_warned(15);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], kWarning);
    EXPECT_LT(a.seconds, 5.5);
    EXPECT_EQ(ZX_LOBBY, 0);
    // turning it on again warns again without a second attempt
    ZX_LOBBY = 1;
    chat_draw(app);
    EXPECT_EQ(alerts.size(), 2u);
    EXPECT_EQ(ZX_LOBBY, 0);
}

TEST_F(Lobby, AnUnansweredConnectGivesUpAfterFiveSecondsWhileFramesGoOn) {
    // A listener whose queue is full: further connects are never answered.
    int port = -1;
    int l = listen_loopback(0, &port);
    ASSERT_GE(l, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> fill;
    for (int i = 0; i < 2; i++) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(s, (sockaddr*)&a, sizeof a);
        fill.push_back(s);
    }
    usleep(100000);
    set_text(&ZX_LOBBY_HOST, "127.0.0.1");
    ZX_LOBBY_PORT = port;
    Attempt t = run_until_warned(20);
    for (int s : fill) close(s);
    close(l);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], kWarning);
    EXPECT_GE(t.seconds, 4.9);
    EXPECT_LT(t.seconds, 8.0);
    EXPECT_GT(t.frames, 100);     // about 450 at 10 ms a frame
    EXPECT_LT(t.longest, 1.0);    // no frame waited for the network
    EXPECT_EQ(ZX_LOBBY, 0);
}

TEST_F(Lobby, AHostNameIsLookedUpWhileFramesGoOn) {
    int port = -1;
    int l = listen_loopback(1, &port);
    ASSERT_GE(l, 0);
    set_text(&ZX_LOBBY_HOST, "localhost");  // may give ::1 first, where nothing listens
    ZX_LOBBY_PORT = port;
    uint64_t deadline = time_ns() + 10000000000ull;
    while (!ircd.registered && alerts.empty() && time_ns() < deadline) chat_draw(app), usleep(5000);
    EXPECT_TRUE(alerts.empty()) << (alerts.empty() ? "" : alerts[0]);
    int s = accept(l, nullptr, nullptr);
    ASSERT_GE(s, 0);
    char buf[256] = {0};
    pollfd p{s, POLLIN, 5000};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ASSERT_GT(read(s, buf, sizeof buf - 1), 0);
    EXPECT_EQ(strncmp(buf, "NICK zx", 7), 0) << buf;
    close(s);
    close(l);
    set_text(&ZX_LOBBY_HOST, "127.0.0.1");
}

// ---- against a real IRC server -----------------------------------------------------------

TEST_F(Lobby, TalksToARealServer) {
    if (NgircdServer::binary().empty()) GTEST_SKIP() << "ngircd is not installed";
    NgircdServer server;
    ASSERT_TRUE(server.start()) << server.log_text();
    set_text(&ZX_LOBBY_HOST, "127.0.0.1");
    ZX_LOBBY_PORT = server.port;
    auto frame = [] { chat_draw(app); };

    // bob is in the channel before our client starts
    IrcPeer bob;
    ASSERT_TRUE(bob.login(server.port, "bob", kChannel)) << bob.seen << server.log_text();
    bob.idle = frame;
    // our client registers, joins after the welcome, and bob sees it
    std::string join;
    ASSERT_TRUE(bob.wait_for(" JOIN ", &join)) << bob.seen << server.log_text();
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(ircd.registered, 1);
    EXPECT_EQ(strlen(ircd.nick), 24u);
    EXPECT_EQ(join.rfind(std::string(":") + ircd.nick + "!", 0), 0u) << join;
    EXPECT_NE(join.find(kChannel), std::string::npos);
    // the names list counts both
    uint64_t deadline = time_ns() + 10000000000ull;
    while (chat_users != 2 && time_ns() < deadline) frame(), usleep(5000);
    EXPECT_EQ(chat_users, 2);

    // bob's message becomes a chat line under his user name
    bob.send_line("PRIVMSG #orbelune112 :hello ~2lobby");
    deadline = time_ns() + 10000000000ull;
    while (!chat_lines[0] && time_ns() < deadline) frame(), usleep(5000);
    ASSERT_NE(chat_lines[0], nullptr);
    EXPECT_NE(strstr(chat_lines[0], "bob \a:hello \x02lobby"), nullptr) << chat_lines[0];

    // what the user types in the "Chat" dialog reaches bob
    typed = "hi bob";
    ui_mx = (384 - 16) / 2 - 8 + 3, ui_my = 7, ui_click = 1;
    frame();
    ui_click = 0;
    std::string msg;
    ASSERT_TRUE(bob.wait_for(" PRIVMSG ", &msg)) << bob.seen;
    EXPECT_NE(msg.find("PRIVMSG #orbelune112 :hi bob"), std::string::npos) << msg;

    // a third user joining and quitting moves the count
    {
        IrcPeer carol;
        carol.idle = frame;
        ASSERT_TRUE(carol.login(server.port, "carol", kChannel)) << carol.seen;
        deadline = time_ns() + 10000000000ull;
        while (chat_users != 3 && time_ns() < deadline) frame(), usleep(5000);
        EXPECT_EQ(chat_users, 3);
        carol.send_line("QUIT :bye");
        carol.wait_for("ERROR");
    }
    deadline = time_ns() + 10000000000ull;
    while (chat_users != 2 && time_ns() < deadline) frame(), usleep(5000);
    EXPECT_EQ(chat_users, 2);
    EXPECT_TRUE(alerts.empty());
}

}  // namespace
