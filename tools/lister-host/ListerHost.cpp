/*
 * Hosts a plug-in loaded from a shared library inside a Qt window that is laid out like a file
 * manager's lister or its Quick View panel, and logs each call into the plug-in and each window
 * change as a text line. PluginApi resolves the entry points, Host builds the widgets and drives
 * loading, stepping, commands and closing, and Viewport is the parent that Host hands to the
 * plug-in; it passes keys and resizes back to Host. Host keeps the current file, the plug-in
 * window and the last seen title, state, topmost flag and opacity, so only real changes reach the
 * Recorder.
 */
#include "ListerHost.h"

#include <QApplication>
#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>
#include <dlfcn.h>

namespace listerhost {

bool PluginApi::load(const QString& path, QString& error)
{
    // RTLD_NOW resolves every symbol at load time, so a library with unresolved imports fails here
    // with dlerror text instead of failing later inside a call.
    handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = QString::fromLocal8Bit(dlerror());
        return false;
    }
    auto sym = [this](const char* name) { return dlsym(handle, name); };
    // Only ListLoadW is required; every other entry point may stay null, and callers test it
    // before use.
    ListLoadW = reinterpret_cast<decltype(ListLoadW)>(sym("ListLoadW"));
    ListLoadNextW = reinterpret_cast<decltype(ListLoadNextW)>(sym("ListLoadNextW"));
    ListCloseWindow = reinterpret_cast<decltype(ListCloseWindow)>(sym("ListCloseWindow"));
    ListGetDetectString = reinterpret_cast<decltype(ListGetDetectString)>(sym("ListGetDetectString"));
    ListSetDefaultParams = reinterpret_cast<decltype(ListSetDefaultParams)>(sym("ListSetDefaultParams"));
    ListSendCommand = reinterpret_cast<decltype(ListSendCommand)>(sym("ListSendCommand"));
    name = QFileInfo(path).completeBaseName();
    // name is already set at this point, so a library that fails this check still carries its base
    // name.
    if (!ListLoadW) {
        error = QStringLiteral("%1 does not export ListLoadW").arg(path);
        return false;
    }
    return true;
}

void Recorder::open(const QString& path)
{
    file_.setFileName(path);
    // Unbuffered, with the flush in write, puts each line on disk as soon as it is written. If the
    // open fails, later writes are silently dropped.
    file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text | QIODevice::Unbuffered);
}

void Recorder::write(const QString& line)
{
    if (file_.isOpen()) {
        // One record per line, UTF-8 encoded.
        file_.write(line.toUtf8() + '\n');
        file_.flush();
    }
}

Viewport::Viewport(Host* host, QWidget* parent) : QWidget(parent), host_(host)
{
    setObjectName(QStringLiteral("ListerViewport"));
    // StrongFocus lets the viewport take the keyboard focus, and with it the keys the plug-in does
    // not consume.
    setFocusPolicy(Qt::StrongFocus);
}

void Viewport::keyPressEvent(QKeyEvent* e)
{
    host_->postedKey(e->key(), e->text());
}

void Viewport::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The base class runs first, so fitPlugin reads the new size from rect().
    host_->fitPlugin();
}

namespace {

// The file manager's status bar under the plug-in, always this high. It keeps
// the room for it even while the bar is hidden by someone else.
constexpr int kStatusHeight = 22;

QString rectText(const QRect& r)
{
    // Formats a rectangle as x,y then width x height, e.g. "10,20 800x600".
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString shownText(const QWidget* w)
{
    // A null widget also reports "hidden".
    return w && !w->isHidden() ? QStringLiteral("visible") : QStringLiteral("hidden");
}

QString stateText(Qt::WindowStates states)
{
    // The checks run in order, so fullscreen wins over maximized when both flags are set.
    return states & Qt::WindowFullScreen ? QStringLiteral("fullscreen")
           : states & Qt::WindowMaximized ? QStringLiteral("maximized")
           : states & Qt::WindowMinimized ? QStringLiteral("minimized")
                                          : QStringLiteral("normal");
}

// A scroll-area-like frame: the viewport is its only child.
QWidget* makeFrame(QWidget* parent)
{
    auto* frame = new QWidget(parent);
    frame->setObjectName(QStringLiteral("ListerFrame"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    return frame;
}

QString keyName(int key, const QString& text)
{
    // Fixed names for keys whose text is blank or not printable.
    switch (key) {
    case Qt::Key_Escape: return QStringLiteral("Esc");
    case Qt::Key_Space: return QStringLiteral("Space");
    case Qt::Key_Backspace: return QStringLiteral("Backspace");
    default: break;
    }
    // Printable text is uppercased, so an a key with text "a" logs as "A"; any other key logs its
    // code in hex.
    if (!text.isEmpty() && text.at(0).isPrint())
        return text.toUpper();
    return QStringLiteral("0x%1").arg(key, 0, 16);
}

} // namespace

Host::Host(PluginApi api, bool quickView, int showFlags, Recorder* recorder)
    : api_(api), quickView_(quickView), showFlags_(showFlags), recorder_(recorder)
{
    // top_ has no parent, so the destructor deletes it explicitly.
    top_ = new QWidget();
    top_->setObjectName(quickView ? QStringLiteral("FileManagerWindow") : QStringLiteral("ListerWindow"));
    top_->setWindowTitle(quickView ? QStringLiteral("pixmere-lister (Quick View)") : QStringLiteral("Lister"));
    auto* topLayout = new QVBoxLayout(top_);
    topLayout->setContentsMargins(0, 0, 0, 0);
    QWidget* frame = nullptr;
    // In Quick View the plug-in frame sits in the right pane of a splitter, next to a file list
    // that is never filled. Otherwise the frame fills the whole window.
    if (quickView) {
        auto* split = new QSplitter(top_);
        auto* panel = new QListWidget(split);
        panel->setObjectName(QStringLiteral("FilePanel"));
        auto* quick = new QWidget(split);
        quick->setObjectName(QStringLiteral("QuickViewPanel"));
        auto* quickLayout = new QVBoxLayout(quick);
        quickLayout->setContentsMargins(0, 0, 0, 0);
        frame = makeFrame(quick);
        quickLayout->addWidget(frame);
        split->addWidget(panel);
        split->addWidget(quick);
        split->setSizes({300, 700});
        topLayout->addWidget(split);
    } else {
        frame = makeFrame(top_);
        topLayout->addWidget(frame);
    }
    viewport_ = new Viewport(this, frame);
    frame->layout()->addWidget(viewport_);
    // The message label and the status bar are children of the viewport, not of a layout, so
    // fitPlugin places them by hand, next to the plug-in window.
    message_ = new QLabel(viewport_);
    message_->setAlignment(Qt::AlignCenter);
    message_->hide();
    status_ = new QStatusBar(viewport_);
    status_->setObjectName(QStringLiteral("HostStatusBar"));
    statusIndex_ = new QLabel(status_);
    statusPath_ = new QLabel(status_);
    status_->addWidget(statusIndex_);
    status_->addWidget(new QLabel(api_.name, status_));
    status_->addWidget(statusPath_, 1);
    buildMenus();
    topLayout->setMenuBar(menuBar_);
    top_->installEventFilter(this);
    lastTitle_ = top_->windowTitle();

    // Topmost and opacity changes send no event; look for them regularly.
    auto* poll = new QTimer(this);
    // Runs every 50 ms and logs only when the topmost flag changes or the opacity moves by more
    // than 0.001, so float noise does not flood the log.
    connect(poll, &QTimer::timeout, this, [this] {
        if (!top_)
            return;
        const bool topmost = top_->windowFlags() & Qt::WindowStaysOnTopHint;
        if (topmost != lastTopmost_) {
            lastTopmost_ = topmost;
            record(QStringLiteral("topmost %1").arg(topmost ? "on" : "off"));
        }
        const double opacity = top_->windowOpacity();
        if (qAbs(opacity - lastOpacity_) > 0.001) {
            lastOpacity_ = opacity;
            record(QStringLiteral("opacity %1").arg(opacity, 0, 'f', 3));
        }
    });
    poll->start(50);
    // Called once at construction and again before each load in open.
    callDefaultParams();
}

Host::~Host()
{
    closePlugin();
    delete top_;
}

void Host::buildMenus()
{
    // Each item shows its key after a tab and connects triggered to the given lambda.
    menuBar_ = new QMenuBar(top_);
    // Shortcut keys are only shown: the keys the plug-in leaves alone come
    // back to the host as posted keys (recorded), not as menu shortcuts.
    auto item = [](QMenu* menu, const QString& text, const QString& key, auto slot) {
        QAction* a = menu->addAction(key.isEmpty() ? text : text + QLatin1Char('\t') + key);
        QObject::connect(a, &QAction::triggered, slot);
        return a;
    };
    // Quick View gets top-level menus with no items or actions.
    if (quickView_) {
        for (const char* name : {"&Files", "&Mark", "&Commands", "&Show", "C&onfiguration", "&Help"})
            menuBar_->addMenu(QString::fromLatin1(name));
        return;
    }
    QMenu* file = menuBar_->addMenu(QStringLiteral("&File"));
    item(file, QStringLiteral("&Previous"), QStringLiteral("P"), [this] { step(-1); });
    item(file, QStringLiteral("&Next"), QStringLiteral("N"), [this] { step(+1); });
    item(file, QStringLiteral("&Reload"), QStringLiteral("F2"), [this] { open(current_); });
    file->addSeparator();
    item(file, QStringLiteral("E&xit"), QStringLiteral("Q"), [this] { top_->close(); });
    QMenu* edit = menuBar_->addMenu(QStringLiteral("&Edit"));
    item(edit, QStringLiteral("Copy To Clipboard"), QStringLiteral("Ctrl+C"), [this] { sendCommand(lc_copy, 0); });
    item(edit, QStringLiteral("Select All"), QStringLiteral("Ctrl+A"), [this] { sendCommand(lc_selectall, 0); });
    QMenu* view = menuBar_->addMenu(QStringLiteral("&View"));
    // The checkable item has an empty handler, so toggling it changes nothing.
    QAction* plugins = item(view, QStringLiteral("Plugins"), QStringLiteral("7"), [] {});
    plugins->setCheckable(true);
    plugins->setChecked(true);
    QMenu* image = menuBar_->addMenu(QStringLiteral("&Image"));
    const std::pair<const char*, int> flags[] = {
        {"Stretch", lcp_fittowindow}, {"Stretch only large", lcp_fitlargeronly}, {"Center", lcp_center}};
    for (const auto& [text, flag] : flags) {
        QAction* a = image->addAction(QString::fromLatin1(text));
        a->setCheckable(true);
        // The check state is set before connect, so building the menu sends no lc_newparams. After
        // that, each toggle sets or clears its flag and sends the whole flag set.
        a->setChecked(showFlags_ & flag);
        connect(a, &QAction::toggled, this, [this, flag = flag](bool on) {
            showFlags_ = on ? showFlags_ | flag : showFlags_ & ~flag;
            sendCommand(lc_newparams, showFlags_);
        });
    }
    QMenu* about = menuBar_->addMenu(QStringLiteral("&About"));
    item(about, QStringLiteral("About Viewer..."), QStringLiteral("F1"), [this] {
        QMessageBox::about(top_, QStringLiteral("pixmere-lister"), QStringLiteral("A small Lister host."));
    });
}

void Host::sendCommand(int command, int parameter)
{
    // The command is logged even when there is no plug-in window or no ListSendCommand to receive
    // it.
    record(QStringLiteral("ListSendCommand %1 %2").arg(command).arg(parameter));
    if (pluginWin_ && api_.ListSendCommand)
        api_.ListSendCommand(pluginWin_, command, parameter);
}

void Host::updateStatus()
{
    const QStringList files = folderFiles();
    // indexOf returns -1 when the current file is not in the folder listing, which shows as "0/N".
    statusIndex_->setText(QStringLiteral("%1/%2").arg(files.indexOf(current_) + 1).arg(files.size()));
    statusPath_->setText(current_);
}

QString Host::windowReport() const
{
    const QScreen* screen = top_->screen();
    // The handle field reports the viewport rectangle, the widget passed to the plug-in as its
    // parent.
    return QStringLiteral("window frame=%1 geometry=%2 state=%3 menubar=%4 statusbar=%5 plugin=%6 handle=%7 screen=%8")
        .arg(rectText(top_->frameGeometry()), rectText(top_->geometry()), stateText(top_->windowState()),
             shownText(menuBar_), shownText(status_), pluginWin_ ? rectText(pluginWin_->geometry()) : QStringLiteral("none"),
             rectText(viewport_->rect()), screen ? rectText(screen->geometry()) : QStringLiteral("none"));
}

void Host::callDefaultParams()
{
    if (!api_.ListSetDefaultParams)
        return;
    // Value-initialised, so DefaultIniName is zero-filled; copying at most size-1 bytes always
    // leaves a terminating zero, and a longer path is cut short.
    ListDefaultParamStruct dps{};
    dps.size = sizeof dps;
    dps.PluginInterfaceVersionLow = 50;
    dps.PluginInterfaceVersionHi = 2;
    const QByteArray ini = QFile::encodeName(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/pixmere-lister/wlx.ini");
    std::strncpy(dps.DefaultIniName, ini.constData(), sizeof dps.DefaultIniName - 1);
    api_.ListSetDefaultParams(&dps);
}

bool Host::open(const QString& file)
{
    // Any earlier plug-in window is closed before the new load. current_ is updated even if the
    // load is refused.
    closePlugin();
    current_ = QFileInfo(file).absoluteFilePath();
    callDefaultParams();
    std::u16string name = current_.toStdU16String();
    // The plug-in receives the viewport as parent and a UTF-16 path whose buffer lives in name for
    // the duration of the call.
    HWND win = api_.ListLoadW(viewport_, name.data(), showFlags_);
    pluginWin_ = static_cast<QWidget*>(win);
    record(QStringLiteral("ListLoadW %1 %2").arg(current_, win ? QStringLiteral("shown") : QStringLiteral("refused")));
    // On refusal the message covers the client area, and the status labels keep their old text.
    if (!win) {
        showMessage(QStringLiteral("No plug-in can show %1").arg(QFileInfo(current_).fileName()));
        return false;
    }
    message_->hide();
    updateStatus();
    fitPlugin();
    // The file manager gives the plug-in the focus, except in Quick View.
    if (!quickView_)
        pluginWin_->setFocus();
    return true;
}

void Host::showMessage(const QString& text)
{
    message_->setText(text);
    message_->setGeometry(viewport_->rect().adjusted(0, 0, 0, -kStatusHeight));
    message_->show();
}

QStringList Host::folderFiles() const
{
    // Lists the regular and hidden files in the current file's folder, sorted case-insensitively
    // with numeric runs compared as numbers, so "img2" comes before "img10". Returns absolute
    // paths.
    QDir dir(QFileInfo(current_).absolutePath());
    QStringList names = dir.entryList(QDir::Files | QDir::Hidden, QDir::NoSort);
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    QStringList out;
    for (const QString& n : names)
        out << dir.absoluteFilePath(n);
    return out;
}

void Host::step(int delta)
{
    const QStringList files = folderFiles();
    if (files.isEmpty())
        return;
    int index = files.indexOf(current_);
    // Wraps around at both ends; with 5 files, index 0 and delta -1 gives (0-1+5)%5=4. If the
    // current file is missing from the listing, the first file is used whatever the delta.
    index = index < 0 ? 0 : (index + delta + files.size()) % files.size();
    const QString next = files.at(index);
    // First asks the live plug-in window to switch files in place. If that is unavailable or does
    // not return LISTPLUGIN_OK, a full close-and-load is done through open.
    if (pluginWin_ && api_.ListLoadNextW) {
        std::u16string name = next.toStdU16String();
        const int rc = api_.ListLoadNextW(viewport_, pluginWin_, name.data(), showFlags_);
        record(QStringLiteral("ListLoadNextW %1 %2").arg(next).arg(rc));
        if (rc == LISTPLUGIN_OK) {
            current_ = next;
            updateStatus();
            return;
        }
    }
    open(next);
}

void Host::postedKey(int key, const QString& text)
{
    record(QStringLiteral("key %1").arg(keyName(key, text)));
    // Only N and P act; every key is logged first.
    if (key == Qt::Key_N)
        step(+1);
    else if (key == Qt::Key_P)
        step(-1);
    // Like the file manager, a synthetic Esc does not close anything here.
}

void Host::fitPlugin()
{
    const QRect all = viewport_->rect();
    // Keeps kStatusHeight at the bottom for the status bar. For an 800x600 viewport the client is
    // 0,0 800x578, bottom() is 577, and the bar sits at y=578 with a height of 22.
    const QRect client = all.adjusted(0, 0, 0, -kStatusHeight);
    status_->setGeometry(0, client.bottom() + 1, all.width(), kStatusHeight);
    if (pluginWin_)
        pluginWin_->setGeometry(client);
    if (message_->isVisible())
        message_->setGeometry(client);
}

void Host::closePlugin()
{
    if (!pluginWin_)
        return;
    QWidget* win = pluginWin_;
    // pluginWin_ is cleared before the window is released, so sendCommand and fitPlugin no longer
    // reach it.
    pluginWin_ = nullptr;
    if (api_.ListCloseWindow) {
        api_.ListCloseWindow(win);
        record(QStringLiteral("ListCloseWindow"));
    } else {
        // Without ListCloseWindow, the host deletes the plug-in window itself as a QWidget.
        delete win;
    }
}

bool Host::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == top_) {
        switch (e->type()) {
        case QEvent::WindowTitleChange:
            if (top_->windowTitle() != lastTitle_) {
                lastTitle_ = top_->windowTitle();
                record(QStringLiteral("title %1").arg(lastTitle_));
            }
            break;
        case QEvent::WindowStateChange: {
            const Qt::WindowStates states = top_->windowState();
            if (states != lastStates_) {
                // XOR isolates the changed bits, so fullscreen entry or exit is logged only when
                // that flag itself flips.
                if ((states ^ lastStates_) & Qt::WindowFullScreen)
                    record(QStringLiteral("fullscreen %1 menubar=%2 statusbar=%3")
                               .arg(states & Qt::WindowFullScreen ? "enter" : "leave", shownText(menuBar_),
                                    shownText(status_)));
                lastStates_ = states;
                record(QStringLiteral("state %1").arg(stateText(states)));
            }
            break;
        }
        case QEvent::Close:
            record(QStringLiteral("close"));
            closePlugin();
            // The quit is queued, so the close event finishes and the plug-in is already closed
            // before the event loop ends.
            QTimer::singleShot(0, qApp, &QApplication::quit);
            break;
        default:
            break;
        }
    }
    // Nothing is filtered out; every watched event still reaches top_.
    return QObject::eventFilter(watched, e);
}

} // namespace listerhost
