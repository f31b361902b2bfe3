#pragma once
// Settings of the image kit that are process-wide: the most recent viewer to
// apply its settings, or a thumbnail request, decides them for everybody.
#include <atomic>

namespace imagekit {

enum class CameraRawEngine { Library, Legacy };
enum class MakerNotesHandling { DecodeOrMaintainRaw, Discard };

struct Globals {
    std::atomic<bool> EnableCMS{true};
    std::atomic<int> DefaultDPIX{0};
    std::atomic<int> DefaultDPIY{0};
    std::atomic<int> MaxImageEMFSize{3000};
    std::atomic<CameraRawEngine> CameraRawEngine_{CameraRawEngine::Library};
    std::atomic<MakerNotesHandling> EXIFMakerNotesHandling{MakerNotesHandling::DecodeOrMaintainRaw};
    std::atomic<int> DefaultJPEGQuality{95};
};

Globals& GlobalSettings();

} // namespace imagekit
