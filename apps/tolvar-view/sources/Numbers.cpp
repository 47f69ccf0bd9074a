/*
 * Reads a whole text as one finite double with std::from_chars, which ignores the locale.
 */
#include "Numbers.h"

#include <QByteArray>

#include <charconv>
#include <cmath>

namespace tolvar::view {

std::optional<double> parseNumber(const QString& text) {
    QByteArray s = text.trimmed().toLatin1();
    const char* b = s.constData();
    const char* e = b + s.size();
    if (b != e && *b == '+') ++b;
    double v = 0;
    auto r = std::from_chars(b, e, v);
    // "1,5" parses as 1 but stops at the comma, short of e, and is refused.
    if (b == e || r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace tolvar::view
