// A source's password, never on the command line: from an environment
// variable or from the first line of a file.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tolvar::view {

// The password from the variable named `env` or the file `file` (at most one
// given); nothing when neither is given, or on an error, which *error says.
std::optional<QByteArray> readPassword(const QString& env, const QString& file, QString* error);

}  // namespace tolvar::view
