// Small helpers shared by the view kit's files (not for the windows that use the kit).
#pragma once

#include <QPainter>
#include <QString>
#include <string>

namespace ambrel::meetings {

// The slim scroll bar of the kit's boxes.
QString scrollbar_style();
// The pixel ratio marks are rendered at: the screen's, rounded up, at least 1.
int device_ratio();
// Draws an icon's shape over a square of w pixels at the painter's origin.
void paint_icon(QPainter& p, const std::string& kind, const QColor& colour, double w);
// The letter font of the circles at a pixel size.
QFont letter_font(int pixel_size);
// The text with a zero-width break chance inside every run of `run` characters without a space, so a
// label can wrap a long word instead of overflowing.
QString breakable(const QString& text, int run = 24);

}  // namespace ambrel::meetings
