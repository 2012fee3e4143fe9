// The committed everyday-word list, read once for all tests, and a small list for the pure tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "learning/word_list.h"

namespace ambrel::learning::test {

inline const WordList& real_words() {
    static const WordList list = [] {
        const char* src = std::getenv("AMBREL_SOURCE_DIR");
        if (!src) throw std::runtime_error("AMBREL_SOURCE_DIR is not set");
        return read_word_list_file(std::filesystem::path(src) / "resources" / WORDS_FILE);
    }();
    return list;
}

inline const WordList& small_words() {
    static const WordList list({"the",   "receive",  "revise", "report",  "rep",       "saved", "brand",
                                "money", "costs",    "cost",   "don",     "well",      "known", "send",
                                "file",  "tomorrow", "would",  "should",  "parked",    "okay",  "blue",
                                "group", "right",    "met",    "minutes", "presidents"});
    return list;
}

}  // namespace ambrel::learning::test
