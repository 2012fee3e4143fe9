// The window of one live meeting. Creating it starts the meeting: the session and the capture are
// made through the makers handed in, the capture's chunks go to the session, and the start runs on
// a worker thread. Every wait on the network or a device happens off the window thread and comes
// back through `ui_call`; what comes back for a window that is gone is dropped.
//
// For a test or a screenshot: hand in fake makers (tests/meeting_windows/fake_meeting.h) and a
// LiveTime whose `later` the caller drives.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "meeting_windows/live_parts.h"

class QFrame;
class QLabel;
class QMenu;
class QHBoxLayout;
class QVBoxLayout;

namespace ambrel {
class Settings;
}

namespace ambrel::meetings {

class AskView;
class Avatars;
class Button;
class CardBody;
class MicPill;
class NotesView;
class StatusPill;
class TranscriptView;

inline constexpr const char* NOISE_KEY = "meeting_noise_filter";
inline constexpr int ENDING_SECS = 15;
inline constexpr double QUIET_END = 600;
inline constexpr double QUIET_END_MUTED = 1800;
inline constexpr int TICK_MS = 500;
inline constexpr double AFTER_WAIT = 30;   // seconds to wait for the previous meeting to finish
inline constexpr double AFTER_GRACE = 45;  // seconds of grace for the new one after that
inline constexpr double FINAL_STOP_WAIT = 3;
inline constexpr int COPIED_MS = 1200;

inline constexpr const char* WINDOW_TITLE = "Ambrel meeting";
inline constexpr const char* STARTING = "Starting…";
inline constexpr const char* RECORDING = "Recording";
inline constexpr const char* PAUSED = "Paused";
inline constexpr const char* WRITING_NOTES = "Writing the final notes…";
inline constexpr const char* ENDED_SAVED = "Ended · saved to your meetings";
inline constexpr const char* CANT_START = "Couldn't start the meeting.";
inline constexpr const char* CANT_OPEN_MIC = "Couldn't open the microphone.";
inline constexpr const char* NOT_STARTED_YET = "The meeting hasn't started yet.";
inline constexpr const char* RENAME_FAILED = "Couldn't rename that speaker. Try again.";
inline constexpr const char* QUIET_WHY = "Nobody has spoken for 10 minutes.";
inline constexpr const char* QUIET_MUTED_WHY = "Your mic is muted and nothing has been heard for 30 minutes.";
inline constexpr const char* LIVE_TRANSCRIPT_EMPTY =
    "The conversation appears here as people talk. Double-click a name to rename someone.";
inline constexpr const char* NOTES_UPDATES = "Updates about once a minute";
inline constexpr const char* FINAL_NOTES = "Final notes";

struct MeetingWindowDeps {
    std::function<void(std::function<void()>)> ui_call;  // required
    std::string app;                                     // the call program, or ""
    std::function<void(QWidget* window)> on_closed;      // when the window is destroyed
    CaptureMaker make_capture;                           // required
    MeetingMaker make_meeting;                           // required
    bool show = true;
    std::function<bool()> dictating;
    std::function<void(const std::string& id)> on_library;  // "Open in library"; none when empty
    std::function<bool()> after;      // the previous meeting's `done`, when it was still finishing
    std::function<bool()> quiet_end;  // true while this meeting may end by itself after a quiet
    Settings* settings = nullptr;
    std::function<void()> save_settings;  // throws on failure; settings->save() when empty
    // The desktop, replaceable by a test.
    std::function<void(const std::string& text)> copy_text;  // throws when the clipboard refused
    std::function<std::string(QWidget* parent, const std::string& current, const std::string& who)> ask_name;
    std::function<bool(QWidget* parent, const std::string& title, const std::string& text)> confirm;
    LiveTime time;  // the wall clock and Qt timers when empty
};

class MeetingWindow : public QWidget {
  public:
    explicit MeetingWindow(MeetingWindowDeps deps);
    ~MeetingWindow() override;
    MeetingWindow(const MeetingWindow&) = delete;
    MeetingWindow& operator=(const MeetingWindow&) = delete;

    std::string state() const;
    bool live() const { return state() == "live"; }
    bool ended() const { return state() == "ended"; }
    bool closing() const { return closing_; }
    const std::string& app() const { return app_; }
    std::string meeting_id() const;
    // The state, readable from any thread for as long as the callable is kept (the window may be gone).
    std::function<std::string()> state_probe() const;
    // The session's `done`, for the next window to wait on; empty when it never started streaming.
    std::function<bool()> done_flag() const;

    void stop();
    void end_soon(const std::string& why, int secs = ENDING_SECS, std::function<void()> on_keep = {});
    void cancel_end();
    void keep_going();
    bool ending() const { return pending_.has_value(); }
    void toggle_mic();
    void set_noise_filter(bool on);
    void toggle_pause();
    bool paused() const { return pause_started_.has_value(); }
    std::string transcript_text() const;
    void swap(const std::string& a, const std::string& b);
    void reset_layout();
    // Brings the window up and to the front.
    void bring_up();

    // The parts, for tests and screenshots.
    StatusPill* pill() const { return pill_; }
    MicPill* mic() const { return mic_; }
    Button* end_button() const { return end_; }
    Button* pause_button() const { return pause_; }
    Button* library_button() const { return library_; }
    Button* layout_button() const { return layout_; }
    Button* keep_button() const { return keep_; }
    Button* copy_transcript_button() const { return copy_transcript_; }
    Button* copy_notes_button() const { return copy_notes_; }
    QLabel* notice() const { return notice_; }
    QFrame* ending_bar() const { return ending_bar_; }
    std::string ending_text() const;
    QLabel* notes_label() const { return notes_label_; }
    QWidget* live_tag() const { return live_tag_; }
    CardBody* body() const { return body_; }
    TranscriptView* transcript() const { return transcript_; }
    NotesView* notes() const { return notes_; }
    AskView* advisor() const { return ask_; }
    Avatars* people() const { return avatars_; }
    QMenu* mic_menu();  // a new microphone menu; the caller shows it
    // A double-click on a speaker's name: asks for the new name, then renames on a worker thread.
    void rename_speaker(const std::string& who, const std::string& current, std::optional<long long> line);

  protected:
    void closeEvent(QCloseEvent* e) override;

  private:
    struct Shared {
        mutable std::mutex lock;
        std::string state = "starting";
    };
    struct Pending {
        std::string why;
        std::function<void()> on_keep;
    };

    void build_header(QWidget* header);
    void build_cards();
    void later(int ms, std::function<void()> fn);
    void post(std::function<void(MeetingWindow&)> fn);  // from any thread onto the window thread
    double now() const;

    void start_thread();
    void wind_down_async(double wait, const char* name);
    void handle(const Json& event);
    void on_status(const Json& event);
    void on_ended(const Json& event);
    void show_start_failure(const std::string& message);
    void recording_over();  // the timer, Pause and the mic pill go
    void become_close_button();
    void show_people();
    void tick();
    void countdown(int gen, int left);
    void ask(const std::string& question);
    void copy(Button* button, const std::string& text);
    void show_notice(const std::string& text);
    void space_under();  // room above the cards only while the notice or the ending bar shows

    MeetingWindowDeps deps_;
    std::string app_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::shared_ptr<LiveMeeting> meeting_;
    std::shared_ptr<LiveCapture> capture_;
    bool closing_ = false;
    double t0_ = 0;
    double paused_for_ = 0;
    std::optional<double> pause_started_;
    std::pair<std::string, std::string> connection_;  // (text, colour) shown again after a pause
    double last_heard_ = 0;
    std::optional<Pending> pending_;
    int generation_ = 0;

    StatusPill* pill_ = nullptr;
    MicPill* mic_ = nullptr;
    QLabel* app_label_ = nullptr;
    Button* layout_ = nullptr;
    Button* pause_ = nullptr;
    Button* end_ = nullptr;
    Button* library_ = nullptr;
    QHBoxLayout* buttons_ = nullptr;
    QVBoxLayout* under_ = nullptr;
    QLabel* notice_ = nullptr;
    QFrame* ending_bar_ = nullptr;
    QLabel* ending_label_ = nullptr;
    Button* keep_ = nullptr;
    CardBody* body_ = nullptr;
    Button* copy_transcript_ = nullptr;
    Button* copy_notes_ = nullptr;
    QLabel* notes_label_ = nullptr;
    QWidget* live_tag_ = nullptr;
    TranscriptView* transcript_ = nullptr;
    NotesView* notes_ = nullptr;
    AskView* ask_ = nullptr;
    Avatars* avatars_ = nullptr;
};

}  // namespace ambrel::meetings
