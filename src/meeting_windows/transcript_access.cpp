#include "meeting_windows/transcript_access.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "meeting_windows/meeting_views.h"

namespace ambrel::meetings {

namespace {

class TranscriptAccess : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit TranscriptAccess(TranscriptView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    TranscriptView* view() const { return static_cast<TranscriptView*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        s.focusable = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return view()->accessible_text();
        return QAccessibleWidget::text(t);
    }

    // Text interface: the whole transcript, no caret and no selection reported.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        QString all = view()->accessible_text();
        if (end < 0 || end > all.size()) end = int(all.size());
        if (start < 0) start = 0;
        if (start >= end) return {};
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(view()->accessible_text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    if (auto* view = dynamic_cast<TranscriptView*>(object))
        return new TranscriptAccess(view);  // Qt's accessibility cache owns its interfaces
    return nullptr;
}

}  // namespace

void install_transcript_access() {
    static const bool once = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)once;
}

}  // namespace ambrel::meetings
