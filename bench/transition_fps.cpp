// Transition effects at the view's frame rate: every effect rendered over a
// full 1920x1080 frame at evenly spaced progress values, with the cost of the
// cheapest possible frame (one drawImage of the whole picture) measured in the
// same run as the yardstick. Then the view itself: a 1920x1080 ImageView
// painting a sample of the effects frame by frame (render plus the copy to
// its backing store), against repainting the same view without a transition.
//
// Usage: transition-fps [--steps N] [--rgb32]
#include "imagekit/view/ImageView.h"
#include "imagekit/view/Transitions.h"

#include <QApplication>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <time.h>
#include <vector>

namespace tr = imagekit::transitions;

namespace {

// Both pictures and every output frame are a full 1920x1080.
constexpr int kWidth = 1920, kHeight = 1080;

// Something like a photograph: a sky gradient, hills, soft blobs and fine detail.
QImage photo(QImage::Format format, int seed)
{
    // The seed shifts hues and shape positions, so seeds 0 and 1 give two different pictures of
    // the same size and format.
    QImage img(kWidth, kHeight, format);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, kHeight);
    // Hues wrap at 360: seed 1 gives a sky running from hue 290 to hue 110.
    sky.setColorAt(0, QColor::fromHsv((200 + seed * 90) % 360, 120, 230));
    sky.setColorAt(1, QColor::fromHsv((40 + seed * 70) % 360, 80, 160));
    p.fillRect(img.rect(), sky);
    for (int i = 0; i < 40; ++i) {
        // Positions wrap with modulo, so all 40 blob centres stay inside the frame.
        const int x = (i * 397 + seed * 131) % kWidth, y = (i * 211 + seed * 57) % kHeight;
        const int r = 40 + (i * 37 + seed) % 220;
        QRadialGradient g(x, y, r);
        g.setColorAt(0, QColor::fromHsv((i * 29 + seed * 100) % 360, 180, 240, 200));
        g.setColorAt(1, QColor(0, 0, 0, 0));
        p.setBrush(g);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(x, y), r, r);
    }
    p.setPen(QPen(QColor(20, 30, 20, 160), 1));
    // One-pixel vertical strokes every 3 columns, from a jagged skyline down to the bottom, add
    // fine detail.
    for (int x = 0; x < kWidth; x += 3)
        p.drawLine(x, kHeight - 200 - (x * (7 + seed)) % 90, x, kHeight);
    return img;
}

double cpuMs()
{
    // Counts the CPU time of all threads of the process, so work on helper threads is included.
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The family of an effect for the table: its name without the direction,
// corner, speed or count.
std::string family(const QString& name)
{
    // Cuts at the first " (" and then at each listed word in turn, on the already shortened name;
    // a match at position 0 is ignored, and names starting with Slide keep In and Out. For example
    // "Wipe from Left (slow)" becomes "Wipe from Left" and then "Wipe".
    QString s = name;
    const int paren = s.indexOf(" (");
    if (paren > 0)
        s.truncate(paren);
    static const char* cuts[] = {" from ", " to ", " on ", " Left", " Right", " Top", " Bottom", " Up",
                                 " Down", " Clockwise", " Counter", " Across", " Horizontally", " Vertically",
                                 " Opening", " Out", " In"};
    for (const char* cut : cuts) {
        const int at = s.indexOf(QLatin1String(cut));
        if (at > 0 && !(QLatin1String(cut) == QLatin1String(" In") && s.startsWith("Slide")) &&
            !(QLatin1String(cut) == QLatin1String(" Out") && s.startsWith("Slide")))
            s.truncate(at);
    }
    return s.toStdString();
}

// sum / count gives the mean milliseconds per frame; worst and worstEffect record the slowest
// effect seen.
struct Stat {
    double sum = 0;
    int count = 0;
    double worst = 0;
    int worstEffect = 0;
};

} // namespace

imagekit::Bitmap toBitmap(const QImage& image)
{
    // Converts to non-premultiplied ARGB32 whatever the input format, then copies width * 4 bytes
    // per row so any line padding of the QImage is skipped; a failed allocation returns the empty
    // Bitmap.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    imagekit::Bitmap b;
    if (!b.allocate(argb.width(), argb.height()).ok())
        return b;
    for (int y = 0; y < argb.height(); ++y)
        std::memcpy(b.scanLine(y), argb.constScanLine(y), size_t(argb.width()) * 4);
    return b;
}

void viewPass(const QImage& fromImage, const QImage& toImage, int steps)
{
    imagekit::ImageView view;
    view.resize(kWidth, kHeight);
    view.show();
    // Showing the view and pumping events gives it its 1920x1080 size before anything is rendered.
    QApplication::processEvents();
    // Painted as the window system would have it painted: paintEvent into a
    // full-size surface.
    QImage surface(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    auto paint = [&view, &surface] { view.render(&surface); };
    qint64 now = 0;
    // The transition clock reads now, so each painted frame sits at a chosen time instead of at
    // real elapsed time.
    view.TransitionClock = [&now] { return now; };
    const imagekit::Bitmap from = toBitmap(fromImage), to = toBitmap(toImage);
    auto showPicture = [&view, &surface](const imagekit::Bitmap& b) {
        // Assigns the picture, updates the view and renders once, so the timed paints start from a
        // frame that is already drawn.
        view.IEBitmap() = b;
        view.Update();
        view.render(&surface);
    };

    // The yardstick: painting the view when nothing moves (the cached frame).
    showPicture(from);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < steps; ++i)
        paint();
    // still is the mean milliseconds of one repaint of an unchanged view.
    const double still = timer.nsecsElapsed() / 1e6 / steps;

    Stat stat;
    // Taking every 7th effect of the random range keeps the view pass short.
    for (int effect = tr::kFirstRandom; effect <= tr::kLastRandom; effect += 7) {
        showPicture(from);
        view.PrepareTransition();
        showPicture(to);
        // Resetting the clock before RunTransition starts each effect at time 0, with a duration
        // of 600 on that clock.
        now = 0;
        view.RunTransition(effect, 600);
        timer.start();
        for (int i = 0; i < steps; ++i) {
            // Midpoints of the 600 span in integer arithmetic: with 36 steps, i = 0 gives 8 and i
            // = 35 gives 591, so neither end is painted.
            now = (600 * i + 300) / steps;
            paint();
        }
        const double ms = timer.nsecsElapsed() / 1e6 / steps;
        stat.sum += ms;
        ++stat.count;
        if (ms > stat.worst) {
            stat.worst = ms;
            stat.worstEffect = effect;
        }
    }
    // Mean over the sampled effects; mean / still is how many still repaints one transition frame
    // costs.
    const double mean = stat.sum / stat.count;
    std::printf("view %d x %d, %d effects (every 7th): mean %.2f ms per painted frame, worst %.2f ms (%d %s); "
                "still repaint %.2f ms; ratio %.1f; 60 fps needs <= 16.7 ms\n",
                kWidth, kHeight, stat.count, mean, stat.worst, stat.worstEffect, qPrintable(tr::Name(stat.worstEffect)),
                still, mean / still);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int steps = 36;
    QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    for (int i = 1; i < argc; ++i) {
        // At least one step, so the per-step averages always have a divisor.
        if (!std::strcmp(argv[i], "--steps") && i + 1 < argc)
            steps = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--rgb32"))
            format = QImage::Format_RGB32;
    }
    // Seeds 0 and 1 give the from and to pictures in the chosen format.
    const QImage from = photo(format, 0), to = photo(format, 1);
    const QColor background(32, 32, 32);
    QImage out(kWidth, kHeight, format);
    out.fill(0);

    // The floor: showing any frame at all costs one full drawImage.
    double plainCopy = 1e9;
    // Best of 5 rounds of 20 draws: the smallest round average becomes the floor and is less
    // disturbed by other load. Alternating from and to means each draw reads a different picture.
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 20; ++i) {
            QPainter p(&out);
            // Source mode copies without blending, the cheapest way to put a whole frame into out.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(0, 0, i % 2 ? from : to);
        }
        plainCopy = std::min(plainCopy, timer.nsecsElapsed() / 1e6 / 20);
    }

    std::map<std::string, Stat> families;
    std::vector<std::string> familyOrder;
    Stat all;
    double cpuTotal = 0;
    for (int effect = tr::kFirstRandom; effect <= tr::kLastRandom; ++effect) {
        tr::Render(effect, 0.5, from, to, background, out);  // warm-up: lazy tables, paint engine
        QElapsedTimer timer;
        const double cpu0 = cpuMs();
        timer.start();
        for (int i = 0; i < steps; ++i)
            tr::Render(effect, (i + 0.5) / steps, from, to, background, out);
        const double ms = timer.nsecsElapsed() / 1e6 / steps;
        // The CPU ms per frame of each effect are summed; dividing by the count later gives the
        // mean CPU per frame.
        cpuTotal += (cpuMs() - cpu0) / steps;
        const std::string fam = family(tr::Name(effect));
        // Families are printed in order of first appearance, which std::map's alphabetical order
        // would lose; count is checked before operator[] below creates the entry.
        if (!families.count(fam))
            familyOrder.push_back(fam);
        // Every effect's time updates its own family and the overall total alike.
        for (Stat* s : {&families[fam], &all}) {
            s->sum += ms;
            ++s->count;
            if (ms > s->worst) {
                s->worst = ms;
                s->worstEffect = effect;
            }
        }
    }

    std::printf("%d x %d, %s, %d progress values per effect\n", kWidth, kHeight,
                format == QImage::Format_RGB32 ? "RGB32" : "ARGB32 premultiplied", steps);
    std::printf("%-28s %7s %9s %9s %8s  %s\n", "family", "effects", "mean ms", "worst ms", "min fps", "worst effect");
    for (const std::string& fam : familyOrder) {
        const Stat& s = families[fam];
        // min fps comes from the worst frame: 12.5 ms gives 80 fps.
        std::printf("%-28s %7d %9.2f %9.2f %8.0f  %d %s\n", fam.c_str(), s.count, s.sum / s.count, s.worst,
                    1000 / s.worst, s.worstEffect, qPrintable(tr::Name(s.worstEffect)));
    }
    const double mean = all.sum / all.count;
    std::printf("all effects: mean %.2f ms (%.0f fps), CPU %.2f ms/frame\n", mean, 1000 / mean, cpuTotal / all.count);
    std::printf("worst effect %d (%s): %.2f ms/frame; mean %.2f ms; plain copy %.2f ms; ratio %.1f\n", all.worstEffect,
                qPrintable(tr::Name(all.worstEffect)), all.worst, mean, plainCopy, mean / plainCopy);

    // The view pass reuses the same two pictures and step count.
    viewPass(from, to, steps);
    return 0;
}
