#include "bar/barplace.h"

#include <algorithm>
#include <cmath>

namespace ambrel {

namespace {

const Json& default_offset() {
    static const Json d = Json::array({0, -60});
    return d;
}

bool usable(const Json& offset) {
    return offset.is_array() && offset.size() >= 2 && offset[0].is_number() && offset[1].is_number();
}

int trunc_int(double v) {
    return static_cast<int>(std::trunc(v));
}

int anchor_of(int w, int anchor_x) {
    return anchor_x < 0 ? static_cast<int>(std::floor(w / 2.0)) : anchor_x;
}

}  // namespace

int floor_half(int v) {
    return static_cast<int>(std::floor(v / 2.0));
}

Spot offset_spot(const Json& offset_in, const Area& a, int w, int h, int anchor_x) {
    const Json& offset = usable(offset_in) ? offset_in : default_offset();
    double dx = offset[0].get<double>();
    double dy = offset[1].get<double>();
    if (offset.size() >= 3 && offset[2].is_number()) {
        double height = offset[2].get<double>();
        double here = a.bottom - a.top;
        // A spot chosen on a tall screen lands sensibly on a short one.
        if (height != 0 && height != here) dy = dy * here / height;
    }
    int x =
        std::max(a.left, std::min(floor_half(a.left + a.right) + trunc_int(dx) - anchor_of(w, anchor_x), a.right - w));
    int y = std::max(a.top, std::min(a.bottom + trunc_int(dy) - h, a.bottom - h));
    return {x, y};
}

Spot clamp(BarPoint pos, const Area& a, int w, int h) {
    return {std::max(a.left, std::min(trunc_int(pos.x), a.right - w)),
            std::max(a.top, std::min(trunc_int(pos.y), a.bottom - h))};
}

Spot follow_spot(BarPoint pos, const Json& offset, const Area& m, int w, int h, int anchor_x) {
    int x = trunc_int(pos.x), y = trunc_int(pos.y);
    int cx = x + anchor_of(w, anchor_x), cy = y + floor_half(h);
    if (m.left <= cx && cx < m.right && m.top <= cy && cy < m.bottom) return {x, y};
    return offset_spot(offset, m, w, h, anchor_x);
}

bool still_on_screen(BarPoint pos, int w, int h, const std::function<bool(int, int)>& on_a_monitor,
                     int anchor_x) {
    return on_a_monitor(trunc_int(pos.x) + anchor_of(w, anchor_x), trunc_int(pos.y) + floor_half(h));
}

}  // namespace ambrel
