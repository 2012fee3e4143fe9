// The live meeting window's run: starting and winding down the session, its events, and the clock.
#include "meeting_windows/meeting_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "meeting_windows/live_header.h"
#include "meeting_windows/meeting_cards.h"
#include "meeting_windows/meeting_views.h"
#include "meeting_windows/meeting_window_tools.h"
#include "meetings/meeting_client.h"
#include "meetings/meeting_render.h"

namespace ambrel::meetings {

// Turns seconds since the epoch into local calendar time, dropping the fraction. tm counts years
// from 1900 and months from 0, hence the two additions; the weekday stays 0 for Sunday.
Moment moment_at(double secs) {
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
#if defined(_WIN32)
    // The Windows call takes its arguments in the opposite order to the POSIX one.
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return Moment{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
}

// Gives the pill something to show when an exception carries no text.
std::string what_of(const std::exception& e, const char* fallback) {
    std::string s = e.what();
    return s.empty() ? fallback : s;
}

// The capture first (its held second reaches the session), then the session, which sends the
// rest and emits "ended"; when the session's stop did not run, `tell_ended` stands in for it.
void wind_down(LiveMeeting& meeting, LiveCapture& capture, double wait,
               const std::function<void()>& tell_ended) {
    // A failing capture must not keep the session from being stopped, so the error is logged and
    // the work goes on.
    try {
        capture.stop();
    } catch (const std::exception& e) {
        log("meeting stop failed:", cut(describe_exception(e), 160));
    }
    // Stays false both when the session never got an id and when its stop threw. In either case
    // `tell_ended` must run, or the window would wait in "stopping" for an event that may not
    // come.
    bool ran = false;
    if (!meeting.id().empty()) {
        try {
            meeting.stop(wait);
            ran = true;
        } catch (const std::exception& e) {
            log("meeting stop failed:", cut(describe_exception(e), 160));
        }
    }
    if (!ran) tell_ended();
}

// A line event as the transcript takes it: one the client would not pass on is not taken either;
// speaker and words must be texts; an id that is not a whole number is left out.
std::optional<Json> clean_line(const Json& ev) {
    if (!meetings::line_problem(ev).empty()) return std::nullopt;
    auto text_at = [&](const char* key) -> std::optional<std::string> {
        if (!ev.contains(key) || !ev[key].is_string()) return std::nullopt;
        return ev[key].get<std::string>();
    };
    auto who = text_at("who"), text = text_at("text");
    // An empty speaker is refused but empty words are accepted, as long as they are a string.
    if (!who || who->empty() || !text) return std::nullopt;
    Json line{{"who", *who}, {"name", text_at("name").value_or("")}, {"text", *text}};
    // A missing or non-numeric time becomes 0, so later code can count on `at` being there.
    line["at"] = ev.contains("at") && ev["at"].is_number() ? ev["at"].get<double>() : 0.0;
    if (ev.contains("id") && ev["id"].is_number_integer()) line["id"] = ev["id"].get<long long>();
    return line;
}

// Starting and winding down.

void MeetingWindow::start_thread() {
    // Everything the worker needs is copied here on the window thread. The worker itself never
    // reads a window member; it reaches the window only through `post`, which drops the call once
    // `alive` has expired.
    auto shared = shared_;
    auto meeting = meeting_;
    auto capture = capture_;
    auto after = deps_.after;
    std::weak_ptr<int> alive = alive_;
    MeetingWindow* self = this;
    auto ui = deps_.ui_call;
    auto post = [ui, alive, self](std::function<void(MeetingWindow&)> fn) {
        ui([alive, self, fn] {
            if (alive.lock()) fn(*self);
        });
    };
    auto stopping = [shared] {
        std::lock_guard<std::mutex> g(shared->lock);
        return shared->state == "stopping";
    };
    auto wind = [meeting, capture, post] {
        wind_down(*meeting, *capture, STOP_WAIT, [post] {
            post([](MeetingWindow& w) { w.handle(Json{{"type", "ended"}, {"notes", ""}}); });
        });
    };
    live_worker("meeting-start", [=] {
        if (after) {
            // Polls ten times a second, at most 300 times, which makes the 30 s of AFTER_WAIT.
            // After that the new meeting starts even if the previous one is still finishing.
            for (int i = 0; i < static_cast<int>(AFTER_WAIT * 10) && !after(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            meeting->give_grace(AFTER_GRACE);
        }
        try {
            meeting->start();
        } catch (const std::exception& e) {
            std::string msg = what_of(e, CANT_START);
            post([msg](MeetingWindow& w) { w.show_start_failure(msg); });
            return;
        }
        // stop() may have been pressed during the wait or the start. In the "starting" state it
        // only marks "stopping" and leaves the winding down to this thread.
        if (stopping()) {
            wind();
            return;
        }
        try {
            capture->start();
        } catch (const std::exception& e) {
            std::string msg = what_of(e, CANT_OPEN_MIC);
            {
                std::lock_guard<std::mutex> g(shared->lock);
                // Marks the meeting as stopping before winding down, so a stop() pressed meanwhile
                // returns at once and late status events that are not final are ignored.
                if (shared->state == "starting") shared->state = "stopping";
            }
            wind();
            // Posted after the wind-down, so that the reason for the failure follows the usual
            // "ended" text on the pill instead of being covered by it.
            post([msg](MeetingWindow& w) { w.show_start_failure(msg); });
            return;
        }
        bool late_stop = false;
        {
            // The check and the change to "live" share one lock. If stop() came first, this thread
            // winds down; if "live" came first, stop() sees it and starts its own worker. The
            // winding down runs after the lock is released, because it can take long and the
            // window thread needs the state.
            std::lock_guard<std::mutex> g(shared->lock);
            if (shared->state == "stopping")
                late_stop = true;
            else if (shared->state == "starting")
                shared->state = "live";
        }
        if (late_stop) wind();
    });
}

void MeetingWindow::wind_down_async(double wait, const char* name) {
    auto meeting = meeting_;
    auto capture = capture_;
    std::weak_ptr<int> alive = alive_;
    MeetingWindow* self = this;
    auto ui = deps_.ui_call;
    live_worker(name, [=] {
        wind_down(*meeting, *capture, wait, [ui, alive, self] {
            ui([alive, self] {
                if (alive.lock()) self->handle(Json{{"type", "ended"}, {"notes", ""}});
            });
        });
    });
}

void MeetingWindow::show_start_failure(const std::string& message) {
    {
        std::lock_guard<std::mutex> g(shared_->lock);
        // "ended" lets the next press of the button, now labelled Close, close the window through
        // stop().
        shared_->state = "ended";
    }
    cancel_end();
    pill_->show_status(message, RED);
    recording_over();
    become_close_button();
}

// Serves the one button in both its roles: it ends a running meeting and closes the window of an
// ended one. A second press while stopping does nothing.
void MeetingWindow::stop() {
    std::string was;
    {
        std::lock_guard<std::mutex> g(shared_->lock);
        was = shared_->state;
        if (was == "stopping") return;
        if (was != "ended") shared_->state = "stopping";
    }
    if (was == "ended") {
        close();
        return;
    }
    cancel_end();
    end_->setEnabled(false);
    end_->setText("Ending…");
    recording_over();
    pill_->show_status(WRITING_NOTES, AMBER);
    // From "starting" no worker is launched, since the start thread finds the "stopping" mark and
    // winds down itself. Launching one here too would stop the session twice.
    if (was == "live") wind_down_async(STOP_WAIT, "meeting-stop");
}

void MeetingWindow::recording_over() {
    pill_->hide_timer();
    pause_->hide();
    mic_->hide();
}

void MeetingWindow::become_close_button() {
    std::string text = "Close";
    end_->setEnabled(true);
    end_->setText(q(text));
    end_->set_colours(CARD_HI, LINE);
    end_->setFixedWidth(text_width(text, 12, true) + 40);
}

// Only an ended meeting lets the window close. Before that the close is refused, even when the
// person agrees to end the meeting, so the window stays to receive the final notes.
void MeetingWindow::closeEvent(QCloseEvent* e) {
    std::string s = state();
    if (s == "ended") {
        e->accept();
        return;
    }
    e->ignore();
    if (s == "stopping") {
        // Closing while the notes are being written only hides the window; on_ended sees this flag
        // and closes it for good.
        closing_ = true;
        hide();
        return;
    }
    if (deps_.confirm(this, "End the meeting?", "Stop transcribing this meeting?")) stop();
}

// Events from the session.

void MeetingWindow::handle(const Json& ev) {
    if (!ev.is_object()) return;
    std::string type = ev.value("type", "");
    if (type == "line") {
        auto line = clean_line(ev);
        // A refused line returns before the quiet count is reset, so it does not pass for speech.
        if (!line) return;
        last_heard_ = now();
        transcript_->add(*line);
        show_people();
    } else if (type == "partial") {
        // Words still being recognised count as speech, so a long sentence keeps the meeting from
        // ending as quiet.
        last_heard_ = now();
        // There are two places for unfinished words: "me", and "them" for every other speaker.
        std::string who = ev.value("who", "") == "me" ? "me" : "them";
        std::string text = ev.contains("text") && ev["text"].is_string() ? ev["text"].get<std::string>() : "";
        transcript_->show_partial(who, text);
    } else if (type == "drop") {
        if (!ev.contains("id") || !ev["id"].is_number_integer()) return;
        transcript_->drop(ev["id"].get<long long>());
        show_people();
    } else if (type == "notes") {
        if (!ev.contains("text") || !ev["text"].is_string()) return;  // keep the notes shown
        notes_->render(ev["text"].get<std::string>());
        notes_label_->setText(q("Updated " + short_time(moment_at(now()))));
    } else if (type == "status") {
        on_status(ev);
    } else if (type == "ended") {
        on_ended(ev);
    }
}

void MeetingWindow::on_status(const Json& ev) {
    auto flag = [&](const char* key) {
        return ev.contains(key) && ev[key].is_boolean() && ev[key].get<bool>();
    };
    bool final = flag("final"), ok = flag("ok");
    std::string text = ev.contains("text") && ev["text"].is_string() ? ev["text"].get<std::string>() : "";
    std::string was;
    {
        std::lock_guard<std::mutex> g(shared_->lock);
        was = shared_->state;
        // After the end no status counts, and while stopping only a final one does. Otherwise a
        // late "Live" would cover the text about the final notes.
        if (was == "ended" || (was == "stopping" && !final)) return;
        if (final) shared_->state = "stopping";
    }
    // While live, an ok "Live" shows Recording in red, or Paused in amber during a pause. A
    // problem that is not final shows its own text in amber, and a final one in red.
    std::string shown = ok && paused() ? PAUSED : ok && text == "Live" ? RECORDING : text;
    std::string colour = ok && shown == RECORDING ? RED : (ok || !final) ? AMBER : RED;
    // Kept apart from what is shown: an ok status during a pause shows Paused but stores
    // Recording, which toggle_pause brings back on resuming.
    connection_ =
        ok ? std::make_pair(std::string(RECORDING), std::string(RED)) : std::make_pair(text, colour);
    pill_->show_status(shown, colour);
    live_tag_->setVisible(shown == RECORDING);
    if (!final) return;
    cancel_end();
    recording_over();
    live_tag_->hide();
    // Only a live meeting needs a worker here. From "starting" the start thread winds down, and
    // from "stopping" that is already under way.
    if (was == "live") wind_down_async(FINAL_STOP_WAIT, "meeting-wind");
}

void MeetingWindow::on_ended(const Json& ev) {
    {
        std::lock_guard<std::mutex> g(shared_->lock);
        shared_->state = "ended";
    }
    cancel_end();
    // Unfinished words will get no final line any more, so both places are cleared.
    transcript_->show_partial("them", "");
    transcript_->show_partial("me", "");
    std::string notes = ev.contains("notes") && ev["notes"].is_string() ? ev["notes"].get<std::string>() : "";
    if (!notes.empty()) {
        notes_->render(notes);
        notes_label_->setText(FINAL_NOTES);
    }
    pill_->show_status(ENDED_SAVED, MUTED);
    live_tag_->hide();
    recording_over();
    become_close_button();
    std::string id = meeting_->id();
    // The check on `library_` keeps a second "ended" event from adding a second button.
    if (deps_.on_library && !id.empty() && !library_) {
        std::string text = "Open in library";
        library_ = button(
            this, text,
            [this, id] {
                auto open = deps_.on_library;
                close();
                open(id);
            },
            false, false, text_width(text, 12) + 28, 30);
        buttons_->insertWidget(buttons_->indexOf(end_), library_);
    }
    // The state is "ended" by now, so closeEvent accepts this close.
    if (closing_) close();
}

void MeetingWindow::show_people() {
    // Keyed by speaker, so each person appears once however many lines they have. The name on the
    // line serves only as a fallback for name_of.
    std::map<std::string, std::string> names;
    for (const auto& line : transcript_->lines()) {
        if (!line.is_object()) continue;
        std::string who = line.value("who", "");
        if (who.empty()) continue;
        std::string fallback =
            line.contains("name") && line["name"].is_string() ? line["name"].get<std::string>() : "";
        names[who] = transcript_->name_of(who, fallback);
    }
    avatars_->show(names);
}

// The clock.

void MeetingWindow::tick() {
    // The next tick is booked before the state check, so the clock keeps running through
    // "starting" and shows the time once the meeting is live.
    later(TICK_MS, [this] { tick(); });
    if (!live()) return;
    double t = now();
    // A pause still running is counted too, which makes the timer stand still. With `t0_` 0, 60 s
    // of earlier pauses and a pause begun at 300, both t = 310 and t = 320 give 240 s.
    double paused = paused_for_ + (pause_started_ ? t - *pause_started_ : 0);
    pill_->set_timer(" · " + meetings::clock(t - t0_ - paused));
    // Turns the level into 0 to 3 lit bars: 0.1 gives 1.6 and so 1, while 0.25 gives 4 and is held
    // at 3. A muted mic lights none.
    int lit = capture_->mic_on() ? std::min(3, static_cast<int>(capture_->level_left() * 16)) : 0;
    mic_->set_level(std::max(lit, 0));
    // The dot changes each half second, in step with TICK_MS: t = 10.0 gives 20, even and dim; t =
    // 10.5 gives 21, odd and red. With any other text on the pill the quiet count is held at zero,
    // so time without a working connection is not taken for silence.
    if (pill_->text() == RECORDING)
        pill_->set_dot(static_cast<long long>(std::floor(t * 2)) % 2 ? RED : BLINK_DIM);
    else
        last_heard_ = t;
    if (!pending_ && !pause_started_ && deps_.quiet_end && deps_.quiet_end()) {
        bool on = capture_->mic_on();
        if (t - last_heard_ >= (on ? QUIET_END : QUIET_END_MUTED)) end_soon(on ? QUIET_WHY : QUIET_MUTED_WHY);
    }
}

void MeetingWindow::end_soon(const std::string& why, int secs, std::function<void()> on_keep) {
    // A countdown already running keeps its reason and its time; a second call does not restart
    // it.
    if (!live() || pending_) return;
    int gen = ++generation_;
    pending_ = Pending{why, std::move(on_keep)};
    log("meeting: ending by itself soon:", why);
    ending_bar_->show();
    space_under();
    // A window the person has hidden is not brought back for the countdown.
    if (isVisible()) bring_up();
    countdown(gen, secs);
}

void MeetingWindow::countdown(int gen, int left) {
    // A timer cannot be taken back, so an old one is recognised by its number. A countdown
    // numbered 1 is cancelled, making it 2, and a new one gets 3; the late timer still carries 1
    // and stops here.
    if (gen != generation_ || !pending_) return;
    if (!live()) {
        cancel_end();
        return;
    }
    if (left <= 0) {
        // Logged before cancel_end(), which clears `pending_` and the reason with it.
        log("meeting: stopping by itself:", pending_->why);
        cancel_end();
        stop();
        return;
    }
    ending_label_->setText(q(pending_->why + " Stopping in " + std::to_string(left) + " s."));
    later(1000, [this, gen, left] { countdown(gen, left - 1); });
}

std::string MeetingWindow::ending_text() const {
    return ending_bar_->isHidden() ? "" : ending_label_->text().toStdString();
}

// Harmless when nothing is pending, so each path that ends or keeps the meeting can call it.
// Raising the number is what makes timers already booked ineffective.
void MeetingWindow::cancel_end() {
    ++generation_;
    pending_.reset();
    ending_bar_->hide();
    space_under();
}

void MeetingWindow::keep_going() {
    // Copied out first, because cancel_end() destroys `pending_` and the callback in it.
    std::function<void()> on_keep = pending_ ? pending_->on_keep : nullptr;
    cancel_end();
    // Without this the silence would still be over the limit, and the next tick would start the
    // countdown again.
    last_heard_ = now();
    log("meeting: kept going");
    if (on_keep) on_keep();
}

}  // namespace ambrel::meetings
