/*
 * Renders PDF pages through a separately loaded shared library, opened with dlopen on first use
 * and cached in a single process-wide Renderer guarded by a mutex. load() serves both readHeader,
 * which passes no bitmap and gets only the metadata and page size, and readImage. It hands the
 * whole file, the page index and a clamped DPI to the library's render function, together with
 * callbacks that check the size, allocate the Bitmap's pixels and copy document-information
 * strings into IOParams. SetLibraryPath resets the cached attempt so the next use loads again, and
 * exceptions thrown by load become error Status values.
 */
#include "PdfCodec.h"

#include "../pdf/PdfPlugin.h"
#include "platform/ModulePath.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include <dlfcn.h>

namespace imagekit {
namespace {

constexpr const char* kLibraryName = "pixmere-pdf.so";

// tried keeps a failed load from being retried on every call until SetLibraryPath clears it.
struct Renderer {
    std::mutex mutex;
    std::string path;          // empty: beside this module
    bool tried = false;
    PixmerePdfRenderFn render = nullptr;
};

Renderer& renderer()
{
    // A function-local static, constructed on first use.
    static Renderer r;
    return r;
}

std::string libraryPath(const Renderer& r)
{
    return r.path.empty() ? platform::ModuleDirectory() + kLibraryName : r.path;
}

PixmerePdfRenderFn loadRenderer()
{
    Renderer& r = renderer();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.tried) {
        r.tried = true;
        // If either dlopen or dlsym fails, render stays null and the codec reports PDF support as
        // missing; dlerror is called to clear the pending error text.
        r.render = nullptr;
        // Never unloaded: Poppler and Qt keep process-wide state.
        if (void* handle = ::dlopen(libraryPath(r).c_str(), RTLD_NOW | RTLD_LOCAL))
            r.render = reinterpret_cast<PixmerePdfRenderFn>(::dlsym(handle, PIXMERE_PDF_RENDER_SYMBOL));
        else
            (void)::dlerror();
    }
    return r.render;
}

// Reaches the callbacks through the void* context pointer.
struct RenderJob {
    Bitmap* out = nullptr;
    IOParams* params = nullptr;
};

int onSizeAllowed(void*, int64_t width, int64_t height)
{
    return sizeAllowed(width, height) ? 1 : 0;
}

// Returns the first scan line so the renderer writes straight into the bitmap; null refuses the
// size or marks a failed allocation, and exceptions are caught so none escape into the library.
uint32_t* onAllocate(void* context, int width, int height)
{
    auto* job = static_cast<RenderJob*>(context);
    try {
        if (!sizeAllowed(width, height) || !job->out->allocate(width, height).ok())
            return nullptr;
        return job->out->scanLine(0);
    } catch (...) {
        return nullptr;
    }
}

// Keys other than the eight listed are ignored.
void onInfo(void* context, const char* key, const char* value)
{
    IOParams& p = *static_cast<RenderJob*>(context)->params;
    std::string* field = std::strcmp(key, "Title") == 0          ? &p.PDF_Title
                         : std::strcmp(key, "Author") == 0       ? &p.PDF_Author
                         : std::strcmp(key, "Subject") == 0      ? &p.PDF_Subject
                         : std::strcmp(key, "Keywords") == 0     ? &p.PDF_Keywords
                         : std::strcmp(key, "Creator") == 0      ? &p.PDF_Creator
                         : std::strcmp(key, "Producer") == 0     ? &p.PDF_Producer
                         : std::strcmp(key, "CreationDate") == 0 ? &p.PDF_CreationDate
                         : std::strcmp(key, "ModDate") == 0      ? &p.PDF_ModDate
                                                                 : nullptr;
    try {
        if (field)
            *field = value;
    } catch (...) {
    }
}

int wantedDpi(const IOParams& params)
{
    // E.g. 5 becomes 10 and 3000 becomes 2400.
    return std::clamp(params.PDFWantedDPI, PdfCodec::kMinDPI, PdfCodec::kMaxDPI);
}

Status load(Source& src, Bitmap* out, IOParams& params)
{
    PixmerePdfRenderFn render = loadRenderer();
    if (!render)
        return Status::Error("PDF: PDF support is not installed (" + PdfCodec::LibraryPath() + " is missing) (" +
                             src.name() + ")");
    if (params.ImageIndex < 0)
        return Status::Error("PDF: page " + std::to_string(params.ImageIndex) + " does not exist (" + src.name() + ")");
    ByteView all;
    Status st = src.readAll(all);
    if (!st)
        return st;

    const int dpi = wantedDpi(params);
    RenderJob job{out, &params};
    PixmerePdfCallbacks callbacks{};
    callbacks.context = &job;
    callbacks.sizeAllowed = onSizeAllowed;
    // Without a bitmap no allocate callback is passed.
    callbacks.allocate = out ? onAllocate : nullptr;
    callbacks.info = onInfo;
    PixmerePdfDocument doc{};
    char error[256] = {};
    const int rc = render(PIXMERE_PDF_ABI_VERSION, all.data, all.size, params.ImageIndex, dpi, &callbacks, &doc,
                          error, sizeof error);

    // These are filled even when rendering fails, so the page count may still be reported.
    params.FileType = FileType::PDF;
    params.ImageCount = doc.pageCount;
    if (doc.versionMajor > 0)
        params.PDF_FileVersion = std::to_string(doc.versionMajor) + "." + std::to_string(doc.versionMinor);
    if (rc != 0) {
        if (out)
            out->clear();
        return Status::Error(std::string("Poppler: ") + error + " (" + src.name() + ")");
    }
    params.DpiX = params.DpiY = dpi;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
    if (out) {
        params.OriginalWidth = out->width();
        params.OriginalHeight = out->height();
    } else {
        // The renderer rounds the page to whole pixels the same way.
        params.OriginalWidth = int(doc.pageWidth * dpi / 72.0 + 0.5);
        params.OriginalHeight = int(doc.pageHeight * dpi / 72.0 + 0.5);
    }
    return Status::Ok();
}

} // namespace

bool PdfCodec::sniff(ByteView head) const
{
    return head.startsWith("%PDF-", 5);
}

Status PdfCodec::readHeader(Source& src, IOParams& params)
{
    try {
        return load(src, nullptr, params);
    } catch (const std::exception& e) {
        return Status::Error(std::string("PDF: ") + e.what() + " (" + src.name() + ")");
    }
}

Status PdfCodec::readImage(Source& src, Bitmap& out, IOParams& params)
{
    try {
        return load(src, &out, params);
    } catch (const std::exception& e) {
        out.clear();
        return Status::Error(std::string("PDF: ") + e.what() + " (" + src.name() + ")");
    }
}

bool PdfCodec::available()
{
    return loadRenderer() != nullptr;
}

// Clears the cached function as well, so available() and load() try the new path on their next
// call.
void PdfCodec::SetLibraryPath(const std::string& path)
{
    Renderer& r = renderer();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.path = path;
    r.tried = false;
    r.render = nullptr;
}

std::string PdfCodec::LibraryPath()
{
    Renderer& r = renderer();
    std::lock_guard<std::mutex> lock(r.mutex);
    return libraryPath(r);
}

} // namespace imagekit
