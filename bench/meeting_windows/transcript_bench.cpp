// What the live transcript costs in a two-hour meeting: adding a line, showing the words still coming,
// renaming a speaker and scrolling, each with the repaint it causes, at 40 lines and at 20,000 lines.
// The view lays out only the turn that changed and paints only the turns in view, so the two columns
// should be close. Loading a whole record, or a new width, measures the turns in view at once and the
// rest while the window is idle (in chunks); the last row is that idle work in total. Run with
// QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <chrono>
#include <cstdio>
#include <functional>

#include "meeting_windows/meeting_views.h"

using namespace ambrel;
using namespace ambrel::meetings;

namespace {

double ms_per(int n, const std::function<void(int)>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) fn(i);
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count() / n;
}

const char* WORDS[] = {
    "So the plan for the launch is to move it to Monday, if marketing can finish the release.", "Right.",
    "I checked with finance and the budget for the second quarter is approved, with a small "
    "reserve for the events we still want to add.",
    "Who owns the press release?", "Tamsin does; she said she'd have a draft by Thursday."};

Json line(long long id, int i) {
    // Speakers take turns about every two lines, 20 s apart: about one turn per two lines.
    std::string who = (i / 2) % 3 == 0 ? "me" : "s" + std::to_string(1 + (i / 2) % 3);
    return Json{{"id", id}, {"who", who}, {"name", ""}, {"at", i * 20.0}, {"text", WORDS[i % 5]}};
}

struct Figures {
    double load_ms, add_ms, partial_ms, rename_ms, scroll_ms, width_ms, settle_ms;
    int painted;
};

Figures measure(int n) {
    TranscriptView view(nullptr);
    view.resize(520, 640);
    view.show();
    QApplication::processEvents();
    Json lines = Json::array();
    for (int i = 0; i < n; ++i) lines.push_back(line(i, i));
    double load_ms = ms_per(1, [&](int) { view.render(lines); });
    QImage img(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    auto paint = [&] {
        img.fill(Qt::white);
        QPainter p(&img);
        view.viewport()->render(&p);
    };
    paint();
    const int reps = 200;
    double add_ms = ms_per(reps, [&](int i) {
        view.add(line(n + i, n + i));
        paint();
    });
    double partial_ms = ms_per(reps, [&](int i) {
        view.show_partial(i % 2 ? "me" : "them",
                          std::string(WORDS[i % 5]).substr(0, std::size_t(10 + i % 40)));
        paint();
    });
    double rename_ms = ms_per(reps, [&](int i) {
        view.rename("s2", "Speaker " + std::to_string(i));
        paint();
    });
    QScrollBar* bar = view.verticalScrollBar();
    int max = bar->maximum();
    double scroll_ms = ms_per(reps, [&](int i) {
        bar->setValue(int(static_cast<long long>(max) * ((i * 37) % reps) / reps));
        paint();
    });
    const int widths = 20;
    double width_ms = ms_per(widths, [&](int i) {
        view.resize(i % 2 ? 560 : 520, 640);
        paint();
    });
    // What the idle measuring does after a new width, until every turn has its real height.
    double settle_ms = ms_per(1, [&](int) {
        view.resize(600, 640);
        while (!view.settled()) QApplication::processEvents();
    });
    return {load_ms, add_ms, partial_ms, rename_ms, scroll_ms, width_ms, settle_ms, view.painted()};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    measure(40);  // warm the font caches
    Figures small = measure(40), big = measure(20000);
    std::printf("transcript view, each figure with its repaint (ms per operation)\n");
    std::printf("%-28s %12s %12s %8s\n", "", "40 lines", "20000 lines", "ratio");
    auto row = [](const char* what, double a, double b) {
        std::printf("%-28s %12.3f %12.3f %8.2f\n", what, a, b, b / a);
    };
    row("add a line", small.add_ms, big.add_ms);
    row("words still coming", small.partial_ms, big.partial_ms);
    row("rename a speaker", small.rename_ms, big.rename_ms);
    row("scroll to a place", small.scroll_ms, big.scroll_ms);
    row("a new width", small.width_ms, big.width_ms);
    row("load the whole record", small.load_ms, big.load_ms);
    row("idle measuring, all turns", small.settle_ms, big.settle_ms);
    std::printf("turns painted per repaint: %d at 40 lines, %d at 20000 lines\n", small.painted, big.painted);
    return 0;
}
