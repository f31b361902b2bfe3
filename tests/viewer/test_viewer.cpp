// The viewer form without a host: busy state, error box, loads, the folder
// list kept in step, settings written back.
#include "plugin/ModuleState.h"
#include "plugin/ViewerWindow.h"
#include "settings/SetupData.h"
#include "viewer/Errors.h"
#include "viewer/MainForm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

using viewer::TfmPixmereMain;

namespace {

struct Lister {
    std::unique_ptr<QWidget> top;
    QWidget* viewport = nullptr;
    Lister()
    {
        top = std::make_unique<QWidget>();
        top->resize(800, 600);
        auto* l = new QVBoxLayout(top.get());
        auto* frame = new QWidget(top.get());
        l->addWidget(frame);
        auto* fl = new QVBoxLayout(frame);
        viewport = new QWidget(frame);
        fl->addWidget(viewport);
        top->show();
        QApplication::processEvents();
    }
};

class ViewerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Lister lister;

    void SetUp() override
    {
        settings::SetDefaultSetupData(plugin::MasterSetupData());
        TfmPixmereMain::SetErrorBox(nullptr);
    }
    std::string image(const QString& name, QColor c = Qt::red, QSize size = {64, 48})
    {
        QImage img(size, QImage::Format_RGB32);
        img.fill(c);
        const QString path = dir.filePath(name);
        // Formats by content: JPEG for .jpg, PNG bytes for every other name.
        const char* format = path.endsWith(".jpg") ? "JPG" : "PNG";
        EXPECT_TRUE(img.save(path, format, 95));
        return path.toStdString();
    }
    std::unique_ptr<TfmPixmereMain> open(const std::string& file, quintptr* result = nullptr)
    {
        quintptr handle = 0;
        auto form = std::make_unique<TfmPixmereMain>(lister.viewport, file, handle, true, false, false);
        if (result)
            *result = handle;
        form->resize(lister.viewport->size());
        form->show();
        return form;
    }
};

TEST_F(ViewerTest, FirstLoadBuildsTheSortedFolderList)
{
    image("img10.png");
    image("b.gif", Qt::blue);
    image("img2.png");
    const std::string a = image("a.jpg");
    image("notes.txt");
    quintptr handle = 0;
    auto form = open(a, &handle);
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(form->LastOpenIsDone);
    ASSERT_EQ(form->FilesList.Count(), 4);
    const char* order[] = {"b.gif", "a.jpg", "img2.png", "img10.png"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(QFileInfo(QString::fromStdString(form->FilesList[i])).fileName().toStdString(), order[i]);
    EXPECT_EQ(form->CurrentFileIndex, 1);
    EXPECT_EQ(form->StatusPanelText(1).toStdString(), "2/4 ");
    EXPECT_EQ(form->StatusPanelText(3).toStdString(), "a.jpg");
    EXPECT_EQ(form->StatusPanelText(0).toStdString(), "64 x 48 x 24");
}

TEST_F(ViewerTest, RefusedFileGivesNoHandle)
{
    QFile f(dir.filePath("broken.png"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\x89PNG\r\n\x1a\n garbage");
    f.close();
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

    EXPECT_TRUE(form->GlobalLoadNextImage(b));
    EXPECT_EQ(form->CurrentFileIndex, 1);

    // An unknown extension in the same folder is appended at the end.
    QDir(dir.path()).mkdir("sub");
    const std::string odd = dir.filePath("odd.xyz").toStdString();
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
    EXPECT_TRUE(form->imgMain->IsEmpty());
    EXPECT_FALSE(form->LastOpenIsDone);
}

TEST_F(ViewerTest, SteppingWrapsAndContinuesFromAFailedFile)
{
    const std::string a = image("a.png");
    image("b.png", Qt::blue);
    image("c.png", Qt::green);
    auto form = open(a);
    form->ShowNeighbourImage(false, false, false, false);
    EXPECT_EQ(form->CurrentFileIndex, 2);   // before the first comes the last
    form->ShowNeighbourImage(true, false, false, false);
    EXPECT_EQ(form->CurrentFileIndex, 0);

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
    form->Reload(Qt::ControlModifier);
    EXPECT_EQ(form->FilesList.Count(), 3);
    form->Reload(Qt::NoModifier);
    EXPECT_EQ(form->FilesList.Count(), 4);

    // The shown file deleted meanwhile: the index falls back to the previous entry.
    QFile::remove(QString::fromStdString(b));
    form->Reload(Qt::NoModifier);
    EXPECT_EQ(form->FilesList.Count(), 3);
    EXPECT_EQ(form->CurrentFileIndex, 0);
}

TEST_F(ViewerTest, ErrorsOfCommandsShowTheBoxAndTheFormGoesOn)
{
    auto form = open(image("a.png"));
    QString title, text;
    int boxes = 0;
    TfmPixmereMain::SetErrorBox([&](QWidget* owner, const QString& t, const QString& m) {
        EXPECT_EQ(owner, form.get());
        title = t;
        text = m;
        ++boxes;
    });
    form->RunCommand([] { throw viewer::EPixmereException("Cannot do that"); });
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(title, "Pixmere");
    EXPECT_EQ(text, "EPixmereException\nCannot do that");
    form->RunCommand([] { PIXMERE_ASSERT(1 + 1 == 3); });
    EXPECT_EQ(text, "EAssertionFailed\nFailed ");
    bool ran = false;
    form->RunCommand([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(boxes, 2);
}

// The busy state ends only after the events queued meanwhile, such as the
// repaint of the new image, have been handled; nested sections keep it.
TEST_F(ViewerTest, BusyStateEndsAfterThePendingRepaint)
{
    plugin::MasterSetupData().ShowWaitCursor = true;
    const std::string a = image("a.png");
    const std::string b = image("b.png", Qt::blue);
    auto form = open(a);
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

    form->BeginWait();
    ASSERT_TRUE(form->LoadImageFile(b, true));
    EXPECT_EQ(form->WaitCount(), 2);
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    QElapsedTimer t;
    t.start();
    while (form->WaitCount() > 1 && t.elapsed() < 3000)
        QApplication::processEvents();
    EXPECT_EQ(form->WaitCount(), 1);
    EXPECT_GE(spy.paintsWhileBusy, 1);
    EXPECT_NE(QApplication::overrideCursor(), nullptr) << "the outer section is still busy";
    form->EndWait();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    form->imgMain->removeEventFilter(&spy);
}

TEST_F(ViewerTest, LastClosingFormDecidesTheSettings)
{
    const std::string a = image("a.png");
    auto one = open(a);
    auto two = open(a);
    one->SetupData.SlideShowInterval = 3000;
    two->SetupData.SlideShowInterval = 4000;
    two.reset();
    EXPECT_EQ(plugin::MasterSetupData().SlideShowInterval, 4000);
    one.reset();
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
    QWidget* w1 = plugin::CreateViewerWindow(lister.viewport, a, true, false, false);
    QWidget* w2 = plugin::CreateViewerWindow(lister.viewport, a, true, false, false);
    ASSERT_TRUE(w1 && w2);
    EXPECT_EQ(plugin::ViewerWindowCount(), 2);
    EXPECT_EQ(plugin::FindViewerForm(w1), w1);
    delete w1;
    EXPECT_EQ(plugin::ViewerWindowCount(), 1);
    EXPECT_EQ(plugin::FindViewerForm(w1), nullptr);
    plugin::CloseViewerWindow(w1);
    plugin::CloseViewerWindow(w2);
    plugin::CloseViewerWindow(w2);
    EXPECT_EQ(plugin::ViewerWindowCount(), 0);
    EXPECT_EQ(plugin::CreateViewerWindow(lister.viewport, dir.filePath("none.png").toStdString(), true, false, false),
              nullptr);
    EXPECT_EQ(plugin::ViewerWindowCount(), 0);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
