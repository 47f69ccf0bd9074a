// spb:// and spbs://, a Sparkplug B edge node or one device of it.
#include "SourceRegistry.h"
#include "SparkplugSource.h"

#include <QDir>

namespace tolvar::view {
namespace {

// The locator names the broker, node and device, the options give the rest. parseSparkplugLocator
// gets both together with `error`, so a null from it goes straight back to the caller.
std::unique_ptr<Source> makeSparkplugSource(const QString& locator, const SourceOptions& options, QString* error) {
    // Files named in a panel file are found beside it.
    auto path = [&](const QString& p) {
        // An empty path has to stay empty: filePath() would turn it into baseDir itself. An
        // absolute path comes back from filePath() unchanged.
        return p.isEmpty() || options.baseDir.isEmpty() ? p : QDir(options.baseDir).filePath(p);
    };
    const MqttOptions o{options.channels, path(options.cafile), options.passwordEnv, path(options.passwordFile), false};
    // Comparing with "yes" alone is enough, since the setter in rebirth() stores no other word for
    // a true value; a setting never given is empty and so counts as no.
    auto config = parseSparkplugLocator(locator, splitMetricNames(options.settings.value(QStringLiteral("metrics"))),
                                        options.settings.value(QStringLiteral("rebirth")) == QLatin1String("yes"), o, error);
    if (!config) return nullptr;
    config->broker.redrawMs = options.redrawMs;
    return std::make_unique<SparkplugSource>(std::move(*config));
}

SourceKey rebirth() {
    return {QStringLiteral("rebirth"), {},
            QStringLiteral("Sparkplug: ask a node whose DATA comes without a BIRTH for one (else nothing is sent)"),
            [](SourceOptions& o, const QString& value, QString* error) {
                // Case does not matter, so "YES" and "True" pass and both end up stored as "yes";
                // the error still quotes the value as typed.
                const QString v = value.toLower();
                if (v != QLatin1String("true") && v != QLatin1String("yes") && v != QLatin1String("no") &&
                    v != QLatin1String("false")) {
                    *error = QStringLiteral("rebirth: bad value '%1' (want yes or no)").arg(value);
                    return false;
                }
                o.settings.insert(QStringLiteral("rebirth"),
                                  v == QLatin1String("true") || v == QLatin1String("yes") ? QStringLiteral("yes") : QStringLiteral("no"));
                return true;
            }};
}

}  // namespace

// Built on the first call and kept for the program's life, so the returned reference stays valid.
const SourceKind& sparkplugKind() {
    static const SourceKind kind{
        .schemes = {QStringLiteral("spb"), QStringLiteral("spbs")},
        .bare = {},
        .wantNames = {QStringLiteral("spb://"), QStringLiteral("spbs://")},
        .usage = QStringLiteral(
            "         spb://[user@]host[:port]/GROUP/EDGE_NODE[/DEVICE]   a Sparkplug B edge node or device\n"
            "                         through an MQTT broker (spbs:// with TLS), read-only; --metrics picks\n"
            "                         metrics by name\n"),
        .keys = {SourceKey::text(QStringLiteral("metrics"), QStringLiteral("A,B,..."),
                                 QStringLiteral("Sparkplug: the bars by metric name (%2C for a comma in a name)")),
                 rebirth(), keys::cafile(), keys::passwordEnv(), keys::passwordFile()},
        .make = makeSparkplugSource,
    };
    return kind;
}

}  // namespace tolvar::view
