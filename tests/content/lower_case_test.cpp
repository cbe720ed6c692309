// Search lower-cases with the full Unicode mapping, whatever the user's language.

#include "content/lower_case.h"

#include <gtest/gtest.h>

#include <random>

#include "content/history_commands.h"
#include "core/text.h"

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

// Lower-casing goes by a table of ICU's own mappings, and to ICU for text with a capital sigma: every code
// point between letters, and random texts of cased, sigma, invalid and ASCII pieces, give what ICU gives.
TEST(LowerCase, TheTableGivesWhatICUGives) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        std::string text = "aBc";
        core::text::append_utf8(text, cp);
        text += "Xyz\u00c9";
        ASSERT_EQ(content::lower_case(text), content::lower_case_by_icu(text)) << static_cast<unsigned>(cp);
    }
    const std::string pieces[] = {"A",          "z",      "HELLO WORLD", " ",        "\u00c9",
                                  "\u0130",     "\u212A", "\u03a3",      "\u039f",   "\u1E9E",
                                  "\u0345",     "\xFF",   "\xC3",        "\xE2\x84", "'",
                                  "\U00010400", "\u6771", ".",           "\u0307",   "\u00DF"};
    std::mt19937 random(3);
    for (int i = 0; i < 20'000; ++i) {
        std::string text;
        for (auto n = random() % 12; n > 0; --n)
            text += pieces[random() % std::size(pieces)];
        ASSERT_EQ(content::lower_case(text), content::lower_case_by_icu(text)) << text;
    }
    EXPECT_EQ(content::lowering_to_ascii(), (std::vector<std::string>{"\u0130", "\u212A"}));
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
