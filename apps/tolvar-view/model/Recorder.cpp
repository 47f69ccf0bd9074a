#include "Recorder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "WholeWrite.h"

namespace tolvar::view {
namespace {

constexpr char kCrLf[] = "\r\n";

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// What a file holds already: its size, the last header in it (the line that
// begins with the field `time`, with the settings line before it if there is
// one, joined by CRLF, without the last; empty when it may lie before the
// part looked at), and whether the file ends in a line end, so that a row
// appended starts a line of its own.
struct Existing {
    qint64 size = 0;
    QByteArray lastHeader;
    bool endsInLine = true;
};

// The last header is looked for in the file's last 4 MiB: past them the
// header is written again, which a replay takes as no change.
constexpr qint64 kHeaderLookBack = 4 * 1024 * 1024;

bool isHeader(QByteArrayView line) { return line == "time" || line.startsWith("time,"); }
bool isSettings(QByteArrayView line) { return line.startsWith(kRecordedSettingsMark); }

Existing look(const QString& path) {
    Existing e;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return e;
    e.size = f.size();
    if (e.size == 0) return e;
    const qint64 from = std::max<qint64>(0, e.size - kHeaderLookBack);
    f.seek(from);
    const QByteArray tail = f.readAll();
    e.endsInLine = tail.endsWith('\n');
    // Lines that begin within the part read: after a line end, or at the file's start.
    qsizetype start = from == 0 ? 0 : tail.indexOf('\n') + 1;
    if (from > 0 && start == 0) return e;
    QByteArrayView settings;  // the line before, if it is one of settings
    while (start < tail.size()) {
        const qsizetype nl = tail.indexOf('\n', start);
        const qsizetype end = nl < 0 ? tail.size() : nl;
        QByteArrayView line = QByteArrayView(tail).sliced(start, end - start);
        if (line.endsWith('\r')) line.chop(1);
        if (isHeader(line))
            e.lastHeader = settings.isEmpty() ? line.toByteArray() : settings.toByteArray() + kCrLf + line.toByteArray();
        settings = isSettings(line) ? line : QByteArrayView();
        if (nl < 0) break;
        start = nl + 1;
    }
    return e;
}

// The rows of held bytes: their lines but the headers' and settings'.
qint64 rowsIn(const QByteArray& held) {
    qint64 rows = 0;
    for (qsizetype start = 0; start < held.size();) {
        const qsizetype nl = held.indexOf('\n', start);
        const qsizetype end = nl < 0 ? held.size() : nl + 1;
        const QByteArrayView line = QByteArrayView(held).sliced(start, end - start);
        rows += nl >= 0 && !isHeader(line.chopped(2)) && !isSettings(line);
        start = end;
    }
    return rows;
}

// Where the header the held bytes begin with ends (a settings line and the
// `time` line, or the `time` line alone), or 0 when they begin with a row.
qsizetype headerEnd(const QByteArray& held) {
    const qsizetype first = held.indexOf('\n') + 1;
    if (first == 0) return 0;
    const QByteArrayView line = QByteArrayView(held).first(first - 2);
    if (isHeader(line)) return first;
    if (!isSettings(line)) return 0;
    const qsizetype second = held.indexOf('\n', first) + 1;
    return second > 0 && isHeader(QByteArrayView(held).sliced(first, second - first - 2)) ? second : 0;
}

}  // namespace

Recorder::Recorder(const QString& folder, const QString& name, QObject* parent)
    : QObject(parent), folder_(folder), name_(safeName(name)) {
    retry_.setInterval(1000);
    connect(&retry_, &QTimer::timeout, this, &Recorder::flush);
}

Recorder::~Recorder() { close(); }

QString Recorder::safeName(const QString& text) {
    QString out;
    for (QChar c : text) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                           c == QLatin1Char('-') || c == QLatin1Char('_');
        out += plain ? c : QLatin1Char('_');
    }
    if (out.startsWith(QLatin1Char('.'))) out[0] = QLatin1Char('_');
    return out.isEmpty() ? QStringLiteral("view") : out.left(100);
}

QByteArray Recorder::field(const QString& text) {
    QByteArray bytes = text.toUtf8();
    // A name a spreadsheet would take for a formula (or a leading quote of
    // the name itself) gets a quote before it, which a replay takes off.
    static constexpr char kFormula[] = "=+-@'\t\r";
    if (!bytes.isEmpty() && std::strchr(kFormula, bytes[0])) bytes.prepend('\'');
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\r') && !bytes.contains('\n')) return bytes;
    return '"' + bytes.replace("\"", "\"\"") + '"';
}

QByteArray Recorder::settingsOf(const IndicatorSettings& s, Mode mode, const QString& units) {
    QByteArray out;
    const auto add = [&out](const QString& key, const QString& value) {
        if (!out.isEmpty()) out += '&';
        out += key.toUtf8() + '=' + QUrl::toPercentEncoding(value);
    };
    const auto number = [](double v) { return QString::number(v, 'g', 17); };
    add(QStringLiteral("mode"), QString::fromLatin1(ModeName(mode)));
    add(QStringLiteral("full-scale"), number(s.fullScale));
    if (s.lower) add(QStringLiteral("lower"), number(*s.lower));
    if (s.upper) add(QStringLiteral("upper"), number(*s.upper));
    for (const auto& [channel, limits] : s.channelLimits) {
        if (limits.first) add(QStringLiteral("lower.%1").arg(channel), number(*limits.first));
        if (limits.second) add(QStringLiteral("upper.%1").arg(channel), number(*limits.second));
    }
    if (!units.isEmpty()) add(QStringLiteral("units"), units);
    return out;
}

void Recorder::record(const QDateTime& at, const QStringList& names, const QVector<double>& shown,
                      const QByteArray& settings) {
    const QDateTime utc = at.toUTC();
    QByteArray header = settings.isEmpty() ? QByteArray() : kRecordedSettingsMark + settings + kCrLf;
    header += "time";
    for (const QString& n : names) header += ',' + field(n);
    if (utc.date() != day_) {
        // A new day: the next file. What could not be written to the last
        // one yet waits for it, and goes first; of a day before that, it is
        // let go and counted.
        if (!pending_.isEmpty()) {
            if (!dayBefore_.pending.isEmpty()) lost_ += rowsIn(dayBefore_.pending);
            dayBefore_ = {day_, std::exchange(pending_, {}), pendingHeader_};
        }
        close();
        day_ = utc.date();
        header_.clear();
    }
    if (header != header_) {
        // Other channels or settings: their header, in the same file, and the
        // rows under it.
        if (pending_.isEmpty()) pendingHeader_ = header;
        header_ = header;
        pending_ += header + kCrLf;
    }
    QByteArray row = utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toLatin1();
    char buf[32];
    for (double v : shown) {
        row += ',';
        if (std::isnan(v)) continue;  // no data: an empty field
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        row.append(buf, r.ptr - buf);
    }
    row += kCrLf;
    pending_ += row;
    // Past the cap, the oldest whole rows go; the first line stays, as part
    // of it may be written already.
    if (pending_.size() > kMaxPendingBytes) {
        const qsizetype keepFrom = pending_.indexOf('\n') + 1;
        qsizetype cut = keepFrom;
        QByteArray headerCut;  // the rows kept after the cut are still under it
        bool afterSettings = false;
        while (pending_.size() - (cut - keepFrom) > kMaxPendingBytes) {
            const qsizetype next = pending_.indexOf('\n', cut) + 1;
            const QByteArrayView line = QByteArrayView(pending_).sliced(cut, next - cut - 2);
            if (isSettings(line)) headerCut = pending_.mid(cut, next - cut);
            else if (isHeader(line)) headerCut = (afterSettings ? headerCut : QByteArray()) + pending_.mid(cut, next - cut);
            else ++lost_;
            afterSettings = isSettings(line);
            cut = next;
        }
        pending_.replace(keepFrom, cut - keepFrom, headerCut);
    }
    flush();
}

bool Recorder::open(const QDate& day) {
    if (!QDir().mkpath(folder_)) {
        fail(QStringLiteral("cannot make the folder '%1'").arg(folder_));
        return false;
    }
    const QString stem = QDir(folder_).filePath(name_ + QLatin1Char('-') + day.toString(Qt::ISODate));
    for (int n = 1;; ++n) {
        const QString path = n == 1 ? stem + QStringLiteral(".csv") : stem + QStringLiteral("-%1.csv").arg(n);
        const Existing e = look(path);
        // A file whose last line was cut is left as it is.
        if (!e.endsInLine) continue;
        path_ = path;
        fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            fail(QStringLiteral("cannot open '%1': %2").arg(path, errnoText(errno)));
            return false;
        }
        // The rows go under their header: the one the file ends under, or
        // written again.
        const qsizetype firstEnd = headerEnd(pending_);
        const QByteArrayView first = QByteArrayView(pending_).first(std::max<qsizetype>(0, firstEnd - 2));
        if (firstEnd > 0) {
            if (first == QByteArrayView(e.lastHeader)) pending_.remove(0, firstEnd);
        } else if (e.lastHeader != pendingHeader_) {
            pending_.prepend(pendingHeader_ + kCrLf);
        }
        return true;
    }
}

void Recorder::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void Recorder::reopen() {
    close();
    flush();
}

bool Recorder::moved() const {
    struct stat open = {}, at = {};
    return ::fstat(fd_, &open) != 0 || ::stat(QFile::encodeName(path_).constData(), &at) != 0 ||
           at.st_dev != open.st_dev || at.st_ino != open.st_ino;
}

bool Recorder::writePending() {
    while (!pending_.isEmpty()) {
        // Whole rows or none: a disk that fills up leaves no row cut in the
        // file, where a replay would take the 19 of 195 for a value.
        const qsizetype n = appendWhole(fd_, pending_);
        if (n == pending_.size()) {
            pending_.clear();
            break;
        }
        if (n > 0) {
            pending_.remove(0, n);  // what could not be taken back: the rest follows it
            continue;
        }
        if (errno == EINTR) continue;
        fail(QStringLiteral("cannot write '%1': %2").arg(path_, errnoText(errno)));
        return false;
    }
    return true;
}

bool Recorder::writeDayBefore() {
    // The day's own file and rows stand aside while those go to theirs.
    std::swap(pending_, dayBefore_.pending);
    std::swap(pendingHeader_, dayBefore_.header);
    const QString path = std::exchange(path_, QString());
    const int fd = std::exchange(fd_, -1);
    const bool written = open(dayBefore_.day) && writePending();
    close();
    std::swap(pending_, dayBefore_.pending);
    std::swap(pendingHeader_, dayBefore_.header);
    path_ = path;
    fd_ = fd;
    return written;
}

void Recorder::flush() {
    if (pending_.isEmpty() && dayBefore_.pending.isEmpty()) return;
    // The day before first, so that its rows are never taken over by the day's.
    if (!dayBefore_.pending.isEmpty() && !writeDayBefore()) return;
    if (!pending_.isEmpty()) {
        // A file renamed (logrotate) or removed, or its folder: the rows go
        // on in a new file at its path, said once.
        if (fd_ >= 0 && moved()) {
            close();
            if (open(day_))
                emit recovered(QStringLiteral("recording: '%1' was moved or removed; a new '%1' goes on").arg(path_));
        }
        if (fd_ < 0 && !open(day_)) return;
        if (!writePending()) return;
        pendingHeader_ = header_;
    }
    retry_.stop();
    if (!problem_.isEmpty()) {
        problem_.clear();
        emit recovered(lost_ == 0 ? QStringLiteral("recording to '%1' again, no row lost").arg(path_)
                                  : QStringLiteral("recording to '%1' again; %2 rows could not be kept").arg(path_).arg(lost_));
        lost_ = 0;
    }
}

void Recorder::fail(const QString& why) {
    if (!retry_.isActive()) retry_.start();
    if (why == problem_) return;
    problem_ = why;
    emit failed(why + QStringLiteral("; the rows are kept and tried again each second"));
}

}  // namespace tolvar::view
