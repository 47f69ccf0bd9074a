#include "SourceFactory.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>

#include "FileSource.h"
#include "StdinSource.h"

namespace tolvar::view {
namespace {

// file:PATH, or the URL form file:///PATH; a host other than the local one
// would need a network file system the view knows nothing of.
std::unique_ptr<Source> makeFileSource(const QString& spec, const SourceOptions& options, QString* error) {
    QString path = spec.mid(5);
    if (path.startsWith(QLatin1String("//"))) {
        const QUrl url(spec, QUrl::StrictMode);
        if (!url.isValid() || !(url.host().isEmpty() || url.host() == QLatin1String("localhost"))) {
            *error = QStringLiteral("'%1': not a local file URL (want file:PATH or file:///PATH)").arg(spec);
            return nullptr;
        }
        path = url.path();
    }
    if (path.isEmpty()) {
        *error = QStringLiteral("'%1': no file named (want file:PATH)").arg(spec);
        return nullptr;
    }
    if (QDir::isRelativePath(path) && !options.baseDir.isEmpty()) path = QDir(options.baseDir).filePath(path);
    return std::make_unique<FileSource>(spec, QDir::cleanPath(path));
}

}  // namespace

QString schemeOf(const QString& spec) {
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const auto m = scheme.match(spec);
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

std::unique_ptr<Source> makeSource(const QString& spec, const SourceOptions& options, QString* error) {
    const QString scheme = schemeOf(spec);
    if (spec == QLatin1String("-") || spec == QLatin1String("stdin:")) return std::make_unique<StdinSource>(spec);
    if (scheme == QLatin1String("stdin")) {
        *error = QStringLiteral("'%1': standard input takes nothing after 'stdin:'").arg(spec);
        return nullptr;
    }
    if (scheme == QLatin1String("file")) return makeFileSource(spec, options, error);
    *error = scheme.isEmpty()
                 ? QStringLiteral("'%1': not a source (want -, stdin: or file:PATH)").arg(spec)
                 : QStringLiteral("'%1': unknown scheme '%2' (want -, stdin: or file:PATH)").arg(spec, scheme);
    return nullptr;
}

}  // namespace tolvar::view
