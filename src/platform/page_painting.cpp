/*
 * Looks for GPU device nodes and, finding none, sets the variable that makes the web engine paint
 * on the CPU.
 */
#include "platform/page_painting.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

bool has_gpu_device(const fs::path& dev) {
    // With the error code, a missing or unreadable folder counts as holding no device instead of
    // throwing.
    std::error_code error;
    if (fs::exists(dev / "nvidia0", error))
        return true;
    for (fs::directory_iterator entry(dev / "dri", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (std::string_view(name).starts_with("renderD") || std::string_view(name).starts_with("card"))
            return true;
    }
    return false;
}

void choose_page_painting() {
    // The web engine's own switches win: a user or a test may have chosen either way.
    for (const char* name : {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "WEBKIT_SKIA_GPU_PAINTING_THREADS"}) {
        // Presence alone counts: a variable set to "0" or to nothing still leaves the choice
        // untouched.
        if (std::getenv(name))
            return;
    }
    if (!has_gpu_device("/dev"))
        ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

} // namespace platform
