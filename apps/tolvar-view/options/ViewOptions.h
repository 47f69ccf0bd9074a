// What the user asked for: on the command line, or in a panel file with one
// section per indicator.
#pragma once

#include <QColor>
#include <QSize>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

#include <tolvar/Language.h>
#include <tolvar/Mode.h>

#include "HistoryOptions.h"
#include "Numbers.h"
#include "ServeOptions.h"
#include "SourceFactory.h"

namespace tolvar::view {

// The highest channel a panel's lower.N or upper.N may name: a line carries
// 65,536 values at most.
constexpr int kMaxChannelIndex = 65535;

// One indicator: its source and the settings tolvar-render takes.
struct IndicatorSettings {
    QString title;  // the panel section's name
    QString source;
    SourceOptions sourceOptions;
    // The indicator itself starts at a full scale of 0, where every bar is
    // flat: a view without --full-scale would show nothing.
    double fullScale = 100;
    std::optional<double> lower, upper;
    std::optional<Mode> mode;
    std::optional<QString> group, units;
    std::optional<QColor> normalColor;
    QStringList names;  // the channels' names in bar order (names=a,b,c); past them the source's, or the index
    // Limits of single channels (lower.N, upper.N); the indicator's for the one not given.
    std::map<int, std::pair<std::optional<double>, std::optional<double>>> channelLimits;
    // An alarm clears once the value is back inside its limit by that
    // limit's deadband (in the values' units).
    struct { double lower = 0, upper = 0; } deadband;
    // Seconds a value is out at a class before its alarm is raised, and back
    // in before it is cleared (or dropped a class), per class.
    struct { double warning = 0, alarm = 0; } onDelay, offDelay;
    bool latching = false;     // an alarm back to normal and acknowledged stays until reset
    std::vector<int> suppressed;  // channels whose alarms are suppressed by design
    bool soundNoData = false;  // a channel's lost data sounds the horn as well
    HistoryOptions history;  // the window behind the bars, and the recording
};

struct ViewOptions {
    std::vector<IndicatorSettings> indicators;
    QString panelFile;
    QString title;
    int columns = 0;  // 0: as square a grid as the count allows
    // The screen the window is held to, the grid scrolling past it; invalid:
    // the desktop's screen, or kHeadlessScreen where there is none (offscreen).
    QSize screenSize;
    double staleSeconds = 5;
    double maxFps = 10;
    bool mute = false;
    bool trace = false;
    QString snapshot;
    int exitAfter = 0;  // 0: run until closed
    double timeoutSeconds = 0;  // 0: wait for the exitAfter-th redraw however long it takes
    std::optional<Language> language;  // none: the locale's
    bool help = false;
    bool version = false;
    ServeOptions serve;  // the web view
    QString journal;     // the alarm journal's file; "" for none
};

// The screen a window drawn offscreen is held to unless --size says otherwise.
inline constexpr QSize kHeadlessScreen{1920, 1080};
constexpr int kMaxScreenSide = 16384;

// The text of --help, with the sources and their keys as the registry has them.
QString usageText();

// Sets one setting by its name without the dashes ("full-scale"), as the
// command line and a panel file both spell it. False, with *error, for an
// unknown name or a bad value.
bool applySetting(IndicatorSettings& s, const QString& key, const QString& value, QString* error);

// The command line without the program's name. On a usage error returns
// nothing and says why in *error.
std::optional<ViewOptions> parseCommandLine(const QStringList& args, QString* error);

}  // namespace tolvar::view
