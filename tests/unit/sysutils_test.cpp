// Number texts, rounding and timers of the platform layer: the scale labels,
// the readout and the resize debounce are built on them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include <tolvar/SysUtils.h>
#include "TestSupport.h"
#include <tolvar/Timers.h>

namespace tolvar {

namespace {

using namespace test;

using namespace std::chrono_literals;

// Pins the decimal separator for one check and puts '.' back afterwards.
class SeparatorTest {
protected:
    // The separator outlives a single test, so it is reset in a destructor, which runs whether or
    // not the check failed. Without it a ',' case would leak into later tests that expect '.'.
    ~SeparatorTest() { SetDecimalSeparator('.'); }
};

// ---- Format ------------------------------------------------------------------------

struct FormatCase {
    const char* name;
    const char* pattern;
    long double value;
    char separator;
    const char* text;
};

class FormatTest : public SeparatorTest, public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, Text) {
    const FormatCase& c = GetParam();
    SetDecimalSeparator(c.separator);
    EXPECT_EQ(Format(c.pattern, c.value), c.text);
}

// The width is a minimum: 0.00 gains one space and 200.00 runs over. The minus sign must go when
// the rounded digits are all zero, so -0.004 gives 0.00 but -0.006 gives -0.01. Ties are judged on
// the stored binary value: 0.125 is exact and goes to the even 0.12, while the double 2.675 lies
// just below its tie and gives 2.67.
const FormatCase kFormatCases[] = {
    {"ZeroPaddedToFive", "%5.2f", 0, '.', " 0.00"},
    {"Twenty", "%5.2f", 20, '.', "20.00"},
    {"WiderThanFiveIsNotCut", "%5.2f", 200, '.', "200.00"},
    {"NegativeTenth", "%5.2f", -20, '.', "-20.00"},
    {"NegativeZero", "%5.2f", -0.0L, '.', " 0.00"},
    {"NegativeRoundingToZero", "%5.2f", -0.004L, '.', " 0.00"},
    {"NegativeJustBelowHalfCent", "%5.2f", -0.0049L, '.', " 0.00"},
    {"NegativeTinyDenormal", "%5.2f", -1e-4000L, '.', " 0.00"},
    {"NegativeRoundingAwayFromZero", "%5.2f", -0.006L, '.', "-0.01"},
    {"ExactTieGoesToEven", "%5.2f", 0.125L, '.', " 0.12"},
    {"ExactTieGoesToEvenUpwards", "%5.2f", 0.375L, '.', " 0.38"},
    {"BinaryValueBelowTheDecimalTie", "%5.2f", 2.675, '.', " 2.67"},
    {"ScaleTickOfMinus200", "%5.2f", -200.0L / 10 * 3, '.', "-60.00"},
    {"CommaSeparator", "%5.2f", 20, ',', "20,00"},
    {"CommaSeparatorNegative", "%5.2f", -180, ',', "-180,00"},
    {"CommaSeparatorZero", "%5.2f", -0.0L, ',', " 0,00"},
    {"TextAroundTheDirective", "[%6.1f]", 3.25L, '.', "[   3.2]"},
    {"NoDecimals", "%3.0f", 2.5L, '.', "  2"},
    {"NotANumber", "%5.2f", kNaN, '.', "  NAN"},
    {"Infinity", "%5.2f", kInf, '.', "  INF"},
    {"NegativeInfinity", "%5.2f", -kInf, '.', " -INF"},
};

INSTANTIATE_TEST_SUITE_P(SysUtils, FormatTest, ::testing::ValuesIn(kFormatCases),
                         ByName());

TEST(FormatDirectives, AnythingButFixedPointIsRefused) {
    EXPECT_THROW(Format("%d", 1), std::invalid_argument);
    EXPECT_THROW(Format("%5.2e", 1), std::invalid_argument);
    EXPECT_THROW(Format("no directive", 1), std::invalid_argument);
}

// ---- FloatToStr ---------------------------------------------------------------------

struct FloatCase {
    const char* name;
    long double value;
    char separator;
    const char* text;
};

class FloatToStrTest : public SeparatorTest, public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatToStrTest, Text) {
    const FloatCase& c = GetParam();
    SetDecimalSeparator(c.separator);
    EXPECT_EQ(FloatToStr(c.value), c.text);
}

// At most fifteen significant digits are shown, which hides the error of the double 0.1 and turns
// 1234567890123456 into 1.23456789012346E15. The exponent form starts at 1E15 and below 0.0001:
// 123456789012345 and 0.0001 stay plain, 1e-5 does not. A zero loses its sign, as in Format.
const FloatCase kFloatCases[] = {
    {"Zero", 0, '.', "0"},
    {"NegativeZero", -0.0L, '.', "0"},
    {"WholeNumber", 190, '.', "190"},
    {"NegativeWholeNumber", -150, '.', "-150"},
    {"NoTrailingZeros", -150.5L, '.', "-150.5"},
    {"ExtendedTenth", 0.1L, '.', "0.1"},
    {"DoubleTenthShowsNoNoise", 0.1, '.', "0.1"},
    {"FifteenDigitsOfAThird", 1.0L / 3, '.', "0.333333333333333"},
    {"FifteenDigitsRounded", 2.0L / 3, '.', "0.666666666666667"},
    {"FifteenDigitWholeNumber", 123456789012345.0L, '.', "123456789012345"},
    {"ExponentFromFifteenIntegerDigits", 1e15L, '.', "1E15"},
    {"ExponentWithMantissa", 1234567890123456.0L, '.', "1.23456789012346E15"},
    {"LargeNegative", -1e20L, '.', "-1E20"},
    {"SmallestWithoutExponent", 0.0001L, '.', "0.0001"},
    {"NegativeExponent", 1e-5L, '.', "1E-5"},
    {"NegativeExponentWithMantissa", 1.5e-7L, '.', "1.5E-7"},
    {"NearlyFullScale", 199.999L, '.', "199.999"},
    {"CommaSeparator", -150.5L, ',', "-150,5"},
    {"CommaSeparatorInExponent", 1.5e-7L, ',', "1,5E-7"},
    {"NotANumber", kNaN, '.', "NAN"},
    {"Infinity", kInf, '.', "INF"},
    {"NegativeInfinity", -kInf, '.', "-INF"},
};

INSTANTIATE_TEST_SUITE_P(SysUtils, FloatToStrTest, ::testing::ValuesIn(kFloatCases),
                         ByName());

TEST(IntToStrText, PlainDecimalWithoutSeparators) {
    EXPECT_EQ(IntToStr(0), "0");
    // The largest unsigned and the smallest signed 32-bit value: a parameter of either 32-bit type
    // would spoil one of them.
    EXPECT_EQ(IntToStr(4294967295LL), "4294967295");
    EXPECT_EQ(IntToStr(-2147483648LL), "-2147483648");
}

// ---- Round and Trunc -----------------------------------------------------------------

struct RoundCase {
    const char* name;
    long double value;
    std::int64_t rounded;
    std::int64_t truncated;
};

class RoundTest : public ::testing::TestWithParam<RoundCase> {};

TEST_P(RoundTest, HalvesToEvenAndTruncationTowardZero) {
    const RoundCase& c = GetParam();
    EXPECT_EQ(Round(c.value), c.rounded);
    EXPECT_EQ(Trunc(c.value), c.truncated);
}

// Ties go to the even neighbour on both sides of zero: 34.5 gives 34, 35.5 gives 36 and -2.5 gives
// -2. Trunc only drops the fraction, so the two differ at 35.5 (36 and 35) and at 250.8 (251 and
// 250).
const RoundCase kRoundCases[] = {
    {"MinusHalf", -0.5L, 0, 0},
    {"Half", 0.5L, 0, 0},
    {"OneAndAHalf", 1.5L, 2, 1},
    {"TwoAndAHalf", 2.5L, 2, 2},
    {"MinusOneAndAHalf", -1.5L, -2, -1},
    {"MinusTwoAndAHalf", -2.5L, -2, -2},
    {"JustBelowHalf", 3.4999L, 3, 3},
    {"ScaleHeight344", 34.4L, 34, 34},
    {"ScaleHeight345", 34.5L, 34, 34},
    {"ScaleHeight355", 35.5L, 36, 35},
    {"BarHeight190", 250.8L, 251, 250},
    {"NegativeBarHeight", -250.8L, -251, -250},
};

INSTANTIATE_TEST_SUITE_P(SysUtils, RoundTest, ::testing::ValuesIn(kRoundCases),
                         ByName());

// ---- TTimer ------------------------------------------------------------------------------

// Starts a timer at `interval` ms, applies `change` after 150 ms and
// reports when the first tick came, in ms since the start and since the
// change. No events run before the change, so the tick cannot come first
// however late this thread is scheduled; the bounds are taken from the
// moment the change was actually made.
struct FirstTick {
    long long sinceStart, sinceChange;
};

FirstTick FirstTickAfter(unsigned interval, const std::function<void(TTimer&)>& change) {
    TTimer timer;
    // A new timer is enabled and starts counting once it has a handler, so it is switched off
    // first. The count then begins at SetEnabled(true) below, with the interval already in place.
    timer.SetEnabled(false);
    timer.SetInterval(interval);
    // The clock's epoch stands for "no tick yet". The handler writes only over that value, so a
    // repeated tick cannot replace the first.
    Clock::time_point tick{};
    timer.SetOnTimer([&](TObject*) {
        if (tick == Clock::time_point{}) tick = Clock::now();
    });
    // Both moments are read just before the call they time. A count can only begin later than
    // that, so the tests' lower bounds hold even if this thread is held up in between.
    const auto start = Clock::now();
    timer.SetEnabled(true);
    std::this_thread::sleep_until(start + 150ms);
    const auto changed = Clock::now();
    change(timer);
    // A function that returns a value cannot use ASSERT_TRUE, so a missing tick is recorded and
    // the code goes on. The differences then come out negative and fail the callers' lower bounds
    // as well.
    EXPECT_TRUE(WaitUntil([&] { return tick != Clock::time_point{}; }, 10s)) << "no tick";
    auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    return {ms(tick - start), ms(tick - changed)};
}

TEST(TimerSetters, AssigningTheValuesItHasDoesNotRestartTheCount) {
    const FirstTick at = FirstTickAfter(300, [](TTimer& t) {
        t.SetInterval(300);
        t.SetEnabled(true);
    });
    EXPECT_GE(at.sinceStart, 300);
    // Due 150 ms after the change; a restarted count would take 300.
    EXPECT_LT(at.sinceChange, 300) << "the count restarted at the change";
}

TEST(TimerSetters, ANewIntervalRestartsTheCount) {
    // Restarted, the tick is due 400 ms after the start. If the old count went on it would come
    // 150 ms after the change, and if the new interval were counted from the start, 100 ms after
    // it; both fall short of 250.
    const FirstTick at = FirstTickAfter(300, [](TTimer& t) { t.SetInterval(250); });
    EXPECT_GE(at.sinceChange, 250) << "the count restarts at the change, so the tick comes 250 ms after it";
}

TEST(TimerSetters, DisablingStopsItAndEnablingStartsAFreshCount) {
    const FirstTick at = FirstTickAfter(300, [](TTimer& t) {
        t.SetEnabled(false);
        t.SetEnabled(true);
    });
    // A count that was only paused would have 150 ms left at this point, so 300 shows that it
    // began anew.
    EXPECT_GE(at.sinceChange, 300);
}

TEST(TimerSetters, ANewTimerRunsAtOneSecondOnceItHasAHandler) {
    TTimer timer;
    Clock::time_point tick{};
    const auto start = Clock::now();
    timer.SetOnTimer([&](TObject*) {
        if (tick == Clock::time_point{}) tick = Clock::now();
    });
    ASSERT_TRUE(WaitUntil([&] { return tick != Clock::time_point{}; }, 10s));
    // Only the lower bound is exact; the wait above merely allows up to 10 s for a slow machine.
    EXPECT_GE(tick - start, 1000ms);
}

TEST(TimerSetters, AFreedTimerNeverTicks) {
    int ticks = 0;
    auto* timer = new TTimer;
    timer->SetInterval(20);
    timer->SetOnTimer([&](TObject*) { ++ticks; });
    delete timer;
    // Five intervals pass with the event loop running, so a tick that survived the deletion would
    // be delivered and counted here.
    test::RunEventsFor(100ms);
    EXPECT_EQ(ticks, 0);
}

}  // namespace

}  // namespace tolvar
