// The settings page's account rows: the name shown and changed, signing out, and deleting the account.
#include "window/settings_page.h"

#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/paths.h"
#include "window/page_tools.h"
#include "window/settings_page_tools.h"

namespace ambrel::ui {

void SettingsPage::on_gate() {
    ++name_gen_;
    ++name_epoch_;
    full_name_.clear();
    if (name_) name_->setText("");
    if (dialog_) dialog_->close();
}

void SettingsPage::load_name() {
    if (!name_ || !app_.my_name) return;
    if (!name_btn_->isEnabled()) return;  // a change is being saved
    int gen = ++name_gen_;
    if (name_->text().isEmpty()) {
        name_->setText(QString::fromUtf8("\u2026"));
        set_colour(name_, DIM);
    }
    auto my_name = app_.my_name;
    QPointer<SettingsPage> self(this);
    on_worker<std::optional<std::string>>(
        post_, [my_name] { return my_name(); },
        [self, gen](std::optional<std::string> name) {
            if (self && gen == self->name_gen_) self->show_name(name);
        },
        [](const std::string&) { return std::optional<std::string>(); });
}

void SettingsPage::show_name(const std::optional<std::string>& name) {
    if (!name) {
        if (name_->text() == QString::fromUtf8("\u2026")) {
            name_->setText("");
            name_sub_->setText("Couldn't load your name. Check your connection.");
            set_colour(name_sub_, AMBER);
        }
        return;
    }
    full_name_ = *name;
    if (name->empty()) {
        name_->setText("Not set");
        set_colour(name_, DIM);
    } else {
        name_->setText(fit(qs(*name), NAME_ROOM));
        set_colour(name_, TEXT);
    }
    name_sub_->setText(NAME_SUB);
    set_colour(name_sub_, MUTED);
}

void SettingsPage::change_name() {
    if (!app_.set_my_name || !name_btn_ || !name_btn_->isEnabled()) return;
    std::string typed = hooks_.ask("Your name", "Your name, as your meetings show it", full_name_);
    if (typed.empty() || typed == full_name_) return;
    ++name_gen_;
    int epoch = name_epoch_;
    name_btn_->setEnabled(false);
    name_btn_->setText(QString::fromUtf8("Saving\u2026"));
    using Answer = std::pair<std::optional<std::string>, std::optional<std::string>>;
    auto set = app_.set_my_name;
    QPointer<SettingsPage> self(this);
    on_worker<Answer>(
        post_, [set, typed] { return set(typed); },
        [self, epoch](Answer a) {
            if (!self) return;
            self->name_btn_->setEnabled(true);
            self->name_btn_->setText("Change");
            if (epoch != self->name_epoch_) return;  // signed out meanwhile
            if (a.second) {
                self->name_sub_->setText(qs(*a.second));
                set_colour(self->name_sub_, AMBER);
                return;
            }
            self->show_name(a.first ? a.first : std::optional<std::string>(std::string()));
        },
        [](const std::string&) { return Answer{std::nullopt, std::string("Couldn't change your name. Try again.")}; });
}

void SettingsPage::sign_out() {
    if (!sign_out_->isEnabled()) return;
    sign_out_->setEnabled(false);
    set_wrapped(signed_sub_, QString::fromUtf8("Signing out\u2026"));
    auto out = app_.sign_out;
    QPointer<SettingsPage> self(this);
    on_worker<std::string>(
        post_,
        [out] {
            if (out) out();
            return std::string();
        },
        [self](std::string failed) {
            if (!self) return;
            self->sign_out_->setEnabled(true);
            if (!failed.empty()) set_wrapped(self->signed_sub_, qs(failed));
            // Still signed in, the page stays as it is (a redraw would hide the sentence).
            if (self->app_.account_state() != "ready" && self->hooks_.apply_account_state)
                self->hooks_.apply_account_state();
        },
        [](const std::string& e) { return "Couldn't sign out: " + error_text(e, 80); });
}

void SettingsPage::open_delete_dialog() {
    if (dialog_) {
        dialog_->show();
        dialog_->raise();
        dialog_->activateWindow();
        return;
    }
    auto del = app_.delete_account;
    auto* d = new DeleteDialog(window(), [this, del](DeleteDialog* dlg, const std::string& password) {
        dlg->busy();
        QPointer<DeleteDialog> which(dlg);
        QPointer<SettingsPage> self(this);
        on_worker<std::string>(
            post_, [del, password] { return del ? del(password) : std::string("Deleting is not available."); },
            [self, which](std::string said) {
                if (!self) return;
                bool gone = said.empty() || self->app_.account_state() != "ready";
                if (gone) {
                    if (which) which->close();
                    if (self->hooks_.apply_account_state) self->hooks_.apply_account_state();
                    return;
                }
                if (which && which == self->dialog_) which->failed(said);
            },
            [](const std::string& e) { return "Something went wrong: " + error_text(e, 80); });
    });
    dialog_ = d;
    d->show();
    d->raise();
    d->activateWindow();
}

}  // namespace ambrel::ui
