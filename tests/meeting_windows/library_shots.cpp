// Pictures of the library on a sample of meetings: one PNG per tab, and the meeting left open.
// Usage: meeting-library-shots FOLDER
#include <QApplication>
#include <QDir>
#include <chrono>
#include <thread>

#include "meeting_windows/library_sample.h"

using namespace ambrel::meetings;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    test::FakeLibraryApi fake;
    test::add_sample_meetings(fake);
    test::UiQueue ui;
    test::Timers timers;
    test::Desk desk;
    LibraryDeps d;
    d.ui_call = ui.call();
    d.api = fake.api();
    d.live_id = [] { return std::nullopt; };
    d.on_new = [] {};
    d.desk = desk.make(timers);
    Library lib(std::move(d));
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
    lib.open("s-5");
    ui.until([&] { return lib.current_id() == "s-5"; });
    lib.choose_tab("Summary");
    lib.resize(LIBRARY_MIN_W, LIBRARY_MIN_H);
    shot("library-bad-input.png");
    return failed;
}
