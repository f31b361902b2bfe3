/*
 * Keeps the module-wide lock and settings record as function-local statics, so each exists on
 * first use whatever order static objects start in; LibraryAttach fills the record from defaults
 * and then the INI file once, and StoreMasterSetupData replaces it and saves it while holding the
 * lock.
 */
#include "ModuleState.h"

#include "imagekit/Globals.h"

namespace plugin {

std::recursive_mutex& ModuleLock()
{
    static std::recursive_mutex lock;
    return lock;
}

settings::TSetupData& MasterSetupData()
{
    // Defaults only; the INI values arrive in LibraryAttach.
    static settings::TSetupData data = [] {
        settings::TSetupData d;
        settings::SetDefaultSetupData(d);
        return d;
    }();
    return data;
}

void StoreMasterSetupData(const settings::TSetupData& data)
{
    std::lock_guard<std::recursive_mutex> guard(ModuleLock());
    MasterSetupData() = data;
    MasterSetupData().SaveToIni();
}

void LibraryAttach()
{
    static std::once_flag once;
    std::call_once(once, [] {
        imagekit::Globals& g = imagekit::GlobalSettings();
        g.DefaultDPIX = 0;
        g.DefaultDPIY = 0;
        g.EnableCMS = true;
        g.MaxImageEMFSize = 3000;
        g.DefaultJPEGQuality = 95;
        std::lock_guard<std::recursive_mutex> guard(ModuleLock());
        settings::TSetupData local;
        settings::SetDefaultSetupData(local);
        MasterSetupData() = local;
        MasterSetupData().LoadFromIni();
    });
}

} // namespace plugin
