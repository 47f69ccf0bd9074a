// The indicators' pictures found in an image of the window (a snapshot, a
// grab): each indicator's picture is its black rectangle, W x H. The
// indicator's documented layout puts bar i at columns 72 + 16 i to 79 + 16 i
// of the picture, standing on row H - 36, with the plot H - 96 rows high: a
// bar of value v on full scale F starts at row H - 36 - trunc(v * (H - 96) / F).
// NaN bars are flat.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tolvar::test {

const QColor kBlack(0, 0, 0), kLime(0, 255, 0), kYellow(255, 255, 0), kRed(255, 0, 0);

// An indicator's picture inside the window's snapshot.
struct Picture {
    QPoint origin;
    QSize size;
};

// The pictures, left to right then top to bottom: black runs of at least
// 300 pixels mark their top rows (no text or bar makes one that long).
inline std::vector<Picture> FindPictures(const QImage& image) {
    std::vector<Picture> found;
    auto inside = [&](int x, int y) {
        for (const Picture& p : found)
            if (QRect(p.origin, p.size).contains(x, y)) return true;
        return false;
    };
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) != kBlack || inside(x, y)) continue;
            int w = 0;
            while (x + w < image.width() && image.pixelColor(x + w, y) == kBlack) ++w;
            if (w < 300) {
                x += w;
                continue;
            }
            int h = 0;
            while (y + h < image.height() && image.pixelColor(x, y + h) == kBlack) ++h;
            found.push_back({{x, y}, {w, h}});
            x += w;
        }
    }
    std::sort(found.begin(), found.end(), [](const Picture& a, const Picture& b) {
        return std::pair(a.origin.y(), a.origin.x()) < std::pair(b.origin.y(), b.origin.x());
    });
    return found;
}

// Checks bar i of the picture: its colour from the top row the layout gives
// down to the baseline, black on the row above. A colour of black: a flat bar.
inline void ExpectBar(const QImage& image, const Picture& p, int i, double value, double fullScale, const QColor& colour) {
    const int H = p.size.height();
    const int baseline = H - 36;
    const int top = colour == kBlack ? baseline : baseline - int(std::trunc(value * (H - 96) / fullScale));
    const int left = p.origin.x() + 72 + 16 * i;
    const int y0 = p.origin.y();
    SCOPED_TRACE(testing::Message() << "bar " << i << " of value " << value << ", top row " << top);
    for (int x : {left, left + 7}) {
        EXPECT_EQ(image.pixelColor(x, y0 + top - 1), kBlack) << "above the bar, column " << x;
        if (colour != kBlack) {
            EXPECT_EQ(image.pixelColor(x, y0 + top), colour) << "top row, column " << x;
            EXPECT_EQ(image.pixelColor(x, y0 + baseline - 1), colour) << "bottom row, column " << x;
        }
    }
}

// Bar i drawn as a value without data: a cell over the plot's full height,
// rows 60 to b - 1 (b = H - 36), columns x to x + 7; a grey (128, 128, 128)
// outline, and inside the background hatched grey where (column - x) +
// (row - 60) is a multiple of 4.
const QColor kNoDataGrey(128, 128, 128);

inline void ExpectNoDataCell(const QImage& image, const Picture& p, int i) {
    const int b = p.size.height() - 36;
    const int x = p.origin.x() + 72 + 16 * i;
    const int y0 = p.origin.y();
    SCOPED_TRACE(testing::Message() << "no-data cell of bar " << i);
    for (int row : {60, (60 + b) / 2, b - 1}) {
        EXPECT_EQ(image.pixelColor(x, y0 + row), kNoDataGrey) << "left edge, row " << row;
        EXPECT_EQ(image.pixelColor(x + 7, y0 + row), kNoDataGrey) << "right edge, row " << row;
    }
    for (int column = 1; column <= 6; ++column) {
        EXPECT_EQ(image.pixelColor(x + column, y0 + 60), kNoDataGrey) << "top edge";
        EXPECT_EQ(image.pixelColor(x + column, y0 + b - 1), kNoDataGrey) << "bottom edge";
    }
    // Inside, a few rows down: hatched where (column - x) + (row - 60) is a multiple of 4.
    for (int row = 61; row <= 66; ++row)
        for (int column = 1; column <= 6; ++column)
            EXPECT_EQ(image.pixelColor(x + column, y0 + row), (column + row - 60) % 4 == 0 ? kNoDataGrey : kBlack)
                << "inside, column " << column << ", row " << row;
    EXPECT_EQ(image.pixelColor(x, y0 + 59), kBlack) << "above the cell";
}

}  // namespace tolvar::test
