// Message payloads of the network sources: what a broker or a meter hands us,
// turned into values.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QVector>

#include <optional>

namespace tolvar::view {

// A payload longer than this is refused unread: a group at the value cap of a
// line, written out at full precision, stays well under it, so anything larger
// is a producer gone wrong, and parsing it would stall the picture.
constexpr qsizetype kMaxPayloadBytes = 4 * 1024 * 1024;

// A Sparkplug B payload is taken up to this size: a BIRTH of 65,536 metrics
// with their properties runs to several megabytes.
constexpr qsizetype sparkplugMaxPayloadBytes = 256 * 1024 * 1024;

// A whole group in one payload: a JSON array of numbers (`null` is a channel
// with nothing to say), or one line of numbers as on standard input.
// Returns the values, or nothing with the reason in *error.
std::optional<QVector<double>> parseGroupPayload(QByteArrayView payload, QString* error);

// One channel's payload: a single number, blanks around it allowed; `nan`
// accepted, numbers use '.'; `null` (isNullPayload) is NaN.
std::optional<double> parseChannelPayload(QByteArrayView payload, QString* error);
// A payload of `null`, blanks around it allowed: the publisher has no value.
bool isNullPayload(QByteArrayView payload);

// Natural order of names: runs of digits compare as numbers, so `feeder/2`
// comes before `feeder/10`; otherwise byte order, so that the order does not
// depend on the user's locale.
bool naturalLess(QStringView a, QStringView b);

}  // namespace tolvar::view
