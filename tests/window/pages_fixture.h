// A fake `app` for the window's pages: every operation records what it was asked and answers as told.
#pragma once

#include <QCoreApplication>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "gui/qt_app.h"
#include "support/qt_pump.h"
#include "support/tempdir.h"
#include "window/ui.h"

namespace ambrel::ui::test_pages {

using test::pump_for;
using test::pump_until;

// Holds a worker until the test lets it go.
struct Gate {
    std::promise<void> p;
    std::shared_future<void> f = p.get_future().share();
    void open() { p.set_value(); }
    void wait() const { f.wait(); }
};

struct PagesFixture {
    ambrel::test::TempDir dir;
    Settings settings{dir / "settings.json"};
    std::mutex lock;  // guards what the workers touch
    std::string account = "ready";
    Json prefs = Json::object();
    std::recursive_mutex prefs_lock;
    std::vector<Json> history;
    long version = 1;
    bool versioned = true;
    std::vector<std::string> copied, deleted, picked;
    std::function<void(const std::string&)> copy = [this](const std::string& t) { copied.push_back(t); };
    std::function<std::string()> save_answer = [] { return std::string(); };
    std::atomic<int> saves{0};
    std::function<std::optional<std::string>()> name_answer = [] { return std::optional<std::string>("Maren"); };
    std::function<std::pair<std::optional<std::string>, std::optional<std::string>>(const std::string&)> set_answer =
        [](const std::string& n) { return std::pair{std::optional<std::string>(n), std::optional<std::string>()}; };
    std::function<std::string(const std::string&)> delete_answer = [](const std::string&) { return std::string(); };
    std::function<void()> sign_out_answer = [this] { set_account("signed_out"); };
    std::vector<std::string> delete_passwords;
    std::string delete_fails;  // delete_history throws this when set
    std::function<void()> lists_changed;  // what the window registered
    std::function<void(std::optional<std::vector<std::string>>)> capture_done;
    int hotkey_changes = 0, quits = 0;
    std::string hotkey = "Ctrl + Win";
    long long now = 0;
    QWidget* root = nullptr;
    std::shared_ptr<std::atomic<int>> busy = std::make_shared<std::atomic<int>>(0);  // calls on their way

    // Counts a call made on a worker, so the fixture outlives it.
    template <class Fn>
    auto counted(Fn fn) {
        auto b = busy;
        return [b, fn](auto&&... args) {
            ++*b;
            struct Done {
                std::shared_ptr<std::atomic<int>> b;
                ~Done() { --*b; }
            } done{b};
            return fn(std::forward<decltype(args)>(args)...);
        };
    }

    PagesFixture() { settings.load(); }

    App app() {
        ambrel::test::qt_app();
        App a;
        a.VERSION = "1.0.28";
        a.settings = &settings;
        a.save_settings = [] {};
        a.hotkey_name = [this] { return hotkey; };
        a.get_state = [] { return std::string("idle"); };
        a.account_state = [this] {
            std::lock_guard<std::mutex> g(lock);
            return account;
        };
        a.account_email = [] { return std::string("maren@example.com"); };
        a.sign_in = [](const std::string&, const std::string&) { return std::string(); };
        a.sign_out = counted([this] { sign_out_answer(); });
        a.prefs = &prefs;
        a.prefs_lock = &prefs_lock;
        a.save_prefs = counted([this] {
            ++saves;
            return save_answer();
        });
        a.on_lists_changed = [this](std::function<void()> fn) { lists_changed = std::move(fn); };
        a.read_history = [this](std::optional<std::size_t> n) {
            std::lock_guard<std::mutex> g(lock);
            if (n && *n < history.size()) return std::vector<Json>(history.begin(), history.begin() + long(*n));
            return history;
        };
        a.delete_history = counted([this](const std::string& cid) {
            std::lock_guard<std::mutex> g(lock);
            deleted.push_back(cid);
            if (!delete_fails.empty()) throw std::runtime_error(delete_fails);
            for (auto it = history.begin(); it != history.end(); ++it)
                if (it->value("cid", "") == cid) {
                    history.erase(it);
                    ++version;
                    return true;
                }
            return false;
        });
        if (versioned)
            a.history_version = [this] {
                std::lock_guard<std::mutex> g(lock);
                return version;
            };
        a.my_name = counted([this] { return name_answer(); });
        a.set_my_name = counted([this](const std::string& n) { return set_answer(n); });
        a.delete_account = counted([this](const std::string& pw) {
            {
                std::lock_guard<std::mutex> g(lock);
                delete_passwords.push_back(pw);
            }
            return delete_answer(pw);
        });
        a.capture_hotkey = [this](std::function<void(std::optional<std::vector<std::string>>)> done, double) {
            capture_done = std::move(done);
        };
        a.on_hotkey_changed = [this] { ++hotkey_changes; };
        a.list_mics = counted([] {
            return std::vector<std::pair<int, std::string>>{{3, "Built-in Audio Analog Stereo"}, {7, "USB headset"}};
        });
        a.pick_mic = [this](const std::string& n) { picked.push_back(n); };
        a.copy_text = [this](const std::string& t) { copy(t); };
        a.now_ms = [this] { return now; };
        a.quit = [this] { ++quits; };
        return a;
    }
    void set_account(const std::string& s) {
        std::lock_guard<std::mutex> g(lock);
        account = s;
    }
    ~PagesFixture() {
        pump_until([this] { return busy->load() == 0; });
        delete root;
    }
    QWidget* make_root() { return root = make_root_window(); }
};

// An item of the history, `mins` minutes before `now`.
inline Json item(long long now, int mins, const std::string& text, const std::string& device = "windows") {
    return Json{{"cid", "c" + std::to_string(mins)}, {"created", now - mins * 60000LL}, {"text", text},
                {"device", device}};
}

}  // namespace ambrel::ui::test_pages
