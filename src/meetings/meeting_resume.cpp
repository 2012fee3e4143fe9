// What carries a meeting over a reconnect: the audio the server has not said it stored goes out
// again from where the server is, and the lines said while the socket was down are fetched.
#include <vector>

#include "core/json_read.h"
#include "core/log.h"
#include "core/text.h"
#include "meetings/meeting_client.h"
#include "server/contract.h"

namespace ambrel::meetings {

namespace {

std::string meeting_path(const std::string& id) {
    return std::string(contract::MEETING) + "/" + id_path(id);
}

}  // namespace

void Meeting::sent(std::string chunk) {
    std::lock_guard<std::mutex> g(sent_lock_);
    if (!acking_) return;
    long long at = sent_frames_;
    sent_frames_ += static_cast<long long>(chunk.size() / FRAME_BYTES);
    unacked_.emplace_back(at, std::move(chunk));
    // A server that never says what it stored keeps at most a backlog's worth here.
    while (unacked_.size() > BACKLOG) unacked_.pop_front();
}

void Meeting::acknowledged(long long frames) {
    std::lock_guard<std::mutex> g(sent_lock_);
    if (frames > stored_) stored_ = frames;
    while (!unacked_.empty() &&
           unacked_.front().first + static_cast<long long>(unacked_.front().second.size() / FRAME_BYTES) <=
               frames)
        unacked_.pop_front();
}

void Meeting::resume_from(std::optional<long long> frames) {
    std::lock_guard<std::mutex> g(sent_lock_);
    acking_ = frames.has_value();
    if (!frames) {
        // A server that keeps no count: what was written to the old socket is not sent again.
        unacked_.clear();
        return;
    }
    long long n = *frames;
    stored_ = n;
    std::vector<std::string> again;
    for (auto& [at, chunk] : unacked_) {
        long long end = at + static_cast<long long>(chunk.size() / FRAME_BYTES);
        if (end <= n) continue;
        if (at < n) chunk.erase(0, static_cast<std::size_t>(n - at) * FRAME_BYTES);
        again.push_back(std::move(chunk));
    }
    unacked_.clear();
    sent_frames_ = n;
    for (auto it = again.rbegin(); it != again.rend(); ++it) q_.put_front(std::move(*it));
    if (!again.empty())
        log(strf("meeting %s: the server had %lld frames; %zu chunks go out again", id().c_str(), n,
                 again.size()));
}

void Meeting::catch_up() {
    long long after;
    {
        std::lock_guard<std::mutex> g(lines_lock_);
        after = last_line_;
    }
    RequestArgs a;
    a.query.emplace_back("after", std::to_string(after));
    std::optional<HttpAnswer> r;
    try {
        r = link_.request(contract::GET, meeting_path(id()), left(READ_TIMEOUT), a);
    } catch (const std::exception& e) {
        log("meeting " + id() + ": missed lines not fetched:", cut(describe_exception(e), 120));
        return;
    }
    std::optional<Json> rec = r && r->status == contract::OK ? try_read_json(r->body) : std::nullopt;
    if (!rec || !rec->is_object() || !rec->contains("lines") || !(*rec)["lines"].is_array()) {
        log("meeting " + id() + ": missed lines not fetched");
        return;
    }
    for (auto& line : (*rec)["lines"]) {
        if (!line_problem(line).empty()) continue;
        Json e = line;
        e["type"] = "line";
        pass_line(e);
    }
    const Json& notes = rec->value("notes", Json());
    if (notes.is_string() && !notes.get<std::string>().empty())
        tell(Json{{"type", "notes"}, {"text", notes}});
}

void Meeting::pass_line(const Json& line) {
    long long n = line["id"].get<long long>();
    {
        std::lock_guard<std::mutex> g(lines_lock_);
        if (!seen_lines_.insert(n).second) return;  // already shown
        if (n > last_line_) last_line_ = n;
    }
    tell(line);
}

}  // namespace ambrel::meetings
