/*
 * Turns payload text into numbers: one value for a channel, or a row of values for a group,
 * written as a JSON array or as a plain line. Both parsers trim first, and the first byte then
 * picks the form of a group. All forms read their numbers through toNumber(), but they differ on
 * gaps: a plain line takes an empty place before a comma as NaN, while an array must say null. A
 * failure returns nothing and puts the reason in *error. Apart from the parsing, naturalLess()
 * orders names by the numbers in them.
 */
#include "Payload.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tolvar::view {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// As many values as a line may carry on standard input.
constexpr int kMaxGroupValues = 65536;

// ASCII digits only, unlike QChar::isDigit(), so that naturalLess() can compare runs of digits by
// their codes.
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

QByteArrayView trimmed(QByteArrayView s) {
    while (!s.isEmpty() && isBlank(s.front())) s = s.sliced(1);
    while (!s.isEmpty() && isBlank(s.back())) s.chop(1);
    return s;
}

// '.' for the decimal point whatever the locale; a leading '+' is allowed.
std::optional<double> toNumber(QByteArrayView word) {
    const char* b = word.data();
    const char* e = b + word.size();
    // from_chars() itself accepts no '+'.
    if (b != e && *b == '+') ++b;
    double v = 0;
    const auto r = std::from_chars(b, e, v);
    // The whole word must be used up, and this is tested before the range: "12abc" and "1e400x"
    // are both refused.
    if (b == e || r.ptr != e) return std::nullopt;
    // Too large and too small both end here: "1e400" becomes infinity, "-1e400" minus infinity,
    // "1e-400" 0. strtod() gets a copy because a view need not end in a NUL.
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves v alone here; only the magnitude matters.
        const bool tiny = std::abs(std::strtod(QByteArray(b, e - b).constData(), nullptr)) < 1;
        v = tiny ? 0.0 : (*b == '-' ? -1 : 1) * std::numeric_limits<double>::infinity();
    } else if (r.ec != std::errc()) {
        return std::nullopt;
    }
    return v;
}

QString quoted(QByteArrayView word) {
    constexpr qsizetype kShown = 40;
    QString w = QString::fromUtf8(word.first(std::min(word.size(), kShown)));
    if (word.size() > kShown) w += QStringLiteral("...");
    return QLatin1Char('\'') + w + QLatin1Char('\'');
}

// Splits at `isSep`, each field through `field`; stops at the first bad one.
template <typename IsSep, typename Field>
std::optional<QVector<double>> splitFields(QByteArrayView s, IsSep isSep, Field field, QString* error) {
    QVector<double> out;
    while (true) {
        qsizetype j = 0;
        while (j < s.size() && !isSep(s[j])) ++j;
        const auto v = field(trimmed(s.first(j)), out.size() + 1, error);
        if (!v) return std::nullopt;
        out.push_back(*v);
        // Exactly kMaxGroupValues values still pass; one more is refused.
        if (out.size() > kMaxGroupValues) {
            *error = QStringLiteral("more than %1 values in one payload").arg(kMaxGroupValues);
            return std::nullopt;
        }
        // Only a field with no separator behind it ends the text. "1," goes round again with an
        // empty field, which numberField() reports as value 2 missing.
        if (j == s.size()) return out;
        s = s.sliced(j + 1);
    }
}

std::optional<double> numberField(QByteArrayView word, qsizetype index, QString* error) {
    if (const auto v = toNumber(word)) return v;
    *error = word.isEmpty() ? QStringLiteral("value %1 is missing").arg(index)
                            : QStringLiteral("value %1 is not a number: %2").arg(index).arg(quoted(word));
    return std::nullopt;
}

std::optional<QVector<double>> parseJsonArray(QByteArrayView body, QString* error) {
    // `body` must not be empty and must start with '[', as parseGroupPayload() sees to. A lone "["
    // fails here, so below there are two brackets to take off.
    if (body.back() != ']') {
        *error = QStringLiteral("a JSON array of numbers must end with ']'");
        return std::nullopt;
    }
    body = trimmed(body.sliced(1).chopped(1));
    if (body.isEmpty()) {
        *error = QStringLiteral("the JSON array is empty");
        return std::nullopt;
    }
    // Splitting at commas is enough, since an element can only be a number or null: in "[1,[2],3]"
    // value 2 is the word "[2]", which is refused.
    return splitFields(
        body, [](char c) { return c == ','; },
        [](QByteArrayView word, qsizetype index, QString* err) -> std::optional<double> {
            if (word == "null") return kNaN;
            return numberField(word, index, err);
        },
        error);
}

// One line as standard input carries it: commas or semicolons, or runs of
// blanks, between the values.
std::optional<QVector<double>> parseNumberLine(QByteArrayView line, QString* error) {
    // The line is trimmed already, so a '\n' here stands between values; isBlank() would let it
    // pass as a blank and join two lines into one row.
    if (line.contains('\n')) {
        *error = QStringLiteral("more than one line in one payload");
        return std::nullopt;
    }
    QVector<double> out;
    qsizetype i = 0;
    bool fieldOpen = true;  // at the start and after a comma: a value is expected
    while (i < line.size()) {
        const char c = line[i];
        if (isBlank(c)) {
            ++i;
        } else if (c == ',' || c == ';') {
            // A comma adds a NaN only where no value came before it: "1,,3" gives 1, NaN, 3, while
            // "1 , 3" gives just 1 and 3.
            if (fieldOpen) out.push_back(kNaN);
            fieldOpen = true;
            ++i;
        } else {
            qsizetype j = i;
            while (j < line.size() && !isBlank(line[j]) && line[j] != ',' && line[j] != ';') ++j;
            const auto v = numberField(line.sliced(i, j - i), out.size() + 1, error);
            if (!v) return std::nullopt;
            out.push_back(*v);
            fieldOpen = false;
            i = j;
        }
        if (out.size() > kMaxGroupValues) {
            *error = QStringLiteral("more than %1 values in one payload").arg(kMaxGroupValues);
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

std::optional<QVector<double>> parseGroupPayload(QByteArrayView payload, QString* error) {
    const QByteArrayView body = trimmed(payload);
    if (body.isEmpty()) {
        *error = QStringLiteral("empty payload");
        return std::nullopt;
    }
    return body.front() == '[' ? parseJsonArray(body, error) : parseNumberLine(body, error);
}

std::optional<double> parseChannelPayload(QByteArrayView payload, QString* error) {
    const QByteArrayView word = trimmed(payload);
    if (const auto v = toNumber(word)) return v;
    *error = word.isEmpty() ? QStringLiteral("empty payload") : QStringLiteral("not a number: %1").arg(quoted(word));
    return std::nullopt;
}

// "ch2" comes before "ch10": after the equal "ch", the run "2" is shorter than "10". Digits are
// compared as text, so a number of any length cannot overflow.
bool naturalLess(QStringView a, QStringView b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            // Leading zeros do not count, then the longer run is the larger number.
            qsizetype si = i, sj = j;
            while (si + 1 < ei && a[si] == u'0') ++si;
            while (sj + 1 < ej && b[sj] == u'0') ++sj;
            if (ei - si != ej - sj) return ei - si < ej - sj;
            if (const int c = a.sliced(si, ei - si).compare(b.sliced(sj, ej - sj)); c != 0) return c < 0;
            // Equal numbers: fewer leading zeros first, so that the order is total.
            if (ei - i != ej - j) return ei - i < ej - j;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name has run out, and it comes first if the other goes on. Equal names give 0 < 0,
    // false, as sorting requires.
    return a.size() - i < b.size() - j;
}

}  // namespace tolvar::view
