#include "TrendStrip.h"

#include "Source.h"

#include <QPainter>
#include <QLocale>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tolvar::view {
namespace {

// The plot inside the strip: room on the left for the scale's ends, a line
// of text on top.
constexpr int kLeft = 48, kTop = 18, kRight = 8, kBottom = 6;

}  // namespace

TrendStrip::TrendStrip(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(90);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    hide();
}

void TrendStrip::show(const std::optional<Channel>& channel) {
    shown_ = channel;
    if (!channel) indicator = -1;
    setVisible(channel.has_value());
    update();
}

void TrendStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!shown_ || !shown_->history) return;
    const Channel& c = *shown_;
    const QRect plot(kLeft, kTop, width() - kLeft - kRight, height() - kTop - kBottom);
    if (plot.width() < 2 || plot.height() < 2) return;
    const QLocale locale;
    // The scale from 0 to the full scale, either way up as the indicator's.
    const double lo = std::min(0.0, c.fullScale), hi = std::max(0.0, c.fullScale);
    const double range = hi > lo ? hi - lo : 1;
    const auto y = [&](double v) { return plot.bottom() - (std::clamp(v, lo, hi) - lo) * plot.height() / range; };
    const qint64 window = c.history->windowMs();
    const qint64 now = nowMs();
    const auto x = [&](qint64 t) { return plot.left() + double(t - (now - window)) * plot.width() / double(window); };

    // What came from the store of the past, not from the source: shaded and said.
    for (const auto& [first, last] : c.history->backfilled()) {
        if (last <= now - window) continue;
        const QRectF filled(QPointF(std::max<double>(x(first), plot.left()), plot.top()),
                            QPointF(std::min<double>(x(last), plot.right()), plot.bottom()));
        p.fillRect(filled, QColor(48, 48, 64));
        p.setPen(QColor(160, 160, 192));
        p.drawText(filled.adjusted(4, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, tr("back-filled"));
    }
    p.setPen(QColor(128, 128, 128));
    p.drawRect(plot.adjusted(0, 0, -1, -1));
    p.setPen(Qt::white);
    p.drawText(QRect(4, 0, width() - 8, kTop), Qt::AlignVCenter | Qt::AlignLeft,
               tr("%1 over the last %2 s (Esc closes)").arg(c.title).arg(window / 1000));
    p.drawText(QRect(0, plot.top() - 6, kLeft - 4, 12), Qt::AlignRight | Qt::AlignVCenter, locale.toString(hi, 'g', 4));
    p.drawText(QRect(0, plot.bottom() - 6, kLeft - 4, 12), Qt::AlignRight | Qt::AlignVCenter, locale.toString(lo, 'g', 4));

    // The limits: dashed, yellow below and red above, as on the indicator.
    const auto limit = [&](const std::optional<double>& v, const QColor& colour) {
        if (!v) return;
        p.setPen(QPen(colour, 1, Qt::DashLine));
        const double at = y(c.signedLimits ? *v : c.fullScale < 0 ? -std::abs(*v) : std::abs(*v));
        p.drawLine(QPointF(plot.left(), at), QPointF(plot.right(), at));
    };
    limit(c.lower, Qt::yellow);
    limit(c.upper, Qt::red);

    // Each value holds until the next row: steps, broken open at a gap.
    QPainterPath path;
    bool open = false;
    double lastY = 0;
    c.history->forEach(c.channel, [&](qint64 t, double v) {
        const double px = x(t);
        if (std::isnan(v)) {
            if (open) path.lineTo(px, lastY);
            open = false;
            return;
        }
        const double py = y(v);
        if (!open) path.moveTo(px, py);
        else path.lineTo(px, lastY), path.lineTo(px, py);
        open = true;
        lastY = py;
    });
    if (open) path.lineTo(plot.right(), lastY);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor(0, 255, 0), 1));
    p.setClipRect(plot);
    p.drawPath(path);
}

}  // namespace tolvar::view
