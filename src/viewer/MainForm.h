#pragma once
// The viewer form: one per Lister window. It takes a copy of the settings,
// loads the first file inside its constructor, keeps the folder's file list
// and lives inside the host's Lister window until it is closed.
#include "FilesList.h"
#include "imagekit/view/ImageView.h"
#include "plugin/ListerWindow.h"
#include "settings/SetupData.h"

#include <QEvent>
#include <QRect>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QGestureEvent;
class QWheelEvent;
class QPainter;
class QLabel;
class QMenu;
class QTimer;
class QStatusBar;
class QToolBar;

namespace viewer {

// Posted to the form at the end of a busy section; handled after the events
// queued meanwhile (the repaint of the new image), then the busy state ends.
constexpr QEvent::Type WM_ENDWAITCURSOR = QEvent::Type(QEvent::User + 1050);
// Posted on the first activation of a stand-alone viewer to apply RunMode.
constexpr QEvent::Type WM_APPLYRUNMODE = QEvent::Type(QEvent::User + 1051);

// The host interface (ListerWindow) keeps the Lister window's placement, state
// and host bars while in full screen; the form keeps its own bars' visibility.
struct TFullScreenInfo {
    bool StatusIsVisible = false;
    bool ToolbarIsVisible = false;
    bool WindowFocused = false;
};

class TfmPixmereMain;

// Taken by every command that opens a dialog or works on the file (info,
// print, save, delete, lossless rotation): a running slide show stops for
// good, a playing animation pauses until the command is over, whatever way
// it ends.
class TCommandPause {
public:
    explicit TCommandPause(TfmPixmereMain& form);
    ~TCommandPause();
    TCommandPause(const TCommandPause&) = delete;
    TCommandPause& operator=(const TCommandPause&) = delete;

private:
    TfmPixmereMain& form_;
    bool wasPlaying_ = false;
    std::string file_;
};

class TfmPixmereMain : public QWidget {
    Q_OBJECT
public:
    // Builds the form inside parentWnd and loads fileName. handleResult is
    // non-zero only when the first image was loaded.
    TfmPixmereMain(QWidget* parentWnd, const std::string& fileName, quintptr& handleResult,
                   bool fitImgToWindow, bool darkMode, bool nativeDarkMode);
    ~TfmPixmereMain() override;

    // Lister's next-file call.
    bool GlobalLoadNextImage(const std::string& fileName);
    void PrintImage(const QRect& margins);
    void CloseFullScreen();

    // ---- loading ----
    void ApplySettings(const settings::TSetupData& data, bool loadOnly, bool repaint);
    bool LoadImageFile(const std::string& fileName, bool updateStatus);
    void ClearImage(bool resetParams);
    // After every load of a PSD: the file's layers into the view, then the
    // PSDLoadLayers treatment (bit 2 show all, 8 merge, 32 hide the merged image).
    void ApplyPSDLayerOptions();
    void mnImageReloadClick();
    // Reload with the modifier keys given instead of read from the keyboard.
    void Reload(Qt::KeyboardModifiers modifiers);

    // ---- folder list and navigation ----
    void ShowNeighbourImage(bool forward, bool force, bool withTransition, bool showTransitionName);
    void PopulateFilesList(const std::string& folder, bool sort);
    void ClearFilesList();
    void DeleteFileListEntry(int index);
    void mnGoToFileClick();
    void mnGoToFileInTCClick();
    void ToolButton1Click();   // previous file
    void ToolButton2Click();   // next file
    // Stops a running slide show; every command that opens a dialog or
    // changes files calls it first.
    void StopSlideShow();

    // How the viewer asks for a line of text; tests answer instead of a user.
    using InputBoxFn = std::function<bool(QWidget* owner, const QString& title, const QString& prompt, QString& value)>;
    static void SetInputBox(InputBoxFn fn);
    static bool InputBox(QWidget* owner, const QString& title, const QString& prompt, QString& value);

    // ---- commands (keys, menu, tool bar) ----
    // The key map: true when the key names a command of the viewer. Every key
    // is consumed by the viewer anyway.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers, bool keypad);
    // Keys the host must not take as its own shortcuts while the viewer has focus.
    static bool IsViewerKey(int key, Qt::KeyboardModifiers modifiers, bool keypad);
    void mnImageFitClick();
    void mnChangeBackgroundClick();
    void mnEnableAlphaChannelClick();
    void mnAnimationClick();
    void mnFullScreenClick();
    void mnCloseClick();
    void mnSlideShowClick(Qt::KeyboardModifiers modifiers);
    void tmrSlideshowTimer();
    bool IsSlideShowRunning() const;
    void tbNextPageClick(bool next);
    void mnImageGotoPageClick(Qt::KeyboardModifiers modifiers);
    void UpdateZoomPanel(bool autoSize, const QString& extra);
    // The page buttons follow the number of images in the file.
    void UpdateToolButtons();
    // The transition for the next step: fade only, or a random one.
    int PickTransition();
    // Random numbers for PickTransition; tests may script them.
    std::function<int(int)> TransitionRandom;

    // ---- view options, tool bar, menus ----
    void ApplyDarkMode(bool dark);
    void AutoSizeStatusPanels(int index);
    void SetToolbarPosition(int code);     // 0 left, 1 top, 2 right, 3 bottom
    int ToolbarPosition() const { return toolbarPos_; }
    void mnToolbar_ToolbarVisibleClick();
    void mnStayOnTopClick();
    void mnNeedSomeTransparencyClick();
    void mnSmoothFastLinearClick(int filter);
    void mnShowInfoLabelClick();
    void mnInfoLabelTransparentClick();
    void mnViewImageWithEffectsClick();
    void mnLoadAllPSDLayersClick();
    void mnImageApplyICCProfileClick();
    void popMainPopup();
    void mnFitImageWidthClick();
    void mnFitImageHeightClick();
    void ApplyPanAfterLoad();
    void ToolButton4Click();   // zoom in
    void ToolButton5Click();   // zoom out
    void mnSetupShowRulersClick();
    void mnSetupShowImageButtonsClick();
    void mnSetupAllowSelectClick();
    void imgMainButtonClick(int which, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    // The wheel over the picture; true when the viewer used it.
    bool imgMainMouseWheel(QWheelEvent* e);
    void SBGesture(QGestureEvent* e);
    bool mnSetupAllowSelectChecked = false;
    // Draws the info label over the picture (file name, size, position).
    void imgMainDrawBackBuffer(QPainter& painter);
    QString InfoLabelText() const;
    void mnSetupClick();
    QMenu* popMain = nullptr;
    QMenu* popToolbar = nullptr;
    QAction* action(const QString& objectName) const;

    bool mnFullScreenChecked = false;
    bool mnChangeBackgroundChecked = false;
    bool mnEnableAlphaChannelChecked = true;
    QTimer* tmrSlideshow = nullptr;
    int tmrSlideshowTag = 0;

    // ---- busy state ----
    void BeginWait();
    void EndWait();
    int WaitCount() const { return WaitCount_; }

    // ---- status ----
    void UpdateStatusBar(bool changeCaption);
    // Writes the zoom text alone.
    void RefreshZoomPanel();
    std::string DisplayName() const;
    std::string BuildImageInfoText() const;
    std::string PositionText() const;
    QString StatusPanelText(int panel) const;

    // Runs a command; an exception escaping it is shown in the error box and
    // the form keeps working.
    void RunCommand(const std::function<void()>& command);
    void ApplicationEvents1Exception(const std::exception& e);

    // How the error box is shown; tests replace it to read the box instead of
    // blocking on it.
    using ErrorBoxFn = std::function<void(QWidget* owner, const QString& title, const QString& text)>;
    static void SetErrorBox(ErrorBoxFn fn);

    // The screen size the load options are computed for; tests may fix it.
    static void SetScreenSizeOverride(const QSize& size);
    QSize ScreenSize() const;

    // ---- state (read by the other parts of the viewer and by tests) ----
    imagekit::ImageView* imgMain = nullptr;
    QWidget* ScrollBox1 = nullptr;
    QToolBar* ToolBar = nullptr;
    QStatusBar* SB = nullptr;

    TExtSortStrings FilesList;
    bool FilesListCreated = false;
    int CurrentFileIndex = -1;
    settings::TSetupData SetupData;
    TFullScreenInfo FullScreenInfo;
    bool LastOpenIsDone = false;
    bool IsClipboardImage = false;
    int RealZoomFilter = 0;
    bool QuickView = false;
    bool SlideShowNames = false;
    bool SlideShowFadeOnly = false;
    int WheelSkipsCounter = 0;
    std::string FirstFileExt;
    int StartingDPI = 96;
    bool IsDarkMode = false;
    bool TCinDarkMode = false;
    bool IsNativeDarkMode = false;
    bool NeedUpdateToolbar = false;
    bool NoReloadWaitCursor = false;
    bool FirstRun = false;
    bool StayOnTop = false;

    plugin::ListerWindow& Lister() { return lister_; }
    const plugin::ListerWindow& Lister() const { return lister_; }

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void buildControls();
    void buildToolBar();
    void buildMenus();
    void connectView();
    bool viewInputEvent(QObject* watched, QEvent* e);
    void fitToSide(bool width);
    void applyDisplaySettings(const settings::TSetupData& data);
    QAction* addItem(QMenu* menu, const char* name, const QString& caption, std::function<void()> handler,
                     const QString& shortcut = QString(), int icon = -1);
    void firstLoad(const std::string& fileName, quintptr& handleResult);
    void afterLoadSteps();
    void buildFilesList(const std::string& fileName);
    void rebuildFilesListFor(const std::string& fileName);
    SortOptions sortOptions() const;
    void postEndWait();
    void handleEndWait();
    void applyRunMode();
    void FormDestroy();

    plugin::ListerWindow lister_;
    int WaitCount_ = 0;
    bool cursorOverridden_ = false;
    bool destroying_ = false;
    bool activated_ = false;
    QLabel* panels_[4] = {};
    int toolbarPos_ = 0;
    bool transparent_ = false;
    bool dropWheel_ = false;
};

} // namespace viewer
