#include "window/icons.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdint>

#include "gui/qt_app.h"
#include "support/tempdir.h"
#include "window/style.h"

namespace ambrel::ui {
namespace {

unsigned u16(const std::string& b, std::size_t at) {
    return unsigned(uint8_t(b[at])) | unsigned(uint8_t(b[at + 1])) << 8;
}
unsigned u32(const std::string& b, std::size_t at) {
    return u16(b, at) | u16(b, at + 2) << 16;
}

int alpha_sum(const QImage& img) {
    int sum = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) sum += qAlpha(img.pixel(x, y));
    return sum;
}

TEST(Icons, WriteIcoHoldsEverySizeAsARealIcon) {
    test::qt_app();
    test::TempDir dir;
    auto path = dir / "icon.ico";
    ASSERT_TRUE(write_ico(path, "#7c5cff"));
    std::string b = test::read_text(path);
    ASSERT_GE(b.size(), 6u);
    EXPECT_EQ(u16(b, 0), 0u);
    EXPECT_EQ(u16(b, 2), 1u);  // an icon
    ASSERT_EQ(u16(b, 4), 7u);
    std::size_t end_of_dir = 6 + 16 * 7;
    for (std::size_t i = 0; i < 7; ++i) {
        std::size_t e = 6 + 16 * i;
        int want = ICO_SIZES()[i];
        int w = uint8_t(b[e]) == 0 ? 256 : uint8_t(b[e]);
        int h = uint8_t(b[e + 1]) == 0 ? 256 : uint8_t(b[e + 1]);
        EXPECT_EQ(w, want);
        EXPECT_EQ(h, want);
        EXPECT_EQ(u16(b, e + 4), 1u);   // planes
        EXPECT_EQ(u16(b, e + 6), 32u);  // bits per pixel
        std::size_t size = u32(b, e + 8), offset = u32(b, e + 12);
        ASSERT_GE(offset, end_of_dir);
        ASSERT_LE(offset + size, b.size());
        std::string data = b.substr(offset, size);
        if (data.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
            QImage img;
            ASSERT_TRUE(
                img.loadFromData(reinterpret_cast<const uchar*>(data.data()), int(data.size()), "PNG"));
            EXPECT_EQ(img.width(), want);
            EXPECT_EQ(img.height(), want);
            // The logo: the accent in the middle of the left edge, transparent corners.
            EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
            QColor edge = img.pixelColor(3, want / 2);
            EXPECT_NEAR(edge.red(), 0x7c, 3);
            EXPECT_NEAR(edge.blue(), 0xff, 3);
        } else {
            ASSERT_EQ(u32(data, 0), 40u);  // a bitmap header
            EXPECT_EQ(int(u32(data, 4)), want);
            EXPECT_EQ(int(u32(data, 8)), want * 2);  // colour and mask rows
            EXPECT_EQ(u16(data, 14), 32u);
            int mask_stride = ((want + 31) / 32) * 4;
            EXPECT_EQ(data.size(), 40u + std::size_t(want * want * 4 + mask_stride * want));
            // Bottom-up BGRA: the row at the image's vertical middle, 2 pixels in from the left.
            std::size_t row = std::size_t(want - 1 - want / 2);
            std::size_t px = 40 + (row * std::size_t(want) + 2) * 4;
            EXPECT_NEAR(uint8_t(data[px]), 0xff, 4);      // blue
            EXPECT_NEAR(uint8_t(data[px + 2]), 0x7c, 4);  // red
            EXPECT_EQ(uint8_t(data[px + 3]), 255);
            // The top-left corner is (nearly) transparent, and the mask marks exactly the empty pixels.
            std::size_t top_row = std::size_t(want - 1);
            int corner_alpha = uint8_t(data[40 + top_row * std::size_t(want) * 4 + 3]);
            EXPECT_LT(corner_alpha, 20);
            std::size_t mask = 40 + std::size_t(want * want * 4) + top_row * std::size_t(mask_stride);
            EXPECT_EQ(bool(uint8_t(data[mask]) & 0x80), corner_alpha == 0);
            std::size_t mid_mask = 40 + std::size_t(want * want * 4) + row * std::size_t(mask_stride);
            EXPECT_FALSE(uint8_t(data[mid_mask]) & 0x20);  // pixel 2 of the middle row is drawn
        }
    }
    // Written once: a second call leaves the file alone.
    test::write_text(path, "kept");
    EXPECT_FALSE(write_ico(path, "#000000"));
    EXPECT_EQ(test::read_text(path), "kept");
}

TEST(Icons, WriteIcoFailsLoudlyWhereItCannotWrite) {
    test::qt_app();
    test::TempDir dir;
    EXPECT_THROW(write_ico(dir / "missing" / "folder" / "icon.ico", "#7c5cff"), std::exception);
}

TEST(Icons, EveryKindDrawsInItsColourAndSize) {
    test::qt_app();
    for (const char* k :
         {"home", "history", "book", "rules", "users", "settings", "mic", "copy", "search", "x", "folder"}) {
        QImage img = icon_image(k, TEXT, 18);
        EXPECT_EQ(img.size(), QSize(18, 18)) << k;
        EXPECT_GT(alpha_sum(img), 255 * 8) << k;
        EXPECT_LT(alpha_sum(img), 255 * 18 * 18 * 3 / 4) << k;  // strokes, not a filled square
        // The darkest well-covered pixel carries the colour asked for.
        QColor best(Qt::white);
        for (int y = 0; y < 18; ++y)
            for (int x = 0; x < 18; ++x) {
                QColor c = img.pixelColor(x, y);
                if (c.alpha() > 200 && c.lightness() < best.lightness()) best = c;
            }
        EXPECT_NEAR(best.red(), 0x10, 24) << k;  // Lanczos rings a little
        EXPECT_NEAR(best.blue(), 0x28, 24) << k;
    }
    EXPECT_EQ(alpha_sum(icon_image("nothing", TEXT, 18)), 0);
}

TEST(Icons, LogoIsAnAccentSquareWithAWhiteMicrophone) {
    test::qt_app();
    QImage logo = logo_image("#7c5cff", 34);
    EXPECT_EQ(logo.size(), QSize(34, 34));
    EXPECT_EQ(qAlpha(logo.pixel(0, 0)), 0);  // rounded corner
    QColor side = logo.pixelColor(2, 17);
    EXPECT_NEAR(side.red(), 0x7c, 3);
    EXPECT_NEAR(side.green(), 0x5c, 3);
    QColor mic = logo.pixelColor(17, 12);  // the microphone's body above the middle
    EXPECT_GT(mic.red(), 240);
    EXPECT_GT(mic.green(), 240);
}

TEST(Style, FitCutsWithAnEllipsis) {
    test::qt_app();
    EXPECT_EQ(fit("Short", 500), "Short");
    QString cut = fit("A rather long name for a microphone device", 120);
    EXPECT_TRUE(cut.endsWith(QString::fromUtf8("\u2026")));
    EXPECT_LT(cut.size(), 40);
    EXPECT_LE(QFontMetrics(F(13, Weight::bold)).horizontalAdvance(cut), 120);
    EXPECT_FALSE(cut.chopped(1).endsWith(' '));
}

}  // namespace
}  // namespace ambrel::ui
