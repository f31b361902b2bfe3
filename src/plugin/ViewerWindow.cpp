#include "ViewerWindow.h"

#include "viewer/MainForm.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <mutex>
#include <unordered_map>

namespace plugin {

namespace {

// Only the GUI thread touches the table, but a thumbnail thread may ask for
// the count; keep it consistent.
std::mutex& tableLock()
{
    static std::mutex m;
    return m;
}

std::unordered_map<void*, TViewerWindowLink*>& links()
{
    static std::unordered_map<void*, TViewerWindowLink*> table;
    return table;
}

TViewerWindowLink* takeLink(void* handle)
{
    std::lock_guard<std::mutex> guard(tableLock());
    auto it = links().find(handle);
    if (it == links().end())
        return nullptr;
    TViewerWindowLink* link = it->second;
    links().erase(it);
    return link;
}

} // namespace

QWidget* CreateViewerWindow(QWidget* listerWin, const std::string& fileName, bool fitImgToWindow, bool darkMode,
                            bool nativeDarkMode)
{
    viewer::TfmPixmereMain* form = nullptr;
    try {
        quintptr handleResult = 0;
        form = new viewer::TfmPixmereMain(listerWin, fileName, handleResult, fitImgToWindow, darkMode,
                                          nativeDarkMode);
        if (handleResult == 0) {
            delete form;
            return nullptr;
        }
        // The host does not show the widget it gets back.
        form->show();
        auto* link = new TViewerWindowLink{form};
        {
            std::lock_guard<std::mutex> guard(tableLock());
            links()[form] = link;
        }
        // The host may delete the widget (or its parent) without calling
        // ListCloseWindow; the link goes with it then.
        QObject::connect(form, &QObject::destroyed, [handle = static_cast<void*>(form)] { delete takeLink(handle); });
        if (ListerWindow(listerWin).IsStandaloneLister()) {
            QPointer<viewer::TfmPixmereMain> guard(form);
            QTimer::singleShot(0, form, [guard] {
                if (guard)
                    guard->setFocus(Qt::OtherFocusReason);
            });
        }
        return form;
    } catch (...) {
        delete form;
        return nullptr;
    }
}

void CloseViewerWindow(void* pluginWin)
{
    TViewerWindowLink* link = takeLink(pluginWin);
    if (!link)
        return;
    try {
        QObject::disconnect(link->form, &QObject::destroyed, nullptr, nullptr);
        delete link->form;
    } catch (...) {
    }
    delete link;
}

viewer::TfmPixmereMain* FindViewerForm(void* pluginWin)
{
    std::lock_guard<std::mutex> guard(tableLock());
    auto it = links().find(pluginWin);
    return it == links().end() ? nullptr : it->second->form;
}

int ViewerWindowCount()
{
    std::lock_guard<std::mutex> guard(tableLock());
    return int(links().size());
}

} // namespace plugin
