// Where the bar stands: dragging, the spot it keeps, the screen of the mouse, hiding a while, and
// the watches of the screens, of staying on top and of the compositor.
#include "bar/bar.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "bar/bar_tools.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"

namespace ambrel {

namespace {

std::string spot_text(Spot s) {
    return "[" + std::to_string(s.x) + ", " + std::to_string(s.y) + "]";
}

}  // namespace

// Ends a drag or a click. The record is copied and drag_ cleared first, so whatever runs below
// already sees no drag in progress.
void Bar::end_drag() {
    if (!drag_) return;
    DragRecord done = *drag_;
    drag_.reset();
    if (done.moved()) {
        // The screen under the pill's centre counts, 14 + 22 = 36 across and 14 + 50 = 64 down,
        // not the one under the middle of the much wider window.
        Area a = d_.desktop.work_area_at(pos_.x + PAD + VP_W / 2, pos_.y + PAD + VP_H / 2);
        move_to(clamp(BarPoint{double(pos_.x), double(pos_.y)}, a, IW, IH));
        save_offset();
        return;
    }
    switch (done.click()) {
        case Click::mic:
            d_.dictation.toggle();
            break;
        case Click::history:
            d_.callbacks.show_window("History");
            break;
        case Click::none:
            break;
    }
}

// The moves in the methods below go through this, so pos_ stays true whether an outside output
// places the picture or the window moves itself.
void Bar::move_to(Spot s) {
    pos_ = s;
    if (out_.place)
        out_.place(s);
    else
        move(s.x, s.y);
}

// The offset is taken against the area under the pill's anchor, so pos_ must be final by now. When
// writing it out throws, that is logged and the bar stays where it is.
void Bar::save_offset() {
    if (!d_.settings) return;
    Area a = d_.desktop.work_area_at(pos_.x + ANCHOR_X, pos_.y + IH / 2);
    d_.settings->set("offset", offset_for(pos_, a));
    try {
        d_.save_settings();
    } catch (...) {
        log("bar: saving its spot failed:", cut(describe_current_exception(), 120));
    }
}

void Bar::place_on_mouse_monitor() {
    BarPoint m = d_.desktop.cursor();
    Area a = d_.desktop.work_area_at(int(m.x), int(m.y));
    Json offset = d_.settings ? d_.settings->get("offset") : Json();
    move_to(offset_spot(offset, a, IW, IH, ANCHOR_X));
}

// Moves the bar only when its anchor point lies outside the mouse's work area; otherwise
// follow_spot() hands back the same spot and nothing changes.
void Bar::follow_mouse() {
    BarPoint m = d_.desktop.cursor();
    Area a = d_.desktop.work_area_at(int(m.x), int(m.y));
    Json offset = d_.settings ? d_.settings->get("offset") : Json();
    Spot want = follow_spot(BarPoint{double(pos_.x), double(pos_.y)}, offset, a, IW, IH, ANCHOR_X);
    if (want == pos_) return;
    log("bar: to the screen being spoken into, " + spot_text(pos_) + " -> " + spot_text(want));
    move_to(want);
    cur_key_.reset();
}

void Bar::reset_position() {
    // A hide timer still pending does no harm: unhide() returns when this is 0.
    hidden_until_ = 0;
    show_bar();
    if (d_.settings) {
        // The third number, 0, stands for no known height, so offset_spot() leaves -60 unscaled on
        // a screen of any height.
        d_.settings->set("offset", Json::array({0, -60, 0}));
        try {
            d_.save_settings();
        } catch (...) {
            log("bar: saving its spot failed:", cut(describe_current_exception(), 120));
        }
    }
    place_on_mouse_monitor();
    cur_key_.reset();
    refresh();
    log("bar moved to bottom centre");
}

void Bar::hide_for(double seconds) {
    hidden_until_ = d_.desktop.now() + seconds;
    hide_bar();
    // Each hide takes a new number, so of several pending timers only the latest gets to unhide().
    unsigned gen = ++hide_gen_;
    // The extra 100 ms let the clock pass hidden_until_ first; a timer that came early would be
    // turned away by unhide() and no other would follow.
    QTimer::singleShot(int(seconds * 1000 + 100), this, [this, gen] {
        if (gen == hide_gen_) unhide();
    });
}

void Bar::unhide() {
    if (hidden_until_ == 0 || d_.desktop.now() < hidden_until_) return;
    hidden_until_ = 0;
    show_bar();
    cur_key_.reset();
    refresh();
}

void Bar::show_now() {
    hidden_until_ = 0;
    ++hide_gen_;  // the hide timer, when it comes, has nothing left to do
    show_bar();
    cur_key_.reset();
    refresh();
}

void Bar::screen_watch() {
    try {
        if (!drag_ && !menu_open() && state() != "listening") {
            // Acts only if the point 0, 0 is on a monitor; when not even that is, the answer for
            // the bar's own spot is not used.
            if (d_.desktop.on_a_monitor(0, 0) &&
                !still_on_screen(BarPoint{double(pos_.x), double(pos_.y)}, IW, IH, d_.desktop.on_a_monitor, ANCHOR_X)) {
                place_on_mouse_monitor();
                log("bar: its screen is gone - moved to the mouse's screen " + spot_text(pos_));
            }
            if (!fade_) {
                cur_key_.reset();
                refresh();
            }
        }
    } catch (...) {
        log("bar: screen check failed:", cut(describe_current_exception(), 120));
    }
    // Outside the try, so a failed check does not end the watch.
    if (d_.start_timers) QTimer::singleShot(SCREEN_WATCH_MS, this, [this] { screen_watch(); });
}

void Bar::on_top_check() {
    try {
        follow_compositor();
        // Nothing comes above a surface the desktop keeps on top.
        if (!on_surface() && hidden_until_ == 0 && !menu_open() && d_.desktop.buried()) {
            bool worked = d_.desktop.raise_topmost() && !d_.desktop.buried();
            ++on_top_events_;
            if (!worked) ++on_top_failures_;
            double now = d_.desktop.now();
            // A negative time means no note yet. After one, events are counted silently for 600
            // seconds and the next note gives the totals.
            if (on_top_logged_ < 0 || now - on_top_logged_ >= LOG_ON_TOP_EVERY) {
                if (on_top_failures_ == 0)
                    log("bar: a normal window was in front of it - put back on top (" +
                        std::to_string(on_top_events_) + " time(s) since the last note)");
                else
                    log("bar: a normal window was in front of it - putting it back on top FAILED " +
                        std::to_string(on_top_failures_) + " of " + std::to_string(on_top_events_) +
                        " time(s)");
                on_top_events_ = on_top_failures_ = 0;
                on_top_logged_ = now;
            }
        }
    } catch (...) {
        // Errors of the check keep their own clock, so they and the notes above do not hold each
        // other back.
        double now = d_.desktop.now();
        if (on_top_error_logged_ < 0 || now - on_top_error_logged_ >= LOG_ON_TOP_EVERY) {
            log("bar: on-top check failed:", cut(describe_current_exception(), 120));
            on_top_error_logged_ = now;
        }
    }
    if (d_.start_timers) QTimer::singleShot(ON_TOP_EVERY_MS, this, [this] { on_top_check(); });
}

// A compositor may start or stop while the program runs: every picture is drawn again the other way.
void Bar::follow_compositor() {
    bool soft = d_.desktop.compositing();
    if (soft == soft_) return;
    soft_ = soft;
    // Cached pictures and a running fade were drawn for the other kind of edge, so both are
    // dropped before refresh().
    pictures_.clear();
    fade_.reset();
    cur_key_.reset();
    log(soft ? "bar: a compositor runs - soft edges and a shadow" : "bar: no compositor - hard edges");
    refresh();
}

}  // namespace ambrel
