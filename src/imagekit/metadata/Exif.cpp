/*
 * Reads EXIF, IPTC and XMP blocks through exiv2 and turns them into flat MetadataField lists or
 * into the few EXIF values kept in IOParams. The parsers and readers call InitMetadataLibrary
 * first, directly or through decodeExif, which mutes exiv2's log and gives the XMP toolkit a
 * recursive mutex through xmpLock; ParseXmp holds that same mutex for its whole decode. The EXIF
 * paths share decodeExif, which checks the TIFF header before exiv2 sees the bytes. They then
 * either list every datum through fieldOf or pick named tags through find, textField, number,
 * integer and coordinate. Library exceptions are caught in each public function and become Status
 * errors, and the field lists and thumbnail buffer are cleared when that happens.
 */
#include "Exif.h"

#include "imagekit/Text.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include <iconv.h>

// exiv2 0.27 still declares std::auto_ptr members.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace imagekit {
namespace {

// Guards the XMP toolkit, which exiv2 does not make thread-safe: namespace
// registration calls back into it through xmpLock while decode holds it.
std::recursive_mutex& xmpMutex()
{
    // Function-local static, built on first use and kept for the process, because its address is
    // handed to exiv2 as the lock's data.
    static std::recursive_mutex m;
    return m;
}

// Lock callback given to XmpParser::initialize: data is the mutex from xmpMutex, and lock says
// whether to take or release it. The mutex has to be recursive because ParseXmp already holds it
// when exiv2 calls back here.
void xmpLock(void* data, bool lock)
{
    auto* m = static_cast<std::recursive_mutex*>(data);
    if (lock)
        m->lock();
    else
        m->unlock();
}

bool isTiffHeader(ByteView b)
{
    // A TIFF header is the byte order ("II" little, "MM" big) followed by 42 in that order; 8
    // bytes are required because the offset of the first IFD follows.
    static const uint8_t ii[] = {'I', 'I', 42, 0};
    static const uint8_t mm[] = {'M', 'M', 0, 42};
    return b.size >= 8 && (b.startsWith(ii, 4) || b.startsWith(mm, 4));
}

// ---------------------------------------------------------------- text

void appendUtf8(std::string& out, uint32_t cp)
{
    // Encodes one code point in 1 to 4 bytes, chosen by its range: 0xE9 becomes 0xC3 (0xC0 | 0xE9
    // >> 6) then 0xA9 (0x80 | low six bits). In this file the only caller passes at most 0x10FFFF.
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// 8-bit metadata text is UTF-8 in what current software writes; anything
// else is taken as Latin-1, so the result is always valid UTF-8.
std::string toUtf8(const std::string& s)
{
    return Utf8OrLatin1(s);
}

std::string trimEnd(std::string s)
{
    // Strips trailing NULs and spaces, so "Canon\0\0 " becomes "Canon"; an all-padding value
    // becomes empty, which setText then ignores.
    while (!s.empty() && (s.back() == '\0' || s.back() == ' '))
        s.pop_back();
    return s;
}

std::string utf16ToUtf8(ByteView b, bool bigEndian)
{
    std::string out;
    // Two bytes per unit in the given order; an odd trailing byte is ignored.
    const size_t units = b.size / 2;
    auto unit = [&](size_t i) -> uint32_t {
        const uint8_t* p = b.data + i * 2;
        return bigEndian ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0];
    };
    for (size_t i = 0; i < units; ++i) {
        uint32_t cp = unit(i);
        // A high surrogate followed by a low one combines into one code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
    }
    return out;
}

struct IconvClose {
    void operator()(void* cd) const noexcept { iconv_close(static_cast<iconv_t>(cd)); }
};

// Japanese writers put Shift-JIS under the "JIS" code; text that is not
// valid Shift-JIS gives an empty string rather than mojibake.
std::string fromShiftJis(const std::string& s)
{
    iconv_t cd = iconv_open("UTF-8", "SHIFT_JIS");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    const std::unique_ptr<void, IconvClose> owner(cd);
    // Three output bytes per input byte plus slack; if that still runs out, iconv fails and the
    // empty result is returned like any other failure.
    std::string out(s.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(s.data());
    size_t inLeft = s.size();
    char* o = &out[0];
    size_t outLeft = out.size();
    // Input cut off in the middle of a character leaves inLeft nonzero and is refused as well.
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == size_t(-1) || inLeft != 0)
        return {};
    out.resize(out.size() - outLeft);
    return IsValidUtf8(out) ? out : std::string();
}

// ---------------------------------------------------------------- values

std::string safeTypeName(const char* name)
{
    return name ? std::string(name) : std::string();
}

// print() runs exiv2's interpretation code, which can throw on odd values;
// the raw text stands in then.
template <class Datum, class Container>
std::string printed(const Datum& d, const Container* all, const std::string& raw)
{
    try {
        return d.print(all);
    } catch (...) {
        return raw;
    }
}

template <class Datum>
std::string rawText(const Datum& d)
{
    try {
        return d.toString();
    } catch (...) {
        return {};
    }
}

const Exiv2::Exifdatum* find(const Exiv2::ExifData& data, const char* key)
{
    auto it = data.findKey(Exiv2::ExifKey(key));
    // A tag that is present but holds no components counts as absent, so callers can read
    // component 0 without checking the count.
    if (it == data.end() || it->count() < 1)
        return nullptr;
    return &*it;
}

std::string textField(const Exiv2::ExifData& data, const char* key)
{
    const Exiv2::Exifdatum* d = find(data, key);
    return d ? toUtf8(trimEnd(rawText(*d))) : std::string();
}

// A rational (or an integer where a writer used one) as a double. Unsigned
// rationals come back from exiv2 in signed pairs and are widened again here.
bool numberAt(const Exiv2::Exifdatum& d, long n, double& out)
{
    // n is the component index; out is written only when true is returned.
    if (n >= d.count())
        return false;
    switch (d.typeId()) {
    case Exiv2::unsignedRational: {
        const Exiv2::Rational r = d.toRational(n);
        // The signed pair is cast back to unsigned, so a stored numerator above INT32_MAX that
        // arrives negative gets its value again.
        const uint32_t num = uint32_t(r.first), den = uint32_t(r.second);
        if (den == 0)
            return false;
        out = double(num) / double(den);
        return true;
    }
    case Exiv2::signedRational: {
        const Exiv2::Rational r = d.toRational(n);
        if (r.second == 0)
            return false;
        out = double(r.first) / double(r.second);
        return true;
    }
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
        // Only these integer types give their value; signedByte, floats and strings fall to the
        // default and fail.
        out = double(d.toLong(n));
        return true;
    default:
        return false;
    }
}

bool number(const Exiv2::ExifData& data, const char* key, double& out)
{
    const Exiv2::Exifdatum* d = find(data, key);
    // Missing, non-numeric and non-finite values all count as absent.
    return d && numberAt(*d, 0, out) && std::isfinite(out);
}

bool integer(const Exiv2::ExifData& data, const char* key, long& out)
{
    const Exiv2::Exifdatum* d = find(data, key);
    if (!d)
        return false;
    // Only integer types and only the first component are read; a rational ISO or Flash value is
    // treated as absent.
    switch (d->typeId()) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
        out = d->toLong(0);
        return true;
    default:
        return false;
    }
}

std::vector<uint8_t> bytesOf(const Exiv2::Exifdatum& d, Exiv2::ByteOrder order)
{
    const long size = d.size();
    if (size <= 0)
        return {};
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    // copy writes the value in the block's byte order; its count is clamped to the range 0 to size
    // before trimming, so a short copy gives a shorter buffer.
    const long n = d.copy(buf.data(), order);
    buf.resize(size_t(std::max(0L, std::min(n, size))));
    return buf;
}

// Degrees, minutes and seconds with their reference letter; the seconds (or
// minutes) may be missing. An unused 0/0 part counts as zero.
bool coordinate(const Exiv2::ExifData& data, const char* key, const char* refKey, char negative, double limit,
                double& out)
{
    const Exiv2::Exifdatum* d = find(data, key);
    // Only rational types are read, one fraction each for degrees, minutes and seconds.
    if (!d || (d->typeId() != Exiv2::unsignedRational && d->typeId() != Exiv2::signedRational))
        return false;
    double sum = 0, scale = 1;
    // scale runs 1, 60, 3600: 48/1, 51/1, 3000/100 sum to 48 + 51/60 + 30/3600 = 48.858333;
    // components past the third are ignored.
    for (long i = 0; i < std::min(3L, d->count()); ++i, scale *= 60) {
        const Exiv2::Rational r = d->toRational(i);
        double part = 0;
        if (r.second != 0) {
            if (!numberAt(*d, i, part))
                return false;
        } else if (r.first != 0) {
            return false;
        }
        sum += part / scale;
    }
    // limit is 90 for latitude and 180 for longitude; a negative sum from signed rationals is
    // refused because the sign comes only from the reference letter.
    if (!std::isfinite(sum) || sum < 0 || sum > limit)
        return false;
    const std::string ref = textField(data, refKey);
    // negative + ('a' - 'A') is the lower-case letter, so "S", "s" and "South" all negate; a
    // missing reference leaves the value positive.
    out = !ref.empty() && (ref[0] == negative || ref[0] == negative + ('a' - 'A')) ? -sum : sum;
    return true;
}

// Only what the block holds is set: a codec may have filled fields from the
// container already (ResetInfo cleared the rest before the load).
void setText(std::string& field, std::string value)
{
    if (!value.empty())
        field = std::move(value);
}

void fillExifInfo(const Exiv2::ExifData& data, Exiv2::ByteOrder order, IOParams& p)
{
    // An empty block touches nothing, not even EXIF_HasEXIFData.
    if (data.empty())
        return;
    p.EXIF_HasEXIFData = true;
    setText(p.EXIF_Make, textField(data, "Exif.Image.Make"));
    setText(p.EXIF_Model, textField(data, "Exif.Image.Model"));
    setText(p.EXIF_Software, textField(data, "Exif.Image.Software"));
    setText(p.EXIF_Artist, textField(data, "Exif.Image.Artist"));
    setText(p.EXIF_Copyright, textField(data, "Exif.Image.Copyright"));
    setText(p.EXIF_ImageDescription, textField(data, "Exif.Image.ImageDescription"));
    setText(p.EXIF_DateTime, textField(data, "Exif.Image.DateTime"));
    setText(p.EXIF_DateTimeOriginal, textField(data, "Exif.Photo.DateTimeOriginal"));
    setText(p.EXIF_DateTimeDigitized, textField(data, "Exif.Photo.DateTimeDigitized"));
    setText(p.EXIF_InteropIndex, textField(data, "Exif.Iop.InteroperabilityIndex"));

    if (const Exiv2::Exifdatum* d = find(data, "Exif.Photo.UserComment")) {
        // Copied in the block's byte order, which DecodeUserComment uses as its last fallback for
        // UNICODE text.
        const std::vector<uint8_t> raw = bytesOf(*d, order);
        const ByteView view{raw.data(), raw.size()};
        setText(p.EXIF_UserComment, DecodeUserComment(view, order == Exiv2::bigEndian));
        // The code is the first 8 bytes up to the first NUL, giving "ASCII" for "ASCII\0\0\0".
        if (raw.size() >= 8)
            setText(p.EXIF_UserCommentCode,
                    toUtf8(trimEnd(std::string(reinterpret_cast<const char*>(raw.data()),
                                               strnlen(reinterpret_cast<const char*>(raw.data()), 8)))));
    }
    if (const Exiv2::Exifdatum* d = find(data, "Exif.Photo.ExifVersion")) {
        const std::vector<uint8_t> raw = bytesOf(*d, order);
        // ExifVersion is taken from its stored bytes, trimmed, rather than from exiv2's printed
        // value.
        setText(p.EXIF_ExifVersion, toUtf8(trimEnd(std::string(raw.begin(), raw.end()))));
    }

    double v = 0;
    long n = 0;
    // Negative values are refused for quantities that cannot be negative; fields not set here keep
    // what the codec put there.
    if (number(data, "Exif.Photo.ExposureTime", v) && v >= 0)
        p.EXIF_ExposureTime = v;
    if (number(data, "Exif.Photo.FNumber", v) && v >= 0)
        p.EXIF_FNumber = v;
    if (integer(data, "Exif.Photo.ISOSpeedRatings", n) && n >= 0)
        p.EXIF_ISOSpeedRatings = int(std::min(n, long(INT32_MAX)));
    if (number(data, "Exif.Photo.FocalLength", v) && v >= 0)
        p.EXIF_FocalLength = v;
    // Flash is a 16-bit field of flags, so anything outside 0 to 0xFFFF is ignored.
    if (integer(data, "Exif.Photo.Flash", n) && n >= 0 && n <= 0xFFFF)
        p.EXIF_Flash = int(n);
    if (number(data, "Exif.Image.XResolution", v) && v >= 0)
        p.EXIF_XResolution = v;
    if (number(data, "Exif.Image.YResolution", v) && v >= 0)
        p.EXIF_YResolution = v;
    // 1 is no unit, 2 inch, 3 centimetre; other values are ignored.
    if (integer(data, "Exif.Image.ResolutionUnit", n) && n >= 1 && n <= 3)
        p.EXIF_ResolutionUnit = int(n);
    // Only a codec orientation of 0 is replaced, and only by one of the eight valid EXIF
    // orientations.
    if (p.EXIF_Orientation == 0 && integer(data, "Exif.Image.Orientation", n) && n >= 1 && n <= 8)
        p.EXIF_Orientation = int(n);

    double lat = 0, lon = 0;
    // The position is set only when both latitude and longitude parse, so a half position is never
    // reported.
    if (coordinate(data, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", 'S', 90, lat) &&
        coordinate(data, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", 'W', 180, lon)) {
        p.EXIF_HasGPS = true;
        p.EXIF_GPSLatitude = lat;
        p.EXIF_GPSLongitude = lon;
    }
    if (number(data, "Exif.GPSInfo.GPSAltitude", v) && v >= 0) {
        p.EXIF_HasGPSAltitude = true;
        // An altitude reference of 1 means below sea level and negates the value.
        p.EXIF_GPSAltitude = integer(data, "Exif.GPSInfo.GPSAltitudeRef", n) && n == 1 ? -v : v;
    }

    try {
        // Copying the thumbnail is how its presence is tested.
        if (Exiv2::ExifThumbC(data).copy().size_ > 0)
            p.EXIF_HasThumbnail = true;
    } catch (...) {
        // A thumbnail that cannot be read counts as none.
    }
}

Status decodeExif(ByteView tiff, Exiv2::ExifData& data, Exiv2::ByteOrder& order)
{
    InitMetadataLibrary();
    // Blocks above UINT32_MAX bytes are refused because exiv2's decode takes a 32-bit length.
    if (!isTiffHeader(tiff) || tiff.size > UINT32_MAX)
        return Status::Error("exiv2: the EXIF block is not a TIFF structure");
    order = Exiv2::ExifParser::decode(data, tiff.data, uint32_t(tiff.size));
    // When exiv2 reports no byte order, the header's first byte still gives it ('M' big, otherwise
    // little), and the block counts as read.
    if (order == Exiv2::invalidByteOrder)
        order = tiff.data[0] == 'M' ? Exiv2::bigEndian : Exiv2::littleEndian;
    return Status::Ok();
}

Status libraryError(const char* what, const char* message)
{
    // Messages take the form "exiv2: EXIF: <library text>".
    return Status::Error(std::string("exiv2: ") + what + ": " + message);
}

// The fields every kind of metadata record has; `all` lets EXIF values be
// printed with the help of the other tags.
template <class Datum>
MetadataField fieldOf(const Datum& d, std::string group, const Exiv2::ExifData* all)
{
    MetadataField f;
    f.key = d.key();
    f.group = std::move(group);
    f.tagName = d.tagName();
    f.label = d.tagLabel();
    f.tag = d.tag();
    f.typeName = safeTypeName(d.typeName());
    // raw is read first so it can stand in for value when print throws.
    f.raw = rawText(d);
    f.value = toUtf8(printed(d, all, f.raw));
    return f;
}

// Runs a parse of one kind of block (`what`: EXIF, IPTC, XMP); whatever the
// library throws becomes an error and leaves `out` empty.
template <class Parse>
Status guardedParse(const char* what, std::vector<MetadataField>& out, Parse&& parse)
{
    try {
        return parse();
    } catch (const std::bad_alloc&) {
        // out is cleared in each handler because parse may have pushed some fields before it
        // threw.
        out.clear();
        return Status::Error(std::string("exiv2: out of memory reading ") + what);
    } catch (const std::exception& e) {
        out.clear();
        return libraryError(what, e.what());
    } catch (...) {
        out.clear();
        return Status::Error(std::string("exiv2: ") + what + " could not be read");
    }
}

} // namespace

void InitMetadataLibrary()
{
    static std::once_flag once;
    // call_once makes concurrent first calls wait for a single setup; a throw from initialize is
    // caught inside the lambda, so the flag still counts as done.
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        try {
            Exiv2::XmpParser::initialize(xmpLock, &xmpMutex());
        } catch (...) {
            // XMP then fails on its own at decode time; EXIF and IPTC still work.
        }
    });
}

std::string DecodeUserComment(ByteView raw, bool bigEndianBlock)
{
    // Fewer than 8 bytes cannot even hold the character code.
    if (raw.size < 8)
        return {};
    const ByteView text = raw.sub(8, raw.size - 8);
    if (raw.startsWith("UNICODE\0", 8)) {
        ByteView t = text;
        bool big = bigEndianBlock;
        // A byte-order mark decides and is then dropped: FE FF is big-endian, FF FE little-endian.
        if (t.startsWith("\xFE\xFF", 2) || t.startsWith("\xFF\xFE", 2)) {
            big = t.data[0] == 0xFE;
            t = t.sub(2, t.size);
        } else {
            // Some writers ignore the block's byte order. Latin text shows the
            // real one: most characters have a zero high byte, all on one side.
            size_t evenZeros = 0, oddZeros = 0;
            const size_t units = t.size / 2;
            // evenZeros counts units whose first byte alone is zero, oddZeros the reverse: "Hi" as
            // 00 48 00 69 gives evenZeros 2 and oddZeros 0, and 2 * 2 > 2 picks big-endian.
            for (size_t i = 0; i + 1 < t.size; i += 2) {
                evenZeros += t.data[i] == 0 && t.data[i + 1] != 0;
                oddZeros += t.data[i + 1] == 0 && t.data[i] != 0;
            }
            // A side wins only with no such zeros on the other side and in over half the units;
            // otherwise the block's order stands.
            if (oddZeros == 0 && evenZeros * 2 > units)
                big = true;
            else if (evenZeros == 0 && oddZeros * 2 > units)
                big = false;
        }
        return trimEnd(utf16ToUtf8(t, big));
    }
    // ASCII, undefined (eight zero bytes) and anything else: 8-bit text.
    std::string s(reinterpret_cast<const char*>(text.data), text.size);
    // Cut at the first NUL, then trailing spaces and NULs trimmed.
    s = trimEnd(s.substr(0, std::strlen(s.c_str())));
    // The JIS code goes through Shift-JIS; every other code is read as UTF-8, else Latin-1.
    if (raw.startsWith("JIS\0\0\0\0\0", 8))
        return fromShiftJis(s);
    return toUtf8(s);
}

Status ParseExif(ByteView tiff, std::vector<MetadataField>& out)
{
    out.clear();
    return guardedParse("EXIF", out, [&] {
        Exiv2::ExifData data;
        Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
        Status st = decodeExif(tiff, data, order);
        if (!st)
            return st;
        out.reserve(data.count());
        for (const Exiv2::Exifdatum& d : data)
            out.push_back(fieldOf(d, d.groupName(), &data));
        return Status::Ok();
    });
}

Status ParseIptc(ByteView iptc, std::vector<MetadataField>& out)
{
    out.clear();
    InitMetadataLibrary();
    // Checked before guardedParse: an empty block, or one too long for a 32-bit length, is an
    // error and out stays empty.
    if (!iptc.data || iptc.size == 0 || iptc.size > UINT32_MAX)
        return Status::Error("exiv2: no IPTC records");
    return guardedParse("IPTC", out, [&] {
        Exiv2::IptcData data;
        // Any nonzero return from decode is taken as damaged records.
        if (Exiv2::IptcParser::decode(data, iptc.data, uint32_t(iptc.size)) != 0)
            return Status::Error("exiv2: the IPTC records are damaged");
        out.reserve(data.count());
        for (const Exiv2::Iptcdatum& d : data) {
            MetadataField f = fieldOf(d, d.recordName(), nullptr);
            // IPTC fields carry their record number besides the record name used as group.
            f.record = d.record();
            out.push_back(std::move(f));
        }
        return Status::Ok();
    });
}

Status ParseXmp(const std::string& packet, std::vector<MetadataField>& out)
{
    out.clear();
    InitMetadataLibrary();
    // Packets in files are often padded with NULs past the closing tag.
    size_t end = packet.size();
    // Trailing NULs and whitespace are cut; a packet that is only padding is refused before exiv2
    // sees it.
    while (end > 0 && (packet[end - 1] == '\0' || std::isspace(static_cast<unsigned char>(packet[end - 1]))))
        --end;
    if (end == 0)
        return Status::Error("exiv2: the XMP packet is empty");
    return guardedParse("XMP", out, [&] {
        // Held over both decode and the walk over data, since the XMP toolkit is shared by the
        // whole process.
        std::lock_guard<std::recursive_mutex> lock(xmpMutex());
        Exiv2::XmpData data;
        const int rc = Exiv2::XmpParser::decode(data, packet.substr(0, end));
        if (rc != 0)
            return Status::Error("exiv2: the XMP packet cannot be parsed (error " + std::to_string(rc) + ")");
        out.reserve(data.count());
        for (const Exiv2::Xmpdatum& d : data) {
            MetadataField f = fieldOf(d, d.groupName(), nullptr);
            const Exiv2::Value& v = d.value();
            // Arrays give one item per element; other value types leave items empty.
            switch (v.typeId()) {
            case Exiv2::xmpBag:
            case Exiv2::xmpSeq:
            case Exiv2::xmpAlt:
                for (long i = 0; i < v.count(); ++i)
                    f.items.push_back(toUtf8(v.toString(i)));
                break;
            case Exiv2::langAlt:
                if (const auto* alt = dynamic_cast<const Exiv2::LangAltValue*>(&v)) {
                    // The x-default text goes first, then the other languages in the order the
                    // value's map holds them.
                    auto def = alt->value_.find("x-default");
                    if (def != alt->value_.end())
                        f.items.push_back(toUtf8(def->second));
                    for (const auto& entry : alt->value_)
                        if (entry.first != "x-default")
                            f.items.push_back(toUtf8(entry.second));
                }
                break;
            default:
                break;
            }
            out.push_back(std::move(f));
        }
        return Status::Ok();
    });
}

Status ReadExifThumbnail(ByteView tiff, std::vector<uint8_t>& out)
{
    out.clear();
    try {
        Exiv2::ExifData data;
        Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
        Status st = decodeExif(tiff, data, order);
        if (!st)
            return st;
        // copy returns the thumbnail's bytes; an empty buffer means IFD1 holds none.
        Exiv2::DataBuf buf = Exiv2::ExifThumbC(data).copy();
        if (buf.size_ <= 0 || !buf.pData_)
            return Status::Error("exiv2: the EXIF block has no thumbnail");
        out.assign(buf.pData_, buf.pData_ + buf.size_);
        return Status::Ok();
    } catch (const std::bad_alloc&) {
        out.clear();
        return Status::Error("exiv2: out of memory reading the EXIF thumbnail");
    } catch (const std::exception& e) {
        out.clear();
        return libraryError("EXIF thumbnail", e.what());
    } catch (...) {
        out.clear();
        return Status::Error("exiv2: the EXIF thumbnail could not be read");
    }
}

Status ReadExifInfo(IOParams& params)
{
    try {
        Exiv2::ExifData data;
        Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
        // A failure in decodeExif returns before fillExifInfo, leaving params unchanged.
        Status st = decodeExif(ByteView{params.EXIF_Data.data(), params.EXIF_Data.size()}, data, order);
        if (!st)
            return st;
        fillExifInfo(data, order, params);
        return Status::Ok();
    } catch (const std::bad_alloc&) {
        return Status::Error("exiv2: out of memory reading EXIF");
    } catch (const std::exception& e) {
        return libraryError("EXIF", e.what());
    } catch (...) {
        return Status::Error("exiv2: EXIF could not be read");
    }
}

} // namespace imagekit
