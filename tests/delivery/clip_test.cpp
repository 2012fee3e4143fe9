/*
 * Checks the stages of copying a list one at a time: splitting text into lead and items, building
 * escaped HTML, wrapping it in a header of byte offsets, and putting the result on a fake
 * clipboard. Expected output is written out literally, so a failure points at one stage.
 */
#include <gtest/gtest.h>

#include "delivery/clip.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/html_format.h"

using namespace ambrel;

// In rows that are not lists, lead, items and ordered go unread, because the loop moves on after
// comparing has_value.
struct ListCase {
    std::string text;
    bool is_list;
    std::vector<std::string> lead;
    std::vector<std::string> items;
    bool ordered;
};

TEST(SplitList, Cases) {
    // One marked line is not enough, a blank line between items or closing text after them breaks
    // the list, and the marker needs a space behind it.
    const std::vector<ListCase> cases = {
        {"1. a\n2. b", true, {}, {"a", "b"}, true},
        {"- a\n- b", true, {}, {"a", "b"}, false},
        {"\xE2\x80\xA2 a\n* b", true, {}, {"a", "b"}, false},
        {"  3) x  \n4) y", true, {}, {"x", "y"}, true},
        {"- first\n2. second", true, {}, {"first", "second"}, false},
        {"Intro\n\n1) a\n2) b", true, {"Intro", ""}, {"a", "b"}, true},
        {"1. a", false, {}, {}, false},
        {"1. a\n\n2. b", false, {}, {}, false},
        {"1. a\n2. b\nThanks", false, {}, {}, false},
        {"1.a\n2.b", false, {}, {}, false},
        {"x- a\ny- b", false, {}, {}, false},
        {"plain words", false, {}, {}, false},
        {"", false, {}, {}, false},
    };
    for (auto& c : cases) {
        auto got = split_list(c.text);
        ASSERT_EQ(got.has_value(), c.is_list) << c.text;
        if (!got) continue;
        EXPECT_EQ(got->lead, c.lead) << c.text;
        EXPECT_EQ(got->items, c.items) << c.text;
        EXPECT_EQ(got->ordered, c.ordered) << c.text;
    }
}

TEST(ListHtml, LeadParagraphsItemsAndEscaping) {
    EXPECT_EQ(list_html({"Intro", ""}, {"a", "b"}, true), "<p>Intro</p><ol><li>a</li><li>b</li></ol>");
    EXPECT_EQ(list_html({}, {"x < y & z", "\"q\" > 'r'"}, false),
              "<ul><li>x &lt; y &amp; z</li><li>\"q\" &gt; 'r'</li></ul>");
    // The ampersand has to be escaped too, or text that already looks like an entity would show up
    // as a bracket.
    EXPECT_EQ(escape_html("&lt;"), "&amp;lt;");
}

TEST(CfHtml, OffsetsCountUtf8BytesFromTheStart) {
    std::string env = cf_html("<ol><li>a</li><li>b</li></ol>");
    // The header takes 105 bytes and 34 bytes of opening markup put the fragment at 139; 139 + 29
    // = 168, and 34 closing bytes end at 202.
    EXPECT_EQ(env.substr(0, 105),
              "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000202\r\nStartFragment:0000000139\r\n"
              "EndFragment:0000000168\r\n");
    EXPECT_EQ(env.size(), 202u);
    EXPECT_EQ(env.substr(139, 29), "<ol><li>a</li><li>b</li></ol>");
    // Non-ASCII: offsets move by bytes, not characters.
    std::string frag = "<p>caf\xC3\xA9</p>";
    std::string e2 = cf_html(frag);
    // é takes two bytes, so the fragment has 12 and ends at 139 + 12 = 151; counting characters
    // would give 150.
    EXPECT_NE(e2.find("EndFragment:0000000151"), std::string::npos);
    EXPECT_EQ(e2.substr(139, frag.size()), frag);
}

TEST(Copy, PutsTextHtmlAndMark) {
    FakeClipboard clip;
    copy(clip, "a\r\nb", std::string("<ul></ul>"), 10, true);
    auto snap = clip.formats();
    EXPECT_EQ(snap.data("text"), "a\r\nb");
    EXPECT_EQ(snap.data("html"), "<ul></ul>");
    EXPECT_TRUE(snap.has("private"));
    // A copy without HTML or mark has to clear both, not leave them beside the new text.
    copy(clip, "plain");
    EXPECT_FALSE(clip.formats().has("html"));
    EXPECT_FALSE(clip.formats().has("private"));
    clip.fail_puts(1);
    EXPECT_THROW(copy(clip, "x"), ClipboardBusy);
}
