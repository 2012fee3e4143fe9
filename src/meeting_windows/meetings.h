// The one object through which the rest of the program reaches meetings: the live window (at most
// one, plus earlier ones still writing their notes), the library window, the tray entry, and the
// call detector with the prompt it raises. Detection alone records nothing; only Start does.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "meetings/meeting_client.h"

namespace ambrel {

class Settings;

// What the coordinator needs of a live meeting window. state(), meeting_id() and done() are read from
// other threads (the updater's, a worker's) and stay valid after the window itself is gone.
class LiveWindow {
  public:
    virtual ~LiveWindow() = default;
    // "starting", "live", "stopping" or "ended" ("ended" once the window is gone).
    virtual std::string state() const = 0;
    virtual std::string meeting_id() const = 0;  // "" until the server gave one
    // The client's done flag when the client has a network thread; empty otherwise. Outlives the window.
    virtual std::function<bool()> done() const = 0;
    // Window thread only.
    virtual void bring_up() = 0;
    virtual void end_soon(const std::string& why, std::function<void()> on_keep) = 0;
    virtual void cancel_end() = 0;
};

// What a new live window is made with.
struct LiveSpec {
    std::string app;                                        // the call program, or ""
    std::function<void()> on_closed;                        // the window is being destroyed
    std::function<bool()> dictating;                        // a dictation is recording
    std::function<void(const std::string& id)> on_library;  // "Open in library"
    std::function<bool()> after;                            // the previous meeting's done flag, or empty
    std::function<bool()> quiet_end;                        // may end by itself after a quiet
};
using LiveMaker = std::function<std::shared_ptr<LiveWindow>(LiveSpec spec)>;

class LibraryWindow {
  public:
    virtual ~LibraryWindow() = default;
    virtual void bring_up(const std::optional<std::string>& select) = 0;
};

struct LibrarySpec {
    std::function<void()> on_new;  // its "Start meeting" button
    std::optional<std::string> select;
    std::function<std::optional<std::string>()> live_id;
    std::function<void()> on_closed;  // the window is being destroyed
};
using LibraryMaker = std::function<std::shared_ptr<LibraryWindow>(LibrarySpec spec)>;

// A running detector: the call program held on the microphone now, and its stop.
struct CallDetector {
    std::function<std::optional<std::string>()> holding;
    std::function<void()> stop;
};
using DetectorMaker = std::function<CallDetector(std::function<void(const std::string&)> on_start,
                                                 std::function<void(const std::string&)> on_end)>;
// The real detector on the sound server's streams and the window titles, started.
CallDetector run_detector(std::function<void(const std::string&)> on_start,
                          std::function<void(const std::string&)> on_end);

using PromptMaker =
    std::function<QWidget*(const std::string& app, std::function<void(const std::string& app)> on_start)>;

struct MeetingsDeps {
    QWidget* root = nullptr;
    std::function<void(std::function<void()>)> ui_call;
    std::function<bool()> ready;      // signed in and the user id known
    std::function<bool()> dictating;  // a dictation is recording
    Settings* settings = nullptr;
    std::function<std::vector<Json>(const std::string& q, const std::optional<std::string>& live)> list;
    LiveMaker make_live;
    LibraryMaker make_library;
    DetectorMaker make_detector = run_detector;
    PromptMaker make_prompt;  // the Prompt when empty
    bool detect = true;       // start detecting when the setting allows
};

struct TrayItem {
    std::string label;
    std::function<void()> run;  // any thread
};

class Meetings {
  public:
    explicit Meetings(MeetingsDeps deps);
    ~Meetings();
    Meetings(const Meetings&) = delete;
    Meetings& operator=(const Meetings&) = delete;

    // Window thread: a new live window recording, or the starting or live one brought up.
    LiveWindow* open_new(const std::string& app = "");
    LibraryWindow* open_library(const std::optional<std::string>& select = std::nullopt);
    // Any thread.
    std::optional<std::string> live_id() const;
    bool busy() const;
    // Blocks on the network (a worker thread); throws meetings::MeetingError with the sentence.
    std::vector<Json> recent(int n = 5);
    void set_detect(bool on);
    bool detecting() const { return detecting_; }
    std::vector<TrayItem> menu_items();

    // Set by the start-up module: shows the main window's Meetings page.
    std::function<void()> show_page;

    // For tests and the screenshots.
    QWidget* prompt() const { return prompt_; }
    const std::optional<std::string>& auto_app() const { return auto_app_; }
    LiveWindow* window() const;

  private:
    void start_detector();
    void on_call_start(const std::string& app, long gen);
    void on_call_end(const std::string& app, long gen);
    void start_detected(const std::string& app);
    void closed(long serial);
    void close_prompt();

    MeetingsDeps deps_;
    struct Held {
        long serial = 0;
        std::shared_ptr<LiveWindow> window;
    };
    mutable std::mutex lock_;  // the current window and the finishing set, read by other threads
    Held window_;
    std::vector<Held> finishing_;
    long serial_ = 0;
    std::shared_ptr<LibraryWindow> library_;
    QPointer<QWidget> prompt_;
    std::optional<std::string> auto_app_;
    CallDetector detector_;
    bool detecting_ = false;
    long detector_gen_ = 0;  // a late handler of a stopped detector is dropped
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

struct AttachDeps {
    QWidget* root = nullptr;
    std::function<void(std::function<void()>)> ui_call;
    std::function<bool()> ready;      // signed in and the user id known
    std::function<bool()> dictating;  // a dictation is recording
    Settings* settings = nullptr;     // the device settings; the chosen microphone is "mic"
    meetings::MeetingLink link;
};

// The coordinator with the real windows and the real detector; throws when meetings can't be set up.
std::unique_ptr<Meetings> attach(AttachDeps deps);

}  // namespace ambrel
