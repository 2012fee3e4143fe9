// Text the library lays out itself: a row's description and outside text (titles, names, server
// sentences) wrapped to a width, long unbroken runs included, and cut after a number of lines.
#pragma once

#include <QFont>
#include <QLabel>
#include <QString>
#include <string>

#include "core/json.h"

namespace ambrel::meetings {

// The start time as 24-hour "HH:MM", the length and the app, joined by " · "; "  ·  live" while open.
std::string row_description(const Json& summary);

// The text broken into lines of at most `width` pixels in `font` (inside a word when it has to be),
// joined by line breaks; past `max_lines` the last line ends in "…".
QString wrapped(const QString& text, const QFont& font, int width, int max_lines);

// A plain-text label that wraps its text to its own width, at most `max_lines` lines.
class FitLabel : public QLabel {
  public:
    FitLabel(const QString& text, const QFont& font, const char* colour, int max_lines,
             QWidget* parent = nullptr);
    void set_full_text(const QString& text);
    const QString& full_text() const { return full_; }
    void set_colour(const char* colour);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;

  protected:
    void resizeEvent(QResizeEvent* e) override;

  private:
    void rewrap();
    QString full_;
    int max_lines_;
    int laid_ = -1;
};

}  // namespace ambrel::meetings
