// QtDialogUnits: base units measured from a real font, and dialog units rounded to pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <cmath>

#include "platform/qt/qt_dialog.h"

namespace {

using kestrin::qt::QtDialogUnits;

// The base width is the average advance of the 52 letters rounded to the nearest pixel, halves
// up; across these sizes the average lands on both sides of a half and the width comes out odd.
TEST(QtDialogUnitsTest, BaseUnitsAreTheRoundedLetterAverageAndTheLineHeight) {
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    bool sawOdd = false;
    bool sawHalfUp = false;
    bool sawHalfDown = false;
    for (int pixels = 6; pixels <= 40; ++pixels) {
        SCOPED_TRACE(testing::Message() << pixels << " px");
        QFont font = QApplication::font();
        font.setPixelSize(pixels);
        const QFontMetrics metrics(font);
        const double average = metrics.horizontalAdvance(letters) / 52.0;
        const int width = static_cast<int>(std::floor(average + 0.5));
        const QtDialogUnits units = QtDialogUnits::ForFont(font);
        EXPECT_EQ(units.baseX, width) << "average " << average;
        EXPECT_EQ(units.baseY, metrics.height());
        if (width % 2 == 1) {
            sawOdd = true;
            // Two units are half the base width: an odd width makes a half pixel, rounded up.
            EXPECT_EQ(units.X(2), (width + 1) / 2);
        }
        const double fraction = average - std::floor(average);
        sawHalfUp = sawHalfUp || fraction >= 0.5;
        sawHalfDown = sawHalfDown || (fraction > 0.0 && fraction < 0.5);
    }
    EXPECT_TRUE(sawOdd && sawHalfUp && sawHalfDown)
        << "the sizes tried did not cover an odd width and both roundings";
}

TEST(QtDialogUnitsTest, UnitsBecomePixelsRoundedHalfAwayFromZero) {
    QtDialogUnits units;
    units.baseX = 7;  // odd, as many 12 px user-interface fonts give
    units.baseY = 15;
    struct Case {
        int units, x, y;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 2, 2},                    // 1.75, 1.875
        {2, 4, 4},                    // 3.5 up, 3.75
        {3, 5, 6},                    // 5.25, 5.625
        {6, 11, 11},                  // 10.5 up, 11.25
        {230, 403, 431},              // 402.5 up, 431.25
        {-2, -4, -4},                 // -3.5 away from zero, -3.75
        {1000000, 1750000, 1875000},  // no overflow on the way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.units << " units");
        EXPECT_EQ(units.X(c.units), c.x);
        EXPECT_EQ(units.Y(c.units), c.y);
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Fonts need a running application; the offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
