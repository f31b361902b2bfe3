#pragma once
// Everything the viewer does to the host's Lister window goes through here:
// Quick View detection, posted keys, caption, maximise, full screen, topmost
// and translucency. The handle is the QWidget the host passed to ListLoad.
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <memory>

namespace plugin {

class ListerWindow {
public:
    explicit ListerWindow(QWidget* parentWin = nullptr);
    ~ListerWindow();
    ListerWindow(const ListerWindow&) = delete;
    ListerWindow& operator=(const ListerWindow&) = delete;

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
    // Esc closes a stand-alone Lister (out of full screen first); in Quick
    // View it is only posted (the file manager must never be closed from here).
    void postKey(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    void setCaption(const QString& text) const;          // stand-alone only
    void showMaximized() const;                           // stand-alone only
    // Stand-alone only. Entering hides the host's menu, tool and status bars
    // and covers the screen with the plug-in's widget; leaving gives back the
    // bars and the window's placement exactly. False when nothing changed.
    bool setFullScreen(bool on);
    bool isFullScreen() const { return saved_ != nullptr; }
    bool setTopmost(bool on) const;                       // stand-alone only
    void setTranslucent(bool on) const;                   // opacity 200/255 of the whole window

private:
    struct FullScreenState;
    void leaveFullScreen(bool restoreOwnWidgets);

    QPointer<QWidget> parentWin_;
    std::unique_ptr<FullScreenState> saved_;
};

} // namespace plugin
