// The everyday-word list: general English words in small letters, one a line in words.txt.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ambrel::learning {

inline constexpr const char* WORDS_FILE = "words.txt";

class WordList {
  public:
    WordList() = default;  // no list: the tests fall back to their reduced forms
    explicit WordList(const std::vector<std::string>& words);
    // Lines empty after trimming or starting with "#" are skipped; words are kept in small letters.
    static WordList parse(std::string_view text);

    bool empty() const { return words_.empty(); }
    std::size_t size() const { return words_.size(); }
    // word must already be in small letters.
    bool contains(std::string_view word) const { return words_.count(std::string(word)) > 0; }

  private:
    std::unordered_set<std::string> words_;
};

// Reads words.txt from the folder. A missing or unreadable file logs
// "learn: word list missing: <error>" and gives an empty list.
WordList load_word_list(const std::filesystem::path& res_dir);
// Reads one word-list file; throws std::runtime_error when it cannot be read.
WordList read_word_list_file(const std::filesystem::path& file);
// The list of the process: read from the folder on the first call and kept for the life of the
// process (later calls give the same list, whatever folder they name).
const WordList& everyday_words(const std::filesystem::path& res_dir);

}  // namespace ambrel::learning
