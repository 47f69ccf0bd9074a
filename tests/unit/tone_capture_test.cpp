// A real tone through ALSA: the default device is pointed at ALSA's file
// plugin by a configuration of this test's own, an alarm redraw wakes the
// beeper, and sox measures what was written.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>

#include "TestSupport.h"

namespace tolvar {

namespace {

using namespace test;

using namespace std::chrono_literals;

// Writes an ALSA configuration whose default device writes a WAV file and
// throws the sound away.
QString WriteConfig(const QString& dir, const QString& name, const QString& wav) {
    const QString path = dir + "/" + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(QStringLiteral("pcm.!default {\n"
                           "  type file\n"
                           "  slave.pcm { type null }\n"
                           "  file \"%1\"\n"
                           "  format \"wav\"\n"
                           "}\n")
                .arg(wav)
                .toUtf8());
    return path;
}

// Whether this machine's ALSA has the file plugin: aplay, under the same
// kind of configuration, must leave a file behind.
bool FilePluginWorks(const QString& dir) {
    const QString aplay = QStandardPaths::findExecutable("aplay");
    if (aplay.isEmpty()) return false;
    const QString wav = dir + "/probe.wav";
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ALSA_CONFIG_PATH", WriteConfig(dir, "probe.conf", wav));
    p.setProcessEnvironment(env);
    p.start(aplay, {"-q", "-t", "raw", "-f", "S16_LE", "-r", "48000", "-c", "1"});
    if (!p.waitForStarted(5000)) return false;
    p.write(QByteArray(4800, '\0'));
    p.closeWriteChannel();
    p.waitForFinished(10000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && QFileInfo(wav).size() > 44;
}

double StatField(const QString& stat, const char* label) {
    const QRegularExpression re(QString::fromLatin1(label) + R"(:\s*(-?[0-9.]+))");
    const auto m = re.match(stat);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

TEST(ToneCapture, AnAlarmSoundsAbout440HzForAbout100ms) {
    const QString sox = QStandardPaths::findExecutable("sox");
    if (sox.isEmpty()) GTEST_SKIP() << "sox is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    if (!FilePluginWorks(dir.path())) GTEST_SKIP() << "ALSA's file plugin (or aplay to probe it) is unavailable";

    const QString wav = dir.path() + "/tone.wav";
    const QString config = WriteConfig(dir.path(), "asoundrc", wav);
    ASSERT_FALSE(config.isEmpty());
    setenv("ALSA_CONFIG_PATH", config.toLocal8Bit().constData(), 1);
    unsetenv("TOLVAR_MUTE");
    unsetenv("TOLVAR_SOUND_DEVICE");
    SetToneOutput(nullptr);  // chosen from the environment again: ALSA's default device

    {
        PanelIndicator host;
        host.t->SetFullScale(200);
        host.t->SetLowerLimit(170);
        host.t->SetUpperLimit(190);
        host.PickMode(2);
        host.Show({100, 195});
        // The file is complete once the beeper has closed the device.
        ASSERT_TRUE(WaitUntil([&] { return QFileInfo(wav).size() > 44; }, 10s)) << "no tone reached ALSA";
        TAsynchBeep* beeper = host.probe.Beeper();
        ASSERT_TRUE(WaitUntil([&] { return beeper->Parked(); }, 10s)) << "the tone cycle did not end";
    }

    QProcess p;
    p.start(sox, {wav, "-n", "stat"});
    ASSERT_TRUE(p.waitForFinished(10000));
    const QString stat = QString::fromUtf8(p.readAllStandardError() + p.readAllStandardOutput());
    ASSERT_EQ(p.exitCode(), 0) << stat.toStdString();
    const double length = StatField(stat, "Length \\(seconds\\)");
    const double frequency = StatField(stat, "Rough\\s+frequency");
    EXPECT_NEAR(length, 0.100, 0.005) << stat.toStdString();
    EXPECT_NEAR(frequency, 440, 10) << stat.toStdString();
}

}  // namespace

}  // namespace tolvar
