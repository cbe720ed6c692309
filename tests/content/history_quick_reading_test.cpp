// The quick line reader and the in-place search against the plain paths, over generated sessions of both
// formats: every record kind, escapes, multi-byte case folding, duplicate keys and malformed lines.

#include <gtest/gtest.h>

#include <random>

#include "content/history_commands.h"
#include "content/history_fixture.h"
#include "content/history_formats.h"
#include "content/lower_case.h"
#include "core/text.h"

namespace {

using namespace content::native_sessions;

// Pieces of JSON string contents as they stand in a file.
const std::vector<std::string> kTextPieces = {
    "zebra",        "ZEBRA",      "Zebrafish", "plain words",   " ",        "\\n",         "\\\"",
    "\\\\",         "\\/",        "\\t",       "\\r\\n",        "\\u00e9",  "\\u0041",     "\\ud83d\\ude00",
    "\\u212a",      "caf\u00e9",  "CAF\u00c9", "\u0130stanbul", "\u212Aey", "stra\u00dfe", "STRASSE",
    "\u6771\u4eac", "\U0001F600", "\u2014",    "key",           "istanbul", "\\b\\f",      "  ",
};

// Entries are drawn evenly, so the repeated empty string is a weight: three texts in seven get no
// prefix. The others open with injected context, or with an automation block that is closed or
// left open. Line breaks are written as JSON escapes to keep a record on one line.
const std::vector<std::string> kPrefixes = {
    "",
    "",
    "",
    "<environment_context>",
    "  <command-x>",
    "<brisal-automation-context>\\nctx\\n</brisal-automation-context>\\n\\n",
    "<brisal-automation-context>\\nopen",
};

// Builds a session from the inside out: file joins lines, each line passes through spoil, and the
// line builders fill their records from block, value and text. The random choices all come from
// one engine through below, so adding or removing a draw changes everything generated after it,
// and with it the data the tests see for a given seed.
class Generator {
  public:
    explicit Generator(unsigned seed) : m_random(seed) {}

    // Without \u escapes that stand for a letter, files are ruled in or out of a search by their bytes.
    void set_letter_escapes(bool on) { m_letter_escapes = on; }

    // Gives 0 to n - 1; n must not be zero, because it is the divisor.
    std::size_t below(std::size_t n) { return m_random() % n; }
    bool chance(std::size_t percent) { return below(100) < percent; }
    // Returns a reference into the given list. Where a caller passes a temporary list, the element
    // has to be copied or used within the same expression.
    template <typename T> const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }

    // A JSON string literal.
    std::string text() {
        std::string out = "\"" + pick(kPrefixes);
        // Adds 0 to 7 pieces. They are already in JSON form, so they are joined without escaping.
        for (std::size_t i = below(8); i > 0; --i) {
            std::string piece = pick(kTextPieces);
            while (!m_letter_escapes && piece.starts_with("\\u"))
                piece = pick(kTextPieces);
            out += piece;
        }
        return out + "\"";
    }

    std::string value() {
        // The default branch takes three cases in eight, so strings are the most frequent result.
        // The others put a value of the wrong type where a reader expects text or an id.
        switch (below(8)) {
        case 0:
            return "null";
        case 1:
            return "42";
        case 2:
            return "-1.5";
        case 3:
            return "[]";
        case 4:
            return "{\"text\":" + text() + "}";
        default:
            return text();
        }
    }

    std::string block(const std::vector<std::string>& types, std::string_view text_key) {
        std::string out = "{\"type\":\"" + pick(types) + "\"";
        // One block in ten lacks its text key altogether, and one in ten of the rest has a value
        // of random type under it.
        if (!chance(10))
            out += ",\"" + std::string(text_key) + "\":" + (chance(90) ? text() : value());
        return out + "}";
    }

    std::string blocks(const std::vector<std::string>& types, std::string_view text_key) {
        std::string out = "[";
        // The counter runs down to 1, so the comma follows every block but the last; a count of
        // zero gives an empty list.
        for (std::size_t i = below(4); i > 0; --i)
            out += block(types, text_key) + (i > 1 ? "," : "");
        return out + "]";
    }

    std::string content(const std::vector<std::string>& types) {
        // Gives a plain string 40 times in 100, a list of blocks 54 times and a value of random
        // type 6 times.
        return chance(40) ? text() : chance(90) ? blocks(types, "text") : value();
    }

    std::string arguments() {
        switch (below(5)) {
        case 0:
            // The arguments are a JSON string holding JSON, so the literal from text() is escaped
            // once more: "a\n" becomes \"a\\n\" inside the outer quotes.
            return "\"{\\\"cmd\\\":" + escaped(text()) + "}\"";
        case 1:
            // A usable command stands beside a cmd that is present but null, so both readers have
            // to agree on which of the two names the tool's text.
            return "\"{\\\"command\\\":" + escaped(text()) + ",\\\"cmd\\\":null}\"";
        case 2:
            if (!m_letter_escapes)
                return "\"{\\\"cmd\\\":\\\"\\\\t ls\\\"}\"";
            return "\"{\\\"cmd\\\":\\\"\\\\u0041 ls\\\"}\"";
        case 3:
            return "\"not json\"";
        default:
            return value();
        }
    }

    std::string codex_line() {
        const std::vector<std::string> item_types = {"message",
                                                     "reasoning",
                                                     "function_call",
                                                     "custom_tool_call",
                                                     "command_execution",
                                                     "function_call_output",
                                                     "other"};
        const std::string type = pick(item_types);
        std::string payload = "{\"type\":\"" + type + "\"";
        if (type == "message") {
            payload += ",\"role\":\"" + pick<std::string>({"user", "assistant", "system"}) + "\"";
            payload += ",\"content\":" + content({"input_text", "output_text", "text", "image"});
        } else if (type == "reasoning") {
            if (chance(50))
                payload += ",\"id\":" + value();
            // The key is chosen once for the whole list, text in 70 of 100 cases and summary
            // otherwise.
            payload += ",\"summary\":" +
                       (chance(90) ? blocks({"summary_text"}, chance(70) ? "text" : "summary") : value());
        } else {
            // The id, call_id and name are each left out at times and hold random types at others,
            // which exercises the fallbacks to a generated id and to a default tool text.
            if (chance(60))
                payload += ",\"call_id\":" + value();
            if (chance(60))
                payload += ",\"id\":" + value();
            if (chance(70))
                payload += ",\"name\":" + value();
            if (chance(80))
                payload += ",\"arguments\":" + arguments();
            // The field is added to items of type function_call_output as well, whose output
            // yields no message. A searched word can therefore stand in a file's bytes without
            // being in any message.
            payload += ",\"output\":" + text();
        }
        payload += "}";
        // About three lines in a hundred become a session header, which gives no message. The
        // payload has been built by then, so its draws are spent either way.
        if (chance(3))
            return R"({"type":"session_meta","payload":{"id":"s","cwd":"/w"}})";
        return "{\"timestamp\":\"2026-01-01T00:00:00.000Z\",\"type\":\"response_item\",\"payload\":" +
               payload + "}";
    }

    std::string claude_line() {
        // Listing assistant twice makes it half of all lines, since its blocks have the most
        // variety. A summary line is shaped like a user line but has a type that is to be skipped.
        const std::string type = pick<std::string>({"user", "assistant", "assistant", "summary"});
        std::string content_json;
        if (type == "assistant") {
            content_json = "[";
            for (std::size_t i = below(5); i > 0; --i) {
                switch (below(4)) {
                case 0:
                    content_json += block({"text"}, "text");
                    break;
                case 1:
                    content_json += block({"thinking"}, "thinking");
                    break;
                case 2:
                    content_json += "{\"type\":\"tool_use\"" + (chance(70) ? ",\"id\":" + value() : "") +
                                    (chance(70) ? ",\"name\":" + value() : "") +
                                    ",\"input\":{\"command\":" + value() + "}}";
                    break;
                default:
                    // These block kinds add nothing to an assistant message, yet they count in the
                    // block index that generated ids carry.
                    content_json += block({"tool_result", "image"}, "content");
                }
                content_json += i > 1 ? "," : "";
            }
            content_json += "]";
        } else {
            content_json = content({"text", "tool_result"});
        }
        // The parent key before the type and the nested usage object after the message make a
        // reader step over members it has no use for without losing its place.
        return "{\"parentUuid\":null,\"type\":\"" + type + "\",\"message\":{\"role\":\"" + type +
               "\",\"content\":" + content_json + "},\"uuid\":\"u\",\"usage\":{\"input_tokens\":12}}";
    }

    // A line as the agent wrote it, or spoilt the ways files get spoilt.
    std::string spoil(std::string line) {
        // Cases 0 to 13 alter the line, so about 26 lines in 40 come through unchanged. Most
        // alterations insert a member before the closing brace, which requires the line to be a
        // complete object ending in that brace.
        switch (below(40)) {
        case 0:
            return line.substr(0, below(line.size() + 1)); // cut short
        case 1:
            return "{\"type\":\"x\"," + line.substr(1); // a key given twice, the last kept
        case 2:
            // The added type comes after the real one and so wins, turning a message line into one
            // to be skipped. In the case above the added type comes first and the real one wins.
            return line.substr(0, line.size() - 1) + ",\"type\":\"other\"}";
        case 3:
            return "\xEF\xBB\xBF" + line; // byte order mark
        case 4:
            return " \t" + line + " \r";
        case 5:
            return line.substr(0, line.size() - 1) + ",\"n\":1e5}";
        case 6:
            // A number of 400 digits is beyond the range of a double, so it tests how both readers
            // treat a number they cannot represent.
            return line.substr(0, line.size() - 1) + ",\"n\":" + std::string(400, '9') + "}";
        case 7:
            // Opens and closes 300 nested arrays, so that both readers must treat deep nesting
            // alike.
            return line.substr(0, line.size() - 1) + ",\"deep\":" + std::string(300, '[') +
                   std::string(300, ']') + "}";
        case 8:
            // JSON has no \x escape, so the line is malformed although the broken member is one a
            // reader does not need.
            return line.substr(0, line.size() - 1) + ",\"bad\":\"\\x\"}";
        case 9:
            // A raw tab inside a string is not allowed by JSON, unlike the escape \t.
            return line.substr(0, line.size() - 1) + ",\"ctl\":\"a\tb\"}";
        case 10:
            // This is the first half of a surrogate pair without its second half, so it stands for
            // no character.
            return line.substr(0, line.size() - 1) + ",\"lone\":\"\\ud83d\"}";
        case 11:
            return line + " x";
        case 12:
            // JSON does not allow a leading zero, so 01 is not a number.
            return line.substr(0, line.size() - 1) + ",\"n\":01}";
        case 13:
            return line.substr(0, line.size() - 1) + ",\"flag\":tru}";
        default:
            return line;
        }
    }

    std::string file(bool codex) {
        std::string out;
        for (std::size_t i = 1 + below(30); i > 0; --i) {
            out += spoil(codex ? codex_line() : claude_line());
            out += chance(5) ? "\r\n" : "\n";
        }
        // The byte C3 announces a second byte that "(" cannot be, so the file as a whole is no
        // longer valid UTF-8.
        if (chance(3))
            out += "\xC3(";
        return out;
    }

  private:
    // A JSON string literal written into another one.
    static std::string escaped(std::string_view literal) {
        std::string out;
        for (char c : literal) {
            // Quotes and backslashes are enough here, since the generated literals hold their
            // control characters as escapes and not as raw bytes.
            if (c == '"' || c == '\\')
                out.push_back('\\');
            out.push_back(c);
        }
        return out;
    }

    std::mt19937 m_random;
    bool m_letter_escapes = true;
};

std::string dumped(const std::vector<NativeMessage>& messages) {
    return core::json::dump(to_json(messages));
}

TEST(HistoryQuickReading, GivesTheMessagesOfTheDocumentParser) {
    // A fixed seed lets a failing file be produced again by the same build.
    Generator generator(7);
    for (int i = 0; i < 1500; ++i) {
        const bool codex = i % 2 == 0;
        const std::string file = generator.file(codex);
        const auto parse = codex ? parse_codex_messages : parse_claude_messages;
        const std::string expected = dumped(parse(file, LineParsing::Document));
        // The document parser is the reference. The text of the file is printed on a mismatch,
        // because the random input is otherwise not to be seen.
        EXPECT_EQ(dumped(parse(file, LineParsing::Quick)), expected) << file;
    }
}

// The first hit as the search defines it, written with content::lower_case alone.
std::optional<std::pair<std::string, std::string>> reference_hit(const NativeSessionContent& record,
                                                                 std::string_view query) {
    // The query must already be lower-cased, since only the text is converted here.
    const auto has = [query](std::string_view text) {
        return content::lower_case(text).find(query) != std::string::npos;
    };
    // Gives the first word that contains the query. If no single word does, as with a query that
    // spans two words, the first word stands in, and an empty text gives an empty string.
    const auto snippet = [&](std::string_view text) {
        const auto words = core::text::split_white_space(text);
        std::size_t hit = 0;
        while (hit < words.size() && !has(words[hit]))
            ++hit;
        return hit == words.size() ? std::string(words.empty() ? "" : words[0]) : std::string(words[hit]);
    };
    // The order decides the reported role: a message's text comes before its parts, earlier
    // messages come before later ones, and the title is tried after all of them.
    for (const auto& message : record.messages) {
        if (has(message.text))
            return std::pair{message.role, snippet(message.text)};
        for (const auto& part : message.parts) {
            if (has(part.text))
                return std::pair{part.kind, snippet(part.text)};
        }
    }
    if (has(record.title))
        return std::pair{std::string("session"), record.title};
    return std::nullopt;
}

TEST(HistoryQuickReading, SearchFindsWhatLowerCasingFinds) {
    Generator generator(11);
    // Code points that lower-case to ASCII letters, alone in their sessions.
    std::vector<NativeSessionRecord> records = {
        record_with_messages(1, "kelvin", "t", "claude", {{.role = "user", .text = "\u212Aey", .parts = {}}}),
        record_with_messages(1, "dotted", "t", "claude",
                             {{.role = "user", .text = "\u0130stanbul", .parts = {}}}),
    };
    for (int i = 0; i < 300; ++i) {
        // The records get messages that are already parsed, so the backend name "claude" does not
        // matter for sessions that came from the Codex format.
        auto messages = i % 2 == 0 ? parse_codex_messages(generator.file(true))
                                   : parse_claude_messages(generator.file(false));
        std::string title = messages.empty() ? "t" : title_from_text(messages[0].text);
        records.push_back(
            record_with_messages(1, std::to_string(i), std::move(title), "claude", std::move(messages)));
    }
    for (std::string query : {"zebra", "zebrafish", "key", "istanbul", "strasse", "caf\u00e9", "stra\u00dfe",
                              "\u6771\u4eac", "a\"", "ey"}) {
        // From here on the query is in the form the search itself uses, which reference_hit needs
        // as well. The dereference requires that search_query accepts each query in the list.
        query = *search_query(query);
        std::vector<std::pair<std::string, std::string>> expected;
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& record : records) {
            if (auto hit = reference_hit(*record.content(), query))
                expected.emplace_back(record.id, hit->first);
            // The expected list stops at the search's own limit, so the comparison also covers
            // which records make the cut and in what order.
            if (expected.size() == kMaxSearchResults)
                break;
        }
        for (const auto& result : search_records(records, query)) {
            found.emplace_back(result.record->id, result.role);
            const auto hit = reference_hit(*result.record->content(), query);
            // ASSERT and not EXPECT, because the next line dereferences the hit.
            ASSERT_TRUE(hit);
            // The search may give more of the text around the hit, so the snippet only has to
            // contain the expected word.
            EXPECT_NE(result.snippet.find(hit->second), std::string::npos) << query << ": " << result.snippet;
        }
        EXPECT_EQ(found, expected) << query;
        // Without this, a query that matches nothing would compare two empty lists and prove
        // nothing.
        EXPECT_FALSE(expected.empty()) << query;
    }
}

} // namespace

TEST(HistoryQuickReading, AFileGivesMessagesWhenOneOfItsLinesDoes) {
    Generator generator(17);
    std::size_t without = 0;
    for (int i = 0; i < 1500; ++i) {
        const auto format = i % 2 == 0 ? HistoryFormat::Codex : HistoryFormat::Claude;
        const std::string file = generator.file(format == HistoryFormat::Codex);
        // Files that are not valid UTF-8 are left out. They arise from the broken bytes at the end
        // of some files and from lines cut inside a character.
        if (!core::text::is_valid_utf8(file))
            continue;
        // Checks each line by itself and stops at the first that gives a message, whereas
        // parse_messages below goes through the whole file; the two must agree on whether there is
        // anything.
        const bool gives = std::ranges::any_of(history_lines(file), [format](std::string_view line) {
            return line_gives_message(line, format);
        });
        const bool empty = parse_messages(file, format).empty();
        EXPECT_EQ(gives, !empty) << file;
        without += empty ? 1 : 0;
    }
    // At least one file must have no messages, or the negative answer would go untested.
    EXPECT_GT(without, 0u);
}

// Sessions read from their files on first use, each file ruled out by its bytes where they allow it, give
// the results of the same sessions read in full beforehand.
TEST(HistoryQuickReading, FilesRuledOutByTheirBytesHoldNoHit) {
    content_test::HistoryHome home;
    std::vector<std::pair<fs::path, HistoryFormat>> files;
    // The position in files serves both as the file's name and, in records below, as the session's
    // id, so a differing result can be traced to its file.
    const auto add = [&](const std::string& text, HistoryFormat format) {
        const fs::path path = home.home() / ("s" + std::to_string(files.size()) + ".jsonl");
        home.write(path, text, 1);
        files.emplace_back(path, format);
    };
    using content_test::claude_assistant_line;
    using content_test::claude_user_line;
    // Texts the reader writes itself, and characters that stand otherwise in the file than in the text.
    add(R"({"type":"response_item","payload":{"type":"command_execution"}})"
        "\n",
        HistoryFormat::Codex);
    // The command is replaced by a fixed notice, so the query "sensitive value" can match a text
    // that is nowhere in the file.
    add(claude_user_line("deploy") +
            R"({"type":"assistant","message":{"content":[{"type":"tool_use","input":{"command":"API_KEY=1 x"}}]}})"
            "\n",
        HistoryFormat::Claude);
    add(claude_assistant_line("no question"), HistoryFormat::Claude);
    add(claude_user_line("ALPHA\n\nBeta gamma"), HistoryFormat::Claude);
    // Greek capital sigma has two lower-case forms, one for the end of a word. The queries include
    // a word in each form, so ruling out by bytes must not depend on one of them.
    add(claude_user_line("\u039f\u0394\u039f\u03a3 \u039c\u0391\u03a3"), HistoryFormat::Claude);
    // The writer puts quotes and backslashes in the file as escapes, and the second line spells a
    // slash as \/. The queries "hi" in quotes, a\b and a/b thus differ from the bytes they have to
    // match.
    add(claude_user_line("say \"hi\" to a\\b") + R"({"type":"user","message":{"content":"a\/b"}})"
                                                 "\n",
        HistoryFormat::Claude);
    add(claude_user_line("\u212Aey and \u0130stanbul"), HistoryFormat::Claude);
    // One character over the limit: the text is cut and ends in an ellipsis that the file does not
    // contain, which the query "x…" looks for.
    add(claude_user_line(std::string(20'001, 'x')), HistoryFormat::Claude);
    add(R"({"type":"user","message":{"content":"\u0041lpaca farm"}})"
        "\n",
        HistoryFormat::Claude);
    std::string accents;
    // Combines the cut with case folding: the file holds È, while the query asks for è followed by
    // the ellipsis.
    for (int i = 0; i < 20'001; ++i)
        accents += "\u00c8";
    add(claude_user_line(accents), HistoryFormat::Claude);
    // The text is 20,001 characters long, so the cut falls right after the sigma: 19,998 + 2 =
    // 20,000. In the file a letter follows the sigma, but in the cut text the ellipsis does, which
    // makes it the last letter of its word.
    add(claude_user_line(std::string(19'998, 'y') + "\u0391\u03a3\u0392"), HistoryFormat::Claude);
    // The line break is written as \n in the file, so the sigma's neighbour there is the letter n,
    // while in the text it is white space. Lower-casing the raw bytes could therefore choose the
    // other form of sigma.
    add(claude_user_line("foo\n\u03a3\u2014"), HistoryFormat::Claude);
    Generator generator(13);
    for (int i = 0; i < 300; ++i) {
        // One file in three may hold letter escapes. As formats alternate by two, both formats
        // occur with and without them.
        generator.set_letter_escapes(i % 3 == 0);
        const bool codex = i % 2 == 0;
        add(generator.file(codex), codex ? HistoryFormat::Codex : HistoryFormat::Claude);
    }

    // Each call makes new session objects that have not been read yet. Sharing them between the
    // two searches would let the full read fill the sessions that are meant to be lazy.
    const auto records = [&] {
        std::vector<NativeSessionRecord> out;
        for (std::size_t i = 0; i < files.size(); ++i) {
            out.push_back(NativeSessionRecord{.updated_at = 1,
                                              .id = std::to_string(i),
                                              .backend = "claude",
                                              .session = std::make_shared<const NativeSession>(
                                                  files[i].first, files[i].second, ScanLimits{}.file_bytes)});
        }
        return out;
    };
    // Puts id, role and snippet into one string per result, so that comparing the lists also
    // checks their order.
    const auto hits = [](const std::vector<SearchResult>& results) {
        std::vector<std::string> out;
        for (const auto& result : results)
            out.push_back(result.record->id + " " + result.role + ": " + result.snippet);
        return out;
    };
    std::size_t ruled_out = 0;
    for (std::string query : {"zebra",
                              "zebrafish",
                              "key",
                              "istanbul",
                              "\u0130stanbul",
                              "strasse",
                              "caf\u00e9",
                              "stra\u00dfe",
                              "\u6771\u4eac",
                              "\u00e9",
                              "a\"",
                              "\"hi\"",
                              "a/b",
                              "a\\b",
                              "\\",
                              "//",
                              "alpha beta",
                              "\u03bf\u03b4\u03bf\u03c2",
                              "\u03bc\u03b1\u03c3",
                              "alpaca",
                              "\u00e8\u2026",
                              "\u03b1\u03c2",
                              "\u03c3\u2014",
                              "ool",
                              "conversation",
                              "sensitive value",
                              "x\u2026",
                              "plain words",
                              "ey",
                              "nowhere at all"}) {
        SCOPED_TRACE(query);
        query = *search_query(query);
        const auto read = records();
        // These sessions are read in full before the search, so their results do not depend on any
        // check of the raw bytes.
        read_sessions(read, 4);
        const auto lazy = records();
        const auto found = hits(search_records(lazy, query, 4));
        EXPECT_EQ(found, hits(search_records(read, query, 4)));
        // Has to come after the search over lazy, and counts the sessions it left unread. The
        // count adds up over all queries.
        ruled_out += static_cast<std::size_t>(
            std::ranges::count_if(lazy, [](const auto& record) { return !record.session->is_read(); }));
    }
    // Equal results would also come from a search that reads every file, so this requires that
    // reading is really avoided: more than 1,000 times out of 30 queries over 312 files, which is
    // 9,360.
    EXPECT_GT(ruled_out, 1000u);
}
