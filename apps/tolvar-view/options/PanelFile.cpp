/*
 * Parses a panel file's bytes into a ViewOptions. PanelReader takes one line after another; a
 * header closes the section before it and opens a new one as a copy of the command line's
 * settings, and key=value lines go to the open section, or to the view while there is none. A
 * section becomes an indicator only when it is closed, by the next header or by the end of the
 * text, because its source, group and split can be judged only when its keys are all in. The first
 * fault ends the reading, and the indicators added before it stay in the view. splitKeyOf later
 * uses the two level numbers that checkSplit has matched against each other.
 */
#include "PanelFile.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

namespace tolvar::view {

namespace {

// Text of the file echoed in a message is cut to this many characters.
constexpr qsizetype kShown = 40;

// A cut text ends in "...", so a message gets at most 43 characters of it.
QString shown(QStringView text) {
    return text.size() <= kShown ? text.toString() : text.left(kShown).toString() + QStringLiteral("...");
}

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// Returns a part of the caller's text, not a copy; the string behind it must outlive the result.
QStringView blanksTrimmed(QStringView s) {
    while (!s.isEmpty() && isBlank(s.front())) s = s.mid(1);
    while (!s.isEmpty() && isBlank(s.back())) s.chop(1);
    return s;
}

// Reads the file line by line, and the settings of one section at a time
// into an indicator. Every method returns false, with *error, at the first
// fault.
class PanelReader {
public:
    // Keeps a reference to the defaults and the two pointers, so all three must outlive the
    // reader.
    PanelReader(const QString& path, const IndicatorSettings& defaults, ViewOptions* view, QString* error)
        : path_(path), where_(QStringLiteral("panel file '%1'").arg(path)), folder_(QFileInfo(path).absolutePath()),
          defaults_(defaults), view_(view), error_(error) {}

    bool read(QByteArrayView text) {
        // Only at the very start: the mark is cut before the first line is split off.
        if (text.startsWith("\xEF\xBB\xBF")) text = text.sliced(3);
        while (!text.isEmpty()) {
            ++line_;
            qsizetype end = text.indexOf('\n');
            QByteArrayView bytes = end < 0 ? text : text.first(end);
            // A newline at the end of the file leaves nothing behind it, so it does not count as
            // one more empty line.
            text = end < 0 ? QByteArrayView() : text.sliced(end + 1);
            if (bytes.endsWith('\r')) bytes.chop(1);
            if (!readLine(bytes)) return false;
        }
        // With 0, fail() leaves the line out: a file without sections has no line to blame.
        line_ = 0;
        if (!endSection()) return false;
        if (sections_.isEmpty()) return fail(QStringLiteral("no [section], so no indicator"));
        // An empty title= in the file ends here too, as does no title at all.
        if (view_->title.isEmpty()) view_->title = QFileInfo(path_).fileName();
        return true;
    }

private:
    bool fail(const QString& what) {
        *error_ = line_ > 0 ? QStringLiteral("%1: line %2: %3").arg(where_, QString::number(line_), what)
                            : QStringLiteral("%1: %2").arg(where_, what);
        return false;
    }

    bool readLine(QByteArrayView bytes) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8(bytes);
        // Asked after the conversion to QString above, since it is the conversion that runs the
        // decoder.
        if (utf8.hasError()) return fail(QStringLiteral("not UTF-8 text"));
        // Goes over the whole line before comments are skipped, so a control character in a
        // comment is refused too. A '\r' in the middle of a line is one of them; read() has cut
        // only the one at the end.
        for (QChar c : decoded)
            if (c.category() == QChar::Other_Control && c != QLatin1Char('\t'))
                return fail(QStringLiteral("a control character (U+%1)").arg(c.unicode(), 4, 16, QLatin1Char('0')));
        const QStringView line = blanksTrimmed(decoded);
        // Comments are whole lines only: in "units=bar ; gauge" the value is "bar ; gauge".
        if (line.isEmpty() || line.front() == QLatin1Char(';') || line.front() == QLatin1Char('#')) return true;
        // Tested before '=' is looked for, so "[a=b]" is a section named "a=b".
        if (line.front() == QLatin1Char('[')) return startSection(line);
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) return fail(QStringLiteral("'%1' is neither [section] nor key=value").arg(shown(line)));
        const QString key = blanksTrimmed(line.first(equals)).toString();
        QStringView value = blanksTrimmed(line.mid(equals + 1));
        if (key.isEmpty()) return fail(QStringLiteral("no key before '='"));
        if (value.startsWith(QLatin1Char('"'))) {
            // The size test refuses a lone quote, which would otherwise open and close itself.
            // "\"\"" is an empty value, and quotes inside the pair are kept.
            if (value.size() < 2 || !value.endsWith(QLatin1Char('"')))
                return fail(QStringLiteral("%1: the quote that opens the value does not close it").arg(shown(key)));
            value = value.mid(1, value.size() - 2);
        }
        return setting(key, value.toString());
    }

    bool startSection(QStringView line) {
        if (!line.endsWith(QLatin1Char(']')))
            return fail(QStringLiteral("'%1': a section header is [name] alone on its line").arg(shown(line)));
        // Only the outer brackets go, so "[ a]b ]" is named "a]b".
        const QString name = blanksTrimmed(line.mid(1, line.size() - 2)).toString();
        if (name.isEmpty()) return fail(QStringLiteral("a section needs a name between the brackets"));
        if (const auto first = sections_.constFind(name); first != sections_.constEnd())
            return fail(QStringLiteral("[%1] again (the first is on line %2)").arg(shown(name), QString::number(*first)));
        // Equality is enough, since the sections are added one by one.
        if (sections_.size() == kMaxPanelSections)
            return fail(QStringLiteral("more than %1 sections").arg(kMaxPanelSections));
        // Closes the section before, which may fail for a reason of its own; until then nothing of
        // the new one is stored.
        if (!endSection()) return false;
        sections_.insert(name, line_);
        // From here a key used at the top or in an earlier section may come again.
        keys_.clear();
        // A fresh copy of the defaults, so that nothing set in one section reaches the next.
        section_ = IndicatorSettings(defaults_);
        section_->title = name;
        // Must be set before the first key is applied: applySetting passes it on as the folder
        // that relative history paths are joined to at once.
        section_->sourceOptions.baseDir = folder_;
        sectionLine_ = line_;
        return true;
    }

    // Does nothing when no section is open, as at the first header or at the end of a file without
    // one.
    bool endSection() {
        if (!section_) return true;
        // Taking the settings out also empties section_, so a section is not added twice.
        IndicatorSettings s = *std::exchange(section_, std::nullopt);
        if (s.source.isEmpty()) {
            // The message should point at the header, not at the line where the section ended.
            line_ = sectionLine_;
            return fail(QStringLiteral("[%1]: no source=").arg(shown(s.title)));
        }
        // Only when neither the section nor the command line gave a group; this has to wait until
        // the section's keys are all read.
        if (!s.group) s.group = s.title;
        if (s.splitLevel > 0 && !checkSplit(s)) return false;
        view_->indicators.push_back(std::move(s));
        return true;
    }

    // split=level:N goes with an MQTT wildcard, at a level the wildcard
    // covers; and with no setting of a channel by its place, which depends
    // on what comes.
    bool checkSplit(IndicatorSettings& s) {
        line_ = sectionLine_;
        const QString in = QStringLiteral("[%1]: split: ").arg(shown(s.title));
        const bool mqtt = s.source.startsWith(QLatin1String("mqtt://")) || s.source.startsWith(QLatin1String("mqtts://"));
        const qsizetype slash = mqtt ? s.source.indexOf(QLatin1Char('/'), s.source.indexOf(QLatin1String("//")) + 2) : -1;
        const QString filter = slash < 0 ? QString() : s.source.mid(slash + 1);
        if (!filter.contains(QLatin1Char('+')) && !filter.contains(QLatin1Char('#')))
            return fail(in + QStringLiteral("goes with an MQTT wildcard topic (mqtt://host/plant/+/#)"));
        // Counts the fixed levels before the first wildcard. "plant/+/#" gives 1, so level:1 is
        // refused below, while level:2 and level:3 pass.
        s.splitSkip = 0;
        for (const QString& level : filter.split(QLatin1Char('/'))) {
            if (level == QLatin1String("+") || level == QLatin1String("#")) break;
            ++s.splitSkip;
        }
        if (s.splitLevel <= s.splitSkip)
            return fail(in + QStringLiteral("level %1 of '%2' is fixed; its wildcard starts at level %3")
                                 .arg(s.splitLevel)
                                 .arg(shown(filter))
                                 .arg(s.splitSkip + 1));
        // Settings from the command line count too, since the section began as a copy of them.
        if (!s.names.isEmpty() || !s.channelLimits.empty() || !s.channelAlarmLimits.empty() || !s.suppressed.empty())
            return fail(in + QStringLiteral("names=, suppressed= and a channel's own limits do not go with it: "
                                            "where each channel stands depends on what comes"));
        return true;
    }

    bool setting(const QString& key, const QString& value) {
        const QString in = section_ ? QStringLiteral("[%1]: ").arg(shown(section_->title)) : QString();
        if (const auto first = keys_.constFind(key); first != keys_.constEnd())
            return fail(QStringLiteral("%1%2= again (the first is on line %3)").arg(in, shown(key), QString::number(*first)));
        keys_.insert(key, line_);
        // Handled here and not in applySetting, so split is known only inside a section; at the
        // top it falls through to the unknown setting.
        if (section_ && key == QLatin1String("split")) {
            bool ok = value.startsWith(QLatin1String("level:"));
            const int level = ok ? value.mid(6).toInt(&ok) : 0;
            if (!ok || level < 1 || level > kMaxSplitLevel)
                return fail(in + QStringLiteral("split: bad value '%1' (want level:N, N from 1 to %2)")
                                     .arg(shown(value))
                                     .arg(kMaxSplitLevel));
            section_->splitLevel = level;
            return true;
        }
        if (section_) {
            QString why;
            // fail() returns false, so the expression is true exactly when the setting was taken,
            // and otherwise puts the section's name before the reason.
            return applySetting(*section_, key, value, &why) || fail(in + why);
        }
        if (key == QLatin1String("columns")) {
            bool ok = false;
            view_->columns = value.toInt(&ok);
            if (!ok || view_->columns < 1 || view_->columns > 64)
                return fail(QStringLiteral("columns: bad count '%1' (want 1 to 64)").arg(shown(value)));
            return true;
        }
        if (key == QLatin1String("title")) return view_->title = value, true;
        if (key == QLatin1String("journal")) {  // --journal on the command line wins
            if (value.isEmpty()) return fail(QStringLiteral("journal: no file named"));
            // filePath leaves an absolute name as it is. The command line has been read in full
            // before the panel file, so a journal already set here came from there.
            if (view_->journal.isEmpty()) view_->journal = QDir(folder_).filePath(value);
            return true;
        }
        if (key == QLatin1String("serve")) {  // --serve on the command line wins
            // With --serve given, the file's value is passed over without being checked.
            if (view_->serve.enabled()) return true;
            QString why;
            return applyServeSetting(view_->serve, key, value, &why) || fail(why);
        }
        return fail(QStringLiteral("unknown setting '%1' before the first section").arg(shown(key)));
    }

    const QString path_, where_, folder_;
    const IndicatorSettings& defaults_;
    ViewOptions* view_;
    QString* error_;
    int line_ = 0;
    QHash<QString, int> sections_;  // name: its line
    QHash<QString, int> keys_;      // of the top, then of the current section: key: its line
    // Empty before the first header; whether it holds a value decides if a key belongs to the view
    // or to an indicator.
    std::optional<IndicatorSettings> section_;
    int sectionLine_ = 0;
};

}  // namespace

// Walks to the wanted level, counting from the first one below the fixed levels. With splitSkip 1
// and splitLevel 3, the channel "line2/flow" skips past "line2/" and gives "flow"; with splitLevel
// 2 it gives "line2".
QString splitKeyOf(const IndicatorSettings& section, QStringView channel) {
    if (section.splitLevel <= section.splitSkip) return QString();
    qsizetype from = 0;
    for (int level = section.splitSkip + 1; level < section.splitLevel; ++level) {
        from = channel.indexOf(QLatin1Char('/'), from);
        if (from < 0) return QString();
        ++from;
    }
    const qsizetype to = channel.indexOf(QLatin1Char('/'), from);
    // An empty level (plant//flow) names no indicator: the section's own.
    return channel.sliced(from, (to < 0 ? channel.size() : to) - from).toString();
}

bool parsePanelFile(QByteArrayView text, const QString& path, const IndicatorSettings& defaults, ViewOptions* view,
                    QString* error) {
    return PanelReader(path, defaults, view, error).read(text);
}

// On failure the view may already hold some indicators; parseCommandLine then drops the whole
// view.
bool readPanelFile(const QString& path, const IndicatorSettings& defaults, ViewOptions* view, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return *error = QStringLiteral("panel file '%1': %2").arg(path, file.errorString()), false;
    return parsePanelFile(file.readAll(), path, defaults, view, error);
}

}  // namespace tolvar::view
