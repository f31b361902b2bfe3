// Loads the built plug-in with dlopen and drives it through its C exports,
// the way the file manager does.
#include "plugin/listplug.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The exact detect string the plug-in must return; the test below asserts its length of 518
// characters, not counting the terminator.
const char kExpectedDetect[] =
    "MULTIMEDIA & ext=\"BMP\"|ext=\"JPG\"|ext=\"JPE\"|ext=\"JPEG\"|ext=\"JP2\"|ext=\"J2K\"|ext=\"PNG\"|ext=\"GIF\"|"
    "ext=\"TIF\"|ext=\"TIFF\"|ext=\"PSD\"|ext=\"TGA\"|ext=\"PCX\"|ext=\"PCD\"|ext=\"WMP\"|ext=\"WMF\"|ext=\"EMF\"|"
    "ext=\"AAI\"|ext=\"JXR\"|ext=\"WDP\"|ext=\"DICOM\"|ext=\"DCM\"|ext=\"WEBP\"|ext=\"PBM\"|ext=\"PPM\"|ext=\"HEIC\"|"
    "ext=\"DNG\"|ext=\"RAW\"|ext=\"CRW\"|ext=\"CR2\"|ext=\"NEF\"|ext=\"ORF\"|ext=\"ARW\"|ext=\"DCR\"|ext=\"MRW\"|"
    "ext=\"NRW\"|ext=\"PEF\"|ext=\"RAF\"|ext=\"SRF\"|ext=\"X3F\"|ext=\"MEF\"|ext=\"SRW\"|ext=\"3FR\"|ext=\"MDC\"|"
    "ext=\"RW2\"|ext=\"ERF\"|ext=\"MOS\"|ext=\"KDC\"|ext=\"SR2\"|ext=\"CR3\"";

// One loaded copy of the plug-in in its own folder, so its INI file is its own.
struct Plugin {
    // Each Plugin gets a fresh folder, so each loaded copy has its own settings file and one
    // test's INI cannot leak into another.
    QTemporaryDir dir;
    void* handle = nullptr;
    // Each pointer type is taken from the header's declaration with decltype, so the call
    // signatures match listplug.h exactly.
    decltype(&::ListLoad) ListLoad = nullptr;
    decltype(&::ListLoadW) ListLoadW = nullptr;
    decltype(&::ListLoadNextW) ListLoadNextW = nullptr;
    decltype(&::ListCloseWindow) ListCloseWindow = nullptr;
    decltype(&::ListGetDetectString) ListGetDetectString = nullptr;
    decltype(&::ListSendCommand) ListSendCommand = nullptr;
    decltype(&::ListPrintW) ListPrintW = nullptr;
    decltype(&::ListSetDefaultParams) ListSetDefaultParams = nullptr;

    QString iniPath() const { return dir.filePath("Pixmere.ini"); }

    // iniText, when given, is written beside the library before it loads.
    explicit Plugin(const QByteArray& iniText = {})
    {
        const QString lib = dir.filePath("Pixmere.wlx64");
        EXPECT_TRUE(QFile::copy(PIXMERE_PLUGIN_PATH, lib));
        // isNull and not isEmpty: the default argument is a null array and writes no INI, while an
        // empty non-null array would write an empty file.
        if (!iniText.isNull()) {
            QFile ini(iniPath());
            EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write(iniText);
        }
        // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here and not
        // in a later call. RTLD_LOCAL keeps each copy's symbols private. If loading fails, the
        // export pointers stay null.
        handle = dlopen(QFile::encodeName(lib).constData(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << dlerror();
        if (!handle)
            return;
        bind(ListLoad, "ListLoad");
        bind(ListLoadW, "ListLoadW");
        bind(ListLoadNextW, "ListLoadNextW");
        bind(ListCloseWindow, "ListCloseWindow");
        bind(ListGetDetectString, "ListGetDetectString");
        bind(ListSendCommand, "ListSendCommand");
        bind(ListPrintW, "ListPrintW");
        bind(ListSetDefaultParams, "ListSetDefaultParams");
    }
    template <class F>
    void bind(F& f, const char* name)
    {
        // Casts the void* returned by dlsym to the exact function-pointer type. A missing export
        // becomes a non-fatal failure and leaves that pointer null.
        f = reinterpret_cast<F>(dlsym(handle, name));
        EXPECT_NE(f, nullptr) << name;
    }
    // The wide export takes a UTF-16 name. The u16string holds it for the length of the call, and
    // the flags are passed through unchanged.
    QWidget* load(QWidget* parent, const QString& file, int flags = 98)
    {
        std::u16string name = file.toStdU16String();
        return static_cast<QWidget*>(ListLoadW(parent, name.data(), flags));
    }
    // Returns the plug-in's result code, which tests compare with LISTPLUGIN_OK or
    // LISTPLUGIN_ERROR.
    int loadNext(QWidget* parent, QWidget* win, const QString& file)
    {
        std::u16string name = file.toStdU16String();
        return ListLoadNextW(parent, win, name.data(), 98);
    }
};

// The host's window shapes: a stand-alone viewer (window > frame > viewport)
// and Quick View (main window > panel > frame > viewport).
struct ListerShape {
    // Owns every widget in the shape through Qt parenting, so resetting it destroys the whole
    // tree, including any viewer inside it.
    std::unique_ptr<QWidget> top;
    // The innermost widget, which is passed to the plug-in as the parent window.
    QWidget* viewport = nullptr;

    explicit ListerShape(bool quickView)
    {
        top = std::make_unique<QWidget>();
        top->resize(640, 480);
        auto* layout = new QVBoxLayout(top.get());
        QWidget* holder = top.get();
        // The Quick View shape differs only by this extra panel level between the top window and
        // the frame.
        if (quickView) {
            auto* panel = new QWidget(top.get());
            layout->addWidget(panel);
            holder = panel;
            new QVBoxLayout(panel);
        }
        auto* frame = new QWidget(holder);
        holder->layout()->addWidget(frame);
        auto* frameLayout = new QVBoxLayout(frame);
        frameLayout->setContentsMargins(0, 0, 0, 0);
        viewport = new QWidget(frame);
        frameLayout->addWidget(viewport);
        // The tree is shown and events are processed, so widgets have real geometry before the
        // plug-in attaches.
        top->show();
        QApplication::processEvents();
    }
};

class ExportsTest : public ::testing::Test {
protected:
    QTemporaryDir images;

    // Saves a solid-colour picture at quality 95 into the per-test folder and returns its path.
    QString makeImage(const QString& name, QColor color, const char* format, QSize size = {320, 200})
    {
        QImage img(size, QImage::Format_RGB32);
        img.fill(color);
        const QString path = images.filePath(name);
        EXPECT_TRUE(img.save(path, format, 95));
        return path;
    }
    QString makeFile(const QString& name, const QByteArray& bytes)
    {
        QFile f(images.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    // Events are processed first so pending loads, resizes and repaints are done. The pixel is
    // then taken at half the width and one third of the height.
    static QColor centreColour(QWidget* w)
    {
        QApplication::processEvents();
        const QImage shot = w->grab().toImage();
        return shot.pixelColor(shot.width() / 2, shot.height() / 3);
    }
    // A tolerance of 12 per channel absorbs the small shifts JPEG adds to a flat colour.
    static bool near(QColor a, QColor b, int tol = 12)
    {
        return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
               std::abs(a.blue() - b.blue()) <= tol;
    }
};

TEST_F(ExportsTest, DetectStringIsExactAndTruncatesToTheBuffer)
{
    Plugin p;
    // Pinning the length here makes the truncation checks below exact.
    ASSERT_EQ(std::strlen(kExpectedDetect), 518u);
    char big[2048];
    p.ListGetDetectString(big, sizeof big);
    EXPECT_STREQ(big, kExpectedDetect);

    char small[100];
    // The buffer is filled with 'x' first, so a missing terminator would show up as a longer
    // string.
    std::memset(small, 'x', sizeof small);
    p.ListGetDetectString(small, sizeof small);
    // A 100-byte buffer receives 99 characters plus the terminator.
    EXPECT_EQ(std::strlen(small), 99u);
    EXPECT_EQ(std::string(small), std::string(kExpectedDetect, 99));

    char one = 'x';
    // With room for one byte, only the terminator is written.
    p.ListGetDetectString(&one, 1);
    EXPECT_EQ(one, '\0');
}

TEST_F(ExportsTest, ShowsJpegAndPngAndStepsWithLoadNext)
{
    Plugin p;
    ListerShape lister(false);
    const QString red = makeImage("a.jpg", QColor(220, 30, 30), "JPG");
    const QString blue = makeImage("b.png", QColor(20, 40, 210), "PNG");

    QWidget* win = p.load(lister.viewport, red);
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->parentWidget(), lister.viewport);
    EXPECT_TRUE(win->isVisible());
    // The viewer is given the viewport's size so that the grab has visible content to sample.
    win->setGeometry(lister.viewport->rect());
    EXPECT_TRUE(near(centreColour(win), QColor(220, 30, 30)));

    EXPECT_EQ(p.loadNext(lister.viewport, win, blue), LISTPLUGIN_OK);
    EXPECT_TRUE(near(centreColour(win), QColor(20, 40, 210)));

    // A file that cannot be shown: error result, empty view, the window lives on.
    EXPECT_EQ(p.loadNext(lister.viewport, win, makeFile("c.jpg", "not a picture")), LISTPLUGIN_ERROR);
    // After the failed load, the same window must still accept and show a valid file.
    EXPECT_EQ(p.loadNext(lister.viewport, win, red), LISTPLUGIN_OK);

    EXPECT_EQ(p.ListSendCommand(win, lc_copy, 0), LISTPLUGIN_ERROR);
    EXPECT_EQ(p.ListSendCommand(win, lc_selectall, 0), LISTPLUGIN_ERROR);
    EXPECT_EQ(p.ListSendCommand(win, lc_newparams, lcp_fittowindow), LISTPLUGIN_ERROR);
    ListRect margins{10, 10, 10, 10};
    // Printing with null printer and file arguments still returns OK.
    EXPECT_EQ(p.ListPrintW(win, nullptr, nullptr, 0, &margins), LISTPLUGIN_OK);
    p.ListCloseWindow(win);
}

TEST_F(ExportsTest, EightBitNameIsUtf8)
{
    Plugin p;
    ListerShape lister(false);
    const QString path = makeImage(QString::fromUtf8("Äpfel über.png"), Qt::green, "PNG");
    QByteArray utf8 = path.toUtf8();
    // The 8-bit export gets the raw UTF-8 bytes of a name with non-ASCII letters.
    QWidget* win = static_cast<QWidget*>(p.ListLoad(lister.viewport, utf8.data(), 98));
    ASSERT_NE(win, nullptr);
    p.ListCloseWindow(win);
}

TEST_F(ExportsTest, BadInputIsRefusedWithoutHarm)
{
    Plugin p;
    ListerShape lister(false);
    const QString good = makeImage("good.jpg", Qt::red, "JPG");
    QFile g(good);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    const QByteArray jpeg = g.readAll();

    const QString cases[] = {
        makeFile("empty.jpg", QByteArray()),
        makeFile("truncated.jpg", jpeg.left(jpeg.size() / 3)),
        makeFile("text.jpg", "This is a text file, not a JPEG.\n"),
        makeFile("header-only.png", QByteArray("\x89PNG\r\n\x1a\n", 8)),
        images.filePath("missing.jpg"),
        images.path(),   // a folder
    };
    for (const QString& file : cases) {
        // Every case must return null and leave no direct child under the viewport. The inputs
        // cover an empty file, a truncated file, a mislabelled file, a PNG signature alone, a
        // missing path and a folder.
        EXPECT_EQ(p.load(lister.viewport, file), nullptr) << qPrintable(file);
        EXPECT_TRUE(lister.viewport->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty())
            << "a refused file leaves nothing behind: " << qPrintable(file);
    }
    // A null name is refused both with a parent and without one.
    EXPECT_EQ(p.ListLoadW(lister.viewport, nullptr, 98), nullptr);
    EXPECT_EQ(p.ListLoadW(nullptr, nullptr, 98), nullptr);
}

TEST_F(ExportsTest, QuickViewRefusedOnlyWhenConfigured)
{
    const QString file = makeImage("q.png", Qt::yellow, "PNG");
    {
        // With DontLoadInQuickView=1, a parent inside the deeper Quick View shape is refused and
        // the stand-alone shape is accepted. Without the key, the Quick View shape loads too.
        Plugin p("[Pixmere Setup]\nDontLoadInQuickView=1\n");
        ListerShape quick(true), standalone(false);
        EXPECT_EQ(p.load(quick.viewport, file), nullptr);
        QWidget* win = p.load(standalone.viewport, file);
        EXPECT_NE(win, nullptr);
        p.ListCloseWindow(win);
    }
    {
        Plugin p;
        ListerShape quick(true);
        QWidget* win = p.load(quick.viewport, file);
        EXPECT_NE(win, nullptr);
        p.ListCloseWindow(win);
    }
}

// Whichever comes first, the close call or the host deleting the widget,
// the viewer is freed once; a second close call does nothing.
TEST_F(ExportsTest, CloseOrders)
{
    Plugin p;
    const QString file = makeImage("c.png", Qt::cyan, "PNG");
    {
        ListerShape lister(false);
        QWidget* win = p.load(lister.viewport, file);
        ASSERT_NE(win, nullptr);
        // QPointer becomes null when the widget is destroyed, so this shows that the close call
        // deletes the viewer synchronously.
        QPointer<QWidget> watch(win);
        p.ListCloseWindow(win);
        EXPECT_TRUE(watch.isNull());
        p.ListCloseWindow(win);   // dangling handle: must not be touched
    }
    {
        ListerShape lister(false);
        QWidget* win = p.load(lister.viewport, file);
        ASSERT_NE(win, nullptr);
        // The host deletes the widget before the close call, so the later close receives a pointer
        // to a widget that no longer exists.
        delete win;                 // the host deletes the widget itself
        p.ListCloseWindow(win);
    }
    {
        auto lister = std::make_unique<ListerShape>(false);
        QWidget* win = p.load(lister->viewport, file);
        ASSERT_NE(win, nullptr);
        // Destroying the whole host tree takes the viewer with it before the close call arrives.
        lister.reset();             // the whole Lister window goes
        p.ListCloseWindow(win);
    }
    {
        // Two viewers at once; closing one leaves the other working.
        ListerShape a(false), b(false);
        QWidget* wa = p.load(a.viewport, file);
        QWidget* wb = p.load(b.viewport, file);
        ASSERT_TRUE(wa && wb);
        p.ListCloseWindow(wa);
        // The second viewer still loads after the first one is closed.
        EXPECT_EQ(p.loadNext(b.viewport, wb, file), LISTPLUGIN_OK);
        p.ListCloseWindow(wb);
    }
}

TEST_F(ExportsTest, ClosingWritesSettingsAndKeepsHandWrittenKeys)
{
    // The section holds one key in mixed case and one in lower case, and there is a foreign
    // section; the foreign section and the mixed-case key must survive the write.
    Plugin p("[Pixmere Setup]\nWheelSkipCount=2\nslideshowinterval=500\n[Other]\nkeep=me\n");
    ListerShape lister(false);
    QWidget* win = p.load(lister.viewport, makeImage("s.png", Qt::gray, "PNG"));
    ASSERT_NE(win, nullptr);
    p.ListCloseWindow(win);
    QFile ini(p.iniPath());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(ini.readAll());
    EXPECT_TRUE(text.contains("WheelSkipCount=2")) << qPrintable(text);
    EXPECT_TRUE(text.contains("keep=me")) << qPrintable(text);
    // The hand-written 500 is not kept: afterwards the file holds 1000 under that key, matched in
    // any letter case.
    EXPECT_TRUE(text.contains(QRegularExpression("(?i)slideshowinterval=1000"))) << qPrintable(text);
    EXPECT_TRUE(text.contains("WindowColor=$000000")) << qPrintable(text);
    // Exactly two files remain: the library copy and the INI.
    EXPECT_EQ(QDir(p.dir.path()).entryList(QDir::Files).size(), 2) << "no temporary file is left behind";
}

TEST_F(ExportsTest, UnwritableSettingsFolderUsesDefaults)
{
    const QString file = makeImage("u.png", Qt::magenta, "PNG");
    {
        // An INI path that cannot be read or replaced (a folder in its place).
        Plugin p;
        // A folder with the INI's name can be neither read as a file nor replaced. The viewer must
        // still open, and afterwards the folder and the single library file are unchanged.
        ASSERT_TRUE(QDir(p.dir.path()).mkdir("Pixmere.ini"));
        ListerShape lister(false);
        QWidget* win = p.load(lister.viewport, file);
        ASSERT_NE(win, nullptr);
        p.ListCloseWindow(win);
        EXPECT_TRUE(QFileInfo(p.iniPath()).isDir());
        EXPECT_EQ(QDir(p.dir.path()).entryList(QDir::Files).size(), 1);
    }
    // Root ignores folder permissions, so the read-only case runs only for other users.
    if (geteuid() != 0) {
        Plugin p;
        // With the folder at 0555, no INI can be created. Write permission is restored afterwards
        // so that QTemporaryDir can remove the folder.
        ASSERT_EQ(chmod(QFile::encodeName(p.dir.path()).constData(), 0555), 0);
        ListerShape lister(false);
        QWidget* win = p.load(lister.viewport, file);
        ASSERT_NE(win, nullptr);
        p.ListCloseWindow(win);
        EXPECT_FALSE(QFile::exists(p.iniPath()));
        chmod(QFile::encodeName(p.dir.path()).constData(), 0755);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The platform must be set before QApplication is built, so widgets render without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
