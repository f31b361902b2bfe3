/*
 * Checks whether text is well-formed UTF-8, converts Latin-1 bytes to UTF-8, and combines the two
 * so that text of unknown encoding always ends up as UTF-8.
 */
#include "Text.h"

namespace imagekit {

bool IsValidUtf8(std::string_view s)
{
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (cc & 0x3F);
        }
        // Example: E0 80 80 decodes to cp 0, below 0x800, so this overlong form fails; ED A0 80
        // gives 0xD800, a surrogate, and fails too.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

std::string Latin1ToUtf8(const uint8_t* p, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < 0x80) {
            out += char(p[i]);
        } else {
            // Bytes 0x80 to 0xFF become U+0080 to U+00FF, which take two bytes: 0xE9 gives C3 A9.
            out += char(0xC0 | (p[i] >> 6));
            out += char(0x80 | (p[i] & 0x3F));
        }
    }
    return out;
}

std::string Utf8OrLatin1(std::string s)
{
    if (IsValidUtf8(s))
        return s;
    return Latin1ToUtf8(s);
}

} // namespace imagekit
