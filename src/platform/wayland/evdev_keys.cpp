#include "platform/wayland/evdev_keys.h"

#include "platform/keys.h"

// linux/input.h names its codes KEY_A, KEY_0, ... as macros: the virtual keys' names go first.
namespace {
constexpr int VK_A = ambrel::vk::KEY_A;
constexpr int VK_0 = ambrel::vk::KEY_0;
}  // namespace

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

#include "core/log.h"
#include "core/text.h"
#include "platform/wayland/sway_ipc.h"

namespace ambrel::wayland {

static_assert(sizeof(input_event) == EVENT_SIZE, "input_event is 24 bytes on this platform");

namespace {

const std::map<int, int>& vk_to_evdev() {
    static const std::map<int, int> m = [] {
        std::map<int, int> t = {
            {vk::BACK, KEY_BACKSPACE},
            {vk::TAB, KEY_TAB},
            {vk::RETURN, KEY_ENTER},
            {vk::SHIFT, KEY_LEFTSHIFT},
            {vk::LSHIFT, KEY_LEFTSHIFT},
            {vk::RSHIFT, KEY_RIGHTSHIFT},
            {vk::CONTROL, KEY_LEFTCTRL},
            {vk::LCONTROL, KEY_LEFTCTRL},
            {vk::RCONTROL, KEY_RIGHTCTRL},
            {vk::MENU, KEY_LEFTALT},
            {vk::LMENU, KEY_LEFTALT},
            {vk::RMENU, KEY_RIGHTALT},
            {vk::LWIN, KEY_LEFTMETA},
            {vk::RWIN, KEY_RIGHTMETA},
            {vk::APPS, KEY_COMPOSE},
            {vk::PAUSE, KEY_PAUSE},
            {vk::CAPITAL, KEY_CAPSLOCK},
            {vk::ESCAPE, KEY_ESC},
            {vk::SPACE, KEY_SPACE},
            {vk::PRIOR, KEY_PAGEUP},
            {vk::NEXT, KEY_PAGEDOWN},
            {vk::END, KEY_END},
            {vk::HOME, KEY_HOME},
            {vk::LEFT, KEY_LEFT},
            {vk::UP, KEY_UP},
            {vk::RIGHT, KEY_RIGHT},
            {vk::DOWN, KEY_DOWN},
            {vk::INSERT, KEY_INSERT},
            {vk::DELETE_, KEY_DELETE},
            {vk::SCROLL, KEY_SCROLLLOCK},
        };
        const int letters[26] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                 KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                 KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
        for (int i = 0; i < 26; ++i) t[VK_A + i] = letters[i];
        const int digits[10] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
        for (int i = 0; i < 10; ++i) t[VK_0 + i] = digits[i];
        const int fkeys[24] = {KEY_F1,  KEY_F2,  KEY_F3,  KEY_F4,  KEY_F5,  KEY_F6,  KEY_F7,  KEY_F8,
                               KEY_F9,  KEY_F10, KEY_F11, KEY_F12, KEY_F13, KEY_F14, KEY_F15, KEY_F16,
                               KEY_F17, KEY_F18, KEY_F19, KEY_F20, KEY_F21, KEY_F22, KEY_F23, KEY_F24};
        for (int i = 0; i < 24; ++i) t[vk::F1 + i] = fkeys[i];
        return t;
    }();
    return m;
}

// A keyboard: it has letter keys (mice and power buttons have EV_KEY too).
bool is_keyboard(int fd) {
    unsigned long keys[KEY_MAX / (8 * sizeof(unsigned long)) + 1] = {};
    if (ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) < 0) return false;
    auto has = [&](int k) {
        return (keys[k / (8 * sizeof(unsigned long))] >> (k % (8 * sizeof(unsigned long)))) & 1;
    };
    return has(KEY_A) && has(KEY_SPACE);
}

}  // namespace

int evdev_of_vk(int vk) {
    auto it = vk_to_evdev().find(vk);
    return it == vk_to_evdev().end() ? 0 : it->second;
}

int vk_of_evdev(int code) {
    // The sided codes first: a reported key is always one side.
    for (int vk : {vk::LSHIFT, vk::RSHIFT, vk::LCONTROL, vk::RCONTROL, vk::LMENU, vk::RMENU})
        if (evdev_of_vk(vk) == code) return vk;
    for (auto& [vk, c] : vk_to_evdev())
        if (c == code) return vk;
    return 0;
}

std::set<int> evdev_codes_of(const std::vector<std::string>& names) {
    std::set<int> out;
    for (auto& n : names) {
        int vk = sway::vk_of_name(n);
        if (vk == vk::CONTROL) {
            out.insert({KEY_LEFTCTRL, KEY_RIGHTCTRL});
        } else if (vk == vk::MENU) {
            out.insert({KEY_LEFTALT, KEY_RIGHTALT});
        } else if (vk == vk::SHIFT) {
            out.insert({KEY_LEFTSHIFT, KEY_RIGHTSHIFT});
        } else if (vk == vk::LWIN) {
            out.insert({KEY_LEFTMETA, KEY_RIGHTMETA});
        } else if (int c = evdev_of_vk(vk)) {
            out.insert(c);
        }
    }
    return out;
}

std::vector<std::pair<int, bool>> EvdevReader::feed(const char* data, std::size_t n) {
    std::vector<std::pair<int, bool>> out;
    partial_.append(data, n);
    std::size_t at = 0;
    for (; at + EVENT_SIZE <= partial_.size(); at += EVENT_SIZE) {
        input_event ev;
        std::memcpy(&ev, partial_.data() + at, EVENT_SIZE);
        // Any other key is dropped here, before anything else sees it.
        if (ev.type != EV_KEY || ev.value == 2 || !wanted_.count(ev.code)) continue;
        out.emplace_back(ev.code, ev.value != 0);
    }
    partial_.erase(0, at);
    return out;
}

struct EvdevKeyboardHook::Run {
    Handler handler;
    std::vector<int> fds;
    std::vector<EvdevReader> readers;
    int wake[2] = {-1, -1};
    std::atomic<bool> stop{false};
    std::atomic<bool> alive{true};
    ~Run() {
        for (int fd : fds) close(fd);
        for (int fd : wake)
            if (fd >= 0) close(fd);
    }
};

EvdevKeyboardHook::EvdevKeyboardHook(std::vector<std::string> devices) {
    bool scan = devices.empty();
    if (scan) {
        if (DIR* d = opendir("/dev/input")) {
            while (dirent* e = readdir(d))
                if (std::strncmp(e->d_name, "event", 5) == 0)
                    devices.push_back(std::string("/dev/input/") + e->d_name);
            closedir(d);
        }
        if (devices.empty()) why_not_ = "there are no input devices (/dev/input/event*) here";
    }
    bool denied = false;
    for (auto& path : devices) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            denied = denied || errno == EACCES || errno == EPERM;
            continue;
        }
        if (!scan || is_keyboard(fd)) readable_.push_back(path);
        close(fd);
    }
    if (readable_.empty() && denied)
        why_not_ =
            "the input devices cannot be read: add yourself to the 'input' group "
            "(sudo usermod -aG input $USER) and sign in again";
    else if (readable_.empty() && why_not_.empty())
        why_not_ = "no keyboard among the input devices";
}

EvdevKeyboardHook::~EvdevKeyboardHook() {
    stop();
}

void EvdevKeyboardHook::watch_keys(std::function<std::vector<std::string>()> names) {
    std::lock_guard g(names_lock_);
    names_ = std::move(names);
}

bool EvdevKeyboardHook::running() const {
    std::lock_guard g(lock_);
    return run_ && run_->alive.load();
}

bool EvdevKeyboardHook::key_down(int vk) const {
    std::lock_guard g(held_lock_);
    return held_.count(vk) > 0;
}

void EvdevKeyboardHook::start(Handler on_key) {
    stop();
    if (readable_.empty()) throw std::runtime_error(why_not_);
    auto run = std::make_shared<Run>();
    run->handler = std::move(on_key);
    for (auto& path : readable_) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        run->fds.push_back(fd);
        run->readers.emplace_back();
    }
    if (run->fds.empty()) throw std::runtime_error("the input devices could not be opened");
    if (pipe2(run->wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("no pipe for the key listener");
    std::lock_guard g(lock_);
    run_ = run;
    thread_ = std::thread([this, run] { loop(run); });
    pthread_setname_np(thread_.native_handle(), "key-listener");
}

void EvdevKeyboardHook::stop() {
    std::shared_ptr<Run> run;
    std::thread t;
    {
        std::lock_guard g(lock_);
        run = std::move(run_);
        t = std::move(thread_);
    }
    if (run) {
        run->stop = true;
        char b = 1;
        (void)!write(run->wake[1], &b, 1);
    }
    if (t.joinable()) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
}

void EvdevKeyboardHook::loop(std::shared_ptr<Run> run) {
    std::vector<std::string> names;
    while (!run->stop) {
        std::vector<std::string> now;
        {
            std::lock_guard g(names_lock_);
            now = names_();
        }
        if (now != names) {
            names = now;
            for (auto& r : run->readers) r.want(evdev_codes_of(names));
        }
        std::vector<pollfd> fds;
        for (int fd : run->fds) fds.push_back({fd, POLLIN, 0});
        fds.push_back({run->wake[0], POLLIN, 0});
        if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
        bool open_any = false;
        for (std::size_t i = 0; i < run->fds.size(); ++i) {
            if (run->fds[i] < 0) continue;
            open_any = true;
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[EVENT_SIZE * 64];
            ssize_t n = read(run->fds[i], buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                close(run->fds[i]);  // unplugged, or the end of a recorded stream
                run->fds[i] = -1;
                continue;
            }
            if (n < 0) continue;
            for (auto [code, down] : run->readers[i].feed(buf, static_cast<std::size_t>(n))) {
                KeyEvent e;
                e.vk = vk_of_evdev(code);
                e.down = down;
                if (e.vk >= VK_A && e.vk <= VK_A + 25)
                    e.chr = std::string(1, static_cast<char>(e.vk - VK_A + 'a'));
                if (e.vk >= VK_0 && e.vk <= VK_0 + 9) e.chr = std::string(1, static_cast<char>(e.vk));
                {
                    std::lock_guard g(held_lock_);
                    if (down)
                        held_.insert(e.vk);
                    else
                        held_.erase(e.vk);
                }
                try {
                    run->handler(e);
                } catch (...) {
                    log("key listener:", describe_current_exception());
                }
            }
        }
        if (!open_any) break;
        if (fds.back().revents) {
            char b[16];
            while (read(run->wake[0], b, sizeof b) > 0) {
            }
        }
    }
    run->alive = false;
}

}  // namespace ambrel::wayland
