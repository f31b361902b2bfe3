#include "ListerHost.h"

#include <QApplication>
#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>
#include <dlfcn.h>

namespace listerhost {

bool PluginApi::load(const QString& path, QString& error)
{
    handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = QString::fromLocal8Bit(dlerror());
        return false;
    }
    auto sym = [this](const char* name) { return dlsym(handle, name); };
    ListLoadW = reinterpret_cast<decltype(ListLoadW)>(sym("ListLoadW"));
    ListLoadNextW = reinterpret_cast<decltype(ListLoadNextW)>(sym("ListLoadNextW"));
    ListCloseWindow = reinterpret_cast<decltype(ListCloseWindow)>(sym("ListCloseWindow"));
    ListGetDetectString = reinterpret_cast<decltype(ListGetDetectString)>(sym("ListGetDetectString"));
    ListSetDefaultParams = reinterpret_cast<decltype(ListSetDefaultParams)>(sym("ListSetDefaultParams"));
    ListSendCommand = reinterpret_cast<decltype(ListSendCommand)>(sym("ListSendCommand"));
    if (!ListLoadW) {
        error = QStringLiteral("%1 does not export ListLoadW").arg(path);
        return false;
    }
    return true;
}

void Recorder::open(const QString& path)
{
    file_.setFileName(path);
    file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text | QIODevice::Unbuffered);
}

void Recorder::write(const QString& line)
{
    if (file_.isOpen()) {
        file_.write(line.toUtf8() + '\n');
        file_.flush();
    }
}

Viewport::Viewport(Host* host, QWidget* parent) : QWidget(parent), host_(host)
{
    setObjectName(QStringLiteral("ListerViewport"));
    setFocusPolicy(Qt::StrongFocus);
}

void Viewport::keyPressEvent(QKeyEvent* e)
{
    host_->postedKey(e->key(), e->text());
}

void Viewport::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    host_->fitPlugin();
}

namespace {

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
    switch (key) {
    case Qt::Key_Escape: return QStringLiteral("Esc");
    case Qt::Key_Space: return QStringLiteral("Space");
    case Qt::Key_Backspace: return QStringLiteral("Backspace");
    default: break;
    }
    if (!text.isEmpty() && text.at(0).isPrint())
        return text.toUpper();
    return QStringLiteral("0x%1").arg(key, 0, 16);
}

} // namespace

Host::Host(PluginApi api, bool quickView, int showFlags, Recorder* recorder)
    : api_(api), quickView_(quickView), showFlags_(showFlags), recorder_(recorder)
{
    top_ = new QWidget();
    top_->setObjectName(quickView ? QStringLiteral("FileManagerWindow") : QStringLiteral("ListerWindow"));
    top_->setWindowTitle(quickView ? QStringLiteral("pixmere-lister (Quick View)") : QStringLiteral("Lister"));
    auto* topLayout = new QVBoxLayout(top_);
    topLayout->setContentsMargins(0, 0, 0, 0);
    QWidget* frame = nullptr;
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
    message_ = new QLabel(viewport_);
    message_->setAlignment(Qt::AlignCenter);
    message_->hide();
    top_->installEventFilter(this);
    lastTitle_ = top_->windowTitle();

    // Topmost and opacity changes send no event; look for them regularly.
    auto* poll = new QTimer(this);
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
    callDefaultParams();
}

Host::~Host()
{
    closePlugin();
    delete top_;
}

void Host::callDefaultParams()
{
    if (!api_.ListSetDefaultParams)
        return;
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
    closePlugin();
    current_ = QFileInfo(file).absoluteFilePath();
    callDefaultParams();
    std::u16string name = current_.toStdU16String();
    HWND win = api_.ListLoadW(viewport_, name.data(), showFlags_);
    pluginWin_ = static_cast<QWidget*>(win);
    record(QStringLiteral("ListLoadW %1 %2").arg(current_, win ? QStringLiteral("shown") : QStringLiteral("refused")));
    if (!win) {
        showMessage(QStringLiteral("No plug-in can show %1").arg(QFileInfo(current_).fileName()));
        return false;
    }
    message_->hide();
    fitPlugin();
    // The file manager gives the plug-in the focus, except in Quick View.
    if (!quickView_)
        pluginWin_->setFocus();
    return true;
}

void Host::showMessage(const QString& text)
{
    message_->setText(text);
    message_->setGeometry(viewport_->rect());
    message_->show();
}

QStringList Host::folderFiles() const
{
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
    index = index < 0 ? 0 : (index + delta + files.size()) % files.size();
    const QString next = files.at(index);
    if (pluginWin_ && api_.ListLoadNextW) {
        std::u16string name = next.toStdU16String();
        const int rc = api_.ListLoadNextW(viewport_, pluginWin_, name.data(), showFlags_);
        record(QStringLiteral("ListLoadNextW %1 %2").arg(next).arg(rc));
        if (rc == LISTPLUGIN_OK) {
            current_ = next;
            return;
        }
    }
    open(next);
}

void Host::postedKey(int key, const QString& text)
{
    record(QStringLiteral("key %1").arg(keyName(key, text)));
    if (key == Qt::Key_N)
        step(+1);
    else if (key == Qt::Key_P)
        step(-1);
    // Like the file manager, a synthetic Esc does not close anything here.
}

void Host::fitPlugin()
{
    if (pluginWin_)
        pluginWin_->setGeometry(viewport_->rect());
    if (message_->isVisible())
        message_->setGeometry(viewport_->rect());
}

void Host::closePlugin()
{
    if (!pluginWin_)
        return;
    QWidget* win = pluginWin_;
    pluginWin_ = nullptr;
    if (api_.ListCloseWindow) {
        api_.ListCloseWindow(win);
        record(QStringLiteral("ListCloseWindow"));
    } else {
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
                lastStates_ = states;
                QString s = states & Qt::WindowFullScreen ? "fullscreen"
                            : states & Qt::WindowMaximized ? "maximized"
                            : states & Qt::WindowMinimized ? "minimized"
                                                           : "normal";
                record(QStringLiteral("state %1").arg(s));
            }
            break;
        }
        case QEvent::Close:
            record(QStringLiteral("close"));
            closePlugin();
            QTimer::singleShot(0, qApp, &QApplication::quit);
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, e);
}

} // namespace listerhost
