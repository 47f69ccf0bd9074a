/*
 * Draws a status text cut at a word boundary while the label keeps the whole text. Painting and
 * the tool tip both go through shown(), which measures again only when the text or width differs
 * from the last time, or after a font or style change.
 */
#include "StatusLine.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace tolvar::view {

namespace {
const QString kEllipsis = QStringLiteral("…");
}  // namespace

QString elideAtWord(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    // The longest run of whole words that fits with the ellipsis after it.
    QString best;
    // Tries one more word each time, the ellipsis counted in. If "Disk nearly …" fits and "Disk
    // nearly full …" does not, the loop stops with "Disk nearly".
    for (qsizetype end = text.indexOf(QLatin1Char(' ')); end > 0; end = text.indexOf(QLatin1Char(' '), end + 1)) {
        const QString words = text.left(end).trimmed();
        if (words.isEmpty()) continue;
        if (metrics.horizontalAdvance(words + QLatin1Char(' ') + kEllipsis) > width) break;
        best = words;
    }
    return best.isEmpty() ? kEllipsis : best + QLatin1Char(' ') + kEllipsis;
}

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    // A long reason must not widen the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

void StatusLine::setLine(const QString& text) {
    if (text == this->text()) return;
    setText(text);
    refreshTip();
}

QString StatusLine::shown() const {
    const QString whole = text();
    const int width = contentsRect().width();
    if (width != shownWidth_ || whole != shownOf_) {
        shown_ = elideAtWord(whole, fontMetrics(), width);
        shownOf_ = whole;
        shownWidth_ = width;
    }
    return shown_;
}

void StatusLine::changeEvent(QEvent* event) {
    // Neither text nor width changes with the font, so the stored width is spoilt to force a new
    // measurement.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) shownWidth_ = -1;
    QLabel::changeEvent(event);
}

void StatusLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Draws shown() rather than text(), which QLabel's own painting would use.
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shown(), foregroundRole());
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refreshTip();
}

// An empty tip shows nothing, so one appears only when words are cut.
void StatusLine::refreshTip() { setToolTip(shown() == text() ? QString() : text()); }

}  // namespace tolvar::view
