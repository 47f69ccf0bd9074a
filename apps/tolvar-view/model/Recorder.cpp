#include "Recorder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tolvar::view {
namespace {

constexpr char kCrLf[] = "\r\n";

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// The first `lines` lines of a file (joined by CRLF, without the last),
// and whether the file ends in a line end, so that a row appended starts a
// line of its own.
struct Existing {
    qint64 size = 0;
    QByteArray firstLine;
    bool endsInLine = true;
};

Existing look(const QString& path, qsizetype lines) {
    Existing e;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return e;
    e.size = f.size();
    if (e.size == 0) return e;
    for (qsizetype i = 0; i < lines && !f.atEnd(); ++i) e.firstLine += f.readLine(64 * 1024 * 1024);
    while (e.firstLine.endsWith('\n') || e.firstLine.endsWith('\r')) e.firstLine.chop(1);
    f.seek(e.size - 1);
    e.endsInLine = f.read(1) == "\n";
    return e;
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
    if (utc.date() != day_ || header != header_) {
        // A new day, or other channels: the next file. What could not be
        // written to the last one is lost with it.
        if (!pending_.isEmpty()) lost_ += pending_.count('\n');
        close();
        pending_.clear();
        day_ = utc.date();
        header_ = header;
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
    // of it may be written already, and so does the header if it is waiting.
    if (pending_.size() > kMaxPendingBytes) {
        const QByteArray waitingHeader = header_ + kCrLf;
        const qsizetype keepFrom =
            pending_.startsWith(waitingHeader) ? waitingHeader.size() : pending_.indexOf('\n') + 1;
        qsizetype cut = keepFrom;
        while (pending_.size() - (cut - keepFrom) > kMaxPendingBytes) {
            cut = pending_.indexOf('\n', cut) + 1;
            ++lost_;
        }
        pending_.remove(keepFrom, cut - keepFrom);
    }
    flush();
}

bool Recorder::open(const QDate& day, const QByteArray& header) {
    if (!QDir().mkpath(folder_)) {
        fail(QStringLiteral("cannot make the folder '%1'").arg(folder_));
        return false;
    }
    const QString stem = QDir(folder_).filePath(name_ + QLatin1Char('-') + day.toString(Qt::ISODate));
    for (int n = 1;; ++n) {
        const QString path = n == 1 ? stem + QStringLiteral(".csv") : stem + QStringLiteral("-%1.csv").arg(n);
        const Existing e = look(path, header.count('\n') + 1);
        // Only a file of these very channels, each line whole, is appended to.
        if (e.size > 0 && (e.firstLine != header || !e.endsInLine)) continue;
        path_ = path;
        fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            fail(QStringLiteral("cannot open '%1': %2").arg(path, errnoText(errno)));
            return false;
        }
        if (e.size == 0) pending_.prepend(header + kCrLf);
        return true;
    }
}

void Recorder::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void Recorder::flush() {
    if (pending_.isEmpty()) return;
    if (fd_ < 0 && !open(day_, header_)) return;
    while (!pending_.isEmpty()) {
        const ssize_t n = ::write(fd_, pending_.constData(), std::size_t(pending_.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail(QStringLiteral("cannot write '%1': %2").arg(path_, errnoText(n < 0 ? errno : ENOSPC)));
            return;
        }
        pending_.remove(0, n);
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
