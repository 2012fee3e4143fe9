// The tests that tell a name or a term from an everyday word, a typing slip or a rewording.
// All are pure functions of their arguments and of the everyday-word list passed in.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "learning/learned.h"
#include "learning/tokens.h"
#include "learning/word_list.h"

namespace ambrel::learning {

inline constexpr std::size_t SLIP_MIN_LETTERS = 5;  // shortest word the finger-slip test looks at
inline constexpr std::size_t SHORT_BY = 3;          // letters a shortening of the heard word lacks at least

extern const std::unordered_set<std::string_view> COMMON;         // 261 everyday words
extern const std::unordered_set<std::string_view> NO_APOSTROPHE;  // 43 contractions without the apostrophe
extern const std::array<std::string_view, 26> NEAR_KEYS;          // QWERTY neighbours of a..z

// An everyday English word (in small letters, with ’ read as ').
bool english(std::string_view word, const WordList& words);
// The word is a typing slip (two letters exchanged, a doubled letter halved) of an everyday word.
bool typo_of_everyday(std::string_view word, const std::vector<std::string>& heard, const WordList& words);
// One small-letter word typed over one everyday word is a slip of a finger onto a neighbouring key.
bool slip_over_everyday(const std::vector<std::string>& new_words, const std::vector<std::string>& heard,
                        const WordList& words);
// The new words look like a name or a term; at_start: the first of them begins a sentence.
bool looks_like_term(const std::vector<std::string>& new_words, const std::vector<std::string>& heard,
                     bool at_start, const WordList& words);
// Why new words that look like a name are none, or nothing.
std::optional<std::string> not_a_name(const std::vector<std::string>& new_words,
                                      const std::vector<std::string>& heard, const WordList& words);

// Where a one-word candidate stands: its first old position in the box after the paste and its
// first new position in the box now.
struct CandidatePlace {
    const std::vector<Token>& before;
    const std::vector<Token>& now;
    std::string_view now_text;
    std::size_t old_at;
    std::size_t new_at;
};
// For an everyday word fixed right after a name that was left alone: the name and the word
// together (Acme report learned from Acme rep), or nothing.
std::optional<Learned> pair_with_name(const std::vector<std::string>& new_words, std::string_view heard_as,
                                      const CandidatePlace& place, const WordList& words);

}  // namespace ambrel::learning
