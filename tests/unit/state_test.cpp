// The rules that turn values into verdicts: zones, colours and counters by
// control mode, the reconciliation of the limits, and the host's setters.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "TestSupport.h"

namespace tolvar {

namespace {

using namespace test;

// PanelIndicator supplies t, probe and the helpers as direct members of the test bodies. gtest
// builds a fresh fixture for each test, so limits, mode and counters set in one test do not carry
// over to the next.
class StateTest : public ::testing::Test, public PanelIndicator {};

// ---- Classify --------------------------------------------------------------------

struct ClassifyCase {
    const char* name;
    long double lower, upper;
    long double magnitude;
    TValueZone zone;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one StateTest already has.
class ClassifyTest : public StateTest, public ::testing::WithParamInterface<ClassifyCase> {};

TEST_P(ClassifyTest, Zone) {
    const ClassifyCase& c = GetParam();
    t->SetLowerLimit(c.lower);
    t->SetUpperLimit(c.upper);
    // CheckLimits is not called between the setters and this line, so Classify sees the limits as
    // stored. That is how the crossed pairs in the table can reach it.
    EXPECT_EQ(probe.Classify(c.magnitude), c.zone);
}

// The rows pin the order of the decisions: zero first, then below the lower limit, then below the
// upper one, and whatever is left is vzAboveUpper. With limits 200 and 150 the value 180 is
// therefore vzBelowLower although it exceeds the upper limit, and a NaN, which fails each
// comparison, ends in the last zone. 1e-4000L needs a long double with a wider exponent range than
// double; in a double it would be zero and belong to vzZero.
const ClassifyCase kClassifyCases[] = {
    {"Zero", 170, 190, 0, vzZero},
    {"NegativeZero", 170, 190, -0.0L, vzZero},
    {"TinyAboveZero", 170, 190, 1e-4000L, vzBelowLower},
    {"BelowLower", 170, 190, 100, vzBelowLower},
    {"JustBelowLower", 170, 190, 169.999L, vzBelowLower},
    {"AtLowerIsBetween", 170, 190, 170, vzBetween},
    {"JustBelowUpper", 170, 190, 189.9L, vzBetween},
    {"AtUpperIsAbove", 170, 190, 190, vzAboveUpper},
    {"AboveFullScale", 170, 190, 250, vzAboveUpper},
    {"Infinity", 170, 190, kInf, vzAboveUpper},
    {"NotANumberFallsIntoTheLastZone", 170, 190, kNaN, vzAboveUpper},
    {"EqualLimitsLeaveNothingBetween", 180, 180, 180, vzAboveUpper},
    {"EqualLimitsBelow", 180, 180, 179.99L, vzBelowLower},
    {"LowerZeroLeavesNothingBelow", 0, 190, 5, vzBetween},
    {"BothZero", 0, 0, 5, vzAboveUpper},
    // Before the next reconciliation the lower limit may exceed the upper one.
    {"CrossedLimitsBelowLower", 200, 150, 180, vzBelowLower},
    {"CrossedLimitsAtLower", 200, 150, 200, vzAboveUpper},
    // Limits are magnitudes: a negative setting is stored without its sign.
    {"NegativeSettings", -170, -190, 180, vzBetween},
};

INSTANTIATE_TEST_SUITE_P(State, ClassifyTest, ::testing::ValuesIn(kClassifyCases),
                         ByName());

// ---- ZoneColor and CountBar ------------------------------------------------------------

enum Role { Back, Normal, Warning, Alarm, Grey };
// None marks a zone that moves no counter, so that all four comparisons in the test expect 0.
enum Counter { None, NormalCount, WarningCount, AlarmCount, NoDataCount };

// Zones in column order: the four that Classify yields and three it never
// does, among them the zone of a value without data (4): grey and counted as
// no data in every mode.
constexpr std::array<TValueZone, 7> kZones = {vzZero, vzBelowLower, vzBetween, vzAboveUpper, -1, 4, 1000};

// colour and counter run parallel to kZones: entry i of both belongs to kZones[i]. A new zone
// needs a larger size in both arrays and an entry in each row, because a row left short still
// compiles and is filled up with Back and None.
struct ModeCase {
    const char* name;
    // A plain int lets the table hold values such as 3 and 255 beside the named modes; the test
    // casts it just before setting the mode.
    int mode;
    std::array<Role, 7> colour;
    std::array<Counter, 7> counter;
};

class ZoneRulesTest : public StateTest, public ::testing::WithParamInterface<ModeCase> {
protected:
    ZoneRulesTest() {
        // Four distinct colours, the host's normal colour among them.
        probe.SetColor(&TTolvarColors::Back, RGB(1, 2, 3));
        // If two roles shared a colour, a ZoneColor that confused them would still pass.
        t->FNormalColor = RGB(128, 128, 255);
        probe.SetColor(&TTolvarColors::Warning, clYellow);
        probe.SetColor(&TTolvarColors::Alarm, clRed);
    }
    // Reads the colours back from the indicator instead of repeating the constants, so the
    // expectation follows whatever the constructor set. Grey alone is a fixed colour that no
    // setting supplies.
    TColor ColourOf(Role r) {
        switch (r) {
            case Back: return probe.Colors().Back;
            case Normal: return t->FNormalColor;
            case Warning: return probe.Colors().Warning;
            case Alarm: return probe.Colors().Alarm;
            case Grey: return clGray;
        }
        // Reached only by a value outside Role, since each enumerator returns above.
        return -1;
    }
};

TEST_P(ZoneRulesTest, ColourAndCounterOfEachZone) {
    const ModeCase& c = GetParam();
    probe.SetMode(TControlMode(c.mode));
    for (std::size_t i = 0; i < kZones.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "zone " << kZones[i]);
        EXPECT_EQ(probe.ZoneColor(kZones[i]), ColourOf(c.colour[i]));
        // Each zone has to start from zero counters, as the expectations are 0 or 1. Without the
        // reset the second zone under control off would already find a normal count of 2.
        probe.ResetCounters();
        probe.CountBar(kZones[i]);
        EXPECT_EQ(probe.NormalCount(), c.counter[i] == NormalCount ? 1u : 0u);
        EXPECT_EQ(probe.WarningCount(), c.counter[i] == WarningCount ? 1u : 0u);
        EXPECT_EQ(probe.AlarmCount(), c.counter[i] == AlarmCount ? 1u : 0u);
        EXPECT_EQ(probe.NoDataCount(), c.counter[i] == NoDataCount ? 1u : 0u);
    }
}

// Colour and counter are separate decisions. In the Tolerance row a zero value takes the alarm
// colour but moves no counter, and in the ControlOff row it is painted as background yet counted
// as normal.
const ModeCase kModeCases[] = {
    {"ControlOff", int(cmNotUse),
     {Back, Normal, Normal, Normal, Normal, Grey, Normal},
     {NormalCount, NormalCount, NormalCount, NormalCount, NormalCount, NoDataCount, NormalCount}},
    {"Threshold", int(cmDam),
     {Back, Normal, Warning, Alarm, Back, Grey, Back},
     {None, NormalCount, WarningCount, AlarmCount, None, NoDataCount, None}},
    {"Tolerance", int(cmLimit),
     {Alarm, Alarm, Normal, Alarm, Back, Grey, Back},
     {None, AlarmCount, NormalCount, AlarmCount, None, NoDataCount, None}},
    {"UnknownMode3", 3, {Back, Back, Back, Back, Back, Grey, Back}, {None, None, None, None, None, NoDataCount, None}},
    {"UnknownMode255", 255,
     {Back, Back, Back, Back, Back, Grey, Back},
     {None, None, None, None, None, NoDataCount, None}},
};

INSTANTIATE_TEST_SUITE_P(State, ZoneRulesTest, ::testing::ValuesIn(kModeCases),
                         ByName());

// cmDam sends the three zones used here to three different counters, and the unequal numbers 5, 3
// and 2 would expose counters that were swapped.
TEST_F(StateTest, CountersAddUpOverManyBars) {
    probe.SetMode(cmDam);
    probe.ResetCounters();
    for (int i = 0; i < 5; ++i) probe.CountBar(vzBelowLower);
    for (int i = 0; i < 3; ++i) probe.CountBar(vzBetween);
    for (int i = 0; i < 2; ++i) probe.CountBar(vzAboveUpper);
    EXPECT_EQ(probe.NormalCount(), 5u);
    EXPECT_EQ(probe.WarningCount(), 3u);
    EXPECT_EQ(probe.AlarmCount(), 2u);
}

// ---- CheckLimits --------------------------------------------------------------------

struct LimitsCase {
    const char* name;
    long double fullScale, lower, upper;
    // The tag of the menu item to pick, counted from 1; the test subtracts 1 to find the matching
    // status text.
    int pickedTag;
    long double lowerAfter, upperAfter;
    TControlMode modeAfter;
};

class CheckLimitsTest : public StateTest, public ::testing::WithParamInterface<LimitsCase> {};

TEST_P(CheckLimitsTest, ReconcilesLimitsAndMode) {
    const LimitsCase& c = GetParam();
    t->SetFullScale(c.fullScale);
    t->SetLowerLimit(c.lower);
    t->SetUpperLimit(c.upper);
    PickMode(c.pickedTag);
    probe.CheckLimits();
    EXPECT_EQ(probe.LowerLimit(), c.lowerAfter);
    EXPECT_EQ(probe.UpperLimit(), c.upperAfter);
    EXPECT_EQ(probe.Mode(), c.modeAfter);
    ExpectMenuFollowsMode();
    const String picked[] = {kOffText, kDamText, kLimitText};
    // Reconciliation either keeps the picked mode or switches control off, so the text is that of
    // the picked item unless the mode has become cmNotUse.
    EXPECT_EQ(probe.StatusLabel()->Caption(), c.modeAfter == cmNotUse ? kOffText : picked[c.pickedTag - 1]);
}

// The clamps run in a fixed order: the upper limit is held to the magnitude of the full scale, and
// only then the lower one to the upper. With 150, 170 and 190 the upper limit drops to 150 and the
// lower follows to 150; compared the other way round, 170 would pass against 190 and end up above
// the upper limit.
const LimitsCase kLimitsCases[] = {
    {"WithinFullScale", 200, 170, 190, kTagDam, 170, 190, cmDam},
    {"NegativeSettingsAreMagnitudes", -200, -170, -190, kTagLimit, 170, 190, cmLimit},
    {"UpperEqualToFullScaleStays", 200, 170, 200, kTagDam, 170, 200, cmDam},
    {"UpperHeldToFullScaleThenLowerToUpper", 150, 170, 190, kTagDam, 150, 150, cmDam},
    {"UpperHeldToMagnitudeOfNegativeFullScale", -150, 100, 190, kTagDam, 100, 150, cmDam},
    {"LowerHeldToUpper", 200, 195, 190, kTagLimit, 190, 190, cmLimit},
    {"EqualLimits", 200, 180, 180, kTagDam, 180, 180, cmDam},
    {"UpperZeroSwitchesControlOff", 200, 170, 0, kTagDam, 0, 0, cmNotUse},
    {"UpperNotANumberCountsAsZero", 200, 170, kNaN, kTagLimit, 0, 0, cmNotUse},
    // The zero test comes before the clamp: a zero full scale lowers both
    // limits to zero but leaves the mode for this round.
    {"ZeroFullScaleKeepsTheModeOnce", 0, 170, 190, kTagDam, 0, 0, cmDam},
    {"FullScaleNotANumberCountsAsZero", kNaN, 170, 190, kTagDam, 0, 0, cmDam},
    {"InfiniteUpperHeldToFullScale", 200, 170, kInf, kTagDam, 170, 200, cmDam},
    {"InfiniteLowerHeldToUpper", 200, -kInf, 190, kTagDam, 190, 190, cmDam},
    {"InfiniteFullScaleHoldsNothing", kInf, 170, 190, kTagDam, 170, 190, cmDam},
    {"ControlOffStaysOff", 200, 170, 190, kTagOff, 170, 190, cmNotUse},
};

INSTANTIATE_TEST_SUITE_P(State, CheckLimitsTest, ::testing::ValuesIn(kLimitsCases),
                         ByName());

// No full scale is set here, so the indicator's initial zero applies. The first redraw finds an
// upper limit of 190, keeps the mode and lowers both limits to 0. The bars 100, 180 and -195 then
// count as alarms by magnitude, while the zero bar moves no counter.
TEST_F(StateTest, ZeroFullScaleAlarmsEveryBarOnceThenSwitchesControlOff) {
    t->SetLowerLimit(170);
    t->SetUpperLimit(190);
    PickMode(kTagDam);
    Show({100, 180, 0, -195});
    EXPECT_EQ(probe.Mode(), cmDam);
    EXPECT_EQ(probe.AlarmCount(), 3u) << "every non-zero bar is above limits of zero";
    EXPECT_EQ(probe.NormalCount(), 0u);
    // The upper limit is now the 0 that the first round stored, so this time the zero test
    // switches control off and all four bars count as normal.
    t->Redraw();
    EXPECT_EQ(probe.Mode(), cmNotUse);
    EXPECT_EQ(probe.NormalCount(), 4u);
    EXPECT_EQ(probe.AlarmCount(), 0u);
    EXPECT_EQ(probe.StatusLabel()->Caption(), kOffText);
    ExpectMenuFollowsMode();
}

TEST_F(StateTest, UpperZeroPaintsAndCountsEveryBarNormal) {
    t->SetFullScale(200);
    t->SetLowerLimit(170);
    t->SetUpperLimit(0);
    PickMode(kTagDam);
    Show({100, 180, 195, 0});
    EXPECT_EQ(probe.Mode(), cmNotUse);
    EXPECT_EQ(probe.LowerLimit(), 0);
    EXPECT_EQ(probe.NormalCount(), 4u) << "under control off a zero value counts as normal too";
    EXPECT_EQ(probe.WarningCount() + probe.AlarmCount(), 0u);
    // Bars are 16 columns apart from column 72, so the samples lie at columns 75, 91 and 107,
    // three columns into each bar. Row 320 is just above the base line, where even a low bar would
    // show.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(BufferPixel(72 + 16 * i + 3, 320), clLime) << "bar " << i;
    EXPECT_EQ(BufferPixel(72 + 16 * 3 + 3, 320), clBlack) << "a zero bar has no height";
}

// ---- Setters -----------------------------------------------------------------------------

struct SetterCase {
    const char* name;
    long double input;
    long double limitStored;
    long double fullScaleStored;
};

class SetterTest : public StateTest, public ::testing::WithParamInterface<SetterCase> {};

// All three setters get the same input: -190 is stored as 190 in both limits but stays -190 as the
// full scale. The sign of the full scale is dropped only when CheckLimits compares with it, as its
// rows with a negative full scale show.
TEST_P(SetterTest, LimitsAreMagnitudesFullScaleKeepsItsSign) {
    const SetterCase& c = GetParam();
    t->SetUpperLimit(c.input);
    t->SetLowerLimit(c.input);
    t->SetFullScale(c.input);
    EXPECT_EQ(probe.UpperLimit(), c.limitStored);
    EXPECT_EQ(probe.LowerLimit(), c.limitStored);
    EXPECT_EQ(probe.FullScale(), c.fullScaleStored);
}

const SetterCase kSetterCases[] = {
    {"Positive", 190, 190, 190},
    {"Negative", -190, 190, -190},
    {"NotANumberIsZero", kNaN, 0, 0},
    {"InfinityKept", kInf, kInf, kInf},
    {"NegativeInfinity", -kInf, kInf, -kInf},
    {"Tiny", -1e-12L, 1e-12L, -1e-12L},
};

INSTANTIATE_TEST_SUITE_P(State, SetterTest, ::testing::ValuesIn(kSetterCases),
                         ByName());

TEST_F(StateTest, SettersOnlyStoreUntilTheNextRedraw) {
    t->SetFullScale(200);
    t->SetLowerLimit(170);
    t->SetUpperLimit(190);
    PickMode(kTagDam);
    Show({180});
    // 180 lies between 170 and 190, which is the warning colour under cmDam. It must hold before
    // the setters run, or the same check after them would prove nothing.
    ASSERT_EQ(BufferPixel(75, 300), clYellow);

    t->SetUpperLimit(0);
    t->SetLowerLimit(500);
    t->FNormalColor = RGB(128, 128, 255);
    EXPECT_EQ(probe.Mode(), cmDam) << "no setter reconciles the limits";
    EXPECT_EQ(probe.LowerLimit(), 500);
    EXPECT_EQ(BufferPixel(75, 300), clYellow) << "no setter redraws";

    // Redraw reconciles before it paints: the upper limit of 0 turns control off, so the bar takes
    // the new normal colour at once.
    t->Redraw();
    EXPECT_EQ(probe.Mode(), cmNotUse);
    EXPECT_EQ(BufferPixel(75, 300), RGB(128, 128, 255));
}

struct GroupNameCase {
    const char* name;
    String text;
    String shown;
};

class GroupNameTest : public StateTest, public ::testing::WithParamInterface<GroupNameCase> {};

TEST_P(GroupNameTest, TwoSpacesGoInFront) {
    const GroupNameCase& c = GetParam();
    t->SetGroupName(c.text);
    EXPECT_EQ(probe.GroupName(), c.shown);
    EXPECT_EQ(probe.CaptionLabel()->Caption(), c.shown) << "the caption shows it at once";
}

// The name is stored with the prefix included and is not trimmed: " x " keeps its own space behind
// the two added ones, and an empty name becomes two spaces.
const GroupNameCase kGroupNameCases[] = {
    {"Latin", "ABCDE", "  ABCDE"},
    {"Empty", "", "  "},
    {"Cyrillic", "Тестовый набор", "  Тестовый набор"},
    {"KeepsItsOwnSpaces", " x ", "   x "},
};

INSTANTIATE_TEST_SUITE_P(State, GroupNameTest, ::testing::ValuesIn(kGroupNameCases),
                         ByName());

// The initial name does not follow the pattern of SetGroupName, which puts two spaces in front and
// none behind.
TEST_F(StateTest, TheInitialGroupNameHasOneSpaceOnEachSide) {
    EXPECT_EQ(probe.CaptionLabel()->Caption(), "") << "nothing is shown before the first Clear or Redraw";
    t->Clear();
    EXPECT_EQ(probe.CaptionLabel()->Caption(), " Наименование группы индикаторов ");
}

// ---- SetValues -----------------------------------------------------------------------------

TEST_F(StateTest, AnEmptyArrayIsIgnoredAndTheEarlierValuesShowAgain) {
    t->SetFullScale(200);
    Show({100, 100, 100});
    t->SetValues(TArrValue());
    EXPECT_EQ(probe.HighIndex(), 2);
    // Clearing first makes sure that the count and the pixel below come from the new Redraw and
    // not from the picture that Show left.
    t->Clear();
    t->Redraw();
    EXPECT_EQ(probe.NormalCount(), 3u);
    EXPECT_EQ(BufferPixel(72 + 32, 300), clLime) << "bar 2 is drawn again";
}

// Bar 1 tells sharing from copying: a copy taken in SetValues would still hold 100 and start at
// row 192. The full scale of 200 spans 264 rows, from 60 to 323, so 100 takes 132 of them, from
// 192 to 323.
TEST_F(StateTest, TheArrayIsSharedNotCopied) {
    t->SetFullScale(200);
    TArrValue values{100, 100};
    t->SetValues(values);
    values[1] = 200;  // the indicator sees the host's change
    values = TArrValue();  // and keeps the array when the host lets go of it
    t->Redraw();
    // The host's variable now refers to another array, which leaves the indicator as the only
    // owner.
    EXPECT_EQ(probe.Values().UseCount(), 1);
    EXPECT_EQ(BufferPixel(88, 60), clLime) << "a bar of the full scale reaches row 60";
    EXPECT_EQ(BufferPixel(88, 59), clBlack);
    EXPECT_EQ(BufferPixel(72, 191), clBlack) << "bar 0 of 100 starts at row 192";
    EXPECT_EQ(BufferPixel(72, 192), clLime);
}

}  // namespace

}  // namespace tolvar
