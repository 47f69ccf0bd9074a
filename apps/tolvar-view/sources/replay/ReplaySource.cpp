#include "ReplaySource.h"

#include "Recording.h"

#include <QDateTime>
#include <QDir>
#include <QUrlQuery>

#include <csv.h>

#include <algorithm>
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
    // CSV_STRICT makes a stray quote an error, and CSV_STRICT_FINI does the same for a quote still
    // open at the end, which finish() relies on.
    csv_init(&p_->p, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL);
    csv_set_space_func(&p_->p, noSpace);
}

CsvReader::~CsvReader() { csv_free(&p_->p); }

void CsvReader::onField(void* data, std::size_t size, void* self) {
    auto* r = static_cast<CsvReader*>(self);
    // The bytes lie in libcsv's own buffer, which the next field reuses, so they are copied here.
    r->record_ << QString::fromUtf8(static_cast<const char*>(data), qsizetype(size));
}

void CsvReader::onRecord(int, void* self) {
    auto* r = static_cast<CsvReader*>(self);
    // Leaves record_ empty for the next record. A record cut off by the end of a chunk waits in
    // record_ until a later call completes it.
    r->out_->push_back(std::exchange(r->record_, {}));
}

bool CsvReader::feed(QByteArrayView bytes, std::deque<QStringList>& out) {
    // The first fault is final for this reader; openFile() makes a new one for each pass.
    if (!error_.isEmpty()) return false;
    out_ = &out;
    const std::size_t n = csv_parse(&p_->p, bytes.data(), std::size_t(bytes.size()), onField, onRecord, this);
    // csv_parse() stops at a fault, so a count below the size given means an error. Records
    // completed before it are already in out.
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
// A last row without its line end waits this long for the file to stop growing.
constexpr qint64 kSettleMs = 1000;
// A row later than the wall clock by more than this is no recording's.
constexpr qint64 kFarAheadMs = 24LL * 3600 * 1000;

// An ISO 8601 time with a zone, in ms since the epoch, or nothing.
std::optional<qint64> parseTime(const QString& text) {
    const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Text without a zone parses as Qt::LocalTime and is refused, since its instant would depend
    // on the machine that plays it.
    if (!t.isValid() || t.timeSpec() == Qt::LocalTime) return std::nullopt;
    return t.toMSecsSinceEpoch();
}

// A value as a recording writes it: a number, or an infinity as "inf", "-inf".
std::optional<double> parseValue(const QString& text) {
    if (text == QLatin1String("inf")) return std::numeric_limits<double>::infinity();
    if (text == QLatin1String("-inf")) return -std::numeric_limits<double>::infinity();
    return parseNumber(text);
}

QString timeText(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs); }

}  // namespace

ReplaySource::ReplaySource(QString locator, QString path, double speed, bool loop, QStringList userNames, int redrawMs)
    : locator_(std::move(locator)), path_(std::move(path)), speed_(speed), loop_(loop), userNames_(std::move(userNames)),
      redrawMs_(std::max(1, redrawMs)) {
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
    // Unbuffered: a read at the end sees what was written since.
    if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        failed(QStringLiteral("cannot open '%1': %2").arg(path_, file_.errorString()));
        return false;
    }
    // A recording's first line may hold the settings it was recorded with,
    // which the options took (a line of ours, not CSV).
    // It keeps its place in the rows' numbers, as an editor shows them.
    settingsLines_ = file_.peek(1) == "#" && !file_.readLine().isEmpty() ? 1 : 0;
    csv_ = std::make_unique<CsvReader>();
    rows_.clear();
    row_ = 0;
    firstAt_ = -1;
    lastAt_ = -1;
    playedInPass_ = 0;
    endsInLine_ = true;
    settleSize_ = -1;
    atEnd_ = false;
    return true;
}

void ReplaySource::takeHeader(QStringList header) {
    const int time = int(header.indexOf(QStringLiteral("time")));
    header.removeAt(time);
    // A recording writes a quote before a name a spreadsheet would take
    // for a formula: taken off.
    for (QString& name : header)
        if (name.startsWith(QLatin1Char('\''))) name.remove(0, 1);
    timeColumn_ = time;
    names_ = header;
    order_.clear();
    // The user's names, when the recording has each of them, pick their
    // columns by name; the rest follow in the recording's order.
    QStringList named;
    for (const QString& n : userNames_)
        if (!n.isEmpty()) named << n;
    if (named.isEmpty() || named == header.mid(0, named.size())) return;
    QStringList missing;
    for (const QString& n : named) {
        const int at = int(header.indexOf(n));
        if (at < 0) missing << n;
        else order_.push_back(at);
    }
    if (!missing.isEmpty()) {
        order_.clear();
        const QString said =
            QStringLiteral("the recording has no channel named %1 (it has %2): its channels are taken in its order")
                .arg(QLatin1Char('\'') + missing.join(QStringLiteral("', '")) + QLatin1Char('\''), header.join(QStringLiteral(", ")));
        // Once, not again with each pass of a loop.
        if (said != saidNames_) emit problem(said);
        saidNames_ = said;
        return;
    }
    for (int c = 0; c < header.size(); ++c)
        if (std::find(order_.begin(), order_.end(), c) == order_.end()) order_.push_back(c);
    names_.clear();
    for (int c : order_) names_ << header[c];
}

bool ReplaySource::fill() {
    while (rows_.empty() || row_ == 0) {
        const QByteArray bytes = file_.read(kChunk);
        if (bytes.isEmpty()) {
            // A last row without its line end is taken only once the file
            // has stopped growing: it may be half written.
            const qint64 now = nowMs();
            if (!endsInLine_ && (file_.size() != settleSize_ || now - settledAt_ < kSettleMs)) {
                if (file_.size() != settleSize_) settleSize_ = file_.size(), settledAt_ = now;
                timer_.start(int(kSettleMs / 4));
                return false;
            }
            if (!csv_->finish(rows_)) return failed(csv_->error()), false;
            if (rows_.empty() || row_ == 0) atEnd_ = true;
            if (rows_.empty()) return false;
        } else {
            endsInLine_ = bytes.endsWith('\n') || bytes.endsWith('\r');
            settleSize_ = -1;
            if (!csv_->feed(bytes, rows_)) return failed(csv_->error()), false;
        }
        if (row_ == 0 && !rows_.empty()) {
            // The header: `time` and the channels' names.
            QStringList header = rows_.front();
            rows_.pop_front();
            row_ = 1;
            if (!header.contains(QStringLiteral("time"))) return failed(QStringLiteral("no 'time' column in the header")), false;
            takeHeader(std::move(header));
        }
        if (atEnd_) return !rows_.empty();
    }
    return true;
}

void ReplaySource::playDue() {
    if (done_ || waitingForView_) return;
    for (int played = 0; played < kRowsATurn;) {
        if (rows_.empty() && (atEnd_ || !fill())) {
            if (done_ || (!atEnd_ && timer_.isActive())) return;
            // The end of the file: again from the start, or the end. A pass
            // takes at least one redraw interval after its last row, so that
            // a file of one row, or of rows of one time, plays at the pace
            // of the view, not as fast as it can be read.
            if (!loop_ || playedInPass_ == 0) return ended(QStringLiteral("end of the recording"));
            if (const qint64 wait = lastPlayedAt_ + redrawMs_ - nowMs(); wait > 0) return timer_.start(int(wait));
            if (openFile()) continue;
            return;
        }
        const QStringList fields = rows_.front();
        const qint64 number = settingsLines_ + row_ + 1;
        rows_.pop_front(), ++row_;
        // The settings line written again with a header: the first one is
        // what the options took.
        if (fields.size() == 1 && fields.front().startsWith(QLatin1String(kRecordedSettingsMark))) continue;
        // A header again: the channels changed from this row on.
        if (fields.contains(QStringLiteral("time"))) {
            takeHeader(fields);
            continue;
        }
        if (fields.size() != names_.size() + 1) {
            emit problem(QStringLiteral("row %1: %2 fields, the header has %3").arg(number).arg(fields.size()).arg(names_.size() + 1));
            continue;
        }
        const auto at = parseTime(fields[timeColumn_]);
        if (!at) {
            emit problem(QStringLiteral("row %1: not an ISO 8601 time with a zone: '%2'").arg(number).arg(fields[timeColumn_].left(40)));
            continue;
        }
        // A row from the future, or from before the one played last, would
        // hold the replay up for ever or play out of order: skipped, and
        // the first of each said.
        if (*at > QDateTime::currentMSecsSinceEpoch() + kFarAheadMs) {
            if (!saidFuture_)
                emit problem(QStringLiteral("row %1: its time %2 is in the future; such rows are skipped").arg(number).arg(timeText(*at)));
            saidFuture_ = true;
            continue;
        }
        if (lastAt_ >= 0 && *at < lastAt_) {
            if (!saidBackwards_)
                emit problem(QStringLiteral("row %1: its time %2 is before the row played last (%3); such rows are skipped")
                                 .arg(number)
                                 .arg(timeText(*at), timeText(lastAt_)));
            saidBackwards_ = true;
            continue;
        }
        const qint64 now = nowMs();
        if (speed_ > 0 && firstAt_ >= 0) {
            const qint64 due = startedAt_ + std::llround(double(*at - firstAt_) / speed_);
            if (due > now) {
                rows_.push_front(fields), --row_;
                return timer_.start(int(std::min<qint64>(due - now, 24LL * 3600 * 1000)));
            }
        }
        QStringList values = fields;
        values.removeAt(timeColumn_);
        Reading r;
        r.names = names_;
        r.recordedAt = *at;
        r.values.reserve(names_.size());
        bool good = true;
        for (qsizetype c = 0; c < values.size() && good; ++c) {
            const QString& text = order_.empty() ? values[c] : values[order_[std::size_t(c)]];
            if (text.isEmpty()) {
                r.values << std::numeric_limits<double>::quiet_NaN();
                r.qualities << Quality::NoData;
                r.reasons << QStringLiteral("no data in the recording");
            } else if (const auto v = parseValue(text)) {
                r.values << *v;
                r.qualities << Quality::Good;
                r.reasons << QString();
            } else {
                emit problem(QStringLiteral("row %1: '%2' is not a number").arg(number).arg(text.left(40)));
                good = false;
            }
        }
        if (!good) continue;
        if (firstAt_ < 0) firstAt_ = *at, startedAt_ = now;
        lastAt_ = *at;
        lastPlayedAt_ = now;
        ++playedInPass_;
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
    return std::make_unique<ReplaySource>(locator, QDir::cleanPath(rest), speed, loop, options.names, options.redrawMs);
}

}  // namespace tolvar::view
