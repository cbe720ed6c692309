// The automation store's files: the definitions list and a run record. What is read must write back to a
// record that reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "automations/automation_rules.h"
#include "automations/records.h"
#include "core/json.h"

namespace {

using namespace automations;

// The record is written as JSON, parsed with duplicate keys refused, read again by `read`, and
// written a second time. The two texts are compared, not the records, so the record types need no
// equality operator.
template <typename Read, typename Record> void round_trip(Read read, const Record& record) {
    const std::string written = core::json::dump(to_json(record));
    auto again = read(core::json::parse(written, core::json::DuplicateKeys::Refuse).value());
    if (!again || core::json::dump(to_json(*again)) != written)
        std::abort();
}

} // namespace

// One input is offered to every reader in turn, because it carries no mark of which kind it is. A
// reader that declines it gives nothing to check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = core::json::parse(text, core::json::DuplicateKeys::Refuse);
    if (!value)
        return 0;
    if (auto definitions = read_definitions(*value)) {
        // The verdict is dropped: a definition that reads well may still break the rules, and
        // validation only has to cope with it.
        for (const auto& definition : *definitions)
            (void)automation_store::validate_definition(definition);
        round_trip([](const core::json::Json& json) { return read_definitions(json); }, *definitions);
    }
    if (auto run = read_run(*value))
        round_trip([](const core::json::Json& json) { return read_run(json); }, *run);
    (void)read_save_input(*value);
    return 0;
}
