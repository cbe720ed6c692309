#pragma once

// How the web process paints the page. Without a GPU device the toolkit's GL is a software rasterizer:
// painting through it keeps a GL context and compiled shaders in every painting thread (tens of MiB at idle)
// and is no faster than painting on the CPU, so the page is painted on the CPU there and composited as
// before.

#include <filesystem>

namespace platform {

// Whether `dev` (normally /dev) holds a GPU device: a DRI card or render node, or a device of a driver that
// has none.
bool has_gpu_device(const std::filesystem::path& dev);

// Selects CPU painting for the web process when there is no GPU device, unless the environment already
// chooses. Call before any thread starts and before the first web view: the web process inherits the
// environment.
void choose_page_painting();

} // namespace platform
