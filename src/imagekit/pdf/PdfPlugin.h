#pragma once
// The C interface of pixmere-pdf.so, the optional PDF renderer that PdfCodec
// loads at run time. Only plain C types cross it, so the renderer and the
// plug-in need not share a C++ runtime's ideas of strings or exceptions.
#include <stddef.h>
#include <stdint.h>

#define PIXMERE_PDF_ABI_VERSION 1
#define PIXMERE_PDF_RENDER_SYMBOL "pixmere_pdf_render"

#ifdef __cplusplus
extern "C" {
#endif

struct PixmerePdfCallbacks {
    void* context;
    // Asked before rendering with the page's size in pixels (rounded up);
    // zero refuses the page.
    int (*sizeAllowed)(void* context, int64_t width, int64_t height);
    // Asked after rendering for a buffer of width × height 0xAARRGGBB words,
    // rows top to bottom without padding; null fails the render. Without this
    // callback nothing is rendered: only the information and the page size
    // are reported.
    uint32_t* (*allocate)(void* context, int width, int height);
    // One call per document information entry: "Title", "Author", "Subject",
    // "Keywords", "Creator", "Producer", "CreationDate", "ModDate" (dates as
    // stored, "D:YYYYMMDDHHmmSS..."), UTF-8.
    void (*info)(void* context, const char* key, const char* value);
};

struct PixmerePdfDocument {
    int pageCount;
    int versionMajor;
    int versionMinor;
    double pageWidth;    // the requested page in points, as displayed (rotation applied)
    double pageHeight;
};

// Opens the document in data[0..size), reports its information and page
// count, and renders page `page` (0-based) at `dpi` on white, antialiased;
// page < 0 reports the document only. Returns 0 on success; otherwise a
// message in error[0..errorSize).
typedef int (*PixmerePdfRenderFn)(int abiVersion, const uint8_t* data, size_t size, int page, double dpi,
                                  const struct PixmerePdfCallbacks* callbacks, struct PixmerePdfDocument* document,
                                  char* error, size_t errorSize);

int pixmere_pdf_render(int abiVersion, const uint8_t* data, size_t size, int page, double dpi,
                       const struct PixmerePdfCallbacks* callbacks, struct PixmerePdfDocument* document,
                       char* error, size_t errorSize);

#ifdef __cplusplus
}
#endif
