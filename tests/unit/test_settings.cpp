/*
 * Covers the settings layer from the bottom up. ParseIniInteger's syntax comes first, then
 * IniFile's lookup and line-preserving edits in memory and its Load and Save on disk. Last comes
 * TSetupData: its defaults, loading with values forced into range, and saving into an existing
 * file. The TempDir fixture gives each disk test a new folder with ini_ pointing at Pixmere.ini
 * inside it. Entries lets tests check that no stray files are left after a save. FileSizeLimit
 * caps the process's file size so that a save fails partway.
 */
#include "settings/IniFile.h"
#include "settings/SetupData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using settings::IniFile;
using settings::TSetupData;

namespace {

// mkdtemp replaces the XXXXXX in place, so it needs the writable buffer that std::string::data()
// gives. A failed ASSERT_NE here stops the test before it touches any path.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = ::testing::TempDir() + "pixmere-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        ini_ = (dir_ / "Pixmere.ini").string();
    }
    void TearDown() override
    {
        std::error_code ec;
        // A test may have made the folder read-only, and remove_all could not delete its entries
        // then. Owner rights are therefore restored first, and errors from both calls are ignored
        // through ec.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    // Binary mode writes "\r\n" exactly as given. The temporary stream closes at the end of the
    // statement, so a read that follows sees the text.
    void Write(const std::string& text, const std::string& path = {}) const
    {
        std::ofstream(path.empty() ? ini_ : path, std::ios::binary) << text;
    }
    std::string Read(const std::string& path = {}) const
    {
        std::ifstream in(path.empty() ? ini_ : path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Sorted, because directory_iterator gives no defined order.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Loads into a newly constructed record, so any key missing from `text` leaves that field at
    // its constructor value.
    TSetupData LoadText(const std::string& text) const
    {
        Write(text);
        TSetupData d;
        d.LoadFromIni(ini_);
        return d;
    }
    // Re-reads the file from disk, so a test checks what SaveToIni actually wrote rather than the
    // record.
    IniFile Stored() const
    {
        IniFile f;
        f.Load(ini_);
        return f;
    }

    fs::path dir_;
    std::string ini_;
};

constexpr const char* kSection = settings::kSetupSection;

// Makes writes beyond `bytes` fail with EFBIG, which works even for root,
// where a read-only folder does not stop anything.
class FileSizeLimit {
public:
    // Saves the current limit and SIGXFSZ handler before changing them. With SIGXFSZ ignored, a
    // write past the limit fails with EFBIG instead of ending the process. Only the soft limit is
    // lowered, and the hard limit stays, so the old value can be set back.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    // The limit is restored before the handler, so the default handler is never in place while the
    // low limit still applies.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

} // namespace

// ---------------------------------------------------------------- integers

TEST(ParseIniInteger, AcceptsPascalIntegerSyntax)
{
    // Decimal accepts an optional sign and leading blanks. Hex takes a "$", "0x" or "x" prefix in
    // either case. Hex values fill 32 bits and wrap, so $80000000 is INT32_MIN and $FFFFFFFF is
    // -1. Decimal must fit int32.
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"0", 0},
        {"123", 123},
        {"-45", -45},
        {"+7", 7},
        {"  12", 12},
        {"007", 7},
        {"$FF", 255},
        {"$ff", 255},
        {"0xFF", 255},
        {"0XfF", 255},
        {"x1F", 31},
        {"X1f", 31},
        {"-$10", -16},
        {"$0000000FF", 255}, // leading zeros do not count against 32 bits
        {"$7FFFFFFF", INT32_MAX},
        {"$80000000", INT32_MIN},
        {"$FFFFFFFF", -1},
        {"$FF00000F", int32_t(0xFF00000Fu)},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
    };
    for (const auto& c : cases) {
        // Preset to a marker, so a match that left v untouched would fail.
        int32_t v = 0x5A5A;
        EXPECT_TRUE(settings::ParseIniInteger(c.text, v)) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(ParseIniInteger, RejectsEverythingElseAndLeavesOutput)
{
    // Rejects trailing blanks, a sign after a hex prefix, decimals outside int32, and hex with
    // more than eight significant digits, such as $100000000.
    const char* cases[] = {
        "", " ", "-", "+", "$", "0x", "x", "yes", "1.5", "12abc", "12 ", "1 2", "--1",
        "+-1", "$-1", "0x1G", "$FG", "1e3", "2147483648", "-2147483649", "99999999999",
        "$100000000", "0x123456789",
    };
    for (const char* text : cases) {
        int32_t v = 0x5A5A;
        EXPECT_FALSE(settings::ParseIniInteger(text, v)) << '"' << text << '"';
        // On failure the output is left as it was. The setup loader depends on this to keep a
        // field's value when its text does not parse, as UnparsableValuesKeepTheFieldsValue shows.
        EXPECT_EQ(v, 0x5A5A) << text;
    }
}

// ---------------------------------------------------------------- INI store

TEST(IniFile, LookupIgnoresCaseTrimsBlanksAndQuotes)
{
    IniFile f;
    // Sections and keys match without case, and a section name is trimmed inside its brackets. A
    // value is trimmed, then one pair of quotes is removed, keeping the blanks inside them. The
    // first of two duplicate keys wins. A key before any section, a ';' line or a line without '='
    // is never found, and keys never match across sections.
    f.Parse("Stray=before any section\n"
            "[ Pixmere SETUP ]\n"
            "  pdfdpi =  300  \n"
            "Name = \"  spaced  \"\n"
            "Dup=first\n"
            "DUP=second\n"
            "; Commented=1\n"
            "NoEquals\n"
            "[Other]\n"
            "Only=other\n");
    EXPECT_EQ(f.ReadString("pixmere setup", "PDFDPI", "-"), "300");
    EXPECT_EQ(f.ReadInteger("Pixmere Setup", "PdfDpi", 0), 300);
    EXPECT_EQ(f.ReadString("Pixmere Setup", "name", "-"), "  spaced  ");
    EXPECT_EQ(f.ReadString("Pixmere Setup", "dup", "-"), "first");
    EXPECT_EQ(f.ReadString("Pixmere Setup", "Only", "-"), "-");
    EXPECT_EQ(f.ReadString("Pixmere Setup", "Stray", "-"), "-");
    EXPECT_EQ(f.ReadString("Pixmere Setup", "; Commented", "-"), "-");
    EXPECT_EQ(f.ReadString("Pixmere Setup", "NoEquals", "-"), "-");
    EXPECT_EQ(f.ReadString("other", "ONLY", "-"), "other");
}

TEST(IniFile, WriteTouchesOnlyTheKeyLine)
{
    const std::string original = "; settings\n"
                                 "[Pixmere Setup]\n"
                                 "  slideshowinterval = 2000   ; not a comment\n"
                                 "\n"
                                 "Keep = me \n"
                                 "[Other]\n"
                                 "SlideShowInterval=1\n";
    IniFile f;
    f.Parse(original);
    // Only the matched line is rewritten, as key=value with the key's existing spelling. Its
    // indent is dropped, and so is everything after '=', because "; not a comment" was part of the
    // old value. The same key in [Other] stays as it was.
    EXPECT_TRUE(f.WriteString("PIXMERE SETUP", "SlideShowInterval", "5000"));
    EXPECT_EQ(f.Text(), "; settings\n"
                        "[Pixmere Setup]\n"
                        "slideshowinterval=5000\n"
                        "\n"
                        "Keep = me \n"
                        "[Other]\n"
                        "SlideShowInterval=1\n");
}

TEST(IniFile, NewKeysGoAfterTheSectionsLastKeyAndNewSectionsAtTheEnd)
{
    IniFile f;
    f.Parse("[A]\n"
            "One=1\n"
            "\n"
            "; about B\n"
            "[B]\n"
            "Two=2\n");
    // A new key goes straight after the section's last key, before the blank line and the comment
    // that lead into [B]. A new section is added at the end after one blank line, and WriteBool
    // stores 1 or 0.
    f.WriteInteger("a", "Three", 3);
    f.WriteBool("C", "Four", true);
    f.WriteBool("C", "Five", false);
    EXPECT_EQ(f.Text(), "[A]\n"
                        "One=1\n"
                        "Three=3\n"
                        "\n"
                        "; about B\n"
                        "[B]\n"
                        "Two=2\n"
                        "\n"
                        "[C]\n"
                        "Four=1\n"
                        "Five=0\n");
}

TEST(IniFile, KeepsBomAndLineEndings)
{
    // A BOM is kept. New lines use CRLF when the file already does. A missing final newline is
    // added before appending, and empty input defaults to "\n".
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"\xEF\xBB\xBF[S]\r\nA=1\r\n", "\xEF\xBB\xBF[S]\r\nA=9\r\nB=2\r\n"},
        {"[S]\r\nA=1\r\n", "[S]\r\nA=9\r\nB=2\r\n"},
        {"[S]\nA=1\n", "[S]\nA=9\nB=2\n"},
        {"[S]\nA=1", "[S]\nA=9\nB=2\n"},
        {"", "[S]\nA=9\nB=2\n"},
    };
    for (const auto& c : cases) {
        IniFile f;
        f.Parse(c.in);
        f.WriteInteger("S", "A", 9);
        f.WriteInteger("S", "B", 2);
        EXPECT_EQ(f.Text(), c.out) << c.in;
    }
}

TEST(IniFile, RefusesWritesThatWouldBreakTheFile)
{
    // Each refused write returns false and changes nothing. This covers a value with a line break,
    // a key that contains '=', is empty or is bracketed, and a section name that could close its
    // bracket or start a new line.
    IniFile f;
    f.Parse("[S]\nA=1\n");
    EXPECT_FALSE(f.WriteString("S", "A", "1\nInjected=1"));
    EXPECT_FALSE(f.WriteString("S", "B=C", "1"));
    EXPECT_FALSE(f.WriteString("S", "", "1"));
    EXPECT_FALSE(f.WriteString("S", "[T]", "1"));
    EXPECT_FALSE(f.WriteString("S]\n[T", "A", "1"));
    EXPECT_EQ(f.Text(), "[S]\nA=1\n");
}

using IniFileOnDisk = TempDir;

TEST_F(IniFileOnDisk, MissingFileIsEmptyAndSaveCreatesIt)
{
    IniFile f;
    // A missing file counts as loaded and leaves the store empty.
    EXPECT_TRUE(f.Load(ini_));
    EXPECT_EQ(f.Text(), "");
    f.WriteInteger("S", "A", 1);
    ASSERT_TRUE(f.Save(ini_));
    EXPECT_EQ(Read(), "[S]\nA=1\n");
    // The only entry is the new file, so the save leaves nothing else behind.
    EXPECT_EQ(Entries(), std::vector<std::string>{"Pixmere.ini"});
}

TEST_F(IniFileOnDisk, UnreadablePathLoadsEmptyButReportsIt)
{
    fs::create_directory(ini_); // exists, but is no file
    IniFile f;
    f.Parse("[S]\nA=1\n");
    // The path exists but cannot be read as a file, so Load reports false. It still clears what
    // Parse had put in before.
    EXPECT_FALSE(f.Load(ini_));
    EXPECT_EQ(f.ReadString("S", "A", "-"), "-");
}

TEST_F(IniFileOnDisk, SaveKeepsPermissionsAndSymlink)
{
    const std::string real = (dir_ / "real.ini").string();
    Write("[S]\nA=1\n", real);
    ::chmod(real.c_str(), 0640);
    // A relative link target, resolved against the folder, so Pixmere.ini points at real.ini.
    fs::create_symlink("real.ini", ini_);

    IniFile f;
    ASSERT_TRUE(f.Load(ini_));
    f.WriteInteger("S", "A", 2);
    ASSERT_TRUE(f.Save(ini_));

    // Save writes through the link into real.ini, keeps mode 0640, leaves the link as a link, and
    // adds no file.
    EXPECT_TRUE(fs::is_symlink(ini_));
    EXPECT_EQ(Read(real), "[S]\nA=2\n");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Pixmere.ini", "real.ini"}));
}

// ---------------------------------------------------------------- record

TEST(SetupData, DefaultsRestoreAChangedRecord)
{
    TSetupData d;
    d.AntialiasingFilter = 0;
    d.ApplyICCProfile = false;
    d.MaskColor = 0;
    d.SlideShowInterval = 1;
    d.PDFDPI = 1;
    d.ExtFileOptions = 0;
    d.TBDockedTo = "DockTop";
    d.ShellAppsString = "x";
    d.AANotForBigHeight = 1;
    // Fields that were changed beforehand and fields that were not are both checked, so the reset
    // is shown to set each listed field rather than only the changed ones.
    settings::SetDefaultSetupData(d);

    EXPECT_EQ(d.AntialiasingFilter, 9);
    EXPECT_TRUE(d.ApplyICCProfile);
    EXPECT_EQ(d.WindowColor, 0);
    EXPECT_EQ(d.MaskColor, 0xFFFFFF);
    EXPECT_EQ(d.CameraRAWEnhance, 3);
    EXPECT_EQ(d.SlideShowInterval, 2000);
    EXPECT_EQ(d.CameraRAWEngine, 1);
    EXPECT_EQ(d.PDFDPI, 72);
    EXPECT_FALSE(d.PDFAllowed);
    EXPECT_EQ(d.SortingType, 2);
    EXPECT_EQ(d.ExtFileOptions, 6);
    EXPECT_EQ(d.AANotForBigHeight, 4000);
    EXPECT_EQ(d.TBRev, 2000);
    EXPECT_EQ(d.TBDockedTo, "DockLeft");
    EXPECT_EQ(d.TBLastDock, "DockLeft");
    EXPECT_EQ(d.ShellAppsString, "");
    EXPECT_EQ(d.LanguageFile, "");
}

TEST(SetupData, ShortStringsDoNotSplitCharacters)
{
    const std::string fifty(50, 'a');
    EXPECT_EQ(settings::ToShortString(fifty), fifty);
    EXPECT_EQ(settings::ToShortString(fifty + "b"), fifty);
    // "é" is two bytes; starting at byte 49 it would straddle the limit.
    EXPECT_EQ(settings::ToShortString(std::string(49, 'a') + "\xC3\xA9"), std::string(49, 'a'));
}

using SetupFile = TempDir;

TEST_F(SetupFile, LoadNormalisesOutOfRangeValues)
{
    // SlideShowInterval is clamped to 1000..60000, and PDFDPI to 10..2400. MenuIconsSize keeps 1,
    // 20 and 32 (24 in the round-trip test) but sets 14, 17, 34 and -2 to 0, so it is not a plain
    // range. WallpaperResizeFilter sets 3 and -1 to 1 and keeps 0.
    const struct {
        const char* key;
        const char* stored;
        // A pointer to member lets one loop check a different int32_t field on each row.
        int32_t TSetupData::*field;
        int32_t expected;
    } cases[] = {
        {"SlideShowInterval", "500", &TSetupData::SlideShowInterval, 1000},
        {"SlideShowInterval", "70000", &TSetupData::SlideShowInterval, 60000},
        {"SlideShowInterval", "60000", &TSetupData::SlideShowInterval, 60000},
        {"MenuIconsSize", "20", &TSetupData::MenuIconsSize, 20},
        {"MenuIconsSize", "32", &TSetupData::MenuIconsSize, 32},
        {"MenuIconsSize", "1", &TSetupData::MenuIconsSize, 1},
        {"MenuIconsSize", "17", &TSetupData::MenuIconsSize, 0},
        {"MenuIconsSize", "14", &TSetupData::MenuIconsSize, 0},
        {"MenuIconsSize", "34", &TSetupData::MenuIconsSize, 0},
        {"MenuIconsSize", "-2", &TSetupData::MenuIconsSize, 0},
        {"PDFDPI", "5", &TSetupData::PDFDPI, 10},
        {"PDFDPI", "3000", &TSetupData::PDFDPI, 2400},
        {"PDFDPI", "2400", &TSetupData::PDFDPI, 2400},
        {"WallpaperResizeFilter", "3", &TSetupData::WallpaperResizeFilter, 1},
        {"WallpaperResizeFilter", "-1", &TSetupData::WallpaperResizeFilter, 1},
        {"WallpaperResizeFilter", "0", &TSetupData::WallpaperResizeFilter, 0},
        // Other integers are used as read.
        {"JPEGAutoSize", "42", &TSetupData::JPEGAutoSize, 42},
    };
    for (const auto& c : cases) {
        TSetupData d = LoadText(std::string("[Pixmere Setup]\n") + c.key + "=" + c.stored + "\n");
        EXPECT_EQ(d.*c.field, c.expected) << c.key << "=" << c.stored;
    }
}

TEST_F(SetupFile, MissingFileKeepsValuesButStillValidates)
{
    TSetupData d;
    d.JPEGAutoSize = 4;
    d.SlideShowInterval = 5;
    // No file, so no key is read: JPEGAutoSize stays 4, but the range check still raises
    // SlideShowInterval from 5 to 1000.
    d.LoadFromIni((dir_ / "absent.ini").string());
    EXPECT_EQ(d.JPEGAutoSize, 4);
    EXPECT_EQ(d.SlideShowInterval, 1000);
}

TEST_F(SetupFile, UnparsableValuesKeepTheFieldsValue)
{
    TSetupData d = LoadText("[Pixmere Setup]\n"
                            "ShowInfoLabel=yes\n"
                            "EnableTCThumbnails=\n"
                            "PDFDPI=1.5\n"
                            "RunMode=2x\n"
                            "WindowColor=#FF0000\n");
    // Each field keeps its default (true, true, 72, 0, 0), because none of the texts parse as
    // integers. "#" is not one of the accepted hex prefixes.
    EXPECT_TRUE(d.ShowInfoLabel);
    EXPECT_TRUE(d.EnableTCThumbnails);
    EXPECT_EQ(d.PDFDPI, 72);
    EXPECT_EQ(d.RunMode, 0);
    EXPECT_EQ(d.WindowColor, 0);
}

TEST_F(SetupFile, BooleansAreAnyNonZeroInteger)
{
    TSetupData d = LoadText("[Pixmere Setup]\n"
                            "ApplyICCProfile=0\n"
                            "DontLoadInQuickView=2\n"
                            "ShowWaitCursor=-1\n"
                            "PDFAllowed=$10\n"
                            "ShowInfoLabel=0x0\n");
    // Any integer syntax works, and only zero means false, so "0x0" is false while -1 and $10 are
    // true.
    EXPECT_FALSE(d.ApplyICCProfile);
    EXPECT_TRUE(d.DontLoadInQuickView);
    EXPECT_TRUE(d.ShowWaitCursor);
    EXPECT_TRUE(d.PDFAllowed);
    EXPECT_FALSE(d.ShowInfoLabel);
}

TEST_F(SetupFile, ColoursReadAsAnyIntegerAndAreWrittenAsHex)
{
    // All four spellings load as 255. Saving writes "$" and six upper-case hex digits, and the
    // default MaskColor is written as $FFFFFF.
    for (const char* stored : {"$0000FF", "255", "0xFF", "$ff"}) {
        TSetupData d = LoadText(std::string("[Pixmere Setup]\nWindowColor=") + stored + "\n");
        EXPECT_EQ(d.WindowColor, 255) << stored;
        d.SaveToIni(ini_);
        EXPECT_EQ(Stored().ReadString(kSection, "WindowColor", "-"), "$0000FF") << stored;
        EXPECT_EQ(Stored().ReadString(kSection, "MaskColor", "-"), "$FFFFFF");
    }

    // A system colour keeps its high byte both ways.
    TSetupData d = LoadText("[Pixmere Setup]\nMaskColor=$FF00000F\n");
    EXPECT_EQ(uint32_t(d.MaskColor), 0xFF00000Fu);
    d.WindowColor = 0;
    d.SaveToIni(ini_);
    EXPECT_EQ(Stored().ReadString(kSection, "MaskColor", "-"), "$FF00000F");
    EXPECT_EQ(Stored().ReadString(kSection, "WindowColor", "-"), "$000000");
}

// Every stored key: loaded into the right field, and written back under the
// same name, in file order, in its own format. The values are all different
// from the defaults, so a key that is not read or not written shows up.
TEST_F(SetupFile, StoredKeysRoundTrip)
{
    const std::string golden = "[Pixmere Setup]\n"
                               "AntialiasingFilter=5\n"
                               "ApplyICCProfile=0\n"
                               "JPEGAutoSize=2\n"
                               "RAWSize=6\n"
                               "ShowInfoLabel=0\n"
                               "EnableTCThumbnails=0\n"
                               "TCThumbnailOverlays=0\n"
                               "DontLoadInQuickView=1\n"
                               "WindowColor=$123456\n"
                               "MaskColor=$ABCDEF\n"
                               "ShowWaitCursor=1\n"
                               "ChangeListerCaption=1\n"
                               "CameraRAWEnhance=4\n"
                               "AutoAdjustDPI=0\n"
                               "AutoAdjustDpiTiffOnly=0\n"
                               "ToolbarVisible=0\n"
                               "ToolbarQViewVisible=0\n"
                               "ToolbarPos=3\n"
                               "ToolbarQViewPos=7\n"
                               "AutoAdjustOrientation=0\n"
                               "SlideShowEffects=0\n"
                               "DelaySmoothing=0\n"
                               "InfoLabelTransparent=1\n"
                               "ViewImageWithEffects=1\n"
                               "SlideShowInterval=4500\n"
                               "WallpaperResizeFilter=2\n"
                               "WallpaperSaveAsJPEG=0\n"
                               "MouseWheelChangeImage=1\n"
                               "RunMode=1\n"
                               "CameraRAWEngine=8\n"
                               "MenuIconsSize=24\n"
                               "LoadAllPSDLayers=1\n"
                               "PSDLoadLayers=11\n"
                               "PNGLoadMetadata=1\n"
                               "PDFAllowed=1\n"
                               "PDFDPI=150\n"
                               "ToolbarIcons=-1\n";
    Write(golden);
    TSetupData d;
    d.LoadFromIni(ini_);
    EXPECT_EQ(d.AntialiasingFilter, 5);
    EXPECT_FALSE(d.ApplyICCProfile);
    EXPECT_EQ(d.JPEGAutoSize, 2);
    EXPECT_EQ(d.RAWSize, 6);
    EXPECT_FALSE(d.ShowInfoLabel);
    EXPECT_FALSE(d.EnableTCThumbnails);
    EXPECT_FALSE(d.TCThumbnailOverlays);
    EXPECT_TRUE(d.DontLoadInQuickView);
    EXPECT_EQ(d.WindowColor, 0x123456);
    EXPECT_EQ(d.MaskColor, 0xABCDEF);
    EXPECT_TRUE(d.ShowWaitCursor);
    EXPECT_TRUE(d.ChangeListerCaption);
    EXPECT_EQ(d.CameraRAWEnhance, 4);
    EXPECT_FALSE(d.AutoAdjustDPI);
    EXPECT_FALSE(d.AutoAdjustDpiTiffOnly);
    EXPECT_FALSE(d.ToolbarVisible);
    EXPECT_FALSE(d.ToolbarQViewVisible);
    EXPECT_EQ(d.ToolbarPos, 3);
    EXPECT_EQ(d.ToolbarQViewPos, 7);
    EXPECT_FALSE(d.AutoAdjustOrientation);
    EXPECT_FALSE(d.SlideShowEffects);
    EXPECT_FALSE(d.DelaySmoothing);
    EXPECT_TRUE(d.InfoLabelTransparent);
    EXPECT_TRUE(d.ViewImageWithEffects);
    EXPECT_EQ(d.SlideShowInterval, 4500);
    EXPECT_EQ(d.WallpaperResizeFilter, 2);
    EXPECT_FALSE(d.WallpaperSaveAsJPEG);
    EXPECT_TRUE(d.MouseWheelChangeImage);
    EXPECT_EQ(d.RunMode, 1);
    EXPECT_EQ(d.CameraRAWEngine, 8);
    EXPECT_EQ(d.MenuIconsSize, 24);
    EXPECT_TRUE(d.LoadAllPSDLayers);
    EXPECT_EQ(d.PSDLoadLayers, 11);
    EXPECT_TRUE(d.PNGLoadMetadata);
    EXPECT_TRUE(d.PDFAllowed);
    EXPECT_EQ(d.PDFDPI, 150);
    EXPECT_EQ(d.ToolbarIcons, -1);

    const std::string fresh = (dir_ / "fresh.ini").string();
    // A fresh path means the output holds only what the record writes. It must match golden byte
    // for byte: key order, 0 and 1 for booleans, "$" hex for colours, plain decimal for -1.
    ASSERT_TRUE(d.TrySaveToIni(fresh));
    EXPECT_EQ(Read(fresh), golden);
}

TEST_F(SetupFile, SaveKeepsHandWrittenKeysAndOtherSections)
{
    // CRLF endings, a lower-case section name and key spellings that differ from the record's.
    // Saving twice checks that the second save finds and updates the same lines instead of
    // appending.
    Write("; written by hand\r\n"
          "[Other]\r\n"
          "X=1\r\n"
          "\r\n"
          "[pixmere setup]\r\n"
          "wheelskipcount=2\r\n"
          "FileAllowDelKey=1\r\n"
          "Unknown=abc\r\n"
          "showinfolabel=1\r\n");
    TSetupData d;
    d.LoadFromIni(ini_);
    // WheelSkipCount and FileAllowDelKey are read from the file. The expected text below shows
    // that a save does not write them, so 5 and false never reach it.
    EXPECT_EQ(d.WheelSkipCount, 2);
    EXPECT_TRUE(d.FileAllowDelKey);

    d.WheelSkipCount = 5;
    d.FileAllowDelKey = false;
    d.ShowInfoLabel = false;
    ASSERT_TRUE(d.TrySaveToIni(ini_));
    ASSERT_TRUE(d.TrySaveToIni(ini_));

    const std::string text = Read();
    // rfind with position 0 can only match at the start, so this is a prefix check. Only
    // showinfolabel changes, and it keeps its lower-case spelling.
    EXPECT_EQ(text.rfind("; written by hand\r\n[Other]\r\nX=1\r\n\r\n[pixmere setup]\r\n"
                         "wheelskipcount=2\r\nFileAllowDelKey=1\r\nUnknown=abc\r\n"
                         "showinfolabel=0\r\n",
                         0),
              0u)
        << text;
    // The existing key was updated in place, not added a second time.
    EXPECT_EQ(text.find("ShowInfoLabel"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n\n"), std::string::npos) << "line endings mixed: " << text;
    EXPECT_EQ(Entries(), std::vector<std::string>{"Pixmere.ini"});
}

TEST_F(SetupFile, FailedSaveLeavesTheOriginalWhole)
{
    // The comment line makes the original over 300 bytes. The limit of its size plus 100 is
    // smaller than the whole record's output.
    std::string original = "[Pixmere Setup]\nPDFDPI=300\n";
    original += "; " + std::string(300, '-') + "\n";
    Write(original);

    TSetupData d;
    d.PDFDPI = 600;
    {
        // Big enough to start writing the new file, too small to finish it.
        FileSizeLimit limit(original.size() + 100);
        EXPECT_FALSE(d.TrySaveToIni(ini_));
        d.SaveToIni(ini_); // quiet
    }
    // Both calls failed, yet the original is byte for byte intact and no partial file remains, so
    // the new content never replaced it.
    EXPECT_EQ(Read(), original);
    EXPECT_EQ(Entries(), std::vector<std::string>{"Pixmere.ini"});
}

TEST_F(SetupFile, ReadOnlyFolderFailsQuietly)
{
    Write("[Pixmere Setup]\nPDFDPI=300\n");
    // Without write permission on the folder, the save cannot complete. access() reports writable
    // for a user such as root whom permissions do not stop, and the test is then skipped.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(dir_.c_str(), W_OK) == 0)
        GTEST_SKIP() << "permissions are not enforced for this user";

    TSetupData d;
    d.PDFDPI = 600;
    EXPECT_FALSE(d.TrySaveToIni(ini_));
    d.SaveToIni(ini_);
    EXPECT_EQ(Read(), "[Pixmere Setup]\nPDFDPI=300\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"Pixmere.ini"});
}

// What could not be read must not be replaced by a file holding only our
// keys. A sparse file far too large for an INI file cannot be read, even by
// root.
TEST_F(SetupFile, UnreadableFileIsNotOverwritten)
{
    Write("[Other]\nX=1\n");
    // 64u << 20 is 67,108,864 bytes. The extension reads as zeros and makes the file too large to
    // load, so TrySaveToIni must refuse rather than write a file holding only the setup keys.
    fs::resize_file(ini_, 64u << 20);
    TSetupData d;
    EXPECT_FALSE(d.TrySaveToIni(ini_));
    EXPECT_EQ(fs::file_size(ini_), 64u << 20);
    EXPECT_EQ(Read().substr(0, 12), "[Other]\nX=1\n");
}

// Each viewer works on its own copy and hands it back when it closes, so the
// last one to close decides what is stored.
TEST_F(SetupFile, LastClosingCopyWins)
{
    TSetupData master;
    // No file exists, so master and both copies hold the defaults.
    master.LoadFromIni(ini_);
    TSetupData first = master;
    TSetupData second = master;
    first.ShowInfoLabel = false;
    first.PDFDPI = 300;
    second.PDFAllowed = true;

    master = first;
    master.SaveToIni(ini_);
    master = second;
    master.SaveToIni(ini_);

    TSetupData stored;
    stored.LoadFromIni(ini_);
    // second was copied before first's changes, so saving it puts back the defaults for
    // ShowInfoLabel and PDFDPI. Both are true and 72 again, while second's own change is kept.
    EXPECT_TRUE(stored.ShowInfoLabel);
    EXPECT_EQ(stored.PDFDPI, 72);
    EXPECT_TRUE(stored.PDFAllowed);
}
