#include "bar/imaging.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>

#include "bar/paint.h"
#include "gui/qt_app.h"

namespace ambrel {
namespace {

QImage square(int size, QRect fill, QColor c) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.fillRect(fill, c);
    return img;
}

double alpha_mass(const QImage& img) {
    double sum = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) sum += qAlpha(img.pixel(x, y));
    return sum;
}

TEST(Imaging, BlurSpreadsLikeAGaussianAndKeepsTheInk) {
    test::qt_app();
    QImage blob = square(101, QRect(46, 46, 9, 9), QColor(0, 0, 0, 255));
    QImage blurred = gaussian_blur(blob, 9);
    EXPECT_NEAR(alpha_mass(blurred), alpha_mass(blob), alpha_mass(blob) * 0.05);
    // A Gaussian's spread: the mean squared distance along one axis is about sigma squared.
    double m2 = 0, mass = 0;
    for (int y = 0; y < 101; ++y)
        for (int x = 0; x < 101; ++x) {
            double a = qAlpha(blurred.pixel(x, y));
            m2 += a * (x - 50) * (x - 50);
            mass += a;
        }
    // The square's own spread (variance 80 / 12) adds to the blur's 81; rounding loses the faint tails.
    EXPECT_NEAR(std::sqrt(m2 / mass), std::sqrt(81 + 80 / 12.0), 1.0);
    EXPECT_EQ(qAlpha(blurred.pixel(0, 0)), 0);  // nothing beyond reach
    EXPECT_GT(qAlpha(blurred.pixel(50, 50)), qAlpha(blurred.pixel(60, 50)));
}

TEST(Imaging, LanczosKeepsFlatColourAndHalvesSizes) {
    test::qt_app();
    QImage flat = square(40, QRect(0, 0, 40, 40), QColor("#3b5bdb"));
    QImage half = lanczos_scale(flat, 20, 20);
    ASSERT_EQ(half.size(), QSize(20, 20));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(half.pixelColor(x, y), QColor("#3b5bdb")) << x << "," << y;
    // A hard edge stays where it was.
    QImage edge = lanczos_scale(square(40, QRect(0, 0, 20, 40), Qt::white), 20, 20);
    EXPECT_EQ(qAlpha(edge.pixel(8, 10)), 255);
    EXPECT_LE(qAlpha(edge.pixel(12, 10)), 3);  // at most a trace of ringing
}

TEST(Imaging, BlendMixesPremultipliedPixels) {
    test::qt_app();
    QImage a = square(4, QRect(0, 0, 4, 4), QColor(255, 0, 0));
    QImage b(4, 4, QImage::Format_ARGB32_Premultiplied);
    b.fill(Qt::transparent);
    QRgb mid = blend(a, b, 0.5).pixel(1, 1);
    EXPECT_NEAR(qAlpha(mid), 128, 1);
    EXPECT_EQ(blend(a, b, 0).pixel(1, 1), a.pixel(1, 1));
    EXPECT_EQ(qAlpha(blend(a, b, 1).pixel(1, 1)), 0);
}

TEST(Imaging, TrayPictureIsTheWindowIconsRoundedSquareWithTheMicrophone) {
    test::qt_app();
    QImage img = tray_image("#7c5cff");
    ASSERT_EQ(img.size(), QSize(64, 64));
    EXPECT_EQ(qAlpha(img.pixel(0, 32)), 0);  // a margin around the square
    EXPECT_EQ(qAlpha(img.pixel(3, 3)), 0);   // its rounded corner
    EXPECT_EQ(img.pixelColor(8, 8), QColor("#7c5cff"));  // a disc would leave this empty
    EXPECT_EQ(img.pixelColor(8, 32), QColor("#7c5cff"));
    EXPECT_EQ(img.pixelColor(32, 20), QColor(Qt::white));  // the microphone's body above the centre
}

}  // namespace
}  // namespace ambrel
