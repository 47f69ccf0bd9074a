// What the tolvar-view benchmarks share: their settings, starting the views
// and mosquitto_sub, a publisher that sends as fast as the broker takes its
// messages (or at a set pace), the CPU time of a process and how the figures
// are printed.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <mosquitto.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <thread>
#include <vector>

#include "Servers.h"

namespace tolvar::test {

using BenchClock = std::chrono::steady_clock;

// A whole-number setting from the environment; `fallback` when unset or not above 0.
inline int envSetting(const char* name, int fallback) {
    const int v = qEnvironmentVariableIntValue(name);
    return v > 0 ? v : fallback;
}

// What every view bench is told: the program (the first argument, else the
// one built beside it), the seconds of each stretch and the messages a second
// of the paced one.
struct BenchRun {
    QString viewPath;
    int seconds = envSetting("TOLVAR_VIEW_BENCH_SECONDS", 10);
    int paced = envSetting("TOLVAR_VIEW_BENCH_PACED", 2000);

    BenchRun(int argc, char** argv, const char* builtView)
        : viewPath(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString::fromUtf8(builtView)) {}
};

// Starts the broker, saying why when it cannot.
inline bool startBroker(TestBroker& broker) {
    if (broker.start()) return true;
    std::fprintf(stderr, "cannot start mosquitto: %s\n", qPrintable(broker.log()));
    return false;
}

// mosquitto_sub on the topics, into /dev/null: the bare client the view is weighed against.
inline void startSubscriber(QProcess& sub, int port, const QStringList& topics) {
    sub.setStandardOutputFile(QProcess::nullDevice());
    QStringList args{"-h", "127.0.0.1", "-p", QString::number(port)};
    for (const QString& t : topics) args << "-t" << t;
    sub.start("mosquitto_sub", args);
}

// tolvar-view offscreen and mute; its standard output thrown away unless
// the bench reads it, its errors passed on unless the bench reads them.
enum class ViewOutput { None, Read, ReadErrors };
inline void startView(QProcess& view, const QString& path, const QStringList& args, ViewOutput output = ViewOutput::None) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TOLVAR_MUTE", "1");
    view.setProcessEnvironment(env);
    if (output != ViewOutput::Read) view.setStandardOutputFile(QProcess::nullDevice());
    if (output != ViewOutput::ReadErrors) view.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    view.start(path, args);
}

// Whether every process started, saying which did not.
inline bool allStarted(std::initializer_list<QProcess*> processes) {
    for (QProcess* p : processes)
        if (!p->waitForStarted(10000)) {
            std::fprintf(stderr, "cannot start %s\n", qPrintable(p->program()));
            return false;
        }
    return true;
}

// Stops the processes a bench started.
inline void stopAll(std::initializer_list<QProcess*> processes) {
    for (QProcess* p : processes) p->kill();
    for (QProcess* p : processes) p->waitForFinished(5000);
}

// The first figure of /proc/loadavg.
inline QByteArray loadAverage() {
    QFile f("/proc/loadavg");
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0) : QByteArray("?");
}

// CPU seconds (user + system) a process has used so far, all of its
// threads, those that ended included: the kernel's process CPU clock, to the
// nanosecond (/proc/PID/stat counts 10 ms ticks, which at a few thousand
// messages a second of a light subscriber is a tenth of its figure). From
// /proc/PID/stat where that clock cannot be had.
inline double cpuSeconds(qint64 pid) {
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid_t(pid), &clock) == 0 && clock_gettime(clock, &t) == 0)
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray s = f.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 of the line; the list starts at field 3.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// The CPU seconds processes have used since the meter was made.
class CpuMeter {
public:
    explicit CpuMeter(std::vector<qint64> pids) : pids_(std::move(pids)) {
        for (qint64 pid : pids_) from_.push_back(cpuSeconds(pid));
    }
    double used(std::size_t i) const { return cpuSeconds(pids_[i]) - from_[i]; }

private:
    std::vector<qint64> pids_;
    std::vector<double> from_;
};

// The targets a bench prints: each line's mark, and the bench's exit status,
// which is 1 when any was missed, so that `make bench` fails on it.
class Targets {
public:
    // "ok", or "OVER" for a target missed.
    const char* mark(bool met) {
        if (!met) ++missed_;
        return met ? "ok" : "OVER";
    }
    // The last line: how many were missed; the exit status.
    int status(const char* bench) const {
        if (missed_ == 0) std::printf(" %s: all targets met\n", bench);
        else std::printf(" %s: %d target%s missed (marked OVER)\n", bench, missed_, missed_ == 1 ? "" : "s");
        return missed_ == 0 ? 0 : 1;
    }

private:
    int missed_ = 0;
};

// One line of a bench's figures: the CPU per message of two programs and
// their ratio against its target.
inline void printCpuRatio(Targets& targets, const char* what, const char* a, double aUs, const char* b, double bUs,
                          double target) {
    std::printf("  %-20s %s %.2f us, %s %.2f us: %.2fx (target at most %gx) %s\n", what, a, aUs, b, bUs, aUs / bUs,
                target, targets.mark(aUs <= target * bUs));
}

// Calls send(now) from `began` for `seconds`, as fast as it returns
// (perSecond 0) or perSecond times a second.
template <typename Send>
void sendFor(BenchClock::time_point began, int seconds, int perSecond, Send send) {
    const auto end = began + std::chrono::seconds(seconds);
    const auto gap = perSecond > 0 ? std::chrono::nanoseconds(1000000000 / perSecond) : std::chrono::nanoseconds(0);
    auto next = began;
    for (auto now = began; now < end; now = BenchClock::now()) {
        if (perSecond > 0) {
            std::this_thread::sleep_until(next);
            next += gap;
        }
        send(now);
    }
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
