// Everything the main window is handed by the start-up module: values and operations, nothing else.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/health.h"
#include "core/hotkeys.h"
#include "core/json.h"

class QWidget;

namespace ambrel {

class Settings;
class Meetings;  // the meetings coordinator, when meeting notes are available

struct App {
    // Values.
    std::string ACCENT = "#7c5cff";
    std::filesystem::path APP_DIR;
    std::filesystem::path DATA_DIR;  // optional: the log lies here (APP_DIR when empty)
    std::string APP_NAME = "Ambrel";
    std::string VERSION;
    // Optional: when empty, made from the server address at the moment of the click.
    std::string FORGOT_URL;
    std::string PRIVACY_URL;
    std::vector<HotkeyChoice> HOTKEY_CHOICES;
    std::vector<std::pair<std::string, std::string>> MODEL_CHOICES;  // label -> model

    // Device settings (settings.json). Required.
    Settings* settings = nullptr;
    std::function<void()> save_settings;

    // The account's lists: the shared record, the account lock that guards it, and the save of an edit
    // (stores prefs.json, then pushes the lists to the server). Called on a worker thread; "" when both
    // went through, else the sentence to show (the lists stay saved on this PC when only the push failed).
    Json* prefs = nullptr;
    std::recursive_mutex* prefs_lock = nullptr;
    std::function<std::string()> save_prefs;
    // Optional: registers a call made (on any thread) whenever the lists changed elsewhere: on the
    // server, or through a word learned from a correction.
    std::function<void(std::function<void()> changed)> on_lists_changed;

    // Talk keys.
    std::function<std::string()> hotkey_name;  // "Ctrl + Win"; required
    // Optional: capture a new combination; `done` gets the names, or nothing when no key came in time.
    std::function<void(std::function<void(std::optional<std::vector<std::string>>)> done, double seconds)>
        capture_hotkey;
    std::function<void()> on_hotkey_changed;

    // The local model, microphones, start at sign-in, restart.
    std::function<void()> load_model;
    std::function<std::vector<std::pair<int, std::string>>()> list_mics;  // (device index, name)
    std::function<void(const std::string& name)> pick_mic;                // "" for the system default
    std::function<bool()> startup_enabled;
    std::function<void(bool on)> set_startup;
    // Settings > Restart. The updater's steps (install a waiting update first) sit behind this call.
    std::function<void()> restart;
    // Optional: ends the program. Offered in the window when the desktop has no tray.
    std::function<void()> quit;
    std::function<bool()> has_tray;  // optional: a tray is assumed

    // Reading the rest of the program.
    std::function<std::string()> get_state;  // the dictation's state; required
    std::function<void(QWidget* window)> dark_title_bar;
    std::function<std::map<std::string, HealthEntry>()> health;  // optional: no entries
    std::function<ModelState()> model_state;                     // optional: the health board says
    std::function<std::string()> last_error;                     // optional
    std::function<std::string()> update_status;                  // optional
    // Optional: queue a callable onto the window thread (else the toolkit's own queue is used).
    std::function<void(std::function<void()>)> ui_call;

    // The account.
    std::function<std::string()> account_state;  // "signed_out", "connecting" or "ready"; required
    std::function<std::string()> account_email;
    std::function<std::filesystem::path()> account_folder;
    // "" when signed in, else the sentence to show. Called on a worker thread. Required.
    std::function<std::string(const std::string& email, const std::string& password)> sign_in;
    std::function<void()> sign_out;
    std::function<std::string(const std::string& password)> delete_account;  // "" or the sentence
    std::function<std::optional<std::string>()> my_name;                     // optional
    // Optional: (the name the server kept, nothing) or (nothing, the sentence to show).
    std::function<std::pair<std::optional<std::string>, std::optional<std::string>>(const std::string& name)>
        set_my_name;

    // The server's base address, and changing it: "" when taken, else the sentence to show. Optional.
    std::function<std::string()> server_url;
    std::function<std::string(const std::string& address)> set_server;

    // The dictation history, newest first; nothing: all of it. Required.
    std::function<std::vector<Json>(std::optional<std::size_t> n)> read_history;
    std::function<bool(const std::string& cid)> delete_history;
    std::function<long()> history_version;  // optional

    Meetings* meetings = nullptr;  // set after the window is built, when meeting notes are available

    // How the window reaches the desktop; the toolkit's defaults when empty.
    std::function<void(const std::string& url)> open_url;
    std::function<void(const std::string& text)> copy_text;  // throws when the clipboard refused
    std::function<void(const std::filesystem::path& path)> open_path;  // a file or folder
    // The clock for "today" on the Home page (Unix milliseconds); the system clock when empty.
    std::function<long long()> now_ms;
};

}  // namespace ambrel
