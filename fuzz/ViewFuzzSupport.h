// What the fuzz targets of tolvar-view's parsers share: a way to fail with a
// reason, and a Qt application for the parsers that make QObjects.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace tolvar::view::fuzz {

[[noreturn]] inline void Broken(const char* what, const QString& detail = {}) {
    std::fprintf(stderr, "invariant broken: %s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

// A message meant for one line of standard error.
inline void RequireOneLine(const char* what, const QString& message) {
    if (message.isEmpty()) Broken(what, QStringLiteral("(empty message)"));
    if (message.contains(QLatin1Char('\n')) || message.contains(QLatin1Char('\r'))) Broken(what, message);
}

inline void MakeApplication() {
    static int argc = 1;
    static char name[] = "tolvar-view-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

}  // namespace tolvar::view::fuzz
