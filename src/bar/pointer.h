// The bar's mouse handling as plain decisions: hover areas, drags and clicks.
#pragma once

#include <optional>

#include "bar/barplace.h"
#include "bar/look.h"

namespace ambrel {

inline constexpr int DRAG_START = 4;  // pixels (horizontal plus vertical) before a press becomes a drag

struct Hover {
    bool over_bar = false;
    bool over_mic = false;
};
// The mouse at (x, y) inside the bar's window.
Hover hover_at(double x, double y);

enum class Click { none, mic, history };

class DragRecord {
  public:
    DragRecord(BarPoint mouse, Spot window, BarPoint press_in_window)
        : mouse0_(mouse), pos0_(window), press_(press_in_window) {}
    // The window's new position once the mouse has moved more than DRAG_START; nothing before.
    std::optional<Spot> step(BarPoint mouse);
    bool moved() const { return moved_; }
    // A press that never moved: what it clicked.
    Click click() const;
    Spot start() const { return pos0_; }

  private:
    BarPoint mouse0_;
    Spot pos0_;
    BarPoint press_;
    bool moved_ = false;
};

// The offset saved after a drag: the window's centre against the work area of the monitor there.
Json offset_for(Spot pos, const Area& area);

}  // namespace ambrel
