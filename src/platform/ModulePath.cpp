/*
 * Finds the file this code was loaded from by passing a local function to dladdr and resolving
 * links with realpath, falling back to /proc/self/exe; ModuleDirectory cuts that path after its
 * last slash.
 */
#include "ModulePath.h"

#include <dlfcn.h>
#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace platform {

namespace {
void anchor() {}
} // namespace

std::string ModuleFileName()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&anchor), &info) && info.dli_fname && *info.dli_fname) {
        char resolved[PATH_MAX];
        if (realpath(info.dli_fname, resolved))
            return resolved;
        return info.dli_fname;
    }
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        buf[n] = '\0';
        return buf;
    }
    return {};
}

std::string ModuleDirectory()
{
    std::string path = ModuleFileName();
    size_t slash = path.rfind('/');
    // This covers an empty path too, when every lookup failed.
    if (slash == std::string::npos)
        return "./";
    return path.substr(0, slash + 1);
}

} // namespace platform
