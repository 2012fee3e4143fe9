#include "bar/paint.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainterPath>
#include <cmath>

#include "bar/imaging.h"

namespace ambrel {

namespace {

constexpr double SHADOW_DROP = 5.0 * SCALE;
constexpr double SHADOW_BLUR = 9.0;

QRectF rect_of(double l, double t, double r, double b) {
    return QRectF(QPointF(l, t), QPointF(r, b));
}

QRectF scaled(const BarRect& r) {
    return rect_of(r.left * SCALE, r.top * SCALE, r.right * SCALE, r.bottom * SCALE);
}

void rounded(QPainter& p, const QRectF& r, double radius, const QColor& fill) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

QPen line_pen(const QColor& c, double width) {
    QPen pen(c, width);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

QPainter& begin(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    return p;
}

QImage blank_canvas() {
    QImage img(IW * SCALE, IH * SCALE, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

struct StatusText {
    QString text;
    bool big = true;
    Box box;
};

// The status text in the font it fits, and the pill grown to hold it; cut only past the widest pill.
StatusText status_text(const Look& look, const BarFonts& fonts) {
    StatusText st;
    st.text = QString::fromStdString(look.text);
    st.big = use_big_font(QFontMetricsF(fonts.big).horizontalAdvance(st.text), status_box());
    QFontMetricsF fm(st.big ? fonts.big : fonts.small);
    double room = SP_MAX_W * SCALE - STATUS_TEXT_ROOM;
    if (fm.horizontalAdvance(st.text) > room) st.text = fm.elidedText(st.text, Qt::ElideRight, room);
    st.box = status_box(fm.horizontalAdvance(st.text));
    return st;
}

struct HintBox {
    QRectF rect;
    std::vector<QString> lines;
    double line_h = 0;
};

// The hint's pill beside the microphone button: one line of the small font per hint line.
HintBox hint_box(const Look& look, const BarFonts& fonts) {
    HintBox hb;
    QFontMetricsF fm(fonts.small);
    double room = SP_MAX_W * SCALE - 48;
    double tw = 0;
    for (const std::string& line : look.hint) {
        QString q = QString::fromStdString(line);
        if (fm.horizontalAdvance(q) > room) q = fm.elidedText(q, Qt::ElideRight, room);
        tw = std::max(tw, fm.horizontalAdvance(q));
        hb.lines.push_back(q);
    }
    hb.line_h = fm.height();
    double ty = (MIC_RECT.top + MIC_RECT.bottom) / 2.0 * SCALE;
    double half = std::max(17.0 * SCALE, hb.line_h * double(hb.lines.size()) / 2 + 12);
    double x = status_box().x;
    hb.rect = rect_of(x, ty - half, x + tw + 48, ty + half);
    return hb;
}

// The shapes that cast a shadow; `shadow` paints them all in the shadow colour.
void draw_shapes(QPainter& p, const Look& look, const BarFonts& fonts, bool shadow) {
    QColor shade(0, 0, 0, bar_colour::SHADOW_ALPHA);
    auto fill = [&](const std::string& c) { return shadow ? shade : colour(c); };
    if (look.tucked) return;
    if (look.pill) {
        rounded(p, scaled(VP_RECT), VP_W * SCALE / 2.0, fill(bar_colour::PILL));
    } else {
        QRectF line = rect_of(BAR_RECT.left * SCALE, BAR_RECT.top * SCALE, (BAR_RECT.left + BAR_W) * SCALE,
                              BAR_RECT.bottom * SCALE);
        rounded(p, line, BAR_W * SCALE / 2.0, fill(bar_colour::IDLE_RIM));
        if (!shadow) {
            // A light rim around a dark handle with a grip: a control on any background.
            QRectF inner = line.adjusted(3, 3, -3, -3);
            rounded(p, inner, inner.width() / 2, colour(bar_colour::IDLE_LINE));
            double cx = inner.center().x(), cy = inner.center().y();
            for (int d : {-12, 0, 12}) {
                p.setBrush(colour(bar_colour::IDLE_GRIP));
                p.drawEllipse(QPointF(cx, cy + d), 2.5, 2.5);
            }
        }
    }
    if (!look.status_fill.empty()) {
        Box box = look.levels ? status_box() : status_text(look, fonts).box;
        rounded(p, QRectF(box.x, box.y, box.w, box.h), box.h / 2, fill(look.status_fill));
    } else if (!look.hint.empty()) {
        HintBox hb = hint_box(look, fonts);
        rounded(p, hb.rect, std::min(17.0 * SCALE, hb.rect.height() / 2), fill(bar_colour::PILL));
    }
}

void draw_text_at(QPainter& p, const QFont& font, double x, double top, const QString& text,
                  const QColor& ink = Qt::white) {
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QPointF(x, top + QFontMetricsF(font).ascent()), text);
}

void draw_lock(QPainter& p, double lx, double ly) {
    p.setBrush(Qt::NoBrush);
    p.setPen(line_pen(Qt::white, 3));
    // The shackle: the upper half of the ellipse.
    p.drawArc(rect_of(lx - 7, ly - 15, lx + 7, ly + 1), 0, 180 * 16);
    rounded(p, rect_of(lx - 10, ly - 5, lx + 10, ly + 11), 3, Qt::white);
}

}  // namespace

void mic_icon(QPainter& p, double cx, double cy, double s, const QColor& c) {
    p.save();
    rounded(p, rect_of(cx - 5 * s, cy - 11 * s, cx + 5 * s, cy + 3 * s), 5 * s, c);
    double width = std::floor(2 * s);
    p.setBrush(Qt::NoBrush);
    p.setPen(line_pen(c, width));
    // The lower half of the ellipse: from 180 to 360 degrees counter-clockwise in Qt's terms.
    p.drawArc(rect_of(cx - 9 * s, cy - 6 * s, cx + 9 * s, cy + 8 * s), 180 * 16, 180 * 16);
    p.drawLine(QPointF(cx, cy + 8 * s), QPointF(cx, cy + 12 * s));
    p.drawLine(QPointF(cx - 5 * s, cy + 12 * s), QPointF(cx + 5 * s, cy + 12 * s));
    p.restore();
}

void note_icon(QPainter& p, double cx, double cy, double s, const QColor& c) {
    p.save();
    p.setBrush(Qt::NoBrush);
    double w = std::floor(2 * s);
    p.setPen(line_pen(c, w));
    // Inset by half the pen so the outline stays inside the box, as a filled outline would.
    QRectF box =
        rect_of(cx - 8 * s, cy - 9 * s, cx + 8 * s, cy + 9 * s).adjusted(w / 2, w / 2, -w / 2, -w / 2);
    p.drawRoundedRect(box, 3 * s, 3 * s);
    p.setPen(line_pen(c, std::floor(1.5 * s)));
    for (int d : {-4, 0, 4}) p.drawLine(QPointF(cx - 4 * s, cy + d * s), QPointF(cx + 4 * s, cy + d * s));
    p.restore();
}

QImage tray_image(const std::string& accent) {
    QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour(accent));
    // The window's icon's shape (a rounded square), so the menu and the window show the same mark.
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 15, 15);
    mic_icon(p, 32, 32, 1.6, Qt::white);
    return img;
}

QString ui_family() {
    static const QString family = [] {
        const QStringList have = QFontDatabase::families();
        for (const char* name : {"Segoe UI", "DejaVu Sans", "Liberation Sans", "Noto Sans"})
            if (have.contains(QString(name))) return QString(name);
        return QString("Sans Serif");
    }();
    return family;
}

BarFonts bar_fonts() {
    BarFonts f;
    f.big = QFont(ui_family());
    f.big.setPixelSize(26);
    f.big.setBold(true);
    f.small = QFont(ui_family());
    f.small.setPixelSize(22);
    return f;
}

QImage draw_shadow_shapes(const Look& look, const BarFonts& fonts) {
    QImage img = blank_canvas();
    QPainter p(&img);
    begin(p);
    p.translate(0, SHADOW_DROP);
    draw_shapes(p, look, fonts, true);
    return img;
}

QImage blur_shadow(const QImage& shapes) {
    return gaussian_blur(shapes, SHADOW_BLUR);
}

QImage draw_canvas(const Look& look, const std::vector<double>& levels, bool hands_free,
                   const BarFonts& fonts) {
    QImage img = blank_canvas();
    QPainter p(&img);
    begin(p);
    draw_shapes(p, look, fonts, false);
    if (look.pill) {
        QRectF mic = scaled(MIC_RECT), note = scaled(NOTE_RECT);
        QPointF mc = mic.center();
        p.setPen(Qt::NoPen);
        p.setBrush(colour(look.mic_fill));
        p.drawEllipse(mc, 18.0 * SCALE, 18.0 * SCALE);
        mic_icon(p, mc.x(), mc.y(), SCALE, colour(bar_colour::MIC_GLYPH));
        note_icon(p, note.center().x(), note.center().y(), SCALE, colour(bar_colour::NOTE_GLYPH));
    }
    Box box = status_box();
    double mid = box.y + box.h / 2;
    if (look.levels) {
        if (look.lock) draw_lock(p, box.x + 22, mid);
        for (const LevelBar& bar : level_bars(box, hands_free, levels))
            rounded(p, rect_of(bar.cx - 3, mid - bar.height / 2, bar.cx + 3, mid + bar.height / 2), 3,
                    Qt::white);
    } else if (!look.status_fill.empty()) {
        StatusText st = status_text(look, fonts);
        const QFont& font = st.big ? fonts.big : fonts.small;
        double tw = QFontMetricsF(font).horizontalAdvance(st.text);
        double tx = st.box.x + (st.box.w - tw) / 2 + 12;
        p.setPen(Qt::NoPen);
        p.setBrush(colour(look.dot));
        p.drawEllipse(rect_of(tx - 30, mid - 9, tx - 12, mid + 9));
        draw_text_at(p, font, tx, mid - (st.big ? 17 : 14), st.text);
    } else if (!look.hint.empty()) {
        HintBox hb = hint_box(look, fonts);
        double top = hb.rect.center().y() - hb.line_h * double(hb.lines.size()) / 2;
        // The first line is the main one; the rest are quieter.
        for (std::size_t i = 0; i < hb.lines.size(); ++i)
            draw_text_at(p, fonts.small, hb.rect.left() + 24, top + double(i) * hb.line_h, hb.lines[i],
                         i == 0 ? QColor(Qt::white) : colour(bar_colour::NOTE_GLYPH));
    }
    return img;
}

QImage finish_picture(const QImage& canvas, const QImage& blurred_shadow, double pixel_ratio) {
    QImage out = blurred_shadow.isNull() ? blank_canvas() : blurred_shadow.copy();
    {
        QPainter p(&out);
        p.drawImage(0, 0, canvas);
    }
    int w = int(std::lround(IW * pixel_ratio)), h = int(std::lround(IH * pixel_ratio));
    QImage picture = lanczos_scale(out, w, h);
    picture.setDevicePixelRatio(pixel_ratio);
    return picture;
}

}  // namespace ambrel
