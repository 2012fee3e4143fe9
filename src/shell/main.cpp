// Ambrel: hold the talk keys, speak, let go; the words land at the text cursor.
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>
#include <iostream>

#include "core/config.h"
#include "core/legacy.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/system.h"
#include "shell/args.h"
#include "shell/program.h"
#include "shell/tray.h"
#include "shell/ui_queue.h"
#include "speech/pool.h"

using namespace ambrel;

namespace {

// The main window until its pages are wired: the root window of the program.
class RootWindow : public QWidget {
public:
    RootWindow() {
        setWindowTitle(APP_NAME);
        resize(980, 740);
        setMinimumSize(860, 640);
        auto* layout = new QVBoxLayout(this);
        label_ = new QLabel(this);
        layout->addWidget(label_);
    }
    void set_text(const std::string& t) { label_->setText(QString::fromStdString(t)); }

protected:
    void closeEvent(QCloseEvent* e) override {
        hide();  // closing only hides it
        QWidget::closeEvent(e);
    }

private:
    QLabel* label_;
};

}  // namespace

int main(int argc, char** argv) {
    setenv("OPENBLAS_NUM_THREADS", "1", /*overwrite=*/0);
    Args args = parse_args(std::vector<std::string>(argv + 1, argv + argc));
    Paths paths = discover_paths();
    Config config;
    try {
        config = load_config(paths, {.redirect_stderr = paths.frozen, .echo_log = !paths.frozen});
    } catch (const std::exception& e) {
        std::cerr << "Ambrel cannot start: " << e.what() << "\n";
        return 1;
    }
    System system = open_system();
    if (!take_single_instance(*system.desktop, args, paths)) return 0;
    if (args.restarted) log("started again after a crash or a hang");
    if (paths.frozen && !system.desktop->restart_after_crash("--restarted"))
        log("restart after a crash not set up: not available here");
    migrate_legacy(paths.data_dir, *config.settings);

    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    app.setApplicationName(APP_NAME);

    Program program(config, args, std::move(system));
    program.restart_copy = [](const std::vector<std::string>& a) {
        QStringList list;
        for (auto& s : a) list << QString::fromStdString(s);
        QProcess::startDetached(QCoreApplication::applicationFilePath(), list);
    };

    RootWindow root;
    UiHooks ui;
    ui.show_window = [&root, &program](const std::string&) {
        root.set_text(program.account().state() == "ready" ? "Signed in as " + program.account().email()
                                                            : "Sign in first");
        root.show();
        root.raise();
    };

    std::unique_ptr<Tray> tray;
    tray = std::make_unique<Tray>(TrayActions{
        [&program, &ui] { program.ui_call([&ui] { ui.show_window("Home"); }); },
        [] {}, [] {},
        [&program, &tray, &app] {
            log("quit");
            if (tray) tray->hide();
            program.ui_call([&app] { app.quit(); });
        },
        [&program] { return program.hotkey_label(); }});
    ui.set_tray_tooltip = [&tray] { tray->set_tooltip(); };
    program.set_ui(ui);

    if (!config.settings->file_existed()) {
        try {
            config.settings->save();
        } catch (const std::exception& e) {
            log("settings save failed:", describe_exception(e));
        }
    }

    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, [&program] { program.ui_queue().drain(); });
    drain.start(DRAIN_MS);
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&program] { program.heartbeat(); });
    heartbeat.start(500);
    program.start_background();
    if (args.show) program.ui_call([&ui] { ui.show_window("Home"); });

    app.exec();
    if (tray) tray->hide();
    try {
        POOL().shutdown();
    } catch (...) {
    }
    std::_Exit(0);
}
