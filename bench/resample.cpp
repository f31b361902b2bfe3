// Resampling the visible region: a 24-megapixel photo-like picture shown in a
// 1920x1080 view at the fit zoom and at 100 %, with each filter, next to
// Qt's smooth scaling (of the whole picture, as the view used to do, and of
// just the visible source rectangle) and ImageMagick's convert, measured side
// by side in one run.
//
// Usage: resample [--runs N] [--magick-runs N] [--magick-threads N] [--portable] [--no-magick]
#include "imagekit/view/Resampler.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <vector>

using namespace imagekit;

namespace {

// The source is 6000x4000 pixels and the view 1920x1080; every zoom and rectangle below is derived
// from these four sizes.
constexpr int kWidth = 6000, kHeight = 4000;
constexpr int kViewW = 1920, kViewH = 1080;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // An empty list, as when every ImageMagick run failed, gives 0, which cell and ratio print as
    // -.
    return v.empty() ? 0 : v[v.size() / 2];
}

// Process time: Qt's smooth scaling runs on a thread pool.
double processCpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Cumulative user plus system time of terminated, waited-for children; only the difference across
// one waitForFinished isolates a single child. Microseconds are summed before dividing, so 900000
// plus 500000 us correctly adds 1400 ms.
double childrenCpuMs()
{
    rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

// Wall time and the CPU time of the process (or of the child processes):
// on a shared machine the second shows the work without the waiting.
struct Timing {
    // Both fields are in milliseconds; a wall of 0 marks a column that was not measured.
    double wall = 0, cpu = 0;
};

// The wall and CPU medians are taken independently, so they may come from different runs.
Timing timeRuns(int runs, const std::function<void()>& f)
{
    std::vector<double> wall, cpu;
    f();  // warm-up: page faults of the output, lazy initialisation
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        const double c = processCpuMs();
        t.start();
        f();
        wall.push_back(double(t.nsecsElapsed()) / 1e6);
        cpu.push_back(processCpuMs() - c);
    }
    return {median(wall), median(cpu)};
}

std::string cell(const Timing& t, const char* format = "%.1f / %.1f")
{
    // A skipped or failed measurement has wall 0 and shows as -; otherwise the format receives
    // wall, then CPU.
    if (t.wall <= 0)
        return "-";
    char text[48];
    std::snprintf(text, sizeof text, format, t.wall, t.cpu);
    return text;
}

std::string ratio(double theirs, double ours)
{
    if (theirs <= 0 || ours <= 0)
        return "-";
    char text[16];
    // Theirs over ours, so 120 ms against 40 ms prints 3.0x; a value above 1 means ours took less
    // CPU.
    std::snprintf(text, sizeof text, "%.1fx", theirs / ours);
    return text;
}

// Gradients, soft shapes and sensor-like grain.
QImage makePhoto()
{
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, kWidth, kHeight);
    g.setColorAt(0, QColor(40, 70, 130));
    g.setColorAt(0.5, QColor(200, 170, 90));
    g.setColorAt(1, QColor(30, 110, 60));
    p.fillRect(img.rect(), g);
    QRandomGenerator rng(7);
    p.setPen(Qt::NoPen);
    // Seed 7 fixes the 3000 ellipses, so every run resamples identical content.
    for (int i = 0; i < 3000; ++i) {
        p.setBrush(QColor(rng.bounded(256), rng.bounded(256), rng.bounded(256), 90));
        p.drawEllipse(QPointF(rng.bounded(kWidth), rng.bounded(kHeight)), rng.bounded(10, 120), rng.bounded(10, 120));
    }
    p.end();
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            // One linear congruential step per pixel; its top byte modulo 17, minus 8, gives grain
            // in -8..8 that is added equally to the three channels and clamped.
            seed = seed * 1664525u + 1013904223u;
            const int n = int((seed >> 24) % 17) - 8;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                           std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    return img;
}

// Maps each filter to the closest ImageMagick -filter name; the final return covers any value
// outside the listed cases.
const char* magickFilter(ResampleFilter f)
{
    switch (f) {
    case ResampleFilter::None:
    case ResampleFilter::Nearest: return "Point";
    case ResampleFilter::Triangle:
    case ResampleFilter::Linear:
    case ResampleFilter::Bilinear: return "Triangle";
    case ResampleFilter::Hermite: return "Hermite";
    case ResampleFilter::Bell: return "Quadratic";
    case ResampleFilter::BSpline: return "Cubic";
    case ResampleFilter::Lanczos3: return "Lanczos";
    case ResampleFilter::Mitchell: return "Mitchell";
    case ResampleFilter::FastLinear: return "Box";
    case ResampleFilter::Bicubic: return "Catrom";
    }
    return "Triangle";
}

QString magickProgram()
{
    // Prefers /usr/bin/convert and otherwise lets QProcess search PATH.
    return QFile::exists("/usr/bin/convert") ? QString("/usr/bin/convert") : QString("convert");
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 9, magickRuns = 3, magickThreads = 1;
    bool portable = false, magick = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Counts are clamped to at least one, so a non-numeric argument, which atoi turns into 0,
        // still yields one sample.
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--magick-runs" && i + 1 < argc)
            magickRuns = std::max(1, std::atoi(argv[++i]));
        else if (a == "--magick-threads" && i + 1 < argc)
            magickThreads = std::max(1, std::atoi(argv[++i]));
        else if (a == "--portable")
            portable = true;
        else if (a == "--no-magick")
            magick = false;
        else {
            std::fprintf(stderr,
                         "usage: %s [--runs N] [--magick-runs N] [--magick-threads N] [--portable] [--no-magick]\n",
                         argv[0]);
            return 2;
        }
    }
    // The returned flag, not the request, labels the kernels in the header line.
    const bool simd = SetResamplerSimd(!portable);

    std::printf("making a %dx%d photo-like picture...\n", kWidth, kHeight);
    std::fflush(stdout);
    const QImage photo = makePhoto();
    Bitmap bitmap;
    if (!bitmap.allocate(kWidth, kHeight, false).ok())
        return 1;
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(bitmap.scanLine(y), photo.constScanLine(y), bitmap.stride());
    // wrapped shares bitmap's memory, so the Qt columns scale the very pixels RenderVisible reads,
    // with no conversion copy.
    const QImage wrapped(bitmap.bits(), kWidth, kHeight, int(bitmap.stride()), QImage::Format_RGB32);

    QTemporaryDir dir;
    const QString ppm = dir.filePath("photo.ppm");
    // The PPM is written once; if that fails, only the ImageMagick column is dropped.
    if (magick && !photo.save(ppm, "PPM")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(ppm));
        magick = false;
    }

    // Fit is the smaller of 1920/6000 = 0.32 and 1080/4000 = 0.27, so the picture fills the view's
    // height.
    const double fit = std::min(double(kViewW) / kWidth, double(kViewH) / kHeight);
    struct Zoom {
        const char* name;
        double zoom;
    };
    const Zoom zooms[] = {{"fit", fit}, {"100%", 1.0}};

    std::printf("view %dx%d, %d runs each; every cell is the median wall ms / median CPU ms; kernels: %s\n", kViewW,
                kViewH, runs, simd ? "AVX2" : "portable");
    std::printf("ratios = their CPU time / our CPU time (the machine may be shared; CPU time leaves out waiting).\n");
    std::printf("Qt whole = QImage::scaled(SmoothTransformation) of the whole picture to its zoomed size;\n"
                "Qt visible = the visible source rectangle (wrapped in place, no copy) scaled to the view.\n");
    if (magick)
        std::printf("ImageMagick = `convert photo.ppm -filter F -resize %dx%d null:` timed as a whole process\n"
                    "(start-up and reading the 72 MB PPM included, nothing subtracted), MAGICK_THREAD_LIMIT=%d, "
                    "median of %d;\nfast linear runs as -filter Box, none/nearest as -filter Point.\n",
                    kViewW, kViewH, magickThreads, magickRuns);

    for (const Zoom& z : zooms) {
        const double w = kWidth * z.zoom, h = kHeight * z.zoom;
        // The view centres the picture; at 100 % it shows the middle of it.
        const QPointF origin(std::round((kViewW - w) / 2), std::round((kViewH - h) / 2));
        // At fit the picture is 1620x1080 with origin (150, 0); at 100 % the origin is (-2040,
        // -1460).
        const QSize fitted(std::max(1, int(std::lround(w))), std::max(1, int(std::lround(h))));
        // Maps the view back into source pixels and clips it to the picture: at fit (-555.6, 0,
        // 7111.1, 4000) clips to the whole 6000x4000, and at 100 % it is (2040, 1460, 1920, 1080).
        const QRectF visibleSrc = QRectF(-origin.x() / z.zoom, -origin.y() / z.zoom, kViewW / z.zoom, kViewH / z.zoom)
                                      .intersected(QRectF(0, 0, kWidth, kHeight));
        // toAlignedRect rounds outward, so a partly visible source pixel is included.
        const QRect srcRect = visibleSrc.toAlignedRect();
        // The on-screen size of the visible source: 1620x1080 at fit, and at 100 % the same
        // 1920x1080 as srcRect.
        const QSize srcScaled(std::max(1, int(std::lround(srcRect.width() * z.zoom))),
                              std::max(1, int(std::lround(srcRect.height() * z.zoom))));

        std::printf("\nzoom %s = %.4f (%.0f%%), picture %dx%d on screen, visible source %dx%d\n", z.name, z.zoom,
                    z.zoom * 100, fitted.width(), fitted.height(), srcRect.width(), srcRect.height());
        // At 100 % the whole picture would be scaled to its own size, so the column is left empty;
        // otherwise it gets a third of the runs, at least 3, because it scales all 24 megapixels.
        const Timing qtWhole = z.zoom == 1.0 ? Timing{} : timeRuns(std::max(3, runs / 3), [&] {
            const QImage s = wrapped.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            (void)s;
        });
        // Views the visible rectangle in place: the start pointer moves down y rows of the
        // bitmap's stride and across x pixels of 4 bytes, and that stride stays the line length.
        const QImage visible(bitmap.bits() + size_t(srcRect.y()) * bitmap.stride() + size_t(srcRect.x()) * 4,
                             srcRect.width(), srcRect.height(), int(bitmap.stride()), QImage::Format_RGB32);
        const Timing qtVisible = timeRuns(runs, [&] {
            // scaled() to the same size only shares the data: copy() makes 100 % do the work a view must.
            const QImage s = srcScaled == srcRect.size()
                                 ? visible.copy()
                                 : visible.scaled(srcScaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            (void)s;
        });
        std::printf("%-11s %15s %15s %15s %15s %9s %9s %9s\n", "filter", "ours", "Qt whole", "Qt visible",
                    "ImageMagick", "Qt whole", "Qt vis.", "IM");
        std::printf("%-11s %15s %15s %15s %15s %9s %9s %9s\n", "", "ms", "ms", "ms", "ms", "/ ours", "/ ours", "/ ours");
        // Every filter index from 0 to kResampleFilterCount - 1 is measured at this zoom.
        for (int i = 0; i < kResampleFilterCount; ++i) {
            const ResampleFilter f = ResampleFilter(i);
            // The request uses the same zoom, origin and 1920x1080 target as the Qt columns, so
            // all cells cover one view.
            RenderRequest r;
            r.src = &bitmap;
            r.zoom = z.zoom;
            r.origin = origin;
            r.target = QSize(kViewW, kViewH);
            r.filter = f;
            // out lives outside the lambda, so the warm-up call and every timed call write into
            // the same image object.
            QImage out;
            const Timing ours = timeRuns(runs, [&] { RenderVisible(r, out); });
            Timing im;
            // convert resizes the whole picture to fit 1920x1080, which matches only the fit zoom,
            // so at 100 % this column stays -.
            if (magick && z.zoom != 1.0) {
                std::vector<double> ms, cpu;
                for (int k = 0; k < magickRuns; ++k) {
                    QProcess p;
                    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                    // MAGICK_THREAD_LIMIT caps the child's threads; --magick-threads defaults to
                    // 1.
                    env.insert("MAGICK_THREAD_LIMIT", QString::number(magickThreads));
                    p.setProcessEnvironment(env);
                    QElapsedTimer t;
                    // waitForFinished reaps the child, so its CPU time shows up in the
                    // RUSAGE_CHILDREN difference.
                    const double c = childrenCpuMs();
                    t.start();
                    p.start(magickProgram(), {ppm, "-filter", magickFilter(f), "-resize",
                                              QString("%1x%2").arg(kViewW).arg(kViewH), "null:"});
                    if (!p.waitForFinished(600000) || p.exitCode() != 0)
                        break;
                    ms.push_back(double(t.nsecsElapsed()) / 1e6);
                    cpu.push_back(childrenCpuMs() - c);
                }
                im = {median(ms), median(cpu)};
            }
            // The ImageMagick cell drops decimals, and every ratio compares CPU times, not wall
            // times.
            std::printf("%-11s %15s %15s %15s %15s %9s %9s %9s\n", ResampleFilterName(f), cell(ours).c_str(),
                        cell(qtWhole).c_str(), cell(qtVisible).c_str(), cell(im, "%.0f / %.0f").c_str(),
                        ratio(qtWhole.cpu, ours.cpu).c_str(), ratio(qtVisible.cpu, ours.cpu).c_str(),
                        ratio(im.cpu, ours.cpu).c_str());
            // Flushing after each row shows progress while the slow ImageMagick runs continue.
            std::fflush(stdout);
        }
    }
    return 0;
}
