#include "ListerWindow.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMetaObject>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QWindow>
#include <dlfcn.h>
#include <utility>
#include <vector>

namespace plugin {

namespace {

// Widgets whose class this library defines are the plug-in's own; everything
// else in the Lister window belongs to the host.
bool isOwnWidget(const QWidget* w)
{
    static const char anchor = 0;
    Dl_info mine{}, theirs{};
    return dladdr(&anchor, &mine) && dladdr(w->metaObject(), &theirs) && mine.dli_fbase == theirs.dli_fbase;
}

bool isBar(const QWidget* w)
{
    return qobject_cast<const QMenuBar*>(w) || qobject_cast<const QToolBar*>(w) || qobject_cast<const QStatusBar*>(w);
}

// The host's menu, tool and status bars that are not hidden, anywhere in the
// window outside the plug-in's widgets.
void collectHostBars(QWidget* parent, QList<QPointer<QWidget>>& bars)
{
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w->isWindow() || isOwnWidget(w))
            continue;
        if (isBar(w)) {
            if (!w->isHidden())
                bars << w;
        } else {
            collectHostBars(w, bars);
        }
    }
}

// Keeps the plug-in's widgets over the whole handle while the host's status
// bar is hidden: the host goes on leaving room for it whenever it lays out
// its window, and would leave a strip of its background there.
class ClientFiller : public QObject {
public:
    explicit ClientFiller(QWidget* handle) : handle_(handle)
    {
        for (QObject* child : handle->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            if (w && !w->isWindow() && !w->isHidden() && isOwnWidget(w)) {
                widgets_.emplace_back(w, w->geometry());
                w->installEventFilter(this);
            }
        }
        handle->installEventFilter(this);
        fill();
    }

    ~ClientFiller() override { stop(); }

    void stop()
    {
        if (handle_)
            handle_->removeEventFilter(this);
        for (auto& [w, rect] : widgets_)
            if (w)
                w->removeEventFilter(this);
        stopped_ = true;
    }

    // The places the host had given the widgets.
    void restore()
    {
        for (auto& [w, rect] : widgets_)
            if (w)
                w->setGeometry(rect);
    }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* e) override
    {
        // Refilling inside the host's own resize would let the widget lay
        // out for the host's size afterwards; wait until it is done.
        if ((e->type() == QEvent::Resize || e->type() == QEvent::Move) && !pending_) {
            pending_ = true;
            QMetaObject::invokeMethod(this, [this] {
                pending_ = false;
                fill();
            }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void fill()
    {
        if (!handle_ || stopped_)
            return;
        for (auto& [w, rect] : widgets_)
            if (w && w->geometry() != handle_->rect())
                w->setGeometry(handle_->rect());
    }

    QPointer<QWidget> handle_;
    std::vector<std::pair<QPointer<QWidget>, QRect>> widgets_;
    bool pending_ = false;
    bool stopped_ = false;
};

// Closes a window once the window system has given it the wanted geometry,
// or after a second at the latest.
class CloseWhenPlaced : public QObject {
public:
    CloseWhenPlaced(QWidget* top, const QRect& geometry) : QObject(top), top_(top), geometry_(geometry)
    {
        top->installEventFilter(this);
        QTimer::singleShot(1000, this, [this] { closeWindow(); });
        if (top->geometry() == geometry_)
            closeWindow();
    }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* e) override
    {
        if ((e->type() == QEvent::Resize || e->type() == QEvent::Move) && top_->geometry() == geometry_)
            closeWindow();
        return false;
    }

private:
    void closeWindow()
    {
        if (done_)
            return;
        done_ = true;
        top_->removeEventFilter(this);
        QMetaObject::invokeMethod(top_, "close", Qt::QueuedConnection);
        deleteLater();
    }

    QWidget* top_;   // the parent
    QRect geometry_;
    bool done_ = false;
};

// Moves a top-level window through its native window: QWidget::setGeometry
// would take a full-screen window out of that state. Needed where no window
// manager acts on state changes.
void placeNative(QWidget* top, const QRect& rect)
{
    if (QWindow* native = top->windowHandle())
        native->setGeometry(rect);
}

} // namespace

struct ListerWindow::FullScreenState {
    QPointer<QWidget> top;
    QRect geometry;
    Qt::WindowStates states;
    QList<QPointer<QWidget>> hiddenBars;
    std::unique_ptr<ClientFiller> filler;
};

ListerWindow::ListerWindow(QWidget* parentWin) : parentWin_(parentWin) {}

ListerWindow::~ListerWindow()
{
    // The viewer is going away in full screen (closed, or replaced by the
    // host): the host's window must not stay without its menu.
    if (saved_)
        leaveFullScreen(false);
}

QWidget* ListerWindow::topLevel() const
{
    return parentWin_ ? parentWin_->window() : nullptr;
}

bool ListerWindow::IsStandaloneLister() const
{
    if (!parentWin_)
        return false;
    QWidget* frame = parentWin_->parentWidget();
    QWidget* top = frame ? frame->parentWidget() : nullptr;
    return top && top->isWindow();
}

QRect ListerWindow::clientRect() const
{
    return parentWin_ ? parentWin_->rect() : QRect();
}

bool ListerWindow::isVisible() const
{
    QWidget* top = topLevel();
    return top && top->isVisible();
}

bool ListerWindow::isMaximized() const
{
    QWidget* top = topLevel();
    return top && (top->windowState() & Qt::WindowMaximized);
}

void ListerWindow::postKey(int qtKey, Qt::KeyboardModifiers modifiers)
{
    if (!parentWin_)
        return;
    if (qtKey == Qt::Key_Escape && IsStandaloneLister()) {
        // The host drops synthetic Esc presses; closing its window is what Esc
        // would do there. It keeps the size of a closing viewer window for the
        // next one, so a full-screen window closes once it is back in place.
        if (saved_) {
            const QRect placement = saved_->geometry;
            leaveFullScreen(true);
            new CloseWhenPlaced(topLevel(), placement);
        } else {
            QMetaObject::invokeMethod(topLevel(), "close", Qt::QueuedConnection);
        }
        return;
    }
    QString text;
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        text = QChar(char16_t(qtKey));
    else if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        text = QChar(char16_t(qtKey)).toLower();
    QCoreApplication::postEvent(parentWin_, new QKeyEvent(QEvent::KeyPress, qtKey, modifiers, text));
    QCoreApplication::postEvent(parentWin_, new QKeyEvent(QEvent::KeyRelease, qtKey, modifiers, text));
}

void ListerWindow::setCaption(const QString& text) const
{
    if (IsStandaloneLister())
        topLevel()->setWindowTitle(text);
}

void ListerWindow::showMaximized() const
{
    if (IsStandaloneLister())
        topLevel()->showMaximized();
}

bool ListerWindow::setFullScreen(bool on)
{
    if (!IsStandaloneLister() || on == isFullScreen())
        return false;
    if (!on) {
        leaveFullScreen(true);
        return true;
    }
    QWidget* top = topLevel();
    auto state = std::make_unique<FullScreenState>();
    state->top = top;
    state->geometry = top->geometry();
    state->states = top->windowState();
    collectHostBars(top, state->hiddenBars);
    for (const QPointer<QWidget>& bar : state->hiddenBars)
        bar->hide();
    state->filler = std::make_unique<ClientFiller>(parentWin_);
    QScreen* screen = top->screen() ? top->screen() : QGuiApplication::primaryScreen();
    top->setWindowState((state->states & ~Qt::WindowMaximized) | Qt::WindowFullScreen);
    if (screen)
        placeNative(top, screen->geometry());
    saved_ = std::move(state);
    return true;
}

void ListerWindow::leaveFullScreen(bool restoreOwnWidgets)
{
    std::unique_ptr<FullScreenState> state = std::move(saved_);
    std::unique_ptr<ClientFiller> filler = std::move(state->filler);
    auto restoreWindow = [top = state->top, bars = state->hiddenBars, geometry = state->geometry,
                          states = state->states] {
        for (const QPointer<QWidget>& bar : bars)
            if (bar)
                bar->show();
        if (!top)
            return;
        top->setWindowState(states);
        placeNative(top, geometry);
    };
    if (restoreOwnWidgets) {
        filler->stop();
        restoreWindow();
        // The host fits its client area again once the window has its old
        // size; the widgets take the places it had given them meanwhile.
        filler->restore();
    } else if (state->top) {
        // Called from the viewer's destructor: a resize now would reach the
        // half-destroyed viewer through the host's layout.
        QTimer::singleShot(0, state->top, restoreWindow);
    }
}

bool ListerWindow::setTopmost(bool on) const
{
    if (!IsStandaloneLister())
        return false;
    QWidget* top = topLevel();
    const bool wasVisible = top->isVisible();
    top->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (wasVisible)
        top->show();   // changing window flags hides the window
    return true;
}

void ListerWindow::setTranslucent(bool on) const
{
    if (QWidget* top = topLevel())
        top->setWindowOpacity(on ? 200.0 / 255.0 : 1.0);
}

} // namespace plugin
