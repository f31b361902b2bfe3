// pixmere-pdf.so: renders PDF pages with Poppler (Qt 5 interface). Kept out
// of the plug-in proper so that Poppler is only needed where PDF files are
// wanted; PdfCodec loads it on first use.
#include "PdfPlugin.h"

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QVariant>
#include <poppler-qt5.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

namespace {

// Handler given to Poppler that drops every message.
void discardMessage(const QString&, const QVariant&) {}

void setError(char* error, size_t size, const char* text)
{
    // snprintf truncates to size and always ends with a NUL; a null or zero-size buffer is
    // skipped.
    if (error && size)
        std::snprintf(error, size, "%s", text);
}

// PDF date text "D:YYYYMMDDHHmmSS+HH'mm'", for a date Poppler only gives as a
// parsed value.
QString pdfDate(const QDateTime& when)
{
    // offsetFromUtc is in seconds: 19800 gives 330 minutes, written "+05'30'"; a zero offset is
    // written "Z".
    const int offset = when.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    QString zone = offset == 0 ? QStringLiteral("Z")
                               : QString::asprintf("%c%02d'%02d'", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return QStringLiteral("D:") + when.toString(QStringLiteral("yyyyMMddHHmmss")) + zone;
}

void reportInfo(const Poppler::Document& doc, const PixmerePdfCallbacks& cb)
{
    if (!cb.info)
        return;
    static const char* const kTexts[] = {"Title", "Author", "Subject", "Keywords", "Creator", "Producer"};
    for (const char* key : kTexts) {
        const QString value = doc.info(QString::fromLatin1(key));
        if (!value.isEmpty())
            cb.info(cb.context, key, value.toUtf8().constData());
    }
    // Dates prefer Poppler's stored text; only when it is empty is the parsed date formatted back
    // through pdfDate.
    for (const char* key : {"CreationDate", "ModDate"}) {
        QString value = doc.info(QString::fromLatin1(key));
        if (value.isEmpty()) {
            const QDateTime when = doc.date(QString::fromLatin1(key));
            if (when.isValid())
                value = pdfDate(when);
        }
        if (!value.isEmpty())
            cb.info(cb.context, key, value.toUtf8().constData());
    }
}

int render(const uint8_t* data, size_t size, int pageIndex, double dpi, const PixmerePdfCallbacks& cb,
           PixmerePdfDocument& out, char* error, size_t errorSize)
{
    static std::once_flag once;
    // Poppler sends its warnings to qDebug, that is stderr, unless told otherwise.
    std::call_once(once, [] { Poppler::setDebugErrorFunction(discardMessage, QVariant()); });

    // QByteArray takes an int length, so larger buffers are refused.
    if (size > size_t(INT_MAX)) {
        setError(error, errorSize, "the file is too large");
        return 1;
    }
    // No copy: the document reads the caller's buffer, which outlives it.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    std::unique_ptr<Poppler::Document> doc(Poppler::Document::loadFromData(bytes));
    if (!doc) {
        setError(error, errorSize, "not a readable PDF document");
        return 1;
    }
    if (doc->isLocked()) {
        setError(error, errorSize, "the document is password-protected");
        return 1;
    }
    const Poppler::Document::PdfVersion version = doc->getPdfVersion();
    out.versionMajor = version.major;
    out.versionMinor = version.minor;
    out.pageCount = doc->numPages();
    reportInfo(*doc, cb);
    // A negative page index asks only for version, page count and info, with nothing rendered.
    if (pageIndex < 0)
        return 0;
    if (pageIndex >= out.pageCount) {
        char text[96];
        std::snprintf(text, sizeof text, "page %d does not exist; the document has %d", pageIndex, out.pageCount);
        setError(error, errorSize, text);
        return 1;
    }
    std::unique_ptr<Poppler::Page> page(doc->page(pageIndex));
    if (!page) {
        setError(error, errorSize, "cannot read the page");
        return 1;
    }
    const QSizeF points = page->pageSizeF();
    out.pageWidth = points.width();
    out.pageHeight = points.height();
    // Without an allocate callback only the page size in points is reported.
    if (!cb.allocate)
        return 0;
    // Points are 1/72 inch: a 612 x 792 point page at 150 dpi needs 1275 x 1650 pixels.
    const double w = std::ceil(points.width() * dpi / 72.0);
    const double h = std::ceil(points.height() * dpi / 72.0);
    // A missing sizeAllowed callback counts as refusal, as does a size below 1 or one that would
    // not fit in int.
    if (!(w >= 1 && h >= 1 && w < double(INT_MAX) && h < double(INT_MAX)) || !cb.sizeAllowed ||
        !cb.sizeAllowed(cb.context, int64_t(w), int64_t(h))) {
        char text[128];
        std::snprintf(text, sizeof text, "page size %.0f x %.0f pixels is outside the supported limits", w, h);
        setError(error, errorSize, text);
        return 1;
    }

    doc->setRenderBackend(Poppler::Document::SplashBackend);
    doc->setRenderHint(Poppler::Document::Antialiasing, true);
    doc->setRenderHint(Poppler::Document::TextAntialiasing, true);
    doc->setPaperColor(Qt::white);
    // RGB32 gives one 32-bit pixel per column, which the copy below relies on.
    const QImage image = page->renderToImage(dpi, dpi).convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) {
        setError(error, errorSize, "cannot render the page");
        return 1;
    }
    uint32_t* pixels = cb.allocate(cb.context, image.width(), image.height());
    if (!pixels) {
        setError(error, errorSize, "no memory for the rendered page");
        return 1;
    }
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        // The caller's buffer is packed at width pixels per row, and each pixel's alpha byte is
        // forced to opaque.
        uint32_t* dst = pixels + size_t(y) * size_t(image.width());
        for (int x = 0; x < image.width(); ++x)
            dst[x] = row[x] | 0xFF000000u;
    }
    return 0;
}

} // namespace

// C entry point of the library: returns 0 on success, or 1 with a message in error, and no
// exception passes through it.
extern "C" __attribute__((visibility("default"))) int
pixmere_pdf_render(int abiVersion, const uint8_t* data, size_t size, int page, double dpi,
                   const PixmerePdfCallbacks* callbacks, PixmerePdfDocument* document, char* error,
                   size_t errorSize)
{
    // The caller's ABI version must match the one this library was built with, since the struct
    // layouts depend on it.
    if (abiVersion != PIXMERE_PDF_ABI_VERSION) {
        setError(error, errorSize, "pixmere-pdf.so does not match this version of the plug-in");
        return 1;
    }
    if (!data || !callbacks || !document) {
        setError(error, errorSize, "invalid arguments");
        return 1;
    }
    *document = PixmerePdfDocument{};
    // document was reset before this, so fields an early failure does not reach stay zero.
    try {
        return render(data, size, page, dpi, *callbacks, *document, error, errorSize);
    } catch (const std::bad_alloc&) {
        setError(error, errorSize, "out of memory");
    } catch (const std::exception& e) {
        setError(error, errorSize, e.what());
    } catch (...) {
        setError(error, errorSize, "unexpected failure in the PDF renderer");
    }
    return 1;
}
