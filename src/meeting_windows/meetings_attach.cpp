// The coordinator with the real windows: the live meeting window over the session client and the
// two-channel capture, and the library over the client's operations.
#include <mutex>

#include "core/settings.h"
#include "meeting_windows/library_api.h"
#include "meeting_windows/meeting_library.h"
#include "meeting_windows/meeting_window.h"
#include "meeting_windows/meetings.h"
#include "meetings/devices.h"

namespace ambrel {

namespace {

// A live window as the coordinator sees it. The window lives on the window thread and may go at any
// moment; its state is read from other threads, so the pointer is only used under the lock, and it
// is cleared from the window's destructor before anything of the window is gone.
class LiveHandle : public LiveWindow {
  public:
    void attach(meetings::MeetingWindow* w) {
        std::lock_guard<std::mutex> g(lock_);
        window_ = w;
    }
    void gone() {
        std::lock_guard<std::mutex> g(lock_);
        window_ = nullptr;
    }
    std::string state() const override {
        std::lock_guard<std::mutex> g(lock_);
        return window_ ? window_->state() : "ended";
    }
    std::string meeting_id() const override {
        std::lock_guard<std::mutex> g(lock_);
        return window_ ? window_->meeting_id() : "";
    }
    std::function<bool()> done() const override {
        std::lock_guard<std::mutex> g(lock_);
        return window_ ? window_->done_flag() : std::function<bool()>();
    }
    void bring_up() override {
        if (auto* w = on_window_thread()) w->bring_up();
    }
    void end_soon(const std::string& why, std::function<void()> on_keep) override {
        if (auto* w = on_window_thread()) w->end_soon(why, meetings::ENDING_SECS, std::move(on_keep));
    }
    void cancel_end() override {
        if (auto* w = on_window_thread()) w->cancel_end();
    }

  private:
    // Only the window thread clears the pointer, so there it stays good after the lock.
    meetings::MeetingWindow* on_window_thread() const {
        std::lock_guard<std::mutex> g(lock_);
        return window_;
    }
    mutable std::mutex lock_;
    meetings::MeetingWindow* window_ = nullptr;
};

class LibraryHandle : public LibraryWindow {
  public:
    explicit LibraryHandle(meetings::Library* w) : window_(w) {}
    void bring_up(const std::optional<std::string>& select) override {
        if (window_) window_->bring_up(select);
    }

  private:
    QPointer<meetings::Library> window_;
};

}  // namespace

std::unique_ptr<Meetings> attach(AttachDeps a) {
    if (!a.ui_call || !a.settings)
        throw std::invalid_argument("meetings need the window thread and the settings");
    MeetingsDeps d;
    d.root = a.root;
    d.ui_call = a.ui_call;
    d.ready = a.ready;
    d.dictating = a.dictating;
    d.settings = a.settings;
    meetings::MeetingLink link = a.link;
    d.list = [link](const std::string& q, const std::optional<std::string>& live) {
        return meetings::list_meetings(link, q, live);
    };
    Settings* settings = a.settings;
    auto ui_call = a.ui_call;
    d.make_live = [link, settings, ui_call](LiveSpec spec) -> std::shared_ptr<LiveWindow> {
        auto handle = std::make_shared<LiveHandle>();
        meetings::MeetingWindowDeps w;
        w.ui_call = ui_call;
        w.app = spec.app;
        std::weak_ptr<LiveHandle> weak = handle;
        w.on_closed = [weak, closed = spec.on_closed](QWidget*) {
            if (auto h = weak.lock()) h->gone();
            if (closed) closed();
        };
        w.make_capture = meetings::capture_maker(meetings::open_mic(settings->get_string("mic")),
                                                 meetings::open_loopback());
        w.make_meeting = meetings::meeting_maker(link);
        w.dictating = spec.dictating;
        w.on_library = spec.on_library;
        w.after = spec.after;
        w.quiet_end = spec.quiet_end;
        w.settings = settings;
        // Owned by Qt from here: it deletes itself when closed.
        handle->attach(new meetings::MeetingWindow(std::move(w)));
        return handle;
    };
    d.make_library = [link, ui_call](LibrarySpec spec) -> std::shared_ptr<LibraryWindow> {
        meetings::LibraryDeps l;
        l.ui_call = ui_call;
        l.api = meetings::library_api(link);
        l.live_id = spec.live_id;
        l.on_new = spec.on_new;
        l.on_closed = spec.on_closed;
        return std::make_shared<LibraryHandle>(new meetings::Library(std::move(l), spec.select));
    };
    return std::make_unique<Meetings>(std::move(d));
}

}  // namespace ambrel
