// The numbers in the picture follow the user's locale: the render tool draws
// the same indicator under a Russian and an English locale, and the two
// pictures may differ only where a decimal separator stands, one glyph wide,
// in each number that has one.
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tolvar {

namespace {

QImage RenderUnder(const QString& locale, const QString& file) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("LC_NUMERIC");
    env.remove("LANG");
    env.insert("LC_ALL", locale);
    QProcess render;
    render.setProcessEnvironment(env);
    // One language for both, which would otherwise follow the locale too.
    render.start(TOLVAR_RENDER_PATH, {"--full-scale", "200", "--values", "100,180,-150.5", "--click", "104,100",
                                      "--units", "V", "--language", "ru", "-o", file});
    if (!render.waitForFinished(30000) || render.exitCode() != 0) {
        ADD_FAILURE() << "tolvar-render under " << locale.toStdString()
                      << " failed: " << render.readAllStandardError().toStdString();
        return {};
    }
    return QImage(file);
}

// A text row of the 596 x 360 picture that holds a number with a decimal
// separator: columns [left, right), rows [top, top + 11), 11 being the
// height of the picture font's text cell.
struct TextRow {
    int left, right, top;
};

std::vector<TextRow> RowsWithSeparators() {
    std::vector<TextRow> rows;
    // Scale labels "%5.2f": baseline 324, tick step round(264 / 10) = 26,
    // each label's cell 4 rows above its tick, from column 8 + 12 = 20 up to
    // the plot at 72.
    for (int i = 0; i <= 10; ++i) rows.push_back({20, 72, 324 - 26 * i - 4});
    // The readout of the selected bar, "... : -150.5 V", at header top 4 +
    // 18 = 22, from column 240 + 16 = 256 on.
    rows.push_back({256, 596, 22});
    return rows;
}

TEST(Locale, PicturesDifferOnlyInTheDecimalSeparators) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage ru = RenderUnder("ru_RU.UTF-8", dir.filePath("ru.png"));
    const QImage en = RenderUnder("en_US.UTF-8", dir.filePath("en.png"));
    ASSERT_FALSE(ru.isNull());
    ASSERT_FALSE(en.isNull());
    ASSERT_EQ(ru.size(), QSize(596, 360));
    ASSERT_EQ(en.size(), ru.size());

    const std::vector<TextRow> rows = RowsWithSeparators();
    std::vector<int> minX(rows.size(), 596), maxX(rows.size(), -1);
    int differing = 0;
    for (int y = 0; y < ru.height(); ++y)
        for (int x = 0; x < ru.width(); ++x) {
            if (ru.pixel(x, y) == en.pixel(x, y)) continue;
            ++differing;
            auto row = std::find_if(rows.begin(), rows.end(), [&](const TextRow& r) {
                return x >= r.left && x < r.right && y >= r.top && y < r.top + 11;
            });
            if (row == rows.end()) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs outside the numbers";
                continue;
            }
            const auto i = std::size_t(row - rows.begin());
            minX[i] = std::min(minX[i], x);
            maxX[i] = std::max(maxX[i], x);
        }
    ASSERT_GT(differing, 0) << "no difference at all: is ru_RU.UTF-8 generated (scripts/setup-deps.sh)?";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("text row at y " + std::to_string(rows[i].top));
        ASSERT_GE(maxX[i], 0) << "this number shows the same separator in both";
        // One glyph changed and nothing after it moved: a point and a comma
        // take cells of the same width, and their ink differs in at most 3
        // columns; a shifted digit (6 pixels wide) would spread further.
        EXPECT_LE(maxX[i] - minX[i] + 1, 3);
    }
}

}  // namespace

}  // namespace tolvar
