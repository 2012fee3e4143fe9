// The notes as a small document: the About paragraph, headed sections, action items with their
// check box, owner and due date. Notes that do not follow the notes format are shown as they came.
#include <QFontMetrics>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>

#include "core/text.h"
#include "meeting_windows/meeting_views.h"
#include "meeting_windows/views_tools.h"
#include "meetings/meeting_render.h"

namespace ambrel::meetings {

namespace {

// BOX_CLEAR is the gap between check box and text; it is part of the image's width, not a separate
// space.
constexpr int HEAD_ABOVE = 14, HEAD_BELOW = 6, FIRST_ABOVE = 2, BOX_CLEAR = 8;
// Only a key: the image is registered under it in the document and found again by the same name.
constexpr const char* BOX_URL = "ambrel-notes://box";


QTextCharFormat chars(const QFont& font, const char* colour) {
    QTextCharFormat f;
    f.setFont(font);
    f.setForeground(QColor(colour));
    return f;
}

}  // namespace

NotesView::NotesView(QWidget* parent, std::string empty) : QTextEdit(parent), empty_(std::move(empty)) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);  // no caret in a read-only view
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setMinimumHeight(40);
    setViewportMargins(8, 6, 8, 6);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QString("QTextEdit { background: transparent; color: %1; border: none; }").arg(TEXT) +
                  scrollbar_style());
    setAccessibleName("Notes");
    // Shows the placeholder text from the start, before any notes arrive.
    render("");
}

// Rebuilds the whole document on each call, in one of three ways: placeholder, plain text, or
// formatted sections.
void NotesView::render(const std::string& notes) {
    text_ = notes;
    // Read before clear(), which empties the document and so loses the scroll position.
    int keep = verticalScrollBar()->value();
    clear();
    QTextDocument* doc = document();
    QTextCursor c(doc);
    const QFont body = PT(10), head = PT(9, Weight::bold), owner = PT(10, Weight::bold);
    auto sections = parse_notes(notes);

    auto block = [&](int above, int below, int indent) {
        QTextBlockFormat b;
        b.setTopMargin(above);
        b.setBottomMargin(below);
        b.setLeftMargin(indent);
        // Makes a hanging indent: with indent 20 the first line starts at 0 and wrapped lines at
        // 20, under the text rather than the mark.
        b.setTextIndent(-indent);
        b.setLineHeight(100, QTextBlockFormat::ProportionalHeight);
        // An empty document already holds one block, whose length of 1 is just its separator. The
        // first call formats that block; inserting another would leave a blank line on top.
        if (c.block().length() <= 1 && c.block().position() == 0)
            c.setBlockFormat(b);
        else
            c.insertBlock(b);
    };

    if (sections.empty()) {
        block(0, 0, 0);
        c.insertText(qs(empty_), chars(body, MUTED));
    } else if (!notes_have_heading(notes)) {
        // Not in the notes format: every line as it came, nothing dropped.
        block(0, 0, 0);
        c.insertText(qs(trim(notes)), chars(body, BODY));
    } else {
        QFontMetrics fm(body);
        // About 0.62 of the line height, rounded, and at least 10: a height of 20 gives 12.4 and
        // so 12, a height of 14 gives 8.68 and is raised to 10.
        int box_h = std::max(10, int(fm.height() * 0.62 + 0.5));
        // Drawn at twice the device ratio and scaled down by the sizes set on the image format.
        // With box_h 12 and r 2, a 40 by 24 image is shown as 20 by 12.
        int r = device_ratio() * 2;
        QImage box(QSize(box_h + BOX_CLEAR, box_h) * r, QImage::Format_ARGB32_Premultiplied);
        box.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the image is handed to the document.
            QPainter p(&box);
            p.drawImage(0, 0, draw_icon("box", FAINT, box_h * r));
        }
        doc->addResource(QTextDocument::ImageResource, QUrl(BOX_URL), box);
        // Measured on the same string that is inserted before each item, so wrapped lines align
        // with the item's text.
        int bullet_w = fm.horizontalAdvance(QString::fromUtf8("•  "));
        bool first = true;
        for (const auto& [name, items] : sections) {
            // About gets no heading and shows its first item only, so parse_notes must supply at
            // least one.
            if (name == "About") {
                block(first ? 0 : HEAD_ABOVE, 0, 0);
                c.insertText(qs(items.front()), chars(body, MUTED));
                first = false;
                continue;
            }
            // The larger gap separates sections; the first one has nothing above it and gets the
            // small gap.
            block(first ? FIRST_ABOVE : HEAD_ABOVE, HEAD_BELOW, 0);
            c.insertText(qs(name), chars(head, DIM));
            first = false;
            for (const auto& item : items) {
                if (name == "Action items") {
                    block(0, 3, box_h + BOX_CLEAR);
                    QTextImageFormat img;
                    img.setName(BOX_URL);
                    img.setWidth(box_h + BOX_CLEAR);
                    img.setHeight(box_h);
                    img.setVerticalAlignment(QTextCharFormat::AlignMiddle);
                    c.insertImage(img);
                    // The owner is split off first and the due date is then sought in what
                    // remains. A missing owner or date drops its separator too, leaving just the
                    // task.
                    auto [who, rest] = split_owner(item);
                    auto [what, due] = split_due(rest);
                    if (!who.empty()) {
                        c.insertText(qs(who), chars(owner, TEXT));
                        c.insertText(QString::fromUtf8(" — "), chars(body, BODY));
                    }
                    c.insertText(qs(what), chars(body, BODY));
                    if (!due.empty()) c.insertText(QString::fromUtf8(" · ") + qs(due), chars(body, DIM));
                } else {
                    block(0, 3, bullet_w);
                    c.insertText(QString::fromUtf8("•  ") + qs(item), chars(body, BODY));
                }
            }
        }
    }
    // Qt clamps the value to the new range, so shorter notes end up at their bottom.
    verticalScrollBar()->setValue(keep);
}

}  // namespace ambrel::meetings
