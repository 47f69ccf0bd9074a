// The Sparkplug host's rules message by message, without a network: what a
// BIRTH names, how DATA finds its metrics, types, quality, death and gaps.
#include <gtest/gtest.h>

#include "SparkplugPayloads.h"
#include "SourceRecorder.h"
#include "SparkplugSession.h"

#include <cmath>
#include <limits>

using namespace tolvar::view;
using tolvar::Quality;
using namespace tolvar::view::sparkplug;
using namespace tolvar::test::spb;
using tolvar::test::inBarOrder;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A session and everything it said.
struct Host {
    Session s;
    QStringList said;
    bool rebirth = false;
    explicit Host(Target t) : s(std::move(t)) {}
    Session::Outcome take(MessageType type, const QByteArray& payload, const QString& device = {}, qint64 now = 100) {
        const auto out = s.take(type, device, payload, now, &said);
        rebirth = rebirth || out.rebirth;
        return out;
    }
    // As the bars stand.
    QVector<double> values() const { return inBarOrder(s.reading()).values; }
    bool saidPart(const QString& part) const {
        for (const QString& line : said)
            if (line.contains(part)) return true;
        return false;
    }
};

Target node(QStringList metrics = {}) { return {"G", "N", "", std::move(metrics)}; }

bool same(const QVector<double>& got, const QVector<double>& want) {
    if (got.size() != want.size()) return false;
    for (qsizetype i = 0; i < got.size(); ++i)
        if (!(got[i] == want[i] || (std::isnan(got[i]) && std::isnan(want[i])))) return false;
    return true;
}

#define EXPECT_VALUES(host, ...) EXPECT_TRUE(same((host).values(), QVector<double>(__VA_ARGS__))) \
    << "got " << ::testing::PrintToString(std::vector<double>((host).values().begin(), (host).values().end()))

// The births most checks start from: a (alias 1, Double) and b (alias 2, Int32).
QByteArray twoMetricBirth(std::uint64_t seq = 0, std::uint64_t bdSeq = 0) {
    return payload({{.name = "a", .alias = 1, .type = pb::Double, .value = 1.5},
                    {.name = "b", .alias = 2, .type = pb::Int32, .value = std::int64_t(-4)}},
                   seq, bdSeq);
}

TEST(SparkplugTopic, TypesAndDevicesByTheirPlaceInTheTopic) {
    struct Case {
        const char* topic;
        std::optional<MessageType> type;
        const char* device;
    } cases[] = {
        {"spBv1.0/G/NBIRTH/N", MessageType::NBirth, ""},
        {"spBv1.0/G/NDATA/N", MessageType::NData, ""},
        {"spBv1.0/G/NDEATH/N", MessageType::NDeath, ""},
        {"spBv1.0/G/DBIRTH/N/d1", MessageType::DBirth, "d1"},
        {"spBv1.0/G/DDATA/N/d1", MessageType::DData, "d1"},
        {"spBv1.0/G/DDEATH/N/d1", MessageType::DDeath, "d1"},
        {"spBv1.0/G/NCMD/N", MessageType::Other, ""},
        {"spBv1.0/G/NDATA/N/d1", std::nullopt, ""},  // a node's message with a device
        {"spBv1.0/G/DDATA/N", std::nullopt, ""},     // a device's without one
        {"spAv1.0/G/NDATA/N", std::nullopt, ""},
        {"spBv1.0/G/NDATA", std::nullopt, ""},
        {"spBv1.0/G/DDATA/N/d1/x", std::nullopt, ""},  // a level too many
        {"spBv1.0/G/NDATA/N/", std::nullopt, ""},      // an empty device level is still a level
        {"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        const auto t = parseTopic(QByteArrayView(c.topic));
        ASSERT_EQ(t.has_value(), c.type.has_value());
        if (!t) continue;
        EXPECT_EQ(t->type, *c.type);
        EXPECT_EQ(t->device, QString::fromLatin1(c.device));
    }
}

TEST(SparkplugSession, EveryNumericTypeAndBooleanAsItsNumber) {
    struct Case {
        const char* what;
        M metric;
        double want;
    } cases[] = {
        {"Int8 -5", {.name = "x", .type = pb::Int8, .value = std::int64_t(-5)}, -5},
        {"Int16 -300", {.name = "x", .type = pb::Int16, .value = std::int64_t(-300)}, -300},
        {"Int32 -70000", {.name = "x", .type = pb::Int32, .value = std::int64_t(-70000)}, -70000},
        {"Int64 -5e9", {.name = "x", .type = pb::Int64, .value = std::int64_t(-5000000000)}, -5e9},
        {"UInt8 250", {.name = "x", .type = pb::UInt8, .value = std::int64_t(250)}, 250},
        {"UInt16 65000", {.name = "x", .type = pb::UInt16, .value = std::int64_t(65000)}, 65000},
        {"UInt32 4e9", {.name = "x", .type = pb::UInt32, .value = std::int64_t(4000000000)}, 4e9},
        {"UInt64 1e12", {.name = "x", .type = pb::UInt64, .value = std::int64_t(1000000000000)}, 1e12},
        {"Float 1.5", {.name = "x", .type = pb::Float, .value = 1.5}, 1.5},
        {"Double 2.25", {.name = "x", .type = pb::Double, .value = 2.25}, 2.25},
        {"Boolean true", {.name = "x", .type = pb::Boolean, .value = true}, 1},
        {"Boolean false", {.name = "x", .type = pb::Boolean, .value = false}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Host h(node());
        h.take(MessageType::NBirth, payload({c.metric}, 0));
        EXPECT_VALUES(h, {c.want});
        EXPECT_EQ(h.s.reading().qualities, QVector<Quality>{Quality::Good});
        // The same type in DATA, found by the BIRTH's name.
        h.take(MessageType::NData, payload({c.metric}, 1));
        EXPECT_VALUES(h, {c.want});
    }
    // An Int8 sent as its 8 bits alone (not sign-extended) is the same number.
    Host h(node());
    pb::Payload p;
    auto* m = p.add_metrics();
    m->set_name("x");
    m->set_datatype(pb::Int8);
    m->set_int_value(0xFB);
    p.set_seq(0);
    const std::string bytes = p.SerializeAsString();
    h.take(MessageType::NBirth, QByteArray(bytes.data(), qsizetype(bytes.size())));
    EXPECT_VALUES(h, {-5});
}

TEST(SparkplugSession, BirthOrderLeavesOutBookkeepingAndWhatIsNoNumber) {
    Host h(node());
    h.take(MessageType::NBirth, payload({{.name = "a", .type = pb::Double, .value = 1.0},
                                         {.name = "label", .type = pb::String, .value = std::string("pump 3")},
                                         {.name = "Node Control/Rebirth", .type = pb::Boolean, .value = false},
                                         {.name = "b", .type = pb::Int32, .value = std::int64_t(2)}},
                                        0, 7));
    EXPECT_VALUES(h, {1, 2});
    EXPECT_EQ(h.s.reading().names, (QStringList{"a", "b"}));
    ASSERT_EQ(h.said.size(), 1) << h.said.join('\n').toStdString();
    EXPECT_EQ(h.said.front(), "metric 'label' is String, not a number: left out");
}

TEST(SparkplugSession, DataFindsItsMetricsByAliasOrByName) {
    Host h(node());
    h.take(MessageType::NBirth, twoMetricBirth());
    EXPECT_VALUES(h, {1.5, -4});
    h.take(MessageType::NData, payload({{.alias = 2, .type = pb::Int32, .value = std::int64_t(7)}}, 1));
    EXPECT_VALUES(h, {1.5, 7});
    h.take(MessageType::NData, payload({{.name = "a", .type = pb::Double, .value = 3.0}}, 2));
    EXPECT_VALUES(h, {3, 7});
    // What the BIRTH did not name changes nothing, and is said.
    h.take(MessageType::NData, payload({{.alias = 9, .type = pb::Double, .value = 5.0},
                                        {.name = "zz", .type = pb::Double, .value = 5.0}},
                                       3));
    EXPECT_VALUES(h, {3, 7});
    EXPECT_TRUE(h.saidPart("alias 9 is not in the BIRTH"));
    EXPECT_TRUE(h.saidPart("metric 'zz' is not in the BIRTH"));
    // A value from the node's store of the past is not the current one.
    h.take(MessageType::NData, payload({{.alias = 1, .type = pb::Double, .value = 99.0, .historical = true}}, 4));
    EXPECT_VALUES(h, {3, 7});
}

// Aliases are any 64-bit numbers: small ones, ones around where a quick
// lookup table could end, and huge ones all find their metric, and a new
// BIRTH forgets the aliases of the last.
TEST(SparkplugSession, AliasesOfEverySizeAndANewBirthsOwn) {
    const std::uint64_t aliases[] = {0, 4095, 4096, std::uint64_t(1) << 40, ~std::uint64_t(0)};
    std::vector<M> birth;
    for (std::size_t i = 0; i < std::size(aliases); ++i)
        birth.push_back({.name = "m" + std::to_string(i), .alias = aliases[i], .type = pb::Double, .value = 0.0});
    Host h(node());
    h.take(MessageType::NBirth, payload(birth, 0));
    std::vector<M> data;
    for (std::size_t i = 0; i < std::size(aliases); ++i)
        data.push_back({.alias = aliases[i], .type = pb::Double, .value = double(i + 1)});
    h.take(MessageType::NData, payload(data, 1));
    EXPECT_VALUES(h, {1, 2, 3, 4, 5});
    EXPECT_TRUE(h.said.empty()) << h.said.join('\n').toStdString();

    h.take(MessageType::NBirth, payload({{.name = "n", .alias = 7, .type = pb::Double, .value = 0.0}}, 0));
    h.take(MessageType::NData, payload({{.alias = 0, .type = pb::Double, .value = 9.0},
                                        {.alias = 4096, .type = pb::Double, .value = 9.0},
                                        {.alias = 7, .type = pb::Double, .value = 6.0}},
                                       1));
    // The metrics the new BIRTH leaves out are no data, after its own.
    EXPECT_VALUES(h, {6, NaN, NaN, NaN, NaN, NaN});
    EXPECT_TRUE(h.saidPart("alias 0 is not in the BIRTH"));
    EXPECT_TRUE(h.saidPart("alias 4096 is not in the BIRTH"));
}

// A metric keeps its channel over the session's BIRTHs, whatever the BIRTH's
// order, so that its alarms and history stay its own: a new metric takes a
// new channel, one left out is no data (and says why), and the bars stand in
// the latest BIRTH's order with the ones left out after it.
TEST(SparkplugSession, AMetricKeepsItsChannelOverBirths) {
    Host h(node());
    h.take(MessageType::NBirth, twoMetricBirth());
    EXPECT_EQ(h.s.reading().names, (QStringList{"a", "b"}));
    EXPECT_TRUE(h.s.reading().order.isEmpty());
    h.take(MessageType::NBirth, payload({{.name = "x", .type = pb::Double, .value = 9.0},
                                         {.name = "b", .type = pb::Int32, .value = std::int64_t(5)}},
                                        0, 1));
    const Reading r = h.s.reading();
    EXPECT_EQ(r.names, (QStringList{"a", "b", "x"}));
    EXPECT_EQ(r.order, (QVector<int>{2, 1, 0}));
    EXPECT_EQ(r.reasons[0], "not in the latest BIRTH");
    EXPECT_EQ(r.qualities[0], Quality::NoData);
    EXPECT_VALUES(h, {9, 5, NaN});
    // Back in the channels' own order: nothing to say.
    h.take(MessageType::NBirth, payload({{.name = "a", .type = pb::Double, .value = 1.0},
                                         {.name = "b", .type = pb::Int32, .value = std::int64_t(2)},
                                         {.name = "x", .type = pb::Double, .value = 3.0}},
                                        0, 2));
    EXPECT_TRUE(h.s.reading().order.isEmpty());
    EXPECT_VALUES(h, {1, 2, 3});
}

TEST(SparkplugSession, MetricsByNameInTheirOrder) {
    Host h(node({"b", "missing", "label", "a"}));
    // Bars from the start, with no data until the BIRTH.
    Reading r = h.s.reading();
    EXPECT_VALUES(h, {NaN, NaN, NaN, NaN});
    EXPECT_EQ(r.reasons, (QStringList{"no BIRTH yet", "no BIRTH yet", "no BIRTH yet", "no BIRTH yet"}));
    EXPECT_EQ(r.stamps, (QVector<qint64>{-1, -1, -1, -1}));
    h.take(MessageType::NBirth, payload({{.name = "a", .alias = 1, .type = pb::Double, .value = 1.5},
                                         {.name = "label", .alias = 3, .type = pb::String, .value = std::string("x")},
                                         {.name = "b", .alias = 2, .type = pb::Int32, .value = std::int64_t(-4)}},
                                        0));
    r = h.s.reading();
    EXPECT_VALUES(h, {-4, NaN, NaN, 1.5});
    EXPECT_EQ(r.names, (QStringList{"b", "missing", "label", "a"}));
    EXPECT_EQ(r.reasons, (QStringList{"", "not in the BIRTH", "String, not a number", ""}));
    EXPECT_EQ(r.qualities[1], Quality::NoData);
    EXPECT_TRUE(h.saidPart("metric 'missing' is not in the BIRTH"));
    EXPECT_TRUE(h.saidPart("metric 'label' is String, not a number"));
    h.take(MessageType::NData, payload({{.alias = 1, .type = pb::Double, .value = 2.5}}, 1));
    EXPECT_VALUES(h, {-4, NaN, NaN, 2.5});
}

TEST(SparkplugSession, NullAndQualityMeanNoDataWithTheReason) {
    struct Case {
        const char* what;
        M metric;
        double value;
        Quality quality;
        const char* reason;
    } cases[] = {
        {"null", {.alias = 1, .type = pb::Double, .isNull = true}, NaN, Quality::NoData, "null"},
        {"quality bad", {.alias = 1, .type = pb::Double, .value = 5.0, .quality = 0}, NaN, Quality::NoData, "quality bad (0)"},
        {"quality stale", {.alias = 1, .type = pb::Double, .value = 5.0, .quality = 500}, NaN, Quality::NoData,
         "quality stale (500)"},
        {"quality good", {.alias = 1, .type = pb::Double, .value = 5.0, .quality = 192}, 5, Quality::Good, ""},
        {"quality uncertain", {.alias = 1, .type = pb::Double, .value = 5.0, .quality = 0x40}, 5, Quality::Uncertain, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Host h(node());
        h.take(MessageType::NBirth, twoMetricBirth());
        h.take(MessageType::NData, payload({c.metric}, 1));
        const Reading r = h.s.reading();
        EXPECT_VALUES(h, {c.value, -4});
        EXPECT_EQ(r.qualities, (QVector<Quality>{c.quality, Quality::Good}));
        EXPECT_EQ(r.reasons, (QStringList{c.reason, ""}));
        // The next value without a quality is a measurement again.
        h.take(MessageType::NData, payload({{.alias = 1, .type = pb::Double, .value = 6.0}}, 2));
        EXPECT_VALUES(h, {6, -4});
        EXPECT_EQ(h.s.reading().qualities[0], Quality::Good);
    }
}

TEST(SparkplugSession, UnitsFromTheBirthWhenTheMetricsAgree) {
    Host agree(node());
    agree.take(MessageType::NBirth, payload({{.name = "a", .type = pb::Double, .value = 1.0, .units = "kPa"},
                                             {.name = "b", .type = pb::Double, .value = 2.0, .units = "kPa"}},
                                            0));
    EXPECT_EQ(agree.s.reading().units, "kPa");
    Host differ(node());
    differ.take(MessageType::NBirth, payload({{.name = "a", .type = pb::Double, .value = 1.0, .units = "kPa"},
                                              {.name = "b", .type = pb::Double, .value = 2.0, .units = "°C"}},
                                             0));
    EXPECT_EQ(differ.s.reading().units, "");
    EXPECT_TRUE(differ.saidPart("different units (kPa, °C)"));
    // Units of a metric not shown do not count.
    Host picked(node({"a"}));
    picked.take(MessageType::NBirth, payload({{.name = "a", .type = pb::Double, .value = 1.0, .units = "kPa"},
                                              {.name = "b", .type = pb::Double, .value = 2.0, .units = "°C"}},
                                             0));
    EXPECT_EQ(picked.s.reading().units, "kPa");
}

// engLow and engHigh: the range the metrics shown cover together; a metric
// with only one of them, or not low below high, gives none.
TEST(SparkplugSession, TheRangeFromTheBirthOfTheMetricsShown) {
    Host h(node({"a", "b", "c"}));
    h.take(MessageType::NBirth,
           payload({{.name = "a", .type = pb::Double, .value = 1.0, .engLow = 0.0, .engHigh = 250.0},
                    {.name = "b", .type = pb::Double, .value = 2.0, .engLow = -40.0, .engHigh = 120.0},
                    {.name = "c", .type = pb::Double, .value = 3.0, .engHigh = 900.0},
                    {.name = "d", .type = pb::Double, .value = 4.0, .engLow = -1000.0, .engHigh = 1000.0}},
                   0));
    ASSERT_TRUE(h.s.reading().range);
    EXPECT_EQ(*h.s.reading().range, (std::pair{-40.0, 250.0})) << "d is not shown, c has no low end";
    Host none(node());
    none.take(MessageType::NBirth,
              payload({{.name = "a", .type = pb::Double, .value = 1.0, .engLow = 5.0, .engHigh = 5.0}}, 0));
    EXPECT_FALSE(none.s.reading().range);
}

TEST(SparkplugSession, DeathOfTheBirthsSessionMakesEveryChannelNoData) {
    Host h(node());
    h.take(MessageType::NBirth, twoMetricBirth(0, 3));
    // A will left by an earlier session, delivered late, is no news of this one.
    EXPECT_FALSE(h.take(MessageType::NDeath, payload({}, std::nullopt, 2)).changed);
    EXPECT_VALUES(h, {1.5, -4});
    EXPECT_TRUE(h.saidPart("an NDEATH of an earlier session (bdSeq 2, the BIRTH's 3)"));
    EXPECT_TRUE(h.take(MessageType::NDeath, payload({}, std::nullopt, 3), {}, 200).changed);
    const Reading r = h.s.reading();
    EXPECT_VALUES(h, {NaN, NaN});
    EXPECT_EQ(r.qualities, (QVector<Quality>{Quality::NoData, Quality::NoData}));
    EXPECT_EQ(r.reasons, (QStringList{"the node died (NDEATH)", "the node died (NDEATH)"}));
    EXPECT_EQ(r.stamps, (QVector<qint64>{200, 200}));
    // Data after the death waits for the next BIRTH, said once.
    h.said.clear();
    h.take(MessageType::NData, payload({{.alias = 1, .type = pb::Double, .value = 9.0}}, 1));
    h.take(MessageType::NData, payload({{.alias = 1, .type = pb::Double, .value = 9.0}}, 2));
    EXPECT_VALUES(h, {NaN, NaN});
    EXPECT_TRUE(h.rebirth);
    EXPECT_EQ(h.said, QStringList{"NDATA without a known BIRTH: held back until the node's BIRTH"});
    h.take(MessageType::NBirth, twoMetricBirth(0, 4));
    EXPECT_VALUES(h, {1.5, -4});
}

TEST(SparkplugSession, DataBeforeAnyBirthIsHeldBack) {
    Host h(node());
    const auto out = h.take(MessageType::NData, payload({{.alias = 1, .type = pb::Double, .value = 9.0}}, 17));
    EXPECT_TRUE(out.rebirth);
    EXPECT_TRUE(h.values().isEmpty());
    EXPECT_TRUE(h.saidPart("NDATA without a known BIRTH: held back"));
}

TEST(SparkplugSession, ASeqGapMakesEveryChannelNoDataUntilTheNextBirth) {
    Host h(node());
    h.take(MessageType::NBirth, twoMetricBirth(0));
    h.take(MessageType::NData, payload({{.alias = 1, .type = pb::Double, .value = 2.0}}, 1));
    // Messages of the node's devices carry the same sequence.
    h.take(MessageType::DData, payload({{.alias = 1, .type = pb::Double, .value = 8.0}}, 2), "d1");
    h.take(MessageType::NData, payload({{.alias = 1, .type = pb::Double, .value = 3.0}}, 3));
    EXPECT_VALUES(h, {3, -4});
    // The message that shows the gap asks for a BIRTH itself.
    EXPECT_TRUE(h.take(MessageType::NData, payload({{.alias = 1, .type = pb::Double, .value = 4.0}}, 5)).rebirth);
    EXPECT_VALUES(h, {NaN, NaN});
    EXPECT_EQ(h.s.reading().reasons.front(), "messages lost (seq 5 where 4 was due)");
    EXPECT_TRUE(h.saidPart("seq 5 where 4 was due"));
    h.take(MessageType::NData, payload({{.alias = 1, .type = pb::Double, .value = 5.0}}, 6));
    EXPECT_VALUES(h, {NaN, NaN});
    EXPECT_TRUE(h.rebirth);
    h.take(MessageType::NBirth, twoMetricBirth(0));
    EXPECT_VALUES(h, {1.5, -4});
    // After 255 comes 0.
    for (std::uint64_t seq = 1; seq <= 256; ++seq)
        h.take(MessageType::NData, payload({{.alias = 1, .type = pb::Double, .value = double(seq)}}, seq % 256));
    EXPECT_VALUES(h, {256, -4});
}

// An alias or a name the BIRTH gives twice cannot tell which metric a DATA
// means: said once at the BIRTH, and never drawn on a bar.
TEST(SparkplugSession, AnAliasOrANameGivenTwiceIsNeverDrawn) {
    Host h(node());
    h.take(MessageType::NBirth, payload({{.name = "first", .alias = 5, .type = pb::Double, .value = 1.0},
                                         {.name = "second", .alias = 5, .type = pb::Double, .value = 2.0},
                                         {.name = "third", .alias = 6, .type = pb::Double, .value = 3.0}},
                                        0));
    EXPECT_EQ(h.said, QStringList{"alias 5 names both 'first' and 'second' in the BIRTH: data by it is ignored"});
    EXPECT_VALUES(h, {1, 2, 3});
    h.said.clear();
    h.take(MessageType::NData, payload({{.alias = 5, .type = pb::Double, .value = 9.0},
                                        {.alias = 6, .type = pb::Double, .value = 4.0},
                                        {.name = "second", .type = pb::Double, .value = 8.0}},
                                       1));
    EXPECT_VALUES(h, {1, 8, 4});
    EXPECT_EQ(h.said, QStringList{"alias 5 names more than one metric of the BIRTH: ignored"});

    // A name twice: left out of the bars, or no data where asked for by name.
    const QByteArray twice = payload({{.name = "x", .alias = 1, .type = pb::Double, .value = 1.0},
                                      {.name = "y", .alias = 2, .type = pb::Double, .value = 2.0},
                                      {.name = "x", .alias = 3, .type = pb::Double, .value = 3.0}},
                                     0);
    Host every(node());
    every.take(MessageType::NBirth, twice);
    EXPECT_EQ(every.said, QStringList{"metric 'x' is named twice in the BIRTH: left out"});
    EXPECT_EQ(every.s.reading().names, QStringList{"y"});
    Host named(node({"x", "y"}));
    named.take(MessageType::NBirth, twice);
    EXPECT_EQ(named.said, QStringList{"metric 'x' is named twice in the BIRTH: no data"});
    named.take(MessageType::NData, payload({{.alias = 1, .type = pb::Double, .value = 7.0},
                                            {.name = "x", .type = pb::Double, .value = 7.0}},
                                           1));
    EXPECT_VALUES(named, {NaN, 2});
    EXPECT_EQ(named.s.reading().reasons.front(), "named twice in the BIRTH");
}

// Compressed payloads, as the reference edge node's option makes them and
// as zlib may wrap them, are inflated and read as any.
TEST(SparkplugSession, CompressedPayloadsAreInflated) {
    const struct {
        const char* algorithm;
        int windowBits;
    } cases[] = {{"DEFLATE", 15}, {nullptr, 15}, {"DEFLATE", -15}, {"GZIP", 31}, {"gzip", 31}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.algorithm ? c.algorithm : "(none)") << " " << c.windowBits);
        Host h(node());
        h.take(MessageType::NBirth, compressed(twoMetricBirth(0), c.algorithm, c.windowBits));
        EXPECT_VALUES(h, {1.5, -4});
        h.take(MessageType::NData, compressed(payload({{.alias = 2, .type = pb::Int32, .value = std::int64_t(7)}}, 1),
                                              c.algorithm, c.windowBits));
        EXPECT_VALUES(h, {1.5, 7});
        EXPECT_TRUE(h.said.empty()) << h.said.join('\n').toStdString();
    }

    // What cannot be inflated is an unreadable message, said as such.
    const QByteArray data = payload({{.alias = 1, .type = pb::Double, .value = 2.0}}, 1);
    QByteArray cut = compressed(data, "GZIP", 31);
    pb::Payload p;
    ASSERT_TRUE(p.ParseFromArray(cut.data(), int(cut.size())));
    p.set_body(p.body().substr(0, p.body().size() / 2));
    const std::string cutBytes = p.SerializeAsString();
    const struct {
        QByteArray payload;
        const char* line;
    } bad[] = {
        {compressed(data, "LZ4", 15), "NDATA: a compressed payload of unknown algorithm 'LZ4'"},
        {QByteArray(cutBytes.data(), qsizetype(cutBytes.size())), "NDATA: a compressed payload (GZIP) that does not inflate"},
        {compressed("\xff\xff\xff", "DEFLATE", 15), "NDATA: a compressed payload (DEFLATE) of no Sparkplug B payload"},
        {compressed(compressed(data, "DEFLATE", 15), "DEFLATE", 15), "NDATA: a payload compressed twice"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.line);
        Host h(node());
        h.take(MessageType::NBirth, twoMetricBirth(0));
        h.take(MessageType::NData, b.payload);
        EXPECT_VALUES(h, {NaN, NaN});
        EXPECT_TRUE(h.saidPart(b.line)) << h.said.join('\n').toStdString();
    }
}

TEST(SparkplugSession, ADeviceLivesBetweenItsBirthAndItsOrItsNodesDeath) {
    Host h({"G", "N", "d1", {}});
    h.take(MessageType::NBirth, payload({{.name = "n", .type = pb::Double, .value = 1.0}}, 0, 5));
    EXPECT_TRUE(h.values().isEmpty());  // the node's own metrics are not the device's
    h.take(MessageType::DBirth, payload({{.name = "t", .alias = 1, .type = pb::Float, .value = 20.5}}, 1), "d1");
    h.take(MessageType::DBirth, payload({{.name = "u", .alias = 1, .type = pb::Float, .value = 1.0}}, 2), "d2");
    h.take(MessageType::NData, payload({{.name = "n", .type = pb::Double, .value = 2.0}}, 3));
    h.take(MessageType::DData, payload({{.alias = 1, .type = pb::Float, .value = 7.0}}, 4), "d2");
    EXPECT_VALUES(h, {20.5});
    h.take(MessageType::DData, payload({{.alias = 1, .type = pb::Float, .value = 21.0}}, 5), "d1");
    EXPECT_VALUES(h, {21});
    h.take(MessageType::DDeath, payload({}, 6), "d2");
    EXPECT_VALUES(h, {21});
    h.take(MessageType::DDeath, payload({}, 7), "d1");
    EXPECT_VALUES(h, {NaN});
    EXPECT_EQ(h.s.reading().reasons, QStringList{"the device died (DDEATH)"});
    h.take(MessageType::DBirth, payload({{.name = "t", .alias = 1, .type = pb::Float, .value = 22.0}}, 8), "d1");
    EXPECT_VALUES(h, {22});
    // The node's death is its devices' too.
    h.take(MessageType::NDeath, payload({}, std::nullopt, 5));
    EXPECT_VALUES(h, {NaN});
    EXPECT_EQ(h.s.reading().reasons, QStringList{"the node died (NDEATH)"});
    // A node reborn has to give its devices' BIRTHs again.
    h.take(MessageType::NBirth, payload({}, 0, 6));
    h.take(MessageType::DBirth, payload({{.name = "t", .alias = 1, .type = pb::Float, .value = 23.0}}, 1), "d1");
    EXPECT_VALUES(h, {23});
    h.take(MessageType::NBirth, payload({}, 0, 7));
    EXPECT_VALUES(h, {NaN});
    EXPECT_EQ(h.s.reading().reasons, QStringList{"the node was reborn; waiting for the device's BIRTH"});
}

TEST(SparkplugSession, AnUnreadableMessageOrALostBrokerEndsTheSession) {
    Host h(node());
    h.take(MessageType::NBirth, twoMetricBirth());
    h.take(MessageType::NData, QByteArray("\xff\xff\xff", 3));
    EXPECT_VALUES(h, {NaN, NaN});
    EXPECT_TRUE(h.saidPart("NDATA: not a Sparkplug B payload"));
    h.take(MessageType::NBirth, twoMetricBirth());
    h.s.lost("no connection to the broker", 300);
    EXPECT_VALUES(h, {NaN, NaN});
    EXPECT_EQ(h.s.reading().reasons.front(), "no connection to the broker");
    h.take(MessageType::NData, payload({{.alias = 1, .type = pb::Double, .value = 2.0}}, 1));
    EXPECT_VALUES(h, {NaN, NaN});
    EXPECT_TRUE(h.rebirth);
}

// On a move to another broker of the cluster the bars are no data at once;
// the node's next message in its sequence says nothing was missed and brings
// the session back, values and all; one out of it, or a BIRTH's absence
// after a loss of the broker, needs a BIRTH.
TEST(SparkplugSession, AMoveCarriesTheSessionOnOnlyIfTheSequenceDoes) {
    struct Case {
        const char* name;
        std::uint64_t nextSeq;
        QVector<double> shown;
        bool rebirth;
    } cases[] = {
        {"in sequence", 2, {7, -4}, false},
        {"messages missed in the move", 3, {NaN, NaN}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host h(node());
        h.take(MessageType::NBirth, twoMetricBirth());
        h.take(MessageType::NData, payload({{.alias = 2, .type = pb::Int32, .value = std::int64_t(-4)}}, 1));
        h.s.moved("no connection to the broker", 200);
        EXPECT_VALUES(h, {NaN, NaN});
        EXPECT_EQ(h.s.reading().reasons.front(), "no connection to the broker");
        h.take(MessageType::NData, payload({{.alias = 1, .type = pb::Double, .value = 7.0}}, c.nextSeq), {}, 300);
        EXPECT_VALUES(h, c.shown);
        EXPECT_EQ(h.rebirth, c.rebirth);
        if (!c.rebirth) {
            EXPECT_EQ(h.s.reading().stamps, (QVector<qint64>{300, 300}));
        }
    }
    // A loss after the move (no broker of the list answered) ends the session.
    Host h(node());
    h.take(MessageType::NBirth, twoMetricBirth());
    h.s.moved("no connection to the broker", 200);
    h.s.lost("no connection to the broker", 250);  // and then no broker of the list answered
    h.take(MessageType::NData, payload({{.alias = 1, .type = pb::Double, .value = 7.0}}, 1), {}, 300);
    EXPECT_VALUES(h, {NaN, NaN});
    EXPECT_TRUE(h.rebirth);
}

TEST(SparkplugSession, AStandingSessionKeepsItsValuesCurrent) {
    Host h(node({"a", "b"}));
    EXPECT_FALSE(h.s.confirm(500));  // nothing heard: nothing to vouch for
    EXPECT_EQ(h.s.reading().stamps, (QVector<qint64>{-1, -1}));
    h.take(MessageType::NBirth, twoMetricBirth(), {}, 100);
    EXPECT_TRUE(h.s.confirm(900));
    EXPECT_EQ(h.s.reading().stamps, (QVector<qint64>{900, 900}));
    EXPECT_VALUES(h, {1.5, -4});
}

}  // namespace

namespace {

// A BIRTH of more metrics than an indicator has bars: the first 65,536 are shown.
TEST(SparkplugSession, ABirthOverTheCapShowsTheFirstMetrics) {
    pb::Payload p;
    p.set_seq(0);
    for (int i = 0; i < 65536 + 2; ++i) {
        auto* m = p.add_metrics();
        m->set_name("m" + std::to_string(i));
        m->set_datatype(pb::Float);
        m->set_float_value(float(i));
    }
    const std::string bytes = p.SerializeAsString();
    Host h(node());
    h.take(MessageType::NBirth, QByteArray(bytes.data(), qsizetype(bytes.size())));
    ASSERT_EQ(h.values().size(), 65536);
    EXPECT_EQ(h.values().back(), 65535);
    EXPECT_EQ(h.said, QStringList{"more than 65536 metrics in the BIRTH: 'm65536' and those after it are left out"});
}

}  // namespace
