// Spoken list requests ("Make a list: eggs, milk and bread."), the third kind of dictated list.
#pragma once

#include <string>
#include <string_view>

namespace ambrel {

// The text with every qualifying request laid out as its request line and one "- " line per item,
// or the text unchanged. `lists` calls it (and then `as_asked`) when no spoken labels or inline
// numbers make a list.
std::string requested(std::string_view text);

}  // namespace ambrel
