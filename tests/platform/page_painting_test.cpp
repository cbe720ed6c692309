/*
 * Fills temporary folders with plain files in place of device nodes and checks which of them count
 * as having a GPU. The folder is an argument of has_gpu_device, so the results don't depend on the
 * devices of the machine that runs the tests. The last test sets an engine variable and checks
 * that choose_page_painting keeps it.
 */
#include "platform/page_painting.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(PagePainting, FindsAGpuDeviceByItsNodes) {
    struct Case {
        std::vector<const char*> nodes; // files under the device folder
        bool gpu;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{"null", "dri/"}, false},        // an empty DRI folder
        {{"dri/by-path/"}, false},        // only its link folder
        {{"dri/renderD128"}, true},       // a render node
        {{"dri/card0"}, true},            // a card without a render node
        {{"nvidia0"}, true},              // a driver without DRI nodes
        {{"dri/by-path/", "fb0"}, false}, // a frame buffer is no GPU
    };
    for (const Case& c : cases) {
        // The process id keeps test processes that run side by side apart. The cases share this
        // one name, so the folder is removed before and after each.
        const fs::path dev = fs::temp_directory_path() / ("page-painting-" + std::to_string(::getpid()));
        fs::remove_all(dev);
        fs::create_directories(dev);
        for (const char* node : c.nodes) {
            const fs::path path = dev / node;
            // A name with a trailing slash has an empty filename() and becomes a folder: "dri/"
            // gives an empty folder, "dri/card0" a file in one.
            if (path.filename().empty()) {
                fs::create_directories(path);
            } else {
                fs::create_directories(path.parent_path());
                std::ofstream(path).put('\0');
            }
        }
        EXPECT_EQ(platform::has_gpu_device(dev), c.gpu) << (c.nodes.empty() ? "(none)" : c.nodes.front());
        fs::remove_all(dev);
    }
}

TEST(PagePainting, AMissingDeviceFolderHasNoGpu) {
    EXPECT_FALSE(platform::has_gpu_device("/nonexistent-device-folder"));
}

TEST(PagePainting, LeavesTheEnginesOwnChoice) {
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0", 1);
    platform::choose_page_painting();
    EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0");
    ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
}

} // namespace
