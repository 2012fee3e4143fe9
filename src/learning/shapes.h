// Text shapes that mark a word as a term: web addresses, capitals inside a word, all-capitals terms.
#pragma once

#include <string>
#include <string_view>

namespace ambrel::learning {

// http:// or https:// or www. and more; or dotted labels ending in a known ending, optionally
// followed by "/" and a path (case does not matter).
bool is_web_address(std::string_view word);
// A small letter a-z directly followed by a capital A-Z (KestraFin, xPort).
bool has_inside_capital(std::string_view word);
// A capital, then capitals, digits and "&", ending in a capital or a digit, optionally with one
// small s after it (CRM, B2B, R&D, VPs).
bool is_all_caps_term(std::string_view word);
bool is_term_word(std::string_view word);
// The word without the characters at its ends that are neither letters nor digits (Kk- gives Kk).
std::string word_core(std::string_view word);

}  // namespace ambrel::learning
