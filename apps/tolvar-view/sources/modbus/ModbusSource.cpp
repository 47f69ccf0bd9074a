#include "ModbusSource.h"

#include <QDataStream>
#include <QModbusPdu>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <QtEndian>

#include <bit>
#include <cmath>
#include <limits>

namespace tolvar::view {
namespace {

// Marks a value that is absent: poll() fills values_ with it first, so whatever no answer
// overwrites stays blank.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The protocol's limit for one read of holding or input registers.
constexpr int kMaxRegistersPerRead = 125;
// These bounds hold for an interval in the URL and for the default passed in by the caller.
constexpr int kMinIntervalMs = 50;
constexpr int kMaxIntervalMs = 3600 * 1000;
constexpr int kMaxInFlight = 16;

// Code 0 also arrives here, when an exception answer lacks its code byte, and falls to the default
// text.
QString exceptionName(int code) {
    switch (code) {
    case 0x01: return QStringLiteral("illegal function");
    case 0x02: return QStringLiteral("illegal data address");
    case 0x03: return QStringLiteral("illegal data value");
    case 0x04: return QStringLiteral("server device failure");
    case 0x05: return QStringLiteral("acknowledge");
    case 0x06: return QStringLiteral("server device busy");
    case 0x08: return QStringLiteral("memory parity error");
    case 0x0A: return QStringLiteral("gateway path unavailable");
    case 0x0B: return QStringLiteral("gateway target device failed to respond");
    default: return QStringLiteral("unknown exception");
    }
}

// Both bounds are inclusive. On failure *out keeps its value, so a configuration field passed in
// is changed only by a valid number.
bool toInt(const QString& text, int lo, int hi, int* out) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool toFinite(const QString& text, double* out) {
    bool ok = false;
    // QString::toDouble is locale-free: '.' whatever the user's locale.
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// The locator as it may be shown: a password in it becomes ***.
QString withoutPassword(const QString& locator) {
    const int scheme = locator.indexOf(u':');
    if (scheme < 0) return locator;
    // A locator without "//" is searched too, from just after the scheme's colon.
    const int from = locator.mid(scheme, 3) == QLatin1String("://") ? scheme + 3 : scheme + 1;
    int end = from;
    while (end < locator.size() && !QStringView(u"/?#").contains(locator[end])) ++end;
    const int at = locator.lastIndexOf(u'@', end - 1);
    const int colon = locator.indexOf(u':', from);
    // Without an '@' there is no login, and a first colon after the '@' belongs to the port, as in
    // "user@plc:502". Both come back unchanged.
    if (at < from || colon < 0 || colon > at) return locator;
    return locator.left(colon + 1) + QStringLiteral("***") + locator.mid(at);
}

// The port as written, checked before the URL parser, which takes "+1" for 1
// and calls 70000 no URL at all. Empty: no port given.
std::optional<QString> checkPort(const QString& locator, int* port) {
    static const QRegularExpression authority(
        QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://(?:[^@/?#]*@)?(?:\\[[^\\]/?#]*\\]|[^:/?#]*)(:[^/?#]*)?"));
    const auto m = authority.match(locator);
    // With no port written, *port is left alone and the configuration's default stands.
    if (!m.hasMatch() || m.capturedLength(1) == 0) return std::nullopt;
    const QString text = m.captured(1).mid(1);
    if (text.isEmpty()) return QStringLiteral("no port after ':'");
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(text).hasMatch())
        return QStringLiteral("port '%1' is not a number: a port is 1 to 65535, in digits").arg(text);
    // More than six digits become -1 before any conversion, so a very long number cannot overflow.
    // Leading zeros count as well: "000502" is 502, but "0000502" is reported as out of range.
    const qlonglong v = text.size() > 6 ? -1 : text.toLongLong();
    if (v < 1 || v > 65535) return QStringLiteral("port %1 out of range (1 to 65535)").arg(text);
    *port = int(v);
    return std::nullopt;
}

}  // namespace

// Writes *error only on failure, so error must point to a string. Fields start from ModbusConfig's
// defaults, and a failure returns nothing rather than a half-filled configuration. A key given
// twice takes its last value, though a bad value fails the parse wherever it stands.
std::optional<ModbusConfig> parseModbusLocator(const QString& locator, int defaultIntervalMs, QString* error) {
    auto fail = [&](const QString& why) {
        *error = QStringLiteral("%1: %2").arg(withoutPassword(locator), why);
        return std::nullopt;
    };
    ModbusConfig c;
    if (const auto bad = checkPort(locator, &c.port)) return fail(*bad);
    const QUrl url(locator, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("modbus")) return fail(QStringLiteral("not a modbus:// URL"));
    if (url.host().isEmpty()) return fail(QStringLiteral("no host"));
    // A login is refused rather than ignored; fail() quotes the locator, which is why it masks the
    // password first.
    if (!url.userInfo().isEmpty()) return fail(QStringLiteral("Modbus TCP has no login; remove the user name and password"));
    if (url.hasFragment()) return fail(QStringLiteral("unexpected '#'"));
    c.locator = locator;
    c.host = url.host();
    QString unit = url.path();
    if (unit.startsWith(u'/')) unit.remove(0, 1);
    if (!unit.isEmpty() && !toInt(unit, 0, 255, &c.unit))
        return fail(QStringLiteral("the unit after the host must be a number from 0 to 255"));
    // Zero or a negative default means none was given. Its range is checked only after the query,
    // because an interval in the URL may still replace it.
    c.intervalMs = defaultIntervalMs > 0 ? defaultIntervalMs : 1000;

    const QUrlQuery query(url);
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        bool ok = true;
        if (key == QLatin1String("table")) {
            if (value == QLatin1String("holding")) c.table = ModbusConfig::Table::Holding;
            else if (value == QLatin1String("input")) c.table = ModbusConfig::Table::Input;
            else ok = false;
        } else if (key == QLatin1String("address")) {
            ok = toInt(value, 0, 65535, &c.address);
        } else if (key == QLatin1String("count")) {
            ok = toInt(value, 1, 65536, &c.count);
        } else if (key == QLatin1String("type")) {
            static const std::pair<const char*, ModbusConfig::Type> types[] = {
                {"int16", ModbusConfig::Type::Int16},   {"uint16", ModbusConfig::Type::UInt16},
                {"int32", ModbusConfig::Type::Int32},   {"uint32", ModbusConfig::Type::UInt32},
                {"float32", ModbusConfig::Type::Float32}};
            // Stays false unless a table entry matches, so an unknown type is reported as a bad
            // value.
            ok = false;
            for (const auto& [n, t] : types)
                if (value == QLatin1String(n)) c.type = t, ok = true;
        } else if (key == QLatin1String("order")) {
            if (value == QLatin1String("abcd")) c.lowWordFirst = false;
            else if (value == QLatin1String("cdab")) c.lowWordFirst = true;
            else ok = false;
        } else if (key == QLatin1String("scale")) {
            ok = toFinite(value, &c.scale);
        } else if (key == QLatin1String("offset")) {
            ok = toFinite(value, &c.offset);
        } else if (key == QLatin1String("interval")) {
            ok = toInt(value, kMinIntervalMs, kMaxIntervalMs, &c.intervalMs);
        } else if (key == QLatin1String("timeout")) {
            ok = toInt(value, 10, 60000, &c.timeoutMs);
        } else if (key == QLatin1String("connect-timeout")) {
            ok = toInt(value, 10, 60000, &c.connectTimeoutMs);
        } else if (key == QLatin1String("in-flight")) {
            ok = toInt(value, 1, kMaxInFlight, &c.inFlight);
        } else {
            return fail(QStringLiteral("unknown key '%1' (known: table, address, count, type, order, scale, "
                                       "offset, interval, timeout, connect-timeout, in-flight)").arg(key));
        }
        if (!ok) return fail(QStringLiteral("bad value '%1' for %2").arg(value, key));
    }
    // Catches a default outside the bounds that no URL interval replaced: a default of 20 fails
    // alone but passes with interval=1000 in the URL.
    if (c.intervalMs < kMinIntervalMs || c.intervalMs > kMaxIntervalMs)
        return fail(QStringLiteral("the interval must be from %1 to %2 ms").arg(kMinIntervalMs).arg(kMaxIntervalMs));
    // The sum is one past the last register used, so 65536 is still allowed. Address 65535 with
    // one uint16 gives 65536 and passes; with one float32 it gives 65537 and fails. poll() relies
    // on this when it narrows register addresses to 16 bits.
    if (qint64(c.address) + qint64(c.count) * c.registersPerValue() > 65536)
        return fail(QStringLiteral("address %1 and %2 values run past the last register (65535)").arg(c.address).arg(c.count));
    return c;
}

std::unique_ptr<Source> makeModbusSource(const QString& locator, const SourceOptions& options, QString* error) {
    auto config = parseModbusLocator(locator, options.intervalMs, error);
    if (!config) return nullptr;
    return std::make_unique<ModbusSource>(std::move(*config));
}

// The registers must already be in host byte order, as takeValues() leaves them; only the word
// order is settled here. With order=cdab, regs {0x0000, 0x3F80} give hi = 0x3F80 and the bits
// 0x3F800000, which is 1.0 as float32. A single int16 register 0xFFFE gives -2. Scale is applied
// before offset.
double decodeModbusValue(const ModbusConfig& c, const quint16* regs) {
    double raw = 0;
    if (c.registersPerValue() == 1) {
        raw = c.type == ModbusConfig::Type::Int16 ? double(qint16(regs[0])) : double(regs[0]);
    } else {
        const quint32 hi = c.lowWordFirst ? regs[1] : regs[0];
        const quint32 lo = c.lowWordFirst ? regs[0] : regs[1];
        const quint32 u = (hi << 16) | lo;
        switch (c.type) {
        case ModbusConfig::Type::Int32: raw = double(qint32(u)); break;
        case ModbusConfig::Type::UInt32: raw = double(u); break;
        default: raw = double(std::bit_cast<float>(u)); break;
        }
    }
    return raw * c.scale + c.offset;
}

// connection_ is built from config_, so config_ must stay declared before it in the class. Nothing
// is polled until start() attaches this object as a client.
ModbusSource::ModbusSource(ModbusConfig config, QObject* parent)
    : Source(parent), config_(std::move(config)),
      connection_(ModbusConnection::get({config_.host, config_.port, config_.unit})) {
    pollTimer_.setInterval(config_.intervalMs);
    connect(&pollTimer_, &QTimer::timeout, this, &ModbusSource::poll);
}

ModbusSource::~ModbusSource() {
    // Only start() attaches, so a source that never started has nothing to detach. Once attached,
    // it must leave before it is destroyed, because the shared connection can outlive it and holds
    // a pointer to it.
    if (started_) connection_->detach(this);
}

QString ModbusSource::name() const { return config_.locator; }

// Repeating the state and reason last shown emits nothing, so a server that fails the same way at
// every poll is reported once until something changes. With speaks false the state is still
// emitted and only the problem is withheld.
void ModbusSource::setState(SourceState s, const QString& why, bool speaks) {
    if (shown_ && shown_->first == s && shown_->second == why) return;
    shown_ = std::make_pair(s, why);
    emit stateChanged(s, why);
    // A failure, or some bars without values while the others come: news
    // for standard error too (the view prints problems), once for each reason.
    if (speaks && !why.isEmpty() && (s == SourceState::Failed || s == SourceState::Receiving)) emit problem(why);
}

void ModbusSource::start() {
    if (started_) return;
    started_ = true;
    // Shown before attaching, so that any state reported from within attach() follows "connecting"
    // instead of being overwritten by it.
    setState(SourceState::Waiting, QStringLiteral("connecting to %1").arg(connection_->server().where()));
    connection_->attach(this, config_.connectTimeoutMs, config_.inFlight);
}

void ModbusSource::connectionUp() {
    // The first poll goes out now rather than one interval later; the timer then paces the rest.
    poll();
    pollTimer_.start();
}

// The connection failed, was lost or dropped: every bar blank at once, and
// the reason, which the first of the connection's clients says for all.
void ModbusSource::connectionDown(const QString& why, bool speaks) {
    pollTimer_.stop();
    // Together with the emptied reads_, this makes answered() and unanswered() ignore anything
    // still arriving for the abandoned poll, and lets poll() start afresh after a reconnect.
    polling_ = false;
    reads_.clear();
    pending_ = 0;
    // A server we cannot hear gives no values: every bar shows that at once.
    if (!values_.isEmpty()) {
        // The arrays keep their size, so the reading has as many entries as before, all NaN with
        // stamp -1. Before the first poll they are empty and no reading is sent.
        values_.fill(kNaN);
        stamps_.fill(-1);
        emit reading(Reading{values_, stamps_});
    }
    setState(SourceState::Failed, why, speaks);
}

void ModbusSource::poll() {
    // A slow server is not sent a second poll on top of the first.
    if (polling_ || !connection_->isUp()) return;
    // Every entry starts as missing, so failRead() need not touch values_, and no value of the
    // last poll can pass for a new one.
    values_.fill(kNaN, config_.count);
    stamps_.fill(-1, config_.count);
    badReasons_.fill(QString(), config_.count);
    failures_.clear();
    failedValues_ = 0;
    reads_.clear();
    const int per = config_.registersPerValue();
    // Rounds down so that no value is split between two reads: 125 / 2 gives 62 values, or 124
    // registers. For 130 int32 values the reads start at values 0, 62 and 124 and cover 62, 62 and
    // 6.
    const int valuesPerRead = kMaxRegistersPerRead / per;
    for (int first = 0; first < config_.count; first += valuesPerRead)
        reads_.push_back(Read{first, std::min(valuesPerRead, config_.count - first)});
    // Both are set before the first request, so that an answer handled while the others are still
    // being sent finds the poll open and the full count.
    polling_ = true;
    pending_ = int(reads_.size());
    const auto function = config_.table == ModbusConfig::Table::Holding ? QModbusPdu::ReadHoldingRegisters
                                                                       : QModbusPdu::ReadInputRegisters;
    // polling_ is tested on each turn because connectionDown() clears it along with reads_; if
    // that happens during request(), indexing reads_ again would run past its end.
    for (int tag = 0; tag < int(reads_.size()) && polling_; ++tag) {
        const Read& r = reads_[tag];
        const QModbusRequest request(function, quint16(config_.address + r.firstValue * per), quint16(r.values * per));
        QByteArray pdu;
        QDataStream out(&pdu, QIODevice::WriteOnly);
        out << request;
        connection_->request(this, tag, pdu, config_.timeoutMs, registersOf(r));
    }
}

// The tag is the read's index in reads_. A rejected answer fails only its own read, and the others
// of the poll keep their values. readDone() comes last because it may finish the poll and emit the
// results.
void ModbusSource::answered(int tag, quint16 protocol, quint8 unit, const QByteArray& pdu) {
    if (!polling_ || tag < 0 || tag >= reads_.size()) return;
    const Read& r = reads_[tag];
    const QString why = checkAnswer(r, protocol, unit, pdu);
    if (why.isEmpty()) takeValues(r, pdu);
    else failRead(r, why);
    readDone();
}

void ModbusSource::unanswered(int tag) {
    if (!polling_ || tag < 0 || tag >= reads_.size()) return;
    failRead(reads_[tag], QStringLiteral("no answer from unit %1 for %2 within %3 ms")
                              .arg(config_.unit).arg(registersOf(reads_[tag])).arg(config_.timeoutMs));
    readDone();
}

// A read of the poll has its answer or its failure; the last ends the poll.
void ModbusSource::readDone() {
    // Each read must be settled exactly once, by an answer or by a timeout. If one were missed,
    // polling_ would stay true and poll() would send nothing until the connection dropped.
    if (--pending_ == 0) finishPoll();
}

// Why an answer is not the data asked for, or "" when it is.
QString ModbusSource::checkAnswer(const Read& r, quint16 protocol, quint8 unit, const QByteArray& pdu) const {
    const QString regs = registersOf(r);
    if (protocol != 0) return QStringLiteral("%1: the answer has protocol id %2, not 0 (Modbus)").arg(regs).arg(protocol);
    if (unit != config_.unit) return QStringLiteral("%1: the answer came from unit %2, not %3").arg(regs).arg(unit).arg(config_.unit);
    const int want = config_.table == ModbusConfig::Table::Holding ? QModbusPdu::ReadHoldingRegisters
                                                                   : QModbusPdu::ReadInputRegisters;
    // pdu must hold at least this function code byte. An exception answer repeats the requested
    // function with the top bit set: 0x83 for a holding read, so the bytes 83 02 read as "illegal
    // data address".
    const int function = quint8(pdu.at(0));
    if (function == (want | QModbusPdu::ExceptionByte)) {
        // The exception code is the answer's one data byte.
        const int code = pdu.size() > 1 ? quint8(pdu.at(1)) : 0;
        return QStringLiteral("unit %1 answered %2 with exception %3 (%4)").arg(config_.unit).arg(regs).arg(code).arg(exceptionName(code));
    }
    if (function != want) return QStringLiteral("%1: function %2 answered a function %3 request").arg(regs).arg(function).arg(want);
    // A PDU with no byte count gives -1, and pdu.size() - 2 is then -1 too, so the first test
    // below lets it through; the second refuses it, since -1 % 2 is -1. A good answer of 10
    // registers has a byte count of 20 in a PDU of 22 bytes.
    const int bytes = pdu.size() > 1 ? quint8(pdu.at(1)) : -1;
    if (bytes != pdu.size() - 2 || bytes % 2 != 0)
        return QStringLiteral("%1: a malformed answer (a byte count of %2 for %3 bytes)").arg(regs).arg(bytes).arg(pdu.size() - 2);
    // A well-formed answer of the wrong length is refused as well; takeValues() would otherwise
    // read past its end or leave values out.
    if (bytes != 2 * r.values * config_.registersPerValue())
        return QStringLiteral("%1: the server sent %2 registers").arg(regs).arg(bytes / 2);
    return QString();
}

// Call only after checkAnswer() returned an empty string: the data is read without further bounds
// checks. All values of one read share one time stamp.
void ModbusSource::takeValues(const Read& r, const QByteArray& pdu) {
    const int per = config_.registersPerValue();
    // Skips the function code and the byte count.
    const auto* data = reinterpret_cast<const uchar*>(pdu.constData()) + 2;
    const qint64 now = nowMs();
    quint16 regs[2];
    for (int i = 0; i < r.values; ++i) {
        for (int k = 0; k < per; ++k) regs[k] = qFromBigEndian<quint16>(data + 2 * (i * per + k));
        values_[r.firstValue + i] = decodeModbusValue(config_, regs);
        stamps_[r.firstValue + i] = now;
    }
}

// values_ stays NaN from the start of the poll, but the stamp is now: it tells when the failure
// was learned, unlike the -1 of a lost connection.
void ModbusSource::failRead(const Read& r, const QString& why) {
    // The bars of this read have no value now; the server said so, or said nothing.
    const qint64 now = nowMs();
    for (int i = 0; i < r.values; ++i) {
        stamps_[r.firstValue + i] = now;
        badReasons_[r.firstValue + i] = why;
    }
    failures_.push_back(why);
    failedValues_ += r.values;
}

// The range is inclusive and in protocol addresses. From address 100, the second read of 62 int32
// values starts at 100 + 62 * 2 = 224 and is named "holding registers 224-347".
QString ModbusSource::registersOf(const Read& r) const {
    const int per = config_.registersPerValue();
    const int first = config_.address + r.firstValue * per;
    return QStringLiteral("%1 registers %2-%3")
        .arg(config_.table == ModbusConfig::Table::Holding ? QStringLiteral("holding") : QStringLiteral("input"))
        .arg(first).arg(first + r.values * per - 1);
}

void ModbusSource::finishPoll() {
    // Cleared before anything is emitted, so a poll is no longer under way by the time receivers
    // run.
    polling_ = false;
    Reading r{values_, stamps_};
    // A read the server refused or left unanswered: those values are bad, and say why.
    if (!failures_.isEmpty()) {
        // Quality follows the recorded reason, not the value: a float32 that the server itself
        // sent as NaN still counts as Good. When no read failed, qualities and reasons are left
        // empty.
        r.qualities.resize(values_.size());
        for (qsizetype i = 0; i < values_.size(); ++i)
            r.qualities[i] = badReasons_[i].isEmpty() ? Quality::Good : Quality::NoData;
        r.reasons = badReasons_;
    }
    emit reading(r);
    if (failures_.isEmpty()) {
        setState(SourceState::Receiving, QString());
        return;
    }
    QString why = failures_.front();
    if (failures_.size() > 1) why += QStringLiteral(" (and %1 more reads)").arg(failures_.size() - 1);
    // Failed is kept for a poll that brought no value at all. If one of three reads fails for 300
    // uint16 values, the source is still Receiving, with "125 of 300 bars without values" and the
    // first failure as the reason.
    if (failedValues_ >= config_.count) {
        setState(SourceState::Failed, why);
    } else {
        setState(SourceState::Receiving, QStringLiteral("%1 of %2 bars without values: %3").arg(failedValues_).arg(config_.count).arg(why));
    }
}

}  // namespace tolvar::view
