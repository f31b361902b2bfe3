#pragma once
// The settings record of the plug-in and its INI file. Every viewer works on
// its own copy; copies are plain values. Only part of the record is stored;
// the rest always starts from the defaults.
#include <cstdint>
#include <string>
#include <string_view>

namespace settings {

inline constexpr char kSetupSection[] = "Pixmere Setup";
// Longest toolbar dock name the record carries.
inline constexpr size_t kShortStringLength = 50;

struct TSetupData {
    // The initialisers are the built-in defaults, so a fresh record is usable.
    int32_t AntialiasingFilter = 9; // resample filter ordinal; 9 = fast linear
    bool ApplyICCProfile = true;
    int32_t JPEGAutoSize = 1; // 0..5
    int32_t RAWSize = 1; // 0..6
    bool ShowInfoLabel = true;
    bool EnableTCThumbnails = true;
    bool TCThumbnailOverlays = true;
    bool DontLoadInQuickView = false;
    int32_t WindowColor = 0; // colours are BGR COLORREF values: 0x0000FF is red
    bool ShowWaitCursor = false;
    bool ChangeListerCaption = false;
    int32_t CameraRAWEnhance = 3; // 0..4
    int32_t MaskColor = 0xFFFFFF;
    bool AutoAdjustDPI = true;
    bool AutoAdjustDpiTiffOnly = true;
    bool UpdateFilesListOnReload = true; // not stored
    bool AutoAdjustOrientation = true;
    bool SlideShowEffects = true;
    bool DelaySmoothing = true;
    bool InfoLabelTransparent = false;
    bool ViewImageWithEffects = false;
    int32_t SlideShowInterval = 2000; // milliseconds, 1000..60000 after validation
    int32_t WallpaperResizeFilter = 1; // 0..2
    bool WallpaperSaveAsJPEG = true;
    bool MouseWheelChangeImage = false;
    int32_t RunMode = 0; // 0 normal, 1 full screen, 2 maximised
    int32_t WheelSkipCount = 0; // read from the file, never written
    int32_t CameraRAWEngine = 1;
    int32_t MenuIconsSize = 0; // 0 none, 1 16 px scaled to the screen, or an even size 16..32
    bool LoadAllPSDLayers = false;
    int32_t PSDLoadLayers = 0; // bit set
    bool PNGLoadMetadata = false;
    bool FileAllowDelKey = false; // read from the file, never written
    bool PDFAllowed = false;
    int32_t PDFDPI = 72; // 10..2400 after validation
    int32_t ToolbarIcons = 0; // 1 one icon set, anything else the other
    bool ToolbarVisible = true;
    bool ToolbarQViewVisible = true;
    int32_t ToolbarPos = 0;
    int32_t ToolbarQViewPos = 0;

    // Not stored in the file: always start from the defaults.
    bool StatusBarVisible = true;
    int32_t TimerInterval = 5;
    bool ShowLoadPercentInMenuBar = false;
    bool NoJPEGRecompress = true;
    int32_t JPEGQuality = 80;
    bool JPEGProgressive = true;
    bool AllowFilesDelete = false;
    int32_t SaveDialogFilterIndex = 1;
    bool FitOnlyBigImages = true;
    bool CenterImage = true;
    int32_t SortingType = 2; // 0..4
    bool ReverseSort = false;
    bool ResizeAspectRatio = true;
    int32_t ResizeResamplingFilter = 5;
    bool ChangeImageAfterLoad = false;
    bool StatusBarPanelsAutoSize = true;
    bool ShowToolbarHints = true;
    bool AllowFileOperations = false;
    bool NeedShowAnimation = false;
    bool InfoLabelFontAntialias = false;
    std::string ShellAppsString;
    bool ShellAppsNoIcons = false;
    int32_t AutoHidesInQView = 0;
    int32_t RandomViewMode = 0;
    bool HideCursorInFullScreen = false;
    std::string LanguageFile;
    std::string ToolbarItems;
    bool ToolbarLock = false;
    bool Antialiasing = false;
    bool UseIJL = false;
    std::string InfoLabelFont;
    bool AANotForBig = false;
    int32_t AANotForBigMode = 1;
    int32_t AANotForBigWidth = 4000;
    int32_t AANotForBigHeight = 4000;
    bool UseLibGFL = false;
    int32_t StartFitMode = 0;
    bool RotateImageAccordingToEXIF = true;
    int32_t ExtFileOptions = 6; // bit set; 2 = natural name order
    int32_t ThumbsOpt = 0;
    int32_t FileSizeDisplay = 3;
    bool AntialiasAnim = false;
    bool AntialiasAnimBig = true;
    bool ToolbarVisibleForSetup = false;
    bool CacheSettingsData = true;
    int32_t TBRev = 2000;
    bool TBVisible = true;
    // The two dock names hold at most kShortStringLength bytes (ToShortString).
    std::string TBDockedTo{"DockLeft"};
    std::string TBLastDock{"DockLeft"};
    int32_t TBDockRow = 0;
    int32_t TBDockPos = 0;
    int32_t TBFloatLeft = 0;
    int32_t TBFloatTop = 0;
    bool AddCloseItemToPopupMenu = false;
    bool SkipErrorImages = false;
    bool SkipImageBySize = false;
    int32_t SkipImageMode = 0;
    int32_t SkipImageWidth = 0;
    int32_t SkipImageHeight = 0;

    // Reads the INI file into the record, then validates it. A missing key, or
    // one that does not parse, keeps the field's current value, so a missing
    // or unreadable file changes only what validation corrects. Never throws.
    void LoadFromIni() noexcept;
    void LoadFromIni(const std::string& path) noexcept;
    // Writes the stored fields, leaving other keys and sections of the file
    // alone. Failures (for example a read-only folder) are ignored.
    void SaveToIni() const noexcept;
    void SaveToIni(const std::string& path) const noexcept;
    // SaveToIni that reports whether the file was written.
    bool TrySaveToIni(const std::string& path) const noexcept;
    // Brings out-of-range values of the interval, wallpaper filter, menu icon
    // size and PDF resolution back to usable ones.
    void ValidateSetupData();
};

void SetDefaultSetupData(TSetupData& data);
// Truncates to kShortStringLength bytes without splitting a UTF-8 sequence.
std::string ToShortString(std::string_view text);
// "Pixmere.ini" in the folder of the loaded plug-in module.
std::string GetIniFileName();

} // namespace settings
