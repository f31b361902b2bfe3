// The view's transitions as they play on screen: frames grabbed from the
// widget at fixed moments of a fixed clock, written out for looking at.
#include "imagekit/view/ImageView.h"
#include "imagekit/view/Transitions.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QRadialGradient>
#include <gtest/gtest.h>
#include <cstring>
#include <memory>

using namespace imagekit;

namespace {

Bitmap fromImage(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    Bitmap b;
    EXPECT_TRUE(b.allocate(argb.width(), argb.height()).ok());
    for (int y = 0; y < argb.height(); ++y)
        std::memcpy(b.scanLine(y), argb.constScanLine(y), size_t(argb.width()) * 4);
    return b;
}

// Two pictures that are easy to tell apart in any frame: a warm sunset with
// a sun, and a cool grid of tiles.
Bitmap warmPicture(QSize size)
{
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(250, 140, 40));
    sky.setColorAt(1, QColor(120, 20, 60));
    p.fillRect(img.rect(), sky);
    QRadialGradient sun(size.width() * 0.35, size.height() * 0.45, size.height() * 0.25);
    sun.setColorAt(0, QColor(255, 250, 200));
    sun.setColorAt(1, QColor(255, 200, 80, 0));
    p.setBrush(sun);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(size.width() * 0.35, size.height() * 0.45), size.height() * 0.25, size.height() * 0.25);
    p.fillRect(QRect(0, size.height() * 3 / 4, size.width(), size.height() / 4), QColor(40, 20, 30));
    p.end();
    return fromImage(img);
}

Bitmap coolPicture(QSize size)
{
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(img.rect(), QColor(20, 40, 90));
    const int tile = size.width() / 8;
    for (int y = 0; y * tile < size.height(); ++y)
        for (int x = 0; x < 8; ++x)
            p.fillRect(QRect(x * tile + 3, y * tile + 3, tile - 6, tile - 6),
                       QColor::fromHsv((x * 30 + y * 45) % 360, 120, 230));
    p.end();
    return fromImage(img);
}

struct MotionView {
    std::unique_ptr<ImageView> view = std::make_unique<ImageView>();
    qint64 now = 0;
    MotionView()
    {
        view->resize(480, 320);
        view->SetBackground(QColor(30, 30, 30));
        view->TransitionClock = [this] { return now; };
        view->show();
        QApplication::processEvents();
    }
    void show(Bitmap bmp)
    {
        view->IEBitmap() = std::move(bmp);
        view->Update();
    }
    QImage shot() { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// Where the recorded frames go: PIXMERE_TRANSITION_FRAMES_DIR, else
// "transition-frames" in the working folder.
QString framesDir()
{
    const QByteArray env = qgetenv("PIXMERE_TRANSITION_FRAMES_DIR");
    const QString dir = env.isEmpty() ? QDir::current().filePath("transition-frames") : QString::fromLocal8Bit(env);
    QDir().mkpath(dir);
    return dir;
}

// Three transitions of different families, grabbed every 100 ms of their
// 600 ms: each moment's frame is written out, and the row of them as one
// strip per transition.
TEST(ViewTransitions, RecordedFramesMoveFromOnePictureToTheOther)
{
    const QString dir = framesDir();
    for (const char* name : {"Fade Out then In", "Clock Wipe Clockwise from 12", "Cube Turn Left"}) {
        int effect = transitions::kFirstRandom;
        while (effect <= transitions::kLastRandom && transitions::Name(effect) != QLatin1String(name))
            ++effect;
        ASSERT_LE(effect, transitions::kLastRandom) << name;
        MotionView mv;
        mv.show(warmPicture(QSize(400, 300)));
        const QImage start = mv.shot();
        mv.view->PrepareTransition();
        mv.show(coolPicture(QSize(400, 300)));
        mv.view->RunTransition(effect, 600);
        ASSERT_TRUE(mv.view->TransitionRunning()) << effect;
        EXPECT_EQ(mv.view->TransitionEffect(), effect);

        std::vector<QImage> frames;
        for (qint64 t = 0; t <= 600; t += 100) {
            mv.now = t;
            frames.push_back(mv.shot());
            frames.back().save(QStringLiteral("%1/effect-%2-%3ms.png").arg(dir).arg(effect, 3, 10, QChar('0')).arg(t, 3, 10, QChar('0')));
        }
        EXPECT_FALSE(mv.view->TransitionRunning()) << "over once its time is up";
        mv.view->update();
        const QImage end = mv.shot();

        EXPECT_EQ(frames.front(), start) << effect << ": starts from the old picture";
        EXPECT_EQ(frames.back(), end) << effect << ": ends on the new one";
        for (size_t i = 1; i + 1 < frames.size(); ++i) {
            EXPECT_NE(frames[i], start) << effect << " at " << i * 100 << " ms";
            EXPECT_NE(frames[i], end) << effect << " at " << i * 100 << " ms";
            EXPECT_NE(frames[i], frames[i - 1]) << effect << " stands still at " << i * 100 << " ms";
        }

        QImage strip(frames[0].width() * int(frames.size()) / 2, frames[0].height() / 2, QImage::Format_RGB32);
        QPainter p(&strip);
        for (size_t i = 0; i < frames.size(); ++i)
            p.drawImage(QRect(int(i) * frames[0].width() / 2, 0, frames[0].width() / 2, frames[0].height() / 2),
                        frames[i]);
        p.end();
        strip.save(QStringLiteral("%1/strip-%2-%3.png").arg(dir).arg(effect, 3, 10, QChar('0'))
                       .arg(transitions::Name(effect).replace(' ', '-').toLower()));
    }
}

TEST(ViewTransitions, InterruptionsAndOddCalls)
{
    MotionView mv;
    mv.show(warmPicture(QSize(400, 300)));
    mv.shot();

    // Zooming in the middle ends the transition at once.
    mv.view->PrepareTransition();
    mv.show(coolPicture(QSize(400, 300)));
    mv.view->RunTransition(1, 600);
    mv.now = 300;
    mv.shot();
    ASSERT_TRUE(mv.view->TransitionRunning());
    mv.view->SetZoom(200);
    mv.shot();
    EXPECT_FALSE(mv.view->TransitionRunning());

    // A new step during a transition starts from what is on screen.
    mv.view->AutoShrink = true;
    mv.view->Update();
    mv.now = 0;
    mv.view->PrepareTransition();
    mv.show(warmPicture(QSize(400, 300)));
    mv.view->RunTransition(1, 600);
    mv.now = 300;
    const QImage mid = mv.shot();
    mv.view->PrepareTransition();
    mv.show(coolPicture(QSize(400, 300)));
    mv.view->RunTransition(2, 600);
    // The clock still reads 300: no time has passed for the second one.
    EXPECT_EQ(mv.shot(), mid) << "the second transition begins where the first one was";
    EXPECT_EQ(mv.view->TransitionEffect(), 2);

    // Without a prepared frame, with "none", or after a resize: the picture just appears.
    struct Case {
        const char* what;
        bool prepare;
        int effect;
        bool resize;
    } cases[] = {{"not prepared", false, 5, false}, {"effect 0", true, 0, false}, {"effect 241", true, 241, false},
                 {"no time", true, 5, false},       {"resized", true, 5, true}};
    for (const Case& c : cases) {
        MotionView fresh;
        fresh.show(warmPicture(QSize(400, 300)));
        fresh.shot();
        if (c.prepare)
            fresh.view->PrepareTransition();
        if (c.resize)
            fresh.view->resize(500, 300);
        fresh.show(coolPicture(QSize(400, 300)));
        fresh.view->RunTransition(c.effect, std::string(c.what) == "no time" ? 0 : 600);
        EXPECT_FALSE(fresh.view->TransitionRunning()) << c.what;
    }
}

} // namespace
