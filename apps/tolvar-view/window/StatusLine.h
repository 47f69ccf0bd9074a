// A line of the status bar that never widens the window and is never cut
// inside a word or a number: too long for its width, it shows its words up
// to the last one that fits, then "…", and its tool tip holds the whole
// text. text() is always the whole text.
#pragma once

#include <QFontMetrics>
#include <QLabel>
#include <QString>

namespace tolvar::view {

// The text as it fits `width` pixels in `metrics`: whole, or its words up to
// the last one that fits with "…" after it, or "…" alone. A word ends at a
// space; the punctuation after a word goes with it.
QString elideAtWord(const QString& text, const QFontMetrics& metrics, int width);

class StatusLine : public QLabel {
public:
    explicit StatusLine(QWidget* parent = nullptr);
    void setLine(const QString& text);
    // What the line shows at its present width.
    QString shown() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshTip();
    // shown() as last worked out, for its text at its width: laying the
    // words out is most of what a line costs, and each is painted again.
    mutable QString shown_, shownOf_;
    mutable int shownWidth_ = -1;
};

}  // namespace tolvar::view
