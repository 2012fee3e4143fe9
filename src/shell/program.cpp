#include "shell/program.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/files.h"
#include "platform/crash.h"
#include "core/dictionary.h"
#include "core/health.h"
#include "core/hotkeys.h"
#include "core/log.h"
#include "core/text.h"
#include "engines/silero/model.h"
#include "engines/silero/stretches.h"
#include "engines/whisper/whisper.h"
#include "learning/boxes.h"
#include "learning/dictionary_add.h"
#include "learning/notice.h"
#include "server/download.h"
#include "shell/sync_loop.h"
#include "textrules/rules.h"
#include "shell/update_wiring.h"

namespace ambrel {

namespace fs = std::filesystem;

namespace {

void sleep_secs(double secs, const std::atomic<bool>& stop) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (!stop.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}


std::optional<AccountId> id_of(const std::string& uid) { return parse_account_id(uid); }

}  // namespace

#ifdef _WIN32
constexpr const char* STARTED_BY = "Windows";
#else
constexpr const char* STARTED_BY = "the desktop";  // its autostart entry or the restart after a crash
#endif

bool take_single_instance(Desktop& desktop, const Args& args, const Paths& paths) {
    if (desktop.single_instance(MUTEX_NAME, args.restarted ? 10.0 : 0.0)) return true;
    if (args.restarted || args.startup) {
        log(std::string("another copy is already running; this one, started by ") + STARTED_BY + ", leaves");
        return false;
    }
    log("another copy is already running; asking it to show its window");
    std::ofstream(paths.data_dir / SHOW_FLAG, std::ios::binary);
    make_private_file(paths.data_dir / SHOW_FLAG);
    return false;
}

Pair Program::who() const { return sync_->who(); }

void Program::spawn(std::function<void()> fn) {
    std::thread([fn = std::move(fn)] {
        try {
            fn();
        } catch (...) {
            log("thread failed:", describe_current_exception());
        }
    }).detach();
}

Program::Program(Config& config, Args args, System system, BuildInfo build)
    : config_(config), args_(args), system_(std::move(system)), build_(std::move(build)) {
    Settings& settings = *config_.settings;

    // The account, the server and what keeps in step with it.
    vault_ = make_system_vault();
    CloudHooks hooks;
    hooks.encoder_warm = [] { ENCODER().warm(); };
    sync_ = std::make_unique<AccountSync>(*vault_, settings, config_.paths.accounts_dir, hooks);
    account_ = &sync_->account();
    trust_ = &sync_->trust();
    history_ = &sync_->history();
    cloud_ = &sync_->cloud();
    lists_ = &sync_->lists();

    // Delivery and the end-of-speech check.
    paster_ = std::make_unique<Paster>(
        PastePorts{*system_.clipboard, *system_.keys, *system_.desktop, paste_timers_, monotonic_now, nullptr});
    tailcheck_ = std::make_unique<TailCheck>(TailCheck::silero(config_.paths.res_dir / silero::MODEL_FILE));

    // Hearing, with the names and terms on screen as hints.
    reader_ = std::make_unique<learning::ScreenReader>(
        [this](double deadline) {
            return system_.screen ? system_.screen->read_screen(deadline) : std::vector<SourceText>{};
        },
        [&settings] { return settings.get_bool("screen_words", true); },
        &learning::everyday_words(config_.paths.res_dir));
    reader_port_ = std::make_unique<ReaderPort>(*reader_);
    TranscriberOptions topt;
    topt.settings = &settings;
    topt.screen = reader_port_.get();
    topt.upload = [this](const std::string& data, const std::string& ctype, bool ai, double secs,
                         const std::string& tok, const std::string& screen) {
        return cloud_->transcribe(data, ctype, ai, secs, std::nullopt, tok, screen);
    };
    topt.warm = [this] { cloud_->warm(); };
    topt.fetch = [this](const std::string& url, const fs::path& dest) { download_file(*trust_, url, dest); };
    topt.load = [this](const std::string& name, const fs::path& file) -> ambrel::Engine {
        // The voice filter: Silero's stretches, so silence never reaches the decoder.
        whisper::SpeechFinder find;
        try {
            auto vad = std::make_shared<silero::Model>(silero::Model::load(config_.paths.res_dir / silero::MODEL_FILE));
            find = [vad](std::span<const float> samples) {
                silero::StretchOptions o;
                o.min_silence_ms = VAD_MIN_SILENCE_MS;
                o.speech_pad_ms = VAD_PAD_MS;
                std::vector<whisper::SpeechSpan> spans;
                for (auto& st : silero::speech_stretches(*vad, samples, o)) spans.push_back({st.start, st.end});
                return spans;
            };
        } catch (const std::exception& e) {
            log("voice filter not available, the whole recording is heard:", cut(describe_exception(e), 120));
        }
        log("loading local model", name);
        return whisper::local_engine(file.string(), find, LOCAL_THREADS);
    };
    topt.downloads = [this] { return cloud_->server() + "/downloads"; };
    topt.models_dir = config_.paths.data_dir / "models";
    topt.dictionary = [this] {
        std::lock_guard g(account_->prefs_lock());
        std::vector<std::string> lines;
        for (auto& l : account_->prefs().value("dictionary", Json::array()))
            if (l.is_string()) lines.push_back(l.get<std::string>());
        return lines;
    };
    transcriber_ = std::make_unique<Transcriber>(topt);

    MicOptions mopt;
    mopt.settings = &settings;
    mopt.guard = [this](const std::string& u, const std::string& tok,
                        const std::function<void(const fs::path&)>& write) {
        auto g = account_->guard(id_of(u), tok);
        if (g) write(*g.path());
    };
    mic_ = std::make_unique<Mic>(
        [this](const Block& b) {
            if (auto* d = feed_to_.load()) d->feed(b);
        },
        [this](const std::string& text) { on_mic_problem(text); }, mopt);

    make_learner();

    // The talk keys and the dictation.
    HotkeyActions actions;
    actions.on_press = [this] { dictation_->start(); };
    actions.on_release = [this] { dictation_->stop(); };
    actions.on_cancel = [this] { dictation_->cancel(); };
    actions.on_lock = [this] { dictation_->hands_free_on(); };
    hotkey_ = std::make_unique<Hotkey>(
        actions, HotkeyPorts{settings, *system_.hook, *system_.desktop, timers_, [this] { return paster_->typing(); }});

    DictationHooks dh;
    dh.on_state = [this](const std::string& s, const std::string& t) { on_state(s, t); };
    dh.keys_held = [this] { return hotkey_->keys_held(); };
    dh.on_stopped = [this] { hotkey_->reset(); };
    dh.gate = [this] { return account_->gate(); };
    dh.on_blocked = [this] { ui_.call([this] { ui_hooks_.show_window("Home"); }); };
    dh.whose = [this] { return who().first; };
    dh.who = [this] { return who(); };
    dh.on_typed = [this](const std::string& text, const std::string& u, const std::string& tok, Checked checked) {
        learner_->watch(text, u, tok, checked);
    };
    dh.finished_before = [this](const std::vector<Block>& blocks) { return tailcheck_->finished_before(blocks); };
    dh.cleanup = [](const std::string& raw) { return ::ambrel::cleanup(raw); };
    dh.lists = [](const std::string& text) { return ::ambrel::lists(text); };
    dh.apply_replacements = [](const std::string& text, const Json& r) { return ::ambrel::apply_replacements(text, r); };
    dh.rules = [this] {
        std::lock_guard g(account_->prefs_lock());
        return account_->prefs().value("rules", Json::array());
    };
    dh.type_text = [this](const std::string& text, const std::function<bool()>& held,
                          const std::function<bool()>& recording) { return paster_->type_text(text, held, recording); };
    dh.typing = [this] { return paster_->typing(); };
    dh.press_notice = [this] { return paster_->press_notice(); };
    dh.write_stack = write_current_stack;
    dh.history_add = [this](const std::string& text, double secs, const std::string& u, const std::string& tok) {
        history_->add(text, secs, u, tok);
    };
    dictation_ = std::make_unique<Dictation>(*mic_, *transcriber_, timers_, dh);
    feed_to_ = dictation_.get();

    account_->on_signed_out([this](bool by_server) {
        learner_->stop(false);
        ui_.call([this] { ui_hooks_.show_gate(); });
        if (by_server) dictation_->warn_and_reset("Signed out");
    });
    account_->on_ready([this] {
        ui_.call([this] { ui_hooks_.show_ready(); });
        start_prefetch();
    });
    lists_->add_listener([this] { ui_.call([this] { ui_hooks_.reload_prefs(); }); });

    watchdog_ = std::make_unique<Watchdog>(WatchdogDeps{
        monotonic_now, [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); },
        [] { return local_time_text("%Y-%m-%d %H:%M:%S"); },
        [](const std::string& header) {
            int fd = error_fd();
            if (fd < 0) fd = 2;
            std::string text = "\n" + header + "\n";
            if (!write_fd(fd, text)) return;
            dump_all_stacks(fd);
        },
        [this](double stuck) { start_again(stuck); }, args_.restarted ? RESTARTED_GRACE : 0.0});

    updater_ = std::make_unique<Updater>(
        updater_deps(config_.paths, settings, build_, *trust_, [this] {
            return update_downloads(account_->signed_in(), account_->token_server(), cloud_->server());
        }));
    away_secs_ = away_secs(settings);
}

Program::~Program() { stop_ = true; }

std::string Program::hotkey_label() const { return hotkey_name(config_.settings->get("hotkey")); }

void Program::on_state(const std::string& state, const std::string&) {
    // Called with the dictation lock held: only queue work.
    if (state == LISTENING) learner_->stop(true);
    if (state == WORKING) learner_->snapshot();
    if (state == DONE) log("bar: Done");
    ui_.call([this, state] {
        if (state == LISTENING) ui_hooks_.follow_mouse();
        ui_hooks_.refresh_bar();
        ui_hooks_.refresh_home();
    });
}

void Program::make_learner() {
    Settings& settings = *config_.settings;
    learning::LearnerOptions o;
    o.enabled = [&settings] { return settings.get_bool("learn_words", true); };
    o.who = [this] { return who(); };
    o.on_learned = [this](const std::vector<std::string>& names) {
        return dictation_->notice(learning::notice_text(names));
    };
    o.grab = [this] { return system_.focused ? learning::focused_field(*system_.focused) : nullptr; };
    o.add = [this](const std::string& u, const std::string& tok, const std::vector<learning::Learned>& items) {
        learning::DictionaryPorts ports;
        ports.with_lists = [this](const std::string& uu, const std::string& tt,
                                  const std::function<bool(Json&)>& edit) {
            auto g = account_->guard(id_of(uu), tt);
            if (!g) return false;
            std::lock_guard p(account_->prefs_lock());
            if (edit(account_->prefs())) account_->save_prefs(id_of(uu), tt);
            return true;
        };
        ports.changed = [this] { lists_->changed_here(); };
        ports.push = [this] {
            if (!lists_->push_settings()) throw std::runtime_error("the server did not take the lists");
        };
        auto names = learning::add_to_dictionary(ports, u, tok, items);
        if (!names.empty()) ui_.call([this, names] { ui_hooks_.word_learned(names); });
        return names;
    };
    o.known = [this] {
        std::lock_guard g(account_->prefs_lock());
        std::vector<std::string> lines;
        for (auto& l : account_->prefs().value("dictionary", Json::array()))
            if (l.is_string()) lines.push_back(l.get<std::string>());
        return dictionary_names(lines);
    };
    o.on_missed = [this](const std::string& text) {
        paster_->leave_on_clipboard(text);
        dictation_->warn_and_reset(paster_->press_notice());
    };
    o.pressed_at = [this] { return paster_->last_press(); };
    o.used_input = [this] { return paster_->used_since_press(); };
    o.repaste = [this](const std::string& text, double pressed, const std::function<bool()>& still_ok) {
        return paster_->type_again(text, pressed, [this] { return hotkey_->keys_held(); }, still_ok);
    };
    o.about = [this] { return paster_->about_press(); };
    o.remembered = [&settings] { return settings.get("paste_boxes"); };
    // Only the kinds of box, never any text, and on this PC only.
    o.remember = [&settings](const Json& kinds) {
        settings.set("paste_boxes", kinds);
        settings.save();
    };
    o.words = &learning::everyday_words(config_.paths.res_dir);
    learner_ = std::make_unique<learning::Learner>(std::move(o));
}

void Program::on_mic_problem(const std::string& text) {
    ui_.call([this, text] {
        if (!text.empty())
            dictation_->set_state(WARN, text);
        else if (dictation_->state() == WARN)
            dictation_->set_state(IDLE);
    });
}

void Program::heartbeat() {
    watchdog_->beat();
    std::error_code ec;
    fs::path flag = config_.paths.data_dir / SHOW_FLAG;
    if (fs::exists(flag, ec)) {
        fs::remove(flag, ec);
        ui_hooks_.show_window("Home");
    }
}

void Program::start_again(double stuck) {
    log(strf("the window has been frozen for %.0fs; starting Ambrel again", stuck));
    for (int i = 0; i < 100 && dictation_->busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (config_.paths.frozen && restart_copy) restart_copy({"--restarted"});
    std::_Exit(3);
}

void Program::restart_from_settings() {
    log("restart requested from Settings");
    spawn([this] {
        for (int i = 0; i < 100 && dictation_->busy(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // One press always picks up a waiting new version.
        if (updater_->restart_with_update([this] { ui_.call([this] { ui_hooks_.refresh_settings(); }); })) return;
        if (config_.paths.frozen && restart_copy) {
            restart_copy({});
            std::_Exit(0);
        }
        std::_Exit(3);
    });
}

bool Program::update_busy() {
    return dictation_->busy() || system_.desktop->idle_seconds() < away_secs_ || meetings_busy();
}

void Program::pick_mic(const std::string& name) {
    settings().set("mic", name);
    try {
        settings().save();
    } catch (const std::exception& e) {
        log("settings save failed:", describe_exception(e));
    }
    log("mic set to:", name.empty() ? "default" : name);
    spawn([this] {
        mic_->close();
        mic_->open();
    });
}

void Program::hand_over_clipboard() {
    try {
        if (paster_->hand_over_at_exit() == HandOver::lost)
            log("no clipboard manager: the clipboard goes with the program");
    } catch (...) {
    }
}

void Program::paste_last() {
    auto items = history_->read(1);
    if (items.empty()) return;
    std::string text = items[0].value("text", "");
    spawn([this, text] { paster_->type_text(text, [this] { return hotkey_->keys_held(); }, [] { return false; }); });
}

std::string Program::save_prefs() {
    if (!account_->save_prefs()) return "Couldn't save on this PC. Check that the disk has room, then save again.";
    if (!lists_->push_settings())
        return "Saved on this PC. The server didn't take it yet; it is sent again with the next sync.";
    return "";
}

void Program::start_prefetch() {
    if (prefetching_.exchange(true)) return;
    spawn([this] {
        sleep_secs(PREFETCH_FIRST, stop_);
        while (!stop_.load() && account_->ready() && !transcriber_->prefetch()) sleep_secs(PREFETCH_RETRY, stop_);
        // Loaded now, so the Home page's offline dot is green only for a model that loads.
        if (!stop_.load() && account_->ready()) {
            try {
                transcriber_->ensure_model();
            } catch (...) {
            }
        }
        prefetching_ = false;
    });
}

void Program::start_background() {
    spawn([this] { watchdog_->run(stop_); });
    spawn([this] { boot(); });
}

void Program::boot() {
    if (!account_->load()) log("vault did not answer; the sign-in is read again later");
    cloud_->end_foreign_sign_in();
    ui_.call([this] {
        ui_hooks_.apply_account_state();
        if (account_->state() == "signed_out") ui_hooks_.show_window("Home");
    });
    auto sync = std::make_shared<SyncLoop>(SyncLoopDeps{
        [this] { return account_->state(); },
        [this] {
            bool read = account_->load();
            cloud_->end_foreign_sign_in();
            return read;
        },
        [this] { return cloud_->resolve_account(); }, [this] { lists_->pull_settings(); },
        [this] { history_->upload_pending(); }, [this] { return history_->pull(); },
        [this](const std::string&) { ui_.call([this] { ui_hooks_.apply_account_state(); }); },
        [this] { ui_.call([this] { ui_hooks_.refresh_synced(); }); },
        [](double secs, const std::atomic<bool>& stop) { sleep_secs(secs, stop); }});
    spawn([this, sync] { sync->run(stop_); });
    spawn([this] { lists_->watch_changes([this] { ui_.call([this] { ui_hooks_.refresh_synced(); }); }, &stop_); });
    spawn([this] { history_->uploader(stop_); });
    spawn([this] { cloud_->warm(); });
    tailcheck_->warm();
    spawn([this] { updater_->loop([this] { return update_busy(); }, stop_); });
    bool opened = mic_->open();
    hotkey_->start();
    dictation_->set_state(opened ? IDLE : WARN, opened ? "" : "No mic");
    std::string email = account_->email();
    log(strf("ready %s | mic = %s | hotkey = %s | account: %s", build_.version.c_str(),
             mic_->current_mic_name().c_str(), hotkey_label().c_str(),
             account_->signed_in() ? (email.empty() ? "?" : email.c_str()) : "signed out"));
}

}  // namespace ambrel
