/*
 * Paints the view's overlays with a QPainter: the rulers, the round next and previous buttons, and
 * a dashed selection outline. DrawRulers takes its rectangles from a ViewLayout and its spacing
 * from RulerTickSteps, with the minimum label distance derived from the font. The ticks helper
 * walks the tick positions and hands each one to a drawing lambda. The drawing functions save and
 * restore the painter, so the caller's pen, brush, render hints and clipping come back unchanged.
 */
#include "ViewOverlays.h"

#include <QFontMetrics>
#include <QPainterPath>
#include <cmath>

namespace imagekit {

namespace {

QColor inkFor(QColor background)
{
    // A gray level below 128 counts as a dark background and gets light ink; any other gets dark
    // ink.
    return qGray(background.rgb()) < 128 ? QColor(235, 235, 235) : QColor(20, 20, 20);
}

QString label(double v)
{
    // Rounds to the nearest integer, so a value such as 99.9999 from repeated additions is
    // labelled 100.
    return QString::number(qint64(std::llround(v)));
}

// One ruler along an axis: `from` and `to` bound the strip on that axis in
// widget pixels, `zero` is where bitmap coordinate 0 lies.
template <class Tick>
void ticks(double from, double to, double zero, double s, const RulerSteps& st, Tick tick)
{
    // Ticks advance by the minor step when there is one, and every perMajor-th tick, counted by i
    // from bitmap 0, is major. With major 100 and minor 10, perMajor is 10, so v = 0 and v = 100
    // are major and v = -30 (i = -3) is minor.
    const double step = st.minor > 0 ? st.minor : st.major;
    // The walk starts at the multiple of step at or before the strip's start, so ticks stay
    // aligned to bitmap 0 at any scroll position.
    const double first = std::floor((from - zero) / s / step) * step;
    const double last = (to - zero) / s;
    const int perMajor = int(std::lround(st.major / step));
    long long i = std::llround(first / step);
    // The walk runs one step past the end, and ticks more than a pixel outside the strip are
    // skipped.
    for (double v = first; v <= last + step; v += step, ++i) {
        const double at = zero + v * s;
        if (at < from - 1 || at > to + 1)
            continue;
        // floor(at) + 0.5 puts each tick on the middle of one pixel column.
        tick(std::floor(at) + 0.5, v, perMajor > 0 && i % perMajor == 0);
    }
}

int labelSpacing(const QFontMetrics& fm)
{
    // Room for five digits plus an 8-pixel gap is the minimum screen distance between labelled
    // ticks.
    return fm.horizontalAdvance(QStringLiteral("00000")) + 8;
}

} // namespace

int RulerMinLabelSpacing(const QFont& font)
{
    return labelSpacing(QFontMetrics(font));
}

void DrawRulers(QPainter& p, const ViewLayout& layout, QPointF origin, double zoom, QColor color, const QFont& font)
{
    if (layout.rulerTop.isEmpty() && layout.rulerLeft.isEmpty())
        return;
    const double s = zoom / 100.0;
    if (s <= 0)
        return;
    p.save();
    p.setFont(font);
    const QFontMetrics fm(font);
    const QColor ink = inkFor(color);
    const RulerSteps st = RulerTickSteps(zoom, labelSpacing(fm));
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, true);

    if (!layout.rulerCorner.isEmpty())
        p.fillRect(layout.rulerCorner, color);

    if (!layout.rulerTop.isEmpty()) {
        const QRect r = layout.rulerTop;
        p.fillRect(r, color);
        // The clip keeps ticks and labels inside this strip and is lifted before the other ruler
        // is drawn.
        p.setClipRect(r);
        p.setPen(ink);
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        ticks(r.left(), r.right(), origin.x(), s, st, [&](double x, double v, bool major) {
            // Major ticks span the full ruler thickness and minor ticks a quarter of it.
            const int len = major ? r.height() : r.height() / 4;
            p.drawLine(QPointF(x, r.bottom() - len + 1), QPointF(x, r.bottom()));
            if (major)
                p.drawText(QPointF(x + 3, r.top() + fm.ascent() + 1), label(v));
        });
        p.setClipping(false);
    }
    if (!layout.rulerLeft.isEmpty()) {
        const QRect r = layout.rulerLeft;
        p.fillRect(r, color);
        p.setClipRect(r);
        p.setPen(ink);
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        ticks(r.top(), r.bottom(), origin.y(), s, st, [&](double y, double v, bool major) {
            const int len = major ? r.width() : r.width() / 4;
            p.drawLine(QPointF(r.right() - len + 1, y), QPointF(r.right(), y));
            if (major) {
                // Read bottom to top, like any drawing program's vertical ruler.
                p.save();
                // The origin moves to the label's start, 3 pixels above the tick; after the -90
                // degree turn, the text runs upward from there.
                p.translate(r.left() + fm.ascent() + 1, y - 3);
                p.rotate(-90);
                p.drawText(QPointF(0, 0), label(v));
                p.restore();
            }
        });
        p.setClipping(false);
    }
    p.restore();
}

void DrawNavButton(QPainter& p, const QRect& r, bool next, bool hovered, bool pressed)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // The fill gets darker with interaction: alpha 96 at rest, 160 when hovered, 200 when pressed.
    const int alpha = pressed ? 200 : hovered ? 160 : 96;
    p.setPen(QPen(QColor(255, 255, 255, hovered ? 200 : 120), 1.5));
    p.setBrush(QColor(0, 0, 0, alpha));
    const QRectF c = QRectF(r).adjusted(1, 1, -1, -1);
    p.drawEllipse(c);
    // The chevron is measured in eighths of the circle's width, 2u wide and 4u tall about the
    // centre, with its tip on the right when next is set and on the left otherwise.
    const double u = c.width() / 8.0;
    const QPointF m = c.center();
    const double dir = next ? 1.0 : -1.0;
    QPainterPath arrow;
    arrow.moveTo(m.x() - dir * u, m.y() - 2 * u);
    arrow.lineTo(m.x() + dir * u, m.y());
    arrow.lineTo(m.x() - dir * u, m.y() + 2 * u);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, hovered ? 255 : 210), std::max(2.0, u * 0.8), Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin));
    p.drawPath(arrow);
    p.restore();
}

void DrawSelectionOutline(QPainter& p, const QRect& widgetRect, int phase)
{
    if (widgetRect.isEmpty())
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::NoBrush);
    // Shrinking by one pixel keeps the 1-pixel outline inside widgetRect.
    const QRect r = widgetRect.adjusted(0, 0, -1, -1);
    p.setPen(QPen(Qt::white, 1));
    p.drawRect(r);
    // Black 4-on, 4-off dashes over the white line; taking phase modulo the 8-pixel period shifts
    // the dashes one pixel per phase step.
    QPen dash(Qt::black, 1, Qt::CustomDashLine);
    dash.setDashPattern({4, 4});
    dash.setDashOffset(phase % 8);
    p.setPen(dash);
    p.drawRect(r);
    p.restore();
}

} // namespace imagekit
