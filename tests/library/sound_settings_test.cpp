// The sound settings a user has: TOLVAR_SOUND_DEVICE names the ALSA device,
// TOLVAR_MUTE=1 silences the tones while the beeper keeps its cycle. A
// device that cannot play leaves the program running silently, with one
// line on standard error however many tones fail.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace tolvar {

namespace {

struct SoundCase {
    const char* name;
    const char* device;  // null: unset
    const char* mute;    // null: unset
    int stderrLines;
    const char* stderrMentions;  // text the line must contain
    const char* stdoutText;
};

const SoundCase kCases[] = {
    {"BadDeviceName", "no-such-device", nullptr, 1, "\"no-such-device\"", "tones on the named device\n"},
    {"MissingCard", "hw:29,0", nullptr, 1, "\"hw:29,0\"", "tones on the named device\n"},
    {"NullDevicePlaysSilently", "null", nullptr, 0, "", "tones on the named device\n"},
    {"MutedBeeperKeepsItsCycle", "no-such-device", "1", 0, "", "tones 3\n"},
    {"MuteZeroDoesNotMute", "no-such-device", "0", 1, "\"no-such-device\"", "tones on the named device\n"},
};

std::ostream& operator<<(std::ostream& out, const SoundCase& c) { return out << c.name; }

class SoundSettings : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundSettings, ChoosesTheOutputAndReportsFailureOnce) {
    const SoundCase& c = GetParam();
    QTemporaryDir runtime;  // keeps Qt's note about a missing runtime directory off standard error
    ASSERT_TRUE(runtime.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("TOLVAR_SOUND_DEVICE");
    env.remove("TOLVAR_MUTE");
    if (c.device) env.insert("TOLVAR_SOUND_DEVICE", c.device);
    if (c.mute) env.insert("TOLVAR_MUTE", c.mute);
    env.insert("XDG_RUNTIME_DIR", runtime.path());

    QProcess check;
    check.setProcessEnvironment(env);
    check.start(TOLVAR_SOUND_CHECK_PATH, {});
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(check.exitCode(), 0);
    EXPECT_EQ(check.readAllStandardOutput().toStdString(), c.stdoutText);

    const QString err = QString::fromUtf8(check.readAllStandardError());
    const QStringList lines = err.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), c.stderrLines) << err.toStdString();
    if (c.stderrLines) {
        EXPECT_TRUE(lines[0].startsWith("tolvar.sound: tones are silent: ")) << err.toStdString();
        EXPECT_TRUE(lines[0].contains(c.stderrMentions)) << err.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundSettings, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A device whose open never returns: ALSA's file plugin writing to a pipe
// that nobody reads. The beeper gives it up after 2 s, says so once, and
// the program carries on silently to its end.
TEST(SoundDevice, ADeviceWhoseOpenBlocksIsGivenUp) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath("tones.fifo");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString config = dir.filePath("asound.conf");
    QFile f(config);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("pcm.blocking {\n"
                           "  type file\n"
                           "  slave.pcm { type null }\n"
                           "  file \"%1\"\n"
                           "  format \"raw\"\n"
                           "}\n")
                .arg(fifo)
                .toUtf8());
    f.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("TOLVAR_MUTE");
    env.insert("TOLVAR_SOUND_DEVICE", "blocking");
    env.insert("ALSA_CONFIG_PATH", config);
    env.insert("XDG_RUNTIME_DIR", dir.path());
    QProcess check;
    check.setProcessEnvironment(env);
    check.start(TOLVAR_SOUND_CHECK_PATH, {});
    ASSERT_TRUE(check.waitForFinished(60000)) << "the beeper blocked on the device";
    EXPECT_EQ(check.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(check.exitCode(), 0);
    EXPECT_EQ(check.readAllStandardOutput().toStdString(), "tones on the named device\n");
    const QString err = QString::fromUtf8(check.readAllStandardError());
    const QStringList lines = err.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << err.toStdString();
    EXPECT_TRUE(lines[0].startsWith("tolvar.sound: tones are silent: cannot open sound device \"blocking\"")) << err.toStdString();
}

}  // namespace

}  // namespace tolvar
