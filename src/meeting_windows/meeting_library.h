// The meetings library: every meeting by day with the server's search on the left, one meeting on the
// right (title, people, notes, transcript, questions) with Copy, Export, Delete and End meeting.
//
// Every request runs on a worker thread and comes back through `ui_call`; the newest list and the
// newest read win (generation numbers), and an answer for a meeting no longer shown is dropped.
// Build one with a fake server:
//     Library lib({.ui_call = queue, .api = fake.api(), .live_id = [] { return std::nullopt; }});
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "meeting_windows/library_api.h"
#include "meeting_windows/library_page.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ambrel::meetings {

class LibraryList;

using UiCall = std::function<void(std::function<void()>)>;

struct LibraryDeps {
    UiCall ui_call;  // required: the hand-over to the window thread
    LibraryApi api;  // required
    // The id of the meeting this computer is recording, or nothing.
    std::function<std::optional<std::string>()> live_id;
    std::function<void()> on_new;  // the "Start meeting" action; none: no button
    LibraryDesk desk;
    // Called from the destructor. Closing only hides the window; an owner that wants it gone when
    // closed sets Qt::WA_DeleteOnClose.
    std::function<void()> on_closed;
};

inline constexpr int LIBRARY_W = 1180, LIBRARY_H = 760, LIBRARY_MIN_W = 900, LIBRARY_MIN_H = 560;
inline constexpr int SIDE_W = 300;
inline constexpr int SEARCH_DELAY_MS = 350;
inline constexpr int FOCUS_DELAY_MS = 200;
inline constexpr int TIDY_DELAY_MS = 20000;
inline constexpr int TIDY_TRIES = 6;

inline constexpr const char* LIBRARY_TITLE = "Ambrel meetings";
inline constexpr const char* LOADING = "Loading your meetings\xE2\x80\xA6";
inline constexpr const char* NO_MEETINGS = "No meetings yet. Press Start meeting to transcribe one.";
inline constexpr const char* TIDYING =
    "Sorting out who said what\xE2\x80\xA6 this meeting updates in a minute.";
inline constexpr const char* ENDING = "Ending it and writing the final notes\xE2\x80\xA6";
inline constexpr const char* SAVING = "Saving\xE2\x80\xA6";

class Library : public QWidget {
  public:
    explicit Library(LibraryDeps deps, std::optional<std::string> select = std::nullopt, bool show = true);
    ~Library() override;

    // Lists again; shows `select`, read afresh, or keeps the current meeting when `keep`.
    void refresh(std::optional<std::string> select = std::nullopt, bool keep = false);
    // Reads and shows a meeting; `inplace` updates its page without rebuilding it, `quiet` shows no failure.
    void open(const std::string& id, bool inplace = false, bool quiet = false);
    // Shows the window in front with the focus and lists again (keeping the meeting when no `select`).
    void bring_up(std::optional<std::string> select = std::nullopt);

    // What the buttons and double-clicks do.
    void copy();
    void export_as(const std::string& format);  // "docx" or "pdf"
    void delete_current();
    void end_current();
    void rename_meeting();
    void rename_speaker(const std::string& who, const std::string& current, std::optional<long long> line);

    // What is on screen (tests and the screenshots read these).
    std::optional<std::string> current_id() const;
    const std::vector<Json>& meetings() const { return meetings_; }
    LibraryPage* page() const { return page_; }  // nothing while the placeholder shows
    LibraryList* list() const { return list_; }
    QLineEdit* search_box() const { return search_; }
    QPushButton* start_button() const { return start_; }
    QString placeholder_text() const;
    std::string tab() const { return tab_; }
    void choose_tab(const std::string& name);

  private:
    struct Listed;
    struct Read;

    void searched();
    void fill(const Listed& r);
    void show_read(const std::string& id, bool inplace, bool quiet, const Read& r);
    void build(const Json& record);
    void update_in_place(const Json& record);
    void watch_tidying(const Json& record);
    void show_placeholder(const std::string& text);
    void notice(const std::string& text, bool red = false);
    bool shown(const std::string& id) const;
    void ask(const std::string& question);
    // Runs `work` on a worker thread and `back` with its result on the window thread, while the
    // window still exists.
    template <class Result>
    void spawn(const char* name, std::function<Result()> work, std::function<void(Result)> back);

    LibraryDeps deps_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    QWidget* main_ = nullptr;
    QVBoxLayout* main_lay_ = nullptr;
    QLabel* placeholder_ = nullptr;
    LibraryPage* page_ = nullptr;
    LibraryList* list_ = nullptr;
    QLineEdit* search_ = nullptr;
    QPushButton* start_ = nullptr;

    std::vector<Json> meetings_;
    std::optional<Json> current_;
    std::optional<Json> detail_;
    std::string tab_ = "Summary";
    int list_gen_ = 0;
    int open_gen_ = 0;
    int search_gen_ = 0;
    std::map<std::string, int> tidy_tries_;
    std::set<std::string> ending_;
};

}  // namespace ambrel::meetings
