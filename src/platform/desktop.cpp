#include "platform/desktop.h"

#include "platform/keys.h"

namespace ambrel {

double idle_seconds_between(std::uint32_t now, std::uint32_t last_input) {
    return static_cast<double>(static_cast<std::uint32_t>(now - last_input)) / 1000.0;
}

double Desktop::idle_seconds() {
    auto last = last_input_tick();
    if (!last) return 0;
    return idle_seconds_between(tick(), *last);
}

bool Desktop::modifiers_down() {
    for (int k : {vk::LWIN, vk::RWIN, vk::CONTROL, vk::MENU})
        if (key_down(k)) return true;
    return false;
}

std::string Desktop::foreground() { return foreground_title() + " (" + foreground_class() + ")"; }

}  // namespace ambrel
