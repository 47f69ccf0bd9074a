// The overview of a whole panel: one cell per channel, every channel of every
// indicator in panel order, coloured and shaped by its state, and the list
// of the exceptions (the channels not normal), worst first, then newest.
//
// The picture's geometry: cells on a pitch of kOverviewPitch pixels, as many
// to a row as the width holds (at least one); channel k of the panel at
// column k % columns, row k / columns, its cell the kOverviewCell-pixel
// square at (pitch * column, pitch * row), on dark grey (32, 32, 32). By state:
//  - normal: filled dark green (0, 112, 0);
//  - warning: filled yellow (255, 255, 0); alarm: filled red (255, 0, 0);
//  - unacknowledged (a warning or an alarm nobody acknowledged): its colour
//    as a ring round a dark grey 3 x 3 centre, whose middle pixel is the colour;
//  - no data: a grey (128, 128, 128) ring round a dark grey centre;
//  - shelved: white (255, 255, 255) top and bottom rows only.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include <tolvar/TolvarCore.h>

namespace tolvar::view {

inline constexpr int kOverviewPitch = 6;
inline constexpr int kOverviewCell = 5;
inline constexpr QRgb kOverviewBackground = 0xff202020;
// The web view's overview is this wide: 160 cells a row.
inline constexpr int kWebOverviewWidth = 960;

enum class ChannelState : quint8 { Normal, Warning, Alarm, NoData, Shelved };

struct OverviewCell {
    ChannelState state = ChannelState::NoData;
    bool unacknowledged = false;
};

// "alarm, unacknowledged", "no data", ...
QString stateText(const OverviewCell& cell);
// "42.5 (good)", "42.5 (uncertain)": a value and how far its source vouches for it.
QString valueWithQuality(const QString& value, Quality quality);

// Columns of a picture `width` wide, and its height for `count` cells.
int overviewColumns(int width);
int overviewHeight(int count, int width);
// The picture of the cells at `width`.
QImage overviewPicture(const std::vector<OverviewCell>& cells, int width);
// The cell at a point of such a picture, if any.
std::optional<int> overviewCellAt(int count, int width, int x, int y);

// How bad a cell is, higher worse: an unacknowledged alarm (6), an alarm,
// an unacknowledged warning, a warning, no data, shelved, normal (0). The
// exceptions and the bars sorted worst first both go by it.
int badness(const OverviewCell& c);

// One exception: a channel not normal.
struct ExceptionRow {
    int indicator = 0, channel = 0;
    OverviewCell cell;
    qint64 since = -1;  // nowMs() it has been so since
    QString name{};       // "indicator: channel"
    QString value{}, limit{};
};
// Worst first (an unacknowledged alarm, an alarm, an unacknowledged warning,
// a warning, no data, shelved), then newest.
bool worseException(const ExceptionRow& a, const ExceptionRow& b);
// The titles of an exception's cells, and its cells at `now`: channel, state, value, limit, age.
QStringList exceptionColumns();
QStringList exceptionCells(const ExceptionRow& e, qint64 now);

}  // namespace tolvar::view
