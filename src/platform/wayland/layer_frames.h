// The bar's layer surface as plain decisions: which output a spot lies on, what changed between
// two pictures, and which shared-memory buffer may be drawn into next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/bar_surface.h"

namespace ambrel::wayland {

// An output's place in the compositor's layout, in desktop pixels.
struct OutputBox {
    int x = 0, y = 0, w = 0, h = 0;
};

// Where a layer surface goes: on `output` (an index of the list; -1 when none is known, and the
// compositor picks), `left` and `top` pixels from that output's corner.
struct LayerSpot {
    int output = -1;
    int left = 0, top = 0;
    bool operator==(const LayerSpot&) const = default;
};

// The output holding the middle of a `w` x `h` picture at (x, y), else the nearest one; the
// picture is kept inside it.
LayerSpot layer_spot(int x, int y, int w, int h, const std::vector<OutputBox>& outputs);

// The smallest box holding every pixel that differs between two pictures of the same size
// (`stride` pixels a row); nothing when they are the same.
std::optional<BarBox> changed_box(const std::uint32_t* a, const std::uint32_t* b, int w, int h, int stride);

// The buffers shared with the compositor: one it still reads is never drawn into.
class BufferSlots {
  public:
    explicit BufferSlots(std::size_t most) : most_(most) {}
    struct Pick {
        std::size_t index = 0;
        bool make = false;  // the buffer at this index must be (re)made at the new size first
    };
    // A free buffer of this size, else a free one to remake, else a new one while fewer than
    // `most` exist; marked busy. Nothing while every buffer is in use.
    std::optional<Pick> pick(int w, int h);
    void released(std::size_t index);
    bool busy(std::size_t index) const { return index < slots_.size() && slots_[index].busy; }
    std::size_t size() const { return slots_.size(); }

  private:
    struct Slot {
        int w = 0, h = 0;
        bool busy = false;
    };
    std::size_t most_;
    std::vector<Slot> slots_;
};

}  // namespace ambrel::wayland
