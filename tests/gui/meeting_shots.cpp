// Screenshots of the meeting windows, saved as PNG files: the call prompt over the desktop's corner,
// the live window mid-meeting (driven by fake events) and the library on each tab (a fake server).
// The Meetings page is in the main window's set (ambrel-shots).
// Usage: ambrel-meeting-shots FOLDER
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/settings.h"
#include "meeting_windows/fake_meeting.h"
#include "meeting_windows/meeting_prompt.h"
#include "meeting_windows/meeting_views.h"
#include "meeting_windows/meeting_window.h"
#include "support/tempdir.h"
#include "window/locale_clock.h"

using namespace ambrel;

namespace {

QString out_dir;

void save(const QImage& img, const std::string& name) {
    QString path = out_dir + "/" + QString::fromStdString(name);
    if (!img.save(path))
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// Runs the toolkit (and the fake window-thread queue, when given) for `ms`.
void settle(int ms = 80, test::UiQueue* queue = nullptr) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (queue) queue->drain();
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The prompt as it sits in the corner of the screen, with some of the desktop around it.
void prompt_shot() {
    Prompt* p = new Prompt(nullptr, "Zoom", [](const std::string&) {});
    // A loaded desktop maps the window late; grabbing the screen before that shows none of it.
    for (int i = 0; i < 60 && !(p->windowHandle() && p->windowHandle()->isExposed()); ++i) settle(50);
    settle(300);
    QRect at = p->frameGeometry().adjusted(-40, -40, 40, 40);
    QImage desk = p->screen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage();
    QImage own = p->grab().toImage();
    // The prompt's middle must show in the grab, else the screen did not have it yet.
    bool shown = !desk.isNull() && desk.size() == at.size() &&
                 desk.pixelColor(40 + own.width() / 2, 40 + own.height() / 2) ==
                     own.pixelColor(own.width() / 2, own.height() / 2);
    if (!shown) {
        desk = QImage(at.size(), QImage::Format_ARGB32);
        desk.fill(QColor("#5b6270"));
        QPainter paint(&desk);
        paint.drawImage(40, 40, own);
    }
    save(desk, "meeting-prompt.png");
    save(own, "meeting-prompt-alone.png");
    p->close();
    settle();
}

// The live window mid-meeting on fake events: both sides talking, words still coming, notes; then the
// countdown after the call ended, and the end with the final notes.
void live_shots() {
    test::TempDir dir;
    Settings settings(dir / "settings.json");
    test::FakeMeetingSetup fake;
    auto deps = fake.deps("Zoom");
    deps.show = true;
    deps.settings = &settings;
    deps.on_library = [](const std::string&) {};
    auto* w = new meetings::MeetingWindow(std::move(deps));
    w->resize(1180, 760);
    if (!fake.ui.until([&] { return w->live(); })) {
        std::fprintf(stderr, "the live window did not start\n");
        return;
    }
    test::play_sample_meeting(*fake.meeting);
    fake.meeting->answer = {
        std::string("Ask who signs off the installer, and whether the 14th holds if the build "
                    "slips a day."),
        std::nullopt};
    w->advisor()->entry()->setText("What should I ask next?");
    w->advisor()->submit();
    fake.time.advance(3 * 60 + 12);
    settle(300, &fake.ui);
    save(w->grab().toImage(), "meeting-live.png");
    w->end_soon("The Zoom call ended.", meetings::ENDING_SECS, {});
    fake.time.advance(3);
    settle(200, &fake.ui);
    save(w->grab().toImage(), "meeting-live-ending.png");
    w->cancel_end();
    fake.meeting->final_notes =
        "About: Launch planning for the spring release.\nAction items:\n- Priya: prepare the demo "
        "(Thursday)\n"
        "Decisions:\n- The launch stays on the 14th";
    w->stop();
    fake.ui.until([&] { return w->ended(); });
    settle(200, &fake.ui);
    save(w->grab().toImage(), "meeting-live-ended.png");
    w->close();
    settle();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ambrel::ui::adopt_system_clock_style();  // as the program does
    app.setApplicationName("Ambrel");
    out_dir = argc > 1 ? argv[1] : ".";
    prompt_shot();
    live_shots();
    return 0;
}
