// Drawing the bar's pictures: the glyphs and one whole picture at the drawing scale.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <string>
#include <vector>

#include "bar/look.h"

namespace ambrel {

// The microphone glyph and the history (note) glyph, sizes times `scale`, centred on (cx, cy).
void mic_icon(QPainter& p, double cx, double cy, double scale, const QColor& colour);
void note_icon(QPainter& p, double cx, double cy, double scale, const QColor& colour);

// The tray's picture: 64 x 64, transparent, an accent disc from (4, 4) to (60, 60) with the white microphone.
QImage tray_image(const std::string& accent);

// "Segoe UI" where it is installed, else a close sans-serif.
QString ui_family();

struct BarFonts {
    QFont big;    // bold, 26 canvas pixels
    QFont small;  // 22 canvas pixels
};
BarFonts bar_fonts();

// The shapes only, in the shadow colour, moved down; not yet blurred.
QImage draw_shadow_shapes(const Look& look, const BarFonts& fonts);
// The look on a transparent canvas of (IW x IH) x SCALE.
QImage draw_canvas(const Look& look, const std::vector<double>& levels, bool hands_free,
                   const BarFonts& fonts);
// The blurred shadow under the canvas, reduced to IW x IH times the screen's pixel ratio (the result carries
// that ratio, so it paints at IW x IH on the widget and stays sharp on a scaled screen).
QImage finish_picture(const QImage& canvas, const QImage& blurred_shadow, double pixel_ratio = 1.0);
QImage blur_shadow(const QImage& shapes);

}  // namespace ambrel
