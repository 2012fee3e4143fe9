/*
 * Does the arithmetic behind placing and drawing the bar, with no Wayland calls. Only BufferSlots
 * keeps state: a buffer handed out by pick() stays busy until released() is called with its index.
 */
#include "platform/wayland/layer_frames.h"

#include <algorithm>
#include <climits>

namespace ambrel::wayland {

namespace {

// Horizontal plus vertical steps to the nearest pixel of the box, 0 inside it. Right and bottom
// edges are exclusive: with x = 0 and w = 1920, the point 1920 is 1 away.
long distance(const OutputBox& o, long x, long y) {
    long dx = x < o.x ? o.x - x : x >= long(o.x) + o.w ? x - (long(o.x) + o.w - 1) : 0;
    long dy = y < o.y ? o.y - y : y >= long(o.y) + o.h ? y - (long(o.y) + o.h - 1) : 0;
    return dx + dy;
}

}  // namespace

LayerSpot layer_spot(int x, int y, int w, int h, const std::vector<OutputBox>& outputs) {
    long mx = long(x) + w / 2, my = long(y) + h / 2;
    int best = -1;
    long best_d = LONG_MAX;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].w <= 0 || outputs[i].h <= 0) continue;
        long d = distance(outputs[i], mx, my);
        // Strictly less, so the earlier output wins a tie.
        if (d < best_d) best = int(i), best_d = d;
    }
    if (best < 0) return {-1, x, y};
    // A layer surface lives on one output: one hanging off it would be cut off there, not shown on
    // its neighbour, so it is kept inside.
    const OutputBox& o = outputs[std::size_t(best)];
    // The inner max keeps the clamp's bounds in order when the picture is larger than the output;
    // it then starts at 0.
    return {best, std::clamp(x - o.x, 0, std::max(0, o.w - w)), std::clamp(y - o.y, 0, std::max(0, o.h - h))};
}

std::optional<BarBox> changed_box(const std::uint32_t* a, const std::uint32_t* b, int w, int h, int stride) {
    int left = w, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < h; ++y) {
        const std::uint32_t* ra = a + std::size_t(y) * std::size_t(stride);
        const std::uint32_t* rb = b + std::size_t(y) * std::size_t(stride);
        if (std::equal(ra, ra + w, rb)) continue;
        if (top < 0) top = y;
        bottom = y;
        // Neither scan needs a bounds check, because the row is known to hold a difference.
        int l = 0;
        while (ra[l] == rb[l]) ++l;
        int r = w - 1;
        while (ra[r] == rb[r]) --r;
        left = std::min(left, l);
        right = std::max(right, r);
    }
    if (top < 0) return std::nullopt;
    return BarBox{left, top, right - left + 1, bottom - top + 1};
}

std::optional<BufferSlots::Pick> BufferSlots::pick(int w, int h) {
    auto take = [&](std::size_t i, bool make) {
        // Records the new size at once, so the caller must really remake the buffer when `make` is
        // set.
        slots_[i] = Slot{w, h, true};
        return Pick{i, make};
    };
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (!slots_[i].busy && slots_[i].w == w && slots_[i].h == h) return take(i, false);
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (!slots_[i].busy) return take(i, true);
    if (slots_.size() >= most_) return std::nullopt;
    slots_.push_back({});
    return take(slots_.size() - 1, true);
}

void BufferSlots::released(std::size_t index) {
    if (index < slots_.size()) slots_[index].busy = false;
}

}  // namespace ambrel::wayland
