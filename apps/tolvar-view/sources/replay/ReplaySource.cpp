#include "ReplaySource.h"

#include <QDateTime>
#include <QDir>
#include <QUrlQuery>

#include <csv.h>

#include <cmath>
#include <limits>

#include "Numbers.h"

namespace tolvar::view {

// ---- CsvReader -------------------------------------------------------------

struct CsvReader::Parser {
    csv_parser p{};
};

namespace {
// RFC 4180 has no blanks to trim: a space is part of its field.
int noSpace(unsigned char) { return 0; }
}  // namespace

CsvReader::CsvReader() : p_(std::make_unique<Parser>()) {
    csv_init(&p_->p, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL);
    csv_set_space_func(&p_->p, noSpace);
}

CsvReader::~CsvReader() { csv_free(&p_->p); }

void CsvReader::onField(void* data, std::size_t size, void* self) {
    auto* r = static_cast<CsvReader*>(self);
    r->record_ << QString::fromUtf8(static_cast<const char*>(data), qsizetype(size));
}

void CsvReader::onRecord(int, void* self) {
    auto* r = static_cast<CsvReader*>(self);
    r->out_->push_back(std::exchange(r->record_, {}));
}

bool CsvReader::feed(QByteArrayView bytes, std::deque<QStringList>& out) {
    if (!error_.isEmpty()) return false;
    out_ = &out;
    const std::size_t n = csv_parse(&p_->p, bytes.data(), std::size_t(bytes.size()), onField, onRecord, this);
    if (n == std::size_t(bytes.size())) return true;
    error_ = csv_error(&p_->p) == CSV_EPARSE ? QStringLiteral("not RFC 4180 CSV (a quote out of place)")
                                              : QString::fromLatin1(csv_strerror(csv_error(&p_->p)));
    return false;
}

bool CsvReader::finish(std::deque<QStringList>& out) {
    if (!error_.isEmpty()) return false;
    out_ = &out;
    if (csv_fini(&p_->p, onField, onRecord, this) == 0) return true;
    error_ = QStringLiteral("not RFC 4180 CSV (a quoted field without its closing quote)");
    return false;
}

// ---- ReplaySource ----------------------------------------------------------

namespace {

constexpr qint64 kChunk = 64 * 1024;
constexpr int kRowsATurn = 64;  // played before the event loop gets a turn

// An ISO 8601 time with a zone, in ms since the epoch, or nothing.
std::optional<qint64> parseTime(const QString& text) {
    const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid() || t.timeSpec() == Qt::LocalTime) return std::nullopt;
    return t.toMSecsSinceEpoch();
}

}  // namespace

ReplaySource::ReplaySource(QString locator, QString path, double speed, bool loop)
    : locator_(std::move(locator)), path_(std::move(path)), speed_(speed), loop_(loop) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ReplaySource::playDue);
}

void ReplaySource::start() {
    if (!openFile()) return;
    emit stateChanged(SourceState::Receiving, QString());
    playDue();
}

bool ReplaySource::openFile() {
    file_.close();
    file_.setFileName(path_);
    if (!file_.open(QIODevice::ReadOnly)) {
        failed(QStringLiteral("cannot open '%1': %2").arg(path_, file_.errorString()));
        return false;
    }
    // A recording's first line may hold the settings it was recorded with,
    // which the options took (a line of ours, not CSV).
    if (file_.peek(1) == "#") file_.readLine();
    csv_ = std::make_unique<CsvReader>();
    rows_.clear();
    row_ = 0;
    firstAt_ = -1;
    return true;
}

bool ReplaySource::fill() {
    while (rows_.empty() || row_ == 0) {
        if (file_.atEnd()) {
            if (!csv_->finish(rows_)) return failed(csv_->error()), false;
        } else if (!csv_->feed(file_.read(kChunk), rows_)) {
            return failed(csv_->error()), false;
        }
        if (row_ == 0 && !rows_.empty()) {
            // The header: `time` and the channels' names.
            QStringList header = rows_.front();
            rows_.pop_front();
            row_ = 1;
            const int time = int(header.indexOf(QStringLiteral("time")));
            if (time < 0) return failed(QStringLiteral("no 'time' column in the header")), false;
            header.removeAt(time);
            if (timeColumn_ >= 0 && (time != timeColumn_ || header != names_))
                return failed(QStringLiteral("the header changed")), false;
            timeColumn_ = time;
            names_ = header;
        }
        if (file_.atEnd() && rows_.empty()) return false;
    }
    return true;
}

void ReplaySource::playDue() {
    if (done_ || waitingForView_) return;
    for (int played = 0; played < kRowsATurn;) {
        if (rows_.empty() && !fill()) {
            if (done_) return;
            // The end of the file: again from the start, or the end.
            if (loop_ && row_ > 1 && openFile()) continue;
            return ended(QStringLiteral("end of the recording"));
        }
        const QStringList& fields = rows_.front();
        const qint64 number = row_ + 1;
        if (fields.size() != names_.size() + 1) {
            emit problem(QStringLiteral("row %1: %2 fields, the header has %3").arg(number).arg(fields.size()).arg(names_.size() + 1));
            rows_.pop_front(), ++row_;
            continue;
        }
        const auto at = parseTime(fields[timeColumn_]);
        if (!at) {
            emit problem(QStringLiteral("row %1: not an ISO 8601 time with a zone: '%2'").arg(number).arg(fields[timeColumn_].left(40)));
            rows_.pop_front(), ++row_;
            continue;
        }
        const qint64 now = nowMs();
        if (speed_ > 0 && firstAt_ >= 0) {
            const qint64 due = startedAt_ + std::llround(double(*at - firstAt_) / speed_);
            if (due > now) return timer_.start(int(std::min<qint64>(due - now, 24LL * 3600 * 1000)));
        }
        Reading r;
        r.names = names_;
        r.values.reserve(names_.size());
        bool good = true;
        for (int f = 0; f < fields.size() && good; ++f) {
            if (f == timeColumn_) continue;
            const QString& text = fields[f];
            if (text.isEmpty()) {
                r.values << std::numeric_limits<double>::quiet_NaN();
                r.qualities << Quality::NoData;
                r.reasons << QStringLiteral("no data in the recording");
            } else if (const auto v = parseNumber(text)) {
                r.values << *v;
                r.qualities << Quality::Good;
                r.reasons << QString();
            } else {
                emit problem(QStringLiteral("row %1: '%2' is not a number").arg(number).arg(text.left(40)));
                good = false;
            }
        }
        rows_.pop_front(), ++row_;
        if (!good) continue;
        if (firstAt_ < 0) firstAt_ = *at, startedAt_ = now;
        r.stamps.fill(now, r.values.size());
        emit reading(r);
        ++played;
        if (speed_ == 0) {
            waitingForView_ = true;
            return;
        }
    }
    timer_.start(0);  // more are due: after the event loop's turn
}

void ReplaySource::shown() {
    if (!waitingForView_) return;
    waitingForView_ = false;
    timer_.start(0);
}

void ReplaySource::ended(const QString& why) {
    done_ = true;
    file_.close();
    emit stateChanged(SourceState::Ended, why);
}

void ReplaySource::failed(const QString& why) {
    done_ = true;
    timer_.stop();
    file_.close();
    emit problem(why);
    emit stateChanged(SourceState::Failed, why);
}

std::unique_ptr<Source> makeReplaySource(const QString& locator, const SourceOptions& options, QString* error) {
    QString rest = locator.mid(int(std::strlen("replay:")));
    QString query;
    if (const qsizetype q = rest.indexOf(QLatin1Char('?')); q >= 0) {
        query = rest.mid(q + 1);
        rest.truncate(q);
    }
    if (rest.isEmpty()) {
        *error = QStringLiteral("'%1': no file named (want replay:PATH)").arg(locator);
        return nullptr;
    }
    double speed = 1;
    bool loop = false;
    for (const auto& [key, value] : QUrlQuery(query).queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("speed")) {
            const auto s = parseNumber(value);
            if (!s || *s < 0 || *s > 1e6) {
                *error = QStringLiteral("'%1': bad speed '%2' (want 0 to 1000000; 0: as fast as the view takes it)").arg(locator, value);
                return nullptr;
            }
            speed = *s;
        } else if (key == QLatin1String("loop")) {
            if (value != QLatin1String("0") && value != QLatin1String("1")) {
                *error = QStringLiteral("'%1': bad loop '%2' (want 0 or 1)").arg(locator, value);
                return nullptr;
            }
            loop = value == QLatin1String("1");
        } else {
            *error = QStringLiteral("'%1': unknown key '%2' (want speed or loop)").arg(locator, key);
            return nullptr;
        }
    }
    if (QDir::isRelativePath(rest) && !options.baseDir.isEmpty()) rest = QDir(options.baseDir).filePath(rest);
    return std::make_unique<ReplaySource>(locator, QDir::cleanPath(rest), speed, loop);
}

}  // namespace tolvar::view
