// Readings from an OPC UA server through the bridge: a small Node.js program
// (bridge/bridge.js, on node-opcua) that talks JSON lines on its standard
// input and output, one for each server however many sections read it (see
// OpcUaConnection.h). The bridge subscribes to each source's nodes and passes
// every change on with its status; it never writes to the server. One bridge
// is one connection: when it ends (the server went away, refused us, or the
// bridge itself failed) every channel of every source on it is no data at
// once and a new bridge is started after the backoff.
#pragma once

#include "Backoff.h"
#include "OpcUaConnection.h"
#include "Source.h"
#include "SourceFactory.h"

#include <QByteArray>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

namespace tolvar::view {

struct OpcUaConfig {
    enum class Security { SignAndEncrypt, Sign, None };
    QString locator;   // as the user wrote it
    QString endpoint;  // opc.tcp://host:port[/path], without the user and the query
    QString host;
    int port = 4840;
    QStringList nodes;  // nodes=: NodeIds in bar order
    QString browse;     // browse=: the node whose Variable children are the bars
    Security security = Security::SignAndEncrypt;
    QString user;
    std::optional<QByteArray> password;
    QString passwordEnv;  // kept out of the bridge's environment
    int samplingMs = 1000;    // how often the server samples each node
    int publishingMs = 100;   // how often it sends what changed: the redraw period
    QString trustDir;    // the server certificates trusted
    QString configDir;   // the client's own certificate (pki/) and the refused ones (rejected/)
    QString node;        // the Node.js program; empty: `node` on PATH
    QString bridge;      // bridge.js; empty: the one installed with the program, else the source tree's
};

// The source's name in the status line, the journal and the messages: the
// locator as written, but a nodes= list longer than a line cut to its first
// nodes and their count ("nodes=ns=1;s=A,ns=1;s=B,... (1000 nodes)").
QString opcUaSourceName(const QString& locator);

// The folder of the client's certificate and of the trust folder by default:
// tolvar/opcua under the user's configuration folder.
QString opcUaConfigDir();

// opc.tcp://[user@]host[:port][/path]?nodes=ID,ID,...|browse=ID[&interval=MS][&security=none|sign|encrypt]
// A NodeId is in the standard string form (ns=2;s=Tank 1, i=2258, ...), with
// %2C for a comma inside one. An interval in the URL wins over the command
// line's; trust-dir comes from the options. Reads the password.
std::optional<OpcUaConfig> parseOpcUaLocator(const QString& locator, const SourceOptions& options, QString* error);

std::unique_ptr<Source> makeOpcUaSource(const QString& locator, const SourceOptions& options, QString* error);

class OpcUaSource : public Source, private OpcUaConnection::Client {
    Q_OBJECT
public:
    explicit OpcUaSource(OpcUaConfig config, QObject* parent = nullptr);
    ~OpcUaSource() override;
    void start() override;
    QString name() const override;
    // The process id of the bridge this source reads through while one runs,
    // else 0 (for the checks).
    qint64 bridgePid() const;

private:
    void bridgeWaiting(const QString& why) override;
    void bridgeDown(const QString& why, int retryMs, bool speaks) override;
    void bridgeItems(const QJsonObject& message) override;
    void bridgeChanges(const OpcUaChanges& changes) override;
    void bridgeAlive() override;
    // The subscription stands at `now`: every value heard is current.
    void restamp(qint64 now);
    void checkKeepAlives();
    void bridgeRefused(const QString& why) override;
    void bridgeSaidOddly(const QString& line) override;
    void allNoData(const QString& why);
    // Channel i's value, quality and reason, heard at the time stamped.
    void set(qsizetype i, double value, Quality quality, const QString& reason);
    void setState(SourceState s, const QString& why, bool speaks = true);

    OpcUaConfig config_;
    QString name_;
    std::shared_ptr<OpcUaConnection> connection_;
    bool started_ = false;
    // A subscription the server refused is asked for again after a backoff of its own.
    Backoff backoff_;
    QTimer retryTimer_;
    // When the subscription was last heard of (a change or a keep-alive), and
    // the watch on it: -1 while none stands.
    qint64 lastAlive_ = -1;
    QTimer keepAliveWatch_;
    QVector<double> values_;
    QVector<qint64> stamps_;
    QVector<Quality> qualities_;
    SpreadKeeper spreads_;  // of the changes one message carries
    QStringList reasons_;
    QStringList names_;
    QString units_;
    std::optional<std::pair<double, double>> range_;  // of the nodes' EURange
    std::optional<std::pair<SourceState, QString>> shown_;
};

}  // namespace tolvar::view
