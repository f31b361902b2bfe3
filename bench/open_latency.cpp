// Open latency: from ListLoadW to the first painted frame of a 24-megapixel
// JPEG in a 1920x1080 Lister, next to the decoding floor (djpeg at 1/2
// scale) and ImageMagick making the same screen-size picture, measured side
// by side in one run.
//
// Usage: open-latency [--runs N] [--wlx PLUGIN] [IMAGE.jpg]
// Without an image a 6000x4000 photo-like JPEG is generated once.
#include "plugin/listplug.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // Upper middle element of a sorted copy; an empty list gives 0 instead of an index past the
    // end.
    return v.empty() ? 0 : v[v.size() / 2];
}

QString makePhoto(const QString& dir)
{
    const QString path = dir + "/photo-6000x4000.jpg";
    // An existing file in dir is reused, so the costly generation happens once per directory.
    if (QFile::exists(path))
        return path;
    QImage img(6000, 4000, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 6000, 4000);
    g.setColorAt(0, QColor(40, 70, 130));
    g.setColorAt(0.5, QColor(200, 170, 90));
    g.setColorAt(1, QColor(30, 110, 60));
    p.fillRect(img.rect(), g);
    // Seed 7 places the 4000 translucent ellipses identically every time, so every run decodes the
    // same picture.
    QRandomGenerator rng(7);
    for (int i = 0; i < 4000; ++i) {
        p.setBrush(QColor(rng.bounded(256), rng.bounded(256), rng.bounded(256), 90));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(rng.bounded(6000), rng.bounded(4000)), rng.bounded(10, 120), rng.bounded(10, 120));
    }
    p.end();
    // Fine grain, like sensor noise, so the file has a photo's entropy.
    for (int y = 0; y < img.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // bounded(17) yields 0..16, so n spans -8..8 and is added equally to R, G and B; a red
            // of 250 with n = 8 clamps to 255.
            const int n = int(rng.bounded(17)) - 8;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                           std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    img.save(path, "JPG", 90);
    return path;
}

double timeCommand(const QString& program, const QStringList& args)
{
    QElapsedTimer t;
    // The timer starts before the launch, so program start-up counts; -1 marks a start failure, a
    // timeout after 120 s or a non-zero exit.
    t.start();
    QProcess proc;
    proc.setStandardOutputFile(QProcess::nullDevice());
    proc.start(program, args);
    if (!proc.waitForFinished(120000) || proc.exitCode() != 0)
        return -1;
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    // Switches to the offscreen platform only when neither a platform nor an X display is set, so
    // the benchmark can run without a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int runs = 7;
    QString pluginPath = PIXMERE_DEFAULT_PLUGIN, image;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--runs" && i + 1 < args.size())
            runs = args[++i].toInt();
        else if (args[i] == "--wlx" && i + 1 < args.size())
            pluginPath = args[++i];
        else
            image = args[i];
    }
    QTemporaryDir tmp;
    if (image.isEmpty())
        image = makePhoto(tmp.path());

    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here and not inside a
    // timed run; RTLD_LOCAL keeps the plug-in's symbols out of the global scope.
    void* lib = dlopen(QFile::encodeName(pluginPath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cannot load %s: %s\n", qPrintable(pluginPath), dlerror());
        return 1;
    }
    // decltype of the header declarations gives both casts the exact function types.
    auto listLoadW = reinterpret_cast<decltype(&ListLoadW)>(dlsym(lib, "ListLoadW"));
    auto listClose = reinterpret_cast<decltype(&ListCloseWindow)>(dlsym(lib, "ListCloseWindow"));

    // A stand-alone Lister of 1920x1080: window > frame > viewport.
    QWidget top;
    top.resize(1920, 1080);
    auto* layout = new QVBoxLayout(&top);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QWidget(&top);
    layout->addWidget(frame);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    auto* viewport = new QWidget(frame);
    frameLayout->addWidget(viewport);
    // Showing the window and pumping events first lets the layouts give viewport its final size,
    // which each run then copies into the plug-in window.
    top.show();
    QApplication::processEvents();

    struct PaintWatch : QObject {
        bool painted = false;
        // Returns false so the paint still reaches the watched widget; the filter only records
        // that a frame was delivered.
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                painted = true;
            return false;
        }
    };

    std::vector<double> ours, djpeg, magick, magickHint;
    std::u16string name = image.toStdU16String();
    for (int r = 0; r < runs; ++r) {
        // A fresh watch per run starts with painted false.
        PaintWatch watch;
        QElapsedTimer t;
        t.start();
        auto* win = static_cast<QWidget*>(listLoadW(viewport, name.data(), 98));
        if (!win) {
            std::fprintf(stderr, "the plug-in refused %s\n", qPrintable(image));
            return 1;
        }
        win->setGeometry(viewport->rect());
        // Only a child named imgMain is watched; without one, painted stays false and the run
        // waits out the full 30 s cap.
        QWidget* view = win->findChild<QWidget*>("imgMain");
        if (view)
            view->installEventFilter(&watch);
        // Pumping events lets the plug-in load, lay out and paint; the measured span runs from
        // just before ListLoadW to the first paint event of the view.
        while (!watch.painted && t.elapsed() < 30000)
            QApplication::processEvents();
        ours.push_back(t.nsecsElapsed() / 1e6);
        listClose(win);
        // Processing events after closing lets the teardown finish before the external commands
        // are timed.
        QApplication::processEvents();

        // For the generated 6000x4000 picture, 1/2 decodes to 3000x2000, while 1/4 would give
        // 1500x1000, below 1920x1080, so 1/2 is the smallest decoder scale that still covers the
        // screen.
        djpeg.push_back(timeCommand("djpeg", {"-scale", "1/2", "-outfile", "/dev/null", image}));
        magick.push_back(timeCommand("convert", {image, "-resize", "1920x1080", "ppm:/dev/null"}));
        // jpeg:size lets the decoder shrink while decoding to no less than 3840x2160 before the
        // resize, the same shortcut that djpeg's scale takes.
        magickHint.push_back(
            timeCommand("convert", {"-define", "jpeg:size=3840x2160", image, "-resize", "1920x1080", "ppm:/dev/null"}));
    }
    const double o = median(ours), d = median(djpeg), m = median(magick), mh = median(magickHint);
    std::printf("open latency of %s, median of %d runs\n", qPrintable(image), runs);
    std::printf("  Pixmere ListLoadW -> first paint  %8.1f ms\n", o);
    // Values above 1 mean the plug-in is slower than djpeg in this line but faster than convert in
    // the next two, since the ratios are turned the other way.
    std::printf("  djpeg -scale 1/2                  %8.1f ms   Pixmere/djpeg   %.2f\n", d, o / d);
    std::printf("  convert -resize 1920x1080         %8.1f ms   convert/Pixmere %.2f\n", m, m / o);
    std::printf("  convert -define jpeg:size ...     %8.1f ms   convert/Pixmere %.2f\n", mh, mh / o);
    return 0;
}
