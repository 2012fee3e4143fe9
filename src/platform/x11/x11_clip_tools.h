// What the X11 clipboard's files share: text conversions, sizes, and the owner that does not answer.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/line_ends.h"
#include "platform/x11/x11_clipboard.h"

namespace ambrel::x11 {

double now_secs();
std::string latin1_to_utf8(const std::string& s);
std::string utf8_to_latin1(const std::string& s);
std::size_t item_size(int unit);
std::string join(const std::vector<std::string>& parts, const std::string& sep);
std::optional<std::string> text_of(const ClipSnapshot& snap);

// The owner never answered: asking it more only queues more.
struct NoAnswer : std::runtime_error {
    NoAnswer() : std::runtime_error("the clipboard's owner did not answer") {}
};

}  // namespace ambrel::x11
