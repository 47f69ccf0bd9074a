// The panels and scripts of examples/panels, as the docs have a newcomer run
// them: every panel file reads, and every script writes lines the view takes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cctype>

#include "LineParser.h"
#include "TestSupport.h"
#include "ViewOptions.h"

namespace {

using namespace tolvar::view;
using namespace std::chrono_literals;
using tolvar::test::WaitUntil;

const QDir kPanels(QStringLiteral(TOLVAR_EXAMPLES_DIR) + "/panels");

// Checks that a line holds `count` numbers from `lowest` to `highest`.
void ExpectLine(const QByteArray& line, int count, double lowest, double highest) {
    const ParsedLine p = parseLine(line);
    ASSERT_EQ(p.kind, ParsedLine::Values) << p.error.toStdString();
    ASSERT_EQ(p.values.size(), count) << line.toStdString();
    for (double v : p.values) {
        EXPECT_GE(v, lowest) << line.toStdString();
        EXPECT_LE(v, highest) << line.toStdString();
    }
}

TEST(ExamplePanels, EveryPanelFileReadsAndNamesSourcesTheViewKnows) {
    const QStringList panels = kPanels.entryList({"*.ini"});
    ASSERT_GE(panels.size(), 2);
    for (const QString& name : panels) {
        SCOPED_TRACE(name.toStdString());
        QString error;
        const auto view = parseCommandLine({kPanels.filePath(name)}, &error);
        ASSERT_TRUE(view) << error.toStdString();
        for (const IndicatorSettings& s : view->indicators) {
            EXPECT_TRUE(makeSource(s.source, s.sourceOptions, &error)) << error.toStdString();
            EXPECT_TRUE(s.mode.has_value()) << s.title.toStdString();
        }
    }
}

// A script of the examples, stopped at the end of the check whatever happens.
class Script {
public:
    explicit Script(const QString& name, const QStringList& args = {}) {
        p_.setProgram(kPanels.filePath(name));
        p_.setArguments(args);
        p_.start();
        EXPECT_TRUE(p_.waitForStarted(10000)) << name.toStdString();
    }
    ~Script() {
        p_.kill();
        p_.waitForFinished(10000);
    }
    QByteArray firstLine() {
        WaitUntil([&] { return p_.canReadLine(); }, 20s);
        return p_.readLine().trimmed();
    }

private:
    QProcess p_;
};

// One value for each CPU /proc/stat lists: every CPU of the machine, also
// those this process may not run on (a container's or taskset's mask, which
// the count of threads Qt would use follows).
TEST(ExampleScripts, CpuLoadGivesAPercentagePerCpu) {
    QFile stat(QStringLiteral("/proc/stat"));
    ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
    int cpus = 0;
    for (const QByteArray& line : stat.readAll().split('\n'))  // a /proc file has no size to read up to
        if (line.startsWith("cpu") && line.size() > 3 && std::isdigit(static_cast<unsigned char>(line[3]))) ++cpus;
    Script script("cpu-load.sh");
    ExpectLine(script.firstLine(), cpus, 0, 100);
}

TEST(ExampleScripts, PlantAppendsToItsThreeFiles) {
    QTemporaryDir dir;
    Script script("plant.sh", {dir.path()});
    struct File {
        const char* name;
        int count;
        double lowest, highest;
    };
    for (const File& f : {File{"boilers.csv", 12, 100, 245}, File{"pumps.csv", 8, 0.5, 9.5},
                          File{"feeders.csv", 16, 40, 199}}) {
        SCOPED_TRACE(f.name);
        QFile file(dir.filePath(f.name));
        ASSERT_TRUE(WaitUntil([&] { return file.size() > 0; }, 20s));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ExpectLine(file.readLine().trimmed(), f.count, f.lowest, f.highest);
    }
}

}  // namespace
