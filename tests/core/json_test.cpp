/*
 * Checks JSON parsing, writing and record reading, largely by comparing the results with what
 * nlohmann::json gives for the same text. Texts go through parse and parse_ordered, and the tests
 * demand equal values, number kinds and refusals whichever parser handled them. QuickParser is
 * also driven directly, to see what it declines, how it reads in place and which buffers it keeps.
 * RecordReader is tested mainly through a sample record, where the first fault found decides the
 * error text.
 */
#include "core/json.h"
#include "core/quick_json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace core::json;

// Gives arrays inside one another with the innermost empty: nested(2) is [[]]. The tests use 256
// as the deepest accepted text and 257 as the first refused one.
std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Same types throughout, number kinds included: an unsigned and a signed 7 compare equal.
bool same_kinds(const Json& a, const Json& b) {
    // Comparing the sizes first lets the loops below walk both values in step without running past
    // the end of b.
    if (a.type() != b.type() || a.size() != b.size())
        return false;
    if (a.is_object()) {
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
            if (x.key() != y.key() || !same_kinds(x.value(), y.value()))
                return false;
        }
    } else if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_kinds(a[i], b[i]))
                return false;
        }
    }
    // Scalars get here with nothing but their type compared. The callers check the values
    // separately with ==, which in turn does not see a difference in number kind.
    return true;
}

TEST(Json, parse_refuses_malformed_input_with_texts_that_do_not_quote_it) {
    const struct {
        std::string text;
        std::string error; // empty: accepted
    } cases[] = {
        {" {\"a\":[1,2.5,\"x\",null,true]} \n", ""},
        {"tru", "syntax error while parsing value - invalid literal at line 1 column 4"},
        {"{\"key\":\"sk-secret\"} trailing-sk-secret",
         "syntax error while parsing value - invalid literal at line 1 column 23"},
        {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {"{\"a\":1,}", "syntax error while parsing object key - unexpected '}'; expected string literal"},
        {"\"\xFF\"",
         "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 2"},
        {"\"\\ud83d\"",
         "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed "
         "by U+DC00..U+DFFF at line 1 column 8"},
        {"1e999", "number out of range"},
        {"{\"a\":1,\n\"a\":2}", "duplicate field `a`"},
        {"[{\"x\":{\"b\":1,\"b\":1}}]", "duplicate field `b`"},
        {"{\"a\":{\"k\":1},\"b\":{\"k\":1}}", ""}, // same key in different objects
        {nested(256), ""},
        {nested(257), "nesting is deeper than 256 levels"},
        {std::string(100000, '['), "nesting is deeper than 256 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const auto parsed = parse(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(parsed.has_value()) << parsed.error();
        } else {
            ASSERT_FALSE(parsed.has_value());
            // Only the start of the message is compared, so it may go on after the part given in
            // the table.
            EXPECT_EQ(parsed.error().substr(0, c.error.size()), c.error);
            // The row with the secret has it both in a value and in the bad trailing text. Its
            // error gives a position instead: column 23 is the "a" of "trailing", where the text
            // stops matching the literal true.
            EXPECT_EQ(parsed.error().find("secret"), std::string::npos);
        }
    }
}

TEST(Json, duplicates_may_be_allowed_and_depth_configured) {
    // With duplicates allowed the last value wins.
    EXPECT_EQ(parse("{\"a\":1,\"a\":2}", DuplicateKeys::Allow).value()["a"], 2);
    const auto ordered = parse_ordered("{\"b\":1,\"a\":2,\"b\":3}", DuplicateKeys::Allow).value();
    // In an ordered object a repeated key keeps its first place but takes its last value, so b
    // still comes before a and holds 3.
    EXPECT_EQ(dump(ordered), "{\"b\":3,\"a\":2}");
    EXPECT_FALSE(parse_ordered("{\"b\":1,\"b\":1}").has_value());
    // The limit is inclusive and counts containers only: [[1]] is two levels deep, and the number
    // inside adds none.
    EXPECT_TRUE(parse("[[1]]", DuplicateKeys::Refuse, 2).has_value());
    EXPECT_EQ(parse("[[[1]]]", DuplicateKeys::Refuse, 2).error(), "nesting is deeper than 2 levels");
}

// parse takes a direct path for plain input and the library's parser for the rest: both must give the
// library's own value, key order and failures, whichever path a text takes.
TEST(Json, parse_agrees_with_the_library_on_every_path) {
    const std::string texts[] = {
        "{\"type\":\"stream_event\",\"event\":{\"delta\":{\"text\":\"a \\\"q\\\" \\\\ \\/ "
        "\\b\\f\\n\\r\\t\"}}}",
        "{\"z\":1,\"a\":[true,false,null,{}],\"m\":[]}",
        " \t\r\n[ 0 , -0 , 7 , -7 , 123456789012345678 , -123456789012345678 ] \n",
        "[1234567890123456789, -1234567890123456789, 18446744073709551615, 18446744073709551616]",
        "[1.5, -0.25, 1e3, 1E-3, 0.1e+2, -0e0]",
        "{\"a\":1,\"b\":2,\"a\":{\"c\":[3]}}",
        "{\"b\":1,\"a\":2,\"b\":3}",
        "\"caf\u00e9 \\u00e9 \\ud83d\\ude00\"",
        "\"\xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80\"",
        "\xEF\xBB\xBF{\"bom\":1}",
        "",
        " ",
        "nul",
        "truex",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "[01]",
        "[-]",
        "[1.]",
        "-",
        "[1 2]",
        "{\"a\":\"x\ty\"}",
        "\"\\x\"",
        "\"\\u12\"",
        "\"\\ud83d\"",
        "\"\\udc00\"",
        "\"\\ud800\\ue000\"",
        "\"\\ud800\\u0041\"",
        "{\"\\u0000k\":\"\\u0000\",\"-0\":\"x-0\"}",
        "[-0]",
        "{\"a\":-0,\"b\":[-0.0,-0e1]}",
        "{\"n\":0,\"id\":\"5f0c1e2a-0b3c-4d5e-8f90-0a1b2c3d4e5f\",\"m\":{\"k\":-0}}",
        "[\"a\\\"-0\",0,\"b\\\\\",-0, -0 ,{\"-0\":[0,-0]}]",
        "\"\xC0\x80\"",
        "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xFF\"",
        "[\"unterminated",
        "{\"a\":[1,{\"b\":2]}",
        "[] []",
        "{}\x01",
        nested(256),
        nested(257),
        "[" + std::string(300, '{'),
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        // Each text runs under both policies, because refusing a repeated key is the one place,
        // apart from depth, where the result may differ from the library's.
        for (const auto duplicates : {DuplicateKeys::Allow, DuplicateKeys::Refuse}) {
            const auto value = parse(text, duplicates);
            const auto ordered = parse_ordered(text, duplicates);
            // The last argument turns exceptions off, so malformed text gives a discarded value
            // that can be tested below.
            const Json expected = Json::parse(text, nullptr, false);
            const OrderedJson expected_ordered = OrderedJson::parse(text, nullptr, false);
            // The library accepts nested(257), so its refusal has to be predicted here. That text
            // has 514 characters and its 257th is still an opening bracket, while nested(256) has
            // exactly 512 and fails the size test.
            const bool deep = text.size() > 2 * 256 && text[256] == '[';
            // Recognises the two rows that repeat a key by their literal text, so a new row with a
            // duplicate needs its own pattern here.
            const bool duplicated = text.find("\"a\":1,\"b\":2,\"a\"") != std::string::npos ||
                                    text.find("\"b\":1,\"a\":2,\"b\"") != std::string::npos;
            if (expected.is_discarded() || deep || (duplicated && duplicates == DuplicateKeys::Refuse)) {
                EXPECT_FALSE(value.has_value());
                EXPECT_FALSE(ordered.has_value());
                continue;
            }
            ASSERT_TRUE(value.has_value()) << value.error();
            ASSERT_TRUE(ordered.has_value()) << ordered.error();
            EXPECT_EQ(*value, expected);
            // Comparing the written text also shows a difference in key order.
            EXPECT_EQ(dump(*ordered), dump(expected_ordered));
            EXPECT_EQ(value->dump(), expected.dump());
            EXPECT_TRUE(same_kinds(*value, expected));
        }
    }
}

// The quick parser takes what simdjson reads, declines the rest, and reads a key given twice by its last
// value.
TEST(Json, quick_parser_declines_what_it_cannot_judge) {
    // Declining is not the same as calling a text invalid: 18446744073709551616 is valid JSON that
    // the library reads as floating point, but it is one above the largest unsigned 64-bit
    // integer. In the same way -9223372036854775809 is one below the smallest signed one.
    const struct {
        std::string text;
        bool taken;
    } cases[] = {
        {R"({"a":"\u00e9\ud83d\ude00","n":[-0.5,10,1e5,true,false,null]})", true},
        {nested(256), true},
        {nested(257), false},
        {"[18446744073709551615]", true},
        {"[18446744073709551616]", false},
        {"[-9223372036854775809]", false},
        {"{\"a\":\"x\ty\"}", false},
        {"\"\xFF\"", false},
        {"{\"a\":1} x", false},
        {"", false},
    };
    // One parser serves all rows, so a declined text must not spoil the reads that follow it.
    QuickParser parser;
    for (const auto& c : cases)
        EXPECT_EQ(parser.read(c.text).has_value(), c.taken) << c.text.substr(0, 40);

    // The key k stands twice at the top and once inside o, so the checks below can tell the last
    // one at the right level from the others.
    const std::string text = R"({"k":"first","o":{"k":1},"k":"a\nb"})";
    // Read in place when the padding fits in the buffer, else copied: the same either way.
    const std::string buffer = text + std::string(simdjson::SIMDJSON_PADDING, ' ');
    for (const std::string* source : {&text, &buffer}) {
        // The second argument marks the end of the memory that may be read. For text that is the
        // end of the JSON itself, so there is no room for padding; for buffer exactly
        // SIMDJSON_PADDING bytes are left.
        const auto root =
            parser.read(std::string_view(*source).substr(0, text.size()), source->data() + source->size());
        ASSERT_TRUE(root);
        EXPECT_EQ(string_at(*root, {"k"}), "a\nb");
        EXPECT_TRUE(member(*root, "o")->is_object());
        EXPECT_FALSE(member(*root, "missing"));
        // The k inside o is the number 1, and string_at gives nothing for it instead of converting
        // it.
        EXPECT_FALSE(string_at(*root, {"o", "k"}));
    }
}

// -0 is looked for where a number can start: strings, keys and other numbers never send a text to the full
// parser. A stream line holding a 0 and an id with a group starting "0a" is taken by the quick path.
TEST(Json, negative_zero_is_found_only_where_a_number_stands) {
    // Escapes decide where a string ends. In "a\\" the two backslashes form one escape, so the
    // next quote closes the string and the -0 after it counts; in "a\"-0" the quote is escaped and
    // the -0 still lies inside. Numbers such as -0.5 and -0e1 begin alike but are floating point
    // and do not count.
    const struct {
        std::string text;
        bool negative_zero;
    } cases[] = {
        {"-0", true},
        {"[1,-0]", true},
        {"{\"a\":-0 }", true},
        {"[ -0]", true},
        {R"({"s":"a\\","n":-0})", true},
        {R"(["2024-01-05",-0.5,-0e1,-0E1,-10])", false},
        {R"({"-0":"x-0","s":"a\"-0"})", false},
        {R"({"type":"stream_event","session_id":"5f0c1e2a-0b3c-4d5e-8f90-0a1b2c3d4e5f","index":0,)"
         R"("event":{"delta":{"type":"text_delta","text":"see -0 and \"-0\""}},"uuid":"1-0f"})",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(has_negative_zero(c.text), c.negative_zero);
        // Either way parse gives the library's reading, -0 a signed integer.
        const auto value = parse(c.text);
        ASSERT_TRUE(value.has_value()) << value.error();
        EXPECT_EQ(*value, Json::parse(c.text));
        EXPECT_TRUE(same_kinds(*value, Json::parse(c.text)));
    }
}

// A large text's buffers are given back when its read ends; a small one's are kept for the next read.
TEST(Json, quick_parser_gives_back_the_buffers_of_a_large_text) {
    std::string large = "[";
    while (large.size() < 4 * QuickParser::kKeptCapacity)
        large += "{\"k\":[1,\"v\"]},";
    // The comma after the last element becomes the closing bracket, which makes the text valid.
    large.back() = ']';
    QuickParser parser;
    // The second text lacks its closing bracket, so the read fails. The buffers must be given back
    // after a failure as well as after a success.
    for (const std::string& text : {large, large.substr(0, large.size() - 1)}) {
        {
            // The result lives until the end of this block and the buffers stay with it, which is
            // why the capacity is measured once inside the block and again after it.
            const auto root = parser.read(text);
            EXPECT_EQ(root.has_value(), text == large);
            EXPECT_GE(parser.capacity(), text.size());
        }
        EXPECT_LE(parser.capacity(), QuickParser::kKeptCapacity);
    }
    {
        const auto root = parser.read("[1]");
        ASSERT_TRUE(root);
    }
    EXPECT_GT(parser.capacity(), 0u);
    // A parser that gave its buffers back reads as before, depth limit included.
    EXPECT_TRUE(parser.read(nested(256)));
    EXPECT_FALSE(parser.read(nested(257)));
}

TEST(Json, dump_keeps_record_order_and_replaces_invalid_utf8) {
    OrderedJson event;
    event["turnId"] = "t";
    event["kind"] = "text";
    // The literal is split because b is a hexadecimal digit and would otherwise be taken as part
    // of the \xFF escape.
    event["text"] = "a\xFF"
                    "b\xE2\x82";
    // The lone FF byte becomes one replacement character, and so does the cut-off sequence E2 82,
    // which gets one for both of its bytes.
    EXPECT_EQ(dump(event), "{\"turnId\":\"t\",\"kind\":\"text\",\"text\":\"a\uFFFDb\uFFFD\"}");

    // Json sorts its keys, unlike OrderedJson above, so a is written first although b was given
    // first.
    Json sorted = {{"b", 1}, {"a", {1, 2}}};
    EXPECT_EQ(dump(sorted), "{\"a\":[1,2],\"b\":1}");
    EXPECT_EQ(dump(sorted, 2), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": 1\n}");
    EXPECT_EQ(dump(Json::parse("\"\\u00e9\"")), "\"\u00e9\"");
}

// The compact text is the library's own, byte for byte.
TEST(Json, compact_dump_writes_what_the_library_writes) {
    const std::vector<Json> values{
        Json::parse(R"({"b":[1,-2,0,18446744073709551615,-9223372036854775808,1.5,-0.0,1e300],"a":{}})"),
        Json::parse(R"([[],{},null,true,false,"",[{"x":[null]}]])"),
        Json("quote \" backslash \\ slash / controls \b\f\n\r\t \u0001 \u001f \u007f"),
        Json("ünïcödé € 𝄞"),
        Json("bad \xFF\xC0\x80 utf-8 \xE2\x82"),
        Json{{"k\x01\xFF", "v"}, {"é", 3}},
        Json::binary({1, 2, 3}),
    };
    for (const auto& value : values) {
        // Here -1 means no indentation and false leaves non-ASCII characters as they are. The
        // failure message passes true, so it stays plain ASCII whatever bytes the value holds.
        EXPECT_EQ(dump(value), value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace))
            << value.dump(-1, ' ', true, nlohmann::detail::error_handler_t::replace);
        // The ordered value is built from the dumped text, in which invalid bytes have already
        // become replacement characters and the binary value an ordinary object.
        OrderedJson ordered = OrderedJson::parse(dump(value));
        EXPECT_EQ(dump(ordered), ordered.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
    }
}

// A record shaped like an attachment: name required, size optional and non-negative, tags optional but not
// null.
core::Result<std::string> read_attachment(const Json& value, UnknownKeys unknown = UnknownKeys::Refuse) {
    RecordReader reader(value, unknown);
    TRY(auto name, reader.required_string("name"));
    TRY(auto size, reader.optional_uint("size"));
    // Null is an error for tags, while size and inline treat it like a missing field.
    TRY(auto tags, reader.optional_array("tags", NullIs::Refused));
    TRY(auto inline_data, reader.optional_bool("inline"));
    // finish comes last because it judges unknown keys by the names asked for before it; its
    // message lists them in the order of the calls. This is also why {"extra":1} reports the
    // missing name and not the unknown key.
    TRY_VOID(reader.finish());
    // A missing field is written as "-", which keeps it apart from 0, [] and false.
    return name + "|" + (size ? std::to_string(*size) : "-") + "|" + (tags ? tags->dump() : "-") + "|" +
           (inline_data ? (*inline_data ? "1" : "0") : "-");
}

TEST(Json, record_reader_refuses_each_fault_with_one_text) {
    // The numbers are judged by kind before value: 1.0 is refused as floating point although it is
    // whole, -1 is an integer with a bad value, and the largest unsigned 64-bit number passes.
    const struct {
        const char* json;
        const char* result; // the read record, or the error text
    } cases[] = {
        {R"({"name":"a"})", "a|-|-|-"},
        {R"({"name":"a","size":null,"inline":null})", "a|-|-|-"},
        {R"({"name":"a","size":0,"tags":[],"inline":true})", "a|0|[]|1"},
        {R"({"name":"a","size":18446744073709551615})", "a|18446744073709551615|-|-"},
        {R"({})", "missing field `name`"},
        {R"({"name":null})", "invalid type: null, expected a string"},
        {R"({"name":1})", "invalid type: integer, expected a string"},
        {R"({"name":"a","size":-1})", "invalid value: negative integer, expected a non-negative integer"},
        {R"({"name":"a","size":1.0})", "invalid type: floating point, expected a non-negative integer"},
        {R"({"name":"a","size":"1"})", "invalid type: string, expected a non-negative integer"},
        {R"({"name":"a","tags":null})", "invalid type: null, expected an array"},
        {R"({"name":"a","inline":"true"})", "invalid type: string, expected a boolean"},
        {R"({"name":"a","extra":1})",
         "unknown field `extra`, expected one of `name`, `size`, `tags`, `inline`"},
        {R"({"extra":1})", "missing field `name`"},
        {R"([])", "invalid type: array, expected an object"},
        {R"(null)", "invalid type: null, expected an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const Json value = Json::parse(c.json);
        const auto read = read_attachment(value);
        EXPECT_EQ(read ? *read : read.error(), c.result);
    }
    EXPECT_EQ(read_attachment(Json::parse(R"({"name":"a","extra":1})"), UnknownKeys::Ignore).value(),
              "a|-|-|-");
}

TEST(Json, record_reader_keeps_the_first_failure) {
    const Json first = Json::parse(R"({"a":1,"b":"x"})");
    RecordReader reader(first);
    EXPECT_EQ(reader.required_string("a").error(), "invalid type: integer, expected a string");
    // The field b is a valid string, yet the call repeats the failure of a, and finish does so
    // again below. A caller that looks only at the last result still learns the first fault.
    EXPECT_EQ(reader.required_string("b").error(), "invalid type: integer, expected a string");
    EXPECT_EQ(reader.finish().error(), "invalid type: integer, expected a string");

    const Json unknown = Json::object({{"x", 1}});
    // No field is asked for before finish, so the text says that there are none instead of listing
    // names.
    RecordReader empty(unknown);
    EXPECT_EQ(empty.finish().error(), "unknown field `x`, there are no fields");

    // The value of big is 2^63, one above the largest signed 64-bit integer, so it is a valid JSON
    // integer that optional_int has to refuse.
    const Json integers = Json::parse(R"({"i":-5,"big":9223372036854775808})");
    RecordReader numbers(integers);
    EXPECT_EQ(numbers.required_int("i").value(), -5);
    EXPECT_EQ(numbers.optional_int("big").error(),
              "invalid value: integer out of range, expected a 64-bit integer");

    const Json others = Json::parse(R"({"n":2,"v":[1],"o":{},"s":"x"})");
    RecordReader rest(others);
    EXPECT_EQ(rest.required_number("n").value(), 2.0);
    EXPECT_EQ(rest.required_value("v").value()->size(), 1u);
    EXPECT_TRUE(rest.required_object("o").value()->empty());
    // A missing optional value is a success that holds a null pointer, so callers must test the
    // pointer as well as the result.
    EXPECT_EQ(rest.optional_value("missing").value(), nullptr);
    EXPECT_EQ(rest.optional_string("s").value(), "x");
    EXPECT_TRUE(rest.finish().has_value());
}

} // namespace
