#pragma once
// Everything the viewer does to the host's Lister window goes through here:
// Quick View detection, posted keys, caption, maximise, full screen, topmost
// and translucency. The handle is the QWidget the host passed to ListLoad.
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace plugin {

class ListerWindow {
public:
    explicit ListerWindow(QWidget* parentWin = nullptr);

    QWidget* handle() const { return parentWin_; }
    // The host's viewer window (stand-alone) or the window holding the Quick
    // View panel. Null when the handle is gone.
    QWidget* topLevel() const;

    // A stand-alone Lister: the handle is the viewport of a scroll area that
    // makes up a top-level window. In Quick View the same kind of viewport
    // sits deep inside the file manager's main window.
    bool IsStandaloneLister() const;

    QRect clientRect() const;
    bool isVisible() const;
    bool isMaximized() const;

    // Hands a key to the host as if the user had pressed it on the Lister.
    // Esc closes a stand-alone Lister; in Quick View it is only posted (the
    // file manager must never be closed from here).
    void postKey(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const;

    void setCaption(const QString& text) const;          // stand-alone only
    void showMaximized() const;                           // stand-alone only
    bool setFullScreen(bool on);                          // stand-alone only; restores exactly
    bool isFullScreen() const { return fullScreen_; }
    bool setTopmost(bool on) const;                       // stand-alone only
    void setTranslucent(bool on) const;                   // opacity 200/255 of the whole window

private:
    QPointer<QWidget> parentWin_;
    bool fullScreen_ = false;
    QByteArray savedGeometry_;
    Qt::WindowStates savedStates_;
};

} // namespace plugin
