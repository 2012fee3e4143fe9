#include <gtest/gtest.h>

#include "core/dictionary.h"
#include "core/hotkeys.h"
#include "core/text.h"

using namespace ambrel;

TEST(Dictionary, EntrySyntax) {
    struct Row {
        std::string line;
        std::string name;
        std::vector<std::string> heard;
    };
    const Row rows[] = {
        {"Quillmark = quill mark, quilmark", "Quillmark", {"quill mark", "quilmark"}},
        {"  ", "", {}},
        {"", "", {}},
        {"Name =", "Name", {}},
        {"A = b,, c ,", "A", {"b", "c"}},
        {"= x", "", {}},
        {"  Zoë  ", "Zoë", {}},
        {"K = a = b", "K", {"a = b"}},
    };
    for (auto& r : rows) {
        auto e = parse_dictionary_line(r.line);
        EXPECT_EQ(e.name, r.name) << r.line;
        EXPECT_EQ(e.heard, r.heard) << r.line;
    }
    EXPECT_EQ(dictionary_names({"One", " ", "= x", "Two = 2"}), (std::vector<std::string>{"One", "Two"}));
}

TEST(Hotkeys, Labels) {
    const std::pair<Json, std::string> rows[] = {
        {Json::array({"ctrl", "win"}), "Ctrl + Win"},
        {Json::array({"ctrl", "f12"}), "Ctrl + F12"},
        {Json::array({"ctrl", "k"}), "Ctrl + K"},
        {Json::array(), "not set"},
        {Json::array({"", "right alt"}), "Right Alt"},
        {Json::array({"caps lock", "page down"}), "Caps Lock + Page Down"},
        {Json(nullptr), "not set"},
    };
    for (auto& [keys, label] : rows) EXPECT_EQ(hotkey_name(keys), label) << keys.dump();
    EXPECT_EQ(HOTKEY_CHOICES().front().label, "Ctrl + Win");
    EXPECT_EQ(HOTKEY_CHOICES().size(), 7u);
    EXPECT_EQ(MODEL_CHOICES()[1], (std::pair<std::string, std::string>{"Accurate", "small.en"}));
}

TEST(Text, CutNeverSplitsACharacter) {
    EXPECT_EQ(cut("héllo", 2), "h");
    EXPECT_EQ(cut("héllo", 3), "hé");
    EXPECT_EQ(cut("abc", 10), "abc");
    EXPECT_EQ(trim("  a b \n"), "a b");
    EXPECT_EQ(strf("%.1fs", 2.25), "2.2s");
}
