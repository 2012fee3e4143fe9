// ambrel-cli learn: what a correction in the text box would teach the Dictionary.
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/command.h"
#include "core/dictionary.h"
#include "core/paths.h"
#include "core/text.h"
#include "learning/learn.h"
#include "learning/notice.h"
#include "learning/word_list.h"

namespace {

namespace learning = ambrel::learning;

const char* NAME = "learn";

std::vector<std::string> read_lines(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("can't read the Dictionary file " + file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int run(const std::vector<std::string>& argv) {
    ambrel::cli::Args args(argv, {"pasted", "after", "now", "pre", "words", "known", "dictionary"}, {});
    if (!args.ok()) return ambrel::cli::usage_error(NAME, args.error());
    if (!args.positional().empty())
        return ambrel::cli::usage_error(NAME, "unexpected argument " + args.positional()[0]);
    for (const char* needed : {"pasted", "after", "now"})
        if (!args.has(needed))
            return ambrel::cli::usage_error(NAME, std::string("--") + needed + " is needed");

    learning::WordList words;
    if (args.has("words")) {
        try {
            words = learning::read_word_list_file(args.value("words"));
        } catch (const std::exception& e) {
            return ambrel::cli::failure(NAME, std::string("the word list can't be read: ") + e.what());
        }
    } else {
        auto file = ambrel::discover_paths().res_dir / learning::WORDS_FILE;
        try {
            words = learning::read_word_list_file(file);
        } catch (const std::exception& e) {
            std::cerr << "ambrel-cli learn: word list missing (" << e.what()
                      << "); every word counts as an everyday word\n";
        }
    }

    std::vector<std::string> known;
    if (args.has("known"))
        for (auto& name : ambrel::split(args.value("known"), ','))
            if (auto t = ambrel::trim(name); !t.empty()) known.push_back(t);
    if (args.has("dictionary")) {
        try {
            for (auto& name : ambrel::dictionary_names(read_lines(args.value("dictionary"))))
                known.push_back(name);
        } catch (const std::exception& e) {
            return ambrel::cli::failure(NAME, e.what());
        }
    }

    const std::string pasted = args.value("pasted"), after = args.value("after"), now = args.value("now");
    std::optional<std::string_view> pre;
    std::string pre_text = args.value("pre");
    if (args.has("pre")) pre = pre_text;
    std::vector<std::string> why;
    auto items =
        learning::learn(pasted, std::string_view(after), std::string_view(now), known, words, &why, pre);

    std::vector<std::string> names;
    for (const auto& item : items) {
        std::cout << "learned: " << learning::dictionary_line(item.spelling, item.heard_as) << "\n";
        names.push_back(item.spelling);
    }
    if (!items.empty()) std::cout << "notice: " << learning::notice_text(names) << "\n";
    for (const auto& reason : why) std::cout << "not learned: " << reason << "\n";
    if (items.empty() && why.empty()) {
        const char* because = pasted.empty() ? "nothing was pasted" : "the box did not change";
        std::cout << "nothing learned: " << because << "\n";
    }
    return ambrel::cli::OK;
}

}  // namespace

AMBREL_COMMAND("learn", "show what a correction in the text box would add to the Dictionary",
               "ambrel-cli learn --pasted TEXT --after TEXT --now TEXT [--pre TEXT] [--words FILE]\n"
               "                 [--known NAME,NAME...] [--dictionary FILE]\n"
               "  --pasted  the words Ambrel pasted\n"
               "  --after   the text box right after the paste\n"
               "  --now     the text box now, after the person's corrections\n"
               "  --pre     the text box just before the paste, when known\n"
               "  --words   the everyday-word list (default: words.txt in the resource folder)\n"
               "  --known   names already in the Dictionary, separated by commas\n"
               "  --dictionary  a file of Dictionary lines (\"Name\" or \"Name = heard1, heard2\")\n"
               "  Prints one \"learned: <Dictionary line>\" per name or term learned, the bar's notice, and\n"
               "  one \"not learned: <reason>\" for each change that teaches nothing.",
               run);
