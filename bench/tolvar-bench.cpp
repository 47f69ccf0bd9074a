// tolvar-bench: what one indicator costs on the GUI thread, side by side with
// the memory floor of its frame and with two general chart widgets drawing an
// equivalent frame into the same kind of image.
//
// Every picture here is 596 x 360, the picture of an indicator on a 600 x 400
// panel. Values are 100..199 from a fixed pseudo-random sequence; each
// iteration hands over a set that differs from the previous one. The sets are
// made before timing starts, so the figures hold the indicator's (or the
// peer's) own work and not the making of test data.
//
// Set TOLVAR_BENCH_SAVE to a directory to also write one frame of each
// contender there as a PNG, to see that the frames are comparable.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QValueAxis>
#include <QGraphicsScene>
#include <qcustomplot.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <tolvar/Sound.h>
#include <tolvar/TolvarCore.h>
#include <tolvar/TolvarWidget.h>
#include "TolvarProbe.h"

namespace tolvar {

namespace {

constexpr int kPanelWidth = 600, kPanelHeight = 400;
constexpr int kPictureWidth = 596, kPictureHeight = 360;  // the panel less the labels' bands
constexpr int kPeerValues = 64;
constexpr long double kFullScale = 200, kLowerLimit = 170, kUpperLimit = 190;
constexpr int kThresholdTag = 2;  // the menu item of threshold control
// Click positions on the centres of bars 2 and 5: 72 + 16 i + 4, in the plot.
constexpr int kClickX[2] = {72 + 16 * 2 + 4, 72 + 16 * 5 + 4};
constexpr int kClickY = 200;
constexpr int kMemoryIndicators = 50;

// Sets of n values, enough of them that consecutive iterations never get the
// same one, capped so that the largest sets stay within a few tens of MiB.
std::vector<TArrValue> ValueSets(int n) {
    const int sets = std::clamp((1 << 22) / n, 2, 64);
    std::mt19937 random(20260101u);  // defined exactly by the C++ standard: the same sequence everywhere
    std::vector<TArrValue> out(static_cast<std::size_t>(sets));
    for (TArrValue& a : out) {
        a.SetLength(n);
        for (int i = 0; i < n; ++i) a[i] = 100 + static_cast<long double>(random() % 100);
    }
    return out;
}

void SaveFrame(const QImage& image, const char* name) {
    const char* dir = std::getenv("TOLVAR_BENCH_SAVE");
    if (dir && *dir) image.save(QString::fromUtf8(dir) + "/" + name + ".png", "PNG");
}

// One indicator on an offscreen panel under threshold control, as a host
// would set it up.
struct Indicator {
    TPanel panel;
    TTolvar* t = nullptr;

    Indicator() {
        panel.SetBounds(0, 0, kPanelWidth, kPanelHeight);
        t = TTolvar::CreateOnPanel(&panel);
        t->SetFullScale(kFullScale);
        t->SetLowerLimit(kLowerLimit);
        t->SetUpperLimit(kUpperLimit);
        TPopupMenu* menu = TTolvarProbe(t).Menu();
        for (int i = 0; i < menu->Count(); ++i)
            if (menu->Items(i)->Tag == kThresholdTag) menu->Items(i)->Click();
    }
    ~Indicator() { t->Release(); }
    Indicator(const Indicator&) = delete;
    Indicator& operator=(const Indicator&) = delete;

    bool HasPictureSize() const {
        const TBitmap* b = TTolvarProbe(t).Buffer();
        return b->Width() == kPictureWidth && b->Height() == kPictureHeight;
    }
    void Click(int x, int y) { TTolvarProbe(t).Image()->MouseDown(mbLeft, ssLeft, x, y); }
    const QImage& Shown() { return *TTolvarProbe(t).Image()->Picture()->Image(); }
};

long ResidentKb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The memory passes every redraw has to make: fill the buffer, copy it to
// the image twice (the blank background, then the finished picture). The
// fill is the C library's wide-character fill, the fastest found here
// (std::fill_n measured 3.5 times slower), so that the floor is a floor.
void BM_Floor(benchmark::State& state) {
    TBitmap buffer, image;
    buffer.SetSize(kPictureWidth, kPictureHeight);
    image.SetSize(kPictureWidth, kPictureHeight);
    const std::size_t words = std::size_t(buffer.Stride()) * kPictureHeight;
    std::uint32_t colour = 0xFF000000u;
    for (auto _ : state) {
        std::wmemset(reinterpret_cast<wchar_t*>(buffer.Bits()), static_cast<wchar_t>(colour++), words);
        std::memcpy(image.Bits(), buffer.Bits(), words * 4);
        std::memcpy(image.Bits(), buffer.Bits(), words * 4);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMicrosecond);

void BM_Redraw(benchmark::State& state) {
    const std::vector<TArrValue> sets = ValueSets(int(state.range(0)));
    Indicator ind;
    if (!ind.HasPictureSize()) {
        state.SkipWithError("the indicator's picture is not 596 x 360");
        return;
    }
    ind.t->SetValues(sets[0]);
    ind.t->Redraw();
    ind.Click(kClickX[0], kClickY);
    std::size_t k = 0;
    for (auto _ : state) {
        k = (k + 1) % sets.size();
        ind.t->SetValues(sets[k]);
        ind.t->Redraw();
    }
    if (state.range(0) == kPeerValues) SaveFrame(ind.Shown(), "tolvar");
}
BENCHMARK(BM_Redraw)->Arg(64)->Arg(1024)->Arg(65536)->Arg(1048576)->Unit(benchmark::kMicrosecond);

// TolvarWidget's redraw as its paintEvent shows it: 64 new values, redraw(),
// and its face at the panel's size, 600 x 400 (the 596 x 360 picture with bar
// 2 selected, the caption and the status line), under the same settings as
// BM_Redraw.
void BM_WidgetRedraw(benchmark::State& state) {
    std::vector<std::vector<double>> values;
    for (const TArrValue& set : ValueSets(kPeerValues)) {
        values.emplace_back();
        for (int i = 0; i < kPeerValues; ++i) values.back().push_back(double(set[i]));
    }
    TolvarWidget widget;
    widget.setFullScale(double(kFullScale));
    widget.setUpperLimit(double(kUpperLimit));
    widget.setLowerLimit(double(kLowerLimit));
    widget.setMode(Mode::Threshold);
    const QSize size(kPanelWidth, kPanelHeight);
    constexpr int kSelected = 2;
    std::size_t k = 0;
    for (auto _ : state) {
        k = (k + 1) % values.size();
        widget.setValues(values[k]);
        widget.redraw();
        benchmark::DoNotOptimize(widget.render(size, kSelected));
    }
    SaveFrame(widget.render(size, kSelected), "widget");
}
BENCHMARK(BM_WidgetRedraw)->Unit(benchmark::kMicrosecond);

// A click that moves the selection between two bars: the marker strip and
// the readout are redrawn and the buffer is copied to the image.
void BM_Click(benchmark::State& state) {
    Indicator ind;
    ind.t->SetValues(ValueSets(kPeerValues)[0]);
    ind.t->Redraw();
    int which = 0;
    for (auto _ : state) {
        which ^= 1;
        ind.Click(kClickX[which], kClickY);
    }
}
BENCHMARK(BM_Click)->Unit(benchmark::kMicrosecond);

// The widget's redraw through the core: new values (and, with history, a
// band and a peak for every bar), redraw and the picture, for 64 bars; the
// argument is 1 with history and 0 without, so that both come from one run.
void BM_CoreRedrawHistory(benchmark::State& state) {
    const bool history = state.range(0) != 0;
    const std::vector<TArrValue> sets = ValueSets(kPeerValues);
    std::vector<std::vector<double>> values(sets.size());
    std::vector<std::vector<BarExtras>> extras(sets.size());
    for (std::size_t k = 0; k < sets.size(); ++k)
        for (int i = 0; i < kPeerValues; ++i) {
            const double v = double(sets[k][i]);
            values[k].push_back(v);
            extras[k].push_back({{}, {}, false, v - 30, v + 20, v + 25});
        }
    TolvarCore core;
    core.setFullScale(double(kFullScale));
    core.setLowerLimit(double(kLowerLimit));
    core.setUpperLimit(double(kUpperLimit));
    core.setMode(Mode::Threshold);
    core.setValues(values[0]);
    core.redraw();
    core.selectBar(2);
    const QSize size(kPictureWidth, kPictureHeight);
    std::size_t k = 0;
    for (auto _ : state) {
        k = (k + 1) % sets.size();
        core.setValues(values[k]);
        if (history) core.setExtras(extras[k]);
        core.redraw();
        benchmark::DoNotOptimize(core.picture(size));
    }
    SaveFrame(core.picture(size), history ? "core-history" : "core");
}
BENCHMARK(BM_CoreRedrawHistory)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// QCustomPlot: bars with a value axis ticked every tenth of the full scale,
// every bar numbered on the key axis, and a legend.
void BM_PeerQCustomPlot(benchmark::State& state) {
    const std::vector<TArrValue> sets = ValueSets(kPeerValues);
    QCustomPlot plot;
    plot.resize(kPictureWidth, kPictureHeight);
    auto* bars = new QCPBars(plot.xAxis, plot.yAxis);
    bars->setName(QStringLiteral("Число индикаторов"));
    bars->setWidth(0.5);
    bars->setBrush(QColor(0, 255, 0));
    QSharedPointer<QCPAxisTickerFixed> keyTicker(new QCPAxisTickerFixed);
    keyTicker->setTickStep(1);
    keyTicker->setScaleStrategy(QCPAxisTickerFixed::ssNone);
    plot.xAxis->setTicker(keyTicker);
    plot.xAxis->setRange(-1, kPeerValues);
    QSharedPointer<QCPAxisTickerFixed> valueTicker(new QCPAxisTickerFixed);
    valueTicker->setTickStep(double(kFullScale) / 10);
    valueTicker->setScaleStrategy(QCPAxisTickerFixed::ssNone);
    plot.yAxis->setTicker(valueTicker);
    plot.yAxis->setRange(0, double(kFullScale));
    plot.legend->setVisible(true);

    QVector<double> keys(kPeerValues), values(kPeerValues);
    for (int i = 0; i < kPeerValues; ++i) keys[i] = i;
    QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
    std::size_t k = 0;
    for (auto _ : state) {
        k = (k + 1) % sets.size();
        for (int i = 0; i < kPeerValues; ++i) values[i] = double(sets[k][i]);
        bars->setData(keys, values, true);
        QCPPainter painter(&image);
        plot.toPainter(&painter, kPictureWidth, kPictureHeight);
    }
    SaveFrame(image, "qcustomplot");
}
BENCHMARK(BM_PeerQCustomPlot)->Unit(benchmark::kMicrosecond);

// Qt Charts: a bar series with a category axis of bar numbers, a value axis
// ticked every tenth of the full scale, and the chart's legend.
void BM_PeerQtCharts(benchmark::State& state) {
    const std::vector<TArrValue> sets = ValueSets(kPeerValues);
    QGraphicsScene scene;
    auto* chart = new QChart;  // owned by the scene
    auto* set = new QBarSet(QStringLiteral("Число индикаторов"));
    for (int i = 0; i < kPeerValues; ++i) set->append(double(sets[0][i]));
    auto* series = new QBarSeries;
    series->append(set);
    chart->addSeries(series);
    auto* keyAxis = new QBarCategoryAxis;
    for (int i = 0; i < kPeerValues; ++i) keyAxis->append(QString::number(i));
    chart->addAxis(keyAxis, Qt::AlignBottom);
    series->attachAxis(keyAxis);
    auto* valueAxis = new QValueAxis;
    valueAxis->setRange(0, double(kFullScale));
    valueAxis->setTickCount(11);
    chart->addAxis(valueAxis, Qt::AlignLeft);
    series->attachAxis(valueAxis);
    chart->legend()->setVisible(true);
    scene.addItem(chart);
    chart->setGeometry(0, 0, kPictureWidth, kPictureHeight);
    QApplication::processEvents();  // let the chart lay itself out once

    const QRectF frame(0, 0, kPictureWidth, kPictureHeight);
    QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
    std::size_t k = 0;
    for (auto _ : state) {
        k = (k + 1) % sets.size();
        for (int i = 0; i < kPeerValues; ++i) set->replace(i, double(sets[k][i]));
        image.fill(Qt::white);
        QPainter painter(&image);
        scene.render(&painter, frame, frame);
    }
    SaveFrame(image, "qtcharts");
}
BENCHMARK(BM_PeerQtCharts)->Unit(benchmark::kMicrosecond);

// Resident memory of working indicators: each on its own panel, with values
// and one redraw behind it. One indicator is made and released first, so
// that what every process pays once (fonts, the text cache) is not counted.
void BM_IndicatorMemory(benchmark::State& state) {
    const TArrValue values = ValueSets(kPeerValues)[0];
    {
        Indicator warmUp;
        warmUp.t->SetValues(values);
        warmUp.t->Redraw();
    }
    for (auto _ : state) {
        malloc_trim(0);
        const long before = ResidentKb();
        std::vector<std::unique_ptr<Indicator>> all;
        for (int i = 0; i < kMemoryIndicators; ++i) {
            all.push_back(std::make_unique<Indicator>());
            all.back()->t->SetValues(values);
            all.back()->t->Redraw();
        }
        const long after = ResidentKb();
        state.counters["rss_kb_per_indicator"] = double(after - before) / kMemoryIndicators;
        state.PauseTiming();
        all.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_IndicatorMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace tolvar

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tolvar::SetToneOutput(std::make_shared<tolvar::TSilentToneOutput>());
    // The repetitions of every benchmark run interleaved, in random order,
    // so that the two sides of a ratio meet the same load on a busy machine
    // (run one after the other, they can be seconds and a build apart). A
    // flag on the command line comes later and wins.
    static char interleaved[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, interleaved);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
