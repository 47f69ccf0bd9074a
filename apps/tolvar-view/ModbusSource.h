// Readings polled from a Modbus TCP server through Qt SerialBus. Read-only:
// the view never writes a register.
#pragma once

#include "Backoff.h"
#include "Source.h"
#include "SourceFactory.h"

#include <QTimer>

#include <optional>

class QModbusTcpClient;
class QModbusReply;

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
    int timeoutMs = 1000;

    int registersPerValue() const { return type == Type::Int16 || type == Type::UInt16 ? 1 : 2; }
};

// modbus://host[:port]/UNIT?table=..&address=..&count=..&type=..&order=..&scale=..&offset=..&interval=..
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
    void connectToServer();
    void onDeviceState(int state);
    void poll();
    void onReply(QModbusReply* reply, int generation, int firstValue, int values);
    void finishPoll();
    void setState(SourceState s, const QString& why);

    ModbusConfig config_;
    QModbusTcpClient* client_ = nullptr;
    QTimer pollTimer_;
    QTimer retryTimer_;
    Backoff backoff_;
    int generation_ = 0;  // replies of an older connection are ignored
    QString lastError_;
    // The poll under way.
    int pending_ = 0;
    bool inPollLoop_ = false;  // replies that finish at once wait for the loop to end
    QVector<double> values_;
    QVector<qint64> stamps_;
    QStringList failures_;
    int failedValues_ = 0;
    std::optional<std::pair<SourceState, QString>> shown_;
};

}  // namespace tolvar::view
