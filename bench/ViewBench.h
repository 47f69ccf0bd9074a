// What the tolvar-view benchmarks share: a publisher that sends as fast as
// the broker takes its messages, and the CPU time of a process.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <mosquitto.h>
#include <unistd.h>

#include <QByteArrayView>

namespace tolvar::test {

// CPU seconds (user + system) a process has used so far.
inline double cpuSeconds(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray s = f.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 of the line; the list starts at field 3.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Publishes at QoS 0 from the calling thread, as fast as the socket takes the messages.
class LoopPublisher {
public:
    explicit LoopPublisher(int port) {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(nullptr, true, nullptr);
        ok_ = mosquitto_connect(mosq_, "127.0.0.1", port, 60) == MOSQ_ERR_SUCCESS;
    }
    ~LoopPublisher() {
        mosquitto_disconnect(mosq_);
        mosquitto_destroy(mosq_);
    }
    LoopPublisher(const LoopPublisher&) = delete;
    LoopPublisher& operator=(const LoopPublisher&) = delete;
    bool ok() const { return ok_; }
    void send(const char* topic, QByteArrayView payload) {
        mosquitto_publish(mosq_, nullptr, topic, int(payload.size()), payload.data(), 0, false);
        while (mosquitto_want_write(mosq_))
            if (mosquitto_loop(mosq_, 100, 1) != MOSQ_ERR_SUCCESS) break;
        if (++sent_ % 1024 == 0) mosquitto_loop(mosq_, 0, 1);  // keep-alive answers
    }
    long sent() const { return sent_; }

private:
    mosquitto* mosq_;
    bool ok_ = false;
    long sent_ = 0;
};

}  // namespace tolvar::test
