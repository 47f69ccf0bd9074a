// The kinds of source the view knows, one per folder under sources/.
//
// Adding a scheme:
//  1. a folder sources/NAME/ with the source (a Source subclass) and a
//     NAMEKind.cpp that defines `const SourceKind& NAMEKind()`: its schemes,
//     how the "want ..." lists name it, its lines of --help, the keys it
//     takes (on the command line as --KEY, in a panel file as KEY=) and the
//     function that checks a locator and makes the source;
//  2. NAME in the list of sources/Kinds.cmake, where the order is the order
//     of --help and of the "want ..." lists.
// Every .cpp and .h in the folder is built into the view, and the folder is
// on the include path. A scheme that needs a library of its own adds a
// sources/NAME/source.cmake, included with the target tolvar_view_sources made:
// it names the kind and its schemes, finds the library, and without it
// leaves the kind out of the build; the view then says so where the kind
// would have been (see sources/Kinds.cmake).
// A key several kinds take (cafile, password-env, ...) is declared by each
// with the same SourceKey; the first declaration in the list is the one used.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "SourceFactory.h"

namespace tolvar::view {

// A setting a kind of source takes from the command line or a panel file.
struct SourceKey {
    QString name;      // without the dashes: "cafile"
    QString argument;  // what --help shows after --NAME ("FILE"); "" for a flag
    QString help;      // a line of --help of its own, or "" to stand with the keys that have none
    // Checks the value and keeps it in the options; false with *error ("NAME: ...") for a bad value.
    // A flag (no argument) is given "true" on the command line; in a panel file its value as written.
    std::function<bool(SourceOptions& options, const QString& value, QString* error)> apply;

    bool isFlag() const { return argument.isEmpty(); }
    // A key kept as written in SourceOptions::settings, for the kind's own factory to check and read.
    static SourceKey text(const QString& name, const QString& argument, const QString& help = {});
};

// The keys whose values have a field of SourceOptions, for the kinds that take them.
namespace keys {
SourceKey channels();
SourceKey cafile();
SourceKey interval();
SourceKey passwordEnv();
SourceKey passwordFile();
SourceKey retained();
}  // namespace keys

struct SourceKind {
    QStringList schemes;    // lower case, without ':'; "mqtt" takes mqtt:...
    QStringList bare;       // locators taken as written besides its schemes ("-")
    QStringList wantNames;  // how the "want ..." lists name it: "mqtt://", "mqtts://"
    QString usage;          // its lines under SOURCE: in --help, each indented 9 spaces, '\n' after each
    std::vector<SourceKey> keys;
    // A source for the locator, or nothing with *error saying why; nothing is opened before start().
    std::unique_ptr<Source> (*make)(const QString& locator, const SourceOptions& options, QString* error) = nullptr;
};

// Every kind of this build, in the order of sources/Kinds.cmake.
const std::vector<const SourceKind*>& sourceKinds();

// A kind this build was made without: its library was not there, or it was
// left out on purpose.
struct LeftOutKind {
    QString title;        // "MQTT"
    QStringList schemes;  // as SourceKind::schemes
    QString why;          // "libmosquitto was not found at build time"
};
const std::vector<LeftOutKind>& leftOutKinds();

// Why a locator of a kind this build is without cannot be taken, or "" when
// no such kind claims it.
QString notBuiltIn(const QString& locator);

// The kind that takes this locator, or nothing.
const SourceKind* kindFor(const QString& locator);

// The key any kind declares by this name, or nothing.
const SourceKey* sourceKey(const QString& name);

// Every key of every kind, once each, in the kinds' order.
std::vector<const SourceKey*> sourceKeys();

// "-, stdin:, file:PATH, mqtt://, mqtts:// or modbus://"
QString wantedSources();

// The SOURCE: block of --help, and the lines of the source keys.
QString sourcesUsage();
QString sourceKeysUsage();

}  // namespace tolvar::view
