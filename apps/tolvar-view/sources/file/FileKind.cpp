// file:PATH, a file followed as it grows.
#include <QDir>
#include <QUrl>

#include "FileSource.h"
#include "SourceRegistry.h"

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
    if (QDir::isRelativePath(path) && !options.baseDir.isEmpty()) path = QDir(options.baseDir).filePath(path);
    return std::make_unique<FileSource>(locator, QDir::cleanPath(path));
}

}  // namespace

const SourceKind& fileKind() {
    static const SourceKind kind{
        .schemes = {QStringLiteral("file")},
        .bare = {},
        .wantNames = {QStringLiteral("file:PATH")},
        .usage = QStringLiteral("         file:PATH       the last line of a file, then every line appended (like tail -F)\n"),
        .keys = {},
        .make = makeFileSource,
    };
    return kind;
}

}  // namespace tolvar::view
