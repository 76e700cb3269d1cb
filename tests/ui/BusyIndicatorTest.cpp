/*
 * Checks Ui::BusyIndicator. Each of the kCells frames from RenderFrame must be a 65 by 10 image
 * whose visible pixels are grey, and no two frames may be identical. The widget must animate only
 * while it is shown.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <set>

#include "ui/BusyIndicator.h"

namespace {

TEST(BusyIndicator, FramesAreGreyStripsOf65By10ThatChange) {
    std::set<QByteArray> distinct;
    // With fewer than two frames the loop below would prove nothing changes.
    ASSERT_GE(Ui::BusyIndicator::kCells, 2);
    for (int frame = 0; frame < Ui::BusyIndicator::kCells; ++frame) {
        const QImage image = Ui::BusyIndicator::RenderFrame(frame);
        EXPECT_EQ(image.size(), QSize(65, 10));
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Fully transparent pixels show no colour, so only visible ones must be grey.
                if (c.alpha() == 0) continue;
                EXPECT_TRUE(c.red() == c.green() && c.green() == c.blue()) << x << "," << y;
            }
        // Raw pixel bytes are the set key, so identical frames collapse and the size reaches
        // kCells only when every frame differs.
        distinct.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(Ui::BusyIndicator::kCells));
}

TEST(BusyIndicator, AnimatesOnlyWhileShown) {
    Ui::BusyIndicator indicator;
    indicator.resize(248, 32);
    EXPECT_FALSE(indicator.Animating());
    indicator.show();
    EXPECT_TRUE(indicator.Animating());
    indicator.hide();
    EXPECT_FALSE(indicator.Animating());
}

}  // namespace
