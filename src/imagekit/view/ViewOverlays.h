#pragma once
// What the image view draws around and over the picture: rulers, the
// previous/next buttons and the selection outline.
#include "ViewGeometry.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPointF>
#include <QRect>

namespace imagekit {

// Rulers in bitmap pixels along the layout's ruler strips. `origin` is where
// bitmap (0, 0) lands in widget coordinates.
void DrawRulers(QPainter& p, const ViewLayout& layout, QPointF origin, double zoom, QColor color, const QFont& font);
// Labelled ticks at least this far apart on screen.
int RulerMinLabelSpacing(const QFont& font);

// A round, semi-transparent button with an arrow pointing left (previous) or right.
void DrawNavButton(QPainter& p, const QRect& r, bool next, bool hovered, bool pressed);

// Marching ants: a white line under a black dashed one shifted by `phase`.
void DrawSelectionOutline(QPainter& p, const QRect& widgetRect, int phase);

} // namespace imagekit
