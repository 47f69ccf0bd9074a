// A libFuzzer harness that reads its input as a sequence of operations on
// one or two indicators, in either hosting mode, and checks the indicator's
// invariants after every operation. A violation aborts with its reason.
//
// Operations: create (own window or host panel, any size), release, every
// setter with any extended value (raw 80-bit patterns included), SetValues
// with arrays of any length up to 65,536, Redraw, Clear, mouse-downs with
// any button and coordinates, mode-menu clicks including unknown tags, host
// resizes to any size (with or without the host's size limits), resize-timer
// fires, direct colour assignments, group name and units of arbitrary bytes,
// and event processing. Sizes are held within +-4096 pixels.
#include <QApplication>
#include <QString>
#include <QWidget>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include <tolvar/Controls.h>
#include <tolvar/Sound.h>
#include "TolvarProbe.h"

namespace tolvar {

namespace {

constexpr int kMaxOps = 64;
constexpr int kMaxValues = 1 << 16;
constexpr int kMaxSize = 4096;
// Pixels that the creates and resizes of one input may ask for in all: two
// pictures of the largest size. Each such picture takes a good part of a
// second to build and paint under the sanitizers; further size changes in
// the same input are skipped.
constexpr long kPixelBudget = 2L * kMaxSize * kMaxSize;

std::thread::id g_guiThread;

#define REQUIRE(cond, ...)                                          \
    do {                                                            \
        if (!(cond)) {                                              \
            std::fprintf(stderr, "invariant broken: %s: ", #cond); \
            std::fprintf(stderr, __VA_ARGS__);                      \
            std::fputc('\n', stderr);                               \
            std::abort();                                           \
        }                                                           \
    } while (0)

// Reads the input front to back; an exhausted input reads as zeros.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    bool Empty() const { return p_ >= end_; }
    std::uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
    std::int32_t Int32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(Byte()) << (8 * i);
        return std::int32_t(v);
    }
    int Word() {
        const int low = Byte();
        return low | (Byte() << 8);
    }
    // Any size within +-4096 pixels, most of them small: a picture of the
    // largest size takes a tenth of a second to build under the sanitizers.
    int Size() {
        const int v = std::int16_t(Word()) / (32768 / kMaxSize);
        return v * std::abs(v) / kMaxSize;
    }
    int Coordinate() {
        switch (Byte() % 4) {
            case 0: return Int32();                            // anything
            case 1: return std::int8_t(Byte()) + 64;           // around the plot's left and top edges
            case 2: {  // near a bar
                const int bar = Byte() % 80;
                return 72 + 16 * bar + std::int8_t(Byte()) % 9;
            }
            default: return Size();
        }
    }
    String Text() {
        String s;
        for (int n = Byte() % 48; n > 0; --n) s.push_back(char(Byte()));
        return s;
    }
    long double Extended() {
        static const long double kSpecial[] = {
            std::numeric_limits<long double>::quiet_NaN(),
            -std::numeric_limits<long double>::quiet_NaN(),
            std::numeric_limits<long double>::signaling_NaN(),
            std::numeric_limits<long double>::infinity(),
            -std::numeric_limits<long double>::infinity(),
            0.0L, -0.0L, LDBL_TRUE_MIN, -LDBL_TRUE_MIN, LDBL_MIN, LDBL_MAX, -LDBL_MAX,
            9223372036854775807.0L, 9223372036854775808.0L, -9223372036854775808.0L,
            9223372036854775808.0L * 1.0000000000000000001L, 4294967296.0L, 2147483648.0L,
            1e-10L, 1.0000000000000000001e-10L, 0.9999999999999999999e-10L,
            200, -200, 190, 170, 150, 100, 250, 1e12L, 1e19L, 0.5L, 1.5L,
        };
        switch (Byte() % 4) {
            case 0: return kSpecial[Byte() % (sizeof kSpecial / sizeof kSpecial[0])];
            case 1: {  // any 80-bit pattern, unsupported encodings included
                long double v = 0;
                unsigned char raw[10];
                for (auto& b : raw) b = Byte();
                std::memcpy(&v, raw, sizeof raw);
                return v;
            }
            case 2: return std::int8_t(Byte()) * 2.5L;
            default: {
                const long double whole = Int32();
                return whole / (1 + Byte());
            }
        }
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

const char* const kStatusText[] = {
    "Контроль значений на индикаторах ОТКЛЮЧЕН",
    "ПОРОГОВЫЙ контроль значений на индикаторах",
    "ДОПУСКОВЫЙ контроль значений на индикаторах",
};
// The end of the screen reader's description without a bar to read out.
const QString kNoneSelected = QString::fromUtf8("Индикатор не выбран.");

// One indicator and, in panel mode, the host panel it lives on.
struct Slot {
    TTolvar* tolvar = nullptr;
    std::unique_ptr<TPanel> host;
    // Bars counted by the last redraw or clear; the counters may not exceed it.
    long counted = 0;

    TTolvarProbe Probe() const { return TTolvarProbe(tolvar); }

    void Release() {
        if (tolvar) tolvar->Release();
        tolvar = nullptr;
        host.reset();
        counted = 0;
    }
};

void CheckAlways(const Slot& s) {
    const TTolvarProbe p = s.Probe();
    const long double upper = p.UpperLimit(), lower = p.LowerLimit();
    REQUIRE(upper >= 0 && !std::signbit(upper), "upper limit %Lg", upper);
    REQUIRE(lower >= 0 && !std::signbit(lower), "lower limit %Lg", lower);

    TPopupMenu* menu = p.Menu();
    REQUIRE(menu && menu->Count() == 3, "menu");
    int checked = 0, radio = 0;
    for (int i = 0; i < 3; ++i) {
        checked += menu->Items(i)->Checked();
        radio += menu->Items(i)->RadioItem();
    }
    const int mode = int(p.Mode());
    REQUIRE(mode >= 0 && mode <= 2, "mode %d", mode);
    REQUIRE(checked == 1 && radio == 1, "%d items checked, %d radio items", checked, radio);
    REQUIRE(menu->Items(mode)->Checked() && menu->Items(mode)->RadioItem(), "checked item is not mode %d", mode);
    REQUIRE(p.StatusLabel()->Caption() == kStatusText[mode], "status text for mode %d", mode);

    const long bars = long(p.NormalCount()) + p.WarningCount() + p.AlarmCount();
    REQUIRE(bars <= s.counted, "%ld bars counted, %ld drawn", bars, s.counted);
    REQUIRE(p.Selected() >= -1, "selection %d", p.Selected());
    REQUIRE(p.Buffer()->Width() == p.Image()->Width() && p.Buffer()->Height() == p.Image()->Height(),
            "buffer %dx%d, image %dx%d", p.Buffer()->Width(), p.Buffer()->Height(), p.Image()->Width(),
            p.Image()->Height());
}

// After a redraw that had values to draw; `upperBefore` is the upper limit
// the redraw found.
void CheckAfterRedraw(Slot& s, long double upperBefore) {
    const TTolvarProbe p = s.Probe();
    const int length = p.Values().Length();
    const long double upper = p.UpperLimit(), lower = p.LowerLimit();
    const long double fullScale = std::fabs(p.FullScale());
    REQUIRE(lower <= upper && upper <= fullScale, "limits %Lg, %Lg, full scale %Lg", lower, upper, fullScale);
    if (upperBefore == 0)
        REQUIRE(p.Mode() == cmNotUse && lower == 0, "control still on at upper limit 0");
    // A selection is read out only while it lies in the current array (the
    // readout of one past a shorter array would read past its values).
    const bool inArray = p.Selected() >= 0 && p.Selected() < length;
    const bool readOut = !p.Image()->Widget()->accessibleDescription().endsWith(kNoneSelected);
    REQUIRE(readOut == inArray, "selection %d of %d bars %s", p.Selected(), length, readOut ? "read out" : "not read out");
    s.counted = length;
    const long bars = long(p.NormalCount()) + p.WarningCount() + p.AlarmCount();
    REQUIRE(bars <= length, "%ld bars counted of %d", bars, length);
}

// Whether a picture of w x h still fits the input's budget (and spends it).
bool Afford(long& budget, int w, int h) {
    const long area = long(std::max(w, 380)) * std::max(h, 300);
    if (area > budget) return false;
    budget -= area;
    return true;
}

void Create(Slot& s, Reader& in, long& budget) {
    const bool ownWindow = in.Byte() & 1;
    const int w = in.Size(), h = in.Size();
    if (!Afford(budget, w, h)) return;
    s.Release();
    if (ownWindow) {
        s.tolvar = TTolvar::Create(w, h);
    } else {
        const int left = in.Size(), top = in.Size();
        s.host = std::make_unique<TPanel>();
        s.host->SetBounds(left, top, w, h);
        s.tolvar = TTolvar::CreateOnPanel(s.host.get());
    }
}

TArrValue Values(Reader& in) {
    TArrValue a;
    int n;
    switch (in.Byte() % 4) {
        case 0: n = in.Byte() % 8; break;
        case 1: n = in.Byte(); break;
        case 2: n = in.Word() % (kMaxValues + 1); break;
        default: n = kMaxValues; break;
    }
    a.SetLength(n);
    // Values from the input while it lasts, then a repeating pattern.
    for (int i = 0; i < n; ++i) a[i] = in.Empty() ? (i % 7) * 30.0L : in.Extended();
    return a;
}

void Resize(Slot& s, Reader& in, long& budget) {
    TPanel* panel = s.host ? s.host.get() : s.Probe().Panel();
    const std::uint8_t how = in.Byte();
    if (how & 1) {  // the host lifts the limits CreateOnPanel set
        panel->SetMinWidth(0);
        panel->SetMinHeight(0);
    }
    const int w = in.Size(), h = in.Size();
    if (!Afford(budget, w, h)) return;
    if ((how & 2) && s.Probe().Form())
        s.Probe().Form()->SetBounds(0, 0, w, h);
    else
        panel->SetBounds(panel->Left(), panel->Top(), w, h);
}

void AssignColour(Slot& s, Reader& in) {
    const TColor c = in.Int32();
    TTolvarProbe p = s.Probe();
    switch (in.Byte() % 5) {
        case 0: s.tolvar->FNormalColor = c; break;
        case 1: p.SetColor(&TTolvarColors::Back, c); break;
        case 2: p.SetColor(&TTolvarColors::Scale, c); break;
        case 3: p.SetColor(&TTolvarColors::Warning, c); break;
        default: p.SetColor(&TTolvarColors::Alarm, c); break;
    }
}

// Clicks a menu item, now and then under an unknown tag; true when the
// click was a real mode pick (which redraws).
bool ClickMenu(Slot& s, Reader& in) {
    TMenuItem* item = s.Probe().Menu()->Items(in.Byte() % 3);
    const std::uint8_t how = in.Byte();
    if (how & 1) {
        int tag = in.Int32();
        if (tag >= 1 && tag <= 3) tag += 3;  // an unknown tag
        const int real = item->Tag;
        item->Tag = tag;
        item->Click();
        item->Tag = real;
        return false;
    }
    item->Click();
    return true;
}

void RunOne(Slot (&indicators)[2], Reader& in, long& budget) {
    Slot& s = indicators[in.Byte() & 1];
    const std::uint8_t op = in.Byte() % 17;
    if (!s.tolvar && op != 0) return;
    const long double upperBefore = s.tolvar ? s.Probe().UpperLimit() : 0;
    const bool hasValues = s.tolvar && s.Probe().Values().Length() > 0;
    bool redrew = false;
    switch (op) {
        case 0: Create(s, in, budget); break;
        case 1: s.Release(); return;
        case 2: s.tolvar->SetFullScale(in.Extended()); break;
        case 3: s.tolvar->SetUpperLimit(in.Extended()); break;
        case 4: s.tolvar->SetLowerLimit(in.Extended()); break;
        case 5: s.tolvar->SetValues(Values(in)); break;
        case 6:
            s.tolvar->Redraw();
            redrew = hasValues;
            break;
        case 7:
            s.tolvar->Clear();
            s.counted = 0;
            break;
        case 8: {
            const TMouseButton b = TMouseButton(in.Byte() % 3);
            const TShiftState shift = in.Byte();
            const int x = in.Coordinate(), y = in.Coordinate();
            const int before = s.Probe().Selected();
            s.Probe().Image()->MouseDown(b, shift, x, y);
            const int after = s.Probe().Selected();
            REQUIRE(after == before || (after >= 0 && after < s.Probe().Values().Length()),
                    "click selected bar %d of %d", after, s.Probe().Values().Length());
            break;
        }
        case 9: redrew = ClickMenu(s, in) && hasValues; break;
        case 10: Resize(s, in, budget); break;
        case 11:
            if (s.Probe().ResizeTimer()->Enabled()) {
                s.Probe().ResizeTimerFire();
                redrew = hasValues;
            }
            break;
        case 12: AssignColour(s, in); break;
        case 13: s.tolvar->SetGroupName(in.Text()); break;
        case 14: s.tolvar->FUnits = in.Text(); break;
        case 15: s.tolvar->SetValues(TArrValue()); break;
        default:
            s.Probe().SetShowGrid(in.Byte() & 1);
            QCoreApplication::processEvents();
            break;
    }
    if (redrew) CheckAfterRedraw(s, upperBefore);
    for (const Slot& any : indicators)
        if (any.tolvar) CheckAlways(any);
}

}  // namespace

}  // namespace tolvar

// Release's 20 ms pause is skipped on the harness's own thread; beepers
// keep their real pauses.
extern "C" void __real__ZN6tolvar5SleepEj(unsigned ms);
extern "C" void __wrap__ZN6tolvar5SleepEj(unsigned ms) {
    if (std::this_thread::get_id() == tolvar::g_guiThread) return;
    __real__ZN6tolvar5SleepEj(ms);
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    tolvar::g_guiThread = std::this_thread::get_id();
    // Never destroyed: libFuzzer leaves through exit(), after Qt's own
    // static data may already be gone.
    static QApplication* app = new QApplication(*argc, *argv);
    (void)app;
    tolvar::SetToneOutput(std::make_shared<tolvar::TSilentToneOutput>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvar;
    Reader in(data, size);
    Slot indicators[2];
    long budget = kPixelBudget;
    for (int i = 0; i < kMaxOps && !in.Empty(); ++i) RunOne(indicators, in, budget);
    for (Slot& s : indicators) s.Release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
