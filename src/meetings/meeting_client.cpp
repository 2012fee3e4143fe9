#include "meetings/meeting_client.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/json_read.h"
#include "core/log.h"
#include "core/text.h"
#include "meetings/meeting_render.h"
#include "platform/thread_name.h"
#include "server/contract.h"

namespace ambrel::meetings {

namespace fs = std::filesystem;

namespace {

double steady() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Every answer and socket message goes through the bounded reader: a deep text is unreadable, never a crash.
Json parse_object(const std::string& text) {
    auto j = try_read_json(text);
    return j && j->is_object() ? std::move(*j) : Json(Json::value_t::discarded);
}

// The sentence for a request that got no answer.
std::string no_answer(const MeetingLink& link) {
    return link.token && link.token().empty() ? SIGN_IN_FIRST : CANT_REACH;
}

// The answer of a request that must be 200, else the sentence as a failure.
HttpAnswer must(const MeetingLink& link, const std::string& method, const std::string& path, double timeout,
                const RequestArgs& args = {}) {
    auto a = link.request(method, path, timeout, args);
    if (!a) throw MeetingError(no_answer(link));
    if (a->status != contract::OK) throw MeetingError(Cloud::_detail(*a));
    return *a;
}

Json must_json(const MeetingLink& link, const std::string& method, const std::string& path, double timeout,
               const RequestArgs& args = {}) {
    Json j = parse_object(must(link, method, path, timeout, args).body);
    if (!j.is_object()) throw MeetingError(UNREADABLE);
    return j;
}

std::string text_at(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string meeting_path(const std::string& id, const std::string& tail = "") {
    return std::string(contract::MEETING) + "/" + id_path(id) + tail;
}

std::string temp_name(const fs::path& path) {
    std::random_device rd;
    return path.string() + strf(".part-%08x", rd());
}

}  // namespace

MeetingLink link_of(Cloud& cloud, Account& account, NetTrust& trust) {
    MeetingLink l;
    l.request = [&cloud](const std::string& method, const std::string& path, double timeout,
                         const RequestArgs& args) {
        return cloud.request(method, path, timeout, std::nullopt, args);
    };
    l.token = [&account] { return account.token(); };
    l.base = [&cloud] { return cloud.server(); };
    l.using_store = [&trust] { return trust.using_store(); };
    l.verify = [&trust](bool store) {
        if (store) trust.store_context();
        return trust.verify_kw(store);
    };
    l.reason = [&cloud, &trust](const NetError& e) { return trust.reason(e, cloud.host()); };
    return l;
}

MeetingClock wall_clock() {
    return MeetingClock{
        [] {
            return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        },
        [](double secs) { std::this_thread::sleep_for(std::chrono::duration<double>(secs)); }};
}

std::string socket_url(const std::string& base, const std::string& id) {
    std::string b = base;
    if (auto at = b.find("https://"); at != std::string::npos) {
        b.replace(at, 8, "wss://");
    } else if (auto at2 = b.find("http://"); at2 != std::string::npos) {
        b.replace(at2, 7, "ws://");
    }
    return b + meeting_path(id, contract::MEETING_LIVE_SUFFIX);
}

std::string id_path(const std::string& id) {
    std::string out;
    for (unsigned char c : id) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.';
        out += plain ? std::string(1, static_cast<char>(c)) : strf("%%%02X", c);
    }
    if (out == "." || out == "..") out = out == "." ? "%2E" : "%2E%2E";
    return out;
}

std::vector<Json> list_meetings(const MeetingLink& link, const std::string& q,
                                const std::optional<std::string>& live) {
    Json j;
    if (!trim(q).empty()) {
        RequestArgs a;
        a.json = Json{{"q", q}};
        j = must_json(link, contract::POST, std::string(contract::MEETINGS) + "/search", LIST_TIMEOUT, a);
    } else {
        RequestArgs a;
        if (live && !live->empty()) a.query.emplace_back("live", *live);
        j = must_json(link, contract::GET, contract::MEETINGS, LIST_TIMEOUT, a);
    }
    std::vector<Json> out;
    auto it = j.find("meetings");
    if (it != j.end() && it->is_array())
        for (auto& m : *it)
            if (m.is_object()) out.push_back(m);
    return out;
}

Json read_meeting(const MeetingLink& link, const std::string& id) {
    return clean_record(must_json(link, contract::GET, meeting_path(id), READ_TIMEOUT));
}

std::pair<std::optional<std::string>, std::optional<std::string>> ask_meeting(const MeetingLink& link,
                                                                              const std::string& id,
                                                                              const std::string& question) {
    RequestArgs a;
    a.json = Json{{"question", question}};
    std::optional<HttpAnswer> r;
    try {
        r = link.request(contract::POST, meeting_path(id, "/ask"), ASK_TIMEOUT, a);
    } catch (const std::exception& e) {
        log("meeting ask failed:", cut(describe_exception(e), 120));
        return {std::nullopt, std::string(CANT_REACH)};
    }
    if (!r) return {std::nullopt, no_answer(link)};
    if (r->status != contract::OK) return {std::nullopt, Cloud::_detail(*r)};
    Json j = parse_object(r->body);
    if (!j.is_object()) return {std::string(), std::nullopt};
    return {text_at(j, "answer"), std::nullopt};
}

Json rename_speaker(const MeetingLink& link, const std::string& id, const std::string& who,
                    const std::string& name, std::optional<long long> line) {
    RequestArgs a;
    a.json = Json{{"who", who}, {"name", name}};
    if (line) (*a.json)["line"] = *line;
    return must_json(link, contract::POST, meeting_path(id, "/speaker"), RENAME_TIMEOUT, a);
}

std::string end_meeting(const MeetingLink& link, const std::string& id) {
    return text_at(must_json(link, contract::POST, meeting_path(id, "/end"), END_TIMEOUT), "notes");
}

std::string retitle(const MeetingLink& link, const std::string& id, const std::string& title) {
    RequestArgs a;
    a.json = Json{{"title", title}};
    return text_at(must_json(link, contract::POST, meeting_path(id, "/title"), TITLE_TIMEOUT, a), "title");
}

void delete_meeting(const MeetingLink& link, const std::string& id) {
    must(link, contract::DELETE_, meeting_path(id), DELETE_TIMEOUT);
}

std::string export_meeting(const MeetingLink& link, const std::string& id, const std::string& format,
                           const std::string& path) {
    if (format != "docx" && format != "pdf") throw MeetingError("Choose Word or PDF.");
    RequestArgs a;
    a.query = {{"format", format}, {"tz", std::to_string(tz_minutes())}};
    HttpAnswer r = must(link, contract::GET, meeting_path(id, "/export"), EXPORT_TIMEOUT, a);
    fs::path target(path);
    std::string tmp = temp_name(target);
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (out) out.write(r.body.data(), static_cast<std::streamsize>(r.body.size()));
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(tmp, ec);
            log("meeting " + id + ": export not written:", path);
            throw MeetingError("Couldn't save the file there. Choose another folder.");
        }
    }
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) {
        fs::remove(tmp, ec);
        log("meeting " + id + ": export not written:", path);
        throw MeetingError("Couldn't save the file there. Choose another folder.");
    }
    log("meeting " + id + ": exported as " + format);
    return path;
}

// The backlog.

void Backlog::push(std::string chunk) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (q_.size() >= cap_) {
            q_.pop_front();
            ++dropped_;
        }
        q_.push_back(std::move(chunk));
    }
    ready_.notify_one();
}

void Backlog::put_front(std::string chunk) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (q_.size() >= cap_) {
            ++dropped_;  // it is the oldest of all
            return;
        }
        q_.push_front(std::move(chunk));
    }
    ready_.notify_one();
}

std::optional<std::string> Backlog::take(double wait_secs) {
    std::unique_lock<std::mutex> g(lock_);
    if (!ready_.wait_for(g, std::chrono::duration<double>(wait_secs), [this] { return !q_.empty(); }))
        return std::nullopt;
    std::string c = std::move(q_.front());
    q_.pop_front();
    return c;
}

std::size_t Backlog::size() const {
    std::lock_guard<std::mutex> g(lock_);
    return q_.size();
}

std::size_t Backlog::dropped() const {
    std::lock_guard<std::mutex> g(lock_);
    return dropped_;
}

// The meeting.

Meeting::Meeting(MeetingLink link, OnEvent on_event, std::string app, MeetingClock clock)
    : link_(std::move(link)),
      on_event_(std::move(on_event)),
      app_(std::move(app)),
      clock_(std::move(clock)) {}

Meeting::~Meeting() {
    stop_by_ = clock_.now();
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

std::string Meeting::id() const {
    std::lock_guard<std::mutex> g(id_lock_);
    return id_;
}

std::string Meeting::start() {
    if (link_.token().empty()) throw MeetingError(SIGN_IN_FIRST);
    RequestArgs a;
    a.json = Json{{"app", app_}};
    auto r = link_.request(contract::POST, std::string(contract::MEETING) + "/start", START_TIMEOUT, a);
    if (!r) throw MeetingError(no_answer(link_));
    if (r->status != contract::OK) throw MeetingError(Cloud::_detail(*r));
    Json j = parse_object(r->body);
    std::string id;
    if (j.is_object() && j.contains("id"))
        id = j["id"].is_string() ? j["id"].get<std::string>() : j["id"].dump();
    if (id.empty()) throw MeetingError(UNREADABLE);
    {
        std::lock_guard<std::mutex> g(id_lock_);
        id_ = id;
    }
    log("meeting " + id + ": started" + (app_.empty() ? "" : " (" + app_ + ")"));
    thread_ = std::thread([this] {
        set_thread_name("meeting-net");
        run();
    });
    return id;
}

void Meeting::feed(std::string chunk) {
    if (stopping_) return;
    q_.push(std::move(chunk));
}

bool Meeting::wait_done(double secs) {
    std::unique_lock<std::mutex> g(done_lock_);
    return done_cv_.wait_for(g, std::chrono::duration<double>(secs), [this] { return done_.load(); });
}

std::string Meeting::stop(double wait) {
    stop_by_ = clock_.now() + wait;
    stopping_ = true;
    std::string id = this->id();
    std::string notes;
    if (!id.empty()) {
        wait_done(wait + 1);
        try {
            auto r = link_.request(contract::POST, meeting_path(id, "/end"), END_TIMEOUT, {});
            if (r && r->status == contract::OK) {
                Json j = parse_object(r->body);
                if (j.is_object()) notes = text_at(j, "notes");
            }
        } catch (const std::exception& e) {
            log("meeting " + id + ": end failed:", cut(describe_exception(e), 120));
        }
        std::size_t n = dropped();
        log("meeting " + id + ": ended" + (n > 0 ? strf(", %zu chunks dropped while offline", n) : ""));
    }
    tell(Json{{"type", "ended"}, {"notes", notes}});
    return notes;
}

std::pair<std::optional<std::string>, std::optional<std::string>> Meeting::ask(const std::string& question) {
    return ask_meeting(link_, id(), question);
}

std::optional<std::string> Meeting::rename(const std::string& who, const std::string& name,
                                           std::optional<long long> line) {
    RequestArgs a;
    a.json = Json{{"who", who}, {"name", name}};
    if (line) (*a.json)["line"] = *line;
    auto r = link_.request(contract::POST, meeting_path(id(), "/speaker"), RENAME_TIMEOUT, a);
    if (!r || r->status != contract::OK) return std::nullopt;
    Json j = parse_object(r->body);
    if (j.is_object() && j.contains("who") && j["who"].is_string()) return j["who"].get<std::string>();
    return who;
}

std::optional<Json> Meeting::read(long long after) {
    RequestArgs a;
    a.query.emplace_back("after", std::to_string(after));
    auto r = link_.request(contract::GET, meeting_path(id()), READ_TIMEOUT, a);
    if (!r || r->status != contract::OK) return std::nullopt;
    Json j = parse_object(r->body);
    if (!j.is_object()) return std::nullopt;
    return clean_record(std::move(j));
}

void Meeting::tell(const Json& event) {
    if (!on_event_) return;
    try {
        on_event_(event);
    } catch (const std::exception& e) {
        log("meeting event handler failed:", cut(describe_exception(e), 120));
    } catch (...) {
        log("meeting event handler failed:", "unknown");
    }
}

void Meeting::status(const std::string& text, bool ok, std::optional<bool> final) {
    Json e{{"type", "status"}, {"text", text}, {"ok", ok}};
    if (final) e["final"] = *final;
    tell(e);
}

bool Meeting::past_deadline() const {
    return stopping_ && clock_.now() >= stop_by_;
}

double Meeting::left(double limit) const {
    if (!stopping_) return limit;
    return std::max(1.0, std::min(limit, stop_by_ - clock_.now()));
}

void Meeting::run() {
    std::string id = this->id();
    int tries = 0;
    int attempts = 0;
    try {
        for (;;) {
            status(tries == 0 ? "Connecting..." : "Reconnecting...", false);
            reached_ = false;
            ready_ = false;
            {
                std::lock_guard<std::mutex> g(sent_lock_);
                ready_frames_.reset();
            }
            Result r;
            try {
                r = connection(attempts++ > 0);
            } catch (const std::exception& e) {
                log("meeting " + id + ": stream failed:", cut(describe_exception(e), 120));
            }
            if (r.kind == Outcome::stopped || r.kind == Outcome::final) break;
            tries = reached_ ? 1 : tries + 1;
            if (past_deadline()) {
                log(strf("meeting %s: offline at stop; %zu chunks not sent", id.c_str(), q_.size()));
                break;
            }
            double wait = RETRY[std::min<std::size_t>(static_cast<std::size_t>(tries), RETRY.size()) - 1];
            status(r.kind == Outcome::text ? r.text : "Connection lost. Reconnecting...", false);
            for (double slept = 0; slept < wait - 1e-9 && !stopping_; slept += SLEEP_STEP)
                clock_.sleep(SLEEP_STEP);
            // While stopping the wait is cut short, but not to nothing: the last tries keep a pace.
            for (double slept = 0; stopping_ && slept < std::min(wait, STOPPING_WAIT) - 1e-9;
                 slept += SLEEP_STEP)
                clock_.sleep(SLEEP_STEP);
            if (stopping_ && q_.size() == 0) break;
        }
    } catch (...) {
        log("meeting " + id + ": stream failed:", cut(describe_current_exception(), 120));
    }
    {
        std::lock_guard<std::mutex> g(done_lock_);
        done_ = true;
    }
    done_cv_.notify_all();
}

void Meeting::on_message(const std::string& text, Result& outcome, std::mutex& outcome_lock) {
    std::string id = this->id();
    Json m = parse_object(text);
    if (!m.is_object() || !m.contains("type") || !m["type"].is_string()) {
        log("meeting " + id + ": unreadable message from the server:", cut(text, 80));
        return;
    }
    std::string type = m["type"].get<std::string>();
    if (type == "ready") {
        {
            std::lock_guard<std::mutex> g(sent_lock_);
            ready_frames_ = frames_of(m);
        }
        reached_ = true;
        ready_ = true;
        status("Live", true);
        return;
    }
    if (type == "stored") {
        if (auto n = frames_of(m)) acknowledged(*n);
        return;
    }
    if (type == "line") reached_ = true;
    // A forged or damaged event never reaches a view.
    if (std::string why = event_problem(m); !why.empty()) {
        log("meeting " + id + ": skipped a \"" + type + "\" from the server with a bad \"" + why + "\"");
        return;
    }
    if (type == "line") {
        pass_line(m);
        return;
    }
    if (type == "error") {
        std::string msg =
            m.contains("message") && m["message"].is_string() ? m["message"].get<std::string>() : "";
        if (msg.empty()) msg = PROBLEM;
        log("meeting " + id + ": server said:", msg);
        bool final = !(ends_with(msg, "Reconnecting...") ||
                       (msg.rfind("Another meeting", 0) == 0 && clock_.now() < grace_until.load()));
        status(msg, false, final);
        std::lock_guard<std::mutex> g(outcome_lock);
        outcome = final ? Result{Outcome::final, ""} : Result{Outcome::text, msg};
        return;
    }
    tell(m);
}

Meeting::Result Meeting::connection(bool again) {
    std::string id = this->id();
    std::string token = link_.token();
    if (token.empty()) return {Outcome::final, ""};
    std::string url = socket_url(link_.base(), id) + ACK_QUERY;
    bool store = link_.using_store && link_.using_store() && url.rfind("wss://", 0) == 0;
    std::unique_ptr<LiveSocket> sock;
    try {
        sock = link_.socket(link_.verify ? link_.verify(store) : Verify{});
        double limit = stopping_ ? std::max(1.0, stop_by_ - clock_.now()) : HANDSHAKE_SECS;
        sock->open(url, {{contract::AUTHORIZATION, std::string(contract::BEARER) + token}}, limit);
    } catch (const NetError& e) {
        log("meeting " + id + ": connect failed:", cut(describe(e), 120));
        if (cert_error(e))
            return {Outcome::text, (link_.reason ? link_.reason(e) : std::string(OLD)) + " Retrying..."};
        return {Outcome::text, "Can't reach the server. Retrying..."};
    } catch (const std::exception& e) {
        log("meeting " + id + ": connect failed:", cut(describe_exception(e), 120));
        return {Outcome::text, "Can't reach the server. Retrying..."};
    }

    std::mutex outcome_lock;
    Result outcome;
    std::atomic<bool> receiving{true};
    std::thread receiver([&] {
        set_thread_name("meeting-recv");
        try {
            while (auto msg = sock->receive()) on_message(*msg, outcome, outcome_lock);
        } catch (const NetError& e) {
            if (!stopping_) log("meeting " + id + ": stream failed:", cut(describe(e), 120));
        } catch (const std::exception& e) {
            log("meeting " + id + ": stream failed:", cut(describe_exception(e), 120));
        }
        receiving = false;
    });

    double until = steady() + READY_WAIT;
    while (!ready_ && receiving && steady() < until && !past_deadline())
        std::this_thread::sleep_for(std::chrono::duration<double>(READY_POLL));
    std::thread catcher;
    if (ready_) {
        std::optional<long long> frames;
        {
            std::lock_guard<std::mutex> g(sent_lock_);
            frames = ready_frames_;
        }
        resume_from(frames);
        // The lines said while the socket was down came over no socket: fetch them, off this loop.
        if (again)
            catcher = std::thread([this] {
                set_thread_name("meeting-catchup");
                try {
                    catch_up();
                } catch (...) {
                    log("meeting " + this->id() + ": missed lines not fetched:",
                        cut(describe_current_exception(), 120));
                }
            });
    }

    bool pause_sent = false;
    double last_out = steady();
    bool stopped = false;
    try {
        while (receiving) {
            if (stopping_ && (q_.size() == 0 || past_deadline())) {
                if (past_deadline())
                    log(strf("meeting %s: slow line at stop; %zu chunks not sent", id.c_str(), q_.size()));
                stopped = true;
                try {
                    sock->send_text(Json{{"type", "stop"}}.dump(), left(STOP_SEND));
                    double close_by = steady() + left(CLOSE_WAIT);
                    while (receiving && steady() < close_by)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                } catch (const std::exception&) {
                }
                break;
            }
            auto chunk = q_.take(TAKE_WAIT);
            if (!chunk) {
                if (paused && !pause_sent) {
                    sock->send_text(Json{{"type", "pause"}}.dump(), CONTROL_SEND);
                    pause_sent = true;
                }
                if (steady() - last_out > KEEPALIVE_SECS) {
                    sock->send_text(Json{{"type", "keepalive"}}.dump(), CONTROL_SEND);
                    last_out = steady();
                }
                continue;
            }
            last_out = steady();
            if (!paused) pause_sent = false;
            try {
                sock->send_binary(*chunk, left(CHUNK_SEND));
            } catch (...) {
                // Nothing of a failed send reached the server whole, so it goes out again later.
                q_.put_front(std::move(*chunk));
                throw;
            }
            // Written is not stored: it is kept until the server says it has it.
            sent(std::move(*chunk));
        }
    } catch (const NetError& e) {
        if (receiving) log("meeting " + id + ": stream failed:", cut(describe(e), 120));
    } catch (const std::exception& e) {
        log("meeting " + id + ": stream failed:", cut(describe_exception(e), 120));
    }
    sock->close();
    receiver.join();
    if (catcher.joinable()) catcher.join();
    std::lock_guard<std::mutex> g(outcome_lock);
    if (outcome.kind != Outcome::none) return outcome;
    if (stopped || (stopping_ && q_.size() == 0)) return {Outcome::stopped, ""};
    return {};
}

}  // namespace ambrel::meetings
