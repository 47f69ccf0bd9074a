// Real servers for the network sources' tests: a Mosquitto broker and a
// pymodbus server, each started here on a free 127.0.0.1 port with a
// configuration of its own, and stopped here (also if the test program dies).
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct mosquitto;

namespace tolvar::test {

// A port nobody listens on now (the kernel's choice for a bound socket).
int freePort();

// Waits, running the event loop, until pred() holds or ms pass.
template <typename Pred>
bool waitUntil(Pred pred, int ms);

// A CA, a broker certificate it signed (for 127.0.0.1 and localhost), and a
// second CA that signed nothing of ours; made once per program with openssl.
// The CA also signed two bad broker certificates for the same key: one that
// expired yesterday, and one for another host (elsewhere.invalid).
struct TestCertificates {
    QString caFile, otherCaFile, certFile, keyFile, expiredCertFile, elsewhereCertFile;
    static const TestCertificates& get();
};

struct BrokerConfig {
    bool passwords = false;  // user "reader", password kPassword; nobody else
    bool tls = false;
    QByteArray extra;  // more lines for mosquitto.conf
    QString certFile;  // with tls: the broker's certificate, if not the good one
};

// The port of a test server that runs as a process of its own: one
// freePort() gave out, and another when a different server took it before
// this one could listen (checks run side by side), unless clients already
// know it.
class ServerPort {
public:
    int number() const { return number_; }
    // After a start that listened (true) or could not: whether to start
    // again, on a new port.
    bool retry(bool listened);

private:
    static constexpr int kTries = 5;
    int number_ = freePort();
    bool known_ = false;  // listened on once: clients know it
    int tries_ = 1;
};

class TestBroker {
public:
    using Config = BrokerConfig;
    static constexpr const char* kUser = "reader";
    static constexpr const char* kPassword = "s3cret-for-tests";

    explicit TestBroker(Config config = {});
    ~TestBroker();
    bool start();  // on the same port every time, so that clients can come back
    void stop();
    // Stops the broker's process (SIGSTOP) or lets it go on: a broker that
    // holds its connections open and answers nothing.
    void pause(bool paused);
    int port() const { return port_.number(); }
    QString log() const;
    // Ends the broker as a crash would (SIGKILL): no goodbye to its clients
    // beyond what the kernel says for a closed socket.
    void kill();
    qint64 pid() const;

private:
    Config config_;
    QTemporaryDir dir_;
    ServerPort port_;
    std::unique_ptr<QProcess> proc_;
};

// Two Mosquitto brokers bridged to each other: the first bridges every
// topic both ways with the second, so what is published on either is
// delivered on both.
struct BridgedBrokers {
    TestBroker second;
    std::optional<TestBroker> first;  // made by start(), once the second's port is known
    bool start();
    QString log() const { return (first ? first->log() : QString()) + second.log(); }
};

// A cluster of NATS servers (Debian's nats-server) with JetStream and an
// MQTT listener each, routed to one another: what is published on one node
// is delivered on every other. Each node on free 127.0.0.1 ports of its own,
// in a folder of its own; start() returns once every node takes a QoS 1
// message through MQTT (which needs JetStream's leader to be chosen).
class TestNatsCluster {
public:
    explicit TestNatsCluster(int nodes = 3);
    ~TestNatsCluster();
    bool start();
    int mqttPort(int node) const;
    void kill(int node);  // SIGKILL
    qint64 pid(int node) const;
    QString log() const;
    // Whether the node (from 0) leads one of JetStream's groups now, its
    // meta group or a stream's (the MQTT layer keeps its sessions, messages
    // and retained messages in streams), as the monitoring port says.
    bool leadsJetStream(int node) const;

private:
    struct Node;
    bool startOnce();
    void stop();
    QTemporaryDir dir_;
    std::vector<std::unique_ptr<Node>> nodes_;
};

// Whether the process pid holds a TCP connection to 127.0.0.1:port.
bool connectedTo(qint64 pid, int port);

// Publishes through libmosquitto and waits for the broker's acknowledgement.
class TestPublisher {
public:
    TestPublisher(int port, bool tls = false);
    ~TestPublisher();
    bool publish(const QString& topic, const QByteArray& payload, bool retain = false);
    // Many messages at once: all sent, then waited for until the broker has
    // acknowledged the last (it takes them in order).
    bool publishAll(const QList<std::pair<QString, QByteArray>>& messages);
    // At QoS 0, not waited for: a stream that goes on while brokers come and
    // go (a cluster choosing its JetStream leader anew holds QoS 1 back).
    bool send(const QString& topic, const QByteArray& payload);

private:
    mosquitto* mosq_ = nullptr;
    bool connected_ = false;
    int acked_ = -1;
};

class TestModbusServer {
public:
    // registersJson: {"unit": 1, "holding": [...], "input": [...]}
    explicit TestModbusServer(const QByteArray& registersJson);
    ~TestModbusServer();
    bool start();
    void stop();
    int port() const { return port_.number(); }

private:
    QTemporaryDir dir_;
    ServerPort port_;
    std::unique_ptr<QProcess> proc_;
};

// A Modbus TCP server that answers as the test's script says, to show how a
// client takes answers that are wrong, cut short or slow: a QTcpServer on a
// free 127.0.0.1 port, run by the test's own event loop.
class ScriptedModbusServer {
public:
    // Gets each request frame (header and PDU) and gives the bytes to send
    // back: nothing for no answer.
    using Script = std::function<QByteArray(const QByteArray& request)>;
    explicit ScriptedModbusServer(Script script, int answerDelayMs = 0);
    ~ScriptedModbusServer();
    int port() const;
    int connections() const { return connections_; }
    int requests() const { return requests_; }
    // The most requests that were in at one time with their answers not yet sent.
    int mostWaiting() const { return mostWaiting_; }

    // The answer to `request` carrying `pdu`; the header's fields as the
    // request has them unless given.
    static QByteArray answer(const QByteArray& request, const QByteArray& pdu, int unit = -1, int protocol = 0);
    // A read answer with the registers a read request asks for, each holding its own number.
    static QByteArray registersAnswer(const QByteArray& request, int function = -1);

private:
    struct State;
    std::unique_ptr<State> d_;
    int connections_ = 0;
    int requests_ = 0;
    int waiting_ = 0;
    int mostWaiting_ = 0;
};

// A port on 127.0.0.1 whose connects hang: a listener with a backlog of
// none, filled by a connection that nobody accepts.
class HangingPort {
public:
    HangingPort();
    ~HangingPort();
    int port() const { return port_; }

private:
    int listener_ = -1;
    int filler_[2] = {-1, -1};
    int port_ = 0;
};

}  // namespace tolvar::test

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

template <typename Pred>
bool tolvar::test::waitUntil(Pred pred, int ms) {
    QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}
