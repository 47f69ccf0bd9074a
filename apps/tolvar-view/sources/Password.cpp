/*
 * Fetches a password from the one place named, an environment variable or a file's first line. The
 * result is empty both on failure and when neither is named; only a failure writes *error, so a
 * caller that clears it beforehand can tell the two apart.
 */
#include "Password.h"

#include <QFile>

namespace tolvar::view {

std::optional<QByteArray> readPassword(const QString& env, const QString& file, QString* error) {
    if (!env.isEmpty() && !file.isEmpty()) {
        *error = QStringLiteral("give the password through an environment variable or a file, not both");
        return std::nullopt;
    }
    if (!env.isEmpty()) {
        // Tests for being set, not for content: a variable set to nothing gives an empty password,
        // while an empty first line in a file is an error.
        if (!qEnvironmentVariableIsSet(env.toLocal8Bit().constData())) {
            *error = QStringLiteral("the environment variable %1 (the password) is not set").arg(env);
            return std::nullopt;
        }
        return qgetenv(env.toLocal8Bit().constData());
    }
    if (!file.isEmpty()) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the password file %1: %2").arg(file, f.errorString());
            return std::nullopt;
        }
        // Only line ends are cut below, so blanks stay part of the password: "ab \r\n" gives "ab
        // ".
        QByteArray line = f.readLine(4096);
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) {
            // Sent as it is, it would be an empty password: most likely a file not yet written.
            *error = QStringLiteral("the password file %1 is empty (the password is its first line)").arg(file);
            return std::nullopt;
        }
        return line;
    }
    return std::nullopt;
}

}  // namespace tolvar::view
