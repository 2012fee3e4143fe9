/*
 * Binds the talk keys as sway key bindings and turns the binding events that come back into press
 * and release events. start() subscribes, binds and starts a thread whose loop() recognises our
 * two commands in the events and passes them to emit(). Between binding events the same loop
 * compares the wanted key names with the bound ones and rebinds when they differ. stop() ends the
 * thread before it removes the bindings, so the command connection is not used by both at once.
 */
#include "platform/wayland/sway_hook.h"

#include <pthread.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/log.h"
#include "core/text.h"
#include "platform/wayland/sway_ipc.h"

namespace ambrel::wayland {

// Two connections, so that replies to commands do not mix with the stream of events.
struct SwayKeyboardHook::Run {
    Handler handler;
    std::unique_ptr<sway::Ipc> commands;
    std::unique_ptr<sway::Ipc> events;
    std::vector<std::string> names;  // the talk keys bound now
    std::vector<std::string> made;   // the bindings made, each with its flags
    std::atomic<bool> stop{false};
    std::atomic<bool> alive{true};
    bool down = false;
};

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (auto& n : names) out += (out.empty() ? "" : " + ") + n;
    return out;
}

}  // namespace

// Availability is settled once, here: the socket has to connect and answer a version request. An
// exception counts as not available and does not leave the constructor.
SwayKeyboardHook::SwayKeyboardHook(std::string socket) : socket_(std::move(socket)) {
    sway::Ipc probe(socket_);
    if (!probe.ok()) return;
    try {
        probe.request(sway::GET_VERSION, "");
        available_ = true;
    } catch (...) {
        available_ = false;
    }
}

SwayKeyboardHook::~SwayKeyboardHook() {
    stop();
}

void SwayKeyboardHook::watch_keys(Names names) {
    std::lock_guard g(names_lock_);
    names_ = std::move(names);
}

// The function is copied under the lock and called outside it, so it may itself call watch_keys()
// without a deadlock.
std::vector<std::string> SwayKeyboardHook::names() {
    Names fn;
    {
        std::lock_guard g(names_lock_);
        fn = names_;
    }
    return fn();
}

bool SwayKeyboardHook::running() const {
    std::lock_guard g(lock_);
    return run_ && run_->alive.load();
}

// A key still counts as down for RELEASE_GRACE seconds after its release.
bool SwayKeyboardHook::key_down(int vk) const {
    std::lock_guard g(held_lock_);
    if (held_.count(vk)) return true;
    auto it = released_.find(vk);
    return it != released_.end() &&
           std::chrono::duration<double>(std::chrono::steady_clock::now() - it->second).count() <
               RELEASE_GRACE;
}

bool SwayKeyboardHook::bind(Run& run, const std::vector<std::string>& names) {
    unbind(run);
    // Stored before anything can fail, so loop() finds the names equal next time and does not
    // retry a refused set until the settings change again.
    run.names = names;
    auto combos = sway::combinations(names);
    if (combos.empty()) {
        log("talk keys: sway has no key binding for", joined(names));
        return false;
    }
    for (auto& c : combos) {
        // Each combination needs two bindings, one for the press and one for the release.
        // No-repeat keeps a held key from sending the press command again and again.
        for (auto& [flags, command] : std::vector<std::pair<std::string, std::string>>{
                 {"--no-repeat", TALK_DOWN}, {"--release", TALK_UP}}) {
            std::string error;
            std::string reply =
                run.commands->request(sway::RUN_COMMAND, "bindsym " + flags + " " + c + " " + command);
            if (!sway::all_succeeded(reply, &error)) {
                log("talk keys: sway refused the binding", c + ":", error);
                return false;
            }
            // Kept with its flags because unbindsym has to name the same flags to match the
            // binding. Only accepted bindings are listed, so unbind() can undo a set that was
            // refused part way.
            run.made.push_back(flags + " " + c);
        }
    }
    return true;
}

void SwayKeyboardHook::unbind(Run& run) {
    for (auto& b : run.made) {
        try {
            run.commands->request(sway::RUN_COMMAND, "unbindsym " + b);
        } catch (...) {
            break;  // sway is gone: its bindings went with it
        }
    }
    run.made.clear();
}

void SwayKeyboardHook::start(Handler on_key) {
    stop();
    auto run = std::make_shared<Run>();
    run->handler = std::move(on_key);
    run->commands = std::make_unique<sway::Ipc>(socket_);
    run->events = std::make_unique<sway::Ipc>(socket_);
    if (!run->commands->ok() || !run->events->ok())
        throw std::runtime_error("sway's IPC socket does not answer");
    // Subscribed before binding, so the first press is not missed.
    std::string reply = run->events->request(sway::SUBSCRIBE, R"(["binding"])");
    // With false as the last argument, malformed text gives a discarded value instead of an
    // exception, and is_object() then turns it down.
    auto j = nlohmann::json::parse(reply, nullptr, false);
    if (!j.is_object() || !j.value("success", false))
        throw std::runtime_error("sway refused the binding events");
    if (!bind(*run, names())) throw std::runtime_error("the talk keys could not be bound in sway");
    std::lock_guard g(lock_);
    run_ = run;
    thread_ = std::thread([this, run] { loop(run); });
    pthread_setname_np(thread_.native_handle(), "key-listener");
}

// The join is done without lock_, since a handler on that thread may call running(). A handler
// calling stop() cannot join its own thread, so it detaches; the captured Run stays valid until
// loop() sees the stop flag.
void SwayKeyboardHook::stop() {
    std::shared_ptr<Run> run;
    std::thread t;
    {
        std::lock_guard g(lock_);
        run = std::move(run_);
        t = std::move(thread_);
    }
    if (run) run->stop = true;
    if (t.joinable()) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
    if (run && run->commands) unbind(*run);
}

void SwayKeyboardHook::emit(Run& run, bool down) {
    // Several combinations may send the same command; only a change of state is reported.
    if (run.down == down) return;
    run.down = down;
    for (auto& n : run.names) {
        KeyEvent e;
        e.vk = sway::vk_of_name(n);
        if (n.size() == 1) e.chr = n;
        e.down = down;
        {
            std::lock_guard g(held_lock_);
            if (down) {
                // A new press also forgets the last release time. The lock ends before the handler
                // runs, so the handler may call key_down().
                held_.insert(e.vk);
                released_.erase(e.vk);
            } else {
                held_.erase(e.vk);
                released_[e.vk] = std::chrono::steady_clock::now();
            }
        }
        try {
            run.handler(e);
        } catch (...) {
            log("key listener:", describe_current_exception());
        }
    }
}

void SwayKeyboardHook::loop(std::shared_ptr<Run> run) {
    while (!run->stop) {
        std::optional<sway::Message> m;
        try {
            // The stop flag is looked at only between these waits, so stop() may have to wait for
            // one to end.
            m = run->events->next(1.0);
        } catch (...) {
            log("talk keys: sway's IPC connection ended:", describe_current_exception());
            break;
        }
        if (m && m->type == sway::EVENT_BINDING) {
            auto j = nlohmann::json::parse(m->payload, nullptr, false);
            std::string command;
            if (j.is_object() && j.contains("binding") && j["binding"].is_object())
                command = j["binding"].value("command", std::string());
            if (command == TALK_DOWN) emit(*run, true);
            if (command == TALK_UP) emit(*run, false);
            // The names are compared only in rounds without a binding event, so presses and
            // releases are handled first.
            continue;
        }
        // New talk keys in the settings: new bindings.
        try {
            auto now = names();
            if (now != run->names && !bind(*run, now)) log("talk keys: the new keys could not be bound");
        } catch (...) {
            log("talk keys: rebinding failed:", describe_current_exception());
        }
    }
    // Also reached when the connection ends by itself, so running() turns false without a stop().
    run->alive = false;
}

}  // namespace ambrel::wayland
