// The learning rule: what a person's change to pasted words teaches. No state, no I/O: it sees
// only the texts it is given and the everyday-word list passed in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "learning/learned.h"
#include "learning/word_list.h"

namespace ambrel::learning {

inline constexpr double MAX_CHANGED = 0.6;           // share of the pasted words that may change
inline constexpr std::size_t MAX_CHANGED_FLOOR = 3;  // changed words always allowed

// Why nothing was learned, for the log; never holds any of the box's text.
namespace reason {
inline constexpr const char* NOT_FOUND = "the dictated words weren't found in the box";
inline constexpr const char* ONLY_DELETED = "only words deleted";
inline constexpr const char* NO_CHANGE = "no change to the dictated words";
inline constexpr const char* REWRITTEN = "rewritten, not corrected";
inline constexpr const char* NO_SWAP = "no word swapped for another";
inline constexpr const char* NOT_A_WORD = "not a word";
inline constexpr const char* KNOWN = "already in the Dictionary";
inline constexpr const char* SLIP_OF_KNOWN = "a slip of a name in the Dictionary";
inline constexpr const char* SLIP_OVER_EVERYDAY = "a typing slip over an everyday word";
inline constexpr const char* EVERYDAY = "an everyday word";
inline constexpr const char* TOO_DIFFERENT = "sounds too different";
}  // namespace reason

// A range of token positions [first, last).
struct Span {
    std::size_t first = 0;
    std::size_t last = 0;
    bool operator==(const Span&) const = default;
};

// The capital rule: each word wholly in small letters that is neither a web address nor an
// everyday word gets a capital first letter (orvandi gives Orvandi; KestraFin stays).
std::string as_name(std::string_view word, const WordList& words);
std::string as_name(const std::vector<std::string>& words, const WordList& list);

// Where the pasted words stand in a text, compared in small letters. near: the stretch that was
// edited; a copy touching it wins over a later copy.
std::optional<Span> locate(std::string_view inserted, std::string_view field,
                           std::optional<Span> near = std::nullopt);
std::optional<Span> locate_words(const std::vector<std::string>& pasted,
                                 const std::vector<std::string>& field,
                                 std::optional<Span> near = std::nullopt);
// Where the paste went, from the box just before it (pre) and right after it (before).
std::optional<Span> paste_span(std::string_view inserted, std::string_view before, std::string_view pre);

// Swapped forms of a key: two neighbouring different characters exchanged (keys of 4 or more).
std::vector<std::string> swapped_forms(std::string_view key);

// The names and terms the change from `before` (the box right after the paste) to `now` teaches.
// known: the Dictionary's names; why: gets the reasons when something is not learned;
// pre: the box just before the paste, when known.
std::vector<Learned> learn(std::string_view inserted, std::optional<std::string_view> before,
                           std::optional<std::string_view> now, const std::vector<std::string>& known,
                           const WordList& words, std::vector<std::string>* why = nullptr,
                           std::optional<std::string_view> pre = std::nullopt);

}  // namespace ambrel::learning
