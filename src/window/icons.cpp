#include "window/icons.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>

#include "bar/imaging.h"
#include "core/settings.h"
#include "window/style.h"

namespace ambrel::ui {

namespace {

constexpr int OVERSAMPLE = 4;
constexpr double STROKE = int(1.7 * 4);  // 6 pixels on the large canvas

QImage blank(int w) {
    QImage img(w, w, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

struct Pen {
    QPainter& p;
    double w;
    QColor c;

    QPointF at(double x, double y) const { return {x * w, y * w}; }
    QRectF box(double l, double t, double r, double b) const { return QRectF(at(l, t), at(r, b)); }
    // Outlines stay inside their box, as a filled shape's would.
    QRectF inset(const QRectF& r, double width = STROKE) const {
        return r.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    }
    void stroke(double width = STROKE) {
        QPen pen(c, width);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
    }
    void line(std::initializer_list<QPointF> pts, double width = STROKE) {
        stroke(width);
        QPolygonF poly(pts);
        p.drawPolyline(poly);
    }
    void ellipse(const QRectF& r) {
        stroke();
        p.drawEllipse(inset(r));
    }
    void rounded(const QRectF& r, double radius, const QColor* fill = nullptr) {
        stroke();
        if (fill) p.setBrush(*fill);
        p.drawRoundedRect(inset(r), radius, radius);
    }
    // Degrees clockwise from 3 o'clock, as the drawing's description gives them.
    void arc(const QRectF& r, double from, double to) {
        stroke();
        p.drawArc(inset(r), int(std::lround(-from * 16)), int(std::lround(-(to - from) * 16)));
    }
    void dot(QPointF centre, double radius, const QColor& fill) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(centre, radius, radius);
    }
};

using Drawing = std::function<void(Pen&)>;

const std::map<std::string, Drawing>& drawings() {
    static const std::map<std::string, Drawing> d{
        {"home",
         [](Pen& k) {
             k.stroke();
             QPolygonF poly({k.at(0.5, 0.13), k.at(0.9, 0.48), k.at(0.78, 0.48), k.at(0.78, 0.87),
                             k.at(0.22, 0.87), k.at(0.22, 0.48), k.at(0.1, 0.48)});
             k.p.drawPolygon(poly);
             k.p.drawRect(k.box(0.42, 0.6, 0.58, 0.87));
         }},
        {"history",
         [](Pen& k) {
             k.ellipse(k.box(0.12, 0.12, 0.88, 0.88));
             k.line({k.at(0.5, 0.28), k.at(0.5, 0.52), k.at(0.68, 0.62)});
         }},
        {"book",
         [](Pen& k) {
             // An open book: two pages curving up from the spine.
             k.stroke();
             for (double side : {-1.0, 1.0}) {
                 auto x = [side](double off) { return 0.5 + side * off; };
                 QPainterPath page(k.at(0.5, 0.3));
                 page.quadTo(k.at(x(0.2), 0.17), k.at(x(0.4), 0.22));
                 page.lineTo(k.at(x(0.4), 0.78));
                 page.quadTo(k.at(x(0.2), 0.73), k.at(0.5, 0.84));
                 page.closeSubpath();
                 k.p.drawPath(page);
             }
         }},
        {"rules",
         [](Pen& k) {
             for (double y : {0.25, 0.5, 0.75}) {
                 k.dot(QPointF(0.12 * k.w + 10, y * k.w), 10, k.c);
                 k.line({k.at(0.32, y), k.at(0.88, y)});
             }
         }},
        {"users",
         [](Pen& k) {
             k.ellipse(k.box(0.2, 0.14, 0.5, 0.44));
             k.arc(k.box(0.06, 0.5, 0.64, 1.06), 180, 360);
             k.ellipse(k.box(0.56, 0.22, 0.8, 0.46));
             k.arc(k.box(0.5, 0.54, 0.96, 1.0), 200, 340);
         }},
        {"settings",
         [](Pen& k) {
             // A gear: eight teeth round a ring; it reads as settings even at sidebar size.
             QPointF c = k.at(0.5, 0.5);
             QPen tooth(k.c, 0.13 * k.w);
             tooth.setCapStyle(Qt::FlatCap);
             k.p.setPen(tooth);
             for (int t = 0; t < 8; ++t) {
                 double a = t * M_PI / 4 + M_PI / 8;
                 QPointF dir(std::cos(a), std::sin(a));
                 k.p.drawLine(c + dir * (0.27 * k.w), c + dir * (0.42 * k.w));
             }
             k.ellipse(k.box(0.22, 0.22, 0.78, 0.78));
             k.ellipse(k.box(0.4, 0.4, 0.6, 0.6));
         }},
        {"mic",
         [](Pen& k) {
             k.p.setPen(Qt::NoPen);
             k.p.setBrush(k.c);
             QRectF body = k.box(0.38, 0.12, 0.62, 0.58);
             double r = std::min(
                 24.0, std::min(body.width(), body.height()) / 2);  // a radius past half is a capsule
             k.p.drawRoundedRect(body, r, r);
             k.arc(k.box(0.24, 0.3, 0.76, 0.72), 0, 180);
             k.line({k.at(0.5, 0.72), k.at(0.5, 0.86)});
             k.line({k.at(0.36, 0.86), k.at(0.64, 0.86)});
         }},
        {"copy",
         [](Pen& k) {
             const QColor main(BG_MAIN);
             k.rounded(k.box(0.3, 0.3, 0.85, 0.85), 8);
             k.rounded(k.box(0.15, 0.15, 0.7, 0.7), 8, &main);
         }},
        {"search",
         [](Pen& k) {
             k.ellipse(k.box(0.15, 0.15, 0.65, 0.65));
             k.line({k.at(0.58, 0.58), k.at(0.85, 0.85)});
         }},
        {"x",
         [](Pen& k) {
             k.line({k.at(0.25, 0.25), k.at(0.75, 0.75)});
             k.line({k.at(0.75, 0.25), k.at(0.25, 0.75)});
         }},
        {"folder",
         [](Pen& k) {
             k.rounded(k.box(0.1, 0.28, 0.9, 0.82), 8);
             k.line({k.at(0.1, 0.28), k.at(0.38, 0.28), k.at(0.46, 0.18), k.at(0.1, 0.18)});
         }},
    };
    return d;
}

void put16(std::string& out, unsigned v) {
    out.push_back(char(v & 0xff));
    out.push_back(char((v >> 8) & 0xff));
}
void put32(std::string& out, unsigned v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

std::string png_bytes(const QImage& img) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    if (!img.save(&buf, "PNG")) throw std::runtime_error("could not encode a PNG picture");
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// A 32-bit bottom-up bitmap with its AND mask, as an icon entry holds it.
std::string bmp_bytes(const QImage& src) {
    QImage img = src.convertToFormat(QImage::Format_ARGB32);
    int w = img.width(), h = img.height();
    std::string out;
    put32(out, 40);
    put32(out, unsigned(w));
    put32(out, unsigned(h * 2));  // colour rows and mask rows together
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);  // no compression
    int mask_stride = ((w + 31) / 32) * 4;
    put32(out, unsigned(w * h * 4 + mask_stride * h));
    for (int i = 0; i < 4; ++i) put32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        auto line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            out.push_back(char(qBlue(line[x])));
            out.push_back(char(qGreen(line[x])));
            out.push_back(char(qRed(line[x])));
            out.push_back(char(qAlpha(line[x])));
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        auto line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        std::string row(std::size_t(mask_stride), '\0');
        for (int x = 0; x < w; ++x)
            if (qAlpha(line[x]) == 0)
                row[std::size_t(x / 8)] = char(row[std::size_t(x / 8)] | (0x80 >> (x % 8)));
        out += row;
    }
    return out;
}

}  // namespace

QImage icon_image(const std::string& kind, const std::string& colour_hex, int size) {
    int w = OVERSAMPLE * size;
    QImage big = blank(w);
    auto it = drawings().find(kind);
    if (it != drawings().end()) {
        QPainter p(&big);
        p.setRenderHint(QPainter::Antialiasing);
        Pen pen{p, double(w), QColor(QString::fromStdString(colour_hex))};
        it->second(pen);
    }
    return lanczos_scale(big, size, size);
}

QPixmap icon(const std::string& kind, const std::string& colour, int size) {
    return QPixmap::fromImage(icon_image(kind, colour, size));
}

QImage logo_image(const std::string& accent, int size) {
    int w = OVERSAMPLE * size;
    QImage big = blank(w);
    {
        QPainter p(&big);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour(accent));
        double r = std::floor(w / 4.0);
        p.drawRoundedRect(QRectF(0, 0, w, w), r, r);
        double c = w / 2.0;
        double s = 4.0 * size / 34 * 1.05;
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(QPointF(c - 5 * s, c - 11 * s), QPointF(c + 5 * s, c + 3 * s)), 5 * s,
                          5 * s);
        QPen pen(Qt::white, double(int(2 * s)));
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(QPointF(c - 9 * s, c - 6 * s), QPointF(c + 9 * s, c + 8 * s)), 0, -180 * 16);
        p.drawLine(QPointF(c, c + 8 * s), QPointF(c, c + 12 * s));
        p.drawLine(QPointF(c - 5 * s, c + 12 * s), QPointF(c + 5 * s, c + 12 * s));
    }
    return lanczos_scale(big, size, size);
}

std::string encode_ico(const std::vector<QImage>& pictures) {
    std::vector<std::string> blobs;
    for (const QImage& img : pictures) {
        if (img.width() != img.height() || img.width() < 1 || img.width() > 256)
            throw std::runtime_error("an icon picture must be square and at most 256 pixels");
        blobs.push_back(img.width() >= 64 ? png_bytes(img) : bmp_bytes(img));
    }
    std::string out;
    put16(out, 0);
    put16(out, 1);  // an icon, not a cursor
    put16(out, unsigned(pictures.size()));
    unsigned offset = unsigned(6 + 16 * pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        int w = pictures[i].width();
        out.push_back(char(w == 256 ? 0 : w));  // 0 means 256
        out.push_back(char(w == 256 ? 0 : w));
        out.push_back(0);  // no palette
        out.push_back(0);
        put16(out, 1);
        put16(out, 32);
        put32(out, unsigned(blobs[i].size()));
        put32(out, offset);
        offset += unsigned(blobs[i].size());
    }
    for (const auto& b : blobs) out += b;
    return out;
}

bool write_ico(const std::filesystem::path& path, const std::string& accent) {
    if (std::filesystem::exists(path)) return false;
    QImage big = logo_image(accent, 256);
    std::vector<QImage> pictures;
    for (int s : ICO_SIZES()) pictures.push_back(s == 256 ? big : lanczos_scale(big, s, s));
    write_file_atomic(path, encode_ico(pictures));
    return true;
}

}  // namespace ambrel::ui
