// What drawing the bar costs: a listening frame (drawn every 2nd tick, about 33 a second), a cached look's
// first drawing with its blurred shadow, and a crossfade step. Run with QT_QPA_PLATFORM=offscreen.
#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <functional>

#include "bar/imaging.h"
#include "bar/look.h"
#include "bar/paint.h"

using namespace ambrel;

namespace {

double ms_per(int n, const std::function<void()>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) fn();
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    BarFonts fonts = bar_fonts();
    std::vector<double> levels(LEVEL_BARS, 0.02);
    Look listening = look_of("listening", "", false, false, false, "Ctrl + Win");
    Look working = look_of("working", "", false, false, false, "Ctrl + Win");
    QImage shadow = blur_shadow(draw_shadow_shapes(listening, fonts));

    double frame = ms_per(60, [&] { finish_picture(draw_canvas(listening, levels, false, fonts), shadow); });
    double look = ms_per(20, [&] {
        finish_picture(draw_canvas(working, levels, false, fonts),
                       blur_shadow(draw_shadow_shapes(working, fonts)));
    });
    QImage a = finish_picture(draw_canvas(listening, levels, false, fonts), shadow);
    QImage b = finish_picture(draw_canvas(working, levels, false, fonts), shadow);
    double fade = ms_per(200, [&] { blend(a, b, 0.5); });

    const double budget = 1000.0 / 33;  // a listening frame's share of a second at 33 frames
    std::printf("listening frame: %.2f ms (%.1f%% of its %.1f ms slot)\n", frame, 100 * frame / budget,
                budget);
    std::printf("new look with shadow: %.2f ms (%.1fx a listening frame; once per look, then cached)\n", look,
                look / frame);
    std::printf("crossfade step: %.3f ms\n", fade);
    return 0;
}
