// Panel files: their INI rules, what they set, and the one clear line, with
// the line number, that a mistake in them gets.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "PanelFile.h"
#include "TestSupport.h"
#include "ViewOptions.h"

namespace {

using namespace tolvar::view;

// Runs panel file texts through parseCommandLine and checks the settings or the error line that
// come out. A test hands read() the text and any extra options; it gets back the settings, or
// nothing and a message in error, which the test then compares. The parameterised suites below
// build on this fixture and take their cases from tables: text kept literally, mistakes with their
// messages, and topics assigned to indicators by split=. gtest makes a new fixture for each test,
// so each has its own folder, but a second read() in one test replaces the first file.
class PanelFile : public ::testing::Test {
protected:
    // Parses a command line made of the extra options followed by the file's path. extra is taken
    // by value, so appending the path changes only this call's copy. An empty result means the
    // parser refused, and error then says why.
    std::optional<ViewOptions> read(const QByteArray& text, QStringList extra = {}) {
        QFile f(path);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // cannot stand in a function that returns one. WriteOnly empties the file first, so a
        // shorter second text leaves nothing of the first behind.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        // QFile buffers its writes, so the file has to be closed before the parser, which gets
        // only the path, reads it.
        f.close();
        return parseCommandLine(extra << path, &error);
    }
    // Must stay declared above path, whose initialiser uses it: members are built in the order of
    // their declaration. The folder is removed together with the fixture.
    QTemporaryDir dir;
    QString path = dir.filePath("panel.ini");
    QString error;
};

// The names are in neither alphabetical nor reverse order, so a reader that sorted its sections
// would fail here. Zeta overrides both options given on the command line, while the second section
// sets neither and so must show 200 and threshold.
TEST_F(PanelFile, SectionsInTheFilesOrderWithCommandLineDefaults) {
    auto v = read(
        "columns=2\n"
        "title=Plant\n"
        "[Zeta]\nsource=file:zeta.csv\nfull-scale=100\nmode=tolerance\n"
        "[Альфа]\nsource=-\ngroup=\"Feeders 1, 2\"\nunits=kW\nchannels=a, b,c\n"
        "[Mid]\nsource=file:/abs/mid.csv\nnormal-color=#112233\n",
        {"--full-scale", "200", "--mode", "threshold"});
    ASSERT_TRUE(v) << error.toStdString();
    EXPECT_EQ(v->columns, 2);
    EXPECT_EQ(v->title, "Plant");
    ASSERT_EQ(v->indicators.size(), 3u);
    const auto& z = v->indicators[0];
    const auto& a = v->indicators[1];
    const auto& m = v->indicators[2];
    EXPECT_EQ(z.title, "Zeta");
    EXPECT_EQ(z.group, QStringLiteral("Zeta"));  // the section's name unless group= says otherwise
    EXPECT_EQ(z.fullScale, 100);
    EXPECT_EQ(z.mode, tolvar::Mode::Tolerance);
    // The base directory is the panel file's folder, not the directory the tests happen to run in.
    EXPECT_EQ(z.sourceOptions.baseDir, dir.path());
    EXPECT_EQ(a.title, QStringLiteral("Альфа"));
    // The outer quotes go and the comma stays, since a group is one text. channels= is a list
    // instead: "a, b,c" is split at its commas and loses the blanks around each name.
    EXPECT_EQ(a.group, QStringLiteral("Feeders 1, 2"));
    EXPECT_EQ(a.fullScale, 200);
    EXPECT_EQ(a.mode, tolvar::Mode::Threshold);
    EXPECT_EQ(a.sourceOptions.channels, (QStringList{"a", "b", "c"}));
    EXPECT_EQ(m.title, "Mid");
    EXPECT_EQ(m.normalColor, QColor(0x11, 0x22, 0x33));
}

// The order of precedence is the section's own sort=, then --sort, then the source's order. The
// third section asks for source against a worst-first default, which shows that a section can also
// turn the option back. The second read has no --sort, so its section B falls through to the last
// step.
TEST_F(PanelFile, TheBarsOrderPerSectionWithTheCommandLinesAsDefault) {
    auto v = read("[Sorted]\nsource=-\n[Default]\nsource=file:d\n[Source]\nsource=file:s\nsort=source\n",
                  {"--sort", "worst-first"});
    ASSERT_TRUE(v) << error.toStdString();
    ASSERT_EQ(v->indicators.size(), 3u);
    EXPECT_EQ(v->indicators[0].sort, BarSort::WorstFirst);
    EXPECT_EQ(v->indicators[1].sort, BarSort::WorstFirst);
    EXPECT_EQ(v->indicators[2].sort, BarSort::Source);
    v = read("[A]\nsource=-\nsort=worst-first\n[B]\nsource=file:b\n");
    ASSERT_TRUE(v) << error.toStdString();
    EXPECT_EQ(v->indicators[0].sort, BarSort::WorstFirst);
    EXPECT_EQ(v->indicators[1].sort, BarSort::Source);
}

// Alarm settings: the journal at the top, taken from the panel's folder;
// names, a channel's own limits, deadband and on-delay per section.
TEST_F(PanelFile, AlarmSettingsPerSectionAndTheJournalAtTheTop) {
    auto v = read(
        "journal=alarms.jsonl\n"
        "[Tanks]\nsource=-\nlower=50\nupper=80\nnames=north, south,,east\nlower.2=10\nupper.0=90\ndeadband=2.5,4\non-delay=3\nsigned=yes\n"
        "hi=60\nhihi=70\nsetpoint=55\nhi.3=65\nlolo.1=5\nsetpoint.1=40\n"
        "[Rest]\nsource=file:r.csv\ntheme=classic\n",
        {"--deadband", "1", "--theme", "isa101"});
    ASSERT_TRUE(v) << error.toStdString();
    EXPECT_EQ(v->journal, dir.filePath("alarms.jsonl"));
    const auto& t = v->indicators[0];
    // An empty entry keeps its place. If it were dropped, east would move from channel 3 to
    // channel 2.
    EXPECT_EQ(t.names, (QStringList{"north", "south", "", "east"}));
    // Only channels with a limit of their own get an entry, here 2 from lower.2 and 0 from
    // upper.0. The side that was not given stays unset, as channel 2's upper does, instead of
    // taking a copy of the section's 80.
    ASSERT_EQ(t.channelLimits.size(), 2u);
    EXPECT_EQ(t.channelLimits.at(2).first, 10);
    EXPECT_EQ(t.channelLimits.at(2).second, std::nullopt);
    EXPECT_EQ(t.channelLimits.at(0).second, 90);
    // Two numbers are lower and upper in that order. on-delay=3 is a single number and sets the
    // warning and the alarm delay alike.
    EXPECT_EQ(t.deadband.lower, 2.5);
    EXPECT_EQ(t.deadband.upper, 4);
    EXPECT_EQ(t.onDelay.warning, 3);
    EXPECT_EQ(t.onDelay.alarm, 3);
    EXPECT_TRUE(t.signedLimits);
    EXPECT_FALSE(v->indicators[1].signedLimits);
    EXPECT_EQ(t.alarmLimits.hi, 60);
    EXPECT_EQ(t.alarmLimits.hihi, 70);
    EXPECT_EQ(t.alarmLimits.setpoint, 55);
    // Entries are per channel, not per line: lolo.1 and setpoint.1 land together in channel 1's
    // entry, and hi.3 makes the second.
    ASSERT_EQ(t.channelAlarmLimits.size(), 2u);
    EXPECT_EQ(t.channelAlarmLimits.at(3).hi, 65);
    EXPECT_FALSE(t.channelAlarmLimits.at(3).hihi) << "the section's, filled in by the alarms";
    EXPECT_EQ(t.channelAlarmLimits.at(1).lolo, 5);
    EXPECT_EQ(t.channelAlarmLimits.at(1).setpoint, 40);
    EXPECT_FALSE(v->indicators[1].alarmLimits.hi);
    EXPECT_EQ(t.theme, tolvar::Theme::Isa101) << "the command line's default";
    EXPECT_EQ(v->indicators[1].theme, tolvar::Theme::Classic) << "the section's own";
    EXPECT_EQ(v->indicators[1].deadband.upper, 1) << "the command line's default";
    EXPECT_EQ(v->indicators[1].onDelay.alarm, 0);
    EXPECT_TRUE(v->indicators[1].channelLimits.empty());

    // The command line's journal wins.
    v = read("journal=alarms.jsonl\n[A]\nsource=-\n", {"--journal", "/tmp/other.jsonl"});
    ASSERT_TRUE(v) << error.toStdString();
    EXPECT_EQ(v->journal, "/tmp/other.jsonl");
}

// Both spellings, "-" and "stdin:", count as the same input, and the count runs over the sections
// together. As no single line is at fault, the message carries neither the file's name nor a line
// number.
TEST_F(PanelFile, StandardInputFeedsOneIndicatorOnly) {
    EXPECT_FALSE(read("[A]\nsource=-\n[B]\nsource=stdin:\n"));
    EXPECT_EQ(error, "standard input can feed one indicator only, not 2");
}

// Text is taken as written: none of the escapes, lists, types or special
// section names of other INI dialects.
struct LiteralCase {
    // Becomes the end of the test's name, so it must be unique within its table and made of
    // letters, digits and underscores, as gtest requires.
    const char* name;
    QByteArray lines;  // of one section, after its source= line
    QString title, source, group, units;
};

// Adds only the parameter interface, because PanelFile already brings in ::testing::Test;
// TestWithParam would bring in a second copy of that base.
class LiteralText : public PanelFile, public ::testing::WithParamInterface<LiteralCase> {};

// The case's lines are the whole file, so each case has to bring its own [section] header and
// source= line. Without them the read would be refused and nothing compared.
TEST_P(LiteralText, IsReadAsWritten) {
    const LiteralCase& c = GetParam();
    auto v = read(c.lines);
    ASSERT_TRUE(v) << error.toStdString();
    ASSERT_EQ(v->indicators.size(), 1u);
    const IndicatorSettings& s = v->indicators[0];
    EXPECT_EQ(s.title, c.title);
    EXPECT_EQ(s.source, c.source);
    EXPECT_EQ(s.group, c.group);
    // Units that were never set compare equal to units set to nothing, so "" in the table covers
    // both.
    EXPECT_EQ(s.units.value_or(QString()), c.units);
}

// A doubled backslash here is a single one in the file, so the parser sees a backslash and a t,
// not a tab. Quotes count only when they enclose the whole value: " kW " keeps its blanks, while
// 5" pipe keeps its quote. group="" is a value too, and replaces the section's name with an empty
// group. A key ends at the first '=', so the later ones in the modbus URL belong to the value.
const LiteralCase kLiteralCases[] = {
    {"GeneralIsAnOrdinaryName", "[General]\nsource=-\n", "General", "-", "General", ""},
    {"SlashInAName", "[a/b]\nsource=-\n", "a/b", "-", "a/b", ""},
    {"BackslashesStay", "[A]\nsource=file:C:\\temp\\new.csv\ngroup=tab\\tnewline\\n\n", "A", "file:C:\\temp\\new.csv",
     "tab\\tnewline\\n", ""},
    {"QuotesInsideStay", "[A]\nsource=-\ngroup=say \"hi\"\nunits=5\" pipe\n", "A", "-", "say \"hi\"", "5\" pipe"},
    {"OuterQuotesKeepBlanks", "[A]\nsource=-\nunits=\" kW \"\ngroup=\"\"\n", "A", "-", "", " kW "},
    {"TypesAreText", "[A]\nsource=-\ngroup=@Rect(1 2 3 4)\nunits=@Variant(\\0\\0\\0\\x7f)\n", "A", "-", "@Rect(1 2 3 4)",
     "@Variant(\\0\\0\\0\\x7f)"},
    {"CommaAndSemicolonAreText", "[A]\nsource=-\ngroup=a, b; c # d\n", "A", "-", "a, b; c # d", ""},
    {"EqualsInAValue", "[A]\nsource=modbus://plc/1?count=2&type=u16\n", "A", "modbus://plc/1?count=2&type=u16", "A", ""},
    {"BlanksAround", " \t[ A b ]\t\n\t source \t=\t- \n", "A b", "-", "A b", ""},
    {"CrLfAndByteOrderMark", "\xEF\xBB\xBF[A]\r\nsource=-\r\n; note\r\n", "A", "-", "A", ""},
};
INSTANTIATE_TEST_SUITE_P(Files, LiteralText, ::testing::ValuesIn(kLiteralCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    QByteArray text;
    QString error;  // after "panel file 'PATH': "
};

class BadPanel : public PanelFile, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadPanel, IsOneClearLineWithTheLineNumber) {
    EXPECT_FALSE(read(GetParam().text));
    // The whole message is compared, so a second line or a trailing remark would fail as well.
    // arg() fills in the path before the case's text is added, so a percent sign in that text is
    // left alone.
    EXPECT_EQ(error.toStdString(), (QStringLiteral("panel file '%1': ").arg(path) + GetParam().error).toStdString());
}

const BadCase kBadCases[] = {
    {"NoSection", "columns=2\n", "no [section], so no indicator"},
    {"Empty", "", "no [section], so no indicator"},
    {"NoSource", "[A]\nmode=off\n", "line 1: [A]: no source="},
    {"NoSourceBeforeTheNextSection", "[A]\nsource=-\n\n[B]\nmode=off\n[C]\nsource=file:c\n", "line 4: [B]: no source="},
    {"UnknownKey", "[A]\nsource=-\nfullscale=3\n", "line 3: [A]: unknown setting 'fullscale'"},
    {"BadNumber", "[A]\nsource=-\nupper=high\n", "line 3: [A]: upper: not a number: 'high'"},
    {"BadColumns", "columns=0\n[A]\nsource=-\n", "line 1: columns: bad count '0' (want 1 to 64)"},
    {"ChannelLimitOfNoChannel", "[A]\nsource=-\nupper.x=3\n", "line 3: [A]: upper.x: bad channel 'x' (want 0 to 65535)"},
    {"ChannelLimitPastTheCap", "[A]\nsource=-\nlower.65536=3\n", "line 3: [A]: lower.65536: bad channel '65536' (want 0 to 65535)"},
    {"ChannelLimitWithSign", "[A]\nsource=-\nlower.+1=3\n", "line 3: [A]: lower.+1: bad channel '+1' (want 0 to 65535)"},
    {"ChannelLimitNotANumber", "[A]\nsource=-\nlower.1=low\n", "line 3: [A]: lower.1: not a number: 'low'"},
    {"FourLimitOfNoChannel", "[A]\nsource=-\nhihi.a=3\n", "line 3: [A]: hihi.a: bad channel 'a' (want 0 to 65535)"},
    {"SetPointNotANumber", "[A]\nsource=-\nsetpoint.2=half\n", "line 3: [A]: setpoint.2: not a number: 'half'"},
    {"UnknownLimitOfAChannel", "[A]\nsource=-\nhigh.2=3\n", "line 3: [A]: unknown setting 'high.2'"},
    {"BadSort", "[A]\nsource=-\nsort=best\n", "line 3: [A]: sort: bad order 'best' (want source or worst-first)"},
    {"SplitBadValue", "[A]\nsource=mqtt://h/p/#\nsplit=2\n", "line 3: [A]: split: bad value '2' (want level:N, N from 1 to 32)"},
    {"SplitTooDeep", "[A]\nsource=mqtt://h/p/#\nsplit=level:33\n", "line 3: [A]: split: bad value 'level:33' (want level:N, N from 1 to 32)"},
    {"SplitWithoutAWildcard", "[A]\nsource=mqtt://h/plant/pump\nsplit=level:2\n",
     "line 1: [A]: split: goes with an MQTT wildcard topic (mqtt://host/plant/+/#)"},
    {"SplitOfAFile", "[A]\nsplit=level:1\nsource=file:a.csv\n",
     "line 1: [A]: split: goes with an MQTT wildcard topic (mqtt://host/plant/+/#)"},
    {"SplitAtAFixedLevel", "[A]\nsource=mqtts://h/site/north/+/#\nsplit=level:2\n",
     "line 1: [A]: split: level 2 of 'site/north/+/#' is fixed; its wildcard starts at level 3"},
    {"SplitWithNames", "[A]\nsource=mqtt://h/p/#\nsplit=level:2\nnames=a,b\n",
     "line 1: [A]: split: names=, suppressed= and a channel's own limits do not go with it: where each channel "
     "stands depends on what comes"},
    {"SplitWithAChannelsLimit", "[A]\nsource=mqtt://h/p/#\nsplit=level:2\nupper.3=5\n",
     "line 1: [A]: split: names=, suppressed= and a channel's own limits do not go with it: where each channel "
     "stands depends on what comes"},
    {"NegativeDeadband", "[A]\nsource=-\ndeadband=-1\n", "line 3: [A]: deadband: bad value '-1' (want V or LOWER,UPPER, 0 or more)"},
    {"JournalInASection", "[A]\nsource=-\njournal=j\n", "line 3: [A]: unknown setting 'journal'"},
    {"EmptyJournal", "journal=\n[A]\nsource=-\n", "line 1: journal: no file named"},
    {"KeyOutsideSections", "source=-\n[A]\nsource=-\n", "line 1: unknown setting 'source' before the first section"},
    {"SectionTwice", "[pump]\nsource=-\n[other]\nsource=file:o\n[pump]\nsource=file:p\n",
     "line 5: [pump] again (the first is on line 1)"},
    {"SectionTwiceInARow", "; pumps\n[pump]\n[pump]\nsource=-\n", "line 3: [pump] again (the first is on line 2)"},
    {"KeyTwice", "[A]\nsource=-\nmode=off\nsource=file:x\n", "line 4: [A]: source= again (the first is on line 2)"},
    {"TopKeyTwice", "title=a\ncolumns=2\ntitle=b\n[A]\nsource=-\n", "line 3: title= again (the first is on line 1)"},
    {"NeitherSectionNorKey", "[A]\nsource=-\nmode off\n", "line 3: 'mode off' is neither [section] nor key=value"},
    {"LongLineIsCut", "[A]\nsource=-\n" + QByteArray(100, 'x') + "\n",
     "line 3: '" + QString(40, 'x') + "...' is neither [section] nor key=value"},
    {"NoKey", "[A]\n=-\n", "line 2: no key before '='"},
    {"UnclosedHeader", "[A]\nsource=-\n[B\nsource=file:b\n", "line 3: '[B': a section header is [name] alone on its line"},
    {"TextAfterHeader", "[A] ; pumps\nsource=-\n", "line 1: '[A] ; pumps': a section header is [name] alone on its line"},
    {"NoSectionName", "[ ]\nsource=-\n", "line 1: a section needs a name between the brackets"},
    {"UnclosedQuote", "[A]\nsource=-\ngroup=\"Pumps 1, 2\n", "line 3: group: the quote that opens the value does not close it"},
    {"LoneQuote", "[A]\nsource=-\nunits=\"\n", "line 3: units: the quote that opens the value does not close it"},
    {"NotUtf8", "[A]\nsource=-\ngroup=\xff\xfe\n", "line 3: not UTF-8 text"},
    {"ControlCharacter", "[A]\nsource=-\nunits=\x1b[31mkW\n", "line 3: a control character (U+001b)"},
    {"NulByte", QByteArray("[A]\nsource=-\x00x\n", 15), "line 2: a control character (U+0000)"},
    {"CarriageReturnInALine", "[A]\rsource=-\n", "line 1: a control character (U+000d)"},
};
INSTANTIATE_TEST_SUITE_P(Files, BadPanel, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// split=level:N on an MQTT wildcard section: the indicator each channel
// goes to, by the value of that level of its topic (the channels named, as
// the source names them, by the topic below the URL's fixed levels); "" is
// the section's own indicator.
struct SplitCase {
    const char* name;
    // Pasted into the source URL after the host and into the split= line. The filter needs a
    // wildcard at or above the split's level, or the panel is refused before any topic is tried.
    QByteArray filter, split;
    QString fixed;  // the filter's levels before its wildcard, which the source leaves out of the names
    std::vector<std::pair<QString, QString>> topics;  // the full topic: the indicator it goes to
};

class SplitKeys : public PanelFile, public ::testing::WithParamInterface<SplitCase> {};

// The level is counted in the full topic although splitKeyOf gets only the part below the fixed
// levels. For plant/# and level:2, plant/pump1/flow is passed as pump1/flow and must still give
// pump1, the first level of what is left.
TEST_P(SplitKeys, EachTopicGoesToTheIndicatorOfItsLevel) {
    const SplitCase& c = GetParam();
    auto v = read("[Plant]\nsource=mqtt://broker/" + c.filter + "\nsplit=" + c.split + "\n");
    ASSERT_TRUE(v) << error.toStdString();
    const IndicatorSettings& s = v->indicators.at(0);
    for (const auto& [topic, indicator] : c.topics) {
        SCOPED_TRACE(topic.toStdString());
        // Guards the table itself: with a topic outside the prefix, mid() would cut at the wrong
        // place and the comparison would mean nothing.
        ASSERT_TRUE(topic.startsWith(c.fixed));
        EXPECT_EQ(splitKeyOf(s, QStringView(topic).mid(c.fixed.size())), indicator);
    }
}

// A topic that ends at the split level still has a value there, so plant/pump2 goes to pump2. One
// that ends sooner, or whose level is empty as in plant//flow, stays with the section's own
// indicator. Levels above the split do not keep indicators apart: pump1 of north and pump1 of
// south share one.
const SplitCase kSplitCases[] = {
    {"DevicesUnderAPrefix", "plant/#", "level:2", "plant/",
     {{"plant/pump1/flow", "pump1"}, {"plant/pump1/temp/inlet", "pump1"}, {"plant/tank/level", "tank"},
      {"plant/pump2", "pump2"}, {"plant//flow", ""}}},
    {"ALevelBelowAPlus", "site/+/+/#", "level:3", "site/",
     {{"site/north/pump1/flow", "pump1"}, {"site/south/pump1/flow", "pump1"}, {"site/north/tank", "tank"},
      {"site/north", ""}}},
    {"TheFirstLevel", "#", "level:1", "", {{"a/b", "a"}, {"b", "b"}, {"c/d/e", "c"}}},
    {"DeeperThanSomeTopics", "plant/#", "level:4", "plant/", {{"plant/pump1/flow/raw", "raw"}, {"plant/pump1/flow", ""}}},
};
INSTANTIATE_TEST_SUITE_P(Topics, SplitKeys, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

QByteArray Sections(int count) {
    QByteArray text;
    for (int i = 1; i <= count; ++i) text += QStringLiteral("[%1]\nsource=file:%1.csv\n").arg(i).toUtf8();
    return text;
}

TEST_F(PanelFile, HoldsUpTo4096Sections) {
    auto v = read(Sections(4096));
    ASSERT_TRUE(v) << error.toStdString();
    ASSERT_EQ(v->indicators.size(), 4096u);
    // Sorted as text, the last name would be 999, so this also checks that the file's order
    // survives at full size.
    EXPECT_EQ(v->indicators.back().title, "4096");

    // One section over the limit refuses the whole file instead of dropping the extra one. The
    // line reported is that of the 4097th header, 2 * 4097 - 1 = 8193.
    EXPECT_FALSE(read(Sections(4097)));
    EXPECT_EQ(error, QStringLiteral("panel file '%1': line 8193: more than 4096 sections").arg(path));
}

}  // namespace
