// Sentences inside a dictation: where one begins, and closing remarks such as "Thanks!" or
// "Let me know if that works." that end a message rather than belong to a list item.
#pragma once

#include <cstddef>
#include <string_view>

namespace ambrel::textrules {

// Byte index where the sentence that holds position `end` begins: just after the last line break,
// or after the last . ! ? (closers and spaces after it included) before `end`. A full stop of an
// abbreviation word (Inc., p.m.) ends no sentence.
std::size_t sentence_start(std::string_view text, std::size_t end);

// True when the sentence begins with a closing remark.
bool closing_remark(std::string_view sentence);

}  // namespace ambrel::textrules
