#include "bar/imaging.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ambrel {

QColor colour(const std::string& hex, int alpha) {
    QColor c(QString::fromStdString(hex));
    c.setAlpha(alpha);
    return c;
}

namespace {

constexpr double PI = 3.14159265358979323846;

double sinc(double x) {
    if (x == 0) return 1.0;
    x *= PI;
    return std::sin(x) / x;
}

double lanczos3(double x) {
    return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

struct Taps {
    int first = 0;
    std::vector<float> weights;
};

// Weights of each output sample over the input, widened by the reduction factor.
std::vector<Taps> make_taps(int in, int out) {
    std::vector<Taps> taps(static_cast<std::size_t>(out));
    double scale = double(in) / out;
    double support = 3.0 * std::max(1.0, scale);
    double stretch = std::max(1.0, scale);
    for (int o = 0; o < out; ++o) {
        double centre = (o + 0.5) * scale;
        int lo = std::max(0, int(std::floor(centre - support)));
        int hi = std::min(in - 1, int(std::ceil(centre + support)));
        Taps& t = taps[std::size_t(o)];
        t.first = lo;
        double sum = 0;
        for (int i = lo; i <= hi; ++i) {
            double w = lanczos3((i + 0.5 - centre) / stretch);
            t.weights.push_back(float(w));
            sum += w;
        }
        if (sum != 0)
            for (auto& w : t.weights) w = float(w / sum);
    }
    return taps;
}

// Four float channels per pixel, premultiplied.
std::vector<float> to_floats(const QImage& img) {
    std::vector<float> f(std::size_t(img.width()) * std::size_t(img.height()) * 4);
    for (int y = 0; y < img.height(); ++y) {
        auto line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            std::size_t k = (std::size_t(y) * std::size_t(img.width()) + std::size_t(x)) * 4;
            f[k] = float(qAlpha(line[x]));
            f[k + 1] = float(qRed(line[x]));
            f[k + 2] = float(qGreen(line[x]));
            f[k + 3] = float(qBlue(line[x]));
        }
    }
    return f;
}

QImage from_floats(const std::vector<float>& f, int w, int h) {
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    auto byte = [](float v) { return int(std::clamp(std::lround(v), 0L, 255L)); };
    for (int y = 0; y < h; ++y) {
        auto line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            std::size_t k = (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4;
            int a = byte(f[k]);
            // Ringing may push a colour above its alpha; premultiplied pixels must not.
            line[x] = qRgba(std::min(a, byte(f[k + 1])), std::min(a, byte(f[k + 2])),
                            std::min(a, byte(f[k + 3])), a);
        }
    }
    return out;
}

}  // namespace

QImage lanczos_scale(const QImage& src_in, int w, int h) {
    QImage src = src_in.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int sw = src.width(), sh = src.height();
    if (sw == w && sh == h) return src;
    auto in = to_floats(src);
    auto tx = make_taps(sw, w);
    std::vector<float> mid(std::size_t(w) * std::size_t(sh) * 4, 0.f);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < w; ++x) {
            const Taps& t = tx[std::size_t(x)];
            float acc[4] = {0, 0, 0, 0};
            for (std::size_t i = 0; i < t.weights.size(); ++i) {
                std::size_t k = (std::size_t(y) * std::size_t(sw) + std::size_t(t.first) + i) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += in[k + std::size_t(c)] * t.weights[i];
            }
            std::size_t o = (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4;
            for (int c = 0; c < 4; ++c) mid[o + std::size_t(c)] = acc[c];
        }
    auto ty = make_taps(sh, h);
    std::vector<float> out(std::size_t(w) * std::size_t(h) * 4, 0.f);
    for (int y = 0; y < h; ++y) {
        const Taps& t = ty[std::size_t(y)];
        for (int x = 0; x < w; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (std::size_t i = 0; i < t.weights.size(); ++i) {
                std::size_t k = ((std::size_t(t.first) + i) * std::size_t(w) + std::size_t(x)) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += mid[k + std::size_t(c)] * t.weights[i];
            }
            std::size_t o = (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4;
            for (int c = 0; c < 4; ++c) out[o + std::size_t(c)] = acc[c];
        }
    }
    return from_floats(out, w, h);
}

namespace {

// Three box blurs in a row come within a few percent of a Gaussian, at a cost that does not grow with
// the radius.
std::vector<int> box_sizes(double sigma) {
    const int n = 3;
    double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int wl = int(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    int wu = wl + 2;
    int m = int(std::lround((12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4.0 * wl - 4)));
    std::vector<int> sizes;
    for (int i = 0; i < n; ++i) sizes.push_back(i < m ? wl : wu);
    return sizes;
}

// One box pass over channel `c` along rows (across) or columns; transparent beyond the edges.
void box_pass(const std::vector<float>& from, std::vector<float>& to, int w, int h, int c, int half,
              bool across) {
    int lines = across ? h : w, len = across ? w : h;
    float scale = 1.0f / float(2 * half + 1);
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) {
            int x = across ? i : l, y = across ? l : i;
            return (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4 + std::size_t(c);
        };
        double sum = 0;
        for (int i = 0; i <= std::min(half, len - 1); ++i) sum += from[at(i)];
        for (int i = 0; i < len; ++i) {
            to[at(i)] = float(sum) * scale;
            int add = i + half + 1, drop = i - half;
            if (add < len) sum += from[at(add)];
            if (drop >= 0) sum -= from[at(drop)];
        }
    }
}

}  // namespace

QImage gaussian_blur(const QImage& src_in, double radius) {
    QImage src = src_in.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int w = src.width(), h = src.height();
    auto a = to_floats(src);
    std::vector<float> b(a.size(), 0.f);
    // A shadow is black: its colour channels stay zero and need no work.
    bool colour_used = false;
    for (std::size_t k = 0; k < a.size() && !colour_used; k += 4)
        colour_used = a[k + 1] != 0 || a[k + 2] != 0 || a[k + 3] != 0;
    for (int c = 0; c < (colour_used ? 4 : 1); ++c)
        for (int size : box_sizes(radius)) {
            box_pass(a, b, w, h, c, (size - 1) / 2, true);
            box_pass(b, a, w, h, c, (size - 1) / 2, false);
        }
    return from_floats(a, w, h);
}

QImage blend(const QImage& a_in, const QImage& b_in, double weight) {
    QImage a = a_in.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage b = b_in.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out(a.size(), QImage::Format_ARGB32_Premultiplied);
    double wa = 1.0 - weight;
    for (int y = 0; y < a.height(); ++y) {
        auto la = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        auto lb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        auto lo = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            auto mix = [&](int p, int q) { return int(std::lround(p * wa + q * weight)); };
            lo[x] = qRgba(mix(qRed(la[x]), qRed(lb[x])), mix(qGreen(la[x]), qGreen(lb[x])),
                          mix(qBlue(la[x]), qBlue(lb[x])), mix(qAlpha(la[x]), qAlpha(lb[x])));
        }
    }
    return out;
}

}  // namespace ambrel
