/*
 * Puts the real meeting session and the real two-sided capture behind the live window's
 * interfaces, and starts its background threads. The two makers return functions that build a
 * fresh object per call, while the adapters mostly pass each call straight on. What they add is
 * small: a clock for grace periods, a remembered noise filter setting, and a done() that also
 * covers a meeting without an id.
 */
#include "meeting_windows/live_parts.h"

#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "platform/thread_name.h"

namespace ambrel::meetings {

namespace {

class RealMeeting final : public LiveMeeting {
  public:
    RealMeeting(meetings::MeetingLink link, meetings::OnEvent on_event, const std::string& app)
        : clock_(meetings::wall_clock()), m_(std::move(link), std::move(on_event), app, clock_) {}
    std::string start() override { return m_.start(); }
    void feed(std::string chunk) override { m_.feed(std::move(chunk)); }
    std::string stop(double wait) override { return m_.stop(wait); }
    std::pair<std::optional<std::string>, std::optional<std::string>> ask(const std::string& q) override {
        return m_.ask(q);
    }
    std::optional<std::string> rename(const std::string& who, const std::string& name,
                                      std::optional<long long> line) override {
        return m_.rename(who, name, line);
    }
    std::optional<Json> read() override { return m_.read(0); }
    std::string id() const override { return m_.id(); }
    // Without an id there is nothing on the server to wait for, so a meeting that never started
    // counts as done.
    bool done() const override { return m_.id().empty() || m_.done(); }
    void set_paused(bool on) override { m_.paused = on; }
    bool paused() const override { return m_.paused; }
    // Turns a duration into a moment on the meeting's clock: at 1000 seconds, a grace of 30 ends
    // at 1030. A second call replaces the first and does not add to it.
    void give_grace(double secs) override { m_.grace_until = clock_.now() + secs; }

  private:
    // Must stay declared before m_: members are built in this order, and m_ is constructed from
    // the clock.
    meetings::MeetingClock clock_;
    meetings::Meeting m_;
};

class RealCapture final : public LiveCapture {
  public:
    RealCapture(std::function<void(std::string)> on_chunk, std::function<void(const std::string&)> on_problem,
                meetings::Opener mic, meetings::Opener loopback, std::function<bool()> dictating, bool filter)
        : c_(std::move(on_chunk), std::move(on_problem), std::move(mic), std::move(loopback),
             std::move(dictating), filter) {}
    void start() override { c_.start(); }
    void stop() override { c_.stop(); }
    void set_paused(bool on) override { c_.set_paused(on); }
    void set_mic_on(bool on) override { c_.set_mic_on(on); }
    void set_noise_filter(bool on) override {
        c_.set_noise_filter(on);
        // Remembered here because noise_filter() answers from this copy, not from the capture.
        filter_ = on;
    }
    bool paused() const override { return c_.paused(); }
    bool mic_on() const override { return c_.mic_on(); }
    bool noise_filter() const override { return filter_; }
    float level_left() const override { return c_.level().first; }

  private:
    meetings::Capture c_;
    std::atomic<bool> filter_{true};
};

}  // namespace

MeetingMaker meeting_maker(meetings::MeetingLink link) {
    // The link is captured by value and copied for each meeting, so the maker can be called again
    // after the caller's own link is gone.
    return [link](meetings::OnEvent on_event, const std::string& app) -> std::unique_ptr<LiveMeeting> {
        return std::make_unique<RealMeeting>(link, std::move(on_event), app);
    };
}

CaptureMaker capture_maker(meetings::Opener open_mic, meetings::Opener open_loopback) {
    return [open_mic, open_loopback](
               std::function<void(std::string)> on_chunk, std::function<void(const std::string&)> on_problem,
               std::function<bool()> dictating, bool filter) -> std::unique_ptr<LiveCapture> {
        auto c = std::make_unique<RealCapture>(std::move(on_chunk), std::move(on_problem), open_mic,
                                               open_loopback, std::move(dictating), filter);
        // filter_ starts as true whatever the constructor was given. Without this call, a capture
        // made with the filter off would still report it as on.
        c->set_noise_filter(filter);
        return c;
    };
}

// The name is kept as a bare pointer and read on the new thread, also after fn has failed, so pass
// a string literal or other text that outlives the thread.
void live_worker(const char* name, std::function<void()> fn) {
    std::thread([name, fn = std::move(fn)] {
        set_thread_name(name);
        // An exception that left the thread function would end the whole program, so every failure
        // stops here and becomes one log line.
        try {
            fn();
        } catch (...) {
            log(std::string(name) + " failed:", cut(describe_current_exception(), 160));
        }
    }).detach();
}

}  // namespace ambrel::meetings
