/*
 * Builds a row's description from a meeting's JSON and wraps text for labels that do their own
 * line breaking. wrapped() does the breaking for both halves of FitLabel: the size hints count its
 * lines to get a height, and rewrap() puts the same lines into the label. The label keeps the
 * whole text in full_, so each new width is wrapped from the original and never from text that was
 * already cut.
 */
#include "meeting_windows/library_text.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <vector>

#include "core/local_format.h"
#include "core/text.h"
#include "meetings/meeting_render.h"

namespace ambrel::meetings {

namespace {

// A missing key or a value of another type reads as empty text, so an incomplete record loses one
// part of its row instead of throwing.
std::string text_at(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

constexpr int NATURAL_MAX = 800;  // a label never asks for more than this

}  // namespace

std::string row_description(const Json& summary) {
    std::vector<std::string> parts;
    if (auto m = local(text_at(summary, "started"))) parts.push_back(time_text(m->hour, m->minute));
    std::optional<double> secs;
    if (auto it = summary.find("secs"); it != summary.end() && it->is_number()) secs = it->get<double>();
    parts.push_back(length(secs));
    parts.push_back(text_at(summary, "app"));
    std::string out;
    for (auto& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += " \xC2\xB7 ";
        out += p;
    }
    // Only a boolean true under "ended" drops the live mark; a missing or non-boolean value counts
    // as still open.
    auto ended = summary.find("ended");
    if (ended == summary.end() || !ended->is_boolean() || !ended->get<bool>()) out += "  \xC2\xB7  live";
    return out;
}

QString wrapped(const QString& text, const QFont& font, int width, int max_lines) {
    QString flat = text;
    // Each break or tab becomes exactly one space, so the only line breaks in the result are the
    // ones made here and heightForWidth() can count them.
    flat.replace('\n', ' ').replace('\r', ' ').replace('\t', ' ');
    width = std::max(width, 20);
    QTextLayout layout(flat, font);
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    std::vector<std::pair<int, int>> lines;  // (start, length)
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        lines.emplace_back(line.textStart(), line.textLength());
        if (max_lines > 0 && int(lines.size()) > max_lines) break;
    }
    layout.endLayout();
    QStringList out;
    QFontMetrics fm(font);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (max_lines > 0 && int(i) == max_lines - 1 && int(lines.size()) > max_lines) {
            // The last line holds the rest of the text, cut to the width with "…".
            out << fm.elidedText(flat.mid(lines[i].first).trimmed(), Qt::ElideRight, width);
            break;
        }
        out << flat.mid(lines[i].first, lines[i].second).trimmed();
    }
    return out.join('\n');
}

FitLabel::FitLabel(const QString& text, const QFont& font, const char* colour, int max_lines, QWidget* parent)
    : QLabel(parent), full_(text), max_lines_(max_lines) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    set_colour(colour);
    setText(full_);
}

void FitLabel::set_colour(const char* colour) {
    setStyleSheet(QString("color: %1; background: transparent;").arg(colour));
}

void FitLabel::set_full_text(const QString& text) {
    full_ = text;
    // Forgets the last width, since rewrap() would otherwise return early at an unchanged width
    // and leave the new text unwrapped.
    laid_ = -1;
    setText(full_);
    rewrap();
    updateGeometry();
}

QSize FitLabel::minimumSizeHint() const {
    return QSize(40, heightForWidth(std::max(width(), 40)));
}

QSize FitLabel::sizeHint() const {
    QFontMetrics fm(font());
    int natural = std::min(fm.horizontalAdvance(full_) + 4, NATURAL_MAX);
    return QSize(natural, heightForWidth(natural));
}

int FitLabel::heightForWidth(int w) const {
    QString t = wrapped(full_, font(), w, max_lines_);
    int n = int(t.count('\n')) + 1;
    QFontMetrics fm(font());
    return n * fm.lineSpacing() + contentsMargins().top() + contentsMargins().bottom();
}

void FitLabel::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    rewrap();
}

void FitLabel::rewrap() {
    int w = contentsRect().width();
    if (w <= 0 || w == laid_) return;
    // Set before setText(), so a resize that the new text causes at the same width returns at
    // once.
    laid_ = w;
    QString t = wrapped(full_, font(), w, max_lines_);
    if (t != text()) setText(t);
}

}  // namespace ambrel::meetings
