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

#include <array>

#include <tolvar/Language.h>
#include <tolvar/Mode.h>
#include <tolvar/TolvarCore.h>

#include "HistoryOptions.h"
#include "Numbers.h"
#include "Recording.h"
#include "ServeOptions.h"
#include "SourceFactory.h"

namespace tolvar::view {

// The highest channel a panel's lower.N or upper.N may name: a line carries
// 65,536 values at most.
constexpr int kMaxChannelIndex = 65535;

// The four alarm limits, in this order wherever a setting is kept per limit;
// as the options and panel keys spell them.
enum class FourLimit : int { LoLo = 0, Lo = 1, Hi = 2, HiHi = 3 };
inline constexpr const char* kFourLimitNames[] = {"lolo", "lo", "hi", "hihi"};
// A setting of each of the four limits, where it has one of its own.
using PerFourLimits = std::array<std::optional<double>, 4>;

// The order of an indicator's bars: the source's, or by state, worst first
// (an unacknowledged alarm, an alarm, a warning, no data, normal; ties by the
// newest change, then the source's order). Only the picture follows it: the
// channels, their alarms, history and selection stay the source's.
enum class BarSort { Source, WorstFirst };

// One indicator: its source and the settings tolvar-render takes.
struct IndicatorSettings {
    QString title;  // the panel section's name
    QString source;
    SourceOptions sourceOptions;
    // The indicator itself starts at a full scale of 0, where every bar is
    // flat: a view without --full-scale would show nothing.
    double fullScale = 100;
    // Whether the user gave it (--full-scale, full-scale=): else the range a
    // source reports (OPC UA EURange, Sparkplug engLow/engHigh) sets it.
    bool fullScaleSet = false;
    std::optional<double> lower, upper;
    // The limits and values compared with their signs (--signed yes) instead
    // of as magnitudes, the indicator's own rule and the default.
    bool signedLimits = false;
    // The look (--theme classic|isa101) and the classic one's state marks.
    Theme theme = Theme::Classic;
    bool stateMarks = false;
    BarSort sort = BarSort::Source;  // --sort
    // A panel file's split=level:N: one indicator for each value of topic
    // level N (from 1) among the source's channels, made as the first channel
    // with it comes (0: no split). splitSkip: the levels of the URL's topic
    // before its first wildcard, which the channels' names leave out.
    int splitLevel = 0;
    int splitSkip = 0;
    std::optional<Mode> mode;
    std::optional<QString> group, units;
    std::optional<QColor> normalColor;
    QStringList names;  // the channels' names in bar order (names=a,b,c); past them the source's, or the index
    // Limits of single channels (lower.N, upper.N); the indicator's for the one not given.
    std::map<int, std::pair<std::optional<double>, std::optional<double>>> channelLimits;
    // The four alarm limits and the set-point (lolo, lo, hi, hihi,
    // setpoint), and those of single channels (lolo.N, ...), each given one
    // in place of the indicator's.
    AlarmLimits alarmLimits;
    std::map<int, AlarmLimits> channelAlarmLimits;
    // An alarm clears once the value is back inside its limit by that
    // limit's deadband (in the values' units); the four limits' own, or else
    // the upper's (hi, hihi) or the lower's (lo, lolo).
    struct { double lower = 0, upper = 0; PerFourLimits four{}; } deadband;
    // Seconds a value is out at a class before its alarm is raised, and back
    // in before it is cleared (or dropped a class), per class; the four
    // limits' own, or else their class's (lo and hi warn, lolo and hihi alarm).
    struct { double warning = 0, alarm = 0; PerFourLimits four{}; } onDelay, offDelay;
    bool latching = false;     // an alarm back to normal and acknowledged stays until reset
    std::vector<int> suppressed;  // channels whose alarms are suppressed by design
    bool soundNoData = false;  // a channel's lost data sounds the horn as well
    HistoryOptions history;  // the window behind the bars, and the recording
    QStringList given;  // the keys the user set (applySetting's), so that a recording's own give way to them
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
    bool ask = false;  // --ask: without a SOURCE or panel file, a file dialog asks for one
    ServeOptions serve;  // the web view
    QString journal;     // the alarm journal's file; "" for none
    qint64 journalMaxBytes = 0;  // a journal file's size at most, then the next; 0: no limit
    int journalKeep = 5;         // the journal's files kept besides the one written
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

// A replay: source takes the settings its recording carries for every key
// the user did not set.
void takeRecordedSettings(IndicatorSettings& s);

// The command line without the program's name. On a usage error returns
// nothing and says why in *error.
std::optional<ViewOptions> parseCommandLine(const QStringList& args, QString* error);

}  // namespace tolvar::view
