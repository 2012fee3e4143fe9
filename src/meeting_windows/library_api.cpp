/*
 * Binds the meeting client's free functions to one link, and derives a meeting's export file name
 * and its id as text from its JSON. The callables only forward their arguments, so results and
 * exceptions pass through them unchanged. The link they share is read-only and lives as long as
 * any copy of any callable.
 */
#include "meeting_windows/library_api.h"

#include <QString>

#include "meetings/meeting_render.h"

namespace ambrel::meetings {

LibraryApi library_api(MeetingLink link) {
    // Shared ownership is needed because std::function copies its closure: copying the API then
    // copies a pointer, not the link.
    auto l = std::make_shared<const MeetingLink>(std::move(link));
    LibraryApi a;
    a.list_meetings = [l](const std::string& q, const std::optional<std::string>& live) {
        return meetings::list_meetings(*l, q, live);
    };
    a.read_meeting = [l](const std::string& id) { return meetings::read_meeting(*l, id); };
    a.ask_meeting = [l](const std::string& id, const std::string& question) {
        return meetings::ask_meeting(*l, id, question);
    };
    a.rename_speaker = [l](const std::string& id, const std::string& who, const std::string& name,
                           std::optional<long long> line) {
        return meetings::rename_speaker(*l, id, who, name, line);
    };
    a.end_meeting = [l](const std::string& id) { return meetings::end_meeting(*l, id); };
    a.retitle = [l](const std::string& id, const std::string& title) {
        return meetings::retitle(*l, id, title);
    };
    a.delete_meeting = [l](const std::string& id) { meetings::delete_meeting(*l, id); };
    a.export_meeting = [l](const std::string& id, const std::string& format, const std::string& path) {
        return meetings::export_meeting(*l, id, format, path);
    };
    return a;
}

std::string export_file_name(const Json& meeting, const std::string& format) {
    QString title = QString::fromStdString(title_of(meeting));
    QString kept;
    // Dropped characters leave no gap: "Q3: plan/draft" becomes "Q3 plandraft".
    for (QChar c : title)
        if (c.isLetterOrNumber() || c == ' ' || c == '-' || c == '_') kept += c;
    kept = kept.trimmed();
    if (kept.size() > qsizetype(EXPORT_NAME_MAX)) {
        kept.truncate(qsizetype(EXPORT_NAME_MAX));
        if (!kept.isEmpty() && kept.back().isHighSurrogate()) kept.chop(1);
        // The cut can land just after a space, so the end is trimmed again.
        kept = kept.trimmed();
    }
    if (kept.isEmpty()) kept = "Meeting";
    return kept.toStdString() + "." + format;
}

std::string id_of(const Json& meeting) {
    auto it = meeting.find("id");
    if (it == meeting.end() || it->is_null()) return "";
    // A string is taken as it is, since dump would put quotes around it; the number 42 becomes
    // "42".
    return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace ambrel::meetings
