// Readings polled from a Modbus TCP server. Read-only: the view never writes
// a register. The requests and answers are Qt SerialBus' PDUs; the framing
// around them is ours, so that every answer is checked against its request
// (transaction, protocol id, unit, function, size) and every read and connect
// has a deadline of its own.
#pragma once

#include "Backoff.h"
#include "Source.h"
#include "SourceFactory.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

namespace tolvar::view {

struct ModbusConfig {
    enum class Table { Holding, Input };
    enum class Type { Int16, UInt16, Int32, UInt32, Float32 };
    QString locator;  // as the user wrote it
    QString host;
    int port = 502;
    int unit = 1;
    Table table = Table::Holding;
    int address = 0;  // the first register as the protocol numbers it (from 0)
    int count = 1;    // values, not registers
    Type type = Type::UInt16;
    bool lowWordFirst = false;  // order=cdab
    double scale = 1;
    double offset = 0;
    int intervalMs = 1000;
    int timeoutMs = 1000;         // for each answer, from its request
    int connectTimeoutMs = 10000;  // for each connect
    int inFlight = 1;              // requests sent and not yet answered, at most

    int registersPerValue() const { return type == Type::Int16 || type == Type::UInt16 ? 1 : 2; }
};

// modbus://host[:port]/UNIT?table=..&address=..&count=..&type=..&order=..&scale=..&offset=..&interval=..
//     &timeout=..&connect-timeout=..&in-flight=..
// An interval in the URL wins over defaultIntervalMs (the command line's).
std::optional<ModbusConfig> parseModbusLocator(const QString& locator, int defaultIntervalMs, QString* error);

// Registers to one value; `regs` holds registersPerValue() registers as they
// arrived.
double decodeModbusValue(const ModbusConfig& c, const quint16* regs);

// The factory's entry: modbus:// locators; --interval is the poll interval unless the URL names one.
std::unique_ptr<Source> makeModbusSource(const QString& locator, const SourceOptions& options, QString* error);

class ModbusSource : public Source {
    Q_OBJECT
public:
    explicit ModbusSource(ModbusConfig config, QObject* parent = nullptr);
    ~ModbusSource() override;
    void start() override;
    QString name() const override;

private:
    // One read request: the values it covers and, once sent, its transaction.
    struct Read {
        int firstValue = 0;
        int values = 0;
        quint16 transaction = 0;
        QDeadlineTimer deadline;
    };

    void connectToServer();
    void onConnected();
    void onSocketError(QAbstractSocket::SocketError e);
    void dropConnection(const QString& why);
    void connectionDown();
    void poll();
    void sendRequests();
    void onReadyRead();
    void onAnswerDeadline();
    void armAnswerDeadline();
    QString checkAnswer(const Read& r, quint16 protocol, quint8 unit, const QByteArray& pdu) const;
    void takeValues(const Read& r, const QByteArray& pdu);
    void failRead(const Read& r, const QString& why);
    QString registersOf(const Read& r) const;
    void finishPoll();
    void setState(SourceState s, const QString& why);

    ModbusConfig config_;
    QTcpSocket socket_;
    bool started_ = false;
    QTimer connectTimer_;  // the connect's deadline
    QTimer answerTimer_;   // the earliest deadline of the reads in flight
    QTimer pollTimer_;
    QTimer retryTimer_;
    Backoff backoff_;
    bool goingDown_ = false;
    bool droppedByUs_ = false;
    QString lastError_;
    QByteArray received_;  // the start of an answer whose rest has not come yet
    quint16 nextTransaction_ = 0;
    // The poll under way.
    bool polling_ = false;
    QList<Read> queued_;
    QList<Read> inFlight_;
    QVector<double> values_;
    QVector<qint64> stamps_;
    QStringList badReasons_;  // of this poll: why a value has none ("" for a value)
    QStringList failures_;
    int failedValues_ = 0;
    std::optional<std::pair<SourceState, QString>> shown_;
};

}  // namespace tolvar::view
