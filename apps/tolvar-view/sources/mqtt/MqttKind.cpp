// mqtt:// and mqtts://, topics of an MQTT broker.
#include "MqttSource.h"
#include "SourceRegistry.h"

namespace tolvar::view {

// Describes both schemes in one entry; whether TLS is used is decided later, when makeMqttSource
// parses the locator's prefix.
const SourceKind& mqttKind() {
    // Built once, on the first call, even if threads race for it, so the returned reference
    // outlives the call. The designated initializers must follow the member order of SourceKind,
    // or this does not compile.
    static const SourceKind kind{
        .schemes = {QStringLiteral("mqtt"), QStringLiteral("mqtts")},
        .bare = {},
        .wantNames = {QStringLiteral("mqtt://"), QStringLiteral("mqtts://")},
        .usage = QStringLiteral(
            "         mqtt://[user@]host[:port]/topic   an MQTT broker (mqtts:// with TLS): one topic with\n"
            "                         the whole group, or a wildcard topic or --channels, one value a topic;\n"
            "                         host1:port1,host2:port2,... the nodes of a cluster, tried in order\n"),
        .keys = {keys::channels(), keys::cafile(), keys::passwordEnv(), keys::passwordFile(), keys::retained()},
        .make = makeMqttSource,
    };
    return kind;
}

}  // namespace tolvar::view
