// The key map and the commands behind keys, menu items and tool buttons that
// change what the view shows: fit, background, alpha, pages, slide show,
// full screen.
#include "MainForm.h"

#include <QApplication>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

namespace viewer {

namespace {

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;

// Keeps only Shift, Ctrl and Alt, so other flags such as the keypad flag never stop a key from
// matching. For example, Shift plus the keypad flag compares equal to Qt::ShiftModifier.
Qt::KeyboardModifiers relevant(Qt::KeyboardModifiers m)
{
    return m & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
}

// Keypad digits are excluded, so a bare keypad 5 is not treated as a host key here.
bool isMainDigit(int key, bool keypad)
{
    return key >= Qt::Key_0 && key <= Qt::Key_9 && !keypad;
}

} // namespace

// Decides from the key and its Shift/Ctrl/Alt part alone. Delete counts with any modifiers, most
// keys only when pressed bare, PageUp/PageDown also with Shift, X and Enter only with Alt, and R/L
// only in the Shift or Ctrl combinations listed below.
bool TfmPixmereMain::IsViewerKey(int key, Qt::KeyboardModifiers modifiers, bool keypad)
{
    const Qt::KeyboardModifiers m = relevant(modifiers);
    // N, P and the digits belong to the host: it pages through its own file list.
    if (m == kNone && (key == Qt::Key_N || key == Qt::Key_P || isMainDigit(key, keypad)))
        return false;
    switch (key) {
    case Qt::Key_Delete:
        return true;
    case Qt::Key_Escape: case Qt::Key_T: case Qt::Key_A: case Qt::Key_I: case Qt::Key_F10:
    case Qt::Key_Space: case Qt::Key_Right: case Qt::Key_Backspace: case Qt::Key_Left:
    case Qt::Key_F: case Qt::Key_Pause:
        return m == kNone;
    case Qt::Key_PageDown: case Qt::Key_PageUp:
        return m == kNone || m == Qt::ShiftModifier;
    case Qt::Key_X: case Qt::Key_Return: case Qt::Key_Enter:
        return m == Qt::AltModifier;
    case Qt::Key_R:
        // Ctrl+R is the reload. Shift and Shift+Ctrl are claimed here even though FormKeyDown
        // leaves them unhandled.
        return m == Qt::ControlModifier || m == Qt::ShiftModifier || m == (Qt::ShiftModifier | Qt::ControlModifier);
    case Qt::Key_L:
        // Ctrl+L alone is not claimed, unlike Ctrl+R.
        return m == Qt::ShiftModifier || m == (Qt::ShiftModifier | Qt::ControlModifier);
    default:
        return false;
    }
}

// The order of the checks matters. Delete is tested before any modifier check, then the bare host
// keys, then the bare key table, then Alt, Ctrl+R and Shift+PageUp/PageDown. A bare key missing
// from the table returns false without reaching the later checks.
bool TfmPixmereMain::FormKeyDown(int key, Qt::KeyboardModifiers modifiers, bool keypad)
{
    const Qt::KeyboardModifiers m = relevant(modifiers);
    const bool none = m == kNone;
    // PageDown and PageUp step through pages only when the file holds at least two images;
    // otherwise they move to the neighbouring file.
    const bool multiPage = imgMain->IO.Params.ImageCount >= 2;

    if (key == Qt::Key_Delete) {
        // Deleting the shown file arrives with the file commands; the key does
        // nothing unless it is allowed in the settings.
        return SetupData.FileAllowDelKey;
    }
    // Full screen is left before the key is handed to the host.
    if (none && (key == Qt::Key_N || key == Qt::Key_P || isMainDigit(key, keypad))) {
        CloseFullScreen();
        lister_.postKey(key);
        return true;
    }
    if (none) {
        switch (key) {
        // Escape is posted to the host instead of closing the form directly.
        case Qt::Key_Escape: lister_.postKey(Qt::Key_Escape); return true;
        case Qt::Key_T: mnChangeBackgroundClick(); return true;
        case Qt::Key_A: mnEnableAlphaChannelClick(); return true;
        case Qt::Key_I: return true;   // the information dialog arrives with its own work
        case Qt::Key_F10: mnAnimationClick(); return true;
        case Qt::Key_Space:
        // Space and Right share this path; the transition follows the ViewImageWithEffects
        // setting, and force is false.
        case Qt::Key_Right: ShowNeighbourImage(true, false, SetupData.ViewImageWithEffects, false); return true;
        case Qt::Key_Backspace:
        case Qt::Key_Left: ShowNeighbourImage(false, false, SetupData.ViewImageWithEffects, false); return true;
        case Qt::Key_PageDown:
            if (multiPage)
                tbNextPageClick(true);
            else
                ShowNeighbourImage(true, false, SetupData.ViewImageWithEffects, false);
            return true;
        case Qt::Key_PageUp:
            if (multiPage)
                tbNextPageClick(false);
            else
                ShowNeighbourImage(false, false, SetupData.ViewImageWithEffects, false);
            return true;
        case Qt::Key_F: mnImageFitClick(); return true;
        // This branch is reached only with no Shift/Ctrl/Alt, so a slide show started from the key
        // never shows names and never restricts itself to fades.
        case Qt::Key_Pause: mnSlideShowClick(modifiers); return true;
        default: return false;
        }
    }
    if (m == Qt::AltModifier) {
        if (key == Qt::Key_X) {
            // Alt+X closes the viewer the same way Escape does.
            lister_.postKey(Qt::Key_Escape);
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            mnFullScreenClick();
            return true;
        }
        return false;
    }
    if (m == Qt::ControlModifier && key == Qt::Key_R) {
        Reload(modifiers);
        return true;
    }
    // Returns true even for a single-image file, where tbNextPageClick does nothing.
    if (m == Qt::ShiftModifier && (key == Qt::Key_PageDown || key == Qt::Key_PageUp)) {
        tbNextPageClick(key == Qt::Key_PageDown);
        return true;
    }
    // Shift+R/L (rotate) and Shift+Ctrl+R/L (lossless rotate) arrive with the
    // image operations.
    return false;
}

// Works as a toggle. When a fit mode is on and the zoom is not 100%, the picture goes to actual
// size. When fit is on at exactly 100%, or fit is off, both fit modes are switched on. For
// example, fitted at 37% gives 100%, and a second press fits again.
void TfmPixmereMain::mnImageFitClick()
{
    if (imgMain->AutoShrink || imgMain->AutoStretch) {
        if (imgMain->Zoom() != 100.0) {
            imgMain->SetZoom(100.0);   // switches both fit modes off
        } else {
            imgMain->AutoShrink = imgMain->AutoStretch = true;
        }
    } else {
        imgMain->AutoShrink = imgMain->AutoStretch = true;
    }
    imgMain->Update();
    RefreshZoomPanel();
}

void TfmPixmereMain::mnChangeBackgroundClick()
{
    // The flag is flipped first because ApplySettings skips the background colour while it is set.
    mnChangeBackgroundChecked = !mnChangeBackgroundChecked;
    if (mnChangeBackgroundChecked) {
        imgMain->SetBackgroundStyle(imagekit::ImageView::BackgroundStyle::Chessboard);
        imgMain->SetBackground(Qt::white);
    } else {
        imgMain->SetBackgroundStyle(imagekit::ImageView::BackgroundStyle::Solid);
        // The flag is false by now, so the settings' WindowColor comes back. This call also
        // reapplies the display and load options and repaints.
        ApplySettings(SetupData, false, true);
    }
}

void TfmPixmereMain::mnEnableAlphaChannelClick()
{
    mnEnableAlphaChannelChecked = !mnEnableAlphaChannelChecked;
    // The view's flag mirrors the menu flag, which starts true.
    imgMain->EnableAlphaChannel = mnEnableAlphaChannelChecked;
    imgMain->Update();
}

void TfmPixmereMain::mnAnimationClick()
{
    imgMain->SetPlaying(!imgMain->Playing());
}

void TfmPixmereMain::mnCloseClick()
{
    lister_.postKey(Qt::Key_Escape);
}

// ---- full screen ----

void TfmPixmereMain::mnFullScreenClick()
{
    // Full screen exists only for a stand-alone Lister; otherwise the command does nothing.
    if (!lister_.IsStandaloneLister())
        return;
    // Painting stays locked through the whole switch. The Unlock guard's destructor unlocks on
    // every way out of the function.
    imgMain->LockPaint();
    struct Unlock {
        imagekit::ImageView* view;
        ~Unlock() { view->UnlockPaint(); }
    } unlock{imgMain};
    if (!mnFullScreenChecked) {
        mnFullScreenChecked = true;
        // Bar visibility is recorded before hiding them, so leaving full screen can bring back
        // only the bars that were shown.
        FullScreenInfo.StatusIsVisible = !SB->isHidden();
        FullScreenInfo.ToolbarIsVisible = !ToolBar->isHidden();
        lister_.setFullScreen(true);
        SB->hide();
        ToolBar->hide();
    } else {
        mnFullScreenChecked = false;
        lister_.setFullScreen(false);
        QApplication::restoreOverrideCursor();
        // A bar that was hidden before full screen stays hidden, and one already shown is left as
        // it is.
        if (SB->isHidden() && FullScreenInfo.StatusIsVisible)
            SB->show();
        UpdateStatusBar(false);
        if (ToolBar->isHidden() && FullScreenInfo.ToolbarIsVisible)
            ToolBar->show();
    }
    imgMain->Update();
}

// Does nothing unless full screen is on. The status bar is shown first when it was visible before;
// then mnFullScreenClick takes its leaving branch.
void TfmPixmereMain::CloseFullScreen()
{
    if (!mnFullScreenChecked)
        return;
    if (FullScreenInfo.StatusIsVisible)
        SB->show();
    mnFullScreenClick();
}

// ---- slide show ----

void TfmPixmereMain::mnSlideShowClick(Qt::KeyboardModifiers modifiers)
{
    // Toggles on the timer's activity rather than on the tag.
    const bool enable = !tmrSlideshow->isActive();
    if (enable) {
        tmrSlideshow->start(SetupData.SlideShowInterval);
        tmrSlideshowTag = 1;
        // Shift and Ctrl are read at start time only; later steps reuse these flags.
        SlideShowNames = modifiers & Qt::ShiftModifier;
        SlideShowFadeOnly = modifiers & Qt::ControlModifier;
    } else {
        tmrSlideshow->stop();
        tmrSlideshowTag = 0;
    }
    UpdateZoomPanel(true, QString());
}

// Each step stops the timer and restarts it only if it was running and the tag is still 1. A
// StopSlideShow during the step sets the tag to 0 and so ends the show.
void TfmPixmereMain::tmrSlideshowTimer()
{
    // A slow load must not queue further steps.
    const bool wasActive = tmrSlideshow->isActive();
    tmrSlideshow->stop();
    // Names are passed only when effects are on; otherwise the step uses no transition. Force is
    // always true here.
    if (SetupData.SlideShowEffects)
        ShowNeighbourImage(true, true, true, SlideShowNames);
    else
        ShowNeighbourImage(true, true, false, false);
    if (wasActive && tmrSlideshowTag == 1)
        tmrSlideshow->start(SetupData.SlideShowInterval);
}

// The order is: stop the slide show, record whether the animation played and which file was shown,
// then pause the animation.
TCommandPause::TCommandPause(TfmPixmereMain& form) : form_(form)
{
    form_.StopSlideShow();
    wasPlaying_ = form_.imgMain->Playing();
    file_ = form_.imgMain->IO.Params.FileName;
    form_.imgMain->SetPlaying(false);
}

// Animation resumes only if it was playing, the view is not empty, and the same file is still
// shown.
TCommandPause::~TCommandPause()
{
    // A command that showed another file (delete) leaves the new one still.
    if (wasPlaying_ && !form_.imgMain->IsEmpty() && form_.imgMain->IO.Params.FileName == file_)
        form_.imgMain->SetPlaying(true);
}

// Checks the tag rather than isActive, so this still reports true while a step runs with its timer
// stopped.
bool TfmPixmereMain::IsSlideShowRunning() const
{
    return tmrSlideshow && tmrSlideshowTag == 1;
}

void TfmPixmereMain::StopSlideShow()
{
    // Safe to call before the timer exists; it then does nothing.
    if (!tmrSlideshow)
        return;
    tmrSlideshow->stop();
    tmrSlideshowTag = 0;
    UpdateZoomPanel(true, QString());
}

// ---- pages ----

void TfmPixmereMain::tbNextPageClick(bool next)
{
    imagekit::IOParams& p = imgMain->IO.Params;
    if (p.ImageCount <= 1)
        return;
    // Wraps around. With 3 images, next from index 2 gives 0 and previous from 0 gives 2.
    if (next)
        p.ImageIndex = p.ImageIndex + 1 >= p.ImageCount ? 0 : p.ImageIndex + 1;
    else
        p.ImageIndex = p.ImageIndex - 1 < 0 ? p.ImageCount - 1 : p.ImageIndex - 1;
    // The reload reads the live keyboard modifiers. NoReloadWaitCursor is cleared afterwards, so a
    // suppression set by a caller covers only this one step.
    mnImageReloadClick();
    NoReloadWaitCursor = false;
}

void TfmPixmereMain::mnImageGotoPageClick(Qt::KeyboardModifiers modifiers)
{
    imagekit::IOParams& p = imgMain->IO.Params;
    // Single-image files get no dialog; animation is stopped before it opens.
    if (p.ImageCount <= 1)
        return;
    imgMain->SetPlaying(false);
    QString value = QString::number(p.ImageIndex + 1);
    if (!InputBox(this, QStringLiteral("Go to Page"), QStringLiteral("Page (%1-%2):").arg(1).arg(p.ImageCount), value))
        return;
    bool ok = false;
    // Text that does not parse becomes -1, which, like the current page, leaves everything
    // unchanged.
    int page = value.trimmed().toInt(&ok);
    if (!ok)
        page = -1;
    if (page == -1 || page == p.ImageIndex + 1)
        return;
    const bool oldRaw = p.GIF_RAWLoad;
    // Shift loads this page with GIF_RAWLoad on. RestoreRaw puts the old flag back when the
    // function returns, after the reload.
    if (modifiers & Qt::ShiftModifier)
        p.GIF_RAWLoad = true;
    // The one-based input is clamped. Page 0 gives index 0, and page 99 of 5 gives index 4.
    p.ImageIndex = std::max(0, std::min(page - 1, p.ImageCount - 1));
    struct RestoreRaw {
        imagekit::IOParams& p;
        bool old;
        ~RestoreRaw() { p.GIF_RAWLoad = old; }
    } restore{p, oldRaw};
    mnImageReloadClick();
    NoReloadWaitCursor = false;
}

void TfmPixmereMain::UpdateToolButtons()
{
    // Both page actions are found by object name and are enabled together.
    const bool pages = imgMain->IO.Params.ImageCount > 1;
    action(QStringLiteral("tbNextPage"))->setEnabled(pages);
    action(QStringLiteral("tbPreviousPage"))->setEnabled(pages);
}

// ---- zoom panel ----

void TfmPixmereMain::UpdateZoomPanel(bool /*autoSize*/, const QString& extra)
{
    // The zoom is truncated. For example, 33.7 shows as "33% ".
    QString text = QStringLiteral("%1% ").arg(int(imgMain->Zoom()));
    // The tag alone is enough, so the marker stays during a step while the timer is stopped.
    if ((tmrSlideshow && tmrSlideshow->isActive()) || tmrSlideshowTag == 1)
        text += QStringLiteral(" [Slide Show]");
    text += extra;
    // Panel 2 holds the zoom text; extra is appended after it.
    panels_[2]->setText(text);
}

} // namespace viewer
