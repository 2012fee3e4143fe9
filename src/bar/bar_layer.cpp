#include "bar/bar_layer.h"

#include <QCursor>
#include <QRegion>
#include <cmath>

#include "core/log.h"

namespace ambrel {

namespace {

// Off the bar: the idle handle does not open for a mouse that has left it.
constexpr double AWAY = 1000;

Qt::MouseButton qt_button(BarButton b) {
    return b == BarButton::left ? Qt::LeftButton : b == BarButton::right ? Qt::RightButton : Qt::NoButton;
}

}  // namespace

std::unique_ptr<BarLayer> BarLayer::attach(Bar& bar, const BarSurfaceOpener& open) {
    std::unique_ptr<BarLayer> layer(new BarLayer(bar));
    if (open) layer->surface_ = open(layer->events());
    if (!layer->surface_) {
        log("bar: shown as a window of its own instead");
        return nullptr;
    }
    layer->notifier_ = std::make_unique<QSocketNotifier>(layer->surface_->fd(), QSocketNotifier::Read);
    QObject::connect(layer->notifier_.get(), &QSocketNotifier::activated,
                     [l = layer.get()] { l->dispatch(); });
    bar.set_output(layer->output());
    Spot at = bar.pos();
    std::string spot = "[" + std::to_string(at.x) + ", " + std::to_string(at.y) + "]";
    log("bar: on the compositor's overlay layer (zwlr_layer_shell_v1), above every window, never focused, "
        "at " +
        spot);
    return layer;
}

BarLayer::~BarLayer() {
    notifier_.reset();
    if (bar_.on_surface()) bar_.set_output({});  // the bar may outlive this
    if (surface_) surface_->hide();
    surface_.reset();  // while the callables it holds can still reach this
}

BarPointerEvents BarLayer::events() {
    BarPointerEvents e;
    e.enter = [this](double x, double y) {
        inside_ = BarPoint{x, y};
        cursor_at_leave_.reset();
    };
    e.motion = [this](double x, double y) {
        inside_ = BarPoint{x, y};
        if (press_spot_ && !held_at_) bar_.pointer_move(held_point());
    };
    e.moved_by = [this](double dx, double dy) {
        if (!press_spot_) return;
        BarPoint at = held_at_ ? *held_at_ : held_point();
        held_at_ = BarPoint{at.x + dx, at.y + dy};
        bar_.pointer_move(*held_at_);
    };
    e.button = [this](BarButton b, bool down) {
        if (!inside_) return;
        if (down) {
            BarPoint at = on_desktop(inside_->x, inside_->y);
            press_spot_ = bar_.pos();
            held_at_.reset();
            bar_.pointer_press(*inside_, at, qt_button(b));
        } else {
            BarPoint at = press_spot_ ? held_point() : on_desktop(inside_->x, inside_->y);
            press_spot_.reset();
            held_at_.reset();
            bar_.pointer_release(at, qt_button(b));
        }
    };
    e.leave = [this] {
        inside_.reset();
        press_spot_.reset();
        held_at_.reset();
        cursor_at_leave_ = QCursor::pos();
    };
    return e;
}

// The mouse on the desktop while a button is held: from its own movement where the compositor
// reports it, else from where it is in the surface as the surface stood at the press (the
// bar moves under it meanwhile, and wlroots keeps the press's frame for the whole hold).
BarPoint BarLayer::held_point() const {
    if (held_at_) return *held_at_;
    BarPoint in = inside_ ? *inside_ : BarPoint{};
    return BarPoint{press_spot_->x + in.x, press_spot_->y + in.y};
}

BarOutput BarLayer::output() {
    BarOutput o;
    o.picture = [this](const QImage& p, const QRegion& input) { picture(p, input); };
    o.place = [this](Spot at) { surface_->move(at.x, at.y); };
    o.shown = [this](bool shown) {
        visible_ = shown;
        if (shown)
            send();
        else
            surface_->hide();
    };
    o.pointer = [this] { return pointer(); };
    o.pixel_ratio = [this] { return double(surface_->scale()); };
    return o;
}

BarPoint BarLayer::on_desktop(double x, double y) const {
    Spot at = bar_.pos();
    return BarPoint{at.x + x, at.y + y};
}

std::optional<BarPoint> BarLayer::pointer() const {
    if (inside_) return on_desktop(inside_->x, inside_->y);
    // The toolkit knows the mouse only over its own display's windows: until it has seen it move
    // again, the mouse is taken to be away from the bar, where it went.
    if (cursor_at_leave_ && QCursor::pos() == *cursor_at_leave_) {
        Spot at = bar_.pos();
        return BarPoint{at.x - AWAY, at.y - AWAY};
    }
    return std::nullopt;
}

void BarLayer::picture(const QImage& p, const QRegion& input) {
    // Whole desktop pixels per bar pixel: a picture for a fractional scale is drawn at the next one up.
    int scale = std::max(1, int(std::ceil(p.devicePixelRatio() - 0.01)));
    QSize want(bar_.width() * scale, bar_.height() * scale);
    QImage img = p.size() == want ? p : p.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image_ = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    scale_ = scale;
    input_.clear();
    for (const QRect& r : input) input_.push_back(BarBox{r.x(), r.y(), r.width(), r.height()});
    if (visible_) send();
}

void BarLayer::send() {
    if (image_.isNull()) return;
    surface_->move(bar_.pos().x, bar_.pos().y);
    surface_->show(reinterpret_cast<const std::uint32_t*>(image_.constBits()), image_.width(),
                   image_.height(), int(image_.bytesPerLine()), scale_, input_);
}

void BarLayer::dispatch() {
    surface_->dispatch();
    if (surface_->ok()) return;
    // The compositor dropped the surface's connection: the bar goes back to being a window.
    log("bar: the overlay layer's connection failed; shown as a window of its own from now on");
    notifier_.reset();
    bar_.set_output({});
    bar_.show_now();
}

}  // namespace ambrel
