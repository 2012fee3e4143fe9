// The bar: its window, its pictures and their ticks, painting, and the mouse on it. Where it stands
// is in bar_position.cpp, its menus in bar_menu.cpp.
#include "bar/bar.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "bar/imaging.h"
#include "core/hotkeys.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "bar/bar_tools.h"

namespace ambrel {

namespace {

constexpr int TICK_BUSY_MS = 15;
constexpr int TICK_IDLE_MS = 40;
// With the mouse well away from the bar nothing can hover it before the next look, so an idle
// program need not wake 25 times a second.
constexpr int TICK_FAR_MS = 150;
constexpr double FAR_PX = 200;
constexpr int TUCK_MARGIN = 8;  // pixels around the idle handle that count as over the window
constexpr std::size_t PICTURE_CACHE_MAX = 64;
constexpr const char* LISTENING_KEY = "listening";

Area area_of(const QRect& r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

QScreen* screen_at(int x, int y) {
    if (QScreen* s = QGuiApplication::screenAt(QPoint(x, y))) return s;
    // Off every screen: the nearest one.
    QScreen* best = QGuiApplication::primaryScreen();
    long best_d = -1;
    for (QScreen* s : QGuiApplication::screens()) {
        QRect g = s->geometry();
        long dx = x < g.left() ? g.left() - x : x > g.right() ? x - g.right() : 0;
        long dy = y < g.top() ? g.top() - y : y > g.bottom() ? y - g.bottom() : 0;
        if (best_d < 0 || dx + dy < best_d) best = s, best_d = dx + dy;
    }
    return best;
}

BarDesktop with_defaults(BarDesktop d, QWidget* self) {
    if (!d.cursor)
        d.cursor = [] {
            QPoint p = QCursor::pos();
            return BarPoint{double(p.x()), double(p.y())};
        };
    if (!d.work_area_at)
        d.work_area_at = [](int x, int y) {
            QScreen* s = screen_at(x, y);
            return s ? area_of(s->availableGeometry()) : Area{0, 0, 1920, 1080};
        };
    if (!d.on_a_monitor)
        d.on_a_monitor = [](int x, int y) { return QGuiApplication::screenAt(QPoint(x, y)) != nullptr; };
    if (!d.buried) d.buried = [] { return false; };
    if (!d.raise_topmost)
        d.raise_topmost = [self] {
            self->raise();
            return true;
        };
    if (!d.compositing) d.compositing = [] { return true; };
    if (!d.now)
        d.now = [] {
            using namespace std::chrono;
            return duration<double>(system_clock::now().time_since_epoch()).count();
        };
    return d;
}

// Where the picture has any ink: clicks elsewhere go through to the windows below.
QRegion ink_region(const QImage& picture) {
    // The mask is in the widget's own units: a picture for a scaled screen is looked at in those.
    QImage img = picture.devicePixelRatio() == 1.0
                     ? picture
                     : picture.scaled(IW, IH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QRegion region;
    for (int y = 0; y < img.height(); ++y) {
        auto line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        int run = -1;
        for (int x = 0; x <= img.width(); ++x) {
            bool ink = x < img.width() && qAlpha(line[x]) > 0;
            if (ink && run < 0) run = x;
            if (!ink && run >= 0) {
                region += QRect(run, y, x - run, 1);
                run = -1;
            }
        }
    }
    return region;
}

constexpr int HARD_EDGE_ALPHA = 128;

// Without a compositor: pixels at least half covered become opaque in their own colour, the rest are cut
// away by the mask.
QImage hard_edged(const QImage& src) {
    QImage img = src.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < img.height(); ++y) {
        auto line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            int a = qAlpha(line[x]);
            if (a < HARD_EDGE_ALPHA) {
                line[x] = 0;
            } else if (a < 255) {
                line[x] =
                    qRgba(qRed(line[x]) * 255 / a, qGreen(line[x]) * 255 / a, qBlue(line[x]) * 255 / a, 255);
            }
        }
    }
    return img;
}

}  // namespace

Bar::Bar(BarDeps deps)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      d_(std::move(deps)),
      fonts_(bar_fonts()),
      raw_levels_(LEVEL_BARS, 0.0),
      levels_(LEVEL_BARS, 0.0) {
    d_.desktop = with_defaults(d_.desktop, this);
    soft_ = d_.desktop.compositing();
    if (!d_.dictation.shown)
        d_.dictation.shown = [] { return std::pair<std::string, std::string>{"loading", ""}; };
    if (!d_.dictation.hands_free) d_.dictation.hands_free = [] { return false; };
    if (!d_.dictation.toggle) d_.dictation.toggle = [] {};
    if (!d_.level) d_.level = [] { return 0.0; };
    if (!d_.save_settings) d_.save_settings = [] {};
    auto& cb = d_.callbacks;
    if (!cb.show_window) cb.show_window = [](const std::string&) {};
    if (!cb.pick_mic) cb.pick_mic = [](const std::string&) {};
    if (!cb.list_mics) cb.list_mics = [] { return std::vector<std::pair<int, std::string>>{}; };
    if (!cb.paste_last) cb.paste_last = [] {};

    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle("Ambrel bar");
    setFixedSize(IW, IH);
    place_on_mouse_monitor();
    refresh();
    if (d_.start_timers) {
        QTimer::singleShot(TICK_IDLE_MS, this, [this] { schedule_tick(); });
        QTimer::singleShot(SCREEN_WATCH_MS, this, [this] { screen_watch(); });
        QTimer::singleShot(ON_TOP_EVERY_MS, this, [this] { on_top_check(); });
    }
}

Bar::~Bar() {
    if (menu_) menu_->deleteLater();
}

std::string Bar::state() const {
    return d_.dictation.shown().first;
}
std::string Bar::notice() const {
    return d_.dictation.shown().second;
}
std::string Bar::keys() const {
    return d_.settings ? hotkey_name(d_.settings->get("hotkey")) : "Ctrl + Win";
}

bool Bar::tucked_now() const {
    if (!d_.desktop.avoid || drag_) return false;
    std::optional<Area> own = d_.desktop.avoid();
    if (!own) return false;
    // The idle handle's area with a margin, on the desktop.
    int l = pos_.x + BAR_RECT.left - TUCK_MARGIN, t = pos_.y + BAR_RECT.top - TUCK_MARGIN;
    int r = pos_.x + BAR_RECT.right + TUCK_MARGIN, b = pos_.y + BAR_RECT.bottom + TUCK_MARGIN;
    return l < own->right && own->left < r && t < own->bottom && own->top < b;
}

bool Bar::busy() const {
    return expanded_ || fade_ || drag_ || state() != "idle";
}
bool Bar::menu_open() const {
    return menu_ && menu_->isVisible();
}
BarMenu* Bar::menu() const {
    return menu_.data();
}

void Bar::schedule_tick() {
    try {
        step();
    } catch (...) {
        log("bar tick failed:", describe_current_exception());
    }
    int next = busy() ? TICK_BUSY_MS : mouse_far_ ? TICK_FAR_MS : TICK_IDLE_MS;
    QTimer::singleShot(next, this, [this] { schedule_tick(); });
}

// Shadows depend only on which shapes are drawn, so looks that differ in colour or text share one.
std::string Bar::shadow_key(const Look& look) {
    if (look.tucked) return "tucked";
    std::string hint;
    for (const std::string& line : look.hint) hint += line + "\n";
    // A status pill's width follows its text; the listening pill's does not.
    return std::string(look.pill ? "pill" : "line") +
           (look.status_fill.empty() ? "" : "+status:" + (look.levels ? std::string() : look.text)) +
           (hint.empty() ? "" : "+hint:" + hint);
}

QImage Bar::render(const Look& look, bool hands_free) {
    const std::string key = shadow_key(look);
    if (!soft_) {
        QImage hard =
            hard_edged(finish_picture(draw_canvas(look, levels_, hands_free, fonts_), QImage(), dpr_));
        hard.setDevicePixelRatio(dpr_);
        return hard;
    }
    auto it = shadows_.find(key);
    if (it == shadows_.end()) it = shadows_.emplace(key, blur_shadow(draw_shadow_shapes(look, fonts_))).first;
    return finish_picture(draw_canvas(look, levels_, hands_free, fonts_), it->second, dpr_);
}

void Bar::push(const QImage& picture) {
    show_picture(picture, ink_region(picture));
}

void Bar::show_picture(const QImage& picture, const QRegion& mask) {
    shown_ = picture;
    // Clicks outside the drawing go through to the windows below.
    mask_ = mask.isEmpty() ? QRegion(0, 0, 1, 1) : mask;
    if (out_.picture) {
        out_.picture(shown_, mask_);
        return;
    }
    setMask(mask_);
    update();
}

void Bar::set_output(BarOutput out) {
    out_ = std::move(out);
    cur_key_.reset();  // drawn again, at the scale of where it now shows
    if (out_.picture) {
        QWidget::hide();
        out_.place(pos_);
    } else {
        move(pos_.x, pos_.y);
    }
    refresh();
}

BarPoint Bar::mouse() const {
    if (out_.pointer)
        if (auto p = out_.pointer()) return *p;
    return d_.desktop.cursor();
}

void Bar::show_bar() {
    if (out_.shown)
        out_.shown(true);
    else
        show();
}

void Bar::hide_bar() {
    if (out_.shown)
        out_.shown(false);
    else
        QWidget::hide();
}

void Bar::refresh() {
    if (hidden_until_ != 0) return;
    // Moved to a screen with another scale: every picture is drawn again for it.
    double dpr = out_.pixel_ratio ? out_.pixel_ratio() : screen() ? screen()->devicePixelRatio() : 1.0;
    if (dpr != dpr_) {
        dpr_ = dpr;
        pictures_.clear();
        cur_key_.reset();
        fade_.reset();
    }
    auto [st, text] = d_.dictation.shown();
    std::string hotkeys = keys();
    bool tucked = tucked_now();
    if (st == "listening") {
        fade_.reset();
        bool hf = d_.dictation.hands_free();
        Look look = look_of(st, text, expanded_, hover_mic_, hf, hotkeys);
        cur_ = render(look, hf);
        cur_key_ = LISTENING_KEY;
        push(cur_);
        return;
    }
    std::string key = picture_key(st, text, expanded_, hover_mic_, hotkeys, tucked);
    auto it = pictures_.find(key);
    if (it == pictures_.end()) {
        if (pictures_.size() >= PICTURE_CACHE_MAX) pictures_.clear();
        Look look = look_of(st, text, expanded_, hover_mic_, false, hotkeys, tucked);
        it = pictures_.emplace(key, render(look, false)).first;
    }
    if (!cur_key_) {
        fade_.reset();
        cur_ = it->second;
        cur_key_ = key;
        push(cur_);
        return;
    }
    if (*cur_key_ == key) return;
    QImage from = shown_.isNull() ? cur_ : shown_;
    fade_ = Fade{from, it->second, 0};
    cur_ = it->second;
    cur_key_ = key;
}

void Bar::step() {
    if (hidden_until_ != 0) return;
    BarPoint m = mouse();
    Hover h = hover_at(m.x - pos_.x, m.y - pos_.y);
    double dx = std::max({pos_.x - m.x, m.x - (pos_.x + IW), 0.0});
    double dy = std::max({pos_.y - m.y, m.y - (pos_.y + IH), 0.0});
    mouse_far_ = dx + dy > FAR_PX;
    if (drag_) {
        h.over_bar = true;
        h.over_mic = hover_mic_;
    }
    bool tucked = tucked_now();
    // A tucked handle is not there: the program's own window is under the mouse.
    if (tucked && !expanded_ && !drag_) h = Hover{};
    bool change = tucked != tucked_;
    tucked_ = tucked;
    if (h.over_bar != expanded_ || h.over_mic != hover_mic_) {
        expanded_ = h.over_bar;
        hover_mic_ = h.over_mic;
        change = true;
    }
    if (state() == "listening") {
        ++frame_;
        if (frame_ % 3 == 0) {
            raw_levels_.erase(raw_levels_.begin());
            raw_levels_.push_back(d_.level());
        }
        for (std::size_t i = 0; i < levels_.size(); ++i) levels_[i] += (raw_levels_[i] - levels_[i]) / 2;
        if (frame_ % 2 == 0) change = true;
    }
    if (change) refresh();
    if (fade_) {
        ++fade_->frame;
        if (fade_->frame >= FADE_FRAMES) {
            QImage to = fade_->to;
            fade_.reset();
            push(to);
        } else {
            QImage mix = blend(fade_->from, fade_->to, double(fade_->frame) / FADE_FRAMES);
            if (!soft_) mix = hard_edged(mix);
            mix.setDevicePixelRatio(dpr_);
            show_picture(mix, ink_region(fade_->from) + ink_region(fade_->to));
        }
    }
}

void Bar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    if (!shown_.isNull()) p.drawImage(0, 0, shown_);
}

void Bar::mousePressEvent(QMouseEvent* e) {
    QPointF in = e->position(), g = e->globalPosition();
    pointer_press(BarPoint{in.x(), in.y()}, BarPoint{g.x(), g.y()}, e->button());
}

void Bar::mouseMoveEvent(QMouseEvent* e) {
    QPointF g = e->globalPosition();
    pointer_move(BarPoint{g.x(), g.y()});
}

void Bar::mouseReleaseEvent(QMouseEvent* e) {
    QPointF g = e->globalPosition();
    pointer_release(BarPoint{g.x(), g.y()}, e->button());
}

void Bar::pointer_press(BarPoint in, BarPoint at, Qt::MouseButton button) {
    if (hidden_until_ != 0) return;
    Hover h = hover_at(in.x, in.y);
    if (button == Qt::LeftButton && h.over_bar && !drag_) {
        drag_.emplace(at, pos_, in);
        drag_->step(at);
    } else if (button == Qt::RightButton && h.over_bar) {
        open_menu_at(at);
    }
}

void Bar::pointer_move(BarPoint at) {
    if (!drag_) return;
    if (auto spot = drag_->step(at)) move_to(*spot);
}

void Bar::pointer_release(BarPoint at, Qt::MouseButton button) {
    if (button != Qt::LeftButton || !drag_) return;
    if (auto spot = drag_->step(at)) move_to(*spot);
    end_drag();
}

}  // namespace ambrel
