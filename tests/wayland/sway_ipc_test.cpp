/*
 * Exercises the sway IPC helpers on strings built in memory, so no compositor has to run. Bytes go
 * through frame and take as messages, talk key names become binding strings and key codes, and the
 * JSON of command replies and of the window tree is read back. The tests share no state and can
 * run in any order.
 */
#include "platform/wayland/sway_ipc.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/keys.h"

using namespace ambrel;
using namespace ambrel::wayland::sway;

namespace {

TEST(SwayIpc, FramesRoundTripAndArriveInPieces) {
    std::string wire = frame(RUN_COMMAND, "bindsym a nop") + frame(EVENT_BINDING, R"({"change":"run"})");
    std::string buf;
    std::vector<Message> got;
    // Byte by byte: nothing is taken before a message is whole.
    for (char c : wire) {
        // The inner loop drains the buffer because take hands out one message per call and removes
        // its bytes; the second message then starts at the front.
        buf += c;
        while (auto m = take(buf)) got.push_back(*m);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, RUN_COMMAND);
    EXPECT_EQ(got[0].payload, "bindsym a nop");
    EXPECT_EQ(got[1].type, EVENT_BINDING);
    EXPECT_EQ(got[1].payload, R"({"change":"run"})");
    EXPECT_TRUE(buf.empty());
}

TEST(SwayIpc, BytesThatAreNoMessageOrTooLargeAreRefused) {
    // These 17 bytes are longer than the 14-byte header, so the refusal is not a wait for more
    // input.
    std::string junk = "HTTP/1.1 200 OK\r\n";
    EXPECT_THROW(take(junk), std::runtime_error);
    std::string huge = frame(0, "");
    std::uint32_t len = MAX_PAYLOAD + 1;
    // The length field follows the six magic bytes. No payload is appended, so the length alone
    // must cause the refusal.
    huge.replace(6, 4, reinterpret_cast<const char*>(&len), 4);
    EXPECT_THROW(take(huge), std::runtime_error);
}

TEST(SwayIpc, EveryKeyOfTheTalkKeysMayComeLast) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> want;
    };
    // Whichever key is pressed last is the keysym and the others are modifiers: with ctrl and win,
    // Mod4+Control_L is win held, then left ctrl. The order of the results is compared too, and
    // one unknown name empties the whole list.
    const Case cases[] = {
        {{"ctrl", "win"}, {"Mod4+Control_L", "Mod4+Control_R", "Ctrl+Super_L", "Ctrl+Super_R"}},
        {{"right alt"}, {"Alt_R", "ISO_Level3_Shift"}},
        {{"ctrl", "space"}, {"space+Control_L", "space+Control_R", "Ctrl+space"}},
        {{"f8"}, {"F8"}},
        {{"alt", "a"}, {"a+Alt_L", "a+Alt_R", "Mod1+a"}},
        {{"ctrl", "no such key"}, {}},
    };
    for (auto& c : cases) EXPECT_EQ(combinations(c.names), c.want) << c.names.size();
}

TEST(SwayIpc, TalkKeyNamesGiveTheKeysAHookReports) {
    EXPECT_EQ(vk_of_name("ctrl"), vk::CONTROL);
    EXPECT_EQ(vk_of_name("win"), vk::LWIN);
    EXPECT_EQ(vk_of_name("right alt"), vk::RMENU);
    EXPECT_EQ(vk_of_name("f12"), vk::F1 + 11);
    EXPECT_EQ(vk_of_name("q"), vk::KEY_A + ('q' - 'a'));
    EXPECT_EQ(vk_of_name("7"), vk::KEY_0 + 7);
    // Zero stands for a name that gives no key.
    EXPECT_EQ(vk_of_name("f25"), 0);
}

TEST(SwayIpc, RepliesAndTheFocusedWindow) {
    std::string error;
    EXPECT_TRUE(all_succeeded(R"([{"success":true},{"success":true}])"));
    // One failed command fails the whole reply, and its text lands in error.
    EXPECT_FALSE(all_succeeded(R"([{"success":true},{"success":false,"error":"Invalid key"}])", &error));
    EXPECT_EQ(error, "Invalid key");
    EXPECT_FALSE(all_succeeded("not json"));

    // A Wayland window names itself by app_id, an XWayland one by its X11 class; the focused one
    // may be floating.
    std::string tree = R"({"nodes":[{"nodes":[
        {"pid":10,"focused":false,"name":"foot","app_id":"foot"},
        {"pid":11,"focused":false,"name":"sh","app_id":null,"window_properties":{"class":"XTerm"}}]}],
      "floating_nodes":[]})";
    EXPECT_FALSE(focused_of(tree).has_value());
    // Gives the tree with only window 10 + i focused: at(1) flips the flag behind pid 11.
    auto at = [&](int i) {
        std::string t = tree;
        std::string needle = "\"pid\":" + std::to_string(10 + i) + ",\"focused\":false";
        t.replace(t.find(needle), needle.size(), "\"pid\":" + std::to_string(10 + i) + ",\"focused\":true");
        return focused_of(t);
    };
    ASSERT_TRUE(at(0));
    EXPECT_EQ(at(0)->app, "foot");
    ASSERT_TRUE(at(1));
    EXPECT_EQ(at(1)->app, "XTerm");
    EXPECT_EQ(at(1)->title, "sh");
    EXPECT_EQ(at(1)->pid, 11);
}

}  // namespace
