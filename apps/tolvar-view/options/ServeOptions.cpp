/*
 * Reads the settings of the web view, one key at a time, into ServeOptions; parseCommandLine uses
 * it for the command line's options and PanelReader for the one serve key a panel file may hold. A
 * bad value gives false and a message that begins with the key, so that the caller can put "--"
 * before it.
 */
#include "ServeOptions.h"

#include <QRegularExpression>

namespace tolvar::view {

bool isServeSetting(const QString& key) {
    return key == QLatin1String("serve") || key == QLatin1String("serve-max-clients") ||
           key == QLatin1String("serve-token-file") || key == QLatin1String("serve-cert") ||
           key == QLatin1String("serve-key") || key == QLatin1String("serve-host");
}

bool applyServeSetting(ServeOptions& s, const QString& key, const QString& value, QString* error) {
    if (key == QLatin1String("serve")) {
        // PORT, ADDR:PORT or [IPv6]:PORT; names are not looked up.
        const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
        // The last colon divides, so "[::1]:8080" gives "[::1]", then "::1", and port 8080.
        // Without a colon the whole value is the port and the address stays loopback.
        QString host = colon < 0 ? QString() : value.left(colon);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
        bool ok = false;
        const int port = value.mid(colon + 1).toInt(&ok);
        QHostAddress address(QHostAddress::LocalHost);
        if (!host.isEmpty() && !address.setAddress(host)) ok = false;
        if (!ok || port < 0 || port > 65535) {
            *error = QStringLiteral("serve: bad address '%1' (want [ADDR:]PORT, ADDR a numeric address, PORT 0 to 65535)")
                         .arg(value);
            return false;
        }
        // Stored only once both parts are good, so a bad value leaves address and port as they
        // were.
        s.address = address;
        s.port = port;
        return true;
    }
    if (key == QLatin1String("serve-max-clients")) {
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok || n < 1 || n > 10000) {
            *error = QStringLiteral("serve-max-clients: bad count '%1' (want 1 to 10000)").arg(value);
            return false;
        }
        s.maxClients = n;
        return true;
    }
    if (key == QLatin1String("serve-token-file")) return s.tokenFile = value, true;
    if (key == QLatin1String("serve-cert")) return s.certFile = value, true;
    if (key == QLatin1String("serve-key")) return s.keyFile = value, true;
    if (key == QLatin1String("serve-host")) {
        // Names as a browser's address bar has them: letters, digits, '-' and '.'.
        static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$"));
        // Empty parts are kept by the split and fail the pattern, so "a,,b" is refused. Names add
        // to those of an earlier serve-host.
        for (const QString& host : value.split(QLatin1Char(','))) {
            if (!name.match(host).hasMatch() || host.size() > 253) {
                *error = QStringLiteral("serve-host: bad name '%1' (want NAME[,NAME...], host names)").arg(host);
                return false;
            }
            s.hosts << host.toLower();
        }
        return true;
    }
    *error = QStringLiteral("unknown setting '%1'").arg(key);
    return false;
}

}  // namespace tolvar::view
