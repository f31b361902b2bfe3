#pragma once
// The numbered transition effects of the image view: what the view shows
// between the old and the new picture at a given progress. Pure rendering on
// QImage, no widgets and no timers; the view owns the clock.
#include <QColor>
#include <QImage>
#include <QString>

#include <functional>

namespace imagekit::transitions {

constexpr int kNone = 0;          // no transition: the new picture at once
constexpr int kFadeOutIn = 4;     // fade out to the background, then the new picture fades in
constexpr int kSlideInFromLeft = 37;   // the new picture slides over the old one from the left
constexpr int kSlideInFromRight = 40;  // ... from the right
constexpr int kFirstRandom = 1;   // random choice draws from kFirstRandom..kLastRandom
constexpr int kLastRandom = 240;

// Display name of an effect ("Cross Dissolve", "Wipe Left to Right", ...);
// empty outside 0..kLastRandom.
QString Name(int effect);

// A uniformly random effect in kFirstRandom..kLastRandom drawn with `next`
// (returns 0..n-1 for n): draws next(249) until the value is neither 0 nor
// above kLastRandom (241..248 are numbers of effects we do not have, 0 is
// "none"), so the choice is uniform over 1..240.
int PickRandom(const std::function<int(int)>& next);

// The picture effect `effect` shows at progress t (0..1, clamped) going from
// `from` to `to`. from and to have the same size and format
// (Format_ARGB32_Premultiplied or Format_RGB32); out is reallocated when its
// size or format differs, otherwise drawn into in place. `background` is what
// uncovered areas and fades go through. For every effect t <= 0 gives exactly
// `from` and t >= 1 exactly `to`; effects outside 1..240 give `to`.
void Render(int effect, double t, const QImage& from, const QImage& to, const QColor& background, QImage& out);

} // namespace imagekit::transitions
