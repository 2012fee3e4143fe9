// Filters over learned items against later texts of the box (used by the correction watcher).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "learning/learned.h"
#include "learning/word_list.h"

namespace ambrel::learning {

// How often the spelling stands in the text. A token counts when it is one of the spelling's
// words apart from case (edge marks and a possessive 's aside) and, read as typed (exact) or
// after the capital rule, equals it exactly.
std::size_t count_spelling(std::string_view spelling, std::string_view text, bool exact,
                           const WordList& words);

// Items from an edit that was changed again later: kept when no longer spelling of the end
// text starts with them and they stand more often in now than in before.
std::vector<Learned> kept_on_the_way(const std::vector<Learned>& items, std::string_view before,
                                     std::string_view now, const std::vector<Learned>& longer,
                                     const WordList& words);
// Drops items that were changed after the last settled text (final), before a read could see
// the change settle. seen: the last text read; base: the box right after the paste.
std::vector<Learned> typed_on(const std::vector<Learned>& items, std::string_view final_text,
                              std::string_view seen, std::string_view base, const WordList& words);

}  // namespace ambrel::learning
