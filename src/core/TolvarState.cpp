// The indicator's state and the rules that turn a value into a verdict: the
// setters, the reconciliation of the limits, the zone of a magnitude, the
// colour of a zone and the three counters.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <tolvar/TolvarCore.h>

#include "TolvarEngine.h"
#include "TolvarModes.h"

namespace tolvar {

namespace {

// The zone of magnitude X: vzZero when X <= 0, else vzBelowLower when
// X < Lower, else vzBetween when X < Upper, else vzAboveUpper. A NaN fails
// every comparison and so falls into the last zone. Written without
// branches, since bars are classified by the million and branches on
// measured values are mispredicted often.
inline TValueZone ZoneOfMagnitude(long double X, long double Lower, long double Upper) {
    const int positive = !(X <= 0), notBelowLower = !(X < Lower), notBelowUpper = !(X < Upper);
    return positive * (1 + notBelowLower * (1 + notBelowUpper));
}

// The zone of a signed value X against signed limits: vzZero when X is
// zero, else vzBelowLower when X < Lower, else vzBetween when X < Upper, else
// vzAboveUpper; a NaN falls into the last zone, as above.
inline TValueZone ZoneOfSigned(long double X, long double Lower, long double Upper) {
    const int nonZero = !(X == 0), notBelowLower = !(X < Lower), notBelowUpper = !(X < Upper);
    return nonZero * (1 + notBelowLower * (1 + notBelowUpper));
}

// The zone of a value under the rule for the limits' signs.
inline TValueZone ZoneUnder(bool Signed, long double X, long double Lower, long double Upper) {
    return Signed ? ZoneOfSigned(X, Lower, Upper) : ZoneOfMagnitude(std::fabs(X), Lower, Upper);
}

ValueClass ClassOfZone(TControlMode Mode, TValueZone Zone);

// The zone of a value in zone Zone once its four alarm limits have judged it
// too: vzBandAlarm or vzBandWarning where they find it worse, else Zone. A
// zero the rule leaves uncounted, a value without data and control off stay.
TValueZone WithAlarmLimits(TControlMode Mode, TValueZone Zone, const TAlarmLimits& L, long double X, bool Signed) {
    if (Zone == vzZero || Zone == vzNoData || Mode == cmNotUse || !L.AnyLimit()) return Zone;
    const long double v = Signed ? X : std::fabs(X);
    const auto at = [&](const std::optional<long double>& l) { return Signed ? *l : std::fabs(*l); };
    // As for the upper and lower limits: a high limit itself is out, a low one in.
    const bool alarm = (L.HiHi && !(v < at(L.HiHi))) || (L.LoLo && v < at(L.LoLo));
    const bool warning = (L.Hi && !(v < at(L.Hi))) || (L.Lo && v < at(L.Lo));
    const ValueClass base = ClassOfZone(Mode, Zone);
    if (alarm && base != ValueClass::Alarm) return vzBandAlarm;
    if (warning && !alarm && base == ValueClass::Normal) return vzBandWarning;
    return Zone;
}

#if TOLVAR_X87
// Tallying zones by the million. The x87 comparisons of ZoneOf cost several
// nanoseconds a value, so the common case is decided on integers instead.
// An ordinary extended value (finite, normal, with its explicit integer bit
// set) has a magnitude that orders like its exponent followed by its
// mantissa; a key made of the exponent and the top 48 mantissa bits after
// the integer bit therefore decides X < limit whenever the keys differ. Equal
// keys, and every other kind of value (zeros, denormals, infinities, NaNs and
// the encodings the x87 rejects), go through ZoneOfMagnitude, which stays the rule.
constexpr unsigned kExponentMask = 0x7FFF;
static_assert(std::numeric_limits<long double>::digits == 64 &&
                  std::numeric_limits<long double>::max_exponent == 16384,
              "the keys assume the 80-bit x87 extended layout (configure with TOLVAR_X87=OFF elsewhere)");

struct ExtendedBits {
    std::uint64_t mantissa;  // with the explicit integer bit on top
    unsigned exponent;       // biased, sign removed
};

ExtendedBits BitsOf(const long double& x) {
    std::uint64_t mantissa;
    std::uint16_t signExponent;
    std::memcpy(&mantissa, &x, sizeof mantissa);
    std::memcpy(&signExponent, reinterpret_cast<const char*>(&x) + sizeof mantissa, sizeof signExponent);
    return {mantissa, signExponent & kExponentMask};
}

bool IsOrdinary(ExtendedBits b) { return b.exponent - 1 < kExponentMask - 1 && (b.mantissa >> 63) != 0; }

std::uint64_t KeyOf(ExtendedBits b) { return (std::uint64_t(b.exponent) << 48) | ((b.mantissa << 1) >> 16); }

// A limit's key, if keys can be compared with it: an ordinary value, zero,
// a denormal (both below every ordinary key) or +infinity (above every
// ordinary key). Limits are magnitudes, so anything else does not occur in
// practice; it sends the whole tally through ZoneOf.
std::optional<std::uint64_t> LimitKey(long double limit) {
    if (std::signbit(limit)) return std::nullopt;
    const ExtendedBits b = BitsOf(limit);
    if (IsOrdinary(b)) return KeyOf(b);
    if (b.exponent == 0 && (b.mantissa >> 63) == 0) return KeyOf(b);  // zero or denormal
    if (std::isinf(limit)) return std::uint64_t(kExponentMask) << 48;
    return std::nullopt;
}
#endif  // TOLVAR_X87

// Adds the zones of n values to perZone, as ZoneOfMagnitude of each magnitude would.
// Never inlined: the loop is then compiled the same whoever calls it (inlined
// into a caller with more to keep in registers, GCC 12 split its one branch
// into four and a million values took 13% longer).
[[gnu::noinline]]
void TallyZones(const long double* values, int n, long double lower, long double upper,
                std::uint32_t perZone[vzAboveUpper + 1]) {
#if TOLVAR_X87
    const auto lowerKey = LimitKey(lower), upperKey = LimitKey(upper);
    if (!lowerKey || !upperKey) {
        for (int i = 0; i < n; ++i) ++perZone[ZoneOfMagnitude(std::fabs(values[i]), lower, upper)];
        return;
    }
    // Counted in registers: ordinary values, those not below the lower
    // limit, and those not below either limit.
    const std::uint64_t lowerAt = *lowerKey, upperAt = *upperKey;
    std::uint32_t ordinary = 0, notBelowLower = 0, notBelowEither = 0;
    for (int i = 0; i < n; ++i) {
        const ExtendedBits b = BitsOf(values[i]);
        const std::uint64_t key = KeyOf(b);
        // One branch, taken rarely: bitwise rather than short-circuit tests.
        if (!IsOrdinary(b) | (key == lowerAt) | (key == upperAt)) {
            ++perZone[ZoneOfMagnitude(std::fabs(values[i]), lower, upper)];
            continue;
        }
        const unsigned aboveLower = key > lowerAt;
        ++ordinary;
        notBelowLower += aboveLower;
        notBelowEither += aboveLower & unsigned(key > upperAt);
    }
    perZone[vzBelowLower] += ordinary - notBelowLower;
    perZone[vzBetween] += notBelowLower - notBelowEither;
    perZone[vzAboveUpper] += notBelowEither;
#else
    for (int i = 0; i < n; ++i) ++perZone[ZoneOfMagnitude(std::fabs(values[i]), lower, upper)];
#endif
}

}  // namespace

void TArrValue::SetLength(int n) {
    if (n < 0) n = 0;
    if (!FData || FData.use_count() > 1) {
        auto fresh = std::make_shared<std::vector<long double>>(std::size_t(n), 0.0L);
        if (FData) std::copy_n(FData->begin(), std::min<std::size_t>(FData->size(), n), fresh->begin());
        FData = std::move(fresh);
    } else {
        FData->resize(std::size_t(n), 0.0L);
    }
    if (n == 0) FData.reset();
}

// Infinities are kept: an infinite full scale flattens every bar, an
// infinite limit is held to the full scale like any other. A zero upper limit
// switches control off at the next check, a zero full scale draws every bar
// at zero height.
long double TTolvarEngine::SettingValue(long double v) { return std::isnan(v) ? 0.0L : v; }

void TTolvarEngine::SetFullScale(long double V) { FSettings.FullScale = SettingValue(V); }

void TTolvarEngine::SetUpperLimit(long double V) { FSettings.UpperLimit = std::fabs(SettingValue(V)); }

void TTolvarEngine::SetLowerLimit(long double V) { FSettings.LowerLimit = std::fabs(SettingValue(V)); }

void TTolvarEngine::SetLimitsInForce(long double Lower, long double Upper) {
    FSettings.LowerLimit = Lower;
    FSettings.UpperLimit = Upper;
}

bool TTolvarEngine::SetValues(const TArrValue& A) {
    if (A.Length() < 1) return false;
    FValues = A;
    FHighIndex = A.Length() - 1;
    FQualities.clear();
    FBarLimits.clear();
    return true;
}

bool TTolvarEngine::IsUncertain(int Index) const {
    return !FQualities.empty() && FQualities[std::size_t(Index)] == Quality::Uncertain;
}

const TBarExtras* TTolvarEngine::ExtrasOf(int Index) const {
    if (!FExtras || Index < 0 || std::size_t(Index) >= FExtras->size()) return nullptr;
    return &(*FExtras)[std::size_t(Index)];
}

bool TTolvarEngine::CheckLimits() {
    TTolvarSettings& s = FSettings;
    if (s.UpperLimit == 0) {
        s.LowerLimit = 0;
        s.Mode = cmNotUse;
        return true;
    }
    const long double fullScale = std::fabs(s.FullScale);
    if (s.UpperLimit > fullScale) s.UpperLimit = fullScale;
    if (s.LowerLimit > s.UpperLimit) s.LowerLimit = s.UpperLimit;
    return false;
}

TValueZone TTolvarEngine::Classify(long double X) const {
    return ZoneOfMagnitude(X, FSettings.LowerLimit, FSettings.UpperLimit);
}

TValueZone TTolvarEngine::ZoneOf(int Index) const {
    if (!FQualities.empty() && FQualities[std::size_t(Index)] == Quality::NoData) return vzNoData;
    const long double x = FValues[Index];
    const bool sign = FSettings.SignedLimits;
    TValueZone zone;
    if (!FBarLimits.empty() && FBarLimits[std::size_t(Index)]) {
        const TBarLimits& own = *FBarLimits[std::size_t(Index)];
        zone = JudgedZone(ZoneUnder(sign, x, own.Lower, own.Upper), own.Lower, own.Upper);
    } else {
        zone = JudgedZone(ZoneUnder(sign, x, FSettings.LowerLimit, FSettings.UpperLimit), FSettings.LowerLimit,
                          FSettings.UpperLimit);
    }
    if (!FAlarmLimitsGiven) return zone;
    return WithAlarmLimits(FSettings.Mode, zone, AlarmLimitsOf(Index), x, sign);
}

int TTolvarEngine::ClassOf(int Index) const { return int(ClassOfZone(FSettings.Mode, ZoneOf(Index))); }

TAlarmLimits TTolvarEngine::AlarmLimitsOf(int Index) const {
    TAlarmLimits l = FSettings.Alarms;
    if (!HasOwnAlarmLimits(Index)) return l;
    const TAlarmLimits& own = *FBarAlarms[std::size_t(Index)];
    for (auto [to, from] : {std::pair{&l.LoLo, &own.LoLo}, std::pair{&l.Lo, &own.Lo}, std::pair{&l.Hi, &own.Hi},
                            std::pair{&l.HiHi, &own.HiHi}, std::pair{&l.SetPoint, &own.SetPoint}})
        if (*from) *to = *from;
    return l;
}

TValueZone TTolvarEngine::JudgedZone(TValueZone Zone, long double Lower) const {
    return JudgedZone(Zone, Lower, std::numeric_limits<long double>::infinity());
}

TValueZone TTolvarEngine::JudgedZone(TValueZone Zone, long double Lower, long double Upper) const {
    return Zone == vzZero && FSettings.CountZero ? ZeroZone(Lower, Upper, FSettings.SignedLimits) : Zone;
}

TColor TTolvarEngine::ZoneColor(TValueZone Zone) const {
    const TTolvarColors& c = FColors;
    if (Zone == vzNoData) return c.NoData;
    if (Zone == vzBandWarning && FSettings.Mode != cmNotUse) return c.Warning;
    if (Zone == vzBandAlarm && FSettings.Mode != cmNotUse) return c.Alarm;
    switch (FSettings.Mode) {
        case cmNotUse: return Zone == vzZero ? c.Back : c.Normal;
        case cmDam:
            switch (Zone) {
                case vzBelowLower: return c.Normal;
                case vzBetween: return c.Warning;
                case vzAboveUpper: return c.Alarm;
                default: return c.Back;  // zero, and anything unknown
            }
        case cmLimit:
            switch (Zone) {
                case vzZero:
                case vzBelowLower:
                case vzAboveUpper: return c.Alarm;
                case vzBetween: return c.Normal;
                default: return c.Back;
            }
        default: return c.Back;
    }
}

namespace {

// The class a zone is counted in under a mode: the one rule of the counts.
ValueClass ClassOfZone(TControlMode Mode, TValueZone Zone) {
    if (Zone == vzNoData) return ValueClass::NoData;
    if (Mode != cmNotUse && Zone == vzBandWarning) return ValueClass::Warning;
    if (Mode != cmNotUse && Zone == vzBandAlarm) return ValueClass::Alarm;
    switch (Mode) {
        case cmNotUse: return ValueClass::Normal;
        case cmDam:
            if (Zone == vzBelowLower) return ValueClass::Normal;
            if (Zone == vzBetween) return ValueClass::Warning;
            if (Zone == vzAboveUpper) return ValueClass::Alarm;
            break;
        case cmLimit:
            if (Zone == vzBelowLower || Zone == vzAboveUpper) return ValueClass::Alarm;
            if (Zone == vzBetween) return ValueClass::Normal;
            break;
        default: break;
    }
    return ValueClass::Uncounted;
}

}  // namespace

ControlInForce reconcileControl(Mode mode, double fullScale, double lower, double upper) {
    return reconcileControl(mode, fullScale, lower, upper, LimitRule::Magnitudes);
}

ControlInForce reconcileControl(Mode mode, double fullScale, double lower, double upper, LimitRule rule) {
    ControlInForce c;
    // No limits: no control, both limits zero. Magnitudes have none without
    // an upper limit; signed limits have none when both are zero.
    const bool none = rule == LimitRule::Signed
                          ? TTolvarEngine::SettingValue(upper) == 0 && TTolvarEngine::SettingValue(lower) == 0
                          : TTolvarEngine::SettingValue(upper) == 0;
    if (none) return c;
    c.mode = mode;
    c.limits = reconcileValueLimits(fullScale, lower, upper, rule);
    return c;
}

ValueLimits reconcileValueLimits(double fullScale, double lower, double upper, LimitRule rule) {
    if (rule == LimitRule::Magnitudes) return reconcileValueLimits(fullScale, lower, upper);
    // Into the full scale's range on both sides, the lower one held to the upper one.
    const double most = std::fabs(double(TTolvarEngine::SettingValue(fullScale)));
    ValueLimits l;
    l.upper = std::fmax(std::fmin(double(TTolvarEngine::SettingValue(upper)), most), -most);
    l.lower = std::fmax(std::fmin(double(TTolvarEngine::SettingValue(lower)), l.upper), -most);
    return l;
}

ValueLimits reconcileValueLimits(double fullScale, double lower, double upper) {
    ValueLimits l;
    l.upper = std::fmin(std::fabs(double(TTolvarEngine::SettingValue(upper))),
                        std::fabs(double(TTolvarEngine::SettingValue(fullScale))));
    l.lower = std::fmin(std::fabs(double(TTolvarEngine::SettingValue(lower))), l.upper);
    return l;
}

ValueClass classifyValue(Mode mode, const ValueLimits& inForce, double value, Quality quality) {
    return classifyValue(mode, inForce, value, quality, ZeroRule::Uncounted);
}

ValueClass classifyValue(Mode mode, const ValueLimits& inForce, double value, Quality quality, ZeroRule zeros) {
    return classifyValue(mode, inForce, value, quality, zeros, LimitRule::Magnitudes);
}

ValueClass classifyValue(Mode mode, const ValueLimits& inForce, double value, Quality quality, ZeroRule zeros,
                         LimitRule limits) {
    return classifyValue(mode, inForce, AlarmLimits{}, value, quality, zeros, limits);
}

ValueClass classifyValue(Mode mode, const ValueLimits& inForce, const AlarmLimits& alarms, double value,
                         Quality quality, ZeroRule zeros, LimitRule limits) {
    if (quality == Quality::NoData) return ValueClass::NoData;
    const bool sign = limits == LimitRule::Signed;
    TValueZone zone = ZoneUnder(sign, value, inForce.lower, inForce.upper);
    if (zone == vzZero && zeros == ZeroRule::Judged) zone = TTolvarEngine::ZeroZone(inForce.lower, inForce.upper, sign);
    return ClassOfZone(mode, WithAlarmLimits(mode, zone, ToAlarmLimits(alarms), value, sign));
}

TAlarmLimits ToAlarmLimits(const AlarmLimits& a) {
    const auto number = [](const std::optional<double>& v) {
        return v && !std::isnan(*v) ? std::optional<long double>(*v) : std::nullopt;
    };
    return {number(a.lolo), number(a.lo), number(a.hi), number(a.hihi), number(a.setpoint)};
}

void TTolvarCounts::Count(TControlMode Mode, TValueZone Zone, std::uint32_t N) {
    switch (ClassOfZone(Mode, Zone)) {
        case ValueClass::NoData: NoData += N; break;
        case ValueClass::Normal: Normal += N; break;
        case ValueClass::Warning: Warning += N; break;
        case ValueClass::Alarm: Alarm += N; break;
        case ValueClass::Uncounted: break;
    }
}

// Classifies and counts the bars First to Last - 1 without loading them into
// the current-bar fields: the zones are tallied first and then counted, which
// gives the counts of a bar-by-bar loop since they are plain sums.
void TTolvarEngine::ClassifyAndCount(int First, int Last, TTolvarCounts& Into) const {
    std::uint32_t perZone[vzBandAlarm + 1] = {};
    const bool alone = FQualities.empty() && FBarLimits.empty() && !FAlarmLimitsGiven;
    if (alone && FSettings.SignedLimits) {
        for (int i = First; i < Last; ++i)
            ++perZone[ZoneOfSigned(FValues[i], FSettings.LowerLimit, FSettings.UpperLimit)];
    } else if (alone) {
        if (First < Last)
            TallyZones(FValues.Data() + First, Last - First, FSettings.LowerLimit, FSettings.UpperLimit, perZone);
    } else {
        // Values of their own quality or limits, or alarm limits: one at a time.
        for (int i = First; i < Last; ++i) ++perZone[ZoneOf(i)];
    }
    if (FSettings.CountZero && perZone[vzZero] > 0) {
        perZone[ZeroZone(FSettings.LowerLimit, FSettings.UpperLimit, FSettings.SignedLimits)] += perZone[vzZero];
        perZone[vzZero] = 0;
    }
    for (TValueZone zone = vzZero; zone <= vzBandAlarm; ++zone) Into.Count(FSettings.Mode, zone, perZone[zone]);
}

void TTolvarEngine::CountAll() {
    ResetCounters();
    ClassifyAndCount(0, FValues.Length(), FCounts);
}

}  // namespace tolvar
