#include "ModbusConnection.h"

#include "SharedConnection.h"

#include <QDataStream>
#include <QtEndian>

#include <algorithm>

namespace tolvar::view {
namespace {

// An answer's frame: transaction (2 bytes), protocol id (2, 0 for Modbus),
// length (2, of what follows), unit (1), then the PDU of at most 253 bytes.
constexpr int kHeaderBytes = 7;
constexpr int kMaxLength = 1 + 253;

QString seconds(int ms) { return QString::number(ms / 1000.0); }

}  // namespace

std::shared_ptr<ModbusConnection> ModbusConnection::get(const ModbusServer& server) {
    return SharedConnections<ModbusServer, ModbusConnection>::get(server, [&] { return new ModbusConnection(server); });
}

ModbusConnection::ModbusConnection(const ModbusServer& server) : server_(server) {
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &ModbusConnection::connectToServer);
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, [this] {
        lastError_ = QStringLiteral("no answer within %1 s").arg(seconds(connectTimer_.interval()));
        connectionDown();
    });
    answerTimer_.setSingleShot(true);
    answerTimer_.setTimerType(Qt::PreciseTimer);
    connect(&answerTimer_, &QTimer::timeout, this, &ModbusConnection::onAnswerDeadline);
    connect(&socket_, &QAbstractSocket::connected, this, &ModbusConnection::onConnected);
    connect(&socket_, &QAbstractSocket::errorOccurred, this, &ModbusConnection::onSocketError);
    connect(&socket_, &QAbstractSocket::disconnected, this, &ModbusConnection::connectionDown);
    connect(&socket_, &QIODevice::readyRead, this, &ModbusConnection::onReadyRead);
}

ModbusConnection::~ModbusConnection() {
    // The socket goes after this object has stopped being one: it must not call back.
    socket_.disconnect(this);
    socket_.abort();
}

void ModbusConnection::attach(Client* client, int connectTimeoutMs, int inFlight) {
    members_.push_back({client, connectTimeoutMs, inFlight});
    if (members_.size() == 1 && socket_.state() == QAbstractSocket::UnconnectedState && !retryTimer_.isActive()) {
        connectToServer();
        return;
    }
    if (isUp()) client->connectionUp();
    else if (!down_.isEmpty()) client->connectionDown(down_, members_.size() == 1);
}

void ModbusConnection::detach(Client* client) {
    std::erase_if(members_, [&](const Member& m) { return m.client == client; });
    queued_.removeIf([&](const Request& r) { return r.client == client; });
    // An answer may still come for these: it is dropped as a late one.
    inFlight_.removeIf([&](const Request& r) { return r.client == client; });
    armAnswerDeadline();
    sendRequests();
}

// The strictest of the clients: a server that takes one request at a time is
// sent one at a time, whoever else reads it.
int ModbusConnection::inFlightLimit() const {
    int limit = 0;
    for (const Member& m : members_) limit = limit == 0 ? m.inFlight : std::min(limit, m.inFlight);
    return std::max(limit, 1);
}

void ModbusConnection::connectToServer() {
    lastError_.clear();
    droppedByUs_ = false;
    received_.clear();
    socket_.abort();
    int deadline = 0;
    for (const Member& m : members_) deadline = deadline == 0 ? m.connectTimeoutMs : std::min(deadline, m.connectTimeoutMs);
    connectTimer_.start(deadline > 0 ? deadline : 10000);
    socket_.connectToHost(server_.host, quint16(server_.port));
}

void ModbusConnection::onConnected() {
    connectTimer_.stop();
    backoff_.reset();
    wasUp_ = true;
    down_.clear();
    const std::vector<Member> members = members_;
    for (const Member& m : members)
        if (std::any_of(members_.begin(), members_.end(), [&](const Member& now) { return now.client == m.client; }))
            m.client->connectionUp();
}

void ModbusConnection::onSocketError(QAbstractSocket::SocketError e) {
    if (lastError_.isEmpty()) {
        switch (e) {
        case QAbstractSocket::ConnectionRefusedError: lastError_ = QStringLiteral("connection refused"); break;
        case QAbstractSocket::RemoteHostClosedError: lastError_ = QStringLiteral("the server closed the connection"); break;
        case QAbstractSocket::HostNotFoundError: lastError_ = QStringLiteral("host not found"); break;
        default: {
            // "Network unreachable", "Host unreachable", ... in the sentence's case.
            QString text = socket_.errorString();
            if (!text.isEmpty()) text[0] = text[0].toLower();
            lastError_ = text;
        }
        }
    }
    if (socket_.state() == QAbstractSocket::UnconnectedState) connectionDown();
}

void ModbusConnection::dropConnection(const QString& why) {
    lastError_ = why;
    droppedByUs_ = true;
    connectionDown();
}

// A connect that failed or missed its deadline, a connection lost or dropped:
// every client hears it at once, with the reason, and a retry comes later.
void ModbusConnection::connectionDown() {
    if (goingDown_ || retryTimer_.isActive()) return;
    goingDown_ = true;
    connectTimer_.stop();
    answerTimer_.stop();
    socket_.abort();
    received_.clear();
    queued_.clear();
    inFlight_.clear();
    const QString detail = lastError_.isEmpty() ? QString() : QStringLiteral(": ") + lastError_;
    const QString why = droppedByUs_ ? QStringLiteral("dropped the connection to %1%2").arg(server_.where(), detail)
                        : wasUp_     ? QStringLiteral("lost the connection to %1%2").arg(server_.where(), detail)
                                     : QStringLiteral("cannot reach %1%2").arg(server_.where(), detail);
    wasUp_ = false;
    const int retryMs = backoff_.next();
    down_ = QStringLiteral("%1; retrying in %2 s").arg(why).arg(retryMs / 1000);
    retryTimer_.start(retryMs);
    const std::vector<Member> members = members_;
    for (std::size_t i = 0; i < members.size(); ++i)
        if (std::any_of(members_.begin(), members_.end(), [&](const Member& now) { return now.client == members[i].client; }))
            members[i].client->connectionDown(down_, i == 0);
    goingDown_ = false;
}

void ModbusConnection::request(Client* client, int tag, const QByteArray& pdu, int timeoutMs, const QString& what) {
    if (!isUp()) return;
    queued_.push_back(Request{client, tag, pdu, timeoutMs, what, 0, {}});
    sendRequests();
}

// Sends the next requests while fewer than the limit await their answers.
void ModbusConnection::sendRequests() {
    const int limit = inFlightLimit();
    while (!queued_.isEmpty() && inFlight_.size() < limit) {
        Request r = queued_.takeFirst();
        r.transaction = nextTransaction_++;
        QByteArray frame;
        QDataStream out(&frame, QIODevice::WriteOnly);
        out << r.transaction << quint16(0) << quint16(r.pdu.size() + 1) << quint8(server_.unit);
        frame += r.pdu;
        if (socket_.write(frame) != frame.size()) {
            dropConnection(QStringLiteral("cannot send a request: %1").arg(socket_.errorString()));
            return;
        }
        r.deadline = QDeadlineTimer(r.timeoutMs);
        inFlight_.push_back(r);
    }
    armAnswerDeadline();
}

void ModbusConnection::armAnswerDeadline() {
    if (inFlight_.isEmpty()) {
        answerTimer_.stop();
        return;
    }
    qint64 earliest = inFlight_.front().deadline.remainingTime();
    for (const Request& r : std::as_const(inFlight_)) earliest = std::min(earliest, r.deadline.remainingTime());
    answerTimer_.start(int(std::max<qint64>(earliest, 0)));
}

void ModbusConnection::onReadyRead() {
    received_ += socket_.readAll();
    while (received_.size() >= kHeaderBytes) {
        const auto* b = reinterpret_cast<const uchar*>(received_.constData());
        const quint16 transaction = qFromBigEndian<quint16>(b);
        const quint16 protocol = qFromBigEndian<quint16>(b + 2);
        const quint16 length = qFromBigEndian<quint16>(b + 4);
        const quint8 unit = b[6];
        // The length covers the unit and the PDU's function code at least. A
        // frame we cannot delimit leaves nothing on the connection to trust.
        if (length < 2 || length > kMaxLength) {
            dropConnection(QStringLiteral("%1 answer: its length field says %2 bytes")
                               .arg(length < 2 ? QStringLiteral("incomplete") : QStringLiteral("malformed"))
                               .arg(length));
            return;
        }
        if (received_.size() < 6 + length) break;  // the rest is on its way, or its request's deadline comes
        const QByteArray pdu = received_.mid(kHeaderBytes, length - 1);
        received_.remove(0, 6 + length);
        const auto it = std::find_if(inFlight_.begin(), inFlight_.end(),
                                     [&](const Request& r) { return r.transaction == transaction; });
        // A late answer to a request given up on, or of a client gone.
        if (it == inFlight_.end()) continue;
        const Request r = *it;
        inFlight_.erase(it);
        r.client->answered(r.tag, protocol, unit, pdu);
        // A request the client sent on may have found the connection gone.
        if (!isUp()) return;
    }
    sendRequests();
}

void ModbusConnection::onAnswerDeadline() {
    // Part of an answer and no more by the deadline: where the next frame
    // starts is lost, so the connection goes and a new one starts clean.
    if (!received_.isEmpty()) {
        for (const Request& r : std::as_const(inFlight_)) {
            if (!r.deadline.hasExpired()) continue;
            dropConnection(QStringLiteral("incomplete answer from unit %1 for %2 within %3 ms (%4 bytes)")
                               .arg(server_.unit).arg(r.what).arg(r.timeoutMs).arg(received_.size()));
            return;
        }
    }
    QList<Request> expired;
    for (qsizetype i = 0; i < inFlight_.size();) {
        if (inFlight_[i].deadline.hasExpired()) expired.push_back(inFlight_.takeAt(i));
        else ++i;
    }
    for (const Request& r : std::as_const(expired))
        if (std::any_of(members_.begin(), members_.end(), [&](const Member& m) { return m.client == r.client; }))
            r.client->unanswered(r.tag);
    sendRequests();
}

}  // namespace tolvar::view
