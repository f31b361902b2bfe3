// EXIF, IPTC and XMP through exiv2 checked against exiftool, the common EXIF
// fields a load fills in, hostile EXIF blocks, and ICC conversion to sRGB
// checked against ImageMagick's (lcms2-based) -profile conversion.
#include "CodecTestSupport.h"

#include "imagekit/Globals.h"
#include "imagekit/ImageIO.h"
#include "imagekit/color/ColorManagement.h"
#include "imagekit/metadata/Exif.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

using namespace imagekit;
using namespace codectest;

namespace {

// Scope guard for the global EnableCMS flag: the constructor saves the current value and sets the
// requested one, and the destructor puts the saved value back, so a failing assertion cannot leave
// colour management switched for later tests.
class CmsSetting {
public:
    explicit CmsSetting(bool on) : saved_(GlobalSettings().EnableCMS) { GlobalSettings().EnableCMS = on; }
    ~CmsSetting() { GlobalSettings().EnableCMS = saved_; }

private:
    bool saved_;
};

struct Loaded {
    bool ok = false;
    Bitmap bmp;
    IOParams params;
    std::string error;
};

// Loads a fixture with colour management set as asked; the flag holds only while this call runs,
// and params and lastError are copied out before the ImageIO goes away.
Loaded load(const std::string& file, bool cms = true)
{
    CmsSetting setting(cms);
    ImageIO io;
    Loaded l;
    l.ok = io.LoadFromFileAuto(fixture(file), l.bmp);
    l.params = io.Params;
    l.error = io.lastError();
    return l;
}

ByteView view(const std::vector<uint8_t>& v) { return ByteView{v.data(), v.size()}; }

// exiftool's numeric (-n) report, tags named with their group ("IFD0:Make").
QJsonObject exiftoolReport(const std::string& file)
{
    std::vector<uint8_t> text;
    // -n gives numeric values instead of printed ones and -G1 prefixes each tag with its group; a
    // failed run records a failure and yields an empty object, so later lookups come back
    // undefined.
    if (!runCapture("exiftool -n -json -G1 " + shellQuote(fixture(file)), text)) {
        ADD_FAILURE() << "exiftool failed on " << file;
        return {};
    }
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(text.data()), int(text.size())));
    // exiftool prints a JSON array with one object per file; only one file is passed, so the first
    // element is the whole report.
    return doc.array().at(0).toObject();
}

std::string jsonText(const QJsonValue& v)
{
    if (v.isString())
        return v.toString().toStdString();
    // Seventeen significant digits keep the full double value in the text; values that are neither
    // strings nor numbers give an empty string.
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 17).toStdString();
    return {};
}

std::vector<std::string> jsonList(const QJsonValue& v)
{
    // A single value becomes a one-element list and a missing one an empty list, so exiftool's
    // scalar for a lone item compares equal to a one-field list.
    std::vector<std::string> out;
    if (v.isArray()) {
        for (const QJsonValue& item : v.toArray())
            out.push_back(jsonText(item));
    } else if (!v.isUndefined()) {
        out.push_back(jsonText(v));
    }
    return out;
}

// Returns the first field with the key as a pointer into the vector, valid only while that vector
// is unchanged.
const MetadataField* findField(const std::vector<MetadataField>& fields, const std::string& key)
{
    for (const MetadataField& f : fields)
        if (f.key == key)
            return &f;
    return nullptr;
}

// ---------------------------------------------------------------- common EXIF fields

struct TextTag {
    const char* exiftool;
    // Pointer to the IOParams string member that must hold the same text as the exiftool tag.
    std::string IOParams::*field;
};

const TextTag kTextTags[] = {
    {"IFD0:Make", &IOParams::EXIF_Make},
    {"IFD0:Model", &IOParams::EXIF_Model},
    {"IFD0:Software", &IOParams::EXIF_Software},
    {"IFD0:Artist", &IOParams::EXIF_Artist},
    {"IFD0:Copyright", &IOParams::EXIF_Copyright},
    {"IFD0:ImageDescription", &IOParams::EXIF_ImageDescription},
    {"IFD0:ModifyDate", &IOParams::EXIF_DateTime},
    {"ExifIFD:DateTimeOriginal", &IOParams::EXIF_DateTimeOriginal},
    {"ExifIFD:CreateDate", &IOParams::EXIF_DateTimeDigitized},
    {"ExifIFD:UserComment", &IOParams::EXIF_UserComment},
    {"ExifIFD:ExifVersion", &IOParams::EXIF_ExifVersion},
    {"InteropIFD:InteropIndex", &IOParams::EXIF_InteropIndex},
};

struct NumberTag {
    const char* exiftool;
    // Reads the field as a double, so integer and floating-point fields share one table.
    std::function<double(const IOParams&)> get;
    double absent;   // what the field holds when the file has no such tag
};

// Flash uses -1 for absence because 0 is a real EXIF flash value; the GPS getters return NaN when
// the matching Has flag is false, so a stale coordinate without its flag is caught.
const NumberTag kNumberTags[] = {
    {"ExifIFD:ExposureTime", [](const IOParams& p) { return p.EXIF_ExposureTime; }, 0},
    {"ExifIFD:FNumber", [](const IOParams& p) { return p.EXIF_FNumber; }, 0},
    {"ExifIFD:ISO", [](const IOParams& p) { return double(p.EXIF_ISOSpeedRatings); }, 0},
    {"ExifIFD:FocalLength", [](const IOParams& p) { return p.EXIF_FocalLength; }, 0},
    {"ExifIFD:Flash", [](const IOParams& p) { return double(p.EXIF_Flash); }, -1},
    {"IFD0:XResolution", [](const IOParams& p) { return p.EXIF_XResolution; }, 0},
    {"IFD0:YResolution", [](const IOParams& p) { return p.EXIF_YResolution; }, 0},
    {"IFD0:ResolutionUnit", [](const IOParams& p) { return double(p.EXIF_ResolutionUnit); }, 0},
    {"IFD0:Orientation", [](const IOParams& p) { return double(p.EXIF_Orientation); }, 0},
    // Signed by exiftool from the reference letters (-n).
    {"Composite:GPSLatitude", [](const IOParams& p) { return p.EXIF_HasGPS ? p.EXIF_GPSLatitude : NAN; }, NAN},
    {"Composite:GPSLongitude", [](const IOParams& p) { return p.EXIF_HasGPS ? p.EXIF_GPSLongitude : NAN; }, NAN},
    {"Composite:GPSAltitude", [](const IOParams& p) { return p.EXIF_HasGPSAltitude ? p.EXIF_GPSAltitude : NAN; }, NAN},
};

class CommonExif : public ::testing::TestWithParam<const char*> {};

TEST_P(CommonExif, MatchesExiftool)
{
    const Loaded l = load(GetParam());
    ASSERT_TRUE(l.ok) << l.error;
    const QJsonObject report = exiftoolReport(GetParam());
    // The byte-order tag serves as the sign that the fixture carries EXIF at all.
    ASSERT_TRUE(report.contains("File:ExifByteOrder")) << "fixture without EXIF";
    EXPECT_TRUE(l.params.EXIF_HasEXIFData);

    for (const TextTag& t : kTextTags) {
        const QJsonValue v = report.value(t.exiftool);
        // A tag that exiftool does not report must leave the string empty.
        EXPECT_EQ(l.params.*t.field, v.isUndefined() ? std::string() : jsonText(v)) << t.exiftool;
    }
    for (const NumberTag& t : kNumberTags) {
        const QJsonValue v = report.value(t.exiftool);
        const double mine = t.get(l.params);
        if (v.isUndefined()) {
            // NaN never equals itself, so absent GPS values are checked with isnan instead of
            // EXPECT_EQ.
            if (std::isnan(t.absent))
                EXPECT_TRUE(std::isnan(mine)) << t.exiftool << " = " << mine;
            else
                EXPECT_EQ(mine, t.absent) << t.exiftool;
            continue;
        }
        ASSERT_TRUE(v.isDouble()) << t.exiftool;
        const double theirs = v.toDouble();
        // The tolerance is relative with a floor: for 139.691711 it is about 1.4e-5, and for any
        // value below 1 it stays 1e-7.
        EXPECT_NEAR(mine, theirs, 1e-7 * std::max(1.0, std::fabs(theirs))) << t.exiftool;
    }
    // The thumbnail flag must agree with whether exiftool sees an IFD1 thumbnail.
    EXPECT_EQ(l.params.EXIF_HasThumbnail, report.contains("IFD1:ThumbnailImage"));
}

INSTANTIATE_TEST_SUITE_P(Files, CommonExif,
                         ::testing::Values("cm-exif-rich.jpg", "cm-exif-rich-be.jpg", "cm-exif-rich.png",
                                           "cm-gps-ne.jpg", "cm-gps-nw.jpg", "cm-gps-se.jpg", "cm-gps-sw.jpg",
                                           "cm-comment-unicode-Little.jpg", "cm-comment-unicode-Big.jpg",
                                           "cm-makernote-canon.jpg", "cm-makernote-nikon.jpg"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Turns the file name into a valid gtest name by replacing every
                             // non-alphanumeric character, so cm-gps-ne.jpg becomes cm_gps_ne_jpg.
                             std::string s;
                             for (const char* p = info.param; *p; ++p)
                                 s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return s;
                         });

// The GPS signs come from the reference letters and the altitude reference;
// written out here so a shared mistake with exiftool's reading cannot hide.
TEST(CommonExifGps, SignsFollowTheReferences)
{
    struct Case {
        const char* file;
        double lat, lon, alt;
    };
    // South and west references must give negative coordinates, and a below-sea-level altitude
    // reference a negative altitude.
    const Case cases[] = {
        {"cm-gps-ne.jpg", 35.689487, 139.691711, 40},
        {"cm-gps-nw.jpg", 40.748817, -73.985428, 10.25},
        {"cm-gps-se.jpg", -33.856784, 151.215297, 3},
        {"cm-gps-sw.jpg", -22.906847, -43.172897, -28.5},
        // Hand-built block: 33° 51' 24.24" S, 70° 30' W, 12.5 m below sea level.
        {"cm-makernote-canon.jpg", -(33 + 51 / 60.0 + 24.24 / 3600), -70.5, -12.5},
    };
    // Degrees, minutes and seconds combine as d + m / 60 + s / 3600, so 33° 51' 24.24" is 33 +
    // 0.85 + 0.0067333 = 33.8567333 before the sign.
    for (const Case& c : cases) {
        const Loaded l = load(c.file);
        ASSERT_TRUE(l.ok) << c.file << ": " << l.error;
        EXPECT_TRUE(l.params.EXIF_HasGPS) << c.file;
        EXPECT_NEAR(l.params.EXIF_GPSLatitude, c.lat, 1e-6) << c.file;
        EXPECT_NEAR(l.params.EXIF_GPSLongitude, c.lon, 1e-6) << c.file;
        EXPECT_TRUE(l.params.EXIF_HasGPSAltitude) << c.file;
        EXPECT_NEAR(l.params.EXIF_GPSAltitude, c.alt, 1e-6) << c.file;
    }
    // A file without EXIF must report no GPS and keep the -1 Flash default.
    const Loaded none = load("cm-wide.jpg");
    ASSERT_TRUE(none.ok);
    EXPECT_FALSE(none.params.EXIF_HasEXIFData);
    EXPECT_FALSE(none.params.EXIF_HasGPS);
    EXPECT_EQ(none.params.EXIF_Flash, -1);
}

TEST(CommonExifText, UserCommentsAndUtf8)
{
    const Loaded rich = load("cm-exif-rich.jpg");
    ASSERT_TRUE(rich.ok);
    // Text tags come out as UTF-8.
    EXPECT_EQ(rich.params.EXIF_Artist, "Zoë Ångström");
    EXPECT_EQ(rich.params.EXIF_Copyright, "© 2024 Jürgen Weiß");
    EXPECT_EQ(rich.params.EXIF_UserComment, "Plain ASCII comment");
    EXPECT_EQ(rich.params.EXIF_UserCommentCode, "ASCII");
    // The UNICODE character code must decode the same from both byte orders of the block.
    for (const char* f : {"cm-comment-unicode-Little.jpg", "cm-comment-unicode-Big.jpg"}) {
        const Loaded l = load(f);
        ASSERT_TRUE(l.ok) << f;
        EXPECT_EQ(l.params.EXIF_UserComment, "Grüße ☃ 日本 comment") << f;
        EXPECT_EQ(l.params.EXIF_UserCommentCode, "UNICODE") << f;
    }
    // Big-endian UTF-16 in a little-endian block.
    const Loaded swapped = load("cm-comment-swapped.jpg");
    ASSERT_TRUE(swapped.ok);
    EXPECT_EQ(swapped.params.EXIF_UserComment, "Swäpped order text");
}

TEST(UserComment, DecodesEachCharacterCode)
{
    struct Case {
        const char* name;
        std::string raw;
        bool bigEndianBlock;
        std::string expected;
    };
    using namespace std::string_literals;
    // The s suffix builds each std::string from the whole literal, so embedded NUL bytes stay part
    // of the raw data instead of ending it.
    const Case cases[] = {
        {"ascii", "ASCII\0\0\0Hello  \0\0"s, false, "Hello"},
        {"undefined code", "\0\0\0\0\0\0\0\0Plain"s, true, "Plain"},
        {"ascii holding utf-8", "ASCII\0\0\0Caf\xC3\xA9"s, false, "Café"},
        {"ascii holding latin-1", "ASCII\0\0\0Caf\xE9"s, false, "Café"},
        {"unicode le", "UNICODE\0A\0\xE9\0"s, false, "Aé"},
        {"unicode be", "UNICODE\0\0A\0\xE9"s, true, "Aé"},
        {"unicode be in le block", "UNICODE\0\0A\0b\0c"s, false, "Abc"},
        {"unicode bom be", "UNICODE\0\xFE\xFF\x26\x03"s, false, "☃"},
        {"unicode bom le", "UNICODE\0\xFF\xFE\x03\x26"s, true, "☃"},
        {"unicode surrogate pair", "UNICODE\0A\0\x3D\xD8\x00\xDE" "B\0"s, false, "A\xF0\x9F\x98\x80" "B"},
        {"unicode lone surrogate", "UNICODE\0A\0\x00\xD8" "B\0"s, false, "A\xEF\xBF\xBD" "B"},
        {"unicode trailing nul", "UNICODE\0x\0\0\0"s, false, "x"},
        {"jis as shift-jis", "JIS\0\0\0\0\0\x93\xFA\x96\x7B"s, false, "日本"},
        {"jis cut mid-character", "JIS\0\0\0\0\0\x93\xFA\x96"s, false, ""},
        {"too short", "ASCII"s, false, ""},
    };
    for (const Case& c : cases) {
        const auto* p = reinterpret_cast<const uint8_t*>(c.raw.data());
        // Each raw value is an 8-byte character code padded with NULs, followed by the payload.
        // bigEndianBlock gives the block's byte order, which a byte-order mark overrides, and so
        // does text that reads as the other order. Trailing NULs and spaces are trimmed, and a
        // lone surrogate becomes U+FFFD. Data too short for the code, or ending mid-character,
        // gives an empty string.
        EXPECT_EQ(DecodeUserComment(ByteView{p, c.raw.size()}, c.bigEndianBlock), c.expected) << c.name;
    }
}

// A codec may fill fields from its container; the block only adds to them.
TEST(CommonExifCodecValues, AreKeptWhereTheBlockIsSilent)
{
    // Loaded with colour management off, since only the raw EXIF block is used here.
    const Loaded canon = load("cm-makernote-canon.jpg", false);
    ASSERT_TRUE(canon.ok);
    IOParams p;
    p.EXIF_Data = canon.params.EXIF_Data;
    // Starting from a default IOParams, the block sets orientation 6.
    ASSERT_TRUE(ReadExifInfo(p).ok());
    EXPECT_EQ(p.EXIF_Orientation, 6);
    p.EXIF_Orientation = 3;
    ASSERT_TRUE(ReadExifInfo(p).ok());
    // A value already present wins over the block's 6 when the block is read again.
    EXPECT_EQ(p.EXIF_Orientation, 3);

    const Loaded gps = load("cm-gps-ne.jpg", false);   // no make, model or exposure
    ASSERT_TRUE(gps.ok);
    IOParams q;
    // Container values for fields the block lacks must survive, while fields the block does have,
    // such as GPS, are still filled in.
    q.EXIF_Data = gps.params.EXIF_Data;
    q.EXIF_Model = "From the container";
    q.EXIF_ExposureTime = 0.5;
    ASSERT_TRUE(ReadExifInfo(q).ok());
    EXPECT_EQ(q.EXIF_Model, "From the container");
    EXPECT_EQ(q.EXIF_ExposureTime, 0.5);
    EXPECT_TRUE(q.EXIF_HasGPS);
}

// ---------------------------------------------------------------- field lists

TEST(ExifFields, ListCarriesKeysLabelsRawAndPrintedValues)
{
    const Loaded l = load("cm-exif-rich-be.jpg");
    ASSERT_TRUE(l.ok);
    std::vector<MetadataField> fields;
    // ParseExif lists every tag with its key, group, tag name, number, type, label, raw text and
    // printed value.
    ASSERT_TRUE(ParseExif(view(l.params.EXIF_Data), fields).ok());

    const MetadataField* f = findField(fields, "Exif.Photo.FNumber");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->group, "Photo");
    EXPECT_EQ(f->tagName, "FNumber");
    EXPECT_EQ(f->tag, 0x829D);
    EXPECT_EQ(f->typeName, "Rational");
    EXPECT_FALSE(f->label.empty());
    // value is the printed form and raw the stored one: the exposure time stays 1/250 in raw and
    // gains a unit in value.
    EXPECT_EQ(f->value, "F5.6");
    f = findField(fields, "Exif.Photo.ExposureTime");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->raw, "1/250");
    EXPECT_EQ(f->value, "1/250 s");
    f = findField(fields, "Exif.Image.Artist");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->value, "Zoë Ångström");
    f = findField(fields, "Exif.GPSInfo.GPSLatitudeRef");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->raw, "N");

    // Every EXIF, GPS and interoperability tag exiftool names has a field.
    const QJsonObject report = exiftoolReport("cm-exif-rich-be.jpg");
    size_t exiftoolTags = 0;
    for (auto it = report.begin(); it != report.end(); ++it) {
        // section(':', 0, 0) keeps the group before the colon, e.g. IFD0 from IFD0:Make.
        const QString group = it.key().section(':', 0, 0);
        if (group == "IFD0" || group == "ExifIFD" || group == "GPS" || group == "InteropIFD")
            ++exiftoolTags;
    }
    // exiv2 also lists the IFD pointers, which exiftool does not report.
    const size_t mine = size_t(std::count_if(fields.begin(), fields.end(), [](const MetadataField& m) {
        const bool pointer = m.key == "Exif.Image.ExifTag" || m.key == "Exif.Image.GPSTag" ||
                             m.key == "Exif.Photo.InteroperabilityTag";
        // exiv2's Image, Photo, GPSInfo and Iop groups correspond to exiftool's IFD0, ExifIFD, GPS
        // and InteropIFD, so both counts cover the same tags.
        return !pointer && (m.group == "Image" || m.group == "Photo" || m.group == "GPSInfo" || m.group == "Iop");
    }));
    EXPECT_EQ(mine, exiftoolTags);
}

TEST(ExifFields, MakerNotesAreDecoded)
{
    struct Case {
        const char* file;
        const char* key;
        const char* raw;
    };
    // Raw values are compared exactly, including the trailing space of one of them.
    const Case cases[] = {
        {"cm-makernote-canon.jpg", "Exif.Canon.FirmwareVersion", "Firmware Version 1.0.0"},
        {"cm-makernote-canon.jpg", "Exif.CanonCs.Macro", "3"},
        {"cm-makernote-nikon.jpg", "Exif.Nikon3.Quality", "FINE "},
        {"cm-makernote-nikon.jpg", "Exif.Nikon3.Lens", "180/10 550/10 35/10 56/10"},
    };
    for (const Case& c : cases) {
        const Loaded l = load(c.file);
        ASSERT_TRUE(l.ok) << c.file;
        std::vector<MetadataField> fields;
        ASSERT_TRUE(ParseExif(view(l.params.EXIF_Data), fields).ok()) << c.file;
        const MetadataField* f = findField(fields, c.key);
        ASSERT_NE(f, nullptr) << c.key;
        EXPECT_EQ(f->raw, c.raw) << c.key;
    }
}

TEST(ExifFields, ThumbnailIsTheEmbeddedJpeg)
{
    const Loaded l = load("cm-exif-rich.jpg");
    ASSERT_TRUE(l.ok);
    std::vector<uint8_t> thumb;
    ASSERT_TRUE(ReadExifThumbnail(view(l.params.EXIF_Data), thumb).ok());
    std::vector<uint8_t> expected;
    ASSERT_TRUE(runCapture("exiftool -b -ThumbnailImage " + shellQuote(fixture("cm-exif-rich.jpg")), expected));
    // exiftool -b prints the thumbnail bytes unchanged, so the two must match byte for byte.
    EXPECT_EQ(thumb, expected);

    const Loaded none = load("cm-gps-ne.jpg");
    ASSERT_TRUE(none.ok);
    EXPECT_FALSE(none.params.EXIF_HasThumbnail);
    // thumb still holds the previous thumbnail at this point, so the failing call must also clear
    // it.
    EXPECT_FALSE(ReadExifThumbnail(view(none.params.EXIF_Data), thumb).ok());
    EXPECT_TRUE(thumb.empty());
}

TEST(IptcFields, MatchExiftool)
{
    const Loaded l = load("cm-exif-rich.jpg");
    ASSERT_TRUE(l.ok);
    ASSERT_FALSE(l.params.IPTC_Data.empty());
    std::vector<MetadataField> fields;
    ASSERT_TRUE(ParseIptc(view(l.params.IPTC_Data), fields).ok());
    const QJsonObject report = exiftoolReport("cm-exif-rich.jpg");

    struct Pair {
        const char* exiftool;
        const char* key;
        uint16_t record, dataset;
    };
    // Each pair gives the record and dataset numbers exiv2 must report for the key.
    const Pair pairs[] = {
        {"IPTC:Keywords", "Iptc.Application2.Keywords", 2, 25},
        {"IPTC:Caption-Abstract", "Iptc.Application2.Caption", 2, 120},
        {"IPTC:ObjectName", "Iptc.Application2.ObjectName", 2, 5},
    };
    for (const Pair& p : pairs) {
        std::vector<std::string> mine;
        // Repeated datasets such as keywords give one field each, gathered in file order to
        // compare with exiftool's list.
        for (const MetadataField& f : fields)
            if (f.key == p.key) {
                mine.push_back(f.value);
                EXPECT_EQ(f.record, p.record) << p.key;
                EXPECT_EQ(f.tag, p.dataset) << p.key;
                EXPECT_EQ(f.group, "Application2") << p.key;
            }
        EXPECT_EQ(mine, jsonList(report.value(p.exiftool))) << p.key;
    }
    // The expected keywords are also written out, so a mistake shared with exiftool cannot pass
    // unnoticed.
    EXPECT_EQ(jsonList(report.value("IPTC:Keywords")), (std::vector<std::string>{"alpha", "beta", "Käse"}));
}

TEST(XmpFields, MatchExiftool)
{
    const Loaded l = load("cm-exif-rich.jpg");
    ASSERT_TRUE(l.ok);
    ASSERT_FALSE(l.params.XMP_Data.empty());
    std::vector<MetadataField> fields;
    ASSERT_TRUE(ParseXmp(l.params.XMP_Data, fields).ok());
    const QJsonObject report = exiftoolReport("cm-exif-rich.jpg");

    struct Pair {
        const char* exiftool;
        const char* key;
        const char* typeName;
    };
    const Pair pairs[] = {
        {"XMP-dc:Title", "Xmp.dc.title", "LangAlt"},
        {"XMP-dc:Creator", "Xmp.dc.creator", "XmpSeq"},
        {"XMP-dc:Subject", "Xmp.dc.subject", "XmpBag"},
    };
    for (const Pair& p : pairs) {
        const MetadataField* f = findField(fields, p.key);
        ASSERT_NE(f, nullptr) << p.key;
        EXPECT_EQ(f->group, "dc");
        EXPECT_EQ(f->typeName, p.typeName) << p.key;
        // Array-typed XMP properties carry their entries in items, which are compared with
        // exiftool's list.
        EXPECT_EQ(f->items, jsonList(report.value(p.exiftool))) << p.key;
    }
    const MetadataField* rating = findField(fields, "Xmp.xmp.Rating");
    ASSERT_NE(rating, nullptr);
    EXPECT_EQ(rating->value, jsonText(report.value("XMP-xmp:Rating")));
    // A simple property keeps its text in value and has no items.
    EXPECT_TRUE(rating->items.empty());
}

TEST(MetadataErrors, DamagedBlocksGiveErrorsAndNoFields)
{
    // fields starts non-empty to show that each failing parser clears its output.
    std::vector<MetadataField> fields{MetadataField{}};
    // It starts with XX instead of a byte-order mark, so it is not a TIFF header.
    const std::vector<uint8_t> notTiff{'X', 'X', 0, 42, 0, 0, 0, 8, 0, 0};
    EXPECT_FALSE(ParseExif(view(notTiff), fields).ok());
    EXPECT_TRUE(fields.empty());
    EXPECT_FALSE(ParseExif(ByteView{}, fields).ok());
    fields.push_back(MetadataField{});
    EXPECT_FALSE(ParseXmp("<x:xmpmeta><rdf:RDF><broken", fields).ok());
    EXPECT_TRUE(fields.empty());
    // A packet of only NUL bytes must fail as well.
    EXPECT_FALSE(ParseXmp(std::string(16, '\0'), fields).ok());
    EXPECT_FALSE(ParseIptc(ByteView{}, fields).ok());
    IOParams p;
    p.EXIF_Data = notTiff;
    EXPECT_FALSE(ReadExifInfo(p).ok());
    // A failed read leaves HasEXIFData false.
    EXPECT_FALSE(p.EXIF_HasEXIFData);
}

// ---------------------------------------------------------------- hostile EXIF

std::vector<uint8_t> tiffBlock(bool big, const std::vector<std::array<uint32_t, 4>>& entries, uint32_t next,
                               size_t size = 64)
{
    // Builds a TIFF header and one IFD. The layout is a byte-order mark, 42, and IFD offset 8,
    // then the entry count at 8. From 10 come 12-byte entries holding tag, type, count and value,
    // then the next-IFD offset. Two entries need 8 + 2 + 24 + 4 = 38 bytes, so the default 64
    // leaves zero padding; a smaller size is raised to fit.
    std::vector<uint8_t> b(std::max<size_t>(size, 8 + 2 + entries.size() * 12 + 4), 0);
    auto put16 = [&](size_t at, uint32_t v) {
        if (at + 2 > b.size()) return;
        // In little-endian order the high byte goes to at + 1, in big-endian order to at.
        b[at + (big ? 0 : 1)] = uint8_t(v >> 8);
        b[at + (big ? 1 : 0)] = uint8_t(v);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        if (at + 4 > b.size()) return;
        for (int i = 0; i < 4; ++i)
            b[at + size_t(big ? 3 - i : i)] = uint8_t(v >> (8 * i));
    };
    b[0] = b[1] = big ? 'M' : 'I';
    put16(2, 42);
    put32(4, 8);
    put16(8, uint32_t(entries.size()));
    size_t at = 10;
    for (const auto& e : entries) {
        put16(at, e[0]);
        put16(at + 2, e[1]);
        put32(at + 4, e[2]);
        put32(at + 8, e[3]);
        at += 12;
    }
    put32(at, next);
    return b;
}

TEST(HostileExif, CraftedBlocksAreSurvived)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
    };
    // An empty IFD whose entry count is overwritten below.
    std::vector<uint8_t> hugeCount = tiffBlock(false, {}, 0);
    hugeCount[8] = hugeCount[9] = 0xFF;   // 65535 entries in a 64-byte block
    // The cases cover IFD chains that loop back or point at each other, and counts and offsets far
    // beyond the block. They also cover a thumbnail whose offset and length lie past the end, and
    // blocks cut before or inside the entry table.
    const Case cases[] = {
        {"next IFD is itself", tiffBlock(false, {{0x010F, 2, 4, 0x41424300}}, 8)},
        {"EXIF IFD is IFD0", tiffBlock(true, {{0x8769, 4, 1, 8}, {0x010F, 2, 3, 0x41420000}}, 0)},
        {"GPS and EXIF IFDs point at each other",
         tiffBlock(false, {{0x8769, 4, 1, 8}, {0x8825, 4, 1, 8}, {0xA005, 4, 1, 8}}, 8)},
        {"huge count", hugeCount},
        {"value count 0xFFFFFFFF", tiffBlock(false, {{0x010F, 2, 0xFFFFFFFFu, 16}, {0x9286, 7, 0x7FFFFFFF, 20}}, 0)},
        {"offset past the end", tiffBlock(true, {{0x010F, 2, 100, 0xFFFFFFF0u}, {0x8769, 4, 1, 0xFFFFFFF0u}}, 0)},
        {"thumbnail past the end",
         tiffBlock(false, {{0x0103, 3, 1, 6}, {0x0201, 4, 1, 0x7FFFFFF0}, {0x0202, 4, 1, 0x7FFFFFF0}}, 0)},
        {"header only", tiffBlock(false, {}, 0, 8)},
        {"truncated in the entry table", std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0, 5, 0, 1}},
    };
    // One capture spans all cases, and nothing any parser prints is allowed.
    OutputCapture capture;
    for (const Case& c : cases) {
        std::vector<MetadataField> fields;
        (void)ParseExif(view(c.block), fields);
        IOParams p;
        p.EXIF_Data = c.block;
        (void)ReadExifInfo(p);
        std::vector<uint8_t> thumb;
        (void)ReadExifThumbnail(view(c.block), thumb);
        // A cap of 200 fields catches a loop that keeps producing entries.
        EXPECT_LE(fields.size(), 200u) << c.name;
        // None of the crafted blocks holds a usable thumbnail, so the flag must stay false.
        EXPECT_FALSE(p.EXIF_HasThumbnail) << c.name;
    }
    EXPECT_EQ(capture.finish(), "");
}

// Random damage to real blocks (fixed seed, so a failure reproduces): byte
// changes, 16/32-bit fields set to extremes or to offsets back into the block
// (IFD loops), and truncation. Nothing may crash, hang, or print.
TEST(HostileExif, MutatedRealBlocksAreSurvived)
{
    std::vector<std::vector<uint8_t>> seeds;
    for (const char* f : {"cm-exif-rich.jpg", "cm-exif-rich-be.jpg", "cm-makernote-canon.jpg", "cm-makernote-nikon.jpg"}) {
        // Real EXIF blocks serve as seeds; colour management is off because only the metadata is
        // used.
        const Loaded l = load(f, false);
        ASSERT_TRUE(l.ok && !l.params.EXIF_Data.empty()) << f;
        seeds.push_back(l.params.EXIF_Data);
    }
    std::mt19937 rng(20240517);
    const int perSeed = 750;
    int parsed = 0;
    OutputCapture capture;
    for (const std::vector<uint8_t>& seed : seeds) {
        for (int i = 0; i < perSeed; ++i) {
            std::vector<uint8_t> b = seed;
            // Each copy gets one to six mutations.
            const int ops = 1 + int(rng() % 6);
            for (int k = 0; k < ops; ++k) {
                // Positions start at 8, past the header, and end at size - 5, so a 4-byte write
                // always fits; the break below keeps the size above 12, so this range is never
                // empty.
                const size_t at = 8 + rng() % (b.size() - 12);
                // The mutations are one random byte, a 16-bit field set to 0xFFFF, a 32-bit field
                // set to 0xFFFFFFFF, an offset back into the block, or truncation at the chosen
                // position.
                switch (rng() % 5) {
                case 0: b[at] = uint8_t(rng()); break;
                case 1: b[at] = b[at + 1] = 0xFF; break;
                case 2: std::memset(&b[at], 0xFF, 4); break;
                case 3: {
                    // A small offset into the block: a likely IFD start.
                    const uint32_t off = uint32_t(rng() % std::min<size_t>(b.size(), 4096)) & ~1u;
                    const bool big = b[0] == 'M';
                    for (int j = 0; j < 4; ++j)
                        b[at + size_t(j)] = uint8_t(off >> (8 * (big ? 3 - j : j)));
                    break;
                }
                // Truncation never goes below 12 bytes.
                default: b.resize(std::max<size_t>(12, at)); break;
                }
                if (b.size() < 13)
                    break;
            }
            std::vector<MetadataField> fields;
            // Counts mutated blocks that still parse with at least one field.
            parsed += ParseExif(view(b), fields).ok() && !fields.empty();
            IOParams p;
            p.EXIF_Data = b;
            (void)ReadExifInfo(p);
            std::vector<uint8_t> thumb;
            (void)ReadExifThumbnail(view(b), thumb);
        }
    }
    EXPECT_EQ(capture.finish(), "");
    // Most damaged blocks still hold readable fields; if none parsed, the
    // mutations never reached exiv2's deeper code.
    EXPECT_GT(parsed, perSeed);
}

TEST(HostileIptcXmp, MutatedRecordsAndPacketsAreSurvived)
{
    const Loaded l = load("cm-exif-rich.jpg", false);
    ASSERT_TRUE(l.ok);
    ASSERT_FALSE(l.params.IPTC_Data.empty());
    ASSERT_FALSE(l.params.XMP_Data.empty());
    std::mt19937 rng(77);
    OutputCapture capture;
    // There are 500 rounds. Each changes three random bytes of both the IPTC record and the XMP
    // packet, and one time in four it also truncates them.
    for (int i = 0; i < 500; ++i) {
        std::vector<uint8_t> iptc = l.params.IPTC_Data;
        for (int k = 0; k < 3; ++k)
            iptc[rng() % iptc.size()] = uint8_t(rng());
        if (rng() % 4 == 0)
            iptc.resize(1 + rng() % iptc.size());
        std::vector<MetadataField> fields;
        (void)ParseIptc(view(iptc), fields);

        std::string xmp = l.params.XMP_Data;
        for (int k = 0; k < 3; ++k)
            xmp[rng() % xmp.size()] = char(rng());
        if (rng() % 4 == 0)
            xmp.resize(1 + rng() % xmp.size());
        (void)ParseXmp(xmp, fields);
    }
    EXPECT_EQ(capture.finish(), "");
}

// ---------------------------------------------------------------- ICC

struct IccCase {
    const char* file;
    // Whether a load with colour management on is expected to convert the pixels.
    bool applied;
    // Whether the alpha byte is compared too.
    bool withAlpha;
    // Max per-channel deviation from ImageMagick's conversion. Both use
    // lcms2, but ImageMagick transforms at 16 bits per sample and rounds once,
    // while the 8-bit RGB transform takes lcms2's matrix-shaper fast path
    // (fixed-point matrix and curve tables), which may land one level off;
    // on grey, ImageMagick itself is one level low for many levels (see
    // IccGrey below). A wrong matrix, curve, intent or channel order is tens
    // of levels off.
    int tolerance;
};

// Lets gtest name each case by its file instead of dumping the struct's bytes.
void PrintTo(const IccCase& c, std::ostream* os) { *os << c.file; }

class IccConversion : public ::testing::TestWithParam<IccCase> {};

TEST_P(IccConversion, MatchesImageMagickOrLeavesPixelsAlone)
{
    const IccCase& c = GetParam();
    // Each fixture is loaded twice, with and without colour management, so the effect of the
    // conversion can be isolated.
    const Loaded on = load(c.file, true);
    const Loaded off = load(c.file, false);
    ASSERT_TRUE(on.ok) << on.error;
    ASSERT_TRUE(off.ok) << off.error;
    // The profile is kept in ICC_Data whether or not it is applied; ICC_Applied tells whether the
    // pixels changed.
    EXPECT_FALSE(on.params.ICC_Data.empty());
    EXPECT_EQ(on.params.ICC_Applied, c.applied);
    EXPECT_FALSE(off.params.ICC_Applied);

    // Without colour management the decode is the plain one ImageMagick makes.
    Rgba plain;
    ASSERT_TRUE(magickDecode(fixture(c.file), plain));
    const Diff plainDiff = compare(off.bmp, plain, c.withAlpha);
    const bool jpeg = std::strstr(c.file, ".jpg") != nullptr;
    // PNG decodes must match ImageMagick exactly, while JPEG decodes may differ by one level.
    EXPECT_LE(plainDiff.max, jpeg ? 1 : 0) << describe(plainDiff);

    if (!c.applied) {
        // A profile that is not applied must leave the pixels bit-identical to the unmanaged
        // decode.
        EXPECT_EQ(toRgba(on.bmp).bytes, toRgba(off.bmp).bytes);
        return;
    }
    Rgba converted;
    // The reference converts from the embedded profile to the sRGB fixture profile through
    // ImageMagick's -profile option.
    ASSERT_TRUE(magickDecode(fixture(c.file), converted, "-profile " + shellQuote(fixture("cm-srgb.icc"))));
    const Diff d = compare(on.bmp, converted, c.withAlpha);
    EXPECT_LE(d.max, c.tolerance) << describe(d);
    EXPECT_LT(d.mean, 0.6) << describe(d);
    // And the conversion really changed the picture.
    const Diff moved = compare(on.bmp, toRgba(off.bmp), false);
    EXPECT_GT(moved.mean, 8.0) << describe(moved);
    EXPECT_GE(moved.max, 40) << describe(moved);
    if (c.withAlpha) {
        const Rgba a = toRgba(on.bmp), b = toRgba(off.bmp);
        // The conversion must pass alpha through unchanged.
        for (size_t i = 3; i < a.bytes.size(); i += 4)
            ASSERT_EQ(a.bytes[i], b.bytes[i]) << "alpha changed at pixel " << i / 4;
    }
}

// Only the wide-gamut, linear and grey profiles are expected to apply; the CMYK profiles and the
// damaged or truncated ones leave the picture alone.
INSTANTIATE_TEST_SUITE_P(Files, IccConversion,
                         ::testing::Values(IccCase{"cm-wide.png", true, false, 1},
                                           IccCase{"cm-wide-alpha.png", true, true, 1},
                                           IccCase{"cm-wide.jpg", true, false, 1},
                                           IccCase{"cm-linear.png", true, false, 1},
                                           IccCase{"cm-grey.png", true, false, 1},
                                           IccCase{"cm-cmyk-profile.jpg", false, false, 0},
                                           IccCase{"cm-rgb-cmyk-profile.jpg", false, false, 0},
                                           IccCase{"cm-corrupt-icc.png", false, false, 0},
                                           IccCase{"cm-corrupt-icc.jpg", false, false, 0},
                                           IccCase{"cm-truncated-icc.jpg", false, false, 0}));

// A linear grey profile with the D50 white maps grey level v to the sRGB
// encoding of v / 255 exactly; computed here without any colour library.
TEST(IccGrey, LinearProfileGivesTheSrgbEncoding)
{
    const Loaded on = load("cm-grey.png", true);
    const Loaded off = load("cm-grey.png", false);
    ASSERT_TRUE(on.ok && off.ok);
    ASSERT_TRUE(on.params.ICC_Applied);
    // The sRGB encoding function: linear below 0.0031308, otherwise 1.055 * l^(1/2.4) - 0.055.
    auto encode = [](double l) { return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055; };
    const Rgba a = toRgba(on.bmp), b = toRgba(off.bmp);
    // An exact match is required here, unlike the one-level tolerance allowed against ImageMagick.
    int wrong = 0;
    for (size_t i = 0; i < a.bytes.size(); i += 4) {
        // The unmanaged decode is grey, so R equals G.
        ASSERT_EQ(b.bytes[i], b.bytes[i + 1]);
        // For v = 128: 128 / 255 = 0.50196 encodes to 0.73665, and times 255 that is 187.85, so
        // the expected level is 188.
        const int expected = int(std::lround(255 * encode(b.bytes[i] / 255.0)));
        for (int c = 0; c < 3; ++c)
            wrong += a.bytes[i + size_t(c)] != expected;
    }
    EXPECT_EQ(wrong, 0);
}

Bitmap sampleBitmap()
{
    Bitmap bmp;
    // The bitmap is 37 by 23 with alpha. Each channel expression wraps to 8 bits: x * 7 + y for x
    // = 36, y = 22 is 274, which is stored as 18.
    EXPECT_TRUE(bmp.allocate(37, 23, true).ok());
    for (int y = 0; y < bmp.height(); ++y)
        for (int x = 0; x < bmp.width(); ++x)
            bmp.scanLine(y)[x] = argb(uint8_t(x * 7 + y), uint8_t(x * 7), uint8_t(y * 11), uint8_t((x * y) % 256));
    return bmp;
}

TEST(ApplyICCProfile, SrgbProfileIsNearlyIdentityAndBadProfilesChangeNothing)
{
    const std::vector<uint8_t> srgb = readFile(fixture("cm-srgb.icc"));
    ASSERT_FALSE(srgb.empty());
    const Bitmap original = sampleBitmap();
    Bitmap bmp = original;
    // Converting from sRGB to sRGB must move no sample, alpha included, by more than one level.
    ASSERT_TRUE(ApplyICCProfile(bmp, view(srgb)).ok());
    const Diff d = compare(bmp, toRgba(original), true);
    EXPECT_LE(d.max, 1) << describe(d);

    // Only the first 100 bytes, shorter than the 128-byte ICC header.
    const std::vector<uint8_t> cut(srgb.begin(), srgb.begin() + 100);
    const std::vector<uint8_t> noise(600, 0x5A);
    // Each bad profile must fail with a message naming lcms2 and leave the bitmap bit-identical.
    for (const std::vector<uint8_t>& bad : {readFile(fixture("cm-cmyk.icc")), readFile(fixture("cm-corrupt.icc")),
                                            readFile(fixture("cm-truncated.icc")), cut, noise, std::vector<uint8_t>{}}) {
        Bitmap b = original;
        const Status st = ApplyICCProfile(b, view(bad));
        EXPECT_FALSE(st.ok());
        EXPECT_NE(st.message().find("lcms2"), std::string::npos) << st.message();
        EXPECT_EQ(toRgba(b).bytes, toRgba(original).bytes);
    }
}

// The cached transform must follow the profile, also when threads alternate
// profiles (the viewer and the thumbnail provider).
TEST(ApplyICCProfile, CacheFollowsTheProfileAcrossThreads)
{
    // The expected outputs are computed one at a time before any threads start.
    const std::vector<std::vector<uint8_t>> profiles = {
        readFile(fixture("cm-wide.icc")), readFile(fixture("cm-grey.icc")), readFile(fixture("cm-srgb.icc"))};
    std::vector<std::vector<uint8_t>> expected;
    for (const auto& icc : profiles) {
        Bitmap b = sampleBitmap();
        ASSERT_TRUE(ApplyICCProfile(b, view(icc)).ok());
        expected.push_back(toRgba(b).bytes);
    }
    // The wide and grey results differ, so a wrong cached transform shows up as a mismatch.
    EXPECT_NE(expected[0], expected[1]);
    // Atomic because both workers increment it.
    std::atomic<int> mismatches{0};
    auto worker = [&](int start) {
        for (int i = 0; i < 150; ++i) {
            // Starting at 0 and 1 puts the two threads on different profiles at the same step;
            // each makes 150 conversions that cycle through all three profiles.
            const size_t which = size_t(start + i) % profiles.size();
            Bitmap b = sampleBitmap();
            if (!ApplyICCProfile(b, view(profiles[which])).ok() || toRgba(b).bytes != expected[which])
                ++mismatches;
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
