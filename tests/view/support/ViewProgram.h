// tolvar-view run as a program by the tests: its trace read back line by
// line, its snapshot searched for the indicators' pictures.
//
// Pictures: found in the snapshot as Pictures.h finds them.
#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "Pictures.h"
#include "TestSupport.h"

// The program under test: TOLVAR_VIEW_PATH, defined by the test's target.
namespace tolvar::test {

using namespace std::chrono_literals;

struct Trace {
    int indicator, update, normal, warning, alarm;
    qint64 timeMs;
    int noData, unacknowledged;
    bool tone;
    qint64 seenMs;  // ViewRun::now() when the check read the line: after the program wrote it
    // With any of the four alarm limits set: the channels whose alarm on
    // each stands (else -1, the fields absent).
    int lolo = -1, lo = -1, hi = -1, hihi = -1;
};

// For ViewRun's `prepare`: a machine without a display, as a service sees
// it (no X, no Wayland, no platform named).
inline std::function<void(QProcess&)> WithoutADisplay() {
    return [](QProcess& p) {
        QProcessEnvironment env = p.processEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        p.setProcessEnvironment(env);
    };
}

// One run of the program; killed at the end of the check whatever happens.
class ViewRun {
public:
    // `prepare` may change the environment or set up the child before it starts.
    explicit ViewRun(const QStringList& args, const std::function<void(QProcess&)>& prepare = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TOLVAR_MUTE", "1");
        p_.setProcessEnvironment(env);
        if (prepare) prepare(p_);
        QObject::connect(&p_, &QProcess::readyReadStandardOutput, [this] { readTrace(); });
        clock_.start();
        p_.start(QStringLiteral(TOLVAR_VIEW_PATH), args);
        EXPECT_TRUE(p_.waitForStarted(10000));
    }
    ~ViewRun() {
        if (p_.state() != QProcess::NotRunning) {
            p_.kill();
            p_.waitForFinished(10000);
        }
    }
    void write(const QByteArray& bytes) {
        p_.write(bytes);
        p_.waitForBytesWritten(10000);
    }
    void closeInput() { p_.closeWriteChannel(); }
    // The check's own clock, in ms: a time taken before a write is earlier
    // than anything the program does with what was written.
    qint64 now() const { return clock_.elapsed(); }
    qint64 pid() const { return p_.processId(); }
    bool waitTrace(int n) { return WaitUntil([&] { return int(trace.size()) >= n; }, 20s); }
    // The exit status, or -1 when it did not end by itself in time.
    int waitExit() {
        if (!WaitUntil([&] { return p_.state() == QProcess::NotRunning; }, 30s)) return -1;
        readTrace();
        err += QString::fromUtf8(p_.readAllStandardError());
        return p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : -1;
    }
    QString stderrText() {
        err += QString::fromUtf8(p_.readAllStandardError());
        return err;
    }

    std::vector<Trace> trace;

private:
    void readTrace() {
        while (p_.canReadLine()) {
            const QJsonObject o = QJsonDocument::fromJson(p_.readLine()).object();
            const bool four = o.contains("hihi");
            EXPECT_EQ(o.size(), four ? 13 : 9)
                << "keys: indicator, update, normal, warning, alarm, no_data, unacknowledged, tone, time_ms"
                   " (and lolo, lo, hi, hihi with the four limits)";
            EXPECT_TRUE(o["tone"].isBool());
            trace.push_back({o["indicator"].toInt(-1), o["update"].toInt(-1), o["normal"].toInt(-1),
                             o["warning"].toInt(-1), o["alarm"].toInt(-1), qint64(o["time_ms"].toDouble(-1)),
                             o["no_data"].toInt(-1), o["unacknowledged"].toInt(-1), o["tone"].toBool(), now(),
                             o["lolo"].toInt(-1), o["lo"].toInt(-1), o["hi"].toInt(-1), o["hihi"].toInt(-1)});
        }
    }
    QProcess p_;
    QElapsedTimer clock_;
    QString err;
};

// Every line of a journal file, each a JSON object; fails the check on a
// line that is not one, or a last line without its end.
inline std::vector<QJsonObject> JournalRecords(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.isEmpty() || bytes.endsWith('\n')) << path.toStdString() << ": a half line: " << bytes.toStdString();
    std::vector<QJsonObject> lines;
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.isEmpty()) continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        EXPECT_TRUE(doc.isObject()) << line.toStdString() << ": " << error.errorString().toStdString();
        lines.push_back(doc.object());
    }
    return lines;
}

inline void ExpectCounts(const Trace& t, int indicator, int update, int normal, int warning, int alarm) {
    EXPECT_EQ(t.indicator, indicator);
    EXPECT_EQ(t.update, update);
    EXPECT_EQ(t.normal, normal);
    EXPECT_EQ(t.warning, warning);
    EXPECT_EQ(t.alarm, alarm);
}

// The snapshot at png holds one indicator whose bars are these (value, colour), in order.
inline void ExpectOnePicture(const QString& png, double fullScale, const std::vector<std::pair<double, QColor>>& bars) {
    const QImage image = QImage(png).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(image.isNull()) << png.toStdString();
    const auto pictures = FindPictures(image);
    ASSERT_EQ(pictures.size(), 1u);
    for (size_t i = 0; i < bars.size(); ++i) ExpectBar(image, pictures[0], int(i), bars[i].first, fullScale, bars[i].second);
}

}  // namespace tolvar::test
