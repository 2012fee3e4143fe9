// The History page's list: day headings, rows (time, place, text) and "Show more". It measures the lines
// in view at once and the rest a chunk at a time while idle, and paints only the lines inside the view,
// so a long history opens and scrolls as quickly as a short one.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QFontMetrics>
#include <QTimer>
#include <memory>
#include <QPainter>
#include <functional>
#include <vector>

#include "window/history_rows.h"

namespace ambrel::ui {

class HistoryList : public QAbstractScrollArea {
  public:
    explicit HistoryList(QWidget* parent = nullptr);

    // `highlight`: the search, marked wherever a row's text holds it ("" for none).
    void set_lines(std::vector<HistoryLine> lines, const QString& highlight = {});
    const std::vector<HistoryLine>& lines() const { return lines_; }

    // The line under a point of the viewport, or -1.
    int line_at(QPoint pos) const;
    // A line's place in viewport coordinates.
    QRect line_rect(int i) const;
    int hovered() const { return hover_; }
    // The hovered row's "more" button (Copy, Delete), in viewport coordinates; empty when none.
    QRect more_button(int i) const;
    // How many lines the last paint drew.
    int painted() const { return painted_; }

    std::function<void(std::size_t item)> on_copy;
    std::function<void(std::size_t item, QPoint global)> on_menu;
    std::function<void()> on_more;

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void scrollContentsBy(int, int) override;

  private:
    void relayout();
    void rebuild_tops();
    void measure_to(std::size_t end);
    void measure_view();
    void measure_more();
    int line_height(std::size_t i, bool exact) const;
    int text_width() const;
    int text_height(const QString& text, int width) const;
    void draw_text(QPainter& p, const QString& text, QPoint at, int width) const;

    std::vector<HistoryLine> lines_;
    QString highlight_;
    std::vector<QString> texts_;  // the lines' texts, converted once
    std::vector<int> top_;        // each line's top in content coordinates; one more for the end
    std::vector<int> height_;     // measured, or guessed from the length below `measured_`
    std::size_t measured_ = 0;    // lines [0, measured_) have their real heights
    QTimer more_;                 // measures the next chunk when the window is idle
    std::unique_ptr<QFontMetrics> text_fm_;
    int day_h_ = 0, more_h_ = 0;
    int laid_width_ = -1;
    int hover_ = -1;
    int painted_ = 0;
    QFont day_font_, small_font_, text_font_, more_font_;
};

}  // namespace ambrel::ui
