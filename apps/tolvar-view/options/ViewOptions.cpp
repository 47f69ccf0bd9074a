#include "ViewOptions.h"

#include <QRegularExpression>

#include "PanelFile.h"
#include "SourceRegistry.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

namespace tolvar::view {

QString usageText() {
    return QStringLiteral("Usage: tolvar-view [options] [indicator options] SOURCE\n"
                          "  or:  tolvar-view [options] [indicator options] PANEL.ini\n"
                          "\n") +
           sourcesUsage() +
           QStringLiteral("One line is one group: values separated by commas, semicolons, tabs or spaces; nan allowed.\n"
                          "\n"
                          "indicator options (in a panel file: the same names without the dashes, plus source=):\n"
                          "  --full-scale V --lower V --upper V --mode off|threshold|tolerance\n"
                          "  --group TEXT --units TEXT --normal-color #RRGGBB\n"
                          "  --names A,B,...    the channels' names, in bar order (default: the source's, or the index)\n"
                          "  --on-delay S[,S] --off-delay S[,S]  an alarm is raised once a value is out this long,\n"
                          "                     and clears once it is back in this long (the warning's, the alarm's; default 0)\n"
                          "  --deadband V[,V]   ... and back inside by this much (the lower limit's, the upper's; default 0)\n"
                          "  --latching yes     an alarm back to normal and acknowledged stays until reset (default no)\n"
                          "  --suppressed N,... channels whose alarms are suppressed by design\n"
                          "  --sound-no-data yes  a channel's lost data sounds the horn too (default no: listed only)\n"
                          "  (panel file only: lower.N, upper.N  limits of channel N, from 0)\n"
                          "  --history DURATION  keep each bar's values this long (90s, 10m, 1h): drawn behind the bar\n"
                          "  --history-style band|peak|both  the window's least to greatest, its peak, or both (default both)\n"
                          "  --record DIR       one CSV file per indicator and UTC day of what the picture showed\n") +
           sourceKeysUsage() +
           QStringLiteral(
               "options:\n"
               "  --stale SECONDS    bars of a source silent this long show no data (default 5)\n"
               "  --max-fps N        redraws per second per indicator at most (default 10)\n"
               "  --size WxH         the screen the window is held to, the indicators scrolling past it\n"
               "                     (default: the desktop's; offscreen 1920x1080)\n"
               "  --mute             start with the tones silenced (key M toggles)\n"
               "  --journal FILE     append every alarm event to FILE, one JSON object a line\n"
               "  --trace            one line of JSON per redraw on standard output\n"
               "  --language en|ru   the indicators' texts in English or as written in Russian\n"
               "                     (default: English under an English locale, LANG=en_*)\n"
               "  --snapshot FILE.png --exit-after N   write the window after the N-th redraw, exit 0\n"
               "  --exit-after N     exit 0 after the N-th redraw\n"
               "  --serve [ADDR:]PORT  a read-only web view of the panel (address 127.0.0.1 unless given)\n"
               "  --serve-max-clients N  browsers at once at most (default 100)\n"
               "  --serve-token-file FILE  browsers need the token in this file\n"
               "  --serve-cert FILE --serve-key FILE  the web view over TLS (PEM)\n"
               "  --timeout SECONDS  with --exit-after: exit 1 when the N-th redraw has not come by then\n"
               "  --help             this text\n"
               "  --version          the program's version\n"
               "Every --option VALUE may also be written --option=VALUE.\n");
}

namespace {

bool bad(QString* error, const QString& message) {
    *error = message;
    return false;
}

constexpr double kLeastFps = 0.01;

std::optional<double> positive(const QString& text, double most) {
    auto v = parseNumber(text);
    if (!v || *v <= 0 || *v > most) return std::nullopt;
    return v;
}

}  // namespace

bool applySetting(IndicatorSettings& s, const QString& key, const QString& value, QString* error) {
    auto number = [&](std::optional<double>& into) {
        into = parseNumber(value);
        return into ? true : bad(error, QStringLiteral("%1: not a number: '%2'").arg(key, value));
    };
    if (key == QLatin1String("full-scale")) {
        std::optional<double> v;
        if (!number(v)) return false;
        s.fullScale = *v;
        return true;
    }
    if (key == QLatin1String("lower")) return number(s.lower);
    if (key == QLatin1String("upper")) return number(s.upper);
    if (key.startsWith(QLatin1String("lower.")) || key.startsWith(QLatin1String("upper."))) {
        bool ok = false;
        const int channel = key.mid(6).toInt(&ok);
        if (!ok || channel < 0 || channel > kMaxChannelIndex || key.mid(6) != QString::number(channel))
            return bad(error, QStringLiteral("%1: bad channel '%2' (want 0 to %3)").arg(key, key.mid(6)).arg(kMaxChannelIndex));
        auto& limits = s.channelLimits[channel];
        return number(key.startsWith(QLatin1Char('l')) ? limits.first : limits.second);
    }
    if (key == QLatin1String("deadband") || key == QLatin1String("on-delay") || key == QLatin1String("off-delay")) {
        // One value for both, or two: the lower limit's and the upper's
        // deadband; the warning's and the alarm's delay.
        const bool delay = key != QLatin1String("deadband");
        const QStringList parts = value.split(QLatin1Char(','));
        std::optional<double> v[2];
        for (int k = 0; k < 2 && parts.size() <= 2; ++k) {
            v[k] = parseNumber(parts.value(k, parts.front()).trimmed());
            if (v[k] && (*v[k] < 0 || *v[k] > 86400)) v[k].reset();
        }
        if (!v[0] || !v[1])
            return bad(error, QStringLiteral("%1: bad value '%2' (want %3)")
                                  .arg(key, value,
                                       delay ? QStringLiteral("SECONDS or WARNING,ALARM seconds, 0 to 86400")
                                             : QStringLiteral("V or LOWER,UPPER, 0 or more")));
        if (!delay) s.deadband = {*v[0], *v[1]};
        else (key == QLatin1String("on-delay") ? s.onDelay : s.offDelay) = {*v[0], *v[1]};
        return true;
    }
    if (key == QLatin1String("latching") || key == QLatin1String("sound-no-data")) {
        bool& into = key == QLatin1String("latching") ? s.latching : s.soundNoData;
        if (value == QLatin1String("yes") || value == QLatin1String("true")) return into = true, true;
        if (value == QLatin1String("no") || value == QLatin1String("false")) return into = false, true;
        return bad(error, QStringLiteral("%1: bad value '%2' (want yes or no)").arg(key, value));
    }
    if (key == QLatin1String("suppressed")) {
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
        for (const QString& n : value.split(QLatin1Char(','))) s.names << n.trimmed();
        return true;
    }
    if (key == QLatin1String("group")) return s.group = value, true;
    if (key == QLatin1String("units")) return s.units = value, true;
    if (key == QLatin1String("source")) return s.source = value, true;
    if (key == QLatin1String("mode")) {
        const QByteArray name = value.toUtf8();
        s.mode = ParseMode(std::string_view(name.constData(), name.size()));
        if (!s.mode) return bad(error, QStringLiteral("mode: bad mode '%1' (want off, threshold or tolerance)").arg(value));
        return true;
    }
    if (key == QLatin1String("normal-color")) {
        static const QRegularExpression rgb(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
        if (!rgb.match(value).hasMatch())
            return bad(error, QStringLiteral("normal-color: bad colour '%1' (want #RRGGBB)").arg(value));
        s.normalColor = QColor(value);
        return true;
    }
    if (isHistorySetting(key)) return applyHistorySetting(s.history, key, value, s.sourceOptions.baseDir, error);
    if (const SourceKey* k = sourceKey(key)) return k->apply(s.sourceOptions, value, error);
    return bad(error, QStringLiteral("unknown setting '%1'").arg(key));
}

std::optional<ViewOptions> parseCommandLine(const QStringList& args, QString* error) {
    ViewOptions view;
    IndicatorSettings defaults;
    QStringList operands;
    auto fail = [&](const QString& message) -> std::optional<ViewOptions> {
        *error = message;
        return std::nullopt;
    };
    static const QStringList kIndicatorKeys = [] {
        QStringList keys = {QStringLiteral("full-scale"), QStringLiteral("lower"), QStringLiteral("upper"),
                            QStringLiteral("mode"),       QStringLiteral("group"), QStringLiteral("units"),
                            QStringLiteral("normal-color"),
                            QStringLiteral("names"),      QStringLiteral("deadband"), QStringLiteral("on-delay"),
                            QStringLiteral("off-delay"),  QStringLiteral("latching"), QStringLiteral("suppressed"),
                            QStringLiteral("sound-no-data"),
                            QStringLiteral("history"),    QStringLiteral("history-style"), QStringLiteral("record")};
        for (const SourceKey* k : sourceKeys()) keys << k->name;
        return keys;
    }();
    for (int i = 0; i < args.size(); ++i) {
        QString a = args[i];
        // "--NAME=VALUE" is the same as "--NAME VALUE".
        std::optional<QString> attached;
        const qsizetype eq = a.startsWith(QLatin1String("--")) ? a.indexOf(QLatin1Char('=')) : -1;
        if (eq > 2) {
            attached = a.mid(eq + 1);
            a.truncate(eq);
        }
        auto value = [&]() -> std::optional<QString> {
            if (attached) return std::exchange(attached, std::nullopt);
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        static const QStringList kFlags = {QStringLiteral("--help"), QStringLiteral("--version"), QStringLiteral("--mute"),
                                           QStringLiteral("--trace")};
        const SourceKey* sourceFlag = a.startsWith(QLatin1String("--")) ? sourceKey(a.mid(2)) : nullptr;
        if (sourceFlag && !sourceFlag->isFlag()) sourceFlag = nullptr;
        if (attached && (kFlags.contains(a) || sourceFlag)) return fail(QStringLiteral("%1: takes no value: '%2'").arg(a, args[i]));
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            view.help = true;
            return view;
        }
        if (a == QLatin1String("--version")) {
            view.version = true;
            return view;
        }
        if (a == QLatin1String("--mute")) {
            view.mute = true;
        } else if (a == QLatin1String("--trace")) {
            view.trace = true;
        } else if (sourceFlag) {
            QString why;
            if (!sourceFlag->apply(defaults.sourceOptions, QStringLiteral("true"), &why)) return fail(QStringLiteral("--") + why);
        } else if (a == QLatin1String("-") || !a.startsWith(QLatin1String("--"))) {
            operands << a;
        } else {
            static const QStringList kViewKeys = {QStringLiteral("stale"), QStringLiteral("max-fps"),
                                                  QStringLiteral("snapshot"), QStringLiteral("exit-after"),
                                                  QStringLiteral("timeout"), QStringLiteral("journal"),
                                                  QStringLiteral("language"), QStringLiteral("size")};
            const QString key = a.mid(2);
            if (!kIndicatorKeys.contains(key) && !kViewKeys.contains(key) && !isServeSetting(key))
                return fail(QStringLiteral("unknown option '%1'").arg(a));
            const auto v = value();
            if (!v) return fail(QStringLiteral("%1: missing value").arg(a));
            if (kIndicatorKeys.contains(key)) {
                QString why;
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
            } else {
                bool ok = false;
                view.exitAfter = v->toInt(&ok);
                if (!ok || view.exitAfter < 1) return fail(QStringLiteral("--exit-after: bad count '%1' (want 1 or more)").arg(*v));
            }
        }
    }
    if (operands.size() != 1)
        return fail(operands.isEmpty() ? QStringLiteral("no SOURCE or panel file given")
                                       : QStringLiteral("one SOURCE or panel file, not %1").arg(operands.size()));
    if (!view.snapshot.isEmpty() && view.exitAfter == 0)
        return fail(QStringLiteral("--snapshot needs --exit-after N (the redraw to take the picture after)"));
    if (view.timeoutSeconds > 0 && view.exitAfter == 0)
        return fail(QStringLiteral("--timeout needs --exit-after N (the redraw to wait for)"));

    const QString& operand = operands.front();
    if (schemeOf(operand).isEmpty() && operand.endsWith(QLatin1String(".ini"), Qt::CaseInsensitive)) {
        view.panelFile = operand;
        if (!readPanelFile(operand, defaults, &view, error)) return std::nullopt;
    } else {
        defaults.source = operand;
        if (!defaults.group) defaults.group = operand;
        view.indicators.push_back(defaults);
        view.title = operand;
    }
    int fromStdin = 0;
    for (const IndicatorSettings& s : view.indicators)
        if (s.source == QLatin1String("-") || s.source == QLatin1String("stdin:")) ++fromStdin;
    if (fromStdin > 1) return fail(QStringLiteral("standard input can feed one indicator only, not %1").arg(fromStdin));
    return view;
}

}  // namespace tolvar::view
