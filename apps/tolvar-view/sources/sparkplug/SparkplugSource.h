// Readings from a Sparkplug B edge node, or one device of it, as a read-only
// host application on an MQTT broker: spb://[user@]host[:port]/GROUP/NODE[/DEVICE],
// spbs:// over TLS.
#pragma once

#include "MqttSource.h"
#include "SparkplugSession.h"

#include <memory>
#include <optional>

namespace tolvar::view {

struct SparkplugConfig {
    QString locator;              // as the user wrote it (it never holds a password)
    MqttConfig broker;            // the connection: host, port, user, password, TLS, CA file
    sparkplug::Target target;
    // Whether the source may ask the node for a BIRTH (Node Control/Rebirth)
    // when data comes that no BIRTH explains; otherwise it publishes nothing.
    bool rebirth = false;
};

// Checks the URL and the options; a usage error returns nothing with the
// reason in *error. metrics: the bars by metric name (empty: the BIRTH's).
std::optional<SparkplugConfig> parseSparkplugLocator(const QString& locator, const QStringList& metrics, bool rebirth,
                                                     const MqttOptions& options, QString* error);

// The metric names of a metrics= value: separated by commas, "%2C" for a
// comma inside a name (and "%25" for a percent sign).
QStringList splitMetricNames(const QString& value);

// The topics a host subscribes to for the target: every message of the node
// and of its devices, whose sequence numbers run together.
QStringList sparkplugTopics(const sparkplug::Target& target);

class SparkplugSource : public Source {
    Q_OBJECT
public:
    explicit SparkplugSource(SparkplugConfig config, QObject* parent = nullptr);
    ~SparkplugSource() override;
    void start() override;
    void deliverPending() override;
    QString name() const override;

private:
    struct Feed;  // its part of the broker's shared connection

    SparkplugConfig config_;
    std::unique_ptr<Feed> feed_;
};

}  // namespace tolvar::view
