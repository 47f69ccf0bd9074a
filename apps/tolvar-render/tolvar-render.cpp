// tolvar-render: builds one indicator on an offscreen panel, feeds it the
// settings and values given on the command line, and writes its picture as a
// PNG, with one line of JSON about its state on standard output. It drives
// the port itself, so that the settings keep every digit of the extended
// numbers given.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <tolvar/Language.h>
#include <tolvar/Sound.h>
#include <tolvar/Mode.h>
#include <tolvar/Tolvar03.h>
#include <tolvar/Version.h>

#include "ProgramSupport.h"
#include "TolvarHooks.h"

namespace tolvar {

namespace {

const char* kUsage =
    "Usage: tolvar-render [OPTION]... -o FILE.png\n"
    "  or:  tolvar-render --help | --version\n"
    "Draws one indicator, fed the settings and values given, and writes its picture to FILE.png\n"
    "and one line of JSON about its state to standard output. Numbers always use '.'.\n"
    "\n"
    "Options:\n"
    "  --size WxH                 the picture's size, 1 to 16384 each (default 596x360)\n"
    "  --full-scale V             the full scale\n"
    "  --lower V, --upper V       the lower and the upper limit\n"
    "  --mode off|threshold|tolerance   the control mode (default off)\n"
    "  --values LIST|-            the values, separated by commas, or - to read them from standard input\n"
    "  --group TEXT               the group's name, shown in the caption\n"
    "  --units TEXT               the units of the values\n"
    "  --normal-color #RRGGBB     the colour of normal bars\n"
    "  --redraws N                redraw N times (default 1)\n"
    "  --click X,Y                a left click at (X, Y) of the picture after the redraws; repeatable\n"
    "  --language en|ru           the indicator's texts in English or in Russian (the default: Russian\n"
    "                             under a Russian locale, ru_*, English otherwise)\n"
    "  -o FILE.png                where the picture goes\n"
    "  --help                     this text\n"
    "  --version                  the program's version\n"
    "\n"
    "At every size the picture is the one an indicator on a panel 4 pixels wider and 40 higher shows.\n"
    "Its layout does not shrink: the plot takes rows 60 to H-37 from column 72, and what lies past the\n"
    "picture's edges is cut off. A picture under 97 rows has no plot: at 96 the bars have no rows, and\n"
    "below that the baseline (row H-36) lies above row 60 and the bars hang down from it.\n"
    "\n"
    "Exit status: 0 when the picture and the JSON line were both written, 2 for a bad argument,\n"
    "1 for anything else (one line on standard error says why).\n";

struct BadArgument {
    std::string message;
};

// Input that is well-formed but more than the tool takes on: exit status 1.
struct TooMuch {
    std::string message;
};

// At most this many values are read (from the command line or standard
// input), and a number has at most this many characters.
constexpr std::size_t kMaxValues = 1000000;
constexpr std::size_t kMaxNumberLength = 4096;

// User text echoed in a message: cut to its first 40 characters (a file
// name to 200), with control characters escaped and bytes that are not
// UTF-8 replaced, so a message stays one short line whatever was given.
std::string Echo(std::string_view s, qsizetype kShown = 40) {
    const QString text = QString::fromUtf8(s.data(), qsizetype(std::min<std::size_t>(s.size(), 4 * kShown)));
    QString out;
    qsizetype shown = 0;
    for (qsizetype i = 0; i < text.size() && shown < kShown; ++i, ++shown) {
        const QChar c = text[i];
        if (c.category() == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    std::string result = out.toStdString();
    if (shown < text.size() || s.size() > std::size_t(4 * kShown)) result += "...";
    return result;
}

struct Options {
    int width = 596, height = 360;
    std::optional<long double> fullScale, lower, upper;
    Mode mode = Mode::Off;
    std::optional<std::string> values;
    std::optional<std::string> group, units;
    std::optional<TColor> normalColor;
    int redraws = 1;
    std::vector<std::pair<int, int>> clicks;
    std::string output;
    // The texts in the locale's language unless asked for one.
    std::optional<Language> language;
    bool help = false;
    bool version = false;
};

// Numbers on the command line always use '.', whatever the locale. A
// denormal is a number like any other (the indicator handles it); a number
// beyond the largest or below the smallest the 80-bit type holds is out of
// range. Throws BadArgument naming `what` for anything else.
long double ParseNumber(std::string_view s, const std::string& what) {
    const std::string_view given = s;
    while (!s.empty() && (s.front() == ' ' || s.front() == '+')) s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    long double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || s.size() > kMaxNumberLength || r.ptr != s.data() + s.size() ||
        (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
        throw BadArgument{what + ": not a number: '" + Echo(given) + "'"};
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars gives no value here, denormals included: ask strtold in
        // the C locale, which returns them (and 0 or infinity beyond them).
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
        const std::string text(s);
        v = strtold_l(text.c_str(), nullptr, c);
        if (v == 0 || std::isinf(v)) throw BadArgument{what + ": out of range: '" + Echo(given) + "'"};
    }
    return v;
}

std::optional<int> ParseInt(std::string_view s) {
    int v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Splits a list of values at commas and white space as it arrives, so that
// standard input is read only as far as the caps allow: the values past the
// last one allowed, or a number longer than any number, end the reading.
class ValueReader {
public:
    explicit ValueReader(std::string where) : where_(std::move(where)) {}

    void Feed(std::string_view text) {
        for (char c : text) {
            if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
                Flush();
            } else if (token_.size() < kMaxNumberLength) {
                token_.push_back(c);
            } else {
                throw BadArgument{"--values: not a number: '" + Echo(token_) + "' (longer than " +
                                  std::to_string(kMaxNumberLength) + " bytes)" + where_};
            }
        }
    }
    std::vector<long double> Finish() {
        Flush();
        return std::move(values_);
    }

private:
    void Flush() {
        if (token_.empty()) return;
        if (values_.size() == kMaxValues)
            throw TooMuch{"--values: more than " + std::to_string(kMaxValues) + " values" + where_};
        try {
            values_.push_back(ParseNumber(token_, "--values"));
        } catch (BadArgument& e) {
            e.message += where_;
            throw;
        }
        token_.clear();
    }

    std::string where_;
    std::string token_;
    std::vector<long double> values_;
};

// The indicator puts its picture 2 pixels in from either side of its panel,
// 20 below the top and 20 above the bottom.
constexpr int kPanelMarginX = 4, kPanelMarginY = 40;

// The indicator, built on `panel`, with a picture of width x height; null,
// nothing left behind, when the memory for the picture or the buffer it is
// drawn in cannot be had.
//
// The panel has its size before the indicator is built on it, so that a
// picture of a window's size or larger is made once, at that size.
// CreateOnPanel holds its panel to the smallest window's (a picture of
// 376 x 260), which keeps a window usable; this panel is never shown, so the
// hold is lifted and the panel goes back to the size asked for, taken at once
// rather than after the resize timer's pause. A picture too small for the
// layout's margins is drawn as the indicator draws one on a host's panel of
// that size: the layout unchanged and cut off at the edges (see kUsage).
TTolvar* IndicatorOfSize(TPanel& panel, int width, int height) {
    const int panelWidth = width + kPanelMarginX, panelHeight = height + kPanelMarginY;
    panel.SetBounds(0, 0, panelWidth, panelHeight);
    TTolvar* t = TTolvar::CreateOnPanel(&panel);
    panel.SetMinWidth(0);
    panel.SetMinHeight(0);
    panel.SetBounds(0, 0, panelWidth, panelHeight);
    TTolvarHooks hooks(t);
    const auto sized = [&](const TBitmap* b) { return b && b->Width() == width && b->Height() == height; };
    if (!sized(hooks.Picture()) || !sized(hooks.Buffer())) hooks.ApplyPanelSize();
    // The panel has the size now, so a picture or a buffer short of it is
    // one the memory could not hold (each keeps its last size then).
    if (sized(hooks.Picture()) && sized(hooks.Buffer())) return t;
    t->Release();
    return nullptr;
}

std::vector<long double> ReadStandardInput() {
    ValueReader reader(" (standard input)");
    std::vector<char> chunk(1 << 16);
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), stdin)) > 0) reader.Feed(std::string_view(chunk.data(), n));
    if (std::ferror(stdin)) throw TooMuch{std::string("--values: cannot read standard input: ") + std::strerror(errno)};
    return reader.Finish();
}

Options Parse(int argc, char** argv) {
    Options o;
    // "--name=value" is the same as "--name value".
    std::optional<std::string> attached;
    auto need = [&](int& i, const std::string& name) -> std::string {
        if (attached) return *std::exchange(attached, std::nullopt);
        if (i + 1 >= argc) throw BadArgument{name + ": missing value"};
        return argv[++i];
    };
    auto number = [&](int& i, const std::string& name) { return ParseNumber(need(i, name), name); };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        attached.reset();
        if (auto split = SplitLongOption(a)) std::tie(a, attached) = std::move(*split);
        if (a == "--size") {
            std::string v = need(i, a);
            auto x = v.find('x');
            auto w = x == std::string::npos ? std::nullopt : ParseInt(std::string_view(v).substr(0, x));
            auto h = x == std::string::npos ? std::nullopt : ParseInt(std::string_view(v).substr(x + 1));
            if (!w || !h || *w < 1 || *h < 1 || *w > 16384 || *h > 16384)
                throw BadArgument{"--size: bad size '" + Echo(v) + "' (want WxH, 1 to 16384 each)"};
            o.width = *w;
            o.height = *h;
        } else if (a == "--full-scale") {
            o.fullScale = number(i, a);
        } else if (a == "--lower") {
            o.lower = number(i, a);
        } else if (a == "--upper") {
            o.upper = number(i, a);
        } else if (a == "--mode") {
            std::string v = need(i, a);
            const auto mode = ParseMode(v);
            if (!mode) throw BadArgument{"--mode: bad mode '" + Echo(v) + "' (want off, threshold or tolerance)"};
            o.mode = *mode;
        } else if (a == "--values") {
            o.values = need(i, a);
        } else if (a == "--group") {
            o.group = need(i, a);
        } else if (a == "--units") {
            o.units = need(i, a);
        } else if (a == "--normal-color") {
            std::string v = need(i, a);
            unsigned rgb = 0;
            auto r = std::from_chars(v.data() + 1, v.data() + v.size(), rgb, 16);
            if (v.size() != 7 || v[0] != '#' || r.ec != std::errc() || r.ptr != v.data() + v.size())
                throw BadArgument{"--normal-color: bad colour '" + Echo(v) + "' (want #RRGGBB)"};
            o.normalColor = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
        } else if (a == "--redraws") {
            std::string v = need(i, a);
            auto n = ParseInt(v);
            if (!n || *n < 0) throw BadArgument{"--redraws: bad count '" + Echo(v) + "'"};
            o.redraws = *n;
        } else if (a == "--click") {
            std::string v = need(i, a);
            auto comma = v.find(',');
            auto x = comma == std::string::npos ? std::nullopt : ParseInt(std::string_view(v).substr(0, comma));
            auto y = comma == std::string::npos ? std::nullopt : ParseInt(std::string_view(v).substr(comma + 1));
            if (!x || !y) throw BadArgument{"--click: bad position '" + Echo(v) + "' (want X,Y)"};
            o.clicks.emplace_back(*x, *y);
        } else if (a == "--language") {
            std::string v = need(i, a);
            auto l = languageFromName(v);
            if (!l) throw BadArgument{"--language: bad language '" + Echo(v) + "' (want en or ru)"};
            o.language = *l;
        } else if (a == "-o") {
            o.output = need(i, a);
        } else if (a == "--help") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else {
            throw BadArgument{"unknown option '" + Echo(argv[i]) + "'"};
        }
        if (attached) throw BadArgument{a + ": takes no value: '" + Echo(argv[i]) + "'"};
    }
    if (o.output.empty() && !o.help && !o.version) throw BadArgument{"-o: no output file given"};
    return o;
}

QJsonValue JsonNumber(long double v) {
    if (!std::isfinite(v)) return QJsonValue(QJsonValue::Null);
    return QJsonValue(double(v));
}

// Writes all of `text` to standard output; "" or the reason it failed.
std::string WriteStandardOutput(const std::string& text) {
    errno = 0;
    const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    if (ok) return "";
    return errno ? std::strerror(errno) : "write error";
}

// One line on standard error, so that scripts can show it as it is.
void Complain(const std::string& message) { std::fprintf(stderr, "tolvar-render: %s\n", message.c_str()); }

}  // namespace

}  // namespace tolvar

int main(int argc, char** argv) {
    using namespace tolvar;
    // With standard output closed, the first file opened would take its
    // place and receive the summary line.
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) {
        Complain("cannot write to standard output: it is closed");
        return 1;
    }
    Options opt;
    std::vector<long double> values;
    try {
        opt = Parse(argc, argv);
        if (opt.help || opt.version) {
            const std::string failed =
                WriteStandardOutput(opt.help ? std::string(kUsage) : std::string("tolvar-render ") + kVersionString + "\n");
            if (failed.empty()) return 0;
            Complain("cannot write to standard output: " + failed);
            return 1;
        }
        if (opt.values) {
            if (*opt.values == "-") {
                values = ReadStandardInput();
            } else {
                ValueReader reader("");
                reader.Feed(*opt.values);
                values = reader.Finish();
            }
        }
    } catch (const BadArgument& e) {
        Complain(e.message + " (see --help)");
        return 2;
    } catch (const TooMuch& e) {
        Complain(e.message);
        return 1;
    }

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QuietQtPlatformNotes();
    QApplication app(argc, argv);
    setLanguage(opt.language.value_or(localeLanguage()));
    auto tones = std::make_shared<TSilentToneOutput>();
    SetToneOutput(tones);

    TPanel panel;
    TTolvar* t = IndicatorOfSize(panel, opt.width, opt.height);
    if (!t) {
        Complain("--size " + std::to_string(opt.width) + "x" + std::to_string(opt.height) +
                 ": not enough memory for a picture of that size");
        return 1;
    }
    TTolvarHooks hooks(t);
    int selected = -1;
    hooks.SetOnBarSelected([&selected, &hooks](TObject*) { selected = hooks.Selected(); });

    if (opt.group) t->SetGroupName(*opt.group);
    if (opt.units) t->FUnits = *opt.units;
    if (opt.fullScale) t->SetFullScale(*opt.fullScale);
    if (opt.lower) t->SetLowerLimit(*opt.lower);
    if (opt.upper) t->SetUpperLimit(*opt.upper);
    if (opt.normalColor) t->FNormalColor = *opt.normalColor;
    t->Clear();
    hooks.PickMode(opt.mode);

    TArrValue arr;
    arr.SetLength(int(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) arr[int(i)] = values[i];
    t->SetValues(arr);
    for (int i = 0; i < opt.redraws; ++i) t->Redraw();
    for (auto [x, y] : opt.clicks) hooks.Click(x, y);

    const QImage* image = hooks.Picture()->Image();
    const QImage shown = image ? *image : QImage();
    const QString output = QString::fromLocal8Bit(opt.output.c_str());
    const QString failed = shown.isNull() ? QStringLiteral("empty picture") : WritePng(shown, output);
    if (!failed.isEmpty()) {
        t->Release();
        Complain("cannot write '" + Echo(opt.output, 200) + "': " + failed.toStdString());
        return 1;
    }

    QJsonObject json{{"normal", int(hooks.NormalCount())},
                     {"warning", int(hooks.WarningCount())},
                     {"alarm", int(hooks.AlarmCount())},
                     {"mode", ModeName(hooks.Mode())},
                     {"status", QString::fromStdString(hooks.StatusText())},
                     {"lower", JsonNumber(hooks.LowerLimit())},
                     {"upper", JsonNumber(hooks.UpperLimit())},
                     {"full_scale", JsonNumber(hooks.FullScale())},
                     {"selected", selected},
                     {"caption", QString::fromStdString(hooks.GroupName())}};
    t->Release();
    // A woken beeper finishes its cycle (100 ms tone, 50 ms pause) on its
    // own; its tone is counted once it has ended.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (TThread::ThreadsRunning() > 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    json.insert("tones", tones->Count());
    const std::string line = QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString() + "\n";
    const std::string notWritten = WriteStandardOutput(line);
    if (!notWritten.empty()) {
        Complain("cannot write to standard output: " + notWritten);
        return 1;
    }
    return 0;
}
