// Word tests shared by the spoken commands, the dictated lists and the list requests.
// A word is a maximal run of non-whitespace characters, punctuation attached.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace ambrel::textrules {

// Filler sounds dropped from the text; they also never start a list item.
inline constexpr std::string_view FILLERS[] = {"ah",  "er",  "mm",  "uh",  "um", "erm",
                                               "hmm", "mhm", "uhh", "uhm", "umm"};
inline constexpr std::string_view ABBREVIATIONS[] = {
    "co", "dr", "jr", "mr", "ms", "sr", "st", "vs", "etc", "inc", "ltd", "mrs", "corp", "dept", "approx"};

// The word in small letters with everything but a-z and the apostrophe removed ("30-day" -> "day").
std::string bare(std::string_view word);
// The word without the closers ” " ' ) at its end.
std::string_view strip_closers(std::string_view word);
// The engine put a pause mark on it: . , ! ? ; : at its end (closers aside), or it is closers only.
bool paused(std::string_view word);
// um, uhh, hmm, mmm, mhm, errm, ahh and the like.
bool filler_shape(std::string_view bare_form);
// Holds an ASCII letter or digit and is no filler sound.
bool real_word(std::string_view word);
// U.S., p.m., Inc., etc. (closers aside).
bool abbreviation_word(std::string_view word);

}  // namespace ambrel::textrules
