/*
 * Checks UTF-8 validation, lossy decoding, counting, trimming, cutting, case folding and
 * splitting. Tables with hand-written results cover the chosen edge cases. Broad sweeps and random
 * texts are judged by a simple byte-by-byte decoder instead, which the lossy decoding table first
 * checks against its own hand-written results. Many inputs hold malformed bytes on purpose,
 * because the functions must give defined results for those too.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace {

using namespace core::text;

// Well-formed UTF-8 by its definition, one code point at a time: a lead byte gives the length and the first
// bits, each further byte is 10xxxxxx, and the value is neither overlong, a surrogate nor past U+10FFFF.
bool well_formed(std::string_view bytes) {
    // The index moves only by whole sequences, so it stands on a lead byte at the start of each
    // round.
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 1;
        char32_t value = lead;
        if (lead >= 0xF0 && lead <= 0xF7) {
            length = 4;
            value = lead & 0x07;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0F;
        } else if (lead >= 0xC0 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1F;
        } else if (lead >= 0x80) {
            // Reached by 80 to BF and F8 to FF. The leads C0, C1 and F5 to F7 get past this point
            // and are refused below by their value.
            return false;
        }
        // The index is below the size here, so the subtraction cannot wrap. In "a\xE2\x82" two
        // bytes are left where three are needed.
        if (bytes.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            value = (value << 6) | (next & 0x3F);
        }
        // Indexed by length, so the first two entries are fillers. C0 AF decodes to 0x2F, below
        // the 0x80 that two bytes must reach, and is overlong.
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (length > 1 && value < least[length])
            return false;
        // ED A0 80 gives 0xD800 and F4 90 80 80 gives 0x110000, so both are refused although their
        // bit patterns are fine.
        if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

struct LossyCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(Text, lossy_decoding_replaces_each_maximal_invalid_subpart) {
    const std::string r = "\uFFFD";
    // A cut-off but so far correct start such as E2 82 becomes one U+FFFD. In E0 80 AF the 80 may
    // not follow E0, so each byte is replaced alone, giving three. The literal before "A" is split
    // because \x98A would be read as one hex escape.
    const LossyCase cases[] = {
        {"ascii", "plain", "plain"},
        {"two three four bytes", "\u00E9\u20AC\U0001F600", "\u00E9\u20AC\U0001F600"},
        {"lone continuation", "a\x80z", "a" + r + "z"},
        {"truncated at end", "a\xE2\x82", "a" + r},
        {"truncated before ascii",
         "\xF0\x9F\x98"
         "A",
         r + "A"},
        {"overlong two bytes", "\xC0\xAF", r + r},
        {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"invalid lead", "\xFF\xFE", r + r},
        {"mixed sequence", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_lossy(c.input), c.expected);
        // Valid text comes back unchanged and a replacement alters the bytes, so equality with the
        // expected text doubles as the validity answer.
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
        EXPECT_EQ(well_formed(c.input), c.input == c.expected) << "the reference of the tests below";
        EXPECT_TRUE(is_valid_utf8(decode_lossy(c.input)));
        EXPECT_EQ(count_code_points(c.input), count_code_points(c.expected));
    }
}

// Every lead byte with every second byte and telling third bytes, whole and cut short, inside ASCII runs
// that take the checker's fast paths: valid exactly when well formed (and then kept by lossy decoding), and
// as many code points as the decoded text.
TEST(Text, validation_follows_the_definition_in_short_texts) {
    EXPECT_EQ(count_code_points("\u00E9\u20AC\U0001F600 caf\u00e9 \u6771\u4eac plain ascii"), 23u);
    const unsigned char thirds[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned second = 0; second <= 0xFF; ++second) {
            for (unsigned char third : thirds) {
                // Seven digits put the lead byte at index 7, the last of the first eight bytes.
                std::string bytes = "1234567";
                // The list form appends exactly three bytes, zero bytes included; a C string would
                // end at the first zero.
                bytes += {static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third)};
                bytes += "abcdefgh";
                // The shortest prefix ends right after the lead byte, the next ones after the
                // second and third, and the rest take in one to eight letters. As the fourth byte
                // is then always 'a', no four-byte sequence is completed here; the long texts
                // cover those.
                for (std::size_t cut = 8; cut <= bytes.size(); ++cut) {
                    const std::string_view prefix(bytes.data(), cut);
                    const std::string lossy = decode_lossy(prefix);
                    const bool expected = well_formed(prefix);
                    ASSERT_EQ(is_valid_utf8(prefix), expected) << lead << " " << second << " " << cut;
                    ASSERT_EQ(lossy == prefix, expected) << lead << " " << second << " " << cut;
                    ASSERT_EQ(count_code_points(prefix), count_code_points(lossy)) << lead << " " << second;
                }
            }
        }
    }
}

// Long texts are checked many bytes at a time where the processor allows: a sequence on either side of a
// 32- or 64-byte block boundary, at the very end, cut off at the end, and random texts are valid exactly when
// well formed.
TEST(Text, validation_follows_the_definition_in_long_texts) {
    const unsigned char thirds[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
    const unsigned char fourths[] = {0x41, 0x80, 0xBF, 0xF0};
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned second = 0; second <= 0xFF; ++second) {
            for (unsigned char third : thirds) {
                for (unsigned char fourth : fourths) {
                    const char sequence[4] = {static_cast<char>(lead), static_cast<char>(second),
                                              static_cast<char>(third), static_cast<char>(fourth)};
                    // Starting at 29 or 31 the four bytes straddle offset 32, at 61 or 63 they
                    // straddle 64, 33 and 65 lie just past a boundary, and 124 fills the last four
                    // bytes.
                    for (std::size_t at : {29, 31, 33, 61, 63, 65, 124}) {
                        std::string bytes(128, 'a');
                        bytes.replace(at, 4, sequence, 4);
                        ASSERT_EQ(is_valid_utf8(bytes), well_formed(bytes))
                            << lead << " " << second << " " << at;
                    }
                    for (std::size_t kept = 1; kept <= 3; ++kept) {
                        // The 96 letters fill whole 32-byte blocks, so the one to three kept bytes
                        // form a short tail of their own.
                        const std::string bytes = std::string(96, 'a') + std::string(sequence, kept);
                        ASSERT_EQ(is_valid_utf8(bytes), well_formed(bytes)) << lead << " " << kept;
                    }
                }
            }
        }
    }
    // The fixed seed makes a failing round, named by its index, repeatable.
    std::mt19937 random(5);
    // Broken pieces can join into valid text: C3 followed by 80 is U+00C0. Validity therefore has
    // to be worked out for the finished string, not from the pieces picked.
    const std::string pieces[] = {"a",    " ",        "\u00e9",   "\u20ac", "\U0001F600",  "\x80",
                                  "\xC3", "\xE2\x82", "\xF0\x9F", "\xFF",   "\xED\xA0\x80"};
    for (int i = 0; i < 20000; ++i) {
        std::string bytes;
        // The limit is drawn anew at each check, so lengths vary but never fall below 64 bytes.
        while (bytes.size() < 64 + random() % 200)
            bytes += pieces[random() % std::size(pieces)];
        ASSERT_EQ(is_valid_utf8(bytes), well_formed(bytes)) << i;
    }
}

TEST(Text, white_space_is_the_unicode_set_of_25) {
    int count = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp)
        count += is_white_space(cp) ? 1 : 0;
    EXPECT_EQ(count, 25);

    std::string all;
    // U+3000 is the highest White_Space code point, so the string holds all 25.
    for (char32_t cp = 0; cp <= 0x3000; ++cp)
        if (is_white_space(cp))
            append_utf8(all, cp);
    EXPECT_EQ(trim(all + "x y" + all), "x y");
    EXPECT_EQ(trim_start(all + "x "), "x ");
    EXPECT_EQ(trim_end(" x" + all), " x");
    EXPECT_TRUE(is_blank(all));
    EXPECT_TRUE(is_blank(""));
}

TEST(Text, trimming_keeps_what_is_not_white_space) {
    // Trimming from the end has to find where the last code point starts. In E2 E2 80 80 only the
    // final three bytes are U+2000, and the lone E2 before them must stay.
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"\u200Bx\u200B", "\u200Bx\u200B"}, // zero width space is not White_Space
        {"\uFEFFx", "\uFEFFx"},
        {"\x80 x \xE2", "\x80 x \xE2"}, // invalid bytes stop trimming
        {"\xE2\u2000", "\xE2"},         // a lone lead byte before U+2000
        {" \xC2", "\xC2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim(c.input), c.expected);
    EXPECT_FALSE(is_blank("\u200B"));
}

TEST(Text, cutting_counts_code_points) {
    // The marker is added only when something was removed and does not count towards the limit:
    // "abcd" cut at 3 keeps three letters and gains the ellipsis, while "abc" stays as it is.
    const struct {
        std::string input;
        std::size_t max;
        std::string taken;
        std::string cut;
    } cases[] = {
        {"abc", 3, "abc", "abc"},
        {"abcd", 3, "abc", "abc\u2026"},
        {"\U0001F600\u00E9x", 2, "\U0001F600\u00E9", "\U0001F600\u00E9\u2026"},
        {"", 0, "", ""},
        {"a", 0, "", "\u2026"},
        {"\xE2\x82xy", 2, "\xE2\x82x", "\xE2\x82x\u2026"}, // an invalid subpart counts as one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(take_code_points(c.input, c.max), c.taken);
        EXPECT_EQ(cut_with_marker(c.input, c.max), c.cut);
    }
    EXPECT_EQ(cut_with_marker("abcd", 2, "..."), "ab...");
    // The limit is in bytes here. U+00E9 takes two, so a limit of 2 would split it and only "a" is
    // kept, while 3 fits both.
    EXPECT_EQ(take_bytes_on_boundary("a\u00E9", 2), "a");
    EXPECT_EQ(take_bytes_on_boundary("a\u00E9", 3), "a\u00E9");
    EXPECT_EQ(take_bytes_on_boundary("a\U0001F600b", 4), "a");
}

TEST(Text, ascii_case_folding_touches_only_ascii_letters) {
    // U+212A, the Kelvin sign, lower-cases to "k" in Unicode but must stay untouched here. The
    // characters @, [ and ` sit right beside the letter ranges and would show a bound that is off
    // by one.
    EXPECT_EQ(to_ascii_lower("Bearer \u00C4\u212A-Z@[`"), "bearer \u00C4\u212A-z@[`");
    EXPECT_TRUE(equals_ascii_case_insensitive("Authorization", "aUTHORIZATION"));
    EXPECT_FALSE(equals_ascii_case_insensitive("k", "\u212A"));
    EXPECT_FALSE(equals_ascii_case_insensitive("ab", "abc"));
    EXPECT_TRUE(contains_ascii_case_insensitive("my API_KEY=1", "api_key"));
    EXPECT_TRUE(contains_ascii_case_insensitive("x", ""));
    EXPECT_FALSE(contains_ascii_case_insensitive("api", "api_key"));
    EXPECT_TRUE(starts_with_ascii_case_insensitive("URN:uuid:x", "urn:UUID:"));
}

TEST(Text, unicode_lower_casing_and_splitting_at_white_space) {
    // Here the Kelvin sign does become "k", shrinking from three bytes to one, so the output
    // cannot be assumed to be as long as the input.
    EXPECT_EQ(to_lower("AbC \u00C4\u0391\u0410\u212A\U00010400 \u00DF1"),
              "abc \u00E4\u03B1\u0430k\U00010428 \u00DF1");
    EXPECT_EQ(to_lower("A\xFF"
                       "B\xC3"),
              "a\xFF"
              "b\xC3"); // invalid bytes kept
    // Mappings that change the encoded length.
    EXPECT_EQ(to_lower("X\u00C9\u0130Y\u023A\xFFZ"), "x\u00E9iy\u2C65\xFFz");
    // Runs of separators, also of mixed kinds and at either end, yield no empty pieces. The
    // results are views, so the text split must outlive them; a literal does.
    EXPECT_EQ(split_white_space(" a\u3000\u00A0b\t\nc  "), (std::vector<std::string_view>{"a", "b", "c"}));
    EXPECT_TRUE(split_white_space(" \u2028 ").empty());
    EXPECT_EQ(split_white_space("x\xFF y"), (std::vector<std::string_view>{"x\xFF", "y"}));
}

} // namespace
