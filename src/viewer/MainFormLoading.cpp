// Load options, the four ways a file is loaded, and the status texts.
#include "MainForm.h"

#include "Errors.h"
#include "imagekit/FormatRegistry.h"
#include "imagekit/Globals.h"
#include "imagekit/Source.h"
#include "plugin/ModuleState.h"

#include <QGuiApplication>
#include <QLabel>
#include <QStatusBar>
#include <cmath>
#include <mutex>

namespace viewer {

namespace FileType = imagekit::FileType;
using imagekit::IOParams;
using imagekit::JpegScale;

namespace {

// Settings colours are stored BGR ($00BBGGRR).
QColor colorFromSetting(int32_t value)
{
    // The low byte is red. For example, 0x00336699 gives red 0x99, green 0x66, blue 0x33. Any bit
    // in the top byte yields black.
    const uint32_t v = uint32_t(value);
    if (v & 0xFF000000u)   // a system colour reference: fall back to black
        return Qt::black;
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

std::string folderOf(const std::string& path)
{
    // Only '/' separates folders. A bare name gives ".", and "/a.jpg" gives an empty folder.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// ---- settings to load parameters ----

void TfmPixmereMain::ApplySettings(const settings::TSetupData& data, bool loadOnly, bool repaint)
{
    // With loadOnly set, the background and display settings are skipped. The imagekit global
    // settings and the load parameters are always rewritten.
    IOParams& p = imgMain->IO.Params;
    if (!loadOnly) {
        if (!mnChangeBackgroundChecked)
            imgMain->SetBackground(colorFromSetting(data.WindowColor));
        applyDisplaySettings(data);
    }

    imagekit::Globals& g = imagekit::GlobalSettings();
    g.EnableCMS = data.ApplyICCProfile;
    g.EXIFMakerNotesHandling = imagekit::MakerNotesHandling::DecodeOrMaintainRaw;
    g.CameraRawEngine_ = data.CameraRAWEngine == 1 ? imagekit::CameraRawEngine::Library
                                                   : imagekit::CameraRawEngine::Legacy;

    // The RAW options are reset before the switch, so each call starts from the same defaults
    // whatever the previous mode set.
    p.RAW_EmbeddedJpegMinWidth = 300;
    p.RAW_EmbeddedJpegMinHeight = 300;
    p.RAW_HalfSize = false;
    p.RAW_GetExifThumbnail = false;
    p.RAW_GetEmbeddedJpeg = false;
    p.RAW_EmbeddedJpegLoading = imagekit::RawEmbeddedJpegLoading::Default;
    const QSize screen = ScreenSize();
    switch (data.RAWSize) {
    case 1: p.RAW_HalfSize = true; break;
    case 2: p.RAW_GetExifThumbnail = true; break;
    case 3: p.RAW_GetEmbeddedJpeg = true; break;
    case 4: p.RAW_HalfSize = p.RAW_GetEmbeddedJpeg = true; break;
    // Modes 5 and 6 load a scaled embedded JPEG at least the size of the screen (5) or of the view
    // (6).
    case 5:
        p.RAW_HalfSize = p.RAW_GetEmbeddedJpeg = true;
        p.RAW_EmbeddedJpegLoading = imagekit::RawEmbeddedJpegLoading::Scaled;
        p.RAW_EmbeddedJpegMinWidth = screen.width();
        p.RAW_EmbeddedJpegMinHeight = screen.height();
        break;
    case 6:
        p.RAW_HalfSize = p.RAW_GetEmbeddedJpeg = true;
        p.RAW_EmbeddedJpegLoading = imagekit::RawEmbeddedJpegLoading::Scaled;
        p.RAW_EmbeddedJpegMinWidth = imgMain->width();
        p.RAW_EmbeddedJpegMinHeight = imgMain->height();
        break;
    default: break;
    }

    // The white-balance flags are cleared first. Mode 3 sets both camera and auto balance; values
    // outside 1 to 4 leave all three off.
    p.RAW_UseCameraWB = p.RAW_UseAutoWB = p.RAW_AutoAdjustColors = false;
    switch (data.CameraRAWEnhance) {
    case 1: p.RAW_UseCameraWB = true; break;
    case 2: p.RAW_UseAutoWB = true; break;
    case 3: p.RAW_UseCameraWB = p.RAW_UseAutoWB = true; break;
    case 4: p.RAW_AutoAdjustColors = true; break;
    default: break;
    }

    p.JPEG_DCTMethod = imagekit::JpegDCTMethod::ISLOW;
    int autoSize = data.JPEGAutoSize;
    if (autoSize == 2)
        autoSize = isVisible() ? 3 : 1;
    switch (autoSize) {
    case 0: p.JPEG_Scale = JpegScale::FullSize; break;
    case 1:
        p.Width = screen.width();
        p.Height = screen.height();
        p.JPEG_Scale = JpegScale::AutoCalc;
        break;
    case 3:
        // Uses the view's current size; before the form has its final size, firstLoad overrides
        // this.
        p.Width = imgMain->width();
        p.Height = imgMain->height();
        p.JPEG_Scale = JpegScale::AutoCalc;
        break;
    case 4:
        p.Width = 2 * screen.width();
        p.Height = 2 * screen.height();
        p.JPEG_Scale = JpegScale::AutoCalc;
        break;
    case 5:
        p.Width = screen.width() / 2;
        p.Height = screen.height() / 2;
        p.JPEG_Scale = JpegScale::AutoCalc;
        break;
    // Unknown modes still select AutoCalc but leave Width and Height as earlier code left them.
    default: p.JPEG_Scale = JpegScale::AutoCalc; break;
    }

    p.BMP_HandleTransparency = true;
    // With the TIFF-only option the correction runs after the load instead.
    imgMain->IO.AutoAdjustDPI = data.AutoAdjustDPI && !data.AutoAdjustDpiTiffOnly;
    // The filtered adjustment follows the plain setting, even with the TIFF-only option on.
    imgMain->IO.FilteredAdjustDPI = data.AutoAdjustDPI;
    p.EnableAdjustOrientation = data.AutoAdjustOrientation;
    p.JPEG_EnableAdjustOrientation = data.AutoAdjustOrientation;
    p.PSD_LoadLayers = data.LoadAllPSDLayers;
    g.MaxImageEMFSize = 3000;
    p.PDFWantedDPI = data.PDFDPI;
    // Only schedules a repaint.
    if (repaint)
        imgMain->update();
}

// ---- first load, inside the constructor ----

void TfmPixmereMain::firstLoad(const std::string& fileName, quintptr& handleResult)
{
    IOParams& p = imgMain->IO.Params;
    // Run modes 1 and 2 skip the client-area estimate.
    if ((SetupData.JPEGAutoSize == 3 || SetupData.RAWSize == 6) && SetupData.RunMode != 1 &&
        SetupData.RunMode != 2) {
        // The view has no final size yet; the Lister's client area is the best guess.
        const QRect client = lister_.clientRect();
        // An invalid client rectangle keeps the values ApplySettings chose.
        if (client.isValid()) {
            if (SetupData.JPEGAutoSize == 3) {
                p.Width = client.width();
                p.Height = client.height();
            }
            if (SetupData.RAWSize == 6) {
                p.RAW_EmbeddedJpegMinWidth = client.width();
                p.RAW_EmbeddedJpegMinHeight = client.height();
            }
        }
    }
    if (SetupData.ShowWaitCursor)
        BeginWait();
    bool done = false;
    try {
        std::unique_ptr<imagekit::Source> src;
        if (imagekit::Source::openFile(fileName, src)) {
            imgMain->Clear();
            imgMain->Blank();
            // A load that reports failure still counts when the view ended up holding a picture.
            done = imgMain->IO.LoadFromSource(*src, imgMain->IEBitmap()) || !imgMain->IsEmpty();
            imgMain->Update();
            UpdateToolButtons();
            if (done) {
                afterLoadSteps();
                LastOpenIsDone = true;
                // handleResult is set only on success. It is zeroed on any exception and left as
                // the caller passed it when the source cannot be opened.
                handleResult = reinterpret_cast<quintptr>(imgMain);
                ApplyPanAfterLoad();
                buildFilesList(fileName);
                UpdateStatusBar(false);
            }
        }
    } catch (...) {
        done = false;
        handleResult = 0;
    }
    // FirstRun is cleared in every outcome. The busy state ends through a posted event, after the
    // repaint queued meanwhile.
    FirstRun = false;
    if (SetupData.ShowWaitCursor)
        postEndWait();
}

void TfmPixmereMain::ApplyPSDLayerOptions()
{
    const IOParams& p = imgMain->IO.Params;
    // Only a non-empty PSD is treated.
    if (p.FileType != FileType::PSD || imgMain->IsEmpty())
        return;
    imgMain->LockPaint();
    struct Unlock {
        imagekit::ImageView* view;
        ~Unlock() { view->UnlockPaint(); }
    } unlock{imgMain};
    // Layers are added only while the view holds just its base layer, so running this again after
    // a reload does not duplicate them.
    if (p.PSD_Layers && imgMain->LayersCount() == 1) {
        // Element 0 stands for the picture already in the view.
        for (size_t i = 1; i < p.PSD_Layers->size(); ++i) {
            const imagekit::PsdLayer& src = (*p.PSD_Layers)[i];
            const int index = imgMain->LayersAdd(src.bitmap, QPoint(src.left, src.top), QString::fromStdString(src.name));
            imagekit::Layer& layer = imgMain->Layers()[size_t(index)];
            layer.opacity = src.opacity;
            layer.visible = src.visible;
        }
        imgMain->SetCurrentLayer(0);
    }
    auto& layers = imgMain->Layers();
    if (layers.size() <= 1)
        return;
    const int bits = SetupData.PSDLoadLayers;
    const bool hideMerged = bits & 32;
    // Bit 32 hides layer 0 only when the file has a merged image.
    if (hideMerged && p.PSD_HasMergedImage && layers[0].visible)
        layers[0].visible = false;
    // Bit 2 makes every layer visible, starting from 1 when the merged image is hidden. The first
    // visible layer then becomes current.
    if (bits & 2) {
        size_t first = 0;
        if (hideMerged) {
            first = 1;
            layers[0].visible = false;
        }
        for (size_t i = first; i < layers.size(); ++i)
            layers[i].visible = true;
        int current = 0;
        if (!layers[0].visible)
            for (size_t i = 1; i < layers.size(); ++i)
                if (layers[i].visible) {
                    current = int(i);
                    break;
                }
        imgMain->SetCurrentLayer(current);
    }
    // Bit 8 merges all layers, with the merged image hidden first under bit 32.
    if (bits & 8) {
        if (hideMerged && p.PSD_HasMergedImage && layers.size() > 1)
            layers[0].visible = false;
        imgMain->LayersMergeAll(true);
    }
    imgMain->Update();
}

void TfmPixmereMain::afterLoadSteps()
{
    ApplyPSDLayerOptions();
    const IOParams& p = imgMain->IO.Params;
    // The TIFF-only DPI correction runs here because ApplySettings kept the loader's own
    // adjustment off in that case.
    if (p.FileType == FileType::TIFF && SetupData.AutoAdjustDPI && SetupData.AutoAdjustDpiTiffOnly) {
        imgMain->AdjustDPI();
        imgMain->update();
    }
}

void TfmPixmereMain::buildFilesList(const std::string& fileName)
{
    FilesListCreated = true;
    // The list is filtered by the first file's upper-case extension and reused for later rebuilds.
    // CurrentFileIndex becomes -1 if the file is not found.
    FirstFileExt = UpperExtension(fileName);
    FilesList.Clear();
    FilesList.Populate(folderOf(fileName), FirstFileExt, true, sortOptions());
    CurrentFileIndex = FilesList.IndexOf(fileName);
}

SortOptions TfmPixmereMain::sortOptions() const
{
    SortOptions opt;
    opt.SortingType = SetupData.SortingType;
    opt.ReverseSort = SetupData.ReverseSort;
    // Bit 2 of ExtFileOptions selects natural sorting.
    opt.Natural = (SetupData.ExtFileOptions & 2) != 0;
    return opt;
}

// ---- every later load ----

bool TfmPixmereMain::LoadImageFile(const std::string& fileName, bool updateStatus)
{
    // The lock is recursive, so the same thread may take it again through nested calls.
    std::lock_guard<std::recursive_mutex> guard(plugin::ModuleLock());
    bool result = false;
    LastOpenIsDone = false;
    if (SetupData.ShowWaitCursor)
        BeginWait();
    imgMain->LockPaint();
    try {
        // Parameters are reset to defaults before ApplySettings, so each load starts from the
        // defaults plus the settings, on page 0 with shrink-to-fit.
        ClearImage(true);
        imgMain->SetPlaying(false);
        imgMain->IO.Params.ImageIndex = 0;
        imgMain->AutoShrink = true;
        ApplySettings(SetupData, true, false);
        result = imgMain->LoadFromFileAuto(fileName);
        afterLoadSteps();
        LastOpenIsDone = result;
        ApplyPanAfterLoad();
        if (updateStatus)
            UpdateStatusBar(true);
    } catch (...) {
        // Errors during cleanup are swallowed, so the function still unlocks painting, ends the
        // busy state and returns false.
        try {
            ClearImage(true);
            if (updateStatus)
                UpdateStatusBar(true);
        } catch (...) {
        }
        result = false;
    }
    imgMain->UnlockPaint();
    if (SetupData.ShowWaitCursor)
        postEndWait();
    return result;
}

void TfmPixmereMain::ClearImage(bool resetParams)
{
    IsClipboardImage = false;
    imgMain->Clear();
    imgMain->IO.Params.ResetInfo();
    // A reset also zeroes Width and Height, the JPEG target size that ApplySettings refills.
    if (resetParams) {
        imgMain->IO.Params.SetDefaultParams();
        imgMain->IO.Params.Width = 0;
        imgMain->IO.Params.Height = 0;
    }
}

void TfmPixmereMain::mnImageReloadClick()
{
    // The modifiers are read from the keyboard at the moment of the call.
    Reload(QGuiApplication::queryKeyboardModifiers());
}

// Shift keeps the reduced-size load options, and Ctrl skips rebuilding the list. An empty list or
// a bad index returns before BeginWait, so no busy state is left open.
void TfmPixmereMain::Reload(Qt::KeyboardModifiers mods)
{
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    std::lock_guard<std::recursive_mutex> guard(plugin::ModuleLock());
    if (FilesList.Count() == 0 || CurrentFileIndex < 0 || CurrentFileIndex >= FilesList.Count())
        return;
    const bool wait = !NoReloadWaitCursor;
    if (wait)
        BeginWait();
    // The reduced-size options and the busy state come back however this ends.
    struct Restore {
        TfmPixmereMain* form;
        bool wait;
        ~Restore()
        {
            // This runs after the status update and restores the settings' options, so the
            // full-size overrides below last for this load only.
            form->ApplySettings(form->SetupData, true, false);
            if (wait)
                form->postEndWait();
        }
    } restore{this, wait};

    // Unlike LoadImageFile, SetDefaultParams is skipped here.
    ClearImage(false);
    ApplySettings(SetupData, true, false);
    IOParams& p = imgMain->IO.Params;
    if (!shift) {
        p.GetThumbnail = false;
        p.JPEG_Scale = JpegScale::FullSize;
        p.RAW_HalfSize = false;
        p.RAW_GetExifThumbnail = false;
        p.RAW_GetEmbeddedJpeg = false;
    }
    // The name is copied because the list is cleared below.
    const std::string current = FilesList[CurrentFileIndex];
    LastOpenIsDone = imgMain->LoadFromFileAuto(current);
    afterLoadSteps();
    ApplyPanAfterLoad();
    if (SetupData.UpdateFilesListOnReload && !ctrl) {
        const int oldIndex = CurrentFileIndex;
        FilesList.Clear();
        FilesList.Populate(folderOf(current), FirstFileExt, true, sortOptions());
        CurrentFileIndex = FilesList.IndexOf(current);
        if (CurrentFileIndex < 0)
            CurrentFileIndex = std::max(0, std::min(oldIndex - 1, FilesList.Count() - 1));
    }
    UpdateStatusBar(true);
}

bool TfmPixmereMain::GlobalLoadNextImage(const std::string& fileName)
{
    // The status is updated only after the index is set.
    const bool result = LoadImageFile(fileName, false);
    if (result) {
        int index = FilesList.IndexOf(fileName);
        // The folder is rescanned only when the name is missing. If it is still absent, it is
        // appended at the end.
        if (index < 0) {
            FilesList.Clear();
            FilesList.Populate(folderOf(fileName), FirstFileExt, true, sortOptions());
            index = FilesList.IndexOf(fileName);
            if (index < 0) {
                FilesList.Append(fileName, ReadDirEntry(fileName));
                index = FilesList.Count() - 1;
            }
        }
        CurrentFileIndex = index;
        UpdateStatusBar(true);
    }
    return result;
}

// ---- status texts ----

std::string TfmPixmereMain::DisplayName() const
{
    // A clipboard image shows the name stored in its parameters.
    if (IsClipboardImage)
        return imgMain->IO.Params.FileName;
    // An empty list or an out-of-range index gives a fixed placeholder.
    if (FilesList.Count() == 0 || CurrentFileIndex < 0 || CurrentFileIndex >= FilesList.Count())
        return "[not a file]";
    return nameOf(FilesList[CurrentFileIndex]);
}

std::string TfmPixmereMain::BuildImageInfoText() const
{
    const IOParams& p = imgMain->IO.Params;
    const imagekit::Bitmap& bmp = imgMain->IEBitmap();
    const int bits = p.BitsPerSample * p.SamplesPerPixel;
    // Depths over 48 bits are reported as 32 or 24 depending on alpha. For example, 16 bits times
    // 4 samples is 64, shown as 32 when there is alpha.
    const std::string depth = bits > 48 ? (bmp.hasAlpha() ? "32" : "24") : std::to_string(bits);
    std::string text = std::to_string(bmp.width()) + " x " + std::to_string(bmp.height()) + " x " + depth;
    const bool fullWidth = p.OriginalWidth <= 0 || p.OriginalWidth == bmp.width();
    const bool fullHeight = p.OriginalHeight <= 0 || p.OriginalHeight == bmp.height();
    // The original size is added only when it is known and differs from the loaded size, and never
    // for GIF.
    if (!(fullWidth && fullHeight) && p.FileType != FileType::GIF)
        text += " (" + std::to_string(p.OriginalWidth) + " x " + std::to_string(p.OriginalHeight) + ")";
    return text;
}

std::string TfmPixmereMain::PositionText() const
{
    const IOParams& p = imgMain->IO.Params;
    // Gives for example "3/10 (2/5)" for a multi-page file, or "3/10 " otherwise. An index of -1
    // shows as 0.
    std::string text = std::to_string(CurrentFileIndex + 1) + "/" + std::to_string(FilesList.Count());
    if (p.ImageCount >= 2)
        return text + " (" + std::to_string(p.ImageIndex + 1) + "/" + std::to_string(p.ImageCount) + ")";
    return text + " ";
}

void TfmPixmereMain::UpdateStatusBar(bool changeCaption)
{
    // Panel 0 is blanked when the last open failed.
    panels_[0]->setText(LastOpenIsDone ? QString::fromStdString(BuildImageInfoText()) : QString());
    panels_[1]->setText(QString::fromStdString(PositionText()));
    UpdateZoomPanel(false, QString());
    panels_[3]->setText(QString::fromStdString(DisplayName()));
    AutoSizeStatusPanels(-1);
    // The caption changes only for a stand-alone Lister with the setting on.
    if (changeCaption && SetupData.ChangeListerCaption && lister_.IsStandaloneLister())
        lister_.setCaption(QStringLiteral("(Pixmere) - ") + QString::fromStdString(DisplayName()));
}

void TfmPixmereMain::RefreshZoomPanel()
{
    UpdateZoomPanel(false, QString());
}

QString TfmPixmereMain::StatusPanelText(int panel) const
{
    // An index outside 0 to 3 gives an empty string.
    return panel >= 0 && panel < 4 ? panels_[panel]->text() : QString();
}

} // namespace viewer
