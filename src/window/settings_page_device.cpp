// The settings page for this computer: saving the settings, the diagnostics, the microphones,
// the hotkey, and the log and recordings folders.
#include "window/settings_page.h"

#include <cmath>
#include <filesystem>

#include "core/files.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/paths.h"
#include "window/engine_status.h"
#include "window/page_tools.h"
#include "window/server_address.h"
#include "window/settings_page_tools.h"

namespace ambrel::ui {

std::string health_line(const HealthEntry* entry, const std::string& missing, double now_secs) {
    if (!entry) return missing;
    double age = std::max(0.0, now_secs - entry->when);
    std::string when;
    if (age < 60)
        when = "just now";
    else if (age < 3600)
        when = std::to_string(static_cast<long long>(std::floor(age / 60))) + " min ago";
    else
        when = std::to_string(static_cast<long long>(std::floor(age / 3600))) + " h ago";
    return std::string(entry->ok ? "ok" : "problem") + " \u00b7 " +
           QString::fromStdString(entry->detail).left(70).toStdString() + " \u00b7 " + when;
}

void SettingsPage::save_settings() {
    try {
        if (app_.save_settings) app_.save_settings();
    } catch (...) {
        log("settings save failed:", describe_current_exception());
    }
}

void SettingsPage::refresh_diagnostics() {
    std::map<std::string, HealthEntry> board;
    if (app_.health) board = app_.health();
    const char* keys[4] = {"mic", "server", "local", OSTREL};
    const char* missing[4] = {"not used yet", "not used yet", "", "not used yet"};
    double now = double(app_.now_ms()) / 1000.0;
    for (int i = 0; i < 4; ++i) {
        auto it = board.find(keys[i]);
        const HealthEntry* e = it == board.end() ? nullptr : &it->second;
        if (i == 2) {
            // What the model is doing, not only how the last use went.
            std::optional<ModelState> model;
            if (app_.model_state) model = app_.model_state();
            EngineLine line = offline_line(model, e, now);
            set_colour(diag_dot_[i], line.colour.c_str());
            diag_text_[i]->setText(qs(line.text));
            diag_dot_[i]->setToolTip(qs(line.tip));
            continue;
        }
        set_colour(diag_dot_[i], e ? (e->ok ? GREEN : RED) : DIM);
        diag_text_[i]->setText(qs(health_line(e, missing[i], now)));
    }
    std::string last = app_.last_error ? app_.last_error() : "";
    set_wrapped(problem_, qs(last.empty() ? "No problems recorded since the app started." : "Last problem: " + last));
    std::string status = app_.update_status ? app_.update_status() : "";
    restart_note_->setText(qs(status.empty() ? RESTART_NOTE : status));
}

void SettingsPage::refresh() {
    refresh_mics();
    // Measured again once the page is on screen with its final fonts.
    for (QLabel* l : wrapped_) set_wrapped(l, l->text());
    set_wrapped(signed_sub_, qs("Signed in as " + (app_.account_email ? app_.account_email() : std::string()) + "."));
    load_name();
    set_wrapped(ai_sub_, AI_SUB);
    refresh_diagnostics();
    startup_->blockSignals(true);
    startup_->setChecked(app_.startup_enabled && app_.startup_enabled());
    startup_->blockSignals(false);
    keys_->setText(qs(app_.hotkey_name()));
}

void SettingsPage::refresh_mics() {
    if (!app_.list_mics) return;
    int gen = ++mic_gen_;
    auto list = app_.list_mics;
    QPointer<SettingsPage> self(this);
    // Asking the sound system may take a moment; the menu keeps its values meanwhile.
    using Names = std::optional<std::vector<std::string>>;
    on_worker<Names>(
        post_,
        [list] {
            std::vector<std::string> names;
            for (auto& m : list()) names.push_back(m.second);
            return Names(names);
        },
        [self, gen](Names got) {
            if (!self || gen != self->mic_gen_ || !got) return;
            const std::vector<std::string>& names = *got;
            QStringList want{SYSTEM_DEFAULT};
            for (auto& n : names) want << qs(n);
            QStringList have;
            for (int i = 0; i < self->mic_->count(); ++i) have << self->mic_->itemText(i);
            std::string chosen = self->app_.settings->get_string("mic");
            if (!chosen.empty() && !want.contains(qs(chosen))) want << qs(chosen);  // chosen, not plugged in
            if (want == have) return;
            self->mic_->clear();
            self->mic_->addItems(want);
            self->mic_->setCurrentIndex(chosen.empty() ? 0 : int(want.indexOf(qs(chosen))));
        },
        [](const std::string&) { return Names(); });
}

void SettingsPage::capture_hotkey() {
    if (!app_.capture_hotkey || !keys_btn_->isEnabled()) return;
    keys_->setText(QString::fromUtf8("Press the keys you want\u2026"));
    keys_btn_->setEnabled(false);
    QPointer<SettingsPage> self(this);
    Post post = post_;
    app_.capture_hotkey(
        [self, post](std::optional<std::vector<std::string>> names) {
            bool got = names && !names->empty();
            post([self, got] {
                if (!self) return;
                self->keys_btn_->setEnabled(true);
                if (got) {
                    if (self->app_.on_hotkey_changed) self->app_.on_hotkey_changed();
                    self->keys_->setText(qs(self->app_.hotkey_name()));
                    if (self->hooks_.refresh_home) self->hooks_.refresh_home();
                } else {
                    self->keys_->setText(qs(self->app_.hotkey_name()));
                    set_wrapped(self->keys_sub_, NOTHING_PRESSED);
                }
            });
        },
        CAPTURE_SECS);
}

void SettingsPage::open_log() {
    std::filesystem::path dir = app_.DATA_DIR.empty() ? app_.APP_DIR : app_.DATA_DIR;
    if (app_.open_path) app_.open_path(dir / "ostrel.log");
}

void SettingsPage::open_recordings() {
    if (!app_.account_folder) return;
    std::filesystem::path folder = app_.account_folder();
    if (folder.empty()) return;
    std::filesystem::path rec = folder / "recordings";
    std::string why;
    if (!make_private_dir(rec, &why)) {
        log("recordings folder:", why);
        return;
    }
    if (app_.open_path) app_.open_path(rec);
}

}  // namespace ambrel::ui
