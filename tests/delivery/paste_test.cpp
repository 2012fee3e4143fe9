#include "delivery/paste.h"

#include <gtest/gtest.h>

#include "core/log.h"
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
    std::function<void()> on_sleep;  // the world moving on while the paste waits
    Paster paster{{clip, keys, desk, timers, [this] { return clock; },
                   [this](double s) {
                       clock += s;
                       if (on_sleep) on_sleep();
                   }}};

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
    EXPECT_EQ(*make_payload("Items:\n1. eggs\n2. milk").html,
              "<p>Items:</p><ol><li>eggs</li><li>milk</li></ol>");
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
    EXPECT_FALSE(clip.formats().has("private")) << "the person's own copy carries no mark";
    EXPECT_EQ(clip.formats().formats.size(), 1u);
}

TEST_F(PasteTest, TwoPastesRestoreOnceWithTheTextFromBeforeTheFirst) {
    for (bool snapshot_text : {true, false}) {  // false: the text is read on its own
        FakeClipboard cb;
        cb.set_snapshot_text(snapshot_text);
        Paster p{{cb, keys, desk, timers, [this] { return clock; }, [this](double s) { clock += s; }}};
        cb.set_text("mine");
        p.type_text("one", never, never);
        timers.advance(1.0);
        p.type_text("two", never, never);
        cb.target_reads();
        timers.advance(2.5);
        EXPECT_EQ(cb.text().value_or(""), "two ") << "the first paste's restore must not run";
        EXPECT_EQ(cb.restores(), 0);
        timers.advance(0.6);
        EXPECT_EQ(cb.text().value_or(""), "mine") << snapshot_text;
        EXPECT_EQ(cb.restores(), 1);
    }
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
    ASSERT_EQ(now.formats.size(), 2u) << "both formats, nothing added";
    EXPECT_EQ(now.formats[0], image.formats[0]);
    EXPECT_EQ(now.formats[1], image.formats[1]);
    EXPECT_FALSE(now.has("text"));
}

TEST_F(PasteTest, RestoreWaitsUntilTheTargetHasReadTheWords) {
    clip.set_text("mine");
    paster.type_text("words", never, never);
    timers.advance(3.5);
    EXPECT_EQ(clip_text(), "words ") << "not read yet: the old clipboard would land instead";
    timers.advance(UNREAD_GIVE_UP - 1.0);
    EXPECT_EQ(clip_text(), "words ");
    clip.target_reads();
    timers.advance(READ_SETTLE);
    EXPECT_EQ(clip_text(), "mine");

    // A newer paste while waiting: the old wait is void, the new restore takes over.
    paster.type_text("again", never, never);
    timers.advance(3.5);
    paster.type_text("third", never, never);
    clip.target_reads();
    timers.advance(READ_SETTLE);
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
        {100000, 100000 + 300, false}, {100000, 100000 + 301, true},
        {100000, 100000 - 50, false},                             // before the press
        {100000, std::nullopt, true},  {4294967290u, 5u, false},  // across the wrap: 11 ms after
        {4294967290u, 400u, true},                                // 406 ms after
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
    EXPECT_FALSE(
        paster.type_again("words", pressed, never, []() -> bool { throw std::runtime_error("gone"); }));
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
    EXPECT_EQ(
        about.substr(0, about.rfind("; ")),
        "the keys were already up; last key/mouse input 200 ms before it; window then \"Doc (Writer)\"; "
        "now \"Other (Term)\"");
    EXPECT_NE(about.find("; 5"), std::string::npos);
    EXPECT_EQ(about.substr(about.size() - 12), " ms after it");
    desk.set_last_input(std::nullopt);
    paster.type_text("y", never, never);
    EXPECT_NE(paster.about_press().find("last input unknown"), std::string::npos);
}

TEST(PasteKeys, ChosenByTheWindowClass) {
    const std::vector<std::pair<std::string, PasteKeys>> cases = {
        {"Mousepad", PasteKeys::ctrl_v},
        {"FeatherPad", PasteKeys::ctrl_v},
        {"", PasteKeys::ctrl_v},
        {"ConsoleWindowClass", PasteKeys::ctrl_v},
        {"XTerm", PasteKeys::shift_insert},
        {"URxvt", PasteKeys::shift_insert},
        {"mintty", PasteKeys::shift_insert},
        {"Lxterminal", PasteKeys::ctrl_shift_v},
        {"Gnome-terminal", PasteKeys::ctrl_shift_v},
        {"konsole", PasteKeys::ctrl_shift_v},
        {"Xfce4-terminal", PasteKeys::ctrl_shift_v},
        {"kitty", PasteKeys::ctrl_shift_v},
        {"Alacritty", PasteKeys::ctrl_shift_v},
        {"TILIX", PasteKeys::ctrl_shift_v},
        {"Terminator", PasteKeys::ctrl_shift_v},
        {"xterm-like-editor", PasteKeys::ctrl_v},
    };
    for (auto& [cls, want] : cases) EXPECT_EQ(name_of(paste_keys_for(cls)), name_of(want)) << cls;
}

TEST_F(PasteTest, KeysAndSelectionFollowTheWindowInFront) {
    const std::vector<std::pair<int, bool>> CTRL_SHIFT_V = {{vk::LCONTROL, true}, {vk::LSHIFT, true},
                                                            {vk::KEY_V, true},    {vk::KEY_V, false},
                                                            {vk::LSHIFT, false},  {vk::LCONTROL, false}};
    const std::vector<std::pair<int, bool>> SHIFT_INSERT = {
        {vk::LSHIFT, true}, {vk::INSERT, true}, {vk::INSERT, false}, {vk::LSHIFT, false}};
    struct Case {
        std::string cls;
        std::vector<std::pair<int, bool>> sent;
        bool selection;
    };
    const std::vector<Case> cases = {
        {"Mousepad", CTRL_V, false}, {"Lxterminal", CTRL_SHIFT_V, false}, {"XTerm", SHIFT_INSERT, true}};
    for (auto& c : cases) {
        FakeKeySender k;
        FakeClipboard cb;
        Paster p{{cb, k, desk, timers, [this] { return clock; }, [this](double s) { clock += s; }}};
        desk.set_foreground("a window", c.cls);
        cb.set_text("mine");
        ASSERT_TRUE(p.type_text("words", never, never)) << c.cls;
        EXPECT_EQ(k.sent(), c.sent) << c.cls;
        EXPECT_EQ(cb.selection().value_or("<none>"), c.selection ? "words " : "<none>") << c.cls;
        EXPECT_EQ(p.last_keys(), paste_keys_for(c.cls));
        EXPECT_EQ(p.press_notice(), "Press " + name_of(paste_keys_for(c.cls))) << c.cls;
        cb.target_reads();
        timers.advance(RESTORE_SECS + 0.1);
        EXPECT_EQ(cb.text().value_or(""), "mine") << c.cls;
        EXPECT_FALSE(cb.selection()) << c.cls << ": the words do not stay in the selection";
    }
    EXPECT_NE(paster.about_press().find("no Ctrl+V noted"), std::string::npos);
}

TEST_F(PasteTest, AHeldShiftIsWaitedForUnlessThePasteKeysUseIt) {
    struct Case {
        std::string cls;
        bool shift_changes_paste;  // false: a platform where Ctrl+Shift+V still pastes
        bool waits;
    };
    const std::vector<Case> cases = {{"Mousepad", true, true},
                                     {"XTerm", true, false},
                                     {"Lxterminal", true, false},
                                     {"Mousepad", false, false}};
    for (auto& c : cases) {
        FakeKeySender k;
        k.set_shift_changes_paste(c.shift_changes_paste);
        desk.set_foreground("a window", c.cls);
        desk.press(vk::SHIFT);
        double start = clock;
        bool shift_down_at_press = false;
        k.on_key([&](int, bool) { shift_down_at_press = shift_down_at_press || desk.key_down(vk::SHIFT); });
        Paster p{{clip, k, desk, timers, [this] { return clock; },
                  [&](double s) {
                      clock += s;
                      if (clock - start >= 0.5) desk.release(vk::SHIFT);
                  }}};
        // A dictation's keys: Ctrl+Win were let go, Shift still rests under a finger.
        ASSERT_TRUE(p.type_text(
            "words", [&] { return clock - start < 0.1; }, never))
            << c.cls;
        EXPECT_EQ(shift_down_at_press, !c.waits) << c.cls;
        if (c.waits) {
            EXPECT_GE(p.last_press() - start, 0.5 + KEYS_SETTLE - 1e-9) << c.cls;
        }
        desk.release(vk::SHIFT);
    }

    // Shift held for good: the same give-up rule as the other keys.
    desk.set_foreground("a window", "Mousepad");
    desk.press(vk::SHIFT);
    keys.on_key(nullptr);
    EXPECT_FALSE(paster.type_text("stuck", never, never));
    EXPECT_TRUE(keys.sent().empty());
    EXPECT_TRUE(logged("keys still down after 30 s; text left on the clipboard"));
    // And no second paste while it is down.
    desk.release(vk::SHIFT);
    desk.set_tick(5000);
    desk.set_last_input(4990);
    ASSERT_TRUE(paster.type_text("words", never, never));
    desk.press(vk::SHIFT);
    EXPECT_FALSE(paster.type_again("words", paster.last_press(), never));
    EXPECT_TRUE(logged("paste check: keys are down - not pasting again"));
    desk.release(vk::SHIFT);
}

TEST_F(PasteTest, WordsLeftForThePersonKeepTheirClipboardUntilPastedByHand) {
    ClipSnapshot mine({{"text", "", 8, "mine"}, {"image/png", "image/png", 8, std::string("\x89PNG\0", 5)}});
    clip.set_formats(mine);
    desk.set_tick(10000);
    desk.set_last_input(9990);
    ASSERT_TRUE(paster.type_text("words", never, never));
    timers.advance(RESTORE_SECS + UNREAD_GIVE_UP - 1);  // a window that does not read
    EXPECT_EQ(clip_text(), "words ");
    paster.leave_on_clipboard("words");  // the paste check: "Press Ctrl+V"
    EXPECT_TRUE(paster.restore_pending());

    clip.target_reads();  // a clipboard manager looks at them, nobody typed anything
    timers.advance(READ_SETTLE + 1);
    EXPECT_EQ(clip_text(), "words ");

    desk.set_last_input(10400);  // the person presses Ctrl+V
    clip.target_reads();
    timers.advance(READ_SETTLE + 0.01);
    auto back = clip.formats();
    EXPECT_EQ(back.formats, mine.formats) << "the person's clipboard, exactly";
    EXPECT_FALSE(paster.restore_pending());

    // Left words replaced by a later paste: the person's clipboard from before both comes back.
    desk.set_tick(20000);
    desk.set_last_input(19990);
    paster.leave_on_clipboard("first");
    ASSERT_TRUE(paster.type_text("second", never, never));
    clip.target_reads();
    timers.advance(RESTORE_SECS + 0.1);
    EXPECT_EQ(clip.formats().formats, mine.formats);
}

TEST_F(PasteTest, HandOverAtExit) {
    struct Case {
        bool read, manager;
        std::string left;  // what the clipboard holds when the process goes
        HandOver result;
    };
    const std::vector<Case> cases = {
        {true, true, "mine", HandOver::manager},
        {true, false, "mine", HandOver::lost},
        // Words nobody asked for: the person's own clipboard is what outlives the process.
        {false, true, "mine", HandOver::manager},
        {false, false, "mine", HandOver::lost},
    };
    for (auto& c : cases) {
        FakeClipboard cb;
        Paster p{{cb, keys, desk, timers, [this] { return clock; }, [this](double s) { clock += s; }}};
        cb.set_text("mine");
        cb.set_manager(c.manager);
        ASSERT_TRUE(p.type_text("words", never, never));
        if (c.read) cb.target_reads();
        EXPECT_EQ(static_cast<int>(p.hand_over_at_exit()), static_cast<int>(c.result));
        EXPECT_EQ(cb.text().value_or(""), c.left);
        EXPECT_EQ(cb.hand_overs(), 1);
    }
    FakeClipboard cb;
    Paster p{{cb, keys, desk, timers, [this] { return clock; }, [this](double s) { clock += s; }}};
    cb.set_text("theirs");
    EXPECT_EQ(static_cast<int>(p.hand_over_at_exit()), static_cast<int>(HandOver::not_ours));
}

// The paste's end: taken by the window the keys went to; a window that never asks for the words
// gets the person's clipboard back all the same (an image stays an image); a window that came to
// the front meanwhile (an error dialog) makes it no success. Words left for the person go at exit.
TEST_F(PasteTest, HowAPasteEnds) {
    ClipSnapshot image({{"image/png", "image/png", 8, std::string("\x89PNG\0", 5)}});
    struct Case {
        const char* name;
        bool read;
        std::uint64_t window_after;  // the window in front after the keys; 0: unknown
        PasteEnd end;
    } cases[] = {
        {"read", true, 7, PasteEnd::taken},
        {"never read", false, 7, PasteEnd::not_taken},
        {"a dialog came", true, 8, PasteEnd::focus_moved},
        {"window unknown", true, 0, PasteEnd::taken},
    };
    for (auto& c : cases) {
        clip.set_formats(image);
        desk.set_foreground("Document", "Writer", 7);
        ASSERT_TRUE(paster.type_text("words", never, never)) << c.name;
        if (c.window_after != 7) desk.set_foreground("Information", "Writer", c.window_after);
        if (c.read) clip.target_reads();
        timers.advance(RESTORE_SECS + 0.1);
        if (!c.read) {
            EXPECT_EQ(paster.paste_end(), PasteEnd::pending) << c.name;
            EXPECT_EQ(clip_text(), "words ") << c.name << ": the window may still ask";
            timers.advance(UNREAD_GIVE_UP);
        }
        EXPECT_EQ(paster.paste_end(), c.end) << c.name;
        EXPECT_EQ(clip.formats().formats, image.formats) << c.name << ": the person's clipboard";
    }
    EXPECT_TRUE(logged("paste: the window never asked for the words"));
    EXPECT_TRUE(logged("paste: another window came to the front during the paste (\"Information (Writer)\")"));

    // Words left for the person who never pastes them: at exit their clipboard comes back.
    clip.set_formats(image);
    paster.leave_on_clipboard("left words");
    EXPECT_EQ(clip_text(), "left words ");
    paster.hand_over_at_exit();
    EXPECT_EQ(clip.formats().formats, image.formats);
}
