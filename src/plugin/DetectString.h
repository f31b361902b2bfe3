#pragma once

namespace plugin {

// The files the host offers to the viewer.
extern const char kDetectString[];

} // namespace plugin
