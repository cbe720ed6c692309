/*
 * Finds the arguments that name input files and checks where those files really are. Each path is
 * made absolute, resolved through its links and only then compared with the workspace root, so a
 * link or ".." is judged by its target. The root must already be canonical, because the comparison
 * is plain text.
 */
#include "gate/input_files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "gate/messages.h"

namespace gate {

std::optional<std::string_view> input_file_path(std::string_view arg) {
    std::string_view value = arg;
    // `body=@in.json` gives `in.json`; a lone "@" names no file.
    if (auto equals = arg.find('='); equals != std::string_view::npos)
        value = arg.substr(equals + 1);
    if (value.size() < 2 || value.front() != '@')
        return std::nullopt;
    return value.substr(1);
}

bool lies_below(std::string_view root, std::string_view path) {
    // The general rule would look for a second "/" at index 1, which no canonical path has.
    if (root == "/")
        return path.size() > 1 && path.front() == '/';
    // The separator test keeps `/work2/a` out of `/work`: index 5 holds "2". The size test comes
    // first to keep that index in range.
    return path.size() > root.size() + 1 && path.starts_with(root) && path[root.size()] == '/';
}

std::optional<std::string> canonical_path(const std::string& path) {
    // Given a null buffer, realpath allocates the result, which must be released with free.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

std::optional<std::string> current_directory() {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    // Linux may report an unreachable directory with a leading "(unreachable)".
    if (!cwd || cwd.get()[0] != '/')
        return std::nullopt;
    return std::string(cwd.get());
}

std::optional<std::string_view> input_files_failure(const Arguments& args, std::string_view workspace_root,
                                                    const CurrentDirectory& cwd) {
    std::optional<std::string> cwd_value;
    for (const std::string& arg : args) {
        auto file = input_file_path(arg);
        if (!file)
            continue;
        std::string path(*file);
        if (!path.starts_with('/')) {
            // Read at most once with success, then reused for later relative paths.
            if (!cwd_value)
                cwd_value = cwd();
            if (!cwd_value)
                return messages::kWorkspaceUnavailable;
            path = *cwd_value + "/" + path;
        }
        auto canonical = canonical_path(path);
        if (!canonical)
            return messages::kInputUnavailable;
        struct stat info {};
        // Containment is tested first, so stat runs only on paths below the root. A directory gets
        // the same refusal as an outside path.
        if (!lies_below(workspace_root, *canonical) || ::stat(canonical->c_str(), &info) != 0 ||
            !S_ISREG(info.st_mode))
            return messages::kOutsideWorkspace;
    }
    return std::nullopt;
}

} // namespace gate
