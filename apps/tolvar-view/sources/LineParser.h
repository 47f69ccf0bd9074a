// Text lines of values, as pipes and files deliver them: one line is one
// group, one value per bar.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVector>

#include <optional>
#include <utility>

namespace tolvar::view {

// More values than this on one line are refused: a bar is 16 pixels wide, so
// the widest screens show a few hundred; a line this long is far more likely
// a runaway producer than a group.
constexpr int kMaxValues = 65536;
// A line longer than this is dropped unread, so that a producer that never
// writes a newline cannot make the program grow without bound.
constexpr qsizetype kMaxLineBytes = 4 * 1024 * 1024;

// Values separated by commas, semicolons, tabs or spaces; a run of spaces and
// tabs is one separator, and so is a comma or semicolon with blanks around it.
// An empty field between two commas is a channel with nothing to say (NaN); a
// trailing comma is ignored. `nan` (any case) is accepted, numbers use '.'.
struct ParsedLine {
    enum Kind { Values, Skip, Bad } kind = Skip;  // Skip: blank or a '#' comment
    QVector<double> values;
    QString error;  // for Bad: what is wrong, for a person
};
ParsedLine parseLine(QByteArrayView line);

// Outside text in a message (a word, a topic): its first 40 bytes, control
// characters replaced, "..." where it was cut, so that a message stays one
// short line whatever came.
QString echoed(QByteArrayView text);

// Cuts a byte stream into complete lines ('\n', an optional '\r' before it).
class LineSplitter {
public:
    // Calls onLine(line) for each line the bytes complete, in order, with
    // std::nullopt for a line that grew past kMaxLineBytes (dropped up to its
    // newline). onLine returns false to stop after that line; the bytes used
    // up to there are returned (all of them unless stopped).
    template <class OnLine>
    qsizetype feed(QByteArrayView bytes, OnLine&& onLine);
    // The rest, as a last line, when the stream ends without a newline.
    std::optional<QByteArray> finish();
    void reset();

private:
    QByteArray pending_;
    bool skipping_ = false;
};

template <class OnLine>
qsizetype LineSplitter::feed(QByteArrayView bytes, OnLine&& onLine) {
    qsizetype used = 0;
    while (used < bytes.size()) {
        const QByteArrayView rest = bytes.sliced(used);
        const qsizetype nl = rest.indexOf('\n');
        const QByteArrayView part = nl < 0 ? rest : rest.first(nl);
        if (!skipping_ && pending_.size() + part.size() > kMaxLineBytes) {
            pending_.clear();
            skipping_ = true;
        }
        if (nl < 0) {
            if (!skipping_) pending_.append(part);
            return bytes.size();
        }
        used += nl + 1;
        bool goOn = true;
        if (skipping_) {
            goOn = onLine(std::optional<QByteArrayView>());
        } else if (pending_.isEmpty()) {
            goOn = onLine(std::optional<QByteArrayView>(part));
        } else {
            pending_.append(part);
            const QByteArray line = std::exchange(pending_, QByteArray());
            goOn = onLine(std::optional<QByteArrayView>(line));
        }
        skipping_ = false;
        if (!goOn) break;
    }
    return used;
}

// Turns lines into groups of a fixed length: the first good line sets the
// number of bars, and a line of another length is refused so that a bar never
// changes its meaning while the picture runs.
class GroupDecoder {
public:
    // The values of a good line; nothing for a blank or refused one, with the
    // reason in *problem for a refused one.
    std::optional<QVector<double>> decode(QByteArrayView line, QString* problem);
    // The number of the last line counted, from 1.
    qint64 lineNumber() const { return line_; }
    // Lines counted without being decoded: passed over, or too long to keep.
    void skipLines(qint64 n) { line_ += n; }
    // The next line is the first of a new stream (a file read again from its start).
    void restartLines() { line_ = 0; }

private:
    int length_ = -1;
    qint64 line_ = 0;
};

}  // namespace tolvar::view
