/*
 * Maps the TSetupData record onto the keys of one INI section through a table of member pointers,
 * so loading and saving walk the same list. LoadFromIni reads each key with the field's current
 * value as its fallback, then pulls out-of-range values back into range. TrySaveToIni loads the
 * existing file first and rewrites only the table's written keys, so every other line survives.
 * Colours are stored as "$" hex text, integers as decimal and booleans as 0 or 1.
 */
#include "SetupData.h"

#include "IniFile.h"
#include "platform/ModulePath.h"

#include <algorithm>
#include <cstdio>

namespace settings {

namespace {

enum class KeyType { Integer, Bool, Color };

// The type picks which pointer is set, and the other is null. With written false, a key is loaded
// but never saved.
struct StoredKey {
    const char* name;
    KeyType type;
    int32_t TSetupData::*integer; // Integer and Color
    bool TSetupData::*boolean;    // Bool
    bool written;
};

constexpr StoredKey Int(const char* name, int32_t TSetupData::*field, bool written = true)
{
    return {name, KeyType::Integer, field, nullptr, written};
}
constexpr StoredKey Color(const char* name, int32_t TSetupData::*field)
{
    return {name, KeyType::Color, field, nullptr, true};
}
constexpr StoredKey Bool(const char* name, bool TSetupData::*field, bool written = true)
{
    return {name, KeyType::Bool, nullptr, field, written};
}

// The stored part of the record, in file order. WheelSkipCount and
// FileAllowDelKey are only read, so values put into the file by hand stay.
using D = TSetupData;
// The order matters when keys are missing from the file: WriteString then appends them after the
// section's last key in this order.
constexpr StoredKey kKeys[] = {
    Int("AntialiasingFilter", &D::AntialiasingFilter),
    Bool("ApplyICCProfile", &D::ApplyICCProfile),
    Int("JPEGAutoSize", &D::JPEGAutoSize),
    Int("RAWSize", &D::RAWSize),
    Bool("ShowInfoLabel", &D::ShowInfoLabel),
    Bool("EnableTCThumbnails", &D::EnableTCThumbnails),
    Bool("TCThumbnailOverlays", &D::TCThumbnailOverlays),
    Bool("DontLoadInQuickView", &D::DontLoadInQuickView),
    Color("WindowColor", &D::WindowColor),
    Color("MaskColor", &D::MaskColor),
    Bool("ShowWaitCursor", &D::ShowWaitCursor),
    Bool("ChangeListerCaption", &D::ChangeListerCaption),
    Int("CameraRAWEnhance", &D::CameraRAWEnhance),
    Bool("AutoAdjustDPI", &D::AutoAdjustDPI),
    Bool("AutoAdjustDpiTiffOnly", &D::AutoAdjustDpiTiffOnly),
    Bool("ToolbarVisible", &D::ToolbarVisible),
    Bool("ToolbarQViewVisible", &D::ToolbarQViewVisible),
    Int("ToolbarPos", &D::ToolbarPos),
    Int("ToolbarQViewPos", &D::ToolbarQViewPos),
    Bool("AutoAdjustOrientation", &D::AutoAdjustOrientation),
    Bool("SlideShowEffects", &D::SlideShowEffects),
    Bool("DelaySmoothing", &D::DelaySmoothing),
    Bool("InfoLabelTransparent", &D::InfoLabelTransparent),
    Bool("ViewImageWithEffects", &D::ViewImageWithEffects),
    Int("SlideShowInterval", &D::SlideShowInterval),
    Int("WallpaperResizeFilter", &D::WallpaperResizeFilter),
    Bool("WallpaperSaveAsJPEG", &D::WallpaperSaveAsJPEG),
    Bool("MouseWheelChangeImage", &D::MouseWheelChangeImage),
    Int("RunMode", &D::RunMode),
    Int("WheelSkipCount", &D::WheelSkipCount, false),
    Int("CameraRAWEngine", &D::CameraRAWEngine),
    Int("MenuIconsSize", &D::MenuIconsSize),
    Bool("LoadAllPSDLayers", &D::LoadAllPSDLayers),
    Int("PSDLoadLayers", &D::PSDLoadLayers),
    Bool("PNGLoadMetadata", &D::PNGLoadMetadata),
    Bool("FileAllowDelKey", &D::FileAllowDelKey, false),
    Bool("PDFAllowed", &D::PDFAllowed),
    Int("PDFDPI", &D::PDFDPI),
    Int("ToolbarIcons", &D::ToolbarIcons),
};

// "$" and the 32-bit value in upper-case hex, at least six digits, so
// system colours keep their high byte ($FF00000F).
std::string ColorText(int32_t color)
{
    char buf[16];
    // "%06X" pads to six digits and prints more when needed, so 0xFF gives "$0000FF" and -1 gives
    // "$FFFFFFFF", which ParseIniInteger wraps back to -1.
    std::snprintf(buf, sizeof buf, "$%06X", unsigned(uint32_t(color)));
    return buf;
}

} // namespace

void SetDefaultSetupData(TSetupData& data)
{
    // Every field takes its member initialiser, discarding whatever the record held.
    data = TSetupData{};
}

std::string ToShortString(std::string_view text)
{
    // The length is counted in bytes. A longer text is cut at kShortStringLength, and n then steps
    // back to a lead byte so that a character straddling the limit is dropped whole; if the limit
    // is 5 and bytes 4 and 5 form one character, four bytes remain.
    if (text.size() <= kShortStringLength)
        return std::string(text);
    size_t n = kShortStringLength;
    // Step back over continuation bytes so a multi-byte character is not cut.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return std::string(text.substr(0, n));
}

std::string GetIniFileName()
{
    return platform::ModuleDirectory() + "Pixmere.ini";
}

void TSetupData::ValidateSetupData()
{
    // 500 becomes 1000 and 90000 becomes 60000.
    SlideShowInterval = std::clamp<int32_t>(SlideShowInterval, 1000, 60000);
    if (WallpaperResizeFilter < 0 || WallpaperResizeFilter > 2)
        WallpaperResizeFilter = 1;
    // MenuIconsSize 0, 1 or an even size from 16 to 32 is kept, so 17 or 34 becomes 0.
    const bool iconSizeOk = MenuIconsSize == 0 || MenuIconsSize == 1 ||
                            (MenuIconsSize >= 16 && MenuIconsSize <= 32 && MenuIconsSize % 2 == 0);
    if (!iconSizeOk)
        MenuIconsSize = 0;
    PDFDPI = std::clamp<int32_t>(PDFDPI, 10, 2400);
}

// Any exception from building the path is swallowed, and the record keeps its values.
void TSetupData::LoadFromIni() noexcept
{
    try {
        LoadFromIni(GetIniFileName());
    } catch (...) {
    }
}

void TSetupData::LoadFromIni(const std::string& path) noexcept
{
    try {
        IniFile ini;
        // The result of Load is ignored. An unreadable file gives an empty store, so each field,
        // like each key missing from the file, keeps its present value.
        ini.Load(path);
        for (const StoredKey& key : kKeys) {
            if (key.type == KeyType::Bool)
                this->*key.boolean = ini.ReadBool(kSetupSection, key.name, this->*key.boolean);
            else
                this->*key.integer = ini.ReadInteger(kSetupSection, key.name, this->*key.integer);
        }
    } catch (...) {
    }
    // This runs outside the try, so fields are brought into range even when reading throws.
    ValidateSetupData();
}

void TSetupData::SaveToIni() const noexcept
{
    try {
        TrySaveToIni(GetIniFileName());
    } catch (...) {
    }
}

void TSetupData::SaveToIni(const std::string& path) const noexcept
{
    // The success result of TrySaveToIni is dropped here.
    TrySaveToIni(path);
}

bool TSetupData::TrySaveToIni(const std::string& path) const noexcept
{
    try {
        IniFile ini;
        // A file that exists but cannot be read must not be replaced by one
        // holding only our keys.
        if (!ini.Load(path))
            return false;
        for (const StoredKey& key : kKeys) {
            // Keys that are only read stay as they were put into the file by hand.
            if (!key.written)
                continue;
            switch (key.type) {
            case KeyType::Integer:
                ini.WriteInteger(kSetupSection, key.name, this->*key.integer);
                break;
            case KeyType::Color:
                ini.WriteString(kSetupSection, key.name, ColorText(this->*key.integer));
                break;
            case KeyType::Bool:
                ini.WriteBool(kSetupSection, key.name, this->*key.boolean);
                break;
            }
        }
        // Every call reloads and rewrites the file, so hand edits made since the last load survive
        // except in the keys written above.
        return ini.Save(path);
    } catch (...) {
        return false;
    }
}

} // namespace settings
