/*
 * Turns the Sparkplug B messages of one edge node, or of one device of it, into a Reading of bars.
 * parseTopic() sorts a message by its topic; take() decodes the payload into a reused scratch
 * message, checks its place in the sequence and passes a BIRTH to birth(), which builds the metric
 * tables and bars, or a DATA to data(), which writes values through apply(). Values are drawn only
 * while born_ holds, so a BIRTH has to come first, and a death or a lost message sets every bar to
 * no data. moved() puts the bars aside, and resume() brings them back if the next message follows
 * in sequence.
 */
#include "SparkplugSession.h"

#include "LineParser.h"
#include "sparkplug_b.pb.h"

#include <zlib.h>

#include <cmath>
#include <limits>
#include <string>

namespace tolvar::view::sparkplug {
namespace {

namespace pb = tolvar::sparkplug;
using PbMetric = pb::Payload::Metric;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// As many bars as a line may carry values.
constexpr qsizetype kMaxBars = 65536;

// The names of the published data types, for the lines that mention them.
QString typeName(std::uint32_t t) {
    // The index is the data type's number, so the order must stay that of the enum: 10 is
    // "Double", 34 "DateTimeArray".
    static const char* const names[] = {
        "Unknown", "Int8",        "Int16",         "Int32",        "Int64",        "UInt8",        "UInt16",
        "UInt32",  "UInt64",      "Float",         "Double",       "Boolean",      "String",       "DateTime",
        "Text",    "UUID",        "DataSet",       "Bytes",        "File",         "Template",     "PropertySet",
        "PropertySetList", "Int8Array", "Int16Array", "Int32Array", "Int64Array", "UInt8Array", "UInt16Array",
        "UInt32Array", "UInt64Array", "FloatArray", "DoubleArray", "BooleanArray", "StringArray", "DateTimeArray"};
    // A number past the table is shown as it is: 40 gives "type 40".
    return t < std::size(names) ? QString::fromLatin1(names[t]) : QStringLiteral("type %1").arg(t);
}

// The numbers and Boolean; a metric of unknown type is judged by its value.
bool numericType(std::uint32_t t, const PbMetric& m) {
    // Relies on the enum numbering the integers, Float, Double and Boolean without a gap.
    if (t >= pb::Int8 && t <= pb::Boolean) return true;
    // A known type decides by itself: a DateTime is no number here although it travels in an
    // integer field.
    if (t != pb::Unknown) return false;
    switch (m.value_case()) {
    case PbMetric::kIntValue:
    case PbMetric::kLongValue:
    case PbMetric::kFloatValue:
    case PbMetric::kDoubleValue:
    case PbMetric::kBooleanValue:
        return true;
    default:
        return false;
    }
}

// The metric's value as a number. Signed integers travel as their two's
// complement in the unsigned fields; the type says how wide they are.
std::optional<double> numberOf(const PbMetric& m, std::uint32_t t) {
    switch (m.value_case()) {
    case PbMetric::kIntValue: {
        const std::uint32_t v = m.int_value();
        switch (t) {
        // Only the low byte counts, however the sender filled the rest: -5 may come as 251 or as
        // 4294967291, and both give -5.
        case pb::Int8: return double(std::int8_t(std::uint8_t(v)));
        case pb::Int16: return double(std::int16_t(std::uint16_t(v)));
        case pb::UInt8: return double(std::uint8_t(v));
        case pb::UInt16: return double(std::uint16_t(v));
        // Kept unsigned: 4294967295 would become -1 in the default case, which reads Int32 and
        // unknown types as signed.
        case pb::UInt32: case pb::UInt64: return double(v);
        default: return double(std::int32_t(v));
        }
    }
    // A 64-bit field may carry a narrower type, so the same narrowing applies. A double holds
    // whole numbers exactly only up to 2^53; larger ones are rounded.
    case PbMetric::kLongValue: {
        const std::uint64_t v = m.long_value();
        switch (t) {
        case pb::Int8: return double(std::int8_t(std::uint8_t(v)));
        case pb::Int16: return double(std::int16_t(std::uint16_t(v)));
        case pb::Int32: return double(std::int32_t(std::uint32_t(v)));
        case pb::Int64: case pb::Unknown: return double(std::int64_t(v));
        default: return double(v);
        }
    }
    case PbMetric::kFloatValue: return double(m.float_value());
    case PbMetric::kDoubleValue: return m.double_value();
    case PbMetric::kBooleanValue: return m.boolean_value() ? 1.0 : 0.0;
    default: return std::nullopt;
    }
}

// Keys and values are two parallel lists, so the search stops at the end of the shorter one. The
// first match wins, whatever its case, and the pointer is good only as long as the metric is left
// unchanged.
const pb::Payload::PropertyValue* property(const PbMetric& m, QLatin1StringView key) {
    if (!m.has_properties()) return nullptr;
    const auto& set = m.properties();
    for (int i = 0; i < set.keys_size() && i < set.values_size(); ++i)
        if (QString::fromStdString(set.keys(i)).compare(key, Qt::CaseInsensitive) == 0) return &set.values(i);
    return nullptr;
}

// What the metric's "Quality" property says: the codes 192 (good), 0 (bad)
// and 500 (stale), and, for the rest of 0 to 255, the good, uncertain and
// bad ranges they come from. No property: good.
std::pair<Quality, QString> qualityOf(const PbMetric& m) {
    const auto* q = property(m, QLatin1StringView("Quality"));
    if (!q || q->is_null()) return {Quality::Good, {}};
    // Quality given as a word: blanks around it and its case do not matter, and a word other than
    // these two makes the bar no data, with the word as its reason.
    if (q->value_case() == pb::Payload::PropertyValue::kStringValue) {
        const QString s = QString::fromStdString(q->string_value()).trimmed().toLower();
        if (s == QLatin1String("good")) return {Quality::Good, {}};
        if (s == QLatin1String("uncertain")) return {Quality::Uncertain, {}};
        return {Quality::NoData, QStringLiteral("quality %1").arg(s)};
    }
    std::int64_t code = 0;
    // The fields are unsigned, so a negative code has to be cast back: 4294967295 is -1, which
    // fits no range below and ends as no data.
    if (q->value_case() == pb::Payload::PropertyValue::kIntValue) code = std::int32_t(q->int_value());
    else if (q->value_case() == pb::Payload::PropertyValue::kLongValue) code = std::int64_t(q->long_value());
    else return {Quality::Good, {}};
    // 500 lies outside the one-byte codes, so it is picked out first to get its own wording.
    if (code == 500) return {Quality::NoData, QStringLiteral("quality stale (500)")};
    if (code >= 0 && code <= 255) {
        // The top two bits of the byte hold the class: 216 (0xD8) has both set and is good, 64
        // (0x40) is uncertain, while 0 and 128 (0x80) fall through to no data.
        if ((code & 0xC0) == 0xC0) return {Quality::Good, {}};
        if ((code & 0xC0) == 0x40) return {Quality::Uncertain, {}};
    }
    return {Quality::NoData, code == 0 ? QStringLiteral("quality bad (0)") : QStringLiteral("quality %1").arg(code)};
}

QString unitsOf(const PbMetric& m) {
    // The order is the preference: "engUnit" beats "units". A property that holds no string is
    // passed over and the next key tried.
    for (const char* key : {"engUnit", "engUnits", "units", "unit"})
        if (const auto* u = property(m, QLatin1StringView(key));
            u && u->value_case() == pb::Payload::PropertyValue::kStringValue)
            return QString::fromStdString(u->string_value());
    return {};
}

// A metric's engLow and engHigh properties, when it has both as numbers and low < high.
std::optional<std::pair<double, double>> rangeOf(const PbMetric& m) {
    const auto number = [&](const char* key) -> std::optional<double> {
        const auto* v = property(m, QLatin1StringView(key));
        if (!v) return std::nullopt;
        switch (v->value_case()) {
            case pb::Payload::PropertyValue::kDoubleValue: return v->double_value();
            case pb::Payload::PropertyValue::kFloatValue: return v->float_value();
            // Signed, like the integer values themselves: a low end of -40 arrives as 4294967256.
            case pb::Payload::PropertyValue::kIntValue: return double(std::int32_t(v->int_value()));
            case pb::Payload::PropertyValue::kLongValue: return double(std::int64_t(v->long_value()));
            default: return std::nullopt;
        }
    };
    const auto low = number("engLow"), high = number("engHigh");
    // Written as !(low < high) so that a NaN at either end fails as well; equal ends are refused
    // too, as a scale between them would have no length.
    if (!low || !high || !(*low < *high) || !std::isfinite(*low) || !std::isfinite(*high)) return std::nullopt;
    return std::pair{*low, *high};
}

std::optional<std::uint64_t> bdSeqOf(const pb::Payload& p) {
    for (const PbMetric& m : p.metrics()) {
        // A "bdSeq" metric that holds no integer is passed over, which counts as having none.
        if (m.name() != "bdSeq") continue;
        if (m.value_case() == PbMetric::kLongValue) return m.long_value();
        if (m.value_case() == PbMetric::kIntValue) return m.int_value();
    }
    return std::nullopt;
}

// The node's bookkeeping and its controls: part of every BIRTH, no measurement.
bool bookkeeping(const QString& name) {
    return name == QLatin1String("bdSeq") || name.startsWith(QLatin1String("Node Control/")) ||
           name.startsWith(QLatin1String("Device Control/"));
}

// The body of a compressed payload inflated, zlib's or gzip's stream (raw
// DEFLATE too), or the reason it cannot be; never more than `limit` bytes.
std::optional<std::string> inflated(const std::string& body, qsizetype limit, QString* why) {
    // Adding 32 lets zlib tell a zlib header from a gzip one; the negative value reads raw
    // DEFLATE. The second round starts afresh from the first byte of the body.
    for (const int windowBits : {15 + 32, -15}) {  // a zlib or gzip header; then none
        z_stream z{};
        if (inflateInit2(&z, windowBits) != Z_OK) break;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
        z.avail_in = uInt(body.size());
        std::string out;
        int rc = Z_OK;
        // Room grows by doubling, to one byte over the limit: a byte there is too many.
        while (rc == Z_OK && qsizetype(out.size()) <= limit) {
            const std::size_t had = out.size();
            // The buffer goes from 64 KiB to 128 KiB, 256 KiB and so on, and what is already
            // inflated stays in front.
            out.resize(std::min(std::max<std::size_t>(2 * had, 64 * 1024), std::size_t(limit) + 1));
            z.next_out = reinterpret_cast<Bytef*>(out.data() + had);
            z.avail_out = uInt(out.size() - had);
            rc = inflate(&z, Z_NO_FLUSH);
            // Cut back to the bytes really written, since both the loop's condition and the next
            // `had` take out.size() as the output so far. Input that ends early makes inflate()
            // return Z_BUF_ERROR once it can get no further, which ends the loop.
            out.resize(out.size() - z.avail_out);
        }
        // A data error before the first byte of output is taken for a missing header. Once output
        // has come the format was right and the body is damaged, so the raw try would be
        // pointless.
        const bool noHeader = rc == Z_DATA_ERROR && z.total_out == 0;
        const QString message = z.msg ? QString::fromLatin1(z.msg) : QStringLiteral("cut short");
        inflateEnd(&z);
        if (rc == Z_STREAM_END) return out;
        if (qsizetype(out.size()) > limit) {
            *why = QStringLiteral("inflates to more than %1 bytes").arg(limit);
            return std::nullopt;
        }
        if (noHeader && windowBits > 0) continue;
        *why = QStringLiteral("does not inflate (%1)").arg(message);
        return std::nullopt;
    }
    *why = QStringLiteral("does not inflate");
    return std::nullopt;
}

const char* typeText(MessageType t) {
    switch (t) {
    case MessageType::NBirth: return "NBIRTH";
    case MessageType::NData: return "NDATA";
    case MessageType::NDeath: return "NDEATH";
    case MessageType::DBirth: return "DBIRTH";
    case MessageType::DData: return "DDATA";
    case MessageType::DDeath: return "DDEATH";
    default: return "message";
    }
}

}  // namespace

// Only the type and the device are returned: the group and node parts are split off but not
// compared with anything here.
std::optional<Topic> parseTopic(QByteArrayView topic) {
    // spBv1.0/GROUP/TYPE/NODE[/DEVICE], split in place: this runs for every message.
    QByteArrayView parts[5];
    qsizetype n = 0, from = 0;
    for (;;) {
        const qsizetype slash = topic.indexOf('/', from);
        // Five parts are stored and one more is pending, so the topic is too long; this test also
        // keeps the next store inside the array.
        if (n == 5) return std::nullopt;
        parts[n++] = topic.sliced(from, (slash < 0 ? topic.size() : slash) - from);
        if (slash < 0) break;
        from = slash + 1;
    }
    if ((n != 4 && n != 5) || parts[0] != "spBv1.0") return std::nullopt;
    static const std::pair<const char*, MessageType> types[] = {
        {"NBIRTH", MessageType::NBirth}, {"NDATA", MessageType::NData}, {"NDEATH", MessageType::NDeath},
        {"DBIRTH", MessageType::DBirth}, {"DDATA", MessageType::DData}, {"DDEATH", MessageType::DDeath}};
    Topic t;
    // A type not in the table leaves t.type at its default.
    for (const auto& [name, type] : types)
        if (parts[2] == name) t.type = type;
    const bool deviceType = t.type == MessageType::DBirth || t.type == MessageType::DData || t.type == MessageType::DDeath;
    // Node types need four parts and device types five: spBv1.0/G/NDATA/N/D is refused.
    // MessageType::Other passes with either length.
    if (t.type != MessageType::Other && deviceType != (n == 5)) return std::nullopt;
    if (n == 5) t.device = QString::fromUtf8(parts[4]);
    return t;
}

// Defined here because destroying scratch_ needs the full Payload type, which the protobuf header
// included above provides.
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;

Session::Session(Target target)
    : target_(std::move(target)), deviceMode_(!target_.device.isEmpty()), scratch_(std::make_unique<pb::Payload>()) {
    // The bars asked for by name exist from the start, so they can show why they are empty. Stamp
    // -1 marks a bar that no message has touched yet; confirm() leaves such bars alone. Without
    // names there are no bars until the first BIRTH.
    for (const QString& name : target_.metrics) bars_.push_back({name, kNaN, -1, Quality::NoData, QStringLiteral("no BIRTH yet")});
}

// The order matters: the payload is read, bars held by moved() may come back, then deaths and
// BIRTHs are handled, and only what is left goes through the sequence check. The Outcome tells the
// caller whether the reading changed, whether a BIRTH was taken and whether one should be asked
// for.
Session::Outcome Session::take(MessageType type, const QString& device, QByteArrayView payload, qint64 now,
                               QStringList* problems) {
    Outcome out;
    // Returns before resumable_ is touched, so an unrelated message between a move and the next
    // node or device message does not use up the resume.
    if (type == MessageType::Other) return out;
    // In device mode the messages of the node and of its other devices are not ours, yet they go
    // on: they share one sequence, and the node's birth and death decide over the device too.
    const bool ours = deviceMode_ ? device == target_.device
                                  : type == MessageType::NBirth || type == MessageType::NData || type == MessageType::NDeath;
    const bool nodeMessage = type == MessageType::NBirth || type == MessageType::NData || type == MessageType::NDeath;
    // Cleared whatever follows: only the first message after moved() can bring the bars back.
    const bool resumable = std::exchange(resumable_, false);
    pb::Payload& p = *scratch_;
    if (const auto unreadable = read(payload)) {
        const QString what = QStringLiteral("%1%2: %3")
                                 .arg(QLatin1String(typeText(type)), nodeMessage ? QString() : QStringLiteral(" of ") + echoed(device.toUtf8()),
                                      *unreadable);
        // A message of the node that cannot be read is one the sequence lost.
        if (type != MessageType::NDeath && born_) {
            *problems << what + QStringLiteral("; every channel is no data until the next BIRTH");
            unborn(what, now);
            out.changed = true;
        } else if (ours) {
            *problems << what + QStringLiteral("; ignored");
        }
        // The number of the unreadable message is unknown, so -1 lets the next one pass whatever
        // its number.
        lastSeq_ = -1;
        return out;
    }

    // Before the sequence check and the born_ test below, so that a DATA which follows on finds
    // its bars and tables as they were.
    if (resumable) resume(type, p, now);

    if (type == MessageType::NDeath) {
        const auto bd = bdSeqOf(p);
        // After a BIRTH with bdSeq 5, an NDEATH with 4 belongs to the connection before it and
        // must not clear live bars. If either side lacks a number, the death is believed.
        if (bd && bdSeq_ && *bd != *bdSeq_) {
            *problems << QStringLiteral("an NDEATH of an earlier session (bdSeq %1, the BIRTH's %2): ignored").arg(*bd).arg(*bdSeq_);
            return out;
        }
        nodeBorn_ = false;
        lastSeq_ = -1;
        // With no bars there is nothing to redraw. Bars asked for by name still get the new
        // reason, even when no BIRTH had come.
        if (!born_ && bars_.isEmpty()) return out;
        unborn(QStringLiteral("the node died (NDEATH)"), now);
        out.changed = true;
        return out;
    }

    if (type == MessageType::NBirth) {
        nodeBorn_ = true;
        bdSeq_ = bdSeqOf(p);
        // Starts the count for the messages after this BIRTH; without a seq, -1 accepts any next
        // number.
        lastSeq_ = p.has_seq() ? int(p.seq() % 256) : -1;
        if (!deviceMode_) {
            birth(p, now, problems);
            out.born = true;
        } else if (born_) {
            // The node's BIRTH ends the sessions of its devices, so the old values and aliases no
            // longer hold until the device's own BIRTH comes.
            unborn(QStringLiteral("the node was reborn; waiting for the device's BIRTH"), now);
        }
        out.changed = born_ || deviceMode_;
        return out;
    }

    if (type == MessageType::DBirth && ours) {
        // A device's BIRTH states all of it afresh: the sequence is taken up from here.
        lastSeq_ = p.has_seq() ? int(p.seq() % 256) : -1;
        birth(p, now, problems);
        out.changed = true;
        out.born = true;
        return out;
    }

    // A gap: the BIRTH is asked for at once, not at the next DATA, which a
    // node that reports by exception may send minutes later.
    if (!seqFollows(p, now, problems)) {
        // seqFollows() has already cleared the bars and said why.
        out.changed = true;
        out.rebirth = true;
        return out;
    }
    // Only after the sequence check: a message of another device still uses up a number, and
    // leaving it uncounted would look like a loss at our next one.
    if (!ours) return out;

    if (type == MessageType::DDeath) {
        if (!born_ && bars_.isEmpty()) return out;
        unborn(QStringLiteral("the device died (DDEATH)"), now);
        out.changed = true;
        return out;
    }
    // NDATA, or DDATA of the device.
    if (!born_) {
        // Said once until the next BIRTH or reset, while out.rebirth is set with each such DATA.
        if (!heldSaid_) {
            heldSaid_ = true;
            *problems << QStringLiteral("%1 without a known BIRTH: held back until the %2's BIRTH")
                             .arg(QLatin1String(typeText(type)), deviceMode_ ? QStringLiteral("device") : QStringLiteral("node"));
        }
        out.rebirth = true;
        return out;
    }
    data(p, now, problems);
    out.changed = true;
    return out;
}

// Leaves the decoded message in scratch_ and returns nothing, or returns the reason it cannot be
// used. A compressed payload is an outer message whose body holds the real one, which then takes
// its place in scratch_.
std::optional<QString> Session::read(QByteArrayView payload) {
    pb::Payload& p = *scratch_;
    if (!p.ParseFromArray(payload.data(), int(payload.size()))) return QStringLiteral("not a Sparkplug B payload");
    static const std::string compressed = "SPBV1.0_COMPRESSED";
    if (p.uuid() != compressed) return std::nullopt;
    // DEFLATE unless an "algorithm" metric says GZIP.
    QString algorithm = QStringLiteral("DEFLATE");
    // The name is checked and quoted in messages, but it does not choose the decoder: inflated()
    // finds the format from the bytes.
    for (const PbMetric& m : p.metrics())
        if (m.name() == "algorithm" && m.value_case() == PbMetric::kStringValue)
            algorithm = QString::fromStdString(m.string_value()).trimmed().toUpper();
    if (algorithm != QLatin1String("DEFLATE") && algorithm != QLatin1String("GZIP"))
        return QStringLiteral("a compressed payload of unknown algorithm '%1'").arg(echoed(algorithm.toUtf8()));
    QString why;
    // The result is a string of its own, so parsing it into p may overwrite the body it came from.
    const auto body = inflated(p.body(), kMaxPayloadBytes, &why);
    if (!body) return QStringLiteral("a compressed payload (%1) that %2").arg(algorithm, why);
    if (!p.ParseFromString(*body)) return QStringLiteral("a compressed payload (%1) of no Sparkplug B payload").arg(algorithm);
    // One layer only: an inner payload that is compressed again is refused, not unpacked further.
    if (p.uuid() == compressed) return QStringLiteral("a payload compressed twice");
    return std::nullopt;
}

// True when the message may be used. On a gap it clears the bars itself, so the caller only has to
// report it.
bool Session::seqFollows(const pb::Payload& p, qint64 now, QStringList* problems) {
    // A message without a number neither fails the check nor moves the count.
    if (!p.has_seq()) return true;
    const int seq = int(p.seq() % 256);
    // The count wraps: after 255 comes 0. With 7 last, 8 is due, and a 10 is reported as messages
    // lost.
    const int due = (lastSeq_ + 1) % 256;
    const int last = lastSeq_;
    // Stored before the tests, so that counting goes on from this message even after a gap.
    lastSeq_ = seq;
    if (last < 0 || seq == due) return true;
    if (!born_) return true;  // nothing shown to lose
    const QString why = QStringLiteral("messages lost (seq %1 where %2 was due)").arg(seq).arg(due);
    *problems << why + QStringLiteral("; every channel is no data until the next BIRTH");
    unborn(why, now);
    return false;
}

// Goes over the metrics three times: to fill the tables, to give out the bars, and to write the
// values once all the bars are in place.
void Session::birth(const pb::Payload& p, qint64 now, QStringList* problems) {
    // byName_, byAlias_ and aliasTable_ hold indexes into metrics_, so the four are emptied
    // together.
    metrics_.clear();
    aliasTable_.clear();
    byAlias_.clear();
    byName_.clear();
    // A name or an alias given twice cannot tell which metric a DATA means:
    // it is said once here, and its DATA never drawn on a bar.
    for (const PbMetric& m : p.metrics()) {
        if (!m.has_name()) {
            *problems << QStringLiteral("a metric without a name in the BIRTH: ignored");
            continue;
        }
        const QString name = QString::fromStdString(m.name());
        // Kept only when the user asked for it by name.
        if (bookkeeping(name) && !target_.metrics.contains(name)) continue;
        const int index = int(metrics_.size());
        // Added even when the name is a repeat, so that its alias still leads to a known metric.
        // bar stays -1, meaning not shown, until a bar is given out below.
        metrics_.push_back({name, m.datatype(), unitsOf(m), -1, false, rangeOf(m)});
        // byName_ keeps the first index and both entries are marked. A third metric of that name
        // finds the first one marked already, so nothing is said again.
        if (const auto it = byName_.constFind(name); it != byName_.cend()) {
            if (!metrics_[*it].ambiguous)
                *problems << QStringLiteral("metric '%1' is named twice in the BIRTH: %2")
                                 .arg(echoed(m.name()), target_.metrics.isEmpty() ? QStringLiteral("left out") : QStringLiteral("no data"));
            metrics_[*it].ambiguous = true;
            metrics_[index].ambiguous = true;
        } else {
            byName_.insert(name, index);
        }
        if (m.has_alias()) {
            // Looked up before addAlias(), which overwrites the earlier index that the message
            // needs.
            const int before = indexOfAlias(m.alias());
            if (!addAlias(m.alias(), index) && before >= 0)
                *problems << QStringLiteral("alias %1 names both '%2' and '%3' in the BIRTH: data by it is ignored")
                                 .arg(m.alias()).arg(echoed(metrics_[before].name.toUtf8()), echoed(m.name()));
        }
    }
    auto notNumber = [&](const PbMetric& m) {
        return QStringLiteral("metric '%1' is %2, not a number").arg(echoed(m.name()), typeName(m.datatype()));
    };
    // The bars: every numeric metric in the BIRTH's order, or those asked for
    // by name. A metric keeps the channel it had in an earlier BIRTH of the
    // session, so that what belongs to it stays with it: a new metric takes a
    // new channel, and one the new BIRTH leaves out is no data, drawn after
    // the BIRTH's own.
    QVector<Bar> bars;
    order_.clear();
    if (target_.metrics.isEmpty()) {
        // bars_ is empty from here until the new list is moved back; a channel is an index into
        // this list.
        bars = std::move(bars_);
        QHash<QString, int> channelOf;
        for (qsizetype c = 0; c < bars.size(); ++c) channelOf.insert(bars[c].name, int(c));
        // One flag for each bar, grown together with `bars` below.
        std::vector<bool> inBirth(std::size_t(bars.size()), false);
        for (const PbMetric& m : p.metrics()) {
            const auto it = byName_.constFind(QString::fromStdString(m.name()));
            // A repeated name is skipped as ambiguous, and a metric that already has a bar does
            // not get another.
            if (!m.has_name() || it == byName_.cend() || metrics_[*it].bar >= 0 || metrics_[*it].ambiguous) continue;
            if (!numericType(m.datatype(), m)) {
                *problems << notNumber(m) + QStringLiteral(": left out");
                continue;
            }
            // If the last BIRTH gave A, B, C the channels 0, 1, 2 and this one lists C, D, A, then
            // C keeps 2, D takes 3 and A keeps 0. With B added at the end, order_ is 2, 3, 0, 1.
            int channel = channelOf.value(metrics_[*it].name, -1);
            if (channel < 0) {
                if (bars.size() == kMaxBars) {
                    *problems << QStringLiteral("more than %1 metrics in the BIRTH: '%2' and those after it are left out")
                                     .arg(kMaxBars).arg(echoed(m.name()));
                    break;
                }
                channel = int(bars.size());
                bars.push_back({metrics_[*it].name, kNaN, now, Quality::NoData, {}});
                inBirth.push_back(false);
            }
            // An old channel is wiped here as well, so no value from the earlier BIRTH remains if
            // this one brings none.
            bars[channel] = {metrics_[*it].name, kNaN, now, Quality::NoData, {}};
            inBirth[std::size_t(channel)] = true;
            metrics_[*it].bar = channel;
            order_.push_back(channel);
        }
        for (qsizetype c = 0; c < bars.size(); ++c)
            if (!inBirth[std::size_t(c)]) {
                bars[c] = {bars[c].name, kNaN, now, Quality::NoData, QStringLiteral("not in the latest BIRTH")};
                order_.push_back(int(c));
            }
        // In the channels' own order: nothing to say.
        bool own = true;
        // An empty order_ stands for 0, 1, 2 and so on, which is what a first BIRTH gives.
        for (qsizetype b = 0; b < order_.size() && own; ++b) own = order_[b] == b;
        if (own) order_.clear();
    } else {
        // One bar for each name asked for, in the user's order, even if the BIRTH lacks it, so the
        // number of bars does not change from one BIRTH to the next.
        for (const QString& name : target_.metrics) {
            Bar bar{name, kNaN, now, Quality::NoData, {}};
            const auto it = byName_.constFind(name);
            if (it == byName_.cend()) {
                bar.reason = QStringLiteral("not in the BIRTH");
                *problems << QStringLiteral("metric '%1' is not in the BIRTH: no data").arg(name);
            } else if (metrics_[*it].ambiguous) {
                bar.reason = QStringLiteral("named twice in the BIRTH");
            } else if (metrics_[*it].bar < 0) {
                // The index this bar will have after the push_back below.
                metrics_[*it].bar = int(bars.size());
            }
            bars.push_back(bar);
        }
    }
    bars_ = std::move(bars);
    spreads_.clear();  // the bars are new: what the old ones passed is theirs
    born_ = true;
    heldSaid_ = false;
    // Has to follow the move into bars_, because apply() works out a bar's index from its place
    // there.
    for (const PbMetric& m : p.metrics()) {
        const auto it = byName_.constFind(QString::fromStdString(m.name()));
        if (!m.has_name() || it == byName_.cend() || metrics_[*it].bar < 0) continue;
        // Speaks only of metrics asked for by name: without names, those that are not numeric got
        // no bar above.
        if (!numericType(m.datatype(), m)) *problems << notNumber(m) + QStringLiteral(": no data");
        apply(bars_[metrics_[*it].bar], m, metrics_[*it].datatype, now);
    }
    // The scale covers the ranges of the metrics shown.
    range_.reset();
    for (const Metric& m : metrics_)
        if (m.bar >= 0) range_ = unite(range_, m.range);
    // One indicator, one unit: the metrics shown have to agree on it.
    units_.clear();
    QStringList seen;
    // A metric without a unit does not count against the others: "V", none and "V" give "V", while
    // "V" and "A" leave units_ empty.
    for (const Metric& m : metrics_)
        if (m.bar >= 0 && !m.units.isEmpty() && !seen.contains(m.units)) seen << m.units;
    if (seen.size() == 1)
        units_ = seen.front();
    else if (seen.size() > 1)
        *problems << QStringLiteral("the metrics shown have different units (%1): the indicator shows none unless --units says")
                         .arg(seen.join(QStringLiteral(", ")));
}

void Session::data(const pb::Payload& p, qint64 now, QStringList* problems) {
    for (const PbMetric& m : p.metrics()) {
        int index = -1;
        // The name goes first, and one that is not found is not tried again by its alias.
        if (m.has_name()) {
            if (const auto it = byName_.constFind(QString::fromStdString(m.name())); it != byName_.cend()) index = *it;
        } else if (m.has_alias()) {
            index = indexOfAlias(m.alias());
        }
        if (index == kAmbiguousAlias) {
            *problems << QStringLiteral("alias %1 names more than one metric of the BIRTH: ignored").arg(m.alias());
            continue;
        }
        if (index < 0) {
            *problems << (m.has_name() ? QStringLiteral("metric '%1' is not in the BIRTH: ignored").arg(echoed(m.name()))
                                       : QStringLiteral("alias %1 is not in the BIRTH: ignored").arg(m.alias()));
            continue;
        }
        // A value from the node's store of the past is no current value.
        if (m.is_historical() || metrics_[index].bar < 0) continue;
        // A DATA may leave out the type, and the BIRTH's then applies; without it a signed Int8 or
        // Int16 could be read at the wrong width.
        apply(bars_[metrics_[index].bar], m, m.datatype() != pb::Unknown ? m.datatype() : metrics_[index].datatype, now);
    }
}

// Small aliases index a plain table and larger ones go to a hash, so a huge alias cannot make the
// table huge. Returns true if the alias was free.
bool Session::addAlias(std::uint64_t alias, int index) {
    int* slot = nullptr;
    if (alias >= kAliasTableSize) {
        const auto it = byAlias_.find(alias);
        if (it == byAlias_.end()) {
            byAlias_.insert(alias, index);
            return true;
        }
        slot = &*it;
    } else {
        // Grown just far enough for this alias, with the slots in between marked as unused.
        if (alias >= aliasTable_.size()) aliasTable_.resize(std::size_t(alias) + 1, kNoAlias);
        slot = &aliasTable_[std::size_t(alias)];
    }
    // A slot already marked ambiguous is not free either, so a third use leaves it ambiguous.
    const bool fresh = *slot == kNoAlias;
    *slot = fresh ? index : kAmbiguousAlias;
    return fresh;
}

int Session::indexOfAlias(std::uint64_t alias) const {
    // The table reaches only to the highest small alias seen, so one beyond its end is simply
    // unknown.
    if (alias < kAliasTableSize) return alias < aliasTable_.size() ? aliasTable_[std::size_t(alias)] : kNoAlias;
    const auto it = byAlias_.constFind(alias);
    return it != byAlias_.cend() ? *it : kNoAlias;
}

// The bar is set to no data first and each early return adds only its reason, so an old value
// cannot survive a message that brings no usable one.
void Session::apply(Bar& bar, const PbMetric& m, std::uint32_t datatype, qint64 now) {
    bar.stamp = now;
    bar.value = kNaN;
    bar.quality = Quality::NoData;
    if (m.is_null()) {
        bar.reason = QStringLiteral("null");
        return;
    }
    auto [quality, why] = qualityOf(m);
    // Bad quality beats any value sent with it. An uncertain one goes on and is drawn with that
    // quality.
    if (quality == Quality::NoData) {
        bar.reason = why;
        return;
    }
    if (!numericType(datatype, m)) {
        bar.reason = QStringLiteral("%1, not a number").arg(typeName(datatype));
        return;
    }
    const auto v = numberOf(m, datatype);
    if (!v || !std::isfinite(*v)) {
        bar.reason = v ? QStringLiteral("not a finite number") : QStringLiteral("no value");
        return;
    }
    bar.value = *v;
    // The index comes from the bar's address, so `bar` must be an element of bars_ and not a copy:
    // the third element gives 2.
    spreads_.add(&bar - bars_.constData(), *v);
    bar.quality = quality;
    bar.reason.clear();
}

void Session::allNoData(const QString& why, qint64 now) {
    for (Bar& b : bars_) {
        b.value = kNaN;
        b.quality = Quality::NoData;
        b.reason = why;
        b.stamp = now;
    }
}

// The metric tables are left as they are: after a move, resume() needs them to make sense of the
// next DATA.
void Session::unborn(const QString& why, qint64 now) {
    born_ = false;
    heldSaid_ = false;
    allNoData(why, now);
}

// The full reset: the sequence is forgotten and nothing is held, so only a new BIRTH can bring
// values back.
void Session::lost(const QString& why, qint64 now) {
    nodeBorn_ = false;
    lastSeq_ = -1;
    resumable_ = false;
    held_.clear();
    unborn(why, now);
}

void Session::moved(const QString& why, qint64 now) {
    // Without a BIRTH there is nothing to hold, and without a last number there is no way to tell
    // whether the next message follows. lastSeq_ is kept for that test.
    resumable_ = born_ && lastSeq_ >= 0;
    // Copied before unborn() clears the bars.
    held_ = resumable_ ? bars_ : QVector<Bar>();
    unborn(why, now);
}

void Session::resume(MessageType type, const pb::Payload& p, qint64 now) {
    // Taken out even if the test below fails, so that old bars cannot come back later.
    QVector<Bar> held = std::exchange(held_, {});
    // A BIRTH or a DEATH states the session afresh; a message out of the
    // sequence says that some were missed in the move.
    const bool follows = (type == MessageType::NData || type == MessageType::DData || type == MessageType::DBirth ||
                          type == MessageType::DDeath) &&
                         p.has_seq() && int(p.seq() % 256) == (lastSeq_ + 1) % 256;
    // With 41 last, a DATA numbered 42 brings the bars back; 43 leaves them at no data. lastSeq_
    // is not moved here, as take() goes on to count the same message.
    if (!follows) return;
    bars_ = std::move(held);
    // The values count as current again from now; a bar that never had a message keeps its -1.
    for (Bar& b : bars_)
        if (b.stamp >= 0) b.stamp = now;
    born_ = true;
}

// Renews the stamps without touching values or reasons, and returns false if no bar has had a
// message yet.
bool Session::confirm(qint64 now) {
    bool any = false;
    for (Bar& b : bars_) {
        if (b.stamp < 0) continue;
        b.stamp = now;
        any = true;
    }
    return any;
}

// The lists run in parallel, one entry for each channel in the order of bars_. order_ goes along
// separately and is empty when the channels are drawn in that same order.
Reading Session::reading() const {
    Reading r;
    const qsizetype n = bars_.size();
    r.values.reserve(n);
    r.stamps.reserve(n);
    r.qualities.reserve(n);
    r.reasons.reserve(n);
    r.names.reserve(n);
    for (const Bar& b : bars_) {
        r.values.push_back(b.value);
        r.stamps.push_back(b.stamp);
        r.qualities.push_back(b.quality);
        r.reasons.push_back(b.reason);
        r.names.push_back(b.name);
    }
    r.units = units_;
    r.range = range_;
    r.order = order_;
    return r;
}

}  // namespace tolvar::view::sparkplug
