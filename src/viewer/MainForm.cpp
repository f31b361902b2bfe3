// Construction, destruction, events, busy state and error display of the
// viewer form. Loading lives in MainFormLoading.cpp.
#include "MainForm.h"

#include "Errors.h"
#include "imagekit/FormatRegistry.h"
#include "imagekit/codecs/PdfCodec.h"
#include "plugin/ModuleState.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace viewer {

namespace {

// Function-local static so the box exists before first use; SetErrorBox replaces it for every
// form, and the default shows a warning message box.
TfmPixmereMain::ErrorBoxFn& errorBox()
{
    static TfmPixmereMain::ErrorBoxFn fn = [](QWidget* owner, const QString& title, const QString& text) {
        QMessageBox::warning(owner, title, text);
    };
    return fn;
}

// The default invalid size means no override; a valid size from SetScreenSizeOverride is returned
// by ScreenSize of every form.
QSize& screenOverride()
{
    static QSize size;
    return size;
}

} // namespace

void TfmPixmereMain::SetErrorBox(ErrorBoxFn fn)
{
    errorBox() = std::move(fn);
}

void TfmPixmereMain::SetScreenSizeOverride(const QSize& size)
{
    screenOverride() = size;
}

QSize TfmPixmereMain::ScreenSize() const
{
    if (screenOverride().isValid())
        return screenOverride();
    QScreen* screen = nullptr;
    if (QWidget* top = lister_.topLevel())
        screen = top->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Falls back from the lister's top-level screen to the primary screen, and to 1920×1080 when
    // there is no screen at all.
    return screen ? screen->size() : QSize(1920, 1080);
}

TfmPixmereMain::TfmPixmereMain(QWidget* parentWnd, const std::string& fileName, quintptr& handleResult,
                               bool /*fitImgToWindow*/, bool darkMode, bool nativeDarkMode)
    : QWidget(parentWnd), lister_(parentWnd)
{
    // handleResult stays 0 unless firstLoad sets it, so a refused PDF or a thrown error leaves 0.
    handleResult = 0;
    FirstRun = true;
    setWindowTitle(QStringLiteral("Pixmere"));
    setObjectName(QStringLiteral("fmPixmereMain"));
    buildControls();
    TCinDarkMode = darkMode;
    IsNativeDarkMode = nativeDarkMode;
    IsDarkMode = darkMode;
    StartingDPI = int(logicalDpiX());
    if (parentWnd)
        resize(parentWnd->size());
    // A host that quits with the viewer open never deletes it; keep its settings anyway.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { plugin::StoreMasterSetupData(SetupData); });

    // Any exception during setup or the first load is swallowed, so the host gets 0 instead of a
    // failing constructor.
    try {
        QuickView = !lister_.IsStandaloneLister();
        // The form works on its own copy of the master settings; FormDestroy and application quit
        // write it back.
        SetupData = plugin::MasterSetupData();
        ApplySettings(SetupData, false, false);
        ApplyDarkMode(darkMode);

        if (UpperExtension(fileName) == "PDF") {
            // PDF pages are shown only when allowed and a PDF reader is present.
            if (!SetupData.PDFAllowed || !imagekit::PdfCodec::available()) {
                // The early return skips the final reset, so FirstRun is cleared here.
                FirstRun = false;
                return;
            }
        }
        firstLoad(fileName, handleResult);
    } catch (...) {
        handleResult = 0;
    }
    FirstRun = false;
}

TfmPixmereMain::~TfmPixmereMain()
{
    FormDestroy();
}

void TfmPixmereMain::FormDestroy()
{
    // Set first so the focus and end-wait handlers that may run during teardown do nothing.
    destroying_ = true;
    try {
        StopSlideShow();
        if (imgMain)
            imgMain->LockPaint();
        plugin::StoreMasterSetupData(SetupData);
        FilesList.Clear();
        if (StayOnTop) {
            lister_.setTopmost(false);
            StayOnTop = false;
        }
    } catch (...) {
        // A failing write-back must not stop the window from closing.
    }
    // Outside the try so a wait cursor set by BeginWait is undone even when a step above threw.
    if (cursorOverridden_) {
        QApplication::restoreOverrideCursor();
        cursorOverridden_ = false;
    }
}

void TfmPixmereMain::buildControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ScrollBox1 = new QWidget(this);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    auto* boxLayout = new QBoxLayout(QBoxLayout::LeftToRight, ScrollBox1);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(0);

    ToolBar = new QToolBar(ScrollBox1);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    boxLayout->addWidget(ToolBar);

    imgMain = new imagekit::ImageView(ScrollBox1);
    imgMain->setObjectName(QStringLiteral("imgMain"));
    imgMain->installEventFilter(this);
    connect(imgMain, &imagekit::ImageView::ViewChanged, this, [this] { RefreshZoomPanel(); });
    connect(imgMain, &imagekit::ImageView::FinishWork, this, [this] { UpdateToolButtons(); });
    connect(imgMain, &imagekit::ImageView::AnimationFrameShown, this, [this] { UpdateStatusBar(false); });
    boxLayout->addWidget(imgMain, 1);
    buildToolBar();
    buildMenus();
    layout->addWidget(ScrollBox1, 1);

    SB = new QStatusBar(this);
    SB->setObjectName(QStringLiteral("SB"));
    SB->setSizeGripEnabled(false);
    // Four labels; only the last gets stretch 1 and takes the remaining width.
    for (int i = 0; i < 4; ++i) {
        panels_[i] = new QLabel(SB);
        panels_[i]->setObjectName(QStringLiteral("SBPanel%1").arg(i));
        panels_[i]->setContentsMargins(4, 1, 8, 1);
        SB->addWidget(panels_[i], i == 3 ? 1 : 0);
    }
    layout->addWidget(SB);
    setFocusProxy(imgMain);

    tmrSlideshow = new QTimer(this);
    tmrSlideshow->setObjectName(QStringLiteral("tmrSlideshow"));
    // Ticks go through RunCommand, so a failing slide-show step shows an error box instead of
    // leaving the event handler.
    connect(tmrSlideshow, &QTimer::timeout, this, [this] { RunCommand([this] { tmrSlideshowTimer(); }); });
    connectView();
}

// ---- events ----

bool TfmPixmereMain::event(QEvent* e)
{
    // Custom events posted to this form: the deferred end of a wait and the deferred run mode.
    if (e->type() == WM_ENDWAITCURSOR) {
        handleEndWait();
        return true;
    }
    if (e->type() == WM_APPLYRUNMODE) {
        RunCommand([this] { applyRunMode(); });
        return true;
    }
    return QWidget::event(e);
}

bool TfmPixmereMain::eventFilter(QObject* watched, QEvent* e)
{
    // viewInputEvent gets the first chance at each watched event; if it takes the event, nothing
    // below runs.
    if (viewInputEvent(watched, e))
        return true;
    // The form sees the view's keys first and consumes every one of them.
    if (watched == imgMain && e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        RunCommand([&] { FormKeyDown(key->key(), key->modifiers(), key->modifiers() & Qt::KeypadModifier); });
        return true;
    }
    // Accepting ShortcutOverride for viewer keys keeps application shortcuts from taking them, so
    // they arrive as KeyPress above.
    if (watched == imgMain && e->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (IsViewerKey(key->key(), key->modifiers(), key->modifiers() & Qt::KeypadModifier)) {
            e->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void TfmPixmereMain::keyPressEvent(QKeyEvent* e)
{
    // Keys reaching the form itself are handled like the view's and always accepted.
    RunCommand([&] { FormKeyDown(e->key(), e->modifiers(), e->modifiers() & Qt::KeypadModifier); });
    e->accept();
}

void TfmPixmereMain::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Recomputed on every show; set only while the lister is visible and it is in dark mode or
    // maximised.
    NeedUpdateToolbar = (TCinDarkMode || lister_.isMaximized()) && lister_.isVisible();
    // Applied once per form, on the first show, and posted so it runs after the show completes;
    // Quick View never applies a run mode.
    if (!activated_) {
        activated_ = true;
        if (!QuickView && (SetupData.RunMode == 1 || SetupData.RunMode == 2))
            QCoreApplication::postEvent(this, new QEvent(WM_APPLYRUNMODE));
    }
}

void TfmPixmereMain::focusInEvent(QFocusEvent* e)
{
    QWidget::focusInEvent(e);
    // Focus reaching the form passes to the view unless teardown has begun or the view takes no
    // focus.
    if (!destroying_ && imgMain && imgMain->focusPolicy() != Qt::NoFocus)
        imgMain->setFocus();
}

void TfmPixmereMain::applyRunMode()
{
    // RunMode 2 maximises the lister; 1 enters full screen only when the full-screen item is not
    // already checked.
    if (SetupData.RunMode == 2)
        lister_.showMaximized();
    else if (SetupData.RunMode == 1 && !mnFullScreenChecked)
        mnFullScreenClick();
}

void TfmPixmereMain::PrintImage(const QRect& /*margins*/)
{
    // The pause object lives only for this call; no printing is done here.
    TCommandPause pause(*this);
    // Printing comes with the print command; the host's print call is accepted.
}

// ---- busy state ----

void TfmPixmereMain::BeginWait()
{
    // Nesting counter: only the outermost BeginWait sets the wait cursor and turns off the view's
    // automatic cursors; two BeginWait and one EndWait leave the count at 1 and the cursor
    // waiting.
    if (++WaitCount_ <= 1) {
        imgMain->AutoCursors = false;
        if (!cursorOverridden_) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            cursorOverridden_ = true;
        }
    }
}

void TfmPixmereMain::EndWait()
{
    // Any count at or below zero restores the cursor and the view's automatic cursors.
    if (--WaitCount_ <= 0) {
        if (cursorOverridden_) {
            QApplication::restoreOverrideCursor();
            cursorOverridden_ = false;
        }
        imgMain->AutoCursors = true;
    }
}

void TfmPixmereMain::postEndWait()
{
    // Low priority puts the event behind work already queued, so the wait cursor stays until that
    // work is handled.
    QCoreApplication::postEvent(this, new QEvent(WM_ENDWAITCURSOR), Qt::LowEventPriority);
}

void TfmPixmereMain::handleEndWait()
{
    // Processing events below can delete the form; the guarded pointer tells whether it still
    // exists before EndWait runs.
    QPointer<TfmPixmereMain> self(this);
    // Paints and other events queued during the work come first.
    QCoreApplication::sendPostedEvents();
    // User input is held back so clicks and keys made during the wait are not handled before the
    // cursor is reset.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (self && !destroying_)
        EndWait();
}

// ---- errors ----

void TfmPixmereMain::RunCommand(const std::function<void()>& command)
{
    // Key, timer and run-mode commands pass through here, so their exceptions become an error box
    // instead of leaving a Qt event handler.
    try {
        command();
    } catch (const std::exception& e) {
        ApplicationEvents1Exception(e);
    } catch (...) {
        // Exceptions not derived from std::exception are reported with the fixed text "Unknown
        // error".
        ApplicationEvents1Exception(EPixmereException("Unknown error"));
    }
}

void TfmPixmereMain::ApplicationEvents1Exception(const std::exception& e)
{
    // Remembers the focused widget, or the view when none has focus, because the modal box takes
    // focus away.
    QPointer<QWidget> refocus = QApplication::focusWidget();
    if (!refocus)
        refocus = imgMain;
    const QString text = QString::fromStdString(FormatExceptionText(e));
    // A failing error box is swallowed so reporting cannot throw out of RunCommand.
    try {
        errorBox()(this, windowTitle(), text);
    } catch (...) {
    }
    // QPointer is null if the widget was deleted meanwhile; focus returns only to a visible widget
    // that accepts it.
    if (refocus && refocus->isVisible() && refocus->focusPolicy() != Qt::NoFocus)
        refocus->setFocus();
}

} // namespace viewer
