#include "ListerWindow.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaObject>

namespace plugin {

ListerWindow::ListerWindow(QWidget* parentWin) : parentWin_(parentWin) {}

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

void ListerWindow::postKey(int qtKey, Qt::KeyboardModifiers modifiers) const
{
    if (!parentWin_)
        return;
    if (qtKey == Qt::Key_Escape && IsStandaloneLister()) {
        // The host drops synthetic Esc presses; closing its window is what Esc
        // would do there.
        QMetaObject::invokeMethod(topLevel(), "close", Qt::QueuedConnection);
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
    if (!IsStandaloneLister() || on == fullScreen_)
        return false;
    QWidget* top = topLevel();
    if (on) {
        savedGeometry_ = top->saveGeometry();
        savedStates_ = top->windowState();
        top->setWindowState((savedStates_ & ~Qt::WindowMaximized) | Qt::WindowFullScreen);
    } else {
        top->setWindowState(savedStates_);
        top->restoreGeometry(savedGeometry_);
    }
    fullScreen_ = on;
    return true;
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
