// The viewer form without a host: busy state, error box, loads, the folder
// list kept in step, settings written back.
#include "plugin/ModuleState.h"
#include "imagekit/codecs/PdfCodec.h"
#include "platform/HostLaunch.h"
#include "plugin/ViewerWindow.h"
#include "settings/SetupData.h"
#include "viewer/Errors.h"
#include "viewer/MainForm.h"
#include "ViewerTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QKeyEvent>
#include <QToolBar>
#include <QWheelEvent>
#include <QAction>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

using viewer::TfmPixmereMain;

namespace {

TEST_F(ViewerTest, FirstLoadBuildsTheSortedFolderList)
{
    image("img10.png");
    image("b.gif", Qt::blue);
    image("img2.png");
    const std::string a = image("a.jpg");
    // notes.txt holds PNG bytes but is left out, so the list takes 4 of the 5 files.
    image("notes.txt");
    quintptr handle = 0;
    auto form = open(a, &handle);
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(form->LastOpenIsDone);
    ASSERT_EQ(form->FilesList.Count(), 4);
    // The order is by extension first (.gif, .jpg, .png). Inside a group, numbers compare by
    // value, so img2 comes before img10.
    const char* order[] = {"b.gif", "a.jpg", "img2.png", "img10.png"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(QFileInfo(QString::fromStdString(form->FilesList[i])).fileName().toStdString(), order[i]);
    // a.jpg is second in that order, hence index 1 and "2/4 " in panel 1.
    EXPECT_EQ(form->CurrentFileIndex, 1);
    EXPECT_EQ(form->StatusPanelText(1).toStdString(), "2/4 ");
    EXPECT_EQ(form->StatusPanelText(3).toStdString(), "a.jpg");
    // Panel 0 shows width x height x bits per pixel; the JPEG decodes at 24 bits.
    EXPECT_EQ(form->StatusPanelText(0).toStdString(), "64 x 48 x 24");
}

TEST_F(ViewerTest, RefusedFileGivesNoHandle)
{
    QFile f(dir.filePath("broken.png"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A valid PNG signature followed by junk, so the file looks like a PNG but cannot be decoded.
    f.write("\x89PNG\r\n\x1a\n garbage");
    f.close();
    // Preset to 1 so that the constructor is seen to overwrite it with 0.
    quintptr handle = 1;
    auto form = open(f.fileName().toStdString(), &handle);
    EXPECT_EQ(handle, 0u);
    EXPECT_FALSE(form->LastOpenIsDone);

    // A PDF is refused while PDF viewing is off, whatever its case.
    QFile pdf(dir.filePath("doc.PDF"));
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    pdf.write("%PDF-1.4\n");
    pdf.close();
    auto pdfForm = open(pdf.fileName().toStdString(), &handle);
    EXPECT_EQ(handle, 0u);
}

TEST_F(ViewerTest, NextFileKeepsTheListInStep)
{
    const std::string a = image("a.png");
    const std::string b = image("b.png", Qt::blue);
    auto form = open(a);
    ASSERT_EQ(form->FilesList.Count(), 2);

    // Loading a file that is already in the list only moves the index.
    EXPECT_TRUE(form->GlobalLoadNextImage(b));
    EXPECT_EQ(form->CurrentFileIndex, 1);

    // An unknown extension in the same folder is appended at the end.
    QDir(dir.path()).mkdir("sub");
    const std::string odd = dir.filePath("odd.xyz").toStdString();
    // odd.xyz holds PNG bytes. It loads by content, although its extension is not one that the
    // folder list collects.
    QFile::copy(QString::fromStdString(b), QString::fromStdString(odd));
    EXPECT_TRUE(form->GlobalLoadNextImage(odd));
    EXPECT_EQ(form->FilesList.Count(), 3);
    EXPECT_EQ(form->CurrentFileIndex, 2);

    // A file of another folder rebuilds the list for that folder.
    const std::string other = image("sub/c.png", Qt::green);
    EXPECT_TRUE(form->GlobalLoadNextImage(other));
    EXPECT_EQ(form->FilesList.Count(), 1);
    EXPECT_EQ(form->CurrentFileIndex, 0);

    // A failure leaves list and index alone, with an empty view.
    EXPECT_FALSE(form->GlobalLoadNextImage(dir.filePath("missing.png").toStdString()));
    EXPECT_EQ(form->FilesList.Count(), 1);
    EXPECT_EQ(form->CurrentFileIndex, 0);
    // On failure the view is cleared even though the list and the index stay.
    EXPECT_TRUE(form->imgMain->IsEmpty());
    EXPECT_FALSE(form->LastOpenIsDone);
}

TEST_F(ViewerTest, SteppingWrapsAndContinuesFromAFailedFile)
{
    const std::string a = image("a.png");
    image("b.png", Qt::blue);
    image("c.png", Qt::green);
    auto form = open(a);
    // The first argument chooses the direction: false steps back and true steps forward.
    form->ShowNeighbourImage(false, false, false, false);
    EXPECT_EQ(form->CurrentFileIndex, 2);   // before the first comes the last
    form->ShowNeighbourImage(true, false, false, false);
    EXPECT_EQ(form->CurrentFileIndex, 0);

    // b.png is removed while it is still in the list, so the next forward step lands on it and
    // fails.
    QFile::remove(dir.filePath("b.png"));
    form->ShowNeighbourImage(true, false, false, false);
    EXPECT_EQ(form->CurrentFileIndex, 1);   // the failed file still becomes current
    EXPECT_TRUE(form->imgMain->IsEmpty());
    form->ShowNeighbourImage(true, false, false, false);
    EXPECT_EQ(form->CurrentFileIndex, 2);
    EXPECT_FALSE(form->imgMain->IsEmpty());
}

TEST_F(ViewerTest, ReloadRereadsTheFolderUnlessCtrl)
{
    const std::string a = image("a.png");
    const std::string b = image("b.png", Qt::blue);
    image("c.png", Qt::green);
    auto form = open(b);
    ASSERT_EQ(form->CurrentFileIndex, 1);

    image("d.png");
    // Ctrl reloads the picture without reading the folder again, so d.png is not seen yet.
    form->Reload(Qt::ControlModifier);
    EXPECT_EQ(form->FilesList.Count(), 3);
    form->Reload(Qt::NoModifier);
    EXPECT_EQ(form->FilesList.Count(), 4);

    // The shown file deleted meanwhile: the index falls back to the previous entry.
    QFile::remove(QString::fromStdString(b));
    form->Reload(Qt::NoModifier);
    EXPECT_EQ(form->FilesList.Count(), 3);
    // b was at index 1. After the folder is read again as [a, c, d], the index falls to 0, the
    // entry before the vanished file.
    EXPECT_EQ(form->CurrentFileIndex, 0);
}

// Big JPEGs are decoded DCT-scaled for the screen; Reload without Shift goes
// to full size, with Shift keeps the reduced size, and the next file is
// reduced again.
TEST_F(ViewerTest, ReducedJpegDecodingAndFullSizeReload)
{
    // Fixes the screen size so the reduced-decoding choice does not depend on the machine's
    // display.
    TfmPixmereMain::SetScreenSizeOverride(QSize(1920, 1080));
    const std::string big = image("big.jpg", QColor(40, 120, 60), QSize(6000, 4000));
    const std::string big2 = image("big2.jpg", QColor(40, 60, 120), QSize(6000, 4000));
    auto form = open(big);
    // Kept as a reference and read again after each reload.
    const imagekit::Bitmap& bmp = form->imgMain->IEBitmap();
    // For a 1920x1080 screen, fit = min(1920/6000, 1080/4000) = 0.27. 1/8 and 1/4 are below it and
    // 1/2 is not, so the picture decodes at 3000 x 2000.
    EXPECT_EQ(bmp.width(), 3000);
    EXPECT_EQ(bmp.height(), 2000);
    // When the picture is reduced, panel 0 adds the stored size in parentheses.
    EXPECT_EQ(form->StatusPanelText(0).toStdString(), "3000 x 2000 x 24 (6000 x 4000)");

    form->Reload(Qt::NoModifier);
    EXPECT_EQ(bmp.width(), 6000);
    EXPECT_EQ(form->StatusPanelText(0).toStdString(), "6000 x 4000 x 24");
    // Shift reloads at the reduced size.
    form->Reload(Qt::ShiftModifier);
    EXPECT_EQ(bmp.width(), 3000);
    // Returns to full size first, to show that the next file is reduced again.
    form->Reload(Qt::NoModifier);
    EXPECT_TRUE(form->GlobalLoadNextImage(big2));
    EXPECT_EQ(bmp.width(), 3000) << "the reduced size is back for the next file";

    // The smallest DCT scale at which 6000 x 4000 still covers its fit into a box.
    auto widthFor = [](QSize box) {
        const double fit = std::min(box.width() / 6000.0, box.height() / 4000.0);
        for (int denom : {8, 4, 2})
            if (1.0 / denom >= fit)
                return 6000 / denom;
        return 6000;
    };
    // Full size by setting; sized for the view (the Lister's client area for
    // the first file, the view after that); "window from the second image on".
    enum { Screen = -1, Window = -2 };
    struct Case {
        int autoSize;
        int first, next;   // a width, or Screen / Window
    } cases[] = {{0, 6000, 6000}, {3, Window, Window}, {2, Screen, Window}, {5, 1500, 1500}, {4, 6000, 6000}};
    for (const Case& c : cases) {
        plugin::MasterSetupData().JPEGAutoSize = c.autoSize;
        quintptr handle = 0;
        auto f = std::make_unique<TfmPixmereMain>(lister.viewport, big, handle, true, false, false);
        // The first load runs in the constructor, before the form is sized or shown, so Window
        // uses the Lister viewport's size. The second load uses the view's size after show.
        const int first = c.first == Screen ? 3000 : c.first == Window ? widthFor(lister.viewport->size()) : c.first;
        EXPECT_EQ(f->imgMain->IEBitmap().width(), first) << "JPEGAutoSize " << c.autoSize;
        f->resize(lister.viewport->size());
        f->show();
        QApplication::processEvents();
        ASSERT_TRUE(f->GlobalLoadNextImage(big2));
        const int next = c.next == Window ? widthFor(f->imgMain->size()) : c.next;
        EXPECT_EQ(f->imgMain->IEBitmap().width(), next) << "JPEGAutoSize " << c.autoSize;
    }
    // The screen override is set through a static call and is not among the settings SetUp resets,
    // so it must be cleared here.
    plugin::MasterSetupData().JPEGAutoSize = 1;
    TfmPixmereMain::SetScreenSizeOverride(QSize());
}

// Unequal horizontal and vertical resolution: corrected after the load for
// TIFF only by default, during the load for every format otherwise.
TEST_F(ViewerTest, ResolutionCorrection)
{
    const QString tiff = dir.filePath("fax.tif");
    // Uses ImageMagick's convert from the PATH when it is not at /usr/bin.
    QString convert = QFile::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
    // Makes a 40x20 TIFF whose horizontal resolution is twice its vertical one.
    ASSERT_EQ(QProcess::execute(convert, {"-size", "40x20", "xc:red", "-units", "PixelsPerInch", "-density", "300x150",
                                          tiff}),
              0);
    QImage png(40, 20, QImage::Format_RGB32);
    png.fill(Qt::blue);
    // 300 dpi is 300 / 0.0254, about 11811 dots per metre; 150 dpi is about 5906.
    png.setDotsPerMeterX(11811);   // 300 dpi
    png.setDotsPerMeterY(5906);    // 150 dpi
    const QString pngPath = dir.filePath("unequal.png");
    ASSERT_TRUE(png.save(pngPath, "PNG"));

    auto form = open(tiff.toStdString());
    EXPECT_EQ(form->imgMain->IEBitmap().width(), 40);
    EXPECT_EQ(form->imgMain->IEBitmap().height(), 40) << "150 dpi rows stretched to 300 dpi";
    EXPECT_TRUE(form->GlobalLoadNextImage(pngPath.toStdString()));
    EXPECT_EQ(form->imgMain->IEBitmap().height(), 20) << "not TIFF: left alone";

    // With TIFF-only off, every format is corrected, so the PNG's 20 rows also become 40.
    plugin::MasterSetupData().AutoAdjustDpiTiffOnly = false;
    auto all = open(pngPath.toStdString());
    EXPECT_EQ(all->imgMain->IEBitmap().height(), 40);
    // With AutoAdjustDPI off, nothing is corrected, not even the TIFF.
    plugin::MasterSetupData().AutoAdjustDPI = false;
    auto none = open(tiff.toStdString());
    EXPECT_EQ(none->imgMain->IEBitmap().height(), 20);
}

// A layered PSD (merged image; layers Background, a half-opaque red square
// and a hidden blue one) with the layer treatments of PSDLoadLayers.
TEST_F(ViewerTest, PsdLayerOptions)
{
    const std::string psd = std::string(PIXMERE_CODEC_FIXTURES_DIR) + "/psd-layers.psd";
    ASSERT_TRUE(QFile::exists(QString::fromStdString(psd)));
    {
        auto merged = open(psd);
        EXPECT_EQ(merged->imgMain->LayersCount(), 1) << "layers are read only when asked";
    }
    plugin::MasterSetupData().LoadAllPSDLayers = true;
    // Layer 0 is the merged picture, then Background, the red square and the blue square. By these
    // cases, bit 2 shows the hidden blue layer and bit 32 hides the merged picture; 34 does both,
    // and 8 gives a single layer.
    struct Case {
        int bits;
        int count;
        std::vector<bool> visible;
    } cases[] = {
        {0, 4, {true, true, true, false}},
        {2, 4, {true, true, true, true}},
        {32, 4, {false, true, true, false}},
        {34, 4, {false, true, true, true}},   // every layer but the merged picture
        {8, 1, {true}},
    };
    for (const Case& c : cases) {
        plugin::MasterSetupData().PSDLoadLayers = c.bits;
        auto form = open(psd);
        ASSERT_EQ(form->imgMain->LayersCount(), c.count) << "PSDLoadLayers " << c.bits;
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(form->imgMain->Layers()[size_t(i)].visible, c.visible[size_t(i)])
                << "PSDLoadLayers " << c.bits << " layer " << i;
    }
    // Puts back the PSD settings changed above.
    plugin::MasterSetupData().LoadAllPSDLayers = false;
    plugin::MasterSetupData().PSDLoadLayers = 0;
}

// PDF pages are shown only when allowed and the PDF add-on is present.
TEST_F(ViewerTest, PdfGate)
{
    const QString source = QString(PIXMERE_CODEC_FIXTURES_DIR) + "/pdf-pages.pdf";
    // The upper-case name checks that the .PDF extension is matched in any case.
    const QString upper = dir.filePath("DOC.PDF");
    ASSERT_TRUE(QFile::copy(source, upper));
    // Points the codec at the PDF add-on given at build time.
    imagekit::PdfCodec::SetLibraryPath(PIXMERE_PDF_ADDON);
    quintptr handle = 0;
    auto refused = open(upper.toStdString(), &handle);
    EXPECT_EQ(handle, 0u) << "not allowed by default";

    plugin::MasterSetupData().PDFAllowed = true;
    auto shown = open(upper.toStdString(), &handle);
    EXPECT_NE(handle, 0u);
    EXPECT_GE(shown->imgMain->IO.Params.ImageCount, 2);
    EXPECT_FALSE(shown->imgMain->IsEmpty());

    // With the add-on path pointing nowhere, the file is refused even though PDF is allowed.
    imagekit::PdfCodec::SetLibraryPath(dir.filePath("missing/pixmere-pdf.so").toStdString());
    auto missing = open(upper.toStdString(), &handle);
    EXPECT_EQ(handle, 0u) << "the add-on is reported missing";
    plugin::MasterSetupData().PDFAllowed = false;
    imagekit::PdfCodec::SetLibraryPath(PIXMERE_PDF_ADDON);
}

TEST_F(ViewerTest, GoToFileByIndex)
{
    const std::string a = image("a.png");
    for (const char* n : {"b.png", "c.png", "d.png"})
        image(n);
    auto form = open(a);
    QString title, prompt, offered;
    QString answer;
    int asked = 0;
    TfmPixmereMain::SetInputBox([&](QWidget*, const QString& t, const QString& p, QString& value) {
        ++asked;
        title = t;
        prompt = p;
        offered = value;
        value = answer;
        return true;
    });
    struct Case {
        const char* answer;
        int index;   // expected CurrentFileIndex afterwards
    } cases[] = {{" 3 ", 2}, {"0", 2}, {"x", 2}, {"99", 2}, {"3", 2}, {"-1", 2}, {"4", 3}, {"1", 0}};
    for (const Case& c : cases) {
        answer = c.answer;
        form->mnGoToFileClick();
        EXPECT_EQ(form->CurrentFileIndex, c.index) << "answer '" << c.answer << "'";
    }
    EXPECT_EQ(title, "Go to File");
    EXPECT_EQ(prompt, "Index (1-4):");
    // The last question was asked at index 3, so it offered "4".
    EXPECT_EQ(offered, "4") << "the current position is offered";
    EXPECT_EQ(form->StatusPanelText(3).toStdString(), "a.png");

    // A folder holding only the shown picture: nothing is asked, nothing moves.
    QTemporaryDir single;
    const QString lone = single.filePath("lone.png");
    QImage(8, 8, QImage::Format_RGB32).save(lone, "PNG");
    auto alone = open(lone.toStdString());
    const int before = asked;
    alone->mnGoToFileClick();
    // With one file, neither tool button may move or ask anything.
    alone->ToolButton2Click();
    alone->ToolButton1Click();
    EXPECT_EQ(asked, before);
    EXPECT_EQ(alone->CurrentFileIndex, 0);
    // Cleared because the handler captures this test's locals.
    TfmPixmereMain::SetInputBox(nullptr);
}

TEST_F(ViewerTest, ToolButtonsStepThroughTheFolder)
{
    const std::string a = image("a.png");
    image("b.png");
    image("c.png");
    auto form = open(a);
    // ToolButton2 steps forward (0 to 1). Two ToolButton1 steps back go from 1 to 0 and then wrap
    // to 2.
    form->ToolButton2Click();
    EXPECT_EQ(form->CurrentFileIndex, 1);
    form->ToolButton1Click();
    form->ToolButton1Click();
    EXPECT_EQ(form->CurrentFileIndex, 2);
}

// "Go to File in TC" starts the host program with the file as one argument,
// whatever characters its name holds; no shell is involved.
TEST_F(ViewerTest, GoToFileInHostPassesTheNameAsOneArgument)
{
    // The name holds a leading dash, $( ), quotes and a semicolon, so any shell or option parsing
    // would change the argument list that is recorded.
    const QString hostile = QString::fromUtf8("-$(touch pwned) 'q\"; ls.jpg");
    const std::string file = image(hostile);
    auto form = open(file);
    ASSERT_TRUE(form->LastOpenIsDone);

    for (const char* hostName : {"doublecmd", "totalcmd"}) {
        const QString record = dir.filePath(QString("%1.args").arg(hostName));
        const QString host = dir.filePath(hostName);
        QFile script(host);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script prints each argument it receives on its own line into the .args file.
        script.write(QString("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\n").arg(record).toUtf8());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The viewer launches this script as the host program; its base name selects the command
        // line.
        platform::SetHostProgramOverride(host.toStdString());

        form->mnGoToFileInTCClick();
        QFile out(record);
        // The launch does not wait. The loop polls for the record for up to 100 x 20 ms, then
        // waits 50 ms more so the script can finish writing.
        for (int i = 0; i < 100 && !out.exists(); ++i)
            QThread::msleep(20);
        QThread::msleep(50);
        ASSERT_TRUE(out.open(QIODevice::ReadOnly)) << hostName;
        const QStringList args = QString::fromUtf8(out.readAll()).split('\n', Qt::SkipEmptyParts);
        // doublecmd gets --client -T -L and the name as its last four arguments. totalcmd gets
        // exactly /O /A /T and the name joined onto /L=.
        if (QString(hostName) == "doublecmd") {
            ASSERT_GE(args.size(), 4);
            EXPECT_EQ(args.mid(args.size() - 4), (QStringList{"--client", "-T", "-L", QString::fromStdString(file)}));
        } else {
            EXPECT_EQ(args, (QStringList{"/O", "/A", "/T", "/L=" + QString::fromStdString(file)}));
        }
    }
    // Had the name reached a shell, touch would have made this file in the test folder or the
    // working directory.
    EXPECT_FALSE(QFile::exists(dir.filePath("pwned")));
    EXPECT_FALSE(QFile::exists("pwned"));
    platform::SetHostProgramOverride("");

    // Nothing to show the host for a file that has gone.
    QFile::remove(QString::fromStdString(file));
    // The file is gone, so the command must return without launching; the host path leads nowhere
    // anyway.
    platform::SetHostProgramOverride("/nonexistent/host");
    form->mnGoToFileInTCClick();
    platform::SetHostProgramOverride("");
}

TEST_F(ViewerTest, KeyMap)
{
    const std::string a = image("a.png");
    image("b.png");
    image("c.png");
    auto form = open(a);
    QWidget* view = form->imgMain;
    PostedKeys posted;
    lister.viewport->installEventFilter(&posted);

    press(view, Qt::Key_Space);
    EXPECT_EQ(form->CurrentFileIndex, 1);
    press(view, Qt::Key_Right);
    EXPECT_EQ(form->CurrentFileIndex, 2);
    // Right reached index 2; Left and Backspace each step back, from 2 to 1 to 0.
    press(view, Qt::Key_Left);
    press(view, Qt::Key_Backspace);
    EXPECT_EQ(form->CurrentFileIndex, 0);
    press(view, Qt::Key_PageUp);   // single page: previous file
    EXPECT_EQ(form->CurrentFileIndex, 2);
    press(view, Qt::Key_Space, Qt::ShiftModifier);   // modifiers must match exactly
    EXPECT_EQ(form->CurrentFileIndex, 2);

    // N, P and main-keyboard digits go to the Lister; keypad digits do not.
    press(view, Qt::Key_N);
    press(view, Qt::Key_3);
    // The keypad flag tells keypad 3 apart from the main-keyboard 3; only the latter is passed on.
    press(view, Qt::Key_3, Qt::KeypadModifier);
    // Ctrl+P is not passed on; only the plain N and 3 arrive.
    press(view, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(posted.keys, (QList<int>{Qt::Key_N, Qt::Key_3}));

    // Ctrl+R reloads (Ctrl is held, so the folder is not re-read);
    // Ctrl+Shift+R is no key of ours. The shown file is gone meanwhile.
    ASSERT_EQ(form->DisplayName(), "c.png");
    QFile::remove(dir.filePath("c.png"));
    // Ctrl+Shift+R is not handled, so the old picture stays although its file is gone.
    press(view, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(form->imgMain->IsEmpty());
    // Ctrl+R reloads the vanished file, which empties the view. The list keeps 3 entries because
    // Ctrl skips reading the folder again.
    press(view, Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(form->imgMain->IsEmpty());
    EXPECT_FALSE(form->LastOpenIsDone);
    EXPECT_EQ(form->FilesList.Count(), 3);

    // Del does nothing unless allowed, whatever the modifiers.
    for (Qt::KeyboardModifiers m : {Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier})
        press(view, Qt::Key_Delete, m);
    EXPECT_EQ(form->FilesList.Count(), 3);
    EXPECT_TRUE(QFile::exists(dir.filePath("b.png")));

    // T switches between the chessboard and the solid background.
    press(view, Qt::Key_T);
    EXPECT_EQ(form->imgMain->GetBackgroundStyle(), imagekit::ImageView::BackgroundStyle::Chessboard);
    press(view, Qt::Key_T);
    EXPECT_EQ(form->imgMain->GetBackgroundStyle(), imagekit::ImageView::BackgroundStyle::Solid);
    // A toggles alpha display; here it ends off.
    press(view, Qt::Key_A);
    EXPECT_FALSE(form->imgMain->EnableAlphaChannel);
    press(view, Qt::Key_F10);
    EXPECT_FALSE(form->imgMain->Playing()) << "a single picture has nothing to play";

    // Pause starts a slide show, and panel 2 gains the marker.
    press(view, Qt::Key_Pause);
    EXPECT_TRUE(form->IsSlideShowRunning());
    EXPECT_TRUE(form->StatusPanelText(2).endsWith(" [Slide Show]")) << form->StatusPanelText(2).toStdString();
    form->StopSlideShow();
    EXPECT_FALSE(form->IsSlideShowRunning());
    EXPECT_FALSE(form->StatusPanelText(2).contains("Slide Show"));

    // Alt+X closes a stand-alone Lister, like Esc.
    press(view, Qt::Key_X, Qt::AltModifier);
    QApplication::processEvents();
    // Alt+X hides the stand-alone top-level window.
    EXPECT_FALSE(lister.top->isVisible());
    lister.viewport->removeEventFilter(&posted);

    // What the host may not take as its own shortcut.
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        bool ours;
    } cases[] = {{Qt::Key_F, Qt::NoModifier, true}, {Qt::Key_N, Qt::NoModifier, false},
                 {Qt::Key_5, Qt::NoModifier, false}, {Qt::Key_Q, Qt::NoModifier, false},
                 {Qt::Key_R, Qt::ControlModifier, true}, {Qt::Key_C, Qt::ControlModifier, false},
                 {Qt::Key_Return, Qt::AltModifier, true}, {Qt::Key_PageDown, Qt::ShiftModifier, true}};
    for (const Case& c : cases)
        EXPECT_EQ(TfmPixmereMain::IsViewerKey(c.key, c.mods, false), c.ours) << c.key;
}

TEST_F(ViewerTest, FitToggleBetweenFitAnd100Percent)
{
    auto big = open(image("big.png", Qt::red, QSize(2000, 1500)));
    // A 2000x1500 picture in the 800x600 host is shrunk to fit, so the zoom is below 100.
    EXPECT_LT(big->imgMain->Zoom(), 100.0);
    // The command switches between fit mode, with AutoShrink and AutoStretch on, and 100 % with
    // fitting off.
    big->mnImageFitClick();
    EXPECT_EQ(big->imgMain->Zoom(), 100.0);
    EXPECT_FALSE(big->imgMain->AutoShrink);
    big->mnImageFitClick();
    EXPECT_TRUE(big->imgMain->AutoShrink && big->imgMain->AutoStretch);
    EXPECT_LT(big->imgMain->Zoom(), 100.0);
    // Panel 2 shows the zoom truncated to an integer, followed by "% ".
    EXPECT_EQ(big->StatusPanelText(2), QString("%1% ").arg(int(big->imgMain->Zoom())));

    // Shown at exactly 100 % in fit mode: it stays in fit mode.
    auto exact = open(image("exact.png", Qt::blue, big->imgMain->size()));
    exact->mnImageFitClick();
    EXPECT_TRUE(exact->imgMain->AutoShrink && exact->imgMain->AutoStretch);
    EXPECT_EQ(exact->imgMain->Zoom(), 100.0);
}

// With MouseWheelChangeImage, WheelSkipCount n swallows n notches before each
// change (1..10); other values change on every notch.
TEST_F(ViewerTest, WheelChangesImageWithSkips)
{
    const std::string a = image("a.png");
    for (const char* n : {"b.png", "c.png", "d.png", "e.png", "f.png", "g.png", "h.png"})
        image(n);
    plugin::MasterSetupData().MouseWheelChangeImage = true;
    struct Case {
        int skip;
        int notches;
        int expectedIndex;
    } cases[] = {{2, 2, 0}, {2, 3, 1}, {2, 6, 2}, {11, 3, 3}, {0, 2, 2}};
    for (const Case& c : cases) {
        plugin::MasterSetupData().WheelSkipCount = c.skip;
        auto form = open(a);
        for (int i = 0; i < c.notches; ++i) {
            // A delta of -120 is one notch of downward turn, which steps forward.
            QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(form->imgMain, &wheel);
            QApplication::processEvents();   // lets the next notch through
        }
        EXPECT_EQ(form->CurrentFileIndex, c.expectedIndex) << "skip " << c.skip << ", " << c.notches << " notches";
    }
    // A notch that was already waiting when the change started is dropped.
    plugin::MasterSetupData().WheelSkipCount = 0;
    auto form = open(a);
    // Both notches are sent before any processing. The second arrives while the first change is
    // running and is dropped, so the index ends at 1.
    for (int i = 0; i < 2; ++i) {
        QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(form->imgMain, &wheel);
    }
    QApplication::processEvents();
    EXPECT_EQ(form->CurrentFileIndex, 1);
    // Ctrl zooms instead, and leaves the fit mode.
    QWheelEvent ctrl(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                     Qt::NoScrollPhase, false);
    const double before = form->imgMain->Zoom();
    QApplication::sendEvent(form->imgMain, &ctrl);
    // A positive Ctrl notch zooms in.
    EXPECT_GT(form->imgMain->Zoom(), before);
    EXPECT_FALSE(form->imgMain->AutoShrink);
    plugin::MasterSetupData().MouseWheelChangeImage = false;
}

TEST_F(ViewerTest, ToolbarSideKeptApartForQuickView)
{
    const std::string a = image("a.png");
    auto standalone = open(a);
    // The stand-alone side reaches ToolbarPos when the form is destroyed.
    standalone->SetToolbarPosition(1);
    standalone.reset();
    EXPECT_EQ(plugin::MasterSetupData().ToolbarPos, 1);

    // A Quick View shape: main window > panel > frame > viewport.
    QWidget main;
    auto* panel = new QWidget(&main);
    auto* frame = new QWidget(panel);
    // Only parents are set here; this chain makes the form report QuickView.
    auto* viewport = new QWidget(frame);
    main.show();
    quintptr handle = 0;
    auto quick = std::make_unique<TfmPixmereMain>(viewport, a, handle, true, false, false);
    ASSERT_TRUE(quick->QuickView);
    EXPECT_EQ(quick->ToolbarPosition(), 0) << "Quick View has its own side";
    quick->SetToolbarPosition(3);
    // Hides the Quick View tool bar, so ToolbarQViewVisible is stored as false.
    quick->mnToolbar_ToolbarVisibleClick();
    quick.reset();
    EXPECT_EQ(plugin::MasterSetupData().ToolbarQViewPos, 3);
    EXPECT_FALSE(plugin::MasterSetupData().ToolbarQViewVisible);
    // Quick View changes go to the ToolbarQView fields and leave the stand-alone values alone.
    EXPECT_EQ(plugin::MasterSetupData().ToolbarPos, 1);
    EXPECT_TRUE(plugin::MasterSetupData().ToolbarVisible);
    auto again = open(a);
    EXPECT_EQ(again->ToolbarPosition(), 1);
    EXPECT_FALSE(again->ToolBar->isHidden());
}

TEST_F(ViewerTest, StayOnTopIsUndoneWhenTheViewerCloses)
{
    auto form = open(image("a.png"));
    form->mnStayOnTopClick();
    EXPECT_TRUE(form->StayOnTop);
    // The flag is set on the Lister's top-level window, not on the form.
    EXPECT_TRUE(lister.top->windowFlags() & Qt::WindowStaysOnTopHint);
    form.reset();
    // Destroying the form clears the flag again.
    EXPECT_FALSE(lister.top->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(ViewerTest, FitWidthAndPanAfterLoad)
{
    const std::string tall = image("tall.png", Qt::red, QSize(300, 3000));
    const std::string wide = image("wide.png", Qt::blue, QSize(6000, 200));
    auto form = open(tall);
    form->mnFitImageWidthClick();
    // ExtX is the drawn width. Fitting to width makes it equal the client width without rulers and
    // scrolls to the top.
    EXPECT_EQ(form->imgMain->ExtX(), form->imgMain->ClientWidthWithoutRulers());
    EXPECT_EQ(form->imgMain->ViewY(), 0.0);
    EXPECT_FALSE(form->imgMain->AutoShrink);

    // With the after-load option checked, each load fits by shape: the tall picture to the width,
    // the wide panorama to the height.
    form->action("mnFitImageWidthAfterLoad")->setChecked(true);
    ASSERT_TRUE(form->GlobalLoadNextImage(tall));
    EXPECT_EQ(form->imgMain->ExtX(), form->imgMain->ClientWidthWithoutRulers()) << "tall: fitted to width";
    ASSERT_TRUE(form->GlobalLoadNextImage(wide));
    EXPECT_EQ(form->imgMain->ExtY(), form->imgMain->ClientHeightWithoutRulers()) << "panorama: fitted to height";
}

// The status panels and the info label for the cases that need care.
TEST_F(ViewerTest, StatusTexts)
{
    const QString convert = QFile::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
    auto make = [&](const QString& name, QStringList args) {
        args << dir.filePath(name);
        EXPECT_EQ(QProcess::execute(convert, args), 0) << name.toStdString();
        return dir.filePath(name).toStdString();
    };
    // A 16-bit RGB PNG is reported as 48 bits; the 16-bit RGBA one below is expected as 32.
    const std::string rgb48 = make("a48.png", {"-size", "8x8", "gradient:red-blue", "-depth", "16"});
    const std::string rgba64 = make("b64.png", {"-size", "8x8", "gradient:red-blue", "-alpha", "set", "-channel", "A",
                                                "-evaluate", "set", "50%", "+channel", "-depth", "16"});
    // A single-colour GIF is reported at 1 bit.
    const std::string gif = make("c.gif", {"-size", "9x7", "xc:green"});
    auto form = open(rgb48);
    EXPECT_EQ(form->StatusPanelText(0).toStdString(), "8 x 8 x 48");
    ASSERT_TRUE(form->GlobalLoadNextImage(rgba64));
    EXPECT_EQ(form->StatusPanelText(0).toStdString(), "8 x 8 x 32");
    ASSERT_TRUE(form->GlobalLoadNextImage(gif));
    EXPECT_EQ(form->StatusPanelText(0).toStdString(), "9 x 7 x 1") << "GIF: never the full-size suffix";
    EXPECT_EQ(form->StatusPanelText(1).toStdString(), "1/3 ") << "extension order: .gif first";
    EXPECT_TRUE(form->InfoLabelText().startsWith("c.gif\n9 x 7 x 1\n1/3"));

    // Page 3 of a 10-page TIFF that is file 5 of 12.
    QStringList pages;
    for (int i = 0; i < 10; ++i)
        pages << "xc:gray" + QString::number(i * 10);
    QTemporaryDir twelve;
    for (int i = 1; i <= 12; ++i) {
        // Zero-padded names f01..f12 sort so that f05 is fifth in the list.
        const QString name = twelve.filePath(QString("f%1.tif").arg(i, 2, 10, QChar('0')));
        if (i == 5)
            QProcess::execute(convert, QStringList{"-size", "6x6"} + pages + QStringList{name});
        else
            QProcess::execute(convert, {"-size", "6x6", "xc:white", name});
    }
    auto paged = open(twelve.filePath("f05.tif").toStdString());
    EXPECT_EQ(paged->imgMain->IO.Params.ImageCount, 10);
    // true steps forward and false steps back. Two forward steps go from page 1 to 3; three back
    // steps go to 2, to 1, then wrap to 10 (index 9).
    paged->tbNextPageClick(true);
    paged->tbNextPageClick(true);
    EXPECT_EQ(paged->StatusPanelText(1).toStdString(), "5/12 (3/10)");
    paged->tbNextPageClick(false);
    paged->tbNextPageClick(false);
    paged->tbNextPageClick(false);
    EXPECT_EQ(paged->imgMain->IO.Params.ImageIndex, 9) << "Page Up on page 1 goes to the last page";

    // The only file of the list removed: no name, 0/0.
    auto lone = open(gif);
    // Empties the list by hand and sets the index to -1 to reach the state with no file.
    while (lone->FilesList.Count() > 0)
        lone->DeleteFileListEntry(0);
    lone->CurrentFileIndex = -1;
    lone->UpdateStatusBar(false);
    EXPECT_EQ(lone->StatusPanelText(3).toStdString(), "[not a file]");
    EXPECT_EQ(lone->StatusPanelText(1).toStdString(), "0/0 ");
}

TEST_F(ViewerTest, ErrorsOfCommandsShowTheBoxAndTheFormGoesOn)
{
    auto form = open(image("a.png"));
    QString title, text;
    int boxes = 0;
    // The handler receives the form as owner, plus the title and the message.
    TfmPixmereMain::SetErrorBox([&](QWidget* owner, const QString& t, const QString& m) {
        EXPECT_EQ(owner, form.get());
        title = t;
        text = m;
        ++boxes;
    });
    form->RunCommand([] { throw viewer::EPixmereException("Cannot do that"); });
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(title, "Pixmere");
    // The message is the exception class name, a newline, then its text.
    EXPECT_EQ(text, "EPixmereException\nCannot do that");
    // A failed PIXMERE_ASSERT inside a command is reported through the same box.
    form->RunCommand([] { PIXMERE_ASSERT(1 + 1 == 3); });
    EXPECT_EQ(text, "EAssertionFailed\nFailed ");
    bool ran = false;
    // A command that does not throw runs and shows no box, so the count stays 2.
    form->RunCommand([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(boxes, 2);
}

// The busy state ends only after the events queued meanwhile, such as the
// repaint of the new image, have been handled; nested sections keep it.
TEST_F(ViewerTest, BusyStateEndsAfterThePendingRepaint)
{
    // ShowWaitCursor makes the busy state set an override cursor.
    plugin::MasterSetupData().ShowWaitCursor = true;
    const std::string a = image("a.png");
    const std::string b = image("b.png", Qt::blue);
    auto form = open(a);
    // Drains the busy state left by the first load, giving up after 20 passes.
    for (int i = 0; i < 20 && form->WaitCount() > 0; ++i)
        QApplication::processEvents();
    ASSERT_EQ(form->WaitCount(), 0);

    struct PaintSpy : QObject {
        TfmPixmereMain* form;
        int paintsWhileBusy = 0, paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) {
                ++paints;
                if (form->WaitCount() > 0)
                    ++paintsWhileBusy;
            }
            return false;
        }
    } spy;
    spy.form = form.get();
    form->imgMain->installEventFilter(&spy);

    // The outer section makes the count 1; the load adds its own, so the count is 2 right after it
    // returns.
    form->BeginWait();
    ASSERT_TRUE(form->LoadImageFile(b, true));
    EXPECT_EQ(form->WaitCount(), 2);
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    QElapsedTimer t;
    t.start();
    // The load's section ends only after the queued events, the repaint among them, have run; the
    // spy counts paints seen while still busy.
    while (form->WaitCount() > 1 && t.elapsed() < 3000)
        QApplication::processEvents();
    EXPECT_EQ(form->WaitCount(), 1);
    EXPECT_GE(spy.paintsWhileBusy, 1);
    EXPECT_NE(QApplication::overrideCursor(), nullptr) << "the outer section is still busy";
    // Ends the outer section; at count 0 the override cursor is removed.
    form->EndWait();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    form->imgMain->removeEventFilter(&spy);
}

TEST_F(ViewerTest, LastClosingFormDecidesTheSettings)
{
    const std::string a = image("a.png");
    auto one = open(a);
    auto two = open(a);
    // Each form keeps its own copy of the settings, and destroying a form writes its copy to the
    // master.
    one->SetupData.SlideShowInterval = 3000;
    two->SetupData.SlideShowInterval = 4000;
    two.reset();
    EXPECT_EQ(plugin::MasterSetupData().SlideShowInterval, 4000);
    one.reset();
    // one closes last, so its 3000 wins and is also written to the ini file.
    EXPECT_EQ(plugin::MasterSetupData().SlideShowInterval, 3000);
    settings::TSetupData stored;
    stored.LoadFromIni(settings::GetIniFileName());
    EXPECT_EQ(stored.SlideShowInterval, 3000);
    // A new form starts from what the last one stored.
    auto three = open(a);
    EXPECT_EQ(three->SetupData.SlideShowInterval, 3000);
}

TEST_F(ViewerTest, WindowLinkFollowsWhicheverCloseComesFirst)
{
    const std::string a = image("a.png");
    // Each window is registered, and FindViewerForm maps a window back to its form.
    QWidget* w1 = plugin::CreateViewerWindow(lister.viewport, a, true, false, false);
    QWidget* w2 = plugin::CreateViewerWindow(lister.viewport, a, true, false, false);
    ASSERT_TRUE(w1 && w2);
    EXPECT_EQ(plugin::ViewerWindowCount(), 2);
    EXPECT_EQ(plugin::FindViewerForm(w1), w1);
    // Deleting the widget directly also removes its registration.
    delete w1;
    EXPECT_EQ(plugin::ViewerWindowCount(), 1);
    EXPECT_EQ(plugin::FindViewerForm(w1), nullptr);
    // Closing a window that is already gone changes nothing, and closing w2 twice counts once.
    plugin::CloseViewerWindow(w1);
    plugin::CloseViewerWindow(w2);
    plugin::CloseViewerWindow(w2);
    EXPECT_EQ(plugin::ViewerWindowCount(), 0);
    // A file that fails to load gives no window and adds no registration.
    EXPECT_EQ(plugin::CreateViewerWindow(lister.viewport, dir.filePath("none.png").toStdString(), true, false, false),
              nullptr);
    EXPECT_EQ(plugin::ViewerWindowCount(), 0);
}

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform lets widgets be created and shown without a display. It must be set
    // before QApplication is made.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
