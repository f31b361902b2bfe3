#pragma once
// Creating the viewer inside the host's Lister window, finding it again from
// the handle alone, and tearing it down whichever comes first: the host's
// close call or the host deleting the widget.
#include <string>

class QWidget;

namespace viewer {
class TfmPixmereMain;
}

namespace plugin {

// One per viewer window, kept in a module-wide table keyed by the handle.
struct TViewerWindowLink {
    viewer::TfmPixmereMain* form = nullptr;
};

// Builds a viewer for fileName inside listerWin; the form's widget, or null
// when the file could not be shown. Never throws.
QWidget* CreateViewerWindow(QWidget* listerWin, const std::string& fileName, bool fitImgToWindow,
                            bool darkMode, bool nativeDarkMode);

// Frees the viewer behind pluginWin. A handle without a link (already closed,
// or never ours) is ignored; the handle itself is never dereferenced then.
void CloseViewerWindow(void* pluginWin);

// The viewer behind a handle, or null.
viewer::TfmPixmereMain* FindViewerForm(void* pluginWin);

// Number of live links (for tests).
int ViewerWindowCount();

} // namespace plugin
