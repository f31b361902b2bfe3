#pragma once
// A small Lister host: loads a Lister plug-in, gives it a window shaped like
// the file manager's viewer (stand-alone) or Quick View panel, reacts to the
// keys the plug-in posts, and records every host operation it observes.
// Like the file manager, both windows have a menu bar and the handle holds
// the host's own status bar below the plug-in.
#include "plugin/listplug.h"

#include <QFile>
#include <QPointer>
#include <QStringList>
#include <QTextStream>
#include <QWidget>

class QLabel;
class QMenuBar;
class QStatusBar;

namespace listerhost {

struct PluginApi {
    void* handle = nullptr;
    QString name;                         // shown in the host's status bar
    decltype(&::ListLoadW) ListLoadW = nullptr;
    decltype(&::ListLoadNextW) ListLoadNextW = nullptr;
    decltype(&::ListCloseWindow) ListCloseWindow = nullptr;
    decltype(&::ListGetDetectString) ListGetDetectString = nullptr;
    decltype(&::ListSetDefaultParams) ListSetDefaultParams = nullptr;
    decltype(&::ListSendCommand) ListSendCommand = nullptr;

    bool load(const QString& path, QString& error);
};

class Recorder {
public:
    void open(const QString& path);
    void write(const QString& line);

private:
    QFile file_;
};

class Host;

// The widget handed to the plug-in as its Lister window.
class Viewport : public QWidget {
    Q_OBJECT
public:
    Viewport(Host* host, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    Host* host_;
};

class Host : public QObject {
    Q_OBJECT
public:
    Host(PluginApi api, bool quickView, int showFlags, Recorder* recorder);
    ~Host() override;

    QWidget* window() const { return top_; }
    QWidget* viewport() const { return viewport_; }
    QWidget* pluginWindow() const { return pluginWin_; }

    // Placement, state and which host bars show, as one comparable line.
    QString windowReport() const;

    bool open(const QString& file);
    void step(int delta);                 // next / previous file of the folder
    void postedKey(int key, const QString& text);
    void fitPlugin();
    void closePlugin();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void record(const QString& line) { if (recorder_) recorder_->write(line); }
    void callDefaultParams();
    QStringList folderFiles() const;
    void showMessage(const QString& text);
    void buildMenus();
    void updateStatus();
    void sendCommand(int command, int parameter);

    PluginApi api_;
    bool quickView_;
    int showFlags_;
    Recorder* recorder_;
    QWidget* top_ = nullptr;
    Viewport* viewport_ = nullptr;
    QLabel* message_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    QStatusBar* status_ = nullptr;
    QLabel* statusIndex_ = nullptr;
    QLabel* statusPath_ = nullptr;
    QPointer<QWidget> pluginWin_;
    QString current_;
    QString lastTitle_;
    Qt::WindowStates lastStates_;
    bool lastTopmost_ = false;
    double lastOpacity_ = 1.0;
};

} // namespace listerhost
