/*
 * Turns detector events into a prompt, a pressed Start into a live window, and window closings
 * into released handles. Detector events are handed through ui_call and are dropped there if this
 * object is gone or the event's generation is stale. Each live window gets a serial, by which its
 * closing finds it again as the current window or among those still finishing. lock_ covers only
 * those windows and the serial counter; the prompt, the library, the detector and auto_app_ are
 * handled without it and belong to the window thread.
 */
#include "meeting_windows/meetings.h"

#include <thread>

#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "meeting_windows/meeting_prompt.h"
#include "meetings/meeting_detect.h"

namespace ambrel {

namespace {

constexpr const char* DETECT_KEY = "meeting_detect";

// A window in "stopping" still counts, as its notes are not finished; null and "ended" do not.
bool running(const std::shared_ptr<LiveWindow>& w) {
    if (!w) return false;
    auto s = w->state();
    return s == "starting" || s == "live" || s == "stopping";
}

}  // namespace

CallDetector run_detector(std::function<void(const std::string&)> on_start,
                          std::function<void(const std::string&)> on_end) {
    // Both closures and the detached thread share ownership, so the detector outlives a
    // CallDetector that is cleared right after stop().
    auto d = std::make_shared<meetings::Detector>(std::move(on_start), std::move(on_end));
    d->run();
    return {[d] { return d->holding(); },
            [d] {
                // The join may wait for a look in progress: not on the window thread.
                std::thread([d] { d->stop(); }).detach();
            }};
}

Meetings::Meetings(MeetingsDeps deps) : deps_(std::move(deps)) {
    if (!deps_.make_prompt) {
        QWidget* root = deps_.root;
        deps_.make_prompt = [root](const std::string& app, std::function<void(const std::string&)> on_start) {
            return static_cast<QWidget*>(new Prompt(root, app, std::move(on_start)));
        };
    }
    // Without settings, or with the key unset, detection is wanted; deps_.detect can still keep it
    // off.
    bool wanted = !deps_.settings || deps_.settings->get_bool(DETECT_KEY, true);
    if (deps_.detect && wanted) start_detector();
}

// The flag drops before anything is closed, so callbacks that fire during or after teardown find
// it false and do nothing.
Meetings::~Meetings() {
    *alive_ = false;
    if (detecting_ && detector_.stop) detector_.stop();
    close_prompt();
}

void Meetings::start_detector() {
    // Start, off and start again give generations 1, 2 and 3; an event queued under 1 no longer
    // matches and is ignored.
    long gen = ++detector_gen_;
    std::weak_ptr<bool> alive = alive_;
    auto hand_over = [this, alive, gen](void (Meetings::*handler)(const std::string&, long)) {
        return [this, alive, gen, handler](const std::string& app) {
            // The flag is tested when the queued call runs, not when it is posted, since the
            // object may go in between.
            deps_.ui_call([this, alive, gen, handler, app] {
                auto a = alive.lock();
                if (a && *a) (this->*handler)(app, gen);
            });
        };
    };
    detector_ = deps_.make_detector(hand_over(&Meetings::on_call_start), hand_over(&Meetings::on_call_end));
    detecting_ = true;
}

LiveWindow* Meetings::window() const {
    std::lock_guard<std::mutex> g(lock_);
    return window_.window.get();
}

// A starting or live window is raised and returned, and app_in is then ignored. Otherwise a new
// window is made, even while the old one is still stopping.
LiveWindow* Meetings::open_new(const std::string& app_in) {
    std::shared_ptr<LiveWindow> current;
    {
        std::lock_guard<std::mutex> g(lock_);
        current = window_.window;
    }
    std::function<bool()> after;
    if (current) {
        auto s = current->state();
        if (s == "starting" || s == "live") {
            current->bring_up();
            return current.get();
        }
        // The new window receives the old meeting's done flag; in every other case after stays
        // empty.
        if (s == "stopping") after = current->done();
    }
    std::string app = app_in;
    // A meeting opened by hand during a detected call is tied to that call too, so on_call_end can
    // match it later.
    if (app.empty() && detecting_ && detector_.holding) app = detector_.holding().value_or("");
    if (app.empty())
        auto_app_.reset();
    else
        auto_app_ = app;

    long serial;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Taken before the window exists, because the on_closed closure below must already carry
        // it.
        serial = ++serial_;
    }
    std::weak_ptr<bool> alive = alive_;
    LiveSpec spec;
    spec.app = app;
    spec.on_closed = [this, alive, serial] {
        auto a = alive.lock();
        if (a && *a) closed(serial);
    };
    spec.dictating = deps_.dictating;
    spec.on_library = [this, alive](const std::string& id) {
        auto a = alive.lock();
        if (a && *a) open_library(id.empty() ? std::nullopt : std::optional<std::string>(id));
    };
    spec.after = after;
    // Ending on quiet is refused while the meeting is tied to a call, whose end is then the
    // signal. Once auto_app_ is cleared, quiet may end it.
    spec.quiet_end = [this, alive] {
        auto a = alive.lock();
        return !(a && *a) || !auto_app_.has_value();
    };
    // Made outside lock_: the mutex is not recursive, and a close callback would take it in
    // closed().
    auto made = deps_.make_live(std::move(spec));
    {
        // The old state is read again, as it may have ended meanwhile. If window 1 is still
        // stopping when 2 is made, 1 moves to finishing_ and 2 becomes current; closed(1) later
        // removes only 1.
        std::lock_guard<std::mutex> g(lock_);
        // The one still writing its notes is kept until it closes; busy() still sees it.
        if (current && current->state() == "stopping") finishing_.push_back(window_);
        window_ = {serial, made};
    }
    return made.get();
}

// A non-null library_ means the window is open. on_closed empties it at once, so a call right
// after closing makes a new one.
LibraryWindow* Meetings::open_library(const std::optional<std::string>& select) {
    if (library_) {
        library_->bring_up(select);
        return library_.get();
    }
    std::weak_ptr<bool> alive = alive_;
    LibrarySpec spec;
    spec.on_new = [this, alive] {
        auto a = alive.lock();
        if (a && *a) open_new();
    };
    spec.select = select;
    spec.live_id = [this] { return live_id(); };
    spec.on_closed = [this, alive] {
        auto a = alive.lock();
        if (a && *a) {
            // Dropped after the close has run its course, not from inside the window's own handler.
            auto gone = std::move(library_);
            deps_.ui_call([gone] {});
        }
    };
    library_ = deps_.make_library(std::move(spec));
    return library_.get();
}

void Meetings::closed(long serial) {
    // Locals are destroyed in reverse order, so this must stand above the guard for the handle to
    // go after the unlock.
    std::shared_ptr<LiveWindow> keep;  // released outside the lock
    std::lock_guard<std::mutex> g(lock_);
    if (window_.serial == serial) {
        keep = std::move(window_.window);
        window_ = {};
    }
    for (auto it = finishing_.begin(); it != finishing_.end();) {
        if (it->serial == serial) {
            keep = std::move(it->window);
            it = finishing_.erase(it);
        } else {
            ++it;
        }
    }
}

// Considers only the current window, including one that is stopping; those in finishing_ are not
// reported.
std::optional<std::string> Meetings::live_id() const {
    std::shared_ptr<LiveWindow> w;
    {
        std::lock_guard<std::mutex> g(lock_);
        w = window_.window;
    }
    if (!running(w)) return std::nullopt;
    auto id = w->meeting_id();
    if (id.empty()) return std::nullopt;
    return id;
}

// Handles are copied under the lock and their states asked after it, so lock_ is not held during
// calls into windows.
bool Meetings::busy() const {
    std::vector<std::shared_ptr<LiveWindow>> all;
    {
        std::lock_guard<std::mutex> g(lock_);
        all.push_back(window_.window);
        for (auto& f : finishing_) all.push_back(f.window);
    }
    for (auto& w : all) {
        if (!w) continue;
        auto s = w->state();
        if (s == "starting" || s == "live" || s == "stopping") return true;
    }
    return false;
}

std::vector<Json> Meetings::recent(int n) {
    // The wait on the network runs on a copy: the program may be closing meanwhile.
    auto list = deps_.list;
    auto all = list("", live_id());
    // A negative n means no limit and 0 gives an empty list; with n = 5, eight meetings are cut to
    // the first five as listed.
    if (n >= 0 && all.size() > static_cast<std::size_t>(n)) all.resize(static_cast<std::size_t>(n));
    return all;
}

void Meetings::set_detect(bool on) {
    if (deps_.settings) {
        deps_.settings->set(DETECT_KEY, on);
        try {
            // A failed save is only logged: the new value stays in the settings object and
            // detection is still switched below.
            deps_.settings->save();
        } catch (const std::exception& e) {
            log("settings save failed:", cut(e.what(), 120));
        }
    }
    if (on && !detecting_) {
        start_detector();
    } else if (!on && detecting_) {
        ++detector_gen_;  // whatever the old one still hands over is dropped
        if (detector_.stop) detector_.stop();
        detector_ = {};
        detecting_ = false;
        // An open meeting loses its tie to the call, so from here quiet may end it.
        auto_app_.reset();
    }
    log("meeting detection", on ? "on" : "off");
}

std::vector<TrayItem> Meetings::menu_items() {
    std::weak_ptr<bool> alive = alive_;
    return {{"Meetings", [this, alive] {
                 deps_.ui_call([this, alive] {
                     auto a = alive.lock();
                     if (!a || !*a) return;
                     // Looked up when the entry is chosen, so show_page may be set after the menu
                     // was built.
                     if (show_page)
                         show_page();
                     else
                         open_library();
                 });
             }}};
}

void Meetings::on_call_start(const std::string& app, long gen) {
    if (gen != detector_gen_) return;
    std::vector<std::shared_ptr<LiveWindow>> all;
    std::shared_ptr<LiveWindow> current;
    {
        std::lock_guard<std::mutex> g(lock_);
        current = window_.window;
        all.push_back(current);
        for (auto& f : finishing_) all.push_back(f.window);
    }
    bool open = false;
    // Windows still writing notes count as well, so no prompt is raised over them.
    for (auto& w : all) open = open || running(w);
    if (open) {
        // The call came back before the countdown ran out.
        if (current && auto_app_ == app && current->state() == "live") current->cancel_end();
        return;
    }
    // An empty ready function counts as ready.
    if (deps_.ready && !deps_.ready()) return;
    close_prompt();
    std::weak_ptr<bool> alive = alive_;
    prompt_ = deps_.make_prompt(app, [this, alive](const std::string& a) {
        auto ok = alive.lock();
        if (ok && *ok) start_detected(a);
    });
}

void Meetings::on_call_end(const std::string& app, long gen) {
    if (gen != detector_gen_) return;
    close_prompt();
    std::shared_ptr<LiveWindow> current;
    {
        std::lock_guard<std::mutex> g(lock_);
        current = window_.window;
    }
    // auto_app_ is kept during the countdown so that a returning call can match it and cancel.
    // Choosing to keep the meeting clears it, and later events of that app leave the window alone.
    if (current && current->state() == "live" && auto_app_ == app) {
        std::weak_ptr<bool> alive = alive_;
        current->end_soon("The " + app + " call ended.", [this, alive] {
            auto a = alive.lock();
            if (a && *a) auto_app_.reset();
        });
    } else if (auto_app_ == app) {
        auto_app_.reset();
    }
}

void Meetings::start_detected(const std::string& app) {
    // Needed even though open_new sets it too: when a starting or live window is merely raised,
    // open_new returns before that point, and this line ties the window to the call.
    auto_app_ = app;
    open_new(app);
}

void Meetings::close_prompt() {
    // The QPointer turns null by itself if Qt has already deleted the prompt.
    if (prompt_) prompt_->close();
    prompt_ = nullptr;
}

}  // namespace ambrel
