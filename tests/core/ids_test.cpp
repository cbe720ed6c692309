/*
 * Checks that generated UUIDs are well-formed and distinct, and which spellings the parser
 * accepts. Generated values are turned into text and parsed back, so the formatter and the parser
 * are held to each other. A table then runs each spelling through both the default hyphenated form
 * and UuidForms::Any.
 */
#include "core/ids.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace core::ids;

TEST(Ids, new_uuids_are_version_4_and_distinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const Uuid id = new_uuid_v4();
        // The high half of byte 6 is the version and the top two bits of byte 8 are the variant,
        // binary 10. In the text the version is the fifteenth character, the 4 in
        // 0f8fad5b-d9cb-469f.
        EXPECT_EQ(id[6] >> 4, 4);
        EXPECT_EQ(id[8] & 0xC0, 0x80);
        const std::string text = to_string(id);
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos);
        EXPECT_EQ(parse_uuid(text), id);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Ids, parsing_accepts_the_requested_forms) {
    const std::string canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const struct {
        std::string text;
        bool hyphenated;
        bool any;
    } cases[] = {
        {canonical, true, true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true, true},
        {"00000000-0000-0000-0000-000000000000", true, true}, // any version
        {"0f8fad5bd9cb469fa16570867728950e", false, true},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false, true},
        {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", false, true},
        {"URN:UUID:0F8FAD5B-D9CB-469F-A165-70867728950E", false, true},
        {"", false, false},
        {"0f8fad5b-d9cb-469f-a165-70867728950", false, false},   // short
        {"0f8fad5b-d9cb-469f-a165-70867728950e0", false, false}, // long
        {"0f8fad5bd-9cb-469f-a165-70867728950e", false, false},  // hyphen misplaced
        {"0f8fad5b-d9cb-469f-a165-70867728950g", false, false},
        {" 0f8fad5b-d9cb-469f-a165-70867728950e", false, false},
        {"{0f8fad5bd9cb469fa16570867728950e}", false, false},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e", false, false},
        {"urn:uuid:0f8fad5bd9cb469fa16570867728950e", false, false},
        {"../../../../etc/passwd/aaaaaaaaaaaaaaaa", false, false},
    };
    const Uuid expected = *parse_uuid(canonical);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_uuid(c.text), c.hyphenated);
        EXPECT_EQ(is_uuid(c.text, UuidForms::Any), c.any);
        // The all-zero row is a different value and is skipped by its "0000"; the other accepted
        // rows spell the canonical value in another case or wrapping.
        if (c.any && c.text.find("0000") == std::string::npos) {
            EXPECT_EQ(parse_uuid(c.text, UuidForms::Any), expected);
        }
    }
}

} // namespace
