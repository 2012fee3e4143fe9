// Pieces of the list rules that the list-request rule shares.
#pragma once

#include <string>
#include <string_view>

namespace ambrel::textrules {

// True when the text holds a spoken label such as "number two," anywhere.
bool has_label(std::string_view text);
// A spoken request for a list followed by its items, laid out as "- " lines (valid UTF-8 input).
std::string requested(std::string_view text);
// as_asked on valid UTF-8 input.
std::string re_mark(std::string_view text);
// The first character upper-cased unless the first word has a capital inside it (xPort).
std::string capital_item(std::string_view item);

}  // namespace ambrel::textrules
