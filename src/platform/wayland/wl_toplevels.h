// The titles of the compositor's top-level windows through the foreign-toplevel protocol
// (wlr-foreign-toplevel-management), for meeting detection in a Wayland session.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ambrel::wayland {

// The titles of the top-level windows that are not minimised; none when the compositor has no
// foreign-toplevel protocol (or cannot be reached).
std::optional<std::vector<std::string>> toplevel_titles();
// Whether this process runs in a Wayland session.
bool in_wayland_session();

}  // namespace ambrel::wayland
