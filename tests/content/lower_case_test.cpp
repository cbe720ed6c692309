// Search lower-cases with the full Unicode mapping, whatever the user's language.

#include "content/lower_case.h"

#include <gtest/gtest.h>

#include "content/history_commands.h"

namespace {

using namespace content::native_sessions;

TEST(LowerCase, FullMapping) {
    struct Case {
        std::string text;
        std::string lower;
    };
    const Case cases[] = {
        {"ASCII and \u00c9T\u00c9", "ascii and \u00e9t\u00e9"},
        {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"}, // a final sigma at the word's end
        {"\u039f\u0394\u039f\u03a3 \u039c\u0391\u03a3.", "\u03bf\u03b4\u03bf\u03c2 \u03bc\u03b1\u03c2."},
        {"\u03a3\u0391", "\u03c3\u03b1"},    // not at the end of a word
        {"\u03a3", "\u03c3"},                // no word before it
        {"\u0130stanbul", "i\u0307stanbul"}, // capital I with dot above
        {"A\xff\xfe"
         "B",
         "a\xff\xfe"
         "b"}, // bytes that are not UTF-8
        {"", ""},
    };
    for (const auto& row : cases)
        EXPECT_EQ(content::lower_case(row.text), row.lower) << row.text;
}

TEST(LowerCase, SearchFindsTheFullMappingInQueryAndText) {
    EXPECT_EQ(search_query(" \u039f\u0394\u039f\u03a3 "), "\u03bf\u03b4\u03bf\u03c2");
    EXPECT_EQ(search_query("\u0130Z"), "i\u0307z");
    const auto record = [](std::string id, std::string title) {
        return record_with_messages(1, std::move(id), std::move(title), "claude", {});
    };
    const std::vector<NativeSessionRecord> records = {
        record("greek", "\u03c4\u03b7\u03c2 \u03bf\u03b4\u03bf\u03c2"),
        record("dotted", "i\u0307zmi\u0307r notes"),
    };
    struct Case {
        std::string query;
        std::string id;
    };
    const Case cases[] = {
        {"\u039f\u0394\u039f\u03a3", "greek"},
        {"\u0130ZM\u0130R", "dotted"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.id);
        const auto results = search_records(records, search_query(row.query).value());
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].record->id, row.id);
        EXPECT_EQ(results[0].role, "session");
    }
}

} // namespace
