// The meeting session with the server: the HTTP operations of the library and the live meeting
// (start, a bounded backlog of audio chunks streamed over the live socket, reconnects, the end).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
#include "meetings/live_socket.h"
#include "meetings/meeting_events.h"
#include "server/cloud.h"

namespace ambrel::meetings {

inline constexpr std::size_t BACKLOG = 1200;  // chunks: 120 s of audio
inline constexpr std::array<double, 5> RETRY = {1, 2, 4, 8, 15};
inline constexpr std::size_t CHUNK_BYTES = 6400;  // 1,600 stereo frames of 16-bit samples

inline constexpr double START_TIMEOUT = 15;
inline constexpr double LIST_TIMEOUT = 20;
inline constexpr double READ_TIMEOUT = 20;
inline constexpr double ASK_TIMEOUT = 45;
inline constexpr double RENAME_TIMEOUT = 15;
inline constexpr double TITLE_TIMEOUT = 15;
inline constexpr double END_TIMEOUT = 60;
inline constexpr double DELETE_TIMEOUT = 20;
inline constexpr double EXPORT_TIMEOUT = 60;
inline constexpr double HANDSHAKE_SECS = 10;
inline constexpr double READY_WAIT = 10;
inline constexpr double READY_POLL = 0.05;
inline constexpr double TAKE_WAIT = 0.2;
inline constexpr double KEEPALIVE_SECS = 5;
inline constexpr double CONTROL_SEND = 10;
inline constexpr double CHUNK_SEND = 15;
inline constexpr double STOP_SEND = 5;
inline constexpr double CLOSE_WAIT = 20;
inline constexpr double SLEEP_STEP = 0.1;
inline constexpr double STOPPING_WAIT = 0.5;
inline constexpr double STOP_WAIT = 25;
inline constexpr std::size_t FRAME_BYTES = 4;  // one stereo frame: two 16-bit samples
// The live socket's query that asks the server to say how much audio it has stored; a server
// that does not know it ignores it, and the stream goes on unacknowledged as before.
inline constexpr const char* ACK_QUERY = "?ack=1";

inline constexpr const char* SIGN_IN_FIRST = "Sign in to Ambrel first.";
inline constexpr const char* CANT_REACH = "Can't reach the Ambrel server. Check the internet connection.";
inline constexpr const char* UNREADABLE = "The server's answer could not be read.";
inline constexpr const char* PROBLEM = "Problem on the server.";

// A failure whose message is the sentence for the person.
class MeetingError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the meeting client needs from the rest of the program, as plain callables.
struct MeetingLink {
    // One request through the HTTP frame; nothing when no answer came (or no token is held).
    std::function<std::optional<HttpAnswer>(const std::string& method, const std::string& path,
                                            double timeout, const RequestArgs& args)>
        request;
    std::function<std::string()> token;
    std::function<std::string()> base;  // the server's base address
    std::function<bool()> using_store;  // the network-trust fallback is active
    std::function<Verify(bool store)> verify;
    std::function<std::string(const NetError&)> reason;  // the sentence for a failed connection
    SocketMaker socket = beast_socket;
};

MeetingLink link_of(Cloud& cloud, Account& account, NetTrust& trust);

// Wall-clock seconds and a sleep; a test gives a clock of its own.
struct MeetingClock {
    std::function<double()> now;
    std::function<void(double)> sleep;
};
MeetingClock wall_clock();

// "https://" becomes "wss://", "http://" becomes "ws://", then the live path.
std::string socket_url(const std::string& base, const std::string& id);

// The meeting id made safe for a path: anything but letters, digits, '-', '_' and '.' escaped.
std::string id_path(const std::string& id);

std::vector<Json> list_meetings(const MeetingLink& link, const std::string& q = "",
                                const std::optional<std::string>& live = std::nullopt);
Json read_meeting(const MeetingLink& link, const std::string& id);
// (answer, nothing) or (nothing, sentence); never throws for network or server trouble.
std::pair<std::optional<std::string>, std::optional<std::string>> ask_meeting(const MeetingLink& link,
                                                                              const std::string& id,
                                                                              const std::string& question);
Json rename_speaker(const MeetingLink& link, const std::string& id, const std::string& who,
                    const std::string& name, std::optional<long long> line = std::nullopt);
std::string end_meeting(const MeetingLink& link, const std::string& id);
std::string retitle(const MeetingLink& link, const std::string& id, const std::string& title);
void delete_meeting(const MeetingLink& link, const std::string& id);
// Writes the server's file to `path` (to a temporary name first, so a failure leaves no half file).
std::string export_meeting(const MeetingLink& link, const std::string& id, const std::string& format,
                           const std::string& path);

// First in, first out, at most BACKLOG chunks; a full backlog gives up its oldest.
class Backlog {
  public:
    explicit Backlog(std::size_t cap = BACKLOG) : cap_(cap) {}
    void push(std::string chunk);
    // A chunk whose send failed goes back to the front (dropped, and counted, when full).
    void put_front(std::string chunk);
    std::optional<std::string> take(double wait_secs);
    std::size_t size() const;
    std::size_t dropped() const;

  private:
    std::size_t cap_;
    mutable std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::string> q_;
    std::size_t dropped_ = 0;
};

using OnEvent = std::function<void(const Json& event)>;

class Meeting {
  public:
    Meeting(MeetingLink link, OnEvent on_event, std::string app = "", MeetingClock clock = wall_clock());
    ~Meeting();
    Meeting(const Meeting&) = delete;
    Meeting& operator=(const Meeting&) = delete;

    std::string start();
    void feed(std::string chunk);
    std::string stop(double wait = STOP_WAIT);
    std::pair<std::optional<std::string>, std::optional<std::string>> ask(const std::string& question);
    std::optional<std::string> rename(const std::string& who, const std::string& name,
                                      std::optional<long long> line = std::nullopt);
    std::optional<Json> read(long long after = 0);

    std::string id() const;
    const std::string& app() const { return app_; }
    std::size_t dropped() const { return q_.dropped(); }
    // Audio frames the server said it has stored (0 from a server that does not say).
    long long stored() const { return stored_; }
    std::size_t backlog() const { return q_.size(); }
    bool done() const { return done_; }
    bool stopping() const { return stopping_; }
    // Waits (real time) for the network thread to finish; true when it has.
    bool wait_done(double secs);

    std::atomic<bool> paused{false};
    std::atomic<double> grace_until{0};

  private:
    enum class Outcome { none, stopped, final, text };
    struct Result {
        Outcome kind = Outcome::none;
        std::string text;
    };

    void run();
    Result connection(bool again);
    // Sent chunks the server has not yet said it stored, each with the frame it starts at.
    void sent(std::string chunk);
    void acknowledged(long long frames);
    // After a reconnect: the server's count, and what it lacks goes out again first.
    void resume_from(std::optional<long long> frames);
    // After a reconnect: the lines said while the socket was down.
    void catch_up();
    // A line event passed on once: one already shown (by id) is not shown again.
    void pass_line(const Json& line);
    void on_message(const std::string& text, Result& outcome, std::mutex& outcome_lock);
    void tell(const Json& event);
    void status(const std::string& text, bool ok, std::optional<bool> final = std::nullopt);
    double left(double limit) const;  // what is left while stopping, at most `limit`, at least 1 s
    bool past_deadline() const;

    MeetingLink link_;
    OnEvent on_event_;
    std::string app_;
    MeetingClock clock_;
    mutable std::mutex id_lock_;
    std::string id_;
    Backlog q_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> done_{false};
    std::atomic<double> stop_by_{1e300};
    std::atomic<bool> reached_{false};
    std::atomic<bool> ready_{false};
    std::optional<long long> ready_frames_;  // the "frames" of this connection's "ready"
    std::mutex sent_lock_;
    std::deque<std::pair<long long, std::string>> unacked_;
    bool acking_ = false;        // this connection's server says what it stored
    long long sent_frames_ = 0;  // frames handed to the socket so far, in the server's count
    std::atomic<long long> stored_{0};
    std::mutex lines_lock_;
    long long last_line_ = 0;  // the newest line id passed on
    std::set<long long> seen_lines_;
    std::mutex done_lock_;
    std::condition_variable done_cv_;
    std::thread thread_;
};

}  // namespace ambrel::meetings
