// The one-line input dialog in the light palette. Its prompt is plain text (a speaker's name with
// markup shows literally) and a very long prompt is cut so the dialog keeps its size.
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/text.h"
#include "meeting_windows/meeting_views.h"
#include "meeting_windows/views_tools.h"

namespace ambrel::meetings {

namespace {

constexpr int WIDTH = 340;
constexpr int PROMPT_LINES = 3;

// At most a few lines' worth, with break chances inside long runs without spaces.
QString shown_prompt(const QString& text, const QFont& font) {
    // The budget is three full lines, 340 * 3 = 1020 px, less four average characters as slack for
    // lines that word wrap ends early. A longer text loses its middle, so its beginning and end
    // both stay readable. The cut comes before breakable, so the width is measured on the text as
    // given.
    QFontMetrics fm(font);
    return breakable(fm.elidedText(text, Qt::ElideMiddle, WIDTH * PROMPT_LINES - fm.averageCharWidth() * 4));
}

}  // namespace

// Blocks in a modal loop and returns the entry's text exactly as typed, or nothing when the dialog
// is cancelled or closed. An accepted empty field gives an empty string, so a caller here can
// still tell it from a cancel.
std::optional<std::string> input_box(const std::string& title, const std::string& text,
                                     const std::string& value, QWidget* parent) {
    QDialog d(parent);
    d.setObjectName("inputbox");
    d.setAttribute(Qt::WA_StyledBackground);
    d.setStyleSheet(QString("QDialog#inputbox { background: %1; }").arg(BG));
    d.setWindowTitle(qs(title));
    auto* lay = new QVBoxLayout(&d);
    lay->setContentsMargins(24, 20, 24, 20);
    lay->setSpacing(0);
    auto* prompt = new QLabel(&d);
    prompt->setTextFormat(Qt::PlainText);
    prompt->setFont(F(13));
    prompt->setWordWrap(true);
    prompt->setFixedWidth(WIDTH);
    // The font has to be set on the label before this, because the cut is measured with the
    // label's own font.
    prompt->setText(shown_prompt(qs(text), prompt->font()));
    prompt->setStyleSheet(QString("QLabel { color: %1; background: transparent; }").arg(TEXT));
    lay->addWidget(prompt);
    lay->addSpacing(10);
    auto* entry = new QLineEdit(&d);
    entry->setObjectName("entry");
    entry->setFont(F(13));
    entry->setFixedSize(WIDTH, 36);
    entry->setStyleSheet(
        QString("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                " padding: 0 10px; selection-background-color: %4; selection-color: %2; }"
                "QLineEdit:focus { border: 1px solid %5; }")
            .arg(BG, TEXT, EDGE, SEL, PRIMARY));
    entry->setText(qs(value));
    entry->selectAll();
    lay->addWidget(entry);
    lay->addSpacing(16);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    Button* cancel = button(
        &d, "Cancel", [&d] { d.reject(); }, false, false, 90, 34);
    Button* ok = button(
        &d, "OK", [&d] { d.accept(); }, true, false, 90, 34);
    ok->setDefault(true);
    // With auto-default on, Cancel would take over as the default button whenever it had the
    // focus.
    cancel->setAutoDefault(false);
    row->addWidget(cancel);
    row->addSpacing(8);
    row->addWidget(ok);
    lay->addLayout(row);
    QObject::connect(entry, &QLineEdit::returnPressed, &d, &QDialog::accept);
    entry->setFocus();
    if (d.exec() != QDialog::Accepted) return std::nullopt;
    return ss(entry->text());
}

std::string ask_text(const std::string& title, const std::string& text, const std::string& value,
                     QWidget* parent) {
    // A cancel, an empty or blank entry and a standard exception all come back as "", so callers
    // need a single test for "leave it as it was".
    try {
        auto typed = input_box(title, text, value, parent);
        return typed ? trim(*typed) : "";
    } catch (const std::exception&) {
        return "";
    }
}

std::string name_prompt(const std::string& current, const std::string& who) {
    // The id "me" gets its own wording and ignores the current name; with any other id, a current
    // name of "Anna" gives "Who is Anna?".
    if (who == "me") return "Your name in this meeting";
    return "Who is " + current + "?";
}

std::string ask_name(QWidget* parent, const std::string& current, const std::string& who) {
    return ask_text("Rename speaker", name_prompt(current, who), current, parent);
}

}  // namespace ambrel::meetings
