#include "ExtendedPath.h"

namespace plugin {

// Prefixes long Windows paths so they pass the MAX_PATH limit; on other platforms paths are
// returned as they are.
std::u16string ToExtendedLengthPathWin32(const std::u16string& path)
{
    if (path.size() < 256 || path.compare(0, 4, u"\\\\?\\") == 0)
        return path;
    // "\\server\share\x" becomes "\\?\UNC\server\share\x", without its own two leading
    // backslashes.
    if (path.compare(0, 2, u"\\\\") == 0)
        return u"\\\\?\\UNC\\" + path.substr(2);
    return u"\\\\?\\" + path;
}

std::u16string ToExtendedLengthPath(const std::u16string& path)
{
#ifdef _WIN32
    return ToExtendedLengthPathWin32(path);
#else
    return path;
#endif
}

} // namespace plugin
