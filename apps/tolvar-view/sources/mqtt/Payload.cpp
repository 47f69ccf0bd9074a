#include "Payload.h"

#include "LineParser.h"

#include <limits>

namespace tolvar::view {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

QByteArrayView trimmed(QByteArrayView s) {
    while (!s.isEmpty() && isBlank(s.front())) s = s.sliced(1);
    while (!s.isEmpty() && isBlank(s.back())) s.chop(1);
    return s;
}

// The text of a payload: not the blanks around it, nor a UTF-8 byte-order
// mark before it, which some publishers write (editors, .NET's encoders).
QByteArrayView bodyOf(QByteArrayView payload) {
    if (payload.startsWith("\xEF\xBB\xBF")) payload = payload.sliced(3);
    return trimmed(payload);
}

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// The values of one line, as standard input reads them.
std::optional<QVector<double>> valuesOf(QByteArrayView line, QString* error) {
    if (line.contains('\n')) {
        *error = QStringLiteral("more than one line in one payload");
        return std::nullopt;
    }
    ParsedLine p = parseLine(line);
    if (p.kind == ParsedLine::Bad) {
        *error = p.error;
        return std::nullopt;
    }
    if (p.kind == ParsedLine::Skip || p.values.isEmpty()) {
        *error = QStringLiteral("no values");
        return std::nullopt;
    }
    return std::move(p.values);
}

// A JSON array of numbers is a line of comma-separated values between
// brackets, with `null` for a channel with nothing to say: `nan` in a line.
std::optional<QVector<double>> parseJsonArray(QByteArrayView body, QString* error) {
    if (body.back() != ']') {
        *error = QStringLiteral("a JSON array of numbers must end with ']'");
        return std::nullopt;
    }
    body = body.sliced(1).chopped(1);
    QByteArray line;
    line.reserve(body.size());
    while (true) {
        const qsizetype comma = body.indexOf(',');
        const QByteArrayView item = trimmed(comma < 0 ? body : body.first(comma));
        if (item.isEmpty() || item.contains(' ') || item.contains('\t') || item.contains(';')) {
            *error = item.isEmpty() ? QStringLiteral("value %1 of the JSON array is missing").arg(line.count(',') + 1)
                                    : QStringLiteral("value %1 of the JSON array is not a number").arg(line.count(',') + 1);
            return std::nullopt;
        }
        if (item == "null")
            line.append("nan");
        else
            line.append(item.data(), item.size());
        if (comma < 0) break;
        line.append(',');
        body = body.sliced(comma + 1);
    }
    return valuesOf(line, error);
}

}  // namespace

std::optional<QVector<double>> parseGroupPayload(QByteArrayView payload, QString* error) {
    const QByteArrayView body = bodyOf(payload);
    if (body.isEmpty()) {
        *error = QStringLiteral("empty payload");
        return std::nullopt;
    }
    return body.front() == '[' ? parseJsonArray(body, error) : valuesOf(body, error);
}

bool isNullPayload(QByteArrayView payload) { return bodyOf(payload) == "null"; }

std::optional<double> parseChannelPayload(QByteArrayView payload, QString* error) {
    const QByteArrayView body = bodyOf(payload);
    if (body == "null") return std::numeric_limits<double>::quiet_NaN();
    if (body.isEmpty()) {
        *error = QStringLiteral("empty payload");
        return std::nullopt;
    }
    const auto values = valuesOf(body, error);
    if (!values) {
        // One channel has one value: "value 1" says nothing.
        if (error->startsWith(QLatin1String("value 1 is "))) error->remove(0, 11);
        return std::nullopt;
    }
    if (values->size() != 1) {
        *error = QStringLiteral("%1 values where one number was expected").arg(values->size());
        return std::nullopt;
    }
    return values->front();
}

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
    return a.size() - i < b.size() - j;
}

}  // namespace tolvar::view
