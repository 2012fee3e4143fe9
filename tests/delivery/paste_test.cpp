#include <gtest/gtest.h>

#include "core/log.h"
#include "delivery/paste.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_keys.h"
#include "platform/keys.h"

using namespace ambrel;

namespace {

const std::vector<std::pair<int, bool>> CTRL_V = {
    {vk::LCONTROL, true}, {vk::KEY_V, true}, {vk::KEY_V, false}, {vk::LCONTROL, false}};

struct PasteTest : ::testing::Test {
    FakeClipboard clip;
    FakeKeySender keys;
    FakeDesktop desk;
    FakeTimers timers;
    double clock = 50.0;
    std::vector<std::string> lines;
    LogTap tap{[this](const std::string& l) { lines.push_back(l); }};
    Paster paster{{clip, keys, desk, timers, [this] { return clock; }, [this](double s) { clock += s; }}};

    std::function<bool()> never = [] { return false; };
    std::string clip_text() { return clip.text().value_or("<none>"); }
    bool logged(const std::string& start) {
        for (auto& l : lines)
            if (l.rfind(start, 0) == 0) return true;
        return false;
    }
};

}  // namespace

TEST(Payload, Rules) {
    struct Case {
        std::string in, text;
        bool html;
    };
    const std::vector<Case> cases = {
        {"Hello there\n", "Hello there ", false},
        {"Hello", "Hello ", false},
        {"one\ntwo  \t\n", "one\r\ntwo ", false},
        {"one\r\ntwo", "one\r\ntwo ", false},
        {"Items:\n1. eggs\n2. milk", "Items:\r\n1. eggs\r\n2. milk", true},
        {"- a\n- b\n\n", "- a\r\n- b", true},
    };
    for (auto& c : cases) {
        Payload p = make_payload(c.in);
        EXPECT_EQ(p.text, c.text) << c.in;
        EXPECT_EQ(p.html.has_value(), c.html) << c.in;
    }
    EXPECT_EQ(*make_payload("Items:\n1. eggs\n2. milk").html, "<p>Items:</p><ol><li>eggs</li><li>milk</li></ol>");
}

TEST_F(PasteTest, PastesWithPrivateMarkAndTypingSetOnlyDuringTheKeys) {
    std::vector<bool> typing_during;
    keys.on_key([&](int, bool) { typing_during.push_back(paster.typing()); });
    desk.set_foreground("Notes", "Editor");
    EXPECT_TRUE(paster.type_text("Hello there\n", never, never));
    EXPECT_EQ(keys.sent(), CTRL_V);
    EXPECT_EQ(typing_during, std::vector<bool>(4, true));
    EXPECT_FALSE(paster.typing());
    ASSERT_EQ(clip.puts().size(), 1u);
    EXPECT_EQ(clip.puts()[0].text, "Hello there ");
    EXPECT_TRUE(clip.puts()[0].private_mark);
    EXPECT_FALSE(clip.puts()[0].html);
    EXPECT_TRUE(logged("pasting into \"Notes\""));
    EXPECT_GT(paster.last_press(), 50.0);
    EXPECT_NE(paster.about_press().find("the keys were already up"), std::string::npos);
}

TEST_F(PasteTest, ListGoesWithHtml) {
    EXPECT_TRUE(paster.type_text("Items:\n1. eggs\n2. milk", never, never));
    ASSERT_EQ(clip.puts().size(), 1u);
    EXPECT_EQ(clip.puts()[0].text, "Items:\r\n1. eggs\r\n2. milk");
    EXPECT_EQ(clip.puts()[0].html.value_or(""), "<p>Items:</p><ol><li>eggs</li><li>milk</li></ol>");
}

TEST_F(PasteTest, WaitsForTalkKeysAndModifiersToSettle) {
    // Talk key held for 100 ms, then Ctrl (a modifier) for 50 ms more; Ctrl+V only after 60 ms of calm.
    double start = clock;
    auto held = [&] { return clock - start < 0.1; };
    keys.on_key([&](int, bool) {
        EXPECT_FALSE(held());
        EXPECT_FALSE(desk.key_down(vk::CONTROL));
    });
    bool ctrl_released = false;
    desk.press(vk::CONTROL);
    Paster p2{{clip, keys, desk, timers, [&] { return clock; },
               [&](double s) {
                   clock += s;
                   if (!ctrl_released && clock - start >= 0.15) {
                       desk.release(vk::CONTROL);
                       ctrl_released = true;
                   }
               }}};
    EXPECT_TRUE(p2.type_text("x", held, never));
    EXPECT_GE(p2.last_press() - start, 0.15 + KEYS_SETTLE - 1e-9);
    EXPECT_LT(p2.last_press() - start, 0.15 + KEYS_SETTLE + 0.05);
    EXPECT_NE(p2.about_press().find("Ctrl+V "), std::string::npos);
    EXPECT_NE(p2.about_press().find(" ms after the keys came up"), std::string::npos);
}

TEST_F(PasteTest, GivesUpAfter30sUnlessADictationIsRecording) {
    auto always = [] { return true; };
    EXPECT_FALSE(paster.type_text("stuck", always, never));
    EXPECT_TRUE(keys.sent().empty());
    EXPECT_EQ(clip_text(), "stuck ");
    EXPECT_TRUE(logged("keys still down after 30 s; text left on the clipboard"));
    EXPECT_GT(clock - 50.0, 30.0);

    // While a new dictation is held the wait has no limit: keys up after 45 s still pastes.
    double start = clock;
    auto held = [&] { return clock - start < 45.0; };
    auto recording = [&] { return clock - start < 45.0; };
    EXPECT_TRUE(paster.type_text("later", held, recording));
    EXPECT_EQ(keys.sent(), CTRL_V);
}

TEST_F(PasteTest, RestoresThePersonsClipboardAfterThreeSeconds) {
    clip.set_text("mine");
    paster.type_text("words", never, never);
    timers.advance(2.9);
    EXPECT_EQ(clip_text(), "words ");
    clip.target_reads();
    timers.advance(0.2);
    EXPECT_EQ(clip_text(), "mine");
    EXPECT_TRUE(clip.formats().has("private")) << "put back marked private";
}

TEST_F(PasteTest, TwoPastesRestoreOnceWithTheTextFromBeforeTheFirst) {
    clip.set_text("mine");
    paster.type_text("one", never, never);
    timers.advance(1.0);
    paster.type_text("two", never, never);
    clip.target_reads();
    timers.advance(2.5);
    EXPECT_EQ(clip_text(), "two ") << "the first paste's restore must not run";
    EXPECT_EQ(clip.restores(), 0);
    timers.advance(0.6);
    EXPECT_EQ(clip_text(), "mine");
    EXPECT_EQ(clip.restores(), 1);
}

TEST_F(PasteTest, SomethingCopiedSinceIsLeftAlone) {
    clip.set_text("mine");
    paster.type_text("words", never, never);
    timers.advance(1.0);
    clip.set_text("copied later");
    timers.advance(3.0);
    EXPECT_EQ(clip_text(), "copied later");
    EXPECT_EQ(clip.restores(), 0);
}

TEST_F(PasteTest, LeaveOnClipboardCancelsThePendingRestore) {
    clip.set_text("mine");
    paster.type_text("words", never, never);
    clip.target_reads();
    paster.leave_on_clipboard("words");
    timers.advance(5.0);
    EXPECT_EQ(clip_text(), "words ");
    EXPECT_EQ(clip.restores(), 0);
    EXPECT_FALSE(clip.puts().back().private_mark) << "words left for the person stay in the history";
}

TEST_F(PasteTest, EveryFormatOfANonTextClipboardComesBack) {
    ClipSnapshot image{{{"image/png", "image/png", 8, std::string("\x89PNG\r\n\x1a\n\0\1", 10)},
                        {"TIMESTAMP_LIKE", "INTEGER", 32, "abcd"}}};
    clip.set_formats(image);
    paster.type_text("words", never, never);
    clip.target_reads();
    timers.advance(3.1);
    auto now = clip.formats();
    ASSERT_EQ(now.formats.size(), 3u) << "both formats and the private mark";
    EXPECT_EQ(now.formats[0], image.formats[0]);
    EXPECT_EQ(now.formats[1], image.formats[1]);
    EXPECT_FALSE(now.has("text"));
}

TEST_F(PasteTest, RestoreWaitsUntilTheTargetHasReadTheWords) {
    clip.set_text("mine");
    paster.type_text("words", never, never);
    timers.advance(3.5);
    EXPECT_EQ(clip_text(), "words ") << "not read yet: the old clipboard would land instead";
    timers.advance(10.0);
    EXPECT_EQ(clip_text(), "words ");
    clip.target_reads();
    timers.advance(0.0);
    EXPECT_EQ(clip_text(), "mine");

    // A newer paste while waiting: the old wait is void, the new restore takes over.
    paster.type_text("again", never, never);
    timers.advance(3.5);
    paster.type_text("third", never, never);
    clip.target_reads();
    timers.advance(0.0);
    EXPECT_EQ(clip_text(), "third ") << "read of the newest paste; its own 3 s have not passed";
    timers.advance(3.1);
    EXPECT_EQ(clip_text(), "mine");

    // A platform that cannot tell restores on time.
    clip.set_tracks_reads(false);
    clip.set_text("other");
    paster.type_text("w", never, never);
    timers.advance(3.1);
    EXPECT_EQ(clip_text(), "other");
}

TEST_F(PasteTest, RichCopyFailureFallsBackToPlainText) {
    clip.set_text("mine");
    clip.fail_rich(true);
    EXPECT_TRUE(paster.type_text("1. a\n2. b", never, never));
    EXPECT_TRUE(logged("rich copy failed, using plain text: "));
    EXPECT_EQ(clip_text(), "1. a\r\n2. b");
    EXPECT_FALSE(clip.puts().back().html);
    EXPECT_EQ(keys.sent(), CTRL_V);
}

TEST_F(PasteTest, BusyClipboardReachesTheCaller) {
    clip.fail_puts(2);
    EXPECT_THROW(paster.type_text("x", never, never), ClipboardBusy);
    EXPECT_TRUE(keys.sent().empty());
}

TEST_F(PasteTest, CtrlIsReleasedWhenVFails) {
    keys.on_key([](int k, bool down) {
        if (k == vk::KEY_V && down) throw std::runtime_error("no V");
    });
    EXPECT_THROW(paster.type_text("x", never, never), std::runtime_error);
    auto sent = keys.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], std::make_pair(vk::LCONTROL, true));
    EXPECT_EQ(sent[1], std::make_pair(vk::LCONTROL, false));
    EXPECT_FALSE(paster.typing());
}

TEST_F(PasteTest, UsedSincePress) {
    EXPECT_TRUE(paster.used_since_press()) << "no press yet: nothing judged";
    struct Case {
        std::uint32_t press;
        std::optional<std::uint32_t> input;
        bool used;
    };
    const std::vector<Case> cases = {
        {100000, 100000 + 100, false},  // our own Ctrl+V
        {100000, 100000 + 300, false},
        {100000, 100000 + 301, true},
        {100000, 100000 - 50, false},  // before the press
        {100000, std::nullopt, true},
        {4294967290u, 5u, false},   // across the wrap: 11 ms after
        {4294967290u, 400u, true},  // 406 ms after
    };
    for (auto& c : cases) {
        desk.set_tick(c.press);
        paster.type_text("x", never, never);
        desk.set_last_input(c.input);
        EXPECT_EQ(paster.used_since_press(), c.used) << c.press << " " << c.input.value_or(0);
    }
}

TEST_F(PasteTest, TypeAgainOnlyUnderStrictConditions) {
    desk.set_tick(5000);
    desk.set_last_input(4990);
    paster.type_text("words", never, never);
    double pressed = paster.last_press();
    auto puts_before = clip.puts().size();

    EXPECT_FALSE(paster.type_again("words", pressed + 1, never)) << "another Ctrl+V since";

    desk.set_last_input(5000 + 800);  // the person clicked
    EXPECT_FALSE(paster.type_again("words", pressed, never));
    EXPECT_EQ(clip.puts().size(), puts_before) << "the clipboard is not touched";
    desk.set_last_input(5000 + 100);

    desk.press(vk::LWIN);
    EXPECT_FALSE(paster.type_again("words", pressed, never));
    EXPECT_TRUE(logged("paste check: keys are down - not pasting again"));
    desk.release(vk::LWIN);
    EXPECT_FALSE(paster.type_again("words", pressed, [] { return true; }));
    desk.set_keys_fail(true);
    lines.clear();
    EXPECT_FALSE(paster.type_again("words", pressed, never));
    EXPECT_TRUE(logged("paste check: keys are down")) << "a failure counts as down";
    desk.set_keys_fail(false);

    desk.set_answers(false);
    EXPECT_FALSE(paster.type_again("words", pressed, never));
    EXPECT_TRUE(logged("paste check: the app in front is busy - not pasting again"));
    desk.set_answers(true);

    EXPECT_FALSE(paster.type_again("words", pressed, never, [] { return false; }));
    EXPECT_TRUE(logged("paste check: something changed just before the second Ctrl+V - not pasting again"));
    EXPECT_FALSE(paster.type_again("words", pressed, never, []() -> bool { throw std::runtime_error("gone"); }));
    EXPECT_EQ(clip.puts().size(), puts_before);
    EXPECT_EQ(keys.sent().size(), 4u);

    desk.set_foreground("Mail", "Browser");
    EXPECT_TRUE(paster.type_again("words", pressed, never, [] { return true; }));
    EXPECT_TRUE(logged("pasting again into \"Mail\""));
    EXPECT_EQ(keys.sent().size(), 8u);
    EXPECT_GT(paster.last_press(), pressed);
}

TEST_F(PasteTest, AboutPress) {
    EXPECT_EQ(paster.about_press(), "no Ctrl+V noted");
    desk.set_tick(10000);
    desk.set_last_input(9800);
    desk.set_foreground("Doc", "Writer");
    paster.type_text("x", never, never);
    desk.set_foreground("Other", "Term");
    clock += 0.5;
    std::string about = paster.about_press();
    EXPECT_EQ(about.substr(0, about.rfind("; ")),
              "the keys were already up; last key/mouse input 200 ms before it; window then \"Doc (Writer)\"; "
              "now \"Other (Term)\"");
    EXPECT_NE(about.find("; 5"), std::string::npos);
    EXPECT_EQ(about.substr(about.size() - 12), " ms after it");
    desk.set_last_input(std::nullopt);
    paster.type_text("y", never, never);
    EXPECT_NE(paster.about_press().find("last input unknown"), std::string::npos);
}
