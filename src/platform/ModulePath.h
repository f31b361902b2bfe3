#pragma once
#include <string>

namespace platform {

// Full path of the shared object (or executable) that holds this code.
std::string ModuleFileName();
// Folder of ModuleFileName(), with a trailing '/'.
std::string ModuleDirectory();

} // namespace platform
