/*
 * Entry point of one binary that plays several programs, chosen by the name it was started under.
 * main reduces argv[0] to a known mode name, passes the remaining arguments to that mode and
 * returns its status.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fake.h"

namespace {

// "claude-x86_64-unknown-linux-gnu" acts as "claude".
std::string mode_name(const char* argv0) {
    std::string name = argv0;
    if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    for (std::string_view known : {"brisal-sdk-bridge", "brisal-runtime", "systemd-inhibit", "xdg-open", "claude", "codex"}) {
        // The hyphen is required: "codex-dev" maps to "codex", while "codexdev" matches nothing
        // and ends in the unknown-name error with status 64.
        if (name == known || name.starts_with(std::string(known) + "-")) return std::string(known);
    }
    return name;
}

} // namespace

int main(int argc, char** argv) {
    fake::Args args(argv + 1, argv + argc);
    std::string name = mode_name(argv[0]);
    if (name == "claude") return fake::run_claude(args);
    if (name == "codex") return fake::run_codex(args);
    if (name == "brisal-runtime") return fake::run_runtime(args);
    if (name == "brisal-sdk-bridge") return fake::run_sdk_bridge(args);
    if (name == "xdg-open") return fake::run_opener(args);
    if (name == "systemd-inhibit") return fake::run_inhibit(args);
    std::fprintf(stderr, "brisal-fake: unknown program name %s\n", name.c_str());
    return 64;
}
