// The values of an indicator as the port takes them, and the zones and
// regions its rules and layout speak of.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include <tolvar/Export.h>
#include <tolvar/Mode.h>

namespace tolvar {

// A shared array of extended values, one per bar. Copies share the storage;
// SetLength gives this variable storage of its own first when it is shared.
class TOLVAR_EXPORT TArrValue {
public:
    TArrValue() = default;
    TArrValue(std::initializer_list<long double> values)
        : FData(std::make_shared<std::vector<long double>>(values)) {}

    int Length() const { return FData ? int(FData->size()) : 0; }
    void SetLength(int n);
    long double& operator[](int i) { return (*FData)[std::size_t(i)]; }
    long double operator[](int i) const { return (*FData)[std::size_t(i)]; }
    const long double* Data() const { return FData ? FData->data() : nullptr; }
    // How many variables share this storage (0 for an empty array).
    long UseCount() const { return FData.use_count(); }

private:
    std::shared_ptr<std::vector<long double>> FData;
};

// The port's names of the control modes.
using TControlMode = Mode;
inline constexpr Mode cmNotUse = Mode::Off;
inline constexpr Mode cmDam = Mode::Threshold;
inline constexpr Mode cmLimit = Mode::Tolerance;

// Where a magnitude lies against the limits. Classify yields only the first
// four; vzNoData is a value without a measurement, drawn as a no-data cell
// and counted as no data in every mode. ZoneColor and CountBar accept any
// integer.
using TValueZone = std::int32_t;
constexpr TValueZone vzZero = 0, vzBelowLower = 1, vzBetween = 2, vzAboveUpper = 3, vzNoData = 4;

struct TLayoutRegion {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Height = 0;
    std::int32_t Width = 0;
};

}  // namespace tolvar
