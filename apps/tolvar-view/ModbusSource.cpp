#include "ModbusSource.h"

#include <QModbusReply>
#include <QModbusTcpClient>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <bit>
#include <cmath>
#include <limits>

namespace tolvar::view {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The protocol's limit for one read of holding or input registers.
constexpr int kMaxRegistersPerRead = 125;
// These limits are applied twice: to the URL's interval key as it is read, and at the end to the
// interval whatever its origin.
constexpr int kMinIntervalMs = 50;
constexpr int kMaxIntervalMs = 3600 * 1000;

// Names for the exception codes of the Modbus protocol. Code 0, which onReply() uses when the
// answer carried no data byte, falls to the default.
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

// The whole text must be a number within lo..hi, both included. *out is written only on success,
// so a failed parse leaves the default in place.
bool toInt(const QString& text, int lo, int hi, int* out) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Infinity and NaN are refused: as a scale or offset they would spoil every value decoded.
bool toFinite(const QString& text, double* out) {
    bool ok = false;
    // QString::toDouble is locale-free: '.' whatever the user's locale.
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

}  // namespace

// Starts from the defaults of ModbusConfig and overwrites what the locator names; the first fault
// ends the parse, with *error set to the locator and the reason. A key given twice takes its last
// value. Checks that depend on several keys wait until the loop is over, because the keys may come
// in any order.
std::optional<ModbusConfig> parseModbusLocator(const QString& locator, int defaultIntervalMs, QString* error) {
    const QUrl url(locator, QUrl::StrictMode);
    auto fail = [&](const QString& why) {
        *error = QStringLiteral("%1: %2").arg(locator, why);
        return std::nullopt;
    };
    if (!url.isValid() || url.scheme() != QLatin1String("modbus")) return fail(QStringLiteral("not a modbus:// URL"));
    if (url.host().isEmpty()) return fail(QStringLiteral("no host"));
    if (!url.userInfo().isEmpty()) return fail(QStringLiteral("Modbus TCP has no login; remove the user name"));
    if (url.hasFragment()) return fail(QStringLiteral("unexpected '#'"));
    ModbusConfig c;
    c.locator = locator;
    c.host = url.host();
    c.port = url.port(502);
    if (c.port < 1) return fail(QStringLiteral("the port must be from 1 to 65535"));
    QString unit = url.path();
    // "/7" becomes "7", while an empty path or a lone "/" keeps the default unit 1. "/7/" is
    // refused, since "7/" is not a number.
    if (unit.startsWith(u'/')) unit.remove(0, 1);
    if (!unit.isEmpty() && !toInt(unit, 0, 255, &c.unit))
        return fail(QStringLiteral("the unit after the host must be a number from 0 to 255"));
    // Set before the query is read, so that an interval key can replace it. Zero or less from the
    // caller means one second.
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
            // Stays false unless a name in the table matches exactly, so an unknown type is
            // reported as a bad value.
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
        } else {
            return fail(QStringLiteral("unknown key '%1' (known: table, address, count, type, order, scale, "
                                       "offset, interval, timeout)").arg(key));
        }
        if (!ok) return fail(QStringLiteral("bad value '%1' for %2").arg(value, key));
    }
    // Only the default interval can still be out of range here; one from the URL has passed
    // toInt().
    if (c.intervalMs < kMinIntervalMs || c.intervalMs > kMaxIntervalMs)
        return fail(QStringLiteral("the interval must be from %1 to %2 ms").arg(kMinIntervalMs).arg(kMaxIntervalMs));
    // Three float32 values from address 65530 take registers 65530 to 65535, and the sum 65536 is
    // allowed; a fourth makes it 65538 and is refused.
    if (qint64(c.address) + qint64(c.count) * c.registersPerValue() > 65536)
        return fail(QStringLiteral("address %1 and %2 values run past the last register (65535)").arg(c.address).arg(c.count));
    return c;
}

// On failure returns null, with *error already filled in by parseModbusLocator().
std::unique_ptr<Source> makeModbusSource(const QString& locator, const SourceOptions& options, QString* error) {
    auto config = parseModbusLocator(locator, options.intervalMs, error);
    if (!config) return nullptr;
    return std::make_unique<ModbusSource>(std::move(*config));
}

double decodeModbusValue(const ModbusConfig& c, const quint16* regs) {
    double raw = 0;
    if (c.registersPerValue() == 1) {
        // The same register 0xFFFF reads as -1 for int16 and as 65535 for uint16.
        raw = c.type == ModbusConfig::Type::Int16 ? double(qint16(regs[0])) : double(regs[0]);
    } else {
        // Registers 0x4148, 0x0000 in the order abcd join to 0x41480000, which is 12.5 as float32;
        // with cdab the same value arrives as 0x0000, 0x4148.
        const quint32 hi = c.lowWordFirst ? regs[1] : regs[0];
        const quint32 lo = c.lowWordFirst ? regs[0] : regs[1];
        const quint32 u = (hi << 16) | lo;
        switch (c.type) {
        case ModbusConfig::Type::Int32: raw = double(qint32(u)); break;
        case ModbusConfig::Type::UInt32: raw = double(u); break;
        default: raw = double(std::bit_cast<float>(u)); break;
        }
    }
    // Scale first, then offset: a raw 250 with scale 0.1 and offset -40 gives -15.
    return raw * c.scale + c.offset;
}

// Only sets up the two timers; nothing is sent before start(). The poll timer repeats, while the
// retry timer fires once for each failed connection.
ModbusSource::ModbusSource(ModbusConfig config, QObject* parent)
    : Source(parent), config_(std::move(config)) {
    pollTimer_.setInterval(config_.intervalMs);
    connect(&pollTimer_, &QTimer::timeout, this, &ModbusSource::poll);
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &ModbusSource::connectToServer);
}

ModbusSource::~ModbusSource() {
    // Replies still under way finish while the client goes, and must find
    // nothing left to do: the members they would fill are about to go too.
    ++generation_;
    if (client_) client_->disconnect(this);
    // The client is a child of this object, but QObject deletes children only after the members of
    // this class are gone. Deleting it here keeps the members alive while it closes; before
    // start() it is null, which delete accepts.
    delete client_;
}

QString ModbusSource::name() const { return config_.locator; }

void ModbusSource::setState(SourceState s, const QString& why) {
    // Compares the reason as well as the state, so a failure that repeats at every poll is sent
    // once, while a new reason goes out even if the state stays the same.
    if (shown_ && shown_->first == s && shown_->second == why) return;
    shown_ = std::make_pair(s, why);
    emit stateChanged(s, why);
    // A failure, or some bars without values while the others come: news
    // for standard error too (the view prints problems), once for each reason.
    if (!why.isEmpty() && (s == SourceState::Failed || s == SourceState::Receiving)) emit problem(why);
}

void ModbusSource::start() {
    // A second call does nothing: the client exists from the first start() on, also while it waits
    // for a retry.
    if (client_) return;
    client_ = new QModbusTcpClient(this);
    client_->setConnectionParameter(QModbusDevice::NetworkAddressParameter, config_.host);
    client_->setConnectionParameter(QModbusDevice::NetworkPortParameter, config_.port);
    client_->setTimeout(config_.timeoutMs);
    // The next poll is the retry; a retry inside the poll would only delay the news.
    client_->setNumberOfRetries(0);
    connect(client_, &QModbusDevice::errorOccurred, this, [this](QModbusDevice::Error e) {
        // Only connection errors are kept, for the message in onDeviceState(). Errors of single
        // reads are reported by onReply().
        if (e == QModbusDevice::ConnectionError) lastError_ = client_->errorString();
    });
    connect(client_, &QModbusDevice::stateChanged, this, [this](QModbusDevice::State s) { onDeviceState(int(s)); });
    setState(SourceState::Waiting, QStringLiteral("connecting to %1:%2").arg(config_.host).arg(config_.port));
    connectToServer();
}

void ModbusSource::connectToServer() {
    // An error of an earlier attempt must not be given as the reason for this one.
    lastError_.clear();
    // When the attempt cannot even begin, the handler is called directly, so that a retry is
    // scheduled in any case. Should the client signal the same state as well, the active retry
    // timer makes one of the two calls return early.
    if (!client_->connectDevice()) onDeviceState(int(QModbusDevice::UnconnectedState));
}

// Starts polling on a connection, and on a disconnection clears the bars and schedules a retry.
// The states in between are ignored.
void ModbusSource::onDeviceState(int state) {
    const auto s = QModbusDevice::State(state);
    if (s == QModbusDevice::ConnectedState) {
        backoff_.reset();
        ++generation_;
        pending_ = 0;
        // The first poll goes out at once instead of one interval later; it needs pending_ at 0,
        // or it would return without reading.
        poll();
        pollTimer_.start();
        return;
    }
    if (s != QModbusDevice::UnconnectedState || retryTimer_.isActive()) return;
    // Read before the timer is stopped: it runs only after a connection was made, which tells a
    // lost connection from one that never came about.
    const bool wasPolling = pollTimer_.isActive();
    pollTimer_.stop();
    // Replies of the old generation return from onReply() without counting down, so pending_ is
    // cleared here; left above 0 it would block every later poll.
    ++generation_;
    pending_ = 0;
    // A server we cannot hear gives no values: every bar shows that at once.
    if (!values_.isEmpty()) {
        values_.fill(kNaN);
        stamps_.fill(-1);
        emit reading(Reading{values_, stamps_});
    }
    const QString where = QStringLiteral("%1:%2").arg(config_.host).arg(config_.port);
    const QString detail = lastError_.isEmpty() ? QString() : QStringLiteral(": ") + lastError_;
    const QString why = wasPolling ? QStringLiteral("lost the connection to %1%2").arg(where, detail)
                                   : QStringLiteral("cannot reach %1%2").arg(where, detail);
    const int retryMs = backoff_.next();
    setState(SourceState::Failed, QStringLiteral("%1; retrying in %2 s").arg(why).arg(retryMs / 1000));
    retryTimer_.start(retryMs);
}

void ModbusSource::poll() {
    // A slow server is not sent a second poll on top of the first.
    if (pending_ > 0 || client_->state() != QModbusDevice::ConnectedState) return;
    // Sizes both arrays to the number of bars and clears the last poll's results. A value that no
    // read fills in stays NaN.
    values_.fill(kNaN, config_.count);
    stamps_.fill(-1, config_.count);
    failures_.clear();
    failedValues_ = 0;
    const auto table = config_.table == ModbusConfig::Table::Holding ? QModbusDataUnit::HoldingRegisters
                                                                   : QModbusDataUnit::InputRegisters;
    const int per = config_.registersPerValue();
    // Whole values only, so that none is split over two reads: two-register types get 125 / 2 = 62
    // values, or 124 registers. 100 float32 values then take two reads, of 62 and 38, the second
    // starting 124 registers after the address.
    const int valuesPerRead = kMaxRegistersPerRead / per;
    const int gen = generation_;
    // Counted up front: a reply that fails at once must not finish the poll early.
    pending_ = (config_.count + valuesPerRead - 1) / valuesPerRead;
    inPollLoop_ = true;
    for (int first = 0; first < config_.count; first += valuesPerRead) {
        const int n = std::min(valuesPerRead, config_.count - first);
        QModbusReply* reply =
            client_->sendReadRequest(QModbusDataUnit(table, config_.address + first * per, quint16(n * per)), config_.unit);
        // Without a reply object no finished signal will come, so the read is counted as done
        // here. Its stamps stay at -1.
        if (!reply) {
            failures_.push_back(client_->errorString());
            failedValues_ += n;
            --pending_;
            continue;
        }
        // A reply that is already finished will not signal again, so waiting for it would leave
        // the poll open for good.
        if (reply->isFinished()) {
            onReply(reply, gen, first, n);
        } else {
            connect(reply, &QModbusReply::finished, this, [=, this] { onReply(reply, gen, first, n); });
        }
    }
    inPollLoop_ = false;
    // Reached with 0 when every read ended inside the loop; otherwise the last onReply() finishes
    // the poll.
    if (pending_ == 0) finishPoll();
}

void ModbusSource::onReply(QModbusReply* reply, int generation, int firstValue, int values) {
    // Comes before the generation check so that outdated replies are freed too. Deletion is
    // deferred because this may run inside the reply's own signal.
    reply->deleteLater();
    if (generation != generation_) return;
    const int per = config_.registersPerValue();
    const int firstReg = config_.address + firstValue * per;
    // The range as the protocol numbers it, both ends included: 38 float32 values from register
    // 124 are "124-199".
    const QString regs = QStringLiteral("%1 registers %2-%3")
                             .arg(config_.table == ModbusConfig::Table::Holding ? QStringLiteral("holding") : QStringLiteral("input"))
                             .arg(firstReg).arg(firstReg + values * per - 1);
    if (reply->error() == QModbusDevice::NoError) {
        const QModbusDataUnit unit = reply->result();
        const qint64 now = nowMs();
        // A longer answer is accepted and its surplus ignored; a shorter one fails the whole read,
        // because decoding it would run past its end.
        if (unit.valueCount() >= qsizetype(values * per)) {
            const QList<quint16> raw = unit.values();
            for (int i = 0; i < values; ++i) {
                values_[firstValue + i] = decodeModbusValue(config_, raw.constData() + i * per);
                stamps_[firstValue + i] = now;
            }
        } else {
            failures_.push_back(QStringLiteral("%1: the server sent %2 registers").arg(regs).arg(unit.valueCount()));
            failedValues_ += values;
        }
    } else {
        // The bars of this read have no value now; the server said so, or said nothing.
        const qint64 now = nowMs();
        // Only the stamps change; the values keep the NaN that poll() put there.
        for (int i = 0; i < values; ++i) stamps_[firstValue + i] = now;
        QString why;
        if (reply->error() == QModbusDevice::ProtocolError) {
            // The exception code is the answer's one data byte. (QModbusPdu's own
            // exceptionCode() reads the function code into an enum that cannot
            // hold it, which the undefined-behaviour checks rightly refuse.)
            const QByteArray data = reply->rawResult().data();
            const int code = data.isEmpty() ? 0 : quint8(data.at(0));
            why = QStringLiteral("unit %1 answered %2 with exception %3 (%4)")
                      .arg(config_.unit).arg(regs).arg(code).arg(exceptionName(code));
        } else if (reply->error() == QModbusDevice::TimeoutError) {
            why = QStringLiteral("no answer from unit %1 for %2 within %3 ms").arg(config_.unit).arg(regs).arg(config_.timeoutMs);
        } else {
            why = QStringLiteral("%1: %2").arg(regs, reply->errorString());
        }
        failures_.push_back(why);
        failedValues_ += values;
    }
    // Inside the loop of poll() the count may reach 0 early, and poll() then finishes the poll
    // itself, so it is finished once.
    if (--pending_ == 0 && !inPollLoop_) finishPoll();
}

// Sends the reading before the state, whether or not reads failed, so that bars without values
// show as such.
void ModbusSource::finishPoll() {
    emit reading(Reading{values_, stamps_});
    if (failures_.isEmpty()) {
        setState(SourceState::Receiving, QString());
        return;
    }
    QString why = failures_.front();
    if (failures_.size() > 1) why += QStringLiteral(" (and %1 more reads)").arg(failures_.size() - 1);
    // With 100 float32 values, a failed second read leaves 38 of 100 bars empty and the source
    // still counts as receiving; if both fail it is Failed. The poll timer runs on in either case,
    // so a later good poll brings it back to Receiving.
    if (failedValues_ >= config_.count) {
        setState(SourceState::Failed, why);
    } else {
        setState(SourceState::Receiving, QStringLiteral("%1 of %2 bars without values: %3").arg(failedValues_).arg(config_.count).arg(why));
    }
}

}  // namespace tolvar::view
