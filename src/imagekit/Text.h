#pragma once
// Text found in image files: UTF-8 where writers follow current practice,
// Latin-1 in older files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace imagekit {

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool IsValidUtf8(std::string_view s);

// Each byte as its Latin-1 character, encoded as UTF-8.
std::string Latin1ToUtf8(const uint8_t* p, size_t n);
inline std::string Latin1ToUtf8(std::string_view s)
{
    return Latin1ToUtf8(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The text unchanged when it is valid UTF-8, else read as Latin-1; the result
// is always valid UTF-8.
std::string Utf8OrLatin1(std::string s);

} // namespace imagekit
