/*
 * Turns lines of text into rows of doubles, with a message for a line that can't be read.
 * GroupDecoder passes each line to parseLine, which cuts it into words for toNumber and reports it
 * as values, skipped or bad; the decoder then holds the rows to one length. LineSplitter's
 * end-of-input and reset steps are here too, working on the text it still has pending.
 */
#include "LineParser.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tolvar::view {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool isComma(char c) { return c == ',' || c == ';'; }

// One word as a number, '.' for the decimal point whatever the locale.
std::optional<double> toNumber(QByteArrayView word) {
    const char* b = word.data();
    const char* e = b + word.size();
    // One sign at most: from_chars takes a '-' of its own, so "+-1" must stop here.
    if (b != e && *b == '+') {
        ++b;
        if (b != e && (*b == '-' || *b == '+')) return std::nullopt;
    }
    double v = 0;
    auto r = std::from_chars(b, e, v);
    // The end pointer is tested even when the number is out of range, so "1e999x" is refused while
    // "1e999" goes on to become infinity.
    if (b == e || r.ec == std::errc::invalid_argument || r.ptr != e) return std::nullopt;
    // Out of range: from_chars leaves v alone; the magnitude is what matters.
    // A negative exponent underflows towards 0, any other overflows.
    if (r.ec == std::errc::result_out_of_range) {
        const QByteArrayView w(b, e - b);
        // An absent letter gives -1, so the larger index is the exponent's in either case:
        // "1e-999" becomes 0, "-1E999" minus infinity.
        const qsizetype exp = std::max(w.indexOf('e'), w.indexOf('E'));
        const bool tiny = exp >= 0 && exp + 1 < w.size() && w[exp + 1] == '-';
        v = tiny ? 0.0 : (*b == '-' ? -1 : 1) * std::numeric_limits<double>::infinity();
    }
    return v;
}

QString quoted(QByteArrayView word) { return QLatin1Char('\'') + echoed(word) + QLatin1Char('\''); }

}  // namespace

QString echoed(QByteArrayView text) {
    constexpr qsizetype kShown = 40;
    // The cut is at 40 bytes, not characters, so it may split a UTF-8 sequence.
    QString w = QString::fromUtf8(text.first(std::min(text.size(), kShown)));
    // NULs from a log truncated under a writer, escape codes: not for a terminal.
    for (QChar& c : w)
        if (c.category() == QChar::Other_Control) c = QChar::ReplacementCharacter;
    if (text.size() > kShown) w += QStringLiteral("...");
    return w;
}

ParsedLine parseLine(QByteArrayView line) {
    ParsedLine out;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && isBlank(line[i])) ++i;
    if (i == n || line[i] == '#') return out;

    out.kind = ParsedLine::Values;
    bool fieldOpen = true;  // at the start and after a comma: a field is expected
    while (i < n) {
        const char c = line[i];
        if (isBlank(c)) {
            ++i;
        } else if (isComma(c)) {
            // A comma with no value before it stands for a missing one: "1,,2" gives 1, NaN, 2 and
            // "," a single NaN. A trailing comma adds nothing, so "1," is one value.
            if (fieldOpen) out.values.push_back(std::numeric_limits<double>::quiet_NaN());
            fieldOpen = true;
            ++i;
        } else {
            qsizetype j = i;
            while (j < n && !isBlank(line[j]) && !isComma(line[j])) ++j;
            const QByteArrayView word = line.sliced(i, j - i);
            const auto v = toNumber(word);
            if (!v) {
                out.kind = ParsedLine::Bad;
                // The word is filled in last, so that a "%2" inside it is not taken for a
                // placeholder.
                out.error = QStringLiteral("value %1 is not a number: %2").arg(out.values.size() + 1).arg(quoted(word));
                out.values.clear();
                return out;
            }
            out.values.push_back(*v);
            fieldOpen = false;
            i = j;
        }
        // Checked as the values come, so an overlong line is given up at the first one too many.
        if (out.values.size() > kMaxValues) {
            out.kind = ParsedLine::Bad;
            out.error = QStringLiteral("more than %1 values on one line").arg(kMaxValues);
            out.values.clear();
            return out;
        }
    }
    return out;
}

std::optional<QByteArray> LineSplitter::finish() {
    // An unterminated last line still counts, unless it was being skipped.
    const bool had = !pending_.isEmpty() && !skipping_;
    QByteArray rest = std::exchange(pending_, QByteArray());
    skipping_ = false;
    if (!had) return std::nullopt;
    return rest;
}

void LineSplitter::reset() {
    pending_.clear();
    skipping_ = false;
}

std::optional<QVector<double>> GroupDecoder::decode(QByteArrayView line, QString* problem) {
    // Blank and comment lines count too, so the messages give the line's place in the input.
    ++line_;
    ParsedLine p = parseLine(line);
    // *problem stays untouched here, so only its text tells a skipped line from a bad one.
    if (p.kind == ParsedLine::Skip) return std::nullopt;
    if (p.kind == ParsedLine::Bad) {
        *problem = QStringLiteral("line %1: %2").arg(line_).arg(p.error);
        return std::nullopt;
    }
    if (length_ >= 0 && p.values.size() != length_) {
        *problem = QStringLiteral("line %1: %2 values where the group has %3").arg(line_).arg(p.values.size()).arg(length_);
        return std::nullopt;
    }
    // The first row sets the length; a refused row leaves it alone.
    length_ = int(p.values.size());
    return std::move(p.values);
}

}  // namespace tolvar::view
