/*
 * Turns the bridge's raw answers into the JSON passed on to callers, copying only named fields
 * that pass a type and length check. The commands at the end build the arguments, send them
 * through call_sdk or call_sdk_read and run the answer through these filters, while the read_
 * functions turn command input into typed arguments. In an answer, a list item that lacks a needed
 * field is dropped and a bad metadata field becomes null, but a bad management link fails the
 * whole request.
 */
#include <charconv>
#include <cmath>

#include "account/brisal_links.h"
#include "account/sdk_bridge.h"
#include "core/text.h"

namespace account::sdk_bridge {

namespace {

using core::json::Json;

constexpr std::size_t kMaxListItems = 500;
constexpr std::size_t kMaxChains = 20;

// The trimmed text of `value` when it is a string of min..max bytes after trimming.
std::optional<std::string> bounded_text(const Json* value, std::size_t min, std::size_t max) {
    // Null is accepted here so that the result of member can be passed straight in.
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    const std::string_view trimmed = core::text::trim(value->get_ref<const std::string&>());
    // With limits 1 and 4, " 4242 " gives "4242", while "42424" and a string of blanks give
    // nothing. The text is never cut to fit.
    if (trimmed.size() < min || trimmed.size() > max)
        return std::nullopt;
    return std::string(trimmed);
}

// The pointer leads into `object`, so it is valid only while that object lives unchanged. A key
// that holds JSON null still gives a pointer; only a missing key or a non-object gives nullptr.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

Json text_or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// The match is exact after trimming: " card " passes and "Card" does not. A name added to a list
// must fit in the 32 bytes allowed here.
std::optional<std::string> one_of(const Json* value, std::initializer_list<std::string_view> names) {
    auto text = bounded_text(value, 1, 32);
    if (!text || std::ranges::find(names, *text) == names.end())
        return std::nullopt;
    return text;
}

// Nothing returned means kept_items drops the item. Everything is needed except metadata, which
// may be missing.
std::optional<Json> granted_view(const Json& item) {
    const Json* credential = member(item, "credential");
    const Json* grant = member(item, "grant");
    if (credential == nullptr || !credential->is_object())
        return std::nullopt;
    auto id = bounded_text(member(*credential, "id"), 1, 200);
    auto name = bounded_text(member(*credential, "name"), 1, 200);
    auto type = one_of(member(*credential, "credential_type"), {"card", "wallet", "secret"});
    // The grant pointer must be tested here, before the lines below dereference it.
    if (!id || !name || !type || grant == nullptr || !grant->is_object())
        return std::nullopt;
    auto grant_id = bounded_text(member(*grant, "credential_id"), 1, 200);
    auto mode = one_of(member(*grant, "approval_mode"), {"iframe", "autonomous", "always_approve"});
    if (!grant_id || !mode)
        return std::nullopt;
    const Json* metadata = member(*credential, "metadata");
    // Missing metadata is passed on as JSON null, in which member finds no fields, so a card then
    // shows null for brand and last4. The provider is a constant and is not read from the item.
    return Json{
        {"credential",
         {{"credential_type", *type},
          {"id", *id},
          {"metadata", safe_credential_metadata(*type, metadata ? *metadata : Json())},
          {"name", *name},
          {"provider", "brisal"}}},
        {"grant", {{"approval_mode", *mode}, {"credential_id", *grant_id}}},
    };
}

// The flat counterpart of granted_view: the fields sit on the item itself, `kind` takes the place
// of `credential_type`, and there is no grant to check.
std::optional<Json> ungranted_view(const Json& item) {
    if (!item.is_object())
        return std::nullopt;
    auto id = bounded_text(member(item, "credential_id"), 1, 200);
    auto name = bounded_text(member(item, "name"), 1, 200);
    auto kind = one_of(member(item, "kind"), {"card", "wallet", "secret"});
    if (!id || !name || !kind)
        return std::nullopt;
    const Json* metadata = member(item, "metadata");
    return Json{{"credential_id", *id},
                {"kind", *kind},
                {"metadata", safe_credential_metadata(*kind, metadata ? *metadata : Json())},
                {"name", *name}};
}

Json kept_items(const Json& result, const char* key, std::optional<Json> (*view)(const Json&)) {
    Json kept = Json::array();
    const Json* list = member(result, key);
    // A missing list and a value of another type both give an empty array, so the result keeps its
    // shape.
    if (list == nullptr || !list->is_array())
        return kept;
    for (const Json& item : *list) {
        // The limit counts kept items, so refused ones use up none of the 500 places.
        if (kept.size() == kMaxListItems)
            break;
        if (auto built = view(item))
            kept.push_back(std::move(*built));
    }
    return kept;
}

// An optional sign, digits with an optional point and at least one digit, an optional exponent.
bool decimal_text(std::string_view text) {
    std::size_t at = 0;
    // Moves `at` past a run of digits and returns the length of the run, zero when there is none.
    auto digits = [&] {
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        return at - start;
    };
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    std::size_t mantissa = digits();
    if (at < text.size() && text[at] == '.') {
        ++at;
        mantissa += digits();
    }
    // Digits on both sides of the point are added up, so "5." and ".5" pass and "." does not.
    if (mantissa == 0)
        return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        if (digits() == 0)
            return false;
    }
    // Text left over refuses the whole: "12 USD" stops at 2, short of its length of 6.
    return at == text.size();
}

std::optional<double> parse_decimal(std::string_view text) {
    // The grammar is checked first because from_chars alone would also accept "inf" and "nan".
    if (!decimal_text(text))
        return std::nullopt;
    // from_chars takes no "+"; it is locale-independent and reads exactly the grammar above.
    const bool plus = text.starts_with('+');
    std::string_view digits = plus ? text.substr(1) : text;
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (end != digits.data() + digits.size())
        return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is not finite.
        const auto exponent = digits.find_first_of("eE");
        // The sign of the exponent tells the two cases apart: "1e-400" becomes 0, while "1e400"
        // gives nothing.
        if (exponent != std::string_view::npos && digits.substr(exponent + 1).starts_with('-'))
            return digits.starts_with('-') ? -0.0 : 0.0;
        return std::nullopt;
    }
    if (error != std::errc())
        return std::nullopt;
    return value;
}

} // namespace

// Only the fields named for the type are copied. A last4 of more than four bytes becomes null
// instead of being shortened, so a full card number in that field does not get through.
Json safe_credential_metadata(std::string_view type, const Json& metadata) {
    if (type == "card") {
        return Json{{"brand", text_or_null(bounded_text(member(metadata, "brand"), 1, 32))},
                    {"last4", text_or_null(bounded_text(member(metadata, "last4"), 1, 4))}};
    }
    if (type == "wallet") {
        Json chains = Json::array();
        if (const Json* list = member(metadata, "chains"); list != nullptr && list->is_array()) {
            for (const Json& chain : *list) {
                if (chains.size() == kMaxChains)
                    break;
                if (auto text = bounded_text(&chain, 1, 64))
                    chains.push_back(std::move(*text));
            }
        }
        return Json{{"address", text_or_null(bounded_text(member(metadata, "address"), 1, 128))},
                    {"chains", std::move(chains)}};
    }
    // A type other than card or wallet takes nothing from its metadata; for the views above that
    // is "secret".
    return Json{{"encrypted", true}};
}

Json safe_credentials(const Json& result) {
    return Json{{"credentials", kept_items(result, "credentials", granted_view)},
                {"ungranted", kept_items(result, "ungranted", ungranted_view)}};
}

std::optional<double> portfolio_total(const Json& total) {
    std::optional<double> value;
    if (total.is_number())
        value = total.get<double>();
    else if (total.is_string())
        value = parse_decimal(total.get_ref<const std::string&>());
    // The text "12.50" and the number 12.5 both give 12.5, while "-3" parses well and is refused
    // only here.
    if (!value || !std::isfinite(*value) || *value < 0)
        return std::nullopt;
    return value;
}

core::Result<std::string> read_portfolio_input(const Json& input) {
    core::json::RecordReader reader(input);
    TRY(std::string address, reader.required_string("address"));
    TRY_VOID(reader.finish());
    return address;
}

core::Result<AccountChangeInput> read_account_change_input(const Json& input) {
    core::json::RecordReader reader(input);
    AccountChangeInput change;
    TRY(change.note, reader.required_string("note"));
    TRY(const Json* add, reader.optional_array("add"));
    TRY(const Json* create, reader.optional_array("create"));
    TRY_VOID(reader.finish());
    // A list that was not given stays empty as an optional, while [] becomes an empty vector;
    // request_account_change later sends null for the first and [] for the second.
    if (add) {
        change.add.emplace();
        // One element of the wrong type fails the whole input, unlike the views above, which drop
        // the item and go on.
        for (const Json& id : *add) {
            if (!id.is_string())
                return core::fail("invalid type: " + std::string(core::json::type_name(id)) +
                                  ", expected a string");
            change.add->push_back(id.get<std::string>());
        }
    }
    if (create) {
        change.create.emplace();
        for (const Json& item : *create) {
            core::json::RecordReader credential(item);
            TRY(std::string kind, credential.required_string("kind"));
            TRY_VOID(credential.finish());
            change.create->push_back(std::move(kind));
        }
    }
    return change;
}

core::Task<core::Result<Json>> list_credentials(BrisalSdkState& state, const SdkBridgeConfig& config) {
    CO_TRY(Json result, co_await call_sdk_read(state, config, "listCredentials", Json::object()));
    co_return safe_credentials(result);
}

core::Task<core::Result<Json>> get_portfolio(BrisalSdkState& state, const SdkBridgeConfig& config,
                                             std::string address) {
    Json args = {{"address", std::move(address)}};
    CO_TRY(Json result, co_await call_sdk_read(state, config, "getPortfolio", std::move(args)));
    std::optional<double> total;
    if (const Json* value = member(result, "total_usd"))
        total = portfolio_total(*value);
    // An absent or refused total is sent as null and not as 0, so an unknown value cannot be taken
    // for an empty portfolio. `items` is an empty array whatever the bridge sent.
    co_return Json{{"items", Json::array()}, {"total_usd", total ? Json(*total) : Json(nullptr)}};
}

core::Task<core::Result<Json>> request_account_change(BrisalSdkState& state, const SdkBridgeConfig& config,
                                                      AccountChangeInput input) {
    Json create = nullptr;
    if (input.create) {
        create = Json::array();
        for (const auto& kind : *input.create)
            create.push_back({{"kind", kind}});
    }
    Json args = {{"add", input.add ? Json(*input.add) : Json(nullptr)},
                 {"create", std::move(create)},
                 {"note", std::move(input.note)}};
    // This uses call_sdk, without the repeat, because the bridge may have acted on a request whose
    // reply was lost, and a second one could ask for the change twice.
    CO_TRY(Json result, co_await call_sdk(state, config, "requestAccountChange", std::move(args)));
    const Json* link = member(result, "manage_url");
    // The tests run left to right, so get_ref is reached only for a string. The link is all this
    // command returns, so a bad one is an error and not a null field.
    if (link == nullptr || !link->is_string() ||
        !brisal_links::trusted_brisal_url(link->get_ref<const std::string&>()))
        co_return core::fail(std::string(kInvalidManageLink));
    co_return Json{{"manage_url", link->get<std::string>()}};
}

} // namespace account::sdk_bridge
