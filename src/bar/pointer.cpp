#include "bar/pointer.h"

#include <cmath>

namespace ambrel {

Hover hover_at(double x, double y) {
    Hover h;
    h.over_bar = inside(VP_RECT, x, y) || inside(BAR_RECT, x, y);
    h.over_mic = h.over_bar && inside(MIC_RECT, x, y);
    return h;
}

std::optional<Spot> DragRecord::step(BarPoint mouse) {
    double dx = mouse.x - mouse0_.x, dy = mouse.y - mouse0_.y;
    if (!moved_ && std::abs(dx) + std::abs(dy) > DRAG_START) moved_ = true;
    if (!moved_) return std::nullopt;
    return Spot{pos0_.x + int(std::trunc(dx)), pos0_.y + int(std::trunc(dy))};
}

Click DragRecord::click() const {
    if (moved_) return Click::none;
    if (inside(MIC_RECT, press_.x, press_.y)) return Click::mic;
    if (inside(NOTE_RECT, press_.x, press_.y)) return Click::history;
    return Click::none;
}

Json offset_for(Spot pos, const Area& a) {
    int cx = pos.x + ANCHOR_X;
    return Json::array({cx - floor_half(a.left + a.right), pos.y + IH - a.bottom, a.bottom - a.top});
}

}  // namespace ambrel
