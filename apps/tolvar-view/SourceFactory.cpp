/*
 * Picks the kind of source from the scheme of a locator and builds it. makeSource gets the scheme
 * from schemeOf, deals with standard input and files here, and hands the other known schemes to
 * their own makers with the same options and error string. A locator refused here gives a null
 * pointer with the reason in *error.
 */
#include "SourceFactory.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>

#include "FileSource.h"
#include "ModbusSource.h"
#include "MqttSource.h"
#include "ReplaySource.h"
#include "StdinSource.h"

namespace tolvar::view {
namespace {

// file:PATH, or the URL form file:///PATH; a host other than the local one
// would need a network file system the view knows nothing of.
std::unique_ptr<Source> makeFileSource(const QString& locator, const SourceOptions& options, QString* error) {
    QString path = locator.mid(5);
    if (path.startsWith(QLatin1String("//"))) {
        const QUrl url(locator, QUrl::StrictMode);
        if (!url.isValid() || !(url.host().isEmpty() || url.host() == QLatin1String("localhost"))) {
            *error = QStringLiteral("'%1': not a local file URL (want file:PATH or file:///PATH)").arg(locator);
            return nullptr;
        }
        path = url.path();
    }
    if (path.isEmpty()) {
        *error = QStringLiteral("'%1': no file named (want file:PATH)").arg(locator);
        return nullptr;
    }
    // A relative path counts from baseDir when one is set; the source still gets the locator as
    // the user wrote it.
    if (QDir::isRelativePath(path) && !options.baseDir.isEmpty()) path = QDir(options.baseDir).filePath(path);
    return std::make_unique<FileSource>(locator, QDir::cleanPath(path));
}

}  // namespace

QString schemeOf(const QString& locator) {
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const auto m = scheme.match(locator);
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

std::unique_ptr<Source> makeSource(const QString& locator, const SourceOptions& options, QString* error) {
    const QString scheme = schemeOf(locator);
    // Compared whole and ahead of the schemes, since - has none; stdin:x falls through to the
    // refusal below.
    if (locator == QLatin1String("-") || locator == QLatin1String("stdin:")) return std::make_unique<StdinSource>(locator);
    if (scheme == QLatin1String("stdin")) {
        *error = QStringLiteral("'%1': standard input takes nothing after 'stdin:'").arg(locator);
        return nullptr;
    }
    if (scheme == QLatin1String("file")) return makeFileSource(locator, options, error);
    if (scheme == QLatin1String("mqtt") || scheme == QLatin1String("mqtts")) return makeMqttSource(locator, options, error);
    if (scheme == QLatin1String("modbus")) return makeModbusSource(locator, options, error);
    if (scheme == QLatin1String("replay")) return makeReplaySource(locator, options, error);
    *error = scheme.isEmpty()
                 ? QStringLiteral("'%1': not a source (want -, stdin:, file:PATH, mqtt://, mqtts://, modbus:// or replay:PATH)").arg(locator)
                 : QStringLiteral("'%1': unknown scheme '%2' (want -, stdin:, file:PATH, mqtt://, mqtts://, modbus:// or replay:PATH)").arg(locator, scheme);
    return nullptr;
}

}  // namespace tolvar::view
