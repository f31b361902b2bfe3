#pragma once
// Conversions between the host's 16-bit UTF-16 strings and UTF-8.
#include <cstdint>
#include <string>

namespace platform {

using WChar16 = char16_t;

// Length of a zero-terminated UTF-16 string (0 for null).
size_t Utf16Length(const WChar16* s);
std::u16string Utf16FromPointer(const WChar16* s);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::u16string& s);
// Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(const std::string& s);

} // namespace platform
