// Readings from an MQTT broker through libmosquitto: one topic carrying the
// whole group, or one topic per channel (a wildcard or a channel list). The
// sources on one broker with one login share one connection (MqttConnection.h).
#pragma once

#include "MqttConnection.h"
#include "Source.h"
#include "SourceFactory.h"

#include <QByteArray>
#include <QStringList>

#include <memory>
#include <optional>

namespace tolvar::view {

// What the command line or a panel file adds to an mqtt:// or mqtts:// URL.
struct MqttOptions {
    QStringList channels;  // one topic per bar, below the URL's topic
    QString cafile;        // mqtts: the CA that signed the broker's certificate
    QString passwordEnv;   // the name of an environment variable holding the password
    QString passwordFile;  // a file whose first line is the password
    bool retainedCurrent = false;  // retained messages count as current values
};

struct MqttConfig {
    enum class Layout { Group, Wildcard, ChannelList };
    QString locator;  // as the user wrote it (it never holds a password)
    bool tls = false;
    QList<MqttEndpoint> endpoints;  // host1:port1,host2:port2,...: tried in this order
    QString user;
    std::optional<QByteArray> password;
    QString topic;        // Group and Wildcard: the subscription
    QStringList topics;   // ChannelList: one per bar, in bar order
    QStringList names;    // ChannelList: the channels as the user named them, below the URL's topic
    Layout layout = Layout::Group;
    QString cafile;
    // A retained message has an unknown age: it is no data unless the user
    // says the publisher keeps its retained values fresh.
    bool retainedCurrent = false;
    int redrawMs = 100;  // the least time between two redraws of what it feeds (--max-fps)

    // The connection it reads through, which every source with the same one shares.
    MqttBroker broker() const { return {tls, endpoints, user, password, cafile}; }
};

// Checks the URL and the options and reads the password; a usage error
// returns nothing with the reason in *error.
std::optional<MqttConfig> parseMqttLocator(const QString& locator, const MqttOptions& options, QString* error);

// The factory's entry: mqtt:// and mqtts:// locators with the options that go with them.
std::unique_ptr<Source> makeMqttSource(const QString& locator, const SourceOptions& options, QString* error);

class MqttSource : public Source {
    Q_OBJECT
public:
    explicit MqttSource(MqttConfig config, QObject* parent = nullptr);
    ~MqttSource() override;
    void start() override;
    void deliverPending() override;
    QString name() const override;

private:
    struct Feed;  // its part of the connection

    MqttConfig config_;
    std::unique_ptr<Feed> feed_;
};

}  // namespace tolvar::view
