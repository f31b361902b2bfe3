#pragma once
// A small INI store with the Windows private-profile rules: sections and keys
// match case-insensitively (ASCII), values are trimmed, and writing a key
// touches only that key's line, so hand edits, comments and other sections
// survive a save. Files are UTF-8; a BOM and the CRLF/LF style are kept.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// Integer text as Object Pascal's StrToInt reads it: leading blanks, an
// optional sign, then decimal digits or hexadecimal after "$", "0x", "0X",
// "x" or "X". Hexadecimal takes up to 32 bits and wraps into the signed range
// ("$FFFFFFFF" is -1); decimal outside the int32 range fails. Nothing may
// follow the digits. On failure `out` is left untouched.
bool ParseIniInteger(const std::string& text, int32_t& out);

class IniFile {
public:
    // Replaces the contents with the file at `path`. A missing file gives an
    // empty store and counts as success; a file that exists but cannot be
    // read also gives an empty store, but returns false so that a caller
    // does not overwrite what it could not see.
    bool Load(const std::string& path) noexcept;
    void Parse(std::string_view text);
    std::string Text() const;

    // Writes the store to `path` atomically: a temporary file in the same
    // folder, fsync, rename over the original. On failure the temporary file
    // is removed, the original is untouched and false is returned.
    bool Save(const std::string& path) const noexcept;

    bool HasKey(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key,
                           const std::string& def) const;
    // A missing key or one that does not parse gives `def`.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
    // Any integer other than 0 is true.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

    // Replaces the first matching key's value in place, or appends the key to
    // the section, creating the section at the end if needed. Fails (and
    // changes nothing) for an empty key, a key holding '=' or a key or value
    // holding a line break, none of which the file format can carry.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

private:
    enum class Kind { Other, Section, Key };
    struct Line {
        std::string raw;   // written back unchanged unless the key is rewritten
        Kind kind = Kind::Other;
        std::string name;  // section or key name, trimmed, original spelling
        std::string value; // key value, trimmed
    };

    static Line ParseLine(std::string_view raw);
    size_t FindSection(std::string_view section) const; // npos if absent
    size_t FindKey(std::string_view section, std::string_view key) const;

    std::vector<Line> lines_;
    bool bom_ = false;
    bool crlf_ = false;
    bool finalNewline_ = true;
};

} // namespace settings
