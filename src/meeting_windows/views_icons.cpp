// The kit's vector icons and circular marks, drawn at S times their size and reduced with a Lanczos
// filter, so the program carries no picture files.
#include <QGuiApplication>
#include <QPainterPath>
#include <QPixmapCache>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "bar/imaging.h"
#include "meeting_windows/meeting_views.h"
#include "meeting_windows/views_tools.h"

namespace ambrel::meetings {

namespace {

// Paints icons and round marks as vector shapes on an oversized transparent canvas and shrinks
// them to the wanted size. A Pen carries a painter, a side length in canvas pixels and a colour;
// shapes are given in fractions of that side, with y downwards. drawings() maps a kind to a
// function on a Pen, paint_icon looks it up, and draw_icon and advisor_mark supply the canvas.
// icon keeps its result in QPixmapCache, while the other marks are painted anew at each call.
struct Pen {
    QPainter& p;
    double w;
    QColor c;

    double stroke_w() const { return std::max(4.0, 0.095 * w); }
    QPointF at(double x, double y) const { return {x * w, y * w}; }
    QRectF box(double l, double t, double r, double b) const { return QRectF(at(l, t), at(r, b)); }
    // Drops the brush as well, so a shape that is both stroked and filled has to set its brush
    // after this call, as play and video do.
    void pen(double width) {
        QPen pn(c, width);
        pn.setCapStyle(Qt::RoundCap);
        pn.setJoinStyle(Qt::RoundJoin);
        p.setPen(pn);
        p.setBrush(Qt::NoBrush);
    }
    void line(std::initializer_list<QPointF> pts) {
        pen(stroke_w());
        p.drawPolyline(QPolygonF(pts));
    }
    void outline(const QRectF& r, double radius) {
        pen(stroke_w());
        // QPainter centres a stroke on its path; moving the path in by half a stroke keeps the
        // outer edge of the line on r.
        double h = stroke_w() / 2;
        p.drawRoundedRect(r.adjusted(h, h, -h, -h), radius * w, radius * w);
    }
    void fill_rounded(const QRectF& r, double radius) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(r, radius * w, radius * w);
    }
    void dot(double x, double y, double r) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(at(x, y), r * w, r * w);
    }
    // Erases to full transparency, so it would also take out whatever was painted beneath the
    // icon. The old mode is put back, or the strokes drawn next would erase too.
    void clear(const QPainterPath& path) {
        auto mode = p.compositionMode();
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillPath(path, Qt::transparent);
        p.setCompositionMode(mode);
    }
    // A four-pointed star whose tips are joined by curves bent in towards the middle.
    void star(double cx, double cy, double r) {
        QPointF c0 = at(cx, cy);
        double R = r * w;
        QPointF tips[4] = {c0 + QPointF(0, -R), c0 + QPointF(R, 0), c0 + QPointF(0, R), c0 + QPointF(-R, 0)};
        QPainterPath path(tips[0]);
        for (int i = 0; i < 4; ++i) {
            QPointF a = tips[i], b = tips[(i + 1) % 4];
            QPointF mid = (a + b) / 2;
            // With the centre at 0 and R = 100, the top and right tips have their middle at (50,
            // -50), so the control point is (10, -10) and the curve passes through (30, -30). The
            // fourth curve ends on tips[0] and closes the shape.
            path.quadTo(c0 + (mid - c0) * 0.2, b);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(path);
    }
    void mic() {
        outline(box(0.36, 0.08, 0.64, 0.6), 0.14);
        pen(stroke_w());
        double h = stroke_w() / 2;
        QRectF u = box(0.22, 0.26, 0.78, 0.74).adjusted(h, h, -h, -h);
        // Angles are in sixteenths of a degree and run anticlockwise from three o'clock, so this
        // goes from the left end through the bottom to the right. Its lowest point, 0.74, is where
        // the stem starts.
        p.drawArc(u, 180 * 16, 180 * 16);
        line({at(0.5, 0.74), at(0.5, 0.9)});
        line({at(0.34, 0.9), at(0.66, 0.9)});
    }
};

using Drawing = std::function<void(Pen&)>;

const std::map<std::string, Drawing>& drawings() {
    static const std::map<std::string, Drawing> d{
        {"grip",
         [](Pen& k) {
             for (double x : {0.36, 0.64})
                 for (double y : {0.24, 0.5, 0.76}) k.dot(x, y, 0.075);
         }},
        {"sparkle",
         [](Pen& k) {
             k.star(0.42, 0.57, 0.38);
             k.star(0.8, 0.2, 0.16);
         }},
        {"lock",
         [](Pen& k) {
             k.fill_rounded(k.box(0.2, 0.44, 0.8, 0.9), 0.1);
             k.pen(k.stroke_w());
             double h = k.stroke_w() / 2;
             QRectF arc = k.box(0.32, 0.1, 0.68, 0.5).adjusted(h, h, -h, -h);
             QPainterPath path(k.at(0.32, 0.44) + QPointF(h, 0));
             path.lineTo(QPointF(arc.left(), arc.center().y()));
             // Starts at the left end, where the line before it stopped, and the negative sweep
             // goes clockwise over the top; a positive one would hang the arc downwards.
             path.arcTo(arc, 180, -180);
             path.lineTo(k.at(0.68, 0.44) - QPointF(h, 0));
             k.p.drawPath(path);
         }},
        {"copy",
         [](Pen& k) {
             k.outline(k.box(0.1, 0.1, 0.64, 0.64), 0.12);
             QPainterPath cut;
             double m = k.stroke_w() * 1.2;
             cut.addRoundedRect(k.box(0.36, 0.36, 0.9, 0.9).adjusted(-m, -m, m, m), 0.16 * k.w, 0.16 * k.w);
             // Removes the part of the back sheet under the front one plus a margin of 1.2
             // strokes, which leaves a gap between the outlines. It has to come before the front
             // sheet is drawn, or it would erase that as well.
             k.clear(cut);
             k.outline(k.box(0.36, 0.36, 0.9, 0.9), 0.12);
         }},
        {"check",
         [](Pen& k) {
             k.line({k.at(0.2, 0.53), k.at(0.42, 0.74), k.at(0.82, 0.28)});
         }},
        {"mic", [](Pen& k) { k.mic(); }},
        {"mic_off",
         [](Pen& k) {
             k.mic();
             QPainterPath band;
             band.moveTo(k.at(0.12, 0.1));
             band.lineTo(k.at(0.88, 0.9));
             QPainterPathStroker wide;
             // The erased band is three strokes wide and the slash takes its middle one, so a gap
             // of one stroke stays on either side.
             wide.setWidth(k.stroke_w() * 3);
             wide.setCapStyle(Qt::RoundCap);
             k.clear(wide.createStroke(band));
             k.line({k.at(0.14, 0.12), k.at(0.86, 0.88)});
         }},
        {"chevron",
         [](Pen& k) {
             k.line({k.at(0.26, 0.38), k.at(0.5, 0.62), k.at(0.74, 0.38)});
         }},
        {"layout",
         [](Pen& k) {
             k.outline(k.box(0.1, 0.16, 0.9, 0.84), 0.12);
             k.line({k.at(0.47, 0.18), k.at(0.47, 0.82)});
             k.line({k.at(0.47, 0.5), k.at(0.88, 0.5)});
         }},
        {"pause",
         [](Pen& k) {
             k.fill_rounded(k.box(0.26, 0.18, 0.42, 0.82), 0.06);
             k.fill_rounded(k.box(0.58, 0.18, 0.74, 0.82), 0.06);
         }},
        {"play",
         [](Pen& k) {
             QPolygonF tri({k.at(0.3, 0.2), k.at(0.8, 0.5), k.at(0.3, 0.8)});
             k.pen(k.stroke_w());
             k.p.setBrush(k.c);
             k.p.drawPolygon(tri);
         }},
        {"video",
         [](Pen& k) {
             k.outline(k.box(0.06, 0.24, 0.66, 0.76), 0.12);
             QPolygonF lens({k.at(0.68, 0.44), k.at(0.92, 0.3), k.at(0.92, 0.7), k.at(0.68, 0.56)});
             k.pen(k.stroke_w());
             k.p.setBrush(k.c);
             k.p.drawPolygon(lens);
         }},
        {"arrow_up",
         [](Pen& k) {
             k.line({k.at(0.5, 0.84), k.at(0.5, 0.18)});
             k.line({k.at(0.24, 0.43), k.at(0.5, 0.17), k.at(0.76, 0.43)});
         }},
        {"box", [](Pen& k) { k.outline(k.box(0.14, 0.14, 0.86, 0.86), 0.2); }},
    };
    return d;
}

QImage blank(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

QPixmap with_ratio(const QImage& img, int ratio) {
    QPixmap pm = QPixmap::fromImage(img);
    pm.setDevicePixelRatio(ratio);
    return pm;
}

// A letter (or two) centred on a point by its drawn outline, not by the font's line box.
void centred_letter(QPainter& p, const std::string& letter, const QColor& ink, QPointF centre, double size) {
    QPainterPath path;
    path.addText(0, 0, letter_font(std::max(1, int(std::lround(size)))), qs(letter));
    QRectF r = path.boundingRect();
    path.translate(centre - r.center());
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(path);
}

// Counts UTF-16 units, not bytes, so an accented letter stored as two UTF-8 bytes is still one and
// keeps the larger size in the circles.
int letters(const std::string& s) {
    return int(qs(s).size());
}

}  // namespace

const std::vector<std::string>& ICON_KINDS() {
    // Holds the same names as the keys of drawings(); a new icon goes into both, as paint_icon
    // draws nothing for a kind it can't find.
    static const std::vector<std::string> k = {"grip", "sparkle", "lock",     "copy",   "check",
                                               "mic",  "mic_off", "chevron",  "layout", "pause",
                                               "play", "video",   "arrow_up", "box"};
    return k;
}

int device_ratio() {
    double r = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // The 0.01 keeps a tiny excess from costing a whole step: 2.005 stays 2, while 1.25 becomes 2.
    // Before the application object exists the ratio counts as 1.
    return std::max(1, int(std::ceil(r - 0.01)));
}

QFont letter_font(int pixel_size) {
    QFont f = F(13, Weight::bold);
    f.setPixelSize(pixel_size);
    return f;
}

void paint_icon(QPainter& p, const std::string& kind, const QColor& colour, double w) {
    auto it = drawings().find(kind);
    if (it == drawings().end()) return;
    Pen k{p, w, colour};
    it->second(k);
}

QImage draw_icon(const std::string& kind, const std::string& color, int px) {
    px = std::max(1, px);
    QImage big = blank(px * S, px * S);
    {
        // The painter lives in its own block so that it has finished with the canvas before
        // lanczos_scale reads it; the marks below do the same.
        QPainter p(&big);
        p.setRenderHint(QPainter::Antialiasing);
        paint_icon(p, kind, colour(color), px * S);
    }
    return lanczos_scale(big, px, px);
}

// Made at twice the logical size whatever the screen's ratio. The key holds every input that
// changes the picture; a new parameter has to join it, or calls that differ only there would share
// one pixmap.
QPixmap icon(const std::string& kind, const std::string& color, int size) {
    // Qt's own cache: its pixmaps go before the application does, unlike a static map's.
    QString key = QString("ambrel-icon|%1|%2|%3").arg(qs(kind), qs(color)).arg(size);
    QPixmap pm;
    if (QPixmapCache::find(key, &pm)) return pm;
    pm = with_ratio(draw_icon(kind, color, size * 2), 2);
    QPixmapCache::insert(key, pm);
    return pm;
}

QPixmap level_icon(int n, int size) {
    int px = size * 2;
    QImage big = blank(px * S, px * S);
    {
        QPainter p(&big);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        double w = px * S;
        const double heights[3] = {0.34, 0.6, 0.86};
        // For w = 100 the bars are 20 wide with gaps of 12, together 84, so they start at 8, 40
        // and 72 and stand on 93; the tallest reaches up to 7.
        double bar = 0.2 * w, gap = 0.12 * w, left = (w - 3 * bar - 2 * gap) / 2, base = 0.93 * w;
        for (int i = 0; i < 3; ++i) {
            p.setBrush(colour(i < n ? GREEN : EDGE));
            double h = heights[i] * w;
            p.drawRoundedRect(QRectF(left + i * (bar + gap), base - h, bar, h), bar / 2, bar / 2);
        }
    }
    return with_ratio(lanczos_scale(big, px, px), 2);
}

QPixmap circle(const std::string& letter, const std::string& fill, const std::string& ink, int px, int gap) {
    px = std::max(1, px);
    int r = device_ratio();
    int big_px = px * r * 4;
    QImage big = blank(big_px, big_px);
    {
        QPainter p(&big);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour(fill));
        p.drawEllipse(QRectF(0, 0, big_px, big_px));
        double share = letters(letter) >= 2 ? 0.38 : 0.46;
        centred_letter(p, letter, colour(ink), QPointF(big_px / 2.0, big_px / 2.0), big_px * share);
    }
    QImage small = lanczos_scale(big, px * r, px * r);
    if (gap <= 0) return with_ratio(small, r);
    // The gap is added on the right as empty pixels. With px 32, gap 6 and ratio 2 the 256-pixel
    // canvas shrinks to 64, and the result is 76 by 64, shown as 38 by 32.
    QImage out = blank((px + gap) * r, px * r);
    QPainter p(&out);
    p.drawImage(0, 0, small);
    p.end();
    return with_ratio(out, r);
}

QPixmap advisor_mark(int px, int gap) {
    px = std::max(1, px);
    int r = device_ratio();
    int big_px = px * r * 4;
    QImage big = blank((px + std::max(0, gap)) * r * 4, big_px);
    {
        QPainter p(&big);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour(VIOLET_SOFT));
        p.drawEllipse(QRectF(0, 0, big_px, big_px));
        // The star takes 56% of the circle but at least 8 logical pixels: a circle of 12 gets 8,
        // not 6.72. One logical pixel is r * 4 canvas pixels.
        double star = std::max(8.0 * r * 4, 0.56 * big_px);
        p.translate((big_px - star) / 2, (big_px - star) / 2);
        paint_icon(p, "sparkle", colour(PRIMARY), star);
    }
    return with_ratio(lanczos_scale(big, (px + std::max(0, gap)) * r, px * r), r);
}

QPixmap stack_image(const std::vector<Person>& people, int px, int step, int ring, int scale) {
    int r = device_ratio();
    // An empty list gives one transparent logical pixel, so the caller still gets a pixmap that
    // isn't null.
    if (people.empty()) return with_ratio(blank(r, r), r);
    int n = int(people.size());
    // Each further person adds only step: three at px 24 and step 16 need 24 + 32 = 56.
    int w = px + step * (n - 1);
    double k = double(scale) * r;
    QImage big = blank(int(w * k), int(px * k));
    {
        QPainter p(&big);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < n; ++i) {
            const Person& who = people[std::size_t(i)];
            QRectF outer(i * step * k, 0, px * k, px * k);
            // The white disc is the ring: each later person is painted over the one before, and
            // this rim separates their circles.
            p.setBrush(Qt::white);
            p.drawEllipse(outer);
            QRectF inner = outer.adjusted(ring * k, ring * k, -ring * k, -ring * k);
            p.setBrush(colour(who.fill));
            p.drawEllipse(inner);
            double share = letters(who.letter) >= 2 ? 0.36 : 0.44;
            centred_letter(p, who.letter, colour(who.ink), inner.center(), inner.width() * share);
        }
    }
    return with_ratio(lanczos_scale(big, w * r, px * r), r);
}

}  // namespace ambrel::meetings
