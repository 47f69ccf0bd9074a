// Sources by name: SOURCE on the command line or `source=` in a panel file.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

#include "Source.h"

namespace tolvar::view {

struct SourceOptions {
    QStringList channels;    // the channels a multi-channel source reads, in bar order
    QString cafile;          // certificate authorities for a TLS connection
    int intervalMs = 1000;   // how often a polled source asks
    int redrawMs = 100;      // the least time between two redraws (--max-fps)
    QString passwordEnv;     // the environment variable holding a password
    QString passwordFile;    // the file holding a password
    bool retainedCurrent = false;  // MQTT: a retained message is a current value
    QString baseDir;         // a relative file path is taken from here (a panel file's folder)
    QStringList names;       // the channels' names the user gave, in bar order (a recording matches them by name)
    // The values of the keys a kind declares beyond the fields above (SourceKey::text), as written.
    QHash<QString, QString> settings;
};

// The scheme of a locator ("file" for "file:/x"), or "" when it has none.
QString schemeOf(const QString& locator);

// A source for the locator, made by the kind that takes it (see SourceRegistry.h),
// or nothing with *error saying why (an unknown scheme, a malformed locator).
// Nothing is opened or connected until start().
std::unique_ptr<Source> makeSource(const QString& locator, const SourceOptions& options, QString* error);

}  // namespace tolvar::view
