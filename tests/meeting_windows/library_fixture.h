// What the library's tests share: a window-thread queue the test drains itself, timers the test
// fires, and the desktop's dialogs answered by script.
#pragma once

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "core/text.h"
#include "meeting_windows/library_list.h"
#include "meeting_windows/library_page.h"
#include "meeting_windows/meeting_library.h"

namespace ambrel::meetings::test {

// "YYYY-MM-DD HH:MM:SS" in UTC, `secs` before now.
inline std::string utc_ago(double secs) {
    std::time_t t = std::time(nullptr) - static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// The window thread's queue; the test runs what the workers handed back.
class UiQueue {
  public:
    UiCall call() const {
        auto s = s_;
        return [s](std::function<void()> fn) {
            std::lock_guard<std::mutex> g(s->m);
            s->q.push_back(std::move(fn));
        };
    }
    // Runs every hand-over (and the toolkit's events) until `ok` holds.
    bool until(const std::function<bool()>& ok, double secs = 10) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
        for (;;) {
            run_ready();
            QApplication::processEvents();
            if (ok()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    // Waits for `n` more hand-overs and runs them.
    bool run(int n = 1, double secs = 10) {
        int want = ran_ + n;
        return until([&] { return ran_ >= want; }, secs);
    }
    int ran() const { return ran_; }

  private:
    void run_ready() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> g(s_->m);
                if (s_->q.empty()) return;
                fn = std::move(s_->q.front());
                s_->q.pop_front();
            }
            fn();
            ++ran_;
        }
    }
    struct State {
        std::mutex m;
        std::deque<std::function<void()>> q;
    };
    std::shared_ptr<State> s_ = std::make_shared<State>();
    int ran_ = 0;
};

// One-shot timers that fire when the test says so.
struct Timers {
    std::vector<std::pair<int, std::function<void()>>> pending;
    std::function<void(int, std::function<void()>)> later() {
        return [this](int ms, std::function<void()> fn) { pending.emplace_back(ms, std::move(fn)); };
    }
    // Fires every pending timer of that delay; how many fired.
    int fire(int ms) {
        std::vector<std::function<void()>> due;
        for (auto it = pending.begin(); it != pending.end();)
            if (it->first == ms) {
                due.push_back(std::move(it->second));
                it = pending.erase(it);
            } else {
                ++it;
            }
        for (auto& fn : due) fn();
        return int(due.size());
    }
    int count(int ms) const {
        return int(
            std::count_if(pending.begin(), pending.end(), [&](const auto& p) { return p.first == ms; }));
    }
};

// What the dialogs answer and what the desktop was asked to do.
struct Desk {
    std::optional<std::string> save_to;
    bool confirm = true;
    std::string text_answer, name_answer;
    std::vector<std::string> questions, copied, opened;
    std::optional<std::string> copy_fails;
    std::string saved_name;

    LibraryDesk make(Timers& timers) {
        LibraryDesk d;
        d.save_path = [this](QWidget*, const std::string& name, const std::string&) {
            saved_name = name;
            return save_to;
        };
        d.confirm = [this](QWidget*, const std::string& title, const std::string& text) {
            questions.push_back(title + " " + text);
            return confirm;
        };
        d.ask_text = [this](QWidget*, const std::string& title, const std::string& prompt,
                            const std::string& value) {
            questions.push_back(title + " / " + prompt + " / " + value);
            return text_answer;
        };
        d.ask_name = [this](QWidget*, const std::string& current, const std::string& who) {
            questions.push_back("name " + who + " " + current);
            return name_answer;
        };
        d.copy_text = [this](const std::string& text) {
            if (copy_fails) throw std::runtime_error(*copy_fails);
            copied.push_back(text);
        };
        d.open_path = [this](const std::string& path) { opened.push_back(path); };
        d.later = timers.later();
        return d;
    }
};

// The titles of the rows the list shows, top to bottom.
inline std::vector<std::string> row_titles(const Library& lib) {
    std::vector<std::string> out;
    for (const auto& t : lib.list()->texts())
        if (auto at = t.find(" | "); at != std::string::npos) out.push_back(t.substr(0, at));
    return out;
}

}  // namespace ambrel::meetings::test
