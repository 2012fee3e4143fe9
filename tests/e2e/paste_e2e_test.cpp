#include "core/timers.h"
#include "delivery/paste.h"
#include "e2e/desktop_fixture.h"

using namespace ambrel;
using namespace ambrel::e2e;

namespace {

class PasteE2E : public DesktopTest {
  protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (HasFatalFailure()) return;
        paster_ = std::make_unique<Paster>(PastePorts{*sys_.clipboard, *sys_.keys, *sys_.desktop, timers_});
    }
    bool paste(const std::string& text) {
        return paster_->type_text(
            text, [] { return false; }, [] { return false; });
    }
    bool restored() {
        return wait_until([&] { return !paster_->restore_pending(); }, RESTORE_SECS + 6);
    }

    ThreadTimers timers_;
    std::unique_ptr<Paster> paster_;
    Target target_{dir_ / "box.txt"};
};

}  // namespace

TEST_F(PasteE2E, TextLandsAndThePreviousTextComesBack) {
    other_program_copies("mine, copied before");
    ASSERT_NO_FATAL_FAILURE(target_.start());
    ASSERT_TRUE(paste("Hello there\n"));
    EXPECT_TRUE(target_.wait_text("Hello there ")) << "box holds: " << target_.text();
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "Hello there ") << "the words stay until the restore";
    ASSERT_TRUE(restored());
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "mine, copied before");
    EXPECT_EQ(target_.text(), "Hello there ");
}

TEST_F(PasteE2E, DictatedListCarriesHtmlAndThePrivateMark) {
    other_program_copies("before the list");
    ASSERT_NO_FATAL_FAILURE(target_.start());
    ASSERT_TRUE(paste("Items:\n1. eggs\n2. milk"));
    std::string targets = clipboard_as("TARGETS");
    EXPECT_NE(targets.find("text/html"), std::string::npos) << targets;
    EXPECT_NE(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;
    EXPECT_EQ(clipboard_as("x-kde-passwordManagerHint"), "secret");
    EXPECT_NE(clipboard_as("text/html").find("<p>Items:</p><ol><li>eggs</li><li>milk</li></ol>"),
              std::string::npos);
    EXPECT_TRUE(target_.wait_text("Items:\n1. eggs\n2. milk")) << "box holds: " << target_.text();
    ASSERT_TRUE(restored());
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "before the list");
}

// A program that asked for the list of formats a moment ago may still go by that list: the paste
// keys wait until it has surely let go of it.
TEST_F(PasteE2E, AListReadJustBeforeAPutHoldsThePasteKeysBack) {
    Clipboard& clip = *sys_.clipboard;
    clip.put("first", std::nullopt, false);
    EXPECT_EQ(clip.text(), "first");  // our own reading is no other program's list
    clip.put("second", std::string("<b>second</b>"), false);
    EXPECT_EQ(clip.list_settle(), 0.0) << "nobody else asked for a list";
    EXPECT_NE(clipboard_as("TARGETS").find("text/html"), std::string::npos);
    clip.put("third", std::nullopt, false);
    double wait = clip.list_settle();
    EXPECT_GT(wait, 1.0);
    EXPECT_LE(wait, 2.1);
    pause(wait + 0.1);
    EXPECT_EQ(clip.list_settle(), 0.0);

    // Another program took the clipboard just before: programs that watch it asked that one for its
    // list (we never see it), so the same wait holds the keys back.
    other_program_copies("copied just before");
    clip.put("fourth", std::string("<ul><li>fourth</li></ul>"), false);
    wait = clip.list_settle();
    EXPECT_GT(wait, 0.0) << "another program's clipboard of a moment ago";
    EXPECT_LE(wait, 2.1);
}

TEST_F(PasteE2E, AnImageOnTheClipboardComesBackWhole) {
    // Large enough that every hop (xclip to us, us to the reader) is an incremental transfer.
    std::string image(700 * 1024, '\0');
    unsigned x = 12345;
    for (auto& c : image) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    other_program_copies(image, "image/png");
    ASSERT_NO_FATAL_FAILURE(target_.start());
    ASSERT_TRUE(paste("a caption"));
    EXPECT_TRUE(target_.wait_text("a caption ")) << "box holds: " << target_.text();
    ASSERT_TRUE(restored());
    EXPECT_NE(clipboard_as("TARGETS").find("image/png"), std::string::npos);
    std::string back = clipboard_as("image/png");
    EXPECT_EQ(back.size(), image.size());
    EXPECT_TRUE(back == image) << "the image came back changed";
}

TEST_F(PasteE2E, ATargetThatReadsLateStillGetsTheDictatedText) {
    other_program_copies("old words");
    ASSERT_NO_FATAL_FAILURE(
        target_.start(4500));  // takes the clipboard 4.5 s after its Ctrl+V, after the usual 3 s
    ASSERT_TRUE(paste("fresh words"));
    bool old_seen = false;
    bool landed = wait_until(
        [&] {
            old_seen = old_seen || target_.text().find("old words") != std::string::npos;
            return target_.text() == "fresh words ";
        },
        10.0);
    EXPECT_TRUE(landed) << "box holds: " << target_.text();
    EXPECT_FALSE(old_seen) << "the old clipboard landed";
    ASSERT_TRUE(restored());
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "old words");
}

TEST_F(PasteE2E, CommandLinePaste) {
    const char* cli = std::getenv("AMBREL_CLI");
    ASSERT_NE(cli, nullptr);
    ASSERT_NO_FATAL_FAILURE(target_.start());
    std::string cmd = std::string(cli) + " paste --keep 0 typed from the command line > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(target_.wait_text("typed from the command line ")) << "box holds: " << target_.text();
}
