// Where the floating bar sits: pure arithmetic on work areas, the bar's size and a saved offset.
#pragma once

#include <functional>

#include "core/json.h"

namespace ambrel {

// A monitor's work area in physical pixels; right and bottom are exclusive.
struct Area {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Area&) const = default;
};

// The bar window's top-left corner.
struct Spot {
    int x = 0, y = 0;
    bool operator==(const Spot&) const = default;
};

// A position as stored or computed; may carry fractions, which are dropped toward zero.
struct BarPoint {
    double x = 0, y = 0;
};

// The offset is [dx, dy] or [dx, dy, height] (see settings "offset"); anything else counts as [0, -60].
// `anchor_x` is the column of the window that the offset places (its middle when negative).
Spot offset_spot(const Json& offset, const Area& area, int w, int h, int anchor_x = -1);
Spot clamp(BarPoint pos, const Area& area, int w, int h);
Spot follow_spot(BarPoint pos, const Json& offset, const Area& mouse_area, int w, int h, int anchor_x = -1);
bool still_on_screen(BarPoint pos, int w, int h, const std::function<bool(int x, int y)>& on_a_monitor,
                     int anchor_x = -1);

// Floor division (monitors left of or above the main one have negative coordinates).
int floor_half(int v);

}  // namespace ambrel
