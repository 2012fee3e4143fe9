// The live meeting window's controls: the microphone, the noise filter, pause, the advisor,
// renaming a speaker, copying, and the notice under the cards.
#include "meeting_windows/meeting_window.h"

#include <QApplication>
#include <QClipboard>
#include <QVBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "meeting_windows/live_header.h"
#include "meeting_windows/meeting_cards.h"
#include "meeting_windows/meeting_views.h"
#include "meeting_windows/meeting_window_tools.h"
#include "meetings/meeting_client.h"
#include "window/dialogs.h"

namespace ambrel::meetings {

// The person's controls.

void MeetingWindow::toggle_mic() {
    std::string s = state();
    // Once the meeting is winding down, the mic setting is left as it was.
    if (s == "stopping" || s == "ended") return;
    bool on = !capture_->mic_on();
    capture_->set_mic_on(on);
    // Unmuting restarts the quiet count, because the limit drops from 1800 s to 600 s. After 1200
    // s of silence while muted, the next tick would otherwise start the ending countdown at once.
    if (on) last_heard_ = now();
    mic_->set_on(on);
}

void MeetingWindow::set_noise_filter(bool on) {
    capture_->set_noise_filter(on);
    // The capture has already switched by now, so this meeting follows the choice even when
    // storing it fails.
    store_if_changed(deps_.settings, deps_.save_settings, NOISE_KEY, Json(on));
    log("meeting: noise filter", on ? "on" : "off");
}

// Works only while live. The session and the capture are told together, and `pause_started_` is
// what marks the pause for the timer, the quiet check and on_status.
void MeetingWindow::toggle_pause() {
    if (!live()) return;
    bool pausing = !pause_started_;
    meeting_->set_paused(pausing);
    capture_->set_paused(pausing);
    if (pausing) {
        pause_started_ = now();
        // A countdown already running would still stop the meeting during the pause, so it is
        // called off the same way as by the keep button's path, `on_keep` included.
        if (pending_) keep_going();
        std::string text = "Resume";
        pause_->setText(q(text));
        pause_->setIcon(QIcon(icon("play", MUTED, 14)));
        pause_->setFixedWidth(text_width(text, 13) + 40);
        pause_->setAccessibleName("Resume");
        pill_->show_status(PAUSED, AMBER);
        live_tag_->hide();
        log("meeting: paused");
    } else {
        // Adds the finished pause to the total that tick() takes off the timer: paused at 100 s
        // and resumed at 160 s adds 60.
        paused_for_ += now() - *pause_started_;
        pause_started_.reset();
        last_heard_ = now();
        pause_->setText("");
        pause_->setIcon(QIcon(icon("pause", MUTED, 14)));
        pause_->setFixedWidth(30);
        pause_->setAccessibleName("Pause");
        // on_status keeps `connection_` up to date during a pause, so this shows the connection as
        // it is now, not as it was when the pause began.
        pill_->show_status(connection_.first, connection_.second);
        live_tag_->setVisible(connection_.first == RECORDING);
        log("meeting: resumed");
    }
}

std::string MeetingWindow::transcript_text() const {
    return transcript_->text();
}

// The advisor, renaming, copying.

void MeetingWindow::ask(const std::string& question) {
    // Without an id there is no session to ask, so the advisor is answered here with a message and
    // no worker starts.
    if (meeting_->id().empty()) {
        ask_->answered(std::nullopt, std::string(NOT_STARTED_YET));
        return;
    }
    // The worker shares ownership of the session, so the session outlives a window closed in
    // mid-question. `self` is a bare pointer and may be used only inside the `ui` callback, after
    // `alive` has been checked.
    auto meeting = meeting_;
    std::weak_ptr<int> alive = alive_;
    MeetingWindow* self = this;
    auto ui = deps_.ui_call;
    live_worker("meeting-ask", [=] {
        auto [answer, error] = meeting->ask(question);
        ui([alive, self, answer, error] {
            if (alive.lock()) self->ask_->answered(answer, error);
        });
    });
}

void MeetingWindow::rename_speaker(const std::string& who, const std::string& current,
                                   std::optional<long long> line) {
    std::string name = trim(deps_.ask_name(this, current, who));
    // A blank name, or one of spaces only, changes nothing.
    if (name.empty()) return;
    auto meeting = meeting_;
    std::weak_ptr<int> alive = alive_;
    MeetingWindow* self = this;
    auto ui = deps_.ui_call;
    live_worker("meeting-rename", [=] {
        std::optional<std::string> key = meeting->rename(who, name, line);
        std::optional<Json> fresh;
        // The same key back means a change of name only, which is made in place below. A different
        // key means the lines shown may carry the wrong one, so the transcript is read again.
        if (key && *key != who) fresh = meeting->read();
        ui([alive, self, key, fresh, name] {
            if (!alive.lock()) return;
            TranscriptView* tv = self->transcript_;
            // When the fresh read has no usable list of lines, the rename in place is used
            // instead.
            if (fresh && fresh->is_object() && fresh->contains("lines") && (*fresh)["lines"].is_array()) {
                Json lines = Json::array();
                for (const auto& l : (*fresh)["lines"])
                    if (auto c = clean_line(l)) lines.push_back(*c);
                tv->forget_names();
                tv->render(lines);
                self->show_people();
            } else if (key) {
                tv->rename(*key, name);
                self->show_people();
            } else {
                self->show_notice(RENAME_FAILED);
            }
        });
    });
}

void MeetingWindow::copy(Button* button, const std::string& text) {
    // A refused copy is only logged. The check mark appears after success alone.
    try {
        deps_.copy_text(text);
    } catch (const std::exception& e) {
        log("meeting copy failed:", cut(describe_exception(e), 80));
        return;
    }
    button->setIcon(QIcon(icon("check", GREEN, 14)));
    // The QPointer turns null if the button is destroyed before the icon is due to change back.
    QPointer<Button> b(button);
    later(COPIED_MS, [b] {
        if (b) b->setIcon(QIcon(icon("copy", MUTED, 14)));
    });
}

void MeetingWindow::show_notice(const std::string& text) {
    notice_->setText(q(text));
    notice_->show();
    space_under();
}

void MeetingWindow::space_under() {
    // isHidden() tells whether the widget itself was hidden. isVisible() would also be false
    // whenever the window is not on screen, and the room would then be wrong.
    bool any = !notice_->isHidden() || !ending_bar_->isHidden();
    under_->setContentsMargins(16, any ? 14 : 0, 16, 0);
}

}  // namespace ambrel::meetings
