// The meetings library offscreen against a fake server: listing by day, search, opening, the newest
// answer winning, renames, export, delete, end meeting, the tidying re-reads and bad input.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "meeting_windows/fake_library_api.h"
#include "meeting_windows/library_fixture.h"
#include "meeting_windows/library_text.h"
#include "meeting_windows/meeting_views.h"
#include "meeting_windows/qt_environment.h"
#include "meetings/meeting_render.h"
#include "support/tempdir.h"

namespace ambrel::meetings {
namespace {

namespace fs = std::filesystem;
using test::FakeLibraryApi;
using test::line_record;
using test::meeting_record;
using test::row_titles;
using test::utc_ago;

// Runs a real library window against a fake server that records calls and can hold, fail or
// release them by name. The library's answers land in a queue that moves when a test drains it
// with `ui.until` or `ui.run`, delays wait in `timers` until fired, and dialogs take their answers
// from `desk`. A test therefore sets the fake and the desk first, calls the library, drains the
// queue, and then checks both the window and the recorded calls. Order matters most for late
// answers: hold a call, wait until it has begun, move on, release it, and drain once more.
class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The meetings are stamped in UTC, so local time is made UTC too; tzset makes the C
        // library take up the new value. Without it the day headings and clock times would depend
        // on the machine.
        setenv("TZ", "UTC", 1);
        tzset();
        // The ages set the order the tests rely on: m3 is 60 s old, m2 120 s and m1 three days, so
        // m3 is the newest and m1 falls under a day heading of its own. The third line has an
        // empty speaker name, to exercise the "Speaker 2" fallback.
        Json gamma = meeting_record("m3", "Gamma sync", utc_ago(60), 1500, "Zoom");
        gamma["lines"] = Json::array({line_record(1, "me", "Ada", 0, "Hello all."),
                                      line_record(2, "s1", "Speaker 1", 5, "Morning."),
                                      line_record(3, "s2", "", 40, "Shall we start?")});
        gamma["notes"] = "About: We met.\nAction items:\n- Ada: send the plan (Friday)";
        fake.add(gamma);
        fake.add(meeting_record("m2", "Beta planning", utc_ago(120), 2700));
        fake.add(meeting_record("m1", "Alpha review", utc_ago(3 * 86400), 600, ""));
    }

    // Doesn't drain the queue, so a test can watch the first listing arrive, or fail. The
    // callbacks hold the fixture's `this`; libraries made inside a test body are gone before the
    // fixture is.
    std::unique_ptr<Library> make(std::optional<std::string> select = std::nullopt, bool with_start = true) {
        LibraryDeps d;
        d.ui_call = ui.call();
        d.api = fake.api();
        d.live_id = [this] { return live; };
        if (with_start) d.on_new = [this] { ++started; };
        d.desk = desk.make(timers);
        d.on_closed = [this] { ++closed; };
        auto lib = std::make_unique<Library>(std::move(d), select);
        return lib;
    }
    // A library with its first listing and the meeting it opened on screen.
    std::unique_ptr<Library> ready(std::optional<std::string> select = std::nullopt) {
        auto lib = make(select);
        std::string want = select.value_or("m3");
        // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns one. Without a selection the library should open the newest
        // meeting, m3.
        EXPECT_TRUE(ui.until([&] { return lib->page() && lib->current_id() == want; }));
        return lib;
    }
    // QLineEdit emits textEdited for a user's typing but not for setText, so the signal is sent by
    // hand.
    void type(Library& lib, const std::string& text) {
        lib.search_box()->setText(qs(text));
        emit lib.search_box()->textEdited(qs(text));
    }
    // isHidden asks about the label's own state, so the result doesn't depend on the window being
    // on screen. An empty string means no notice is up.
    std::string notice(Library& lib) {
        auto* n = lib.page()->notice_label();
        return n->isHidden() ? "" : ss(n->full_text());
    }

    FakeLibraryApi fake;
    test::UiQueue ui;
    test::Timers timers;
    test::Desk desk;
    // Read through live_id when the library asks, so set it before making the library if the first
    // listing should carry it.
    std::optional<std::string> live;
    int started = 0;
    int closed = 0;
};

TEST_F(LibraryTest, ListsByDayNewestFirstAndOpensTheNewest) {
    auto lib = ready();
    const auto& texts = lib->list()->texts();
    // Two day headings and three rows: Today, m3, m2, the older day, m1. Indexes into texts count
    // the headings too.
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], "Today");
    EXPECT_EQ(texts[3], day_label(local(utc_ago(3 * 86400))));
    EXPECT_EQ(row_titles(*lib), (std::vector<std::string>{"Gamma sync", "Beta planning", "Alpha review"}));
    // A row reads as title, " | ", clock time, length and app. Skipping 3 characters passes the
    // separator and 5 more the HH:MM, which changes from run to run; what is left is fixed, with
    // 1500 s shown as 25 min.
    EXPECT_EQ(texts[1].substr(texts[1].find(" | ") + 3).substr(5), " \xC2\xB7 25 min \xC2\xB7 Zoom");
    EXPECT_EQ(lib->list()->marked(), "m3");
    EXPECT_TRUE(lib->list()->row("m3")->marked());
    EXPECT_FALSE(lib->list()->row("m2")->marked());
    // The space stays when the search text is empty, so a plain listing is recorded as "list ".
    EXPECT_EQ(fake.calls().front(), "list ");
    EXPECT_EQ(ss(lib->page()->title_label()->full_text()), "Gamma sync");
    EXPECT_EQ(lib->page()->chips()->shown(), (std::vector<std::string>{"Ada", "Speaker 1", "Speaker 2"}));
    EXPECT_EQ(lib->tab(), "Summary");
    EXPECT_EQ(lib->page()->end_button(), nullptr);  // ended meetings have none

    // A click on a row opens that meeting; the Start meeting button runs the start action.
    lib->open("m1");
    ASSERT_TRUE(ui.until([&] { return lib->current_id() == "m1"; }));
    EXPECT_EQ(lib->list()->marked(), "m1");
    EXPECT_EQ(lib->page()->meta_label()->full_text().toStdString(), meta_line(*fake.record("m1")));
    lib->start_button()->click();
    EXPECT_EQ(started, 1);
}

TEST_F(LibraryTest, ShowsTheSelectedMeetingReadAfreshAndSendsTheLiveId) {
    live = "m2";
    auto lib = ready("m2");
    // Two spaces: the empty search text sits between "list" and the live id.
    EXPECT_EQ(fake.calls().front(), "list  live=m2");
    EXPECT_EQ(fake.count("read m2"), 1u);
    // Naming a meeting reads it again even though it is the one on screen, hence two hand-overs
    // and a second read.
    lib->bring_up("m2");
    ASSERT_TRUE(ui.run(2));  // the listing, then the read
    EXPECT_EQ(fake.count("read m2"), 2u);
    EXPECT_EQ(lib->current_id(), "m2");
    // Without a selection the shown meeting stays and is not read again.
    lib->bring_up();
    ASSERT_TRUE(ui.run(1));
    // One listing from opening the window and one from each bring_up, the second of which added no
    // read.
    EXPECT_EQ(fake.count("list  live=m2"), 3u);
    EXPECT_EQ(fake.count("read m2"), 2u);
    EXPECT_EQ(lib->current_id(), "m2");
}

TEST_F(LibraryTest, ALateReadForAnotherMeetingIsDropped) {
    auto lib = ready();
    fake.hold("read m2");
    lib->open("m2");
    // The read of m2 must have begun before m1 is opened; otherwise the test would not have an old
    // answer under way.
    ASSERT_TRUE(fake.wait_call("read m2"));
    lib->open("m1");
    ASSERT_TRUE(ui.until([&] { return lib->current_id() == "m1"; }));
    LibraryPage* page = lib->page();
    fake.release("read m2");
    // Delivers the held answer, so the checks below show it was dropped on arrival and not merely
    // still waiting. The same page pointer shows that m1's page was not rebuilt either.
    ASSERT_TRUE(ui.run(1));
    EXPECT_EQ(lib->current_id(), "m1");
    EXPECT_EQ(lib->page(), page);
    EXPECT_EQ(lib->list()->marked(), "m1");
}

TEST_F(LibraryTest, SearchWaitsForTheLastKeyAndALateResultIsDropped) {
    auto lib = ready();
    for (const char* t : {"a", "al", "alp"}) type(*lib, t);
    // Each key starts its own timer and none is cancelled. All three fire together below, yet one
    // search goes out, for the last text "alp"; the timers for "a" and "al" find that newer text
    // has come.
    EXPECT_EQ(timers.count(SEARCH_DELAY_MS), 3);
    timers.fire(SEARCH_DELAY_MS);
    ASSERT_TRUE(ui.until([&] { return row_titles(*lib).size() == 1; }));
    EXPECT_EQ(fake.count("list a") + fake.count("list al"), 0u);
    EXPECT_EQ(fake.count("list alp"), 1u);
    EXPECT_EQ(row_titles(*lib), std::vector<std::string>{"Alpha review"});
    // The shown meeting is not in the results: the first result opens.
    ASSERT_TRUE(ui.until([&] { return lib->current_id() == "m1"; }));

    // A slow earlier search never replaces a newer one.
    fake.hold("list gamma");
    type(*lib, "gamma");
    timers.fire(SEARCH_DELAY_MS);
    ASSERT_TRUE(fake.wait_call("list gamma"));
    type(*lib, "beta");
    timers.fire(SEARCH_DELAY_MS);
    // Waiting for m2 to be shown means both the "beta" listing and the read it led to are in
    // before "gamma" is let go. Had the late listing been taken, the row would be Gamma sync.
    ASSERT_TRUE(ui.until([&] { return lib->current_id() == "m2"; }));
    fake.release("list gamma");
    ASSERT_TRUE(ui.run(1));
    EXPECT_EQ(row_titles(*lib), std::vector<std::string>{"Beta planning"});
    EXPECT_EQ(lib->current_id(), "m2");

    // Nothing matches: the sentence, and the meeting stays.
    type(*lib, "nothing like it");
    timers.fire(SEARCH_DELAY_MS);
    ASSERT_TRUE(ui.until([&] { return lib->list()->texts() == std::vector<std::string>{NO_MATCH}; }));
    EXPECT_EQ(lib->current_id(), "m2");

    // Clearing the box lists everything again, keeping the meeting shown.
    type(*lib, "  ");
    timers.fire(SEARCH_DELAY_MS);
    ASSERT_TRUE(ui.until([&] { return row_titles(*lib).size() == 3; }));
    EXPECT_EQ(lib->current_id(), "m2");
    EXPECT_EQ(lib->list()->marked(), "m2");
    EXPECT_EQ(fake.calls().back(), "list ");
}

TEST_F(LibraryTest, RetitleAndRenameASpeaker) {
    auto lib = ready();
    // An empty answer does nothing.
    lib->rename_meeting();
    EXPECT_EQ(desk.questions.back(), "Rename meeting / Title for this meeting / Gamma sync");
    // The outer spaces are trimmed before sending, while the tags stay as typed. The title label
    // must be plain text, or Qt would render them as bold.
    desk.text_answer = "  Weekly <b>sync</b> ";
    lib->rename_meeting();
    // The second listing follows the retitle, which is how the row gets its new title.
    ASSERT_TRUE(
        ui.until([&] { return fake.count("list ") == 2 && row_titles(*lib)[0] == "Weekly <b>sync</b>"; }));
    EXPECT_EQ(fake.count("retitle m3 Weekly <b>sync</b>"), 1u);
    EXPECT_EQ(ss(lib->page()->title_label()->full_text()), "Weekly <b>sync</b>");
    EXPECT_EQ(lib->page()->title_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(lib->current_id(), "m3");

    lib->choose_tab("Transcript");
    desk.name_answer = "Bo";
    lib->rename_speaker("s1", "Speaker 1", 2);
    ASSERT_TRUE(ui.until([&] { return lib->page()->transcript()->name_of("s1") == "Bo"; }));
    // The line the rename was started from goes along with the speaker id.
    EXPECT_EQ(fake.count("rename m3 s1 Bo line=2"), 1u);
    EXPECT_EQ(desk.questions.back(), "name s1 Speaker 1");
    EXPECT_EQ(lib->page()->chips()->shown(), (std::vector<std::string>{"Ada", "Bo", "Speaker 2"}));

    // The server merged the speaker into another: the transcript is read again in place.
    fake.merge("s2", "s1");
    LibraryPage* page = lib->page();
    lib->rename_speaker("s2", "s2", 3);
    ASSERT_TRUE(ui.until([&] { return lib->page()->chips()->shown().size() == 2; }));
    // One read for opening and one after the merge, so neither the retitle nor the plain rename
    // read the meeting again. The page and the tab survive because the new answer is put into the
    // existing page.
    EXPECT_EQ(fake.count("read m3"), 2u);
    EXPECT_EQ(lib->page(), page);
    EXPECT_EQ(lib->tab(), "Transcript");

    // A failure shows the sentence in red and keeps the names.
    fake.fail("rename", "Can't reach the Ambrel server. Check the internet connection.");
    lib->rename_speaker("me", "Ada", 1);
    ASSERT_TRUE(ui.until([&] { return !notice(*lib).empty(); }));
    EXPECT_EQ(notice(*lib), "Can't reach the Ambrel server. Check the internet connection.");
    EXPECT_EQ(lib->page()->chips()->shown(), (std::vector<std::string>{"Ada", "Bo"}));
}

TEST_F(LibraryTest, LateAnswersForAnotherMeetingAreDropped) {
    auto lib = ready();
    // Holds go by the full text of the call, so the answers given below must match it exactly.
    fake.hold("retitle m3 New");
    fake.hold("ask m3 What?");
    desk.text_answer = "New";
    lib->rename_meeting();
    lib->choose_tab("Ask");
    lib->page()->ask_view()->entry()->setText("What?");
    lib->page()->ask_view()->submit();
    ASSERT_TRUE(fake.wait_call("ask m3 What?"));
    lib->open("m2");
    ASSERT_TRUE(ui.until([&] { return lib->current_id() == "m2"; }));
    fake.release("retitle m3 New");
    fake.release("ask m3 What?");
    // Both late answers are delivered here while m2 is on screen. The new title must not land on
    // m2's page, nor the answer in its chat.
    ASSERT_TRUE(ui.run(2));
    EXPECT_EQ(ss(lib->page()->title_label()->full_text()), "Beta planning");
    EXPECT_EQ(lib->page()->ask_view()->chat().size(), 0u);
    EXPECT_EQ(fake.count("list "), 1u);  // the late retitle did not list again
}

TEST_F(LibraryTest, ExportWritesTheFileOrSaysWhyNot) {
    auto lib = ready();
    ambrel::test::TempDir dir;
    // Cancelling the dialog does nothing.
    lib->export_as("pdf");
    EXPECT_EQ(desk.saved_name, "Gamma sync.pdf");
    EXPECT_EQ(fake.count("export m3 pdf"), 0u);

    desk.save_to = (dir / "Gamma sync.pdf").string();
    lib->export_as("pdf");
    // Checked without draining the queue: the notice goes up inside export_as, before the answer
    // is back.
    EXPECT_EQ(notice(*lib), SAVING);
    // The file is opened once it has been saved, so one opened path marks the end of the export.
    ASSERT_TRUE(ui.until([&] { return desk.opened.size() == 1; }));
    EXPECT_EQ(notice(*lib), "Saved to " + *desk.save_to);
    EXPECT_EQ(desk.opened[0], *desk.save_to);
    EXPECT_TRUE(fs::exists(*desk.save_to));

    // A folder that cannot be written (a file stands where it should be): the sentence in red, and
    // nothing half-written beside it.
    std::ofstream(dir / "not-a-folder") << "x";
    desk.save_to = (dir / "not-a-folder" / "Gamma sync.docx").string();
    lib->export_as("docx");
    ASSERT_TRUE(ui.until([&] { return notice(*lib) != SAVING; }));
    EXPECT_EQ(notice(*lib), "Couldn't save it: Couldn't save the file there. Choose another folder.");
    EXPECT_EQ(lib->page()->notice_label()->styleSheet().contains(RED), true);
    // Still the one from the first export: a failed save opens nothing.
    EXPECT_EQ(desk.opened.size(), 1u);
    // Lists the whole folder, so a partly written or temporary file would show up under any name.
    // Sorted, because directory order is unspecified.
    std::vector<std::string> files;
    for (auto& e : fs::directory_iterator(dir.path())) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Gamma sync.pdf", "not-a-folder"}));

    // A failure from the server says so too.
    fake.fail("export", "server said 500");
    desk.save_to = (dir / "again.pdf").string();
    lib->export_as("pdf");
    ASSERT_TRUE(ui.until([&] { return notice(*lib) == "Couldn't save it: server said 500"; }));
    EXPECT_FALSE(fs::exists(dir / "again.pdf"));
}

TEST(LibraryExportName, KeepsLettersDigitsSpacesDashesAndUnderscores) {
    struct Case {
        std::string title, app, format, name;
    } cases[] = {
        {"Weekly sync: Q3/Q4?", "", "pdf", "Weekly sync Q3Q4.pdf"},
        {"!!! ??? ...", "", "pdf", "Meeting.pdf"},
        {"", "Teams", "docx", "Meeting in Teams.docx"},
        {"  ../../etc/passwd  ", "", "pdf", "etcpasswd.pdf"},
        {"Überblick – café_2", "", "docx", "Überblick  café_2.docx"},
        {std::string(2000, 'x'), "", "pdf", std::string(EXPORT_NAME_MAX, 'x') + ".pdf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(export_file_name(Json{{"title", c.title}, {"app", c.app}}, c.format), c.name) << c.title;
}

TEST_F(LibraryTest, DeleteShowsTheNewestRemainingOrThePlaceholder) {
    auto lib = ready();
    // A refusal must stop before the server is asked; the question is still recorded.
    desk.confirm = false;
    lib->delete_current();
    EXPECT_EQ(desk.questions.back(),
              "Delete this meeting? Delete \xE2\x80\x9CGamma sync\xE2\x80\x9D, its transcript and its notes "
              "for good? "
              "This can't be undone.");
    EXPECT_EQ(fake.count("delete m3"), 0u);

    desk.confirm = true;
    // A failed delete leaves the meeting on screen with the server's sentence as its notice.
    fake.fail("delete", "server said 500");
    lib->delete_current();
    ASSERT_TRUE(ui.until([&] { return notice(*lib) == "server said 500"; }));
    EXPECT_EQ(lib->current_id(), "m3");
    fake.heal("delete");

    // Deleting m3 shows m2 with two rows left; deleting m2 shows m1 with one.
    for (const char* id : {"m3", "m2"}) {
        lib->delete_current();
        // The rows are counted right after this without another wait, so the list must already be
        // shorter once the next meeting is shown.
        ASSERT_TRUE(ui.until([&] { return lib->current_id() && *lib->current_id() != id; })) << id;
        EXPECT_EQ(lib->current_id(), id == std::string("m3") ? "m2" : "m1");
        EXPECT_EQ(row_titles(*lib).size(), id == std::string("m3") ? 2u : 1u);
    }
    // With the last meeting gone there is no page at all, and the list shows its own two lines,
    // not the no-match sentence.
    lib->delete_current();
    ASSERT_TRUE(ui.until([&] { return lib->placeholder_text() == NO_MEETINGS; }));
    EXPECT_EQ(lib->page(), nullptr);
    EXPECT_EQ(lib->list()->texts(), (std::vector<std::string>{EMPTY_LIST_1, EMPTY_LIST_2}));
}

TEST_F(LibraryTest, EndMeetingForAMeetingLeftOpenElsewhere) {
    Json open = meeting_record("m4", "Left open", utc_ago(30), 300, "Teams", false);
    fake.add(open);
    fake.add(meeting_record("m5", "Recording here", utc_ago(10), 20, "Teams", false));
    // m4 and m5 are both unfinished; the live id is what tells them apart. m5 is recorded here and
    // gets no end button, m4 does.
    live = "m5";
    auto lib = ready("m5");
    EXPECT_EQ(lib->page()->end_button(), nullptr);  // this computer records it
    EXPECT_NE(row_titles(*lib).size(), 0u);
    // Index 1 is m5: it is the newest, right below the Today heading.
    EXPECT_NE(lib->list()->texts()[1].find("  \xC2\xB7  live"), std::string::npos);
    EXPECT_NE(ss(lib->page()->meta_label()->full_text()).find("  \xC2\xB7  still live"), std::string::npos);

    lib->open("m4");
    ASSERT_TRUE(ui.until([&] { return lib->current_id() == "m4"; }));
    Button* end = lib->page()->end_button();
    ASSERT_NE(end, nullptr);
    fake.fail("end", "server said 503");
    lib->end_current();
    // The button's text, its disabled state and the notice change inside end_current, before any
    // answer, which is what lets the second call below be ignored.
    EXPECT_EQ(ss(end->text()), "Ending\xE2\x80\xA6");
    EXPECT_FALSE(end->isEnabled());
    EXPECT_EQ(notice(*lib), ENDING);
    lib->end_current();  // under way already
    // A failure gives the button back for another try. The count of one proves that the second
    // call sent nothing.
    ASSERT_TRUE(ui.until([&] { return end->isEnabled(); }));
    EXPECT_EQ(fake.count("end m4"), 1u);
    EXPECT_EQ(ss(end->text()), "End meeting");
    EXPECT_EQ(notice(*lib), "server said 503");

    fake.heal("end");
    lib->end_current();
    // Success reads m4 again, its second read, and the record now counts as ended, so the page has
    // no end button.
    ASSERT_TRUE(ui.until([&] { return lib->page()->end_button() == nullptr; }));
    EXPECT_EQ(fake.count("read m4"), 2u);
    EXPECT_EQ(lib->current_id(), "m4");
    EXPECT_EQ(lib->page()->notes()->text(), "About: Ended from the library.");
}

TEST_F(LibraryTest, FailuresShowTheirSentenceAndTheWindowStaysUsable) {
    fake.fail("list", "Can't reach the Ambrel server. Check the internet connection.");
    // Not ready(), which waits for a page that a failed listing can't bring.
    auto lib = make();
    ASSERT_TRUE(ui.until([&] { return !lib->list()->texts().empty(); }));
    EXPECT_EQ(lib->list()->texts(),
              std::vector<std::string>{"Can't reach the Ambrel server. Check the internet connection."});
    EXPECT_EQ(ss(lib->placeholder_text()), "Can't reach the Ambrel server. Check the internet connection.");

    fake.heal("list");
    // The same window recovers: a refresh lists again and opens the newest meeting, as a first
    // listing would.
    lib->refresh();
    ASSERT_TRUE(ui.until([&] { return lib->current_id() == "m3"; }));

    // A read that fails while a meeting is shown leaves it on screen with the sentence in red.
    fake.fail("read", "server said 502");
    lib->open("m1");
    // Opening m1 failed, so the mark in the list must be on m3, the meeting still shown.
    ASSERT_TRUE(ui.until([&] { return !notice(*lib).empty(); }));
    EXPECT_EQ(notice(*lib), "server said 502");
    EXPECT_EQ(lib->current_id(), "m3");
    EXPECT_EQ(lib->list()->marked(), "m3");

    // With nothing shown, the placeholder says it.
    auto other = make("m1");
    ASSERT_TRUE(ui.until([&] { return ss(other->placeholder_text()) == "server said 502"; }));
    EXPECT_EQ(other->page(), nullptr);
}

TEST_F(LibraryTest, ATidyingMeetingIsReadAgainInPlaceAtMostSixTimes) {
    // A copy, so a change to it reaches the fake through put, here before the library reads the
    // meeting.
    Json rec = *fake.record("m3");
    rec["tidying"] = true;
    fake.put(rec);
    auto lib = ready();
    EXPECT_EQ(notice(*lib), TIDYING);
    lib->choose_tab("Ask");
    lib->page()->ask_view()->entry()->setText("half a ques");
    LibraryPage* page = lib->page();
    // Each round fires one timer, which leads to one read, whose answer sets the next timer. The
    // extra last round expects 0 timers: after TIDY_TRIES re-reads no new one is set, even though
    // the meeting is still marked as tidying.
    for (int i = 1; i <= TIDY_TRIES + 1; ++i) {
        // Changes the notes midway, to show that a re-read updates the page while the half-typed
        // question stays.
        if (i == 3) {
            rec["notes"] = "Key points:\n- Names are sorted";
            fake.put(rec);
        }
        ASSERT_EQ(timers.fire(TIDY_DELAY_MS), i <= TIDY_TRIES ? 1 : 0) << i;
        if (i <= TIDY_TRIES) {
            // The number is the total of reads to wait for. Opening the meeting was the first, so
            // round 1 waits for 2.
            ASSERT_TRUE(fake.wait_call("read m3", std::size_t(i) + 1));
            ASSERT_TRUE(ui.run(1));
        }
    }
    EXPECT_EQ(fake.count("read m3"), std::size_t(TIDY_TRIES) + 1);
    EXPECT_EQ(lib->page(), page);
    EXPECT_EQ(lib->tab(), "Ask");
    EXPECT_EQ(ss(lib->page()->ask_view()->entry()->text()), "half a ques");
    EXPECT_EQ(lib->page()->notes()->text(), "Key points:\n- Names are sorted");

    // Sorted out: the notice goes.
    Json other = *fake.record("m2");
    other["tidying"] = true;
    fake.put(other);
    lib->open("m2");
    ASSERT_TRUE(ui.until([&] { return lib->current_id() == "m2"; }));
    // m3 used up its tries, so the one timer waiting belongs to m2, which starts a count of its
    // own.
    EXPECT_EQ(timers.count(TIDY_DELAY_MS), 1);
    other["tidying"] = false;
    fake.put(other);
    timers.fire(TIDY_DELAY_MS);
    ASSERT_TRUE(ui.until([&] { return notice(*lib).empty(); }));
    // An answer that is no longer tidying clears the notice and sets no further timer.
    EXPECT_EQ(timers.count(TIDY_DELAY_MS), 0);

    // Switching to another meeting stops the re-reads of the one before.
    Json m1 = *fake.record("m1");
    m1["tidying"] = true;
    fake.put(m1);
    lib->open("m1");
    ASSERT_TRUE(ui.until([&] { return lib->current_id() == "m1"; }));
    lib->open("m2");
    ASSERT_TRUE(ui.until([&] { return lib->current_id() == "m2"; }));
    // m1's timer is still waiting and does fire, but it must find another meeting on screen and
    // read nothing.
    timers.fire(TIDY_DELAY_MS);
    // There is no event to wait for when nothing should happen, so a stray read gets 0.2 s to show
    // itself.
    ui.until([] { return false; }, 0.2);
    EXPECT_EQ(fake.count("read m1"), 1u);
}

TEST_F(LibraryTest, CopyTakesTheChosenTab) {
    auto lib = ready();
    lib->copy();
    ASSERT_EQ(desk.copied.size(), 1u);
    // The summary goes out as title, meta line and sections, with each heading on a line of its
    // own and the action item's dash turned into "[ ]".
    EXPECT_EQ(desk.copied[0], "Gamma sync\n" + meta_line(*fake.record("m3")) +
                                  "\n\nAbout\nWe met.\n\nAction items\n[ ] Ada: send the plan (Friday)");
    EXPECT_EQ(notice(*lib), "Summary copied.");
    lib->choose_tab("Transcript");
    lib->copy();
    // The start offsets 0, 5 and 40 s become 0:00, 0:05 and 0:40, and the nameless third speaker
    // is written as on the chips. The transcript goes without title or meta line.
    EXPECT_EQ(desk.copied[1],
              "[0:00] Ada: Hello all.\n[0:05] Speaker 1: Morning.\n[0:40] Speaker 2: Shall we start?");
    EXPECT_EQ(notice(*lib), "Transcript copied.");

    desk.copy_fails = std::string(200, 'e');
    lib->copy();
    // The reason is cut to 80 of its 200 characters, so a long error can't fill the notice.
    EXPECT_EQ(notice(*lib), "Couldn't copy: " + std::string(80, 'e'));
    EXPECT_EQ(lib->page()->notice_label()->styleSheet().contains(RED), true);
}

TEST_F(LibraryTest, NotesOutsideTheFormatAreCopiedAsTheyCame) {
    Json rec = *fake.record("m3");
    // No line here fits the sections the summary knows, so the text is kept with its line breaks
    // and indents. The title and meta line still go in front.
    rec["notes"] = "We talked about:\n  the roadmap\n  the budget";
    fake.put(rec);
    auto lib = ready();
    lib->copy();
    EXPECT_EQ(desk.copied.at(0),
              "Gamma sync\n" + meta_line(rec) + "\n\nWe talked about:\n  the roadmap\n  the budget");
}

TEST_F(LibraryTest, LongAndMarkedUpTitlesStayInsideTheWindow) {
    Json long_one = meeting_record("m9", std::string(2000, 'W'), utc_ago(5), 60);
    long_one["lines"] = Json::array({line_record(1, "s1", std::string(2000, 'N'), 0, "Hi."),
                                     line_record(2, "s2", "<i>Eve</i>", 3, "Hello.")});
    // Eight more long names beside the two above, so that the row of speakers could widen the
    // window as well as the title could.
    for (int i = 3; i <= 10; ++i)
        long_one["lines"].push_back(line_record(
            i, "s" + std::to_string(i), "Someone with a long name " + std::to_string(i), i * 40, "Yes."));
    fake.add(long_one);
    auto lib = ready("m9");
    lib->resize(LIBRARY_MIN_W, LIBRARY_MIN_H);
    // Gives the layout time to settle after the resize, before widths are measured.
    ui.until([] { return false; }, 0.1);
    QString shown = lib->page()->title_label()->text();
    // One line break at most means two lines at most; the ellipsis shows that the rest was cut.
    EXPECT_LE(shown.count('\n'), 1);
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8("\xE2\x80\xA6")));
    EXPECT_LE(lib->page()->title_label()->width(), LIBRARY_MIN_W - SIDE_W);
    // The long texts must not raise the window's minimum width, or it could no longer shrink to
    // LIBRARY_MIN_W.
    EXPECT_LE(lib->minimumSizeHint().width(), LIBRARY_MIN_W);
    // The delete question cuts the title; the row wraps it inside its width.
    desk.confirm = false;
    lib->delete_current();
    // The title alone is 2000 characters, so staying below 300 proves that the question shortens
    // it.
    EXPECT_LT(desk.questions.back().size(), 300u);
    // Measured in the font it was wrapped for, since the width of a line depends on it. An
    // unbroken run of W has no space to wrap at, so the break must come inside the word.
    for (const auto& line : wrapped(qs(std::string(2000, 'W')), meetings::F(13), ROW_WRAP, 3).split('\n'))
        EXPECT_LE(QFontMetrics(meetings::F(13)).horizontalAdvance(line), ROW_WRAP);
}

TEST_F(LibraryTest, AnAnswerAfterTheWindowIsGoneIsDropped) {
    auto lib = ready();
    fake.hold("read m1");
    lib->open("m1");
    ASSERT_TRUE(fake.wait_call("read m1"));
    // Destroys the window while its read is under way. The queue's state is shared with the
    // hand-over function, so the worker can still deliver afterwards.
    lib.reset();
    EXPECT_EQ(closed, 1);
    fake.release("read m1");
    EXPECT_TRUE(ui.run(1));  // runs, and touches nothing
}

}  // namespace
}  // namespace ambrel::meetings
