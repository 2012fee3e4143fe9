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

// sentence_start for positions that only move forward, in one pass over the text; it also keeps
// the last comma seen. Positions must be word starts.
class SentenceCursor {
  public:
    explicit SentenceCursor(std::string_view text) : s_(text) {}
    std::size_t start_at(std::size_t pos);
    // The last comma before the position given to start_at, or npos.
    std::size_t last_comma() const { return comma_; }

  private:
    std::string_view s_;
    std::size_t next_ = 0, start_ = 0, comma_ = std::string_view::npos;
};

// True when the sentence begins with a closing remark.
bool closing_remark(std::string_view sentence);

}  // namespace ambrel::textrules
