// Payloads as publishers send them, and the order of per-channel topics.
#include <gtest/gtest.h>

#include "Payload.h"

#include <cmath>
#include <limits>

using namespace tolvar::view;

namespace {

// Expected where a field was null, empty or itself nan, as in "1,,3", which gives 1, NaN, 3: the
// field keeps its place, so later values don't shift onto other channels.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

struct GroupCase {
    const char* name;
    QByteArray payload;
    QVector<double> values;    // empty: refused
    // Matched as a substring, so a case pins only the words it names; accepted cases leave it ""
    // and it is never read.
    const char* errorPart;     // for a refused one
};

class GroupPayload : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupPayload, ParsesOrRefusesWithReason) {
    const GroupCase& c = GetParam();
    QString error;
    const auto got = parseGroupPayload(c.payload, &error);
    if (c.values.isEmpty()) {
        ASSERT_FALSE(got) << "accepted " << c.payload.constData();
        EXPECT_TRUE(error.contains(QLatin1String(c.errorPart))) << error.toStdString();
        return;
    }
    ASSERT_TRUE(got) << error.toStdString();
    // Has to stop the test on a mismatch, since the loop runs to got->size() and indexes c.values
    // with the same i.
    ASSERT_EQ(got->size(), c.values.size());
    for (qsizetype i = 0; i < got->size(); ++i) {
        // NaN is unequal even to itself, so an expected NaN needs a check of its own.
        if (std::isnan(c.values[i]))
            EXPECT_TRUE(std::isnan((*got)[i])) << i;
        else
            EXPECT_DOUBLE_EQ((*got)[i], c.values[i]) << i;
    }
}

// Each name becomes part of a test's name, so it must be unique and hold only letters, digits and
// underscores. The byte-order mark stands as a separate literal before a digit because a \x escape
// takes in every hex digit that follows: "\xBF3" would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Payloads, GroupPayload,
    ::testing::Values(
        GroupCase{"json", "[1, 2.5, -3e2]", {1, 2.5, -300}, ""},
        GroupCase{"json_tight_with_newline", "[0.25,7]\n", {0.25, 7}, ""},
        GroupCase{"json_null_is_nothing_to_say", "[1, null, 3]", {1, NaN, 3}, ""},
        GroupCase{"line_commas", "1,2,3", {1, 2, 3}, ""},
        GroupCase{"line_blanks_and_semicolons", " 4\t5 ; 6 \r\n", {4, 5, 6}, ""},
        GroupCase{"line_nan", "1 nan NaN", {1, NaN, NaN}, ""},
        GroupCase{"line_empty_field", "1,,3", {1, NaN, 3}, ""},
        GroupCase{"comma_separates_even_between_digits", "1,5 2", {1, 5, 2}, ""},
        GroupCase{"word", "1 two 3", {}, "value 2 is not a number: 'two'"},
        GroupCase{"json_unclosed", "[1, 2", {}, "end with ']'"},
        GroupCase{"json_object", "{\"a\": 1}", {}, "not a number"},
        GroupCase{"json_string", "[1, \"2\"]", {}, "value 2 is not a number"},
        GroupCase{"json_semicolon", "[1; 2]", {}, "value 1 of the JSON array is not a number"},
        GroupCase{"json_missing_value", "[1,,2]", {}, "value 2 of the JSON array is missing"},
        GroupCase{"json_empty", "[]", {}, "value 1 of the JSON array is missing"},
        GroupCase{"byte_order_mark_before_json", "\xEF\xBB\xBF[1, 2]", {1, 2}, ""},
        GroupCase{"byte_order_mark_before_a_line", "\xEF\xBB\xBF" "3 4\n", {3, 4}, ""},
        GroupCase{"byte_order_mark_inside", "3 \xEF\xBB\xBF" "4", {}, "value 2 is not a number"},
        GroupCase{"byte_order_mark_alone", "\xEF\xBB\xBF", {}, "empty payload"},
        GroupCase{"empty", "  \n", {}, "empty payload"},
        GroupCase{"two_lines", "1 2\n3 4", {}, "more than one line"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GroupPayload, RefusesMoreValuesThanALineMayCarry) {
    // One "0" and 65535 times ",0" make 65536 values, the most that is accepted; one more ",0"
    // makes 65537.
    QByteArray atCap = "0";
    for (int i = 1; i < 65536; ++i) atCap += ",0";
    QString error;
    ASSERT_TRUE(parseGroupPayload(atCap, &error));
    EXPECT_FALSE(parseGroupPayload(atCap + ",0", &error));
    EXPECT_TRUE(error.contains("more than 65536 values")) << error.toStdString();
    // The cap holds for the JSON form too, with the same 65537 values in brackets.
    EXPECT_FALSE(parseGroupPayload("[" + atCap + ",0]", &error));
}

TEST(ChannelPayload, OneNumberOrAReason) {
    QString error;
    EXPECT_EQ(parseChannelPayload(" 21.5\n", &error), 21.5);
    EXPECT_TRUE(std::isnan(*parseChannelPayload("nan", &error)));
    // A comma is no decimal point here, and the text is refused whole rather than cut to 21.
    EXPECT_FALSE(parseChannelPayload("21,5", &error));
    EXPECT_FALSE(parseChannelPayload("1 2", &error));
    EXPECT_FALSE(parseChannelPayload("hot", &error));
    EXPECT_EQ(error, "not a number: 'hot'");
    EXPECT_FALSE(parseChannelPayload("", &error));
    EXPECT_EQ(error, "empty payload");
    EXPECT_EQ(parseChannelPayload("\xEF\xBB\xBF" "7", &error), 7) << "a byte-order mark is not part of the number";
}

TEST(NaturalOrder, NumbersInNamesCompareAsNumbers) {
    QStringList topics = {"feeder/10", "feeder/2", "feeder/1", "feeder/b", "feeder/a10", "feeder/a9",
                          "feeder/02", "pump/1",   "feeder",   "feeder/100000000000000000001"};
    // std::sort is not stable, so "2" and "02", equal as numbers, need a fixed order from
    // naturalLess itself: the one without the leading zero comes first.
    std::sort(topics.begin(), topics.end(), [](const QString& a, const QString& b) { return naturalLess(a, b); });
    // The long number is too large for a signed 64-bit integer and must still sort after 10.
    const QStringList want = {"feeder",    "feeder/1",  "feeder/2", "feeder/02", "feeder/10",
                              "feeder/100000000000000000001", "feeder/a9", "feeder/a10", "feeder/b", "pump/1"};
    EXPECT_EQ(topics, want);
    // std::sort needs a strict order, in which nothing is less than itself.
    EXPECT_FALSE(naturalLess(u"x/2", u"x/2"));
}

}  // namespace
