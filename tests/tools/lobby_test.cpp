// Lobby chat: the IRC line protocol over a socket pair, the chat lines and
// their drawing, the connection that never blocks a frame and is made again
// when lost, and the whole client against a real ngircd on 127.0.0.1 (plain
// and through TLS with a test CA).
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
bool fake_prompt(const char* title, const char*, const char*, dialog_done done) {
    asked = title ? title : "";
    done(typed);  // answered at once, as when the dialog has closed
    return true;
}

const char* kChannel = "#orbelune112";
const uint64_t kSecond = 1000000000ull;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The client's state before a test: no connection, no lines, a 384 x 303 window.
class Lobby : public ::testing::Test {
  protected:
    int peer = -1;  // the server's end of a socket pair
    void SetUp() override {
        chat_stop();
        ircd_close(&ircd);
        ircd.why[0] = ircd.note[0] = 0;
        ircd.final = 0;
        chat_clear();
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
        set_text(&ZX_LOBBY_HOST, "127.0.0.1");
        set_text(&ZX_LOBBY_NICK, nullptr);
        set_text(&ZX_LOBBY_CA, nullptr);
        ZX_LOBBY_TLS = 0;
        ircd.log = nullptr;
        snprintf(ircd.nick, sizeof ircd.nick, "zx0123456");
        snprintf(ircd.base_nick, sizeof ircd.base_nick, "zx");
        snprintf(ircd.user, sizeof ircd.user, "tester");
        snprintf(ircd.realname, sizeof ircd.realname, "Orbelunev1.16");
        snprintf(ircd.channel, sizeof ircd.channel, "%s", kChannel);
    }
    void TearDown() override {
        chat_stop();
        ircd_close(&ircd);
        chat_clear();
        if (peer >= 0) close(peer);
        alert_hook = nullptr;
        chat_retry_first_ns = 5 * kSecond;
        ircd_ping_idle_ns = 120 * kSecond;
        ircd_ping_timeout_ns = 240 * kSecond;
        ircd_connect_timeout_ns = 5 * kSecond;
        tigrFree(app);
        app = nullptr;
    }
    // A client in the given state whose server is the other end of a socket pair.
    void pair(ircd_state state = IRCD_JOINED) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
        ircd.sock = sv[0];
        ircd.state = state;
        ircd.last_line = time_ns();
        peer = sv[1];
        chat_active = 1;  // chat_draw uses this connection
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
    // Frames (a few milliseconds apart) until done() holds; false after seconds.
    template <class F>
    bool frames_until(F done, double seconds = 10) {
        uint64_t deadline = time_ns() + (uint64_t)(seconds * 1e9);
        while (!done()) {
            if (time_ns() > deadline) return false;
            chat_draw(app);
            usleep(2000);
        }
        return true;
    }
};

// ---- the line protocol ----------------------------------------------------------

TEST_F(Lobby, RegistersThenJoinsAfterTheWelcomeAndAnswersPing) {
    pair(IRCD_DOWN);
    ircd_parse(&ircd, nullptr);
    EXPECT_EQ(sent(), "NICK zx0123456\nUSER tester test localhost :Orbelunev1.16\n");
    EXPECT_EQ(ircd.state, IRCD_REGISTERING);
    serve(":irc.x 002 zx0123456 :Your host\r\n");
    ASSERT_EQ(ircd_update(&ircd), 1);
    EXPECT_EQ(sent(), "");  // other numerics are only logged
    serve(":irc.x 001 zx0123456 :Welcome\r\nPING :abc\r\nPING def\r\n");
    ASSERT_EQ(ircd_update(&ircd), 1);
    EXPECT_EQ(sent(), "JOIN #orbelune112\nPONG :abc\nPONG :def\n");
    EXPECT_EQ(ircd.state, IRCD_JOINING);
    serve(":zx0123456!~tester@h JOIN :#orbelune112\r\n");
    ASSERT_EQ(ircd_update(&ircd), 1);
    EXPECT_EQ(ircd.state, IRCD_JOINED);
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

TEST_F(Lobby, ALostConnectionSaysWhyInTheChatRowAndIsMadeAgainLater) {
    struct Case {
        const char* server_says;  // null: the server just closes
        const char* why;
    } cases[] = {
        {nullptr, "closed by the server"},
        {"ERROR :Closing connection: zx0123456[~tester@h] (Server going down)\r\n",
         "closed by the server: Closing connection: zx0123456[~tester@h] (Server going down)"},
    };
    for (const Case& c : cases) {
        pair();
        chat_users = 3;
        if (c.server_says) serve(c.server_says);
        close(peer);
        peer = -1;
        chat_draw(app);
        EXPECT_EQ(ircd.state, IRCD_DOWN);
        EXPECT_EQ(ircd.sock, -1);
        EXPECT_EQ(chat_users, 0);
        EXPECT_EQ(std::string(chat_status()), std::string(c.why) + " \xC2\xB7 again in 5 s");
        EXPECT_EQ(ZX_LOBBY, 1);  // the chat stays on, and nothing blocks
        EXPECT_TRUE(alerts.empty());
        chat_stop();
    }
}

TEST_F(Lobby, ASilentServerGetsAPingAndThenCountsAsLost) {
    ircd_ping_idle_ns = kSecond / 5;
    ircd_ping_timeout_ns = kSecond / 2;
    pair();
    std::string out;
    ASSERT_TRUE(frames_until([&] { return has(out += sent(), "PING :orbelune\n"); })) << out;
    // an answer keeps the connection
    serve(":irc.x PONG irc.x :orbelune\r\n");
    ASSERT_TRUE(frames_until([&] { return ircd.ping_sent == 0; }));
    // a server that stays silent after the next PING loses it
    uint64_t start = time_ns();
    ASSERT_TRUE(frames_until([&] { return ircd.state == IRCD_DOWN; }));
    EXPECT_GE(time_ns() - start, ircd_ping_idle_ns + ircd_ping_timeout_ns);
    EXPECT_STREQ(ircd.why, "no answer from the server");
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
        servmsg(&ircd, c.command, c.params, c.trailing);
        EXPECT_EQ(sent(), c.line) << c.command;
    }
    // what the user types goes the same way
    chat_send("hi\r\nQUIT :bye");
    EXPECT_EQ(sent(), "PRIVMSG #orbelune112 :hiQUIT :bye\n");
}

TEST_F(Lobby, LinesAreCutAt512BytesOnACharacterBoundary) {
    pair();
    servmsg(&ircd, "PRIVMSG", kChannel, std::string(600, 'a').c_str());
    std::string line = sent();
    ASSERT_EQ(line.size(), 512u);
    EXPECT_EQ(line.back(), '\n');
    std::string e;
    for (int i = 0; i < 300; i++) e += "\xC3\xA9";  // é
    servmsg(&ircd, "PRIVMSG", kChannel, e.c_str());
    line = sent();
    ASSERT_LE(line.size(), 512u);
    EXPECT_GE(line.size(), 510u);
    line.pop_back();
    EXPECT_TRUE(utf8_valid(line.c_str()));
}

TEST_F(Lobby, SlashMeIsSentAsAnActionOtherCommandsAlsoRaw) {
    pair();
    chat_send("/me waves");
    EXPECT_EQ(sent(), "PRIVMSG #orbelune112 :\1ACTION waves\1\n");
    chat_send("/names");
    EXPECT_EQ(sent(), "PRIVMSG #orbelune112 :/names\nnames #orbelune112\n");
    chat_send("");
    EXPECT_EQ(sent(), "");
    // both are shown locally under the user name, the action in its colour
    ASSERT_EQ(lines(), 2);
    EXPECT_EQ(std::string(chat_lines[0]), std::string(1, chat_lines[0][0]) + "tester \a" + chat_lines[0][0] + "waves");
    EXPECT_NE(strstr(chat_lines[1], "tester \a/names"), nullptr);
}

TEST_F(Lobby, SendingWithoutAChannelSaysSoInsteadOfShowingTheMessage) {
    struct Case {
        ircd_state state;
        const char* status;
    } cases[] = {
        {IRCD_DOWN, "not sent: not connected"},
        {IRCD_REGISTERING, "not sent: not in #orbelune112 yet"},
        {IRCD_JOINING, "not sent: not in #orbelune112 yet"},
    };
    for (const Case& c : cases) {
        pair(c.state);
        chat_send("hello?");
        EXPECT_EQ(sent(), "");
        EXPECT_EQ(lines(), 0);
        EXPECT_STREQ(chat_status(), c.status);
        ircd_close(&ircd);
        close(peer);
        peer = -1;
    }
}

// ---- channel events and chat lines ------------------------------------------------

TEST_F(Lobby, UserCountFollowsNamesJoinsAndParts) {
    pair(IRCD_JOINING);
    struct Step {
        const char* line;
        int users;
    } steps[] = {
        {":zx0123456!~tester@h JOIN #orbelune112", 0},
        {":irc.x 353 zx0123456 = #orbelune112 :a b @c", 3},
        {":irc.x 353 zx0123456 = #orbelune112 :d e ", 5},  // a long list comes in parts
        {":irc.x 366 zx0123456 #orbelune112 :End of NAMES list", 5},
        {":irc.x 353 zx0123456 @ #orbelune112 :solo zx0123456", 2},  // a new list starts again
        {":irc.x 366 zx0123456 #orbelune112 :End of NAMES list", 2},
        {":d!~d@h JOIN :#orbelune112", 3},
        {":d!~d@h JOIN :#elsewhere", 3},
        {":d!~d@h PART #orbelune112 :bye", 2},
        {":e!~e@h QUIT :Quit: bye", 1},
        {":op!~op@h KICK #orbelune112 solo :out", 0},
    };
    for (const Step& s : steps) {
        ircd_parse(&ircd, s.line);
        EXPECT_EQ(chat_users, s.users) << s.line;
    }
    EXPECT_EQ(ircd.state, IRCD_JOINED);
}

TEST_F(Lobby, ReceivedTextIsShownAsItWasSent) {
    struct Case {
        const char* text;  // the trailing parameter as the server sends it
        const char* shown; // null: no line
    } cases[] = {
        {"hello from watcher", "hello from watcher"},
        {":-) a smile", ":-) a smile"},
        {"\1ACTION waves\1", "\x06waves"},  // in the sender's colour (6 for bobby)
        {"\1VERSION\1", nullptr},
        {"\1PING 123\1", nullptr},
        {"a \x02" "bold\x02 \x03" "04,12red\x03 \x1Ditalic\x1D \x04" "FF0000hex\x0F end\x07", "a bold red italic hex end"},
        {"caf\xC3\xA9 \xE2\x98\xBA", "caf\xC3\xA9 \xE2\x98\xBA"},  // UTF-8 as it is
        {"caf\xE9 na\xEFve", "caf\xC3\xA9 na\xC3\xAFve"},            // Latin-1 into UTF-8
        {"hi ~2red ~7kept", "hi \x02red ~7kept"},                     // the lobby's own colour codes
    };
    pair();
    for (const Case& c : cases) {
        chat_clear();
        serve(std::string(":bob!~bobby@127.0.0.1 PRIVMSG #orbelune112 :") + c.text + "\r\n");
        ircd_update(&ircd);
        if (!c.shown) {
            EXPECT_EQ(lines(), 0) << c.text;
            continue;
        }
        ASSERT_EQ(lines(), 1) << c.text;
        int colour = (int)(fnv1a("bobby", 5) % 6) + 1;
        EXPECT_EQ(std::string(chat_lines[0]), std::string(1, (char)colour) + "bobby \a" + c.shown) << c.text;
    }
    // a message to us alone is not a channel line; a sender without a user part shows its nickname
    chat_clear();
    serve(":bob!~bobby@h PRIVMSG zx0123456 :private\r\n:srv PRIVMSG #orbelune112 :from a service\r\n");
    ircd_update(&ircd);
    ASSERT_EQ(lines(), 1);
    EXPECT_NE(strstr(chat_lines[0], "srv \afrom a service"), nullptr);
}

TEST_F(Lobby, ServerErrorRepliesAreShownInTheChatRow) {
    pair(IRCD_JOINING);
    serve(":irc.x 474 zx0123456 #orbelune112 :Cannot join channel (+b) -- Banned\r\n");
    ircd_update(&ircd);
    EXPECT_STREQ(chat_status(), "cannot join #orbelune112: Cannot join channel (+b) -- Banned");
    ircd.state = IRCD_JOINED;
    serve(":irc.x 404 zx0123456 #orbelune112 :Cannot \x02send\x02 to\x01\x0c\x08 channel\r\n");
    ircd_update(&ircd);
    EXPECT_STREQ(chat_status(), "#orbelune112: Cannot send to channel");  // the row's own codes cannot come in
    // after a few seconds the row goes back to the channel
    ircd.note_time -= 6 * kSecond;
    EXPECT_STREQ(chat_status(), "0 users in #orbelune112");
}

TEST_F(Lobby, ARefusedNicknameIsReplacedFiveTimesThenTheRefusalIsShown) {
    struct Case {
        const char* base;
        std::string prefix;
        size_t digits;
    } cases[] = {{"zx", "zx", 7}, {"alice", "alice", 4}, {"spectrumfan", "spect", 4}, {"a", "a", 8}};
    for (const Case& c : cases) {
        pair(IRCD_DOWN);
        snprintf(ircd.base_nick, sizeof ircd.base_nick, "%s", c.base);
        snprintf(ircd.nick, sizeof ircd.nick, "%s", c.base);
        ircd_parse(&ircd, nullptr);
        sent();
        std::vector<std::string> tried = {c.base};
        for (int i = 0; i < IRCD_NICK_TRIES; i++) {
            const char* number = i % 2 ? "433" : "432";
            serve(std::string(":irc.x ") + number + " * " + ircd.nick + " :Nickname already in use\r\n");
            ircd_update(&ircd);
            std::string line = sent();
            ASSERT_EQ(line.rfind("NICK ", 0), 0u) << line;
            std::string nick = line.substr(5, line.size() - 6);
            EXPECT_EQ(nick.size(), c.prefix.size() + c.digits) << nick;
            EXPECT_EQ(nick.rfind(c.prefix, 0), 0u) << nick;
            EXPECT_TRUE(std::all_of(nick.begin() + (long)c.prefix.size(), nick.end(), ::isdigit)) << nick;
            EXPECT_EQ(std::find(tried.begin(), tried.end(), nick), tried.end()) << nick;
            tried.push_back(nick);
        }
        serve(std::string(":irc.x 437 * ") + ircd.nick + " :Nick/channel is temporarily unavailable\r\n");
        EXPECT_EQ(ircd_update(&ircd), 0);
        EXPECT_EQ(ircd.final, 1);
        EXPECT_EQ(std::string(chat_status()),
                  "nickname refused: " + tried.back() + ": Nick/channel is temporarily unavailable");
        close(peer);
        peer = -1;
    }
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

TEST_F(Lobby, PausesBeforeANewAttemptGrowToFiveMinutes) {
    struct Case {
        int n;
        uint64_t seconds;
    } cases[] = {{0, 5}, {1, 10}, {2, 20}, {3, 40}, {5, 160}, {6, 300}, {20, 300}};
    for (const Case& c : cases) EXPECT_EQ(chat_retry_pause_ns(c.n), c.seconds * kSecond) << c.n;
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

TEST_F(Lobby, TheTextSitsOnADarkBandReadableOnLightPaper) {
    pair();
    serve(":bob!~bob@h PRIVMSG #orbelune112 :some words on white paper\r\n");
    tigrClear(app, 0xFFFFFFFF);
    chat_draw(app);
    ASSERT_EQ(lines(), 1);
    // in the status row and the first chat row the paper around the letters
    // is darkened to about 95 of 255 (none of it is without the band)
    for (int top : {4, 16}) {
        int darkened = 0;
        for (int y = top; y < top + 8; y++)
            for (int x = 0; x < app->w; x++) {
                Pixel p = app->pix[y * app->w + x];
                int r = p & 255, g = (p >> 8) & 255, b = (p >> 16) & 255;
                darkened += r >= 85 && r <= 105 && g >= 85 && g <= 105 && b >= 85 && b <= 105;
            }
        EXPECT_GT(darkened, 500) << "row " << top;
    }
    // the band ends with the text: the paper far to the right stays as it was
    EXPECT_EQ(app->pix[20 * app->w + app->w - 2], 0xFFFFFFFFu);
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
    // a cancelled dialog sends nothing; the icon and the status ask too
    for (int x : {(384 - 16) / 2 - 8 + 3, (384 - 16) / 2 - 8 + 30}) {
        typed = nullptr;
        asked.clear();
        ui_mx = x, ui_my = 7, ui_click = 1;
        chat_draw(app);
        EXPECT_EQ(asked, "Chat") << x;
        EXPECT_EQ(sent(), "");
    }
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

// ---- connecting without blocking, and again ---------------------------------------------

TEST_F(Lobby, NothingListeningSaysWhyAndTriesAgainByItselfOrAtOnceWhenSwitchedOn) {
    int port = -1;
    int probe = listen_loopback(1, &port);  // a port that is free once closed
    ASSERT_GE(probe, 0);
    close(probe);
    ZX_LOBBY_PORT = port;
    chat_retry_first_ns = kSecond / 5;  // shortened: the first pause is 5 s
    ASSERT_TRUE(frames_until([] { return ircd.state == IRCD_DOWN && chat_active; }));
    EXPECT_TRUE(has(chat_status(), "cannot connect: Connection refused \xC2\xB7 again in 1 s")) << chat_status();
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(ZX_LOBBY, 1);
    // once a server listens there, the next attempt gets through by itself
    int l = -1;
    for (int i = 0; i < 50 && l < 0; i++) {
        l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(l, (sockaddr*)&a, sizeof a) != 0 || listen(l, 4) != 0) close(l), l = -1, usleep(20000);
    }
    ASSERT_GE(l, 0);
    ASSERT_TRUE(frames_until([] { return ircd.state == IRCD_REGISTERING; })) << chat_status();
    EXPECT_STREQ(chat_status(), "signing in...");
    int s = accept(l, nullptr, nullptr);
    ASSERT_GE(s, 0);
    // the server goes away: the pause now is the long one, but switching the
    // chat off and on connects at once
    close(s);
    chat_retry_first_ns = 5 * kSecond;
    ASSERT_TRUE(frames_until([] { return ircd.state == IRCD_DOWN; }));
    EXPECT_TRUE(has(chat_status(), " \xC2\xB7 again in ")) << chat_status();  // closed, or reset with NICK unread
    ZX_LOBBY = 0;
    chat_stop();
    EXPECT_EQ(ircd.state, IRCD_DOWN);
    ZX_LOBBY = 1;
    uint64_t start = time_ns();
    ASSERT_TRUE(frames_until([] { return ircd.state == IRCD_REGISTERING; }, 3)) << chat_status();
    EXPECT_LT(time_ns() - start, 3 * kSecond);
    s = accept(l, nullptr, nullptr);
    EXPECT_GE(s, 0);
    if (s >= 0) close(s);
    close(l);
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
    ZX_LOBBY_PORT = port;
    uint64_t start = time_ns();
    double longest = 0;
    int frames = 0;
    bool seen_connecting = false;
    while (ircd.state != IRCD_DOWN || !chat_active) {
        if ((time_ns() - start) / 1e9 > 20) break;
        uint64_t t = time_ns();
        chat_draw(app);
        longest = std::max(longest, (time_ns() - t) / 1e9);
        seen_connecting |= !strcmp(chat_status(), "connecting to 127.0.0.1...");
        frames++;
        usleep(10000);
    }
    double seconds = (time_ns() - start) / 1e9;
    for (int s : fill) close(s);
    close(l);
    EXPECT_TRUE(seen_connecting);
    EXPECT_TRUE(has(chat_status(), "cannot connect: timed out")) << chat_status();
    EXPECT_GE(seconds, 4.9);
    EXPECT_LT(seconds, 8.0);
    EXPECT_GT(frames, 100);   // about 450 at 10 ms a frame
    EXPECT_LT(longest, 1.0);  // no frame waited for the network
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(ZX_LOBBY, 1);
}

TEST_F(Lobby, AHostNameIsLookedUpWhileFramesGoOn) {
    int port = -1;
    int l = listen_loopback(1, &port);
    ASSERT_GE(l, 0);
    set_text(&ZX_LOBBY_HOST, "localhost");  // may give ::1 first, where nothing listens
    ZX_LOBBY_PORT = port;
    EXPECT_TRUE(frames_until([] { return ircd.state == IRCD_REGISTERING; })) << chat_status();
    int s = accept(l, nullptr, nullptr);
    ASSERT_GE(s, 0);
    char buf[256] = {0};
    pollfd p{s, POLLIN, 5000};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ASSERT_GT(read(s, buf, sizeof buf - 1), 0);
    EXPECT_EQ(strncmp(buf, "NICK zx", 7), 0) << buf;
    close(s);
    close(l);
}

TEST_F(Lobby, AHandshakeWithoutAnswerTimesOutOrIsLeftWhenTheChatGoesOff) {
    // a plain listener: TCP connects, the TLS handshake never gets an answer
    int port = -1;
    int l = listen_loopback(4, &port);
    ASSERT_GE(l, 0);
    ZX_LOBBY_PORT = port;
    ZX_LOBBY_TLS = 1;
    ircd_connect_timeout_ns = kSecond / 2;  // shortened from 5 s
    ASSERT_TRUE(frames_until([] { return ircd.state == IRCD_DOWN && chat_active; })) << chat_status();
    EXPECT_TRUE(has(chat_status(), "TLS failed: timed out \xC2\xB7 again in ")) << chat_status();
    // the connection given up is closed: the server's end reads its end
    auto closed_by_client = [&] {
        int s = accept(l, nullptr, nullptr);
        if (s < 0) return false;
        char buf[4096];
        uint64_t deadline = time_ns() + 10 * kSecond;
        ssize_t n = 1;
        while (n != 0 && time_ns() < deadline) {
            pollfd p{s, POLLIN, 100};
            if (poll(&p, 1, 100) == 1) n = recv(s, buf, sizeof buf, 0);  // the ClientHello, then the end
        }
        close(s);
        return n == 0;
    };
    EXPECT_TRUE(closed_by_client());
    // switched off in the middle of a handshake: the same
    chat_stop();
    ircd_connect_timeout_ns = 5 * kSecond;
    ASSERT_TRUE(frames_until([] { return ircd.state == IRCD_HANDSHAKE; })) << chat_status();
    EXPECT_STREQ(chat_status(), "securing the connection to 127.0.0.1...");
    chat_stop();
    EXPECT_EQ(ircd.state, IRCD_DOWN);
    EXPECT_TRUE(closed_by_client());
    close(l);
}

// ---- against a real IRC server -----------------------------------------------------------

struct LobbyServer : Lobby {
    void SetUp() override {
        Lobby::SetUp();
        if (NgircdServer::binary().empty()) GTEST_SKIP() << "ngircd is not installed";
    }
    // Runs frames until our client is in the channel.
    bool joined(double seconds = 15) {
        return frames_until([] { return ircd.state == IRCD_JOINED; }, seconds);
    }
};

TEST_F(LobbyServer, RegistersJoinsAndTalksWithAnotherUser) {
    NgircdServer server;
    ASSERT_TRUE(server.start()) << server.log_text();
    ZX_LOBBY_PORT = server.port;
    auto frame = [] { chat_draw(app); };

    // bob is in the channel before our client starts
    IrcPeer bob;
    ASSERT_TRUE(bob.login(server.port, "bob", kChannel)) << bob.seen << server.log_text();
    bob.idle = frame;
    // our client registers with a nickname the stock server takes, joins
    // after the welcome, and bob sees it
    std::string join;
    ASSERT_TRUE(bob.wait_for(" JOIN ", &join)) << bob.seen << server.log_text();
    EXPECT_EQ(strlen(ircd.nick), 9u);
    EXPECT_EQ(strncmp(ircd.nick, "zx", 2), 0);
    EXPECT_EQ(join.rfind(std::string(":") + ircd.nick + "!", 0), 0u) << join;
    EXPECT_TRUE(has(join, kChannel));
    // the names list counts both, and the chat row says so
    ASSERT_TRUE(frames_until([] { return ircd.state == IRCD_JOINED && chat_users == 2; })) << chat_status();
    EXPECT_STREQ(chat_status(), "2 users in #orbelune112");

    // bob's message becomes a chat line under his user name, without IRC's ':'
    bob.send_line("PRIVMSG #orbelune112 :hello ~2lobby");
    bob.send_line("PRIVMSG #orbelune112 :\1ACTION waves\1");
    ASSERT_TRUE(frames_until([] { return chat_lines[1] != nullptr; })) << server.log_text();
    EXPECT_STREQ(strchr(chat_lines[0], ' '), " \ahello \x02lobby");
    EXPECT_EQ(std::string(strchr(chat_lines[1], ' ')), std::string(" \a") + chat_lines[1][0] + "waves");
    EXPECT_EQ(strncmp(chat_lines[0] + 1, "bob ", 4), 0) << chat_lines[0];

    // what the user types in the "Chat" dialog reaches bob
    typed = "hi bob";
    ui_mx = (384 - 16) / 2 - 8 + 3, ui_my = 7, ui_click = 1;
    frame();
    ui_click = 0;
    std::string msg;
    ASSERT_TRUE(bob.wait_for(" PRIVMSG ", &msg)) << bob.seen;
    EXPECT_TRUE(has(msg, "PRIVMSG #orbelune112 :hi bob")) << msg;

    // a third user joining and quitting moves the count
    {
        IrcPeer carol;
        carol.idle = frame;
        ASSERT_TRUE(carol.login(server.port, "carol", kChannel)) << carol.seen;
        EXPECT_TRUE(frames_until([] { return chat_users == 3; }));
        carol.send_line("QUIT :bye");
        carol.wait_for("ERROR");
    }
    EXPECT_TRUE(frames_until([] { return chat_users == 2; }));

    // switching the chat off leaves the channel
    std::string us = std::string(":") + ircd.nick + "!";
    ZX_LOBBY = 0;
    chat_stop();
    std::string quit;
    EXPECT_TRUE(bob.wait_for(us, &quit)) << bob.seen;
    EXPECT_TRUE(has(quit, " QUIT ")) << quit;
    EXPECT_TRUE(has(quit, "chat off")) << quit << bob.seen;
    EXPECT_TRUE(alerts.empty());
}

TEST_F(LobbyServer, RejoinsByItselfAfterTheServerRestarts) {
    NgircdServer server;
    ASSERT_TRUE(server.start()) << server.log_text();
    ZX_LOBBY_PORT = server.port;
    chat_retry_first_ns = kSecond / 5;  // shortened from 5 s so the test runs quickly
    ASSERT_TRUE(joined()) << chat_status() << server.log_text();
    // the server goes down: the row says so
    server.stop_process();
    ASSERT_TRUE(frames_until([] { return ircd.state == IRCD_DOWN; })) << chat_status();
    EXPECT_TRUE(has(chat_status(), "closed by the server")) << chat_status();
    // ... and up again on the same port: the client is back in the channel by itself
    ASSERT_TRUE(server.restart()) << server.log_text();
    ASSERT_TRUE(joined(30)) << chat_status() << server.log_text();
    IrcPeer bob;
    ASSERT_TRUE(bob.login(server.port, "bob", kChannel)) << bob.seen << server.log_text();
    bob.idle = [] { chat_draw(app); };
    EXPECT_TRUE(has(bob.seen, std::string(" 353 bob = #orbelune112 :")) && has(bob.seen, ircd.nick)) << bob.seen;
    // and the channel is talking again both ways
    bob.send_line("PRIVMSG #orbelune112 :welcome back");
    ASSERT_TRUE(frames_until([] { return chat_lines[0] != nullptr; }));
    EXPECT_NE(strstr(chat_lines[0], "\awelcome back"), nullptr) << chat_lines[0];
    chat_send("thanks");
    std::string msg;
    EXPECT_TRUE(bob.wait_for("PRIVMSG #orbelune112 :thanks", &msg)) << bob.seen;
    EXPECT_TRUE(alerts.empty());
}

TEST_F(LobbyServer, ATakenOrTooLongNicknameIsReplaced) {
    NgircdServer server;
    ASSERT_TRUE(server.start()) << server.log_text();
    ZX_LOBBY_PORT = server.port;
    IrcPeer holder;
    ASSERT_TRUE(holder.login(server.port, "lobbyfan", "")) << holder.seen << server.log_text();
    struct Case {
        const char* wanted;
        const char* prefix;  // of the nickname we end up with
    } cases[] = {
        {"lobbyfan", "lobby"},        // 433: in use by the raw client
        {"spectrumfans", "spect"},    // 432: longer than the server's 9
        {"zxfan", "zxfan"},           // free: taken as it is
    };
    for (const Case& c : cases) {
        chat_stop();
        set_text(&ZX_LOBBY_NICK, c.wanted);
        ASSERT_TRUE(joined()) << c.wanted << ": " << chat_status() << server.log_text();
        EXPECT_EQ(strncmp(ircd.nick, c.prefix, strlen(c.prefix)), 0) << ircd.nick;
        EXPECT_LE(strlen(ircd.nick), 9u) << ircd.nick;
        if (strcmp(c.wanted, "zxfan")) EXPECT_STRNE(ircd.nick, c.wanted);
        else EXPECT_STREQ(ircd.nick, "zxfan");
    }
}

TEST_F(LobbyServer, TlsIsJoinedWithTheTestCaAndRefusedWithoutItOrForAnotherNameOrAddress) {
    TestCa ca;
    if (!ca.make("DNS:localhost")) {
        if (!on_path("openssl")) GTEST_SKIP() << ca.error;
        FAIL() << ca.error;
    }
    NgircdServer server;
    ASSERT_TRUE(server.start(ca.cert, ca.key)) << server.log_text();
    ZX_LOBBY_PORT = server.tls_port;
    ZX_LOBBY_TLS = 1;
    struct Case {
        const char* host;
        bool with_ca;
        const char* refusal;  // null: joined
    } cases[] = {
        {"localhost", true, nullptr},
        {"localhost", false, "certificate refused: unknown issuer"},
        {"127.0.0.1", true, "certificate refused: not for 127.0.0.1"},
    };
    for (const Case& c : cases) {
        chat_stop();
        set_text(&ZX_LOBBY_HOST, c.host);
        set_text(&ZX_LOBBY_CA, c.with_ca ? ca.ca.c_str() : nullptr);
        if (!c.refusal) {
            bool seen_handshake = false;
            ASSERT_TRUE(frames_until([&] {
                seen_handshake |= has(chat_status(), "securing the connection to localhost");
                return ircd.state == IRCD_JOINED;
            }))
                << chat_status() << server.log_text();
            EXPECT_TRUE(seen_handshake);
            EXPECT_NE(ircd.ssl, nullptr);
            // the channel works through it
            IrcPeer bob;
            ASSERT_TRUE(bob.login(server.port, "bob", kChannel)) << bob.seen;
            bob.idle = [] { chat_draw(app); };
            chat_send("over TLS");
            EXPECT_TRUE(bob.wait_for("PRIVMSG #orbelune112 :over TLS")) << bob.seen;
            continue;
        }
        ASSERT_TRUE(frames_until([] { return ircd.state == IRCD_DOWN && chat_active; })) << c.host;
        EXPECT_STREQ(chat_status(), c.refusal) << c.host;
        EXPECT_EQ(ircd.final, 1);
        // no new attempt follows by itself
        chat_retry_first_ns = 1;
        for (int i = 0; i < 20; i++) chat_draw(app);
        EXPECT_EQ(ircd.state, IRCD_DOWN);
        chat_retry_first_ns = 5 * kSecond;
    }
    // a certificate of the same CA for another name
    std::string other_cert, other_key;
    ASSERT_TRUE(ca.sign("DNS:lobby.example", "other", &other_cert, &other_key)) << ca.error;
    NgircdServer other;
    ASSERT_TRUE(other.start(other_cert, other_key)) << other.log_text();
    chat_stop();
    ZX_LOBBY_PORT = other.tls_port;
    set_text(&ZX_LOBBY_HOST, "localhost");
    set_text(&ZX_LOBBY_CA, ca.ca.c_str());
    ASSERT_TRUE(frames_until([] { return ircd.state == IRCD_DOWN && chat_active; }));
    EXPECT_STREQ(chat_status(), "certificate refused: not for localhost");
    // a CA file that cannot be read is said so
    chat_stop();
    set_text(&ZX_LOBBY_HOST, "localhost");
    set_text(&ZX_LOBBY_CA, (ca.dir + "/missing.pem").c_str());
    ASSERT_TRUE(frames_until([] { return ircd.state == IRCD_DOWN && chat_active; }));
    EXPECT_EQ(std::string(chat_status()), "cannot read the CA file " + ca.dir + "/missing.pem");
    EXPECT_TRUE(alerts.empty());
}

}  // namespace
