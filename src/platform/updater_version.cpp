/*
 * Parses release versions and puts them in order. parse_version takes the text apart from the
 * right: build metadata is checked and dropped, pre-release identifiers are checked and kept, and
 * three numbers must remain. compare_versions relies on those checks, above all on numeric
 * identifiers having no leading zeros, so a Version filled in by other means must keep to them as
 * well.
 */
#include "platform/updater_version.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace platform::updater {

namespace {

bool is_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// A number without leading zeros that fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    // "0" passes, "01" does not.
    if (!is_digits(text) || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports overflow as an error: 18446744073709551615 is the largest number
    // accepted.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Always gives at least one part and keeps empty ones: "1." gives "1" and "". The callers' checks
// can thus refuse empty identifiers and numbers.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const bool a_numeric = is_digits(a);
    const bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        // Equal-length digit runs without leading zeros compare as text.
        if (a.size() != b.size())
            return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric)
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

} // namespace

std::optional<Version> parse_version(std::string_view text) {
    // The plus is looked for first, since build metadata may contain hyphens: "1.0.0+a-b" has no
    // pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        for (std::string_view part : split(text.substr(plus + 1), '.')) {
            if (!is_identifier(part))
                return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    Version version;
    // Only the first hyphen separates, so "1.0.0-a-b" has the single identifier "a-b".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (std::string_view part : split(text.substr(dash + 1), '.')) {
            // A purely numeric identifier must also be a valid number: "rc.1" passes, "rc.01" does
            // not. Build metadata has no such rule.
            if (!is_identifier(part) || (is_digits(part) && !parse_number(part)))
                return std::nullopt;
            version.prerelease.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    const std::vector<std::string_view> core = split(text, '.');
    if (core.size() != 3)
        return std::nullopt;
    const auto major = parse_number(core[0]);
    const auto minor = parse_number(core[1]);
    const auto patch = parse_number(core[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
    if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0)
        return order;
    // A release follows its pre-releases.
    if (a.prerelease.empty() != b.prerelease.empty())
        return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    const std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto order = compare_identifiers(a.prerelease[i], b.prerelease[i]); order != 0)
            return order;
    }
    // All shared identifiers are equal here, so the longer list wins: 1.0.0-rc comes before
    // 1.0.0-rc.1.
    return a.prerelease.size() <=> b.prerelease.size();
}

} // namespace platform::updater
