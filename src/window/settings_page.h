// The Settings page: the account, the dictation's device settings, the engines, the system and the
// diagnostics read from the health board.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>

#include "core/health.h"
#include "window/app.h"
#include "window/dialogs.h"
#include "window/page_tools.h"
#include "window/style.h"

namespace ambrel::ui {

inline constexpr const char* NAME_SUB = "How you appear in your meetings' transcripts and notes.";
inline constexpr int NAME_ROOM = 200;
inline constexpr const char* AI_SUB =
    "Fixes wording, lists, and self-corrections on the server. Off: only spoken commands and your rules.";
inline constexpr const char* RESTART_NOTE = "Restarts the app in about three seconds. Your settings are kept.";
inline constexpr const char* NOTHING_PRESSED = "Nothing pressed. Press Change, then press the keys you want.";
inline constexpr const char* SYSTEM_DEFAULT = "System default";
inline constexpr double CAPTURE_SECS = 6.0;

// A diagnostics line's text: "ok · detail · 3 min ago", or `missing` without an entry.
std::string health_line(const HealthEntry* entry, const std::string& missing, double now_secs);

struct SettingsHooks {
    std::function<void()> apply_account_state;
    std::function<void()> refresh_home;
    AskText ask;  // the one-line question; a real dialog when empty
};

class SettingsPage : public QWidget {
  public:
    SettingsPage(const App& app, Post post, SettingsHooks hooks, QWidget* parent = nullptr);
    ~SettingsPage() override;

    void refresh();
    // The diagnostics lines, the last problem and the updater's status only.
    void refresh_diagnostics();
    // The sign-in screen came up: answers for the previous account are dropped.
    void on_gate();

    void load_name();
    void change_name();
    void sign_out();
    void open_delete_dialog();
    void capture_hotkey();
    void open_log();
    void open_recordings();

    QLabel* name_label() const { return name_; }
    QLabel* name_sub() const { return name_sub_; }
    QPushButton* name_button() const { return name_btn_; }
    QLabel* signed_in_sub() const { return signed_sub_; }
    QPushButton* sign_out_button() const { return sign_out_; }
    QPushButton* delete_button() const { return delete_btn_; }
    DeleteDialog* delete_dialog() const { return dialog_; }
    QLabel* hotkey_label() const { return keys_; }
    QLabel* hotkey_sub() const { return keys_sub_; }
    QPushButton* hotkey_button() const { return keys_btn_; }
    QComboBox* mic_menu() const { return mic_; }
    QComboBox* model_menu() const { return model_; }
    QAbstractButton* sounds() const { return sounds_; }
    QAbstractButton* learn() const { return learn_; }
    QAbstractButton* ai() const { return ai_; }
    QAbstractButton* startup() const { return startup_; }
    QLabel* ai_sub() const { return ai_sub_; }
    QLabel* diag_text(int i) const { return diag_text_[i]; }
    QLabel* diag_dot(int i) const { return diag_dot_[i]; }
    QLabel* last_problem() const { return problem_; }
    QLabel* restart_note() const { return restart_note_; }
    QPushButton* restart_button() const { return restart_; }
    const std::string& full_name() const { return full_name_; }

  private:
    void show_name(const std::optional<std::string>& name);
    void refresh_mics();
    void save_settings();

    const App& app_;
    Post post_;
    SettingsHooks hooks_;
    std::string full_name_;
    int name_gen_ = 0;
    int name_epoch_ = 0;
    int mic_gen_ = 0;
    QPointer<DeleteDialog> dialog_;
    std::vector<QLabel*> wrapped_;  // sub-texts that wrap

    QLabel* name_ = nullptr;
    QLabel* name_sub_ = nullptr;
    QPushButton* name_btn_ = nullptr;
    QLabel* signed_sub_ = nullptr;
    QPushButton* sign_out_ = nullptr;
    QPushButton* delete_btn_ = nullptr;
    QLabel* keys_ = nullptr;
    QLabel* keys_sub_ = nullptr;
    QPushButton* keys_btn_ = nullptr;
    QComboBox* mic_ = nullptr;
    QComboBox* model_ = nullptr;
    Switch* sounds_ = nullptr;
    Switch* learn_ = nullptr;
    Switch* ai_ = nullptr;
    Switch* startup_ = nullptr;
    QLabel* ai_sub_ = nullptr;
    QLabel* diag_dot_[4] = {};
    QLabel* diag_text_[4] = {};
    QLabel* problem_ = nullptr;
    QLabel* restart_note_ = nullptr;
    QPushButton* restart_ = nullptr;
};

}  // namespace ambrel::ui
