// Host gamepads from Linux evdev devices, read without blocking once per
// host frame; inotify on the input folder finds pads plugged in later.
#include "app/gamepad_linux.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <linux/input.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "app/config.h"
#include "app/input.h"
#include "app/util.h"
#include "ui/toolkit.h"

namespace {

// The axes read: both sticks and the hat as the d-pad, Z and RZ as the
// analogue triggers of pads that have no trigger buttons.
enum { AX_X, AX_Y, AX_RX, AX_RY, AX_HX, AX_HY, AX_Z, AX_RZ, AX_COUNT };
// Indexed by the AX_ values above, so the two lists must keep the same order. handle() searches it
// backwards, from an event's code to the axis slot.
const int axis_code[AX_COUNT] = {ABS_X, ABS_Y, ABS_RX, ABS_RY, ABS_HAT0X, ABS_HAT0Y, ABS_Z, ABS_RZ};

// One player slot. A slot is in use while fd is 0 or more, and pad_t{} is the empty state. keys
// follows the key events alone; held has the sticks, hat and triggers folded in as well.
struct pad_t {
    int fd = -1;
    bool triggers = false;           // Z and RZ are the triggers
    uint16_t keys = 0;               // buttons from key events
    uint16_t held = 0, pressed = 0;  // the buttons as the last poll left them
    int value[AX_COUNT] = {}, lo[AX_COUNT] = {}, hi[AX_COUNT] = {};
    unsigned char part[sizeof(input_event)];  // a record split across reads
    size_t partlen = 0;
    char name[96] = {}, path[512] = {};
};

// The index is the player number. Slots are not moved up when a pad goes, so the other players
// keep theirs.
pad_t pads[GAMEPAD_PLAYERS];
int watch_fd = -1;
char watch_dir[128];
// pfd and pfd_player run in parallel: entry i of the second names the player behind entry i of the
// first, or -1 for the inotify watch. The extra element is for that watch.
struct pollfd pfd[GAMEPAD_PLAYERS + 1];
int pfd_player[GAMEPAD_PLAYERS + 1];
int pfd_count;

// The kernel fills these bitmaps as arrays of long. With 64-bit longs, code 0x130 (304) is bit 48
// of word 4.
bool test_bit(const unsigned long* bits, int n) {
    return (bits[n / (8 * sizeof(long))] >> (n % (8 * sizeof(long)))) & 1;
}

// Gives the button number 0-15 of a key code, or -1 for a code that is no pad button. The joystick
// range below covers twelve codes, so BTN_TRIGGER gives 4 and BTN_BASE6 gives 15.
int button_of(int code) {
    switch (code) {
    case BTN_DPAD_LEFT: return 0;
    case BTN_DPAD_RIGHT: return 1;
    case BTN_DPAD_UP: return 2;
    case BTN_DPAD_DOWN: return 3;
    case BTN_SOUTH: return 4;
    case BTN_EAST: return 5;
    case BTN_WEST: return 6;
    case BTN_NORTH: return 7;
    case BTN_TL: return 8;
    case BTN_TR: return 9;
    case BTN_TL2: return 10;
    case BTN_TR2: return 11;
    case BTN_THUMBL: return 12;
    case BTN_THUMBR: return 13;
    case BTN_SELECT: return 14;
    case BTN_START: return 15;
    }
    // Plain joysticks: trigger, thumb, thumb 2, top, top 2, pinkie, base 1-6.
    if (code >= BTN_TRIGGER && code <= BTN_BASE6) return 4 + (code - BTN_TRIGGER);
    return -1;
}

// -1, 0 or 1: the axis beyond the dead zone (percent of half the range).
int axis_dir(const pad_t& p, int a, int deadzone) {
    // 64-bit arithmetic, because the difference of two int limits may not fit an int. An axis the
    // device does not have keeps lo = hi = 0 and stops at the next line.
    int64_t span = (int64_t)p.hi[a] - p.lo[a];
    if (span <= 0) return 0;
    if (deadzone < 0) deadzone = 0;
    // 99 is the cap so that a full deflection still counts. A hat of -1..1 has span 2 and d = 2 at
    // its end: 99 percent gives limit 1, whereas 100 would give 2 and the hat could not get past
    // it.
    if (deadzone > 99) deadzone = 99;
    // Doubling avoids halving an odd range. For -32768..32767 and a dead zone of 50 the limit is
    // 32767: value 16384 gives d = 32769 and counts, value 16383 gives 32767 and does not.
    int64_t d = 2 * (int64_t)p.value[a] - p.lo[a] - p.hi[a];  // twice the distance from the centre
    int64_t limit = span * deadzone / 100;
    return d > limit ? 1 : d < -limit ? -1 : 0;
}

// Held beyond the middle of the range: for 0..255 a value of 128 counts (256 > 255) and 127 does
// not (254). The span test rules out an absent axis.
bool trigger_held(const pad_t& p, int a) {
    int64_t span = (int64_t)p.hi[a] - p.lo[a];
    return span > 0 && 2 * ((int64_t)p.value[a] - p.lo[a]) > span;
}

uint16_t held_buttons(const pad_t& p, int player) {
    // Starts from a copy, so directions taken from axes do not stick in p.keys and vanish as soon
    // as the axis returns to the centre.
    uint16_t h = p.keys;
    int dzx = ZX_JOYSTICKS_DEADZONE[player * 2], dzy = ZX_JOYSTICKS_DEADZONE[player * 2 + 1];
    for (int a : {AX_X, AX_RX, AX_HX}) {
        int d = axis_dir(p, a, dzx);
        if (d < 0) h |= 1;
        if (d > 0) h |= 2;
    }
    // Evdev Y axes grow downwards, so the negative side is up (bit 2) and the positive side is
    // down (bit 3).
    for (int a : {AX_Y, AX_RY, AX_HY}) {
        int d = axis_dir(p, a, dzy);
        if (d < 0) h |= 4;
        if (d > 0) h |= 8;
    }
    if (p.triggers) {
        if (trigger_held(p, AX_Z)) h |= 1 << 10;
        if (trigger_held(p, AX_RZ)) h |= 1 << 11;
    }
    return h;
}

// Has to run after any change to a pad's fd or to watch_fd, or poll() would work on closed
// descriptors or miss new ones. The watch goes last, so gamepad_poll() removes dead pads before it
// looks for new ones.
void rebuild_pollset(void) {
    pfd_count = 0;
    for (int i = 0; i < GAMEPAD_PLAYERS; i++)
        if (pads[i].fd >= 0) {
            pfd[pfd_count] = {pads[i].fd, POLLIN, 0};
            pfd_player[pfd_count++] = i;
        }
    if (watch_fd >= 0) {
        pfd[pfd_count] = {watch_fd, POLLIN, 0};
        pfd_player[pfd_count++] = -1;
    }
}

void remove_pad(int i, const char* why) {
    pad_t& p = pads[i];
    printfx("gamepad %d: %s %s\n", i + 1, p.name, why);
    // The log line above comes first because the reset below wipes the name. The reset also drops
    // held buttons and any half-read record, so the next pad in this slot starts clean.
    close(p.fd);
    p = pad_t{};
    rebuild_pollset();
}

// Key states and axis values asked from the device (at start and after the
// kernel dropped events); a pipe answers nothing and keeps what it has.
void resync(pad_t& p) {
    unsigned long keys[KEY_CNT / (8 * sizeof(long)) + 1] = {};
    if (ioctl(p.fd, EVIOCGKEY(sizeof keys), keys) >= 0) {
        // Cleared once the device has answered, so a failed query leaves the known keys as they
        // are.
        p.keys = 0;
        for (int c = BTN_JOYSTICK; c <= BTN_DPAD_RIGHT; c++) {
            int b = button_of(c);
            if (b >= 0 && test_bit(keys, c)) p.keys |= (uint16_t)(1 << b);
        }
    }
    for (int a = 0; a < AX_COUNT; a++) {
        input_absinfo info{};
        if (p.hi[a] > p.lo[a] && ioctl(p.fd, EVIOCGABS(axis_code[a]), &info) >= 0) p.value[a] = info.value;
    }
}

void handle(pad_t& p, const input_event& e) {
    if (e.type == EV_KEY) {
        int b = button_of(e.code);
        if (b < 0) return;
        // Any value but 0 means down, which includes the autorepeat value 2.
        if (e.value) p.keys |= (uint16_t)(1 << b);
        else p.keys &= (uint16_t)~(1 << b);
    } else if (e.type == EV_ABS) {
        for (int a = 0; a < AX_COUNT; a++)
            if (axis_code[a] == e.code) p.value[a] = e.value;
    } else if (e.type == EV_SYN && e.code == SYN_DROPPED) {
        resync(p);
    }
}

// Reads what the pad has: 1, or 0 at its end, or -errno when it is gone.
int read_pad(pad_t& p) {
    unsigned char buf[64 * sizeof(input_event)];
    for (int rounds = 0; rounds < 16; rounds++) {  // a pad that never stops sending still lets the frame run
        // Puts the tail of the last read in front of the new bytes. partlen stays below one
        // record, so this fits, and the read size stays above 0; a read of 0 bytes would look like
        // the end of the file.
        memcpy(buf, p.part, p.partlen);
        ssize_t n = read(p.fd, buf + p.partlen, sizeof buf - p.partlen);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? 1 : -errno;
        }
        size_t total = p.partlen + (size_t)n, off = 0;
        for (; off + sizeof(input_event) <= total; off += sizeof(input_event)) {
            input_event e;
            // Copied out rather than cast, since buf is a plain byte array without the alignment
            // of input_event.
            memcpy(&e, buf + off, sizeof e);
            handle(p, e);
        }
        // Keeps the incomplete record for the next round or the next poll. With 24-byte records, a
        // total of 30 bytes gives one event and leaves 6.
        p.partlen = total - off;
        memcpy(p.part, buf + off, p.partlen);
    }
    return 1;
}

bool is_open(const char* path) {
    for (auto& p : pads)
        if (p.fd >= 0 && strcmp(p.path, path) == 0) return true;
    return false;
}

// Opens one device file; returns false when it cannot be read.
bool open_device(const char* path) {
    if (is_open(path)) return true;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    gamepad_add_fd(fd, nullptr, path);
    return true;
}

bool is_event_name(const char* n) { return strncmp(n, "event", 5) == 0; }

void read_watch(void) {
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = read(watch_fd, buf, sizeof buf);
        if (n <= 0) return;
        for (ssize_t off = 0; off + (ssize_t)sizeof(inotify_event) <= n;) {
            auto* ev = reinterpret_cast<inotify_event*>(buf + off);
            // Advances past the header and its variable-length name before the record is used, so
            // the check below can stop at one that would run past the bytes read.
            off += (ssize_t)sizeof(inotify_event) + ev->len;
            if (off > n) break;
            if (ev->len && (ev->mask & (IN_CREATE | IN_ATTRIB)) && is_event_name(ev->name)) {
                char path[512];
                snprintf(path, sizeof path, "%s/%s", watch_dir, ev->name);
                // A node just made may not be readable until udev has set its
                // permissions: IN_ATTRIB brings it back then.
                open_device(path);
            }
        }
    }
}

}  // namespace

int gamepad_add_fd(int fd, const char* name, const char* path) {
    if (fd < 0) return -1;
    int player = -1;
    // A full table does not end the function here: the device is examined first, so that keyboards
    // and mice are dropped silently and the "five pads" line appears for real pads alone.
    for (int i = 0; i < GAMEPAD_PLAYERS && player < 0; i++)
        if (pads[i].fd < 0) player = i;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int version = 0;
    // Evdev devices answer this request and pipes do not, which picks between real axis ranges and
    // the assumed ones below.
    bool device = ioctl(fd, EVIOCGVERSION, &version) >= 0;
    pad_t p;
    p.fd = fd;
    if (device) {
        unsigned long keys[KEY_CNT / (8 * sizeof(long)) + 1] = {};
        unsigned long abs[ABS_CNT / (8 * sizeof(long)) + 1] = {};
        ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys);
        ioctl(fd, EVIOCGBIT(EV_ABS, sizeof abs), abs);
        bool pad = false;
        // Two ranges, because the codes between BTN_THUMBR and BTN_DPAD_UP include those of
        // tablets and touch devices, which must not pass as pads. Mouse buttons lie below
        // BTN_JOYSTICK.
        for (int c = BTN_JOYSTICK; c <= BTN_THUMBR && !pad; c++) pad = test_bit(keys, c);
        for (int c = BTN_DPAD_UP; c <= BTN_DPAD_RIGHT && !pad; c++) pad = test_bit(keys, c);
        if (!pad) {  // keyboards, mice, sensors
            close(fd);
            return -1;
        }
        for (int a = 0; a < AX_COUNT; a++) {
            input_absinfo info{};
            if (test_bit(abs, axis_code[a]) && ioctl(fd, EVIOCGABS(axis_code[a]), &info) >= 0)
                p.lo[a] = info.minimum, p.hi[a] = info.maximum, p.value[a] = info.value;
        }
        // A pad without trigger buttons has analogue ones; on a plain joystick Z is a throttle.
        p.triggers = test_bit(keys, BTN_SOUTH) && !test_bit(keys, BTN_TL2);
        char devname[sizeof p.name] = {};
        // The device's own name wins over the one passed in. One byte is held back so the text
        // stays terminated.
        if (ioctl(fd, EVIOCGNAME(sizeof devname - 1), devname) > 0 && devname[0]) name = devname;
        snprintf(p.name, sizeof p.name, "%s", name ? name : "gamepad");
    } else {
        for (int a : {AX_X, AX_Y, AX_RX, AX_RY}) p.lo[a] = -32768, p.hi[a] = 32767;
        for (int a : {AX_HX, AX_HY}) p.lo[a] = -1, p.hi[a] = 1;
        for (int a : {AX_Z, AX_RZ}) p.lo[a] = 0, p.hi[a] = 255;
        p.triggers = true;
        snprintf(p.name, sizeof p.name, "%s", name ? name : "gamepad");
    }
    // The name is shown and logged: no control characters, and no '#',
    // which the notification takes for a line break.
    for (char* c = p.name; *c; c++)
        if ((unsigned char)*c < 32 || *c == '#' || *c == 127) *c = ' ';
    if (player < 0) {
        printfx("gamepad: %s ignored, five pads are in use\n", p.name);
        close(fd);
        return -1;
    }
    snprintf(p.path, sizeof p.path, "%s", path ? path : "");
    // Picks up buttons already down when the pad is added. As held is still 0, the next poll
    // reports them as pressed if they are still down.
    if (device) resync(p);
    pads[player] = p;
    rebuild_pollset();
    printfx("gamepad %d: %s%s%s\n", player + 1, p.name, p.path[0] ? " at " : "", p.path);
    ui_notify(va("Gamepad %d: %s", player + 1, p.name));
    return player;
}

void gamepad_start(const char* dir) {
    gamepad_stop();
    snprintf(watch_dir, sizeof watch_dir, "%s", dir ? dir : "/dev/input");
    watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch is set before the folder is read, so a pad plugged in between the two is not
    // missed. One seen both ways is caught by is_open().
    if (watch_fd >= 0 && inotify_add_watch(watch_fd, watch_dir, IN_CREATE | IN_ATTRIB) < 0) {
        close(watch_fd);
        watch_fd = -1;
    }
    int devices = 0, unreadable = 0;
    if (DIR* d = opendir(watch_dir)) {
        while (dirent* e = readdir(d)) {
            if (!is_event_name(e->d_name)) continue;
            char path[512];
            snprintf(path, sizeof path, "%s/%s", watch_dir, e->d_name);
            devices++;
            if (!open_device(path)) unreadable++;
        }
        closedir(d);
    }
    // Needed even though gamepad_add_fd() rebuilds too: with no pad found, nothing else would put
    // the watch into the poll set.
    rebuild_pollset();
    if (gamepad()) return;
    if (unreadable)
        printfx("gamepad: none found; %d of %d input devices in %s cannot be read (no permission)\n", unreadable,
                devices, watch_dir);
    else printfx("gamepad: none found in %s%s\n", watch_dir, watch_fd < 0 ? ", not watched" : "");
}

void gamepad_stop(void) {
    for (auto& p : pads)
        if (p.fd >= 0) close(p.fd), p = pad_t{};
    if (watch_fd >= 0) close(watch_fd);
    // Cleared before the rebuild, which would otherwise list the closed descriptor again.
    watch_fd = -1;
    rebuild_pollset();
}

void gamepad_poll(void) {
    if (pfd_count) {
        // A timeout of 0 returns at once. Hang-up and error flags come back without being asked
        // for, so an unplugged pad is noticed here too.
        int ready = poll(pfd, (nfds_t)pfd_count, 0);
        if (ready > 0) {
            int count = pfd_count;
            int ready_player[GAMEPAD_PLAYERS + 1];
            short revents[GAMEPAD_PLAYERS + 1];
            // Works on copies, because remove_pad() and read_watch() can rebuild pfd and
            // pfd_player while the loop below runs.
            for (int i = 0; i < count; i++) ready_player[i] = pfd_player[i], revents[i] = pfd[i].revents;
            for (int i = 0; i < count; i++) {
                if (!revents[i]) continue;
                int pl = ready_player[i];
                if (pl < 0) read_watch();
                else if (pads[pl].fd >= 0) {
                    int r = read_pad(pads[pl]);
                    if (r == 0) remove_pad(pl, "closed");
                    else if (r < 0) remove_pad(pl, r == -ENODEV ? "unplugged" : strerror(-r));
                }
            }
        }
    }
    // Runs for all slots even when nothing arrived, so that pressed lasts for one poll. With held
    // 0x10 before and 0x30 now, pressed is 0x20; at the next poll it is 0.
    for (int i = 0; i < GAMEPAD_PLAYERS; i++) {
        pad_t& p = pads[i];
        uint16_t h = p.fd >= 0 ? held_buttons(p, i) : 0;
        p.pressed = (uint16_t)(h & ~p.held);
        p.held = h;
    }
}

uint16_t gamepad_held(int player) { return player >= 0 && player < GAMEPAD_PLAYERS ? pads[player].held : 0; }
uint16_t gamepad_pressed(int player) {
    return player >= 0 && player < GAMEPAD_PLAYERS ? pads[player].pressed : 0;
}
// Points into the pad's slot, so the text changes when the pad goes or another takes its place.
const char* gamepad_name(int player) {
    return player >= 0 && player < GAMEPAD_PLAYERS && pads[player].fd >= 0 ? pads[player].name : nullptr;
}

int gamepad(void) {
    int n = 0;
    for (auto& p : pads) n += p.fd >= 0;
    return n;
}

// Bit i is set when player i has a pad: pads at players 0 and 2 give 5, where gamepad() gives 2.
int gamepad3(void) {
    int bits = 0;
    for (int i = 0; i < GAMEPAD_PLAYERS; i++)
        if (pads[i].fd >= 0) bits |= 1 << i;
    return bits;
}
