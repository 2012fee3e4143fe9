#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/clip_keeper.h"
#include "platform/crash.h"
#include "platform/fake/fake_desktop.h"
#include "platform/keys.h"
#include "support/tempdir.h"

using namespace ambrel;

TEST(Desktop, IdleSecondsAcrossTheWrap) {
    EXPECT_DOUBLE_EQ(idle_seconds_between(5, 4294967291u), 0.01);
    EXPECT_DOUBLE_EQ(idle_seconds_between(10000, 7500), 2.5);
    FakeDesktop d;
    d.set_last_input(std::nullopt);
    EXPECT_EQ(d.idle_seconds(), 0) << "unknown";
    d.set_tick(5);
    d.set_last_input(4294967291u);
    EXPECT_DOUBLE_EQ(d.idle_seconds(), 0.01);
}

TEST(Desktop, ModifiersExcludeShift) {
    FakeDesktop d;
    d.press(vk::SHIFT);
    EXPECT_FALSE(d.modifiers_down());
    for (int k : {vk::LWIN, vk::RWIN, vk::CONTROL, vk::MENU}) {
        d.press(k);
        EXPECT_TRUE(d.modifiers_down()) << k;
        d.release(k);
    }
    d.set_foreground("Inbox", "Mail");
    EXPECT_EQ(d.foreground(), "Inbox (Mail)");
}

TEST(Desktop, BuriedOnlyUnderANormalWindowThatOverlaps) {
    const Rect bar{100, 700, 300, 740};
    struct Case {
        StackedWindow w;
        bool buried;
    };
    const std::vector<Case> cases = {
        {{{0, 0, 800, 800}}, true},
        {{{0, 0, 800, 800}, true, false, true}, false},    // always on top itself
        {{{0, 0, 800, 800}, true, true, false}, false},    // minimised
        {{{0, 0, 800, 800}, false, false, false}, false},  // hidden
        {{{0, 0, 100, 800}}, false},                       // right edge on the bar's left edge
        {{{300, 0, 900, 800}}, false},                     // left edge on the bar's right edge
        {{{0, 0, 101, 701}}, true},                        // one pixel over a corner
    };
    for (auto& c : cases)
        EXPECT_EQ(buried_under(bar, {c.w}), c.buried) << c.w.rect.left << " " << c.w.rect.right;
    std::vector<StackedWindow> many(BURIED_MAX_WINDOWS, StackedWindow{{0, 0, 10, 10}});
    many.push_back({{0, 0, 800, 800}});
    EXPECT_FALSE(buried_under(bar, many)) << "only the nearest windows are looked at";
    many.insert(many.begin(), StackedWindow{{0, 0, 800, 800}});
    EXPECT_TRUE(buried_under(bar, many));
}

#ifndef _WIN32
// The error file is this user's alone, whether it is new or an older version left it readable by all.
TEST(ErrorFile, IsPrivateNewOrOld) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    for (bool existed : {false, true}) {
        fs::path f = dir / (existed ? "old.err" : "new.err");
        if (existed) {
            test::write_text(f, "before\n");
            fs::permissions(f, fs::perms(0644), fs::perm_options::replace);
        }
        int fd = open_error_file(f, false);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms(0600)) << f;
        ::close(fd);
    }
}
#endif

// A clipboard handed to the keeper comes through whole, bytes and order; anything cut short or
// foreign is refused rather than half kept.
TEST(ClipKeeper, SnapshotsPackAndUnpackWholeOrNotAtAll) {
    ClipSnapshot snap({{"image/png", "image/png", 8, std::string("\x89PNG\0\r\n:9:", 9)},
                       {"UTF8_STRING", "UTF8_STRING", 8, "caf\xC3\xA9 12:3"},
                       {"x-special", "ATOM", 32, std::string(16, '\1')}});
    snap.listed = {"TARGETS", "TIMESTAMP", "UTF8_STRING", "image/png", "x-special"};
    snap.text = "caf\xC3\xA9 12:3";
    std::string packed = pack_snapshot(snap);
    auto back = unpack_snapshot(packed);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->formats, snap.formats);
    EXPECT_EQ(back->listed, snap.listed);
    EXPECT_EQ(back->text, snap.text);
    EXPECT_FALSE(unpack_snapshot(pack_snapshot(ClipSnapshot()))->text);

    const std::string bad[] = {"", packed.substr(0, packed.size() - 1), packed + "x", "ambrel-clipboard 2\n" +
                               packed.substr(19), packed.substr(0, 30), "ambrel-clipboard 1\n99999999999:x"};
    for (auto& b : bad) EXPECT_FALSE(unpack_snapshot(b)) << b.size() << " bytes";
    // A unit the platform does not have.
    ClipSnapshot odd({{"a", "a", 7, "x"}});
    EXPECT_FALSE(unpack_snapshot(pack_snapshot(odd)));
}
