/*
 * Answers from one generated list which kinds of source exist, which of them takes a locator,
 * which option keys they declare and how the help text describes them. SourceKinds.inc is included
 * three times, with the two macros defined anew each time: for declarations, for the table of
 * built-in kinds and for the table of those left out. The lookups and usage texts walk these
 * tables in list order, so that order decides both which kind wins a locator and how the help
 * reads. Each key carries a function that checks its value and writes it into SourceOptions.
 */
#include "SourceRegistry.h"

#include <QSet>

#include "SourceFactory.h"
#include "Numbers.h"

#include <cmath>

namespace tolvar::view {

// SourceKinds.inc is made by sources/Kinds.cmake for this build.
#define TOLVAR_SOURCE_KIND(name) const SourceKind& name();
// Defined as nothing because the list may hold both sorts of entry, and this pass wants only the
// declarations.
#define TOLVAR_SOURCE_KIND_LEFT_OUT(title, schemes, why)
#include "SourceKinds.inc"
#undef TOLVAR_SOURCE_KIND
#undef TOLVAR_SOURCE_KIND_LEFT_OUT

namespace {

// Returns false so that a key's function can store its message and fail in one statement.
bool bad(QString* error, const QString& message) {
    *error = message;
    return false;
}

// A key whose value goes as written into a QString field of the options.
SourceKey field(const QString& name, const QString& argument, QString SourceOptions::*into) {
    // The lambda copies the member pointer, since it runs long after this call has returned.
    return {name, argument, {}, [into](SourceOptions& o, const QString& value, QString*) {
                o.*into = value;
                return true;
            }};
}

}  // namespace

SourceKey SourceKey::text(const QString& name, const QString& argument, const QString& help) {
    return {name, argument, help, [name](SourceOptions& o, const QString& value, QString*) {
                // A key given twice keeps its last value, as insert() replaces the earlier one.
                o.settings.insert(name, value);
                return true;
            }};
}

namespace keys {

SourceKey channels() {
    return {QStringLiteral("channels"), QStringLiteral("A,B,..."), {}, [](SourceOptions& o, const QString& value, QString*) {
                // A later list replaces an earlier one instead of adding to it. Empty parts are
                // dropped and blanks trimmed, so "A,, B" gives the two channels A and B.
                o.channels.clear();
                for (const QString& c : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) o.channels << c.trimmed();
                return true;
            }};
}

SourceKey cafile() { return field(QStringLiteral("cafile"), QStringLiteral("FILE"), &SourceOptions::cafile); }
SourceKey passwordEnv() { return field(QStringLiteral("password-env"), QStringLiteral("NAME"), &SourceOptions::passwordEnv); }
SourceKey passwordFile() { return field(QStringLiteral("password-file"), QStringLiteral("FILE"), &SourceOptions::passwordFile); }

SourceKey interval() {
    return {QStringLiteral("interval"), QStringLiteral("SECONDS"), {}, [](SourceOptions& o, const QString& value, QString* error) {
                const auto v = parseNumber(value);
                // The upper limit of one day also keeps the product below within an int: 86400 s
                // is 86,400,000 ms.
                if (!v || *v <= 0 || *v > 86400)
                    return bad(error, QStringLiteral("interval: bad interval '%1' (want seconds, more than 0)").arg(value));
                // Very short intervals would round to 0 ms: 0.0001 s is 0.1 ms, which becomes 1
                // here.
                o.intervalMs = std::max(1, int(std::lround(*v * 1000)));
                return true;
            }};
}

SourceKey retained() {
    return {QStringLiteral("retained"), QStringLiteral("current|unknown"),
            QStringLiteral("MQTT: whether a retained message is a current value (default unknown)"),
            [](SourceOptions& o, const QString& value, QString* error) {
                if (value != QLatin1String("current") && value != QLatin1String("unknown"))
                    return bad(error, QStringLiteral("retained: bad value '%1' (want current or unknown)").arg(value));
                o.retainedCurrent = value == QLatin1String("current");
                return true;
            }};
}

}  // namespace keys

const std::vector<const SourceKind*>& sourceKinds() {
    // Built on the first call and kept for the rest of the program. It stores the addresses of
    // what the kind functions return, so each must return an object that lives as long.
    static const std::vector<const SourceKind*> kinds = {
#define TOLVAR_SOURCE_KIND(name) &name(),
#define TOLVAR_SOURCE_KIND_LEFT_OUT(title, schemes, why)
#include "SourceKinds.inc"
#undef TOLVAR_SOURCE_KIND
#undef TOLVAR_SOURCE_KIND_LEFT_OUT
    };
    return kinds;
}

const std::vector<LeftOutKind>& leftOutKinds() {
    static const std::vector<LeftOutKind> kinds = {
#define TOLVAR_SOURCE_KIND(name)
#define TOLVAR_SOURCE_KIND_LEFT_OUT(title, schemes, why) \
    LeftOutKind{QStringLiteral(title), QStringLiteral(schemes).split(u' '), QStringLiteral(why)},
#include "SourceKinds.inc"
#undef TOLVAR_SOURCE_KIND
#undef TOLVAR_SOURCE_KIND_LEFT_OUT
    };
    return kinds;
}

// Gives an empty string when the locator has no scheme or no left-out kind claims it; makeSource()
// relies on that to go on to its general message.
QString notBuiltIn(const QString& locator) {
    const QString scheme = schemeOf(locator);
    for (const LeftOutKind& k : leftOutKinds())
        if (!scheme.isEmpty() && k.schemes.contains(scheme))
            return QStringLiteral("'%1': %2 is not built into this tolvar-view: %3").arg(locator, k.title, k.why);
    return {};
}

// The first kind in list order that matches wins. schemeOf() gives lower case, so a kind has to
// declare its schemes in lower case to be found.
const SourceKind* kindFor(const QString& locator) {
    const QString scheme = schemeOf(locator);
    for (const SourceKind* k : sourceKinds())
        if (k->bare.contains(locator) || (!scheme.isEmpty() && k->schemes.contains(scheme))) return k;
    return nullptr;
}

// Kinds may share a key, such as one for a password file; the first to declare it stands for all,
// so the help shows it once. The pointers lead into the kinds' own key lists and are not owned by
// the caller.
std::vector<const SourceKey*> sourceKeys() {
    std::vector<const SourceKey*> all;
    QSet<QString> seen;
    for (const SourceKind* k : sourceKinds())
        for (const SourceKey& key : k->keys)
            if (!seen.contains(key.name)) {
                seen.insert(key.name);
                all.push_back(&key);
            }
    return all;
}

// Finds the same entry that sourceKeys() lists for a shared name, the first in list order, so help
// and parsing agree.
const SourceKey* sourceKey(const QString& name) {
    for (const SourceKind* k : sourceKinds())
        for (const SourceKey& key : k->keys)
            if (key.name == name) return &key;
    return nullptr;
}

QString wantedSources() {
    QStringList names;
    for (const SourceKind* k : sourceKinds()) names += k->wantNames;
    // With one name or none there is nothing to put "or" between. Three names A, B and C come out
    // as "A, B or C".
    if (names.size() < 2) return names.join(QString());
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

QString sourcesUsage() {
    QString text;
    // The first nine characters of the whole text are cut off below to make room for the heading,
    // which is nine long, so each kind's usage must start with nine blanks in case it comes first.
    for (const SourceKind* k : sourceKinds()) text += k->usage;
    // Then the kinds this build is without, and what each lacks.
    for (const LeftOutKind& k : leftOutKinds())
        text += QStringLiteral("         %1 (%2:): not built into this tolvar-view\n"
                               "                         (%3)\n")
                    .arg(k.title, k.schemes.join(QStringLiteral(":, ")), k.why);
    // The first line carries the heading in place of its indentation.
    return QStringLiteral("SOURCE:  ") + text.mid(9);
}

// Keys without help are packed several to a line, and keys with help get a line each; the packed
// ones come first, whatever the order of declaration.
QString sourceKeysUsage() {
    constexpr qsizetype kWidth = 100;
    QString plain, own;
    QString line;
    for (const SourceKey* key : sourceKeys()) {
        const QString shown = QStringLiteral("--") + key->name + (key->isFlag() ? QString() : u' ' + key->argument);
        if (!key->help.isEmpty()) {
            own += QStringLiteral("  %1   %2\n").arg(shown, key->help);
            continue;
        }
        // The 2 is for the blanks put before each key: a line of 90 takes a key of 8 and is
        // exactly full at 100, while a key of 9 starts a new line. An empty line takes a key of
        // any length, so no blank line is written.
        if (!line.isEmpty() && line.size() + 2 + shown.size() > kWidth) {
            plain += line + u'\n';
            line.clear();
        }
        line += QStringLiteral("  ") + shown;
    }
    // The last line is still open when the keys run out, and would be lost without this.
    if (!line.isEmpty()) plain += line + u'\n';
    return plain + own;
}

}  // namespace tolvar::view
