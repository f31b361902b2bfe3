#include "Globals.h"

namespace imagekit {

// Builds one settings object per process, on the first call.
Globals& GlobalSettings()
{
    static Globals globals;
    return globals;
}

} // namespace imagekit
