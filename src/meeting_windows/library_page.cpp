#include "meeting_windows/library_page.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/text.h"
#include "meeting_windows/library_text.h"
#include "meeting_windows/meeting_views.h"
#include "meetings/meeting_render.h"

namespace ambrel::meetings {

namespace {

// A missing key and a value of another type both read as "", so a malformed record shows blanks
// instead of throwing.
std::string text_at(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

bool flag_at(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

const Json& list_at(const Json& j, const char* key) {
    // The result is a reference, so the fallback must outlive the call. In the other case it
    // points into j, which the caller has to keep alive.
    static const Json empty = Json::array();
    auto it = j.find(key);
    return it != j.end() && it->is_array() ? *it : empty;
}

std::string meta_of(const Json& record) {
    std::string m = meta_line(record);
    // A record whose "ended" is missing or not a boolean counts as live too.
    if (!flag_at(record, "ended")) m += "  \xC2\xB7  still live";
    return m;
}


constexpr int TABS_W = 300, TABS_H = 34;
constexpr int CARD_PAD = 10;  // around the tab's page inside its card

}  // namespace

std::map<std::string, std::string> first_names(const Json& lines) {
    std::map<std::string, std::string> out;
    for (const auto& l : lines) {
        if (!l.is_object()) continue;
        std::string who = text_at(l, "who");
        // The first line of each speaker decides the name. With lines s1 "Anna", s2 "Ben", s1
        // "Ann", the entry for s1 is made from "Anna" and the third line is skipped.
        if (who.empty() || out.count(who)) continue;
        out[who] = plain_name(who, text_at(l, "name"));
    }
    return out;
}

Segments::Segments(const std::vector<std::string>& names, std::function<void(const std::string&)> on_pick,
                   QWidget* parent)
    : QFrame(parent), on_pick_(std::move(on_pick)) {
    setObjectName("segments");
    setFixedSize(TABS_W, TABS_H);
    setStyleSheet(
        QString("QFrame#segments { background: %1; border-radius: 8px; }"
                "QPushButton { background: transparent; color: %2; border: none; border-radius: 6px; }"
                "QPushButton:hover { color: %3; }"
                "QPushButton:checked { background: %4; color: %3; }")
            .arg(CARD_HI, MUTED, TEXT, BG));
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(3, 3, 3, 3);
    lay->setSpacing(2);
    auto* group = new QButtonGroup(this);
    // Checking one segment unchecks the others, which is why choose only ever sets a button and
    // chosen can stop at the first checked one.
    group->setExclusive(true);
    for (const auto& n : names) {
        auto* b = new QPushButton(qs(n), this);
        b->setCheckable(true);
        b->setFont(F(13));
        b->setCursor(Qt::PointingHandCursor);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        group->addButton(b);
        lay->addWidget(b);
        buttons_.emplace_back(n, b);
        // Listens to clicked, which setChecked does not emit. A pick can therefore lead to
        // show_tab and on to choose without coming back here.
        connect(b, &QPushButton::clicked, this, [this, n] {
            if (on_pick_) on_pick_(n);
        });
    }
}

void Segments::choose(const std::string& name) {
    // An unknown name leaves the current choice as it is.
    for (auto& [n, b] : buttons_)
        if (n == name) b->setChecked(true);
}

std::string Segments::chosen() const {
    for (auto& [n, b] : buttons_)
        if (b->isChecked()) return n;
    // Reached only while no segment has been chosen yet.
    return "";
}

QPushButton* Segments::segment(const std::string& name) const {
    for (auto& [n, b] : buttons_)
        if (n == name) return b;
    return nullptr;
}

LibraryPage::LibraryPage(const Json& record, bool end_button, bool ending, PageActions actions,
                         QWidget* parent)
    : QWidget(parent), record_(record), actions_(std::move(actions)) {
    setObjectName("page");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString("QWidget#page { background: %1; }").arg(BG));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(32, 24, 32, 20);
    page->setSpacing(0);

    auto* top = new QHBoxLayout();
    top->setSpacing(16);
    auto* heading = new QVBoxLayout();
    heading->setSpacing(4);
    title_ = new FitLabel(qs(title_of(record)), meetings::F(22, Weight::bold), TEXT, 2, this);
    title_->setCursor(Qt::PointingHandCursor);
    title_->installEventFilter(this);
    meta_ = new FitLabel(qs(meta_of(record)), F(13), MUTED, 2, this);
    heading->addWidget(title_);
    heading->addWidget(meta_);
    top->addLayout(heading, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    copy_ = button(this, "Copy", [this] {
        if (actions_.copy) actions_.copy();
    });
    export_ = button(this, "Export  \xE2\x96\xBE", [this] { export_menu(); });
    delete_ = button(this, "Delete", [this] {
        if (actions_.remove) actions_.remove();
    });
    // Destructive, as everywhere in the program: red words on the quiet fill, a red tint on hover.
    delete_->set_colours(CARD_HI, SOFT_DANGER_HOVER, RED_INK);
    buttons->addWidget(copy_);
    buttons->addWidget(export_);
    buttons->addWidget(delete_);
    if (end_button) {
        end_ = button(
            this, "End meeting",
            [this] {
                if (actions_.end) actions_.end();
            },
            false, false, text_width("End meeting") + 28);
        buttons->addWidget(end_);
        set_ending(ending);
    }
    top->addLayout(buttons);
    top->setAlignment(buttons, Qt::AlignTop);
    page->addLayout(top);

    page->addSpacing(14);
    // Many people wrap onto more rows rather than widen the window.
    chips_ = new Chips(this);
    people_ = chips_;
    page->addWidget(people_);
    show_people();

    notice_ = new FitLabel("", F(13), MUTED, 3, this);
    notice_->setContentsMargins(0, 12, 0, 0);
    notice_->hide();
    page->addWidget(notice_);

    page->addSpacing(14);
    tabs_ = new Segments(
        TABS(), [this](const std::string& n) { show_tab(n); }, this);
    page->addWidget(tabs_);
    page->addSpacing(12);

    auto* card = new QFrame(this);
    card->setObjectName("card");
    card->setStyleSheet(QString("QFrame#card { background: %1; border: 1px solid %2; border-radius: 10px; }")
                            .arg(CARD, LINE));
    auto* card_lay = new QVBoxLayout(card);
    card_lay->setContentsMargins(CARD_PAD, CARD_PAD - 2, CARD_PAD, CARD_PAD - 2);
    stack_ = new QStackedWidget(card);
    stack_->setStyleSheet("QStackedWidget { background: transparent; border: none; }");
    card_lay->addWidget(stack_);

    notes_ = new NotesView(stack_, NOTES_NONE);
    stack_->addWidget(notes_);
    show_notes(text_at(record, "notes"));

    transcript_ = new TranscriptView(
        stack_,
        [this](const std::string& who, const std::string& name, std::optional<long long> line) {
            if (actions_.rename_speaker) actions_.rename_speaker(who, name, line);
        },
        NOTHING_TRANSCRIBED);
    stack_->addWidget(transcript_);
    transcript_->render(list_at(record, "lines"));

    auto* ask_holder = new QWidget(stack_);
    auto* ask_lay = new QVBoxLayout(ask_holder);
    ask_lay->setContentsMargins(0, 0, 0, 0);
    ask_ = new AskView(
        ask_holder,
        [this](const std::string& q) {
            if (actions_.ask) actions_.ask(q);
        },
        LIBRARY_ASK_HINT, false, LIBRARY_SUGGESTIONS());
    ask_->pack(14);
    ask_->load(list_at(record, "chat"));
    stack_->addWidget(ask_holder);

    page->addWidget(card, 1);
    show_tab("Summary");
}

// Takes over a newer record for the same page. The questions tab, the notice and the end button
// are left alone, so a conversation in progress survives the refresh.
void LibraryPage::update(const Json& record) {
    record_ = record;
    set_title(title_of(record));
    meta_->set_full_text(qs(meta_of(record)));
    std::string notes = text_at(record, "notes");
    // The notes are rendered again only when their text differs from what show_notes last drew.
    if (notes != notes_shown_) show_notes(notes);
    transcript_->forget_names();
    transcript_->render(list_at(record, "lines"));
    // Must follow render, since the chips are read back from the transcript view's lines.
    show_people();
}

void LibraryPage::set_title(const std::string& title) {
    // The title goes into the kept record first, so copy_text picks up the new one, and the label
    // shows it as title_of presents it.
    record_["title"] = title;
    title_->set_full_text(qs(title_of(record_)));
}

void LibraryPage::notice(const std::string& text, bool red) {
    notice_->set_colour(red ? RED : MUTED);
    notice_->set_full_text(qs(text));
    notice_->show();
}

void LibraryPage::hide_notice() {
    notice_->hide();
}

void LibraryPage::set_ending(bool on) {
    // Pages made without the end button have nothing to switch, so callers need not check.
    if (!end_) return;
    end_->setText(on ? "Ending\xE2\x80\xA6" : "End meeting");
    // Disabled while ending, so a second click cannot call the end action again.
    end_->setEnabled(!on);
}

void LibraryPage::show_tab(const std::string& name) {
    const auto& names = TABS();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) {
            // Clicks and calls from code both come through here, which keeps the stack, the
            // segments and the listener in step. A name not in TABS() changes nothing and notifies
            // nobody.
            stack_->setCurrentIndex(int(i));
            tabs_->choose(name);
            if (actions_.tab_chosen) actions_.tab_chosen(name);
        }
}

void LibraryPage::renamed(const std::string& who, const std::string& name) {
    // The view has to learn the name first, because show_people asks it for each speaker's current
    // name.
    transcript_->rename(who, name);
    show_people();
}

void LibraryPage::answered(const std::optional<std::string>& answer,
                           const std::optional<std::string>& error) {
    ask_->answered(answer, error);
}

// Transcript and Ask return what their views hold; any other name gives the summary. That is the
// title, the meta line, a blank line and the notes, with the "still live" suffix left out because
// meta_line is used directly.
std::string LibraryPage::copy_text(const std::string& tab) const {
    if (tab == "Transcript") return transcript_->text();
    if (tab == "Ask") return ask_->text();
    std::string notes = text_at(record_, "notes");
    // Notes without a heading skip the conversion and are only trimmed.
    std::string body = notes_have_heading(notes) ? notes_text(notes) : trim(notes);
    return title_of(record_) + "\n" + meta_line(record_) + "\n\n" + body;
}

bool LibraryPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == title_ && event->type() == QEvent::MouseButtonDblClick) {
        if (actions_.rename) actions_.rename();
        // The double click is used up here even when no rename action is set; everything else goes
        // on to the base class.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LibraryPage::show_people() {
    std::map<std::string, std::string> names;
    // A name known to the transcript view goes before the one from the lines, which is passed
    // along as the fallback. The map is sorted by speaker id, so the chips are handed over in that
    // order and not in order of speaking.
    for (const auto& [who, first] :
         first_names(transcript_ ? transcript_->lines() : list_at(record_, "lines")))
        names[who] = transcript_ ? transcript_->name_of(who, first) : first;
    chips_->show(names);
    // With nobody to show, the whole strip is hidden and its fixed height does not leave a gap.
    people_->setVisible(!names.empty());
}

void LibraryPage::show_notes(const std::string& notes) {
    // Remembered so that update can tell whether newer notes differ; rendering without going
    // through here would break that comparison.
    notes_shown_ = notes;
    notes_->render(notes);
}

void LibraryPage::export_menu() {
    QMenu menu(this);
    menu.setFont(PT(10));
    // A hairline edge: a white menu over the white page is otherwise lost where no shadow is drawn.
    menu.setStyleSheet(QString("QMenu { background: %1; color: %2; border: 1px solid %4; border-radius: 6px;"
                               " padding: 4px 0; }"
                               "QMenu::item { padding: 6px 18px; }"
                               "QMenu::item:selected { background: %3; color: %2; }")
                           .arg(CARD, TEXT, CARD_HI, EDGE));
    QAction* docx = menu.addAction(DOCX_ITEM);
    QAction* pdf = menu.addAction(PDF_ITEM);
    // Opens 4 px below the button's lower left corner and blocks until the menu closes. The
    // actions belong to the local menu, so comparing their pointers is valid only before this
    // function returns.
    QAction* chosen = menu.exec(export_->mapToGlobal(QPoint(0, export_->height() + 4)));
    // The result is null when the menu is dismissed without a choice.
    if (!chosen || !actions_.export_as) return;
    if (chosen == docx || chosen == pdf) actions_.export_as(chosen == docx ? "docx" : "pdf");
}

}  // namespace ambrel::meetings
