// Background writer for the files the machine saves.
#include "media/savefile.h"
#include "app/util.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

static void notify_console(const char* text) { printfx("%s\n", text); }
void (*save_notify)(const char* text) = notify_console;

namespace {
struct job {
    std::string path;
    std::shared_ptr<const std::vector<uint8_t>> data;
    std::string done, failed;
};
// Never destroyed: the detached worker may still wait on them at exit.
struct shared {
    std::mutex lock;
    std::condition_variable wake, idle;
    std::deque<job> queue;
    std::deque<std::string> messages;  // results waiting for the main thread
    bool busy, started;
};
shared& S = *new shared();
std::mutex& lock = S.lock;
std::condition_variable &wake = S.wake, &idle = S.idle;
std::deque<job>& queue = S.queue;
std::deque<std::string>& messages = S.messages;
bool &busy = S.busy, &started = S.started;

void worker() {
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
        wake.wait(g, [] { return !queue.empty(); });
        job j = std::move(queue.front());
        queue.pop_front();
        busy = true;
        g.unlock();
        bool ok = writefile(j.path.c_str(), j.data->data(), j.data->size());
        j.data.reset();   // before the lock: the caller may then change its bytes again
        g.lock();
        busy = false;
        const std::string& m = ok ? j.done : j.failed;
        if (!m.empty()) messages.push_back(m);
        if (queue.empty()) idle.notify_all();
    }
}
}  // namespace

void save_async(const char* path, std::vector<uint8_t> data, const char* done, const char* failed) {
    save_async(path, std::make_shared<const std::vector<uint8_t>>(std::move(data)), done, failed);
}

void save_async(const char* path, std::shared_ptr<const std::vector<uint8_t>> data, const char* done,
                const char* failed) {
    std::lock_guard<std::mutex> g(lock);
    if (!started) {
        std::thread(worker).detach();
        started = true;
    }
    for (job& j : queue)
        if (j.path == path) {  // not started yet: the newer content wins
            j.data = std::move(data);
            j.done = done ? done : "";
            j.failed = failed ? failed : "";
            return;
        }
    queue.push_back({path, std::move(data), done ? done : "", failed ? failed : ""});
    wake.notify_one();
}

void save_poll(void) {
    std::deque<std::string> out;
    {
        std::lock_guard<std::mutex> g(lock);
        out.swap(messages);
    }
    for (const std::string& m : out) save_notify(m.c_str());
}

void save_wait(void) {
    {
        std::unique_lock<std::mutex> g(lock);
        idle.wait(g, [] { return queue.empty() && !busy; });
    }
    save_poll();
}

bool save_now(const char* path, const void* data, size_t size, const char* done, const char* failed) {
    save_wait();  // an older queued copy must not land after this one
    bool ok = writefile(path, data, size);
    const char* m = ok ? done : failed;
    if (m) save_notify(m);
    return ok;
}
