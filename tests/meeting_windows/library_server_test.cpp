// The library against the reference server through the real client: export writes the server's
// file, an unwritable folder is said and leaves nothing, delete removes the meeting on the server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "meeting_windows/library_fixture.h"
#include "meeting_windows/library_text.h"
#include "meeting_windows/meeting_views.h"
#include "meeting_windows/qt_environment.h"
#include "meetings/fixture.h"

namespace ambrel::meetings {
namespace {

namespace fs = std::filesystem;

// Drives the library, the real client and the reference server together, with only the desktop and
// the timers scripted. A meeting is started and stopped before the library exists, so the first
// listing finds it; it is then exported, exported again to a folder that does not exist, and
// deleted, in that order because the later steps need it still there. The helper reads the first
// bytes of an exported file, and returns fewer when the file is shorter or cannot be opened.
std::string head_of(const fs::path& p, std::size_t n) {
    std::ifstream in(p, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    return s.substr(0, static_cast<std::size_t>(in.gcount()));
}

TEST(LibraryServer, ExportsAndDeletesThroughTheServer) {
    test::Server srv;
    test::Program p(srv, srv.http(), "library@example.com");
    Meeting m(
        p.link, [](const Json&) {}, "Teams");
    std::string id = m.start();
    m.stop(5);

    test::UiQueue ui;
    test::Timers timers;
    test::Desk desk;
    LibraryDeps d;
    d.ui_call = ui.call();
    d.api = library_api(p.link);
    d.live_id = [] { return std::nullopt; };
    d.desk = desk.make(timers);
    Library lib(std::move(d));
    ASSERT_TRUE(ui.until([&] { return lib.page() && lib.current_id() == id; }, 30));
    auto notice = [&] { return ss(lib.page()->notice_label()->full_text()); };

    desk.save_to = (p.dir / "notes.pdf").string();
    lib.export_as("pdf");
    // Opening the file comes at the end of an export, so once it is seen the notice and the file
    // can be checked without more waiting.
    ASSERT_TRUE(ui.until([&] { return desk.opened.size() == 1; }, 60)) << notice();
    EXPECT_EQ(notice(), "Saved to " + *desk.save_to);
    EXPECT_EQ(head_of(*desk.save_to, 4), "%PDF");

    fs::path nowhere = p.dir / "missing-folder" / "notes.docx";
    desk.save_to = nowhere.string();
    lib.export_as("docx");
    // Only the start of the notice is matched, so the earlier "Saved to" text cannot end this wait
    // early.
    ASSERT_TRUE(ui.until([&] { return notice().rfind("Couldn't save it: ", 0) == 0; }, 60)) << notice();
    EXPECT_EQ(notice(), "Couldn't save it: Couldn't save the file there. Choose another folder.");
    EXPECT_FALSE(fs::exists(nowhere.parent_path()));
    EXPECT_EQ(desk.opened.size(), 1u);

    lib.delete_current();
    // The scripted desk answers yes unless told otherwise, so the delete goes ahead.
    ASSERT_TRUE(ui.until([&] { return ss(lib.placeholder_text()) == NO_MEETINGS; }, 30));
    EXPECT_TRUE(list_meetings(p.link).empty());
    EXPECT_EQ(lib.list()->texts(), (std::vector<std::string>{EMPTY_LIST_1, EMPTY_LIST_2}));
}

}  // namespace
}  // namespace ambrel::meetings
