// Dictated lists: spoken labels ("Number one, ..."), list numbers inside a line, spoken list
// requests, and the markers a lead-in line asks for.
#pragma once

#include <string>
#include <string_view>

namespace ambrel {

// The text with its dictated lists laid out, one "k. " or "- " line per item.
std::string lists(std::string_view text);
// The text with every list block re-marked as the line above it asks ("bulleted", "numbered").
std::string as_asked(std::string_view text);

}  // namespace ambrel
