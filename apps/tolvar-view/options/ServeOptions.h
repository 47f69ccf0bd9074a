// What --serve and its companions ask for: the address the web view listens
// on, its client cap, the token and the TLS files.
#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

namespace tolvar::view {

struct ServeOptions {
    QHostAddress address{QHostAddress::LocalHost};
    int port = -1;  // -1: no web view; 0: any free port (said on standard error)
    int maxClients = 100;
    QString tokenFile, certFile, keyFile;
    QStringList hosts;  // names browsers may reach the view by, besides its address (and localhost on loopback)
    bool enabled() const { return port >= 0; }
};

// The names, without the dashes, that applyServeSetting takes.
bool isServeSetting(const QString& key);

// Sets one of them ("serve" takes [ADDR:]PORT). False, with *error, for a bad value.
bool applyServeSetting(ServeOptions& s, const QString& key, const QString& value, QString* error);

}  // namespace tolvar::view
