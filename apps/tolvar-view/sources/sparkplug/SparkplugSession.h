// What a read-only Sparkplug B host knows of one edge node, or of one device
// of it: the metrics its BIRTH named, their latest values and qualities, and
// whether the node's session still stands. Fed the messages of that node one
// by one; no network here, so the rules can be checked message by message.
// A compressed payload (uuid SPBV1.0_COMPRESSED, its body DEFLATE or GZIP by
// its "algorithm" metric) is inflated first, to the same bound as any.
#pragma once

#include "Payload.h"
#include "Source.h"

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tolvar::sparkplug {
class Payload;
class Payload_Metric;
}

namespace tolvar::view::sparkplug {

// A payload larger than this, as it arrives or once inflated, is refused
// unread (the MQTT connection tells the broker so, see Payload.h).
constexpr qsizetype kMaxPayloadBytes = sparkplugMaxPayloadBytes;

enum class MessageType { NBirth, NData, NDeath, DBirth, DData, DDeath, Other };

// The message type and the device (empty for the node's own messages) of a
// topic spBv1.0/GROUP/TYPE/NODE[/DEVICE]; nothing when the topic has another form.
struct Topic {
    MessageType type = MessageType::Other;
    QString device;
};
std::optional<Topic> parseTopic(QByteArrayView topic);

struct Target {
    QString group, node, device;  // device empty: the node's own metrics
    QStringList metrics;          // the bars by metric name; empty: every numeric metric, in BIRTH order
};

class Session {
public:
    explicit Session(Target target);
    ~Session();
    Session(Session&&) noexcept;

    struct Outcome {
        bool changed = false;   // the reading changed
        bool rebirth = false;   // data came that no BIRTH explains, or a gap: a Rebirth request would help
        bool born = false;      // a BIRTH of the watched node or device came
    };
    // One message of the node, as it arrived at `now` (nowMs()). Problems
    // worth a line go to *problems.
    Outcome take(MessageType type, const QString& device, QByteArrayView payload, qint64 now, QStringList* problems);
    // The broker is out of reach: every channel is no data, for this reason,
    // and the node's session has to be learnt again from a BIRTH.
    void lost(const QString& why, qint64 now);
    // The connection moved to another broker of its cluster: every channel is
    // no data as for lost(), but if the node's next message carries its
    // sequence on, nothing was missed and the session stands again with its
    // values; any other message (or none) needs a BIRTH, as after lost().
    void moved(const QString& why, qint64 now);
    // The values of a standing session stay current until the node says
    // otherwise (a report by exception carries only changes): their stamps
    // become `now`. True when any channel is current.
    bool confirm(qint64 now);

    Reading reading() const;
    // The spreads of the metrics that changed more than once since the last
    // take, by channel, for the reading handed over now.
    QVector<std::optional<Spread>> takeSpreads() { return spreads_.take(); }
    bool born() const { return born_; }

private:
    struct Metric {
        QString name;
        std::uint32_t datatype = 0;
        QString units;
        int bar = -1;  // -1: not shown
        bool ambiguous = false;  // another metric of the BIRTH has its name
        std::optional<std::pair<double, double>> range{};  // its engLow and engHigh
    };
    struct Bar {
        QString name;
        double value;
        qint64 stamp = -1;
        Quality quality = Quality::NoData;
        QString reason;
    };

    // Reads the payload into scratch_, inflating a compressed one; the
    // reason when it cannot be read.
    std::optional<QString> read(QByteArrayView payload);
    void birth(const tolvar::sparkplug::Payload& p, qint64 now, QStringList* problems);
    void data(const tolvar::sparkplug::Payload& p, qint64 now, QStringList* problems);
    void apply(Bar& bar, const tolvar::sparkplug::Payload_Metric& m, std::uint32_t datatype, qint64 now);
    void allNoData(const QString& why, qint64 now);
    void unborn(const QString& why, qint64 now);
    // Whether seq continues the node's sequence; on a gap, every channel is
    // no data until the next BIRTH.
    bool seqFollows(const tolvar::sparkplug::Payload& p, qint64 now, QStringList* problems);

    // After moved(): the next message decides whether the session stands again.
    void resume(MessageType type, const tolvar::sparkplug::Payload& p, qint64 now);

    Target target_;
    bool deviceMode_;
    bool born_ = false;               // the watched node or device has a known BIRTH
    bool nodeBorn_ = false;
    std::optional<std::uint64_t> bdSeq_;  // of the node's BIRTH
    int lastSeq_ = -1;                // -1: not known (no BIRTH since the start or a gap)
    bool heldSaid_ = false;           // the line about held-back data is out
    QVector<Metric> metrics_;         // of the BIRTH, in its order
    // The metric of an alias. Nodes mostly number their aliases from 0 or 1
    // up: those below kAliasTableSize are found in a table, with no hashing
    // for every metric of every message; larger ones in the hash.
    static constexpr std::uint64_t kAliasTableSize = 4096;
    static constexpr int kNoAlias = -1;
    static constexpr int kAmbiguousAlias = -2;  // given to more than one metric
    std::vector<int> aliasTable_;
    QHash<std::uint64_t, int> byAlias_;
    // False when the alias was another metric's already: it is neither's now.
    bool addAlias(std::uint64_t alias, int index);
    int indexOfAlias(std::uint64_t alias) const;
    QHash<QString, int> byName_;
    QVector<Bar> bars_;       // by channel: a metric's stays its own over the session's BIRTHs
    QVector<int> order_;      // the bars' order where it is not the channels' (see Reading::order)
    bool resumable_ = false;  // moved(): the bars of the standing session are kept in held_
    QVector<Bar> held_;
    SpreadKeeper spreads_;  // by channel
    QString units_;
    std::optional<std::pair<double, double>> range_;
    // Each message is read into this one: its metrics' memory serves the next.
    std::unique_ptr<tolvar::sparkplug::Payload> scratch_;
};

}  // namespace tolvar::view::sparkplug
