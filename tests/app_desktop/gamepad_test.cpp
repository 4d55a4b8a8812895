// Host gamepads: recorded input_event streams fed through pipes become the
// bound key codes of the right player; sticks and the dead zone; pads that go
// away; plug order; the binding editor; hot-plug in a watched folder; and,
// where /dev/uinput can be used, a virtual pad plugged into /dev/input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/commands.h"
#include "app/config.h"
#include "app/gamepad_linux.h"
#include "app/input.h"
#include "app/keys.h"
#include "app/util.h"
#include "machine/machine.h"
#include "ui/toolkit.h"
#include "ui/window.h"
// after app/keys.h: these define key names of their own as macros
#include <linux/input.h>
#include <linux/uinput.h>

namespace {

input_event ev(int type, int code, int value) {
    input_event e{};
    e.type = (uint16_t)type, e.code = (uint16_t)code, e.value = value;
    return e;
}

// Writes the events and a report marker, as the kernel does.
void send(int fd, std::initializer_list<input_event> events) {
    std::vector<input_event> all(events);
    all.push_back(ev(EV_SYN, SYN_REPORT, 0));
    ASSERT_EQ(write(fd, all.data(), all.size() * sizeof(input_event)), (ssize_t)(all.size() * sizeof(input_event)));
}

bool spectrum_key_held(int entry) {
    int32_t saved[5][5];
    memcpy(saved, keymap, sizeof saved);
    keys_release_all();
    keys_press(entry);
    int32_t one[5][5];
    memcpy(one, keymap, sizeof one);
    memcpy(keymap, saved, sizeof saved);
    for (int r = 1; r <= 4; r++)
        for (int c = 1; c <= 2; c++)
            if ((one[r][c] & 0x1F) != 0x1F && (keymap[r][c] & ~one[r][c] & 0x1F)) return false;
    return true;
}

int alerts;
void count_alert(const char*) { alerts++; }

class Gamepad : public ::testing::Test {
protected:
    std::vector<int> writers;

    void SetUp() override {
        gamepad_stop();
        ZX = 48, ZX_PENTAGON = 0;
        boot(48, 0);
        cpu.PC = 0x8000, cpu.SP = 0xFFFF;
        memset(host_keys, 0, sizeof host_keys);
        key_char = 0;
        for (int& j : ZX_JOYSTICKS) j = 0;
        for (int& a : ZX_JOYSTICKS_AUTOFIRE) a = 0;
        for (int& d : ZX_JOYSTICKS_DEADZONE) d = 15;
        for (int p = 1; p < 5; p++) memcpy(ZX_GAMEPAD[p], ZX_GAMEPAD[1], sizeof ZX_GAMEPAD[p]);
        memcpy(ZX_GAMEPAD[0], ZX_GAMEPAD[5], sizeof ZX_GAMEPAD[0]);
        ZX_DEVTOOLS = 0;
        ZX_PLAYERNUM = 0;
        cmdkey = 0;
        alerts = 0;
        alert_hook = count_alert;
        frame();
    }
    void TearDown() override {
        gamepad_stop();
        for (int w : writers) close(w);
        ui_dialog_new(nullptr);
        alert_hook = nullptr;
        EXPECT_EQ(alerts, 0) << "pads never raise a dialog";
    }
    // A pad on a pipe; returns its player, the writing end in *w.
    int plug(const char* name, int* w) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        writers.push_back(fds[1]);
        *w = fds[1];
        return gamepad_add_fd(fds[0], name, nullptr);
    }
    void frame() {
        gamepad_poll();
        input();
    }
};

TEST_F(Gamepad, ButtonsPressTheBoundKeysOfTheirPlayer) {
    int w0, w1;
    ASSERT_EQ(plug("Pad A", &w0), 0);
    EXPECT_STREQ(ui_notify_text, "Gamepad 1: Pad A");
    ASSERT_EQ(plug("Pad B", &w1), 1);
    EXPECT_STREQ(ui_notify_text, "Gamepad 2: Pad B");
    ZX_JOYSTICKS[0] = 16;  // Fuller
    ZX_JOYSTICKS[1] = 2;   // Kempston
    ZX_GAMEPAD[0][8] = 'Q';

    // Player 0: d-pad right and south are the arrow key and Tab; the left
    // shoulder is Q on the Spectrum keyboard.
    send(w0, {ev(EV_KEY, BTN_DPAD_RIGHT, 1), ev(EV_KEY, BTN_SOUTH, 1), ev(EV_KEY, BTN_TL, 1)});
    frame();
    EXPECT_EQ(gamepad_held(0), (1 << 1) | (1 << 4) | (1 << 8));
    EXPECT_TRUE(tigrKeyHeld_(TK_RIGHT) && tigrKeyHeld_(TK_TAB) && tigrKeyDown_('Q'));
    EXPECT_EQ(fuller, (uint8_t)~0x88);
    EXPECT_EQ(kempston, 0) << "player 0's keys are not player 1's joystick";
    EXPECT_TRUE(spectrum_key_held(10 + 'Q' - 'A'));

    // Player 1: its arrows and Tab drive its own joystick, not the host keys;
    // its Space (button 8) is a host key.
    send(w0, {ev(EV_KEY, BTN_DPAD_RIGHT, 0), ev(EV_KEY, BTN_SOUTH, 0), ev(EV_KEY, BTN_TL, 0)});
    send(w1, {ev(EV_KEY, BTN_DPAD_UP, 1), ev(EV_KEY, BTN_SOUTH, 1), ev(EV_KEY, BTN_TL, 1)});
    frame();
    EXPECT_EQ(gamepad_held(0), 0);
    EXPECT_EQ(kempston, 0x18);
    EXPECT_EQ(fuller, 0xFF);
    EXPECT_FALSE(tigrKeyHeld_(TK_UP) || tigrKeyHeld_(TK_TAB) || tigrKeyHeld_('Q'));
    EXPECT_TRUE(tigrKeyHeld_(TK_SPACE));
    EXPECT_TRUE(spectrum_key_held(keys_entry_of("SPACE")));

    // Held across frames without new events; released by the release event.
    frame();
    EXPECT_EQ(kempston, 0x18);
    EXPECT_EQ(gamepad_pressed(1), 0);
    send(w1, {ev(EV_KEY, BTN_DPAD_UP, 0), ev(EV_KEY, BTN_SOUTH, 0), ev(EV_KEY, BTN_TL, 0)});
    frame();
    EXPECT_EQ(kempston, 0);
    EXPECT_FALSE(tigrKeyHeld_(TK_SPACE));

    // A record split across two writes still counts once complete.
    input_event e = ev(EV_KEY, BTN_START, 1);
    ASSERT_EQ(write(w1, &e, 10), 10);
    frame();
    EXPECT_EQ(gamepad_held(1), 0);
    ASSERT_EQ(write(w1, (char*)&e + 10, sizeof e - 10), (ssize_t)(sizeof e - 10));
    frame();
    EXPECT_EQ(gamepad_held(1), 1 << 15);
    EXPECT_TRUE(tigrKeyHeld_(TK_ESCAPE));
}

TEST_F(Gamepad, SticksAreTheDpadBeyondTheDeadZone) {
    int w;
    ASSERT_EQ(plug("Stick", &w), 0);
    ZX_JOYSTICKS[0] = 2;
    struct Case {
        int code, value, deadzone_x, deadzone_y;
        uint16_t held;
    } cases[] = {
        {ABS_X, -8000, 15, 15, 1 << 0},   // beyond 15 % of the half range: left
        {ABS_X, -4000, 15, 15, 0},        // inside: released
        {ABS_X, 20000, 15, 15, 1 << 1},   // right
        {ABS_X, 20000, 70, 15, 0},        // the player's own horizontal dead zone
        {ABS_Y, 20000, 70, 15, 1 << 3},   // the vertical one is separate: down
        {ABS_RY, -32768, 15, 15, 1 << 2}, // the right stick as well: up
        {ABS_HAT0X, 1, 15, 15, 1 << 1},   // the hat
        {ABS_Z, 200, 15, 15, 1 << 10},    // an analogue trigger past half way
        {ABS_Z, 100, 15, 15, 0},
    };
    for (const Case& c : cases) {
        ZX_JOYSTICKS_DEADZONE[0] = c.deadzone_x, ZX_JOYSTICKS_DEADZONE[1] = c.deadzone_y;
        send(w, {ev(EV_ABS, c.code, c.value)});
        frame();
        EXPECT_EQ(gamepad_held(0), c.held) << "axis " << c.code << " at " << c.value;
        send(w, {ev(EV_ABS, c.code, 0)});  // the centre, or a trigger at rest
        frame();
        EXPECT_EQ(gamepad_held(0), 0);
    }
    send(w, {ev(EV_ABS, ABS_X, -30000), ev(EV_ABS, ABS_Y, -30000)});
    frame();
    EXPECT_EQ(kempston, 0x0A) << "up and left through player 0's joystick";
}

TEST_F(Gamepad, APadThatGoesAwayReleasesEverything) {
    // End of file (the pipe's writer closes) and a read error (a socket
    // reset, as a pulled device reports ENODEV) both drop the pad at once.
    for (int way = 0; way < 2; way++) {
        int fds[2];
        if (way == 0) ASSERT_EQ(pipe(fds), 0);
        else ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        int reader = fds[0], writer = fds[1];
        ASSERT_EQ(gamepad_add_fd(reader, "Going", nullptr), 0);
        ZX_JOYSTICKS[0] = 2;
        send(writer, {ev(EV_KEY, BTN_SOUTH, 1), ev(EV_ABS, ABS_X, 32767)});
        frame();
        ASSERT_EQ(kempston, 0x11);
        ASSERT_TRUE(tigrKeyHeld_(TK_TAB));
        if (way == 1) {
            // unread data on the closing side makes the other side's read fail
            char junk = 0;
            ASSERT_EQ(write(reader, &junk, 1), 1);
        }
        close(writer);
        frame();
        EXPECT_EQ(gamepad(), 0) << "way " << way;
        EXPECT_EQ(gamepad_held(0), 0);
        EXPECT_EQ(kempston, 0);
        EXPECT_FALSE(tigrKeyHeld_(TK_TAB) || tigrKeyHeld_(TK_RIGHT));
        EXPECT_EQ(gamepad_name(0), nullptr);
    }
}

TEST_F(Gamepad, PadsTakeTheFirstFreePlayerInPlugOrder) {
    int w[6];
    EXPECT_EQ(gamepad(), 0);
    for (int i = 0; i < 5; i++) EXPECT_EQ(plug(va("Pad %d", i), &w[i]), i);
    EXPECT_EQ(gamepad(), 5);
    EXPECT_EQ(gamepad3(), 0x1F);
    EXPECT_EQ(plug("Sixth", &w[5]), -1) << "five players at most";
    close(w[1]);
    writers.erase(std::find(writers.begin(), writers.end(), w[1]));
    frame();
    EXPECT_EQ(gamepad3(), 0x1D);
    EXPECT_EQ(plug("Late", &w[1]), 1) << "the freed player is taken again";
    EXPECT_STREQ(gamepad_name(1), "Late");
    EXPECT_STREQ(gamepad_name(2), "Pad 2");
    // a name that could break the notification's lines is cleaned
    gamepad_stop();
    EXPECT_EQ(plug("Odd#\nname", &w[0]), 0);
    EXPECT_STREQ(gamepad_name(0), "Odd  name");
}

TEST_F(Gamepad, BindingEditorTakesTheButtonPressedOnThePlayersPad) {
    int w0, w1;
    ASSERT_EQ(plug("First", &w0), 0);
    ASSERT_EQ(plug("Second", &w1), 1);
    ZX_PLAYERNUM = 1;
    ZX_JOYSTICKS[1] = 2;
    dispatch((int)cmd_key("PAD0"), nullptr);
    ASSERT_GT(num_options, 0);
    ASSERT_EQ(ZX_GAMEPAD[1][7], TK_TAB);
    // north (button 7) on player 1's pad: that row is edited next
    send(w1, {ev(EV_KEY, BTN_NORTH, 1)});
    frame();
    EXPECT_EQ(kempston, 0) << "the pads play nothing while the editor is open";
    EXPECT_FALSE(tigrKeyHeld_(TK_TAB));
    dispatch((int)cmd_key("PAD1"), nullptr);
    EXPECT_EQ(pad_editing, 7);
    EXPECT_EQ(ZX_GAMEPAD[1][7], 0);
    // a button on another player's pad does not choose a row
    send(w0, {ev(EV_KEY, BTN_EAST, 1)});
    frame();
    dispatch((int)cmd_key("PAD1"), nullptr);
    EXPECT_EQ(pad_editing, 7);
    // the next key pressed is bound to it
    host_keys['W'] = 1;
    frame();
    dispatch((int)cmd_key("PAD1"), nullptr);
    EXPECT_EQ(ZX_GAMEPAD[1][7], 'W');
    host_keys['W'] = 0;
    ui_dialog_new(nullptr);
    // the dialog closed: the new binding plays
    send(w1, {ev(EV_KEY, BTN_NORTH, 0)});
    frame();
    send(w1, {ev(EV_KEY, BTN_NORTH, 1)});
    frame();
    EXPECT_TRUE(tigrKeyHeld_('W'));
    EXPECT_TRUE(spectrum_key_held(10 + 'W' - 'A'));
}

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/orbelune-pads-XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "";
    }
    ~TempDir() {
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') unlink((path + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(path.c_str());
    }
};

template <class F>
bool wait_for(F cond, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        gamepad_poll();
        if (cond()) return true;
        usleep(2000);
    }
    return false;
}

TEST_F(Gamepad, PadsInTheWatchedFolderAreFoundAtStartAndWhenPlugged) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // One present at start, read through a FIFO that the test keeps open.
    std::string first = dir.path + "/event0", other = dir.path + "/mouse0", later = dir.path + "/event5";
    ASSERT_EQ(mkfifo(first.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(other.c_str(), 0600), 0);
    int w0 = open(first.c_str(), O_RDWR);
    ASSERT_GE(w0, 0);
    writers.push_back(w0);
    gamepad_start(dir.path.c_str());
    EXPECT_EQ(gamepad(), 1) << "event0 is read, mouse0 is not an event device";
    // One plugged in while running.
    ASSERT_EQ(mkfifo(later.c_str(), 0600), 0);
    int w1 = open(later.c_str(), O_RDWR);
    ASSERT_GE(w1, 0);
    writers.push_back(w1);
    ASSERT_TRUE(wait_for([] { return gamepad() == 2; }, 5000));
    EXPECT_STREQ(ui_notify_text, "Gamepad 2: gamepad");
    send(w1, {ev(EV_KEY, BTN_SOUTH, 1)});
    ASSERT_TRUE(wait_for([] { return gamepad_held(1) == 1 << 4; }, 5000));
    // Touching the node again does not open it twice.
    chmod(later.c_str(), 0640);
    wait_for([] { return false; }, 50);
    EXPECT_EQ(gamepad(), 2);
}

// The log lines (standard output while the console is on) of one call.
template <class F>
std::string log_of(F f) {
    char name[] = "/tmp/orbelune-padlog-XXXXXX";
    int fd = mkstemp(name);
    fflush(stdout);
    int saved = dup(1);
    dup2(fd, 1);
    int console = ZX_CONSOLE;
    ZX_CONSOLE = 1;
    f();
    ZX_CONSOLE = console;
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    char buf[512];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, (size_t)n);
    close(fd);
    unlink(name);
    return text;
}

TEST_F(Gamepad, NoPadsIsOneLogLineAndNoDialog) {
    TempDir dir;
    for (std::string where : {dir.path, std::string("/nonexistent/input")}) {
        std::string log = log_of([&] { gamepad_start(where.c_str()); });
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find("gamepad: none found"), std::string::npos) << log;
        EXPECT_EQ(gamepad(), 0);
        frame();
        EXPECT_EQ(gamepad3(), 0);
    }
}

// A virtual pad made with uinput appears in /dev/input and is hot-plugged.
TEST_F(Gamepad, UinputPadIsHotPlugged) {
    int u = open("/dev/uinput", O_WRONLY | O_NONBLOCK);
    if (u < 0) GTEST_SKIP() << "/dev/uinput cannot be used here: " << strerror(errno);
    gamepad_start("/dev/input");
    int before = gamepad();
    ioctl(u, UI_SET_EVBIT, EV_KEY);
    for (int c : {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_START}) ioctl(u, UI_SET_KEYBIT, c);
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x1234, setup.id.product = 0x5678;
    snprintf(setup.name, sizeof setup.name, "Orbelune test pad %d", (int)getpid());
    std::string name = setup.name;
    ASSERT_EQ(ioctl(u, UI_DEV_SETUP, &setup), 0);
    ASSERT_EQ(ioctl(u, UI_DEV_CREATE), 0);
    int player = -1;
    bool found = wait_for(
        [&] {
            for (int p = 0; p < GAMEPAD_PLAYERS; p++)
                if (gamepad_name(p) && name == gamepad_name(p)) player = p;
            return player >= 0;
        },
        5000);
    if (!found) {
        bool readable = true;
        if (DIR* d = opendir("/dev/input")) {
            while (dirent* e = readdir(d))
                if (!strncmp(e->d_name, "event", 5) && access(("/dev/input/" + std::string(e->d_name)).c_str(), R_OK))
                    readable = false;
            closedir(d);
        }
        ioctl(u, UI_DEV_DESTROY);
        close(u);
        if (!readable) GTEST_SKIP() << "the devices in /dev/input cannot be read by this user";
        FAIL() << "the virtual pad was not found within 5 s";
    }
    EXPECT_EQ(gamepad(), before + 1);
    input_event e[2] = {ev(EV_KEY, BTN_SOUTH, 1), ev(EV_SYN, SYN_REPORT, 0)};
    ASSERT_EQ(write(u, e, sizeof e), (ssize_t)sizeof e);
    EXPECT_TRUE(wait_for([&] { return gamepad_held(player) == 1 << 4; }, 5000));
    ioctl(u, UI_DEV_DESTROY);
    close(u);
    EXPECT_TRUE(wait_for([&] { return gamepad_name(player) == nullptr; }, 5000)) << "pulled out";
    EXPECT_EQ(gamepad_held(player), 0);
}

}  // namespace
