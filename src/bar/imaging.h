// Picture helpers shared by the bar and the window: Lanczos reduction, Gaussian blur, crossfades.
#pragma once

#include <QColor>
#include <QImage>
#include <string>

namespace ambrel {

QColor colour(const std::string& hex, int alpha = 255);

// A Lanczos (a = 3) resampling to w x h; the result is premultiplied ARGB.
QImage lanczos_scale(const QImage& src, int w, int h);

// A Gaussian blur of standard deviation `radius` pixels (three box passes), on all four channels.
QImage gaussian_blur(const QImage& src, double radius);

// a x (1 - weight) + b x weight, pixel by pixel (both the same size).
QImage blend(const QImage& a, const QImage& b, double weight);

}  // namespace ambrel
