// Lines of values as producers write them, and the byte stream they come in.
#include <gtest/gtest.h>

#include <cmath>

#include "LineParser.h"
#include "TestSupport.h"

namespace {

using namespace tolvar::view;
constexpr double N = std::numeric_limits<double>::quiet_NaN();

struct LineCase {
    const char* name;
    QByteArray line;
    ParsedLine::Kind kind;
    QVector<double> values;
};

class ParseLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParseLine, GivesTheValuesOrRefusesTheLine) {
    const LineCase& c = GetParam();
    const ParsedLine p = parseLine(c.line);
    ASSERT_EQ(p.kind, c.kind) << p.error.toStdString();
    ASSERT_EQ(p.values.size(), c.values.size());
    for (qsizetype i = 0; i < c.values.size(); ++i) {
        if (std::isnan(c.values[i]))
            EXPECT_TRUE(std::isnan(p.values[i])) << "value " << i;
        else
            EXPECT_EQ(p.values[i], c.values[i]) << "value " << i;
    }
    if (c.kind == ParsedLine::Bad) {
        EXPECT_FALSE(p.error.isEmpty());
    }
}

const LineCase kLines[] = {
    {"Commas", "1,2.5,-3", ParsedLine::Values, {1, 2.5, -3}},
    {"Semicolons", "1;2;3", ParsedLine::Values, {1, 2, 3}},
    {"TabsAndSpaces", "1\t2   3 \t 4", ParsedLine::Values, {1, 2, 3, 4}},
    {"CommaWithBlanksAround", " 1 , 2 ;\t3 ", ParsedLine::Values, {1, 2, 3}},
    {"CarriageReturnOfAWindowsLine", "10,20\r", ParsedLine::Values, {10, 20}},
    {"NanInAnyCase", "nan,NaN,NAN,5", ParsedLine::Values, {N, N, N, 5}},
    {"EmptyFieldIsNothingToSay", "1,,3", ParsedLine::Values, {1, N, 3}},
    {"LeadingCommaIsAnEmptyField", ",2", ParsedLine::Values, {N, 2}},
    {"TrailingCommaIgnored", "1,2,", ParsedLine::Values, {1, 2}},
    {"PlusSignAndExponent", "+1e2,2E-1", ParsedLine::Values, {100, 0.2}},
    {"TwoSigns", "+-1", ParsedLine::Bad, {}},
    {"TwoPlusSigns", "++1", ParsedLine::Bad, {}},
    {"MinusThenPlus", "-+1", ParsedLine::Bad, {}},
    {"BeyondDoubleIsInfinite", "1e999", ParsedLine::Values, {std::numeric_limits<double>::infinity()}},
    {"BelowDoubleIsZero", "1e-999", ParsedLine::Values, {0}},
    {"Blank", "  \t\r", ParsedLine::Skip, {}},
    {"Comment", "# cpu0 cpu1", ParsedLine::Skip, {}},
    {"AWord", "1,two,3", ParsedLine::Bad, {}},
    {"DecimalComma", "1,5 2,5", ParsedLine::Values, {1, 5, 2, 5}},
    {"DecimalCommaInOneWord", "1.5;2,5x", ParsedLine::Bad, {}},
    {"HeaderLine", "cpu0,cpu1", ParsedLine::Bad, {}},
    {"HexIsNotANumber", "0x10", ParsedLine::Bad, {}},
};
INSTANTIATE_TEST_SUITE_P(Lines, ParseLine, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseLineCap, TakesExactlyTheCapAndRefusesOneMore) {
    QByteArray line;
    for (int i = 0; i < kMaxValues; ++i) line += "1 ";
    EXPECT_EQ(parseLine(line).values.size(), 65536);
    line += "1";
    const ParsedLine over = parseLine(line);
    EXPECT_EQ(over.kind, ParsedLine::Bad);
    EXPECT_TRUE(over.error.contains("65536")) << over.error.toStdString();
}

TEST(ParseLineError, NamesTheWordAndItsPlace) {
    const ParsedLine p = parseLine("1,2,volts");
    EXPECT_EQ(p.error, QStringLiteral("value 3 is not a number: 'volts'"));
    // Control characters (the NULs of a file truncated under its writer) are not echoed.
    const ParsedLine nul = parseLine(QByteArray("1 \0\0\x1b[2J", 8));
    EXPECT_EQ(nul.error, QStringLiteral("value 2 is not a number: '\uFFFD\uFFFD\uFFFD[2J'"));
}

// The lines a splitter gives for these bytes; "<dropped>" for a line too long.
QVector<QByteArray> Feed(LineSplitter& s, QByteArrayView bytes, int stopAfter = -1, qsizetype* used = nullptr) {
    QVector<QByteArray> lines;
    const qsizetype n = s.feed(bytes, [&](std::optional<QByteArrayView> line) {
        lines << (line ? line->toByteArray() : QByteArray("<dropped>"));
        return int(lines.size()) != stopAfter;
    });
    if (used) *used = n;
    return lines;
}

TEST(LineSplitter, JoinsLinesAcrossChunksAndKeepsThePartialOne) {
    LineSplitter s;
    EXPECT_TRUE(Feed(s, "1,2").isEmpty());
    EXPECT_EQ(Feed(s, ",3\n4,5\n6"), (QVector<QByteArray>{"1,2,3", "4,5"}));
    EXPECT_EQ(s.finish(), QByteArray("6"));
    EXPECT_EQ(s.finish(), std::nullopt);
}

TEST(LineSplitter, StopsAfterTheLineItIsToldToAndSaysHowFarItGot) {
    LineSplitter s;
    qsizetype used = 0;
    EXPECT_EQ(Feed(s, "1\n22\n333\n4", 2, &used), (QVector<QByteArray>{"1", "22"}));
    EXPECT_EQ(used, 5);
    EXPECT_EQ(Feed(s, "333\n4", -1, &used), (QVector<QByteArray>{"333"}));
    EXPECT_EQ(used, 5);
}

TEST(LineSplitter, DropsALineTooLongAndGoesOnAfterItsNewline) {
    LineSplitter s;
    const QByteArray chunk(1024 * 1024, '7');
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(Feed(s, chunk).isEmpty());
    EXPECT_EQ(Feed(s, "777\n8\n"), (QVector<QByteArray>{"<dropped>", "8"}));
}

TEST(GroupDecoder, TheFirstGoodLineFixesTheLengthAndOthersAreRefused) {
    GroupDecoder d;
    QString why;
    EXPECT_EQ(d.decode("# header", &why), std::nullopt);
    EXPECT_TRUE(why.isEmpty());
    EXPECT_EQ(d.decode("1 2 3", &why), (QVector<double>{1, 2, 3}));
    EXPECT_EQ(d.decode("1 2", &why), std::nullopt);
    EXPECT_EQ(why, QStringLiteral("line 3: 2 values where the group has 3"));
    EXPECT_EQ(d.decode("4 5 x", &why), std::nullopt);
    EXPECT_EQ(why, QStringLiteral("line 4: value 3 is not a number: 'x'"));
    EXPECT_EQ(d.decode("4 5 6", &why), (QVector<double>{4, 5, 6}));
}

}  // namespace
