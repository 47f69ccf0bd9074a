/*
 * Turns channel states into a small picture, into display text and into a sort order. The picture,
 * its height and the lookup of a cell from a point all take their column count from
 * overviewColumns(), so a point must be looked up with the width and count the picture was drawn
 * with. Nothing is kept between calls.
 */
#include "Overview.h"

#include <QCoreApplication>


#include <algorithm>

namespace tolvar::view {
namespace {

QString tr(const char* text) { return QCoreApplication::translate("tolvar::view::OverviewPanel", text); }

QColor colourOf(ChannelState s) {
    switch (s) {
        case ChannelState::Normal: return QColor(0, 112, 0);
        case ChannelState::Warning: return QColor(255, 255, 0);
        case ChannelState::Alarm: return QColor(255, 0, 0);
        case ChannelState::NoData: return QColor(128, 128, 128);
        case ChannelState::Shelved: return QColor(255, 255, 255);
    }
    return QColor(kOverviewBackground);
}

// Sets only the coloured pixels: gaps, ring centres and the middle rows of a shelved cell show the
// background the caller has already filled in.
void paintCell(QImage& image, int x, int y, const OverviewCell& c) {
    const QRgb colour = colourOf(c.state).rgb();
    const auto put = [&](int dx, int dy) { image.setPixel(x + dx, y + dy, colour); };
    const bool ring = c.state == ChannelState::NoData || c.unacknowledged;
    for (int dy = 0; dy < kOverviewCell; ++dy)
        for (int dx = 0; dx < kOverviewCell; ++dx) {
            const bool edge = dx == 0 || dy == 0 || dx == kOverviewCell - 1 || dy == kOverviewCell - 1;
            if (c.state == ChannelState::Shelved) {
                if (dy == 0 || dy == kOverviewCell - 1) put(dx, dy);
            } else if (!ring || edge) {
                put(dx, dy);
            }
        }
    // Drawn after the ring and whatever the state, so an unacknowledged cell without data differs
    // from a plain one by this pixel, at (2, 2).
    if (c.unacknowledged) put(kOverviewCell / 2, kOverviewCell / 2);
}

}  // namespace

QString stateText(const OverviewCell& cell) {
    QString text;
    switch (cell.state) {
        case ChannelState::Normal: text = tr("normal"); break;
        case ChannelState::Warning: text = tr("warning"); break;
        case ChannelState::Alarm: text = tr("alarm"); break;
        case ChannelState::NoData: text = tr("no data"); break;
        case ChannelState::Shelved: text = tr("shelved"); break;
    }
    return cell.unacknowledged ? tr("%1, unacknowledged").arg(text) : text;
}

QString valueWithQuality(const QString& value, Quality quality) {
    switch (quality) {
        case Quality::Good: return tr("%1 (good)").arg(value);
        case Quality::Uncertain: return tr("%1 (uncertain)").arg(value);
        case Quality::NoData: return tr("%1 (no data)").arg(value);
    }
    return value;
}

QStringList exceptionColumns() { return {tr("Channel"), tr("State"), tr("Value"), tr("Limit"), tr("Age")}; }

QStringList exceptionCells(const ExceptionRow& e, qint64 now) {
    // A `since` later than `now` gives 0 s, not a negative age; part seconds are cut, so 1999 ms
    // reads 1 s.
    return {e.name, stateText(e.cell), e.value, e.limit, tr("%1 s").arg(std::max<qint64>(0, now - e.since) / 1000)};
}

int overviewColumns(int width) { return std::max(1, width / kOverviewPitch); }

int overviewHeight(int count, int width) {
    const int columns = overviewColumns(width);
    // Rounds up to whole rows: 161 cells at width 960 make (161 + 159) / 160 = 2 rows, 12 pixels.
    return (count + columns - 1) / columns * kOverviewPitch;
}

QImage overviewPicture(const std::vector<OverviewCell>& cells, int width) {
    const int columns = overviewColumns(width);
    QImage image(std::max(width, kOverviewPitch), std::max(kOverviewPitch, overviewHeight(int(cells.size()), width)),
                 QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels.
    image.fill(kOverviewBackground);
    for (int k = 0; k < int(cells.size()); ++k)
        paintCell(image, kOverviewPitch * (k % columns), kOverviewPitch * (k / columns), cells[std::size_t(k)]);
    return image;
}

std::optional<int> overviewCellAt(int count, int width, int x, int y) {
    // Division truncates toward zero, so x = -3 would otherwise land in column 0.
    if (x < 0 || y < 0) return std::nullopt;
    const int columns = overviewColumns(width), column = x / kOverviewPitch;
    // Past the last whole column, x = 962 at width 964 gives column 160, which would otherwise
    // count as the first cell of the next row.
    if (column >= columns) return std::nullopt;
    const int k = y / kOverviewPitch * columns + column;
    return k < count ? std::optional<int>(k) : std::nullopt;
}

int badness(const OverviewCell& c) {
    switch (c.state) {
        case ChannelState::Alarm: return c.unacknowledged ? 6 : 5;
        case ChannelState::Warning: return c.unacknowledged ? 4 : 3;
        case ChannelState::NoData: return 2;
        case ChannelState::Shelved: return 1;
        case ChannelState::Normal: return 0;
    }
    return 0;
}

bool worseException(const ExceptionRow& a, const ExceptionRow& b) {
    const int ba = badness(a.cell), bb = badness(b.cell);
    if (ba != bb) return ba > bb;
    // Equal rows compare false both ways, as std::sort requires.
    return a.since > b.since;
}

}  // namespace tolvar::view
