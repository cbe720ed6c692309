// The folders of src/ form layers: a file includes headers of its own folder and of folders below it, never
// of a folder above it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Bottom to top. A new folder of src/ gets its place here.
constexpr std::array<std::string_view, 10> kLayers = {
    "core",        // foundation
    "gate",        // the command gate, a program of its own
    "platform",    // the desktop framework layer
    "app",         // shell services: companions, persistence, workspace, commands, desktop state
    "attachments", // staged chat attachments
    "agents",      // agent processes and chat turns
    "account",     // the Brisal account and the agents' sign-in
    "content",     // history, skills, attachment commands
    "automations", // scheduled runs
    "application", // start-up and command registration
};

std::optional<std::size_t> rank(std::span<const std::string_view> layers, std::string_view folder) {
    auto found = std::find(layers.begin(), layers.end(), folder);
    if (found == layers.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - layers.begin());
}

bool is_source(const fs::path& file) {
    static constexpr std::array<std::string_view, 5> kExtensions = {".h", ".hpp", ".c", ".cc", ".cpp"};
    const std::string extension = file.extension().string();
    return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

// Every include that reaches a higher layer, and every folder of `src` missing from `layers`, as
// "agents/harness_launch.cpp:3 includes account/agent_access.h" / "extra is in no layer".
std::vector<std::string> layering_faults(const fs::path& src, std::span<const std::string_view> layers) {
    static const std::regex kInclude(R"re(^\s*#\s*include\s*"([A-Za-z0-9_]+)/([^"]*)")re");
    std::vector<std::string> faults;
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(src)) {
        if (entry.is_directory())
            folders.push_back(entry.path());
    }
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders) {
        const std::string name = folder.filename().string();
        const auto own = rank(layers, name);
        if (!own) {
            faults.push_back(name + " is in no layer");
            continue;
        }
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file() && is_source(entry.path()))
                files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file);
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                std::smatch match;
                if (!std::regex_search(line, match, kInclude))
                    continue;
                const auto target = rank(layers, match[1].str());
                if (target && *target > *own)
                    faults.push_back(fs::relative(file, src).string() + ":" + std::to_string(number) +
                                     " includes " + match[1].str() + "/" + match[2].str());
            }
        }
    }
    return faults;
}

void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(SourceLayers, FindsUpwardIncludesAndUnplacedFolders) {
    const fs::path src = fs::path(::testing::TempDir()) / "source_layers_fixture";
    fs::remove_all(src);
    constexpr std::array<std::string_view, 3> layers = {"low", "mid", "top"};
    write_file(src / "low" / "a.h", "#pragma once\n#include <vector>\n#include \"low/b.h\"\n");
    write_file(src / "low" / "sub" / "c.cpp", "// ok\n#  include \"top/t.h\"\n");
    write_file(src / "mid" / "m.cpp", "#include \"low/a.h\"\n#include \"mid/n.h\"\n#include \"gtk/gtk.h\"\n"
                                      "#include \"local.h\"\n#include \"top/t.h\"\n");
    write_file(src / "mid" / "notes.txt", "#include \"top/t.h\"\n");
    write_file(src / "top" / "t.h", "#include \"mid/m.h\"\n#include \"low/a.h\"\n");
    write_file(src / "extra" / "e.cpp", "#include \"top/t.h\"\n");
    write_file(src / "CMakeLists.txt", "");

    EXPECT_EQ(layering_faults(src, layers), (std::vector<std::string>{
                                                "extra is in no layer",
                                                "low/sub/c.cpp:2 includes top/t.h",
                                                "mid/m.cpp:5 includes top/t.h",
                                            }));
    fs::remove_all(src);
}

TEST(SourceLayers, SourceTreeIncludesOnlyDownward) {
    const auto faults = layering_faults(fs::path(BRISAL_SOURCE_DIR) / "src", kLayers);
    std::string listed;
    for (const auto& fault : faults)
        listed += "\n  " + fault;
    EXPECT_TRUE(faults.empty()) << "imports against the layer order:" << listed;
}

} // namespace
