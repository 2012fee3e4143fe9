// A meetings server in memory behind the library's callables: meeting records, searches, renames,
// exports into real files, scripted failures, and calls that wait until the test lets them answer
// (so that a late answer can be made to arrive after a newer one).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/text.h"
#include "meeting_windows/library_api.h"
#include "meetings/meeting_client.h"

namespace ambrel::meetings::test {

// A meeting record as the server gives it.
inline Json meeting_record(const std::string& id, const std::string& title, const std::string& started,
                           double secs, const std::string& app = "Teams", bool ended = true) {
    // List order compares "started" as text, so give it in a form that sorts by time as it sorts
    // by letter, such as year first. Notes, lines and chat begin empty and can be filled in on the
    // returned value.
    return Json{{"id", id},           {"title", title},         {"app", app},
                {"started", started}, {"secs", secs},           {"ended", ended},
                {"notes", ""},        {"lines", Json::array()}, {"chat", Json::array()},
                {"tidying", false}};
}

// One entry for a record's "lines" array. A rename picks its lines by who, so the lines of one
// speaker must share that key.
inline Json line_record(long long id, const std::string& who, const std::string& name, double at,
                        const std::string& text) {
    return Json{{"id", id}, {"who", who}, {"name", name}, {"at", at}, {"text", text}};
}

// The callables from api() each keep a shared pointer to the state, so a call still waiting on
// another thread stays valid after this object is destroyed. One mutex guards everything in the
// state; a call owns it until its result is built, except while it is being held back.
class FakeLibraryApi {
  public:
    struct State {
        std::mutex m;
        // Both held calls and tests in wait_call() sleep on this one variable with different
        // conditions, which is why it is signalled with notify_all.
        std::condition_variable changed;
        std::vector<Json> records;                // newest first
        std::vector<std::string> calls;           // "list ", "list weekly", "read m1", "retitle m1 Plan", ...
        std::map<std::string, std::string> fail;  // call kind ("read", "list", ...) -> the sentence
        std::set<std::string> held;               // calls (as written in `calls`) that wait for release
        std::map<std::string, std::string> answers;  // question -> answer
        std::map<std::string, std::string> merge;    // speaker key -> the key it merges into
    };

    FakeLibraryApi() : s_(std::make_shared<State>()) {}

    void add(Json record) {
        std::lock_guard<std::mutex> g(s_->m);
        // Ids are not checked: with a duplicate, both records are listed, but a read, rename, end
        // or retitle reaches just the first.
        s_->records.push_back(std::move(record));
    }
    // Replaces the stored record of that id (a meeting the server changed meanwhile).
    void put(const Json& record) {
        std::lock_guard<std::mutex> g(s_->m);
        // An id that isn't stored changes nothing; no record is added here.
        for (auto& r : s_->records)
            if (r["id"] == record["id"]) r = record;
    }
    // Gives a copy, so the test can look at it without the lock while calls go on changing the
    // stored one.
    std::optional<Json> record(const std::string& id) const {
        std::lock_guard<std::mutex> g(s_->m);
        for (auto& r : s_->records)
            if (r["id"] == id) return r;
        return std::nullopt;
    }
    void fail(const std::string& kind, const std::string& sentence) {
        std::lock_guard<std::mutex> g(s_->m);
        // Stays in force for later calls of this kind until heal(). A call being held at this
        // moment fails too, because the check comes after the wait.
        s_->fail[kind] = sentence;
    }
    void heal(const std::string& kind) {
        std::lock_guard<std::mutex> g(s_->m);
        s_->fail.erase(kind);
    }
    void answer(const std::string& question, const std::string& text) {
        std::lock_guard<std::mutex> g(s_->m);
        s_->answers[question] = text;
    }
    void merge(const std::string& who, const std::string& into) {
        std::lock_guard<std::mutex> g(s_->m);
        s_->merge[who] = into;
    }
    // The call (for example "read m2") waits until released.
    void hold(const std::string& call) {
        std::lock_guard<std::mutex> g(s_->m);
        // The text must equal the recorded call exactly: an empty search is "list " with its
        // trailing space. Every call with this text waits until release(), not just the next one.
        s_->held.insert(call);
    }
    void release(const std::string& call) {
        {
            std::lock_guard<std::mutex> g(s_->m);
            s_->held.erase(call);
        }
        s_->changed.notify_all();
    }
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> g(s_->m);
        return s_->calls;
    }
    std::size_t count(const std::string& call) const {
        // calls() takes the lock itself and std::mutex is not recursive, so this method must not
        // lock as well.
        auto all = calls();
        return std::size_t(std::count(all.begin(), all.end(), call));
    }
    // Waits (real time) until the call has been made at least `n` times.
    bool wait_call(const std::string& call, std::size_t n = 1, double secs = 10) const {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
        std::unique_lock<std::mutex> g(s_->m);
        // A call is recorded before it is held back, so a test can hold "read m1", wait here until
        // it has been asked for, and then release it. At the deadline the result is whether the
        // count was reached.
        return s_->changed.wait_until(
            g, until, [&] { return std::size_t(std::count(s_->calls.begin(), s_->calls.end(), call)) >= n; });
    }

    LibraryApi api() const {
        auto s = s_;
        LibraryApi a;
        a.list_meetings = [s](const std::string& q, const std::optional<std::string>& live) {
            // The lock stays in g until the lambda ends, covering the walk over the records. The
            // live id goes into the recorded text and filters nothing.
            auto g = enter(*s, "list " + q + (live ? " live=" + *live : ""), "list");
            std::vector<Json> out;
            for (auto& r : s->records) {
                // The search runs over the record's whole JSON text, so notes and spoken lines
                // count, and so do field names: "title" finds any record with that key.
                if (!q.empty() && lower_ascii(r.dump()).find(lower_ascii(q)) == std::string::npos) continue;
                out.push_back(Json{{"id", r["id"]},
                                   {"title", r["title"]},
                                   {"app", r["app"]},
                                   {"started", r["started"]},
                                   {"secs", r["secs"]},
                                   {"ended", r["ended"]}});
            }
            // Later "started" texts come first, and equal ones keep their stored order. The value
            // must be a string, or get throws.
            std::stable_sort(out.begin(), out.end(), [](const Json& x, const Json& y) {
                return x["started"].get<std::string>() > y["started"].get<std::string>();
            });
            return out;
        };
        // The lock is a temporary that lives until the end of this statement, and the lambda
        // returns by value, so the record is copied while still locked.
        a.read_meeting = [s](const std::string& id) { return find(*s, enter(*s, "read " + id, "read"), id); };
        a.ask_meeting = [s](const std::string& id, const std::string& question)
            -> std::pair<std::optional<std::string>, std::optional<std::string>> {
            // Declared outside the try so that the lock is still owned when the answers are looked
            // up below. A scripted failure comes back as the second value instead of being thrown.
            std::unique_lock<std::mutex> g;
            try {
                g = enter(*s, "ask " + id + " " + question, "ask");
            } catch (const MeetingError& e) {
                return {std::nullopt, std::string(e.what())};
            }
            // The id is not looked up, so a deleted or unknown meeting still gets an answer.
            auto it = s->answers.find(question);
            return {it == s->answers.end() ? std::string("An answer about " + id) : it->second, std::nullopt};
        };
        a.rename_speaker = [s](const std::string& id, const std::string& who, const std::string& name,
                               std::optional<long long> line) {
            auto g = enter(
                *s, "rename " + id + " " + who + " " + name + (line ? " line=" + std::to_string(*line) : ""),
                "rename");
            Json& r = find(*s, g, id);
            auto m = s->merge.find(who);
            // With merge("s2", "s1"), renaming s2 gives both the s2 and the s1 lines the key s1
            // and the new name, and answers s1. The line number is recorded but does not narrow
            // the change.
            std::string now = m == s->merge.end() ? who : m->second;
            for (auto& l : r["lines"])
                if (l["who"] == who || l["who"] == now) {
                    l["who"] = now;
                    l["name"] = name;
                }
            return Json{{"who", now}};
        };
        a.end_meeting = [s](const std::string& id) {
            auto g = enter(*s, "end " + id, "end");
            Json& r = find(*s, g, id);
            r["ended"] = true;
            r["notes"] = "About: Ended from the library.";
            return r["notes"].get<std::string>();
        };
        a.retitle = [s](const std::string& id, const std::string& title) {
            auto g = enter(*s, "retitle " + id + " " + title, "retitle");
            Json& r = find(*s, g, id);
            // The call is recorded with the title as given, while the record and the answer have
            // it trimmed.
            r["title"] = trim(title);
            return r["title"].get<std::string>();
        };
        a.delete_meeting = [s](const std::string& id) {
            auto g = enter(*s, "delete " + id, "delete");
            // Called for its exception: erasing an unknown id would otherwise succeed silently.
            find(*s, g, id);
            std::erase_if(s->records, [&](const Json& r) { return r["id"] == id; });
        };
        a.export_meeting = [s](const std::string& id, const std::string& format, const std::string& path) {
            auto g = enter(*s, "export " + id + " " + format, "export");
            find(*s, g, id);
            // Written under a temporary name and renamed at the end, so a failed write leaves no
            // partial file at the chosen path. The inner block closes the stream before the
            // rename.
            std::string tmp = path + ".part";
            {
                std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
                out << "%" << format << " of " << id;
                // Pushes buffered text out now, so that a write error shows in the check below.
                out.flush();
                if (!out) {
                    std::remove(tmp.c_str());
                    throw MeetingError("Couldn't save the file there. Choose another folder.");
                }
            }
            if (std::rename(tmp.c_str(), path.c_str()) != 0) {
                std::remove(tmp.c_str());
                throw MeetingError("Couldn't save the file there. Choose another folder.");
            }
            return path;
        };
        return a;
    }

  private:
    // Records the call, waits while it is held, then fails it when its kind is set to fail.
    static std::unique_lock<std::mutex> enter(State& s, const std::string& call, const std::string& kind) {
        std::unique_lock<std::mutex> g(s.m);
        // Recorded and announced before waiting or failing, so held and failed calls are counted
        // too.
        s.calls.push_back(call);
        s.changed.notify_all();
        // Waiting gives up the mutex, so other calls can run and finish meanwhile; this is how an
        // older call gets to answer last.
        s.changed.wait(g, [&] { return !s.held.count(call); });
        if (auto f = s.fail.find(kind); f != s.fail.end()) throw MeetingError(f->second);
        return g;
    }
    // The unnamed lock parameter makes callers show that they own the lock. The reference is good
    // only while they keep it, since another thread could then add or erase records.
    static Json& find(State& s, const std::unique_lock<std::mutex>&, const std::string& id) {
        for (auto& r : s.records)
            if (r["id"] == id) return r;
        throw MeetingError("This meeting is gone.");
    }

    std::shared_ptr<State> s_;
};

}  // namespace ambrel::meetings::test
