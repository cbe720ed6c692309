/*
 * Decides from the argument text alone whether a command line may go on to the runtime tool. Two
 * scans look at every argument first; a walk from the left then skips `--json` and settles on the
 * first other argument. `refusal_for` does not check the encoding itself, so the caller runs
 * `is_valid_utf8` before it.
 */
#include "gate/command_line.h"

#include <algorithm>
#include <array>

#include "gate/messages.h"

namespace gate {
namespace {

constexpr std::array<std::string_view, 17> kSubcommands = {
    "help",
    "sign",
    "swap",
    "pay",
    "claim",
    "secret",
    "whoami",
    "plugins",
    "request",
    "version",
    "buy-link",
    "discover",
    "pay-x402",
    "portfolio",
    "credentials",
    "use-service",
    "verify-solana-balance",
};

constexpr std::array<std::string_view, 6> kPluginOperations = {"-h",   "--help", "help",
                                                               "list", "use",    "contract"};

constexpr std::array<std::string_view, 4> kHelpOptions = {"--help", "-h", "-V", "--version"};

template <std::size_t N> bool is_one_of(std::string_view value, const std::array<std::string_view, N>& list) {
    return std::ranges::find(list, value) != list.end();
}

// Matches `--raw` and `--raw=x` but not `--rawest`: a longer argument must have "=" right after
// the name.
bool is_option(std::string_view arg, std::string_view name) {
    return arg == name || (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
}

bool any_is_option(const Arguments& args, std::string_view name) {
    return std::ranges::any_of(args, [name](const std::string& arg) { return is_option(arg, name); });
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        char32_t point;
        // C0 and C1 could only begin overlong forms, so they fall through to the refusal. The mask
        // keeps the lead byte's payload bits: E2 82 AC gives 2, then 2*64+2 = 130, then 130*64+44
        // = 8364, which is U+20AC.
        if (byte >= 0xC2 && byte <= 0xDF) {
            length = 2;
            point = byte & 0x1F;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3;
            point = byte & 0x0F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4;
            point = byte & 0x07;
        } else {
            return false;
        }
        if (bytes.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3F);
        }
        // E0 80 80 decodes to 0, below the 0x800 where three-byte forms begin. Two-byte forms need
        // no test, as C2 already gives at least 0x80.
        if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000))
            return false;
        if ((point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

std::optional<std::string_view> refusal_for(const Arguments& args) {
    // Both scans cover the whole line, the raw one first.
    if (any_is_option(args, "--raw"))
        return messages::kRawSecret;
    if (any_is_option(args, "--base-url"))
        return messages::kCustomEndpoint;

    for (auto it = args.begin(); it != args.end(); ++it) {
        std::string_view arg = *it;
        if (arg == "--json")
            continue;
        if (is_one_of(arg, kHelpOptions))
            return std::nullopt;
        if (arg.empty())
            return messages::kAccountChange;
        if (arg.starts_with('-'))
            return messages::kGlobalOption;
        if (!is_one_of(arg, kSubcommands))
            return messages::kAccountChange;
        // `plugins` alone passes. Otherwise the very next argument must be an operation: `plugins
        // --json list` is refused, since `--json` is skipped only before the subcommand.
        if (arg == "plugins" && std::next(it) != args.end() && !is_one_of(*std::next(it), kPluginOperations))
            return messages::kPluginOperation;
        return std::nullopt;
    }
    // Reached with no arguments or with nothing but `--json`; both are allowed.
    return std::nullopt;
}

} // namespace gate
