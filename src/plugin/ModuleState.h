#pragma once
// State shared by every viewer of the loaded library.
#include "settings/SetupData.h"

#include <mutex>

namespace plugin {

// Serialises file loads, viewer creation and thumbnails; recursive, so a load
// started from inside a locked call on the same thread re-enters it.
std::recursive_mutex& ModuleLock();

// The module's settings: defaults, then the INI file, at attach; each new
// viewer takes a copy, and a closing viewer writes its copy back.
settings::TSetupData& MasterSetupData();

// Writes a viewer's settings back to the module and to the INI file.
void StoreMasterSetupData(const settings::TSetupData& data);

// Library attach: defaults, then the INI file. Idempotent.
void LibraryAttach();

} // namespace plugin
