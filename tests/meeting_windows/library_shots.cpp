// Pictures of the library on a sample of meetings: one PNG per tab, and the meeting left open.
// Usage: meeting-library-shots FOLDER
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <thread>

#include "meeting_windows/library_sample.h"
#include "meeting_windows/meeting_views.h"
#include "window/locale_clock.h"

using namespace ambrel::meetings;

// Builds a library over a fake server filled with sample meetings and saves what it looks like as
// PNG files in the folder given as the first argument, or in the current one. Each picture follows
// the same path: a call on the library, the queue drained until its answers have landed, then a
// grab. Popups are grabbed from a timer set beforehand, because the call that opens one may wait
// for its answer.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ambrel::ui::adopt_system_clock_style();  // as the program does
    QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    test::FakeLibraryApi fake;
    test::add_sample_meetings(fake);
    // The library's callbacks keep pointers to the timers and the desk, so these stand before it
    // and outlive it.
    test::UiQueue ui;
    test::Timers timers;
    test::Desk desk;
    LibraryDeps d;
    d.ui_call = ui.call();
    d.api = fake.api();
    d.live_id = [] { return std::nullopt; };
    d.on_new = [] {};
    d.desk = desk.make(timers);
    d.desk.confirm = nullptr;  // the real question and save dialog, to see them
    d.desk.save_path = nullptr;
    Library lib(std::move(d));
    // The condition stays false on purpose: the wait runs its full 0.4 s, delivering hand-overs
    // and paint events.
    auto settle = [&] { ui.until([] { return false; }, 0.4); };
    if (!ui.until([&] { return lib.page() != nullptr; })) return 1;
    int failed = 0;
    auto shot = [&](const QString& name) {
        settle();
        QString path = QDir(out).filePath(name);
        if (!lib.grab().save(path)) ++failed;
        std::printf("%s\n", qPrintable(path));
    };
    for (const auto& tab : TABS()) {
        lib.choose_tab(tab);
        shot(QString("library-%1.png").arg(QString::fromStdString(tab).toLower()));
    }
    lib.open("s-2");
    ui.until([&] { return lib.current_id() == "s-2"; });
    lib.choose_tab("Transcript");
    shot("library-open-elsewhere.png");
    // The export menu and the delete question, grabbed while they wait for an answer.
    auto grab_popup = [&](const QString& name) {
        // The name is copied because the timer fires after this lambda has returned.
        QTimer::singleShot(400, [&, name] {
            QWidget* w = QApplication::activePopupWidget();
            if (!w) w = QApplication::activeModalWidget();
            if (!w) {
                ++failed;
                return;
            }
            QPixmap pic = w->grab();
            if (QScreen* screen = QGuiApplication::primaryScreen();
                screen && QGuiApplication::platformName() == "xcb")
                pic = screen->grabWindow(0);
            if (!pic.save(QDir(out).filePath(name))) ++failed;
            std::printf("%s\n", qPrintable(QDir(out).filePath(name)));
            // Lets the call waiting on the popup return, so the next step can run.
            w->close();
        });
    };
    lib.open("s-1");
    ui.until([&] { return lib.current_id() == "s-1"; });
    settle();
    grab_popup("library-export-menu.png");
    lib.page()->export_button()->click();
    grab_popup("library-delete.png");
    lib.delete_current();
    grab_popup("library-save.png");
    lib.export_as("pdf");

    lib.open("s-5");
    ui.until([&] { return lib.current_id() == "s-5"; });
    lib.choose_tab("Summary");
    lib.resize(LIBRARY_MIN_W, LIBRARY_MIN_H);
    shot("library-bad-input.png");
    // The exit code is the number of pictures that failed, so 0 means all were saved.
    return failed;
}
