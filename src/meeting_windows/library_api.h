// What the meetings library needs from the meeting client and from the desktop, as plain callables,
// so that a test hands in a fake server, a chosen file path and scripted answers to its dialogs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "meetings/meeting_client.h"

class QWidget;

namespace ambrel::meetings {

// The meeting client's operations. Each waits on the network and is never called on the window
// thread; a failure throws with the sentence for the person (ask answers (nothing, sentence) instead).
struct LibraryApi {
    std::function<std::vector<Json>(const std::string& q, const std::optional<std::string>& live)>
        list_meetings;
    std::function<Json(const std::string& id)> read_meeting;
    std::function<std::pair<std::optional<std::string>, std::optional<std::string>>(
        const std::string& id, const std::string& question)>
        ask_meeting;
    std::function<Json(const std::string& id, const std::string& who, const std::string& name,
                       std::optional<long long> line)>
        rename_speaker;
    std::function<std::string(const std::string& id)> end_meeting;
    std::function<std::string(const std::string& id, const std::string& title)> retitle;
    std::function<void(const std::string& id)> delete_meeting;
    std::function<std::string(const std::string& id, const std::string& format, const std::string& path)>
        export_meeting;
};

// The real client over one link.
LibraryApi library_api(MeetingLink link);

// The desktop as the library reaches it; every empty member gets the toolkit's own default.
struct LibraryDesk {
    // The save dialog: the suggested file name and the format ("docx" or "pdf"); nothing when cancelled.
    std::function<std::optional<std::string>(QWidget* parent, const std::string& name,
                                             const std::string& format)>
        save_path;
    // A yes/no question with a warning sign.
    std::function<bool(QWidget* parent, const std::string& title, const std::string& text)> confirm;
    // The one-line input dialog: the typed text trimmed, "" when cancelled.
    std::function<std::string(QWidget* parent, const std::string& title, const std::string& prompt,
                              const std::string& value)>
        ask_text;
    // The speaker's new name, "" when cancelled.
    std::function<std::string(QWidget* parent, const std::string& current, const std::string& who)> ask_name;
    std::function<void(const std::string& text)> copy_text;  // throws when the clipboard refused
    std::function<void(const std::string& path)> open_path;  // with its default program; throws on failure
    // A one-shot timer on the window thread.
    std::function<void(int ms, std::function<void()> fn)> later;
};

// The export's file name: the shown title with only letters, digits, spaces, '-' and '_' left, trimmed
// and cut to a length every file system takes; "Meeting" when nothing is left; then the format.
std::string export_file_name(const Json& meeting, const std::string& format);
inline constexpr std::size_t EXPORT_NAME_MAX = 120;  // characters before the extension

// The meeting's id as text, whatever JSON type the server gave it.
std::string id_of(const Json& meeting);

}  // namespace ambrel::meetings
