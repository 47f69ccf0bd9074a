/*
 * Builds the settings of a whole run from the command line. parseCommandLine sorts the arguments
 * into options of the view, options of the web view, indicator settings and one operand; the
 * indicator settings gather in a set of defaults that either becomes the only indicator or is the
 * starting point of each panel section. applySetting is the one place where an indicator's key and
 * value are interpreted, shared by the command line, the panel file and the settings line of a
 * recording. Recorded settings are taken last, because they must give way to what the user set,
 * which the list `given` remembers. Checks that involve several options wait until all of them are
 * read.
 */
#include "ViewOptions.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrlQuery>

#include "PanelFile.h"
#include "SourceRegistry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

namespace tolvar::view {

// Written by hand except for the source kinds and their keys, which come from the registry. A new
// indicator option needs its line here, its name in parseCommandLine's list and its branch in
// applySetting.
QString usageText() {
    return QStringLiteral("Usage: tolvar-view [options] [indicator options] SOURCE\n"
                          "  or:  tolvar-view [options] [indicator options] PANEL.ini\n"
                          "\n") +
           sourcesUsage() +
           QStringLiteral("One line is one group: values separated by commas, semicolons, tabs or spaces; nan allowed.\n"
                          "\n"
                          "Options:\n"
                          "indicator options (in a panel file: the same names without the dashes, plus source=):\n"
                          "  --full-scale V --lower V --upper V --mode off|threshold|tolerance\n"
                          "  --signed yes       values and limits compared with their signs (default no: as magnitudes)\n"
                          "  --group TEXT --units TEXT --normal-color #RRGGBB\n"
                          "  --theme classic|isa101  the look: the classic colours (default), or grey with colour\n"
                          "                     only for what is abnormal, priority shapes and blinking unacknowledged alarms\n"
                          "  --state-marks yes  the classic look with the priority shapes too\n"
                          "  --sort source|worst-first  the bars in the source's order (default), or worst first:\n"
                          "                     unacknowledged alarms, alarms, warnings, no data, then normal\n"
                          "  --names A,B,...    the channels' names, in bar order (default: the source's, or the index)\n"
                          "  --lolo V --lo V --hi V --hihi V  four alarm limits, each its own alarm: lo and hi warn,\n"
                          "                     lolo and hihi alarm (under threshold or tolerance control)\n"
                          "  --setpoint V       the value wanted, drawn as a mark across each bar\n"
                          "  --on-delay S[,S] --off-delay S[,S]  an alarm is raised once a value is out this long,\n"
                          "                     and clears once it is back in this long (the warning's, the alarm's; default 0)\n"
                          "  --deadband V[,V]   ... and back inside by this much (the lower limit's, the upper's; default 0)\n"
                          "                     (or by name, per limit or class: --deadband hi=2,hihi=1 --on-delay hihi=5)\n"
                          "  --latching yes     an alarm back to normal and acknowledged stays until reset (default no)\n"
                          "  --suppressed N,... channels whose alarms are suppressed by design\n"
                          "  --sound-no-data yes  a channel's lost data sounds the horn too (default no: listed only)\n"
                          "  (panel file only: lower.N, upper.N, lolo.N, lo.N, hi.N, hihi.N, setpoint.N  of channel N, from 0)\n"
                          "  --history DURATION  keep each bar's values this long (90s, 10m, 1h): drawn behind the bar\n"
                          "  --history-style band|peak|both  the window's least to greatest, its peak, or both (default both)\n"
                          "  --record DIR       one CSV file per indicator and UTC day of what the picture showed\n"
                          "  --backfill URL     fill the history window at the start from a Prometheus-compatible store\n"
                          "  --backfill-query PROMQL   the series of the indicator's channels, one each\n"
                          "  --backfill-label NAME     the label naming a series' channel (default channel)\n"
                          "  --backfill-token-env NAME, --backfill-token-file FILE   a bearer token for the store\n") +
           sourceKeysUsage() +
           QStringLiteral(
               "other options:\n"
               "  --stale SECONDS    bars of a source silent this long show no data (default 5)\n"
               "  --max-fps N        redraws per second per indicator at most (default 10)\n"
               "  --size WxH         the screen the window is held to, the indicators scrolling past it\n"
               "                     (default: the desktop's; offscreen 1920x1080)\n"
               "  --mute             start with the tones silenced (key M toggles)\n"
               "  --journal FILE     append every alarm event to FILE, one JSON object a line\n"
               "  --journal-max-size SIZE  a journal file this big at most (4096, 64k, 10M, 1G), then FILE is\n"
               "                     renamed FILE.1 and a new one begun (default: no limit)\n"
               "  --journal-keep N   the renamed files kept, FILE.1 the newest (default 5)\n"
               "  --trace            one line of JSON per redraw on standard output\n"
               "  --language en|ru   the indicators' texts in English or in Russian (the default: Russian under\n"
               "                     a Russian locale, ru_*, English otherwise)\n"
               "  --snapshot FILE.png --exit-after N   write the window after the N-th redraw, exit 0\n"
               "  --exit-after N     exit 0 after the N-th redraw\n"
               "  --serve [ADDR:]PORT  a read-only web view of the panel (address 127.0.0.1 unless given)\n"
               "  --serve-max-clients N  browsers at once at most (default 100)\n"
               "  --serve-token-file FILE  browsers need the token in this file\n"
               "  --serve-cert FILE --serve-key FILE  the web view over TLS (PEM)\n"
               "  --serve-host NAME[,NAME...]  names browsers reach the web view by, besides its address\n"
               "  --timeout SECONDS  with --exit-after: exit 1 when the N-th redraw has not come by then\n"
               "  --ask              without a SOURCE or panel file, ask for one in a file dialog\n"
               "  --help             this text\n"
               "  --version          the program's version\n"
               "Every --option VALUE may also be written --option=VALUE.\n");
}

namespace {

// A journal file smaller than this would hold a line or two between its
// records of rotation.
constexpr qint64 kLeastJournalBytes = 1024;

// "4096", "64k", "10M", "1G": bytes, the suffixes powers of 1024.
std::optional<qint64> byteSize(const QString& text) {
    // Thirteen digits at most, so the conversion to qint64 below cannot overflow.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,13})([kKmMgG]?)$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const qint64 n = m.captured(1).toLongLong();
    const QChar unit = m.captured(2).isEmpty() ? QChar() : m.captured(2)[0].toLower();
    const int shift = unit == QLatin1Char('k') ? 10 : unit == QLatin1Char('m') ? 20 : unit == QLatin1Char('g') ? 30 : 0;
    // Compared before shifting, so that the shift cannot overflow; the limit is 2^50 bytes
    // whatever the unit. "10M" is 10 << 20 = 10485760.
    if (n > (qint64(1) << (50 - shift))) return std::nullopt;
    return n << shift;
}

// Returns false so that a caller can set the message and fail in one expression.
bool bad(QString* error, const QString& message) {
    *error = message;
    return false;
}

// One redraw in 100 seconds.
constexpr double kLeastFps = 0.01;

// Unreadable and out-of-range text both give nullopt, so callers have one message for the two.
// Zero is refused, `most` itself is allowed.
std::optional<double> positive(const QString& text, double most) {
    auto v = parseNumber(text);
    if (!v || *v <= 0 || *v > most) return std::nullopt;
    return v;
}

// The setting of one of the four alarm limits or the set-point by its key's
// name, or null for another name.
std::optional<double>* alarmLimitOf(AlarmLimits& l, const QString& name) {
    // The set-point has no place among the four named limits, so it is matched by itself.
    if (name == QLatin1String("setpoint")) return &l.setpoint;
    // In the order of kFourLimitNames: name k hands out pointer k, so the two must change
    // together. The result points into `l` and lives no longer than it.
    std::optional<double>* const four[] = {&l.lolo, &l.lo, &l.hi, &l.hihi};
    for (int k = 0; k < 4; ++k)
        if (name == QLatin1String(kFourLimitNames[k])) return four[k];
    return nullptr;
}

// "hi=2,hihi=1": a deadband or delay per limit (and per class, or the lower
// and upper limits' deadbands, by name).
bool applyNamedTimes(IndicatorSettings& s, const QString& key, const QString& value, QString* error) {
    // The caller lets only three keys through, so what is not the deadband is a delay.
    const bool delay = key != QLatin1String("deadband");
    // For a deadband this refers to offDelay, but nothing is written through it then.
    auto& d = key == QLatin1String("on-delay") ? s.onDelay : s.offDelay;
    for (const QString& part : value.split(QLatin1Char(','))) {
        const QString name = part.section(QLatin1Char('='), 0, 0).trimmed();
        // Everything after the first '='. A part without one, as the "2" in "hi=1,2", has an empty
        // value here.
        auto v = parseNumber(part.section(QLatin1Char('='), 1).trimmed());
        if (!v || *v < 0 || *v > 86400)
            return bad(error, QStringLiteral("%1: bad value '%2' (want NAME=%3)")
                                  .arg(key, part, delay ? QStringLiteral("SECONDS, 0 to 86400") : QStringLiteral("V, 0 or more")));
        // The position among the four names, or 4 when there is none; it is also the index into
        // the `four` arrays. With 4, the names of the classes or of the lower and upper limits are
        // tried next, and which of them fit depends on the key.
        const int k = int(std::find_if(std::begin(kFourLimitNames), std::end(kFourLimitNames),
                                       [&](const char* n) { return name == QLatin1String(n); }) -
                          std::begin(kFourLimitNames));
        if (k < 4) {
            (delay ? d.four : s.deadband.four)[std::size_t(k)] = *v;
        } else if (!delay && (name == QLatin1String("lower") || name == QLatin1String("upper"))) {
            (name == QLatin1String("lower") ? s.deadband.lower : s.deadband.upper) = *v;
        } else if (delay && (name == QLatin1String("warning") || name == QLatin1String("alarm"))) {
            (name == QLatin1String("warning") ? d.warning : d.alarm) = *v;
        } else {
            // Parts before the bad one have been stored by now; the callers give up the whole
            // parse on false, so they are not used.
            return bad(error, QStringLiteral("%1: bad name '%2' (want %3, lolo, lo, hi or hihi)")
                                  .arg(key, name, delay ? QStringLiteral("warning, alarm") : QStringLiteral("lower, upper")));
        }
    }
    return true;
}

}  // namespace

// Tries the indicator's own keys first, then the history settings, then the registry's source
// keys. On false the settings may be partly changed, so a caller that goes on after a failure must
// accept that.
bool applySetting(IndicatorSettings& s, const QString& key, const QString& value, QString* error) {
    // Noted before the value is checked, and once per key. takeRecordedSettings reads this list to
    // leave alone what the user set; a panel section inherits the command line's entries with its
    // copy of the defaults.
    if (!s.given.contains(key)) s.given << key;
    // Assigns even when the text is no number, which leaves the target empty; the false it returns
    // then must not be ignored if the old value matters.
    auto number = [&](std::optional<double>& into) {
        into = parseNumber(value);
        return into ? true : bad(error, QStringLiteral("%1: not a number: '%2'").arg(key, value));
    };
    if (key == QLatin1String("full-scale")) {
        // Parsed into a local because fullScale is a plain number with no empty state; the flag
        // beside it tells a given value from the default.
        std::optional<double> v;
        if (!number(v)) return false;
        s.fullScale = *v;
        s.fullScaleSet = true;
        return true;
    }
    if (key == QLatin1String("lower")) return number(s.lower);
    if (key == QLatin1String("upper")) return number(s.upper);
    // A limit of the indicator's, or of channel N alone (lower.N, hi.N).
    const QString base = key.section(QLatin1Char('.'), 0, 0);
    // Null when the part before the first dot is no alarm limit or set-point. For "hi.3" the base
    // is "hi", so it is not null, but the key differs from the base and goes on to the channel's
    // branch.
    std::optional<double>* const alarmLimit = alarmLimitOf(s.alarmLimits, base);
    if (alarmLimit && base == key) return number(*alarmLimit);
    if ((alarmLimit || base == QLatin1String("lower") || base == QLatin1String("upper")) && base != key) {
        const QString index = key.mid(base.size() + 1);
        bool ok = false;
        const int channel = index.toInt(&ok);
        // Comparing with the number written back refuses "03" and "+3". One channel thus has one
        // spelling, which the panel file's check for repeated keys relies on: "hi.3" and "hi.03"
        // would pass it as two keys.
        if (!ok || channel < 0 || channel > kMaxChannelIndex || index != QString::number(channel))
            return bad(error, QStringLiteral("%1: bad channel '%2' (want 0 to %3)").arg(key, index).arg(kMaxChannelIndex));
        if (alarmLimit) return number(*alarmLimitOf(s.channelAlarmLimits[channel], base));
        auto& limits = s.channelLimits[channel];
        // The pair holds the lower limit first and the upper second.
        return number(base == QLatin1String("lower") ? limits.first : limits.second);
    }
    if (key == QLatin1String("deadband") || key == QLatin1String("on-delay") || key == QLatin1String("off-delay")) {
        const bool delay = key != QLatin1String("deadband");
        // Named: one limit's or class's own (hi=2,hihi=1; lower=, upper=,
        // warning=, alarm= too).
        if (value.contains(QLatin1Char('='))) return applyNamedTimes(s, key, value, error);
        // One value for both, or two: the lower limit's and the upper's
        // deadband; the warning's and the alarm's delay.
        const QStringList parts = value.split(QLatin1Char(','));
        std::optional<double> v[2];
        // With one part, value() falls back to it for the second turn, so "5" means 5 and 5, while
        // "2,3" means 2 and 3. With three parts or more the loop does not run, both stay empty and
        // the value is refused below.
        for (int k = 0; k < 2 && parts.size() <= 2; ++k) {
            v[k] = parseNumber(parts.value(k, parts.front()).trimmed());
            if (v[k] && (*v[k] < 0 || *v[k] > 86400)) v[k].reset();
        }
        if (!v[0] || !v[1])
            return bad(error, QStringLiteral("%1: bad value '%2' (want %3)")
                                  .arg(key, value,
                                       delay ? QStringLiteral("SECONDS or WARNING,ALARM seconds, 0 to 86400")
                                             : QStringLiteral("V or LOWER,UPPER, 0 or more")));
        // Reached only with both numbers good, so a bad second one does not leave the first
        // behind.
        if (!delay) {
            s.deadband.lower = *v[0];
            s.deadband.upper = *v[1];
        } else {
            auto& d = key == QLatin1String("on-delay") ? s.onDelay : s.offDelay;
            d.warning = *v[0];
            d.alarm = *v[1];
        }
        return true;
    }
    if (key == QLatin1String("latching") || key == QLatin1String("sound-no-data") || key == QLatin1String("signed") ||
        key == QLatin1String("state-marks")) {
        // The last choice is what remains of the names tested above; another yes/no key must be
        // added in both places, or it would switch soundNoData.
        bool& into = key == QLatin1String("latching")      ? s.latching
                     : key == QLatin1String("signed")      ? s.signedLimits
                     : key == QLatin1String("state-marks") ? s.stateMarks
                                                           : s.soundNoData;
        if (value == QLatin1String("yes") || value == QLatin1String("true")) return into = true, true;
        if (value == QLatin1String("no") || value == QLatin1String("false")) return into = false, true;
        return bad(error, QStringLiteral("%1: bad value '%2' (want yes or no)").arg(key, value));
    }
    if (key == QLatin1String("suppressed")) {
        // Replaces the list instead of adding to it, so a section's list stands in place of the
        // command line's. Empty parts are skipped, and an empty value therefore clears it.
        s.suppressed.clear();
        for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int channel = part.trimmed().toInt(&ok);
            if (!ok || channel < 0 || channel > kMaxChannelIndex)
                return bad(error, QStringLiteral("suppressed: bad channel '%1' (want 0 to %2)").arg(part).arg(kMaxChannelIndex));
            s.suppressed.push_back(channel);
        }
        return true;
    }
    if (key == QLatin1String("names")) {
        s.names.clear();
        // Empty parts are kept, unlike above, because the place counts: in "A,,C" the C still
        // names the third bar.
        for (const QString& n : value.split(QLatin1Char(','))) s.names << n.trimmed();
        return true;
    }
    if (key == QLatin1String("group")) return s.group = value, true;
    if (key == QLatin1String("units")) return s.units = value, true;
    if (key == QLatin1String("source")) return s.source = value, true;
    if (key == QLatin1String("mode")) {
        // Held in a variable because the string_view below points into its bytes.
        const QByteArray name = value.toUtf8();
        s.mode = ParseMode(std::string_view(name.constData(), name.size()));
        if (!s.mode) return bad(error, QStringLiteral("mode: bad mode '%1' (want off, threshold or tolerance)").arg(value));
        return true;
    }
    if (key == QLatin1String("theme")) {
        const QByteArray name = value.toUtf8();
        const auto theme = ParseTheme(std::string_view(name.constData(), std::size_t(name.size())));
        if (!theme) return bad(error, QStringLiteral("theme: bad theme '%1' (want classic or isa101)").arg(value));
        s.theme = *theme;
        return true;
    }
    if (key == QLatin1String("sort")) {
        if (value == QLatin1String("source")) return s.sort = BarSort::Source, true;
        if (value == QLatin1String("worst-first")) return s.sort = BarSort::WorstFirst, true;
        return bad(error, QStringLiteral("sort: bad order '%1' (want source or worst-first)").arg(value));
    }
    if (key == QLatin1String("normal-color")) {
        // QColor would also take names such as "red" and shorter or longer forms; the pattern
        // leaves only six hex digits.
        static const QRegularExpression rgb(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
        if (!rgb.match(value).hasMatch())
            return bad(error, QStringLiteral("normal-color: bad colour '%1' (want #RRGGBB)").arg(value));
        s.normalColor = QColor(value);
        return true;
    }
    // baseDir is empty for the command line, so paths there are relative to the current directory;
    // in a panel section it is the file's folder.
    if (isHistorySetting(key)) return applyHistorySetting(s.history, key, value, s.sourceOptions.baseDir, error);
    // The registry comes last, so a name handled above would hide a source key of the same name.
    if (const SourceKey* k = sourceKey(key)) return k->apply(s.sourceOptions, value, error);
    return bad(error, QStringLiteral("unknown setting '%1'").arg(key));
}

// Reads all arguments before it looks at the operand, so options count the same before and after
// SOURCE. Then it loads the panel file or makes the single indicator, fills in recorded settings,
// and checks what concerns the indicators together. Help, version and an --ask without an operand
// return early with a view that holds no indicators.
std::optional<ViewOptions> parseCommandLine(const QStringList& args, QString* error) {
    ViewOptions view;
    IndicatorSettings defaults;
    QStringList operands;
    auto fail = [&](const QString& message) -> std::optional<ViewOptions> {
        *error = message;
        return std::nullopt;
    };
    // The keys the command line passes to applySetting. Names with a channel number, such as hi.3,
    // are known there but not listed here, which keeps them to the panel file.
    static const QStringList kIndicatorKeys = [] {
        QStringList keys = {QStringLiteral("full-scale"), QStringLiteral("lower"), QStringLiteral("upper"),
                            QStringLiteral("mode"),       QStringLiteral("group"), QStringLiteral("units"),
                            QStringLiteral("normal-color"),
                            QStringLiteral("names"),      QStringLiteral("deadband"), QStringLiteral("on-delay"),
                            QStringLiteral("off-delay"),  QStringLiteral("latching"), QStringLiteral("suppressed"),
                            QStringLiteral("sound-no-data"), QStringLiteral("signed"),
                            QStringLiteral("lolo"),       QStringLiteral("lo"),    QStringLiteral("hi"),
                            QStringLiteral("hihi"),       QStringLiteral("setpoint"),
                            QStringLiteral("theme"),      QStringLiteral("state-marks"),
                            QStringLiteral("sort")};
        keys << historySettings();
        for (const SourceKey* k : sourceKeys()) keys << k->name;
        return keys;
    }();
    for (int i = 0; i < args.size(); ++i) {
        QString a = args[i];
        // "--NAME=VALUE" is the same as "--NAME VALUE".
        std::optional<QString> attached;
        const qsizetype eq = a.startsWith(QLatin1String("--")) ? a.indexOf(QLatin1Char('=')) : -1;
        // Needs at least one character between "--" and '='. Only the first '=' divides, so
        // "--backfill-query=up=1" has the value "up=1"; an operand such as a URL is not split,
        // since it does not start with "--".
        if (eq > 2) {
            attached = a.mid(eq + 1);
            a.truncate(eq);
        }
        // Gives the attached value, or moves i on and gives the next argument, so it must be
        // called once per option. The next argument is taken whatever it looks like, which is what
        // lets "--lower -5" work.
        auto value = [&]() -> std::optional<QString> {
            if (attached) return std::exchange(attached, std::nullopt);
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        static const QStringList kFlags = {QStringLiteral("--help"), QStringLiteral("--version"), QStringLiteral("--mute"),
                                           QStringLiteral("--trace"), QStringLiteral("--ask")};
        const SourceKey* sourceFlag = a.startsWith(QLatin1String("--")) ? sourceKey(a.mid(2)) : nullptr;
        // A source key that wants a value is handled further down with the indicator keys; only
        // those without one stay here.
        if (sourceFlag && !sourceFlag->isFlag()) sourceFlag = nullptr;
        // Checked before the flags are acted on, so "--mute=no" is an error and does not mute.
        if (attached && (kFlags.contains(a) || sourceFlag)) return fail(QStringLiteral("%1: takes no value: '%2'").arg(a, args[i]));
        // Returns at once: arguments after it are not looked at, while a fault before it has
        // already ended the parse.
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            view.help = true;
            return view;
        }
        if (a == QLatin1String("--version")) {
            view.version = true;
            return view;
        }
        if (a == QLatin1String("--ask")) {
            view.ask = true;
        } else if (a == QLatin1String("--mute")) {
            view.mute = true;
        } else if (a == QLatin1String("--trace")) {
            view.trace = true;
        } else if (sourceFlag) {
            QString why;
            // A flag has no text of its own, so the registry's function is given the "true" that a
            // panel file would write.
            if (!sourceFlag->apply(defaults.sourceOptions, QStringLiteral("true"), &why)) return fail(QStringLiteral("--") + why);
        } else if (a == QLatin1String("-") || !a.startsWith(QLatin1String("--"))) {
            // "-" by itself stands for standard input. Other arguments with a single dash, except
            // -h, end up here as operands too.
            operands << a;
        } else {
            static const QStringList kViewKeys = {QStringLiteral("stale"), QStringLiteral("max-fps"),
                                                  QStringLiteral("snapshot"), QStringLiteral("exit-after"),
                                                  QStringLiteral("timeout"), QStringLiteral("journal"),
                                                  QStringLiteral("journal-max-size"), QStringLiteral("journal-keep"),
                                                  QStringLiteral("language"), QStringLiteral("size")};
            const QString key = a.mid(2);
            // Asked before value(), so that a misspelt last option is reported as unknown and not
            // as missing its value.
            if (!kIndicatorKeys.contains(key) && !kViewKeys.contains(key) && !isServeSetting(key))
                return fail(QStringLiteral("unknown option '%1'").arg(a));
            const auto v = value();
            if (!v) return fail(QStringLiteral("%1: missing value").arg(a));
            if (kIndicatorKeys.contains(key)) {
                QString why;
                // The messages begin with the key, so putting "--" before them names the option as
                // it was typed.
                if (!applySetting(defaults, key, *v, &why)) return fail(QStringLiteral("--") + why);
            } else if (isServeSetting(key)) {
                QString why;
                if (!applyServeSetting(view.serve, key, *v, &why)) return fail(QStringLiteral("--") + why);
            } else if (key == QLatin1String("stale")) {
                auto s = positive(*v, 86400);
                if (!s) return fail(QStringLiteral("--stale: bad time '%1' (want seconds, more than 0)").arg(*v));
                view.staleSeconds = *s;
            } else if (key == QLatin1String("max-fps")) {
                // Below the least rate the pause between redraws would pass
                // the timers' range (and a day without a picture is no view).
                auto f = parseNumber(*v);
                if (!f || *f < kLeastFps || *f > 1000)
                    return fail(QStringLiteral("--max-fps: bad rate '%1' (want 0.01 to 1000)").arg(*v));
                view.maxFps = *f;
            } else if (key == QLatin1String("timeout")) {
                auto t = positive(*v, 86400);
                if (!t) return fail(QStringLiteral("--timeout: bad time '%1' (want seconds, more than 0, at most 86400)").arg(*v));
                view.timeoutSeconds = *t;
            } else if (key == QLatin1String("language")) {
                view.language = languageFromName(v->toStdString());
                if (!view.language) return fail(QStringLiteral("--language: bad language '%1' (want en or ru)").arg(*v));
            } else if (key == QLatin1String("size")) {
                const QStringList sides = v->split(QLatin1Char('x'));
                bool w = false, h = false;
                // Both flags stay false unless there are exactly two parts, so "1920" and "1x2x3"
                // are refused by the same test as a side that is no number.
                const QSize size = sides.size() == 2 ? QSize(sides[0].toInt(&w), sides[1].toInt(&h)) : QSize();
                if (!w || !h || size.width() < 1 || size.height() < 1 || size.width() > kMaxScreenSide ||
                    size.height() > kMaxScreenSide)
                    return fail(QStringLiteral("--size: bad size '%1' (want WxH, 1 to %2 each)").arg(*v).arg(kMaxScreenSide));
                view.screenSize = size;
            } else if (key == QLatin1String("snapshot")) {
                view.snapshot = *v;
            } else if (key == QLatin1String("journal")) {
                if (v->isEmpty()) return fail(QStringLiteral("--journal: no file named"));
                view.journal = *v;
            } else if (key == QLatin1String("journal-max-size")) {
                const auto size = byteSize(*v);
                // An unreadable size and one that is too small share a message; "1k" is 1024 and
                // just passes.
                if (!size || *size < kLeastJournalBytes)
                    return fail(QStringLiteral("--journal-max-size: bad size '%1' (want bytes, at least 1024, or with k, M or G)").arg(*v));
                view.journalMaxBytes = *size;
            } else if (key == QLatin1String("journal-keep")) {
                bool ok = false;
                view.journalKeep = v->toInt(&ok);
                if (!ok || view.journalKeep < 1 || view.journalKeep > 1000)
                    return fail(QStringLiteral("--journal-keep: bad count '%1' (want 1 to 1000)").arg(*v));
            } else {
                // What remains is exit-after. A name added to kViewKeys without a branch of its
                // own would be read as that count.
                bool ok = false;
                view.exitAfter = v->toInt(&ok);
                if (!ok || view.exitAfter < 1) return fail(QStringLiteral("--exit-after: bad count '%1' (want 1 or more)").arg(*v));
            }
        }
    }
    // Nothing to show yet: the file the dialog gives is parsed with the rest.
    if (operands.isEmpty() && view.ask) return view;
    // The two messages tell none from too many; the early return above has dealt with --ask.
    if (operands.size() != 1)
        return fail(operands.isEmpty() ? QStringLiteral("no SOURCE or panel file given")
                                       : QStringLiteral("one SOURCE or panel file, not %1").arg(operands.size()));
    // An exitAfter of 0 means the option was not given, since a given one is at least 1. Tested
    // here and not in the loop, where --exit-after might still follow.
    if (!view.snapshot.isEmpty() && view.exitAfter == 0)
        return fail(QStringLiteral("--snapshot needs --exit-after N (the redraw to take the picture after)"));
    if (view.timeoutSeconds > 0 && view.exitAfter == 0)
        return fail(QStringLiteral("--timeout needs --exit-after N (the redraw to wait for)"));

    const QString& operand = operands.front();
    // The scheme is asked first, so "replay:x.ini" is a source and not a panel file. The ending
    // counts in either case, so "PANEL.INI" is one too.
    if (schemeOf(operand).isEmpty() && operand.endsWith(QLatin1String(".ini"), Qt::CaseInsensitive)) {
        view.panelFile = operand;
        // The defaults are complete by now, so each section starts from the whole command line.
        // The message has been set by the reader.
        if (!readPanelFile(operand, defaults, &view, error)) return std::nullopt;
    } else {
        defaults.source = operand;
        // Only if no --group was given; an empty one that was given stays.
        if (!defaults.group) defaults.group = operand;
        view.indicators.push_back(defaults);
        view.title = operand;
    }
    // Has to follow the panel file: only now does each indicator's `given` hold the section's keys
    // as well as the command line's.
    for (IndicatorSettings& s : view.indicators) takeRecordedSettings(s);
    // Counted over the finished indicators, since each panel section may name its own source; two
    // readers of one stream would each get only part of it.
    int fromStdin = 0;
    for (const IndicatorSettings& s : view.indicators)
        if (s.source == QLatin1String("-") || s.source == QLatin1String("stdin:")) ++fromStdin;
    if (fromStdin > 1) return fail(QStringLiteral("standard input can feed one indicator only, not %1").arg(fromStdin));
    // Looked at per indicator, because the URL may come from the command line and the window or
    // the query from a section.
    for (const IndicatorSettings& s : view.indicators) {
        if (s.history.backfillUrl.isEmpty()) continue;
        if (!s.history.enabled()) return fail(QStringLiteral("--backfill needs --history DURATION (the window to fill)"));
        if (s.history.backfillQuery.isEmpty())
            return fail(QStringLiteral("--backfill needs --backfill-query PROMQL (the series of the channels)"));
    }
    return view;
}

// Gives a replayed indicator the mode, scale, limits and units written in the first line of its
// recording, except those the user set. Sources other than replay: are left as they are, and so is
// a recording without such a line.
void takeRecordedSettings(IndicatorSettings& s) {
    if (!s.source.startsWith(QLatin1String("replay:"))) return;
    QString path = s.source.mid(int(std::strlen("replay:")));
    // What follows '?' belongs to the source and not to the file's name: "replay:run.csv?x=1"
    // opens run.csv.
    if (const qsizetype q = path.indexOf(QLatin1Char('?')); q >= 0) path.truncate(q);
    // A regular file only: a pipe or a device named here would hold the start.
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return;  // the source says why when it starts
    // Reads no more than the limit, so a longer line comes back without its newline and is refused
    // by the next test.
    QByteArray line = file.readLine(kMaxRecordedSettingsLine);
    // Only a whole line: the part of one could end in the part of a number.
    if (!line.startsWith(kRecordedSettingsMark) || !line.endsWith('\n')) return;
    line = line.trimmed();
    static const QStringList kTaken = {QStringLiteral("mode"), QStringLiteral("full-scale"), QStringLiteral("lower"),
                                       QStringLiteral("upper"), QStringLiteral("units")};
    // A copy, because applySetting adds to s.given. The loop tests against what the user gave, not
    // against keys it has just taken from the line itself.
    const QStringList given = s.given;
    // Behind the mark the line is written like a URL's query, as in "mode=threshold&lower=5"; its
    // items are percent-decoded before use.
    const QUrlQuery query(QString::fromUtf8(line.mid(qsizetype(std::strlen(kRecordedSettingsMark)))));
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        const bool channelLimit = key.startsWith(QLatin1String("lower.")) || key.startsWith(QLatin1String("upper."));
        // A channel's limit is compared by its full name, so a "lower" from the user does not keep
        // out a recorded "lower.3".
        if ((!kTaken.contains(key) && !channelLimit) || given.contains(key)) continue;
        // A value the user could not have given is passed over, as a line that is not ours.
        QString ignored;
        applySetting(s, key, value, &ignored);
    }
    // Put back so that recorded values do not count as the user's own.
    s.given = given;
}

}  // namespace tolvar::view
