/*
 * Tests json_io, which decodes a zero-terminated text in place into a flat array of items and can
 * also build items and encode them into a given buffer. Items are stored in pre-order. Each item
 * has a type, flags, a base (the index of its parent, NONE for the root), a count, and name and
 * value pointers. Readers look up the direct children of a base by name, or step through the
 * children of one kind with a cursor index. Adders attach items only under containers that are
 * still open. The tests cover syntax, escapes, limits, reading, encoding, buffer bounds, URL
 * rendering and the dump.
 */
#include "util/json_io.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/capture_debug.h"
#include "support/stderr_debug.h"

namespace {

// NONE is the base of the top-level item. The dump test shows it as 65535.
constexpr unsigned short NONE = json_io::NONE;

std::vector<char> terminated(std::string const& text)
{
    // decode rewrites the text in place, so each test gives it its own writable copy ending in a
    // zero.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    return buffer;
}

// A json_io is about 72 KB, so tests keep it on the heap together with its text.
struct parsed {
    explicit parsed(std::string const& text)
        : buffer(terminated(text)), json(new json_io(buffer.data())), ok(json->decode()) {}
    json_io* operator->() { return json.get(); }

    std::vector<char> buffer;
    std::unique_ptr<json_io> json;
    bool ok;
};

// Encodes through write() into a separate buffer, as relaying a decoded tree must.
std::string written(json_io& json, unsigned short index = 0, unsigned short limit = 60000)
{
    // The output is filled with '#' one byte past the limit, so any write beyond it would show.
    std::vector<char> out(limit + 1, '#');
    char* p = out.data();
    if (!json.write(index, p, limit)) return "<did not fit>";
    // On success write leaves p on the zero it wrote after the text, so the written text runs from
    // the start of the output to p.
    EXPECT_EQ(0, *p);
    return std::string(out.data(), p);
}

struct syntax_case {
    char const* text;
    bool accepted;
};

TEST(JsonIoDecode, AcceptsExactlyItsSyntax)
{
    // The rows show what is accepted: empty or whitespace-only text, one top-level value, and
    // unquoted tokens made of digits, letters and '-', such as 0x1F. They show what is rejected:
    // '.', '+', stray commas, a missing colon or comma, unquoted names, a second top-level value,
    // text after the value, and unclosed input.
    syntax_case const cases[] = {
        {"", true},
        {" \t\r\n", true},
        {"15", true},
        {"-15", true},
        {"{\"v\":0x1F}", true},
        {"[true,false,null,abc,-,0-1,1e5]", true},  // unquoted tokens of digits, "-" and letters
        {"{ \"a\" : [ 1 , \"x\" , { } , [ ] ] }", true},
        {"{\"a\":1,\"a\":2}", true},
        {"\"lonely\"", true},
        {"1.5", false},
        {"[1.5]", false},
        {"[1E+5]", false},
        {"[+1]", false},
        {"[1,]", false},
        {"[,1]", false},
        {"{\"a\":1,}", false},
        {"{\"a\" 1}", false},
        {"{a:1}", false},
        {"{\"a\":}", false},
        {"[1 2]", false},
        {"[] []", false},
        {"[\"open]", false},
        {"[1", false},
        {"{\"a\":[1,2", false},
        {"\x0b[]", false},  // vertical tab is not whitespace
        {"[\xc3\xa9]", false},  // tokens are ASCII only
        {"'a'", false},
        {"[1]x", false},
        {"]", false},
    };
    for (auto const& c : cases) {
        parsed p(c.text);
        EXPECT_EQ(c.accepted, p.ok) << c.text;
    }
}

TEST(JsonIoDecode, StoresItemsInPreOrderWithCountsAndBases)
{
    parsed p("{\"a\":[1,{\"b\":\"x\"},[]],\"c\":true}");
    ASSERT_TRUE(p.ok);
    struct expected {
        unsigned char type;
        unsigned char flags;
        unsigned short base;
        unsigned short count;
        char const* name;
        char const* value;
    } const items[] = {
        {json_io::OBJECT, 0, NONE, 6, nullptr, nullptr},
        {json_io::ARRAY, 0, 0, 4, "a", nullptr},
        {json_io::VALUE, 0, 1, 1, nullptr, "1"},
        {json_io::OBJECT, 0, 1, 1, nullptr, nullptr},
        {json_io::VALUE, json_io::QUOTED, 3, 1, "b", "x"},
        {json_io::ARRAY, 0, 1, 0, nullptr, nullptr},
        {json_io::VALUE, 0, 0, 4, "c", "true"},
    };
    // In this text the root has six items below it, so its count is 6, and array "a" holds items 2
    // to 5, so its count is 4. A value's count is its length, 4 for "true". Each base is the
    // parent's index.
    ASSERT_EQ(7, p->item_count());
    for (unsigned short i = 0; i < 7; i++) {
        SCOPED_TRACE(i);
        json_io::item const& it = p->at(i);
        EXPECT_EQ(items[i].type, it.type);
        EXPECT_EQ(items[i].flags, it.flags);
        EXPECT_EQ(items[i].base, it.base);
        EXPECT_EQ(items[i].count, it.count);
        EXPECT_STREQ(items[i].name, it.name);
        EXPECT_STREQ(items[i].value, it.value);
    }
    // nextindex skips a whole subtree: for the array at 1 with count 4 it gives 1 + 4 + 1 = 6. For
    // the value at 6 it simply steps to 7.
    EXPECT_EQ(6, p->nextindex(1));
    EXPECT_EQ(7, p->nextindex(6));
}

TEST(JsonIoDecode, TruncatedTextKeepsConsistentItems)
{
    parsed p("{\"a\":[1,2");
    EXPECT_FALSE(p.ok);
    // Items already read stay stored. Both containers keep the OPEN flag, and their counts cover
    // only what was read: 3 for the root (the array and two values) and 2 for the array.
    ASSERT_EQ(4, p->item_count());
    EXPECT_EQ(3, p->at(0).count);
    EXPECT_EQ(2, p->at(1).count);
    EXPECT_EQ(json_io::OPEN, p->at(0).flags);
    EXPECT_EQ(json_io::OPEN, p->at(1).flags);
}

struct string_case {
    char const* text;  // the inside of a quoted JSON string
    std::string value;
};

TEST(JsonIoDecode, ResolvesEscapesInPlace)
{
    string_case const cases[] = {
        {R"(a\"b)", "a\"b"},
        {R"(\\\/\b\f\n\r\t)", "\\/\b\f\n\r\t"},
        {R"(\u0001x)", "\x01x"},
        {R"(caf\u00e9)", "caf\xc3\xa9"},
        {R"(\u20AC)", "\xe2\x82\xac"},
        {R"(\uD834\uDD1E)", "\xf0\x9d\x84\x9e"},  // a surrogate pair is one code point
        {R"(\uDD1E\uD834)", "\xef\xbf\xbd\xef\xbf\xbd"},  // inverted: two lone surrogates
        {R"(a\uD800b)", "a\xef\xbf\xbd" "b"},
        {R"(\uD800\u0041)", "\xef\xbf\xbd" "A"},
        {R"(a\u0000b)", "ab"},  // values are zero-terminated
        {R"(ab\xcd)", "ab"},  // an unknown escape ends the value
        {R"(ab\u12G4cd)", "ab"},
        {R"(ab\q\"cd)", "ab"},  // the rest is still skipped by the escape rules
        {"raw\xc3\xa9\x01", "raw\xc3\xa9\x01"},
    };
    for (auto const& c : cases) {
        // A bad escape cuts the value short, yet decoding still succeeds and the next element "7"
        // is read, so the rest of the string was skipped to its closing quote.
        parsed p(std::string("[\"") + c.text + "\",7]");
        ASSERT_TRUE(p.ok) << c.text;
        char const* value = p->at(1).value;
        EXPECT_EQ(c.value, value) << c.text;
        // count is the decoded length, not the length in the text.
        EXPECT_EQ(c.value.size(), p->at(1).count) << c.text;
        EXPECT_STREQ("7", p->at(2).value) << c.text;
        // The string is the first element, so its value starts two bytes into the buffer, after
        // '[' and '"'.
        EXPECT_EQ(p.buffer.data() + 2, value) << "not in place: " << c.text;
    }
}

TEST(JsonIoDecode, RejectsUnterminatedEscapes)
{
    // Input that ends inside an escape or just after a backslash is rejected, and so is ["a\"],
    // where the escaped quote leaves the string open.
    for (char const* text : {"[\"a\\\"]", "[\"a\\", "[\"\\x", "[\"\\u12"}) {
        parsed p(text);
        EXPECT_FALSE(p.ok) << text;
    }
}

TEST(JsonIoDecode, NamesAreKeptAsTheyStand)
{
    parsed p(R"({"a\u0041":1,"b\n":2})");
    ASSERT_TRUE(p.ok);
    // Names are not unescaped, so lookups must use the backslash form, and write gives the names
    // back unchanged.
    EXPECT_EQ(1, p->get_int(NONE, "a\\u0041"));
    EXPECT_EQ(2, p->get_int(NONE, "b\\n"));
    EXPECT_EQ(R"({"a\u0041":1,"b\n":2})", written(*p.json));
}

std::string nested(unsigned depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string array_of(unsigned values)
{
    std::string text = "[";
    for (unsigned i = 0; i < values; i++) text += i ? ",1" : "1";
    return text + "]";
}

TEST(JsonIoDecode, BoundsItemsAndDepth)
{
    // The array takes one item, so capacity - 1 values fill the table exactly. One more value
    // makes decoding fail, with capacity items stored.
    EXPECT_TRUE(parsed(array_of(json_io::capacity - 1)).ok);
    parsed full(array_of(json_io::capacity));
    EXPECT_FALSE(full.ok);
    EXPECT_EQ(json_io::capacity, full->item_count());
    EXPECT_TRUE(parsed(nested(json_io::max_depth)).ok);
    EXPECT_FALSE(parsed(nested(json_io::max_depth + 1)).ok);
    // A long run of '[' is rejected like any nesting deeper than max_depth.
    EXPECT_FALSE(parsed(std::string(100000, '[')).ok);
}

TEST(JsonIoRead, KindsAreDistinct)
{
    parsed p(R"({"q":"15","u":15,"o":{},"a":[]})");
    ASSERT_TRUE(p.ok);
    bool present = true;
    // Quoted and unquoted values are different kinds. get_int ignores the quoted "15" and reports
    // it absent, and get_string ignores the unquoted 15.
    EXPECT_EQ(0, p->get_int(NONE, "q", &present));
    EXPECT_FALSE(present);
    EXPECT_EQ(nullptr, p->get_string(NONE, "u"));
    EXPECT_STREQ("15", p->get_string(NONE, "q"));
    EXPECT_EQ(15, p->get_int(NONE, "u", &present));
    EXPECT_TRUE(present);
    EXPECT_EQ(NONE, p->get_object(NONE, "a"));
    EXPECT_EQ(NONE, p->get_array(NONE, "o"));
    // get_object and get_array match only their own kind and return the item's index: "o" is at 3
    // and "a" at 4.
    EXPECT_EQ(3, p->get_object(NONE, "o"));
    EXPECT_EQ(4, p->get_array(NONE, "a"));
    // get_id finds the unquoted "u" at 2 with flags 0, but not with QUOTED, so the flags must
    // match.
    EXPECT_EQ(2, p->get_id(NONE, 0, "u"));
    EXPECT_EQ(NONE, p->get_id(NONE, json_io::QUOTED, "u"));
}

TEST(JsonIoRead, ConvertsNumbersAndBooleans)
{
    parsed p(R"({"hex":0x1F,"oct":010,"neg":-15,"big":99999999999,"u64":18446744073709551615,)"
             R"("t":true,"f":false,"n":null,"T":True,"dup":1,"dup":2,"inner":{"x":5}})");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(31, p->get_int(NONE, "hex"));
    // Numbers take C-style base prefixes: 0x1F reads as 31 and 010 as 8.
    EXPECT_EQ(8, p->get_int(NONE, "oct"));
    EXPECT_EQ(-15, p->get_int(NONE, "neg"));
    // Values out of range are clamped. 99999999999 reads as 2147483647 through get_int and
    // 4294967295 through get_unsigned, but in full through get_long64.
    EXPECT_EQ(2147483647, p->get_int(NONE, "big"));
    EXPECT_EQ(4294967295u, p->get_unsigned(NONE, "big"));
    EXPECT_EQ(99999999999LL, p->get_long64(NONE, "big"));
    EXPECT_EQ(18446744073709551615ULL, p->get_ulong64(NONE, "u64"));
    // With a duplicate name, the first member wins.
    EXPECT_EQ(1, p->get_int(NONE, "dup"));
    EXPECT_EQ(0, p->get_int(NONE, "x"));  // direct children only
    EXPECT_EQ(5, p->get_int(p->get_object(NONE, "inner"), "x"));

    struct bool_case {
        char const* name;
        bool value;
        bool present;
    } const bools[] = {{"t", true, true}, {"f", false, true}, {"n", false, false},
                       {"T", false, false}, {"missing", false, false}};
    for (auto const& c : bools) {
        // present starts as the opposite of the expected result, so every row proves it was
        // written. Only lowercase true and false count. null, True and a missing name give false
        // and not present.
        bool present = !c.present;
        EXPECT_EQ(c.value, p->get_bool(NONE, c.name, &present)) << c.name;
        EXPECT_EQ(c.present, present) << c.name;
    }

    struct bool_int_case {
        char const* name;
        int value;
        unsigned char present;
    } const bool_ints[] = {{"t", 1, 1}, {"f", 0, 1}, {"neg", -15, 1}, {"hex", 31, 1}, {"n", -7, 0},
                           {"missing", -7, 0}};
    for (auto const& c : bool_ints) {
        int value = -7;
        unsigned char present = 2;
        // true and false give 1 and 0, and numbers come through as they are. Otherwise value keeps
        // its -7 and present goes from 2 to 0.
        p->get_bool_int(NONE, c.name, value, &present);
        EXPECT_EQ(c.value, value) << c.name;
        EXPECT_EQ(c.present, present) << c.name;
    }
}

TEST(JsonIoRead, IteratesChildrenOfOneKind)
{
    parsed p(R"({"list":[{"n":1},"s1",7,[],{"n":2},"s2",-8,{"n":3}]})");
    ASSERT_TRUE(p.ok);
    unsigned short list = p->get_array(NONE, "list");
    std::vector<int> objects;
    // The cursor starts at NONE. Each call finds the next child of that kind after the cursor,
    // moves the cursor to it and returns its index. It returns NONE when no child is left, so last
    // can serve as the base for reading "n".
    for (unsigned short last = NONE; p->get_object(list, last) != NONE;) objects.push_back(p->get_int(last, "n"));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), objects);

    std::vector<std::string> strings;
    unsigned short last = NONE;
    while (char const* s = p->get_string(list, last)) strings.push_back(s);
    EXPECT_EQ((std::vector<std::string>{"s1", "s2"}), strings);
    // After the last match the cursor is reset to NONE.
    EXPECT_EQ(NONE, last);

    std::vector<long long> numbers;
    bool present;
    for (last = NONE;;) {
        // The numeric readers signal the end through present, since any number is a valid result.
        long long n = p->get_long64(list, last, &present);
        if (!present) break;
        numbers.push_back(n);
    }
    EXPECT_EQ((std::vector<long long>{7, -8}), numbers);

    unsigned short arrays = NONE;
    // The children of list sit at 2 ({"n":1}), 4, 5, 6 ([]), 7, 9, 10 and 11, so the only array is
    // at 6.
    EXPECT_EQ(6, p->get_array(list, arrays));
    EXPECT_EQ(NONE, p->get_array(list, arrays));

    std::vector<unsigned char> types;
    unsigned char type, flags;
    char const *name, *value;
    // get_next without a type walks every direct child. The codes show that objects are 0, arrays
    // 1 and values 2.
    for (unsigned short i = NONE; (i = p->get_next(list, i, type, flags, name, value)) != NONE;) types.push_back(type);
    EXPECT_EQ((std::vector<unsigned char>{0, 2, 2, 1, 0, 2, 2, 0}), types);
    EXPECT_EQ(4, p->get_first(json_io::VALUE, list));
    EXPECT_EQ(6, p->get_next(json_io::ARRAY, list, 4));
}

TEST(JsonIoRead, EmptyTreeAndValuesHaveNoChildren)
{
    parsed empty("  ");
    ASSERT_TRUE(empty.ok);
    // Whitespace-only text decodes to no items, and a top-level value has no children.
    EXPECT_EQ(0, empty->item_count());
    EXPECT_EQ(nullptr, empty->get_string(NONE, "a"));
    parsed scalar("\"x\"");
    ASSERT_TRUE(scalar.ok);
    EXPECT_EQ(NONE, scalar->get_first(json_io::VALUE, NONE));
}

struct builder {
    // Items are encoded into out. Number and printf adders format their text into scratch at the
    // cursor b, and a refused add leaves b where it was.
    builder() : json(new json_io(out, sizeof(out))) {}
    json_io* operator->() { return json.get(); }
    std::string encoded()
    {
        unsigned length = json->encode();
        // encode returns the length and zero-terminates, so the two lengths must agree.
        EXPECT_EQ(length, strlen(out));
        return std::string(out, length);
    }

    char out[2000];
    char scratch[1000];
    char* b = scratch;
    std::unique_ptr<json_io> json;
};

TEST(JsonIoWrite, EncodesEveryAdder)
{
    builder j;
    unsigned short root = j->add_object(NONE, nullptr);
    j->add_string(root, "mt", "Post");
    // A null string adds nothing, so "skipped" is missing from the output.
    j->add_string(root, "skipped", static_cast<char const*>(nullptr));
    // A length limit cuts the value: "abcdef" with limit 3 becomes "abc".
    j->add_string(root, "cut", "abcdef", 3);
    j->add_int(root, "i", -5, j.b);
    j->add_unsigned(root, "u", 4000000000u, j.b);
    j->add_long64(root, "l", -9000000000LL, j.b);
    j->add_ulong64(root, "ul", 18000000000000000000ULL, j.b);
    j->add_printf(root, "p", j.b, "%s-%03d", "x", 7);
    unsigned char const bytes[] = {0x00, 0xAB, 0x7f};
    j->add_hexstring(root, "h", bytes, 3, j.b);
    j->add_bool(root, "t", true);
    j->add_null(root, "n");
    // add_json inserts JSON text as it stands.
    j->add_json(root, "j", "[1,{\"k\":2}]");
    unsigned short const ucs2[] = {'A', 0xE9, 0x20AC, 0xD834, 0xDD1E, '"', 0xDC00, 0};
    // The UCS-2 array is zero-terminated. The surrogate pair becomes one character, the quote is
    // escaped, and the lone 0xDC00 becomes EF BF BD.
    j->add_string(root, "w", ucs2, 0xFFFF);
    unsigned short list = j->add_array(root, "list");
    // Names are dropped for items under an array, as the final check on the following item shows.
    j->add_string(list, "ignored", "e");
    j->add_object(list, nullptr);
    // Adding to the root closes list.
    j->add_int(root, "after", 1, j.b);
    EXPECT_EQ(R"({"mt":"Post","cut":"abc","i":-5,"u":4000000000,"l":-9000000000,"ul":18000000000000000000,)"
              R"("p":"x-007","h":"00ab7f","t":true,"n":null,"j":[1,{"k":2}],)"
              "\"w\":\"A\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e\\\"\xef\xbf\xbd\","
              R"("list":["e",{}],"after":1})",
              j.encoded());
    EXPECT_EQ(nullptr, j->at(list + 1).name);
}

TEST(JsonIoWrite, EscapesQuotedValues)
{
    builder j;
    unsigned short list = j->add_array(NONE, nullptr);
    j->add_string(list, nullptr, "q\" b\\ \b\f\n\r\t \x01\x0b\x1f \x7f/\xc3\xa9");
    EXPECT_EQ("[\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u000b\\u001f \x7f/\xc3\xa9\"]", j.encoded());
}

TEST(JsonIoWrite, RoundTripKeepsEveryByte)
{
    std::string value;
    // Byte 0 is left out, since it would end the C string.
    for (int c = 1; c < 256; c++) value += (char)c;
    builder j;
    j->add_string(j->add_object(NONE, nullptr), "v", value.c_str());
    parsed p(j.encoded());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(value, p->get_string(NONE, "v"));
}

TEST(JsonIoWrite, AddsOnlyUnderTheOpenChain)
{
    builder j;
    unsigned short root = j->add_object(NONE, nullptr);
    // An add that is refused returns 0, which can never be the index of a new item because index 0
    // is always the root.
    EXPECT_EQ(0, j->add_object(NONE, nullptr));  // a second root
    unsigned short a = j->add_array(root, "a");
    unsigned short o = j->add_object(a, nullptr);
    j->add_int(o, "x", 1, j.b);
    EXPECT_NE(0, j->add_int(root, "y", 2, j.b));  // closes a and o
    char* before = j.b;
    // a was closed by the add to root, so nothing is added and no scratch is used.
    EXPECT_EQ(0, j->add_int(a, nullptr, 3, j.b));
    EXPECT_EQ(before, j.b);
    EXPECT_EQ(0, j->add_string(o, "z", "v"));
    EXPECT_EQ(0, j->add_string(4, "z", "v"));  // a value is no parent
    EXPECT_EQ(0, j->add_string(999, "z", "v"));
    EXPECT_EQ(R"({"a":[{"x":1}],"y":2})", j.encoded());
}

TEST(JsonIoWrite, StopsAddingAtCapacity)
{
    builder j;
    unsigned short list = j->add_array(NONE, nullptr);
    // The array is at 0, so each add_null returns the next index from 1 to capacity - 1. The next
    // one is refused, and the array's count stays at capacity - 1.
    for (unsigned i = 1; i < json_io::capacity; i++) ASSERT_EQ(i, j->add_null(list, nullptr));
    EXPECT_EQ(0, j->add_null(list, nullptr));
    EXPECT_EQ(json_io::capacity, j->item_count());
    EXPECT_EQ(json_io::capacity - 1, j->at(0).count);
}

TEST(JsonIoWrite, NeverWritesPastTheBuffer)
{
    char text[] = R"({"a":"\u0001bc","b":[1,2]})";
    std::unique_ptr<json_io> j(new json_io(text));
    ASSERT_TRUE(j->decode());
    std::string full = R"({"a":"\u0001bc","b":[1,2]})";
    // The limit includes the terminating zero. The 26 characters need a limit of 27, so a limit of
    // 26 does not fit.
    EXPECT_EQ(full, written(*j, 0, (unsigned short)(full.size() + 1)));
    EXPECT_EQ("<did not fit>", written(*j, 0, (unsigned short)full.size()));
    // Writing from index 2 gives only that item's subtree.
    EXPECT_EQ("[1,2]", written(*j, 2));

    char out[40];
    memset(out, '#', sizeof(out));
    char* p = out;
    // When the text does not fit, p stays at the start and out[0] becomes zero. Nothing is written
    // from index 10 onward.
    EXPECT_FALSE(j->write(0, p, 10));
    EXPECT_EQ(out, p);
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ('#', out[10]);

    // The log capture must exist before encode, so that the failure line is caught.
    CaptureDebug log;
    char small[12];
    json_io sized(small, sizeof(small));
    unsigned short list = sized.add_array(NONE, nullptr);
    sized.add_string(list, nullptr, "0123456789");
    // ["0123456789"] needs 14 characters and a zero, which exceeds the 12 bytes, so encode returns
    // 0, leaves an empty string and logs the failure.
    EXPECT_EQ(0u, sized.encode());
    EXPECT_EQ(0, small[0]);
    EXPECT_TRUE(log.Contains("json_io::encode"));
}

TEST(JsonIoWrite, EmptyTreeWritesNothing)
{
    char out[] = "old";
    json_io j(out, sizeof(out));
    // With no items, encode returns 0 without even writing a zero, so the old text stays.
    EXPECT_EQ(0u, j.encode());
    EXPECT_STREQ("old", out);
}

TEST(JsonIoWrite, ReplacesStringMembers)
{
    parsed p(R"({"mt":"Post","src":"a","n":5,"o":{"src":"inner"}})");
    ASSERT_TRUE(p.ok);
    // A member with the given name directly under the base is replaced and keeps its index. "src"
    // stays at 2, and "n" at 3 becomes the quoted "fi" because of the length 2. o's own "src" is
    // not touched.
    EXPECT_EQ(2, p->add_replace_string(0, "src", "replaced"));
    EXPECT_EQ(3, p->add_replace_string(0, "n", "five", 2));
    // A name that is missing is added at the end: after the six items 0 to 5, "new" under o
    // becomes 6 and "last" under the root becomes 7.
    EXPECT_EQ(6, p->add_replace_string(4, "new", "x"));
    EXPECT_EQ(7, p->add_replace_string(0, "last", "y"));
    EXPECT_EQ(0, p->add_replace_string(4, "late", "z"));  // the root's new member closed o
    EXPECT_EQ(R"({"mt":"Post","src":"replaced","n":"fi","o":{"src":"inner","new":"x"},"last":"y"})",
              written(*p.json));
}

TEST(JsonIoWrite, MissingNameUnderAnObjectIsFatal)
{
    char out[10];
    json_io j(out, sizeof(out));
    unsigned short root = j.add_object(NONE, nullptr);
    // As in the other death tests, LogToStderr runs inside the child, so the assertion text
    // reaches stderr.
    EXPECT_DEATH((LogToStderr(), j.add_string(root, nullptr, "x")),
                 "ASSERT: json_io::add_string - item must have a name");
    EXPECT_DEATH((LogToStderr(), j.add_replace_string(root, nullptr, "x")),
                 "ASSERT: json_io::add_replace_string - item must have a name");
}

TEST(JsonIoUrl, RendersValueMembersAsQueryParameters)
{
    parsed p(R"({"user":"a b&c","n":5,"o":{"x":1},"e":"\u00e4"})");
    ASSERT_TRUE(p.ok);
    char out[100];
    unsigned length = p->to_url(0, out, sizeof(out), nullptr, false);
    EXPECT_EQ(strlen(out), length);
    EXPECT_STREQ("user=a+b%26c&n=5&e=%C3%A4", out);
    // With the prefix "f." and the last argument true, every parameter, the first included, starts
    // with '&', which gives 32 characters.
    EXPECT_EQ(32u, p->to_url(0, out, sizeof(out), "f.", true));
    EXPECT_STREQ("&f.user=a+b%26c&f.n=5&f.e=%C3%A4", out);
    // A parameter that does not fit is left out whole.
    EXPECT_EQ(16u, p->to_url(0, out, 18, nullptr, false));
    EXPECT_STREQ("user=a+b%26c&n=5", out);
}

TEST(JsonIoDump, LogsOneLinePerItem)
{
    parsed p(R"({"a":[1,"x"]})");
    ASSERT_TRUE(p.ok);
    CaptureDebug log;
    p->dump();
    // Each line shows the index, base, count and flags, then the type (QUOTED for a quoted value,
    // flag 1), then name/value.
    std::vector<std::string> const lines = {
        "(0): base=65535 count=3 flags=0 OBJECT=/",
        "(1): base=0 count=2 flags=0 ARRAY=a/",
        "(2): base=1 count=1 flags=0 VALUE=/1",
        "(3): base=1 count=1 flags=1 QUOTED=/x",
    };
    EXPECT_EQ(lines, log.lines);
}

}  // namespace
