#pragma once
#include <string>

namespace plugin {

// Windows rule for paths past MAX_PATH: prefix "\\?\" (or "\\?\UNC\" for a
// network path). Pure, so it can be tested on any platform.
std::u16string ToExtendedLengthPathWin32(const std::u16string& path);

// What the exports apply to incoming file names. Linux has no MAX_PATH limit
// and no "\\?\" prefix, so there the path passes through unchanged.
std::u16string ToExtendedLengthPath(const std::u16string& path);

} // namespace plugin
