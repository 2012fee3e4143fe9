/*
 * Turns word-list text into a set of trimmed, lower-case words for lookup. A file goes through
 * read_word_list_file to WordList::parse; load_word_list turns any exception on that path into an
 * empty list, and everyday_words holds one shared result. A list built from a vector keeps words
 * starting with "#", which parse drops.
 */
#include "learning/word_list.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "core/log.h"
#include "core/text.h"
#include "learning/unicode.h"

namespace ambrel::learning {

WordList::WordList(const std::vector<std::string>& words) {
    for (const auto& w : words) {
        std::string t = lower(trim(w));
        if (!t.empty()) words_.insert(std::move(t));
    }
}

WordList WordList::parse(std::string_view text) {
    WordList list;
    std::size_t i = 0;
    // The last line needs no newline: for "a\nb" (size 3) i goes 0, 2, 4 and the loop ends. Text
    // ending in a newline gives one more empty line, which is skipped.
    while (i <= text.size()) {
        std::size_t nl = text.find('\n', i);
        if (nl == std::string_view::npos) nl = text.size();
        std::string line = trim(text.substr(i, nl - i));
        if (!line.empty() && line[0] != '#') list.words_.insert(lower(line));
        i = nl + 1;
    }
    return list;
}

WordList read_word_list_file(const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) throw std::runtime_error(file.string() + " is a folder");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("can't open " + file.string() + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error("can't read " + file.string());
    return WordList::parse(text.str());
}

WordList load_word_list(const std::filesystem::path& res_dir) {
    try {
        return read_word_list_file(res_dir / WORDS_FILE);
    } catch (...) {
        log("learn: word list missing:", cut(describe_current_exception(), 120));
        return WordList();
    }
}

const WordList& everyday_words(const std::filesystem::path& res_dir) {
    static std::once_flag once;
    static WordList list;
    // Threads arriving during the first load wait here until the list is filled.
    std::call_once(once, [&] { list = load_word_list(res_dir); });
    return list;
}

}  // namespace ambrel::learning
