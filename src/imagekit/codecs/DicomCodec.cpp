/*
 * Reads DICOM files through DCMTK: the whole Source is parsed from memory into a DcmFileFormat,
 * every element of the meta information and data set is listed into params.DICOM_Tags, and the
 * pixel layout is checked to count the frames the pixel data really holds. readHeader stops after
 * reporting that information; readImage goes on to render the frame chosen by params.ImageIndex
 * with DicomImage into an opaque 8-bit grey or RGB Bitmap. Both go through guarded, which turns
 * exceptions into errors and clears the bitmap on failure. The DCMTK decoders are registered on
 * the first load.
 */
#include "DicomCodec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmimage/diregist.h>   // colour images in DicomImage
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/oflog.h>

namespace imagekit {
namespace {

// Byte limit for a listed value before it is cut and marked with "...".
constexpr size_t kMaxValueChars = 256;
// Values with more parts than this are listed by their first parts only.
constexpr unsigned long kMaxListedValues = 64;
// Deeper sequence nesting is not listed.
constexpr int kMaxDepth = 32;

// The decoders and the logger are process-wide in DCMTK: set up on first use,
// and the decoders deregistered again before DCMTK's own statics go away.
struct DcmtkSetup {
    // Registers the JPEG, JPEG-LS and RLE decoders so DicomImage can render compressed pixel data.
    DcmtkSetup()
    {
        // DCMTK's log goes to stderr by default; errors reach us as conditions.
        OFLog::configure(OFLogger::OFF_LOG_LEVEL);
        DJDecoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
    }
    ~DcmtkSetup()
    {
        // Deregistration runs in the reverse order of registration.
        DcmRLEDecoderRegistration::cleanup();
        DJLSDecoderRegistration::cleanup();
        DJDecoderRegistration::cleanup();
    }
    DcmtkSetup(const DcmtkSetup&) = delete;
    DcmtkSetup& operator=(const DcmtkSetup&) = delete;
};

void initDcmtk()
{
    // A function-local static: built once on the first call, even with concurrent callers, and
    // destroyed at program exit.
    static DcmtkSetup setup;
}

Status fail(const std::string& what, const Source& src)
{
    return Status::Error("DCMTK: " + what + " (" + src.name() + ")");
}

// Valid UTF-8 is kept; anything else is taken as Latin-1. Control characters
// become blanks so a value stays on one line.
std::string displayText(const std::string& in)
{
    // A first pass decides, for the whole value, whether it passes as UTF-8; only lead bytes and
    // continuation bytes are checked.
    bool valid = true;
    for (size_t i = 0; i < in.size() && valid;) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        // Lead byte classes: 110xxxxx starts 2 bytes, 1110xxxx 3, 11110xxx 4; a stray continuation
        // byte or 0xF8 and above gives 0.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > in.size()) {
            valid = false;
            break;
        }
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(in[i + k]) & 0xC0) != 0x80)
                valid = false;
        i += n;
    }
    std::string out;
    out.reserve(in.size());
    for (char ch : in) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Control bytes are all below 0x80, so blanking them keeps valid UTF-8 valid.
        if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else if (c < 0x80 || valid) {
            out += ch;
        } else {
            // In a value that is not UTF-8 each high byte becomes its Latin-1 character, e.g. 0xE9
            // becomes C3 A9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Cuts at a character boundary and marks the cut.
std::string shorten(std::string s)
{
    if (s.size() <= kMaxValueChars)
        return s;
    // Backs up over continuation bytes so the cut falls on the start of a character, which is
    // dropped with everything after it; a 300-byte value ends at most 256 bytes long plus "...".
    size_t cut = kMaxValueChars;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        --cut;
    s.resize(cut);
    return s + "...";
}

// Value representations whose content is listed only as a byte count.
bool isBinaryVR(DcmEVR vr)
{
    switch (vr) {
    case EVR_OB: case EVR_OW: case EVR_OF: case EVR_OD: case EVR_OL: case EVR_OV:
    case EVR_UN: case EVR_ox: case EVR_px: case EVR_lt: case EVR_pixelSQ:
    case EVR_PixelData: case EVR_OverlayData: case EVR_UNKNOWN: case EVR_UNKNOWN2B:
        return true;
    default:
        return false;
    }
}

std::string byteCount(unsigned long long n)
{
    return "(" + std::to_string(n) + " bytes)";
}

// Encapsulated pixel data: the bytes of its fragments; native: its length.
std::string pixelDataSummary(DcmElement& e)
{
    // The original representation tells whether the stored pixel data is compressed; only then are
    // the fragments summed.
    if (auto* pix = dynamic_cast<DcmPixelData*>(&e)) {
        E_TransferSyntax repType = EXS_Unknown;
        const DcmRepresentationParameter* repParam = nullptr;
        pix->getOriginalRepresentationKey(repType, repParam);
        DcmPixelSequence* seq = nullptr;
        if (DcmXfer(repType).isEncapsulated() &&
            pix->getEncapsulatedRepresentation(repType, repParam, seq).good() && seq) {
            unsigned long long total = 0;
            // Sums every item of the sequence, the first one included, which readLayout treats as
            // the offset table.
            for (unsigned long i = 0; i < seq->card(); ++i) {
                DcmPixelItem* item = nullptr;
                if (seq->getItem(item, i).good() && item)
                    total += item->getLength();
            }
            return byteCount(total);
        }
    }
    return byteCount(e.getLength());
}

std::string valueText(DcmElement& e)
{
    const DcmEVR vr = e.getTag().getEVR();
    // Pixel data is caught by tag before the VR test, so encapsulated data is summed by fragments.
    if (e.getTag() == DCM_PixelData)
        return pixelDataSummary(e);
    if (isBinaryVR(vr))
        return byteCount(e.getLength());
    OFString text;
    const unsigned long vm = e.getVM();
    // Up to 64 values are fetched at once, joined by backslashes; longer lists are built part by
    // part only until they pass kMaxValueChars, and shorten then cuts them.
    if (vm <= kMaxListedValues) {
        // A value that cannot be read as text is listed as empty.
        if (e.getOFStringArray(text).bad())
            return {};
    } else {
        for (unsigned long i = 0; i < vm && text.length() <= kMaxValueChars; ++i) {
            OFString part;
            if (e.getOFString(part, i).bad())
                break;
            if (i)
                text += '\\';
            text += part;
        }
    }
    return shorten(displayText(std::string(text.c_str(), text.length())));
}

std::string tagText(const DcmTagKey& key)
{
    char buf[16];
    // Example: group 8, element 5 gives (0008,0005), 11 characters, well within the buffer.
    std::snprintf(buf, sizeof buf, "(%04X,%04X)", unsigned(key.getGroup()), unsigned(key.getElement()));
    return buf;
}

// Lists the elements of one item in order, each sequence followed straight away by the elements of
// its items one level deeper, so depth gives the nesting; the items themselves get no entry.
void listItem(DcmItem& item, int depth, std::vector<DicomTag>& out)
{
    for (unsigned long i = 0; i < item.card(); ++i) {
        DcmElement* e = item.getElement(i);
        if (!e)
            continue;
        DcmTag tag = e->getTag();
        DicomTag t;
        t.tag = tagText(tag);
        t.vr = DcmVR(tag.getEVR()).getValidVRName();
        t.depth = depth;
        const char* name = tag.getTagName();
        // Unknown tags get an empty description instead of the dictionary's error name.
        std::string description = name && std::string(name) != DcmTag_ERROR_TagName ? name : "";
        static const std::string kRetired = "RETIRED_";
        // A dictionary name starting with RETIRED_ is flagged as retired and listed without the
        // prefix.
        if (description.compare(0, kRetired.size(), kRetired) == 0) {
            t.retired = true;
            description.erase(0, kRetired.size());
        }
        t.description = description;
        auto* seq = e->ident() == EVR_SQ ? static_cast<DcmSequenceOfItems*>(e) : nullptr;
        t.value = seq ? "(" + std::to_string(seq->card()) + " items)" : valueText(*e);
        out.push_back(std::move(t));
        // At depth 32 a sequence still gets its item count, but its contents are not listed.
        if (seq && depth < kMaxDepth)
            for (unsigned long k = 0; k < seq->card(); ++k)
                if (DcmItem* nested = seq->getItem(k))
                    listItem(*nested, depth + 1, out);
    }
}

// Texts in a legacy character set are listed in UTF-8; the character set
// element keeps its stored value.
void listTags(DcmFileFormat& file, std::vector<DicomTag>& out)
{
    DcmDataset* data = file.getDataset();
    OFString charset;
    // ISO_IR 192 is UTF-8 and ISO_IR 6 the default repertoire, so only other character sets are
    // converted; the result is ignored, so texts left unconverted still pass through displayText.
    if (data->findAndGetOFStringArray(DCM_SpecificCharacterSet, charset).good() && !charset.empty() &&
        charset != "ISO_IR 192" && charset != "ISO_IR 6")
        (void)data->convertToUTF8();
    out.clear();
    // The meta information comes first, also at depth 0; the search for the character set starts
    // after it.
    listItem(*file.getMetaInfo(), 0, out);
    const size_t firstDataElement = out.size();
    listItem(*data, 0, out);
    // Conversion rewrites the character set element, so its top-level entry gets back the value
    // read before converting.
    if (!charset.empty())
        for (size_t i = firstDataElement; i < out.size(); ++i)
            if (out[i].depth == 0 && out[i].tag == "(0008,0005)") {
                out[i].value = shorten(displayText(std::string(charset.c_str(), charset.length())));
                break;
            }
}

// Pixel layout read by readLayout; framesPresent never exceeds frames.
struct ImageLayout {
    Uint16 rows = 0;
    Uint16 columns = 0;
    Uint16 samples = 1;
    Uint16 bitsAllocated = 0;
    Uint16 bitsStored = 0;
    long frames = 1;            // what the header claims
    long framesPresent = 0;     // what the pixel data can hold
    bool encapsulated = false;
};

Status readLayout(DcmFileFormat& file, const Source& src, ImageLayout& l)
{
    DcmDataset* data = file.getDataset();
    DcmElement* pixels = nullptr;
    if (data->findAndGetElement(DCM_PixelData, pixels).bad() || !pixels)
        return fail("the file holds no image (no pixel data)", src);
    if (data->findAndGetUint16(DCM_Rows, l.rows).bad() || data->findAndGetUint16(DCM_Columns, l.columns).bad())
        return fail("Rows or Columns missing", src);
    (void)data->findAndGetUint16(DCM_SamplesPerPixel, l.samples);
    (void)data->findAndGetUint16(DCM_BitsAllocated, l.bitsAllocated);
    // SamplesPerPixel defaults to 1 and BitsStored to BitsAllocated; a missing BitsAllocated stays
    // 0 and fails below.
    if (data->findAndGetUint16(DCM_BitsStored, l.bitsStored).bad())
        l.bitsStored = l.bitsAllocated;
    Sint32 frames = 1;
    // A missing, zero, negative or 1 NumberOfFrames means one frame.
    if (data->findAndGetSint32(DCM_NumberOfFrames, frames).good() && frames > 1)
        l.frames = frames;
    // This check also keeps frameBits below from being 0.
    if (l.rows == 0 || l.columns == 0 || l.samples == 0 || l.bitsAllocated == 0)
        return fail("invalid image description (Rows, Columns, SamplesPerPixel or BitsAllocated is 0)", src);

    l.encapsulated = DcmXfer(data->getOriginalXfer()).isEncapsulated();
    if (l.encapsulated) {
        // Each frame takes at least one fragment after the offset table.
        long fragments = 0;
        if (auto* pix = dynamic_cast<DcmPixelData*>(pixels)) {
            E_TransferSyntax repType = EXS_Unknown;
            const DcmRepresentationParameter* repParam = nullptr;
            pix->getOriginalRepresentationKey(repType, repParam);
            DcmPixelSequence* seq = nullptr;
            // Example: a claimed 3 frames with 3 items in the sequence leave 2 fragments, so 2
            // frames count as present.
            if (pix->getEncapsulatedRepresentation(repType, repParam, seq).good() && seq && seq->card() > 0)
                fragments = long(seq->card()) - 1;
        }
        l.framesPresent = std::min(l.frames, fragments);
    } else {
        // Native 4:2:2 YCbCr stores two samples per pixel, not three.
        OFString photometric;
        (void)data->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
        const bool subsampled = photometric == "YBR_FULL_422" || photometric == "YBR_PARTIAL_422";
        // Example: 512 x 512, 1 sample, 16 bits allocated is 4194304 bits per frame; 1048576 bytes
        // of pixel data hold 2 frames, capped by the claimed count.
        const unsigned long long frameBits =
            1ull * l.rows * l.columns * (subsampled ? 2u : l.samples) * l.bitsAllocated;
        l.framesPresent = long(std::min<unsigned long long>(l.frames, pixels->getLength() * 8ull / frameBits));
    }
    return Status::Ok();
}

Status parse(Source& src, DcmFileFormat& file)
{
    ByteView all;
    Status st = src.readAll(all);
    if (!st)
        return st;
    // Parses from the in-memory content; setEos says no further data will come, and EXS_Unknown
    // lets DCMTK detect the transfer syntax.
    DcmInputBufferStream in;
    in.setBuffer(all.data, offile_off_t(all.size));
    in.setEos();
    file.transferInit();
    OFCondition cond = file.read(in, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
    file.transferEnd();
    in.releaseBuffer();
    if (cond.bad())
        return fail(std::string("cannot read the data set: ") + cond.text(), src);
    return Status::Ok();
}

void fillInfo(const ImageLayout& l, IOParams& params)
{
    params.FileType = FileType::DICOM;
    // The frame count is clamped to int; BitsPerSample is the stored bit depth, not the allocated
    // one.
    params.ImageCount = int(std::min<long>(l.framesPresent, 0x7FFFFFFF));
    params.OriginalWidth = l.columns;
    params.OriginalHeight = l.rows;
    params.BitsPerSample = l.bitsStored;
    params.SamplesPerPixel = l.samples;
}

Status load(Source& src, Bitmap* out, IOParams& params)
{
    initDcmtk();
    DcmFileFormat file;
    Status st = parse(src, file);
    if (!st)
        return st;
    // Tags are listed before the layout checks, so they are filled in even when the file holds no
    // usable image.
    listTags(file, params.DICOM_Tags);
    ImageLayout layout;
    st = readLayout(file, src, layout);
    if (!st)
        return st;
    fillInfo(layout, params);
    // The size limit applies only when pixels are wanted; a header read still reports a large
    // image.
    if (out && !sizeAllowed(layout.columns, layout.rows))
        return fail(sizeRefusal(layout.columns, layout.rows),
                    src);
    // Also fails a header read, so a file with less than one frame of pixel data is refused on
    // both paths.
    if (layout.framesPresent <= 0)
        return fail("the pixel data is shorter than one frame of " + std::to_string(layout.columns) + " x " +
                        std::to_string(layout.rows),
                    src);
    if (!out)
        return Status::Ok();

    const long frame = params.ImageIndex;
    if (frame < 0 || frame >= layout.framesPresent)
        return fail("frame " + std::to_string(frame) + " does not exist; the file has " +
                        std::to_string(layout.framesPresent),
                    src);

    // Only the requested frame is decoded, whatever the file's frame count.
    DicomImage image(&file, file.getDataset()->getOriginalXfer(), CIF_UsePartialAccessToPixelData,
                     static_cast<unsigned long>(frame), 1);
    if (image.getStatus() != EIS_Normal)
        return fail(std::string("cannot render the image: ") + DicomImage::getString(image.getStatus()), src);
    const bool mono = image.isMonochrome() != 0;
    // Monochrome data is mapped to 8 bits through the first window stored in the file when it can
    // be set, otherwise through the range of the frame's values.
    if (mono && !(image.getWindowCount() > 0 && image.setWindow(0)))
        image.setMinMaxWindow();

    const unsigned long width = image.getWidth();
    const unsigned long height = image.getHeight();
    if (!sizeAllowed(int64_t(width), int64_t(height)))
        return fail("image size is outside the supported limits", src);
    // 8 bits per sample for frame 0 of the loaded frames, which is the requested one; colour comes
    // back interleaved, 3 bytes per pixel.
    const auto* data = static_cast<const uint8_t*>(image.getOutputData(8, 0, 0));
    const unsigned long channels = mono ? 1 : 3;
    // The buffer must hold a full frame before any byte is copied.
    if (!data || image.getOutputDataSize(8) < width * height * channels)
        return fail(std::string("cannot render the frame: ") + DicomImage::getString(image.getStatus()), src);

    // Allocated without alpha; every pixel written below is opaque.
    st = out->allocate(int(width), int(height));
    if (!st)
        return st;
    for (unsigned long y = 0; y < height; ++y) {
        uint32_t* row = out->scanLine(int(y));
        const uint8_t* s = data + y * width * channels;
        if (mono) {
            for (unsigned long x = 0; x < width; ++x)
                row[x] = argb(255, s[x], s[x], s[x]);
        } else {
            for (unsigned long x = 0; x < width; ++x, s += 3)
                row[x] = argb(255, s[0], s[1], s[2]);
        }
    }
    return Status::Ok();
}

Status guarded(Source& src, Bitmap* out, IOParams& params)
{
    try {
        Status st = load(src, out, params);
        if (!st && out)
            out->clear();
        return st;
    } catch (const std::bad_alloc&) {
        if (out)
            out->clear();
        return fail("out of memory", src);
    } catch (const std::exception& e) {
        if (out)
            out->clear();
        return fail(e.what(), src);
    }
}

} // namespace

bool DicomCodec::sniff(ByteView head) const
{
    // Recognises the 'DICM' marker after the 128-byte preamble; a file without that preamble is
    // not matched.
    return head.size >= 132 && std::memcmp(head.data + 128, "DICM", 4) == 0;
}

Status DicomCodec::readHeader(Source& src, IOParams& params)
{
    return guarded(src, nullptr, params);
}

Status DicomCodec::readImage(Source& src, Bitmap& out, IOParams& params)
{
    return guarded(src, &out, params);
}

} // namespace imagekit
