// The command line: what it sets, and the one clear line a mistake in it
// gets.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "PanelFile.h"
#include "SourceRegistry.h"
#include "TestSupport.h"
#include "ViewOptions.h"

namespace {

using namespace tolvar::view;

TEST(CommandLine, SetsTheIndicatorAndTheView) {
    QString error;
    auto v = parseCommandLine({"--mode", "threshold", "--full-scale", "200", "--lower", "150.5", "--upper", "180",
                               "--group", "Feeders", "--units", "kW", "--normal-color", "#00FF80", "--stale", "0.5",
                               "--max-fps", "25", "--mute", "--trace", "--snapshot", "a.png", "--exit-after", "3", "--size", "1280x720", "-"},
                              &error);
    ASSERT_TRUE(v) << error.toStdString();
    ASSERT_EQ(v->indicators.size(), 1u);
    const IndicatorSettings& s = v->indicators[0];
    EXPECT_EQ(s.source, "-");
    EXPECT_EQ(s.mode, tolvar::Mode::Threshold);
    EXPECT_EQ(s.fullScale, 200);
    EXPECT_EQ(s.lower, 150.5);
    EXPECT_EQ(s.upper, 180);
    EXPECT_EQ(s.group, QStringLiteral("Feeders"));
    EXPECT_EQ(s.units, QStringLiteral("kW"));
    EXPECT_EQ(s.normalColor, QColor(0, 0xFF, 0x80));
    EXPECT_EQ(v->staleSeconds, 0.5);
    EXPECT_EQ(v->maxFps, 25);
    EXPECT_TRUE(v->mute);
    EXPECT_TRUE(v->trace);
    EXPECT_EQ(v->snapshot, "a.png");
    EXPECT_EQ(v->exitAfter, 3);
    EXPECT_EQ(v->screenSize, QSize(1280, 720));
}

// Whatever a kind of source declares reaches --help, the command line and a
// panel file alike: the SOURCE lines name every scheme, every key is an option
// and a panel-file key with the same effect.
TEST(SourceRegistry, EveryKindsSchemesAndKeysReachHelpCommandLineAndPanelFile) {
    const QString help = usageText();
    const auto keys = sourceKeys();
    ASSERT_FALSE(keys.empty());
    for (const SourceKind* kind : sourceKinds()) {
        for (const QString& want : kind->wantNames)
            EXPECT_TRUE(help.contains(want) || help.contains(want.chopped(1))) << want.toStdString();
        EXPECT_TRUE(kind->usage.startsWith(QString(9, u' '))) << kind->usage.toStdString();
        EXPECT_TRUE(kind->usage.endsWith(u'\n')) << kind->usage.toStdString();
    }
    // A value every key of today takes.
    auto valueFor = [](const SourceKey& k) { return k.name == QLatin1String("retained") ? QStringLiteral("current") : QStringLiteral("2"); };
    for (const SourceKey* k : keys) {
        SCOPED_TRACE(k->name.toStdString());
        EXPECT_TRUE(help.contains(QStringLiteral("--") + k->name));
        EXPECT_EQ(sourceKey(k->name), k);
        QString error;
        QStringList args{QStringLiteral("--") + k->name};
        if (!k->isFlag()) args << valueFor(*k);
        const auto fromLine = parseCommandLine(args << QStringLiteral("-"), &error);
        ASSERT_TRUE(fromLine) << error.toStdString();
        ViewOptions fromFile;
        const QByteArray panel = "[a]\nsource=-\n" + k->name.toUtf8() + "=" + (k->isFlag() ? "true" : valueFor(*k).toUtf8()) + "\n";
        ASSERT_TRUE(parsePanelFile(panel, QStringLiteral("p.ini"), IndicatorSettings{}, &fromFile, &error)) << error.toStdString();
        const SourceOptions& a = fromLine->indicators[0].sourceOptions;
        const SourceOptions& b = fromFile.indicators[0].sourceOptions;
        EXPECT_TRUE(a.channels == b.channels && a.cafile == b.cafile && a.intervalMs == b.intervalMs &&
                    a.passwordEnv == b.passwordEnv && a.passwordFile == b.passwordFile &&
                    a.retainedCurrent == b.retainedCurrent && a.settings == b.settings);
        EXPECT_FALSE(a.channels == SourceOptions{}.channels && a.cafile.isEmpty() && a.intervalMs == SourceOptions{}.intervalMs &&
                     a.passwordEnv.isEmpty() && a.passwordFile.isEmpty() && !a.retainedCurrent && a.settings.isEmpty())
            << "the key set nothing";
    }
}

TEST(CommandLine, AlarmSettings) {
    QString error;
    auto v = parseCommandLine({"--names", "a,b , c", "--deadband", "0.5", "--on-delay=2", "--off-delay", "1,3",
                               "--latching", "yes", "--suppressed", "2,5", "--sound-no-data=yes", "--journal", "j.jsonl",
                               "--signed", "yes", "-"},
                              &error);
    ASSERT_TRUE(v) << error.toStdString();
    const IndicatorSettings& s = v->indicators[0];
    EXPECT_EQ(s.names, (QStringList{"a", "b", "c"}));
    EXPECT_EQ(s.deadband.lower, 0.5) << "one value for both limits";
    EXPECT_EQ(s.deadband.upper, 0.5);
    EXPECT_EQ(s.onDelay.warning, 2);
    EXPECT_EQ(s.onDelay.alarm, 2);
    EXPECT_EQ(s.offDelay.warning, 1) << "the warning's, then the alarm's";
    EXPECT_EQ(s.offDelay.alarm, 3);
    EXPECT_TRUE(s.latching);
    EXPECT_EQ(s.suppressed, (std::vector<int>{2, 5}));
    EXPECT_TRUE(s.soundNoData);
    EXPECT_TRUE(s.signedLimits);
    EXPECT_EQ(v->journal, "j.jsonl");
    // Sizes in bytes or with a suffix of powers of 1024.
    for (const auto& [text, bytes] : {std::pair{"4096", 4096LL}, {"64k", 65536LL}, {"10M", 10485760LL}, {"1G", 1073741824LL}}) {
        v = parseCommandLine({"--journal-max-size", text, "--journal-keep", "7", "-"}, &error);
        ASSERT_TRUE(v) << error.toStdString();
        EXPECT_EQ(v->journalMaxBytes, bytes) << text;
        EXPECT_EQ(v->journalKeep, 7);
    }
    v = parseCommandLine({"-"}, &error);
    EXPECT_EQ(v->journalMaxBytes, 0) << "no limit unless asked";
    EXPECT_EQ(v->journalKeep, 5);
    EXPECT_EQ(v->indicators[0].deadband.upper, 0);
    EXPECT_EQ(v->indicators[0].onDelay.alarm, 0);
    EXPECT_EQ(v->indicators[0].offDelay.warning, 0);
    EXPECT_FALSE(v->indicators[0].latching);
    EXPECT_FALSE(v->indicators[0].soundNoData);
    EXPECT_FALSE(v->indicators[0].signedLimits) << "limits are magnitudes unless asked";
    for (const char* bad : {"--deadband=-1", "--on-delay=1,2,3", "--off-delay=1,x", "--latching=maybe",
                            "--signed=-1", "--suppressed=a", "--on-delay=86401"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseCommandLine({bad, "-"}, &error));
        EXPECT_TRUE(error.startsWith(QString::fromLatin1(bad).section('=', 0, 0) + ": bad ")) << error.toStdString();
    }
    EXPECT_TRUE(v->journal.isEmpty());
}

// The four alarm limits and the set-point, and deadbands and delays by
// name: per limit, per class, or the lower and upper limits'.
TEST(CommandLine, FourLimitsAndTheirOwnDeadbandsAndDelays) {
    QString error;
    auto v = parseCommandLine({"--lolo", "5", "--lo=10", "--hi", "160", "--hihi", "180", "--setpoint", "100",
                               "--deadband", "2", "--deadband", "hi=3,hihi=1.5,lower=4", "--on-delay", "1,2",
                               "--on-delay", "hihi=5", "--off-delay", "lolo=0.5,alarm=7", "-"},
                              &error);
    ASSERT_TRUE(v) << error.toStdString();
    const IndicatorSettings& s = v->indicators[0];
    EXPECT_EQ(s.alarmLimits.lolo, 5);
    EXPECT_EQ(s.alarmLimits.lo, 10);
    EXPECT_EQ(s.alarmLimits.hi, 160);
    EXPECT_EQ(s.alarmLimits.hihi, 180);
    EXPECT_EQ(s.alarmLimits.setpoint, 100);
    EXPECT_EQ(s.deadband.lower, 4) << "named, over the earlier one";
    EXPECT_EQ(s.deadband.upper, 2) << "kept";
    EXPECT_EQ(s.deadband.four, (PerFourLimits{std::nullopt, std::nullopt, 3, 1.5}));
    EXPECT_EQ(s.onDelay.warning, 1);
    EXPECT_EQ(s.onDelay.alarm, 2);
    EXPECT_EQ(s.onDelay.four, (PerFourLimits{std::nullopt, std::nullopt, std::nullopt, 5}));
    EXPECT_EQ(s.offDelay.alarm, 7);
    EXPECT_EQ(s.offDelay.four, (PerFourLimits{0.5, std::nullopt, std::nullopt, std::nullopt}));
    v = parseCommandLine({"-"}, &error);
    EXPECT_FALSE(v->indicators[0].alarmLimits.hi) << "none unless given";
    EXPECT_FALSE(v->indicators[0].alarmLimits.setpoint);
    for (const char* bad : {"--hi=x", "--deadband=high=2", "--deadband=warning=2", "--on-delay=lower=1",
                            "--on-delay=hihi=-1", "--deadband=hi=", "--off-delay=hi=86401"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseCommandLine({bad, "-"}, &error));
        const QString key = QString::fromLatin1(bad).section('=', 0, 0);
        EXPECT_TRUE(error.startsWith(key + ": ")) << error.toStdString();
    }
    EXPECT_FALSE(parseCommandLine({"--hi.2=5", "-"}, &error)) << "a channel's own: in a panel file only";
}

TEST(CommandLine, TheThemeAndStateMarks) {
    QString error;
    auto v = parseCommandLine({"-"}, &error);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->indicators[0].theme, tolvar::Theme::Classic);
    EXPECT_FALSE(v->indicators[0].stateMarks);
    v = parseCommandLine({"--theme", "isa101", "--state-marks=yes", "-"}, &error);
    ASSERT_TRUE(v) << error.toStdString();
    EXPECT_EQ(v->indicators[0].theme, tolvar::Theme::Isa101);
    EXPECT_TRUE(v->indicators[0].stateMarks);
    EXPECT_FALSE(parseCommandLine({"--theme=dark", "-"}, &error));
    EXPECT_EQ(error, "--theme: bad theme 'dark' (want classic or isa101)");
    EXPECT_FALSE(parseCommandLine({"--state-marks=1", "-"}, &error));
}

// The bars' order: the source's unless --sort says worst first; in a panel
// file per section, the command line's the default of every section.
TEST(CommandLine, TheBarsOrder) {
    QString error;
    auto v = parseCommandLine({"-"}, &error);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->indicators[0].sort, BarSort::Source);
    v = parseCommandLine({"--sort", "worst-first", "-"}, &error);
    ASSERT_TRUE(v) << error.toStdString();
    EXPECT_EQ(v->indicators[0].sort, BarSort::WorstFirst);
    v = parseCommandLine({"--sort=worst-first", "--sort=source", "-"}, &error);
    ASSERT_TRUE(v) << error.toStdString();
    EXPECT_EQ(v->indicators[0].sort, BarSort::Source) << "the last one given";
    EXPECT_FALSE(parseCommandLine({"--sort", "worst", "-"}, &error));
    EXPECT_EQ(error, "--sort: bad order 'worst' (want source or worst-first)");
}

TEST(CommandLine, ASourceAloneGetsFullScale100AndItsNameAsCaption) {
    QString error;
    auto v = parseCommandLine({"file:/tmp/x.csv"}, &error);
    ASSERT_TRUE(v) << error.toStdString();
    EXPECT_EQ(v->indicators[0].fullScale, 100);
    EXPECT_EQ(v->indicators[0].group, QStringLiteral("file:/tmp/x.csv"));
    EXPECT_EQ(v->indicators[0].mode, std::nullopt);
    EXPECT_EQ(v->staleSeconds, 5);
    EXPECT_EQ(v->maxFps, 10);
    EXPECT_EQ(v->language, std::nullopt) << "the locale's";
}

TEST(CommandLine, LanguageByName) {
    QString error;
    using tolvar::Language;
    for (const auto& [name, language] : {std::pair{"en", Language::English}, std::pair{"ru", Language::Russian}}) {
        auto v = parseCommandLine({"--language", name, "-"}, &error);
        ASSERT_TRUE(v) << error.toStdString();
        EXPECT_EQ(v->language, language) << name;
    }
}

// "--name=value" is "--name value"; a value given apart is taken whole,
// equals sign and dashes too.
TEST(CommandLine, AnOptionsValueMayFollowAnEqualsSign) {
    QString error;
    auto v = parseCommandLine({"--full-scale=200", "--mode=threshold", "--stale=0.5", "--snapshot=a=b.png",
                               "--exit-after=3", "--timeout=2.5", "--group", "--units=kW", "--units=V", "-"},
                              &error);
    ASSERT_TRUE(v) << error.toStdString();
    const IndicatorSettings& s = v->indicators[0];
    EXPECT_EQ(s.fullScale, 200);
    EXPECT_EQ(s.mode, tolvar::Mode::Threshold);
    EXPECT_EQ(s.group, QStringLiteral("--units=kW"));
    EXPECT_EQ(s.units, QStringLiteral("V"));
    EXPECT_EQ(v->staleSeconds, 0.5);
    EXPECT_EQ(v->snapshot, "a=b.png");
    EXPECT_EQ(v->exitAfter, 3);
    EXPECT_EQ(v->timeoutSeconds, 2.5);
}

TEST(CommandLine, RetainedMessagesAreCurrentOnlyWhenSaidSo) {
    QString error;
    auto v = parseCommandLine({"mqtt://h/t"}, &error);
    ASSERT_TRUE(v) << error.toStdString();
    EXPECT_FALSE(v->indicators[0].sourceOptions.retainedCurrent);
    v = parseCommandLine({"--retained", "current", "mqtt://h/t"}, &error);
    ASSERT_TRUE(v) << error.toStdString();
    EXPECT_TRUE(v->indicators[0].sourceOptions.retainedCurrent);
}

struct UsageCase {
    const char* name;
    QStringList args;
    QString error;
};

class UsageError : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageError, IsOneClearLine) {
    QString error;
    EXPECT_FALSE(parseCommandLine(GetParam().args, &error));
    EXPECT_EQ(error, GetParam().error);
}

const UsageCase kUsageCases[] = {
    {"NoSource", {"--mute"}, "no SOURCE or panel file given"},
    {"TwoSources", {"-", "file:x"}, "one SOURCE or panel file, not 2"},
    {"UnknownOption", {"--colour", "red", "-"}, "unknown option '--colour'"},
    {"MissingValue", {"-", "--full-scale"}, "--full-scale: missing value"},
    {"DecimalComma", {"--lower", "1,5", "-"}, "--lower: not a number: '1,5'"},
    {"NotFinite", {"--upper", "nan", "-"}, "--upper: not a number: 'nan'"},
    {"BadMode", {"--mode", "alarm", "-"}, "--mode: bad mode 'alarm' (want off, threshold or tolerance)"},
    {"BadColour", {"--normal-color", "lime", "-"}, "--normal-color: bad colour 'lime' (want #RRGGBB)"},
    {"ZeroStale", {"--stale", "0", "-"}, "--stale: bad time '0' (want seconds, more than 0)"},
    {"ZeroFps", {"--max-fps", "0", "-"}, "--max-fps: bad rate '0' (want 0.01 to 1000)"},
    {"FpsTooLowToPace", {"--max-fps", "1e-300", "-"}, "--max-fps: bad rate '1e-300' (want 0.01 to 1000)"},
    {"FpsTooHigh", {"--max-fps=1001", "-"}, "--max-fps: bad rate '1001' (want 0.01 to 1000)"},
    {"SizeWithoutHeight", {"--size", "1920", "-"}, "--size: bad size '1920' (want WxH, 1 to 16384 each)"},
    {"SizeZero", {"--size", "0x1080", "-"}, "--size: bad size '0x1080' (want WxH, 1 to 16384 each)"},
    {"SizeTooLarge", {"--size=16385x100", "-"}, "--size: bad size '16385x100' (want WxH, 1 to 16384 each)"},
    {"FlagWithValue", {"--trace=1", "-"}, "--trace: takes no value: '--trace=1'"},
    {"EmptyAttachedValue", {"--stale=", "-"}, "--stale: bad time '' (want seconds, more than 0)"},
    {"ZeroTimeout", {"--timeout", "0", "--exit-after", "1", "-"}, "--timeout: bad time '0' (want seconds, more than 0, at most 86400)"},
    {"TimeoutWithoutCount", {"--timeout", "5", "-"}, "--timeout needs --exit-after N (the redraw to wait for)"},
    {"ExitAfterZero", {"--exit-after", "0", "-"}, "--exit-after: bad count '0' (want 1 or more)"},
    {"BadLanguage", {"--language", "de", "-"}, "--language: bad language 'de' (want en or ru)"},
    {"SnapshotWithoutCount", {"--snapshot", "a.png", "-"}, "--snapshot needs --exit-after N (the redraw to take the picture after)"},
    {"MissingPanel", {"/nonexistent/panel.ini"}, "panel file '/nonexistent/panel.ini': No such file or directory"},
    {"BadRetained", {"--retained", "fresh", "mqtt://h/t"}, "--retained: bad value 'fresh' (want current or unknown)"},
    {"BadOnDelay", {"--on-delay", "soon", "-"}, "--on-delay: bad value 'soon' (want SECONDS or WARNING,ALARM seconds, 0 to 86400)"},
    {"OnDelayPastADay", {"--on-delay=86401", "-"}, "--on-delay: bad value '86401' (want SECONDS or WARNING,ALARM seconds, 0 to 86400)"},
    {"EmptyJournal", {"--journal=", "-"}, "--journal: no file named"},
    {"JournalSizeTooSmall", {"--journal-max-size", "1023", "-"},
     "--journal-max-size: bad size '1023' (want bytes, at least 1024, or with k, M or G)"},
    {"JournalSizeInWords", {"--journal-max-size", "10 MB", "-"},
     "--journal-max-size: bad size '10 MB' (want bytes, at least 1024, or with k, M or G)"},
    {"JournalKeepNone", {"--journal-keep", "0", "-"}, "--journal-keep: bad count '0' (want 1 to 1000)"},
    {"BackfillNotHttp", {"--history", "1h", "--backfill", "ftp://store", "--backfill-query", "q", "-"},
     "--backfill: 'ftp://store' is not an http:// or https:// URL"},
    {"BackfillWithALogin", {"--history", "1h", "--backfill", "http://ann:hunter2@store:9090", "--backfill-query", "q", "-"},
     "--backfill: a login in the URL is visible to every user of the machine; give a token with --backfill-token-env or "
     "--backfill-token-file"},
    {"BackfillWithALoginInTheQuery", {"--history", "1h", "--backfill", "http://store:8086/query?db=plant&u=ann&p=hunter2",
                                      "--backfill-query", "q", "-"},
     "--backfill: a login in the URL is visible to every user of the machine; give a token with --backfill-token-env or "
     "--backfill-token-file"},
    {"BackfillWithATokenInTheQuery", {"--history", "1h", "--backfill", "https://store/api?token=s3cret", "--backfill-query", "q", "-"},
     "--backfill: a login in the URL is visible to every user of the machine; give a token with --backfill-token-env or "
     "--backfill-token-file"},
    {"BackfillWithoutHistory", {"--backfill", "http://store:9090", "--backfill-query", "q", "-"},
     "--backfill needs --history DURATION (the window to fill)"},
    {"BackfillWithoutQuery", {"--history", "1h", "--backfill", "http://store:9090", "-"},
     "--backfill needs --backfill-query PROMQL (the series of the channels)"},
    {"EmptyBackfillLabel", {"--backfill-label=", "-"}, "--backfill-label: no value given"},
};
INSTANTIATE_TEST_SUITE_P(Arguments, UsageError, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
