// The command gate's argument line (arguments separated by NUL bytes in the input) through its allow-list.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gate/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    gate::Arguments args;
    for (;;) {
        const auto end = text.find('\0');
        args.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    (void)gate::refusal_for(args);
    (void)gate::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
