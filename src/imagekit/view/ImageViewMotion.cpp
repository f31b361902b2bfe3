// What moves on its own in the view: animation playback and the transition
// from one picture to the next.
#include "ImageView.h"

#include "Transitions.h"

#include <QPainter>
#include <QTimer>
#include <algorithm>

namespace imagekit {

// ---- animation ----

void ImageView::SetPlaying(bool on)
{
    if (!on) {
        animationTimer_->stop();
        frames_.reset();
        playing_ = false;
        return;
    }
    if (playing_ || IsEmpty() || IO.Params.ImageCount < 2 || IO.Params.FileName.empty())
        return;
    std::unique_ptr<FrameStream> stream;
    if (!IO.OpenFrames(IO.Params.FileName, stream) || !stream)
        return;
    frames_ = std::move(stream);
    playing_ = true;
    // The frame on screen keeps its own delay before the next one comes.
    const IOParams& p = IO.Params;
    int delay = 100;
    if (p.ImageIndex >= 0 && size_t(p.ImageIndex) < p.GIF_Delays.size())
        delay = GifFrameDelayMs(p.GIF_Delays[size_t(p.ImageIndex)]);
    animationTimer_->start(delay);
}

void ImageView::animationStep()
{
    if (!frames_)
        return;
    Bitmap frame;
    int index = 0;
    int delay = 100;
    const Status st = frames_->next(frame, index, delay);
    if (!st || frame.empty()) {
        // A frame that cannot be decoded ends playback; the last good one stays.
        SetPlaying(false);
        return;
    }
    IEBitmap() = std::move(frame);
    IO.Params.ImageIndex = index;
    Update();
    emit AnimationFrameShown(index);
    if (playing_)
        animationTimer_->start(std::max(10, delay));
}

// ---- transitions ----

qint64 ImageView::transitionNow() const
{
    return TransitionClock ? TransitionClock() : transElapsed_.elapsed();
}

void ImageView::PrepareTransition()
{
    if (transEffect_ != 0 && !transOut_.isNull() && transOut_.size() == size()) {
        // A transition is still running: the next one starts from what is on screen.
        transFrom_ = transOut_.copy();
    } else {
        const FrameKey key = currentKey();
        if (!PaintLocked() && (frame_.isNull() || !(key == frameKey_)))
            renderFrame(key);
        transFrom_ = frame_;
    }
    transTimer_->stop();
    transEffect_ = 0;
    transTo_ = QImage();
}

void ImageView::RunTransition(int effect, int ms)
{
    QImage from = std::move(transFrom_);
    transFrom_ = QImage();
    endTransition();
    if (from.isNull() || effect < transitions::kFirstRandom || effect > transitions::kLastRandom || ms <= 0 ||
        PaintLocked()) {
        requestRepaint();
        return;
    }
    const FrameKey key = currentKey();
    if (frame_.isNull() || !(key == frameKey_))
        renderFrame(key);
    if (frame_.isNull() || frame_.size() != from.size() || frame_.format() != from.format()) {
        requestRepaint();
        return;
    }
    transFrom_ = std::move(from);
    transTo_ = frame_;
    transKey_ = key;
    transEffect_ = effect;
    transMs_ = ms;
    transStart_ = transitionNow();
    transTimer_->start();
    update();
}

void ImageView::endTransition()
{
    transTimer_->stop();
    transEffect_ = 0;
    transFrom_ = QImage();
    transTo_ = QImage();
}

bool ImageView::paintTransition(QPainter& p, const QRect& r)
{
    // Any change of the view (zoom, scroll, another picture) ends it at once.
    if ((!PaintLocked() && !(currentKey() == transKey_)) || transTo_.size() != size()) {
        endTransition();
        return false;
    }
    const double t = double(transitionNow() - transStart_) / transMs_;
    if (t >= 1.0) {
        endTransition();
        return false;
    }
    transitions::Render(transEffect_, std::max(0.0, t), transFrom_, transTo_, background_, transOut_);
    p.drawImage(r.topLeft(), transOut_, r);
    return true;
}

} // namespace imagekit
