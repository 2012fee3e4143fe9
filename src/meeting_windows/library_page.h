// One meeting's page in the library: the title (double-click renames it), the description, the
// buttons, the people, a notice line, the Summary / Transcript / Ask tabs and the card that holds them.
#pragma once

#include <QFrame>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

class QButtonGroup;
class QScrollArea;
class QStackedWidget;

namespace ambrel::meetings {

class AskView;
class Button;
class Chips;
class FitLabel;
class NotesView;
class TranscriptView;

inline const std::vector<std::string>& TABS() {
    static const std::vector<std::string> t = {"Summary", "Transcript", "Ask"};
    return t;
}

inline constexpr const char* NOTES_NONE = "No notes for this meeting yet.";
inline constexpr const char* NOTHING_TRANSCRIBED = "Nothing was transcribed in this meeting.";
inline constexpr const char* LIBRARY_ASK_HINT =
    "Ask anything about this meeting, for example \"What did Tamsin promise?\"";
inline const std::vector<std::string>& LIBRARY_SUGGESTIONS() {
    static const std::vector<std::string> s = {"Summarize it", "Action items", "What should I follow up on?"};
    return s;
}
inline constexpr const char* DOCX_ITEM = "Word document (.docx)";
inline constexpr const char* PDF_ITEM = "PDF (.pdf)";

struct PageActions {
    std::function<void()> copy, remove, end, rename;
    std::function<void(const std::string& format)> export_as;
    std::function<void(const std::string& tab)> tab_chosen;
    std::function<void(const std::string& who, const std::string& name, std::optional<long long> line)>
        rename_speaker;
    std::function<void(const std::string& question)> ask;
};

// "Summary", "Transcript" and "Ask" as one segmented control.
class Segments : public QFrame {
  public:
    Segments(const std::vector<std::string>& names, std::function<void(const std::string&)> on_pick,
             QWidget* parent);
    void choose(const std::string& name);
    std::string chosen() const;
    QPushButton* segment(const std::string& name) const;

  private:
    std::vector<std::pair<std::string, QPushButton*>> buttons_;
    std::function<void(const std::string&)> on_pick_;
};

// Speaker key -> the name of its first line (the key when that line has none).
std::map<std::string, std::string> first_names(const Json& lines);

class LibraryPage : public QWidget {
  public:
    // `end_button`: the meeting is open on the server and not the one this computer records.
    LibraryPage(const Json& record, bool end_button, bool ending, PageActions actions, QWidget* parent);

    // The server changed the record: title, notes (when they changed), transcript and people, in place.
    void update(const Json& record);
    void set_title(const std::string& title);
    void notice(const std::string& text, bool red);
    void hide_notice();
    void set_ending(bool on);
    void show_tab(const std::string& name);
    // The speaker's new name in the transcript, and the people again.
    void renamed(const std::string& who, const std::string& name);
    void answered(const std::optional<std::string>& answer, const std::optional<std::string>& error);
    // The chosen tab's content as plain text.
    std::string copy_text(const std::string& tab) const;

    FitLabel* title_label() const { return title_; }
    FitLabel* meta_label() const { return meta_; }
    FitLabel* notice_label() const { return notice_; }
    Button* copy_button() const { return copy_; }
    Button* export_button() const { return export_; }
    Button* delete_button() const { return delete_; }
    Button* end_button() const { return end_; }  // nothing when the meeting has none
    Segments* tabs() const { return tabs_; }
    NotesView* notes() const { return notes_; }
    TranscriptView* transcript() const { return transcript_; }
    AskView* ask_view() const { return ask_; }
    Chips* chips() const { return chips_; }
    const Json& record() const { return record_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void show_people();
    void show_notes(const std::string& notes);
    void export_menu();

    Json record_;
    PageActions actions_;
    FitLabel* title_ = nullptr;
    FitLabel* meta_ = nullptr;
    FitLabel* notice_ = nullptr;
    Button* copy_ = nullptr;
    Button* export_ = nullptr;
    Button* delete_ = nullptr;
    Button* end_ = nullptr;
    Chips* chips_ = nullptr;
    QWidget* people_ = nullptr;  // the chips, hidden without people
    Segments* tabs_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    NotesView* notes_ = nullptr;
    TranscriptView* transcript_ = nullptr;
    AskView* ask_ = nullptr;
    std::string notes_shown_;
};

}  // namespace ambrel::meetings
