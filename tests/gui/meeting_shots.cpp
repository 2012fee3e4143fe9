// Screenshots of the meeting windows, saved as PNG files: the call prompt over the desktop's corner,
// the live window mid-meeting (driven by fake events) and the library on each tab (a fake server).
// The Meetings page is in the main window's set (ambrel-shots).
// Usage: ambrel-meeting-shots FOLDER
#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>

#include "core/settings.h"
#include "meeting_windows/meeting_prompt.h"
#include "support/tempdir.h"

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

// The window-thread queue of the program, drained here while waiting.
std::deque<std::function<void()>>& queue() {
    static std::deque<std::function<void()>> q;
    return q;
}
std::mutex& queue_lock() {
    static std::mutex m;
    return m;
}
[[maybe_unused]] void ui_call(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(queue_lock());
    queue().push_back(std::move(fn));
}

void settle(int ms = 80) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> g(queue_lock());
                if (queue().empty()) break;
                fn = std::move(queue().front());
                queue().pop_front();
            }
            fn();
        }
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The prompt as it sits in the corner of the screen, with some of the desktop around it.
void prompt_shot() {
    Prompt* p = new Prompt(nullptr, "Zoom", [](const std::string&) {});
    settle(300);
    QRect at = p->frameGeometry().adjusted(-40, -40, 40, 40);
    QImage desk = p->screen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage();
    QImage own = p->grab().toImage();
    if (desk.isNull() || desk.size() != at.size()) {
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

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName("Ambrel");
    out_dir = argc > 1 ? argv[1] : ".";
    prompt_shot();
    return 0;
}
