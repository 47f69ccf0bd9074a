// Readings polled from a Modbus TCP server. Read-only: the view never writes
// a register. The requests and answers are Qt SerialBus' PDUs; the framing
// around them is ours (ModbusConnection, one per server and unit, shared by
// every section that polls it), so that every answer is checked against its
// request (transaction, protocol id, unit, function, size) and every read and
// connect has a deadline of its own.
#pragma once

#include "ModbusConnection.h"
#include "Source.h"
#include "SourceFactory.h"

#include <QTimer>

#include <memory>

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

class ModbusSource : public Source, private ModbusConnection::Client {
    Q_OBJECT
public:
    explicit ModbusSource(ModbusConfig config, QObject* parent = nullptr);
    ~ModbusSource() override;
    void start() override;
    QString name() const override;

private:
    // One read request: the values it covers.
    struct Read {
        int firstValue = 0;
        int values = 0;
    };

    void connectionUp() override;
    void connectionDown(const QString& why, bool speaks) override;
    void answered(int tag, quint16 protocol, quint8 unit, const QByteArray& pdu) override;
    void unanswered(int tag) override;
    void poll();
    QString checkAnswer(const Read& r, quint16 protocol, quint8 unit, const QByteArray& pdu) const;
    void takeValues(const Read& r, const QByteArray& pdu);
    void failRead(const Read& r, const QString& why);
    void readDone();
    QString registersOf(const Read& r) const;
    void finishPoll();
    void setState(SourceState s, const QString& why, bool speaks = true);

    ModbusConfig config_;
    std::shared_ptr<ModbusConnection> connection_;
    bool started_ = false;
    QTimer pollTimer_;
    // The poll under way: its reads, by tag, and how many await their answers.
    bool polling_ = false;
    QList<Read> reads_;
    int pending_ = 0;
    QVector<double> values_;
    QVector<qint64> stamps_;
    QStringList badReasons_;  // of this poll: why a value has none ("" for a value)
    QStringList failures_;
    int failedValues_ = 0;
    std::optional<std::pair<SourceState, QString>> shown_;
};

}  // namespace tolvar::view
