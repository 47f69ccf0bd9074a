/*
 * Turns the command line into the settings of the view and its indicators. parseCommandLine walks
 * the arguments once: indicator options go through applySetting into one set of defaults, the
 * others into the view. Only after the walk is the single operand looked at, either as a panel
 * file, whose sections start from those defaults, or as one source that takes them over directly.
 * The first error ends the parse, with its message in *error and no options returned.
 */
#include "ViewOptions.h"

#include <QRegularExpression>

#include "PanelFile.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace tolvar::view {

// Kept by hand apart from the key lists and the range checks below, so a new option or a changed
// limit has to be entered here as well.
const char* const kUsage =
    "Usage: tolvar-view [options] [indicator options] SOURCE\n"
    "  or:  tolvar-view [options] [indicator options] PANEL.ini\n"
    "\n"
    "SOURCE:  - or stdin:     lines of values on standard input\n"
    "         file:PATH       the last line of a file, then every line appended (like tail -F)\n"
    "         mqtt://[user@]host[:port]/topic   an MQTT broker (mqtts:// with TLS): one topic with\n"
    "                         the whole group, or a wildcard topic or --channels, one value a topic\n"
    "         modbus://host[:port]/UNIT?table=holding|input&address=A&count=N&type=..&order=..\n"
    "                         &scale=S&offset=O&interval=MS   registers of a Modbus TCP server, polled\n"
    "One line is one group: values separated by commas, semicolons, tabs or spaces; nan allowed.\n"
    "\n"
    "indicator options (in a panel file: the same names without the dashes, plus source=):\n"
    "  --full-scale V --lower V --upper V --mode off|threshold|tolerance\n"
    "  --group TEXT --units TEXT --normal-color #RRGGBB\n"
    "  --channels A,B,...  --cafile FILE  --interval SECONDS  --password-env NAME  --password-file FILE\n"
    "  --retained current|unknown   MQTT: whether a retained message is a current value (default unknown)\n"
    "options:\n"
    "  --stale SECONDS    bars of a source silent this long show NaN (default 5)\n"
    "  --max-fps N        redraws per second per indicator at most (default 10)\n"
    "  --mute             start with the tones silenced (key M toggles)\n"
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
    "Every --option VALUE may also be written --option=VALUE.\n";

// Does not depend on the locale: the decimal mark is a point. from_chars takes no leading plus, so
// it is skipped first. The whole text must be used up and the result finite: "+2.5" gives 2.5,
// while "", "5x", "1,5", "nan" and "1e999" give nothing.
std::optional<double> parseNumber(const QString& text) {
    QByteArray s = text.trimmed().toLatin1();
    const char* b = s.constData();
    const char* e = b + s.size();
    if (b != e && *b == '+') ++b;
    double v = 0;
    auto r = std::from_chars(b, e, v);
    if (b == e || r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) return std::nullopt;
    return v;
}

namespace {

// Returns false so that a caller can set the message and fail in one return statement.
bool bad(QString* error, const QString& message) {
    *error = message;
    return false;
}

// One redraw in 100 seconds. The error message of --max-fps spells the number out again, so the
// two change together.
constexpr double kLeastFps = 0.01;

// The upper bound is included and zero is not: with most = 86400, "86400" passes while "0" and
// "86401" give nothing.
std::optional<double> positive(const QString& text, double most) {
    auto v = parseNumber(text);
    if (!v || *v <= 0 || *v > most) return std::nullopt;
    return v;
}

}  // namespace

// Keys come without dashes, and messages start with the key, so that a caller can put its own
// prefix before them. After false, s may be partly changed (a bad lower leaves it empty), so the
// caller should drop it, as parseCommandLine does.
bool applySetting(IndicatorSettings& s, const QString& key, const QString& value, QString* error) {
    // Stores first and tests afterwards, so a bad number empties the target.
    auto number = [&](std::optional<double>& into) {
        into = parseNumber(value);
        return into ? true : bad(error, QStringLiteral("%1: not a number: '%2'").arg(key, value));
    };
    if (key == QLatin1String("full-scale")) {
        // fullScale always holds a number, so the value passes through a local optional and a bad
        // one leaves the old scale in place.
        std::optional<double> v;
        if (!number(v)) return false;
        s.fullScale = *v;
        return true;
    }
    if (key == QLatin1String("lower")) return number(s.lower);
    if (key == QLatin1String("upper")) return number(s.upper);
    // The comma expression assigns, then returns true: free text has nothing to check.
    if (key == QLatin1String("group")) return s.group = value, true;
    if (key == QLatin1String("units")) return s.units = value, true;
    if (key == QLatin1String("source")) return s.source = value, true;
    if (key == QLatin1String("mode")) {
        if (value == QLatin1String("off")) s.mode = ControlMode::Off;
        else if (value == QLatin1String("threshold")) s.mode = ControlMode::Threshold;
        else if (value == QLatin1String("tolerance")) s.mode = ControlMode::Tolerance;
        else return bad(error, QStringLiteral("mode: bad mode '%1' (want off, threshold or tolerance)").arg(value));
        return true;
    }
    if (key == QLatin1String("normal-color")) {
        // QColor alone would also take names such as "red" and other lengths of hex; the pattern
        // admits exactly six digits.
        static const QRegularExpression rgb(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
        if (!rgb.match(value).hasMatch())
            return bad(error, QStringLiteral("normal-color: bad colour '%1' (want #RRGGBB)").arg(value));
        s.normalColor = QColor(value);
        return true;
    }
    SourceOptions& o = s.sourceOptions;
    if (key == QLatin1String("channels")) {
        // A later list replaces the earlier one instead of adding to it. Empty parts are dropped
        // and spaces trimmed: "A,, B" gives A and B.
        o.channels.clear();
        for (const QString& c : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) o.channels << c.trimmed();
        return true;
    }
    if (key == QLatin1String("cafile")) return o.cafile = value, true;
    if (key == QLatin1String("password-env")) return o.passwordEnv = value, true;
    if (key == QLatin1String("password-file")) return o.passwordFile = value, true;
    if (key == QLatin1String("retained")) {
        // Both words are checked before the flag is set, otherwise a misspelt "current" would
        // quietly count as unknown.
        if (value != QLatin1String("current") && value != QLatin1String("unknown"))
            return bad(error, QStringLiteral("retained: bad value '%1' (want current or unknown)").arg(value));
        o.retainedCurrent = value == QLatin1String("current");
        return true;
    }
    if (key == QLatin1String("interval")) {
        auto v = positive(value, 86400);
        if (!v) return bad(error, QStringLiteral("interval: bad interval '%1' (want seconds, more than 0)").arg(value));
        // Seconds become whole milliseconds: 0.25 gives 250. A tiny value such as 0.0001 rounds to
        // 0 and is raised to 1, so the interval is never zero. The largest, 86400 seconds, is
        // 86400000 and fits an int.
        o.intervalMs = std::max(1, int(std::lround(*v * 1000)));
        return true;
    }
    return bad(error, QStringLiteral("unknown setting '%1'").arg(key));
}

// args must not include the program's name, which would count as an operand. --help and --version
// return at once, without the checks after the loop, but an error in an argument before them still
// wins.
std::optional<ViewOptions> parseCommandLine(const QStringList& args, QString* error) {
    ViewOptions view;
    // Used only once the loop is over, so an indicator option counts even when it stands after the
    // operand.
    IndicatorSettings defaults;
    QStringList operands;
    auto fail = [&](const QString& message) -> std::optional<ViewOptions> {
        *error = message;
        return std::nullopt;
    };
    // The keys passed on to applySetting; a new one has to be known in both places. "source" is
    // left out because on the command line the source is the operand.
    static const QStringList kIndicatorKeys = {
        QStringLiteral("full-scale"), QStringLiteral("lower"),        QStringLiteral("upper"),
        QStringLiteral("mode"),       QStringLiteral("group"),        QStringLiteral("units"),
        QStringLiteral("normal-color"), QStringLiteral("channels"),   QStringLiteral("cafile"),
        QStringLiteral("interval"),   QStringLiteral("password-env"), QStringLiteral("password-file"),
        QStringLiteral("retained")};
    for (int i = 0; i < args.size(); ++i) {
        QString a = args[i];
        // "--NAME=VALUE" is the same as "--NAME VALUE".
        std::optional<QString> attached;
        const qsizetype eq = a.startsWith(QLatin1String("--")) ? a.indexOf(QLatin1Char('=')) : -1;
        if (eq > 2) {
            attached = a.mid(eq + 1);
            a.truncate(eq);
        }
        // Takes the attached value if there is one, otherwise moves i on to the next argument,
        // whatever it looks like: "--group --mute" names the group "--mute". Call it once per
        // option, since each call may use up an argument.
        auto value = [&]() -> std::optional<QString> {
            if (attached) return std::exchange(attached, std::nullopt);
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        static const QStringList kFlags = {QStringLiteral("--help"), QStringLiteral("--version"), QStringLiteral("--mute"),
                                           QStringLiteral("--trace")};
        // Without this check the value would be ignored and "--mute=no" would mute. The message
        // quotes args[i] because a has already been cut at the =.
        if (attached && kFlags.contains(a)) return fail(QStringLiteral("%1: takes no value: '%2'").arg(a, args[i]));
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
        } else if (a == QLatin1String("-") || !a.startsWith(QLatin1String("--"))) {
            // A single dash with letters, such as "-x", also lands here (-h is handled above) and
            // is then judged as a source or panel file.
            operands << a;
        } else {
            // Each name here needs its own branch below: the last else treats whatever is left as
            // exit-after.
            static const QStringList kViewKeys = {QStringLiteral("stale"), QStringLiteral("max-fps"),
                                                  QStringLiteral("snapshot"), QStringLiteral("exit-after"),
                                                  QStringLiteral("timeout"),
                                                  QStringLiteral("language")};
            const QString key = a.mid(2);
            // The name is checked before the value is fetched, so a misspelt option at the end of
            // the line is reported as unknown and not as lacking a value.
            if (!kIndicatorKeys.contains(key) && !kViewKeys.contains(key) && !isServeSetting(key))
                return fail(QStringLiteral("unknown option '%1'").arg(a));
            const auto v = value();
            if (!v) return fail(QStringLiteral("%1: missing value").arg(a));
            if (kIndicatorKeys.contains(key)) {
                QString why;
                // The message begins with the key, so "lower: not a number" becomes "--lower: not
                // a number".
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
            } else if (key == QLatin1String("snapshot")) {
                view.snapshot = *v;
            } else {
                bool ok = false;
                // toInt also fails on overflow. Zero is refused because exitAfter == 0 stands for
                // "not given" in the checks after the loop.
                view.exitAfter = v->toInt(&ok);
                if (!ok || view.exitAfter < 1) return fail(QStringLiteral("--exit-after: bad count '%1' (want 1 or more)").arg(*v));
            }
        }
    }
    if (operands.size() != 1)
        return fail(operands.isEmpty() ? QStringLiteral("no SOURCE or panel file given")
                                       : QStringLiteral("one SOURCE or panel file, not %1").arg(operands.size()));
    // These pairs are checked after the loop so that the options may come in either order.
    if (!view.snapshot.isEmpty() && view.exitAfter == 0)
        return fail(QStringLiteral("--snapshot needs --exit-after N (the redraw to take the picture after)"));
    if (view.timeoutSeconds > 0 && view.exitAfter == 0)
        return fail(QStringLiteral("--timeout needs --exit-after N (the redraw to wait for)"));

    const QString& operand = operands.front();
    // A scheme wins over the ending: file:x.ini is a source to read, while x.ini and X.INI are
    // panel files.
    if (schemeOf(operand).isEmpty() && operand.endsWith(QLatin1String(".ini"), Qt::CaseInsensitive)) {
        view.panelFile = operand;
        // The reader has filled in *error itself, so its message goes out unchanged and fail is
        // not used.
        if (!readPanelFile(operand, defaults, &view, error)) return std::nullopt;
    } else {
        defaults.source = operand;
        // The operand serves as the group's name only when no --group was given.
        if (!defaults.group) defaults.group = operand;
        view.indicators.push_back(defaults);
        view.title = operand;
    }
    // Counts the two spellings that makeSource accepts, in sections of a panel file too. Bytes
    // read from standard input by one source are gone for the next, so two of them would each see
    // only fragments of the lines.
    int fromStdin = 0;
    for (const IndicatorSettings& s : view.indicators)
        if (s.source == QLatin1String("-") || s.source == QLatin1String("stdin:")) ++fromStdin;
    if (fromStdin > 1) return fail(QStringLiteral("standard input can feed one indicator only, not %1").arg(fromStdin));
    return view;
}

}  // namespace tolvar::view
