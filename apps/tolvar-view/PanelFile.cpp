/*
 * Builds the indicators of a view from an INI file, one per section, each starting from the given
 * defaults. The file is read twice: once as plain text for the order of its sections, once through
 * QSettings for the values. The first error stops the reading with a message and false, and by
 * then the view may already hold some settings and indicators.
 */
#include "PanelFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace tolvar::view {

namespace {

// Returns false so that a caller can set the message and fail in one statement.
bool bad(QString* error, const QString& message) {
    *error = message;
    return false;
}

}  // namespace

bool readPanelFile(const QString& path, const IndicatorSettings& defaults, ViewOptions* view, QString* error) {
    const QString where = QStringLiteral("panel file '%1'").arg(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return bad(error, QStringLiteral("%1: %2").arg(where, file.errorString()));
    // QSettings hands the sections back sorted; the panel's order is the file's.
    QStringList order;
    static const QRegularExpression header(QStringLiteral("^\\s*\\[(.*)\\]\\s*$"));
    for (const QByteArray& line : file.readAll().split('\n')) {
        const auto m = header.match(QString::fromUtf8(line));
        // A section name that appears twice keeps its first place.
        if (m.hasMatch() && !order.contains(m.captured(1))) order << m.captured(1);
    }

    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) return bad(error, QStringLiteral("%1: malformed").arg(where));
    // A value with a comma comes back as a list: put it together again.
    auto text = [&](const QString& key) {
        const QVariant v = ini.value(key);
        // Parts are joined with a comma and a space, so "a,b" comes back as "a, b".
        return v.typeId() == QMetaType::QStringList ? v.toStringList().join(QStringLiteral(", ")) : v.toString();
    };

    for (const QString& key : ini.childKeys()) {
        if (key == QLatin1String("columns")) {
            bool ok = false;
            view->columns = text(key).toInt(&ok);
            if (!ok || view->columns < 1 || view->columns > 64)
                return bad(error, QStringLiteral("%1: columns: bad count '%2' (want 1 to 64)").arg(where, text(key)));
        } else if (key == QLatin1String("title")) {
            view->title = text(key);
        } else {
            return bad(error, QStringLiteral("%1: unknown setting '%2' before the first section").arg(where, key));
        }
    }
    QStringList groups = ini.childGroups();
    QStringList sections;
    // Takes each name out of groups as it is placed, so what is left afterwards is just the names
    // the text scan did not match.
    for (const QString& g : order)
        if (groups.removeOne(g)) sections << g;
    sections << groups;  // names QSettings spells differently from the file
    if (sections.isEmpty()) return bad(error, QStringLiteral("%1: no [section], so no indicator").arg(where));

    const QString folder = QFileInfo(path).absolutePath();
    for (const QString& section : sections) {
        // A fresh copy for each section, so one section's settings do not leak into the next.
        IndicatorSettings s = defaults;
        s.title = section;
        s.sourceOptions.baseDir = folder;
        ini.beginGroup(section);
        for (const QString& key : ini.allKeys()) {
            QString why;
            if (!applySetting(s, key, text(key), &why))
                return bad(error, QStringLiteral("%1: [%2]: %3").arg(where, section, why));
        }
        ini.endGroup();
        if (s.source.isEmpty()) return bad(error, QStringLiteral("%1: [%2]: no source=").arg(where, section));
        // The section name stands in as group name only if neither the defaults nor the section
        // set one.
        if (!s.group) s.group = section;
        view->indicators.push_back(s);
    }
    // The file name is used only when no title came from the caller or the file.
    if (view->title.isEmpty()) view->title = QFileInfo(path).fileName();
    return true;
}

}  // namespace tolvar::view
