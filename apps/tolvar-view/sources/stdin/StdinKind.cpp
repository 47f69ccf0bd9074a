// - and stdin:, lines of values on standard input.
#include "SourceRegistry.h"
#include "StdinSource.h"

namespace tolvar::view {

// Describes standard input as a kind of source, in one static record built on the first call and
// shared by reference with every caller.
const SourceKind& stdinKind() {
    static const SourceKind kind{
        .schemes = {QStringLiteral("stdin")},
        .bare = {QStringLiteral("-")},
        .wantNames = {QStringLiteral("-"), QStringLiteral("stdin:")},
        .usage = QStringLiteral("         - or stdin:     lines of values on standard input\n"),
        .keys = {},
        .make = [](const QString& locator, const SourceOptions&, QString* error) -> std::unique_ptr<Source> {
            // The whole locator must match: "stdin:" makes a source, while "stdin:x" falls through
            // to the error and a null result.
            if (locator == QLatin1String("-") || locator == QLatin1String("stdin:")) return std::make_unique<StdinSource>(locator);
            *error = QStringLiteral("'%1': standard input takes nothing after 'stdin:'").arg(locator);
            return nullptr;
        },
    };
    return kind;
}

}  // namespace tolvar::view
