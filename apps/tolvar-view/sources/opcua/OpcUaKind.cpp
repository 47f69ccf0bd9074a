// opc.tcp://, Variables of an OPC UA server.
#include "OpcUaSource.h"
#include "SourceRegistry.h"

namespace tolvar::view {

// Built once, on the first call, and handed out by reference from then on, so every caller shares
// one constant object. The text "trust-dir" must stay equal to the key parseOpcUaLocator() looks
// up in options.settings, and the usage lines must keep to the query keys that function accepts.
const SourceKind& opcuaKind() {
    static const SourceKind kind{
        .schemes = {QStringLiteral("opc.tcp")},
        .bare = {},
        .wantNames = {QStringLiteral("opc.tcp://")},
        .usage = QStringLiteral(
            "         opc.tcp://[user@]host[:port][/path]?nodes=ID,ID,...|browse=ID[&interval=MS]\n"
            "                         [&security=encrypt|sign|none]   an OPC UA server, subscribed to\n"),
        .keys = {keys::interval(), keys::passwordEnv(), keys::passwordFile(),
                 SourceKey::text(QStringLiteral("trust-dir"), QStringLiteral("DIR"),
                                 QStringLiteral("OPC UA: the folder of the trusted server certificates "
                                                "(default ~/.config/tolvar/opcua/trusted)"))},
        .make = makeOpcUaSource,
    };
    return kind;
}

}  // namespace tolvar::view
