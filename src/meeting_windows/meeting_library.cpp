/*
 * Runs the meetings library window: a side bar with a search field and the list, beside a main
 * area that holds either one meeting's page or a placeholder text. Client calls go through
 * spawn(), which works on a detached thread and hands the result back through ui_call, so widgets
 * are touched only there. refresh() fetches the list, fill() decides which meeting to show, open()
 * reads it, and show_read() builds a page or updates the present one. Generation counters drop
 * listings and reads that a newer request has overtaken, while shown() guards the page against
 * late answers about another meeting.
 */
#include "meeting_windows/meeting_library.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "meeting_windows/library_list.h"
#include "meeting_windows/library_text.h"
#include "meeting_windows/meeting_views.h"
#include "meetings/meeting_render.h"
#include "platform/thread_name.h"
#include "window/dialogs.h"

namespace ambrel::meetings {

namespace {

// What a worker brings back: the value, or the sentence for the person.
template <class T>
struct Outcome {
    // Empty means the operation failed, and then error holds the text to show; on success error is
    // "".
    std::optional<T> value;
    std::string error;
};

// Runs one client operation; its failure becomes the sentence (a malformed answer a sentence too).
template <class T, class F>
Outcome<T> attempt(const char* what, F&& f) {
    // Runs on spawn()'s worker threads, where an escaping exception would end the program, hence
    // the final catch-all. A MeetingError has its own text shown; for anything else the detail
    // goes to the log and the person reads UNREADABLE.
    try {
        return {f(), ""};
    } catch (const MeetingError& e) {
        return {std::nullopt, e.what()};
    } catch (const std::exception& e) {
        log(std::string(what) + ":", cut(describe_exception(e), 120));
        return {std::nullopt, UNREADABLE};
    } catch (...) {
        log(std::string(what) + ":", "unknown failure");
        return {std::nullopt, UNREADABLE};
    }
}

// A missing key or a value that isn't a boolean counts as false, so "tidying": 1 does not start
// the tidying watch.
bool flag_at(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

// The default save dialog: in Documents when there is one, that name, that type only.
std::optional<std::string> save_dialog(QWidget* parent, const std::string& name, const std::string& format) {
    // Tries three places in turn: Documents under the home directory, the platform's own documents
    // location, then the home directory itself.
    QString docs = QDir::home().filePath("Documents");
    if (!QDir(docs).exists()) docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty() || !QDir(docs).exists()) docs = QDir::homePath();
    QFileDialog d(parent, "Export", QDir(docs).filePath(qs(name)),
                  format == "docx" ? "Word document (*.docx)" : "PDF (*.pdf)");
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setFileMode(QFileDialog::AnyFile);
    // Added when the typed name has no suffix: "notes" comes back as "notes.docx" for the docx
    // format.
    d.setDefaultSuffix(qs(format));
    d.selectFile(qs(name));
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
    return ss(d.selectedFiles().front());
}

// The program's own confirmation, with the action named on its red button.
bool confirm_delete(QWidget* parent, const std::string& title, const std::string& text) {
    return ui::confirm_action(parent, title, text, "Delete meeting");
}

// Compared with std::string::size(), so it counts bytes: a title of 100 bytes is quoted whole, one
// of 101 is cut and gets an ellipsis.
constexpr std::size_t QUESTION_TITLE_MAX = 100;
constexpr int PLACEHOLDER_WRAP = 520;  // characters of the title in the delete question

}  // namespace

// What the worker in refresh() hands to fill(). The request's own wishes travel with the answer,
// because the selection may have changed by the time it arrives.
struct Library::Listed {
    std::vector<Json> meetings;
    std::string error;
    // The id to select if the listing contains it.
    std::optional<std::string> wanted;
    // True when the caller named a meeting: it is then read again even if it is already on screen.
    bool fresh = false;
    bool searching = false;
};

// The result of one read in open(): without a record, error says why.
struct Library::Read {
    std::optional<Json> record;
    std::string error;
};

Library::Library(LibraryDeps deps, std::optional<std::string> select, bool show) : deps_(std::move(deps)) {
    LibraryDesk& d = deps_.desk;
    // Functions the caller left empty get their defaults here, before the first use of later()
    // below, so the other methods call them without checking. Those the caller supplied are kept.
    if (!d.save_path) d.save_path = save_dialog;
    if (!d.confirm) d.confirm = confirm_delete;
    if (!d.ask_text)
        d.ask_text = [](QWidget* parent, const std::string& title, const std::string& prompt,
                        const std::string& value) {
            return meetings::ask_text(title, prompt, value, parent);
        };
    if (!d.ask_name) d.ask_name = meetings::ask_name;
    if (!d.copy_text)
        d.copy_text = [](const std::string& text) {
            QClipboard* c = QApplication::clipboard();
            // Thrown so that copy() reports the failure instead of announcing a successful copy.
            if (!c) throw std::runtime_error("no clipboard");
            c->setText(qs(text));
        };
    if (!d.open_path)
        d.open_path = [](const std::string& path) {
            // openUrl() reports failure only by its result; the exception lets export_as() log it.
            if (!QDesktopServices::openUrl(QUrl::fromLocalFile(qs(path))))
                throw std::runtime_error("no program opens " + path);
        };
    if (!d.later)
        d.later = [this](int ms, std::function<void()> fn) { QTimer::singleShot(ms, this, std::move(fn)); };

    setWindowTitle(LIBRARY_TITLE);
    resize(LIBRARY_W, LIBRARY_H);
    setMinimumSize(LIBRARY_MIN_W, LIBRARY_MIN_H);
    setObjectName("library");
    // Qt does not paint a style sheet background on a plain QWidget subclass without this
    // attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString("QWidget#library { background: %1; }").arg(BG));

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* side = new QFrame(this);
    side->setObjectName("side");
    side->setFixedWidth(SIDE_W);
    side->setStyleSheet(QString("QFrame#side { background: %1; }").arg(BG_SIDE));
    auto* side_lay = new QVBoxLayout(side);
    side_lay->setContentsMargins(16, 22, 12, 0);
    side_lay->setSpacing(0);
    auto* heading = new QLabel("Meetings", side);
    heading->setFont(meetings::F(18, Weight::bold));
    heading->setStyleSheet(QString("color: %1; background: transparent;").arg(TEXT));
    heading->setContentsMargins(2, 0, 0, 0);
    side_lay->addWidget(heading);
    side_lay->addSpacing(14);
    if (deps_.on_new) {
        start_ = button(
            side, "Start meeting",
            [this] {
                if (deps_.on_new) deps_.on_new();
            },
            true, false, std::nullopt, 36);
        start_->setMinimumWidth(0);  // the full width of the side bar
        start_->setMaximumWidth(QWIDGETSIZE_MAX);
        start_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        side_lay->addWidget(start_);
        side_lay->addSpacing(10);
    }
    search_ = new QLineEdit(side);
    search_->setPlaceholderText("Search meetings");
    search_->setAccessibleName("Search meetings");
    search_->setFont(F(13));
    search_->setFixedHeight(36);
    search_->setClearButtonEnabled(true);
    search_->setStyleSheet(
        QString("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                " padding: 0 10px; selection-background-color: %4; }"
                "QLineEdit:focus { border-color: %4; }")
            .arg(BG, TEXT, EDGE, PRIMARY));
    // textEdited follows the person's typing and is not sent for setText(), so filling the field
    // from code starts no search.
    connect(search_, &QLineEdit::textEdited, this, [this] { searched(); });
    side_lay->addWidget(search_);
    side_lay->addSpacing(12);
    list_ = new LibraryList([this](const std::string& id) { open(id); }, side);
    side_lay->addWidget(list_, 1);
    outer->addWidget(side);

    auto* rule = new QFrame(this);
    rule->setFixedWidth(1);
    rule->setStyleSheet(QString("background: %1; border: none;").arg(LINE));
    outer->addWidget(rule);

    main_ = new QWidget(this);
    main_lay_ = new QVBoxLayout(main_);
    main_lay_->setContentsMargins(0, 0, 0, 0);
    placeholder_ = new QLabel(LOADING, main_);
    placeholder_->setTextFormat(Qt::PlainText);
    placeholder_->setFont(F(14));
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setWordWrap(true);
    placeholder_->setContentsMargins(40, 0, 40, 0);
    placeholder_->setStyleSheet(QString("color: %1; background: transparent;").arg(MUTED));
    main_lay_->addWidget(placeholder_);
    outer->addWidget(main_, 1);

    if (show) {
        QWidget::show();
        std::weak_ptr<int> alive = alive_;
        // The window may be closed within the delay, so the token is tested before this is used.
        deps_.desk.later(FOCUS_DELAY_MS, [this, alive] {
            if (alive.expired()) return;
            raise();
            activateWindow();
        });
    }
    // Fills the list even when the window isn't shown. With no select, fill() opens the first
    // meeting listed.
    refresh(select);
}

Library::~Library() {
    // Reset first: from here on, pending timers and worker answers find the token expired and
    // leave the window alone, including any that run during on_closed.
    alive_.reset();
    if (deps_.on_closed) deps_.on_closed();
}

// work runs on the detached thread and must hold copies of what it needs, never this, since the
// window may be gone before it ends. It must not throw either; callers wrap the client call in
// attempt(). back may use this, because it runs through ui_call after the alive check.
template <class Result>
void Library::spawn(const char* name, std::function<Result()> work, std::function<void(Result)> back) {
    std::weak_ptr<int> alive = alive_;
    // Copied, because the worker may outlast the window and its deps_.
    UiCall ui = deps_.ui_call;
    std::thread([name, work = std::move(work), back = std::move(back), alive, ui]() mutable {
        set_thread_name(name);
        Result r = work();
        ui([alive, back = std::move(back), r = std::move(r)]() mutable {
            if (alive.expired()) return;  // the window is gone
            back(std::move(r));
        });
    }).detach();
}

std::optional<std::string> Library::current_id() const {
    if (!current_) return std::nullopt;
    return id_of(*current_);
}

// The test for late answers and for the moment after a dialog: the page must exist and still
// belong to the meeting the action began with.
bool Library::shown(const std::string& id) const {
    return page_ && current_ && id_of(*current_) == id;
}

QString Library::placeholder_text() const {
    // isVisible() is also false while the window itself is hidden, so having no page is enough to
    // report the text.
    return placeholder_->isVisible() || !page_ ? placeholder_->text() : QString();
}

void Library::choose_tab(const std::string& name) {
    if (page_) page_->show_tab(name);
}

void Library::bring_up(std::optional<std::string> select) {
    QWidget::show();
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
    // Worked out before select is moved from. With no meeting named, the current one stays
    // selected.
    bool keep = !select;
    refresh(std::move(select), keep);
}

void Library::searched() {
    // Each edit makes the earlier timers stale: three quick edits take numbers 1, 2 and 3, and
    // when the timers fire only the third still matches and searches.
    int gen = ++search_gen_;
    std::weak_ptr<int> alive = alive_;
    deps_.desk.later(SEARCH_DELAY_MS, [this, alive, gen] {
        if (alive.expired() || gen != search_gen_) return;
        refresh(std::nullopt, true);
    });
}

void Library::refresh(std::optional<std::string> select, bool keep) {
    std::string q = trim(ss(search_->text()));
    // A named meeting wins; otherwise keep asks for the current one, and without keep there is no
    // wish.
    std::optional<std::string> wanted = select ? select : keep ? current_id() : std::nullopt;
    std::optional<std::string> live;
    // The live meeting's id is passed along only when the search field is blank after trimming.
    if (q.empty() && deps_.live_id) live = deps_.live_id();
    int gen = ++list_gen_;
    // Copied out of deps_ so that the worker doesn't reach into the window.
    auto list = deps_.api.list_meetings;
    bool fresh = select.has_value();
    spawn<Listed>(
        "meetings-list",
        [list, q, live, wanted, fresh] {
            Listed r;
            auto o = attempt<std::vector<Json>>("meetings list", [&] { return list(q, live); });
            if (o.value) r.meetings = std::move(*o.value);
            r.error = o.error;
            r.wanted = wanted;
            r.fresh = fresh;
            r.searching = !q.empty();
            return r;
        },
        [this, gen](Listed r) {
            if (gen != list_gen_) return;  // a newer listing is on its way
            fill(r);
        });
}

void Library::fill(const Listed& r) {
    meetings_.clear();
    // Selection and opening go by id, so entries that aren't objects or have no id are left out.
    for (const auto& m : r.meetings)
        if (m.is_object() && !id_of(m).empty()) meetings_.push_back(m);
    list_->fill(grouped(meetings_), r.error, r.searching);

    auto listed = [&](const std::string& id) {
        return std::any_of(meetings_.begin(), meetings_.end(), [&](const Json& m) { return id_of(m) == id; });
    };
    std::optional<std::string> cur = current_id();
    std::optional<std::string> target;
    // The wanted meeting is taken if listed. Otherwise the first one is taken, but only when the
    // current meeting isn't listed: with B open and a search that finds A and C, A opens; if B is
    // among the results, it stays.
    if (r.wanted && listed(*r.wanted))
        target = r.wanted;
    else if (!meetings_.empty() && !(cur && listed(*cur)))
        target = id_of(meetings_.front());

    // A plain refresh that lands on the meeting already shown only marks its row, so the page
    // isn't rebuilt. With nothing to open, the current page stays even if the listing failed or
    // came back empty; the placeholder appears only when there is no current meeting.
    if (target && cur && *target == *cur && !r.fresh)
        list_->mark(cur);
    else if (target)
        open(*target);
    else if (cur)
        list_->mark(cur);
    else if (meetings_.empty())
        show_placeholder(r.error.empty() ? NO_MEETINGS : r.error);
}

void Library::open(const std::string& id, bool inplace, bool quiet) {
    list_->mark(id);
    // Overtakes any read still running and also cancels a waiting tidying check, which compares
    // the same counter.
    int gen = ++open_gen_;
    auto read = deps_.api.read_meeting;
    spawn<Read>(
        "meeting-read",
        [read, id] {
            auto o = attempt<Json>("meeting read", [&] {
                Json j = read(id);
                // A non-object answer is turned into a failure here, so show_read() and the page
                // only ever receive an object.
                if (!j.is_object()) throw MeetingError(UNREADABLE);
                return j;
            });
            return Read{std::move(o.value), o.error};
        },
        [this, gen, id, inplace, quiet](Read r) {
            if (gen != open_gen_) return;  // another meeting was opened meanwhile
            show_read(id, inplace, quiet, r);
        });
}

void Library::show_read(const std::string& id, bool inplace, bool quiet, const Read& r) {
    if (!r.record) {
        // With no page to keep, the error takes the main area; otherwise the old page stays.
        if (!page_) {
            show_placeholder(r.error);
            return;
        }
        // open() has already marked the requested row, so the mark goes back to the meeting still
        // on screen.
        list_->mark(current_id());
        if (quiet) {
            // A failed background read shows no error; another try is scheduled from the last good
            // record, within the same limit.
            if (detail_) watch_tidying(*detail_);
        } else {
            notice(r.error, true);
        }
        return;
    }
    Json record = *r.record;
    // shown() and the page actions compare ids, so a record without one takes the id it was
    // requested by.
    if (id_of(record).empty()) record["id"] = id;
    // Updating in place needs a page that already shows this very meeting; in other cases a new
    // page is built.
    if (inplace && page_ && detail_ && id_of(*detail_) == id)
        update_in_place(record);
    else
        build(record);
}

void Library::build(const Json& record) {
    std::string id = id_of(record);
    // Rebuilding the same meeting keeps the tab the person was on; a different meeting starts at
    // Summary.
    bool same = current_ && id_of(*current_) == id;
    std::string tab = same ? tab_ : "Summary";
    if (page_) {
        page_->hide();
        // The old page is destroyed only once control is back in the event loop, so it is hidden
        // right away and page_ is cleared.
        page_->deleteLater();
        page_ = nullptr;
    }
    placeholder_->hide();
    auto live = deps_.live_id ? deps_.live_id() : std::nullopt;
    // Offered for a meeting not flagged as ended, unless it is the one live_id reports. A record
    // without an "ended" flag counts as not ended.
    bool end_button = !flag_at(record, "ended") && !(live && *live == id);
    PageActions a;
    a.copy = [this] { copy(); };
    a.remove = [this] { delete_current(); };
    a.end = [this] { end_current(); };
    a.rename = [this] { rename_meeting(); };
    a.export_as = [this](const std::string& format) { export_as(format); };
    a.tab_chosen = [this](const std::string& name) { tab_ = name; };
    a.rename_speaker = [this](const std::string& who, const std::string& name,
                              std::optional<long long> line) { rename_speaker(who, name, line); };
    a.ask = [this](const std::string& q) { ask(q); };
    page_ = new LibraryPage(record, end_button, ending_.count(id) > 0, std::move(a), main_);
    main_lay_->addWidget(page_);
    current_ = record;
    detail_ = record;
    page_->show_tab(tab);
    tab_ = tab;
    // An end request may still be running from an earlier page of this meeting, so its notice is
    // put back on the new one.
    if (ending_.count(id)) page_->notice(ENDING, false);
    list_->mark(id);
    watch_tidying(record);
}

void Library::update_in_place(const Json& record) {
    page_->update(record);
    current_ = record;
    detail_ = record;
    // The tidying notice goes away once the server stops reporting the flag.
    if (!flag_at(record, "tidying")) page_->hide_notice();
    watch_tidying(record);
}

void Library::watch_tidying(const Json& record) {
    if (!flag_at(record, "tidying")) return;
    std::string id = id_of(record);
    // Counted per meeting and starting at 0. Opening the meeting again does not reset the count;
    // only deleting it does, so the repeated reads stay limited to TIDY_TRIES.
    int& tries = tidy_tries_[id];
    if (tries >= TIDY_TRIES) return;
    ++tries;
    notice(TIDYING);
    // Read without raising it: any later open() changes the counter and makes this check lapse.
    int gen = open_gen_;
    std::weak_ptr<int> alive = alive_;
    deps_.desk.later(TIDY_DELAY_MS, [this, alive, gen, id] {
        if (alive.expired() || gen != open_gen_ || !shown(id)) return;
        // In place and quiet, so the page survives. The answer comes back to watch_tidying()
        // through update_in_place(), or through show_read() on failure, which continues the cycle.
        open(id, true, true);
    });
}

void Library::show_placeholder(const std::string& text) {
    if (page_) {
        page_->hide();
        page_->deleteLater();
        page_ = nullptr;
    }
    // With no current meeting left, the next fill() is free to open the first one listed.
    current_.reset();
    detail_.reset();
    placeholder_->setText(wrapped(qs(text), placeholder_->font(), PLACEHOLDER_WRAP, 6));
    placeholder_->show();
}

void Library::notice(const std::string& text, bool red) {
    if (page_) page_->notice(text, red);
}

void Library::ask(const std::string& question) {
    if (!current_ || !page_) return;
    std::string id = id_of(*current_);
    // Becomes null if that page is destroyed. The answer belongs to the page that asked, so a
    // rebuilt page for the same meeting doesn't get it, while one updated in place does.
    QPointer<LibraryPage> asked = page_;
    auto ask = deps_.api.ask_meeting;
    using Answer = std::pair<std::optional<std::string>, std::optional<std::string>>;
    spawn<Answer>(
        "meeting-ask",
        [ask, id, question] {
            auto o = attempt<Answer>("meeting ask", [&] { return ask(id, question); });
            return o.value ? *o.value : Answer{std::nullopt, o.error};
        },
        [this, asked, id](Answer a) {
            if (!asked || asked != page_ || !shown(id)) return;
            asked->answered(a.first, a.second);
        });
}

void Library::rename_speaker(const std::string& who, const std::string& current,
                             std::optional<long long> line) {
    if (!current_ || !page_) return;
    std::string id = id_of(*current_);
    std::string name = trim(deps_.desk.ask_name(this, current, who));
    // A dialog can run its own event loop, in which another meeting may have replaced this one. An
    // empty or blank name changes nothing.
    if (name.empty() || !shown(id)) return;
    auto rename = deps_.api.rename_speaker;
    spawn<Outcome<Json>>(
        "meeting-rename",
        [rename, id, who, name, line] {
            return attempt<Json>("meeting rename", [&] { return rename(id, who, name, line); });
        },
        [this, id, who, name](Outcome<Json> r) {
            if (!shown(id)) return;
            if (!r.value) {
                notice(r.error, true);
                return;
            }
            // Starts as the speaker that was renamed, so an answer without a "who" string counts
            // as no merge and only the name on the page changes.
            std::string now = who;
            if (auto it = r.value->find("who"); it != r.value->end() && it->is_string() && !it->empty())
                now = it->get<std::string>();
            if (now != who)
                open(id, true);  // the server merged two speakers: read the whole transcript again
            else
                page_->renamed(who, name);
        });
}

void Library::rename_meeting() {
    if (!current_ || !page_) return;
    std::string id = id_of(*current_);
    std::string title =
        trim(deps_.desk.ask_text(this, "Rename meeting", "Title for this meeting", title_of(*current_)));
    if (title.empty() || !shown(id)) return;
    auto retitle = deps_.api.retitle;
    spawn<Outcome<std::string>>(
        "meeting-title",
        [retitle, id, title] {
            return attempt<std::string>("meeting retitle", [&] { return retitle(id, title); });
        },
        [this, id](Outcome<std::string> r) {
            if (!shown(id)) return;
            if (!r.value) {
                notice(r.error, true);
                return;
            }
            // The title the server returned is used, not the typed one, and goes into both stored
            // records so that later dialogs and file names agree with the page.
            page_->set_title(*r.value);
            (*current_)["title"] = *r.value;
            if (detail_) (*detail_)["title"] = *r.value;
            // Brings the new title into the list; as the meeting is kept and not fresh, fill()
            // doesn't read it again.
            refresh(std::nullopt, true);
        });
}

void Library::end_current() {
    if (!current_ || !page_) return;
    std::string id = id_of(*current_);
    if (ending_.count(id)) return;
    // Holds the id while the request runs: it blocks a second one and lets build() restore the
    // ending state if the person leaves and comes back.
    ending_.insert(id);
    page_->set_ending(true);
    notice(ENDING);
    auto end = deps_.api.end_meeting;
    spawn<Outcome<std::string>>(
        "meeting-end", [end, id] { return attempt<std::string>("meeting end", [&] { return end(id); }); },
        [this, id](Outcome<std::string> r) {
            // Cleared before the shown() test, or a meeting left meanwhile would stay marked as
            // ending.
            ending_.erase(id);
            if (!shown(id)) return;
            if (!r.value) {
                notice(r.error, true);
                page_->set_ending(false);
                return;
            }
            // Naming the id makes the listing fresh, so the ended meeting is read again even
            // though it is on screen; its tab is kept.
            refresh(id);
        });
}

void Library::copy() {
    if (!current_ || !page_) return;
    std::string text = page_->copy_text(tab_);
    try {
        deps_.desk.copy_text(text);
        notice(tab_ + " copied.");
    } catch (const std::exception& e) {
        notice("Couldn't copy: " + cut(e.what(), 80), true);
    }
}

void Library::export_as(const std::string& format) {
    if (!current_ || !page_ || (format != "docx" && format != "pdf")) return;
    std::string id = id_of(*current_);
    auto path = deps_.desk.save_path(this, export_file_name(*current_, format), format);
    // A cancelled dialog ends here. Otherwise the export goes on for the id taken before the
    // dialog, even if another meeting is now shown; shown() only decides about the notices.
    if (!path || path->empty()) return;
    if (shown(id)) notice(SAVING);
    auto exporter = deps_.api.export_meeting;
    std::string where = *path;
    spawn<Outcome<std::string>>(
        "meeting-export",
        [exporter, id, format, where] {
            return attempt<std::string>("meeting export", [&] { return exporter(id, format, where); });
        },
        [this, id](Outcome<std::string> r) {
            if (!r.value) {
                if (shown(id)) notice("Couldn't save it: " + r.error, true);
                return;
            }
            if (shown(id)) notice("Saved to " + *r.value);
            try {
                deps_.desk.open_path(*r.value);
            } catch (const std::exception& e) {
                // The file is already saved, so failing to open it is only logged and the "Saved
                // to" notice stands.
                log("meeting export open:", cut(describe_exception(e), 80));
            }
        });
}

void Library::delete_current() {
    if (!current_ || !page_) return;
    std::string id = id_of(*current_);
    std::string title = title_of(*current_);
    if (title.size() > QUESTION_TITLE_MAX) title = cut(title, QUESTION_TITLE_MAX) + "\xE2\x80\xA6";
    std::string question = "Delete \xE2\x80\x9C" + title +
                           "\xE2\x80\x9D, its transcript and its notes for good? This can't be undone.";
    // A yes counts only while the meeting named in the question is still on screen.
    if (!deps_.desk.confirm(this, "Delete this meeting?", question) || !shown(id)) return;
    auto remove = deps_.api.delete_meeting;
    spawn<Outcome<bool>>(
        "meeting-delete",
        [remove, id] {
            return attempt<bool>("meeting delete", [&] {
                remove(id);
                // The result of remove() isn't used; true simply marks success in the Outcome.
                return true;
            });
        },
        [this, id](Outcome<bool> r) {
            if (!r.value) {
                if (shown(id)) notice(r.error, true);
                return;
            }
            tidy_tries_.erase(id);
            // Clears the current meeting, so the refresh below opens the first one left. If the
            // person has moved to another meeting, that page stays.
            if (shown(id)) show_placeholder(LOADING);
            refresh();
        });
}

}  // namespace ambrel::meetings
