// tolvar-render: builds one indicator on an offscreen panel, feeds it the
// settings and values given on the command line, and writes its picture as a
// PNG, with one line of JSON about its state on standard output.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tolvar/Sound.h>
#include <tolvar/Tolvar03.h>
#include <tolvar/TolvarWidget.h>

namespace tolvar {

namespace {

const char* kUsage =
    "usage: tolvar-render [--size WxH] [--full-scale V] [--lower V] [--upper V]\n"
    "                     [--mode off|threshold|tolerance] [--values LIST|-] [--group TEXT] [--units TEXT]\n"
    "                     [--normal-color #RRGGBB] [--redraws N] [--click X,Y]... -o FILE.png\n"
    "       tolvar-render --help\n";

struct BadArgument {
    std::string message;
};

struct Options {
    int width = 596, height = 360;
    std::optional<long double> fullScale, lower, upper;
    TolvarWidget::Mode mode = TolvarWidget::Mode::Off;
    std::optional<std::string> values;
    std::optional<std::string> group, units;
    std::optional<TColor> normalColor;
    int redraws = 1;
    std::vector<std::pair<int, int>> clicks;
    std::string output;
    bool help = false;
};

// Numbers on the command line always use '.', whatever the locale.
std::optional<long double> ParseNumber(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '+')) s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    long double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<int> ParseInt(std::string_view s) {
    int v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::vector<long double> ParseValues(const std::string& text, const std::string& what) {
    std::vector<long double> out;
    std::string token;
    auto flush = [&] {
        if (token.empty()) return;
        auto v = ParseNumber(token);
        if (!v) throw BadArgument{"--values: not a number: '" + token + "'" + what};
        out.push_back(*v);
        token.clear();
    };
    for (char c : text) {
        if (c == ',' || std::isspace(static_cast<unsigned char>(c)))
            flush();
        else
            token.push_back(c);
    }
    flush();
    return out;
}

Options Parse(int argc, char** argv) {
    Options o;
    auto need = [&](int& i, const std::string& name) -> std::string {
        if (i + 1 >= argc) throw BadArgument{name + ": missing value"};
        return argv[++i];
    };
    auto number = [&](int& i, const std::string& name) {
        std::string v = need(i, name);
        auto n = ParseNumber(v);
        if (!n) throw BadArgument{name + ": not a number: '" + v + "'"};
        return *n;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size") {
            std::string v = need(i, a);
            auto x = v.find('x');
            auto w = x == std::string::npos ? std::nullopt : ParseInt(std::string_view(v).substr(0, x));
            auto h = x == std::string::npos ? std::nullopt : ParseInt(std::string_view(v).substr(x + 1));
            if (!w || !h || *w < 1 || *h < 1 || *w > 16384 || *h > 16384)
                throw BadArgument{"--size: bad size '" + v + "' (want WxH, 1 to 16384 each)"};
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
            if (v == "off") o.mode = TolvarWidget::Mode::Off;
            else if (v == "threshold") o.mode = TolvarWidget::Mode::Threshold;
            else if (v == "tolerance") o.mode = TolvarWidget::Mode::Tolerance;
            else throw BadArgument{"--mode: bad mode '" + v + "' (want off, threshold or tolerance)"};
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
                throw BadArgument{"--normal-color: bad colour '" + v + "' (want #RRGGBB)"};
            o.normalColor = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
        } else if (a == "--redraws") {
            std::string v = need(i, a);
            auto n = ParseInt(v);
            if (!n || *n < 0) throw BadArgument{"--redraws: bad count '" + v + "'"};
            o.redraws = *n;
        } else if (a == "--click") {
            std::string v = need(i, a);
            auto comma = v.find(',');
            auto x = comma == std::string::npos ? std::nullopt : ParseInt(std::string_view(v).substr(0, comma));
            auto y = comma == std::string::npos ? std::nullopt : ParseInt(std::string_view(v).substr(comma + 1));
            if (!x || !y) throw BadArgument{"--click: bad position '" + v + "' (want X,Y)"};
            o.clicks.emplace_back(*x, *y);
        } else if (a == "-o") {
            o.output = need(i, a);
        } else if (a == "--help") {
            o.help = true;
        } else {
            throw BadArgument{"unknown option '" + a + "'"};
        }
    }
    if (o.output.empty() && !o.help) throw BadArgument{"-o: no output file given"};
    return o;
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

std::string JsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

const char* ModeName(TolvarWidget::Mode m) {
    switch (m) {
        case TolvarWidget::Mode::Threshold: return "threshold";
        case TolvarWidget::Mode::Tolerance: return "tolerance";
        default: return "off";
    }
}

// The picture is the one child of the widget that is not a label (the
// caption above it and the status line below it are).
QWidget* PictureOf(TolvarWidget& w) {
    for (QWidget* child : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!qobject_cast<QLabel*>(child)) return child;
    return nullptr;
}

// The indicator hides its picture while its host's size changes and shows it
// again once the picture has the new size; runs the event loop until then.
void WaitForResize(TolvarWidget& w, QApplication& app) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (PictureOf(w)->isHidden() && std::chrono::steady_clock::now() < deadline) {
        app.processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A left click at a point of the picture, as the mouse makes it.
void ClickAt(QWidget* picture, int x, int y) {
    const QPointF at(x, y);
    QMouseEvent press(QEvent::MouseButtonPress, at, picture->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(picture, &press);
}

}  // namespace

}  // namespace tolvar

int main(int argc, char** argv) {
    using namespace tolvar;
    Options opt;
    std::vector<long double> values;
    try {
        opt = Parse(argc, argv);
        if (opt.help) {
            std::cout << kUsage;
            return 0;
        }
        if (opt.values) {
            if (*opt.values == "-") {
                std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
                values = ParseValues(all, " (standard input)");
            } else {
                values = ParseValues(*opt.values, "");
            }
        }
    } catch (const BadArgument& e) {
        // One line, so that scripts can show it as it is.
        std::cerr << "tolvar-render: " << e.message << " (see --help)\n";
        return 2;
    }

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto tones = std::make_shared<TSilentToneOutput>();
    SetToneOutput(tones);

    auto owned = std::make_unique<TolvarWidget>();
    TolvarWidget& widget = *owned;
    TTolvar* t = widget.indicator();
    int selected = -1;
    QObject::connect(&widget, &TolvarWidget::barSelected, [&selected](int index, double) { selected = index; });
    bool woke = false;
    QObject::connect(&widget, &TolvarWidget::countsChanged,
                     [&woke](int, int warning, int alarm) { woke = woke || warning != 0 || alarm != 0; });
    // The picture is 4 pixels narrower and 40 lower than its host. Below the
    // indicator's minimum the minimum is lifted, and the indicator follows the
    // widget as it follows any host.
    if (opt.width + 4 < widget.minimumWidth() || opt.height + 40 < widget.minimumHeight()) widget.setMinimumSize(0, 0);
    // Shown (on the offscreen platform), so that the size change reaches the
    // indicator at once instead of at the first show.
    widget.show();
    widget.resize(opt.width + 4, opt.height + 40);
    WaitForResize(widget, app);

    // Settings through the indicator's own interface, so that they keep all
    // the digits of the command line.
    if (opt.group) t->SetGroupName(*opt.group);
    if (opt.units) t->FUnits = *opt.units;
    if (opt.fullScale) t->SetFullScale(*opt.fullScale);
    if (opt.lower) t->SetLowerLimit(*opt.lower);
    if (opt.upper) t->SetUpperLimit(*opt.upper);
    if (opt.normalColor) t->FNormalColor = *opt.normalColor;
    widget.clear();
    widget.setMode(opt.mode);

    TArrValue arr;
    arr.SetLength(int(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) arr[int(i)] = values[i];
    t->SetValues(arr);
    for (int i = 0; i < opt.redraws; ++i) widget.redraw();
    QWidget* picture = PictureOf(widget);
    for (auto [x, y] : opt.clicks) ClickAt(picture, x, y);

    const QImage shown = picture->grab().toImage();
    if (shown.isNull() || !shown.save(QString::fromStdString(opt.output), "PNG")) {
        std::cerr << "tolvar-render: cannot write '" << opt.output << "'\n";
        return 1;
    }

    std::ostringstream json;
    json << "{\"normal\":" << widget.normalCount() << ",\"warning\":" << widget.warningCount()
         << ",\"alarm\":" << widget.alarmCount();
    const std::string tail = std::string(",\"mode\":\"") + ModeName(widget.mode()) +
                             "\",\"status\":" + JsonString(widget.statusText().toStdString()) +
                             ",\"lower\":" + JsonNumber(widget.lowerLimit()) +
                             ",\"upper\":" + JsonNumber(widget.upperLimit()) +
                             ",\"full_scale\":" + JsonNumber(widget.fullScale()) +
                             ",\"selected\":" + std::to_string(selected) +
                             ",\"caption\":" + JsonString(widget.groupName().toStdString()) + "}";
    owned.reset();
    // A woken beeper finishes its cycle (100 ms tone, 50 ms pause) on its own.
    if (woke) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::cout << json.str() << ",\"tones\":" << tones->Count() << tail << std::endl;
    return 0;
}
