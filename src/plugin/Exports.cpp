// The exported Lister functions. This file only translates the host's calls
// into calls on the viewer; nothing may escape across the C boundary.
#include "listplug.h"

#include "DetectString.h"
#include "ExtendedPath.h"
#include "ListerWindow.h"
#include "ModuleState.h"
#include "ViewerWindow.h"
#include "platform/Utf16.h"
#include "viewer/MainForm.h"

#include <QRect>
#include <QWidget>
#include <cstring>
#include <mutex>

namespace {

// Module start: settings from the INI file beside the library.
__attribute__((constructor)) void moduleStart()
{
    try {
        plugin::LibraryAttach();
    } catch (...) {
    }
}

std::string fileNameFromHost(const WCHAR* name)
{
    return platform::Utf16ToUtf8(plugin::ToExtendedLengthPath(platform::Utf16FromPointer(name)));
}

} // namespace

extern "C" {

// Locks the recursive module mutex, so calls from other threads wait and calls back into the
// plug-in on the same thread still get in.
HWND ListLoadW(HWND ParentWin, WCHAR* FileToLoad, int ShowFlags)
{
    try {
        plugin::LibraryAttach();
        std::lock_guard<std::recursive_mutex> guard(plugin::ModuleLock());
        auto* lister = static_cast<QWidget*>(ParentWin);
        if (!lister || !FileToLoad)
            return nullptr;
        // When this setting is on, only a standalone Lister window gets the viewer, and quick view
        // is declined with null.
        if (!plugin::ListerWindow(lister).IsStandaloneLister() && plugin::MasterSetupData().DontLoadInQuickView)
            return nullptr;
        const std::string fileName = fileNameFromHost(FileToLoad);
        // Each flag is one bit of ShowFlags, so the options can be combined freely.
        const bool fit = ShowFlags & lcp_fittowindow;
        const bool dark = ShowFlags & lcp_darkmode;
        const bool nativeDark = ShowFlags & lcp_darkmodenative;
        return plugin::CreateViewerWindow(lister, fileName, fit, dark, nativeDark);
    } catch (...) {
        return nullptr;
    }
}

HWND ListLoad(HWND ParentWin, char* FileToLoad, int ShowFlags)
{
    try {
        if (!FileToLoad)
            return nullptr;
        // The converted string stays alive until ListLoadW returns, and its data is
        // zero-terminated as Utf16Length expects.
        std::u16string wide = platform::Utf8ToUtf16(FileToLoad);
        return ListLoadW(ParentWin, wide.data(), ShowFlags);
    } catch (...) {
        return nullptr;
    }
}

int ListLoadNextW(HWND /*ParentWin*/, HWND PluginWin, WCHAR* FileToLoad, int /*ShowFlags*/)
{
    try {
        // An unknown window handle gives LISTPLUGIN_ERROR, so the host can load the file another
        // way.
        viewer::TfmPixmereMain* form = plugin::FindViewerForm(PluginWin);
        if (!form || !FileToLoad)
            return LISTPLUGIN_ERROR;
        return form->GlobalLoadNextImage(fileNameFromHost(FileToLoad)) ? LISTPLUGIN_OK : LISTPLUGIN_ERROR;
    } catch (...) {
        return LISTPLUGIN_ERROR;
    }
}

void ListCloseWindow(HWND ListWin)
{
    try {
        plugin::CloseViewerWindow(ListWin);
    } catch (...) {
    }
}

void ListGetDetectString(char* DetectString, int maxlen)
{
    if (!DetectString || maxlen <= 0)
        return;
    // At most maxlen - 1 bytes are copied so the terminator always fits: with maxlen 1 the result
    // is just an empty string.
    const size_t n = std::min(std::strlen(plugin::kDetectString), size_t(maxlen) - 1);
    std::memcpy(DetectString, plugin::kDetectString, n);
    DetectString[n] = '\0';
}

int ListSendCommand(HWND /*ListWin*/, int /*Command*/, int /*Parameter*/)
{
    // No command is handled; every one is reported as an error.
    return LISTPLUGIN_ERROR;
}

int ListPrintW(HWND ListWin, WCHAR* /*FileToPrint*/, WCHAR* /*DefPrinter*/, int /*PrintFlags*/, ListRect* Margins)
{
    try {
        if (viewer::TfmPixmereMain* form = plugin::FindViewerForm(ListWin)) {
            QRect margins;
            // The host gives edges, so left/top and right/bottom become the corners; with no
            // margins the rectangle stays empty.
            if (Margins)
                margins = QRect(QPoint(Margins->left, Margins->top), QPoint(Margins->right, Margins->bottom));
            form->RunCommand([&] { form->PrintImage(margins); });
        }
    } catch (...) {
    }
    // The result is OK even when no viewer was found for the window.
    return LISTPLUGIN_OK;
}

void ListSetDefaultParams(ListDefaultParamStruct* /*dps*/)
{
    // The INI file lives beside the library, not where the host suggests.
    try {
        plugin::LibraryAttach();
    } catch (...) {
    }
}

} // extern "C"
