// What the live meeting window drives, seen through small interfaces so that a test (or a
// screenshot) can hand in fakes: the session with the server, the two-channel capture, and time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/json.h"
#include "meetings/meeting_audio.h"
#include "meetings/meeting_client.h"

namespace ambrel::meetings {

// The meeting on the server (a `meetings::Meeting` in the program).
class LiveMeeting {
  public:
    virtual ~LiveMeeting() = default;
    // The id; throws with the sentence for the person. Called on a worker thread.
    virtual std::string start() = 0;
    virtual void feed(std::string chunk) = 0;
    // Sends the rest, ends the meeting on the server and emits "ended"; the final notes.
    virtual std::string stop(double wait) = 0;
    virtual std::pair<std::optional<std::string>, std::optional<std::string>> ask(
        const std::string& question) = 0;
    virtual std::optional<std::string> rename(const std::string& who, const std::string& name,
                                              std::optional<long long> line) = 0;
    virtual std::optional<Json> read() = 0;
    virtual std::string id() const = 0;
    // The network thread has finished (true at once when it never ran).
    virtual bool done() const = 0;
    virtual void set_paused(bool on) = 0;
    virtual bool paused() const = 0;
    // A refusal beginning "Another meeting" counts as passing trouble for `secs` from now.
    virtual void give_grace(double secs) = 0;
};

// Both sides of the call (a `meetings::Capture` in the program).
class LiveCapture {
  public:
    virtual ~LiveCapture() = default;
    virtual void start() = 0;  // throws with the sentence for the person
    virtual void stop() = 0;
    virtual void set_paused(bool on) = 0;
    virtual void set_mic_on(bool on) = 0;
    virtual void set_noise_filter(bool on) = 0;
    virtual bool paused() const = 0;
    virtual bool mic_on() const = 0;
    virtual bool noise_filter() const = 0;
    virtual float level_left() const = 0;  // peak of the last chunk's left side
};

using MeetingMaker =
    std::function<std::unique_ptr<LiveMeeting>(meetings::OnEvent on_event, const std::string& app)>;
using CaptureMaker =
    std::function<std::unique_ptr<LiveCapture>(std::function<void(std::string chunk)> on_chunk,
                                               std::function<void(const std::string& sentence)> on_problem,
                                               std::function<bool()> dictating, bool noise_filter)>;

// The real ones.
MeetingMaker meeting_maker(meetings::MeetingLink link);
CaptureMaker capture_maker(meetings::Opener open_mic, meetings::Opener open_loopback);

// Wall-clock seconds and one-shot timers on the window thread; a test drives both itself.
struct LiveTime {
    std::function<double()> now;
    std::function<void(int ms, std::function<void()> fn)> later;
};

// Runs `fn` on a named background thread that is never joined (its captures keep what it uses alive).
void live_worker(const char* name, std::function<void()> fn);

}  // namespace ambrel::meetings
