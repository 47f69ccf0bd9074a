/*
 * Picks the kind of source that takes a locator and lets it make the source. The kinds built in
 * are asked first, then those left out of the build, so that the message can tell a missing
 * feature from a mistyped scheme.
 */
#include "SourceFactory.h"

#include <QRegularExpression>

#include "SourceRegistry.h"

namespace tolvar::view {

QString schemeOf(const QString& locator) {
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const auto m = scheme.match(locator);
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

std::unique_ptr<Source> makeSource(const QString& locator, const SourceOptions& options, QString* error) {
    if (const SourceKind* kind = kindFor(locator)) return kind->make(locator, options, error);
    // An empty answer means no left-out kind has this scheme; *error is then filled with a general
    // message below.
    if (*error = notBuiltIn(locator); !error->isEmpty()) return nullptr;
    const QString scheme = schemeOf(locator);
    *error = scheme.isEmpty() ? QStringLiteral("'%1': not a source (want %2)").arg(locator, wantedSources())
                              : QStringLiteral("'%1': unknown scheme '%2' (want %3)").arg(locator, scheme, wantedSources());
    return nullptr;
}

}  // namespace tolvar::view
