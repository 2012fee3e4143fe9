// Ambrel: hold the talk keys, speak, let go; the words land at the text cursor.
#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "bar/bar.h"
#include "bar/bar_layer.h"
#include "core/config.h"
#include "core/health.h"
#include "core/hotkeys.h"
#include "core/legacy.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/crash.h"
#include "platform/clip_keeper.h"
#include "platform/early_env.h"
#include "platform/system.h"
#include "server/nettrust.h"
#include "shell/args.h"
#include "shell/autostart.h"
#include "shell/build_info.h"
#include "shell/program.h"
#include "shell/tray.h"
#include "shell/ui_queue.h"
#include "shell/window_chrome.h"
#include "shell/xdg_autostart.h"
#include "speech/pool.h"
#include "supervise/supervise.h"
#include "window/app.h"
#include "window/locale_clock.h"
#include "window/icons.h"
#include "window/meetings_page.h"
#include "window/ui.h"
#include "meetings/meeting_client.h"
#include "meeting_windows/meetings.h"

using namespace ambrel;

namespace {

#ifdef _WIN32
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

App make_app(Program& p, StartupSwitch& startup, const std::function<void()>& hotkey_changed) {
    App a;
    a.APP_DIR = p.paths().app_dir;
    a.DATA_DIR = p.paths().data_dir;
    a.VERSION = build_info().version;
    a.HOTKEY_CHOICES = HOTKEY_CHOICES();
    a.MODEL_CHOICES = MODEL_CHOICES();
    a.settings = &p.settings();
    a.save_settings = [&p] { p.settings().save(); };
    a.dark_title_bar = dark_title_bar;
    a.prefs = &p.account().prefs();
    a.prefs_lock = &p.account().prefs_lock();
    a.save_prefs = [&p] { return p.save_prefs(); };
    a.on_lists_changed = [&p](std::function<void()> changed) { p.lists().add_listener(std::move(changed)); };
    a.hotkey_name = [&p] { return p.hotkey_label(); };
    a.capture_hotkey = [&p](std::function<void(std::optional<std::vector<std::string>>)> done, double secs) {
        p.hotkey().start_capture(std::move(done), secs);
    };
    a.on_hotkey_changed = hotkey_changed;
    a.load_model = [&p] {
        if (p.account().ready()) std::thread([&p] { p.transcriber().prefetch(); }).detach();
    };
    a.list_mics = [&p] { return p.mic().list_mics(); };
    a.pick_mic = [&p](const std::string& name) { p.pick_mic(name); };
    a.startup_enabled = [&startup] { return startup.enabled(); };
    a.set_startup = [&startup](bool on) { startup.set(on); };
    a.restart = [&p] { p.restart_from_settings(); };
    a.update_status = [&p] { return p.update_status(); };
    a.get_state = [&p] { return p.dictation().state(); };
    a.health = [] { return health().entries(); };
    a.model_state = [&p] { return p.transcriber().model_state(); };
    a.last_error = [] { return health().last_error(); };
    a.ui_call = [&p](std::function<void()> fn) { p.ui_call(std::move(fn)); };
    a.account_state = [&p] { return p.account().state(); };
    a.account_email = [&p] { return p.account().email(); };
    a.account_folder = [&p] { return p.account().folder().value_or(std::filesystem::path()); };
    a.sign_in = [&p](const std::string& email, const std::string& password) {
        return p.cloud().login(email, password);
    };
    a.sign_out = [&p] { p.cloud().sign_out(); };
    a.delete_account = [&p](const std::string& password) { return p.cloud().delete_account(password); };
    a.my_name = [&p] { return p.cloud().my_name(); };
    a.set_my_name = [&p](const std::string& name) { return p.cloud().set_my_name(name); };
    a.server_url = [&p] { return p.cloud().server(); };
    a.set_server = [&p](const std::string& address) -> std::string {
        if (address.empty())
            p.settings().erase("server");
        else
            p.settings().set("server", address);
        try {
            p.settings().save();
        } catch (const std::exception& e) {
            log("settings save failed:", describe_exception(e));
            return "Couldn't save the setting: " + cut(e.what(), 80);
        }
        log("server set to:", address.empty() ? std::string("the built-in one") : address);
        return "";
    };
    a.read_history = [&p](std::optional<std::size_t> n) { return p.history().read(n); };
    a.delete_history = [&p](const std::string& cid) { return p.history().remove(cid); };
    a.history_version = [&p] { return p.history().version(); };
    return a;
}

std::vector<std::pair<std::string, std::function<void()>>> tray_items(Meetings& m) {
    std::vector<std::pair<std::string, std::function<void()>>> out;
    for (auto& item : m.menu_items()) out.emplace_back(item.label, item.run);
    return out;
}

BarDeps make_bar(Program& p, ui::Ui& ui, QWidget* root, QWidget*& bar_window) {
    BarDeps d;
    d.dictation.shown = [&p] { return p.dictation().shown(); };
    d.dictation.hands_free = [&p] { return p.dictation().hands_free(); };
    d.dictation.toggle = [&p] { p.dictation().toggle(); };
    d.level = [&p] { return static_cast<double>(p.mic().level()); };
    d.settings = &p.settings();
    d.save_settings = [&p] {
        try {
            p.settings().save();
        } catch (const std::exception& e) {
            log("settings save failed:", describe_exception(e));
        }
    };
    d.callbacks.show_window = [&ui](const std::string& page) { ui.show_window(page); };
    d.callbacks.pick_mic = [&p](const std::string& name) { p.pick_mic(name); };
    d.callbacks.list_mics = [&p] { return p.mic().list_mics(); };
    d.callbacks.paste_last = [&p] { p.paste_last(); };
    Desktop& desktop = *p.system().desktop;
    d.desktop.compositing = [&desktop] { return desktop.compositing(); };
    d.desktop.buried = [&desktop, &bar_window] {
        return bar_window && desktop.buried(static_cast<std::uintptr_t>(bar_window->winId()));
    };
    d.desktop.raise_topmost = [&desktop, &bar_window] {
        return bar_window && desktop.raise_topmost(static_cast<std::uintptr_t>(bar_window->winId()));
    };
    d.desktop.avoid = [root]() -> std::optional<Area> {
        if (!root->isVisible() || root->isMinimized() || !root->isActiveWindow()) return std::nullopt;
        QRect g = root->frameGeometry();
        return Area{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    };
    return d;
}

}  // namespace

namespace {
// A termination signal (the session ending, an installer closing us) ends the program as Quit does,
// so that the clipboard is put back or handed to the clipboard manager first.
volatile std::sig_atomic_t g_quit_signal = 0;
extern "C" void on_quit_signal(int sig) {
    if (g_quit_signal != 0) {  // a second one ends the program at once, as before
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    g_quit_signal = 1;
}
}  // namespace

int main(int argc, char** argv) {
    // The matrix library starts its thread pool when it is loaded, before main: one thread, always.
    hold_env_from_start("OPENBLAS_NUM_THREADS", "1", argv);
    Args args = parse_args(std::vector<std::string>(argv + 1, argv + argc));
    if (!args.error.empty()) {
        std::cerr << "ambrel: " << args.error << "\n\n" << usage_text();
        return 2;
    }
    if (args.help) {
        std::cout << usage_text();
        return 0;
    }
    if (args.version) {
        std::cout << APP_NAME << " " << VERSION << "\n";
        return 0;
    }
    if (args.keep_clipboard) {  // started by a leaving copy of ours that found no clipboard manager
        auto clipboard = open_clipboard();
        return keep_clipboard(*clipboard, std::cin);
    }
    Paths paths = discover_paths();
    Config config;
    try {
        config = load_config(paths, {.echo_log = !paths.frozen});
    } catch (const std::exception& e) {
        std::cerr << "Ambrel cannot start: " << e.what() << "\n";
        return 1;
    }
    open_error_file(paths.data_dir / ERROR_FILE, paths.frozen);
    install_crash_handler();
    System system = open_system();
    // Without a clipboard manager, the clipboard we serve at the end goes to a keeper of ours.
    system.clipboard->set_keeper({"--keep-clipboard"});
    if (needs_display_but_has_none(system.desktop->available())) {
        std::cerr << NO_DISPLAY << "\n";
        log_echo(false);  // said once, on stderr; the log file still notes it
        log("no graphical session; leaving");
        return 1;
    }
    // The HTTP client reads its proxy from the environment only: give it the desktop's own.
    ProxySettings desktop_proxy = system.desktop->proxy_settings();
    for (auto& [name, value] : desktop_proxy_env(process_env(), desktop_proxy.https, desktop_proxy.no_proxy))
#ifdef _WIN32
        _putenv_s(name.c_str(), value.c_str());
#else
        setenv(name.c_str(), value.c_str(), 1);
#endif
    nettrust().set_system_proxy([desktop_proxy](ProxyFacts& f) {
        f.script = desktop_proxy.script;
        f.detect = desktop_proxy.detect;
    });
    if (!take_single_instance(*system.desktop, args, paths)) return 0;
    if (args.restarted) log("started again after a crash or a hang");
    // Elsewhere the platform itself says why no restart after a crash is set up.
    if (paths.frozen && !system.desktop->restart_after_crash("--restarted") && WINDOWS)
        log("Windows didn't take the restart-after-a-crash request");
    migrate_legacy(paths.data_dir, *config.settings);

    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    app.setApplicationName(APP_NAME);
    set_app_identity();
    ui::adopt_system_clock_style();

    Program program(config, args, std::move(system), build_info());
    // Installed here, new copies go through the launcher beside the program, which restarts it after a crash.
    std::filesystem::path exe = QCoreApplication::applicationFilePath().toStdString();
    std::error_code no_launcher;
    if (paths.frozen && std::filesystem::exists(paths.app_dir / SUPERVISOR_NAME, no_launcher))
        exe = paths.app_dir / SUPERVISOR_NAME;
    program.restart_copy = [exe](const std::vector<std::string>& a) {
        QStringList list;
        for (auto& s : a) list << QString::fromStdString(s);
        QProcess::startDetached(QString::fromStdString(exe.string()), list);
    };
    StartupSwitch startup([exe](bool on) { apply_autostart(on, exe); },
                          [] {
                              std::error_code ec;
                              return std::filesystem::exists(autostart_file(), ec);
                          });

    std::unique_ptr<Tray> tray;
    auto hotkey_changed = [&program, &tray] {
        program.hotkey().apply();
        if (tray) tray->set_tooltip();
    };
    QWidget* root = ui::make_root_window();
    App record = make_app(program, startup, hotkey_changed);
    record.has_tray = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    record.quit = [&program, &tray, &app] {
        log("quit");
        if (tray) tray->hide();
        program.ui_call([&app] { app.quit(); });
    };
    ui::Ui window(root, std::move(record));
    // Meetings: the coordinator behind the Meetings page, the tray's item and the updater's wait.
    std::unique_ptr<Meetings> meeting_notes;
    try {
        meeting_notes = attach({root, [&program](std::function<void()> fn) { program.ui_call(std::move(fn)); },
                                [&program] { return program.account().ready(); },
                                [&program] { return program.dictation().recording(); }, &program.settings(),
                                meetings::link_of(program.cloud(), program.account(), program.trust())});
        meeting_notes->show_page = [&window] { window.show_window("Meetings"); };
        program.meetings_busy = [m = meeting_notes.get()] { return m->busy(); };
    } catch (const std::exception& e) {
        log("meeting notes unavailable:", cut(e.what(), 200));
    }
    ui::MeetingsPageDeps meetings_deps;
    meetings_deps.detect_on = [&program] { return program.settings().get_bool("meeting_detect", true); };
    if (Meetings* m = meeting_notes.get()) {
        meetings_deps.open_new = [m] { m->open_new(); };
        meetings_deps.set_detect = [m](bool on) { m->set_detect(on); };
        meetings_deps.recent = [m](int n) { return m->recent(n); };
        meetings_deps.open_library = [m](const std::string& id) {
            m->open_library(id.empty() ? std::nullopt : std::optional<std::string>(id));
        };
    }
    meetings_deps.post = [&program](std::function<void()> fn) { program.ui_call(std::move(fn)); };
    auto* meetings_page = new ui::MeetingsPage(meetings_deps);
    window.set_page("Meetings", meetings_page, {[meetings_page] { meetings_page->refresh(); }, nullptr, nullptr});
    QWidget* bar_window = nullptr;
    Bar bar(make_bar(program, window, root, bar_window));
    bar_window_style(&bar);
    bar_window = &bar;
    // No window manager would keep it where it places itself: it goes around them.
    if (program.system().bar_unmanaged) bar.setWindowFlag(Qt::BypassWindowManagerHint, true);
    // A surface the desktop keeps above every window, where it has one.
    std::unique_ptr<BarLayer> bar_layer;
    if (program.system().bar_surface) bar_layer = BarLayer::attach(bar, program.system().bar_surface);
    bar.show_now();

    UiHooks hooks;
    hooks.show_window = [&window](const std::string& page) { window.show_window(page); };
    hooks.refresh_bar = [&bar] { bar.refresh(); };
    hooks.follow_mouse = [&bar] { bar.follow_mouse(); };
    hooks.refresh_home = [&window, root] {
        if (root->isVisible()) window.refresh_home();
    };
    hooks.apply_account_state = [&window] { window.apply_account_state(); };
    hooks.show_gate = [&window] { window.show_gate(); };
    hooks.show_ready = [&window] { window.show_ready(); };
    hooks.refresh_synced = [&window] { window.refresh_synced(); };
    // The lists reach the window through the record's on_lists_changed.
    hooks.set_tray_tooltip = [&tray] {
        if (tray) tray->set_tooltip();
    };
    program.set_ui(hooks);

    // The window's icon, written once into the data folder.
    std::filesystem::path icon = paths.data_dir / "icon.ico";
    try {
        ui::write_ico(icon, ACCENT);
        QTimer::singleShot(400, root, [root, icon] { root->setWindowIcon(QIcon(QString::fromStdString(icon.string()))); });
    } catch (const std::exception& e) {
        log("icon:", describe_exception(e));
    }
    QCoreApplication::processEvents();

    tray = std::make_unique<Tray>(TrayActions{
        [&program, &window] { program.ui_call([&window] { window.show_window("Home"); }); },
        [&program, &bar] { program.ui_call([&bar] { bar.show_now(); }); },
        [&program, &bar] { program.ui_call([&bar] { bar.reset_position(); }); },
        [&program, &tray, &app] {
            log("quit");
            if (tray) tray->hide();
            program.ui_call([&app] { app.quit(); });
        },
        [&program] { return program.hotkey_label(); },
        meeting_notes ? tray_items(*meeting_notes) : std::vector<std::pair<std::string, std::function<void()>>>{}});

    if (!config.settings->file_existed()) {
        try {
            config.settings->save();
        } catch (const std::exception& e) {
            log("settings save failed:", describe_exception(e));
        }
    }

    // The queue is drained while it holds work; an idle program has no timer ticking for it.
    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, [&program, &drain] {
        program.ui_queue().drain();
        if (program.ui_queue().size() == 0) drain.stop();
    });
    program.ui_queue().set_wake([&program, &drain] {
        QMetaObject::invokeMethod(
            &drain,
            [&program, &drain] {
                program.ui_queue().drain();
                if (program.ui_queue().size() != 0 && !drain.isActive()) drain.start(DRAIN_MS);
            },
            Qt::QueuedConnection);
    });
    if (program.ui_queue().size() != 0) drain.start(DRAIN_MS);
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&program, &app] {
        if (g_quit_signal == 1) {
            g_quit_signal = 2;
            log("ending on a termination signal");
            app.exit(0);  // not quit(): a window that refuses to close (it hides to the tray) would cancel that
            return;
        }
        program.heartbeat();
    });
    std::signal(SIGTERM, on_quit_signal);
    std::signal(SIGINT, on_quit_signal);
    heartbeat.start(500);
    program.start_background();
    if (args.show) window.show_window("Home");

    app.exec();
    if (tray) tray->hide();
    program.hand_over_clipboard();
    try {
        POOL().shutdown();
    } catch (...) {
    }
    std::_Exit(0);
}
