// Spoken commands and clean-up of the local engine's words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ambrel {

// The raw words with spoken commands applied, fillers and stutters dropped, punctuation spaced and
// sentence starts capitalised. Nothing when the person cancelled; an empty text when no words were left.
std::optional<std::string> cleanup(std::string_view raw);

}  // namespace ambrel
