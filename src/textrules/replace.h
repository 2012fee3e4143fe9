// The person's replacement rules ("When I say ... write ...").
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace ambrel {

// The text with every rule of the Rules list applied in list order. Each rule is an object with
// "say" (a phrase matched whole, without regard to letter case) and "write" (written literally).
std::string apply_replacements(std::string_view text, const Json& rules);

}  // namespace ambrel
